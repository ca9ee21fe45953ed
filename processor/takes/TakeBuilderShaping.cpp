/*
 * Edits a sound's settings in place so that they become one take. shapeTakeSettings fits the layer
 * times to the new duration, applies the seeded variation, then moves each eligible layer by the
 * intensity and the space variant. The mask of eligible layers gates those per-layer steps, and
 * the shared reverbs follow only when it covers every enabled layer. varyShepardTones is a
 * separate seeded pass over a scene's tone slots. No state is kept between calls.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "settings/VariationTargets.h"

#include <algorithm>
#include <cstdint>

namespace
{
// Engine numbers that applyIntensity tells apart: the first two also get a density change, the
// last is left out of ember and drive.
constexpr std::int32_t spectralEngine = 0;
constexpr std::int32_t granularEngine = 1;
constexpr std::int32_t subEngine = 3;

// Callers change this value, store it in the layer and clear the link flag; with the flag still
// set, the master's value would be picked again instead of the stored result.
float linkedOrOwn (bool linked, float master, float own) noexcept
{
    return linked ? master : own;
}

// Needs the old duration still in settings. From 4 s to 8 s the ratio is 2, so a layer starting at
// 0.5 s then starts at 1 s.
void scaleLayerTimes (zunor::RenderSettings& settings, double newDuration) noexcept
{
    const auto ratio = newDuration / settings.duration;

    for (auto& layer : settings.layers)
    {
        layer.startSeconds = static_cast<float> (static_cast<double> (layer.startSeconds) * ratio);
        layer.endSeconds = static_cast<float> (static_cast<double> (layer.endSeconds) * ratio);
        layer.exitFadeSeconds = static_cast<float> (static_cast<double> (layer.exitFadeSeconds) * ratio);
    }
}

// f runs from -1 (intensity 0) through 0 (0.5, no change) to +1 (intensity 1).
void applyIntensity (zunor::LayerSettings& layer, const zunor::RenderSettings& master, float f) noexcept
{
    layer.brightness = std::clamp (linkedOrOwn (layer.brightnessLinked, master.brightness, layer.brightness) + 0.18f * f,
                                   0.02f, 1.0f);
    layer.brightnessLinked = false;

    if (layer.engine != subEngine)
    {
        layer.ember.amount = std::clamp (layer.ember.amount + 0.12f * f, 0.0f, 1.0f);
        layer.drive.amount = std::clamp (layer.drive.amount + 0.08f * f, 0.0f, 1.0f);
    }

    if (layer.engine == spectralEngine || layer.engine == granularEngine)
    {
        layer.density = std::clamp (linkedOrOwn (layer.densityLinked, master.density, layer.density) + 0.12f * f,
                                    0.05f, 1.0f);
        layer.densityLinked = false;
    }

    // An intensity of 0.75 gives f = 0.5: gain rises by 0.75 and brightness by 0.09, each held to
    // its range.
    layer.gain = std::clamp (layer.gain + 1.5f * f, -60.0f, 12.0f);
}

void applySpace (zunor::LayerSettings& layer, const zunor::RenderSettings& master,
                 const ZunorTakeBuilder::SpaceVariant& space) noexcept
{
    // A scale of exactly 1 skips this block, so a linked layer stays linked to the master's space.
    if (space.layerScale != 1.0f)
    {
        layer.space.amount = std::clamp (linkedOrOwn (layer.spaceLinked, master.space, layer.space.amount) * space.layerScale,
                                         0.0f, 1.0f);
        layer.spaceLinked = false;
    }

    for (auto& send : layer.spatialSends)
        send.amount = std::clamp (send.amount * space.sendScale, 0.0f, 1.0f);

    layer.reverbScale = std::clamp (layer.reverbScale * space.sizeScale, 0.25f, 4.0f);
    layer.reverbDecay = std::clamp (layer.reverbDecay * space.decayScale, 0.2f, 12.0f);

    if (space.reverbStyle >= 0)
        layer.reverbStyle = space.reverbStyle;
}

// Disabled layers are ignored, so settings with no enabled layer pass.
bool everyEnabledLayerIn (const zunor::RenderSettings& settings, std::uint8_t mask) noexcept
{
    for (std::size_t i = 0; i < settings.layers.size(); ++i)
        if (settings.layers[i].enabled && (mask & (1u << i)) == 0)
            return false;

    return true;
}

// Large scales can leave the range: a decay of 5 scaled by 4 would be 20 and is held at 12.
void scaleSharedReverb (zunor::SharedReverbSettings& reverb, const ZunorTakeBuilder::SpaceVariant& space) noexcept
{
    reverb.size = std::clamp (reverb.size * space.sizeScale, 0.0f, 1.0f);
    reverb.decay = std::clamp (reverb.decay * space.decayScale, 0.2f, 12.0f);
}

std::uint64_t splitMix64 (std::uint64_t state) noexcept
{
    auto z = state + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
} // namespace

void ZunorTakeBuilder::shapeTakeSettings (zunor::RenderSettings& settings, double duration, float intensity,
                                          const SpaceVariant& space, zunor::VariationSettings variation,
                                          bool scaleLayerTiming)
{
    // Applies to every layer, eligible or not. An old duration of 0 gives no ratio, so the times
    // then stay as they are.
    if (scaleLayerTiming && settings.duration > 0.0)
        scaleLayerTimes (settings, duration);

    settings.duration = duration;

    // Taken before varying, which leaves the enabled and locked flags alone anyway.
    const auto mask = zunor::eligibleVariationLayers (settings, variation);
    zunor::applyVariation (settings, variation);

    const auto f = (intensity - 0.5f) * 2.0f;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        if ((mask & (1u << i)) == 0)
            continue;

        auto& layer = settings.layers[i];

        // Even a zero shift would cut the links to the master, so the neutral intensity leaves the
        // layer untouched.
        if (f != 0.0f)
            applyIntensity (layer, settings, f);

        applySpace (layer, settings, space);
    }

    // A layer that must keep its space keeps the shared one too.
    if (everyEnabledLayerIn (settings, mask))
    {
        scaleSharedReverb (settings.room, space);
        scaleSharedReverb (settings.hall, space);
    }
}

void ZunorTakeBuilder::varyShepardTones (zunor::ShepardScene& scene, zunor::VariationSettings variation)
{
    if (! variation.tone)
        return;

    const auto mask = zunor::eligibleVariationLayers (scene, variation);

    for (std::size_t i = 0; i < scene.tones.size(); ++i)
    {
        if ((mask & (1u << i)) == 0 || scene.modes[i] != zunor::ShepardSourceMode::Tone)
            continue;

        // Adding the slot index gives each slot its own seed, and so its own nudge, for one
        // variation seed.
        const auto slotSeed = static_cast<std::uint32_t> (variation.seed + static_cast<std::uint32_t> (i)) ^ 3u;
        // Keeps the top 24 bits, 0 to 16777215, which the next step maps to -1..+1 and scales by
        // the amount. The largest value with an amount of 0.5 gives r = 0.5, so harmonics rise by
        // 0.04.
        const auto v = splitMix64 (static_cast<std::uint64_t> (slotSeed)) >> 40;
        const auto r = static_cast<float> ((static_cast<double> (v) * 2.0 / 16777215.0 - 1.0)
                                           * static_cast<double> (variation.amount));

        // One r drives all three values, so they move in the same direction until a clamp stops
        // one.
        auto& tone = scene.tones[i];
        tone.harmonics = std::clamp (tone.harmonics + 0.08f * r, 0.0f, 1.0f);
        // The tilt keeps the whole range a tone slot allows (dB per octave).
        tone.harmonicTilt = std::clamp (tone.harmonicTilt + 0.1f * r, -6.0f, 6.0f);
        tone.oddEven = std::clamp (tone.oddEven + 0.1f * r, -1.0f, 1.0f);
    }
}
