/*
 * Folds the layer flags and the request's two masks into one byte of changeable layers; protect
 * beats targets, so targets 0x07 with protect 0x02 allows at most 0x05.
 */
#include "settings/VariationTargets.h"

namespace zunor
{
std::uint8_t eligibleVariationLayers (const RenderSettings& settings, const VariationSettings& request) noexcept
{
    unsigned mask = 0;

    for (unsigned i = 0; i < static_cast<unsigned> (layerSlotCount); ++i)
    {
        const auto& layer = settings.layers[i];
        const unsigned bit = 1u << i;

        if (layer.enabled && ! layer.variationLocked && (request.targets & bit) != 0 && (request.protect & bit) == 0)
            mask |= bit;
    }

    return static_cast<std::uint8_t> (mask);
}
} // namespace zunor
