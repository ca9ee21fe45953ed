/*
 * Copies one row of the style table into a layer's reverb fields, replacing whatever values those
 * fields held before.
 */
#include "engine/layer/ReverbStyles.h"

#include <algorithm>

namespace zunor
{
void applyReverbStyle (LayerSettings& layer, std::int32_t style) noexcept
{
    // Clamped before it indexes the table, so style 9 stores and reads row 6, and -3 row 0.
    const auto index = std::clamp (style, std::int32_t { 0 }, std::int32_t { reverbStyleCount - 1 });
    const auto& row = reverbStyles[static_cast<std::size_t> (index)];

    layer.reverbStyle = index;
    layer.reverbSize = 0.65f;
    layer.reverbWidth = 1.0f;
    layer.reverbScale = row.scale;
    layer.reverbDecay = row.decaySeconds;
    layer.reverbPreDelayMs = row.preDelayMs;
    layer.reverbDamping = row.damping;
    layer.reverbLowCut = row.lowCutHz;
    layer.reverbDiffusion = row.diffusion;
    layer.reverbMotion = row.motion;
    layer.reverbEarly = row.early;
}
} // namespace zunor
