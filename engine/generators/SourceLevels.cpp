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
constexpr std::uintptr_t lineBytes = 64;
constexpr std::size_t lineFloats = lineBytes / sizeof (float);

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

    read.rows = { table.row (variant, phase), table.step (variant, phase), table.row (variant + 1, phase),
                  table.step (variant + 1, phase), phaseFraction, variantFraction };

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
// A level as the four-at-a-time plans read it.
struct WideLevel
{
    const float* left = nullptr;
    const float* right = nullptr;
    double insideEnd = 0.0; // positions below it (and from 31 on) read a window inside the level
    bool usable = false;    // long enough for a window, short enough for 32-bit offsets
};

WideLevel wideLevelOf (const MaterialChannels& channels) noexcept
{
    const auto view = viewOf (channels);
    return { view.left, view.right, static_cast<double> (view.n - 32),
             view.n >= SincTable::taps && view.n <= (std::int64_t { 1 } << 30) };
}

// Four reads of a level as offsets into the table and the level.
struct FourOffsets
{
    __m128i rows, firsts;
    __m128 phaseFractions, variantFractions;
};

// Works out four reads of a level at positions q (already scaled to it) when
// all four windows lie inside it; false otherwise.
[[gnu::always_inline]] ZUNOR_LEVELS_AVX2 inline bool fourOfLevel (const WideLevel& level, __m256d q, __m256d octaves,
                                                                  FourOffsets& four) noexcept
{
    if (! level.usable)
        return false;

    const auto inside = _mm256_and_pd (_mm256_cmp_pd (q, _mm256_set1_pd (31.0), _CMP_GE_OQ),
                                       _mm256_cmp_pd (q, _mm256_set1_pd (level.insideEnd), _CMP_LT_OQ));

    if (_mm256_movemask_pd (inside) != 0xf)
        return false;

    const auto zero = _mm256_setzero_pd();
    const auto g = _mm256_round_pd (q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const auto h = _mm256_mul_pd (_mm256_sub_pd (q, g), _mm256_set1_pd (256.0));
    const auto phase = _mm256_min_pd (_mm256_round_pd (h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd (255.0));
    const auto v = _mm256_min_pd (_mm256_max_pd (_mm256_mul_pd (octaves, _mm256_set1_pd (64.0)), zero), _mm256_set1_pd (64.0));
    const auto variant = _mm256_min_pd (_mm256_round_pd (v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd (63.0));
    const auto row = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (variant, _mm256_set1_pd (SincTable::phases)), phase),
                                    _mm256_set1_pd (static_cast<double> (SincTable::rowStride)));

    four.rows = _mm256_cvttpd_epi32 (row);
    four.firsts = _mm256_cvttpd_epi32 (_mm256_sub_pd (g, _mm256_set1_pd (31.0)));
    four.phaseFractions = _mm256_cvtpd_ps (_mm256_sub_pd (h, phase));
    four.variantFractions = _mm256_cvtpd_ps (_mm256_sub_pd (v, variant));
    return true;
}

// Plans four reads of a level at positions q (already scaled to it) when all
// four windows lie inside it; false, with nothing planned, otherwise.
[[gnu::always_inline]] ZUNOR_LEVELS_AVX2 inline bool planFourOfLevel (const WideLevel& level, const float* tableBase,
                                                                      __m256d q, __m256d octaves, SincRead* plan) noexcept
{
    FourOffsets four;

    if (! fourOfLevel (level, q, octaves, four))
        return false;

    alignas (16) std::array<float, 4> phaseFractions, variantFractions;
    alignas (16) std::array<std::int32_t, 4> rows, firsts;
    _mm_store_ps (phaseFractions.data(), four.phaseFractions);
    _mm_store_ps (variantFractions.data(), four.variantFractions);
    _mm_store_si128 (reinterpret_cast<__m128i*> (rows.data()), four.rows);
    _mm_store_si128 (reinterpret_cast<__m128i*> (firsts.data()), four.firsts);

    for (std::size_t j = 0; j < 4; ++j)
    {
        const auto* a = tableBase + rows[j];
        const auto* b = a + SincTable::variantStride;
        plan[j].rows = { a, a + SincTable::taps, b, b + SincTable::taps, phaseFractions[j], variantFractions[j] };
        plan[j].left = level.left + firsts[j];
        plan[j].right = level.right + firsts[j];
    }

    return true;
}

// The first steps of four reads: whether all are sound reads, their octave
// and the level it picks.
struct FourOctaves
{
    __m256d position, whole, fraction, octave, level;
};

[[gnu::always_inline]] ZUNOR_LEVELS_AVX2 inline bool octavesOfFour (const double* positions, const double* ratios,
                                                                    const double* wholes, const double* fractions,
                                                                    double topLevel, FourOctaves& four) noexcept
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

    four.position = p;
    four.whole = _mm256_loadu_pd (wholes);
    four.fraction = _mm256_loadu_pd (fractions);
    four.octave = _mm256_max_pd (_mm256_add_pd (four.whole, four.fraction), zero);
    four.level = _mm256_round_pd (_mm256_min_pd (four.octave, _mm256_set1_pd (topLevel)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return true;
}

// The octaves of four reads on their level.
[[gnu::always_inline]] ZUNOR_LEVELS_AVX2 inline __m256d levelOctavesOf (const FourOctaves& four, std::size_t level) noexcept
{
    return level == 0 ? four.octave : _mm256_add_pd (_mm256_sub_pd (four.whole, four.level), four.fraction);
}

// How far the four reads lie past the start of the blend into the next level.
[[gnu::always_inline]] ZUNOR_LEVELS_AVX2 inline __m256d pastBlendStart (const FourOctaves& four) noexcept
{
    return _mm256_sub_pd (_mm256_sub_pd (four.octave, four.level), _mm256_set1_pd (0.82));
}

// The weights of the next level's reads.
[[gnu::always_inline]] ZUNOR_LEVELS_AVX2 inline __m128 blendWeights (__m256d past) noexcept
{
    return _mm256_cvtpd_ps (_mm256_min_pd (_mm256_div_pd (past, _mm256_set1_pd (0.18)), _mm256_set1_pd (1.0)));
}

// Plans four sound reads that share a level and whose windows lie inside it,
// with the operations of the one-at-a-time plan in their order; false, with
// nothing planned, for any other four.
ZUNOR_LEVELS_AVX2 bool planFourInside (const WideLevel* levels, std::size_t levelCount, const float* tableBase,
                                       const double* positions, const double* ratios, const double* wholes,
                                       const double* fractions, SincRead* plan, FourReads& four) noexcept
{
    FourOctaves octaves;

    if (! octavesOfFour (positions, ratios, wholes, fractions, static_cast<double> (levelCount - 1), octaves))
        return false;

    const auto firstLevel = _mm256_permute4x64_pd (octaves.level, 0);

    if (_mm256_movemask_pd (_mm256_cmp_pd (octaves.level, firstLevel, _CMP_EQ_OQ)) != 0xf)
        return false;

    const auto level = static_cast<std::size_t> (_mm256_cvtsd_f64 (octaves.level));
    const auto inverseScale = inverseScaleOf (level);
    const auto q = _mm256_mul_pd (octaves.position, _mm256_set1_pd (inverseScale));

    if (! planFourOfLevel (levels[level], tableBase, q, levelOctavesOf (octaves, level), plan))
        return false;

    four.level = level;
    four.blendMask = 0;
    four.nextPlanned = false;

    if (level + 1 < levelCount)
    {
        const auto past = pastBlendStart (octaves);
        four.blendMask = _mm256_movemask_pd (_mm256_cmp_pd (past, _mm256_setzero_pd(), _CMP_GT_OQ));

        if (four.blendMask != 0)
        {
            const auto next = _mm256_mul_pd (octaves.position, _mm256_set1_pd (0.5 * inverseScale));
            _mm256_storeu_pd (four.nextPositions.data(), next);
            _mm_storeu_ps (four.weights.data(), blendWeights (past));
            four.nextPlanned = four.blendMask == 0xf
                            && planFourOfLevel (levels[level + 1], tableBase, next, _mm256_setzero_pd(), plan + 4);
        }
    }

    return true;
}

// How a stretch of reads was planned by planStretch.
enum class StretchPlan
{
    none,    // not planned: the reads go four or one at a time
    alone,   // each read's result is its read of the level
    blended  // each read blends its read of the next level in by its weight
};

// A stretch's reads of one level, by offsets.
template <std::size_t capacity>
struct OffsetPlan
{
    alignas (16) std::array<std::int32_t, capacity> rows;
    alignas (16) std::array<std::int32_t, capacity> firsts;
    alignas (16) std::array<float, capacity> phaseFractions;
    alignas (16) std::array<float, capacity> variantFractions;

    [[gnu::always_inline]] ZUNOR_LEVELS_AVX2 void store (std::size_t k, const FourOffsets& four) noexcept
    {
        _mm_store_si128 (reinterpret_cast<__m128i*> (rows.data() + k), four.rows);
        _mm_store_si128 (reinterpret_cast<__m128i*> (firsts.data() + k), four.firsts);
        _mm_store_ps (phaseFractions.data() + k, four.phaseFractions);
        _mm_store_ps (variantFractions.data() + k, four.variantFractions);
    }

    SincOffsetReads readsOf (const float* tableBase, const WideLevel& level) const noexcept
    {
        return { tableBase, SincTable::variantStride, level.left, level.right, rows.data(), firsts.data(),
                 phaseFractions.data(), variantFractions.data() };
    }
};

// Plans a stretch of count sound reads (at most capacity, a multiple of
// four) that all take one level, all read windows inside it, and all blend
// into the next level (their windows inside it too) or none do, with the
// operations of the one-at-a-time plan in their order. A short last four
// repeats its last read in the lanes it lacks.
template <std::size_t capacity>
ZUNOR_LEVELS_AVX2 StretchPlan planStretch (const WideLevel* levels, std::size_t levelCount, const double* positions,
                                           const double* ratios, const double* wholes, const double* fractions,
                                           std::size_t count, std::size_t& level, OffsetPlan<capacity>& first,
                                           OffsetPlan<capacity>& next, float* weights) noexcept
{
    const auto topLevel = static_cast<double> (levelCount - 1);
    auto inverseScale = 1.0;
    auto blended = false;
    level = 0;

    for (std::size_t k = 0; k < count; k += 4)
    {
        const auto valid = std::min (count - k, std::size_t { 4 });
        FourOctaves octaves;
        bool sound;

        if (valid == 4)
        {
            sound = octavesOfFour (positions + k, ratios + k, wholes + k, fractions + k, topLevel, octaves);
        }
        else
        {
            alignas (32) std::array<double, 4> p, r, w, f;

            for (std::size_t j = 0; j < 4; ++j)
            {
                const auto from = k + std::min (j, valid - 1);
                p[j] = positions[from];
                r[j] = ratios[from];
                w[j] = wholes[from];
                f[j] = fractions[from];
            }

            sound = octavesOfFour (p.data(), r.data(), w.data(), f.data(), topLevel, octaves);
        }

        if (! sound)
            return StretchPlan::none;

        if (k == 0)
        {
            level = static_cast<std::size_t> (_mm256_cvtsd_f64 (octaves.level));
            inverseScale = inverseScaleOf (level);
        }

        if (_mm256_movemask_pd (_mm256_cmp_pd (octaves.level, _mm256_set1_pd (static_cast<double> (level)), _CMP_EQ_OQ)) != 0xf)
            return StretchPlan::none;

        FourOffsets four;
        const auto q = _mm256_mul_pd (octaves.position, _mm256_set1_pd (inverseScale));

        if (! fourOfLevel (levels[level], q, levelOctavesOf (octaves, level), four))
            return StretchPlan::none;

        first.store (k, four);
        auto blendMask = 0;
        __m256d past = _mm256_setzero_pd();

        if (level + 1 < levelCount)
        {
            past = pastBlendStart (octaves);
            blendMask = _mm256_movemask_pd (_mm256_cmp_pd (past, _mm256_setzero_pd(), _CMP_GT_OQ));
        }

        if (k == 0)
            blended = blendMask == 0xf;

        if (blendMask != (blended ? 0xf : 0))
            return StretchPlan::none;

        if (blended)
        {
            const auto nextQ = _mm256_mul_pd (octaves.position, _mm256_set1_pd (0.5 * inverseScale));

            if (! fourOfLevel (levels[level + 1], nextQ, _mm256_setzero_pd(), four))
                return StretchPlan::none;

            next.store (k, four);
            _mm_store_ps (weights + k, blendWeights (past));
        }
    }

    return blended ? StretchPlan::blended : StretchPlan::alone;
}

const bool wide = processorHasAvx2();
#endif
} // namespace

//==============================================================================
SincTable::SincTable()
    : storage (static_cast<std::size_t> (variants) * variantStride + lineFloats)
{
    const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    coefficients = storage.data() + ((lineBytes - address % lineBytes) % lineBytes) / sizeof (float);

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

            auto* out = coefficients + static_cast<std::size_t> (j) * variantStride + static_cast<std::size_t> (k) * rowStride;

            for (std::size_t tap = 0; tap < taps; ++tap)
                out[tap] = static_cast<float> (row[tap] / sum);
        }

        for (int k = 0; k + 1 < phases; ++k)
        {
            auto* out = coefficients + static_cast<std::size_t> (j) * variantStride + static_cast<std::size_t> (k) * rowStride;

            for (std::size_t tap = 0; tap < taps; ++tap)
                out[taps + tap] = out[rowStride + tap] - out[tap];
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
    // out first, the whole stretch at once or four at a time where they can
    // be, then the dot products run back to back, then each sample takes its
    // one or two results.
    constexpr std::size_t stretch = 32;
    const auto& table = SincTable::get();

    std::array<SincRead, 2 * stretch> plan;
    std::array<float, 2 * stretch> planLeft, planRight;
    alignas (16) std::array<float, stretch> weights;
    std::array<PyramidRead, stretch> reads;
    std::array<double, stretch> wholes, fractions;
    std::array<float, 2 * stretch * SincTable::taps> windowLeft, windowRight;

#if ZUNOR_LEVELS_WIDE
    constexpr std::size_t mostWideLevels = 16;
    const auto levelCount = levels.size();
    const auto planWide = wide && levelCount <= mostWideLevels;
    std::array<WideLevel, mostWideLevels> wideLevels;
    OffsetPlan<stretch> firstReads, nextReads;

    if (planWide)
    {
        for (std::size_t level = 0; level < levelCount; ++level)
            wideLevels[level] = wideLevelOf (levels[level]);
    }
#endif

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
        if (planWide)
        {
            std::size_t level = 0;
            const auto whole = planStretch (wideLevels.data(), levelCount, positions + from, ratios + from, wholes.data(),
                                            fractions.data(), n, level, firstReads, nextReads, weights.data());
            const auto* tableBase = table.row (0, 0);

            if (whole == StretchPlan::alone)
            {
                sincDotRun (firstReads.readsOf (tableBase, wideLevels[level]), n, left + from, right + from);
                continue;
            }

            if (whole == StretchPlan::blended)
            {
                sincDotRun (firstReads.readsOf (tableBase, wideLevels[level]), n, planLeft.data(), planRight.data());
                sincDotRun (nextReads.readsOf (tableBase, wideLevels[level + 1]), n, planLeft.data() + n, planRight.data() + n);

                for (std::size_t j = 0; j < n; ++j)
                {
                    left[from + j] = planLeft[j] + (planLeft[n + j] - planLeft[j]) * weights[j];
                    right[from + j] = planRight[j] + (planRight[n + j] - planRight[j]) * weights[j];
                }

                continue;
            }

            FourReads four;

            for (; k + 4 <= n; k += 4)
            {
                if (! planFourInside (wideLevels.data(), levelCount, tableBase, positions + from + k,
                                      ratios + from + k, wholes.data() + k, fractions.data() + k,
                                      plan.data() + space.planned, four))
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
