#pragma once

#include "engine/layer/LayerChainControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The stages of the layer chain that carry the audio up to the reverb. Every
// stage keeps a state of its own and reads of the other stages only the
// frame's control and the signal the stage before it left, so taking each
// stage through a whole run of frames in turn gives the numbers that taking
// every frame through all the stages gives, and keeps the effects' own
// loops tight where they play. `signal` holds the run's left/right pairs.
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
// and the exit fade, over a piece. The input meter moves on every frame,
// playing or not; it is kept in a register through the piece.
[[gnu::always_inline]] inline void inputStage (LayerProcessor& p, const FrameControl* controls, const float* input, float* signal,
                                               std::size_t frames) noexcept
{
    auto peak = p.inputPeak;
    const auto decay = p.meterDecay;
    std::size_t k = 0;

#if defined(__GNUC__) && defined(__SSE2__)
    // Two frames at a time while both play on: the same operations, the
    // cleaning and the exit fade side by side, the meter frame by frame.
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));
    const Masks magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    const Floats largest { 3.40282347e+38f, 3.40282347e+38f, 3.40282347e+38f, 3.40282347e+38f };

    for (; k + 2 <= frames; k += 2)
    {
        const auto& first = controls[k];
        const auto& second = controls[k + 1];

        if (! (first.playing && second.playing) || first.ended || second.ended)
            break;

        Floats x;
        std::memcpy (&x, input + 2 * k, sizeof (x));
        const auto magnitude = (Floats) ((Masks) x & magnitudeBits);
        const auto finite = magnitude <= largest;
        x = (Floats) ((Masks) x & finite);
        const auto clean = (Floats) ((Masks) magnitude & finite);
        peak = largerOf (peak * decay, largerOf (clean[0], clean[1]));
        peak = largerOf (peak * decay, largerOf (clean[2], clean[3]));
        const auto y = x * Floats { first.exitGain, first.exitGain, second.exitGain, second.exitGain };
        std::memcpy (signal + 2 * k, &y, sizeof (y));
    }
#endif

    for (; k < frames; ++k)
    {
        const auto& control = controls[k];

        // A non-finite source sample would poison every filter state for the rest of the take.
        float in[2] { finiteOrZero (input[2 * k]), finiteOrZero (input[2 * k + 1]) };
        peak = largerOf (peak * decay, largerOf (std::abs (in[0]), std::abs (in[1])));

        if (! control.playing)
            continue;

        if (control.ended)
            in[0] = in[1] = 0.0f;

        // Without an exit fade the gain is 1, which leaves every sample as it is.
        signal[2 * k] = in[0] * control.exitGain;
        signal[2 * k + 1] = in[1] * control.exitGain;
    }

    p.inputPeak = peak;
}

[[gnu::always_inline]] inline void chorusFrame (LayerProcessor& p, const FrameControl& control, float* x) noexcept
{
    x[0] = processChorus (p, 0, x[0], control.chorus, control.chorusDepth, control.chorusPhase, control.chorusTrim.left);
    x[1] = processChorus (p, 1, x[1], control.chorus, control.chorusDepth, control.chorusPhase, control.chorusTrim.right);
}

#if defined(__GNUC__) && defined(__SSE2__) && defined(__x86_64__)
#define ZUNOR_TONE_LANES 1
#else
#define ZUNOR_TONE_LANES 0
#endif

#if ZUNOR_TONE_LANES
namespace toneLanes
{
    // Left and right in the low two lanes; the high two carry zeros.
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));

    // One 8-byte move each way: a pair copied into a zeroed vector through
    // memory would make the next full-width read wait on two stores.
    inline Floats loadPair (const float* source) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, source, sizeof (bits));
        return (Floats) _mm_cvtsi64_si128 (static_cast<long long> (bits));
    }

    inline void storePair (float* destination, Floats v) noexcept
    {
        const auto bits = static_cast<std::uint64_t> (_mm_cvtsi128_si64 ((__m128i) v));
        std::memcpy (destination, &bits, sizeof (bits));
    }

    inline Floats magnitude (Floats v) noexcept
    {
        const Masks bits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
        return (Floats) ((Masks) v & bits);
    }
} // namespace toneLanes
#endif

// Over the playing frames of a piece: the pulse gate, the level detector,
// the tone filter and DC blocker, then the dry and pattern gains. The
// filter states and the detector stay in registers through the piece, both
// channels side by side, each channel's arithmetic as it stands per sample.
template <bool synth>
[[gnu::always_inline]] inline void toneStage (LayerProcessor& p, const LayerSettings& layer, FrameControl* controls, float* signal,
                                              std::size_t frames) noexcept
{
    auto envelope = p.levelEnvelope;
    const auto attack = p.envelopeAttack;
    const auto release = p.envelopeRelease;

#if ZUNOR_TONE_LANES
    using namespace toneLanes;
    auto s1 = loadPair (synth ? p.svfS1.data() : p.toneLowPass1.data());
    auto s2 = loadPair (synth ? p.svfS2.data() : p.toneLowPass2.data());
    auto dcInput = loadPair (p.dcInput.data());
    auto dcOutput = loadPair (p.dcOutput.data());

    for (std::size_t k = 0; k < frames; ++k)
    {
        auto& control = controls[k];

        if (! control.playing)
            continue;

        auto* pair = signal + 2 * k;
        const auto x = loadPair (pair) * loadPair (control.gate);
        const auto pattern = loadPair (control.pattern);
        const auto dryGain = control.dryGain;
        const auto gated = magnitude (pattern * x);
        const auto level = largerOf (gated[1], gated[0]) * dryGain;
        envelope = (envelope - level) * (level > envelope ? attack : release) + level;
        control.levelEnvelope = envelope;

        if (control.refresh)
            refreshToneFilter (p, layer, control);

        Floats y;

        if constexpr (synth)
        {
            const auto a1 = p.svfA1;
            const auto a2 = p.svfA2;
            const auto a3 = p.svfA3;
            const auto t3 = x - s2;
            const auto t1 = a1 * s1 + a2 * t3;
            const auto t2 = s2 + a2 * s1 + a3 * t3;
            s1 = 2.0f * t1 - s1;
            s2 = 2.0f * t2 - s2;
            y = t2 * p.svfGain;
        }
        else
        {
            const auto coefficient = p.toneCoefficient;
            s1 = s1 + (x - s1) * coefficient;
            s2 = s2 + (s1 - s2) * coefficient;
            y = s2;
        }

        const auto blocked = (y + dcOutput - dcInput) * p.dcPole;
        dcInput = y;
        dcOutput = blocked;
        storePair (pair, blocked * dryGain * pattern);
    }

    storePair (synth ? p.svfS1.data() : p.toneLowPass1.data(), s1);
    storePair (synth ? p.svfS2.data() : p.toneLowPass2.data(), s2);
    storePair (p.dcInput.data(), dcInput);
    storePair (p.dcOutput.data(), dcOutput);
#else
    for (std::size_t k = 0; k < frames; ++k)
    {
        auto& control = controls[k];

        if (! control.playing)
            continue;

        auto* pair = signal + 2 * k;
        float x[2] { pair[0] * control.gate[0], pair[1] * control.gate[1] };
        const auto dryGain = control.dryGain;
        const auto level = largerOf (std::abs (control.pattern[1] * x[1]), std::abs (control.pattern[0] * x[0])) * dryGain;
        envelope = (envelope - level) * (level > envelope ? attack : release) + level;
        control.levelEnvelope = envelope;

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
            pair[c] = blocked * dryGain * control.pattern[c];
        }
    }
#endif

    p.levelEnvelope = envelope;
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

// Stretches shorter than this take the chorus, the resonator and the echo
// frame by frame, where the run forms' setup would cost more than it saves.
inline constexpr std::size_t shortStretch = 8;

// The left/right pairs of a stretch written into a stage's two delay lines,
// through `lefts` and `rights`.
inline void recordStretch (std::array<StampedDelayLine, 2>& lines, const float* pairs, std::size_t count,
                           std::array<float, layerRunPiece>& lefts, std::array<float, layerRunPiece>& rights) noexcept
{
    for (std::size_t j = 0; j < count; ++j)
    {
        lefts[j] = pairs[2 * j];
        rights[j] = pairs[2 * j + 1];
    }

    lines[0].writeBlock (lefts.data(), count);
    lines[1].writeBlock (rights.data(), count);
}

// A resonator that no frame of a piece rings: the first playing frame
// stops its ringing, which leaves nothing for the others to do.
inline void restResonator (LayerProcessor& p, const PieceTail& piece, std::size_t frames) noexcept
{
    if (! p.resonatorActive)
        return;

    for (std::size_t k = 0; k < frames; ++k)
        if (piece.playing[k])
        {
            p.resetResonator();
            p.resonatorActive = false;
            return;
        }
}

// The last frame of the stretch that refreshes the coefficients, or `end`
// where none does; `last` is the piece's last such frame (the piece's size
// where none does), which mostly answers at once.
inline std::size_t lastRefreshOf (const FrameControl* controls, std::size_t last, std::size_t first, std::size_t end) noexcept
{
    if (last < end)
        return last >= first ? last : end;

    if (last == PieceTail::size)
        return end;

    for (auto k = end; k-- > first;)
        if (controls[k].refresh)
            return k;

    return end;
}

// `piece` tells which frames play and the effects some frame plays; the
// stages no frame plays take the short forms that leave their state as
// the frames would.
template <bool synth>
inline void signalStagesOf (LayerProcessor& p, const LayerSettings& layer, FrameControl* controls, const float* input,
                            float* signal, FrameTail* tails, std::size_t frames, const PieceTail& piece) noexcept
{
    const auto played = piece.playedEffects;
    inputStage (p, controls, input, signal, frames);

    // The effects take each stretch of playing frames in one call. The
    // stretches are found once for all the stages.
    std::array<std::size_t, layerRunPiece> stretchFirst, stretchCount;
    std::size_t stretches = 0;
    const auto& playing = piece.playing;

    for (std::size_t k = 0; k < frames;)
    {
        if (! playing[k])
        {
            ++k;
            continue;
        }

        auto end = k;

        while (end < frames && playing[end])
            ++end;

        stretchFirst[stretches] = k;
        stretchCount[stretches] = end - k;
        ++stretches;
        k = end;
    }

    const auto eachPlayingStretch = [&] (auto&& stage)
    {
        for (std::size_t i = 0; i < stretches; ++i)
            stage (stretchFirst[i], stretchCount[i]);
    };

    std::array<float, layerRunPiece> amounts, feedbacks, depths, lefts, rights;
    std::array<double, layerRunPiece> phases;
    std::array<bool, layerRunPiece> refreshes;

    // A stage that no frame plays changes only what its run would change on
    // such frames: the drive is marked at rest, the chorus records its
    // input, the phaser keeps the last refresh for when it plays again.
    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        if ((played & playedEmber) != 0)
        {
            for (std::size_t j = 0; j < count; ++j)
            {
                const auto& control = controls[first + j];
                amounts[j] = control.ember;
                lefts[j] = control.emberTrim.left;
                rights[j] = control.emberTrim.right;
            }

            processEmberRun (p, signal + 2 * first, amounts.data(), lefts.data(), rights.data(), static_cast<int> (count));
        }

        if ((played & playedDistortion) == 0)
        {
            p.distortionActive = false;
            return;
        }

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
        // A chorus at rest only records its input.
        if ((played & playedChorus) == 0)
        {
            recordStretch (p.chorusLines, signal + 2 * first, count, lefts, rights);
            return;
        }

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
        if ((played & playedPhaser) == 0)
        {
            if (const auto k = lastRefreshOf (controls, piece.lastRefresh, first, first + count); k < first + count)
                schedulePhaserCoefficients (p, controls[k].phaserPhase);

            return;
        }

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
    toneStage<synth> (p, layer, controls, signal, frames);

    // The resonator over each stretch of frames where it rings, frame by
    // frame where it rests; a piece where no frame rings only stops it.
    std::array<float, 2 * layerRunPiece> ringing;
    std::array<float, layerRunPiece> pitches;

    const auto resonatorStretch = [&] (std::size_t first, std::size_t count)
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
    };

    if ((played & playedResonator) != 0)
        eachPlayingStretch (resonatorStretch);
    else
        restResonator (p, piece, frames);

    std::array<float, layerRunPiece> times, spreads, regens, ducks, levels, tones;

    eachPlayingStretch ([&] (std::size_t first, std::size_t count)
    {
        if (count < shortStretch)
        {
            for (auto k = first; k < first + count; ++k)
                echoFrame (p, controls[k], signal + 2 * k, tails[k]);

            return;
        }

        const auto echoPlays = (played & playedEcho) != 0;

        // An echo that no frame plays leaves the signal as it is and only
        // moves what processEchoRun moves on such frames: the last refresh
        // is the tone's pending one, the tone filter rests at 0, the level
        // detector is the last frame's, and the lines record the signal.
        if (! echoPlays)
        {
            if (const auto k = lastRefreshOf (controls, piece.lastRefresh, first, first + count); k < first + count)
                scheduleEchoToneCoefficient (p, controls[k].echoTone);

            p.echoToneState = {};
            p.levelEnvelope = controls[first + count - 1].levelEnvelope;
            recordStretch (p.echoLines, signal + 2 * first, count, lefts, rights);

            for (std::size_t j = 0; j < count; ++j)
            {
                tails[first + j].x[0] = signal[2 * (first + j)];
                tails[first + j].x[1] = signal[2 * (first + j) + 1];
            }

            return;
        }

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto& control = controls[first + j];
            amounts[j] = control.echoAmount;
            levels[j] = control.levelEnvelope;
            refreshes[j] = control.refresh;
            // The tone is set only on frames that refresh.
            tones[j] = control.refresh ? control.echoTone : 0.0f;

            // Where no frame plays the echo, its run reads nothing more.
            if (echoPlays)
            {
                times[j] = control.echoTimeMs;
                spreads[j] = control.echoSpread;
                regens[j] = control.echoRegen;
                ducks[j] = control.echoDuck;
                lefts[j] = control.delayTrim.left;
                rights[j] = control.delayTrim.right;
            }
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
                          FrameTail* tails, std::size_t frames, const PieceTail& piece) noexcept
{
    if (layer.engine == 5)
        signalStagesOf<true> (p, layer, controls, input, signal, tails, frames, piece);
    else
        signalStagesOf<false> (p, layer, controls, input, signal, tails, frames, piece);
}
} // namespace zunor::chain
