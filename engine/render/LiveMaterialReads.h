#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 // Grains read two to a register of eight lanes where the processor has them.
 #define ZUNOR_GRAIN_PAIRS 1
 #define ZUNOR_GRAINS_AVX __attribute__ ((target ("avx")))
#else
 #define ZUNOR_GRAIN_PAIRS 0
#endif

// Reads of a live layer's octave pyramids: one cubic read of a level, the
// levels a playback increment takes, and the reads of many grains at once
// over levels looked up once.
namespace zunor::liveReads
{
// The levels of a pyramid that reads at one playback increment take: the
// lower one, the share of the next one, and each one's scale from level-0
// positions (an exact power of two, so scaling is ldexp's result).
struct LevelChoice
{
    std::size_t lower = 0;
    float fraction = 0.0f;
    bool blend = false;
    double lowerScale = 1.0;
    double upperScale = 0.5;
};

// One sample pair of a level at a position in that level's own samples:
// wrapped around a circular level, run back and forth otherwise.
std::array<float, 2> readLevel (const juce::AudioBuffer<float>& level, double x, bool circular) noexcept;

// 2^-k for a level index k (0 to 1022), exactly ldexp (1.0, -k), from its bits.
inline double powerOfHalf (int k) noexcept
{
    return std::bit_cast<double> (static_cast<std::uint64_t> (1023 - k) << 52);
}

// The levels for an increment whose log2 is `octave`.
inline LevelChoice chooseLevelsAt (const std::vector<juce::AudioBuffer<float>>& levels, double octave) noexcept
{
    LevelChoice choice;

    if (levels.empty())
        return choice;

    const auto top = static_cast<double> (levels.size() - 1);
    auto level = octave;

    // log2 of a non-positive increment is -inf or NaN: both read level 0.
    if (! (level >= 0.0))
        level = 0.0;
    else if (level > top)
        level = top;

    const auto lower = static_cast<int> (level);
    choice.lower = static_cast<std::size_t> (lower);
    choice.fraction = static_cast<float> (level - lower);
    choice.blend = choice.fraction > 0.0f && lower + 1 < static_cast<int> (levels.size());
    choice.lowerScale = powerOfHalf (lower);
    choice.upperScale = powerOfHalf (lower + 1);
    return choice;
}

LevelChoice chooseLevels (const std::vector<juce::AudioBuffer<float>>& levels, double increment) noexcept;

// The read at a level-0 position with the levels already chosen for its
// increment (crossfaded with the next level).
std::array<float, 2> readChosen (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice,
                                 double position, bool circular) noexcept;

// Samples in the first level; 0 for no levels.
int levelLength (const std::vector<juce::AudioBuffer<float>>& levels) noexcept;

#if defined(__SSE2__)
// One level set up for the reads of every grain of a sample: its channel
// pointers and where its interior (the fast form of readLevel) ends.
struct LevelTaps
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    const float* data[2] = { nullptr, nullptr };
    int length = 0;
    double interiorEnd = 0.0; // x below this (and at least 1) is interior
};

// readChosen over levels looked up once: both levels of a blend, when both
// reads fall in their interiors, in the four lanes of one register with each
// lane's operations in readLevel's order; any other read through readLevel.
struct ChosenTaps
{
    LevelChoice choice;
    LevelTaps lower;
    LevelTaps upper;
    bool valid = false;
};

ChosenTaps chosenTaps (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice) noexcept;

// taps = chosenTaps (levels, choice), where taps were made from the same
// levels: the levels' pointers are looked up again only when the choice
// moves to other levels.
inline void followChoice (ChosenTaps& taps, const std::vector<juce::AudioBuffer<float>>& levels,
                          const LevelChoice& choice) noexcept
{
    if (taps.valid && taps.choice.lower == choice.lower && taps.choice.blend == choice.blend)
        taps.choice = choice;
    else
        taps = chosenTaps (levels, choice);
}

namespace detail
{
    // How far ahead of a read, in samples, its level is asked into the cache.
    inline constexpr int prefetchSamples = 48;

    // The cubic through four samples of a channel at fraction t past the
    // second, in every lane, with the scalar form's operations in its order.
    inline __m128 cubicLanes (__m128 s0, __m128 s1, __m128 s2, __m128 s3, __m128 tt) noexcept
    {
        const auto inner = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (3.0f), _mm_sub_ps (s1, s2)), s3), s0);
        const auto cubic = _mm_add_ps (
            _mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), s0), _mm_mul_ps (_mm_set1_ps (5.0f), s1)),
                                    _mm_mul_ps (_mm_set1_ps (4.0f), s2)),
                        s3),
            _mm_mul_ps (tt, inner));
        const auto slope = _mm_add_ps (_mm_sub_ps (s2, s0), _mm_mul_ps (tt, cubic));
        return _mm_add_ps (s1, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.5f), tt), slope));
    }

    inline bool isInterior (const LevelTaps& taps, double x) noexcept
    {
        return x >= 1.0 && x < taps.interiorEnd;
    }

    inline void prefetchAhead (const LevelTaps& taps, int i) noexcept
    {
#if defined(__GNUC__)
        const auto ahead = std::min (i + prefetchSamples, taps.length - 1);
        __builtin_prefetch (taps.data[0] + ahead);
        __builtin_prefetch (taps.data[1] + ahead);
#else
        (void) taps;
        (void) i;
#endif
    }
} // namespace detail

// readChosen through taps, its left and right in the two low lanes (the
// high two carry what the low two leave no use for): the same pair, bit for
// bit. Inline, as grains read through it dozens of times a frame.
inline __m128 readChosenLanes (const ChosenTaps& taps, double position, bool circular) noexcept
{
    using namespace detail;

    const auto pairOf = [] (const std::array<float, 2>& v) noexcept { return _mm_setr_ps (v[0], v[1], 0.0f, 0.0f); };

    if (! taps.valid || ! std::isfinite (position))
        return _mm_setzero_ps();

    const auto& choice = taps.choice;
    const auto x0 = position * choice.lowerScale;

    if (! choice.blend)
    {
        if (! isInterior (taps.lower, x0))
            return pairOf (readLevel (*taps.lower.buffer, x0, circular));

        const auto i = static_cast<int> (x0);
        const auto t = static_cast<float> (x0 - static_cast<double> (i));
        prefetchAhead (taps.lower, i);
        const auto left = _mm_loadu_ps (taps.lower.data[0] + i - 1);
        const auto right = _mm_loadu_ps (taps.lower.data[1] + i - 1);
        const auto low = _mm_unpacklo_ps (left, right);
        const auto high = _mm_unpackhi_ps (left, right);
        return cubicLanes (low, _mm_movehl_ps (low, low), high, _mm_movehl_ps (high, high), _mm_set1_ps (t));
    }

    const auto x1 = position * choice.upperScale;

    if (! (isInterior (taps.lower, x0) && isInterior (taps.upper, x1)))
    {
        auto value = readLevel (*taps.lower.buffer, x0, circular);
        const auto next = readLevel (*taps.upper.buffer, x1, circular);

        for (std::size_t c = 0; c < 2; ++c)
            value[c] += (next[c] - value[c]) * choice.fraction;

        return pairOf (value);
    }

    const auto i0 = static_cast<int> (x0);
    const auto i1 = static_cast<int> (x1);
    const auto t0 = static_cast<float> (x0 - static_cast<double> (i0));
    const auto t1 = static_cast<float> (x1 - static_cast<double> (i1));
    prefetchAhead (taps.lower, i0);
    prefetchAhead (taps.upper, i1);

    // Lanes: lower left, lower right, upper left, upper right.
    const auto lowerLeft = _mm_loadu_ps (taps.lower.data[0] + i0 - 1);
    const auto lowerRight = _mm_loadu_ps (taps.lower.data[1] + i0 - 1);
    const auto upperLeft = _mm_loadu_ps (taps.upper.data[0] + i1 - 1);
    const auto upperRight = _mm_loadu_ps (taps.upper.data[1] + i1 - 1);
    const auto low0 = _mm_unpacklo_ps (lowerLeft, lowerRight);
    const auto high0 = _mm_unpackhi_ps (lowerLeft, lowerRight);
    const auto low1 = _mm_unpacklo_ps (upperLeft, upperRight);
    const auto high1 = _mm_unpackhi_ps (upperLeft, upperRight);
    const auto s0 = _mm_movelh_ps (low0, low1);
    const auto s1 = _mm_movehl_ps (low1, low0);
    const auto s2 = _mm_movelh_ps (high0, high1);
    const auto s3 = _mm_movehl_ps (high1, high0);
    const auto values = cubicLanes (s0, s1, s2, s3, _mm_setr_ps (t0, t0, t1, t1));

    // Each channel's lower read moved toward its upper one by the fraction.
    const auto upper = _mm_movehl_ps (values, values);
    return _mm_add_ps (values, _mm_mul_ps (_mm_sub_ps (upper, values), _mm_set1_ps (choice.fraction)));
}

#if ZUNOR_GRAIN_PAIRS
namespace detail
{
    ZUNOR_GRAINS_AVX inline __m256 bothHalves (__m128 low, __m128 high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
    }

    // cubicLanes in both halves.
    ZUNOR_GRAINS_AVX inline __m256 cubicEight (__m256 s0, __m256 s1, __m256 s2, __m256 s3, __m256 tt) noexcept
    {
        const auto inner = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (3.0f), _mm256_sub_ps (s1, s2)), s3), s0);
        const auto cubic = _mm256_add_ps (
            _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (2.0f), s0), _mm256_mul_ps (_mm256_set1_ps (5.0f), s1)),
                                          _mm256_mul_ps (_mm256_set1_ps (4.0f), s2)),
                           s3),
            _mm256_mul_ps (tt, inner));
        const auto slope = _mm256_add_ps (_mm256_sub_ps (s2, s0), _mm256_mul_ps (tt, cubic));
        return _mm256_add_ps (s1, _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (0.5f), tt), slope));
    }

    // movehl and movelh of each half.
    ZUNOR_GRAINS_AVX inline __m256 highHalves (__m256 a, __m256 b) noexcept { return _mm256_shuffle_ps (b, a, _MM_SHUFFLE (3, 2, 3, 2)); }
    ZUNOR_GRAINS_AVX inline __m256 lowHalves (__m256 a, __m256 b) noexcept { return _mm256_shuffle_ps (a, b, _MM_SHUFFLE (1, 0, 1, 0)); }
} // namespace detail

// readChosenLanes at two positions, the first in the low half and the
// second in the high half: each half bit for bit its own read.
ZUNOR_GRAINS_AVX inline __m256 readChosenPair (const ChosenTaps& taps, double first, double second, bool circular) noexcept
{
    using namespace detail;
    const auto& choice = taps.choice;
    const auto a0 = first * choice.lowerScale;
    const auto b0 = second * choice.lowerScale;

    if (taps.valid && std::isfinite (first) && std::isfinite (second) && isInterior (taps.lower, a0) && isInterior (taps.lower, b0))
    {
        const auto ia = static_cast<int> (a0);
        const auto ib = static_cast<int> (b0);
        const auto ta = static_cast<float> (a0 - static_cast<double> (ia));
        const auto tb = static_cast<float> (b0 - static_cast<double> (ib));

        if (! choice.blend)
        {
            prefetchAhead (taps.lower, ia);
            prefetchAhead (taps.lower, ib);
            const auto left = bothHalves (_mm_loadu_ps (taps.lower.data[0] + ia - 1), _mm_loadu_ps (taps.lower.data[0] + ib - 1));
            const auto right = bothHalves (_mm_loadu_ps (taps.lower.data[1] + ia - 1), _mm_loadu_ps (taps.lower.data[1] + ib - 1));
            const auto low = _mm256_unpacklo_ps (left, right);
            const auto high = _mm256_unpackhi_ps (left, right);
            return cubicEight (low, highHalves (low, low), high, highHalves (high, high), _mm256_setr_ps (ta, ta, ta, ta, tb, tb, tb, tb));
        }

        const auto a1 = first * choice.upperScale;
        const auto b1 = second * choice.upperScale;

        if (isInterior (taps.upper, a1) && isInterior (taps.upper, b1))
        {
            const auto ja = static_cast<int> (a1);
            const auto jb = static_cast<int> (b1);
            const auto ua = static_cast<float> (a1 - static_cast<double> (ja));
            const auto ub = static_cast<float> (b1 - static_cast<double> (jb));
            prefetchAhead (taps.lower, ia);
            prefetchAhead (taps.upper, ja);
            prefetchAhead (taps.lower, ib);
            prefetchAhead (taps.upper, jb);
            const auto lowerLeft = bothHalves (_mm_loadu_ps (taps.lower.data[0] + ia - 1), _mm_loadu_ps (taps.lower.data[0] + ib - 1));
            const auto lowerRight = bothHalves (_mm_loadu_ps (taps.lower.data[1] + ia - 1), _mm_loadu_ps (taps.lower.data[1] + ib - 1));
            const auto upperLeft = bothHalves (_mm_loadu_ps (taps.upper.data[0] + ja - 1), _mm_loadu_ps (taps.upper.data[0] + jb - 1));
            const auto upperRight = bothHalves (_mm_loadu_ps (taps.upper.data[1] + ja - 1), _mm_loadu_ps (taps.upper.data[1] + jb - 1));
            const auto low0 = _mm256_unpacklo_ps (lowerLeft, lowerRight);
            const auto high0 = _mm256_unpackhi_ps (lowerLeft, lowerRight);
            const auto low1 = _mm256_unpacklo_ps (upperLeft, upperRight);
            const auto high1 = _mm256_unpackhi_ps (upperLeft, upperRight);
            const auto values = cubicEight (lowHalves (low0, low1), highHalves (low1, low0), lowHalves (high0, high1),
                                            highHalves (high1, high0), _mm256_setr_ps (ta, ta, ua, ua, tb, tb, ub, ub));
            const auto upper = highHalves (values, values);
            return _mm256_add_ps (values, _mm256_mul_ps (_mm256_sub_ps (upper, values), _mm256_set1_ps (choice.fraction)));
        }
    }

    return bothHalves (readChosenLanes (taps, first, circular), readChosenLanes (taps, second, circular));
}
#endif

// readChosen through taps: the same pair, bit for bit.
inline std::array<float, 2> readChosenTaps (const ChosenTaps& taps, double position, bool circular) noexcept
{
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, readChosenLanes (taps, position, circular));
    return { lanes[0], lanes[1] };
}
#endif
} // namespace zunor::liveReads
