#include "engine/generators/SourceLevels.h"

#include "engine/generators/SincKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;

bool isCancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

// Mirrors an index into 0..n-1 with the period 2n - 2 (n at least 2).
std::size_t mirrorIndex (std::int64_t index, std::int64_t n) noexcept
{
    if (index >= 0 && index < n)
        return static_cast<std::size_t> (index);

    const auto period = 2 * n - 2;
    auto q = index % period;

    if (q < 0)
        q += period;

    if (q > n - 1)
        q = period - q;

    return static_cast<std::size_t> (q);
}

// Half-band low-pass of the pyramid: 25 taps, cutoff 0.45 of the rate.
std::array<double, 25> halfBandTaps() noexcept
{
    std::array<double, 25> h {};

    for (int k = -12; k <= 12; ++k)
    {
        const auto y = 0.45 * k;
        const auto sinc = std::abs (y) < 1.0e-9 ? 1.0 : std::sin (pi * y) / (pi * y);
        h[static_cast<std::size_t> (k + 12)] = 0.45 * sinc * (0.5 + 0.5 * std::cos (pi * k / 13.0));
    }

    return h;
}

// One sinc read of a level, worked out up to its dot product. octaves is
// log2 of the level's speed where that is above 1, else 0: the caller often
// has it already. True when the read's window lies inside the level and
// `read` holds it; false when `value` already holds the result (an empty or
// one-sample level, a position that is not finite, or a window at the ends,
// whose samples are gathered through the mirror and read at once).
bool planLevelRead (const MaterialChannels& level, double position, double octaves, const SincTable& table,
                    SincRead& read, StereoSample& value) noexcept
{
    const auto n = static_cast<std::int64_t> (std::min (level[0].size(), level[1].size()));
    value = { 0.0f, 0.0f };

    if (n == 0)
        return false;

    if (n == 1)
    {
        value = { level[0][0], level[1][0] };
        return false;
    }

    if (! std::isfinite (position))
        return false;

    const auto period = static_cast<double> (2 * n - 2);
    // fmod gives a position inside the period back as it is.
    auto q = position >= 0.0 && position < period ? position : std::fmod (position, period);

    if (q < 0.0)
        q += period;

    if (q > static_cast<double> (n - 1))
        q = period - q;

    const auto g = static_cast<std::int64_t> (q);
    const auto h = (q - static_cast<double> (g)) * 256.0;
    const auto phase = std::min (static_cast<int> (h), 255);
    const auto phaseFraction = static_cast<float> (h - phase);

    const auto v = std::clamp (octaves * 64.0, 0.0, 64.0);
    const auto variant = std::min (static_cast<int> (v), 63);
    const auto variantFraction = static_cast<float> (v - variant);

    read.rows = { table.row (variant, phase), table.row (variant, phase + 1), table.row (variant + 1, phase),
                  table.row (variant + 1, phase + 1), phaseFraction, variantFraction };

    const auto first = g - 31;
    const auto* left = level[0].data();
    const auto* right = level[1].data();

    if (first >= 0 && first + SincTable::taps <= n)
    {
        read.left = left + first;
        read.right = right + first;
        return true;
    }

    std::array<float, SincTable::taps> mirroredLeft, mirroredRight;

    for (std::size_t tap = 0; tap < mirroredLeft.size(); ++tap)
    {
        const auto k = mirrorIndex (first + static_cast<std::int64_t> (tap), n);
        mirroredLeft[tap] = left[k];
        mirroredRight[tap] = right[k];
    }

    double sumLeft, sumRight;
    sincDot (read.rows, mirroredLeft.data(), mirroredRight.data(), sumLeft, sumRight);
    value = { static_cast<float> (sumLeft), static_cast<float> (sumRight) };
    return false;
}

StereoSample readLevel (const MaterialChannels& level, double position, double octaves, const SincTable& table) noexcept
{
    SincRead read {};
    StereoSample value;

    if (! planLevelRead (level, position, octaves, table, read, value))
        return value;

    double sumLeft, sumRight;
    sincDot (read.rows, read.left, read.right, sumLeft, sumRight);
    return { static_cast<float> (sumLeft), static_cast<float> (sumRight) };
}

double octavesAbove (double ratio) noexcept
{
    return ratio > 1.0 ? std::log2 (ratio) : 0.0;
}

// Where a read of the pyramid goes: the level of the octave, the next one
// blended in by `weight` when `blended`.
struct OctaveRead
{
    std::size_t level = 0;
    double position = 0.0;
    double octaves = 0.0;
    bool blended = false;
    double nextPosition = 0.0;
    double nextOctaves = 0.0;
    float weight = 0.0f;
};

OctaveRead octaveRead (std::size_t levelCount, double position, double ratio) noexcept
{
    OctaveRead read;
    const auto octave = std::max (std::log2 (ratio), 0.0);
    read.level = static_cast<std::size_t> (std::clamp (std::floor (octave), 0.0, static_cast<double> (levelCount - 1)));
    // 2^-level, built from its exponent (levels number 16 at most): dividing
    // by a power of two and multiplying by its inverse give the same bits.
    const auto inverseScale = std::bit_cast<double> ((std::uint64_t { 1023 } - read.level) << 52);
    read.position = position * inverseScale;
    // Level 0 reads at the ratio itself, whose logarithm is the octave.
    read.octaves = read.level == 0 ? octave : octavesAbove (ratio * inverseScale);

    if (read.level + 1 < levelCount)
    {
        const auto w = std::clamp ((octave - static_cast<double> (read.level) - 0.82) / 0.18, 0.0, 1.0);

        if (w > 0.0)
        {
            read.blended = true;
            read.nextPosition = position * (0.5 * inverseScale);
            read.nextOctaves = octavesAbove (ratio * (0.5 * inverseScale));
            read.weight = static_cast<float> (w);
        }
    }

    return read;
}

void blend (StereoSample& result, StereoSample next, float weight) noexcept
{
    result.first += (next.first - result.first) * weight;
    result.second += (next.second - result.second) * weight;
}

// SourceLevels::read for a position and ratio already found sound, with the
// table at hand.
StereoSample readLevels (const std::vector<MaterialChannels>& levels, double position, double ratio,
                         const SincTable& table) noexcept
{
    const auto read = octaveRead (levels.size(), position, ratio);
    auto result = readLevel (levels[read.level], read.position, read.octaves, table);

    if (read.blended)
        blend (result, readLevel (levels[read.level + 1], read.nextPosition, read.nextOctaves, table), read.weight);

    return result;
}

bool soundRead (double position, double ratio) noexcept
{
    return std::isfinite (position) && std::isfinite (ratio) && ratio > 0.0;
}
} // namespace

//==============================================================================
SincTable::SincTable()
    : coefficients (static_cast<std::size_t> (variants) * phases * taps)
{
    std::array<double, taps> row {};

    for (int j = 0; j < variants; ++j)
    {
        const auto cutoff = 0.9 / std::pow (2.0, j / 64.0);

        for (int k = 0; k < phases; ++k)
        {
            const auto f = k / 256.0;
            double sum = 0.0;

            for (int tap = 0; tap < taps; ++tap)
            {
                const auto delta = static_cast<double> (tap - 31) - f;
                const auto window = 0.42 + 0.5 * std::cos (pi * delta / 32.0) + 0.08 * std::cos (2.0 * pi * delta / 32.0);
                const auto value = std::abs (delta) < 1.0e-9 ? cutoff : std::sin (cutoff * pi * delta) / (pi * delta);
                row[static_cast<std::size_t> (tap)] = value * window;
                sum += value * window;
            }

            auto* out = coefficients.data() + (static_cast<std::size_t> (j) * phases + static_cast<std::size_t> (k)) * taps;

            for (std::size_t tap = 0; tap < taps; ++tap)
                out[tap] = static_cast<float> (row[tap] / sum);
        }
    }
}

const SincTable& SincTable::get()
{
    // Built by the first caller; concurrent first callers wait for it.
    static const SincTable table;
    return table;
}

StereoSample readLevelSinc (const MaterialChannels& level, double position, double ratio, const SincTable& table) noexcept
{
    return readLevel (level, position, octavesAbove (ratio), table);
}

float readMirrored (const std::vector<float>& x, double position) noexcept
{
    const auto n = x.size();

    if (n == 0)
        return 0.0f;

    if (n == 1)
        return x[0];

    if (! std::isfinite (position))
        return 0.0f;

    const auto e = static_cast<double> (n - 1);
    auto q = std::fmod (position, 2.0 * e);

    if (q < 0.0)
        q += 2.0 * e;

    if (q > e)
        q = 2.0 * e - q;

    const auto i = std::min (static_cast<std::size_t> (q), n - 1);
    const auto next = std::min (i + 1, n - 1);
    return static_cast<float> (static_cast<double> (x[i]) + static_cast<double> (x[next] - x[i]) * (q - static_cast<double> (i)));
}

//==============================================================================
StereoSample SourceLevels::read (double position, double ratio) const noexcept
{
    if (levels.empty() || ! soundRead (position, ratio))
        return { 0.0f, 0.0f };

    return readLevels (levels, position, ratio, SincTable::get());
}

void SourceLevels::readRun (const double* positions, const double* ratios, std::size_t count, float* left,
                            float* right) const noexcept
{
    if (levels.empty())
    {
        std::fill (left, left + count, 0.0f);
        std::fill (right, right + count, 0.0f);
        return;
    }

    // The run is read in stretches: every read's rows and window are worked
    // out first, then the dot products run back to back, then each sample
    // takes its one or two results.
    constexpr std::size_t stretch = 64;
    const auto& table = SincTable::get();

    struct Slot
    {
        int planned = -1; // index of the dot product, or -1 when `value` holds the result
        StereoSample value { 0.0f, 0.0f };
    };

    std::array<SincRead, 2 * stretch> plan;
    std::array<float, 2 * stretch> planLeft, planRight;
    std::array<Slot, stretch> firstReads, nextReads;
    std::array<float, stretch> weights;
    std::array<bool, stretch> blended;

    const auto place = [&] (const MaterialChannels& level, double position, double octaves, std::size_t& planned, Slot& slot)
    {
        if (planLevelRead (level, position, octaves, table, plan[planned], slot.value))
            slot.planned = static_cast<int> (planned++);
        else
            slot.planned = -1;
    };

    const auto resultOf = [&] (const Slot& slot)
    {
        const auto k = static_cast<std::size_t> (slot.planned);
        return slot.planned < 0 ? slot.value : StereoSample { planLeft[k], planRight[k] };
    };

    for (std::size_t from = 0; from < count; from += stretch)
    {
        const auto n = std::min (stretch, count - from);
        std::size_t planned = 0;

        for (std::size_t k = 0; k < n; ++k)
        {
            const auto position = positions[from + k];
            const auto ratio = ratios[from + k];
            blended[k] = false;

            if (! soundRead (position, ratio))
            {
                firstReads[k] = Slot {};
                continue;
            }

            const auto read = octaveRead (levels.size(), position, ratio);
            place (levels[read.level], read.position, read.octaves, planned, firstReads[k]);

            if (read.blended)
            {
                blended[k] = true;
                weights[k] = read.weight;
                place (levels[read.level + 1], read.nextPosition, read.nextOctaves, planned, nextReads[k]);
            }
        }

        sincDotRun (plan.data(), planned, planLeft.data(), planRight.data());

        for (std::size_t k = 0; k < n; ++k)
        {
            auto result = resultOf (firstReads[k]);

            if (blended[k])
                blend (result, resultOf (nextReads[k]), weights[k]);

            left[from + k] = result.first;
            right[from + k] = result.second;
        }
    }
}

SourceLevels buildSourceLevels (const MaterialChannels& material, const std::atomic<bool>* cancel, bool fine)
{
    const auto taps = halfBandTaps();
    double tapSum = 0.0;

    for (auto h : taps)
        tapSum += h;

    const std::size_t minimumLength = fine ? 1 : 32;
    const std::size_t maximumLevels = fine ? 16 : 10;

    SourceLevels result;
    result.levels.push_back (material);

    while (result.levels.back()[0].size() > minimumLength && result.levels.size() < maximumLevels)
    {
        const auto& last = result.levels.back();
        const auto n = static_cast<std::int64_t> (last[0].size());
        const auto half = static_cast<std::size_t> ((n + 1) / 2);

        MaterialChannels next;
        next[0].resize (half);
        next[1].resize (half);

        for (std::size_t j = 0; j < half; ++j)
        {
            if (j % 2048 == 0 && isCancelled (cancel))
                return result;

            const auto centre = 2 * static_cast<std::int64_t> (j);

            for (std::size_t c = 0; c < 2; ++c)
            {
                double sum = 0.0;

                for (std::int64_t k = -12; k <= 12; ++k)
                    sum += taps[static_cast<std::size_t> (k + 12)]
                         * static_cast<double> (last[c][static_cast<std::size_t> (std::clamp<std::int64_t> (centre + k, 0, n - 1))]);

                next[c][j] = static_cast<float> (sum / tapSum);
            }
        }

        result.levels.push_back (std::move (next));
    }

    return result;
}
} // namespace zunor
