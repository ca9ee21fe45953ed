#include "engine/generators/SynthVoiceBank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_BANK_WIDE 1
#define ZUNOR_BANK_AVX2 __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_BANK_WIDE 0
#endif

namespace zunor
{
namespace
{
constexpr double ln2 = 0.69314718055994530942;
constexpr std::array<double, 10> inverseFactorials { 1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0,
                                                     1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0, 1.0 / 362880.0 };
constexpr double detuneSeriesReach = 0.125;

// A phase as the oscillators read it: wrapped into [0, 1), 0 for one that
// rounding landed on 1 or that is not a number.
double oscillatorPhase (double phase) noexcept
{
    const auto f = wrapPhase (phase);
    return f >= 0.0 && f < 1.0 ? f : 0.0;
}

double sawSample (double f, double increment) noexcept
{
    return 2.0 * f - 1.0 - polyBlep (f, increment);
}

void narrowExp2 (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
    {
        const auto y = octaves[slot] * ln2;
        auto sum = inverseFactorials[9];

        for (std::size_t k = 9; k-- > 0;)
            sum = sum * y + inverseFactorials[k];

        result[slot] = sum;
    }
}

void narrowFrequencies (const VoiceLanes& ratios, double base, double tuneRatio, const VoiceRates& rates,
                        std::size_t voices, VoiceFrequencies& out) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
    {
        const auto frequencyA = ratios[slot] * base;
        const auto frequencyB = tuneRatio * frequencyA;
        const auto live = slot < voices;
        out.frequencyA[slot] = frequencyA;
        out.frequencyB[slot] = frequencyB;
        out.fadeA[slot] = std::clamp ((rates.fadeTop - frequencyA) / rates.fadeWidth, 0.0, 1.0);
        out.fadeB[slot] = std::clamp ((rates.fadeTop - frequencyB) / rates.fadeWidth, 0.0, 1.0);
        out.incrementA[slot] = live ? std::min (frequencyA, rates.frequencyLimit) / rates.oversampledRate : 0.0;
        out.incrementB[slot] = live ? std::min (frequencyB, rates.frequencyLimit) / rates.oversampledRate : 0.0;
    }
}

void narrowBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, double pulseWidth, double morph,
                 TriangleForm triangle, std::size_t voices, VoiceLanes& out) noexcept
{
    const auto count = std::min (voices, synthVoiceLanes);

    switch (wave)
    {
        case 2:
            for (std::size_t slot = 0; slot < count; ++slot)
                out[slot] = sawSample (oscillatorPhase (phases[slot]), increments[slot]);
            break;

        case 4:
        case 5:
        case 6:
        {
            const auto& tables = SynthWavetables::get();

            for (std::size_t slot = 0; slot < count; ++slot)
                out[slot] = shapedWaveSample (tables, wave, oscillatorPhase (phases[slot]), increments[slot], morph);

            break;
        }

        default:
            for (std::size_t slot = 0; slot < count; ++slot)
                out[slot] = oscillatorSample (wave, phases[slot], increments[slot], pulseWidth, morph, triangle);
            break;
    }
}

void narrowAdvance (VoiceLanes& phases, const VoiceLanes& increments) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        phases[slot] = wrapPhase (phases[slot] + increments[slot]);
}

#if ZUNOR_BANK_WIDE
// The wide forms take four slots a step; each line mirrors one of the
// narrow forms' operations.
ZUNOR_BANK_AVX2 __m256d set (double x) noexcept
{
    return _mm256_set1_pd (x);
}

// std::clamp (x, lo, hi): max and min return their second operand for NaN,
// as clamp returns x.
ZUNOR_BANK_AVX2 __m256d clampWide (__m256d x, double lo, double hi) noexcept
{
    return _mm256_min_pd (set (hi), _mm256_max_pd (set (lo), x));
}

ZUNOR_BANK_AVX2 void wideExp2 (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
    {
        const auto y = _mm256_mul_pd (_mm256_loadu_pd (octaves.data() + slot), set (ln2));
        auto sum = set (inverseFactorials[9]);

        for (std::size_t k = 9; k-- > 0;)
            sum = _mm256_add_pd (_mm256_mul_pd (sum, y), set (inverseFactorials[k]));

        _mm256_storeu_pd (result.data() + slot, sum);
    }
}

ZUNOR_BANK_AVX2 void wideFrequencies (const VoiceLanes& ratios, double base, double tuneRatio, const VoiceRates& rates,
                                      std::size_t voices, VoiceFrequencies& out) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
    {
        const auto frequencyA = _mm256_mul_pd (_mm256_loadu_pd (ratios.data() + slot), set (base));
        const auto frequencyB = _mm256_mul_pd (set (tuneRatio), frequencyA);
        const auto lane = _mm256_set_pd (3.0, 2.0, 1.0, 0.0);
        const auto live = _mm256_cmp_pd (_mm256_add_pd (lane, set (static_cast<double> (slot))),
                                         set (static_cast<double> (voices)), _CMP_LT_OQ);
        const auto fade = [&rates] (__m256d f) ZUNOR_BANK_AVX2
        { return clampWide (_mm256_div_pd (_mm256_sub_pd (set (rates.fadeTop), f), set (rates.fadeWidth)), 0.0, 1.0); };
        const auto increment = [&rates, live] (__m256d f) ZUNOR_BANK_AVX2
        {
            const auto limited = _mm256_min_pd (set (rates.frequencyLimit), f);
            return _mm256_and_pd (live, _mm256_div_pd (limited, set (rates.oversampledRate)));
        };

        _mm256_storeu_pd (out.frequencyA.data() + slot, frequencyA);
        _mm256_storeu_pd (out.frequencyB.data() + slot, frequencyB);
        _mm256_storeu_pd (out.fadeA.data() + slot, fade (frequencyA));
        _mm256_storeu_pd (out.fadeB.data() + slot, fade (frequencyB));
        _mm256_storeu_pd (out.incrementA.data() + slot, increment (frequencyA));
        _mm256_storeu_pd (out.incrementB.data() + slot, increment (frequencyB));
    }
}

// Whether all four phases lie in [0, 1), where the oscillators read them as
// they are.
ZUNOR_BANK_AVX2 bool phasesInRange (__m256d phases) noexcept
{
    const auto inside = _mm256_and_pd (_mm256_cmp_pd (phases, _mm256_setzero_pd(), _CMP_GE_OQ),
                                       _mm256_cmp_pd (phases, set (1.0), _CMP_LT_OQ));
    return _mm256_movemask_pd (inside) == 0xf;
}

// polyBlep (t, dt) of four slots.
ZUNOR_BANK_AVX2 __m256d polyBlepWide (__m256d t, __m256d dt) noexcept
{
    const auto one = set (1.0);
    const auto two = set (2.0);
    const auto rising = _mm256_div_pd (t, dt);
    const auto falling = _mm256_div_pd (_mm256_sub_pd (t, one), dt);
    const auto start = _mm256_sub_pd (_mm256_sub_pd (_mm256_mul_pd (two, rising), _mm256_mul_pd (rising, rising)), one);
    const auto end = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (falling, falling), _mm256_mul_pd (two, falling)), one);
    const auto nearStart = _mm256_cmp_pd (t, dt, _CMP_LT_OQ);
    const auto nearEnd = _mm256_andnot_pd (nearStart, _mm256_cmp_pd (t, _mm256_sub_pd (one, dt), _CMP_GT_OQ));
    return _mm256_or_pd (_mm256_and_pd (nearStart, start), _mm256_and_pd (nearEnd, end));
}

constexpr std::array<double, 10> oddReciprocals { 1.0, 1.0 / 3.0, 1.0 / 5.0, 1.0 / 7.0, 1.0 / 9.0,
                                                  1.0 / 11.0, 1.0 / 13.0, 1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0 };

// log2AboveOne of four values, step for step.
ZUNOR_BANK_AVX2 __m256d log2AboveOneWide (__m256d x) noexcept
{
    constexpr double sqrtTwo = 1.41421356237309504880;
    constexpr double twoOverLn2 = 2.88539008177792681472;
    const auto bits = _mm256_castpd_si256 (x);
    auto m = _mm256_castsi256_pd (_mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi64x (0x000fffffffffffffll)),
                                                   _mm256_set1_epi64x (0x3ff0000000000000ll)));
    // The exponent field as a double: its bits under those of 2^52, less 2^52.
    const auto field = _mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_set1_epi64x (0x4330000000000000ll));
    auto e = _mm256_sub_pd (_mm256_sub_pd (_mm256_castsi256_pd (field), set (4503599627370496.0)), set (1023.0));
    const auto folded = _mm256_cmp_pd (m, set (sqrtTwo), _CMP_GT_OQ);
    m = _mm256_blendv_pd (m, _mm256_mul_pd (m, set (0.5)), folded);
    e = _mm256_blendv_pd (e, _mm256_add_pd (e, set (1.0)), folded);

    const auto s = _mm256_div_pd (_mm256_sub_pd (m, set (1.0)), _mm256_add_pd (m, set (1.0)));
    const auto t = _mm256_mul_pd (s, s);
    const auto t2 = _mm256_mul_pd (t, t);
    const auto t4 = _mm256_mul_pd (t2, t2);
    const auto pairOf = [t] (std::size_t k) ZUNOR_BANK_AVX2
    { return _mm256_add_pd (set (oddReciprocals[k]), _mm256_mul_pd (set (oddReciprocals[k + 1]), t)); };
    const auto low = _mm256_add_pd (pairOf (0), _mm256_mul_pd (pairOf (2), t2));
    const auto high = _mm256_add_pd (_mm256_add_pd (pairOf (4), _mm256_mul_pd (pairOf (6), t2)), _mm256_mul_pd (pairOf (8), t4));
    const auto p = _mm256_add_pd (low, _mm256_mul_pd (high, t4));

    return _mm256_add_pd (e, _mm256_mul_pd (_mm256_mul_pd (s, p), set (twoOverLn2)));
}

// readTable at four slots of one table, whose entries lie `offsets` floats on.
// An entry and its successor are adjacent, so one 64-bit load brings both;
// on some processors that is faster than a gather.
ZUNOR_BANK_AVX2 __m256d readTableWide (const float* table, __m128i offsets, __m256d fraction) noexcept
{
    alignas (16) std::array<std::int32_t, 4> at {};
    _mm_store_si128 (reinterpret_cast<__m128i*> (at.data()), offsets);
    const auto pair = [table] (std::int32_t k) ZUNOR_BANK_AVX2
    { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + k))); };
    const auto low = _mm_movelh_ps (pair (at[0]), pair (at[1]));
    const auto high = _mm_movelh_ps (pair (at[2]), pair (at[3]));
    const auto a = _mm256_cvtps_pd (_mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)));
    const auto b = _mm256_cvtps_pd (_mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)));
    return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), fraction));
}

ZUNOR_BANK_AVX2 __m256d shapedWaveWide (const SynthWavetables& tables, int wave, __m256d f, __m256d increment,
                                        double morph) noexcept
{
    constexpr int top = SynthWavetables::levelCount - 1;
    const auto load = _mm256_div_pd (_mm256_mul_pd (increment, set (64.0)), set (0.225));
    const auto rich = _mm256_cmp_pd (load, set (1.0), _CMP_GT_OQ);
    const auto level = _mm256_and_pd (rich, clampWide (log2AboveOneWide (load), 0.0, static_cast<double> (top)));
    const auto low = _mm256_cvttpd_epi32 (level);
    const auto high = _mm_min_epi32 (_mm_add_epi32 (low, _mm_set1_epi32 (1)), _mm_set1_epi32 (top));
    const auto levelFraction = _mm256_sub_pd (level, _mm256_cvtepi32_pd (low));
    const auto position = _mm256_mul_pd (f, set (static_cast<double> (SynthWavetables::cycleLength)));
    const auto index = _mm_min_epi32 (_mm256_cvttpd_epi32 (position), _mm_set1_epi32 (SynthWavetables::cycleLength - 1));
    const auto fraction = _mm256_sub_pd (position, _mm256_cvtepi32_pd (index));
    const auto stride = _mm_set1_epi32 (SynthWavetables::tableLength);
    const auto lowOffsets = _mm_add_epi32 (_mm_mullo_epi32 (low, stride), index);
    const auto highOffsets = _mm_add_epi32 (_mm_mullo_epi32 (high, stride), index);

    const auto variant = [&] (int v) ZUNOR_BANK_AVX2
    {
        const auto* levels = tables.table (wave, v, 0);
        const auto a = readTableWide (levels, lowOffsets, fraction);
        const auto b = readTableWide (levels, highOffsets, fraction);
        return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), levelFraction));
    };

    const auto a = variant (0);
    const auto b = variant (1);
    return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), set (morph)));
}

ZUNOR_BANK_AVX2 void wideBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, double pulseWidth,
                               double morph, TriangleForm triangle, std::size_t voices, VoiceLanes& out) noexcept
{
    if (wave != 2 && (wave < 4 || wave > 6))
    {
        narrowBank (wave, phases, increments, pulseWidth, morph, triangle, voices, out);
        return;
    }

    const auto& tables = SynthWavetables::get();

    for (std::size_t slot = 0; slot < std::min (voices, synthVoiceLanes); slot += 4)
    {
        const auto f = _mm256_loadu_pd (phases.data() + slot);
        const auto increment = _mm256_loadu_pd (increments.data() + slot);

        // A phase the oscillators would wrap or restart: one voice at a time.
        if (! phasesInRange (f))
        {
            for (std::size_t k = slot; k < slot + 4; ++k)
                out[k] = wave == 2 ? sawSample (oscillatorPhase (phases[k]), increments[k])
                                   : shapedWaveSample (tables, wave, oscillatorPhase (phases[k]), increments[k], morph);
            continue;
        }

        const auto value = wave == 2 ? _mm256_sub_pd (_mm256_sub_pd (_mm256_mul_pd (set (2.0), f), set (1.0)), polyBlepWide (f, increment))
                                     : shapedWaveWide (tables, wave, f, increment, morph);
        _mm256_storeu_pd (out.data() + slot, value);
    }
}

ZUNOR_BANK_AVX2 void wideAdvance (VoiceLanes& phases, const VoiceLanes& increments) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
    {
        const auto x = _mm256_add_pd (_mm256_loadu_pd (phases.data() + slot), _mm256_loadu_pd (increments.data() + slot));
        const auto two = set (2.0);
        const auto inside = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (x, two, _CMP_LT_OQ));

        if (_mm256_movemask_pd (inside) != 0xf)
        {
            for (std::size_t k = slot; k < slot + 4; ++k)
                phases[k] = wrapPhase (phases[k] + increments[k]);

            continue;
        }

        const auto past = _mm256_cmp_pd (x, set (1.0), _CMP_GE_OQ);
        _mm256_storeu_pd (phases.data() + slot, _mm256_blendv_pd (x, _mm256_sub_pd (x, set (1.0)), past));
    }
}

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

const VoiceBankForm fastestForm = processorHasAvx2() ? VoiceBankForm::wide : VoiceBankForm::narrow;
#else
const VoiceBankForm fastestForm = VoiceBankForm::narrow;
#endif
} // namespace

VoiceBankForm fastestVoiceBankForm() noexcept
{
    return fastestForm;
}

VoiceLanes exp2OfDetunes (const VoiceLanes& octaves, VoiceBankForm form) noexcept
{
    VoiceLanes result {};

#if ZUNOR_BANK_WIDE
    if (form == VoiceBankForm::wide && fastestForm == VoiceBankForm::wide)
        wideExp2 (octaves, result);
    else
#endif
        narrowExp2 (octaves, result);

    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        if (! (std::abs (octaves[slot]) <= detuneSeriesReach))
            result[slot] = std::exp2 (octaves[slot]);

    return result;
}

void voiceFrequencies (const VoiceLanes& ratios, double base, double tuneRatio, const VoiceRates& rates,
                       std::size_t voices, VoiceFrequencies& out, VoiceBankForm form) noexcept
{
#if ZUNOR_BANK_WIDE
    if (form == VoiceBankForm::wide && fastestForm == VoiceBankForm::wide)
        return wideFrequencies (ratios, base, tuneRatio, rates, voices, out);
#endif

    narrowFrequencies (ratios, base, tuneRatio, rates, voices, out);
}

void oscillatorBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, double pulseWidth, double morph,
                     TriangleForm triangle, std::size_t voices, VoiceLanes& out, VoiceBankForm form) noexcept
{
#if ZUNOR_BANK_WIDE
    if (form == VoiceBankForm::wide && fastestForm == VoiceBankForm::wide)
        return wideBank (wave, phases, increments, pulseWidth, morph, triangle, voices, out);
#endif

    narrowBank (wave, phases, increments, pulseWidth, morph, triangle, voices, out);
}

void advancePhases (VoiceLanes& phases, const VoiceLanes& increments, VoiceBankForm form) noexcept
{
#if ZUNOR_BANK_WIDE
    if (form == VoiceBankForm::wide && fastestForm == VoiceBankForm::wide)
        return wideAdvance (phases, increments);
#endif

    narrowAdvance (phases, increments);
}
} // namespace zunor
