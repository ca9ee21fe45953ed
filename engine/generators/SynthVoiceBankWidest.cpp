/*
 * Works the voice passes eight slots at a time in AVX-512F registers, with separate multiplies and
 * adds so the rounding matches the other forms. Inlined step helpers do one step each, and the
 * widest... functions loop over them, loading running state once and storing it after the last
 * step. Over a step, octaves and ratios give frequencies, fades, increments and levels, these
 * drive the phases and wave reads, and the mix sums the slots. Phases or detunes outside the fast
 * range go to scalar code. A caller must first know that the forms are built and that the
 * processor has AVX-512F.
 */
#include "engine/generators/SynthVoiceBankWidest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only for x86-64 under GCC or Clang, because the target attributes and intrinsics below
// depend on both.
#define ZUNOR_WIDEST_BUILT 1
// The compiler's own AVX-512 headers start vectors as undefined from themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define ZUNOR_WIDEST_BUILT 0
#endif

#include "engine/NoFusedMultiplyAdd.h"

namespace zunor
{
#if ZUNOR_WIDEST_BUILT
// Turns on AVX-512F for one function at a time, so the rest of the file still compiles for the
// build's base processor. Only the F subset is enabled: an intrinsic from DQ, BW or VL would not
// compile in these functions. Lambdas need the attribute themselves, which is why they carry it
// too.
#define ZUNOR_WIDEST __attribute__ ((target ("avx512f")))
// Forced inlining keeps vector arguments and running state in registers across a run's loop,
// instead of passing them through memory at each call.
#define ZUNOR_WIDEST_STEP __attribute__ ((target ("avx512f"), always_inline)) inline

namespace
{
constexpr double ln2 = 0.69314718055994530942;
// The largest octave, either way, for which the series is used; beyond it the library's exp2 takes
// over.
constexpr double detuneSeriesReach = 0.125;
// Entry k is 1 / k!, the weight of y^k in the series for e^y.
constexpr double inverseFactorials[10] { 1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0,
                                         1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0, 1.0 / 362880.0 };

ZUNOR_WIDEST_STEP __m512d set (double x) noexcept
{
    return _mm512_set1_pd (x);
}

ZUNOR_WIDEST_STEP __m512d load (const VoiceLanes& lanes) noexcept
{
    // Unaligned access, since an array of doubles promises only the alignment of a double, not the
    // 64 bytes an aligned load needs.
    return _mm512_loadu_pd (lanes.data());
}

ZUNOR_WIDEST_STEP void store (VoiceLanes& lanes, __m512d x) noexcept
{
    _mm512_storeu_pd (lanes.data(), x);
}

// The slots below `voices`.
ZUNOR_WIDEST_STEP __mmask8 liveSlots (std::size_t voices) noexcept
{
    // Three voices give (1 << 3) - 1 = 0b111. The test for a full register comes first so that a
    // large count cannot shift past the width of the integer.
    return static_cast<__mmask8> (voices >= synthVoiceLanes ? 0xffu : (1u << voices) - 1u);
}

ZUNOR_WIDEST_STEP __m512d exp2Series (__m512d octaves) noexcept
{
    // 2^x = e^(x ln 2), so the series runs in y = x ln 2.
    const auto y = _mm512_mul_pd (octaves, set (ln2));
    auto sum = set (inverseFactorials[9]);

    // Horner's scheme: k goes from 8 down to 0, multiplying by y and adding 1 / k! each time. For
    // octave 0 the last round is 0 + 1, so an idle slot's ratio is exactly 1.
    for (int k = 9; k-- > 0;)
        sum = _mm512_add_pd (_mm512_mul_pd (sum, y), set (inverseFactorials[k]));

    return sum;
}

// The library's 2^x wherever the series does not reach.
void widenDetunes (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    // The test is written as a negated <= so that NaN also takes the library's path. Slots within
    // reach keep the series value already in the result.
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        if (! (std::abs (octaves[slot]) <= detuneSeriesReach))
            result[slot] = std::exp2 (octaves[slot]);
}

// The part of DriftLanes that changes from step to step. The turn rotations stay in the lanes, as
// a run only reads them.
struct DriftRegisters
{
    __m512d sinA, cosA, sinB, cosB;
};

// One step's octaves from the sines.
ZUNOR_WIDEST_STEP __m512d driftOctaves (__m512d detune, double depth, __mmask8 live, const DriftRegisters& s) noexcept
{
    // With sinA = 1, sinB = 0 and depth 5 the wobble is 0.66 and adds 5 x 0.66 / 100 = 0.033
    // semitones. A detune of 0.12 then becomes 0.153 semitones, or 0.01275 octaves.
    const auto wobble = _mm512_add_pd (_mm512_mul_pd (set (0.34), s.sinB), _mm512_mul_pd (set (0.66), s.sinA));
    const auto detuned = _mm512_add_pd (detune, _mm512_div_pd (_mm512_mul_pd (set (depth), wobble), set (100.0)));
    // Slots past the voices are zeroed here, whatever their detune or sines hold, which leads to a
    // ratio of 1 for them.
    return _mm512_maskz_mov_pd (live, _mm512_div_pd (detuned, set (12.0)));
}

// The sines turned on by one step.
ZUNOR_WIDEST_STEP void turnSines (const DriftLanes& turns, DriftRegisters& s) noexcept
{
    const auto turnSinA = load (turns.turnSinA), turnCosA = load (turns.turnCosA);
    const auto turnSinB = load (turns.turnSinB), turnCosB = load (turns.turnCosB);
    // The angle-sum formula: sin (x + t) = sin x cos t + cos x sin t. The new sine waits in a
    // temporary because the cosine on the next line still needs the old one.
    const auto nextSinA = _mm512_add_pd (_mm512_mul_pd (s.sinA, turnCosA), _mm512_mul_pd (s.cosA, turnSinA));
    s.cosA = _mm512_sub_pd (_mm512_mul_pd (s.cosA, turnCosA), _mm512_mul_pd (s.sinA, turnSinA));
    s.sinA = nextSinA;
    const auto nextSinB = _mm512_add_pd (_mm512_mul_pd (s.sinB, turnCosB), _mm512_mul_pd (s.cosB, turnSinB));
    s.cosB = _mm512_sub_pd (_mm512_mul_pd (s.cosB, turnCosB), _mm512_mul_pd (s.sinB, turnSinB));
    s.sinB = nextSinB;
}

// A step's octaves and the series' ratios, the library's where the series does not reach.
ZUNOR_WIDEST_STEP void storeRatios (__m512d octave, __m512d series, VoiceRatios& out) noexcept
{
    // Both stores must come before the check, as widenDetunes reads the octaves from memory and
    // overwrites single ratios there.
    store (out.octaves, octave);
    store (out.ratios, series);

    // An ordered compare is false for NaN, so a NaN octave clears its bit and sends the step to
    // widenDetunes, which applies the same test slot by slot.
    if (_mm512_cmp_pd_mask (_mm512_abs_pd (octave), set (detuneSeriesReach), _CMP_LE_OQ) != 0xff)
        widenDetunes (out.octaves, out.ratios);
}

// One step's octaves and ratios from the sines, which then turn on by one step.
ZUNOR_WIDEST_STEP void driftStep (__m512d detune, double depth, __mmask8 live, const DriftLanes& turns, DriftRegisters& s,
                                  VoiceRatios& out) noexcept
{
    // The octaves are taken before the sines turn, so step k hears the sines as they stood at its
    // start and the first step uses the stored ones unturned.
    const auto octave = driftOctaves (detune, depth, live, s);
    turnSines (turns, s);
    storeRatios (octave, exp2Series (octave), out);
}

// std::clamp (x, lo, hi): max and min return their second operand for NaN,
// as clamp returns x.
ZUNOR_WIDEST_STEP __m512d clampTo (__m512d x, double lo, double hi) noexcept
{
    return _mm512_min_pd (set (hi), _mm512_max_pd (set (lo), x));
}

// Works out everything a step derives from its ratios. Only the increments are masked by the live
// slots; frequencies, fades and levels are filled for all eight.
ZUNOR_WIDEST_STEP void frequencyStep (const VoiceRatios& ratios, const VoicePitch& pitch, double tuneRatio, const VoiceRates& rates,
                                      __mmask8 live, VoiceFrequencies& out) noexcept
{
    const auto frequencyA = _mm512_mul_pd (load (ratios.ratios), set (pitch.base));
    const auto frequencyB = _mm512_mul_pd (set (tuneRatio), frequencyA);
    const auto fade = [&rates] (__m512d f) ZUNOR_WIDEST
    {
        // The fade is the distance to the top over the fade width, clamped to 0..1. With a top of
        // 20000 and a width of 2000, a frequency of 19500 gives 500 / 2000 = 0.25, and anything
        // from 20000 up gives 0.
        const auto room = _mm512_sub_pd (set (rates.fadeTop), f);

        // A whole fade width below the top, the quotient is at least 1 and clamps to 1.
        if (rates.fadeWidth > 0.0 && _mm512_cmp_pd_mask (room, set (rates.fadeWidth), _CMP_GE_OQ) == 0xff)
            return set (1.0);

        return clampTo (_mm512_div_pd (room, set (rates.fadeWidth)), 0.0, 1.0);
    };
    // The frequency is capped before the division, so with a limit of 24000 and an oversampled
    // rate of 96000 a voice at 30000 advances by 0.25 a sample. Slots past the voices get 0, which
    // keeps their phases still and their saw free of a step correction.
    const auto increment = [&rates, live] (__m512d f) ZUNOR_WIDEST
    { return _mm512_maskz_div_pd (live, _mm512_min_pd (set (rates.frequencyLimit), f), set (rates.oversampledRate)); };

    store (out.frequencyA, frequencyA);
    store (out.frequencyB, frequencyB);
    store (out.fadeA, fade (frequencyA));
    store (out.fadeB, fade (frequencyB));
    store (out.incrementA, increment (frequencyA));
    store (out.incrementB, increment (frequencyB));

    // max gives its second operand, 0, for a level that is not a number.
    const auto octaves = load (ratios.octaves);
    // A ratio octave of 0.01 on a load of 2.5 octaves gives level 2.51, which shapedWave reads as
    // tables 2 and 3 blended by 0.51. A negative sum stops at level 0.
    const auto level = [octaves] (double loadOctaves) ZUNOR_WIDEST
    { return _mm512_min_pd (_mm512_max_pd (_mm512_add_pd (octaves, set (loadOctaves)), _mm512_setzero_pd()), set (6.0)); };
    store (out.levelA, level (pitch.loadOctavesA));
    store (out.levelB, level (pitch.loadOctavesB));
}

// wrapPhase (phase + increment) of every slot.
ZUNOR_WIDEST_STEP __m512d advance (__m512d phase, __m512d increment) noexcept
{
    // The fast path needs every sum in [0, 2), where wrapping is at most one subtraction: 0.9 +
    // 0.25 = 1.15 becomes 0.15.
    const auto x = _mm512_add_pd (phase, increment);
    const auto inside = _mm512_cmp_pd_mask (x, _mm512_setzero_pd(), _CMP_GE_OQ) & _mm512_cmp_pd_mask (x, set (2.0), _CMP_LT_OQ);

    // One slot with a negative, larger or NaN sum sends all eight through wrapPhase, starting
    // again from the phase and increment.
    if (inside != 0xff)
    {
        // The aligned stores and the load below need 64-byte alignment.
        alignas (64) double p[synthVoiceLanes], d[synthVoiceLanes];
        _mm512_store_pd (p, phase);
        _mm512_store_pd (d, increment);

        for (std::size_t k = 0; k < synthVoiceLanes; ++k)
            p[k] = wrapPhase (p[k] + d[k]);

        return _mm512_load_pd (p);
    }

    const auto past = _mm512_cmp_pd_mask (x, set (1.0), _CMP_GE_OQ);
    // Slots below 1 keep x as it is; a sum of exactly 1 wraps to 0.
    return _mm512_mask_sub_pd (x, past, x, set (1.0));
}

// polyBlep (t, dt) of every slot.
ZUNOR_WIDEST_STEP __m512d polyBlep (__m512d t, __m512d dt) noexcept
{
    const auto one = set (1.0);
    const auto two = set (2.0);
    // Distances from the step in increments: rising is 0 to 1 just after it, falling is -1 to 0
    // just before it. Both are worked out for every slot and the masks choose later, so a slot
    // with dt = 0 may divide by zero here, but for a phase in [0, 1) neither mask picks its
    // result.
    const auto rising = _mm512_div_pd (t, dt);
    const auto falling = _mm512_div_pd (_mm512_sub_pd (t, one), dt);
    // This equals -(1 - rising)^2, and the next line (1 + falling)^2. With dt = 0.04, t = 0.01
    // gives -0.5625 and t = 0.99 gives +0.5625. The expanded forms are kept as they are because
    // another arrangement could round differently.
    const auto start = _mm512_sub_pd (_mm512_sub_pd (_mm512_mul_pd (two, rising), _mm512_mul_pd (rising, rising)), one);
    const auto end = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (falling, falling), _mm512_mul_pd (two, falling)), one);
    const auto nearStart = _mm512_cmp_pd_mask (t, dt, _CMP_LT_OQ);
    // The start wins where both ranges hold a phase, which can happen once dt exceeds a half.
    const auto nearEnd = static_cast<__mmask8> (~nearStart & _mm512_cmp_pd_mask (t, _mm512_sub_pd (one, dt), _CMP_GT_OQ));
    return _mm512_mask_mov_pd (_mm512_maskz_mov_pd (nearEnd, end), nearStart, start);
}

// 2f - 1 - polyBlep (f, dt); the correction is 0 unless a phase lies within
// one increment of the step, and subtracting 0 changes nothing.
ZUNOR_WIDEST_STEP __m512d saw (__m512d f, __m512d dt) noexcept
{
    // For f = 0.01 and dt = 0.04 the ramp is -0.98 and the correction -0.5625, so the sample is
    // -0.4175.
    const auto ramp = _mm512_sub_pd (_mm512_mul_pd (set (2.0), f), set (1.0));
    const auto nearStep = _mm512_cmp_pd_mask (f, dt, _CMP_LT_OQ) | _mm512_cmp_pd_mask (f, _mm512_sub_pd (set (1.0), dt), _CMP_GT_OQ);

    if (nearStep == 0)
        return ramp;

    return _mm512_sub_pd (ramp, polyBlep (f, dt));
}

// readTable at every slot of one table: each slot's entry and its successor
// come in one 64-bit read, which here is faster than a gather.
ZUNOR_WIDEST_STEP __m512d readTable (const float* table, __m256i offsets, __m512d fraction) noexcept
{
    // The offsets count floats from the table pointer. Each read also takes the float after the
    // offset, so the entry following the largest index must exist.
    alignas (32) std::int32_t at[synthVoiceLanes];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (at), offsets);
    const auto pair = [table, &at] (std::size_t k) ZUNOR_WIDEST
    { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + at[k])); };
    // Entry and successor of each slot side by side, slot by slot.
    const auto low = _mm256_inserti128_si256 (_mm256_castsi128_si256 (_mm_unpacklo_epi64 (pair (0), pair (1))),
                                              _mm_unpacklo_epi64 (pair (2), pair (3)), 1);
    const auto high = _mm256_inserti128_si256 (_mm256_castsi128_si256 (_mm_unpacklo_epi64 (pair (4), pair (5))),
                                               _mm_unpacklo_epi64 (pair (6), pair (7)), 1);
    const auto both = _mm512_inserti64x4 (_mm512_castsi256_si512 (low), high, 1);
    // The index list is written from lane 15 down. It gathers the even floats, the entries, into
    // the lower half and the odd ones, their successors, into the upper half, both in slot order.
    const auto split = _mm512_permutexvar_ps (_mm512_set_epi32 (15, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 0),
                                              _mm512_castsi512_ps (both));
    const auto a = _mm512_cvtps_pd (_mm512_castps512_ps256 (split));
    // The upper half is extracted as doubles and cast back, since the extract for eight floats
    // belongs to AVX-512DQ. Widening to double is exact, so rounding begins only with the
    // interpolation.
    const auto b = _mm512_cvtps_pd (_mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (split), 1)));
    return _mm512_add_pd (a, _mm512_mul_pd (_mm512_sub_pd (b, a), fraction));
}

// a + (b - a) x blend of the two variants (and of two levels within each)
// leaves a where the blend is 0, so a read that weight 0 would scale is
// skipped.
ZUNOR_WIDEST_STEP __m512d shapedWave (const SynthWavetables& tables, int wave, __m512d f, __m512d level, double morph) noexcept
{
    constexpr int top = SynthWavetables::levelCount - 1;
    const auto position = _mm512_mul_pd (f, set (static_cast<double> (SynthWavetables::cycleLength)));
    // Were the cycle 1024 entries, phase 0.3 would give position 307.2, index 307 and fraction
    // 0.2. The cap holds the index on the last entry should the product reach the cycle length;
    // the fraction is then 1 and the read lands on that entry's successor.
    const auto index = _mm256_min_epi32 (_mm512_cvttpd_epi32 (position), _mm256_set1_epi32 (SynthWavetables::cycleLength - 1));
    const auto fraction = _mm512_sub_pd (position, _mm512_cvtepi32_pd (index));
    const auto readsB = morph != 0.0;

    // Every slot on the richest level: no level to blend.
    if (_mm512_cmp_pd_mask (level, _mm512_setzero_pd(), _CMP_NEQ_UQ) == 0)
    {
        const auto a = readTable (tables.table (wave, 0, 0), index, fraction);

        if (! readsB)
            return a;

        const auto b = readTable (tables.table (wave, 1, 0), index, fraction);
        return _mm512_add_pd (a, _mm512_mul_pd (_mm512_sub_pd (b, a), set (morph)));
    }

    // Level 2.4 gives low 2, high 3 and a fraction of 0.4. Only high is capped here, so levels
    // must arrive already clamped, as frequencyStep leaves them.
    const auto low = _mm512_cvttpd_epi32 (level);
    const auto high = _mm256_min_epi32 (_mm256_add_epi32 (low, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (top));
    const auto levelFraction = _mm512_sub_pd (level, _mm512_cvtepi32_pd (low));
    // A single slot between two levels makes all slots read both; the others blend with weight 0.
    const auto blendsLevels = _mm512_cmp_pd_mask (levelFraction, _mm512_setzero_pd(), _CMP_NEQ_UQ) != 0;
    const auto stride = _mm256_set1_epi32 (SynthWavetables::tableLength);
    // Offsets start from the variant's level 0 table, so slots on different levels can share one
    // base pointer. This relies on a variant's levels lying one after another in memory,
    // tableLength floats apart.
    const auto lowOffsets = _mm256_add_epi32 (_mm256_mullo_epi32 (low, stride), index);
    const auto highOffsets = _mm256_add_epi32 (_mm256_mullo_epi32 (high, stride), index);

    const auto variant = [&] (int v) ZUNOR_WIDEST
    {
        const auto* levels = tables.table (wave, v, 0);
        const auto a = readTable (levels, lowOffsets, fraction);

        if (! blendsLevels)
            return a;

        const auto b = readTable (levels, highOffsets, fraction);
        return _mm512_add_pd (a, _mm512_mul_pd (_mm512_sub_pd (b, a), levelFraction));
    };

    const auto a = variant (0);

    if (! readsB)
        return a;

    const auto b = variant (1);
    return _mm512_add_pd (a, _mm512_mul_pd (_mm512_sub_pd (b, a), set (morph)));
}

// One step of one wave. The increments matter only to wave 2, the levels and the morph only to the
// table waves.
ZUNOR_WIDEST_STEP void bankStep (const SynthWavetables& tables, int wave, const VoiceLanes& phases, const VoiceLanes& increments,
                                 const VoiceLanes& levels, double morph, std::size_t voices, VoiceLanes& out) noexcept
{
    // The slots past the voices read phase 0 at level 0, so nothing they
    // hold can lead a read astray.
    const auto live = liveSlots (voices);
    // Zeroed idle slots also pass the range check below, so stale phases in them cannot force the
    // slow path.
    const auto f = _mm512_maskz_loadu_pd (live, phases.data());
    const auto inside = _mm512_cmp_pd_mask (f, _mm512_setzero_pd(), _CMP_GE_OQ) & _mm512_cmp_pd_mask (f, set (1.0), _CMP_LT_OQ);

    // A phase the oscillators would wrap or restart: one voice at a time.
    if (inside != 0xff)
    {
        // Asking for the narrow form keeps the call from coming back here. The pulse width and
        // triangle form are placeholders, as this path is given neither.
        oscillatorBank (wave, phases, increments, levels, 0.0, morph, TriangleForm::additive, voices, out, VoiceBankForm::narrow);
        return;
    }

    const auto value = wave == 2 ? saw (f, load (increments))
                                 : shapedWave (tables, wave, f, _mm512_maskz_loadu_pd (live, levels.data()), morph);
    store (out, value);
}

// The gate for both bank entry points, which must agree with the choice in bankStep: wave 2 is the
// saw, and 4 to 6 are read from the tables.
bool hasWidestBank (int wave) noexcept
{
    return wave == 2 || (wave >= 4 && wave <= 6);
}

ZUNOR_WIDEST_STEP std::pair<double, double> mixStep (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f,
                                                     const VoiceMix& mix, std::size_t voices) noexcept
{
    // Caps the count at the eight entries of the pairs array below.
    const auto count = std::min (voices, synthVoiceLanes);
    const auto va = _mm512_mul_pd (load (a), load (f.fadeA));
    const auto vb = _mm512_mul_pd (load (b), load (f.fadeB));
    // With mixB = 0.25, a faded a of 0.8 and a faded b of 0.2, v = 0.6 + 0.05 = 0.65.
    const auto v = _mm512_add_pd (_mm512_mul_pd (set (1.0 - mix.mixB), va), _mm512_mul_pd (set (mix.mixB), vb));
    // The pan gain multiplies before the overall gain, and this order is part of the rounding.
    // Both pan pointers default to null and are read here, so the caller must have set them.
    const auto left = _mm512_mul_pd (_mm512_mul_pd (load (*mix.panLeft), v), set (mix.gain));
    const auto right = _mm512_mul_pd (_mm512_mul_pd (load (*mix.panRight), v), set (mix.gain));
    // Each slot's left and right side by side, taken from the registers
    // rather than through memory.
    const auto even = _mm512_castpd_ps (_mm512_unpacklo_pd (left, right));
    // Unpacking works within 128-bit blocks: block j of even holds slot 2j and block j of odd slot
    // 2j + 1. The casts to float only change the type, because the block extract for doubles needs
    // AVX-512DQ.
    const auto odd = _mm512_castpd_ps (_mm512_unpackhi_pd (left, right));
    const __m128d pairs[synthVoiceLanes] = { _mm_castps_pd (_mm512_castps512_ps128 (even)), _mm_castps_pd (_mm512_castps512_ps128 (odd)),
                                             _mm_castps_pd (_mm512_extractf32x4_ps (even, 1)), _mm_castps_pd (_mm512_extractf32x4_ps (odd, 1)),
                                             _mm_castps_pd (_mm512_extractf32x4_ps (even, 2)), _mm_castps_pd (_mm512_extractf32x4_ps (odd, 2)),
                                             _mm_castps_pd (_mm512_extractf32x4_ps (even, 3)), _mm_castps_pd (_mm512_extractf32x4_ps (odd, 3)) };

    // The shares are added in slot order, as one voice at a time would.
    auto sum = _mm_setzero_pd();

    // Slots past the voices are not added, so the unspecified values the bank leaves there do not
    // reach the output.
    for (std::size_t slot = 0; slot < count; ++slot)
        sum = _mm_add_pd (sum, pairs[slot]);

    alignas (16) double pair[2];
    _mm_store_pd (pair, sum);
    return { pair[0], pair[1] };
}
} // namespace

// Tells only that the code was compiled in; whether the processor can run it is a separate
// question.
bool widestVoiceFormsBuilt() noexcept
{
    return true;
}

// A run of one step, so single steps and runs share the same arithmetic.
ZUNOR_WIDEST VoiceRatios widestDriftingRatios (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift,
                                               std::size_t voices) noexcept
{
    VoiceRatios out;
    widestDriftingRatioRun (detuneSemitones, &depth, drift, voices, &out, 1);
    return out;
}

// The sines stay in registers from step to step.
ZUNOR_WIDEST void widestDriftingRatioRun (const VoiceLanes& detuneSemitones, const double* depths, DriftLanes& drift,
                                          std::size_t voices, VoiceRatios* ratios, std::size_t steps) noexcept
{
    // The sines and cosines are loaded once and written back after the loop; the rotations in
    // drift are read afresh by each step and not changed.
    DriftRegisters s { load (drift.sinA), load (drift.cosA), load (drift.sinB), load (drift.cosB) };
    const auto detune = load (detuneSemitones);
    const auto live = liveSlots (voices);

    for (std::size_t k = 0; k < steps; ++k)
        driftStep (detune, depths[k], live, drift, s, ratios[k]);

    store (drift.sinA, s.sinA);
    store (drift.cosA, s.cosA);
    store (drift.sinB, s.sinB);
    store (drift.cosB, s.cosB);
}

// No state passes from one step to the next, so each output depends only on its own ratios and
// pitch.
ZUNOR_WIDEST void widestFrequencyRun (const VoiceRatios* ratios, std::size_t ratioStride, const VoicePitch* pitches, double tuneRatio,
                                      const VoiceRates& rates, std::size_t voices, VoiceFrequencies* out, std::size_t steps) noexcept
{
    const auto live = liveSlots (voices);

    for (std::size_t k = 0; k < steps; ++k)
        frequencyStep (ratios[k * ratioStride], pitches[k], tuneRatio, rates, live, out[k]);
}

ZUNOR_WIDEST void widestAdvance (VoiceLanes& phases, const VoiceLanes& increments) noexcept
{
    store (phases, advance (load (phases), load (increments)));
}

// Both oscillators' phases stay in registers from step to step.
ZUNOR_WIDEST void widestPhaseRun (VoiceLanes& phasesA, VoiceLanes& phasesB, const VoiceFrequencies* f, VoiceLanes* beforeA,
                                  VoiceLanes* beforeB, std::size_t steps) noexcept
{
    auto a = load (phasesA);
    auto b = load (phasesB);

    for (std::size_t k = 0; k < steps; ++k)
    {
        // The phases are stored before they advance, as step k must read the value it starts from.
        // Starting at 0.9 with two increments of 0.25, the stored phases are 0.9 and 0.15, and 0.4
        // is left for the next run.
        store (beforeA[k], a);
        store (beforeB[k], b);
        a = advance (a, load (f[k].incrementA));
        b = advance (b, load (f[k].incrementB));
    }

    store (phasesA, a);
    store (phasesB, b);
}

// A return of false means the wave has no form here and out was not touched, so the caller must
// fill it another way.
ZUNOR_WIDEST bool widestBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, const VoiceLanes& levels, double morph,
                              std::size_t voices, VoiceLanes& out) noexcept
{
    if (! hasWidestBank (wave))
        return false;

    bankStep (SynthWavetables::get(), wave, phases, increments, levels, morph, voices, out);
    return true;
}

ZUNOR_WIDEST bool widestBankRun (int wave, const VoiceLanes* phases, const VoiceFrequencies* f, VoiceOscillator which,
                                 const double* morphs, std::size_t voices, VoiceLanes* out, std::size_t steps) noexcept
{
    if (! hasWidestBank (wave))
        return false;

    // The tables are fetched once for the run rather than at each step.
    const auto& tables = SynthWavetables::get();
    const auto a = which == VoiceOscillator::a;

    for (std::size_t k = 0; k < steps; ++k)
        bankStep (tables, wave, phases[k], a ? f[k].incrementA : f[k].incrementB, a ? f[k].levelA : f[k].levelB, morphs[k], voices,
                  out[k]);

    return true;
}

ZUNOR_WIDEST std::pair<double, double> widestMix (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f,
                                                  const VoiceMix& mix, std::size_t voices) noexcept
{
    return mixStep (a, b, f, mix, voices);
}

ZUNOR_WIDEST void widestMixRun (const VoiceLanes* a, const VoiceLanes* b, const VoiceFrequencies* f, const double* mixBs,
                                const VoiceMix& mix, std::size_t voices, std::pair<double, double>* out, std::size_t steps) noexcept
{
    // A copy, so the caller's mix stays unchanged. Its own mixB is not used, since each step puts
    // in its entry of mixBs.
    auto stepMix = mix;

    for (std::size_t k = 0; k < steps; ++k)
    {
        stepMix.mixB = mixBs[k];
        out[k] = mixStep (a[k], b[k], f[k], stepMix, voices);
    }
}

// Four taps of both channels a register: lanes 2j and 2j + 1 hold partial
// sum j of left and right, so each sum takes its taps in the narrow form's
// order; the last three taps go to sums 0 to 2.
ZUNOR_WIDEST std::pair<float, float> widestDecimate (const double* pairs, const double* pairedTaps) noexcept
{
    // Both inputs hold 2 x 63 = 126 doubles: samples as left, right pairs, and taps written twice
    // so that one product serves both channels.
    constexpr std::size_t tapCount = 63;
    static_assert (tapCount % 4 == 3, "the tail takes three taps");
    auto sum = _mm512_setzero_pd();
    std::size_t m = 0;

    // Fifteen rounds take taps 0 to 59, leaving m at 60 for the tail.
    for (; m + 4 <= tapCount; m += 4)
        sum = _mm512_add_pd (sum, _mm512_mul_pd (_mm512_loadu_pd (pairedTaps + 2 * m), _mm512_loadu_pd (pairs + 2 * m)));

    // The two empty lanes add +0 to a sum that started at +0, which leaves it as it is.
    constexpr __mmask8 tail = 0x3f;
    // The mask 0x3f opens six lanes, which are taps 60 to 62 for both channels. The masked loads
    // do not touch memory in the closed lanes, so nothing past the 126th double is read.
    sum = _mm512_add_pd (sum, _mm512_mul_pd (_mm512_maskz_loadu_pd (tail, pairedTaps + 2 * m), _mm512_maskz_loadu_pd (tail, pairs + 2 * m)));

    const auto low = _mm512_castpd512_pd256 (sum);
    const auto high = _mm512_extractf64x4_pd (sum, 1);
    // The partial sums are joined as (0 + 1) + (2 + 3), a fixed order because it affects the
    // rounding. The narrowing to float comes last.
    const auto first = _mm_add_pd (_mm256_castpd256_pd128 (low), _mm256_extractf128_pd (low, 1));
    const auto second = _mm_add_pd (_mm256_castpd256_pd128 (high), _mm256_extractf128_pd (high, 1));
    alignas (16) double total[2];
    _mm_store_pd (total, _mm_add_pd (first, second));
    return { static_cast<float> (total[0]), static_cast<float> (total[1]) };
}
#else
// With false here, a caller that asks first stays away from the empty bodies below.
bool widestVoiceFormsBuilt() noexcept
{
    return false;
}

// Never called where nothing is built; each keeps its declared contract.
VoiceRatios widestDriftingRatios (const VoiceLanes&, double, DriftLanes&, std::size_t) noexcept { return {}; }
void widestDriftingRatioRun (const VoiceLanes&, const double*, DriftLanes&, std::size_t, VoiceRatios*, std::size_t) noexcept {}
void widestFrequencyRun (const VoiceRatios*, std::size_t, const VoicePitch*, double, const VoiceRates&, std::size_t,
                         VoiceFrequencies*, std::size_t) noexcept {}
void widestAdvance (VoiceLanes&, const VoiceLanes&) noexcept {}
void widestPhaseRun (VoiceLanes&, VoiceLanes&, const VoiceFrequencies*, VoiceLanes*, VoiceLanes*, std::size_t) noexcept {}
// False here reads the same as for a wave without a form: nothing was written to the output.
bool widestBank (int, const VoiceLanes&, const VoiceLanes&, const VoiceLanes&, double, std::size_t, VoiceLanes&) noexcept { return false; }
bool widestBankRun (int, const VoiceLanes*, const VoiceFrequencies*, VoiceOscillator, const double*, std::size_t, VoiceLanes*,
                    std::size_t) noexcept { return false; }
std::pair<double, double> widestMix (const VoiceLanes&, const VoiceLanes&, const VoiceFrequencies&, const VoiceMix&,
                                     std::size_t) noexcept { return {}; }
void widestMixRun (const VoiceLanes*, const VoiceLanes*, const VoiceFrequencies*, const double*, const VoiceMix&, std::size_t,
                   std::pair<double, double>*, std::size_t) noexcept {}
std::pair<float, float> widestDecimate (const double*, const double*) noexcept { return {}; }
#endif
} // namespace zunor
