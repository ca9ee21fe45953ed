/*
 * Supplies the starting values of synth layers in two independent ways. synthPatchPreset picks one
 * column of a constant table and builds a SynthSettings from it, touching no layer.
 * resetSynthLayerDefaults overwrites a layer in place and takes its synth section from the
 * defaults of SynthSettings, not from the table, so editing column 0 does not change what a reset
 * gives.
 */
#include "state/SynthLayerPreset.h"

#include <array>
#include <cstddef>

namespace zunor
{
namespace
{
constexpr std::int32_t synthEngine = 5;

// Besides the two given values, puts the side levels back to 0, links the effect and empties its
// curve, so the layer's earlier values for these do not survive.
void setEffect (EffectSettings& effect, float amount, float modulation)
{
    effect.amount = amount;
    effect.modulation = modulation;
    effect.leftDb = 0.0f;
    effect.rightDb = 0.0f;
    effect.linked = true;
    effect.curve.clear();
}

// One row per value, one column per patch, in the section's order.
struct PatchTable
{
    std::array<std::int32_t, 9> waveA, waveB, voices;
    std::array<float, 9> frequency, blend, tuneB, detune, spread, pulseWidth, fm, noise, morph, cutoff, resonance,
        sweep, drift, textureRate, vibrato, vibratoRate, pwm, motionBuild;
};

// Rows match the members by position alone. Two swapped float rows still compile, and a row with
// fewer than nine values is filled up with zeros without an error.
constexpr PatchTable patches {
    { 2, 2, 0, 3, 2, 1, 4, 5, 6 },
    { 2, 2, 1, 0, 3, 2, 1, 2, 0 },
    { 5, 5, 3, 3, 7, 5, 7, 5, 5 },
    { 110.0f, 55.0f, 220.0f, 82.4069f, 110.0f, 146.832f, 110.0f, 82.4069f, 146.832f },
    { 0.3f, 0.52f, 0.22f, 0.38f, 0.42f, 0.3f, 0.22f, 0.23f, 0.18f },
    { 12.0f, 0.0f, 19.0f, 12.0f, 12.0f, 0.0f, 0.0f, 12.0f, 7.0f },
    { 14.0f, 27.0f, 6.0f, 9.0f, 21.0f, 11.0f, 13.0f, 19.0f, 9.0f },
    { 0.92f, 0.92f, 0.92f, 0.92f, 0.92f, 0.92f, 0.92f, 0.92f, 0.92f },
    { 0.5f, 0.5f, 0.5f, 0.32f, 0.42f, 0.5f, 0.78f, 0.74f, 0.8f },
    { 0.0f, 0.0f, 0.62f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.025f, 0.025f, 0.008f, 0.025f, 0.28f, 0.01f, 0.018f, 0.035f, 0.005f },
    { 0.0f, 0.0f, 0.65f, 0.0f, 0.0f, 0.0f, 0.65f, 0.7f, 0.72f },
    { 14000.0f, 7200.0f, 18000.0f, 11000.0f, 18000.0f, 9000.0f, 17000.0f, 15000.0f, 19000.0f },
    { 0.12f, 0.3f, 0.12f, 0.5f, 0.12f, 0.12f, 0.12f, 0.2f, 0.12f },
    { 4.0f, 3.0f, 2.0f, 4.0f, 5.0f, 2.0f, 1.8f, 2.4f, 1.2f },
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5.0f, 6.0f, 3.0f },
    { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.17f, 0.23f, 0.11f },
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f },
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.65f, 0.0f, 0.6f },
};
} // namespace

SynthSettings synthPatchPreset (int patch)
{
    // The range is tested before the cast, since a negative number would become a huge index.
    // Patch 4 reads column 4, while 9 and -1 read column 0.
    const auto p = static_cast<std::size_t> (patch >= 1 && patch <= 8 ? patch : 0);
    const auto& t = patches;

    // Positional as well: the values must follow the member order of SynthSettings. Patch 2 starts
    // with 0, 1, 3 and 220.0f.
    return SynthSettings { t.waveA[p],      t.waveB[p],       t.voices[p],       t.frequency[p], t.blend[p],
                           t.tuneB[p],      t.detune[p],      t.spread[p],       t.pulseWidth[p], t.fm[p],
                           t.noise[p],      t.morph[p],       t.cutoff[p],       t.resonance[p], t.sweep[p],
                           t.drift[p],      t.textureRate[p], t.vibrato[p],      t.vibratoRate[p], t.pwm[p],
                           t.motionBuild[p] };
}

// Works by plain assignment, so a member not named here keeps its value; a new setting that
// belongs to the preset has to be added here too.
void resetSynthLayerDefaults (LayerSettings& layer)
{
    layer.engine = synthEngine;
    // The preset's oscillators, unison and filter are the synth section's defaults.
    layer.synth = SynthSettings {};
    layer.gain = -7.0f;
    layer.pitch = 0.0f;
    layer.octave = 0;

    layer.pitchRiseLinked = false;
    layer.pitchRise = 12.0f;
    layer.brightnessLinked = false;
    layer.brightness = 1.0f;
    layer.motionLinked = false;
    layer.motion = 0.0f;

    layer.brightnessCurve.linked = true;
    layer.brightnessCurve.curve.clear();
    // A gentle swell, so a new Synth layer does not enter at full level.
    layer.gainCurve.linked = false;
    // The level gains 0.13 in the first half and 0.35 in the second, so most of the rise comes
    // late.
    layer.gainCurve.curve = { { 0.0f, 0.52f, 0, 0.0f }, { 0.5f, 0.65f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    layer.widthLinked = false;
    layer.width.amount = 1.0f;
    layer.spaceLinked = false;
    setEffect (layer.space, 0.38f, 0.2f);
    setEffect (layer.chorus, 0.14f, 0.15f);
    setEffect (layer.delay, 0.08f, 0.12f);

    layer.chorusRate = 0.18f;
    layer.chorusDepthMs = 2.4f;
    layer.delayTimeMs = 310.0f;
    layer.delayDuck = 0.45f;

    layer.reverbStyle = 3;
    layer.reverbSize = 0.82f;
    layer.reverbDecay = 3.8f;
    layer.reverbPreDelayMs = 26.0f;
    layer.reverbDamping = 0.32f;
    layer.reverbLowCut = 220.0f;
    layer.reverbScale = 1.8f;
    layer.reverbDiffusion = 0.78f;
    layer.reverbMotion = 0.04f;
    layer.reverbEarly = 0.22f;
    layer.reverbWidth = 1.2f;

    layer.volume.fadeIn = 0.06f;
    layer.volume.inShape = FadeShape::Smooth;
}
} // namespace zunor
