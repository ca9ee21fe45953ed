/*
 * Pins down applyVariation, which moves sound settings in place by seeded random steps, writes the
 * corrected amount back into the request and returns false when there is nothing to vary. Most
 * tests build a dense sound with busySettings, vary a copy and compare flattened snapshots from
 * touched. The numeric tests repeat the step widths, limits and default values of the settings
 * code, so a change to those numbers has to be made here too. Loops over many seeds check both
 * that a step stays inside its width and that it comes close to using all of it.
 */
#include "settings/Variation.h"

#include "settings/RenderSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    // Every member a variation may move, its link flags, and a few neighbours
    // it must leave alone.
    std::vector<float> touched (const LayerSettings& l)
    {
        // Flags become 0 or 1 so that one vector comparison covers values and links alike. A
        // member that variation starts to move has to be added here, or the unchanged checks will
        // not notice it.
        return { l.brightness, l.texture, l.grainSizeMs, l.density, l.synth.cutoff, l.synth.resonance,
                 l.space.amount, l.reverbSize, l.reverbDecay, l.ember.amount, l.drive.amount, l.chorus.amount,
                 l.phaser.amount, l.delay.amount, l.chorusDepthMs, l.delayToneHz, l.motion, l.pan, l.width.amount,
                 l.pulse.amount, l.pulsePattern.swing, l.gain,
                 float (l.brightnessLinked), float (l.textureLinked), float (l.grainSizeLinked), float (l.densityLinked),
                 float (l.spaceLinked), float (l.motionLinked), float (l.widthLinked),
                 l.synth.frequency, l.chorusRate, l.delayTimeMs, l.reverbPreDelayMs, l.pitch, l.subFrequency,
                 l.pulse.modulation, l.space.modulation, l.width.modulation, l.ember.modulation };
    }

    std::vector<float> touched (const RenderSettings& s)
    {
        // The master values come first, so a variation that wrote to a master instead of a layer
        // would also show up as a difference.
        std::vector<float> all { s.brightness, s.texture, s.grain, s.density, s.motion, s.space, s.width, s.master };

        for (const auto& layer : s.layers)
        {
            const auto values = touched (layer);
            all.insert (all.end(), values.begin(), values.end());
        }

        return all;
    }

    // Eight enabled layers over all six engines, with every varied member
    // away from its range ends and pulses running, so each aspect can move.
    RenderSettings busySettings()
    {
        RenderSettings s;

        for (int i = 0; i < layerSlotCount; ++i)
        {
            auto& l = s.layers[static_cast<std::size_t> (i)];
            l.enabled = true;
            // Slots 1 to 6 get engines 0 to 5, and slots 7 and 8 repeat engines 0 and 1. Tests
            // below rely on index 3 being Sub, 4 Sampler and 5 Synth.
            l.engine = i % 6;
            // Gains run from -6 dB down to -13 dB, so no two layers tie for loudest and slot 1 is
            // the loudest.
            l.gain = -6.0f - static_cast<float> (i);
            l.brightness = 0.4f;
            l.ember.amount = 0.3f;
            l.drive.amount = 0.2f;
            l.chorus.amount = 0.4f;
            l.phaser.amount = 0.5f;
            l.delay.amount = 0.25f;
            l.space.amount = 0.3f;
            l.width.amount = 0.6f;
            l.pulse.amount = 0.5f;
            l.pulsePattern.enabled = true;
            l.pulsePattern.swing = 0.2f;
        }

        return s;
    }

    // One xorshift step barely moves the top bits of a layer's first draw for
    // nearby seeds, so loops over seeds spread them across all 32 bits.
    std::uint32_t spreadSeed (std::uint32_t k) noexcept
    {
        // The unsigned product wraps modulo 2^32, and because the factor is odd, different k give
        // different seeds.
        return k * 2246822519u;
    }

    VariationSettings only (bool tone, bool effects, bool movement, bool balance, float amount = 0.5f)
    {
        // All four aspects are set explicitly, so their defaults play no part. The seed and the
        // layer masks keep their defaults.
        VariationSettings request;
        request.amount = amount;
        request.tone = tone;
        request.effects = effects;
        request.movement = movement;
        request.balance = balance;
        return request;
    }
} // namespace

TEST (VariationTest, NonFiniteAmountUsesDefaultAndOutOfRangeIsClamped)
{
    // Infinity counts as non-finite, so it gives the default amount and is not clamped to 1 like
    // 4.0 below.
    for (const auto amount : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto withDefault = busySettings();
        auto reference = busySettings();
        VariationSettings request;
        request.amount = amount;
        VariationSettings explicitDefault;

        EXPECT_TRUE (applyVariation (withDefault, request));
        // The request is passed by reference and comes back with the amount that was really used.
        EXPECT_EQ (request.amount, 0.35f);
        applyVariation (reference, explicitDefault);
        // Comparing with an untouched request shows that the replaced amount also drives the
        // result, not just the reported value.
        EXPECT_EQ (touched (withDefault), touched (reference));
    }

    auto s = busySettings();
    VariationSettings high;
    high.amount = 4.0f;
    applyVariation (s, high);
    EXPECT_EQ (high.amount, 1.0f);

    VariationSettings negative;
    negative.amount = -0.5f;
    // The snapshot is taken after the first variation, so it holds the already varied sound, not
    // the busySettings values.
    const auto before = touched (s);
    // A negative amount clamps to 0, which counts as nothing to do: the call returns false and
    // still writes the 0 back.
    EXPECT_FALSE (applyVariation (s, negative));
    EXPECT_EQ (negative.amount, 0.0f);
    EXPECT_EQ (touched (s), before);
}

TEST (VariationTest, NothingEligibleOrNothingAskedChangesNothing)
{
    struct Case
    {
        const char* name;
        void (*prepare) (RenderSettings&, VariationSettings&);
    };

    // The lambdas capture nothing, so they convert to the plain function pointer in Case. In
    // "locked or protected" the locks cover slots 1 to 4 and 0xF0 covers slots 5 to 8: neither is
    // enough alone, but together they leave no layer.
    const Case cases[] = {
        { "all locked", [] (RenderSettings& s, VariationSettings&) { for (auto& l : s.layers) l.variationLocked = true; } },
        { "all disabled", [] (RenderSettings& s, VariationSettings&) { for (auto& l : s.layers) l.enabled = false; } },
        { "no targets", [] (RenderSettings&, VariationSettings& r) { r.targets = 0; } },
        { "targets protected", [] (RenderSettings&, VariationSettings& r) { r.targets = 0x35; r.protect = 0x35; } },
        { "locked or protected", [] (RenderSettings& s, VariationSettings& r) { for (int i = 0; i < 4; ++i) s.layers[static_cast<std::size_t> (i)].variationLocked = true; r.protect = 0xF0; } },
        { "amount 0", [] (RenderSettings&, VariationSettings& r) { r.amount = 0.0f; } },
        { "no aspect", [] (RenderSettings&, VariationSettings& r) { r.tone = r.effects = r.movement = r.balance = false; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = busySettings();
        VariationSettings request;
        // Balance is switched on before prepare runs, so that the last case can switch it off
        // again with the other aspects.
        request.balance = true;
        c.prepare (s, request);
        const auto before = touched (s);

        EXPECT_FALSE (applyVariation (s, request));
        EXPECT_EQ (touched (s), before);
    }
}

TEST (VariationTest, OnlyEligibleLayersChange)
{
    auto s = busySettings();
    s.layers[1].variationLocked = true;
    s.layers[6].enabled = false;
    VariationSettings request;
    request.balance = true;
    request.targets = 0x7F; // slot 8 is not a target
    request.protect = 0x04; // slot 3 is protected
    const auto before = s;

    ASSERT_TRUE (applyVariation (s, request));

    for (std::size_t i = 0; i < s.layers.size(); ++i)
    {
        SCOPED_TRACE (i);
        // By index, 1 is locked, 2 protected, 6 disabled and 7 not targeted, which leaves 0, 3, 4
        // and 5.
        const bool eligible = i == 0 || i == 3 || i == 4 || i == 5;

        if (eligible)
            EXPECT_NE (touched (s.layers[i]), touched (before.layers[i]));
        else
            EXPECT_EQ (touched (s.layers[i]), touched (before.layers[i]));
    }
}

TEST (VariationTest, SameSeedSameTakeAndEachLayerHasItsOwnStream)
{
    const auto original = busySettings();
    VariationSettings request;
    request.balance = true;
    request.seed = 12345u;

    auto first = original;
    auto second = original;
    applyVariation (first, request);
    applyVariation (second, request);
    EXPECT_EQ (touched (first), touched (second));

    auto other = original;
    request.seed = 12346u;
    applyVariation (other, request);
    EXPECT_NE (touched (first), touched (other));

    // Protecting layer 1 leaves the takes of the other layers as they were.
    request.seed = 12345u;
    // Slot 1 is also the loudest layer. If protecting it passed the lead to slot 2, that layer
    // would get the smaller balance step and its gain would differ from the first take.
    request.protect = 0x01;
    auto partial = original;
    applyVariation (partial, request);

    for (std::size_t i = 1; i < partial.layers.size(); ++i)
        EXPECT_EQ (touched (partial.layers[i]), touched (first.layers[i])) << i;
}

TEST (VariationTest, DrawsFollowTheSeededSequence)
{
    // Layer slot 2 (index 1), seed 8191: its first draw sets the brightness.
    std::uint32_t s = (2u * 2654435769u) ^ 8191u;
    // This repeats one xorshift step by hand, so the shifts 13, 17 and 5 and their order are part
    // of the expected result. The start value mixes the one-based slot number, here 2, with the
    // seed.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Dropping 8 bits leaves 24, which a float holds exactly, so r runs from -1 to 1 with both
    // ends included. Here s ends as 0xDE18B232, the top 24 bits are 14555314, and r is about
    // 0.735.
    const float r = static_cast<float> (s >> 8) / 16777215.0f * 2.0f - 1.0f;

    auto settings = busySettings();
    settings.brightness = 0.5f;
    settings.layers[1].brightnessLinked = true; // base comes from the master
    // The seed is not set here, so the expected value also depends on 8191 being the default seed.
    auto request = only (true, false, false, false, 0.8f);

    applyVariation (settings, request);
    // With r near 0.735 the step is 0.735 * 0.8 * 0.15, about 0.088, which gives 0.588. Starting
    // from the layer's own 0.4 would give about 0.488 and fail.
    EXPECT_FLOAT_EQ (settings.layers[1].brightness, std::clamp (0.5f + r * 0.8f * 0.15f, 0.05f, 1.0f));
    // The master supplies the base but is not written, since other linked layers still read it.
    EXPECT_EQ (settings.brightness, 0.5f);
}

TEST (VariationTest, BalanceMovesTheLeadLayerLess)
{
    auto base = busySettings();
    // The loudest layer is a Sub layer and the next a muted one: neither leads,
    // so the lead is slot 1 at -2 dB.
    base.layers[3].gain = 6.0f;
    base.layers[2].gain = 3.0f;
    base.layers[2].mute = true;
    // At -2 dB this layer is above the remaining candidates, which start at -10 dB once slots 2 to
    // 4 are set aside; slot 2 itself sits at -7 dB.
    base.layers[0].gain = -2.0f;

    const float amount = 0.6f;
    std::vector<float> largest (layerSlotCount, 0.0f);

    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        // Each seed starts again from base, so the recorded difference is a single step and not a
        // running sum.
        auto s = base;
        auto request = only (false, false, false, true, amount);
        request.seed = spreadSeed (seed);
        ASSERT_TRUE (applyVariation (s, request));

        for (std::size_t i = 0; i < s.layers.size(); ++i)
        {
            largest[i] = std::max (largest[i], std::abs (s.layers[i].gain - base.layers[i].gain));

            // Balance alone moves only the level.
            auto expected = base.layers[i];
            // Copying the new gain into the expected layer removes the one allowed difference, so
            // any other change fails the comparison.
            expected.gain = s.layers[i].gain;
            EXPECT_EQ (touched (s.layers[i]), touched (expected));
        }
    }

    // The lead may move 0.8 dB at full amount and the others 1.5 dB. At 0.6 that is 0.48 dB and
    // 0.9 dB, with a small margin for float rounding.
    EXPECT_LE (largest[0], 0.8f * amount + 1.0e-5f);
    // The lower bound fails if the step is too narrow: some seed out of 200 has to exceed 0.42 dB
    // here, and 0.72 dB for the other layers.
    EXPECT_GT (largest[0], 0.7f * amount);

    for (std::size_t i = 1; i < largest.size(); ++i)
    {
        EXPECT_LE (largest[i], 1.5f * amount + 1.0e-5f) << i;
        EXPECT_GT (largest[i], 1.2f * amount) << i;
    }
}

TEST (VariationTest, EngineRulesForToneAndMovement)
{
    auto s = busySettings();
    s.layers[3].engine = 3; // Sub
    s.layers[4].engine = 4; // Sampler
    const auto before = s;
    auto tone = only (true, false, false, false, 1.0f);
    applyVariation (s, tone);

    // A Sampler layer changes only its brightness, which is unlinked.
    auto sampler = before.layers[4];
    // The new brightness is accepted as it is, so the full comparison looks for changes in
    // everything else.
    sampler.brightness = s.layers[4].brightness;
    sampler.brightnessLinked = false;
    EXPECT_EQ (touched (s.layers[4]), touched (sampler));
    EXPECT_NE (s.layers[4].brightness, before.layers[4].brightness);

    // Spectral and Granular also move texture, grain and density; Synth its filter.
    for (const std::size_t i : { 0u, 1u })
    {
        EXPECT_NE (s.layers[i].texture, before.layers[i].texture);
        EXPECT_NE (s.layers[i].grainSizeMs, before.layers[i].grainSizeMs);
        EXPECT_NE (s.layers[i].density, before.layers[i].density);
        // Moving a value also clears its link, because a linked layer would go on following the
        // master and hide the new value.
        EXPECT_FALSE (s.layers[i].textureLinked || s.layers[i].grainSizeLinked || s.layers[i].densityLinked);
        EXPECT_EQ (s.layers[i].synth.cutoff, before.layers[i].synth.cutoff);
    }

    EXPECT_NE (s.layers[5].synth.cutoff, before.layers[5].synth.cutoff);
    EXPECT_NE (s.layers[5].synth.resonance, before.layers[5].synth.resonance);
    EXPECT_EQ (s.layers[5].texture, before.layers[5].texture);
    // The link stays set because Synth tone leaves texture alone: links are cleared for the values
    // an engine varies, not for the whole layer.
    EXPECT_TRUE (s.layers[5].textureLinked);

    // A Sub layer never moves under movement.
    auto moved = before;
    auto movement = only (false, false, true, false, 1.0f);
    applyVariation (moved, movement);
    EXPECT_EQ (touched (moved.layers[3]), touched (before.layers[3]));
    // Index 2 is neither Sub nor Sampler and has its pulse enabled, so both pan and swing are
    // expected to move.
    EXPECT_NE (moved.layers[2].pan, before.layers[2].pan);
    EXPECT_NE (moved.layers[2].pulsePattern.swing, before.layers[2].pulsePattern.swing);
}

TEST (VariationTest, LinkedValuesAreUnlinkedEvenWhenUnchanged)
{
    auto s = busySettings();
    s.brightness = 1.0f; // already at the top of the range
    // Space is scaled, not shifted, so a base of 0 gives 0 for any draw, while the link must still
    // be cleared.
    s.space = 0.0f;      // a factor of zero stays zero

    for (auto& l : s.layers)
    {
        l.brightnessLinked = true;
        l.spaceLinked = true;
    }

    auto request = only (true, true, false, false, 1.0f);
    request.seed = 3u;
    applyVariation (s, request);

    for (const auto& l : s.layers)
    {
        EXPECT_FALSE (l.brightnessLinked);
        EXPECT_FALSE (l.spaceLinked);
        // The largest step at full amount is 0.15, so a base of 1.0 can fall no lower than 0.85,
        // and upward draws are clamped to 1.0.
        EXPECT_GE (l.brightness, 0.85f);
        EXPECT_EQ (l.space.amount, 0.0f);
    }
}

TEST (VariationTest, FullAmountStaysWithinEachLimit)
{
    for (std::uint32_t seed = 1; seed <= 300; ++seed)
    {
        auto s = busySettings();

        for (auto& l : s.layers)
        {
            // With the links cleared, the base is the layer's own value set below. Otherwise the
            // masters would replace the extreme starting points.
            l.brightnessLinked = l.textureLinked = l.grainSizeLinked = l.densityLinked = false;
            l.spaceLinked = l.motionLinked = l.widthLinked = false;
            // Start at or near the ends of the ranges so the clamps are reached.
            const bool low = seed % 2 == 0;
            l.brightness = low ? 0.05f : 1.0f;
            l.texture = low ? 0.0f : 1.0f;
            l.grainSizeMs = low ? 40.0f : 400.0f;
            l.density = low ? 0.1f : 1.0f;
            l.synth.cutoff = low ? 40.0f : 20000.0f;
            l.synth.resonance = low ? 0.0f : 0.8f;
            l.space.amount = 0.9f;
            l.reverbSize = low ? 0.0f : 1.0f;
            l.reverbDecay = low ? 0.2f : 12.0f;
            l.chorus.amount = 1.0f;
            l.chorusDepthMs = low ? 0.1f : 10.0f;
            l.delayToneHz = low ? 500.0f : 12000.0f;
            l.motion = low ? 0.0f : 0.65f;
            l.pan = low ? -1.0f : 1.0f;
            l.width.amount = low ? 0.1f : 1.0f;
            l.pulse.amount = 1.0f;
            l.pulsePattern.swing = low ? 0.0f : 0.45f;
            l.gain = low ? -60.0f : 12.0f;
        }

        auto request = only (true, true, true, true, 1.0f);
        request.seed = spreadSeed (seed);
        applyVariation (s, request);

        for (const auto& l : s.layers)
        {
            // A NaN fails these checks too, since every comparison with it is false.
            EXPECT_TRUE (l.brightness >= 0.05f && l.brightness <= 1.0f);
            EXPECT_TRUE (l.texture >= 0.0f && l.texture <= 1.0f);
            EXPECT_TRUE (l.grainSizeMs >= 40.0f && l.grainSizeMs <= 400.0f);
            EXPECT_TRUE (l.density >= 0.1f && l.density <= 1.0f);
            EXPECT_TRUE (l.synth.cutoff >= 40.0f && l.synth.cutoff <= 20000.0f);
            EXPECT_TRUE (l.synth.resonance >= 0.0f && l.synth.resonance <= 0.8f);
            EXPECT_TRUE (l.space.amount >= 0.0f && l.space.amount <= 0.9f);
            EXPECT_TRUE (l.reverbSize >= 0.0f && l.reverbSize <= 1.0f);
            EXPECT_TRUE (l.reverbDecay >= 0.2f && l.reverbDecay <= 12.0f);
            EXPECT_TRUE (l.chorus.amount >= 0.0f && l.chorus.amount <= 1.0f);
            EXPECT_TRUE (l.chorusDepthMs >= 0.1f && l.chorusDepthMs <= 10.0f);
            EXPECT_TRUE (l.delayToneHz >= 500.0f && l.delayToneHz <= 12000.0f);
            EXPECT_TRUE (l.motion >= 0.0f && l.motion <= 0.65f);
            EXPECT_TRUE (l.pan >= -1.0f && l.pan <= 1.0f);
            EXPECT_TRUE (l.width.amount >= 0.1f && l.width.amount <= 1.0f);
            EXPECT_TRUE (l.pulse.amount >= 0.0f && l.pulse.amount <= 1.0f);
            EXPECT_TRUE (l.pulsePattern.swing >= 0.0f && l.pulsePattern.swing <= 0.45f);
            EXPECT_TRUE (l.gain >= -60.0f && l.gain <= 12.0f);
        }
    }
}

TEST (VariationTest, RelativeStepsStayWithinTheirFactors)
{
    // Away from the clamps each step is bounded by its own width at full amount.
    auto base = busySettings();
    float largestCutoffOctaves = 0.0f;
    float largestToneOctaves = 0.0f;
    float largestDecayRatio = 0.0f;

    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        auto s = base;
        auto request = only (true, true, false, false, 1.0f);
        request.seed = spreadSeed (seed);
        applyVariation (s, request);
        const auto& synth = s.layers[5];
        // The logarithm measures the step in octaves, so a rise and a fall by the same factor
        // count the same. Half an octave above 14000 is about 19799, just under the 20000 limit,
        // so the clamp does not cut the step.
        largestCutoffOctaves = std::max (largestCutoffOctaves, std::abs (std::log2 (synth.synth.cutoff / 14000.0f)));
        largestToneOctaves = std::max (largestToneOctaves, std::abs (std::log2 (s.layers[0].delayToneHz / 4200.0f)));
        // Decay is measured as a plain ratio: 20 percent either way takes 2.8 to between 2.24 and
        // 3.36.
        largestDecayRatio = std::max (largestDecayRatio, std::abs (s.layers[0].reverbDecay / 2.8f - 1.0f));
    }

    EXPECT_LE (largestCutoffOctaves, 0.5f + 1.0e-4f);
    EXPECT_GT (largestCutoffOctaves, 0.4f);
    EXPECT_LE (largestToneOctaves, 0.3f + 1.0e-4f);
    EXPECT_GT (largestToneOctaves, 0.25f);
    EXPECT_LE (largestDecayRatio, 0.2f + 1.0e-5f);
    EXPECT_GT (largestDecayRatio, 0.16f);
}
} // namespace zunor
