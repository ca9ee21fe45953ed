#pragma once

#include "engine/layer/LayerChainRecords.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The layer chain's control: what each frame's stages are told (positions,
// curves, motion, smoothed lanes, modulation and pulse phases, gains), all of
// which depends on the settings and the time but never on the audio. The
// stages that carry the audio read it from one record per frame.
namespace zunor::chain
{
// The gain CurveCursor::gain gives at every position that is a number, where
// the envelope holds one positive level with no fade to read; -1 otherwise.
inline float flatEnvelopeGain (const VolumeEnvelope& envelope, bool includeFadeIn) noexcept
{
    const auto& points = envelope.points;

    if (points.empty() || envelope.fadeOut > 0.0f || (includeFadeIn && envelope.fadeIn > 0.0f))
        return -1.0f;

    const auto level = points.front().y;

    // Between two points the level adds (level - level) * fade, an exact 0.
    if (! (level > 0.0f && std::isfinite (level)))
        return -1.0f;

    for (const auto& point : points)
        if (std::bit_cast<std::uint32_t> (point.y) != std::bit_cast<std::uint32_t> (level))
            return -1.0f;

    return std::min (level, 1.0f);
}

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
    if (k.modulated)
    {
        k.effectAmounts.set ({ &layer.ember, &layer.drive, &layer.chorus, &layer.phaser }, { trimEmber, trimDrive, trimChorus, trimPhaser },
                             { layer.ember.amount, layer.drive.amount, layer.chorus.amount, layer.phaser.amount });
        k.sendAmounts.set ({ &layer.delay, &layer.space, &layer.width, &layer.pulse }, { trimDelay, trimSpace, trimWidth, trimPulse },
                           { layer.delay.amount, k.spaceAmount, k.widthAmount, layer.pulse.amount });
    }

    k.fadeInOnly = cyclic ? layer.endSeconds == 0.0f
                          : (settings.liveSourceVersion >= 1 && k.layerEnd >= duration - 0.5 * sampleTime);
    k.rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;

    if (! layer.pulseAccelerate)
    {
        k.steadyPulseRate = pulseRateAt (layer, k.tempo, 0.0f);
        k.steadyPulseStep = k.steadyPulseRate.hz / p.fs;
    }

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
    k.steadyGroups = steadyLaneGroups (settings.modulation.enabled, k.modulated);
    k.settledGroups = 0;
    k.layerVolumeFlat = flatEnvelopeGain (layer.volume, ! cyclic);
    k.soundVolumeFlat = std::isfinite (k.soundScale) ? flatEnvelopeGain (settings.volume, true) : -1.0f;
    k.cyclicSoundVolumeFlat = std::isfinite (k.cycleLength) ? flatEnvelopeGain (settings.volume, true) : -1.0f;
    k.envelopesFlat = -1.0f;

    if (call.applyVolumeEnvelopes && k.layerVolumeFlat >= 0.0f && ! (cyclic && layer.volume.fadeIn > 0.0f))
        if (const auto sound = cyclic ? k.cyclicSoundVolumeFlat : k.soundVolumeFlat; sound >= 0.0f)
            k.envelopesFlat = k.layerVolumeFlat * sound;

    // modulationRates' sticky flags, which every frame that plays would set.
    if (layer.chorusRate != effectDetail::defaultChorusRate)
        p.chorusRateMoved = true;

    if (layer.phaserRate != effectDetail::defaultPhaserRate)
        p.phaserRateMoved = true;

    // The one evaluation of the matrix that an off matrix needs in a call: it
    // resets it if an earlier call left it running.
    if (! settings.modulation.enabled)
        p.motion.evaluate (settings.modulation, static_cast<int> (call.layerIndex), k.group, 0.0, 0.0f, 0.0f, k.tempo, p.fs);
    k.ready = true;
}

// The position in the layer of a frame `elapsed` seconds after its start,
// outside cyclic mode.
inline float layerPosition (const ChainConstants& k, double elapsed) noexcept
{
    return static_cast<float> (std::clamp (elapsed / k.positionScale, 0.0, 1.0));
}

// The positions and layer curve values of a piece's frames, worked out
// ahead of the rest of their control: the frames' divisions and curve reads
// then overlap instead of each frame waiting on its own. Set for the frames
// that play.
struct PieceCurve
{
    std::array<float, layerRunPiece> position;
    std::array<float, layerRunPiece> cv;
    // Where gatesKnown, the pulse gate's value without a stereo offset: a
    // steady plain pulse whose phase only steps on. The frames' cosines then
    // overlap too.
    std::array<float, layerRunPiece> gate;
    bool gatesKnown;
    // Where steadyGates, the channels' depths also hold still through the
    // piece (its lanes rest at their targets with no stereo phase), so
    // that each frame's gains follow from its gate alone: the piece works
    // them out after the control, which leaves them.
    bool steadyGates;
    float depth[2];
    // The gain curve's neighbours in its group of lanes rest at their
    // targets, so that stepping the group moves the gain curve's lane alone.
    bool gainCurveAlone;
};

// The position in the cycle of a frame at `t`, `elapsed` seconds after the
// layer's start, in cyclic mode: the caller's where it gives one (0 or more).
inline float cyclicPosition (const ChainConstants& k, double t, double elapsed, float cyclePosition) noexcept
{
    if (cyclePosition >= 0.0f)
        return cyclePosition;

    return static_cast<float> (fractionalPart ((elapsed == t ? t : elapsed) / k.cycleLength));
}

// Whether a lane rests at its target, where its steps leave it.
inline bool restingLane (const LayerProcessor& p, std::size_t lane, float target) noexcept
{
    return std::isfinite (p.lanes[lane]) && sameBits (p.lanes[lane], target);
}

// Whether the lanes a pulse gate's depths are made of rest at their
// targets, where every step leaves them (the pulse amount's is the amount
// itself while no curve modulates it), with a stereo phase of 0; if so
// `depth` takes the depths each frame of the piece would work out.
inline bool steadyPulseDepths (const LayerProcessor& p, const LayerSettings& layer, const ChainConstants& k, float* depth) noexcept
{
    const auto& lanes = p.lanes;
    const auto resting = [&] (std::size_t lane, float target) { return restingLane (p, lane, target); };
    constexpr auto left = trimLane (trimPulse, false);
    constexpr auto right = trimLane (trimPulse, true);

    if (! (layer.pulse.modulation == 0.0f && resting (lanePulse, layer.pulse.amount) && resting (left, k.targets[left])
           && resting (right, k.targets[right]) && resting (lanePulseStereoPhase, k.targets[lanePulseStereoPhase])
           && lanes[lanePulseStereoPhase] == 0.0f))
        return false;

    depth[0] = pulseChannelDepth (lanes[left], lanes[lanePulse]);
    depth[1] = pulseChannelDepth (lanes[right], lanes[lanePulse]);
    return true;
}

// Whether the pulse width, the stereo phase and the resonance rest at the
// targets every frame of the call gives them (the resonance's is its amount
// while no curve modulates it), past the first sample of a take.
inline bool gainCurveNeighboursRest (const LayerProcessor& p, const LayerSettings& layer, const ChainConstants& k) noexcept
{
    return ! p.firstSample && layer.resonance.modulation == 0.0f && restingLane (p, laneResonance, layer.resonance.amount)
           && restingLane (p, lanePulseWidth, k.targets[lanePulseWidth])
           && restingLane (p, lanePulseStereoPhase, k.targets[lanePulseStereoPhase]);
}

// The step of the gain curve's group where its neighbours rest, as
// LaneSteps::four takes that lane: left alone where it holds its target bit
// for bit, else snapped or glided.
inline void stepGainCurveAlone (LayerProcessor& p, float target) noexcept
{
    auto& value = p.lanes[laneGainCurve];

    if (! sameBits (value, target))
        value = smoothLane (value, target, p.smootherFactor);
}

// The pulse gates' gains of the playing frames of a piece whose depths hold
// still, as controlFrame gives them.
[[gnu::always_inline]] inline void steadyPulseGains (const PieceCurve& ahead, FrameControl* controls, std::size_t frames) noexcept
{
    const auto depthLeft = ahead.depth[0];
    const auto depthRight = ahead.depth[1];
    const auto gatedLeft = depthLeft > 1.0e-6f;
    const auto gatedRight = depthRight > 1.0e-6f;

    for (std::size_t j = 0; j < frames; ++j)
    {
        auto& control = controls[j];

        if (! control.playing)
            continue;

        const auto value = ahead.gate[j];
        control.gate[0] = gatedLeft ? value * depthLeft + 1.0f - depthLeft : 1.0f;
        control.gate[1] = gatedRight ? value * depthRight + 1.0f - depthRight : 1.0f;
        control.pattern[0] = 1.0f;
        control.pattern[1] = 1.0f;
    }
}

// The values of a curve at positions[first] onwards, four at a time, for as
// long as four positions in a row lie in the straight segment the cursor
// holds: the cursor's own operations side by side, which leave the cursor
// where it is. Returns the first position left to the cursor.
inline std::size_t curveSegmentAhead (const CurveCursor& cursor, const CurvePoints& points, const float* positions, float* values,
                                      std::size_t first, std::size_t frames) noexcept
{
    const auto n = cursor.next;

    if (n == 0 || n >= points.size() || points[n - 1].shape != 0)
        return first;

    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));
    const auto splat = [] (float v) { return Floats { v, v, v, v }; };
    const auto& a = points[n - 1];
    const auto& b = points[n];
    const auto ax = splat (a.x);
    const auto bx = splat (b.x);
    const auto ay = splat (a.y);
    const auto rise = splat (b.y - a.y);
    const auto span = splat (std::max (b.x - a.x, 0.000001f));
    const auto zero = splat (0.0f);
    const auto one = splat (1.0f);
    const auto select = [] (Masks mask, Floats x, Floats y) { return (Floats) (((Masks) x & mask) | ((Masks) y & ~mask)); };
    auto j = first;

    for (; j + 4 <= frames; j += 4)
    {
        Floats x;
        std::memcpy (&x, positions + j, sizeof (x));
        // std::clamp's order of tests, so that NaN stays NaN (and falls outside).
        x = select (x < zero, zero, select (one < x, one, x));
        const auto inside = (x >= ax) & (x < bx);

        if (std::bit_cast<std::array<std::uint64_t, 2>> (inside) != std::array<std::uint64_t, 2> { ~0ull, ~0ull })
            break;

        const auto value = ay + rise * (x - ax) / span;
        std::memcpy (values + j, &value, sizeof (value));
    }

    return j;
}

// Fills `ahead` for the frames of a piece that play and returns true, or
// returns false where no frame plays. `cyclePositions` as controlFrame
// takes them, a frame each (nullptr: none given).
[[gnu::always_inline]] inline bool curveAhead (LayerProcessor& p, const ChainCall& call, ChainConstants& k, const double* timeSeconds,
                                               const float* cyclePositions, std::size_t frames, PieceCurve& ahead) noexcept
{
    const auto& layer = call.layer;

    if (! layer.enabled)
        return false;

    const auto start = static_cast<double> (layer.startSeconds);
    std::size_t first = 0;

    while (first < frames && timeSeconds[first] < start)
        ++first;

    if (first == frames)
        return false;

    // The first frame that plays would work them out now.
    if (! k.ready)
        prepareConstants (k, p, call);

    if (call.cyclic)
    {
        for (auto j = first; j < frames; ++j)
            ahead.position[j] = cyclicPosition (k, timeSeconds[j], timeSeconds[j] - start,
                                                cyclePositions != nullptr ? cyclePositions[j] : -1.0f);
    }
    else
    {
        for (auto j = first; j < frames; ++j)
            ahead.position[j] = layerPosition (k, timeSeconds[j] - start);
    }

    auto& cursor = p.curveCursors[cursorLayerCurve];
    const auto& curve = *k.layerCurve;
    auto allPlay = true;

    for (auto j = first; j < frames; ++j)
        allPlay = allPlay && ! (timeSeconds[j] < start);

    const auto rest = allPlay ? curveSegmentAhead (cursor, curve, ahead.position.data(), ahead.cv.data(), first, frames) : first;

    for (auto j = rest; j < frames; ++j)
        if (! (timeSeconds[j] < start))
            ahead.cv[j] = cursor.evaluate (curve, ahead.position[j]);

    // Every frame from the first that plays advances the phase by the steady
    // step, as controlFrame does; its gate reads neither the width nor the
    // rate but for the gate shape, nor the phase's cycles but for a pattern.
    // The first sample of a take sets the phase afresh, so it is left alone.
    ahead.gatesKnown = ! p.firstSample && ! layer.pulseAccelerate && ! layer.pulsePattern.enabled
                       && layer.pulseShape != pulseShapeGate;
    ahead.steadyGates = ahead.gatesKnown && steadyPulseDepths (p, layer, k, ahead.depth);
    ahead.gainCurveAlone = gainCurveNeighboursRest (p, layer, k);

    if (ahead.gatesKnown)
    {
        auto phase = p.pulsePhase;

        if (layer.pulseShape != pulseShapeTriangle)
        {
            // The cosine: the phases first, then their gains side by side.
            std::array<double, layerRunPiece> fractions;

            for (auto j = first; j < frames; ++j)
            {
                // pulseGateValue's fraction for a channel with no offset.
                const double u = phase.fraction + 0.0;
                fractions[j] = (u > 0.0 && u < 1.0) ? u : u - floorOf (u);
                advancePulsePhaseBy (phase, k.steadyPulseStep);
            }

            cosinePulseGains (fractions.data() + first, ahead.gate.data() + first, frames - first);
        }
        else
        {
            for (auto j = first; j < frames; ++j)
            {
                ahead.gate[j] = pulseGateValue (phase, layer.pulsePattern, layer.pulseShape, 0.0, layer.pulseWidth,
                                                k.steadyPulseRate.hz, p.fs);
                advancePulsePhaseBy (phase, k.steadyPulseStep);
            }
        }

        // Where the piece takes the gains no frame reads the phase, so
        // it moves on to where the frames would leave it at once.
        if (ahead.steadyGates)
            p.pulsePhase = phase;
    }

    return true;
}

// Whether every lane but those of the gain curve's group has settled for the
// rest of the call: no step moves them again.
inline bool lanesSettled (const ChainConstants& k) noexcept
{
    constexpr auto everyGroup = (groupPulseTrimRight << 1) - 1;
    constexpr auto settling = everyGroup & ~groupGainCurve;
    return (k.settledGroups & settling) == settling;
}

// The lanes the reverb and the output stages read of frame `from`, repeated
// through the frames of the piece after it, as controlFrame would write them
// once they have settled.
[[gnu::always_inline]] inline void repeatSteadyTail (PieceTail& tail, std::size_t from, std::size_t frames) noexcept
{
    // Mostly the lanes settle on the first frame: then the whole records
    // take their values, a vector at a time.
    const auto repeat = [&] (auto& field)
    {
        if (from == 0)
        {
            using Floats = float __attribute__ ((vector_size (16)));
            const auto value = field[0];
            const Floats four { value, value, value, value };

#pragma GCC unroll 16
            for (std::size_t i = 0; i < field.size(); i += 4)
                std::memcpy (&field[i], &four, sizeof (four));
        }
        else
        {
            std::fill (field.begin() + static_cast<std::ptrdiff_t> (from + 1), field.begin() + static_cast<std::ptrdiff_t> (frames),
                       field[from]);
        }
    };

    static_assert (PieceTail::size % 4 == 0, "the records take whole vectors");
    std::fill (tail.wet.begin() + static_cast<std::ptrdiff_t> (2 * (from + 1)), tail.wet.begin() + static_cast<std::ptrdiff_t> (2 * frames),
               0.0f);

    for (auto* field : { &tail.spaceLane, &tail.spaceTrimLeft, &tail.spaceTrimRight, &tail.reverbDry, &tail.reverbSize, &tail.reverbDecay,
                         &tail.reverbDamping, &tail.reverbLowCut, &tail.reverbPreDelay, &tail.widthLane, &tail.widthTrimLeft,
                         &tail.widthTrimRight, &tail.panLane, &tail.motionLane, &tail.levelLane, &tail.trimLeft, &tail.trimRight })
        repeat (*field);
}

// The control of one frame at `timeSeconds`: position, exit fade, curves,
// motion, lanes, modulation and pulse phases, pulse gate, dry gain and the
// resonator's pitch, into `control` and `tail`. Counts the frame.
[[gnu::always_inline]] inline void controlFrame (LayerProcessor& p, const ChainCall& call, ChainConstants& k, double timeSeconds,
                                                 float cyclePosition, FrameControl& control, PieceTail& tail, std::size_t frame,
                                                 const PieceCurve* ahead, bool steadyTail) noexcept
{
    const auto& settings = call.settings;
    const auto& layer = call.layer;
    const auto fs = p.fs;
    const auto t = timeSeconds;
    const auto cyclic = call.cyclic;

    // A layer that is off or has not started leaves its state alone.
    const auto start = static_cast<double> (layer.startSeconds);
    control.playing = false;
    tail.playing[frame] = false;

    if (! layer.enabled || t < start)
        return;

    if (! k.ready)
        prepareConstants (k, p, call);

    control.playing = true;
    tail.playing[frame] = true;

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
        if (ahead != nullptr)
            position = ahead->position[frame];
        else if (cyclePosition >= 0.0f)
            position = cyclePosition;
        else
            position = static_cast<float> (elapsed == t ? soundCyclePosition() : fractionalPart (elapsed / cycleLength));
    }
    else
    {
        position = ahead != nullptr ? ahead->position[frame] : layerPosition (k, elapsed);
        ended = t >= duration;
    }

    control.ended = ended;

    // Exit fade.
    auto exitGain = 1.0f;

    if (k.exitFade)
    {
        const auto exitEnd = k.exitEnd;

        if (t >= exitEnd)
        {
            exitGain = 0.0f;
        }
        else if (k.exitFades)
        {
            const auto fade = k.exitFadeLength;

            if (t > exitEnd - fade)
                exitGain = applyFadeShape (static_cast<float> ((exitEnd - t) / fade), static_cast<FadeShape> (layer.exitShape));
        }
    }

    control.exitGain = exitGain;

    // The layer's curve.
    const auto& layerCurve = *k.layerCurve;
    auto& cursors = p.curveCursors;
    const auto cv = ahead != nullptr ? ahead->cv[frame] : cursors[cursorLayerCurve].evaluate (layerCurve, position);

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

    // While the matrix is off its offsets are the zeros its reset left
    // (prepareConstants resets it once for the call).
    static constexpr MotionOffsets quietOffsets {};
    MotionOffsets movedOffsets;
    const auto* offsetsOf = &quietOffsets;

    if (settings.modulation.enabled)
    {
        movedOffsets = p.motion.evaluate (settings.modulation, static_cast<int> (call.layerIndex), k.group, t, masterCurveValue, cv,
                                          tempo, fs);
        offsetsOf = &movedOffsets;
    }

    const auto& offsets = *offsetsOf;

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
    // The groups found holding targets that hold still are passed over.
    const auto& fixed = k.targets;
    LaneSteps steps (p);
    auto& settled = k.settledGroups;
    const auto steady = k.steadyGroups;
    const auto open = [&] (std::uint32_t group) { return (settled & group) == 0; };
    const auto settle = [&] (std::uint32_t group, bool held)
    {
        if (held)
            settled |= group & steady;
    };

    // Mostly every group but the gain curve's has settled: one test passes them all over.
    constexpr std::uint32_t groupsBefore = groupEffects | groupSends | groupMotion | groupPhaser | groupDelay | groupReverb | groupReverbTone;
    constexpr std::uint32_t groupsAfter = groupLevel | groupTrims | groupDriveTrims | groupPhaserTrims | groupResonanceTrims
                                          | groupWidthTrim | groupPulseTrimLeft | groupPulseTrimRight;

    if ((settled & groupsBefore) != groupsBefore)
    {
        if (open (groupEffects))
        {
            FollowedFour::Floats a { layer.ember.amount, layer.drive.amount, layer.chorus.amount, layer.phaser.amount };

            if (modulated)
                a = k.effectAmounts.at (position, cv, cursors);

            settle (groupEffects, steps.four<laneEmber, laneDistortion, laneChorus, lanePhaser> (
                std::clamp (a[0] + offsets[motionEmber], 0.0f, 1.0f),
                std::clamp (a[1] + offsets[motionDistortion], 0.0f, 1.0f),
                a[2],
                a[3]));
        }

        if (open (groupSends))
        {
            FollowedFour::Floats a { layer.delay.amount, k.spaceAmount, k.widthAmount, layer.pulse.amount };

            if (modulated)
                a = k.sendAmounts.at (position, cv, cursors);

            settle (groupSends, steps.four<laneEcho, laneSpace, laneWidth, lanePulse> (
                a[0],
                std::clamp (a[1] + offsets[motionSpaceSend], 0.0f, 1.0f),
                a[2],
                a[3]));
        }

        if (open (groupMotion))
            settle (groupMotion, steps.four<laneMotion, laneBrightness, laneChorusRate, laneChorusDepth> (
                fixed[laneMotion],
                std::clamp (k.brightnessAmount + offsets[motionBrightness], 0.0f, 1.0f),
                fixed[laneChorusRate],
                std::clamp (layer.chorusDepthMs + offsets[motionChorusDepth], 0.1f, 10.0f)));

        if (open (groupPhaser))
            settle (groupPhaser, steps.four<lanePhaserRate, lanePhaserFeedback, laneDelayTime, laneDelaySpread> (
                fixed[lanePhaserRate],
                std::clamp (layer.phaserFeedback + offsets[motionPhaserFeedback], 0.0f, 0.75f),
                fixed[laneDelayTime],
                fixed[laneDelaySpread]));

        if (open (groupDelay))
            settle (groupDelay, steps.four<laneDelayRegen, laneDelayTone, laneDelayDuck, laneSynthCutoff> (
                std::clamp (layer.delayRegen + offsets[motionEchoFeedback], -1.0f, 1.0f),
                fixed[laneDelayTone],
                fixed[laneDelayDuck],
                fixed[laneSynthCutoff]));

        if (open (groupReverb))
            settle (groupReverb, steps.four<laneSynthResonance, laneSynthSweep, laneReverbSize, laneReverbDecay> (
                fixed[laneSynthResonance],
                fixed[laneSynthSweep],
                std::clamp (layer.reverbSize + offsets[motionReverbSize], 0.0f, 1.0f),
                std::clamp (layer.reverbDecay + offsets[motionReverbDecay], 0.2f, 12.0f)));

        if (open (groupReverbTone))
            settle (groupReverbTone, stepFour<laneReverbDamping> (steps, fixed));
    }

    const auto gainCurveTarget = 0.018f + 0.982f * gainCurveValue * gainCurveValue;

    if (ahead != nullptr && ahead->gainCurveAlone)
        stepGainCurveAlone (p, gainCurveTarget);
    else
        steps.four<lanePulseWidth, lanePulseStereoPhase, laneResonance, laneGainCurve> (
            fixed[lanePulseWidth],
            fixed[lanePulseStereoPhase],
            amount (layer.resonance.amount, layer.resonance, trimResonance),
            gainCurveTarget);

    if ((settled & groupsAfter) != groupsAfter)
    {
        if (open (groupLevel))
            settle (groupLevel, steps.four<laneRelease, laneLevel, lanePan, laneTrimLeft> (
                fixed[laneRelease],
                fixed[laneLevel],
                std::clamp (layer.pan + offsets[motionPan], -1.0f, 1.0f),
                fixed[laneTrimLeft]));

        if (open (groupTrims))
            settle (groupTrims, stepFour<laneTrimRight> (steps, fixed));

        if (open (groupDriveTrims))
            settle (groupDriveTrims, stepFour<trimLane (trimDrive, true)> (steps, fixed));

        if (open (groupPhaserTrims))
            settle (groupPhaserTrims, stepFour<trimLane (trimPhaser, true)> (steps, fixed));

        if (open (groupResonanceTrims))
            settle (groupResonanceTrims, stepFour<trimLane (trimResonance, true)> (steps, fixed));

        if (open (groupWidthTrim))
            settle (groupWidthTrim, steps.one<trimLane (trimWidth, true)> (fixed[trimLane (trimWidth, true)]));

        if (open (groupPulseTrimLeft))
            settle (groupPulseTrimLeft, steps.one<trimLane (trimPulse, false)> (fixed[trimLane (trimPulse, false)]));

        if (open (groupPulseTrimRight))
            settle (groupPulseTrimRight, steps.one<trimLane (trimPulse, true)> (fixed[trimLane (trimPulse, true)]));
    }

    static_assert (trimLane (trimResonance, true) + 4 == trimLane (trimWidth, true), "every lane is stepped");
    static_assert (trimLane (trimPulse, true) + 1 == layerLaneCount, "every lane is stepped");

    const auto& lanes = p.lanes;
    std::memcpy (&control.ember, &lanes[laneEmber], 4 * sizeof (float));
    control.chorusDepth = lanes[laneChorusDepth];
    control.phaserFeedback = lanes[lanePhaserFeedback];
    const auto chorusLane = control.chorus;
    const auto pulseLane = lanes[lanePulse];
    const auto resonanceLane = lanes[laneResonance];
    control.resonance = resonanceLane;
    const auto gainCurveLane = lanes[laneGainCurve];
    const auto releaseLane = lanes[laneRelease];

    std::memcpy (&control.emberTrim, &lanes[trimLane (trimEmber, false)], 6 * sizeof (StereoTrim));
    const auto pulseTrim = effectTrim (p, trimPulse);

    // Motion, brightness and the effect details; coefficients every 32 samples.
    control.echoAmount = lanes[laneEcho];
    std::memcpy (&control.echoTimeMs, &lanes[laneDelayTime], 5 * sizeof (float));
    const auto pulseWidthLane = lanes[lanePulseWidth];
    const auto pulseStereoLane = lanes[lanePulseStereoPhase];

    // modulationRates runs where it seeds the phases (the first sample) and
    // where a rate lane moves; its sticky flags are set once for the call
    // in prepareConstants, and the rates' steps are kept between frames.
    const auto chorusRateLane = lanes[laneChorusRate];
    const auto phaserRateLane = lanes[lanePhaserRate];

    // Settled lanes hold the rates an earlier frame of the piece found.
    if (! steadyTail
        && (p.firstSample || ! k.rateStepsKnown || ! sameBits (chorusRateLane, k.chorusRateLane)
            || ! sameBits (phaserRateLane, k.phaserRateLane)))
    {
        const auto phases = modulationRates (p, layer, t, chorusRateLane, phaserRateLane);
        k.chorusStep = phases.chorusRate / p.fs;
        k.phaserStep = phases.phaserRate / p.fs;
        k.chorusRateLane = chorusRateLane;
        k.phaserRateLane = phaserRateLane;
        k.rateStepsKnown = true;
    }
    control.refresh = p.firstSample || p.sampleCounter % 32 == 0;

    if (control.refresh)
    {
        control.toneOctaves = std::clamp (offsets[motionFilterOctaves], -8.0f, 8.0f);
        control.toneBrightnessCurve = laneCurveValue (layer.brightnessCurve, position, cv, cursors[cursorBrightnessCurve]);
        control.toneBrightness = lanes[laneBrightness];
        control.toneCutoff = lanes[laneSynthCutoff];
        control.toneResonance = lanes[laneSynthResonance];
        control.toneSweep = lanes[laneSynthSweep];
        control.phaserPhase = phaserPhaseAt (p, layer, t);
    }

    const auto pulseRate = layer.pulseAccelerate
                               ? pulseRateAt (layer, tempo, cursors[cursorPulseRateCurve].evaluate (pulseRateCurvePoints (layer, layerCurve), position))
                               : k.steadyPulseRate;

    if (p.firstSample)
        initialisePulsePhase (p.pulsePhase, layer, layerCurve, pulseRate, t, position, cyclic ? cycleLength : k.span);

    control.chorusPhase = chorusLane > effectThreshold ? chorusPhaseAt (p, layer, t) : 0.0;

    // The pulse gate of each channel, unless the piece works it out. The
    // left gate value is kept for the right channel while the stereo phase
    // is 0.
    if (ahead == nullptr || ! ahead->steadyGates)
    {
        float leftGate = 0.0f;
        bool leftGateKnown = false;

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto isLeft = c == 0;
            const auto depth = pulseChannelDepth (isLeft ? pulseTrim.left : pulseTrim.right, pulseLane);
            PulseChannelGain gate;

            if (depth > 1.0e-6f)
            {
                const auto offset = isLeft ? 0.0 : static_cast<double> (pulseStereoLane);
                float value;

                if (offset == 0.0 && ahead != nullptr && ahead->gatesKnown)
                {
                    value = ahead->gate[frame];
                }
                else if (offset == 0.0 && leftGateKnown)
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

            control.gate[c] = gate.immediate;
            control.pattern[c] = gate.pattern;
        }
    }

    // advanceModulationPhases with the steps kept above.
    p.chorusPhase += k.chorusStep;

    if (p.chorusPhase >= 1.0)
        p.chorusPhase -= 1.0;

    p.phaserPhase += k.phaserStep;

    if (p.phaserPhase >= 1.0)
        p.phaserPhase -= 1.0;

    if (ahead == nullptr || ! ahead->steadyGates)
        advancePulsePhaseBy (p.pulsePhase, layer.pulseAccelerate ? pulseRate.hz / fs : k.steadyPulseStep);

    // Dry gain: declick ramp, gain curve, volume envelopes and release.
    double declickDistance = elapsed;

    if (! k.fadeInOnly)
        declickDistance = std::min ((cyclic ? k.endSetting : k.layerEnd) - t, elapsed);

    // From 18 ms on the ramp's quotient is at least 1, which the clamp makes 1.
    const auto declick = declickDistance >= 0.018 ? 1.0f : static_cast<float> (std::clamp (declickDistance / 0.018, 0.0, 1.0));
    auto envelopeGain = 1.0f;

    if (call.applyVolumeEnvelopes)
    {
        const auto envelopePosition = (! cyclic && layer.endSeconds > 0.0f)
                                          ? static_cast<float> (std::clamp (elapsed / k.envelopeScale, 0.0, 1.0))
                                          : position;

        // A flat envelope's gain holds wherever the position is a number.
        // Outside cyclic mode the sound's position is a number wherever the
        // time is; in cyclic mode wherever the time over the cycle (at least
        // 0.02 s) is finite.
        const auto soundPositioned = cyclic ? std::abs (t) < 1.0e300 : ! std::isnan (t);

        if (k.envelopesFlat >= 0.0f && ! std::isnan (envelopePosition) && soundPositioned)
        {
            envelopeGain = k.envelopesFlat;
        }
        else
        {
            if (k.layerVolumeFlat >= 0.0f && ! std::isnan (envelopePosition))
                envelopeGain = k.layerVolumeFlat;
            else
                envelopeGain = cursors[cursorLayerVolume].gain (layer.volume, envelopePosition, ! cyclic);

            if (cyclic && layer.volume.fadeIn > 0.0f)
                envelopeGain *= applyFadeShape (static_cast<float> (elapsed / k.fadeInLength), layer.volume.inShape);

            if (k.soundVolumeFlat >= 0.0f && ! cyclic && soundPositioned)
                envelopeGain *= k.soundVolumeFlat;
            else if (k.cyclicSoundVolumeFlat >= 0.0f && cyclic && soundPositioned)
                envelopeGain *= k.cyclicSoundVolumeFlat;
            else
                envelopeGain *= cursors[cursorSoundVolume].gain (
                    settings.volume, static_cast<float> (cyclic ? soundCyclePosition() : std::clamp (t / k.soundScale, 0.0, 1.0)), true);
        }
    }

    control.dryGain = ended ? 0.0f : declick * gainCurveLane * envelopeGain * releaseLane;

    // The resonator's pitch, read only while it rings.
    if (resonanceLane > effectThreshold)
    {
        const auto pitchCurve = laneCurveValue (layer.pitchCurve, position, cv, cursors[cursorPitchCurve]);
        control.semitones = k.rise * pitchCurve + call.keyboardSemitones + layer.pitch
                            + 12.0f * static_cast<float> (layer.octave) + offsets[motionPitch];
    }

    // What the reverb and the output stages read; where `steadyTail` (the
    // lanes settled on an earlier frame of the piece) the piece repeats
    // that frame's lanes in their place.
    if (! steadyTail)
    {
        const auto spaceTrim = effectTrim (p, trimSpace);
        const auto widthTrim = effectTrim (p, trimWidth);
        tail.wet[2 * frame] = tail.wet[2 * frame + 1] = 0.0f;
        tail.spaceLane[frame] = lanes[laneSpace];
        tail.spaceTrimLeft[frame] = spaceTrim.left;
        tail.spaceTrimRight[frame] = spaceTrim.right;
        tail.reverbDry[frame] = lanes[laneReverbDry];
        tail.reverbSize[frame] = lanes[laneReverbSize];
        tail.reverbDecay[frame] = lanes[laneReverbDecay];
        tail.reverbDamping[frame] = lanes[laneReverbDamping];
        tail.reverbLowCut[frame] = lanes[laneReverbLowCut];
        tail.reverbPreDelay[frame] = lanes[laneReverbPreDelay];
        tail.widthLane[frame] = lanes[laneWidth];
        tail.widthTrimLeft[frame] = widthTrim.left;
        tail.widthTrimRight[frame] = widthTrim.right;
        tail.panLane[frame] = lanes[lanePan];
        tail.motionLane[frame] = lanes[laneMotion];
        tail.levelLane[frame] = lanes[laneLevel];
        tail.trimLeft[frame] = lanes[laneTrimLeft];
        tail.trimRight[frame] = lanes[laneTrimRight];
    }

    tail.cv[frame] = cv;
    tail.elapsed[frame] = elapsed;
    tail.sampleCounter[frame] = p.sampleCounter;

    // Tested all at once, without a branch each: ember, drive, chorus and
    // phaser lie in one block; all but the chorus run as calls of their own.
    // Settled lanes add nothing to what an earlier frame found; the
    // resonance, beside the gain curve, may still move.
    if (! steadyTail)
    {
#if defined(__SSE2__)
        const auto hot = static_cast<std::uint32_t> (
            _mm_movemask_ps (_mm_cmpgt_ps (_mm_loadu_ps (&control.ember), _mm_set1_ps (effectThreshold))));
#else
        const auto hot = (control.ember > effectThreshold ? playedEmber : 0u)
                         | (control.distortion > effectThreshold ? playedDistortion : 0u)
                         | (control.chorus > effectThreshold ? playedChorus : 0u) | (control.phaser > effectThreshold ? playedPhaser : 0u);
#endif
        tail.calledStages |= (hot & 0xb) != 0;
        tail.playedEffects |= hot | (control.echoAmount > effectThreshold ? playedEcho : 0u);
    }

    tail.calledStages |= resonanceLane > effectThreshold;
    ++p.sampleCounter;
    p.firstSample = false;
}
} // namespace zunor::chain
