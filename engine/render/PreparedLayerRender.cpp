#include "engine/render/PreparedLayerRender.h"

namespace zunor
{
// Stands in until the live-source render is built: keeps the settings it was
// handed and refuses the sound.
void renderWithPreparedLayers (RenderResult& result,
                               const LayerSourcePointers&,
                               const RenderSettings& settings,
                               const std::atomic<bool>*,
                               const std::function<void (float)>&,
                               std::shared_ptr<const PreparedLayers>)
{
    result.settings = settings;
    result.message = "Sounds that use live sources, the motion matrix, the shared space or stereo finishing "
                     "cannot be rendered yet.";
}
} // namespace zunor
