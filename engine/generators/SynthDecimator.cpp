/*
 * Low-pass filters a stereo stream with 63 taps. The constructor lays out the taps from
 * makeDecimatorTaps, push stores one frame, and output computes a filtered frame from the 63
 * latest ones without advancing, so several frames can be pushed per output. The narrow and wide
 * sums group their products alike, and a change to the order in one has to be made in the other.
 */
#include "engine/generators/SynthDecimator.h"

#include "engine/generators/SynthVoiceBankWidest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_DECIMATOR_WIDE 1
// Lets a single function use AVX2 while the rest of the file keeps the build's own target, so
// output has to consult fastestVoiceBankForm before calling it.
#define ZUNOR_DECIMATOR_AVX2 __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_DECIMATOR_WIDE 0
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr std::size_t tapCount = decimatorTapCount;

// Four running sums take the taps in turn and are joined as (0 + 1) + (2 + 3). Floating-point
// addition depends on order, so wideOutput has to follow the same pattern to round alike.
std::pair<float, float> narrowOutput (const double* pairs, const double* taps) noexcept
{
#if defined(__SSE2__)
    const auto add = [pairs, taps] (__m128d sum, std::size_t m)
    { return _mm_add_pd (sum, _mm_mul_pd (_mm_loadu_pd (taps + 2 * m), _mm_loadu_pd (pairs + 2 * m))); };

    auto s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    std::size_t m = 0;

    for (; m + 4 <= tapCount; m += 4)
    {
        s0 = add (s0, m);
        s1 = add (s1, m + 1);
        s2 = add (s2, m + 2);
        s3 = add (s3, m + 3);
    }

    // 63 taps make 15 rounds of four, leaving taps 60, 61 and 62 for the first three sums.
    if (m < tapCount)
        s0 = add (s0, m++);

    if (m < tapCount)
        s1 = add (s1, m++);

    if (m < tapCount)
        s2 = add (s2, m++);

    alignas (16) double total[2];
    _mm_store_pd (total, _mm_add_pd (_mm_add_pd (s0, s1), _mm_add_pd (s2, s3)));
    return { static_cast<float> (total[0]), static_cast<float> (total[1]) };
#else
    std::array<double, 4> left {}, right {};

    for (std::size_t m = 0; m < tapCount; ++m)
    {
        left[m % 4] += taps[2 * m] * pairs[2 * m];
        right[m % 4] += taps[2 * m + 1] * pairs[2 * m + 1];
    }

    return { static_cast<float> ((left[0] + left[1]) + (left[2] + left[3])),
             static_cast<float> ((right[0] + right[1]) + (right[2] + right[3])) };
#endif
}

#if ZUNOR_DECIMATOR_WIDE
// Two steps a vector: the low half of `even` holds sum 0, its high half
// sum 1, and `odd` sums 2 and 3, so each sum takes its taps in the narrow
// form's order.
ZUNOR_DECIMATOR_AVX2 std::pair<float, float> wideOutput (const double* pairs, const double* taps) noexcept
{
    const auto product = [pairs, taps] (std::size_t m) ZUNOR_DECIMATOR_AVX2
    { return _mm256_mul_pd (_mm256_loadu_pd (taps + 2 * m), _mm256_loadu_pd (pairs + 2 * m)); };

    auto even = _mm256_setzero_pd();
    auto odd = _mm256_setzero_pd();
    std::size_t m = 0;

    for (; m + 4 <= tapCount; m += 4)
    {
        even = _mm256_add_pd (even, product (m));
        odd = _mm256_add_pd (odd, product (m + 2));
    }

    // 63 taps leave three: sums 0 and 1, then sum 2.
    even = _mm256_add_pd (even, product (m));
    // Only tap 62 is left, so a 128-bit load is used; a full vector would read past the end of the
    // taps.
    const auto last = _mm_add_pd (_mm256_castpd256_pd128 (odd),
                                  _mm_mul_pd (_mm_loadu_pd (taps + 2 * (m + 2)), _mm_loadu_pd (pairs + 2 * (m + 2))));
    const auto firstPair = _mm_add_pd (_mm256_castpd256_pd128 (even), _mm256_extractf128_pd (even, 1));
    const auto secondPair = _mm_add_pd (last, _mm256_extractf128_pd (odd, 1));

    alignas (16) double total[2];
    _mm_store_pd (total, _mm_add_pd (firstPair, secondPair));
    return { static_cast<float> (total[0]), static_cast<float> (total[1]) };
}

static_assert (tapCount % 4 == 3, "the wide form's tail takes three taps");
#endif
} // namespace

DecimatorTaps makeDecimatorTaps() noexcept
{
    DecimatorTaps taps {};
    double sum = 0.0;

    for (int n = 0; n < decimatorTapCount; ++n)
    {
        const auto x = static_cast<double> (n - 31);
        // Windowed sinc with its cutoff at 0.225 of the input rate, which is 21600 Hz at 96000 Hz.
        // The centre is written out as 0.45, the limit of the formula, because it would be 0 / 0
        // there.
        const auto ideal = n == 31 ? 0.45 : std::sin (0.45 * pi * x) / (pi * x);
        const auto window = 0.42 - 0.5 * std::cos (twoPi * n / 62.0) + 0.08 * std::cos (2.0 * twoPi * n / 62.0);
        taps[static_cast<std::size_t> (n)] = ideal * window;
        sum += taps[static_cast<std::size_t> (n)];
    }

    // A tap sum of 1 passes a constant signal at its own level.
    for (auto& tap : taps)
        tap /= sum;

    return taps;
}

SynthDecimator::SynthDecimator() noexcept
{
    const auto taps = makeDecimatorTaps();

    for (std::size_t m = 0; m < tapCount; ++m)
    {
        // Reversed because output reads the history from oldest to newest, and doubled so one
        // vector multiplies left and right together.
        pairedTaps[2 * m] = taps[tapCount - 1 - m];
        pairedTaps[2 * m + 1] = taps[tapCount - 1 - m];
    }
}

void SynthDecimator::clear() noexcept
{
    history.fill (0.0);
    position = 0;
}

// Kept out of line: the compiler, folding a caller's sums into this push,
// has been seen to store them without their rounding to floats.
void SynthDecimator::push (float left, float right) noexcept
{
    const auto slot = 2 * static_cast<std::size_t> (position);
    history[slot] = left;
    history[slot + 1] = right;
    // The second copy lies 63 frames on, so the 63 frames from any position are contiguous and
    // output needs no wrap. Once position has stepped, it points at the oldest frame.
    history[slot + 2 * tapCount] = left;
    history[slot + 2 * tapCount + 1] = right;
    position = position + 1 == decimatorTapCount ? 0 : position + 1;
}

std::pair<float, float> SynthDecimator::output (VoiceBankForm form) const noexcept
{
    const auto* pairs = history.data() + 2 * static_cast<std::size_t> (position);
    const auto fastest = fastestVoiceBankForm();

    // A request above what fastestVoiceBankForm reports falls through to a narrower form instead
    // of failing.
    if (form == VoiceBankForm::widest && fastest == VoiceBankForm::widest)
        return widestDecimate (pairs, pairedTaps.data());

#if ZUNOR_DECIMATOR_WIDE
    if (form != VoiceBankForm::narrow && fastest != VoiceBankForm::narrow)
        return wideOutput (pairs, pairedTaps.data());
#endif

    return narrowOutput (pairs, pairedTaps.data());
}
} // namespace zunor
