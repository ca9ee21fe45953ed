#include "engine/layer/LayerChain.h"

#include "engine/layer/LayerEffects.h"
#include "engine/layer/PulseGate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double infinity = std::numeric_limits<double>::infinity();

enum MotionDestination : std::size_t
{
    motionPitch,
    motionPan,
    motionBrightness,
    motionFilterOctaves,
    motionEmber,
    motionDistortion,
    motionChorusDepth,
    motionPhaserFeedback,
    motionEchoFeedback,
    motionSpaceSend,
    motionReverbSize,
    motionReverbDecay
};

double fractionalPart (double x) noexcept
{
    return x - floorOf (x);
}

// True unless both are zeros (of either sign): one test for two values
// that are zero far more often than not. NaN counts as not zero.
inline bool nonZero (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return ((x | y) & 0x7fffffffu) != 0;
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// One lane smoother step: snaps to the target when close, else the 5 ms glide.
inline float smoothLane (float value, float target, float factor) noexcept
{
    if (std::abs (target - value) < std::max (std::abs (target), 1.0f) * 1.0e-5f)
        return target;

    return (value - target) * factor + target;
}

// Steps the lane smoothers of one sample, four neighbouring lanes at a time.
// On the first sample after a reset each lane takes its target. A group that
// already holds its targets bit for bit stays as it is: the step would snap
// each lane to the value it has. (Only a lane stuck at infinity would step to
// NaN instead; sanitised settings never give one.) The targets of a group go
// straight into one register: stored one by one and read back four at a
// time, they would wait for the stores to retire.
class LaneSteps
{
public:
    explicit LaneSteps (LayerProcessor& p) noexcept
        : values (p.lanes.data()), factor (p.smootherFactor), first (p.firstSample)
    {
    }

    template <std::size_t lane0, std::size_t lane1, std::size_t lane2, std::size_t lane3>
    void four (float target0, float target1, float target2, float target3) noexcept
    {
        static_assert (lane1 == lane0 + 1 && lane2 == lane0 + 2 && lane3 == lane0 + 3 && lane3 < layerLaneCount,
                       "a group is four neighbouring lanes");
        auto* group = values + lane0;
#if defined(__GNUC__)
        Floats target { target0, target1, target2, target3 };

        if (! first)
        {
            Floats value;
            std::memcpy (&value, group, sizeof (Floats));

            if (sameBits (target, value))
                return;

            // The step of smoothLane with vector selects, which the compiler will not make of the branches.
            const Masks magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
            const auto glided = (value - target) * factor + target;
            const auto distance = (Floats) ((Masks) (target - value) & magnitudeBits);
            const auto magnitude = (Floats) ((Masks) target & magnitudeBits);
            // max (|target|, 1) x 1e-5 is max (|target| x 1e-5, 1e-5) exactly.
            const Masks snap = (distance < 1.0e-5f) | (distance < magnitude * 1.0e-5f);
            target = (Floats) (((Masks) target & snap) | ((Masks) glided & ~snap));
        }

        std::memcpy (group, &target, sizeof (Floats));
#else
        const float targets[4] { target0, target1, target2, target3 };

        if (! first && std::memcmp (group, targets, sizeof (targets)) == 0)
            return;

        for (int k = 0; k < 4; ++k)
            group[k] = first ? targets[k] : smoothLane (group[k], targets[k], factor);
#endif
    }

    template <std::size_t lane>
    void one (float target) noexcept
    {
        static_assert (lane < layerLaneCount);
        values[lane] = first ? target : smoothLane (values[lane], target, factor);
    }

private:
#if defined(__GNUC__)
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));

    // True when both hold the same four floats bit for bit.
    static bool sameBits (Floats a, Floats b) noexcept
    {
#if defined(__SSE2__)
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 ((__m128i) a, (__m128i) b)) == 0xffff;
#else
        const auto difference = (Masks) a ^ (Masks) b;
        std::uint64_t halves[2];
        std::memcpy (halves, &difference, sizeof (halves));
        return (halves[0] | halves[1]) == 0;
#endif
    }
#endif

    float* values;
    float factor;
    bool first;
};

// The lane of one channel trim of an effect.
constexpr std::size_t trimLane (LayerTrimEffect effect, bool right) noexcept
{
    return laneEffectTrims + 2 * static_cast<std::size_t> (effect) + (right ? 1 : 0);
}

// `value` moved along the effect's curve by its modulation depth.
float followCurveValue (float value, const EffectSettings& effect, float curveValue) noexcept
{
    return value * (curveValue * effect.modulation + 1.0f - effect.modulation);
}

// followEffectCurve with the layer curve's value at the position already known.
float follow (float value, const EffectSettings& effect, float position, float layerCurveValue) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return followCurveValue (value, effect, effect.linked ? layerCurveValue : evaluateCurve (effect.curve, position));
}

// The same, reading the effect's own curve through its cursor.
float follow (float value, const EffectSettings& effect, float position, float layerCurveValue, CurveCursor& cursor) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return followCurveValue (value, effect, effect.linked ? layerCurveValue : cursor.evaluate (effect.curve, position));
}

std::size_t effectCursor (LayerTrimEffect effect) noexcept
{
    return static_cast<std::size_t> (cursorEffectCurves) + static_cast<std::size_t> (effect);
}

float laneCurveValue (const CurveLane& lane, float position, float layerCurveValue, CurveCursor& cursor) noexcept
{
    return lane.linked ? layerCurveValue : cursor.evaluate (lane.curve, position);
}

bool silencedBySolo (const RenderSettings& settings, const LayerSettings& layer) noexcept
{
    if (layer.solo)
        return false;

    // Solo is the rarer flag, so it is read first.
    for (const auto& other : settings.layers)
        if (other.solo && other.enabled)
            return true;

    return false;
}

// The smoothed trims of one effect, in LayerTrimEffect order.
struct StereoTrim
{
    float left = 1.0f;
    float right = 1.0f;
};

StereoTrim effectTrim (const LayerProcessor& p, LayerTrimEffect effect) noexcept
{
    const auto index = static_cast<std::size_t> (effect);
    return { p.lanes[laneEffectTrims + 2 * index], p.lanes[laneEffectTrims + 2 * index + 1] };
}

void refreshToneFilter (LayerProcessor& p, const LayerSettings& layer, float octaves, float brightnessCurve,
                        float brightness, float cutoff, float resonance, float sweep) noexcept
{
    const auto fs = p.fs;
    const auto maxCutoff = 0.43 * fs;

    if (layer.engine == 5)
    {
        auto fc = std::exp2 (static_cast<double> (octaves) - (1.0 - brightnessCurve) * static_cast<double> (sweep))
                  * std::max (static_cast<double> (brightness), 0.02) * static_cast<double> (cutoff);
        fc = std::clamp (fc, 20.0, std::max (maxCutoff, 20.0));
        const auto k = 1.0 / (12.0 * resonance * resonance + 0.707);
        const auto g = std::tan (pi * fc / fs);
        const auto a1 = 1.0 / (1.0 + g * (g + k));
        const auto a2 = g * a1;
        p.svfA1 = static_cast<float> (a1);
        p.svfA2 = static_cast<float> (a2);
        p.svfA3 = static_cast<float> (g * a2);
        p.svfGain = static_cast<float> (1.0 / std::sqrt (1.5 * resonance + 1.0));
    }
    else
    {
        auto fc = std::exp2 (static_cast<double> (octaves))
                  * ((0.9 * brightnessCurve + 0.1) * (16000.0 * brightness + 900.0));
        fc = std::clamp (fc, 20.0, std::max (maxCutoff, 20.0));
        p.toneCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * fc / fs));
    }

    p.dcPole = layer.engine == 3 ? p.dcPoleSub : p.dcPoleOther;
}

float toneFilter (LayerProcessor& p, const LayerSettings& layer, std::size_t c, float x) noexcept
{
    float y;

    if (layer.engine == 5)
    {
        auto& s1 = p.svfS1[c];
        auto& s2 = p.svfS2[c];
        const auto t3 = x - s2;
        const auto t1 = p.svfA1 * s1 + p.svfA2 * t3;
        const auto t2 = s2 + p.svfA2 * s1 + p.svfA3 * t3;
        s1 = 2.0f * t1 - s1;
        s2 = 2.0f * t2 - s2;
        y = t2 * p.svfGain;
    }
    else
    {
        p.toneLowPass1[c] += (x - p.toneLowPass1[c]) * p.toneCoefficient;
        p.toneLowPass2[c] += (p.toneLowPass1[c] - p.toneLowPass2[c]) * p.toneCoefficient;
        y = p.toneLowPass2[c];
    }

    const auto blocked = (y + p.dcOutput[c] - p.dcInput[c]) * p.dcPole;
    p.dcInput[c] = y;
    p.dcOutput[c] = blocked;
    return blocked;
}
} // namespace

double layerSpanSeconds (const LayerSettings& layer, double durationSeconds) noexcept
{
    const auto end = layer.endSeconds > 0.0f ? std::min (durationSeconds, static_cast<double> (layer.endSeconds)) : durationSeconds;
    return std::max (end - static_cast<double> (layer.startSeconds), 0.02);
}

float followEffectCurve (float value, const EffectSettings& effect, float position, const CurvePoints& layerCurve) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return follow (value, effect, position, effect.linked ? evaluateCurve (layerCurve, position) : 0.0f);
}

namespace
{
// The chain, split at the reverb into the front of a frame (everything
// before it) and the back (the wet mix and everything after). The sample
// form runs front, reverb and back for its one frame; the run form runs the
// front frame by frame, the reverb over each stretch of frames where it
// plays, then the back frame by frame. Both take the stages whole and are
// flattened (every helper this file can see is inlined into them): with the
// stages inlined, the compiler would otherwise leave the curve cursors and
// the echo as calls.

// The arguments of one call of the chain, the same for every frame of a run.
struct ChainCall
{
    const RenderSettings& settings;
    const LayerSettings& layer;
    std::size_t layerIndex;
    bool release;
    bool applyVolumeEnvelopes;
    bool cyclic;
    LayerTimingOverride timing;
    float keyboardSemitones;
};

// What depends only on the settings, the layer and the call's arguments.
// Worked out on the first frame of a call that plays: the decibel caches it
// fills must stay as they are while a layer is off or has not started.
struct ChainConstants
{
    bool ready = false;
    double duration = 0.0;
    double endSetting = 0.0;
    double layerEnd = 0.0;
    double cycleLength = 0.0;
    // The layer span and the denominators of the positions made of it.
    double span = 0.0;
    double positionScale = 0.0;
    double envelopeScale = 0.0;
    double fadeInLength = 0.0;
    double soundScale = 0.0;
    bool exitFade = false;
    double exitEnd = 0.0;
    double exitFadeLength = 0.0;
    bool exitFades = false;
    const CurvePoints* layerCurve = nullptr;
    float tempo = 0.0f;
    int group = -1;
    float spaceAmount = 0.0f;
    float widthAmount = 0.0f;
    float brightnessAmount = 0.0f;
    bool modulated = false;
    bool fadeInOnly = false;
    float rise = 0.0f;
    PulseRate steadyPulseRate;
    // The lane targets that move with nothing inside a run; the others are
    // worked out per frame and never stored here.
    std::array<float, layerLaneCount> targets;
};

// Everything of one frame that the stages from the reverb on read; filled
// by the front of the frame, which leaves all but `playing` unset for a
// frame that does not play.
struct FrameTail
{
    float x[2];
    float wet[2];
    float spaceLane;
    StereoTrim spaceTrim;
    float reverbDry;
    float reverbSize;
    float reverbDecay;
    float reverbDamping;
    float reverbLowCut;
    float reverbPreDelay;
    float widthLane;
    StereoTrim widthTrim;
    float panLane;
    float motionLane;
    float levelLane;
    float trimLeft;
    float trimRight;
    float cv;
    double elapsed;
    std::uint64_t sampleCounter;
    bool playing;
};

[[gnu::always_inline]] inline void prepareConstants (ChainConstants& k, LayerProcessor& p, const ChainCall& call) noexcept
{
    const auto& settings = call.settings;
    const auto& layer = call.layer;
    const auto& timing = call.timing;
    const auto cyclic = call.cyclic;
    const auto start = static_cast<double> (layer.startSeconds);
    const auto sampleTime = p.sampleTime;

    k.duration = timing.durationSeconds > 0.0 ? timing.durationSeconds : settings.duration;
    const auto duration = k.duration;
    k.endSetting = static_cast<double> (layer.endSeconds);
    k.layerEnd = k.endSetting > 0.0 ? std::min (duration, k.endSetting) : duration;
    k.cycleLength = std::max (duration, 0.02);
    k.span = layerSpanSeconds (layer, duration);
    k.positionScale = std::max (k.span - sampleTime, sampleTime);
    k.envelopeScale = std::max (duration - start - sampleTime, sampleTime);
    k.fadeInLength = std::max (k.layerEnd - start, 0.02) * static_cast<double> (layer.volume.fadeIn);
    k.soundScale = std::max (duration - sampleTime, sampleTime);

    k.exitFade = nonZero (layer.endSeconds, layer.exitFadeSeconds) || layer.exitShape != 0;
    k.exitEnd = cyclic ? (k.endSetting > 0.0 ? k.endSetting : infinity) : k.layerEnd;
    k.exitFades = layer.exitFadeSeconds > 0.0f && std::isfinite (k.exitEnd);
    k.exitFadeLength = k.exitFades ? std::min (std::max (k.exitEnd - start, 0.02), static_cast<double> (layer.exitFadeSeconds)) : 0.0;

    k.layerCurve = layer.curveLinked ? &settings.curve : &layer.curve;
    k.tempo = timing.tempoBpm > 0.0f ? timing.tempoBpm : settings.renderTempoBpm;
    k.group = call.layerIndex < settings.performance.membership.size()
                  ? static_cast<int> (settings.performance.membership[call.layerIndex])
                  : -1;
    k.spaceAmount = layer.spaceLinked ? settings.space : layer.space.amount;
    k.widthAmount = layer.widthLinked ? settings.width : layer.width.amount;
    k.brightnessAmount = layer.brightnessLinked ? settings.brightness : layer.brightness;

    // The effect amounts follow their curves only where a modulation depth
    // is set; with none set anywhere (the usual case) they are the amounts.
    k.modulated = nonZero (layer.ember.modulation, layer.drive.modulation)
                  || nonZero (layer.chorus.modulation, layer.phaser.modulation)
                  || nonZero (layer.delay.modulation, layer.space.modulation)
                  || nonZero (layer.width.modulation, layer.pulse.modulation)
                  || nonZero (layer.resonance.modulation, 0.0f);
    k.fadeInOnly = cyclic ? layer.endSeconds == 0.0f
                          : (settings.liveSourceVersion >= 1 && k.layerEnd >= duration - 0.5 * sampleTime);
    k.rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;

    if (! layer.pulseAccelerate)
        k.steadyPulseRate = pulseRateAt (layer, k.tempo, 0.0f);

    const auto silenced = layer.mute || silencedBySolo (settings, layer);
    auto& caches = p.decibelCaches;
    auto& t = k.targets;
    t[laneMotion] = layer.motionLinked ? settings.motion : layer.motion;
    t[laneChorusRate] = std::clamp (layer.chorusRate, 0.02f, 3.0f);
    t[lanePhaserRate] = std::clamp (layer.phaserRate, 0.02f, 4.0f);
    t[laneDelayTime] = std::clamp (layer.delayTimeMs, 20.0f, 1200.0f);
    t[laneDelaySpread] = std::clamp (layer.delaySpread, 0.0f, 0.5f);
    t[laneDelayTone] = std::clamp (layer.delayToneHz, 500.0f, 12000.0f);
    t[laneDelayDuck] = std::clamp (layer.delayDuck, 0.0f, 1.0f);
    t[laneSynthCutoff] = layer.synth.cutoff;
    t[laneSynthResonance] = layer.synth.resonance;
    t[laneSynthSweep] = layer.synth.sweep;
    t[laneReverbDamping] = layer.reverbDamping;
    t[laneReverbLowCut] = layer.reverbLowCut;
    t[laneReverbPreDelay] = layer.reverbPreDelayMs;
    t[laneReverbDry] = layer.reverbDry ? 1.0f : 0.0f;
    t[lanePulseWidth] = layer.pulseWidth;
    t[lanePulseStereoPhase] = layer.pulseStereoPhase;
    t[laneRelease] = call.release ? 0.0f : 1.0f;
    t[laneLevel] = silenced ? 0.0f : caches[cacheLevel].gainFor (layer.gain);
    t[laneTrimLeft] = caches[cacheTrimLeft].gainFor (layer.leftDb);
    t[laneTrimRight] = caches[cacheTrimRight].gainFor (layer.rightDb);

    // Reset invalidates the decibel caches, so the first frame after it converts afresh.
    const auto trimGain = [&] (LayerTrimEffect effect, const EffectSettings& settingsOfEffect)
    {
        for (const auto right : { false, true })
        {
            const auto cache = cacheEffectTrims + 2 * static_cast<std::size_t> (effect) + (right ? 1 : 0);
            t[trimLane (effect, right)] = caches[cache].gainFor (right ? settingsOfEffect.rightDb : settingsOfEffect.leftDb);
        }
    };

    trimGain (trimEmber, layer.ember);
    trimGain (trimDrive, layer.drive);
    trimGain (trimChorus, layer.chorus);
    trimGain (trimPhaser, layer.phaser);
    trimGain (trimDelay, layer.delay);
    trimGain (trimResonance, layer.resonance);
    trimGain (trimSpace, layer.space);
    trimGain (trimWidth, layer.width);
    trimGain (trimPulse, layer.pulse);
    k.ready = true;
}

// Steps the four neighbouring lanes from `lane` towards their targets.
template <std::size_t lane>
inline void stepFour (LaneSteps& steps, const std::array<float, layerLaneCount>& t) noexcept
{
    steps.four<lane, lane + 1, lane + 2, lane + 3> (t[lane], t[lane + 1], t[lane + 2], t[lane + 3]);
}

// One frame of the chain up to and including the echo: meters, position,
// exit fade, curves, motion, lanes, ember, distortion, chorus, phaser, pulse
// gate, level detector, tone filter, resonator and echo. Leaves in `tail`
// what the reverb and the stages after it read, and counts the frame.
[[gnu::always_inline]] inline void processFrameFront (LayerProcessor& p, const ChainCall& call, ChainConstants& k, const float* input,
                               double timeSeconds, float cyclePosition, FrameTail& tail) noexcept
{
    const auto& settings = call.settings;
    const auto& layer = call.layer;
    const auto fs = p.fs;
    const auto t = timeSeconds;
    const auto cyclic = call.cyclic;

    // A non-finite source sample would poison every filter state for the rest of the take.
    float x[2] { finiteOrZero (input[0]), finiteOrZero (input[1]) };

    // Meters move on every call, also for a silent layer.
    p.inputPeak = std::max (p.inputPeak * p.meterDecay, std::max (std::abs (x[0]), std::abs (x[1])));

    // A layer that is off or has not started leaves its state alone.
    const auto start = static_cast<double> (layer.startSeconds);
    tail.playing = false;

    if (! layer.enabled || t < start)
        return;

    if (! k.ready)
        prepareConstants (k, p, call);

    tail.playing = true;

    // Position in the layer.
    const auto duration = k.duration;
    const auto elapsed = t - start;
    const auto cycleLength = k.cycleLength;
    float position;
    bool ended = false;

    // The position in the sound's cycle: the sound volume reads it in cyclic
    // mode, and the layer and the master curve read the same value when the
    // layer starts at 0 or the cycle is the duration. Worked out once.
    double soundCycle = 0.0;
    bool soundCycleKnown = false;
    const auto soundCyclePosition = [&]
    {
        if (! soundCycleKnown)
        {
            soundCycle = fractionalPart (t / cycleLength);
            soundCycleKnown = true;
        }

        return soundCycle;
    };

    if (cyclic)
    {
        if (cyclePosition >= 0.0f)
            position = cyclePosition;
        else
            position = static_cast<float> (elapsed == t ? soundCyclePosition() : fractionalPart (elapsed / cycleLength));
    }
    else
    {
        position = static_cast<float> (std::clamp (elapsed / k.positionScale, 0.0, 1.0));
        ended = t >= duration;
    }

    if (ended)
        x[0] = x[1] = 0.0f;

    // Exit fade.
    if (k.exitFade)
    {
        const auto exitEnd = k.exitEnd;
        auto gain = 1.0f;

        if (t >= exitEnd)
        {
            gain = 0.0f;
        }
        else if (k.exitFades)
        {
            const auto fade = k.exitFadeLength;

            if (t > exitEnd - fade)
                gain = applyFadeShape (static_cast<float> ((exitEnd - t) / fade), static_cast<FadeShape> (layer.exitShape));
        }

        x[0] *= gain;
        x[1] *= gain;
    }

    // The layer's curve.
    const auto& layerCurve = *k.layerCurve;
    auto& cursors = p.curveCursors;
    const auto cv = cursors[cursorLayerCurve].evaluate (layerCurve, position);

    // Motion matrix offsets.
    const auto tempo = k.tempo;
    float masterCurveValue = 0.0f;

    if (settings.modulation.enabled)
    {
        auto q = 0.0;

        if (duration > 0.0)
            q = cyclic ? (duration == cycleLength ? soundCyclePosition() : fractionalPart (t / duration))
                       : std::clamp (t / duration, 0.0, 1.0);

        masterCurveValue = cursors[cursorMasterCurve].evaluate (settings.curve, static_cast<float> (q));
    }

    const auto offsets = p.motion.evaluate (settings.modulation, static_cast<int> (call.layerIndex), k.group, t,
                                            masterCurveValue, cv, tempo, fs);

    // Parameter lanes: the targets that move within a run, then every lane
    // smoothed four at a time in lane order.
    const auto gainCurveValue = laneCurveValue (layer.gainCurve, position, cv, cursors[cursorGainCurve]);
    const auto modulated = k.modulated;
    const auto amount = [&] (float value, const EffectSettings& effect, LayerTrimEffect trim)
    {
        return modulated ? follow (value, effect, position, cv, cursors[effectCursor (trim)]) : value;
    };

    // The targets that move within a run go straight into the steps, where
    // they land in registers; the fixed ones are read from the run's table.
    const auto& fixed = k.targets;
    LaneSteps steps (p);
    steps.four<laneEmber, laneDistortion, laneChorus, lanePhaser> (
        std::clamp (amount (layer.ember.amount, layer.ember, trimEmber) + offsets[motionEmber], 0.0f, 1.0f),
        std::clamp (amount (layer.drive.amount, layer.drive, trimDrive) + offsets[motionDistortion], 0.0f, 1.0f),
        amount (layer.chorus.amount, layer.chorus, trimChorus),
        amount (layer.phaser.amount, layer.phaser, trimPhaser));
    steps.four<laneEcho, laneSpace, laneWidth, lanePulse> (
        amount (layer.delay.amount, layer.delay, trimDelay),
        std::clamp (amount (k.spaceAmount, layer.space, trimSpace) + offsets[motionSpaceSend], 0.0f, 1.0f),
        amount (k.widthAmount, layer.width, trimWidth),
        amount (layer.pulse.amount, layer.pulse, trimPulse));
    steps.four<laneMotion, laneBrightness, laneChorusRate, laneChorusDepth> (
        fixed[laneMotion],
        std::clamp (k.brightnessAmount + offsets[motionBrightness], 0.0f, 1.0f),
        fixed[laneChorusRate],
        std::clamp (layer.chorusDepthMs + offsets[motionChorusDepth], 0.1f, 10.0f));
    steps.four<lanePhaserRate, lanePhaserFeedback, laneDelayTime, laneDelaySpread> (
        fixed[lanePhaserRate],
        std::clamp (layer.phaserFeedback + offsets[motionPhaserFeedback], 0.0f, 0.75f),
        fixed[laneDelayTime],
        fixed[laneDelaySpread]);
    steps.four<laneDelayRegen, laneDelayTone, laneDelayDuck, laneSynthCutoff> (
        std::clamp (layer.delayRegen + offsets[motionEchoFeedback], -1.0f, 1.0f),
        fixed[laneDelayTone],
        fixed[laneDelayDuck],
        fixed[laneSynthCutoff]);
    steps.four<laneSynthResonance, laneSynthSweep, laneReverbSize, laneReverbDecay> (
        fixed[laneSynthResonance],
        fixed[laneSynthSweep],
        std::clamp (layer.reverbSize + offsets[motionReverbSize], 0.0f, 1.0f),
        std::clamp (layer.reverbDecay + offsets[motionReverbDecay], 0.2f, 12.0f));
    stepFour<laneReverbDamping> (steps, fixed);
    steps.four<lanePulseWidth, lanePulseStereoPhase, laneResonance, laneGainCurve> (
        fixed[lanePulseWidth],
        fixed[lanePulseStereoPhase],
        amount (layer.resonance.amount, layer.resonance, trimResonance),
        0.018f + 0.982f * gainCurveValue * gainCurveValue);
    steps.four<laneRelease, laneLevel, lanePan, laneTrimLeft> (
        fixed[laneRelease],
        fixed[laneLevel],
        std::clamp (layer.pan + offsets[motionPan], -1.0f, 1.0f),
        fixed[laneTrimLeft]);
    stepFour<laneTrimRight> (steps, fixed);
    stepFour<trimLane (trimDrive, true)> (steps, fixed);
    stepFour<trimLane (trimPhaser, true)> (steps, fixed);
    stepFour<trimLane (trimResonance, true)> (steps, fixed);
    steps.one<trimLane (trimWidth, true)> (fixed[trimLane (trimWidth, true)]);
    steps.one<trimLane (trimPulse, false)> (fixed[trimLane (trimPulse, false)]);
    steps.one<trimLane (trimPulse, true)> (fixed[trimLane (trimPulse, true)]);
    static_assert (trimLane (trimResonance, true) + 4 == trimLane (trimWidth, true), "every lane is stepped");
    static_assert (trimLane (trimPulse, true) + 1 == layerLaneCount, "every lane is stepped");

    const auto& lanes = p.lanes;
    const auto emberLane = lanes[laneEmber];
    const auto distortionLane = lanes[laneDistortion];
    const auto chorusLane = lanes[laneChorus];
    const auto phaserLane = lanes[lanePhaser];
    const auto echoLane = lanes[laneEcho];
    const auto pulseLane = lanes[lanePulse];
    const auto resonanceLane = lanes[laneResonance];
    const auto gainCurveLane = lanes[laneGainCurve];
    const auto releaseLane = lanes[laneRelease];

    const auto emberTrim = effectTrim (p, trimEmber);
    const auto driveTrim = effectTrim (p, trimDrive);
    const auto chorusTrim = effectTrim (p, trimChorus);
    const auto phaserTrim = effectTrim (p, trimPhaser);
    const auto delayTrim = effectTrim (p, trimDelay);
    const auto resonanceTrim = effectTrim (p, trimResonance);
    const auto pulseTrim = effectTrim (p, trimPulse);

    // Ember and distortion on the exit-faded input.
    if (emberLane > effectThreshold)
        processEmber (p, x, emberLane, emberTrim.left, emberTrim.right);

    if (distortionLane > effectThreshold)
        processDistortion (p, x, distortionLane, driveTrim.left, driveTrim.right);
    else
        p.distortionActive = false;

    // Motion, brightness and the effect details; coefficients every 32 samples.
    const auto brightnessLane = lanes[laneBrightness];
    const auto chorusRateLane = lanes[laneChorusRate];
    const auto chorusDepthLane = lanes[laneChorusDepth];
    const auto phaserRateLane = lanes[lanePhaserRate];
    const auto phaserFeedbackLane = lanes[lanePhaserFeedback];
    EchoParameters echo;
    echo.amount = echoLane;
    echo.timeMs = lanes[laneDelayTime];
    echo.spread = lanes[laneDelaySpread];
    echo.regen = lanes[laneDelayRegen];
    const auto delayToneLane = lanes[laneDelayTone];
    echo.duck = lanes[laneDelayDuck];
    const auto cutoffLane = lanes[laneSynthCutoff];
    const auto resonanceSynthLane = lanes[laneSynthResonance];
    const auto sweepLane = lanes[laneSynthSweep];
    const auto pulseWidthLane = lanes[lanePulseWidth];
    const auto pulseStereoLane = lanes[lanePulseStereoPhase];

    const auto phases = modulationRates (p, layer, t, chorusRateLane, phaserRateLane);

    if (p.firstSample || p.sampleCounter % 32 == 0)
    {
        const auto octaves = std::clamp (offsets[motionFilterOctaves], -8.0f, 8.0f);
        const auto brightnessCurve = laneCurveValue (layer.brightnessCurve, position, cv, cursors[cursorBrightnessCurve]);
        refreshToneFilter (p, layer, octaves, brightnessCurve, brightnessLane, cutoffLane, resonanceSynthLane, sweepLane);
        schedulePhaserCoefficients (p, phaserPhaseAt (p, layer, t));
        scheduleEchoToneCoefficient (p, delayToneLane);
    }

    const auto pulseRate = layer.pulseAccelerate
                               ? pulseRateAt (layer, tempo, cursors[cursorPulseRateCurve].evaluate (pulseRateCurvePoints (layer, layerCurve), position))
                               : k.steadyPulseRate;

    if (p.firstSample)
        initialisePulsePhase (p.pulsePhase, layer, layerCurve, pulseRate, t, position, cyclic ? cycleLength : k.span);

    // Chorus, phaser and the pulse gate, per channel.
    float patternGain[2];

    const auto chorusPhase = chorusLane > effectThreshold ? chorusPhaseAt (p, layer, t) : 0.0;
    // The left gate value, kept for the right channel while the stereo phase is 0.
    float leftGate = 0.0f;
    bool leftGateKnown = false;

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto channel = static_cast<int> (c);
        const auto isLeft = c == 0;
        x[c] = processChorus (p, channel, x[c], chorusLane, chorusDepthLane, chorusPhase,
                              isLeft ? chorusTrim.left : chorusTrim.right);

        if (phaserLane > effectThreshold)
            x[c] = processPhaser (p, channel, x[c], phaserLane, phaserFeedbackLane,
                                  isLeft ? phaserTrim.left : phaserTrim.right);

        const auto depth = pulseChannelDepth (isLeft ? pulseTrim.left : pulseTrim.right, pulseLane);
        PulseChannelGain gate;

        if (depth > 1.0e-6f)
        {
            const auto offset = isLeft ? 0.0 : static_cast<double> (pulseStereoLane);
            float value;

            if (offset == 0.0 && leftGateKnown)
            {
                value = leftGate;
            }
            else
            {
                value = pulseGateValue (p.pulsePhase, layer.pulsePattern, layer.pulseShape, offset, pulseWidthLane, pulseRate.hz, fs);
                leftGate = value;
                leftGateKnown = isLeft;
            }

            gate = applyPulseDepth (layer.pulsePattern, value, depth);
        }

        x[c] *= gate.immediate;
        patternGain[c] = gate.pattern;
    }

    advanceModulationPhases (p, phases);
    advancePulsePhase (p.pulsePhase, pulseRate.hz, fs);

    // Dry gain: declick ramp, gain curve, volume envelopes and release.
    double declickDistance = elapsed;

    if (! k.fadeInOnly)
        declickDistance = std::min ((cyclic ? k.endSetting : k.layerEnd) - t, elapsed);

    const auto declick = static_cast<float> (std::clamp (declickDistance / 0.018, 0.0, 1.0));
    auto envelopeGain = 1.0f;

    if (call.applyVolumeEnvelopes)
    {
        const auto envelopePosition = (! cyclic && layer.endSeconds > 0.0f)
                                          ? static_cast<float> (std::clamp (elapsed / k.envelopeScale, 0.0, 1.0))
                                          : position;

        if (! cyclic)
        {
            envelopeGain = cursors[cursorLayerVolume].gain (layer.volume, envelopePosition, true);
        }
        else
        {
            envelopeGain = cursors[cursorLayerVolume].gain (layer.volume, envelopePosition, false);

            if (layer.volume.fadeIn > 0.0f)
                envelopeGain *= applyFadeShape (static_cast<float> (elapsed / k.fadeInLength), layer.volume.inShape);
        }

        const auto soundPosition = cyclic ? soundCyclePosition() : std::clamp (t / k.soundScale, 0.0, 1.0);
        envelopeGain *= cursors[cursorSoundVolume].gain (settings.volume, static_cast<float> (soundPosition), true);
    }

    const auto dryGain = ended ? 0.0f : declick * gainCurveLane * envelopeGain * releaseLane;

    // Level detector, tone filter and DC blocker, then the dry and pattern gains.
    const auto level = std::max (std::abs (patternGain[1] * x[1]), std::abs (patternGain[0] * x[0])) * dryGain;
    p.levelEnvelope = (p.levelEnvelope - level) * (level > p.levelEnvelope ? p.envelopeAttack : p.envelopeRelease) + level;

    for (std::size_t c = 0; c < 2; ++c)
        x[c] = toneFilter (p, layer, c, x[c]) * dryGain * patternGain[c];

    // Resonator; its ringing stops as soon as the amount reaches 0.
    if (resonanceLane > effectThreshold)
    {
        p.resonatorActive = true;
        const auto pitchCurve = laneCurveValue (layer.pitchCurve, position, cv, cursors[cursorPitchCurve]);
        const auto semitones = k.rise * pitchCurve + call.keyboardSemitones + layer.pitch
                               + 12.0f * static_cast<float> (layer.octave) + offsets[motionPitch];
        float ringing[2] {};
        p.processResonator (ringing, x, layer, semitones);
        const auto mixLeft = std::clamp (resonanceTrim.left * resonanceLane, 0.0f, 1.0f);
        const auto mixRight = std::clamp (resonanceTrim.right * resonanceLane, 0.0f, 1.0f);
        x[0] += (2.0f * ringing[0] - x[0]) * mixLeft;
        x[1] += (2.0f * ringing[1] - x[1]) * mixRight;
    }
    else if (p.resonatorActive)
    {
        p.resetResonator();
        p.resonatorActive = false;
    }

    // Echo.
    tail.x[0] = processEcho (p, 0, x[0], echo, delayTrim.left);
    tail.x[1] = processEcho (p, 1, x[1], echo, delayTrim.right);

    // What the reverb and the output stages read.
    tail.wet[0] = tail.wet[1] = 0.0f;
    tail.spaceLane = lanes[laneSpace];
    tail.spaceTrim = effectTrim (p, trimSpace);
    tail.reverbDry = lanes[laneReverbDry];
    tail.reverbSize = lanes[laneReverbSize];
    tail.reverbDecay = lanes[laneReverbDecay];
    tail.reverbDamping = lanes[laneReverbDamping];
    tail.reverbLowCut = lanes[laneReverbLowCut];
    tail.reverbPreDelay = lanes[laneReverbPreDelay];
    tail.widthLane = lanes[laneWidth];
    tail.widthTrim = effectTrim (p, trimWidth);
    tail.panLane = lanes[lanePan];
    tail.motionLane = lanes[laneMotion];
    tail.levelLane = lanes[laneLevel];
    tail.trimLeft = lanes[laneTrimLeft];
    tail.trimRight = lanes[laneTrimRight];
    tail.cv = cv;
    tail.elapsed = elapsed;
    tail.sampleCounter = p.sampleCounter;

    ++p.sampleCounter;
    p.firstSample = false;
}

// The reverb beside the dry switch, then width, pan, level, trims, guard and
// meter, for a frame whose reverb has run (its wet is in `tail`).
[[gnu::always_inline]] inline void processFrameBack (LayerProcessor& p, const LayerSettings& layer, const FrameTail& tail, float* out) noexcept
{
    p.outputPeak *= p.meterDecay;

    if (! tail.playing)
    {
        out[0] = 0.0f;
        out[1] = 0.0f;
        return;
    }

    float x[2];
    x[0] = tail.spaceLane * 1.5f * tail.spaceTrim.left * tail.wet[0] + tail.reverbDry * tail.x[0];
    x[1] = tail.spaceLane * 1.5f * tail.spaceTrim.right * tail.wet[1] + tail.reverbDry * tail.x[1];

    // Width, level, pan, trims, guard and meter.
    const auto widthLane = tail.widthLane;

    if (widthLane != 1.0f)
    {
        const auto mid = 0.5f * (x[0] + x[1]);
        const auto side = 0.5f * (x[0] - x[1]) * widthLane;
        const auto left = x[0] + tail.widthTrim.left * (mid + side - x[0]);
        const auto right = x[1] + tail.widthTrim.right * (mid - side - x[1]);
        x[0] = left;
        x[1] = right;
    }

    auto pan = tail.panLane;

    if (layer.engine != 3)
    {
        const auto angle = (0.36 * tail.cv + 0.18) * twoPi * tail.elapsed + 1.79 * layer.engine;

        // Without motion the wobble is a signed zero, which leaves the pan as it is.
        if (tail.motionLane != 0.0f || ! std::isfinite (angle))
        {
            const auto wobble = sineOf (angle) * tail.motionLane * 0.14;
            pan = std::clamp (pan + (1.0f - std::abs (pan)) * static_cast<float> (wobble), -1.0f, 1.0f);
        }
    }

    out[0] = std::sqrt (1.0f - pan) * x[0] * tail.levelLane * tail.trimLeft;
    out[1] = std::sqrt (1.0f + pan) * x[1] * tail.levelLane * tail.trimRight;

    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (out[c]))
            out[c] = 0.0f;

    p.outputPeak = std::max (p.outputPeak, std::max (std::abs (out[0]), std::abs (out[1])));
}

inline bool reverbPlays (const FrameTail& tail) noexcept
{
    return tail.playing && tail.spaceLane > effectThreshold;
}
} // namespace

[[gnu::flatten]] float* processLayerSample (LayerProcessor* processor,
                           float* out,
                           const float* input,
                           const RenderSettings& settings,
                           std::size_t layerIndex,
                           double timeSeconds,
                           bool release,
                           bool applyVolumeEnvelopes,
                           bool cyclic,
                           LayerTimingOverride timing,
                           float keyboardSemitones,
                           float cyclePosition) noexcept
{
    out[0] = 0.0f;
    out[1] = 0.0f;

    if (processor == nullptr || layerIndex >= settings.layers.size())
        return out;

    auto& p = *processor;
    const ChainCall call { settings, settings.layers[layerIndex], layerIndex, release, applyVolumeEnvelopes, cyclic, timing, keyboardSemitones };
    ChainConstants constants;
    FrameTail tail;
    processFrameFront (p, call, constants, input, timeSeconds, cyclePosition, tail);

    if (reverbPlays (tail))
    {
        const float x[2] { tail.x[0], tail.x[1] };
        float wet[2];
        p.reverb.process (wet, x, call.layer, tail.reverbSize, tail.reverbDecay, tail.reverbDamping, tail.reverbLowCut,
                          tail.reverbPreDelay, tail.sampleCounter);
        tail.wet[0] = wet[0];
        tail.wet[1] = wet[1];
    }

    processFrameBack (p, call.layer, tail, out);
    return out;
}

[[gnu::flatten]] void processLayerRun (LayerProcessor* processor,
                      float* out,
                      const float* input,
                      int frames,
                      const RenderSettings& settings,
                      std::size_t layerIndex,
                      const double* timeSeconds,
                      bool release,
                      bool applyVolumeEnvelopes,
                      bool cyclic,
                      LayerTimingOverride timing,
                      float keyboardSemitones,
                      const float* cyclePositions) noexcept
{
    if (frames <= 0)
        return;

    const auto count = static_cast<std::size_t> (frames);

    if (processor == nullptr || layerIndex >= settings.layers.size())
    {
        std::fill (out, out + 2 * count, 0.0f);
        return;
    }

    auto& p = *processor;
    const ChainCall call { settings, settings.layers[layerIndex], layerIndex, release, applyVolumeEnvelopes, cyclic, timing, keyboardSemitones };
    ChainConstants constants;

    constexpr std::size_t piece = layerRunPiece;
    std::array<FrameTail, piece> tails;
    std::array<float, 2 * piece> reverbIn;
    std::array<float, 2 * piece> reverbOut;
    std::array<float, piece> size, decay, damping, lowCut, preDelay;

    for (std::size_t first = 0; first < count; first += piece)
    {
        const auto n = std::min (piece, count - first);

        // Everything up to the echo, frame by frame.
        for (std::size_t k = 0; k < n; ++k)
            processFrameFront (p, call, constants, input + 2 * (first + k), timeSeconds[first + k],
                               cyclePositions != nullptr ? cyclePositions[first + k] : -1.0f, tails[k]);

        // The reverb over each stretch of frames where it plays.
        for (std::size_t k = 0; k < n;)
        {
            if (! reverbPlays (tails[k]))
            {
                ++k;
                continue;
            }

            std::size_t end = k;

            for (; end < n && reverbPlays (tails[end]); ++end)
            {
                const auto j = end - k;
                reverbIn[2 * j] = tails[end].x[0];
                reverbIn[2 * j + 1] = tails[end].x[1];
                size[j] = tails[end].reverbSize;
                decay[j] = tails[end].reverbDecay;
                damping[j] = tails[end].reverbDamping;
                lowCut[j] = tails[end].reverbLowCut;
                preDelay[j] = tails[end].reverbPreDelay;
            }

            p.reverb.processRun (reverbOut.data(), reverbIn.data(), static_cast<int> (end - k), call.layer, size.data(),
                                 decay.data(), damping.data(), lowCut.data(), preDelay.data(), tails[k].sampleCounter);

            for (auto j = k; j < end; ++j)
            {
                tails[j].wet[0] = reverbOut[2 * (j - k)];
                tails[j].wet[1] = reverbOut[2 * (j - k) + 1];
            }

            k = end;
        }

        // Width, pan, level, guard and meter.
        for (std::size_t k = 0; k < n; ++k)
            processFrameBack (p, call.layer, tails[k], out + 2 * (first + k));
    }
}
} // namespace zunor
