/*
 * Nudges the layers' sound by small seeded random steps, scaled by one amount and limited to fixed
 * ranges. applyVariation picks the eligible layers and the lead, then runs the requested groups on
 * each layer in the order tone, effects, movement, balance. The groups share that layer's random
 * stream, so adding, removing or reordering a draw changes every later value for the same seed.
 */
#include "settings/Variation.h"

#include "settings/Clamp.h"
#include "settings/RenderSettings.h"
#include "settings/VariationTargets.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
    constexpr float defaultAmount = 0.35f;
    constexpr std::int32_t spectralEngine = 0;
    constexpr std::int32_t granularEngine = 1;
    constexpr std::int32_t subEngine = 3;
    constexpr std::int32_t synthEngine = 5;

    // One layer's draws: every layer has a stream of its own, so a layer's
    // take does not depend on which other layers are eligible.
    class VariationRandom
    {
    public:
        // The multiplier is odd, so different slots give different products for one seed. The +1
        // keeps slot 0 from starting at the bare seed.
        VariationRandom (unsigned slot, std::uint32_t seed) noexcept
            : state (((static_cast<std::uint32_t> (slot) + 1u) * 2654435769u) ^ seed)
        {
            // Shifts and xors can never leave zero, so a zero state would repeat the same draw
            // forever.
            if (state == 0)
                state = 8191u;
        }

        // -1..1
        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top 24 bits fit a float exactly: 0 gives -1 and 16777215 gives 1.
            return static_cast<float> (state >> 8) / 16777215.0f * 2.0f - 1.0f;
        }

    private:
        std::uint32_t state;
    };

    // The base of a linked value is the master's; the varied value is the
    // layer's own from now on.
    float linkedBase (bool& linked, float master, float own) noexcept
    {
        // Read before the flag is cleared: linked with master 0.6 and own 0.3 gives 0.6, and the
        // caller stores the varied result as the layer's own.
        const auto base = linked ? master : own;
        linked = false;
        return base;
    }

    // Returns -1 when no layer qualifies. On equal gains the lower slot wins, as only a greater
    // gain replaces the lead.
    int leadLayer (const RenderSettings& settings) noexcept
    {
        int lead = -1;
        float loudest = -1000.0f;

        for (int i = 0; i < layerSlotCount; ++i)
        {
            const auto& layer = settings.layers[static_cast<std::size_t> (i)];

            if (layer.enabled && ! layer.mute && layer.engine != subEngine && layer.gain > loudest)
            {
                loudest = layer.gain;
                lead = i;
            }
        }

        return lead;
    }

    // Takes four draws for the spectral and granular engines, three for the synth and one for the
    // rest, so the engine decides where the next group's draws begin.
    void varyTone (LayerSettings& layer, const RenderSettings& master, float a, VariationRandom& random)
    {
        const auto brightness = linkedBase (layer.brightnessLinked, master.brightness, layer.brightness);
        layer.brightness = std::clamp (brightness + random.next() * a * 0.15f, 0.05f, 1.0f);

        if (layer.engine == spectralEngine || layer.engine == granularEngine)
        {
            const auto texture = linkedBase (layer.textureLinked, master.texture, layer.texture);
            layer.texture = std::clamp (texture + random.next() * a * 0.12f, 0.0f, 1.0f);

            const auto grain = linkedBase (layer.grainSizeLinked, master.grain, layer.grainSizeMs);
            layer.grainSizeMs = std::clamp ((1.0f + random.next() * a * 0.1f) * grain, 40.0f, 400.0f);

            const auto density = linkedBase (layer.densityLinked, master.density, layer.density);
            layer.density = std::clamp (density + random.next() * a * 0.08f, 0.1f, 1.0f);
        }
        else if (layer.engine == synthEngine)
        {
            auto& synth = layer.synth;
            // Varies by ratio, up to half an octave either way: at full amount 1000 Hz lands
            // between about 707 and 1414 Hz.
            synth.cutoff = std::clamp (std::exp2 (random.next() * a * 0.5f) * synth.cutoff, 40.0f, 20000.0f);
            synth.resonance = std::clamp (synth.resonance + random.next() * a * 0.025f, 0.0f, 0.8f);
        }
    }

    void varyEffects (LayerSettings& layer, const RenderSettings& master, float a, VariationRandom& random)
    {
        const auto space = linkedBase (layer.spaceLinked, master.space, layer.space.amount);
        // Scaled rather than offset, so a space of 0 stays 0, while 0.4 reaches at most 0.5.
        layer.space.amount = std::clamp ((1.0f + random.next() * a * 0.25f) * space, 0.0f, 0.9f);

        layer.reverbSize = std::clamp (layer.reverbSize + random.next() * a * 0.12f, 0.0f, 1.0f);
        layer.reverbDecay = std::clamp ((1.0f + random.next() * a * 0.2f) * layer.reverbDecay, 0.2f, 12.0f);

        // An effect at 0 stays at 0 but still uses its draw, which keeps the later draws in place.
        for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay })
            effect->amount = std::clamp ((1.0f + random.next() * a * 0.25f) * effect->amount, 0.0f, 1.0f);

        layer.chorusDepthMs = std::clamp ((1.0f + random.next() * a * 0.18f) * layer.chorusDepthMs, 0.1f, 10.0f);
        layer.delayToneHz = std::clamp (std::exp2 (random.next() * a * 0.3f) * layer.delayToneHz, 500.0f, 12000.0f);
    }

    void varyMovement (LayerSettings& layer, const RenderSettings& master, float a, VariationRandom& random)
    {
        // Leaves before any draw, so a sub layer keeps its links here and its balance step takes
        // the next number.
        if (layer.engine == subEngine)
            return;

        const auto motion = linkedBase (layer.motionLinked, master.motion, layer.motion);
        layer.motion = std::clamp (motion + random.next() * a * 0.1f, 0.0f, 0.65f);

        layer.pan = std::clamp (layer.pan + random.next() * a * 0.15f, -1.0f, 1.0f);

        const auto width = linkedBase (layer.widthLinked, master.width, layer.width.amount);
        layer.width.amount = std::clamp (width + random.next() * a * 0.12f, 0.1f, 1.0f);

        // Draws only for an active pulse, so turning the pulse or its pattern on also changes the
        // balance draw that follows.
        if (layer.pulse.amount > 0.0f)
        {
            layer.pulse.amount = std::clamp ((1.0f + random.next() * a * 0.1f) * layer.pulse.amount, 0.0f, 1.0f);

            if (layer.pulsePattern.enabled)
                layer.pulsePattern.swing = std::clamp (layer.pulsePattern.swing + random.next() * a * 0.025f, 0.0f, 0.45f);
        }
    }
} // namespace

bool applyVariation (RenderSettings& settings, VariationSettings& request)
{
    // Written back to the request, even when the call then returns false.
    request.amount = clampOrFallback (request.amount, 0.0f, 1.0f, defaultAmount);

    const auto eligible = eligibleVariationLayers (settings, request);
    const auto a = request.amount;

    if (eligible == 0 || a == 0.0f || ! (request.tone || request.effects || request.movement || request.balance))
        return false;

    // Found before the loop, because the balance step changes the gains it compares. It may be a
    // layer that is not eligible.
    const auto lead = leadLayer (settings);

    for (unsigned i = 0; i < static_cast<unsigned> (layerSlotCount); ++i)
    {
        // Bit i of the mask stands for layer slot i.
        if ((eligible & (1u << i)) == 0)
            continue;

        auto& layer = settings.layers[i];
        VariationRandom random (i, request.seed);

        if (request.tone)
            varyTone (layer, settings, a, random);

        if (request.effects)
            varyEffects (layer, settings, a, random);

        if (request.movement)
            varyMovement (layer, settings, a, random);

        if (request.balance)
        {
            // The lead moves less, so the mix keeps its anchor: at amount 0.35 it shifts by at
            // most 0.28, the others by 0.525. With no lead, every layer gets the wider step.
            const auto k = static_cast<int> (i) == lead ? 0.8f : 1.5f;
            layer.gain = std::clamp (layer.gain + random.next() * a * k, -60.0f, 12.0f);
        }
    }

    return true;
}
} // namespace zunor
