#include "engine/render/LiveMaterialReads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zunor::liveReads
{
namespace
{
// How far ahead of a read, in samples, its level is asked into the cache.
constexpr int prefetchSamples = 48;

// The cubic through four samples of a channel at fraction t past the second.
float cubicAt (const float* data, const std::array<int, 4>& index, float t) noexcept
{
    const auto s0 = data[index[0]];
    const auto s1 = data[index[1]];
    const auto s2 = data[index[2]];
    const auto s3 = data[index[3]];
    return s1 + 0.5f * t * (s2 - s0 + t * (2.0f * s0 - 5.0f * s1 + 4.0f * s2 - s3 + t * (3.0f * (s1 - s2) + s3 - s0)));
}

#if defined(__SSE2__)
// cubicAt in every lane, with its operations in its order.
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
#endif

#if defined(__SSE2__)
LevelTaps levelTaps (const juce::AudioBuffer<float>& level) noexcept
{
    LevelTaps taps;
    taps.buffer = &level;
    const auto n = level.getNumSamples();
    const auto channels = level.getNumChannels();

    // A level readLevel reads as silence never takes the interior form.
    if (n < 2 || channels < 1)
        return taps;

    taps.data[0] = level.getReadPointer (0);
    taps.data[1] = level.getReadPointer (std::min (1, channels - 1));
    taps.length = n;
    taps.interiorEnd = static_cast<double> (n - 2);
    return taps;
}

bool isInterior (const LevelTaps& taps, double x) noexcept
{
    return x >= 1.0 && x < taps.interiorEnd;
}

void prefetchAhead (const LevelTaps& taps, int i) noexcept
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
#endif
} // namespace

// One sample pair of a level at a position in that level's own samples.
std::array<float, 2> readLevel (const juce::AudioBuffer<float>& level, double x, bool circular) noexcept
{
    const auto n = level.getNumSamples();
    const auto channels = level.getNumChannels();

    if (n < 2 || channels < 1)
        return { 0.0f, 0.0f };

    const float* data[2] = { level.getReadPointer (0), level.getReadPointer (std::min (1, channels - 1)) };

    // Away from the ends no neighbour wraps or mirrors, and for x >= 0 the
    // truncation is the floor.
    if (x >= 1.0 && x < static_cast<double> (n - 2))
    {
        const auto i = static_cast<int> (x);
        const auto t = static_cast<float> (x - static_cast<double> (i));

        // A grain reads on through its level, dozens of grains at once: too
        // many streams for the hardware to follow, so each read asks for
        // the memory a few reads ahead (a hint only).
#if defined(__GNUC__)
        const auto ahead = std::min (i + prefetchSamples, n - 1);
        __builtin_prefetch (data[0] + ahead);
        __builtin_prefetch (data[1] + ahead);
#endif

#if defined(__SSE2__)
        // Both channels side by side in the two low lanes, each with the
        // scalar form's operations in the scalar form's order.
        const auto left = _mm_loadu_ps (data[0] + i - 1);
        const auto right = _mm_loadu_ps (data[1] + i - 1);
        const auto low = _mm_unpacklo_ps (left, right);
        const auto high = _mm_unpackhi_ps (left, right);
        const auto s0 = low;
        const auto s1 = _mm_movehl_ps (low, low);
        const auto s2 = high;
        const auto s3 = _mm_movehl_ps (high, high);
        const auto value = cubicLanes (s0, s1, s2, s3, _mm_set1_ps (t));
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, value);
        return { lanes[0], lanes[1] };
#else
        return { cubicAt (data[0], { i - 1, i, i + 1, i + 2 }, t), cubicAt (data[1], { i - 1, i, i + 1, i + 2 }, t) };
#endif
    }

    const auto period = circular ? static_cast<double> (n) : 2.0 * static_cast<double> (n - 1);

    // Most reads already lie inside one period; fmod is the slow part of a read.
    if (x < 0.0 || x >= period)
    {
        x = std::fmod (x, period);

        if (x < 0.0)
            x += period;
    }

    if (! circular && x > static_cast<double> (n - 1))
        x = period - x;

    const auto base = std::floor (x);
    const auto t = static_cast<float> (x - base);
    const auto i = static_cast<int> (base);
    std::array<int, 4> index;

    for (int k = 0; k < 4; ++k)
    {
        // i lies in 0..n, so a neighbour is at most one period away.
        const auto j = i - 1 + k;
        index[static_cast<std::size_t> (k)] = circular ? (j < 0 ? j + n : (j >= n ? j - n : j)) : std::clamp (j, 0, n - 1);
    }

    return { cubicAt (data[0], index, t), cubicAt (data[1], index, t) };
}

LevelChoice chooseLevels (const std::vector<juce::AudioBuffer<float>>& levels, double increment) noexcept
{
    return levels.empty() ? LevelChoice {} : chooseLevelsAt (levels, std::log2 (increment));
}

// readMaterial with the levels already chosen for its increment.
std::array<float, 2> readChosen (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice,
                                 double position, bool circular) noexcept
{
    // A position that is not finite has no sample to land on.
    if (levels.empty() || ! std::isfinite (position))
        return { 0.0f, 0.0f };

    auto value = readLevel (levels[choice.lower], position * choice.lowerScale, circular);

    if (choice.blend)
    {
        const auto next = readLevel (levels[choice.lower + 1], position * choice.upperScale, circular);

        for (std::size_t c = 0; c < 2; ++c)
            value[c] += (next[c] - value[c]) * choice.fraction;
    }

    return value;
}

#if defined(__SSE2__)
ChosenTaps chosenTaps (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice) noexcept
{
    ChosenTaps taps;
    taps.choice = choice;

    if (levels.empty())
        return taps;

    taps.valid = true;
    taps.lower = levelTaps (levels[choice.lower]);

    if (choice.blend)
        taps.upper = levelTaps (levels[choice.lower + 1]);

    return taps;
}

void followChoice (ChosenTaps& taps, const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice) noexcept
{
    if (taps.valid && taps.choice.lower == choice.lower && taps.choice.blend == choice.blend)
        taps.choice = choice;
    else
        taps = chosenTaps (levels, choice);
}

std::array<float, 2> readChosenTaps (const ChosenTaps& taps, double position, bool circular) noexcept
{
    if (! taps.valid || ! std::isfinite (position))
        return { 0.0f, 0.0f };

    const auto& choice = taps.choice;
    const auto x0 = position * choice.lowerScale;

    if (! choice.blend)
    {
        if (! isInterior (taps.lower, x0))
            return readLevel (*taps.lower.buffer, x0, circular);

        const auto i = static_cast<int> (x0);
        const auto t = static_cast<float> (x0 - static_cast<double> (i));
        prefetchAhead (taps.lower, i);
        const auto left = _mm_loadu_ps (taps.lower.data[0] + i - 1);
        const auto right = _mm_loadu_ps (taps.lower.data[1] + i - 1);
        const auto low = _mm_unpacklo_ps (left, right);
        const auto high = _mm_unpackhi_ps (left, right);
        const auto value = cubicLanes (low, _mm_movehl_ps (low, low), high, _mm_movehl_ps (high, high), _mm_set1_ps (t));
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, value);
        return { lanes[0], lanes[1] };
    }

    const auto x1 = position * choice.upperScale;

    if (! (isInterior (taps.lower, x0) && isInterior (taps.upper, x1)))
    {
        auto value = readLevel (*taps.lower.buffer, x0, circular);
        const auto next = readLevel (*taps.upper.buffer, x1, circular);

        for (std::size_t c = 0; c < 2; ++c)
            value[c] += (next[c] - value[c]) * choice.fraction;

        return value;
    }

    const auto i0 = static_cast<int> (x0);
    const auto i1 = static_cast<int> (x1);
    const auto t0 = static_cast<float> (x0 - static_cast<double> (i0));
    const auto t1 = static_cast<float> (x1 - static_cast<double> (i1));
    prefetchAhead (taps.lower, i0);
    prefetchAhead (taps.upper, i1);

    // Lanes: lower left, lower right, upper left, upper right.
    const auto low0 = _mm_unpacklo_ps (_mm_loadu_ps (taps.lower.data[0] + i0 - 1), _mm_loadu_ps (taps.lower.data[1] + i0 - 1));
    const auto high0 = _mm_unpackhi_ps (_mm_loadu_ps (taps.lower.data[0] + i0 - 1), _mm_loadu_ps (taps.lower.data[1] + i0 - 1));
    const auto low1 = _mm_unpacklo_ps (_mm_loadu_ps (taps.upper.data[0] + i1 - 1), _mm_loadu_ps (taps.upper.data[1] + i1 - 1));
    const auto high1 = _mm_unpackhi_ps (_mm_loadu_ps (taps.upper.data[0] + i1 - 1), _mm_loadu_ps (taps.upper.data[1] + i1 - 1));
    const auto s0 = _mm_movelh_ps (low0, low1);
    const auto s1 = _mm_movehl_ps (low1, low0);
    const auto s2 = _mm_movelh_ps (high0, high1);
    const auto s3 = _mm_movehl_ps (high1, high0);
    const auto values = cubicLanes (s0, s1, s2, s3, _mm_setr_ps (t0, t0, t1, t1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, values);

    std::array<float, 2> value { lanes[0], lanes[1] };

    for (std::size_t c = 0; c < 2; ++c)
        value[c] += (lanes[2 + c] - value[c]) * choice.fraction;

    return value;
}
#endif

int levelLength (const std::vector<juce::AudioBuffer<float>>& levels) noexcept
{
    return levels.empty() ? 0 : levels.front().getNumSamples();
}
} // namespace zunor::liveReads
