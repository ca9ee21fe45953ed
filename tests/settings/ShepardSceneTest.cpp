/*
 * Pins down the default values of a scene and its tone slots, the way a tone is copied into a
 * layer, and the limits that two sanitisers enforce. A tone is cleaned on its own or as part of a
 * scene, and the scene sanitiser also cleans layer times, trims and modes. Many tests set a value
 * outside its range, call one function and compare the result exactly. Slot ids come from a
 * counter shared between objects, so those checks rely on build order. The last test shows what
 * copies share and what they own.
 */
#include "settings/ShepardScene.h"

#include "engine/SourceAudio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
using zunor::ShepardScene;
using zunor::ShepardSettings;
using zunor::ShepardSourceMode;

// Both are non-finite but behave differently: a comparison with NaN is false, so a plain min/max
// clamp can let it through, while infinity would land on a limit. The sanitisers are expected to
// send both to the field's fallback.
constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
constexpr float infValue = std::numeric_limits<float>::infinity();

// Expects two points at height 1 that span x from 0 to 1. A failed ASSERT leaves just this helper,
// which keeps the indexing below inside the curve, and the calling test carries on.
void expectFlatCurve (const zunor::CurvePoints& curve)
{
    ASSERT_EQ (curve.size(), 2u);
    EXPECT_EQ (curve[0].x, 0.0f);
    EXPECT_EQ (curve[0].y, 1.0f);
    EXPECT_EQ (curve[1].x, 1.0f);
    EXPECT_EQ (curve[1].y, 1.0f);

    for (const auto& p : curve)
    {
        EXPECT_EQ (p.shape, 0);
        EXPECT_EQ (p.tension, 0.0f);
    }
}
} // namespace

TEST (ShepardScene, DefaultToneSlotValues)
{
    const ShepardSettings tone;
    // Expected and actual values pair up by position, so an entry added to one list belongs at the
    // same place in the other.
    const float expected[] = { 8.0f, 1.0f, 440.0f, 7.0f, 0.15f, 0.75f, 0.25f, 16.0f, 0.0f, 2.0f, 0.0f, 0.25f, 3.0f, -9.0f, 0.0f, 0.0f };
    const float actual[] = { tone.speed, tone.direction, tone.centre, tone.range, tone.harmonics, tone.spread,
                             tone.motion, tone.motionPeriod, tone.pulse, tone.pulseRate, tone.ember, tone.space,
                             tone.decay, tone.level, tone.harmonicTilt, tone.oddEven };

    EXPECT_EQ (tone.timbre, 0);

    for (std::size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (actual[i], expected[i]) << "value " << i;

    // A default slot is already clean.
    const auto clean = zunor::sanitiseToneLayers (tone);
    // Comparing bytes covers the whole struct without naming its members. It is stricter than ==,
    // since -0.0 and 0.0 differ in bytes, so the sanitiser has to hand back in-range values
    // untouched.
    EXPECT_EQ (std::memcmp (&clean, &tone, sizeof (tone)), 0);

    zunor::ShepardToneArray tones;
    tones[3].timbre = 7;
    tones[5].level = -30.0f;
    zunor::resetToneLayers (tones);
    EXPECT_EQ (tones[3].timbre, 0);
    EXPECT_EQ (tones[5].level, -9.0f);
}

TEST (ShepardScene, TimbreAndModeNames)
{
    ASSERT_EQ (zunor::shepardTimbreNames.size(), 10u);
    EXPECT_STREQ (zunor::shepardTimbreNames[0], "Pure / classic");
    EXPECT_STREQ (zunor::shepardTimbreNames[6], "Air / resonant noise");
    EXPECT_STREQ (zunor::shepardTimbreNames[9], "Strings / bowed ensemble");
    EXPECT_STREQ (zunor::shepardSourceModeNames[0], "Tone");
    EXPECT_STREQ (zunor::shepardSourceModeNames[1], "Granular");
    EXPECT_STREQ (zunor::shepardSourceModeNames[2], "Spectral");
}

TEST (ShepardScene, DefaultScene)
{
    const ShepardScene scene;

    EXPECT_EQ (scene.duration, 8.0);
    EXPECT_EQ (scene.master, 0.0f);
    EXPECT_EQ (scene.pitch, 0.0f);
    expectFlatCurve (scene.curve);
    EXPECT_EQ (scene.captureSeconds, 8.0);
    EXPECT_FALSE (scene.edited);
    EXPECT_TRUE (scene.presetName.isEmpty() && scene.presetKey.isEmpty());
    EXPECT_TRUE (scene.libraryCategory.isEmpty() && scene.libraryTags.isEmpty());

    for (std::size_t i = 0; i < 8; ++i)
    {
        const auto& layer = scene.layers[i];
        // expectFlatCurve knows nothing of slots, so the trace adds the slot number to its failure
        // messages.
        SCOPED_TRACE (i);

        EXPECT_EQ (layer.enabled, i == 0);
        EXPECT_EQ (layer.engine, 4);
        EXPECT_EQ (layer.gain, -9.0f);
        EXPECT_FALSE (layer.pitchRiseLinked);
        EXPECT_EQ (layer.pitchRise, 0.0f);
        EXPECT_FALSE (layer.curveLinked);
        expectFlatCurve (layer.curve);
        EXPECT_TRUE (layer.gainCurve.linked);
        expectFlatCurve (layer.gainCurve.curve);
        EXPECT_FALSE (layer.brightnessCurve.linked);
        expectFlatCurve (layer.brightnessCurve.curve);
        EXPECT_FALSE (layer.brightnessLinked);
        EXPECT_EQ (layer.brightness, 1.0f);
        EXPECT_FALSE (layer.motionLinked);
        EXPECT_EQ (layer.motion, 0.0f);
        EXPECT_FALSE (layer.widthLinked);
        EXPECT_EQ (layer.width.amount, 1.0f);
        EXPECT_FALSE (layer.spaceLinked);
        EXPECT_EQ (layer.space.amount, 0.25f);
        // Fields outside the slot template keep the plain layer defaults.
        EXPECT_TRUE (layer.pitchCurve.linked);
        EXPECT_TRUE (layer.pitchCurve.curve.empty());

        EXPECT_EQ (scene.modes[i], ShepardSourceMode::Tone);
        EXPECT_EQ (scene.sources[i], nullptr);
        EXPECT_EQ (scene.textures[i], nullptr);
        EXPECT_EQ (scene.sourceMedia[i], nullptr);
        EXPECT_EQ (scene.factories[i], -1);
        EXPECT_EQ (scene.sourceSeeds[i], 7419u);
        EXPECT_EQ (scene.sourceRevisions[i], 1);
        EXPECT_EQ (scene.tones[i].level, -9.0f);
    }

    // Only layer 0 has its tone applied.
    EXPECT_EQ (scene.layers[0].reverbSize, 0.82f);
    // The decay is the tone's own default of 3. The size, pre-delay, damping, low cut and dry flag
    // do not come from the tone: applyToneLayer writes the same constants when the decay is 6.5.
    EXPECT_EQ (scene.layers[0].reverbDecay, 3.0f);
    EXPECT_EQ (scene.layers[0].reverbPreDelayMs, 24.0f);
    EXPECT_EQ (scene.layers[0].reverbDamping, 0.48f);
    EXPECT_EQ (scene.layers[0].reverbLowCut, 150.0f);
    EXPECT_TRUE (scene.layers[0].reverbDry);
    EXPECT_EQ (scene.layers[1].reverbSize, zunor::LayerSettings().reverbSize);

    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_GT (scene.slotIds[i], scene.slotIds[i - 1]);

    // Ids come from the counter shared with sources, so a later object never repeats one.
    const ShepardScene second;
    // The build order matters here: scene draws its ids first, then second, then source. Moving a
    // declaration would turn the comparisons below round.
    const zunor::SourceAudio source;
    EXPECT_GT (second.slotIds[0], scene.slotIds[7]);
    EXPECT_GT (static_cast<std::uint64_t> (source.id), second.slotIds[7]);
}

TEST (ShepardScene, ApplyToneLayerWritesOnlyTheToneFields)
{
    ShepardSettings tone;
    tone.pulse = 0.4f;
    tone.pulseRate = 5.0f;
    tone.ember = 0.3f;
    tone.space = 0.7f;
    tone.decay = 6.5f;
    tone.level = -20.0f;

    zunor::LayerSettings layer;
    // Fields that the call must reset start at a value other than the expected one, so a field
    // left alone is noticed. Pan and pulseEndHz are the opposite case and have to survive.
    layer.pulse.modulation = 0.9f;
    layer.pulseSync = true;
    layer.pulseAccelerate = true;
    layer.pulseShape = 2;
    layer.ember.modulation = 0.5f;
    layer.space.modulation = 0.5f;
    layer.spaceLinked = true;
    layer.reverbDry = false;
    layer.pan = 0.3f;
    layer.pulseEndHz = 11.0f;

    zunor::applyToneLayer (layer, tone);

    EXPECT_EQ (layer.pulse.amount, 0.4f);
    EXPECT_EQ (layer.pulse.modulation, 0.0f);
    EXPECT_FALSE (layer.pulseSync);
    EXPECT_FALSE (layer.pulseAccelerate);
    EXPECT_EQ (layer.pulseStartHz, 5.0f);
    EXPECT_EQ (layer.pulseShape, 0);
    EXPECT_EQ (layer.ember.amount, 0.3f);
    EXPECT_EQ (layer.ember.modulation, 0.0f);
    EXPECT_FALSE (layer.spaceLinked);
    EXPECT_EQ (layer.space.amount, 0.7f);
    EXPECT_EQ (layer.space.modulation, 0.0f);
    EXPECT_EQ (layer.reverbSize, 0.82f);
    EXPECT_EQ (layer.reverbDecay, 6.5f);
    EXPECT_EQ (layer.reverbPreDelayMs, 24.0f);
    EXPECT_EQ (layer.reverbDamping, 0.48f);
    EXPECT_EQ (layer.reverbLowCut, 150.0f);
    EXPECT_TRUE (layer.reverbDry);
    EXPECT_EQ (layer.gain, -20.0f);

    EXPECT_EQ (layer.pan, 0.3f);
    EXPECT_EQ (layer.pulseEndHz, 11.0f);
}

TEST (ShepardScene, ToneSanitiserFoldsDirectionAndTimbre)
{
    // A finite negative number becomes -1, so -0.3 does not round to 0. Zero, positive numbers and
    // non-finite ones become 1, which is why minus infinity ends at 1 despite its sign.
    struct Case { float direction; float expected; };
    const Case directions[] = { { 0.0f, 1.0f }, { -0.3f, -1.0f }, { nanValue, 1.0f }, { 0.2f, 1.0f },
                                { -infValue, 1.0f }, { -5.0f, -1.0f }, { 7.0f, 1.0f } };

    for (const auto& c : directions)
    {
        ShepardSettings tone;
        tone.direction = c.direction;
        EXPECT_EQ (zunor::sanitiseToneLayers (tone).direction, c.expected) << c.direction;
    }

    struct TimbreCase { int timbre; int expected; };
    // An integer outside the range goes to the nearest end, 12 to 9 and -1 to 0, so 12 does not
    // fall back to the default timbre.
    const TimbreCase timbres[] = { { 12, 9 }, { -1, 0 }, { 9, 9 }, { 6, 6 } };

    for (const auto& c : timbres)
    {
        ShepardSettings tone;
        tone.timbre = c.timbre;
        EXPECT_EQ (zunor::sanitiseToneLayers (tone).timbre, c.expected) << c.timbre;
    }
}

TEST (ShepardScene, ToneSanitiserClampsEveryFloat)
{
    // The member pointer lets one loop run the same four inputs through fifteen fields. Direction
    // has its own folding rule and timbre is an int, so neither fits this table.
    struct Row { float ShepardSettings::*member; float min; float max; float fallback; };
    // The fallback is the field's default and need not be a limit or the middle: range runs from 3
    // to 9 and falls back to 7.
    const Row rows[] = {
        { &ShepardSettings::speed, 0.5f, 60.0f, 8.0f },        { &ShepardSettings::centre, 110.0f, 1760.0f, 440.0f },
        { &ShepardSettings::range, 3.0f, 9.0f, 7.0f },         { &ShepardSettings::harmonics, 0.0f, 1.0f, 0.15f },
        { &ShepardSettings::spread, 0.0f, 1.0f, 0.75f },       { &ShepardSettings::motion, 0.0f, 1.0f, 0.25f },
        { &ShepardSettings::motionPeriod, 2.0f, 60.0f, 16.0f }, { &ShepardSettings::pulse, 0.0f, 1.0f, 0.0f },
        { &ShepardSettings::pulseRate, 0.125f, 16.0f, 2.0f },  { &ShepardSettings::ember, 0.0f, 1.0f, 0.0f },
        { &ShepardSettings::space, 0.0f, 1.0f, 0.25f },        { &ShepardSettings::decay, 0.2f, 12.0f, 3.0f },
        { &ShepardSettings::level, -36.0f, 0.0f, -9.0f },      { &ShepardSettings::harmonicTilt, -6.0f, 6.0f, 0.0f },
        { &ShepardSettings::oddEven, -1.0f, 1.0f, 0.0f },
    };

    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (i);
        ShepardSettings tone;

        // An offset of 100 leaves the range on either side: speed becomes 160 and returns as 60,
        // then -99.5 and returns as 0.5. The same member is overwritten before each call, so one
        // case does not leak into the next.
        tone.*row.member = row.max + 100.0f;
        EXPECT_EQ (zunor::sanitiseToneLayers (tone).*row.member, row.max);
        tone.*row.member = row.min - 100.0f;
        EXPECT_EQ (zunor::sanitiseToneLayers (tone).*row.member, row.min);
        tone.*row.member = nanValue;
        EXPECT_EQ (zunor::sanitiseToneLayers (tone).*row.member, row.fallback);
        tone.*row.member = infValue;
        EXPECT_EQ (zunor::sanitiseToneLayers (tone).*row.member, row.fallback);
    }
}

TEST (ShepardScene, SceneSanitiserKeepsLayerTimesFreeOfTheCycle)
{
    ShepardScene scene;
    // Layer 0 starts at 25 seconds in an 8 second scene and must stay there. Layer times are
    // limited by 30 seconds and not by the duration, as the end of 40 in layer 1 shows.
    scene.layers[0].startSeconds = 25.0f;
    scene.layers[0].endSeconds = 25.01f;
    scene.layers[1].startSeconds = 25.0f;
    scene.layers[1].endSeconds = 40.0f;
    scene.layers[2].endSeconds = -1.0f;
    scene.layers[3].startSeconds = 31.0f;
    scene.layers[3].endSeconds = nanValue;
    scene.layers[4].startSeconds = nanValue;
    scene.layers[4].endSeconds = 12.0f;
    scene.layers[4].exitFadeSeconds = 50.0f;
    scene.layers[4].exitShape = 5;

    const auto clean = zunor::sanitiseShepardScene (scene);

    EXPECT_EQ (clean.duration, 8.0);
    EXPECT_EQ (clean.layers[0].startSeconds, 25.0f);
    // An end too close to the start is pushed to start + 0.02. The sum is rounded as a float, so
    // it may differ from the literal 25.02f in the last bit and needs the tolerant comparison.
    EXPECT_FLOAT_EQ (clean.layers[0].endSeconds, 25.02f);
    EXPECT_EQ (clean.layers[1].endSeconds, 30.0f);
    EXPECT_EQ (clean.layers[2].endSeconds, 0.0f);
    // The start stops at 30 - 0.02, which leaves room for the shortest layer. The end of 0 on the
    // next line stays below the start, so 0 is not treated as a time to be corrected.
    EXPECT_EQ (clean.layers[3].startSeconds, 29.98f);
    EXPECT_EQ (clean.layers[3].endSeconds, 0.0f);
    EXPECT_EQ (clean.layers[4].startSeconds, 0.0f);
    EXPECT_EQ (clean.layers[4].endSeconds, 12.0f);
    EXPECT_EQ (clean.layers[4].exitFadeSeconds, 30.0f);
    EXPECT_EQ (clean.layers[4].exitShape, 0);
}

TEST (ShepardScene, SceneSanitiserClampsSceneValues)
{
    ShepardScene scene;
    scene.captureSeconds = 45.0;
    scene.hardCutoff = true;
    scene.duration = std::numeric_limits<double>::quiet_NaN();
    scene.master = 20.0f;
    scene.pitch = -60.0f;
    scene.grain = nanValue;
    scene.density = 2.0f;
    scene.texture = nanValue;
    scene.brightness = nanValue;
    scene.motion = nanValue;
    scene.space = nanValue;
    scene.width = -1.0f;
    scene.tones[2].timbre = 12;
    scene.tones[2].direction = 0.0f;
    // Bookkeeping is not the sanitiser's to change: the edited flag, name, factory, seed, revision
    // and slot ids have to come through as they are.
    scene.edited = true;
    scene.presetName = "Rise";
    scene.factories[1] = 5;
    scene.sourceSeeds[1] = 99u;
    scene.sourceRevisions[1] = 3;

    const auto clean = zunor::sanitiseShepardScene (scene);

    EXPECT_EQ (clean.captureSeconds, 30.0);
    EXPECT_FALSE (clean.hardCutoff);
    EXPECT_EQ (clean.duration, 8.0);
    EXPECT_EQ (clean.master, 12.0f);
    EXPECT_EQ (clean.pitch, -48.0f);
    EXPECT_EQ (clean.grain, 90.0f);
    EXPECT_EQ (clean.density, 1.0f);
    EXPECT_EQ (clean.texture, 0.6f);
    EXPECT_EQ (clean.brightness, 0.7f);
    EXPECT_EQ (clean.motion, 0.45f);
    EXPECT_EQ (clean.space, 0.25f);
    EXPECT_EQ (clean.width, 0.0f);
    EXPECT_EQ (clean.tones[2].timbre, 9);
    EXPECT_EQ (clean.tones[2].direction, 1.0f);

    EXPECT_TRUE (clean.edited);
    EXPECT_EQ (clean.presetName, "Rise");
    EXPECT_EQ (clean.factories[1], 5);
    EXPECT_EQ (clean.sourceSeeds[1], 99u);
    EXPECT_EQ (clean.sourceRevisions[1], 3);
    EXPECT_EQ (clean.slotIds, scene.slotIds);

    scene.captureSeconds = std::numeric_limits<double>::infinity();
    scene.duration = 0.2;
    const auto again = zunor::sanitiseShepardScene (scene);
    EXPECT_EQ (again.captureSeconds, 8.0);
    EXPECT_EQ (again.duration, 1.0);
}

TEST (ShepardScene, SceneSanitiserFollowsModesAndLimitsSlotLayers)
{
    ShepardScene scene;
    // A cast to the enum checks no range, so numbers without an enumerator can reach the
    // sanitiser. Both 7 and -1 become Tone.
    scene.modes[0] = static_cast<ShepardSourceMode> (7);
    // This engine does not match the mode. The mode decides and overwrites it: Tone gives 4,
    // Granular 1 and Spectral 0.
    scene.layers[0].engine = 2;
    scene.modes[1] = ShepardSourceMode::Granular;
    scene.modes[2] = ShepardSourceMode::Spectral;
    scene.layers[2].engine = 5;
    scene.modes[3] = static_cast<ShepardSourceMode> (-1);

    auto& layer = scene.layers[5];
    // The start has to be limited before the end. It drops from 0.99 to 0.98, and the end of 0.5
    // is then lifted to 0.01 above it, giving 0.99.
    layer.trimStart = 0.99f;
    layer.trimEnd = 0.5f;
    layer.pitch = 30.0f;
    layer.octave = -9;
    layer.pitchRise = nanValue;
    layer.grainSizeMs = 2.0f;
    layer.density = nanValue;
    layer.texture = 3.0f;
    layer.sustainLevelling = nanValue;
    layer.sustainLoopMs = 1000.0f;
    layer.sustainMethod = 2;
    layer.linkedCycles.modulationRatio = 20.0f;
    layer.linkedCycles.travelRatio = nanValue;
    layer.linkedCycles.modulationPhase = -0.5f;
    layer.linkedCycles.travelPhase = infValue;

    scene.layers[6].trimEnd = nanValue;
    scene.layers[6].trimStart = nanValue;

    const auto clean = zunor::sanitiseShepardScene (scene);

    EXPECT_EQ (clean.modes[0], ShepardSourceMode::Tone);
    EXPECT_EQ (clean.layers[0].engine, 4);
    EXPECT_EQ (clean.layers[1].engine, 1);
    EXPECT_EQ (clean.layers[2].engine, 0);
    EXPECT_EQ (clean.modes[3], ShepardSourceMode::Tone);
    EXPECT_EQ (clean.layers[3].engine, 4);

    const auto& c = clean.layers[5];
    EXPECT_EQ (c.trimStart, 0.98f);
    EXPECT_FLOAT_EQ (c.trimEnd, 0.99f);
    EXPECT_EQ (c.pitch, 24.0f);
    EXPECT_EQ (c.octave, -4);
    EXPECT_EQ (c.pitchRise, 0.0f);
    EXPECT_EQ (c.grainSizeMs, 8.0f);
    EXPECT_EQ (c.density, 0.55f);
    EXPECT_EQ (c.texture, 1.0f);
    EXPECT_EQ (c.sustainLevelling, 0.65f);
    EXPECT_EQ (c.sustainLoopMs, 250.0f);
    EXPECT_EQ (c.sustainMethod, 0);
    EXPECT_EQ (c.linkedCycles.modulationRatio, 8.0f);
    EXPECT_EQ (c.linkedCycles.travelRatio, 1.0f);
    EXPECT_EQ (c.linkedCycles.modulationPhase, 0.0f);
    EXPECT_EQ (c.linkedCycles.travelPhase, 0.0f);

    EXPECT_EQ (clean.layers[6].trimStart, 0.0f);
    EXPECT_EQ (clean.layers[6].trimEnd, 1.0f);
}

TEST (ShepardScene, CopiesShareMediaAndKeepSlotIds)
{
    ShepardScene scene;
    scene.sources[2] = std::make_shared<zunor::SourceAudio>();
    scene.sourceMedia[2] = std::make_shared<const juce::MemoryBlock> (16);

    auto copy = scene;
    // Settings are held by value, so changes to the copy must not reach the original. Sources and
    // media are shared pointers, and equal pointers mean that both scenes refer to the same
    // object.
    copy.tones[2].speed = 30.0f;
    copy.layers[2].gain = -3.0f;

    EXPECT_EQ (scene.tones[2].speed, 8.0f);
    EXPECT_EQ (scene.layers[2].gain, -9.0f);
    EXPECT_EQ (copy.sources[2], scene.sources[2]);
    EXPECT_EQ (copy.sourceMedia[2], scene.sourceMedia[2]);
    // A copy keeps the ids instead of drawing new ones, unlike a newly built scene, and assignment
    // replaces the ids the target was built with.
    EXPECT_EQ (copy.slotIds, scene.slotIds);

    ShepardScene assigned;
    assigned = copy;
    EXPECT_EQ (assigned.slotIds, scene.slotIds);
    EXPECT_EQ (assigned.sources[2], scene.sources[2]);

    ShepardScene moved;
    moved = std::move (assigned);
    EXPECT_EQ (moved.slotIds, scene.slotIds);
    // The three owners are scene, copy and moved. A count of 4 would mean that the move copied the
    // pointer and left assigned with a reference.
    EXPECT_EQ (moved.sources[2].use_count(), 3);
}
