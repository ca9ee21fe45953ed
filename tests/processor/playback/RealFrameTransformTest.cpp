/*
 * Compares the fast transform of real frames with slow sums in double precision written straight
 * from the definition, in both directions and at several sizes. The inverse is expected to return
 * N times the frame, so a round trip has to be divided by N. A second test checks that neither
 * direction touches the heap, as the audio thread needs.
 */
#include "processor/playback/RealFrameTransform.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace zunor
{
namespace
{
using Spectrum = std::vector<std::complex<double>>;

// Bins 0 … N/2 of a frame, by the definition.
Spectrum directSpectrum (const std::vector<double>& frame)
{
    const auto n = frame.size();
    Spectrum bins (n / 2 + 1);

    // Taking k * j modulo n keeps the angle within one turn, where the sine and cosine lose no
    // precision. With n = 2048, k = 1024 and j = 2047 the remainder is 1024, half a turn.
    for (std::size_t k = 0; k < bins.size(); ++k)
        for (std::size_t j = 0; j < n; ++j)
            bins[k] += frame[j] * std::polar (1.0, -2.0 * std::numbers::pi * static_cast<double> ((k * j) % n) / static_cast<double> (n));

    return bins;
}

// The real frame of a mirrored spectrum given by its lower half, N times its
// level: the imaginary parts at 0 and N/2 have no place in such a spectrum.
std::vector<double> directFrame (const Spectrum& bins, std::size_t n)
{
    std::vector<double> frame (n);

    for (std::size_t j = 0; j < n; ++j)
    {
        // Bins 0 and N/2 have no mirror image and count once. The wave at N/2 is +1 on even
        // samples and -1 on odd ones.
        frame[j] = bins.front().real() + bins.back().real() * (j % 2 == 0 ? 1.0 : -1.0);

        // Bin N - k is the conjugate of bin k, so the pair adds up to twice the real part of one.
        for (std::size_t k = 1; k < n / 2; ++k)
            frame[j] += 2.0 * (bins[k] * std::polar (1.0, 2.0 * std::numbers::pi * static_cast<double> ((k * j) % n) / static_cast<double> (n))).real();
    }

    return frame;
}

double largest (const std::vector<double>& values)
{
    double peak = 0.0;

    for (const auto v : values)
        peak = std::max (peak, std::abs (v));

    return peak;
}
} // namespace

TEST (RealFrameTransformTest, BothWaysMatchTheDefinition)
{
    std::mt19937 random (40);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);

    // Sizes 4, 8, 32 and 2048: the small ones reach the edge cases of the algorithm, the last adds
    // up the most rounding.
    for (const auto order : { 2, 3, 5, 11 })
    {
        const RealFrameTransform transform (order);
        const auto n = static_cast<std::size_t> (transform.size());
        ASSERT_EQ (transform.binCount(), (int) n / 2 + 1);

        RealFrameTransform::Frame frame (n);
        RealFrameTransform::Bins bins (n / 2 + 1);
        std::vector<double> samples (n);

        // Both get the same single-precision value, so the reference starts from exactly what the
        // transform sees.
        for (std::size_t j = 0; j < n; ++j)
            samples[j] = frame[j] = value (random);

        transform.forward (frame, bins);
        const auto expectedBins = directSpectrum (samples);
        double binError = 0.0;
        double binPeak = 0.0;

        for (std::size_t k = 0; k < expectedBins.size(); ++k)
        {
            binError = std::max (binError, std::abs (std::complex<double> (bins[k]) - expectedBins[k]));
            binPeak = std::max (binPeak, std::abs (expectedBins[k]));
        }

        // Measured against the largest bin, because rounding spreads over all of them. A bin that
        // happens to be near zero would fail a limit relative to itself.
        EXPECT_LE (binError, 1.0e-5 * binPeak) << "order " << order;

        // Any spectrum, imaginary parts at its ends included.
        Spectrum spectrum (n / 2 + 1);

        for (std::size_t k = 0; k < spectrum.size(); ++k)
        {
            // Random imaginary parts at bins 0 and N/2 must be ignored, since the reference leaves
            // them out.
            spectrum[k] = { value (random), value (random) };
            bins[k] = std::complex<float> (spectrum[k]);
        }

        transform.inverse (bins, frame);
        const auto expectedFrame = directFrame (spectrum, n);
        double frameError = 0.0;

        for (std::size_t j = 0; j < n; ++j)
            frameError = std::max (frameError, std::abs (frame[j] - expectedFrame[j]));

        EXPECT_LE (frameError, 1.0e-5 * largest (expectedFrame)) << "order " << order;
    }
}

TEST (RealFrameTransformTest, TransformsNeverAllocate)
{
    const RealFrameTransform transform (11);
    RealFrameTransform::Frame frame (2048);
    RealFrameTransform::Bins bins (1025);

    for (std::size_t j = 0; j < frame.size(); ++j)
        frame[j] = std::sin (0.01f * static_cast<float> (j));

    // Starts counting once the transform and its buffers exist, so that their own allocations stay
    // out of it.
    test::AllocationCounter counter;
    transform.forward (frame, bins);
    transform.inverse (bins, frame);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    // Sample 100 was sin(1), about 0.8415, and comes back 2048 times as large, about 1723.3. This
    // also shows that the calls counted above did real work.
    EXPECT_NEAR (frame[100], 2048.0f * std::sin (1.0f), 0.01f);
}
} // namespace zunor
