/*
 * Resolves a layer's settings into the numbers its generator works from, and maps a generator's
 * own progress onto its share of the render's.
 */
#include "engine/generators/LayerGeneration.h"

#include "engine/LayerUtilities.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
EffectiveLayerValues effectiveLayerValues (const RenderSettings& settings, int layerIndex) noexcept
{
    const auto& layer = settings.layers[static_cast<std::size_t> (layerIndex)];

    EffectiveLayerValues values;
    // Each linked flag picks the master value over the layer's own. The last argument repeats the
    // field's default in EffectiveLayerValues.
    values.grainSizeMs = clampFinite (layer.grainSizeLinked ? settings.grain : layer.grainSizeMs, 8.0f, 400.0f, 90.0f);
    values.density = clampFinite (layer.densityLinked ? settings.density : layer.density, 0.0f, 1.0f, 0.55f);
    values.texture = clampFinite (layer.textureLinked ? settings.texture : layer.texture, 0.0f, 1.0f, 0.6f);
    values.motion = clampFinite (layer.motionLinked ? settings.motion : layer.motion, 0.0f, 1.0f, 0.45f);
    values.pitchRise = clampFinite (layer.pitchRiseLinked ? settings.pitch : layer.pitchRise, -36.0f, 36.0f, 12.0f);
    // Pitch and octave are clamped separately before they are added, so the sum spans -72..72:
    // pitch -5 with octave 2 gives 19.
    values.pitchOffset = clampFinite (layer.pitch, -24.0f, 24.0f, 0.0f)
                         + 12.0f * static_cast<float> (std::clamp (layer.octave, -4, 4));
    values.widthAmount = clampFinite (layer.widthLinked ? settings.width : layer.width.amount, 0.0f, 1.0f, 0.65f);
    values.widthModulation = clampFinite (layer.width.modulation, 0.0f, 1.0f, 0.0f);
    values.seed = layerSeed (settings, layerIndex);
    return values;
}

void LayerGeneration::reportProgress (double fraction) const
{
    // Layer 3 at one half reports 3.5 * 0.08 + 0.08 = 0.36.
    if (progress != nullptr && *progress)
        (*progress) (static_cast<float> ((static_cast<double> (layerIndex) + fraction) * 0.64 * 0.125 + 0.08));
}
} // namespace zunor
