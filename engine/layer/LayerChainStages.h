#pragma once

#include "engine/layer/LayerChainControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// The stages of the layer chain that carry the audio up to the reverb. Every
// stage keeps a state of its own and reads of the other stages only the
// frame's control and the signal the stage before it left, so taking each
// stage through a whole run of frames in turn gives the numbers that taking
// every frame through all the stages gives. The first keeps the effects'
// own loops tight where they play; the second keeps a frame's signal in
// registers where only the light stages play. `signal` holds the run's
// left/right pairs.
namespace zunor::chain
{
inline constexpr double pi = 3.141592653589793;

inline void refreshToneFilter (LayerProcessor& p, const LayerSettings& layer, const FrameControl& control) noexcept
{
    const auto fs = p.fs;
    const auto maxCutoff = 0.43 * fs;
    const auto brightnessCurve = control.toneBrightnessCurve;
    const auto brightness = control.toneBrightness;

    if (layer.engine == 5)
    {
        const auto resonance = control.toneResonance;
        auto fc = std::exp2 (static_cast<double> (control.toneOctaves) - (1.0 - brightnessCurve) * static_cast<double> (control.toneSweep))
                  * std::max (static_cast<double> (brightness), 0.02) * static_cast<double> (control.toneCutoff);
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
        auto fc = std::exp2 (static_cast<double> (control.toneOctaves))
                  * ((0.9 * brightnessCurve + 0.1) * (16000.0 * brightness + 900.0));
        fc = std::clamp (fc, 20.0, std::max (maxCutoff, 20.0));
        p.toneCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * fc / fs));
    }

    p.dcPole = layer.engine == 3 ? p.dcPoleSub : p.dcPoleOther;
}

// The input, cleaned of non-finite samples, past the ended layer's silence
// and the exit fade. The input meter moves on every frame, playing or not.
[[gnu::always_inline]] inline void inputFrame (LayerProcessor& p, const FrameControl& control, const float* input, float* x) noexcept
{
    // A non-finite source sample would poison every filter state for the rest of the take.
    float in[2] { finiteOrZero (input[0]), finiteOrZero (input[1]) };
    p.inputPeak = std::max (p.inputPeak * p.meterDecay, std::max (std::abs (in[0]), std::abs (in[1])));

    if (! control.playing)
        return;

    if (control.ended)
        in[0] = in[1] = 0.0f;

    // Without an exit fade the gain is 1, which leaves every sample as it is.
    x[0] = in[0] * control.exitGain;
    x[1] = in[1] * control.exitGain;
}

[[gnu::always_inline]] inline void emberFrame (LayerProcessor& p, const FrameControl& control, float* x) noexcept
{
    if (control.ember > effectThreshold)
        processEmber (p, x, control.ember, control.emberTrim.left, control.emberTrim.right);
}

[[gnu::always_inline]] inline void distortionFrame (LayerProcessor& p, const FrameControl& control, float* x) noexcept
{
    if (control.distortion > effectThreshold)
        processDistortion (p, x, control.distortion, control.driveTrim.left, control.driveTrim.right);
    else
        p.distortionActive = false;
}

[[gnu::always_inline]] inline void chorusFrame (LayerProcessor& p, const FrameControl& control, float* x) noexcept
{
    x[0] = processChorus (p, 0, x[0], control.chorus, control.chorusDepth, control.chorusPhase, control.chorusTrim.left);
    x[1] = processChorus (p, 1, x[1], control.chorus, control.chorusDepth, control.chorusPhase, control.chorusTrim.right);
}

// The phaser takes its new coefficients from the frames that refresh them.
[[gnu::always_inline]] inline void phaserFrame (LayerProcessor& p, const FrameControl& control, float* x) noexcept
{
    if (control.refresh)
        schedulePhaserCoefficients (p, control.phaserPhase);

    if (control.phaser > effectThreshold)
    {
        x[0] = processPhaser (p, 0, x[0], control.phaser, control.phaserFeedback, control.phaserTrim.left);
        x[1] = processPhaser (p, 1, x[1], control.phaser, control.phaserFeedback, control.phaserTrim.right);
    }
}

// The pulse gate, the level detector, the tone filter and DC blocker, then
// the dry and pattern gains.
template <bool synth>
[[gnu::always_inline]] inline void toneFrame (LayerProcessor& p, const LayerSettings& layer, FrameControl& control, float* signal) noexcept
{
    float x[2] { signal[0] * control.gate[0], signal[1] * control.gate[1] };
    const auto dryGain = control.dryGain;
    const auto level = std::max (std::abs (control.pattern[1] * x[1]), std::abs (control.pattern[0] * x[0])) * dryGain;
    p.levelEnvelope = (p.levelEnvelope - level) * (level > p.levelEnvelope ? p.envelopeAttack : p.envelopeRelease) + level;
    control.levelEnvelope = p.levelEnvelope;

    if (control.refresh)
        refreshToneFilter (p, layer, control);

    for (std::size_t c = 0; c < 2; ++c)
    {
        float y;

        if constexpr (synth)
        {
            auto& s1 = p.svfS1[c];
            auto& s2 = p.svfS2[c];
            const auto t3 = x[c] - s2;
            const auto t1 = p.svfA1 * s1 + p.svfA2 * t3;
            const auto t2 = s2 + p.svfA2 * s1 + p.svfA3 * t3;
            s1 = 2.0f * t1 - s1;
            s2 = 2.0f * t2 - s2;
            y = t2 * p.svfGain;
        }
        else
        {
            p.toneLowPass1[c] += (x[c] - p.toneLowPass1[c]) * p.toneCoefficient;
            p.toneLowPass2[c] += (p.toneLowPass1[c] - p.toneLowPass2[c]) * p.toneCoefficient;
            y = p.toneLowPass2[c];
        }

        const auto blocked = (y + p.dcOutput[c] - p.dcInput[c]) * p.dcPole;
        p.dcInput[c] = y;
        p.dcOutput[c] = blocked;
        signal[c] = blocked * dryGain * control.pattern[c];
    }
}

// The resonator's ringing mixed into a frame's signal.
[[gnu::always_inline]] inline void mixRinging (const FrameControl& control, const float* ringing, float* x) noexcept
{
    const auto mixLeft = std::clamp (control.resonanceTrim.left * control.resonance, 0.0f, 1.0f);
    const auto mixRight = std::clamp (control.resonanceTrim.right * control.resonance, 0.0f, 1.0f);
    x[0] += (2.0f * ringing[0] - x[0]) * mixLeft;
    x[1] += (2.0f * ringing[1] - x[1]) * mixRight;
}

// The resonator; its ringing stops as soon as the amount reaches 0.
[[gnu::always_inline]] inline void resonatorFrame (LayerProcessor& p, const LayerSettings& layer, const FrameControl& control, float* x) noexcept
{
    const auto resonanceLane = control.resonance;

    if (resonanceLane > effectThreshold)
    {
        p.resonatorActive = true;
        float ringing[2] {};
        p.processResonator (ringing, x, layer, control.semitones);
        mixRinging (control, ringing, x);
    }
    else if (p.resonatorActive)
    {
        p.resetResonator();
        p.resonatorActive = false;
    }
}

// The echo, ducked by the level detector as it stood after its frame; its
// tone takes new coefficients from the frames that refresh them.
[[gnu::always_inline]] inline void echoFrame (LayerProcessor& p, const FrameControl& control, const float* x, FrameTail& tail) noexcept
{
    if (control.refresh)
        scheduleEchoToneCoefficient (p, control.echoTone);

    EchoParameters echo;
    echo.amount = control.echoAmount;
    echo.timeMs = control.echoTimeMs;
    echo.spread = control.echoSpread;
    echo.regen = control.echoRegen;
    echo.duck = control.echoDuck;
    p.levelEnvelope = control.levelEnvelope;
    tail.x[0] = processEcho (p, 0, x[0], echo, control.delayTrim.left);
    tail.x[1] = processEcho (p, 1, x[1], echo, control.delayTrim.right);
}

// Whether a frame plays any stage that runs as a call of its own.
inline bool playsCalledStages (const FrameControl& control) noexcept
{
    return control.playing
           && (control.ember > effectThreshold || control.distortion > effectThreshold || control.phaser > effectThreshold
               || control.resonance > effectThreshold);
}

// Stretches shorter than this take the chorus, the resonator and the echo
// frame by frame, where the run forms' setup would cost more than it saves.
inline constexpr std::size_t shortStretch = 8;

template <bool synth>
inline void signalStagesOf (LayerProcessor& p, const LayerSettings& layer, FrameControl* controls, const float* input,
                            float* signal, FrameTail* tails, std::size_t frames) noexcept
{
    const auto stageByStage = std::any_of (controls, controls + frames, playsCalledStages);

    if (! stageByStage)
    {
        for (std::size_t k = 0; k < frames; ++k)
        {
            auto& control = controls[k];
            auto* x = signal + 2 * k;
            inputFrame (p, control, input + 2 * k, x);

            if (! control.playing)
                continue;

            distortionFrame (p, control, x);
            chorusFrame (p, control, x);
            phaserFrame (p, control, x);
            toneFrame<synth> (p, layer, control, x);
            resonatorFrame (p, layer, control, x);
            echoFrame (p, control, x, tails[k]);
        }

        return;
    }

    for (std::size_t k = 0; k < frames; ++k)
        inputFrame (p, controls[k], input + 2 * k, signal + 2 * k);

    const auto eachPlaying = [&] (auto&& stage)
    {
        for (std::size_t k = 0; k < frames; ++k)
            if (controls[k].playing)
                stage (controls[k], signal + 2 * k, k);
    };

    // The effects take each stretch of playing frames in one call.
    const auto eachPlayingStretch = [&] (auto&& stage)
    {
        for (std::size_t k = 0; k < frames;)
        {
            if (! controls[k].playing)
            {
                ++k;
                continue;
            }

            auto end = k;

            while (end < frames && controls[end].playing)
                ++end;

            stage (k, end - k);
            k = end;
        }
    };

    std::array<float, layerRunPiece> amounts, feedbacks, depths, lefts, rights;
    std::array<double, layerRunPiece> phases;
    std::array<bool, layerRunPiece> refreshes;

    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& control = controls[first + j];
            amounts[j] = control.ember;
            lefts[j] = control.emberTrim.left;
            rights[j] = control.emberTrim.right;
        }

        processEmberRun (p, signal + 2 * first, amounts.data(), lefts.data(), rights.data(), static_cast<int> (count));

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& control = controls[first + j];
            amounts[j] = control.distortion;
            lefts[j] = control.driveTrim.left;
            rights[j] = control.driveTrim.right;
        }

        processDistortionRun (p, signal + 2 * first, amounts.data(), lefts.data(), rights.data(), static_cast<int> (count));
    });

    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        if (count < shortStretch)
        {
            for (auto k = first; k < first + count; ++k)
                chorusFrame (p, controls[k], signal + 2 * k);

            return;
        }

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& control = controls[first + j];
            amounts[j] = control.chorus;
            depths[j] = control.chorusDepth;
            phases[j] = control.chorusPhase;
            lefts[j] = control.chorusTrim.left;
            rights[j] = control.chorusTrim.right;
        }

        processChorusRun (p, signal + 2 * first, amounts.data(), depths.data(), phases.data(), lefts.data(), rights.data(),
                          static_cast<int> (count));
    });

    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& control = controls[first + j];
            amounts[j] = control.phaser;
            feedbacks[j] = control.phaserFeedback;
            lefts[j] = control.phaserTrim.left;
            rights[j] = control.phaserTrim.right;
            refreshes[j] = control.refresh;
            // The phase is set only on frames that refresh.
            phases[j] = control.refresh ? control.phaserPhase : 0.0;
        }

        processPhaserRun (p, signal + 2 * first, amounts.data(), feedbacks.data(), lefts.data(), rights.data(),
                          refreshes.data(), phases.data(), static_cast<int> (count));
    });
    eachPlaying ([&] (FrameControl& control, float* x, std::size_t) { toneFrame<synth> (p, layer, control, x); });

    // The resonator over each stretch of frames where it rings, frame by
    // frame where it rests.
    std::array<float, 2 * layerRunPiece> ringing;
    std::array<float, layerRunPiece> pitches;

    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        if (count < shortStretch)
        {
            for (auto k = first; k < first + count; ++k)
                resonatorFrame (p, layer, controls[k], signal + 2 * k);

            return;
        }

        for (auto k = first; k < first + count;)
        {
            if (! (controls[k].resonance > effectThreshold))
            {
                resonatorFrame (p, layer, controls[k], signal + 2 * k);
                ++k;
                continue;
            }

            auto end = k;

            for (; end < first + count && controls[end].resonance > effectThreshold; ++end)
                pitches[end - k] = controls[end].semitones;

            p.resonatorActive = true;
            p.resonator.processRun (ringing.data(), signal + 2 * k, pitches.data(), static_cast<int> (end - k), layer);

            for (auto j = k; j < end; ++j)
                mixRinging (controls[j], ringing.data() + 2 * (j - k), signal + 2 * j);

            k = end;
        }
    });

    std::array<float, layerRunPiece> times, spreads, regens, ducks, levels, tones;

    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        if (count < shortStretch)
        {
            for (auto k = first; k < first + count; ++k)
                echoFrame (p, controls[k], signal + 2 * k, tails[k]);

            return;
        }

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& control = controls[first + j];
            amounts[j] = control.echoAmount;
            times[j] = control.echoTimeMs;
            spreads[j] = control.echoSpread;
            regens[j] = control.echoRegen;
            ducks[j] = control.echoDuck;
            levels[j] = control.levelEnvelope;
            lefts[j] = control.delayTrim.left;
            rights[j] = control.delayTrim.right;
            refreshes[j] = control.refresh;
            // The tone is set only on frames that refresh.
            tones[j] = control.refresh ? control.echoTone : 0.0f;
        }

        const EchoFrames echo { amounts.data(), times.data(), spreads.data(), regens.data(), ducks.data(), levels.data(),
                                lefts.data(), rights.data(), refreshes.data(), tones.data() };
        processEchoRun (p, signal + 2 * first, echo, static_cast<int> (count));

        for (std::size_t j = 0; j < count; ++j)
        {
            tails[first + j].x[0] = signal[2 * (first + j)];
            tails[first + j].x[1] = signal[2 * (first + j) + 1];
        }
    });
}

// Every stage from the input to the echo, over `frames` frames whose control
// is worked out; leaves each playing frame's signal in its tail.
inline void signalStages (LayerProcessor& p, const LayerSettings& layer, FrameControl* controls, const float* input, float* signal,
                          FrameTail* tails, std::size_t frames) noexcept
{
    if (layer.engine == 5)
        signalStagesOf<true> (p, layer, controls, input, signal, tails, frames);
    else
        signalStagesOf<false> (p, layer, controls, input, signal, tails, frames);
}
} // namespace zunor::chain
