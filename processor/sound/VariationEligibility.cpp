/*
 * Walks the layers once and returns an empty string at the first enabled, unlocked layer that a
 * new seed would change. When none is found, the flags gathered on the way choose the sentence,
 * tested in a fixed order.
 */
#include "processor/sound/VariationEligibility.h"

namespace zunor
{
namespace
{
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t samplerEngine = 4;
} // namespace

juce::String variationEligibilityMessage (const RenderSettings& settings)
{
    bool anyEnabled = false;
    bool anyUnlocked = false;
    bool stillSampler = false;
    bool trimmedSampler = false;

    for (const auto& layer : settings.layers)
    {
        if (! layer.enabled)
            continue;

        anyEnabled = true;

        if (layer.variationLocked)
            continue;

        anyUnlocked = true;

        // Sets no Sampler flag, so when the unlocked layers are all Sub the function falls through
        // to the last sentence.
        if (layer.engine == subEngine)
            continue;

        if (layer.engine != samplerEngine)
            return {};

        // A Sampler varies only through its movement over the whole sample:
        // a trimmed one always starts at its trim.
        if (layer.trimStart > 0.0f || layer.trimEnd < 1.0f)
        {
            trimmedSampler = true;
            continue;
        }

        // A linked layer follows the sound's movement, and its own stored value is then ignored.
        const auto movement = layer.motionLinked ? settings.motion : layer.motion;

        if (movement > 0.0f)
            return {};

        stillSampler = true;
    }

    if (! anyEnabled)
        return "Enable a layer to make a variation.";

    if (! anyUnlocked)
        return "Unlock a layer to make a variation. Locked layers keep their current take.";

    // Tested before the trimmed case: one still and one trimmed Sampler together give this
    // sentence.
    if (stillSampler)
        return "Raise Movement in an unlocked Sampler's Texture page, or unlock another layer. At zero, the source "
               "keeps its starting point.";

    if (trimmedSampler)
        return "Trimmed Samplers keep the selected starting point. Use the full sample with Movement above zero, or "
               "unlock another layer to make a variation.";

    return "The Sub oscillator stays the same between takes. Unlock another layer to make a variation.";
}
} // namespace zunor
