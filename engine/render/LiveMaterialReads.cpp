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
        const auto ahead = std::min (i + detail::prefetchSamples, n - 1);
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
        const auto value = detail::cubicLanes (s0, s1, s2, s3, _mm_set1_ps (t));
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

#endif

int levelLength (const std::vector<juce::AudioBuffer<float>>& levels) noexcept
{
    return levels.empty() ? 0 : levels.front().getNumSamples();
}
} // namespace zunor::liveReads
