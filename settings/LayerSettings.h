/*
 * Holds the plain value records that describe one layer of a sound: source, synth voice, effects,
 * pulse pattern and curves. Two constexpr tables pair text keys and ranges with float members
 * through pointers to members, so code that walks a table reaches a setting as `layer.*row.member`
 * and a new row needs no code of its own. The clean-up functions take a record by value and hand
 * back the cleaned copy. Choices such as engine or pulse shape are kept as plain integers, so a
 * record can hold an out-of-range choice until it is cleaned.
 */
#pragma once

#include "settings/Curves.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace zunor
{
// LayerSettings::pulseShape holds these numbers as a plain integer, so renumbering an entry
// changes the meaning of a value already held there.
enum class PulseShape : std::int32_t
{
    Sine = 0,
    Triangle = 1,
    Gate = 2
};

// How a layer's travel and curves repeat within a Vedazar scene cycle.
struct LinkedCycleSettings
{
    bool modulationLinked = false;
    bool travelLinked = false;
    float modulationRatio = 1.0f;
    float modulationPhase = 0.0f;
    float travelRatio = 1.0f;
    float travelPhase = 0.0f;
};

// One effect of a layer, one of its shared-space sends, or its resonator movement.
struct EffectSettings
{
    // Member order matters here: LayerSettings::space and width are filled by position, so a field
    // inserted ahead of `linked` would shift their values onto the wrong members.
    float amount = 0.0f;
    float modulation = 0.0f;
    float leftDb = 0.0f;
    float rightDb = 0.0f;
    bool linked = true; // follow the layer's evolution curve instead of `curve`
    CurvePoints curve;
};

// A modulated value of the layer: follows the layer's evolution curve while linked.
struct CurveLane
{
    bool linked = true;
    CurvePoints curve;
};

// synthFloatTable has one row for each of the 18 floats below. The two waves and the voice count
// are integers and have no row, so code that only loops over the table misses them and must handle
// them by name.
struct SynthSettings
{
    std::int32_t waveA = 2;
    std::int32_t waveB = 2;
    std::int32_t voices = 5;
    float frequency = 110.0f;
    float blend = 0.3f;
    // In semitones, going by the unit of its table row, so the default of 12 is one octave within
    // a range of two octaves either way.
    float tuneB = 12.0f;
    float detune = 14.0f;
    float spread = 0.92f;
    float pulseWidth = 0.5f;
    float fm = 0.0f;
    float noise = 0.025f;
    float morph = 0.0f;
    float cutoff = 14000.0f;
    float resonance = 0.12f;
    float sweep = 4.0f;
    float drift = 0.0f;
    float textureRate = 0.2f;
    float vibrato = 0.0f;
    float vibratoRate = 4.0f;
    float pwm = 0.0f;
    float motionBuild = 0.0f;
};

// Level, ratchets and mode are the authored part of a step. The two tie fields depend on them and
// on the neighbouring steps, so they are stale after an edit until sanitisePulsePattern has run
// again.
struct PulseStep
{
    float level = 1.0f;
    std::int32_t ratchets = 1;
    std::int32_t mode = 0; // 0 hit, 1 rest, 2 tie

    // Derived by sanitisePulsePattern, never stored.
    std::int32_t tieOffset = 0;
    // With tieOffset 0, a length of 1 describes a step that stands alone, which suits the default
    // mode of 0.
    std::int32_t noteLength = 1;
};

// Storage is a fixed block of 16 steps, so copying a pattern needs no heap memory. The count says
// how many are in use; with the default of 8, the entries from index 8 upward still exist and keep
// their values.
struct PulsePattern
{
    static constexpr int maxSteps = 16;

    bool enabled = false;
    std::int32_t count = 8;
    float swing = 0.0f;
    std::array<PulseStep, maxSteps> steps {};
};

// Many values sit beside a flag that makes them follow the sound-wide value, such as brightness
// and brightnessLinked. To give a layer its own value, set the value and clear the flag as well,
// as writeLayerValue in the macro routing does. Gain and pan have no such flag.
struct LayerSettings
{
    LinkedCycleSettings linkedCycles;
    SynthSettings synth;
    std::int32_t resamplerRevision = 2;
    float startSeconds = 0.0f;
    float endSeconds = 0.0f; // 0: the sound's end
    float exitFadeSeconds = 0.0f;
    std::int32_t exitShape = 0; // FadeShape
    float reverbSize = 0.65f;
    float reverbDecay = 2.8f;
    float reverbPreDelayMs = 22.0f;
    float reverbDamping = 0.45f;
    float reverbLowCut = 120.0f;
    std::int32_t reverbStyle = 0;
    float reverbScale = 1.0f;
    float reverbDiffusion = 0.57f;
    float reverbMotion = 0.0f;
    float reverbEarly = 0.0f;
    float reverbWidth = 1.0f;
    bool reverbDry = true;
    // In decibels. A performance group's gain is added to this in applyPerformanceRoutes, so that
    // function belongs on a working copy, or the offset would build up in the stored value.
    float gain = -6.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    bool curveLinked = true;
    CurvePoints curve;
    bool variationLocked = false;
    std::uint32_t variationSeed = 7419u;
    bool enabled = true;
    std::int32_t engine = 0; // 0 Spectral, 1 Granular, 2 Air, 3 Sub, 4 Sampler, 5 Synth
    std::int32_t airType = 0;
    float pitch = 0.0f;
    std::int32_t octave = 0;
    bool pitchRiseLinked = true;
    float pitchRise = 12.0f;
    float leftDb = 0.0f;
    float rightDb = 0.0f;
    EffectSettings ember;
    EffectSettings drive;
    EffectSettings chorus;
    EffectSettings phaser;
    EffectSettings delay;
    EffectSettings resonance;
    std::int32_t resonatorMode = 0;
    bool resonatorFollowPitch = true;
    float resonatorFrequency = 220.0f;
    float resonatorDecay = 1.2f;
    float resonatorDamping = 0.35f;
    float resonatorSpread = 0.25f;
    std::array<EffectSettings, 3> spatialSends {}; // room, hall, echo
    float chorusRate = 0.27f;
    float chorusDepthMs = 5.0f;
    float phaserRate = 0.19f;
    float phaserFeedback = 0.18f;
    float delayTimeMs = 193.0f;
    float delaySpread = 0.40414509f;
    float delayRegen = 0.0f;
    float delayToneHz = 4200.0f;
    float delayDuck = 0.0f;
    bool spaceLinked = true;
    // Filled by position: amount 0.25, no modulation, 0 dB on both channels, linked, and an empty
    // curve.
    EffectSettings space { 0.25f, 0.0f, 0.0f, 0.0f, true, {} };
    bool widthLinked = true;
    EffectSettings width { 0.65f, 0.0f, 0.0f, 0.0f, true, {} };
    float subFrequency = 45.0f;
    float subHarmonics = 0.15f;
    float trimStart = 0.0f;
    float trimEnd = 1.0f;
    // SourceSustain repeats these four defaults, so a change here needs the same change there.
    bool sustainEnabled = false;
    float sustainLevelling = 0.65f;
    float sustainLoopMs = 80.0f;
    std::int32_t sustainMethod = 0;
    bool reverse = false;
    bool grainSizeLinked = true;
    float grainSizeMs = 90.0f;
    bool densityLinked = true;
    float density = 0.55f;
    bool textureLinked = true;
    float texture = 0.6f;
    bool brightnessLinked = true;
    float brightness = 0.7f;
    bool motionLinked = true;
    float motion = 0.45f;
    CurveLane gainCurve;
    CurveLane pitchCurve;
    CurveLane brightnessCurve;
    CurveLane densityCurve;
    EffectSettings pulse;
    bool pulseSync = false;
    bool pulseAccelerate = false;
    float pulseStartHz = 2.0f;
    float pulseEndHz = 8.0f;
    float pulseStartBeats = 1.0f;
    float pulseEndBeats = 0.25f;
    float pulseWidth = 0.5f;
    float pulseStereoPhase = 0.0f;
    std::int32_t pulseShape = 0; // PulseShape
    PulsePattern pulsePattern;
    CurveLane pulseRateCurve;
    VolumeEnvelope volume;
};

// Fixed at compile time: a LayerArray holds eight full records whether or not a slot is enabled.
constexpr int layerSlotCount = 8;
using LayerArray = std::array<LayerSettings, layerSlotCount>;

// One row of the effect parameter table, iterated by the preset writer and
// reader and the render sanitiser.
struct EffectParameterRow
{
    const char* key;
    const char* label;
    // Points to a float member only, so integer and bool settings cannot be listed and need
    // separate handling.
    float LayerSettings::*member;
    float min;
    float max;
    float step;
    // Repeats the member's initialiser in LayerSettings, for example 193 for delayTimeMs. The nine
    // pairs agree, and changing one side means changing the other.
    float defaultValue;
    const char* unit;
    // Rows that set this keep a fraction in the record while the unit reads %. A phaserFeedback
    // maximum of 0.75 therefore stands for 75 %.
    bool percent;
    int effectIndex; // 2 chorus, 3 phaser, 4 delay
};

// The row count is written out. A row too many fails to compile, but a count raised without a new
// row leaves a zeroed entry whose member pointer is null and must not be dereferenced.
inline constexpr std::array<EffectParameterRow, 9> effectParameterTable { {
    { "chorusRate", "CHORUS RATE", &LayerSettings::chorusRate, 0.02f, 3.0f, 0.01f, 0.27f, " Hz", false, 2 },
    { "chorusDepthMs", "CHORUS DEPTH", &LayerSettings::chorusDepthMs, 0.1f, 10.0f, 0.1f, 5.0f, " ms", false, 2 },
    { "phaserRate", "PHASER RATE", &LayerSettings::phaserRate, 0.02f, 4.0f, 0.01f, 0.19f, " Hz", false, 3 },
    { "phaserFeedback", "PHASER FEEDBACK", &LayerSettings::phaserFeedback, 0.0f, 0.75f, 0.001f, 0.18f, "%", true, 3 },
    { "delayTimeMs", "ECHO TIME", &LayerSettings::delayTimeMs, 20.0f, 1200.0f, 1.0f, 193.0f, " ms", false, 4 },
    { "delaySpread", "STEREO OFFSET", &LayerSettings::delaySpread, 0.0f, 0.5f, 0.001f, 0.40414509f, "%", true, 4 },
    { "delayRegen", "REGENERATION", &LayerSettings::delayRegen, -1.0f, 1.0f, 0.001f, 0.0f, "%", true, 4 },
    { "delayToneHz", "FEEDBACK TONE", &LayerSettings::delayToneHz, 500.0f, 12000.0f, 1.0f, 4200.0f, " Hz", false, 4 },
    { "delayDuck", "DUCKING", &LayerSettings::delayDuck, 0.0f, 1.0f, 0.001f, 0.0f, "%", true, 4 },
} };

// One float row of the synth section; stored under "synth-" + key.
struct SynthFloatRow
{
    // The key is part of the stored name, so "cutoff" is found under "synth-cutoff". Renaming a
    // key cuts the link to values already saved, while a label can change freely.
    const char* key;
    const char* label;
    // There is no default column as in EffectParameterRow; the initialisers in SynthSettings are
    // where these defaults are written.
    float SynthSettings::*member;
    float min;
    float max;
    float step;
    const char* unit;
    bool percent;
};

inline constexpr std::array<SynthFloatRow, 18> synthFloatTable { {
    { "frequency", "ROOT", &SynthSettings::frequency, 25.0f, 2000.0f, 0.01f, " Hz", false },
    { "blend", "OSC B MIX", &SynthSettings::blend, 0.0f, 1.0f, 0.001f, "%", true },
    { "tuneB", "OSC B TUNE", &SynthSettings::tuneB, -24.0f, 24.0f, 0.01f, " st", false },
    { "detune", "DETUNE", &SynthSettings::detune, 0.0f, 50.0f, 0.1f, " ct", false },
    { "spread", "UNISON SPREAD", &SynthSettings::spread, 0.0f, 1.0f, 0.001f, "%", true },
    { "pulseWidth", "WAVE SHAPE", &SynthSettings::pulseWidth, 0.1f, 0.9f, 0.001f, "%", true },
    { "fm", "FM COLOUR", &SynthSettings::fm, 0.0f, 1.0f, 0.001f, "%", true },
    { "noise", "NOISE", &SynthSettings::noise, 0.0f, 0.5f, 0.001f, "%", true },
    { "morph", "FOLLOW EVOLUTION", &SynthSettings::morph, 0.0f, 1.0f, 0.001f, "%", true },
    { "cutoff", "FILTER CEILING", &SynthSettings::cutoff, 80.0f, 20000.0f, 1.0f, " Hz", false },
    { "resonance", "RESONANCE", &SynthSettings::resonance, 0.0f, 0.9f, 0.001f, "%", true },
    { "sweep", "FILTER SWEEP", &SynthSettings::sweep, 0.0f, 8.0f, 0.01f, " oct", false },
    { "drift", "VOICE DRIFT", &SynthSettings::drift, 0.0f, 30.0f, 0.1f, " ct", false },
    { "textureRate", "TEXTURE SPEED", &SynthSettings::textureRate, 0.02f, 4.0f, 0.01f, " Hz", false },
    { "vibrato", "VIBRATO", &SynthSettings::vibrato, 0.0f, 100.0f, 0.1f, " ct", false },
    { "vibratoRate", "VIBRATO SPEED", &SynthSettings::vibratoRate, 0.05f, 20.0f, 0.01f, " Hz", false },
    { "pwm", "PULSE MOTION", &SynthSettings::pwm, 0.0f, 0.4f, 0.001f, "%", true },
    { "motionBuild", "MOTION BUILD", &SynthSettings::motionBuild, 0.0f, 1.0f, 0.001f, "%", true },
} };

// Seven names numbered 0 to 6 by position. Inserting one in the middle would renumber those after
// it, so append instead.
inline constexpr std::array<const char*, 7> synthWaveNames { "Sine", "Triangle", "Saw", "Pulse", "Bowed", "Reed", "Prism" };

// The four sustain members of a layer, cleaned together.
struct SourceSustain
{
    bool enabled = false;
    float levelling = 0.65f;
    float loopMs = 80.0f;
    std::int32_t method = 0;
};

// Meant to be used as a round trip: read the four members out, pass them through
// sanitiseSourceSustain, then write the result back with setSourceSustain.
SourceSustain sourceSustainOf (const LayerSettings& layer) noexcept;
void setSourceSustain (LayerSettings& layer, const SourceSustain& sustain) noexcept;

LayerArray makeDefaultLayers();

SourceSustain sanitiseSourceSustain (SourceSustain sustain) noexcept;

// Amount and curve depth 0..1, channel levels -80..12 dB (non-finite values
// 0) and the curve cleaned; with keepEmptyLinkedCurve a linked effect without
// points keeps none. Allocates; not for the audio thread.
EffectSettings sanitiseEffectSettings (EffectSettings effect, bool keepEmptyLinkedCurve);
SynthSettings sanitiseSynthSettings (SynthSettings synth) noexcept;
// Works on a copy, so the cleaned steps and their derived tie fields exist only in the return
// value. Ignoring the result leaves the caller's pattern as it was.
PulsePattern sanitisePulsePattern (PulsePattern pattern) noexcept;

// "Spectral", "Granular", "Air", "Sub", "Sampler", "Synth"; "Unknown" outside 0..5.
juce::String engineName (int engine);
} // namespace zunor
