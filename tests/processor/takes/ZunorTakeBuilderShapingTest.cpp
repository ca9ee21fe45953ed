/*
 * Checks how the settings of one take are derived from a sound: shapeTakeSettings applies the
 * length, the seeded variation, the intensity and the space, while varyShepardTones nudges the
 * tone slots of a scene. Both change their argument in place, so the tests keep a copy or start
 * from known numbers. The helpers give a neutral start, in which an intensity of 0.5, the original
 * space and a variation amount of 0 move no layer; a test then changes the input it is about.
 * Layers are compared through a small value type that includes the link flags.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "settings/Variation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Space = ZunorTakeBuilder::SpaceVariant;

// These numbers go into layer.engine, and the engine decides what intensity may move: density
// moves for spectral and granular but not for air or sub, and sub also keeps its ember and drive.
constexpr std::int32_t spectral = 0;
constexpr std::int32_t granular = 1;
constexpr std::int32_t air = 2;
constexpr std::int32_t sub = 3;

// Amount 0 switches the variation off while leaving all eight layers targeted and none protected,
// so what still moves comes from intensity, space or duration. The values go by position: amount,
// four aspect switches, targets, protect, seed.
zunor::VariationSettings unvaried()
{
    return { 0.0f, true, true, true, false, 0xFF, 0x00, 8191u };
}

// Only the name is given; the scales stay at their default of 1 and the reverb style at -1, which
// keeps the style each layer has.
const Space original { "Original" };

// Four enabled layers of different engines with effects and sends that an
// intensity or a space can move; the other four are disabled.
zunor::RenderSettings fourLayers()
{
    zunor::RenderSettings settings;
    // Equal to the default duration of shape, so the timing ratio is 1 unless a test asks for
    // another length.
    settings.duration = 8.0;
    const std::int32_t engines[] { spectral, granular, air, sub };

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        auto& layer = settings.layers[i];
        layer.enabled = i < 4;
        // Layers 4 to 7 repeat the same four engines, so they differ from the first four by the
        // enabled flag alone.
        layer.engine = engines[i % 4];
        layer.gain = -6.0f;
        layer.ember.amount = 0.3f;
        layer.drive.amount = 0.2f;
        layer.spatialSends[0].amount = 0.4f;
        layer.spatialSends[1].amount = 0.2f;
        layer.spatialSends[2].amount = 0.1f;
    }

    return settings;
}

// Puts the arguments in the order in which tests vary them, with neutral defaults for the rest.
// The settings are changed in place; the variation is a copy, so the caller's stays as it was.
void shape (zunor::RenderSettings& settings, float intensity, const Space& space = original,
            zunor::VariationSettings variation = unvaried(), double duration = 8.0, bool scaleTiming = true)
{
    ZunorTakeBuilder::shapeTakeSettings (settings, duration, intensity, space, variation, scaleTiming);
}

// The values an intensity or a space may move.
struct LayerValues
{
    float brightness, density, gain, ember, drive, space, room, hall, echo, reverbScale, reverbDecay;
    int reverbStyle;
    bool brightnessLinked, densityLinked, spaceLinked;

    // The list is filled by position and must follow the order of the fields above. A field added
    // only at the end of the struct would be zero on both sides of a comparison and never be
    // noticed as changed.
    static LayerValues of (const zunor::LayerSettings& l)
    {
        return { l.brightness, l.density, l.gain, l.ember.amount, l.drive.amount, l.space.amount,
                 l.spatialSends[0].amount, l.spatialSends[1].amount, l.spatialSends[2].amount, l.reverbScale,
                 l.reverbDecay, l.reverbStyle, l.brightnessLinked, l.densityLinked, l.spaceLinked };
    }

    // Compares floats exactly, so an unchanged layer means identical values, not merely close
    // ones.
    bool operator== (const LayerValues&) const = default;
};

// 0.5 is the neutral point of the intensity. The link flags must survive too: a layer that follows
// the master may not be turned into one with a fixed copy of the same value.
TEST (TakeBuilderShapingTest, MiddleIntensityWithoutVariationChangesNoLayer)
{
    const auto before = fourLayers();
    auto settings = before;
    shape (settings, 0.5f);

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
        EXPECT_TRUE (LayerValues::of (settings.layers[i]) == LayerValues::of (before.layers[i])) << "layer " << i;
}

TEST (TakeBuilderShapingTest, FullIntensityBrightensAndRaisesEachEngineByItsOwnRules)
{
    auto settings = fourLayers();
    settings.brightness = 0.7f;
    settings.density = 0.55f;
    // An unlinked layer starts from its own value instead of the master's: 0.9 + 0.18 = 1.08 stops
    // at 1.0, and a density of 0.5 becomes 0.62.
    settings.layers[1].brightnessLinked = false;
    settings.layers[1].brightness = 0.9f; // near the top of its clamp
    settings.layers[1].densityLinked = false;
    settings.layers[1].density = 0.5f;
    settings.layers[2].gain = 11.0f;      // near the top of its clamp
    shape (settings, 1.0f);

    const auto& spectralLayer = settings.layers[0];
    // The moved value is written to the layer and the link dropped; with the link still set, the
    // layer would go on following the master and the change would be lost.
    EXPECT_FLOAT_EQ (spectralLayer.brightness, 0.88f); // the master's 0.7, no longer linked
    EXPECT_FALSE (spectralLayer.brightnessLinked);
    EXPECT_FLOAT_EQ (spectralLayer.density, 0.67f);
    EXPECT_FALSE (spectralLayer.densityLinked);
    EXPECT_FLOAT_EQ (spectralLayer.gain, -4.5f);
    EXPECT_FLOAT_EQ (spectralLayer.ember.amount, 0.42f);
    EXPECT_FLOAT_EQ (spectralLayer.drive.amount, 0.28f);

    const auto& granularLayer = settings.layers[1];
    EXPECT_FLOAT_EQ (granularLayer.brightness, 1.0f);
    EXPECT_FLOAT_EQ (granularLayer.density, 0.62f);

    // Air has no density to move; its gain stops at +12 dB.
    const auto& airLayer = settings.layers[2];
    EXPECT_FLOAT_EQ (airLayer.density, 0.55f);
    // A value that is not moved keeps its link, so the density still follows the master.
    EXPECT_TRUE (airLayer.densityLinked);
    EXPECT_FLOAT_EQ (airLayer.gain, 12.0f);
    EXPECT_FLOAT_EQ (airLayer.ember.amount, 0.42f);

    // Sub keeps its effects and density; brightness and level still move.
    const auto& subLayer = settings.layers[3];
    EXPECT_FLOAT_EQ (subLayer.ember.amount, 0.3f);
    EXPECT_FLOAT_EQ (subLayer.drive.amount, 0.2f);
    EXPECT_TRUE (subLayer.densityLinked);
    EXPECT_FLOAT_EQ (subLayer.brightness, 0.88f);
    EXPECT_FLOAT_EQ (subLayer.gain, -4.5f);

    // Disabled layers are never eligible.
    EXPECT_TRUE (LayerValues::of (settings.layers[4]) == LayerValues::of (fourLayers().layers[4]));
}

// Zero intensity subtracts the same steps that full intensity adds. Brightness 0.1 - 0.18 stops at
// 0.02, ember 0.05 - 0.12 at 0 and gain -59 - 1.5 at -60 dB, while drive 0.2 - 0.08 = 0.12 and
// density 0.55 - 0.12 = 0.43 stay inside their limits.
TEST (TakeBuilderShapingTest, ZeroIntensityLowersWithinTheClamps)
{
    auto settings = fourLayers();
    settings.layers[0].brightnessLinked = false;
    settings.layers[0].brightness = 0.1f;
    settings.layers[0].ember.amount = 0.05f;
    settings.layers[0].gain = -59.0f;
    shape (settings, 0.0f);

    const auto& layer = settings.layers[0];
    EXPECT_FLOAT_EQ (layer.brightness, 0.02f);
    EXPECT_FLOAT_EQ (layer.ember.amount, 0.0f);
    EXPECT_FLOAT_EQ (layer.drive.amount, 0.12f);
    EXPECT_FLOAT_EQ (layer.gain, -60.0f);
    EXPECT_FLOAT_EQ (layer.density, 0.43f);
}

TEST (TakeBuilderShapingTest, LockedProtectedAndUntargetedLayersKeepTheirValuesAndTheSharedSpace)
{
    struct Case
    {
        const char* what;
        void (*exclude) (zunor::RenderSettings&, zunor::VariationSettings&);
    };

    // Three ways to exclude layer 2. In the masks bit n stands for layer n: 0x04 protects layer 2
    // alone, and 0xFB targets all layers except it.
    const Case cases[] {
        { "locked", [] (zunor::RenderSettings& s, zunor::VariationSettings&) { s.layers[2].variationLocked = true; } },
        { "protected", [] (zunor::RenderSettings&, zunor::VariationSettings& v) { v.protect = 0x04; } },
        { "untargeted", [] (zunor::RenderSettings&, zunor::VariationSettings& v) { v.targets = 0xFB; } },
    };

    // Scales of 2 and a style of 6 make sure that the space has something to change in an eligible
    // layer.
    const Space wide { "Wide", 2.0f, 2.0f, 2.0f, 2.0f, 6 };

    for (const auto& c : cases)
    {
        auto settings = fourLayers();
        auto variation = unvaried();
        c.exclude (settings, variation);
        const auto before = settings;
        shape (settings, 1.0f, wide, variation);

        EXPECT_TRUE (LayerValues::of (settings.layers[2]) == LayerValues::of (before.layers[2])) << c.what;
        // Layer 0 has to move, or the checks on layer 2 would also pass if nothing were shaped at
        // all.
        EXPECT_FALSE (LayerValues::of (settings.layers[0]) == LayerValues::of (before.layers[0])) << c.what;
        // Room and hall are shared by the layers, so scaling them would alter the sound of the
        // excluded one as well. A single enabled layer that may not change is enough to hold both
        // back.
        EXPECT_EQ (settings.room.size, before.room.size) << c.what;
        EXPECT_EQ (settings.room.decay, before.room.decay) << c.what;
        EXPECT_EQ (settings.hall.size, before.hall.size) << c.what;
        EXPECT_EQ (settings.hall.decay, before.hall.decay) << c.what;
    }
}

TEST (TakeBuilderShapingTest, SpaceVariantScalesEligibleLayersAndTheSharedReverbsWhenAllMayChange)
{
    auto settings = fourLayers();
    settings.space = 0.25f;
    settings.layers[1].spaceLinked = false;
    settings.layers[1].space.amount = 0.6f;
    settings.layers[0].reverbDecay = 10.0f;
    const auto before = settings;

    // The numbers are layer scale 2, send scale 3, size scale 2 and decay scale 1.5. An intensity
    // of 0.5 keeps them the only influence.
    shape (settings, 0.5f, { "Large", 2.0f, 3.0f, 2.0f, 1.5f, -1 });

    EXPECT_FLOAT_EQ (settings.layers[0].space.amount, 0.5f); // the master's 0.25, doubled
    EXPECT_FALSE (settings.layers[0].spaceLinked);
    // 0.6 doubled is 1.2 and stops at 1. The first send does the same with 0.4 x 3, and the layer
    // decay of 10 x 1.5 = 15 stops at 12.
    EXPECT_FLOAT_EQ (settings.layers[1].space.amount, 1.0f);
    EXPECT_FLOAT_EQ (settings.layers[0].spatialSends[0].amount, 1.0f);
    EXPECT_FLOAT_EQ (settings.layers[0].spatialSends[1].amount, 0.6f);
    EXPECT_FLOAT_EQ (settings.layers[0].spatialSends[2].amount, 0.3f);
    EXPECT_FLOAT_EQ (settings.layers[0].reverbScale, 2.0f);
    EXPECT_FLOAT_EQ (settings.layers[0].reverbDecay, 12.0f);
    EXPECT_FLOAT_EQ (settings.layers[1].reverbDecay, before.layers[1].reverbDecay * 1.5f);

    EXPECT_FLOAT_EQ (settings.room.size, before.room.size * 2.0f);
    // The shared hall size also ends at its upper limit of 1 rather than at twice its start.
    EXPECT_FLOAT_EQ (settings.hall.size, 1.0f);
    EXPECT_FLOAT_EQ (settings.room.decay, before.room.decay * 1.5f);
    EXPECT_FLOAT_EQ (settings.hall.decay, before.hall.decay * 1.5f);

    // A layer scale of 1 leaves the space amount and its link alone.
    auto untouched = fourLayers();
    // The send scale still acts, 0.4 x 0.5 = 0.2, so the two scales work independently of each
    // other.
    shape (untouched, 0.5f, { "Sends", 1.0f, 0.5f, 1.0f, 1.0f, -1 });
    EXPECT_TRUE (untouched.layers[0].spaceLinked);
    EXPECT_FLOAT_EQ (untouched.layers[0].spatialSends[0].amount, 0.2f);
}

// No enabled layer means that none forbids the change, so the shared reverbs count as free to
// scale.
TEST (TakeBuilderShapingTest, WithoutEnabledLayersTheSharedReverbsStillScale)
{
    zunor::RenderSettings settings;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    const auto before = settings;
    shape (settings, 0.5f, { "Small", 1.0f, 1.0f, 0.5f, 0.5f, -1 });

    EXPECT_FLOAT_EQ (settings.room.size, before.room.size * 0.5f);
    EXPECT_FLOAT_EQ (settings.hall.decay, before.hall.decay * 0.5f);
}

TEST (TakeBuilderShapingTest, ReverbStyleIsKeptByMinusOneAndSetOnEligibleLayersOtherwise)
{
    auto kept = fourLayers();
    // Gives the layers styles 0 to 6 and then 0 again, so a style that was overwritten stands out.
    // Layer 6 already has style 6 and could not show a change, which is why layer 5 serves as the
    // disabled example.
    for (std::size_t i = 0; i < kept.layers.size(); ++i)
        kept.layers[i].reverbStyle = static_cast<std::int32_t> (i % 7);

    auto styled = kept;
    styled.layers[1].variationLocked = true;

    shape (kept, 0.5f, { "Keep", 1.0f, 1.0f, 1.0f, 1.0f, -1 });
    shape (styled, 0.5f, { "Plate", 1.0f, 1.0f, 1.0f, 1.0f, 6 });

    for (std::size_t i = 0; i < kept.layers.size(); ++i)
        EXPECT_EQ (kept.layers[i].reverbStyle, static_cast<std::int32_t> (i % 7)) << "layer " << i;

    EXPECT_EQ (styled.layers[0].reverbStyle, 6);
    EXPECT_EQ (styled.layers[1].reverbStyle, 1); // locked
    EXPECT_EQ (styled.layers[3].reverbStyle, 6);
    EXPECT_EQ (styled.layers[5].reverbStyle, 5); // disabled
}

// The ratio is the new length over the one in the settings, 16 / 8 = 2, so 1, 6 and 0.5 seconds
// become 2, 12 and 1. The old duration has to be used before it is overwritten.
TEST (TakeBuilderShapingTest, LayerTimingFollowsTheDurationOnlyWhenAsked)
{
    auto timed = fourLayers();

    for (auto& layer : timed.layers)
    {
        layer.startSeconds = 1.0f;
        layer.endSeconds = 6.0f;
        layer.exitFadeSeconds = 0.5f;
    }

    auto fixed = timed;
    shape (timed, 0.5f, original, unvaried(), 16.0, true);
    shape (fixed, 0.5f, original, unvaried(), 16.0, false);

    // The length changes with or without timing; the flag decides only about the layer times.
    EXPECT_EQ (timed.duration, 16.0);
    EXPECT_EQ (fixed.duration, 16.0);

    // Disabled layers too, so that enabling one later keeps its place.
    for (std::size_t i = 0; i < timed.layers.size(); ++i)
    {
        EXPECT_FLOAT_EQ (timed.layers[i].startSeconds, 2.0f) << i;
        EXPECT_FLOAT_EQ (timed.layers[i].endSeconds, 12.0f) << i;
        EXPECT_FLOAT_EQ (timed.layers[i].exitFadeSeconds, 1.0f) << i;
        EXPECT_FLOAT_EQ (fixed.layers[i].startSeconds, 1.0f) << i;
        EXPECT_FLOAT_EQ (fixed.layers[i].endSeconds, 6.0f) << i;
        EXPECT_FLOAT_EQ (fixed.layers[i].exitFadeSeconds, 0.5f) << i;
    }
}

TEST (TakeBuilderShapingTest, VariesWithTheTakeSeedBeforeTheIntensity)
{
    auto variation = unvaried();
    variation.amount = 0.6f;
    variation.seed = 77u;

    // The variation alone, as the settings model makes it at the new length.
    auto expected = fourLayers();
    // The length is set before varying, so the expected result is made at 4 seconds like the
    // shaped one. With the neutral intensity and space, the two must then agree exactly.
    expected.duration = 4.0;
    // A copy, so that variation reaches the shape call below unchanged whatever happens to this
    // argument.
    auto request = variation;
    ASSERT_TRUE (zunor::applyVariation (expected, request));

    auto shaped = fourLayers();
    shape (shaped, 0.5f, original, variation, 4.0, false);

    for (std::size_t i = 0; i < shaped.layers.size(); ++i)
        EXPECT_TRUE (LayerValues::of (shaped.layers[i]) == LayerValues::of (expected.layers[i])) << "layer " << i;

    auto otherSeed = fourLayers();
    // Neighbouring seeds must give different layers; equal ones would mean that the seed is
    // ignored.
    variation.seed = 78u;
    shape (otherSeed, 0.5f, original, variation, 4.0, false);
    EXPECT_FALSE (LayerValues::of (otherSeed.layers[0]) == LayerValues::of (shaped.layers[0]));
}

//==============================================================================
zunor::ShepardScene toneScene()
{
    // Every slot is enabled and plays a tone, so a slot that stays put does so because of what the
    // test changed.
    zunor::ShepardScene scene;

    for (std::size_t i = 0; i < scene.layers.size(); ++i)
    {
        scene.layers[i].enabled = true;
        scene.modes[i] = zunor::ShepardSourceMode::Tone;
    }

    return scene;
}

bool sameTones (const zunor::ShepardSettings& a, const zunor::ShepardSettings& b)
{
    return a.harmonics == b.harmonics && a.harmonicTilt == b.harmonicTilt && a.oddEven == b.oddEven;
}

TEST (TakeBuilderToneVariationTest, NudgesToneSlotsBySplitMixOfTheSlotSeed)
{
    auto scene = toneScene();
    auto variation = unvaried();
    variation.amount = 1.0f;
    variation.seed = 3u; // slot 0: (3 + 0) ^ 3 = 0, whose first SplitMix64 output is 0xe220a8397b1dcdaf
    const auto before = scene;

    ZunorTakeBuilder::varyShepardTones (scene, variation);

    // The top 24 bits of that output, scaled to the range -1 to 1, give r of about 0.767. The same
    // r moves all three fields: harmonics by 0.08 x r, about 0.061, and tilt and odd/even balance
    // by 0.1 x r, about 0.077.
    const auto r = 0xe220a8 * 2.0 / 16777215.0 - 1.0;
    EXPECT_FLOAT_EQ (scene.tones[0].harmonics, before.tones[0].harmonics + 0.08f * static_cast<float> (r));
    EXPECT_FLOAT_EQ (scene.tones[0].harmonicTilt, before.tones[0].harmonicTilt + 0.1f * static_cast<float> (r));
    EXPECT_FLOAT_EQ (scene.tones[0].oddEven, before.tones[0].oddEven + 0.1f * static_cast<float> (r));

    // Each slot draws from a stream of its own, within the amount.
    EXPECT_NE (scene.tones[1].harmonics, scene.tones[0].harmonics);

    for (std::size_t i = 0; i < scene.tones.size(); ++i)
    {
        // At amount 1 the largest step is 0.08 for harmonics and 0.1 for the odd/even balance; the
        // small extra allows for float rounding.
        EXPECT_LE (std::abs (scene.tones[i].harmonics - before.tones[i].harmonics), 0.08f + 1.0e-6f) << i;
        EXPECT_LE (std::abs (scene.tones[i].oddEven - before.tones[i].oddEven), 0.1f + 1.0e-6f) << i;
    }
}

TEST (TakeBuilderToneVariationTest, LeavesSlotsAloneWhereNoToneMayChange)
{
    struct Case
    {
        const char* what;
        void (*arrange) (zunor::ShepardScene&, zunor::VariationSettings&);
    };

    const Case cases[] {
        { "tone aspect off", [] (zunor::ShepardScene&, zunor::VariationSettings& v) { v.tone = false; } },
        { "amount 0", [] (zunor::ShepardScene&, zunor::VariationSettings& v) { v.amount = 0.0f; } },
        { "every slot plays a source", [] (zunor::ShepardScene& s, zunor::VariationSettings&)
          {
              // Alternates the two modes that play a source, so neither of them may have its tone
              // fields moved.
              for (std::size_t i = 0; i < s.modes.size(); ++i)
                  s.modes[i] = i % 2 == 0 ? zunor::ShepardSourceMode::Granular : zunor::ShepardSourceMode::Spectral;
          } },
        { "every layer locked", [] (zunor::ShepardScene& s, zunor::VariationSettings&)
          {
              for (auto& layer : s.layers)
                  layer.variationLocked = true;
          } },
        { "every layer protected", [] (zunor::ShepardScene&, zunor::VariationSettings& v) { v.protect = 0xFF; } },
    };

    for (const auto& c : cases)
    {
        auto scene = toneScene();
        auto variation = unvaried();
        variation.amount = 1.0f;
        // Must come after the amount is set to 1, because one case puts it back to 0, and before
        // the copy, so that the comparison sees only what varyShepardTones does.
        c.arrange (scene, variation);
        const auto before = scene;

        ZunorTakeBuilder::varyShepardTones (scene, variation);

        for (std::size_t i = 0; i < scene.tones.size(); ++i)
            EXPECT_TRUE (sameTones (scene.tones[i], before.tones[i])) << c.what << ", slot " << i;
    }
}

TEST (TakeBuilderToneVariationTest, KeepsATiltAnywhereInTheToneSlotsOwnRange)
{
    auto scene = toneScene();
    scene.tones[0].harmonicTilt = 4.5f;
    scene.tones[1].harmonicTilt = -5.0f;
    auto variation = unvaried();
    variation.amount = 0.5f;

    ZunorTakeBuilder::varyShepardTones (scene, variation);

    // At amount 0.5 a tilt may move by at most 0.05. A clamp to a narrower range, for example -1
    // to 1, would pull 4.5 down by 3.5 and fail here.
    EXPECT_NEAR (scene.tones[0].harmonicTilt, 4.5f, 0.05f);
    EXPECT_NEAR (scene.tones[1].harmonicTilt, -5.0f, 0.05f);
}
} // namespace
