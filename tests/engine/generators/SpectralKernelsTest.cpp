/*
 * Holds the spectral kernels to plain scalar formulas, bit for bit, except for sine and cosine,
 * which get an error bound against the double-precision library. The kernels that take a first and
 * last bin run over stretches of different lengths, to reach whole vectors as well as the bins
 * left over. Output buffers start with a marker value, so a write outside the stretch or a bin
 * left out shows up. The polar test uses sineCosine as its reference, so it proves agreement
 * between lanes, while accuracy rests on the sine and cosine test.
 */
#include "engine/generators/SpectralKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
    // Comparing bits tells -0 from +0 and lets a value that is not a number match itself, neither
    // of which == does.
    std::uint32_t bitsOf (float x)
    {
        return std::bit_cast<std::uint32_t> (x);
    }

    // Values of every scale and sign, with zeros, a subnormal and the non-finite ones.
    std::vector<float> awkwardValues()
    {
        std::vector<float> values { 0.0f, -0.0f, 1.0e-40f, -3.5f, 1.0e30f, -2.0e-20f,
                                    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
        std::uint32_t state = 12345u;

        for (int k = 0; k < 200; ++k)
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits become a fraction from -0.5 up to 0.5, then scaled by a power of two
            // from 2^-20 to 2^19. The generator wraps in unsigned arithmetic, so each run sees the
            // same values.
            values.push_back (std::ldexp (static_cast<float> (state >> 8) * 0x1.0p-24f - 0.5f, static_cast<int> (state % 40) - 20));
        }

        return values;
    }
} // namespace

TEST (SpectralKernels, MagnitudesAreStdAbsBitForBit)
{
    const auto values = awkwardValues();
    const auto bins = values.size() / 2;
    std::vector<float> interleaved (values);
    std::reverse (interleaved.begin() + 1, interleaved.end()); // pair the odd values with others too

    // Stretches of every length up to the vector widths and beyond, from odd starts.
    for (const std::size_t first : { 0u, 1u, 3u })
    {
        for (const auto last : { first, first + 1, first + 3, first + 5, first + 9, bins })
        {
            // The 7 marks bins the kernel must not touch. The loop below checks the whole buffer,
            // not just the stretch.
            std::vector<float> magnitudes (bins, 7.0f);
            spectral::binMagnitudes (interleaved.data(), first, last, magnitudes.data());

            for (std::size_t k = 0; k < bins; ++k)
            {
                // std::abs avoids overflow in between. The pair 1.0e30 and -3.5 occurs here:
                // squared in float it would become infinite, while the expected magnitude is
                // 1.0e30.
                const auto expected = k >= first && k < last
                                          ? std::abs (std::complex<float> (interleaved[2 * k], interleaved[2 * k + 1]))
                                          : 7.0f;
                ASSERT_EQ (bitsOf (magnitudes[k]), bitsOf (expected)) << "bin " << k << " of " << first << " .. " << last;
            }
        }
    }
}

TEST (SpectralKernels, SineAndCosineStayWithinTheirBound)
{
    // Phases of the generator lie in a few turns; the bound holds out to 8192.
    auto worst = 0.0;

    const auto check = [&worst] (float x)
    {
        float s, c;
        spectral::sineCosine (x, s, c);
        // The reference takes the same float widened to double, so only the kernel's error is
        // measured and not the rounding of the argument.
        const auto exact = static_cast<double> (x);
        worst = std::max ({ worst, std::abs (s - std::sin (exact)), std::abs (c - std::cos (exact)) });
    };

    // About 175,000 points over some twenty turns. The step is no simple fraction of a turn, so
    // the points fall at varying places within it.
    for (auto x = -64.0f; x <= 64.0f; x += 0.000731f)
        check (x);

    for (const auto x : { 1.0e3f, -4095.3f, 8191.9f, -8192.0f, 7.0e-8f, 0.78539816f, 3.1415927f })
        check (x);

    // The bound is just above 2^-23, the spacing of floats between 1 and 2.
    EXPECT_LT (worst, 1.2e-7);

    // Beyond the reduction's range, and for non-finite phases, the library's own values.
    for (const auto x : { 8192.5f, -1.0e6f, 3.0e38f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        float s, c;
        spectral::sineCosine (x, s, c);
        EXPECT_EQ (bitsOf (s), bitsOf (std::sin (x))) << x;
        EXPECT_EQ (bitsOf (c), bitsOf (std::cos (x))) << x;
    }
}

TEST (SpectralKernels, PolarBinsTakeTheScalarSineAndCosineInEveryLane)
{
    // 37 is odd, so a full run cannot divide evenly into vectors and leaves bins over.
    const std::size_t count = 37;
    std::vector<float> magnitudes (count), phases (count), jitter (count);

    for (std::size_t k = 0; k < count; ++k)
    {
        magnitudes[k] = 0.01f * static_cast<float> (k) - 0.1f;
        phases[k] = 0.17f * static_cast<float> (k);
        jitter[k] = 1.3f - 0.07f * static_cast<float> (k);
    }

    // Phases outside the reduction's range in the middle of a vector.
    phases[13] = 9000.0f;
    // Together with the 9000 above, which exceeds 8192, this forces the fallback in single lanes.
    // Their neighbours must still get the ordinary result.
    phases[22] = std::numeric_limits<float>::quiet_NaN();

    // The sign factor applies half the jitter, so two calls with opposite signs move the same
    // phase equally far apart in both directions.
    for (const auto sign : { -0.5f, 0.5f })
    {
        // The stretch 5 to 18 contains the large phase but not the one that is not a number, and 2
        // to 2 is empty and must write nothing.
        for (const auto [first, last] : { std::pair<std::size_t, std::size_t> { 1, count }, { 0, 3 }, { 5, 18 }, { 2, 2 } })
        {
            std::vector<float> bins (2 * count, 7.0f);
            spectral::polarBins (magnitudes.data(), phases.data(), jitter.data(), sign, first, last, bins.data());

            for (std::size_t k = 0; k < count; ++k)
            {
                auto re = 7.0f;
                auto im = 7.0f;

                if (k >= first && k < last)
                {
                    float s, c;
                    spectral::sineCosine (phases[k] + sign * jitter[k], s, c);
                    re = magnitudes[k] * c;
                    im = magnitudes[k] * s;
                }

                ASSERT_EQ (bitsOf (bins[2 * k]), bitsOf (re)) << "bin " << k;
                ASSERT_EQ (bitsOf (bins[2 * k + 1]), bitsOf (im)) << "bin " << k;
            }
        }
    }
}

TEST (SpectralKernels, WindowedFramesReadTheSourceAsTheSampleFormulaDoes)
{
    std::vector<float> source (300);

    // Each seventh sample is a zero with a sign, so the bit comparison also notices when
    // interpolation or windowing loses that sign.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::sin (0.37f * static_cast<float> (i)) * (i % 7 == 0 ? -0.0f : 1.0f);

    std::vector<float> window (64);

    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f - 0.5f * std::cos (0.1f * static_cast<float> (i));

    // Whole and fractional starts, up to the last sample (whose successor is itself).
    const struct
    {
        // The first sample read lies at readPosition - 32. A position of 268 with 64 samples
        // covers 236 to 299, exactly up to the last index, and 32 starts at 0. Smaller positions
        // would give a negative index.
        double readPosition;
        std::size_t count;
    } cases[] = { { 32.0, 64 }, { 40.123456789, 63 }, { 32.5, 5 }, { 268.0, 64 }, { 266.75, 61 }, { 100.999999, 64 } };

    for (const auto& c : cases)
    {
        const auto halfPosition = 32.0;
        std::vector<float> frame (c.count, 7.0f);
        spectral::windowedFrame (source.data(), source.size(), c.readPosition, halfPosition, window.data(), c.count, frame.data());

        for (std::size_t i = 0; i < c.count; ++i)
        {
            // The order of the additions is part of the formula, since with a fractional start
            // another order can round q differently and change the last bit.
            const auto q = static_cast<double> (i) + c.readPosition - halfPosition;
            const auto below = std::min (static_cast<std::size_t> (q), source.size() - 1);
            const auto next = std::min (below + 1, source.size() - 1);
            const auto step = static_cast<double> (source[next] - source[below]);
            // The difference is taken in float, the interpolation in double, and the result is
            // rounded to float once before the window is applied. Moving one of these conversions
            // could change bits.
            const auto sample = static_cast<float> (static_cast<double> (source[below]) + step * (q - static_cast<double> (below)));
            ASSERT_EQ (bitsOf (frame[i]), bitsOf (sample * window[i])) << "start " << c.readPosition << ", sample " << i;
        }
    }
}

// Each bin's source position, whole part and fraction must be the bin
// formula's, bit for bit, for shifts up and down, at the edges of the range
// the shift reads (where bins read nothing), for speeds that reach no bin,
// and for stretches of every length the vector steps leave over.
TEST (SpectralKernels, ShiftPositionsAreTheBinFormulasBitForBit)
{
    // The extremes push positions out of range: 1.0e-300 makes them enormous, while 1.0e300 and
    // infinity bring them to practically 0 or exactly 0. In both cases the bins read nothing.
    const double ratios[] = { 1.0, 0.5, 1.37, 2.0, 3.1, 0.013, 1.0e-300, 1.0e300, std::numeric_limits<double>::infinity() };
    const double halfPosition = 64.0;

    for (const auto ratio : ratios)
    {
        for (const auto [first, last] : { std::pair<std::size_t, std::size_t> { 1, 64 }, { 1, 2 }, { 3, 10 }, { 5, 5 } })
        {
            std::vector<std::size_t> below (64, 99);
            std::vector<double> fraction (64, 9.0);
            spectral::shiftPositions (first, last, ratio, halfPosition, below.data(), fraction.data());

            for (std::size_t k = 0; k < below.size(); ++k)
            {
                if (k < first || k >= last)
                {
                    EXPECT_EQ (below[k], 99u) << "ratio " << ratio << ", bin " << k << " lies outside the stretch";
                    continue;
                }

                const auto s = static_cast<double> (k) / ratio;
                // A bin reads only where s and the bin after it lie inside the spectrum, here from
                // 1 up to but not including 63. With ratio 2, bin 5 gives 2.5, so whole 2 and
                // fraction 0.5. With ratio 0.5, bin 32 gives 64 and reads nothing, stored as 0 and
                // 0.
                const auto reads = s >= 1.0 && s < halfPosition - 1.0;
                // The conversion is made only for positions in range, because converting a double
                // too large for the integer type is undefined.
                const auto whole = reads ? static_cast<std::size_t> (s) : std::size_t { 0 };
                const auto f = reads ? s - static_cast<double> (whole) : 0.0;
                EXPECT_EQ (below[k], whole) << "ratio " << ratio << ", bin " << k;
                EXPECT_EQ (std::bit_cast<std::uint64_t> (fraction[k]), std::bit_cast<std::uint64_t> (f))
                    << "ratio " << ratio << ", bin " << k;
            }
        }
    }
}
} // namespace zunor
