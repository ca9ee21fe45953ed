#pragma once

#include "engine/ProcessorFeatures.h"
#include "engine/layer/LayerChainControl.h"
#include "engine/layer/SinePairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define ZUNOR_OUTPUT_LANES 1
#else
#define ZUNOR_OUTPUT_LANES 0
#endif

// The layer chain after its reverb: the wet mix beside the dry switch, then
// width, pan, level, trims, the guard against non-finite samples and the
// output meter.
namespace zunor::chain
{
inline bool reverbPlays (const PieceTail& tail, std::size_t k) noexcept
{
    return tail.playing[k] && tail.spaceLane[k] > effectThreshold;
}

// Frame k of a piece, whose reverb has run (its wet is in `tail`) and whose
// signal before the reverb is `signal`; `peak` is the output meter, which
// falls by `decay` on every frame.
[[gnu::always_inline]] inline void outputFrame (const LayerSettings& layer, const PieceTail& tail, const FrameTail& signal,
                                                std::size_t k, float* out, float& peak, float decay) noexcept
{
    peak *= decay;

    if (! tail.playing[k])
    {
        out[0] = 0.0f;
        out[1] = 0.0f;
        return;
    }

    float x[2];
    x[0] = tail.spaceLane[k] * 1.5f * tail.spaceTrimLeft[k] * tail.wet[2 * k] + tail.reverbDry[k] * signal.x[0];
    x[1] = tail.spaceLane[k] * 1.5f * tail.spaceTrimRight[k] * tail.wet[2 * k + 1] + tail.reverbDry[k] * signal.x[1];

    const auto widthLane = tail.widthLane[k];

    if (widthLane != 1.0f)
    {
        const auto mid = 0.5f * (x[0] + x[1]);
        const auto side = 0.5f * (x[0] - x[1]) * widthLane;
        const auto left = x[0] + tail.widthTrimLeft[k] * (mid + side - x[0]);
        const auto right = x[1] + tail.widthTrimRight[k] * (mid - side - x[1]);
        x[0] = left;
        x[1] = right;
    }

    auto pan = tail.panLane[k];

    if (layer.engine != 3)
    {
        const auto angle = (0.36 * tail.cv[k] + 0.18) * twoPi * tail.elapsed[k] + 1.79 * layer.engine;

        // Without motion the wobble is a signed zero, which leaves the pan as it is.
        if (tail.motionLane[k] != 0.0f || ! std::isfinite (angle))
        {
            const auto wobble = sineOf (angle) * tail.motionLane[k] * 0.14;
            pan = std::clamp (pan + (1.0f - std::abs (pan)) * static_cast<float> (wobble), -1.0f, 1.0f);
        }
    }

    out[0] = std::sqrt (1.0f - pan) * x[0] * tail.levelLane[k] * tail.trimLeft[k];
    out[1] = std::sqrt (1.0f + pan) * x[1] * tail.levelLane[k] * tail.trimRight[k];

    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (out[c]))
            out[c] = 0.0f;

    peak = largerOf (peak, largerOf (std::abs (out[0]), std::abs (out[1])));
}

// The meter after one frame's output, as outputFrame moves it.
inline void meterFrame (const float* out, float& peak, float decay) noexcept
{
    peak *= decay;
    peak = largerOf (peak, largerOf (std::abs (out[0]), std::abs (out[1])));
}

#if ZUNOR_OUTPUT_LANES
namespace outputLanes
{
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (16)));

    inline Floats load (const float* source) noexcept
    {
        Floats v;
        std::memcpy (&v, source, sizeof (v));
        return v;
    }

    // The signals of two frames, left and right of each.
    inline Floats loadPairs (const FrameTail* source) noexcept
    {
        Floats v;
        std::memcpy (&v, source, sizeof (v));
        return v;
    }

    inline Doubles loadDoubles (const double* source) noexcept
    {
        Doubles v;
        std::memcpy (&v, source, sizeof (v));
        return v;
    }

    inline Floats magnitude (Floats v) noexcept
    {
        const Masks bits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
        return (Floats) ((Masks) v & bits);
    }

    inline Floats select (Masks mask, Floats a, Floats b) noexcept
    {
        return (Floats) (((Masks) a & mask) | ((Masks) b & ~mask));
    }
} // namespace outputLanes

// The pan's wobble of frames k to k + 3 as outputFrame works it out, two
// frames at a time: false, with nothing written, where an angle is beyond
// the inline sine.
[[gnu::always_inline]] inline bool wobblePairs (const PieceTail& tail, std::size_t k, double turn, outputLanes::Floats& wobble) noexcept
{
    using namespace outputLanes;
    const auto cv = load (&tail.cv[k]);
    const Doubles cvLow { cv[0], cv[1] };
    const Doubles cvHigh { cv[2], cv[3] };
    const auto angleLow = (0.36 * cvLow + 0.18) * twoPi * loadDoubles (&tail.elapsed[k]) + turn;
    const auto angleHigh = (0.36 * cvHigh + 0.18) * twoPi * loadDoubles (&tail.elapsed[k + 2]) + turn;
    const auto reach = _mm_and_pd (_mm_cmplt_pd ((__m128d) angleLow, _mm_set1_pd (4.0e5)),
                                   _mm_cmpgt_pd ((__m128d) angleLow, _mm_set1_pd (-4.0e5)));
    const auto reachHigh = _mm_and_pd (_mm_cmplt_pd ((__m128d) angleHigh, _mm_set1_pd (4.0e5)),
                                       _mm_cmpgt_pd ((__m128d) angleHigh, _mm_set1_pd (-4.0e5)));

    // Finite angles within the inline sine's reach: the wobble plays
    // wherever there is motion.
    if (_mm_movemask_pd (_mm_and_pd (reach, reachHigh)) != 3)
        return false;

    const auto motion = load (&tail.motionLane[k]);
    const Doubles motionLow { motion[0], motion[1] };
    const Doubles motionHigh { motion[2], motion[3] };
    const auto wobbleLow = (Doubles) sineOfPair ((__m128d) angleLow) * motionLow * 0.14;
    const auto wobbleHigh = (Doubles) sineOfPair ((__m128d) angleHigh) * motionHigh * 0.14;
    wobble = (Floats) _mm_movelh_ps (_mm_cvtpd_ps ((__m128d) wobbleLow), _mm_cvtpd_ps ((__m128d) wobbleHigh));
    return true;
}

#if ZUNOR_SINE_QUADS
// The pan's wobble of frames k to k + 3 with their angles in one AVX2
// register, the operations outputFour takes two frames at a time: false,
// with nothing written, where an angle is beyond the inline sine. For
// callers that have checked the processor has AVX2.
ZUNOR_SINE_QUADS_KERNEL inline bool wobbleQuad (const PieceTail& tail, std::size_t k, double turn, float* wobble) noexcept
{
    const auto cv = _mm256_cvtps_pd (_mm_loadu_ps (&tail.cv[k]));
    const auto elapsed = _mm256_loadu_pd (&tail.elapsed[k]);
    const auto angle = _mm256_add_pd (
        _mm256_mul_pd (_mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (0.36), cv), _mm256_set1_pd (0.18)),
                                      _mm256_set1_pd (twoPi)),
                       elapsed),
        _mm256_set1_pd (turn));
    const auto reach = _mm256_and_pd (_mm256_cmp_pd (angle, _mm256_set1_pd (4.0e5), _CMP_LT_OQ),
                                      _mm256_cmp_pd (angle, _mm256_set1_pd (-4.0e5), _CMP_GT_OQ));

    if (_mm256_movemask_pd (reach) != 15)
        return false;

    const auto motion = _mm256_cvtps_pd (_mm_loadu_ps (&tail.motionLane[k]));
    _mm_storeu_ps (wobble, _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_mul_pd (sineOfQuad (angle), motion), _mm256_set1_pd (0.14))));
    return true;
}
#endif

// Frames k to k + 3 of a piece, all of which play, as outputFrame gives them
// (the meter aside): the same operations frame by frame, four frames a lane
// each, the wobble's angles four at a time where `quads` (the processor has
// AVX2). False, with nothing written, where an angle of the pan's wobble is
// beyond the inline sine; outputFrame then takes them.
template <bool quads>
[[gnu::always_inline]] inline bool outputFour (const LayerSettings& layer, const PieceTail& tail, const FrameTail* signals,
                                               std::size_t k, float* out) noexcept
{
    using namespace outputLanes;
    static_assert (sizeof (FrameTail) == 2 * sizeof (float), "the signals lie in left/right pairs");
    const auto signalLow = loadPairs (signals + k);
    const auto signalHigh = loadPairs (signals + k + 2);
    const auto wetLow = load (&tail.wet[2 * k]);
    const auto wetHigh = load (&tail.wet[2 * k + 4]);
    const auto space = load (&tail.spaceLane[k]) * 1.5f;
    const auto dry = load (&tail.reverbDry[k]);
    auto left = space * load (&tail.spaceTrimLeft[k]) * __builtin_shufflevector (wetLow, wetHigh, 0, 2, 4, 6)
                + dry * __builtin_shufflevector (signalLow, signalHigh, 0, 2, 4, 6);
    auto right = space * load (&tail.spaceTrimRight[k]) * __builtin_shufflevector (wetLow, wetHigh, 1, 3, 5, 7)
                 + dry * __builtin_shufflevector (signalLow, signalHigh, 1, 3, 5, 7);

    const auto widthLane = load (&tail.widthLane[k]);
    const auto mid = 0.5f * (left + right);
    const auto side = 0.5f * (left - right) * widthLane;
    const auto wide = widthLane != 1.0f;
    const auto wideLeft = left + load (&tail.widthTrimLeft[k]) * (mid + side - left);
    const auto wideRight = right + load (&tail.widthTrimRight[k]) * (mid - side - right);
    left = select (wide, wideLeft, left);
    right = select (wide, wideRight, right);

    auto pan = load (&tail.panLane[k]);

    if (layer.engine != 3)
    {
        const auto turn = 1.79 * layer.engine;
        Floats wobble;

#if ZUNOR_SINE_QUADS
        if constexpr (quads)
        {
            float wobbles[4];

            if (! wobbleQuad (tail, k, turn, wobbles))
                return false;

            wobble = load (wobbles);
        }
        else
#endif
        if (! wobblePairs (tail, k, turn, wobble))
            return false;

        const auto motion = load (&tail.motionLane[k]);
        const auto moved = pan + (1.0f - magnitude (pan)) * wobble;
        // std::clamp's order of tests, so that NaN passes as it does there.
        const Floats low { -1.0f, -1.0f, -1.0f, -1.0f };
        const Floats high { 1.0f, 1.0f, 1.0f, 1.0f };
        const auto clamped = select (moved < low, low, select (high < moved, high, moved));
        pan = select (motion != 0.0f, clamped, pan);
    }

    const auto level = load (&tail.levelLane[k]);
    auto outLeft = (Floats) _mm_sqrt_ps ((__m128) (1.0f - pan)) * left * level * load (&tail.trimLeft[k]);
    auto outRight = (Floats) _mm_sqrt_ps ((__m128) (1.0f + pan)) * right * level * load (&tail.trimRight[k]);
    const Floats largest { 3.40282347e+38f, 3.40282347e+38f, 3.40282347e+38f, 3.40282347e+38f };
    const Floats zero {};
    outLeft = select (magnitude (outLeft) <= largest, outLeft, zero);
    outRight = select (magnitude (outRight) <= largest, outRight, zero);

    const auto outLow = __builtin_shufflevector (outLeft, outRight, 0, 4, 1, 5);
    const auto outHigh = __builtin_shufflevector (outLeft, outRight, 2, 6, 3, 7);
    std::memcpy (out, &outLow, sizeof (outLow));
    std::memcpy (out + 4, &outHigh, sizeof (outHigh));
    return true;
}
#endif

// Every frame of a piece, whose reverb has run.
template <bool quads>
[[gnu::always_inline]] inline void outputPieceOf (LayerProcessor& p, const LayerSettings& layer, const PieceTail& tail,
                                                  const FrameTail* signals, std::size_t frames, float* out) noexcept
{
    std::size_t k = 0;
    // The meter stays in a register through the piece.
    auto peak = p.outputPeak;
    const auto decay = p.meterDecay;

#if ZUNOR_OUTPUT_LANES
    for (; k + 4 <= frames; k += 4)
    {
        const auto playing = tail.playing[k] && tail.playing[k + 1] && tail.playing[k + 2] && tail.playing[k + 3];

        if (playing && outputFour<quads> (layer, tail, signals, k, out + 2 * k))
        {
            for (std::size_t j = k; j < k + 4; ++j)
                meterFrame (out + 2 * j, peak, decay);
        }
        else
        {
            for (std::size_t j = k; j < k + 4; ++j)
                outputFrame (layer, tail, signals[j], j, out + 2 * j, peak, decay);
        }
    }
#endif

    for (; k < frames; ++k)
        outputFrame (layer, tail, signals[k], k, out + 2 * k, peak, decay);

    p.outputPeak = peak;
}

#if ZUNOR_OUTPUT_LANES && ZUNOR_SINE_QUADS
// The piece with the wobble's angles four at a time, in one function of its
// own built for AVX2, so that the wobble's code folds into its loop.
[[gnu::noinline]] ZUNOR_SINE_QUADS_KERNEL inline void outputPieceQuads (LayerProcessor& p, const LayerSettings& layer,
                                                                        const PieceTail& tail, const FrameTail* signals,
                                                                        std::size_t frames, float* out) noexcept
{
    outputPieceOf<true> (p, layer, tail, signals, frames, out);
}
#endif

[[gnu::always_inline]] inline void outputPiece (LayerProcessor& p, const LayerSettings& layer, const PieceTail& tail,
                                                const FrameTail* signals, std::size_t frames, float* out) noexcept
{
#if ZUNOR_OUTPUT_LANES && ZUNOR_SINE_QUADS
    static const auto quads = processorHasAvx2();

    // Fewer than four frames (the sample form's one) take no quads.
    if (quads && layer.engine != 3 && frames >= 4)
    {
        outputPieceQuads (p, layer, tail, signals, frames, out);
        return;
    }
#endif

    outputPieceOf<false> (p, layer, tail, signals, frames, out);
}
} // namespace zunor::chain
