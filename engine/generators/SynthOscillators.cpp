/*
 * Computes single oscillator values from a phase in cycles and an increment in cycles per sample,
 * with measures against aliasing. oscillatorSample wraps the phase and picks the wave: the saw and
 * pulse are drawn directly and have their jumps smoothed by polyBlep, while the shaped waves and
 * the table triangle blend two mip levels that mipLevel picks from the increment. The tables are
 * built on the first call to get and only read afterwards. Apart from them nothing is kept between
 * calls, so the caller owns the phase and advances it.
 */
#include "engine/generators/SynthOscillators.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
// Brings the odd-harmonic series to a peak of 1, since 1 + 1/9 + 1/25 + ... sums to pi^2 / 8.
constexpr double eightOverPiSquared = 0.8105694691387022;

double fractionOf (double x) noexcept
{
    return x - std::floor (x);
}

// Linear read between two neighbours. The highest valid index is cycleLength - 1, where index + 1
// lands on the guard sample, so no wrap is needed.
double readTable (const float* table, int index, double fraction) noexcept
{
    const auto a = static_cast<double> (table[index]);
    return a + (static_cast<double> (table[index + 1]) - a) * fraction;
}

double additiveTriangle (double f, double increment) noexcept
{
    // sin (k x) for the odd k by the recurrence sin ((k + 2) x) = 2 cos (2x) sin (k x) - sin ((k - 2) x):
    // two library calls in place of eight.
    const auto x = twoPi * f;
    const auto twoCos2x = 2.0 * std::cos (2.0 * x);
    auto sine = std::sin (x);
    // This is sin (-x), the term before k = 1 that the recurrence needs to reach k = 3.
    auto previous = -sine;
    double sum = 0.0;

    for (int k = 1; k <= 15; k += 2)
    {
        // Full strength up to 0.41 cycles per sample and silent from 0.47, so a rising pitch loses
        // harmonics smoothly. At increment 0.05, k = 7 (0.35) is full, k = 9 (0.45) gets a third
        // and k = 11 ends the loop.
        const auto fade = std::clamp ((0.47 - k * increment) / 0.06, 0.0, 1.0);

        // The fade only falls with k.
        if (! (fade > 0.0))
            break;

        const auto sign = (k % 4) == 1 ? 1.0 : -1.0;
        sum += sine * sign * fade / static_cast<double> (k * k);

        const auto next = twoCos2x * sine - previous;
        previous = sine;
        sine = next;
    }

    return sum * eightOverPiSquared;
}

double tableTriangle (double f, double increment) noexcept
{
    const auto& tables = TriangleWavetable::get();
    const auto level = mipLevel (increment, 15.0, 3.0);
    const auto low = static_cast<int> (level);
    // At level 3 both reads use the last table and the weight between them is 0.
    const auto high = std::min (low + 1, TriangleWavetable::levelCount - 1);
    const auto position = f * TriangleWavetable::cycleLength;
    const auto index = std::min (static_cast<int> (position), TriangleWavetable::cycleLength - 1);
    const auto fraction = position - index;
    const auto a = readTable (tables.table (low), index, fraction);
    const auto b = readTable (tables.table (high), index, fraction);
    return a + (b - a) * (level - low);
}

// Harmonic amplitudes a_k (index k - 1) of one shaped wave and variant.
std::array<double, 64> shapedHarmonics (int wave, int variant) noexcept
{
    std::array<double, 64> amplitudes {};

    const auto bump = [] (double k, double peak, double width, double centre)
    {
        const auto z = (k - centre) / width;
        return std::exp (-0.5 * z * z) * peak;
    };

    for (int k = 1; k <= 64; ++k)
    {
        const auto kd = static_cast<double> (k);
        double a = 0.0;

        if (wave == 4)
        {
            // The power of k sets the slope and the bump lifts a band of harmonics. Variant 1
            // falls more slowly and has its bump higher up, so it is the brighter one.
            a = variant == 0 ? (bump (kd, 0.65, 1.6, 2.5) + 0.72) / std::pow (kd, 1.45)
                             : (bump (kd, 2.1, 3.6, 7.0) + 0.72) / std::pow (kd, 0.91);
        }
        else if (wave == 5)
        {
            const auto oddness = (k % 2) == 1 ? 1.0 : 0.08;
            a = variant == 0 ? oddness * (bump (kd, 0.35, 1.5, 3.0) + 1.0) / std::pow (kd, 1.45)
                             : oddness * (bump (kd, 2.4, 3.1, 9.0) + 1.0) / std::pow (kd, 0.84);
        }
        else
        {
            constexpr std::array<int, 12> prismHarmonics { 1, 2, 3, 5, 7, 9, 13, 17, 23, 31, 47, 61 };

            // Harmonics outside the list stay 0. Harmonic 2 gets 2^-1.8 = 0.29 in variant 0 and
            // 2^-0.62 = 0.65 in variant 1.
            if (std::find (prismHarmonics.begin(), prismHarmonics.end(), k) != prismHarmonics.end())
                a = 1.0 / std::pow (kd, variant == 0 ? 1.8 : 0.62);
        }

        amplitudes[static_cast<std::size_t> (k - 1)] = a;
    }

    return amplitudes;
}

} // namespace

double wrapPhase (double x) noexcept
{
    if (x >= 0.0 && x < 1.0)
        return x;

    if (x >= 1.0 && x < 2.0)
        return x - 1.0;

    // A tiny negative x such as -1e-20 gives exactly 1.0 here through rounding, which
    // oscillatorSample checks for.
    return std::isfinite (x) ? fractionOf (x) : 0.0;
}

double log2AboveOne (double x) noexcept
{
    constexpr double sqrtTwo = 1.41421356237309504880;
    constexpr double twoOverLn2 = 2.88539008177792681472; // 2 / ln 2
    constexpr std::array<double, 10> oddReciprocals { 1.0, 1.0 / 3.0, 1.0 / 5.0, 1.0 / 7.0, 1.0 / 9.0,
                                                      1.0 / 11.0, 1.0 / 13.0, 1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0 };
    // The shift below reads the exponent only while the sign bit is clear, so x must be positive,
    // and normal for the implied leading 1 to hold.
    const auto bits = std::bit_cast<std::uint64_t> (x);
    auto m = std::bit_cast<double> ((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    auto e = static_cast<double> (bits >> 52) - 1023.0;

    // Halving keeps s small enough for ten terms. For x = 6, m = 1.5 and e = 2 become 0.75 and 3,
    // and log2 (0.75) = -0.415 gives 2.585.
    if (m > sqrtTwo)
    {
        m *= 0.5;
        e += 1.0;
    }

    // The series in s^2 by pairs of terms (Estrin), so its steps wait less on each other.
    const auto s = (m - 1.0) / (m + 1.0);
    const auto t = s * s;
    const auto t2 = t * t;
    const auto t4 = t2 * t2;
    const auto q0 = oddReciprocals[0] + oddReciprocals[1] * t;
    const auto q1 = oddReciprocals[2] + oddReciprocals[3] * t;
    const auto q2 = oddReciprocals[4] + oddReciprocals[5] * t;
    const auto q3 = oddReciprocals[6] + oddReciprocals[7] * t;
    const auto q4 = oddReciprocals[8] + oddReciprocals[9] * t;
    const auto p = (q0 + q1 * t2) + ((q2 + q3 * t2) + q4 * t4) * t4;
    return e + s * p * twoOverLn2;
}

double mipLevel (double increment, double harmonics, double highestLevel) noexcept
{
    // A load of 1 puts the top harmonic at 0.225 cycles per sample, and each doubling costs one
    // level. With 64 harmonics at increment 0.01 the load is 2.84 and the level 1.51, a blend of
    // the 32- and 16-harmonic tables.
    const auto load = increment * harmonics / 0.225;

    // The richest level, as log2 (1) gives it; a level read with its
    // neighbour's weight moves by rounding only where the two series meet.
    if (! (load > 1.0))
        return 0.0;

    return std::clamp (log2AboveOne (load), 0.0, highestLevel);
}

double shapedWaveSample (const SynthWavetables& tables, int wave, double f, double increment, double morph) noexcept
{
    return shapedWaveAtLevel (tables, wave, f, mipLevel (increment, 64.0, 6.0), morph);
}

// Blends eight samples: two neighbours in two levels of two variants. The tables share one length,
// so index and fraction serve all of them. The level indexes a table without a clamp, so it must
// already lie in 0..6.
double shapedWaveAtLevel (const SynthWavetables& tables, int wave, double f, double level, double morph) noexcept
{
    const auto low = static_cast<int> (level);
    const auto high = std::min (low + 1, SynthWavetables::levelCount - 1);
    const auto levelFraction = level - low;
    const auto position = f * SynthWavetables::cycleLength;
    const auto index = std::min (static_cast<int> (position), SynthWavetables::cycleLength - 1);
    const auto fraction = position - index;

    const auto variant = [&] (int v)
    {
        const auto a = readTable (tables.table (wave, v, low), index, fraction);
        const auto b = readTable (tables.table (wave, v, high), index, fraction);
        return a + (b - a) * levelFraction;
    };

    const auto a = variant (0);
    const auto b = variant (1);
    return a + (b - a) * morph;
}

SynthWavetables buildSynthWavetables()
{
    SynthWavetables tables;
    constexpr int tableCount = SynthWavetables::waveCount * SynthWavetables::variantCount * SynthWavetables::levelCount;
    tables.samples.assign (static_cast<std::size_t> (tableCount * SynthWavetables::tableLength), 0.0f);

    for (int wave = SynthWavetables::firstWave; wave < SynthWavetables::firstWave + SynthWavetables::waveCount; ++wave)
    {
        for (int variant = 0; variant < SynthWavetables::variantCount; ++variant)
        {
            const auto amplitudes = shapedHarmonics (wave, variant);
            double energy = 0.0;

            for (auto a : amplitudes)
                energy += a * a;

            // A sine of amplitude a has mean square a^2 / 2, so the full cycle gets an RMS of 0.55
            // in each wave and variant. The poorer levels use the same scale, which keeps a
            // harmonic's size equal across levels.
            const auto scale = 0.55 / std::sqrt (energy / 2.0);

            for (int n = 0; n < SynthWavetables::cycleLength; ++n)
            {
                // Harmonics are summed once, upwards; level L takes the partial
                // sum at k = 64 >> L.
                double sum = 0.0;
                // Level 6 is stored first, at k = 1, then level 5 at k = 2, and so on to level 0
                // at k = 64.
                int nextLevel = SynthWavetables::levelCount - 1;

                for (int k = 1; k <= 64; ++k)
                {
                    // The phase depends on k alone, so a harmonic lines up across variants and
                    // levels and their blends do not cancel it.
                    const auto phi = static_cast<double> ((k - 1) * k) * 0.19;
                    sum += scale * amplitudes[static_cast<std::size_t> (k - 1)]
                         * std::sin (twoPi * n * k / SynthWavetables::cycleLength + phi);

                    if (nextLevel >= 0 && k == (64 >> nextLevel))
                        tables.table (wave, variant, nextLevel--)[n] = static_cast<float> (sum);
                }
            }

            for (int level = 0; level < SynthWavetables::levelCount; ++level)
            {
                auto* t = tables.table (wave, variant, level);
                t[SynthWavetables::cycleLength] = t[0];
            }
        }
    }

    return tables;
}

const SynthWavetables& SynthWavetables::get()
{
    static const SynthWavetables tables = buildSynthWavetables();
    return tables;
}

TriangleWavetable buildTriangleWavetable()
{
    TriangleWavetable tables;
    tables.samples.assign (static_cast<std::size_t> (TriangleWavetable::levelCount * TriangleWavetable::tableLength), 0.0f);

    for (int level = 0; level < TriangleWavetable::levelCount; ++level)
    {
        auto* t = tables.table (level);
        const auto highest = std::max (1, 15 >> level);

        for (int n = 0; n < TriangleWavetable::cycleLength; ++n)
        {
            double sum = 0.0;

            for (int k = 1; k <= highest; k += 2)
            {
                const auto sign = (k % 4) == 1 ? 1.0 : -1.0;
                sum += std::sin (twoPi * k * n / TriangleWavetable::cycleLength) * sign / static_cast<double> (k * k);
            }

            t[n] = static_cast<float> (sum * eightOverPiSquared);
        }

        t[TriangleWavetable::cycleLength] = t[0];
    }

    return tables;
}

const TriangleWavetable& TriangleWavetable::get()
{
    static const TriangleWavetable tables = buildTriangleWavetable();
    return tables;
}

// The correction climbs from 0 to 1 in the last increment before the wrap and from -1 to 0 in the
// first one after it. With dt = 0 and t in [0, 1) neither branch runs, so nothing is divided by 0.
double polyBlep (double t, double dt) noexcept
{
    if (t < dt)
    {
        const auto u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }

    if (t > 1.0 - dt)
    {
        const auto u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }

    return 0.0;
}

double oscillatorSample (int wave, double phase, double increment, double pulseWidth, double morph,
                         TriangleForm triangle) noexcept
{
    auto f = wrapPhase (phase);

    // Rounding can land on 1 and a non-finite phase on NaN; neither may index a table.
    if (! (f >= 0.0 && f < 1.0))
        f = 0.0;

    switch (wave)
    {
        case 0: return std::sin (twoPi * f);
        case 1: return triangle == TriangleForm::table ? tableTriangle (f, increment) : additiveTriangle (f, increment);
        // The saw drops by 2 at the wrap, so the correction is subtracted: at f = 0 it turns -1
        // into 0, the middle of the jump.
        case 2: return 2.0 * f - 1.0 - polyBlep (f, increment);
        // The pulse rises at 0 and falls at pulseWidth, and the second correction takes the
        // wrapped distance past the fall. With pulseWidth 0.25, f = 0.1 lies 0.85 past it.
        case 3: return (f < pulseWidth ? 1.0 : -1.0) + polyBlep (f, increment) - polyBlep (fractionOf (f - pulseWidth), increment);
        case 4:
        case 5:
        case 6: return shapedWaveSample (SynthWavetables::get(), wave, f, increment, morph);
        default: return 0.0;
    }
}

} // namespace zunor
