/*
 * Works out the voices of a synth step in passes: detune ratios, then frequencies with their
 * fades, increments and mip levels, then oscillator values at the current phases, then the stereo
 * mix, and the move of the phases to the next step. A pass comes in up to three forms, narrow (one
 * slot at a time), wide (four slots with AVX2) and widest (from SynthVoiceBankWidest.h), and the
 * public functions lower the form asked for to one the processor has. The run functions take many
 * steps per call and go through them in order, because the drift sines and phases are changed in
 * place and carry over from step to step. Slots from the voice count on get increment 0, so their
 * phases hold while whole groups of slots are processed. An edit to the arithmetic of one form has
 * to be repeated in the others, or a sound would depend on the processor.
 */
#include "engine/generators/SynthVoiceBank.h"

#include "engine/ProcessorFeatures.h"
#include "engine/generators/SynthVoiceBankWidest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Wide code needs x86-64 and the target attribute, which GCC and Clang offer.
#define ZUNOR_BANK_WIDE 1
// Lets a single function use AVX2 while the rest of the file keeps the build's own instruction
// set, so such a function may run only after the processor check behind fastestForm. A lambda is a
// function of its own and carries the attribute again.
#define ZUNOR_BANK_AVX2 __attribute__ ((target ("avx2")))
// The one-step forms are built into each run's loop.
#define ZUNOR_BANK_STEP __attribute__ ((target ("avx2"), always_inline)) inline
#include <immintrin.h>
#else
// Here fastestForm is narrow, so each pass takes its plain loop whatever form is asked for.
#define ZUNOR_BANK_WIDE 0
#endif

namespace zunor
{
namespace
{
// Turns a power of two into one of e: 2^x = e^(x ln 2).
constexpr double ln2 = 0.69314718055994530942;
// 1 / k! for k from 0 to 9, the coefficients of the series of e^y.
constexpr std::array<double, 10> inverseFactorials { 1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0,
                                                     1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0, 1.0 / 362880.0 };
// The largest shift, in octaves, left to the series: 0.125 octaves is 1.5 semitones. There y is
// about 0.0866 and the first term left out, y^10 / 10!, about 7e-18, which is below the rounding
// of a double near 1. Raising this limit costs accuracy unless terms are added.
constexpr double detuneSeriesReach = 0.125;

// A phase as the oscillators read it: wrapped into [0, 1), 0 for one that
// rounding landed on 1 or that is not a number.
double oscillatorPhase (double phase) noexcept
{
    const auto f = wrapPhase (phase);
    // Both comparisons fail for NaN, so it takes the 0 branch as well.
    return f >= 0.0 && f < 1.0 ? f : 0.0;
}

// A ramp from -1 to 1 over the cycle, less the correction that rounds off its jump. Away from the
// jump the correction is 0, so f = 0.25 gives -0.5. sawWide has to give the same value.
double sawSample (double f, double increment) noexcept
{
    return 2.0 * f - 1.0 - polyBlep (f, increment);
}

// Sums the series for all lanes without looking at their size. Values beyond detuneSeriesReach
// come out inaccurate and stay so until widenDetunes has replaced them.
void narrowExp2 (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    // Lanes past the voice count are worked out too; a lane of 0 octaves gives exactly 1.
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
    {
        const auto y = octaves[slot] * ln2;
        auto sum = inverseFactorials[9];

        // Horner's scheme from the highest coefficient down. The test compares before it
        // decrements, so the unsigned k runs from 8 to 0 and the loop ends without wrapping round
        // inside the body.
        for (std::size_t k = 9; k-- > 0;)
            sum = sum * y + inverseFactorials[k];

        result[slot] = sum;
    }
}

// A load's octaves as the mip level of the shaped waves.
double levelOf (double octaves) noexcept
{
    // NaN fails the comparison and becomes level 0, like a negative load. A load of 2.5 stays 2.5
    // and one of 9 becomes 6.
    return octaves > 0.0 ? std::min (octaves, 6.0) : 0.0;
}

// Fills the frequencies, fades, increments and levels of one step for all lanes. The voice count
// affects the increments alone: a slot past it still gets a frequency and a fade, but its phase
// stands still.
void narrowFrequencies (const VoiceRatios& ratios, const VoicePitch& pitch, double tuneRatio, const VoiceRates& rates,
                        std::size_t voices, VoiceFrequencies& out) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
    {
        const auto frequencyA = ratios.ratios[slot] * pitch.base;
        // The second oscillator follows the detune and drift of the first, since its frequency is
        // a fixed multiple of frequencyA.
        const auto frequencyB = tuneRatio * frequencyA;
        const auto live = slot < voices;
        out.frequencyA[slot] = frequencyA;
        out.frequencyB[slot] = frequencyB;
        // Full level until one fade width below the top, then a straight line down to silence at
        // the top. With a top of 100 and a width of 20, a frequency of 90 gets 0.5.
        out.fadeA[slot] = std::clamp ((rates.fadeTop - frequencyA) / rates.fadeWidth, 0.0, 1.0);
        out.fadeB[slot] = std::clamp ((rates.fadeTop - frequencyB) / rates.fadeWidth, 0.0, 1.0);
        // Cycles per oversampled step. The limit comes before the division, so the fade still sees
        // the true frequency while the phase moves no faster than the limit allows. At a rate of
        // 96000, 480 Hz gives 0.005.
        out.incrementA[slot] = live ? std::min (frequencyA, rates.frequencyLimit) / rates.oversampledRate : 0.0;
        out.incrementB[slot] = live ? std::min (frequencyB, rates.frequencyLimit) / rates.oversampledRate : 0.0;
        // Multiplying a frequency by a ratio adds their octaves, so a sum replaces a logarithm per
        // voice.
        out.levelA[slot] = levelOf (ratios.octaves[slot] + pitch.loadOctavesA);
        out.levelB[slot] = levelOf (ratios.octaves[slot] + pitch.loadOctavesB);
    }
}

// Writes the first `voices` slots of `out` and leaves the others as they were, so a reader must
// stop at the same count, as the mix does.
void narrowBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, const VoiceLanes& levels, double pulseWidth,
                 double morph, TriangleForm triangle, std::size_t voices, VoiceLanes& out) noexcept
{
    // Keeps the loops inside the arrays if the count exceeds the lanes.
    const auto count = std::min (voices, synthVoiceLanes);

    switch (wave)
    {
        // Shares sawSample with the slow path of wideBank, so both give the same value for a phase
        // that needs wrapping.
        case 2:
            for (std::size_t slot = 0; slot < count; ++slot)
                out[slot] = sawSample (oscillatorPhase (phases[slot]), increments[slot]);
            break;

        // These read tables by phase, level and morph; neither the increment nor the pulse width
        // plays a part.
        case 4:
        case 5:
        case 6:
        {
            const auto& tables = SynthWavetables::get();

            for (std::size_t slot = 0; slot < count; ++slot)
                out[slot] = shapedWaveAtLevel (tables, wave, oscillatorPhase (phases[slot]), levels[slot], morph);

            break;
        }

        // The remaining waves get the phase as it stands, without oscillatorPhase. wideBank sends
        // its other waves here too, so this is their one implementation for the narrow and wide
        // forms.
        default:
            for (std::size_t slot = 0; slot < count; ++slot)
                out[slot] = oscillatorSample (wave, phases[slot], increments[slot], pulseWidth, morph, triangle);
            break;
    }
}

// Returns the octaves for the present step and then turns the sines on to the next one. A call
// therefore stands for exactly one step: an extra call would move the drift ahead of the phases.
VoiceLanes narrowDriftOctaves (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift, std::size_t voices) noexcept
{
    // Slots past the voice count stay at 0 octaves, which gives them a ratio of 1.
    VoiceLanes octaves {};

    for (std::size_t slot = 0; slot < std::min (voices, synthVoiceLanes); ++slot)
    {
        // The weights 0.34 and 0.66 add up to 1, so with sines within -1 to 1 the drift stays
        // within depth hundredths of a semitone. A depth of 50 with both sines at 1 adds 0.5
        // semitones, about 0.042 octaves.
        const auto detune = detuneSemitones[slot] + depth * (0.34 * drift.sinB[slot] + 0.66 * drift.sinA[slot]) / 100.0;
        octaves[slot] = detune / 12.0;
    }

    // All lanes turn, including those without a voice.
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
    {
        // The old sine is kept because the cosine line below needs it after drift.sinA has been
        // overwritten. The pair follows sin (x + t) = sin x cos t + cos x sin t and cos (x + t) =
        // cos x cos t - sin x sin t, which avoids a library call per step. From sine 0 and cosine
        // 1, one turn gives turnSinA and turnCosA.
        const auto sinA = drift.sinA[slot];
        drift.sinA[slot] = sinA * drift.turnCosA[slot] + drift.cosA[slot] * drift.turnSinA[slot];
        drift.cosA[slot] = drift.cosA[slot] * drift.turnCosA[slot] - sinA * drift.turnSinA[slot];
        // The slower-weighted sine turns the same way, with its own old value kept.
        const auto sinB = drift.sinB[slot];
        drift.sinB[slot] = sinB * drift.turnCosB[slot] + drift.cosB[slot] * drift.turnSinB[slot];
        drift.cosB[slot] = drift.cosB[slot] * drift.turnCosB[slot] - sinB * drift.turnSinB[slot];
    }

    return octaves;
}

// The library's 2^x wherever the series does not reach.
void widenDetunes (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    // The negated test also sends NaN to the library. A shift of 0.05 keeps its series value,
    // while one of -1 is replaced by 0.5.
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        if (! (std::abs (octaves[slot]) <= detuneSeriesReach))
            result[slot] = std::exp2 (octaves[slot]);
}

// Crossfades the two oscillators of each voice, then pans and sums the voices. Slots past the
// count are not read, as the bank may not have written them.
std::pair<double, double> narrowMix (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f, const VoiceMix& mix,
                                     std::size_t voices) noexcept
{
    double left = 0.0;
    double right = 0.0;

    for (std::size_t slot = 0; slot < std::min (voices, synthVoiceLanes); ++slot)
    {
        // The fades apply before the crossfade, so an oscillator near the top of its range drops
        // out without lifting the other. With mixB 0.25, a = 1, b = -1 and both fades at 1, v is
        // 0.75 - 0.25 = 0.5.
        const auto v = (1.0 - mix.mixB) * (a[slot] * f.fadeA[slot]) + mix.mixB * (b[slot] * f.fadeB[slot]);
        // Pan, then voice, then gain, added slot by slot: wideMix multiplies and adds in this same
        // order, because another order could round differently.
        left += (*mix.panLeft)[slot] * v * mix.gain;
        right += (*mix.panRight)[slot] * v * mix.gain;
    }

    return { left, right };
}

// Runs over all lanes without a voice count; the zero increments from narrowFrequencies keep the
// unused ones in place.
void narrowAdvance (VoiceLanes& phases, const VoiceLanes& increments) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        phases[slot] = wrapPhase (phases[slot] + increments[slot]);
}

#if ZUNOR_BANK_WIDE
// The wide forms take four slots a step; each line mirrors one of the
// narrow forms' operations.
ZUNOR_BANK_STEP __m256d set (double x) noexcept
{
    return _mm256_set1_pd (x);
}

// std::clamp (x, lo, hi): max and min return their second operand for NaN,
// as clamp returns x.
ZUNOR_BANK_STEP __m256d clampWide (__m256d x, double lo, double hi) noexcept
{
    return _mm256_min_pd (set (hi), _mm256_max_pd (set (lo), x));
}

// The series of narrowExp2 for four slots, with the same coefficients and a separate multiply and
// add per term. It has the same reach, so its callers must deal with larger shifts.
ZUNOR_BANK_STEP __m256d exp2SeriesWide (__m256d octaves) noexcept
{
    const auto y = _mm256_mul_pd (octaves, set (ln2));
    auto sum = set (inverseFactorials[9]);

    for (std::size_t k = 9; k-- > 0;)
        sum = _mm256_add_pd (_mm256_mul_pd (sum, y), set (inverseFactorials[k]));

    return sum;
}

// Takes the lanes in whole fours, so synthVoiceLanes has to be a multiple of four.
ZUNOR_BANK_STEP void wideExp2 (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
        _mm256_storeu_pd (result.data() + slot, exp2SeriesWide (_mm256_loadu_pd (octaves.data() + slot)));
}

// Slots below `voices` in the four lanes from `slot` on.
ZUNOR_BANK_STEP __m256d liveLanes (std::size_t slot, std::size_t voices) noexcept
{
    // _mm256_set_pd takes the highest lane first, so the lowest lane holds 0.
    const auto lane = _mm256_set_pd (3.0, 2.0, 1.0, 0.0);
    // A lane of the mask is all ones or all zeros, so ANDing a value with it keeps the value or
    // gives 0. From slot 4 with 6 voices, the first two lanes are on and the last two off.
    return _mm256_cmp_pd (_mm256_add_pd (lane, set (static_cast<double> (slot))), set (static_cast<double> (voices)), _CMP_LT_OQ);
}

// Does the work of narrowDriftOctaves and narrowExp2 in one pass: octaves and ratios for this
// step, then the sines turned to the next. wideDriftingRatioRun repeats the same arithmetic, so
// the two must change together.
ZUNOR_BANK_STEP VoiceRatios wideDriftingRatios (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift,
                                                std::size_t voices) noexcept
{
    VoiceRatios out;
    auto& octaves = out.octaves;
    auto& ratios = out.ratios;
    // Gathers a nonzero value as soon as any lane of either group lies beyond the series.
    int outside = 0;

    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
    {
        const auto load = [slot] (const VoiceLanes& lanes) ZUNOR_BANK_AVX2 { return _mm256_loadu_pd (lanes.data() + slot); };
        // All four old values are read before anything is stored, so the cosines below still use
        // the old sines.
        const auto sinA = load (drift.sinA), cosA = load (drift.cosA), sinB = load (drift.sinB), cosB = load (drift.cosB);
        const auto turnSinA = load (drift.turnSinA), turnCosA = load (drift.turnCosA);
        const auto turnSinB = load (drift.turnSinB), turnCosB = load (drift.turnCosB);

        const auto wobble = _mm256_add_pd (_mm256_mul_pd (set (0.34), sinB), _mm256_mul_pd (set (0.66), sinA));
        const auto detune = _mm256_add_pd (load (detuneSemitones), _mm256_div_pd (_mm256_mul_pd (set (depth), wobble), set (100.0)));
        // The mask sets lanes without a voice to 0 octaves, matching the zeroed lanes of the
        // narrow form.
        const auto octave = _mm256_and_pd (liveLanes (slot, voices), _mm256_div_pd (detune, set (12.0)));
        _mm256_storeu_pd (octaves.data() + slot, octave);
        _mm256_storeu_pd (ratios.data() + slot, exp2SeriesWide (octave));

        // Clearing the sign bit gives the absolute value.
        const auto magnitude = _mm256_andnot_pd (set (-0.0), octave);
        // The ordered comparison is false for NaN, and the XOR turns lanes that passed into lanes
        // that failed. For 0.05, 0.2, 0 and 0 the comparison gives binary 1101 and the XOR leaves
        // 0010, the second lane.
        outside |= _mm256_movemask_pd (_mm256_cmp_pd (magnitude, set (detuneSeriesReach), _CMP_LE_OQ)) ^ 0xf;

        const auto store = [slot] (VoiceLanes& lanes, __m256d x) ZUNOR_BANK_AVX2 { _mm256_storeu_pd (lanes.data() + slot, x); };
        store (drift.sinA, _mm256_add_pd (_mm256_mul_pd (sinA, turnCosA), _mm256_mul_pd (cosA, turnSinA)));
        store (drift.cosA, _mm256_sub_pd (_mm256_mul_pd (cosA, turnCosA), _mm256_mul_pd (sinA, turnSinA)));
        store (drift.sinB, _mm256_add_pd (_mm256_mul_pd (sinB, turnCosB), _mm256_mul_pd (cosB, turnSinB)));
        store (drift.cosB, _mm256_sub_pd (_mm256_mul_pd (cosB, turnCosB), _mm256_mul_pd (sinB, turnSinB)));
    }

    // Most of the cost of a library call is avoided when all lanes are in reach. The mask need not
    // say which lane failed, since widenDetunes tests each one again.
    if (outside != 0)
        widenDetunes (octaves, ratios);

    return out;
}

ZUNOR_BANK_STEP std::pair<double, double> wideMix (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f,
                                                  const VoiceMix& mix, std::size_t voices) noexcept
{
    // Four slots are loaded at a time even if fewer are live; this count decides which of their
    // shares enter the sum.
    const auto count = std::min (voices, synthVoiceLanes);
    // The shares are added in slot order, as one voice at a time would.
    auto sum = _mm_setzero_pd();

    for (std::size_t slot = 0; slot < count; slot += 4)
    {
        const auto load = [slot] (const VoiceLanes& lanes) ZUNOR_BANK_AVX2 { return _mm256_loadu_pd (lanes.data() + slot); };
        // Same grouping as narrowMix: each oscillator times its fade first, then the crossfade.
        const auto va = _mm256_mul_pd (load (a), load (f.fadeA));
        const auto vb = _mm256_mul_pd (load (b), load (f.fadeB));
        const auto v = _mm256_add_pd (_mm256_mul_pd (set (1.0 - mix.mixB), va), _mm256_mul_pd (set (mix.mixB), vb));
        const auto left = _mm256_mul_pd (_mm256_mul_pd (load (*mix.panLeft), v), set (mix.gain));
        const auto right = _mm256_mul_pd (_mm256_mul_pd (load (*mix.panRight), v), set (mix.gain));
        // Each slot's left and right side by side, slot by slot.
        const auto even = _mm256_unpacklo_pd (left, right);
        // Unpacking works within each 128-bit half: `even` holds left and right of slots 0 and 2,
        // `odd` those of slots 1 and 3.
        const auto odd = _mm256_unpackhi_pd (left, right);
        // Low halves first, then high halves, which puts the pairs back in the order of slots 0,
        // 1, 2, 3.
        const __m128d pairs[4] = { _mm256_castpd256_pd128 (even), _mm256_castpd256_pd128 (odd), _mm256_extractf128_pd (even, 1),
                                   _mm256_extractf128_pd (odd, 1) };

        // With 6 voices the second group adds just its first two pairs, so whatever the remaining
        // slots hold has no effect on the sum.
        for (std::size_t k = 0; k < 4 && slot + k < count; ++k)
            sum = _mm_add_pd (sum, pairs[k]);
    }

    // _mm_store_pd needs an address aligned to 16 bytes.
    alignas (16) double pair[2];
    _mm_store_pd (pair, sum);
    return { pair[0], pair[1] };
}

// narrowFrequencies for four slots at a time, with a shortcut past the division of the fade where
// its result is known.
ZUNOR_BANK_STEP void wideFrequencies (const VoiceRatios& ratios, const VoicePitch& pitch, double tuneRatio, const VoiceRates& rates,
                                      std::size_t voices, VoiceFrequencies& out) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
    {
        const auto frequencyA = _mm256_mul_pd (_mm256_loadu_pd (ratios.ratios.data() + slot), set (pitch.base));
        const auto frequencyB = _mm256_mul_pd (set (tuneRatio), frequencyA);
        const auto live = liveLanes (slot, voices);
        const auto fade = [&rates] (__m256d f) ZUNOR_BANK_AVX2
        {
            // Distance below the top of the fade; it is negative for a frequency above it, which
            // clamps to 0.
            const auto room = _mm256_sub_pd (set (rates.fadeTop), f);

            // A whole fade width below the top, the quotient is at least 1 and clamps to 1.
            if (rates.fadeWidth > 0.0 && _mm256_movemask_pd (_mm256_cmp_pd (room, set (rates.fadeWidth), _CMP_GE_OQ)) == 0xf)
                return set (1.0);

            // One lane close to the top brings all four here, and so does a width that is not
            // positive; the clamp then settles each lane by itself.
            return clampWide (_mm256_div_pd (room, set (rates.fadeWidth)), 0.0, 1.0);
        };
        const auto increment = [&rates, live] (__m256d f) ZUNOR_BANK_AVX2
        {
            // The minimum returns its second operand for NaN, so a frequency that is not a number
            // passes through as it does with std::min in the narrow form. Swapping the operands
            // would turn it into the limit.
            const auto limited = _mm256_min_pd (set (rates.frequencyLimit), f);
            // Masking after the division gives unused lanes increment 0, which holds their phases.
            return _mm256_and_pd (live, _mm256_div_pd (limited, set (rates.oversampledRate)));
        };

        _mm256_storeu_pd (out.frequencyA.data() + slot, frequencyA);
        _mm256_storeu_pd (out.frequencyB.data() + slot, frequencyB);
        _mm256_storeu_pd (out.fadeA.data() + slot, fade (frequencyA));
        _mm256_storeu_pd (out.fadeB.data() + slot, fade (frequencyB));
        _mm256_storeu_pd (out.incrementA.data() + slot, increment (frequencyA));
        _mm256_storeu_pd (out.incrementB.data() + slot, increment (frequencyB));

        // max gives its second operand, 0, for a level that is not a number.
        const auto octaves = _mm256_loadu_pd (ratios.octaves.data() + slot);
        // The octaves of the ratios differ by slot, the load is one value for the oscillator;
        // their sum is kept within 0 to 6 as levelOf keeps it.
        const auto level = [octaves] (double load) ZUNOR_BANK_AVX2
        { return _mm256_min_pd (_mm256_max_pd (_mm256_add_pd (octaves, set (load)), _mm256_setzero_pd()), set (6.0)); };
        _mm256_storeu_pd (out.levelA.data() + slot, level (pitch.loadOctavesA));
        _mm256_storeu_pd (out.levelB.data() + slot, level (pitch.loadOctavesB));
    }
}

// Whether all four phases lie in [0, 1), where the oscillators read them as
// they are.
ZUNOR_BANK_STEP bool phasesInRange (__m256d phases) noexcept
{
    // Ordered comparisons are false for NaN, so such a phase counts as out of range and goes to
    // the one-voice path.
    const auto inside = _mm256_and_pd (_mm256_cmp_pd (phases, _mm256_setzero_pd(), _CMP_GE_OQ),
                                       _mm256_cmp_pd (phases, set (1.0), _CMP_LT_OQ));
    return _mm256_movemask_pd (inside) == 0xf;
}

// polyBlep (t, dt) of four slots.
ZUNOR_BANK_STEP __m256d polyBlepWide (__m256d t, __m256d dt) noexcept
{
    // Computes both branches for all lanes and lets masks choose. The phase is expected in [0, 1),
    // which wideBank checks first. With increment 0 the quotients are infinite or NaN, but such a
    // phase then meets neither test, so both are masked away.
    const auto one = set (1.0);
    const auto two = set (2.0);
    const auto rising = _mm256_div_pd (t, dt);
    const auto falling = _mm256_div_pd (_mm256_sub_pd (t, one), dt);
    // 2r - r^2 - 1 with r = t / dt: -1 right at the jump, rising to 0 one increment later.
    const auto start = _mm256_sub_pd (_mm256_sub_pd (_mm256_mul_pd (two, rising), _mm256_mul_pd (rising, rising)), one);
    // r^2 + 2r + 1 with r = (t - 1) / dt: 0 one increment before the jump, rising towards 1 at it.
    const auto end = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (falling, falling), _mm256_mul_pd (two, falling)), one);
    const auto nearStart = _mm256_cmp_pd (t, dt, _CMP_LT_OQ);
    // Where an increment is large enough for both tests to hold, the start wins. Without this
    // exclusion the OR below would mix the bits of two numbers.
    const auto nearEnd = _mm256_andnot_pd (nearStart, _mm256_cmp_pd (t, _mm256_sub_pd (one, dt), _CMP_GT_OQ));
    return _mm256_or_pd (_mm256_and_pd (nearStart, start), _mm256_and_pd (nearEnd, end));
}

// 2f - 1 - polyBlep (f, dt); the correction is 0 unless a phase lies within
// one increment of the step, and subtracting 0 changes nothing.
ZUNOR_BANK_STEP __m256d sawWide (__m256d f, __m256d dt) noexcept
{
    // The plain ramp, worked out in the order sawSample uses.
    const auto ramp = _mm256_sub_pd (_mm256_mul_pd (set (2.0), f), set (1.0));
    const auto nearStep = _mm256_or_pd (_mm256_cmp_pd (f, dt, _CMP_LT_OQ), _mm256_cmp_pd (f, _mm256_sub_pd (set (1.0), dt), _CMP_GT_OQ));

    // Skips the two divisions of polyBlepWide when no lane is close to the jump. At an increment
    // of 0.01 that means all four phases lie from 0.01 to 0.99.
    if (_mm256_movemask_pd (nearStep) == 0)
        return ramp;

    return _mm256_sub_pd (ramp, polyBlepWide (f, dt));
}

// readTable at four slots of one table, whose entries lie `offsets` floats on.
// An entry and its successor are adjacent, so one 64-bit load brings both;
// on some processors that is faster than a gather.
ZUNOR_BANK_STEP __m256d readTableWide (const float* table, __m128i offsets, __m256d fraction) noexcept
{
    // The offsets go through memory because each lane needs an address of its own.
    alignas (16) std::array<std::int32_t, 4> at {};
    _mm_store_si128 (reinterpret_cast<__m128i*> (at.data()), offsets);
    // Loads 8 bytes, two floats, with no alignment needed. It reads one float past the offset, so
    // index cycleLength - 1 also touches entry cycleLength.
    const auto pair = [table] (std::int32_t k) ZUNOR_BANK_AVX2
    { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + k))); };
    // Holds entry and successor of slot 0, then entry and successor of slot 1; `high` does the
    // same for slots 2 and 3.
    const auto low = _mm_movelh_ps (pair (at[0]), pair (at[1]));
    const auto high = _mm_movelh_ps (pair (at[2]), pair (at[3]));
    // Picks positions 0 and 2 of both halves, the four entries in slot order; the next line picks
    // 1 and 3, their successors. Both widen to double before the blend.
    const auto a = _mm256_cvtps_pd (_mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)));
    const auto b = _mm256_cvtps_pd (_mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)));
    // Linear interpolation: entries 0.2 and 0.6 with fraction 0.25 give 0.3.
    return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), fraction));
}

// a + (b - a) x blend of the two variants (and of two levels within each)
// leaves a where the blend is 0, so a read that weight 0 would scale is
// skipped.
ZUNOR_BANK_STEP __m256d shapedWaveWide (const SynthWavetables& tables, int wave, __m256d f, __m256d level, double morph) noexcept
{
    constexpr int top = SynthWavetables::levelCount - 1;
    const auto position = _mm256_mul_pd (f, set (static_cast<double> (SynthWavetables::cycleLength)));
    // Truncation gives the entry at or before the position. The cap covers a product that rounds
    // up to cycleLength: the index stays at the last entry, the fraction becomes 1 and the read
    // lands on that entry's successor.
    const auto index = _mm_min_epi32 (_mm256_cvttpd_epi32 (position), _mm_set1_epi32 (SynthWavetables::cycleLength - 1));
    const auto fraction = _mm256_sub_pd (position, _mm256_cvtepi32_pd (index));
    // One morph applies to all four slots, so the second variant can be skipped for the whole
    // group.
    const auto readsB = morph != 0.0;

    // Every slot on the richest level: no level to blend.
    if (_mm256_movemask_pd (_mm256_cmp_pd (level, _mm256_setzero_pd(), _CMP_NEQ_UQ)) == 0)
    {
        // Level 0 needs no level offset, so the phase index alone finds the entry.
        const auto a = readTableWide (tables.table (wave, 0, 0), index, fraction);

        if (! readsB)
            return a;

        const auto b = readTableWide (tables.table (wave, 1, 0), index, fraction);
        return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), set (morph)));
    }

    // Splits a level into its whole part and a fraction: 2.25 blends levels 2 and 3 with weight
    // 0.25.
    const auto low = _mm256_cvttpd_epi32 (level);
    // At the top level there is no richer or duller neighbour to read, so the upper level is the
    // top itself and the read stays inside the tables.
    const auto high = _mm_min_epi32 (_mm_add_epi32 (low, _mm_set1_epi32 (1)), _mm_set1_epi32 (top));
    const auto levelFraction = _mm256_sub_pd (level, _mm256_cvtepi32_pd (low));
    // One fractional level among the four is enough to read the upper levels for the whole group.
    const auto blendsLevels = _mm256_movemask_pd (_mm256_cmp_pd (levelFraction, _mm256_setzero_pd(), _CMP_NEQ_UQ)) != 0;
    // The levels of a variant lie tableLength floats apart, so an offset of level x stride + index
    // lets each slot read its own level from a single base pointer.
    const auto stride = _mm_set1_epi32 (SynthWavetables::tableLength);
    const auto lowOffsets = _mm_add_epi32 (_mm_mullo_epi32 (low, stride), index);
    const auto highOffsets = _mm_add_epi32 (_mm_mullo_epi32 (high, stride), index);

    // Reads one variant with its level blend. Both variants use the same offsets, as they share
    // one layout.
    const auto variant = [&] (int v) ZUNOR_BANK_AVX2
    {
        const auto* levels = tables.table (wave, v, 0);
        const auto a = readTableWide (levels, lowOffsets, fraction);

        if (! blendsLevels)
            return a;

        const auto b = readTableWide (levels, highOffsets, fraction);
        return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), levelFraction));
    };

    const auto a = variant (0);

    if (! readsB)
        return a;

    const auto b = variant (1);
    return _mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), set (morph)));
}

// Handles the saw (2) and the shaped waves (4 to 6) four slots at a time. It writes whole groups,
// so with 5 voices slots 5 to 7 of `out` are overwritten too, unlike in narrowBank.
ZUNOR_BANK_STEP void wideBank (const SynthWavetables& tables, int wave, const VoiceLanes& phases, const VoiceLanes& increments,
                               const VoiceLanes& levels, double pulseWidth, double morph, TriangleForm triangle, std::size_t voices,
                               VoiceLanes& out) noexcept
{
    // Waves without a wide version go to the narrow bank whole, together with the pulse width and
    // triangle form that just those use.
    if (wave != 2 && (wave < 4 || wave > 6))
    {
        narrowBank (wave, phases, increments, levels, pulseWidth, morph, triangle, voices, out);
        return;
    }

    for (std::size_t slot = 0; slot < std::min (voices, synthVoiceLanes); slot += 4)
    {
        const auto f = _mm256_loadu_pd (phases.data() + slot);
        const auto increment = _mm256_loadu_pd (increments.data() + slot);

        // A phase the oscillators would wrap or restart: one voice at a time.
        if (! phasesInRange (f))
        {
            // The whole group takes the one-voice functions, including lanes whose phase was in
            // range; for those oscillatorPhase has nothing to repair.
            for (std::size_t k = slot; k < slot + 4; ++k)
                out[k] = wave == 2 ? sawSample (oscillatorPhase (phases[k]), increments[k])
                                   : shapedWaveAtLevel (tables, wave, oscillatorPhase (phases[k]), levels[k], morph);
            continue;
        }

        // The levels are loaded for the shaped waves alone, since the saw works from its
        // increment.
        const auto value = wave == 2 ? sawWide (f, increment)
                                     : shapedWaveWide (tables, wave, f, _mm256_loadu_pd (levels.data() + slot), morph);
        _mm256_storeu_pd (out.data() + slot, value);
    }
}

// Adds the increments of all lanes and wraps by a single subtraction where that is enough.
ZUNOR_BANK_STEP void wideAdvance (VoiceLanes& phases, const VoiceLanes& increments) noexcept
{
    for (std::size_t slot = 0; slot < synthVoiceLanes; slot += 4)
    {
        const auto x = _mm256_add_pd (_mm256_loadu_pd (phases.data() + slot), _mm256_loadu_pd (increments.data() + slot));
        const auto two = set (2.0);
        // One subtraction of 1 wraps a sum in [0, 2). Negative sums, sums of 2 or more and NaN
        // fail this test.
        const auto inside = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (x, two, _CMP_LT_OQ));

        if (_mm256_movemask_pd (inside) != 0xf)
        {
            // Nothing has been stored for this group yet, so the sums are formed again from the
            // untouched phases.
            for (std::size_t k = slot; k < slot + 4; ++k)
                phases[k] = wrapPhase (phases[k] + increments[k]);

            continue;
        }

        const auto past = _mm256_cmp_pd (x, set (1.0), _CMP_GE_OQ);
        // Takes x - 1 in the lanes that reached 1 and x in the others: 0.9 + 0.3 wraps to 0.2,
        // while 0.5 + 0.3 stays 0.8.
        _mm256_storeu_pd (phases.data() + slot, _mm256_blendv_pd (x, _mm256_sub_pd (x, set (1.0)), past));
    }
}

// One step on its own, for the dispatch below.
ZUNOR_BANK_AVX2 void wideExp2Once (const VoiceLanes& octaves, VoiceLanes& result) noexcept
{
    // An always_inline function built for AVX2 cannot be inlined into a caller built without it,
    // so the dispatch calls an ordinary function around it.
    wideExp2 (octaves, result);
}

ZUNOR_BANK_AVX2 VoiceRatios wideDriftingRatiosOnce (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift,
                                                    std::size_t voices) noexcept
{
    return wideDriftingRatios (detuneSemitones, depth, drift, voices);
}

ZUNOR_BANK_AVX2 std::pair<double, double> wideMixOnce (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f,
                                                      const VoiceMix& mix, std::size_t voices) noexcept
{
    return wideMix (a, b, f, mix, voices);
}

ZUNOR_BANK_AVX2 void wideFrequenciesOnce (const VoiceRatios& ratios, const VoicePitch& pitch, double tuneRatio,
                                          const VoiceRates& rates, std::size_t voices, VoiceFrequencies& out) noexcept
{
    wideFrequencies (ratios, pitch, tuneRatio, rates, voices, out);
}

ZUNOR_BANK_AVX2 void wideBankOnce (int wave, const VoiceLanes& phases, const VoiceLanes& increments, const VoiceLanes& levels,
                                   double pulseWidth, double morph, TriangleForm triangle, std::size_t voices, VoiceLanes& out) noexcept
{
    // Fetches the tables per call, where wideBankRun fetches them once for all its steps.
    wideBank (SynthWavetables::get(), wave, phases, increments, levels, pulseWidth, morph, triangle, voices, out);
}

ZUNOR_BANK_AVX2 void wideAdvanceOnce (VoiceLanes& phases, const VoiceLanes& increments) noexcept
{
    wideAdvance (phases, increments);
}

// Chosen once during static initialisation. The widest form needs both the processor feature and a
// build that contains it; otherwise AVX2 decides. As the order of initialisation between source
// files is not fixed, no pass should run from another file's static initialiser.
const VoiceBankForm fastestForm = processorHasAvx512f() && widestVoiceFormsBuilt() ? VoiceBankForm::widest
                                  : processorHasAvx2()                                 ? VoiceBankForm::wide
                                                                                       : VoiceBankForm::narrow;
#else
const VoiceBankForm fastestForm = VoiceBankForm::narrow;
#endif
} // namespace

VoiceBankForm fastestVoiceBankForm() noexcept
{
    return fastestForm;
}

namespace
{
// The form a pass asked for runs in, as far as the processor has it.
VoiceBankForm usableForm (VoiceBankForm form) noexcept
{
    // Compares the forms as numbers, so the enumerators have to run from narrow up to widest. A
    // request is lowered but not raised: widest on a processor with just AVX2 becomes wide, and
    // narrow stays narrow everywhere.
    return static_cast<int> (form) <= static_cast<int> (fastestForm) ? form : fastestForm;
}

bool widestUsable (VoiceBankForm form) noexcept
{
    return usableForm (form) == VoiceBankForm::widest;
}

// False when the form is widest, so callers that test for equality here must have dealt with
// widest first.
bool wideUsable (VoiceBankForm form) noexcept
{
    return usableForm (form) == VoiceBankForm::wide;
}
} // namespace

// 2^x of all lanes: the series first, then the library for lanes beyond its reach.
VoiceLanes exp2OfDetunes (const VoiceLanes& octaves, VoiceBankForm form) noexcept
{
    VoiceLanes result {};

#if ZUNOR_BANK_WIDE
    // There is no separate widest path here, so a request for it takes the wide one.
    if (usableForm (form) != VoiceBankForm::narrow)
        wideExp2Once (octaves, result);
    else
#endif
        narrowExp2 (octaves, result);

    // Has to come after either series, since it overwrites the results that the series got wrong.
    widenDetunes (octaves, result);
    return result;
}

// One step of drift: returns octaves and ratios and leaves `drift` turned to the next step,
// whichever form runs.
VoiceRatios driftingRatios (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift, std::size_t voices,
                            VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestDriftingRatios (detuneSemitones, depth, drift, voices);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideDriftingRatiosOnce (detuneSemitones, depth, drift, voices);
#endif

    VoiceRatios out;
    // The octaves come first because the ratios are worked out from them; both are kept, as the
    // frequency pass adds the octaves to the load.
    out.octaves = narrowDriftOctaves (detuneSemitones, depth, drift, voices);
    out.ratios = exp2OfDetunes (out.octaves, VoiceBankForm::narrow);
    return out;
}

std::pair<double, double> mixVoices (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f, const VoiceMix& mix,
                                     std::size_t voices, VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestMix (a, b, f, mix, voices);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideMixOnce (a, b, f, mix, voices);
#endif

    return narrowMix (a, b, f, mix, voices);
}

void voiceFrequencies (const VoiceRatios& ratios, const VoicePitch& pitch, double tuneRatio, const VoiceRates& rates,
                       std::size_t voices, VoiceFrequencies& out, VoiceBankForm form) noexcept
{
    // A run of a single step. The stride is multiplied by the step number, here just 0, so its
    // value does not matter.
    if (widestUsable (form))
        return widestFrequencyRun (&ratios, 0, &pitch, tuneRatio, rates, voices, &out, 1);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideFrequenciesOnce (ratios, pitch, tuneRatio, rates, voices, out);
#endif

    narrowFrequencies (ratios, pitch, tuneRatio, rates, voices, out);
}

void oscillatorBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, const VoiceLanes& levels, double pulseWidth,
                     double morph, TriangleForm triangle, std::size_t voices, VoiceLanes& out, VoiceBankForm form) noexcept
{
    // widestBank reports whether it handled the wave. It is given neither pulse width nor triangle
    // form, so a wave it turns down goes on to the bank below, which gets both.
    if (widestUsable (form) && widestBank (wave, phases, increments, levels, morph, voices, out))
        return;

#if ZUNOR_BANK_WIDE
    // Tests for anything but narrow rather than for wide, so that a wave the widest bank turned
    // down still runs four slots at a time.
    if (usableForm (form) != VoiceBankForm::narrow)
        return wideBankOnce (wave, phases, increments, levels, pulseWidth, morph, triangle, voices, out);
#endif

    narrowBank (wave, phases, increments, levels, pulseWidth, morph, triangle, voices, out);
}

// Moves the phases one step on, so the oscillators must have read them before this call.
void advancePhases (VoiceLanes& phases, const VoiceLanes& increments, VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestAdvance (phases, increments);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideAdvanceOnce (phases, increments);
#endif

    narrowAdvance (phases, increments);
}

namespace
{
// Lets one bank run serve either oscillator, with this and levelsOf picking matching arrays from
// the same step.
const VoiceLanes& incrementsOf (const VoiceFrequencies& f, VoiceOscillator which) noexcept
{
    return which == VoiceOscillator::a ? f.incrementA : f.incrementB;
}

const VoiceLanes& levelsOf (const VoiceFrequencies& f, VoiceOscillator which) noexcept
{
    return which == VoiceOscillator::a ? f.levelA : f.levelB;
}

#if ZUNOR_BANK_WIDE
// The sines stay in registers from step to step.
ZUNOR_BANK_AVX2 void wideDriftingRatioRun (const VoiceLanes& detuneSemitones, const double* depths, DriftLanes& drift,
                                           std::size_t voices, VoiceRatios* ratios, std::size_t steps) noexcept
{
    // Two halves of four slots: the run forms with registers are written for exactly eight lanes,
    // unlike the loops above that follow synthVoiceLanes.
    __m256d sinA[2], cosA[2], sinB[2], cosB[2], live[2];

    for (std::size_t h = 0; h < 2; ++h)
    {
        sinA[h] = _mm256_loadu_pd (drift.sinA.data() + 4 * h);
        cosA[h] = _mm256_loadu_pd (drift.cosA.data() + 4 * h);
        sinB[h] = _mm256_loadu_pd (drift.sinB.data() + 4 * h);
        cosB[h] = _mm256_loadu_pd (drift.cosB.data() + 4 * h);
        // The voice count is fixed for the run, so the masks are worked out once.
        live[h] = liveLanes (4 * h, voices);
    }

    for (std::size_t k = 0; k < steps; ++k)
    {
        auto& octaves = ratios[k].octaves;
        // Reset for each step, so one step beyond the series does not send the following ones to
        // the library.
        int outside = 0;

        for (std::size_t h = 0; h < 2; ++h)
        {
            const auto slot = 4 * h;
            const auto wobble = _mm256_add_pd (_mm256_mul_pd (set (0.34), sinB[h]), _mm256_mul_pd (set (0.66), sinA[h]));
            const auto detune = _mm256_add_pd (_mm256_loadu_pd (detuneSemitones.data() + slot),
                                               _mm256_div_pd (_mm256_mul_pd (set (depths[k]), wobble), set (100.0)));
            const auto octave = _mm256_and_pd (live[h], _mm256_div_pd (detune, set (12.0)));
            _mm256_storeu_pd (octaves.data() + slot, octave);
            _mm256_storeu_pd (ratios[k].ratios.data() + slot, exp2SeriesWide (octave));
            const auto magnitude = _mm256_andnot_pd (set (-0.0), octave);
            outside |= _mm256_movemask_pd (_mm256_cmp_pd (magnitude, set (detuneSeriesReach), _CMP_LE_OQ)) ^ 0xf;

            const auto turnSinA = _mm256_loadu_pd (drift.turnSinA.data() + slot);
            const auto turnCosA = _mm256_loadu_pd (drift.turnCosA.data() + slot);
            const auto turnSinB = _mm256_loadu_pd (drift.turnSinB.data() + slot);
            const auto turnCosB = _mm256_loadu_pd (drift.turnCosB.data() + slot);
            // Held apart until the cosine has been turned, which still needs the old sine.
            const auto nextSinA = _mm256_add_pd (_mm256_mul_pd (sinA[h], turnCosA), _mm256_mul_pd (cosA[h], turnSinA));
            cosA[h] = _mm256_sub_pd (_mm256_mul_pd (cosA[h], turnCosA), _mm256_mul_pd (sinA[h], turnSinA));
            sinA[h] = nextSinA;
            const auto nextSinB = _mm256_add_pd (_mm256_mul_pd (sinB[h], turnCosB), _mm256_mul_pd (cosB[h], turnSinB));
            cosB[h] = _mm256_sub_pd (_mm256_mul_pd (cosB[h], turnCosB), _mm256_mul_pd (sinB[h], turnSinB));
            sinB[h] = nextSinB;
        }

        if (outside != 0)
            widenDetunes (octaves, ratios[k].ratios);
    }

    // Puts the turned sines back so the next run goes on where this one ended. Without it each run
    // would repeat the same stretch of drift.
    for (std::size_t h = 0; h < 2; ++h)
    {
        _mm256_storeu_pd (drift.sinA.data() + 4 * h, sinA[h]);
        _mm256_storeu_pd (drift.cosA.data() + 4 * h, cosA[h]);
        _mm256_storeu_pd (drift.sinB.data() + 4 * h, sinB[h]);
        _mm256_storeu_pd (drift.cosB.data() + 4 * h, cosB[h]);
    }
}

// With a stride of 0 all steps share ratios[0], which suits voices that do not drift; with 1 each
// step has its own.
ZUNOR_BANK_AVX2 void wideFrequencyRun (const VoiceRatios* ratios, std::size_t ratioStride, const VoicePitch* pitches,
                                       double tuneRatio, const VoiceRates& rates, std::size_t voices, VoiceFrequencies* out,
                                       std::size_t steps) noexcept
{
    for (std::size_t k = 0; k < steps; ++k)
        wideFrequencies (ratios[k * ratioStride], pitches[k], tuneRatio, rates, voices, out[k]);
}

// wrapPhase (phase + increment) of four slots.
ZUNOR_BANK_STEP __m256d advanceWide (__m256d phase, __m256d increment) noexcept
{
    // The same test and wrap as wideAdvance, but on registers, so a run need not store and reload
    // the phases.
    const auto x = _mm256_add_pd (phase, increment);
    const auto inside = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (x, set (2.0), _CMP_LT_OQ));

    if (_mm256_movemask_pd (inside) != 0xf)
    {
        // The odd case goes through memory, one slot at a time; the aligned stores need the
        // 32-byte alignment.
        alignas (32) double p[4], d[4];
        _mm256_store_pd (p, phase);
        _mm256_store_pd (d, increment);

        for (std::size_t k = 0; k < 4; ++k)
            p[k] = wrapPhase (p[k] + d[k]);

        return _mm256_load_pd (p);
    }

    const auto past = _mm256_cmp_pd (x, set (1.0), _CMP_GE_OQ);
    return _mm256_blendv_pd (x, _mm256_sub_pd (x, set (1.0)), past);
}

// Both oscillators' phases stay in registers from step to step.
ZUNOR_BANK_AVX2 void widePhaseRun (VoiceLanes& phasesA, VoiceLanes& phasesB, const VoiceFrequencies* f, VoiceLanes* beforeA,
                                   VoiceLanes* beforeB, std::size_t steps) noexcept
{
    auto a0 = _mm256_loadu_pd (phasesA.data()), a1 = _mm256_loadu_pd (phasesA.data() + 4);
    auto b0 = _mm256_loadu_pd (phasesB.data()), b1 = _mm256_loadu_pd (phasesB.data() + 4);

    for (std::size_t k = 0; k < steps; ++k)
    {
        // Stored before the advance, so beforeA[k] and beforeB[k] are the phases step k reads. The
        // increments of step k then lead to step k + 1.
        _mm256_storeu_pd (beforeA[k].data(), a0);
        _mm256_storeu_pd (beforeA[k].data() + 4, a1);
        _mm256_storeu_pd (beforeB[k].data(), b0);
        _mm256_storeu_pd (beforeB[k].data() + 4, b1);
        a0 = advanceWide (a0, _mm256_loadu_pd (f[k].incrementA.data()));
        a1 = advanceWide (a1, _mm256_loadu_pd (f[k].incrementA.data() + 4));
        b0 = advanceWide (b0, _mm256_loadu_pd (f[k].incrementB.data()));
        b1 = advanceWide (b1, _mm256_loadu_pd (f[k].incrementB.data() + 4));
    }

    // Leaves the phases as the step after the run will read them.
    _mm256_storeu_pd (phasesA.data(), a0);
    _mm256_storeu_pd (phasesA.data() + 4, a1);
    _mm256_storeu_pd (phasesB.data(), b0);
    _mm256_storeu_pd (phasesB.data() + 4, b1);
}

ZUNOR_BANK_AVX2 void wideBankRun (int wave, const VoiceLanes* phases, const VoiceFrequencies* f, VoiceOscillator which,
                                  const double* pulseWidths, const double* morphs, TriangleForm triangle, std::size_t voices,
                                  VoiceLanes* out, std::size_t steps) noexcept
{
    const auto& tables = SynthWavetables::get();

    for (std::size_t k = 0; k < steps; ++k)
        wideBank (tables, wave, phases[k], incrementsOf (f[k], which), levelsOf (f[k], which), pulseWidths[k], morphs[k], triangle,
                  voices, out[k]);
}

ZUNOR_BANK_AVX2 void wideMixRun (const VoiceLanes* a, const VoiceLanes* b, const VoiceFrequencies* f, const double* mixBs,
                                 const VoiceMix& mix, std::size_t voices, std::pair<double, double>* out, std::size_t steps) noexcept
{
    // A copy, because mixB changes by step while pans and gain hold; the mixB that came in with
    // `mix` is not used.
    auto stepMix = mix;

    for (std::size_t k = 0; k < steps; ++k)
    {
        stepMix.mixB = mixBs[k];
        out[k] = wideMix (a[k], b[k], f[k], stepMix, voices);
    }
}
#endif
} // namespace

// Gives the ratios of `steps` consecutive steps and leaves the sines turned that many times, with
// a depth of its own for each step.
void driftingRatioRun (const VoiceLanes& detuneSemitones, const double* depths, DriftLanes& drift, std::size_t voices,
                       VoiceRatios* ratios, std::size_t steps, VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestDriftingRatioRun (detuneSemitones, depths, drift, voices, ratios, steps);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideDriftingRatioRun (detuneSemitones, depths, drift, voices, ratios, steps);
#endif

    // The order matters: each call starts from the sines the one before left behind.
    for (std::size_t k = 0; k < steps; ++k)
        ratios[k] = driftingRatios (detuneSemitones, depths[k], drift, voices, VoiceBankForm::narrow);
}

void voiceFrequencyRun (const VoiceRatios* ratios, std::size_t ratioStride, const VoicePitch* pitches, double tuneRatio,
                        const VoiceRates& rates, std::size_t voices, VoiceFrequencies* out, std::size_t steps,
                        VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestFrequencyRun (ratios, ratioStride, pitches, tuneRatio, rates, voices, out, steps);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideFrequencyRun (ratios, ratioStride, pitches, tuneRatio, rates, voices, out, steps);
#endif

    // No state passes between these steps; each depends on its own pitch and ratios.
    for (std::size_t k = 0; k < steps; ++k)
        narrowFrequencies (ratios[k * ratioStride], pitches[k], tuneRatio, rates, voices, out[k]);
}

void phaseRun (VoiceLanes& phasesA, VoiceLanes& phasesB, const VoiceFrequencies* f, VoiceLanes* beforeA, VoiceLanes* beforeB,
               std::size_t steps, VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestPhaseRun (phasesA, phasesB, f, beforeA, beforeB, steps);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return widePhaseRun (phasesA, phasesB, f, beforeA, beforeB, steps);
#endif

    // The reference order for the other forms: record both oscillators' phases, then advance them
    // with this step's increments.
    for (std::size_t k = 0; k < steps; ++k)
    {
        beforeA[k] = phasesA;
        beforeB[k] = phasesB;
        narrowAdvance (phasesA, f[k].incrementA);
        narrowAdvance (phasesB, f[k].incrementB);
    }
}

// The phases come one set per step, as phaseRun records them, so the whole run can be evaluated
// after the phases have already moved on.
void oscillatorBankRun (int wave, const VoiceLanes* phases, const VoiceFrequencies* f, VoiceOscillator which,
                        const double* pulseWidths, const double* morphs, TriangleForm triangle, std::size_t voices,
                        VoiceLanes* out, std::size_t steps, VoiceBankForm form) noexcept
{
    // On false the run is worked out from its first step by the form below.
    if (widestUsable (form) && widestBankRun (wave, phases, f, which, morphs, voices, out, steps))
        return;

#if ZUNOR_BANK_WIDE
    if (usableForm (form) != VoiceBankForm::narrow)
        return wideBankRun (wave, phases, f, which, pulseWidths, morphs, triangle, voices, out, steps);
#endif

    // Pulse width and morph are read per step, while wave and triangle form hold for the run.
    for (std::size_t k = 0; k < steps; ++k)
        narrowBank (wave, phases[k], incrementsOf (f[k], which), levelsOf (f[k], which), pulseWidths[k], morphs[k], triangle,
                    voices, out[k]);
}

// Mixes a run into one left and right pair per step, with the crossfade taken from mixBs and pans
// and gain from `mix`.
void mixRun (const VoiceLanes* a, const VoiceLanes* b, const VoiceFrequencies* f, const double* mixBs, const VoiceMix& mix,
             std::size_t voices, std::pair<double, double>* out, std::size_t steps, VoiceBankForm form) noexcept
{
    if (widestUsable (form))
        return widestMixRun (a, b, f, mixBs, mix, voices, out, steps);

#if ZUNOR_BANK_WIDE
    if (wideUsable (form))
        return wideMixRun (a, b, f, mixBs, mix, voices, out, steps);
#endif

    auto stepMix = mix;

    for (std::size_t k = 0; k < steps; ++k)
    {
        // Replaces the crossfade in the local copy, leaving the caller's `mix` as it was.
        stepMix.mixB = mixBs[k];
        out[k] = narrowMix (a[k], b[k], f[k], stepMix, voices);
    }
}
} // namespace zunor
