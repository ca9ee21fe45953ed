/*
 * Rings a stereo signal through a parallel bank of two-pole resonators and returns their weighted
 * sum. For each sample followTargets glides root, decay, damping and spread towards the layer's
 * settings, and on every 32nd sample updateCoefficients turns them into filter coefficients.
 * processFrame then runs the recursion with the paired coefficients and the two remembered outputs
 * of each mode. prepare sets the rate that the smoothing and the pole radii rest on, so it comes
 * before processing; process and processRun share processFrame and therefore give the same
 * numbers.
 */
#include "engine/layer/LayerResonator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
    // Multiples of the root, one row per structure. Each row starts at 1.0, so the first mode sits
    // on the root and the damping never shortens its ring.
    constexpr std::array<std::array<double, LayerResonator::numModes>, 3> modeRatios { {
        { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 },                               // Harmonic
        { 1.0, 1.41421356237, 1.932, 2.606, 3.478, 4.08 },               // Metal
        { 1.0, 2.32, 3.43, 4.63, 5.88, 7.28 },                           // Glass
    } };

    constexpr double twoPi = 6.283185307179586476925286766559;

    // std::clamp hands NaN back unchanged, so the finite test has to come first. Infinity becomes
    // silence too, not 32.
    float clampedInput (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -32.0f, 32.0f) : 0.0f;
    }

    // Unlike ==, this treats a NaN as equal to the same NaN and tells 0.0 from -0.0.
    bool sameBits (double a, double b) noexcept
    {
        return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
    }
} // namespace

void LayerResonator::prepare (double sampleRate) noexcept
{
    rate = std::clamp (std::isfinite (sampleRate) ? sampleRate : 48000.0, 8000.0, 192000.0);
    // At 48000 Hz this is exp(-1/960), about 0.99896: a step is 63% done after 960 samples.
    smoothing = std::exp (-1.0 / (0.02 * rate));
    // The pole radii depend on the rate, which is not among the compared inputs, so a new rate
    // must invalidate them here.
    coefficientInputs.valid = false;
    reset();
}

void LayerResonator::reset() noexcept
{
    y1.fill ({});
    y2.fill ({});

    counter = 0;
    firstSample = true;
}

[[gnu::always_inline]] inline void LayerResonator::followTargets (const LayerSettings& layer, float semitones) noexcept
{
    const auto frequency = static_cast<double> (layer.resonatorFrequency);
    auto targetRoot = frequency;

    if (layer.resonatorFollowPitch)
    {
        // The pitch often holds still for long stretches.
        if (! (semitones == pitchRatioSemitones))
        {
            // 12 semitones give 2 and -12 give 0.5. The negated comparison also holds for NaN, so
            // a NaN pitch never counts as already converted.
            pitchRatio = std::exp2 (static_cast<double> (semitones) / 12.0);
            pitchRatioSemitones = semitones;
        }

        targetRoot = pitchRatio * frequency;
    }

    // A non-finite pitch would leave the smoothed root stuck at NaN until the next reset.
    if (! std::isfinite (targetRoot))
        targetRoot = frequency;

    targetRoot = std::clamp (targetRoot, 20.0, 0.35 * rate);

    const auto targetDecay = static_cast<double> (layer.resonatorDecay);
    const auto targetDamping = static_cast<double> (layer.resonatorDamping);
    const auto targetSpread = static_cast<double> (layer.resonatorSpread);

    // Without this branch the first sample after a reset would glide from the values left by
    // earlier sound.
    if (firstSample)
    {
        root = targetRoot;
        decay = targetDecay;
        damping = targetDamping;
        spread = targetSpread;
        structure = std::clamp (static_cast<int> (layer.resonatorMode), 0, 2);
        updateCoefficients();
        firstSample = false;
    }
    else
    {
        root = (root - targetRoot) * smoothing + targetRoot;
        decay = (decay - targetDecay) * smoothing + targetDecay;
        damping = (damping - targetDamping) * smoothing + targetDamping;
        spread = (spread - targetSpread) * smoothing + targetSpread;
        // The structure is a choice and cannot glide; a new one is heard from the next coefficient
        // refresh.
        structure = std::clamp (static_cast<int> (layer.resonatorMode), 0, 2);

        // Counter 0 belongs to the first sample, which has refreshed already, so the next
        // refreshes fall on 32, 64 and so on.
        if (counter % 32 == 0)
            updateCoefficients();
    }
}

[[gnu::always_inline]] inline void LayerResonator::processFrame (float* out, const float* input, const LayerSettings& layer,
                                                                 float semitones) noexcept
{
    followTargets (layer, semitones);

    const auto left = static_cast<double> (clampedInput (input[0]));
    const auto right = static_cast<double> (clampedInput (input[1]));

#if defined(__SSE2__)
    // Both channels at once, each in its own lane with the scalar order of
    // operations: the same numbers as the loop below.
    const auto x = _mm_set_pd (right, left);
    const auto limit = _mm_set1_pd (256.0);
    // All bits but the sign: the AND below yields the absolute value.
    const auto magnitudeBits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    auto sum = _mm_setzero_pd();

    for (size_t i = 0; i < (size_t) numModes; ++i)
    {
        // The aligned loads rely on Pair's 16-byte alignment, and on left and right lying next to
        // each other.
        const auto previous = _mm_load_pd (&y1[i].left);
        auto y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_load_pd (&pairedA1[i].left), previous),
                                         _mm_mul_pd (_mm_load_pd (&pairedA2[i].left), _mm_load_pd (&y2[i].left))),
                             _mm_mul_pd (_mm_load_pd (&pairedB0[i].left), x));

        // A lane outside +-256 (or NaN) restarts from silence.
        const auto inside = _mm_cmple_pd (_mm_and_pd (y, magnitudeBits), limit);
        y = _mm_and_pd (y, inside);
        // The mask clears both memories of a failing lane, while the other channel rings on
        // undisturbed.
        _mm_store_pd (&y2[i].left, _mm_and_pd (previous, inside));
        _mm_store_pd (&y1[i].left, y);
        sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (weights[i]), y));
    }

    sum = _mm_max_pd (_mm_min_pd (sum, _mm_set1_pd (32.0)), _mm_set1_pd (-32.0));
    alignas (16) double sums[2];
    _mm_store_pd (sums, sum);
    out[0] = static_cast<float> (sums[0]);
    out[1] = static_cast<float> (sums[1]);
#else
    for (int c = 0; c < 2; ++c)
    {
        const auto x = c == 0 ? left : right;
        auto sum = 0.0;

        for (size_t i = 0; i < (size_t) numModes; ++i)
        {
            auto& previous = c == 0 ? y1[i].left : y1[i].right;
            auto& older = c == 0 ? y2[i].left : y2[i].right;
            const auto& a1 = c == 0 ? pairedA1[i].left : pairedA1[i].right;
            const auto& a2 = c == 0 ? pairedA2[i].left : pairedA2[i].right;
            const auto& b0 = c == 0 ? pairedB0[i].left : pairedB0[i].right;
            auto y = a1 * previous + a2 * older + b0 * x;

            // Also true for NaN and infinity.
            if (! (std::abs (y) <= 256.0))
            {
                // Clearing y alone would let the previous output, which moves into older below,
                // feed the next samples.
                y = 0.0;
                previous = 0.0;
            }

            older = previous;
            previous = y;
            sum += weights[i] * y;
        }

        out[c] = static_cast<float> (std::clamp (sum, -32.0, 32.0));
    }
#endif

    ++counter;
}

void LayerResonator::process (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept
{
    processFrame (out, input, layer, semitones);
}

// The settings hold for the whole run. Each frame reads both inputs before it writes, so outs may
// be the same buffer as inputs.
void LayerResonator::processRun (float* outs, const float* inputs, const float* semitones, int frames,
                                 const LayerSettings& layer) noexcept
{
    for (int f = 0; f < frames; ++f)
        processFrame (outs + 2 * f, inputs + 2 * f, layer, semitones[f]);
}

void LayerResonator::updateCoefficients() noexcept
{
    auto& last = coefficientInputs;
    const auto clampedStructure = std::clamp (structure, 0, 2);
    const auto& ratios = modeRatios[(size_t) clampedStructure];
    // The flags build on each other: the weights need structure and damping, the radii need the
    // decay as well. When just the root moves, only the angles are made again.
    const auto shapeHolds = last.valid && last.structure == clampedStructure && sameBits (last.damping, damping);
    const auto radiiHold = shapeHolds && sameBits (last.decay, decay);
    const auto detuneHolds = last.valid && sameBits (last.spread, spread);

    if (radiiHold && detuneHolds && sameBits (last.root, root))
        return;

    if (! shapeHolds)
    {
        // Higher damping tilts the weights towards the low modes. At 0.35 the exponent is -0.565,
        // so a mode at ratio 2 gets 0.676 before normalising.
        const auto weightExponent = -(0.9 * damping + 0.25);
        auto sumOfSquares = 0.0;

        for (int i = 0; i < numModes; ++i)
        {
            const auto w = std::pow (ratios[(size_t) i], weightExponent);
            weights[(size_t) i] = w;
            sumOfSquares += w * w;
        }

        // Scaling the squares to a sum of one keeps the overall level comparable across structures
        // and dampings.
        const auto norm = std::sqrt (std::max (sumOfSquares, 1.0e-12));

        for (auto& w : weights)
            w /= norm;
    }

    if (! radiiHold)
    {
        for (int i = 0; i < numModes; ++i)
        {
            const auto k = ratios[(size_t) i];
            // Higher modes ring shorter: with decay 1.2 and damping 0.35, ratio 6 gives 1.2 /
            // 1.21, about 0.99 s. The floor of 25 ms keeps the divisor below positive.
            const auto t = std::max (decay / (0.12 * damping * (k - 1.0) + 1.0), 0.025);
            // The radius whose power after t seconds of samples is 0.001, a fall of 60 dB. With t
            // positive it stays below 1, which keeps the recursion stable.
            radii[(size_t) i] = std::exp (std::log (0.001) / (t * rate));
        }
    }

    // A spread of 1 tunes the left channel 0.08 semitones down and the right one as much up.
    if (! detuneHolds)
        for (int c = 0; c < 2; ++c)
            detunes[(size_t) c] = std::exp2 ((c == 0 ? -1.0 : 1.0) * spread * 0.08 / 12.0);

    for (int c = 0; c < 2; ++c)
    {
        const auto detune = detunes[(size_t) c];

        for (int i = 0; i < numModes; ++i)
        {
            const auto k = ratios[(size_t) i];
            // Keeps each mode below half the rate. With the root at 16800 Hz and a rate of 48000,
            // the harmonic modes from ratio 2 up all land on 19200 Hz.
            const auto f = std::clamp (k * root * detune, 20.0, 0.4 * rate);
            const auto q = radii[(size_t) i];
            const auto theta = twoPi * f / rate;

            auto& mode = modes[(size_t) c][(size_t) i];
            mode.a1 = 2.0 * q * std::cos (theta);
            mode.a2 = -q * q;
            // Offsets the resonance gain, which grows as q nears 1, so long and short rings peak
            // near unity.
            mode.b0 = 2.0 * std::sin (theta) * (1.0 - q);
        }
    }

    // processFrame reads only the pairs, so a change to modes has no effect until it is copied
    // here.
    for (size_t i = 0; i < (size_t) numModes; ++i)
    {
        pairedA1[i] = { modes[0][i].a1, modes[1][i].a1 };
        pairedA2[i] = { modes[0][i].a2, modes[1][i].a2 };
        pairedB0[i] = { modes[0][i].b0, modes[1][i].b0 };
    }

    last = { root, decay, damping, spread, clampedStructure, true };
}
} // namespace zunor
