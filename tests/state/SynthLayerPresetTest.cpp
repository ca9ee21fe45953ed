/*
 * Checks the two sources of preset synth values: resetSynthLayerDefaults, which changes a layer in
 * place, and synthPatchPreset, which returns a synth section for a patch number. The reset is
 * tested in two halves on the same edited layer: one test pins the values it sets, the other
 * compares the remaining ones with a copy made beforehand. Patches are flattened into lists of
 * floats, so whole sections can be compared in one step.
 */
#include "state/SynthLayerPreset.h"

#include <gtest/gtest.h>

#include <vector>

namespace zunor
{
namespace
{
// A Granular layer whose every value the preset touches, and several it must
// not touch, differ from the defaults.
LayerSettings editedGranularLayer()
{
    // A value that starts out equal to the preset's cannot show whether the reset wrote it. A
    // field added to the preset needs an edit here that differs from its preset value.
    LayerSettings layer;
    layer.engine = 1;
    layer.synth.waveA = 6;
    layer.synth.voices = 1;
    layer.synth.cutoff = 900.0f;
    layer.synth.vibrato = 50.0f;
    layer.gain = 3.0f;
    layer.pitch = 5.0f;
    layer.octave = -2;
    layer.pitchRise = 2.0f;
    layer.brightness = 0.1f;
    layer.motion = 0.9f;
    layer.brightnessCurve = { false, { { 0.0f, 0.1f, 0, 0.0f }, { 1.0f, 0.2f, 0, 0.0f } } };
    layer.space = { 0.9f, 0.8f, -3.0f, 2.0f, false, { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.5f, 0, 0.0f } } };
    layer.chorus = { 0.7f, 0.6f, 1.0f, -1.0f, false, { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } } };
    layer.delay = layer.chorus;
    // This effect is split between the two tests: the amount goes from 0.2 to 1, while the
    // modulation, levels, link and curve given here must survive.
    layer.width = { 0.2f, 0.4f, -6.0f, 6.0f, false, { { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 0.3f, 0, 0.0f } } };
    layer.reverbStyle = 1;
    layer.volume.fadeIn = 0.5f;

    // The values from here on must survive the reset, and LeavesEverythingElseAsItWas compares
    // each of them with the copy.
    layer.pan = -0.4f;
    layer.startSeconds = 1.25f;
    layer.reverbDry = false;
    layer.phaserRate = 1.5f;
    layer.delayRegen = 0.3f;
    layer.ember.amount = 0.6f;
    layer.densityCurve.linked = false;
    layer.volume.fadeOut = 0.2f;
    layer.volume.outShape = FadeShape::Fast;
    layer.pulsePattern.enabled = true;
    return layer;
}

// For effects the preset replaces as a whole. The amount and modulation differ between effects;
// the side levels must return to zero, and the edited curve must be gone, not merely linked again.
void expectCleanEffect (const EffectSettings& effect, float amount, float modulation)
{
    EXPECT_FLOAT_EQ (effect.amount, amount);
    EXPECT_FLOAT_EQ (effect.modulation, modulation);
    EXPECT_EQ (effect.leftDb, 0.0f);
    EXPECT_EQ (effect.rightDb, 0.0f);
    EXPECT_TRUE (effect.linked);
    EXPECT_TRUE (effect.curve.empty());
}
} // namespace

TEST (SynthLayerPreset, SetsThePresetValues)
{
    auto layer = editedGranularLayer();
    resetSynthLayerDefaults (layer);

    EXPECT_EQ (layer.engine, 5);
    const auto& s = layer.synth;
    EXPECT_EQ (s.waveA, 2);
    EXPECT_EQ (s.waveB, 2);
    EXPECT_EQ (s.voices, 5);

    // The pairs copy the layer's values, so the table has to be built after the reset. A failure
    // prints just the row, counted from 0 in reading order: row 0 is the frequency and row 18 is
    // layer.gain.
    const std::pair<float, float> synthValues[] {
        { s.frequency, 110.0f }, { s.blend, 0.3f }, { s.tuneB, 12.0f }, { s.detune, 14.0f }, { s.spread, 0.92f },
        { s.pulseWidth, 0.5f }, { s.fm, 0.0f }, { s.noise, 0.025f }, { s.morph, 0.0f },
        { s.cutoff, 14000.0f }, { s.resonance, 0.12f }, { s.sweep, 4.0f }, { s.drift, 0.0f },
        { s.textureRate, 0.2f }, { s.vibrato, 0.0f }, { s.vibratoRate, 4.0f }, { s.pwm, 0.0f }, { s.motionBuild, 0.0f },
        { layer.gain, -7.0f }, { layer.pitch, 0.0f }, { layer.pitchRise, 12.0f }, { layer.brightness, 1.0f },
        { layer.motion, 0.0f }, { layer.width.amount, 1.0f },
        { layer.chorusRate, 0.18f }, { layer.chorusDepthMs, 2.4f }, { layer.delayTimeMs, 310.0f }, { layer.delayDuck, 0.45f },
        { layer.reverbSize, 0.82f }, { layer.reverbDecay, 3.8f }, { layer.reverbPreDelayMs, 26.0f },
        { layer.reverbDamping, 0.32f }, { layer.reverbLowCut, 220.0f }, { layer.reverbScale, 1.8f },
        { layer.reverbDiffusion, 0.78f }, { layer.reverbMotion, 0.04f }, { layer.reverbEarly, 0.22f },
        { layer.reverbWidth, 1.2f }, { layer.volume.fadeIn, 0.06f },
    };

    for (std::size_t i = 0; i < std::size (synthValues); ++i)
        EXPECT_FLOAT_EQ (synthValues[i].first, synthValues[i].second) << "row " << i;

    EXPECT_EQ (layer.octave, 0);
    EXPECT_EQ (layer.reverbStyle, 3);
    EXPECT_EQ (layer.volume.inShape, FadeShape::Smooth);
    EXPECT_FALSE (layer.pitchRiseLinked);
    EXPECT_FALSE (layer.brightnessLinked);
    EXPECT_FALSE (layer.motionLinked);
    EXPECT_FALSE (layer.widthLinked);
    EXPECT_FALSE (layer.spaceLinked);

    // The two curves go opposite ways: the edited brightness curve is dropped and linked again,
    // while the gain curve is unlinked and gets three points of its own.
    EXPECT_TRUE (layer.brightnessCurve.linked);
    EXPECT_TRUE (layer.brightnessCurve.curve.empty());
    EXPECT_FALSE (layer.gainCurve.linked);
    // An ASSERT, because the loop below indexes three points and would read past the end of a
    // shorter curve.
    ASSERT_EQ (layer.gainCurve.curve.size(), 3u);
    const float gainPoints[3][2] { { 0.0f, 0.52f }, { 0.5f, 0.65f }, { 1.0f, 1.0f } };

    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ (layer.gainCurve.curve[i].x, gainPoints[i][0]);
        EXPECT_FLOAT_EQ (layer.gainCurve.curve[i].y, gainPoints[i][1]);
        EXPECT_EQ (layer.gainCurve.curve[i].shape, 0);
        EXPECT_EQ (layer.gainCurve.curve[i].tension, 0.0f);
    }

    expectCleanEffect (layer.space, 0.38f, 0.2f);
    expectCleanEffect (layer.chorus, 0.14f, 0.15f);
    expectCleanEffect (layer.delay, 0.08f, 0.12f);
}

TEST (SynthLayerPreset, LeavesEverythingElseAsItWas)
{
    // The copy has to be made before the call, as the reset overwrites the layer it is given.
    const auto before = editedGranularLayer();
    auto layer = before;
    resetSynthLayerDefaults (layer);

    // Only the width effect's amount belongs to the preset.
    EXPECT_EQ (layer.width.modulation, before.width.modulation);
    EXPECT_EQ (layer.width.leftDb, before.width.leftDb);
    EXPECT_EQ (layer.width.rightDb, before.width.rightDb);
    EXPECT_EQ (layer.width.linked, before.width.linked);
    EXPECT_EQ (layer.width.curve.size(), before.width.curve.size());

    EXPECT_EQ (layer.pan, before.pan);
    EXPECT_EQ (layer.startSeconds, before.startSeconds);
    EXPECT_EQ (layer.reverbDry, before.reverbDry);
    EXPECT_EQ (layer.phaserRate, before.phaserRate);
    EXPECT_EQ (layer.delayRegen, before.delayRegen);
    EXPECT_EQ (layer.ember.amount, before.ember.amount);
    EXPECT_EQ (layer.densityCurve.linked, before.densityCurve.linked);
    EXPECT_EQ (layer.volume.fadeOut, before.volume.fadeOut);
    EXPECT_EQ (layer.volume.outShape, before.volume.outShape);
    EXPECT_EQ (layer.volume.points.size(), before.volume.points.size());
    EXPECT_EQ (layer.pulsePattern.enabled, before.pulsePattern.enabled);
}
namespace
{
// Every value of a synth section, in its order, for comparing whole sections.
std::vector<float> valuesOf (const SynthSettings& s)
{
    // The position in this list is the sole link between a value and its field, so the expected
    // lists below must follow the same 21 places. The whole-number fields are cast because braces
    // do not allow narrowing an int variable to float.
    return { static_cast<float> (s.waveA), static_cast<float> (s.waveB), static_cast<float> (s.voices), s.frequency,
             s.blend, s.tuneB, s.detune, s.spread, s.pulseWidth, s.fm, s.noise, s.morph, s.cutoff, s.resonance,
             s.sweep, s.drift, s.textureRate, s.vibrato, s.vibratoRate, s.pwm, s.motionBuild };
}
} // namespace

TEST (SynthPatchPreset, NumbersOutsideOneToEightGiveTheBasePatch)
{
    const auto base = valuesOf (SynthSettings {});

    // A number out of range is not an error but yields the default section. 0 and 9 are the
    // nearest neighbours of the valid range.
    for (const auto patch : { 0, 9, -1, 1000 })
        EXPECT_EQ (valuesOf (synthPatchPreset (patch)), base) << patch;

    // A valid number that fell through to the base patch would pass unnoticed without this loop.
    for (int patch = 1; patch <= 8; ++patch)
        EXPECT_NE (valuesOf (synthPatchPreset (patch)), base) << patch;
}

// Exact comparison works because the values are stored literals, not results of arithmetic. Read
// by valuesOf's order, patch 3 starts with waveA 3, waveB 0, 3 voices, a frequency of 82.4069,
// blend 0.38 and tuneB 12.
TEST (SynthPatchPreset, PatchesHoldTheirTableValuesExactly)
{
    // Hollow signal, Bowed swarm and Prism halo: the rows with the most
    // values of their own.
    EXPECT_EQ (valuesOf (synthPatchPreset (3)),
               (std::vector<float> { 3, 0, 3, 82.4069f, 0.38f, 12, 9, 0.92f, 0.32f, 0, 0.025f, 0, 11000, 0.5f, 4, 0,
                                     0.2f, 0, 4, 0, 0 }));
    EXPECT_EQ (valuesOf (synthPatchPreset (6)),
               (std::vector<float> { 4, 1, 7, 110, 0.22f, 0, 13, 0.92f, 0.78f, 0, 0.018f, 0.65f, 17000, 0.12f, 1.8f, 5,
                                     0.17f, 0, 4, 0, 0.65f }));
    EXPECT_EQ (valuesOf (synthPatchPreset (8)),
               (std::vector<float> { 6, 0, 5, 146.832f, 0.18f, 7, 9, 0.92f, 0.8f, 0, 0.005f, 0.72f, 19000, 0.12f, 1.2f, 3,
                                     0.11f, 0, 4, 0, 0.6f }));
    // Patches 2, 4 and 1 are pinned by a single value each, which is enough to notice rows that
    // were swapped.
    EXPECT_EQ (synthPatchPreset (2).fm, 0.62f);
    EXPECT_EQ (synthPatchPreset (4).noise, 0.28f);
    EXPECT_EQ (synthPatchPreset (1).frequency, 55.0f);
}
} // namespace zunor
