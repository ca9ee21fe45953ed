#include "engine/generators/SourceLevels.h"

#include "engine/generators/OctaveParts.h"
#include "engine/generators/SincKernels.h"
#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_LEVELS_WIDE 1
#define ZUNOR_LEVELS_AVX2 __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_LEVELS_WIDE 0
#endif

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

// A level's two channels, as long as the shorter one.
struct LevelView
{
    const float* left;
    const float* right;
    std::int64_t n;
};

LevelView viewOf (const MaterialChannels& level) noexcept
{
    return { level[0].data(), level[1].data(), static_cast<std::int64_t> (std::min (level[0].size(), level[1].size())) };
}

// One sinc read of a level, worked out up to its dot product. octaves is
// log2 of the level's speed where that is above 1, else 0 or below. True
// when `read` holds the read: its window lies inside the level, or it lies
// at the ends and its samples were gathered through the mirror into
// `windowLeft` and `windowRight` (64 each). False when `value` holds the
// result: an empty or one-sample level, or a position that is not finite.
bool planLevelRead (const LevelView& level, double position, double octaves, const SincTable& table, SincRead& read,
                    StereoSample& value, float* windowLeft, float* windowRight) noexcept
{
    const auto n = level.n;
    value = { 0.0f, 0.0f };

    if (n == 0)
        return false;

    if (n == 1)
    {
        value = { level.left[0], level.right[0] };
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

    if (first >= 0 && first + SincTable::taps <= n)
    {
        read.left = level.left + first;
        read.right = level.right + first;
        return true;
    }

    for (std::size_t tap = 0; tap < SincTable::taps; ++tap)
    {
        const auto k = mirrorIndex (first + static_cast<std::int64_t> (tap), n);
        windowLeft[tap] = level.left[k];
        windowRight[tap] = level.right[k];
    }

    read.left = windowLeft;
    read.right = windowRight;
    return true;
}

void blend (StereoSample& result, StereoSample next, float weight) noexcept
{
    result.first += (next.first - result.first) * weight;
    result.second += (next.second - result.second) * weight;
}

bool soundRead (double position, double ratio) noexcept
{
    return std::isfinite (position) && std::isfinite (ratio) && ratio > 0.0;
}

// 2^-level, built from its exponent (levels number 16 at most): dividing by
// a power of two and multiplying by its inverse give the same bits.
double inverseScaleOf (std::size_t level) noexcept
{
    return std::bit_cast<double> ((std::uint64_t { 1023 } - level) << 52);
}

// Where the result of one level read is found.
struct Slot
{
    int planned = -1; // index of the dot product, or -1 when `value` holds the result
    StereoSample value { 0.0f, 0.0f };
};

// The dot products of a stretch of reads and the windows of those at the ends.
struct PlanSpace
{
    SincRead* reads;
    float* windowLeft;
    float* windowRight;
    std::size_t planned = 0;
};

void place (const MaterialChannels& level, double position, double octaves, const SincTable& table, PlanSpace& space,
            Slot& slot) noexcept
{
    const auto window = space.planned * SincTable::taps;

    if (planLevelRead (viewOf (level), position, octaves, table, space.reads[space.planned], slot.value,
                       space.windowLeft + window, space.windowRight + window))
        slot.planned = static_cast<int> (space.planned++);
    else
        slot.planned = -1;
}

// One sound read of the pyramid, its speed's octave given as whole +
// fraction: the level of the octave, the next one blended in by `weight`
// when `blended`. On a level the octave is (whole - level) + fraction, which
// is what a read of that level at the scaled speed gives.
struct PyramidRead
{
    Slot first;
    Slot next;
    bool blended = false;
    float weight = 0.0f;
};

void planPyramidRead (const std::vector<MaterialChannels>& levels, const SincTable& table, double position, double whole,
                      double fraction, PlanSpace& space, PyramidRead& read) noexcept
{
    const auto octave = std::max (whole + fraction, 0.0);
    // The octave is at least 0, so truncation is its floor.
    const auto level = static_cast<std::size_t> (std::min (octave, static_cast<double> (levels.size() - 1)));
    const auto inverseScale = inverseScaleOf (level);
    const auto levelOctaves = level == 0 ? octave : (whole - static_cast<double> (level)) + fraction;
    read.blended = false;
    place (levels[level], position * inverseScale, levelOctaves, table, space, read.first);

    if (level + 1 < levels.size())
    {
        const auto past = octave - static_cast<double> (level) - 0.82;

        // The next level reads below its own speed of 1: octaves 0.
        if (past > 0.0)
        {
            read.blended = true;
            read.weight = static_cast<float> (std::min (past / 0.18, 1.0));
            place (levels[level + 1], position * (0.5 * inverseScale), 0.0, table, space, read.next);
        }
    }
}

StereoSample resultOf (const PyramidRead& read, const float* planLeft, const float* planRight) noexcept
{
    const auto of = [planLeft, planRight] (const Slot& slot)
    {
        const auto k = static_cast<std::size_t> (slot.planned);
        return slot.planned < 0 ? slot.value : StereoSample { planLeft[k], planRight[k] };
    };

    auto result = of (read.first);

    if (read.blended)
        blend (result, of (read.next), read.weight);

    return result;
}

// What four reads planned at once leave to their caller: the reads of the
// next level that blend in.
struct FourReads
{
    std::size_t level = 0;
    int blendMask = 0;
    bool nextPlanned = false; // all four blend and their next reads follow the four in the plan
    std::array<double, 4> nextPositions {};
    std::array<float, 4> weights {};
};

#if ZUNOR_LEVELS_WIDE
// Plans four reads of a level at positions q (already scaled to it) when all
// their windows lie inside it; false, with nothing planned, otherwise.
ZUNOR_LEVELS_AVX2 bool planFourOfLevel (const MaterialChannels& channels, const SincTable& table, __m256d q,
                                        __m256d octaves, SincRead* plan) noexcept
{
    const auto n = static_cast<std::int64_t> (std::min (channels[0].size(), channels[1].size()));

    if (n < SincTable::taps || n > (std::int64_t { 1 } << 30))
        return false;

    const auto inside = _mm256_and_pd (_mm256_cmp_pd (q, _mm256_set1_pd (31.0), _CMP_GE_OQ),
                                       _mm256_cmp_pd (q, _mm256_set1_pd (static_cast<double> (n - 32)), _CMP_LT_OQ));

    if (_mm256_movemask_pd (inside) != 0xf)
        return false;

    const auto zero = _mm256_setzero_pd();
    const auto g = _mm256_round_pd (q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const auto h = _mm256_mul_pd (_mm256_sub_pd (q, g), _mm256_set1_pd (256.0));
    const auto phase = _mm256_min_pd (_mm256_round_pd (h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd (255.0));
    const auto v = _mm256_min_pd (_mm256_max_pd (_mm256_mul_pd (octaves, _mm256_set1_pd (64.0)), zero), _mm256_set1_pd (64.0));
    const auto variant = _mm256_min_pd (_mm256_round_pd (v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd (63.0));

    alignas (16) std::array<float, 4> phaseFractions, variantFractions;
    alignas (16) std::array<std::int32_t, 4> rows, firsts;
    _mm_store_ps (phaseFractions.data(), _mm256_cvtpd_ps (_mm256_sub_pd (h, phase)));
    _mm_store_ps (variantFractions.data(), _mm256_cvtpd_ps (_mm256_sub_pd (v, variant)));
    const auto row = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (variant, _mm256_set1_pd (SincTable::phases)), phase),
                                    _mm256_set1_pd (SincTable::taps));
    _mm_store_si128 (reinterpret_cast<__m128i*> (rows.data()), _mm256_cvttpd_epi32 (row));
    _mm_store_si128 (reinterpret_cast<__m128i*> (firsts.data()), _mm256_cvttpd_epi32 (_mm256_sub_pd (g, _mm256_set1_pd (31.0))));

    const auto* base = table.row (0, 0);
    constexpr std::size_t nextVariant = static_cast<std::size_t> (SincTable::phases) * SincTable::taps;

    for (std::size_t j = 0; j < 4; ++j)
    {
        const auto* a0 = base + rows[j];
        plan[j].rows = { a0, a0 + SincTable::taps, a0 + nextVariant, a0 + nextVariant + SincTable::taps, phaseFractions[j],
                         variantFractions[j] };
        plan[j].left = channels[0].data() + firsts[j];
        plan[j].right = channels[1].data() + firsts[j];
    }

    return true;
}

// Plans four sound reads that share a level and whose windows lie inside it,
// with the operations of the one-at-a-time plan in their order; false, with
// nothing planned, for any other four.
ZUNOR_LEVELS_AVX2 bool planFourInside (const std::vector<MaterialChannels>& levels, const SincTable& table,
                                       const double* positions, const double* ratios, const double* wholes,
                                       const double* fractions, SincRead* plan, FourReads& four) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto largest = _mm256_set1_pd (DBL_MAX);
    const auto p = _mm256_loadu_pd (positions);
    const auto r = _mm256_loadu_pd (ratios);
    const auto magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), p);
    const auto sound = _mm256_and_pd (_mm256_cmp_pd (magnitude, largest, _CMP_LE_OQ),
                                      _mm256_and_pd (_mm256_cmp_pd (r, zero, _CMP_GT_OQ), _mm256_cmp_pd (r, largest, _CMP_LE_OQ)));

    if (_mm256_movemask_pd (sound) != 0xf)
        return false;

    const auto whole = _mm256_loadu_pd (wholes);
    const auto fraction = _mm256_loadu_pd (fractions);
    const auto octave = _mm256_max_pd (_mm256_add_pd (whole, fraction), zero);
    const auto top = _mm256_set1_pd (static_cast<double> (levels.size() - 1));
    const auto levelValue = _mm256_round_pd (_mm256_min_pd (octave, top), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const auto firstLevel = _mm256_permute4x64_pd (levelValue, 0);

    if (_mm256_movemask_pd (_mm256_cmp_pd (levelValue, firstLevel, _CMP_EQ_OQ)) != 0xf)
        return false;

    const auto level = static_cast<std::size_t> (_mm256_cvtsd_f64 (levelValue));
    const auto inverseScale = inverseScaleOf (level);
    const auto q = _mm256_mul_pd (p, _mm256_set1_pd (inverseScale));
    const auto octaves = level == 0 ? octave : _mm256_add_pd (_mm256_sub_pd (whole, levelValue), fraction);

    if (! planFourOfLevel (levels[level], table, q, octaves, plan))
        return false;

    four.level = level;
    four.blendMask = 0;
    four.nextPlanned = false;

    if (level + 1 < levels.size())
    {
        const auto past = _mm256_sub_pd (_mm256_sub_pd (octave, levelValue), _mm256_set1_pd (0.82));
        four.blendMask = _mm256_movemask_pd (_mm256_cmp_pd (past, zero, _CMP_GT_OQ));

        if (four.blendMask != 0)
        {
            const auto next = _mm256_mul_pd (p, _mm256_set1_pd (0.5 * inverseScale));
            _mm256_storeu_pd (four.nextPositions.data(), next);
            _mm_storeu_ps (four.weights.data(), _mm256_cvtpd_ps (_mm256_min_pd (_mm256_div_pd (past, _mm256_set1_pd (0.18)),
                                                                                _mm256_set1_pd (1.0))));
            four.nextPlanned = four.blendMask == 0xf && planFourOfLevel (levels[level + 1], table, next, zero, plan + 4);
        }
    }

    return true;
}

const bool wide = processorHasAvx2();
#endif
} // namespace

//==============================================================================
SincTable::SincTable()
    : coefficients (static_cast<std::size_t> (variants) * phases * taps)
{
    std::array<double, taps> row {};

    // The Blackman window depends on the phase and tap only: worked out once
    // for all cutoff variants.
    std::vector<double> windows (static_cast<std::size_t> (phases) * taps);

    for (int k = 0; k < phases; ++k)
    {
        for (int tap = 0; tap < taps; ++tap)
        {
            const auto delta = static_cast<double> (tap - 31) - k / 256.0;
            windows[static_cast<std::size_t> (k * taps + tap)] = 0.42 + 0.5 * std::cos (pi * delta / 32.0)
                                                                 + 0.08 * std::cos (2.0 * pi * delta / 32.0);
        }
    }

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
                const auto window = windows[static_cast<std::size_t> (k * taps + tap)];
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
    double whole = 0.0, fraction = 0.0;
    octaveParts (&ratio, 1, &whole, &fraction);
    const auto octaves = ratio > 1.0 ? whole + fraction : 0.0;

    SincRead read {};
    StereoSample value;
    std::array<float, SincTable::taps> windowLeft, windowRight;

    if (planLevelRead (viewOf (level), position, octaves, table, read, value, windowLeft.data(), windowRight.data()))
        sincDotRun (&read, 1, &value.first, &value.second);

    return value;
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

    double whole = 0.0, fraction = 0.0;
    octaveParts (&ratio, 1, &whole, &fraction);

    std::array<SincRead, 2> plan;
    std::array<float, 2 * SincTable::taps> windowLeft, windowRight;
    PlanSpace space { plan.data(), windowLeft.data(), windowRight.data() };
    PyramidRead read;
    planPyramidRead (levels, SincTable::get(), position, whole, fraction, space, read);

    std::array<float, 2> planLeft, planRight;
    sincDotRun (plan.data(), space.planned, planLeft.data(), planRight.data());
    return resultOf (read, planLeft.data(), planRight.data());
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
    // out first, four at a time where they can be, then the dot products run
    // back to back, then each sample takes its one or two results.
    constexpr std::size_t stretch = 32;
    const auto& table = SincTable::get();

    std::array<SincRead, 2 * stretch> plan;
    std::array<float, 2 * stretch> planLeft, planRight;
    std::array<PyramidRead, stretch> reads;
    std::array<double, stretch> wholes, fractions;
    std::array<float, 2 * stretch * SincTable::taps> windowLeft, windowRight;

    for (std::size_t from = 0; from < count; from += stretch)
    {
        const auto n = std::min (stretch, count - from);
        PlanSpace space { plan.data(), windowLeft.data(), windowRight.data() };
        octaveParts (ratios + from, n, wholes.data(), fractions.data());

        const auto planOne = [&] (std::size_t at)
        {
            const auto position = positions[from + at];

            if (soundRead (position, ratios[from + at]))
                planPyramidRead (levels, table, position, wholes[at], fractions[at], space, reads[at]);
            else
                reads[at] = PyramidRead {};
        };

        std::size_t k = 0;

#if ZUNOR_LEVELS_WIDE
        if (wide)
        {
            FourReads four;

            for (; k + 4 <= n; k += 4)
            {
                if (! planFourInside (levels, table, positions + from + k, ratios + from + k, wholes.data() + k,
                                      fractions.data() + k, plan.data() + space.planned, four))
                {
                    for (std::size_t j = 0; j < 4; ++j)
                        planOne (k + j);

                    continue;
                }

                const auto firstPlanned = space.planned;
                space.planned += four.nextPlanned ? 8 : 4;

                for (std::size_t j = 0; j < 4; ++j)
                {
                    auto& read = reads[k + j];
                    read.first.planned = static_cast<int> (firstPlanned + j);
                    read.blended = (four.blendMask >> j & 1) != 0;

                    if (! read.blended)
                        continue;

                    read.weight = four.weights[j];

                    if (four.nextPlanned)
                        read.next.planned = static_cast<int> (firstPlanned + 4 + j);
                    else
                        place (levels[four.level + 1], four.nextPositions[j], 0.0, table, space, read.next);
                }
            }
        }
#endif

        for (; k < n; ++k)
            planOne (k);

        sincDotRun (plan.data(), space.planned, planLeft.data(), planRight.data());

        for (std::size_t j = 0; j < n; ++j)
        {
            const auto result = resultOf (reads[j], planLeft.data(), planRight.data());
            left[from + j] = result.first;
            right[from + j] = result.second;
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
