#pragma once

#include "engine/layer/LayerChainAhead.h"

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
// While the matrix is off its offsets are the zeros its reset left
// (prepareConstants resets it once for the call).
inline constexpr MotionOffsets quietOffsets {};

// The gain curve lane's target for the curve's value: a floor of 0.018,
// rising with the square of the value.
inline float gainCurveTargetOf (float gainCurveValue) noexcept { return 0.018f + 0.982f * gainCurveValue * gainCurveValue; }

// The exit fade's gain of a frame at `t`.
inline float exitGainAt (const ChainConstants& k, const LayerSettings& layer, double t) noexcept
{
    if (! k.exitFade)
        return 1.0f;

    const auto exitEnd = k.exitEnd;

    if (t >= exitEnd)
        return 0.0f;

    if (k.exitFades)
    {
        const auto fade = k.exitFadeLength;

        if (t > exitEnd - fade)
            return applyFadeShape (static_cast<float> ((exitEnd - t) / fade), static_cast<FadeShape> (layer.exitShape));
    }

    return 1.0f;
}

// What a frame that refreshes the coefficients reads: the tone filter's
// inputs and the phaser's phase, before the phases move on.
[[gnu::always_inline]] inline void refreshControl (LayerProcessor& p, const LayerSettings& layer, const MotionOffsets& offsets, double t,
                                                   float position, float cv, FrameControl& control) noexcept
{
    const auto& lanes = p.lanes;
    control.toneOctaves = std::clamp (offsets[motionFilterOctaves], -8.0f, 8.0f);
    control.toneBrightnessCurve = laneCurveValue (layer.brightnessCurve, position, cv, p.curveCursors[cursorBrightnessCurve]);
    control.toneBrightness = lanes[laneBrightness];
    control.toneCutoff = lanes[laneSynthCutoff];
    control.toneResonance = lanes[laneSynthResonance];
    control.toneSweep = lanes[laneSynthSweep];
    control.phaserPhase = phaserPhaseAt (p, layer, t);
}

// advanceModulationPhases with the steps the call keeps.
inline void advancePhases (LayerProcessor& p, const ChainConstants& k) noexcept
{
    p.chorusPhase += k.chorusStep;

    if (p.chorusPhase >= 1.0)
        p.chorusPhase -= 1.0;

    p.phaserPhase += k.phaserStep;

    if (p.phaserPhase >= 1.0)
        p.phaserPhase -= 1.0;
}

// The dry gain's declick ramp of a frame at `t`, `elapsed` seconds after the
// layer's start.
inline float declickAt (const ChainCall& call, const ChainConstants& k, double t, double elapsed) noexcept
{
    double declickDistance = elapsed;

    if (! k.fadeInOnly)
        declickDistance = std::min ((call.cyclic ? k.endSetting : k.layerEnd) - t, elapsed);

    // From 18 ms on the ramp's quotient is at least 1, which the clamp makes 1.
    return declickDistance >= 0.018 ? 1.0f : static_cast<float> (std::clamp (declickDistance / 0.018, 0.0, 1.0));
}

// The volume envelopes' gain of a frame (1 where the call applies none);
// `soundCyclePosition` gives the frame's position in the sound's cycle.
template <typename SoundCycle>
[[gnu::always_inline]] inline float envelopeGainAt (LayerProcessor& p, const ChainCall& call, const ChainConstants& k, double t,
                                                    double elapsed, float position, SoundCycle&& soundCyclePosition) noexcept
{
    if (! call.applyVolumeEnvelopes)
        return 1.0f;

    const auto& layer = call.layer;
    const auto cyclic = call.cyclic;
    auto& cursors = p.curveCursors;
    const auto envelopePosition = (! cyclic && layer.endSeconds > 0.0f)
                                      ? static_cast<float> (std::clamp (elapsed / k.envelopeScale, 0.0, 1.0))
                                      : position;

    // A flat envelope's gain holds wherever the position is a number.
    // Outside cyclic mode the sound's position is a number wherever the
    // time is; in cyclic mode wherever the time over the cycle (at least
    // 0.02 s) is finite.
    const auto soundPositioned = cyclic ? std::abs (t) < 1.0e300 : ! std::isnan (t);

    if (k.envelopesFlat >= 0.0f && ! std::isnan (envelopePosition) && soundPositioned)
        return k.envelopesFlat;

    float envelopeGain;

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
            call.settings.volume, static_cast<float> (cyclic ? soundCyclePosition() : std::clamp (t / k.soundScale, 0.0, 1.0)), true);

    return envelopeGain;
}

// The resonator's pitch of a frame, in semitones.
inline float resonatorSemitones (LayerProcessor& p, const ChainCall& call, const ChainConstants& k, const MotionOffsets& offsets,
                                 float position, float cv) noexcept
{
    const auto& layer = call.layer;
    const auto pitchCurve = laneCurveValue (layer.pitchCurve, position, cv, p.curveCursors[cursorPitchCurve]);
    return k.rise * pitchCurve + call.keyboardSemitones + layer.pitch + 12.0f * static_cast<float> (layer.octave) + offsets[motionPitch];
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

    control.exitGain = exitGainAt (k, layer, t);

    // The layer's curve.
    const auto& layerCurve = *k.layerCurve;
    auto& cursors = p.curveCursors;
    const auto cv = ahead != nullptr ? ahead->cv[frame] : cursors[cursorLayerCurve].evaluate (layerCurve, position);

    // Motion matrix offsets. The master curve is read only on the frames
    // where the matrix samples its sources, one in each of its blocks.
    const auto tempo = k.tempo;

    MotionOffsets movedOffsets;
    const auto* offsetsOf = &quietOffsets;

    if (settings.modulation.enabled)
    {
        const auto masterCurveValue = [&]
        {
            auto q = 0.0;

            if (duration > 0.0)
                q = cyclic ? (duration == cycleLength ? soundCyclePosition() : fractionalPart (t / duration))
                           : std::clamp (t / duration, 0.0, 1.0);

            return cursors[cursorMasterCurve].evaluate (settings.curve, static_cast<float> (q));
        };

        movedOffsets = p.motion.evaluateReading (settings.modulation, static_cast<int> (call.layerIndex), k.group, t, masterCurveValue,
                                                 cv, tempo, fs);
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

    const auto gainCurveTarget = gainCurveTargetOf (gainCurveValue);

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
        tail.lastRefresh = frame;
        refreshControl (p, layer, offsets, t, position, cv, control);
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

    advancePhases (p, k);

    if (ahead == nullptr || ! ahead->steadyGates)
        advancePulsePhaseBy (p.pulsePhase, layer.pulseAccelerate ? pulseRate.hz / fs : k.steadyPulseStep);

    // Dry gain: declick ramp, gain curve, volume envelopes and release. The
    // envelopes' cursors move on an ended frame too.
    const auto declick = declickAt (call, k, t, elapsed);
    const auto envelopeGain = envelopeGainAt (p, call, k, t, elapsed, position, soundCyclePosition);
    control.dryGain = ended ? 0.0f : declick * gainCurveLane * envelopeGain * releaseLane;

    // The resonator's pitch, read only while it rings.
    if (resonanceLane > effectThreshold)
        control.semitones = resonatorSemitones (p, call, k, offsets, position, cv);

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
    // phaser lie in one block. Settled lanes add nothing to what an earlier
    // frame found; the resonance, beside the gain curve, may still move.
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
        tail.playedEffects |= hot | (control.echoAmount > effectThreshold ? playedEcho : 0u);
    }

    tail.playedEffects |= resonanceLane > effectThreshold ? playedResonator : 0u;
    ++p.sampleCounter;
    p.firstSample = false;
}

// Whether the frames of a piece after one whose lanes have settled may take
// settledFrame: every frame plays, the pulse gains and the pulse phase are
// the piece's (steadyGates), the gain curve's lane moves alone in its group,
// and the matrix is off (which every settled group but the trims needs).
inline bool settledFramesFollow (const ChainCall& call, const PieceCurve* ahead) noexcept
{
    return ahead != nullptr && ahead->allPlay && ahead->steadyGates && ahead->gainCurveAlone && ! call.settings.modulation.enabled;
}

// controlFrame for the frames of a piece after `from`, the frame on which
// every lane but the gain curve's settled, where settledFramesFollow: the
// lanes they copy are those frame `from` copied, and only what moves with
// the time is worked out. Not for a take's first sample, which no frame
// after another is.
[[gnu::always_inline]] inline void settledFrames (LayerProcessor& p, const ChainCall& call, const ChainConstants& constants,
                                                  const double* timeSeconds, FrameControl* controls, PieceTail& tail, std::size_t from,
                                                  std::size_t frames, const PieceCurve& ahead) noexcept
{
    // Copies that nothing the frames store can reach, so that they stay in
    // registers through the piece.
    const auto k = constants;
    const ChainCall c = call;
    const auto& layer = call.layer;
    const auto start = static_cast<double> (layer.startSeconds);
    const auto& settled = controls[from];
    const auto chorusPlays = settled.chorus > effectThreshold;
    const auto rings = settled.resonance > effectThreshold;
    const auto releaseLane = p.lanes[laneRelease];
    auto& gainCurveLane = p.lanes[laneGainCurve];
    auto counter = p.sampleCounter;

    // The lanes the settled frame copied, in one block.
    constexpr auto lanesFrom = offsetof (FrameControl, ember);
    constexpr auto lanesEnd = offsetof (FrameControl, echoDuck) + sizeof (float);
    static_assert (lanesEnd - lanesFrom == 25 * sizeof (float), "the block holds the copied lanes alone");

    for (auto frame = from + 1; frame < frames; ++frame)
    {
        const auto t = timeSeconds[frame];
        auto& control = controls[frame];
        const auto elapsed = t - start;
        const auto position = ahead.position[frame];
        const auto cv = ahead.cv[frame];

        std::memcpy (reinterpret_cast<char*> (&control) + lanesFrom, reinterpret_cast<const char*> (&settled) + lanesFrom,
                     lanesEnd - lanesFrom);
        control.playing = true;
        tail.playing[frame] = true;
        const auto ended = ! c.cyclic && t >= k.duration;
        control.ended = ended;
        control.exitGain = exitGainAt (k, layer, t);

        const auto gainCurveValue = laneCurveValue (layer.gainCurve, position, cv, p.curveCursors[cursorGainCurve]);
        stepGainCurveAlone (p, gainCurveTargetOf (gainCurveValue));
        control.refresh = counter % 32 == 0;

        if (control.refresh)
        {
            tail.lastRefresh = frame;
            refreshControl (p, layer, quietOffsets, t, position, cv, control);
        }

        control.chorusPhase = chorusPlays ? chorusPhaseAt (p, layer, t) : 0.0;
        advancePhases (p, k);

        const auto soundCyclePosition = [&] { return fractionalPart (t / k.cycleLength); };
        const auto declick = declickAt (c, k, t, elapsed);
        const auto envelopeGain = envelopeGainAt (p, c, k, t, elapsed, position, soundCyclePosition);
        control.dryGain = ended ? 0.0f : declick * gainCurveLane * envelopeGain * releaseLane;

        if (rings)
            control.semitones = resonatorSemitones (p, c, k, quietOffsets, position, cv);

        tail.cv[frame] = cv;
        tail.elapsed[frame] = elapsed;
        tail.sampleCounter[frame] = counter;
        ++counter;
    }

    p.sampleCounter = counter;
}
} // namespace zunor::chain
