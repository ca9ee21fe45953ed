#include "engine/vedazar/PartialBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace zunor
{
namespace
{
    constexpr double fs = 48000.0;

    class PartialBankFixture : public ::testing::Test
    {
    protected:
        PartialBankFixture()
        {
            fillSineTable (sine);
            buildPartialTables (tables, sine);
            resetPartialBank (bank, 3, 7419u);
        }

        std::pair<float, float> render (int timbre, double f0, float harmonics = 0.5f, float tilt = 0.0f,
                                        float oddEven = 0.0f, float motion = 0.25f)
        {
            return renderPartialSample (bank, 3, timbre, f0, fs, harmonics, tilt, oddEven, motion, sine, tables);
        }

        ShepardSineTable sine {};
        PartialTables tables {};
        PartialBankState bank {};
    };
} // namespace

TEST (PartialBankTables, SineTableAndLookup)
{
    ShepardSineTable sine {};
    fillSineTable (sine);
    EXPECT_EQ (sine[0], 0.0f);
    EXPECT_NEAR (sine[1024], 1.0f, 1.0e-7f);
    EXPECT_NEAR (sine[4096], 0.0f, 1.0e-6f);

    for (double phase : { -2.3, -1.0e-17, 0.0, 0.125, 0.37, 0.999999999, 5.75, 1.0e6 + 0.25 })
        EXPECT_NEAR (lookupSine (sine, phase), std::sin (6.283185307179586 * phase), 1.0e-5) << phase;

    EXPECT_EQ (lookupSine (sine, std::nan ("")), 0.0f);
}

TEST_F (PartialBankFixture, ResetSpreadsPhasesAndClearsState)
{
    bank.bandState = { 1.0f, 2.0f, 3.0f, 4.0f };
    bank.sampleCounter = 99;
    bank.bandGain = 5.0f;
    resetPartialBank (bank, 3, 7419u);

    EXPECT_EQ (bank.sampleCounter, 0u);
    EXPECT_EQ (bank.cachedTimbre, -1);
    EXPECT_EQ (bank.bandGain, 1.0f);
    EXPECT_EQ (bank.bandState, (std::array<float, 4> {}));
    EXPECT_EQ (bank.amplitude, (std::array<float, partialCount> {}));

    std::set<double> distinct;

    for (auto phase : bank.phase)
    {
        EXPECT_GE (phase, 0.0);
        EXPECT_LT (phase, 1.0);
        distinct.insert (phase);
    }

    EXPECT_EQ (distinct.size(), static_cast<size_t> (partialCount));

    // The noise seed mixes the component index: neighbours differ.
    PartialBankState other;
    resetPartialBank (other, 4, 7419u);
    EXPECT_NE (other.phase, bank.phase);

    // A seed that cancels the index mix still leaves a running generator.
    PartialBankState zeroMix;
    resetPartialBank (zeroMix, 0, 2654435769u);
    EXPECT_NE (zeroMix.noiseState, 0u);
}

TEST_F (PartialBankFixture, OtherTimbresAreSilentAndLeaveTheBank)
{
    for (int timbre : { -1, 0, 5, 10 })
    {
        const auto out = render (timbre, 440.0);
        EXPECT_EQ (out.first, 0.0f);
        EXPECT_EQ (out.second, 0.0f);
    }

    EXPECT_EQ (bank.sampleCounter, 0u);
    EXPECT_EQ (bank.cachedTimbre, -1);
}

TEST_F (PartialBankFixture, BellPartialsStopAtTheBandLimit)
{
    render (8, 1000.0);
    EXPECT_GT (bank.amplitude[7], 0.0f); // 13.49 kHz sounds
    for (size_t i = 8; i < partialCount; ++i)
        EXPECT_EQ (bank.amplitude[i], 0.0f);

    resetPartialBank (bank, 3, 7419u);
    render (8, 2000.0);
    EXPECT_EQ (bank.amplitude[7], 0.0f); // 26.98 kHz would alias
    EXPECT_GT (bank.amplitude[6], 0.0f); // 21.34 kHz is just inside
}

TEST_F (PartialBankFixture, AirFiltersAtTheComponentWithinLimits)
{
    render (6, 10.0, 0.0f);
    const auto lowest = std::tan (3.141592653589793 * 20.0 / fs);
    EXPECT_NEAR (bank.bandCoefficients[1] / bank.bandCoefficients[0], lowest, 1.0e-6);
    EXPECT_NEAR (bank.bandGain, 0.5 * std::sqrt (fs / (20.0 * 0.8)), 1.0e-3);

    // Above the band limit the filter sits at 0.4 fs and the output fades out fully.
    resetPartialBank (bank, 3, 7419u);

    for (int i = 0; i < 256; ++i)
    {
        const auto out = render (6, 30000.0);
        ASSERT_EQ (out.first, 0.0f);
        ASSERT_EQ (out.second, 0.0f);
    }

    EXPECT_NEAR (bank.bandCoefficients[1] / bank.bandCoefficients[0], std::tan (3.141592653589793 * 0.4), 1.0e-5);

    // In range it is noise: both channels sound and differ.
    resetPartialBank (bank, 3, 7419u);
    double sumL = 0.0, sumR = 0.0, cross = 0.0;

    for (int i = 0; i < 4800; ++i)
    {
        const auto [l, r] = render (6, 1000.0);
        sumL += l * l;
        sumR += r * r;
        cross += l * r;
    }

    EXPECT_GT (sumL, 1.0);
    EXPECT_GT (sumR, 1.0);
    EXPECT_LT (std::abs (cross) / std::sqrt (sumL * sumR), 0.2);
}

TEST_F (PartialBankFixture, QuietBanksAreCappedNotBoosted)
{
    // At 20 kHz only the bell fundamental is left, at 0.5 x 0.476 before scaling.
    render (8, 20000.0, 0.0f);
    const auto expected = 0.5 * (0.45 * fs - 20000.0) / (0.07 * fs) * 0.8 / std::sqrt (0.2);
    EXPECT_NEAR (bank.amplitude[0], expected, 1.0e-5);

    for (size_t i = 1; i < partialCount; ++i)
        EXPECT_EQ (bank.amplitude[i], 0.0f);

    // A full bank is normalised to 0.8 in RMS terms.
    resetPartialBank (bank, 3, 7419u);
    render (9, 110.0);
    double sum = 0.0;

    for (auto a : bank.amplitude)
        sum += static_cast<double> (a) * a;

    EXPECT_NEAR (std::sqrt (sum), 0.8, 1.0e-5);
}

TEST_F (PartialBankFixture, OddEvenBalanceMovesPartialsBySixDecibels)
{
    render (9, 110.0, 0.5f, 0.0f, 0.0f);
    const auto plain = bank.amplitude;

    resetPartialBank (bank, 3, 7419u);
    render (9, 110.0, 0.5f, 0.0f, 1.0f);
    const auto balanced = bank.amplitude;

    const auto reference = balanced[0] / plain[0];
    const auto up = std::pow (10.0, 6.0 / 20.0);

    for (size_t i = 1; i < 8; ++i)
    {
        const auto relative = balanced[i] / plain[i] / reference;
        EXPECT_NEAR (relative, i % 2 == 1 ? up : 1.0 / up, 1.0e-4) << i;
    }
}

TEST_F (PartialBankFixture, ShapeFollowsTheThirtyTwoSampleSchedule)
{
    render (7, 220.0, 0.0f);
    const auto first = bank.amplitude;

    for (int i = 1; i < 32; ++i)
        render (7, 220.0, 1.0f);

    EXPECT_EQ (bank.amplitude, first);

    render (7, 220.0, 1.0f);
    EXPECT_NE (bank.amplitude, first);

    // A timbre change takes effect on the next sample.
    render (9, 220.0, 1.0f);
    EXPECT_EQ (bank.cachedTimbre, 9);
    const auto strings = bank.amplitude;
    resetPartialBank (bank, 3, 7419u);
    render (9, 220.0, 1.0f);
    EXPECT_EQ (bank.amplitude, strings);
}

TEST_F (PartialBankFixture, PartialTimbresSoundBoundedAtEveryFrequency)
{
    for (int timbre = 6; timbre <= 9; ++timbre)
        for (double f0 : { 10.0, 55.0, 440.0, 3000.0, 12000.0, 21000.0, 40000.0 })
        {
            resetPartialBank (bank, 3, 7419u);
            double energy = 0.0;

            for (int i = 0; i < 2400; ++i)
            {
                const auto [l, r] = render (timbre, f0, 1.0f, 6.0f, -1.0f, 1.0f);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << timbre << " " << f0;
                ASSERT_LT (std::abs (l), 30.0f) << timbre << " " << f0;
                energy += l * l + r * r;
            }

            if (f0 <= 3000.0)
                EXPECT_GT (energy, 1.0) << timbre << " " << f0;
        }
}

TEST_F (PartialBankFixture, OnlyStringsSpreadTheirPartials)
{
    for (int timbre : { 7, 8, 9 })
    {
        resetPartialBank (bank, 3, 7419u);
        double difference = 0.0;

        for (int i = 0; i < 480; ++i)
        {
            const auto [l, r] = render (timbre, 220.0);
            difference += std::abs (l - r);
        }

        if (timbre == 9)
            EXPECT_GT (difference, 1.0);
        else
            EXPECT_EQ (difference, 0.0) << timbre;
    }
}
} // namespace zunor

namespace zunor
{
// The strings drift is read incrementally; it must follow the direct table
// read of its sample-clock argument, also after a timbre change and a new rate.
TEST_F (PartialBankFixture, StringsDriftFollowsTheSampleClock)
{
    auto phases = bank.phase;
    double maxDifference = 0.0;

    for (const auto rate : { fs, 96000.0 })
    {
        for (int s = 0; s < 5 * static_cast<int> (rate); ++s)
        {
            const auto timbre = s >= 1000 && s < 1003 ? 7 : 9;
            const auto f0 = 55.0 + 0.01 * (s % 20000);
            const auto c = bank.sampleCounter;
            const auto out = renderPartialSample (bank, 3, timbre, f0, rate, 0.5f, 0.0f, 0.0f, 0.75f, sine, tables);
            double left = 0.0;

            for (int i = 0; i < partialCount; ++i)
            {
                const auto index = static_cast<size_t> (i);
                auto drift = 1.0;

                if (timbre == 9)
                    drift = std::exp (static_cast<double> (lookupSine (sine, static_cast<double> (c + 1) / ((0.19 * i + 4.7) * rate) + 0.37 * 3 + 0.13 * i))
                                      * (5.0 * 0.75 + 3.0) * 0.0005776226504666211);

                phases[index] += (i + 1) * f0 * drift / rate;
                phases[index] -= std::floor (phases[index]);
                const auto pan = timbre == 9 ? tables.partialPan[3][index] : 0.0f;
                left += (1.0 - pan) * lookupSine (sine, phases[index]) * bank.amplitude[index];
            }

            maxDifference = std::max (maxDifference, std::abs (left - out.first));
        }
    }

    EXPECT_LT (maxDifference, 1.0e-5);
}
} // namespace zunor

namespace zunor
{
// The choir and bell sums are read in blocks of partials; they must equal one
// lookupSine per partial added in partial order, with phases wrapped by
// floor, for any frequency (backwards, far above the band, gliding) and after
// two banks swap between shape updates.
TEST_F (PartialBankFixture, BlockReadsEqualOneLookupPerPartial)
{
    struct Case
    {
        int timbre;
        double f0;
        double glide; // per-sample frequency factor
    };

    const Case cases[] = {
        { 7, 55.0, 1.00001 },  { 7, 1000.0, 0.99999 }, { 7, 2900.0, 1.00002 }, // 24, 21 and 7 partials sound
        { 7, -330.0, 1.0 },    { 7, 1.0e20, 1.0 },     { 7, 0.0, 1.0 },
        { 8, 700.0, 1.00003 }, { 8, 2000.0, 1.0 },     { 8, -90.0, 1.0 },  // 8 and 7 sound
    };

    for (const auto& c : cases)
    {
        // A bank shaped lower down, so more of its partials sound, to swap in later.
        PartialBankState other;
        resetPartialBank (other, 4, 99u);

        for (int s = 0; s < 10; ++s)
            renderPartialSample (other, 3, c.timbre, c.f0 / 4.7, fs, 0.5f, 0.0f, 0.0f, 0.25f, sine, tables);

        resetPartialBank (bank, 3, 7419u);
        auto f0 = c.f0;

        for (int s = 0; s < 400; ++s)
        {
            if (s == 75) // between shape updates: the swapped-in amplitudes must all sound
            {
                std::swap (bank, other);
                f0 = c.f0 * 3.1;
            }

            const auto clock = static_cast<double> (bank.sampleCounter + 1);
            auto phases = bank.phase;
            const auto out = render (c.timbre, f0);
            const auto step = f0 * (1.0 / fs);
            float expected = 0.0f;

            for (int i = 0; i < (c.timbre == 8 ? bellPartialCount : partialCount); ++i)
            {
                const auto index = static_cast<size_t> (i);
                const auto q = c.timbre == 8 ? bellRatios[index] : static_cast<double> (i + 1);
                phases[index] += q * step;
                phases[index] -= std::floor (phases[index]);
                ASSERT_EQ (bank.phase[index], phases[index]) << c.timbre << " " << c.f0 << " " << s << " " << i;
                ASSERT_GE (bank.phase[index], 0.0);
                ASSERT_LE (bank.phase[index], 1.0);

                auto y = lookupSine (sine, phases[index]);

                if (c.timbre == 8)
                    y = (0.7f + 0.3f * lookupSine (sine, clock * (1.0 / fs) * (1.0 / (0.31 * i + 1.7)) + 0.29 * i)) * y;

                expected += y * bank.amplitude[index];
            }

            ASSERT_EQ (out.first, expected) << c.timbre << " " << c.f0 << " " << s;
            ASSERT_EQ (out.second, expected) << c.timbre << " " << c.f0 << " " << s;
            f0 *= c.glide;
        }
    }
}
} // namespace zunor

namespace zunor
{
// Where the processor has AVX2 the banks run a wide kernel; it must give the
// bits of the baseline kernel for every timbre, through glides, band-limit
// crossings, timbre changes (which resync the strings drift), a new rate,
// a jump in the sample counter and frequencies no voice should send.
TEST_F (PartialBankFixture, WideKernelsMatchTheBaselineBitForBit)
{
    if (! selectWidePartialKernels (true))
        GTEST_SKIP() << "no AVX2 on this processor";

    struct Case
    {
        int timbre;
        double f0;
        double glide; // per-sample frequency factor
        float tilt;
        float oddEven;
    };

    const Case cases[] = {
        { 9, 55.0, 1.00002, 0.0f, 0.0f },  { 9, 2900.0, 0.99998, -3.0f, 0.5f }, { 9, 21000.0, 1.00001, 6.0f, -1.0f },
        { 7, 70.0, 1.00003, 0.0f, 0.0f },  { 7, 3300.0, 1.0, 2.0f, 1.0f },      { 8, 300.0, 1.00004, -6.0f, 0.0f },
        { 8, 1900.0, 1.00002, 0.0f, 0.3f }, { 9, -220.0, 1.0, 0.0f, 0.0f },     { 7, 0.0, 1.0, 0.0f, 0.0f },
        { 9, 1.0e20, 1.0, 0.0f, 0.0f },    { 9, std::nan (""), 1.0, 0.0f, 0.0f },
    };

    const auto same = [] (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); };

    for (const auto& c : cases)
    {
        PartialBankState wide;
        PartialBankState baseline;
        resetPartialBank (wide, 5, 31u);
        resetPartialBank (baseline, 5, 31u);
        auto f0 = c.f0;

        for (int s = 0; s < 6000; ++s)
        {
            const auto rate = s < 4000 ? fs : 96000.0;
            const auto timbre = s >= 1500 && s < 1540 ? (c.timbre == 9 ? 7 : 9) : c.timbre;

            if (s == 2500) // as after a skipped stretch: the drift must resync from the clock
            {
                wide.sampleCounter += 777;
                baseline.sampleCounter += 777;
            }

            const auto motion = static_cast<float> (s % 700) / 700.0f;
            selectWidePartialKernels (true);
            const auto a = renderPartialSample (wide, 5, timbre, f0, rate, 0.7f, c.tilt, c.oddEven, motion, sine, tables);
            selectWidePartialKernels (false);
            const auto b = renderPartialSample (baseline, 5, timbre, f0, rate, 0.7f, c.tilt, c.oddEven, motion, sine, tables);

            ASSERT_TRUE (same (a.first, b.first) && same (a.second, b.second))
                << c.timbre << " " << c.f0 << " " << s << ": " << a.first << " " << b.first;
            f0 *= c.glide;
        }

        for (size_t i = 0; i < partialCount; ++i)
        {
            EXPECT_TRUE (wide.phase[i] == baseline.phase[i] || (std::isnan (wide.phase[i]) && std::isnan (baseline.phase[i])))
                << c.timbre << " " << c.f0 << " " << i;
            EXPECT_EQ (wide.driftPosition[i], baseline.driftPosition[i]) << c.timbre << " " << c.f0 << " " << i;
        }
    }

    selectWidePartialKernels (true);
}
} // namespace zunor

namespace zunor
{
namespace
{
    // The amplitudes of timbres 7 to 9 straight from their definition, one
    // partial after the other with the library's exp and pow.
    std::array<float, partialCount> definedShape (int timbre, double f0, double fs, float harmonics, float tilt,
                                                  float oddEven, const PartialTables& tables)
    {
        const double h = harmonics;
        std::array<double, partialCount> a {};
        double sumSquares = 0.0;

        const auto weight = [] (double x, double centre, double width)
        {
            const auto z = (x - centre) / width;
            return std::exp (-0.5 * z * z);
        };

        for (int i = 0; i < partialCount; ++i)
        {
            const auto index = static_cast<size_t> (i);
            const auto n = static_cast<double> (i + 1);
            const auto q = timbre == 8 ? bellRatios[index % bellPartialCount] : n;

            if ((timbre == 8 && i >= bellPartialCount) || q * f0 >= 0.45 * fs)
                continue;

            if (timbre == 7)
            {
                const auto x = n * f0;
                a[index] = (2.4 * weight (x, 450.0 * h + 350.0, 70.0 * h + 120.0) + 0.08
                            + 1.5 * weight (x, 400.0 * h + 850.0, 180.0) + 0.75 * weight (x, 400.0 * h + 2400.0, 350.0))
                           / tables.formantDivisor[index];
            }
            else if (timbre == 8)
            {
                a[index] = std::pow (0.62 * h + 0.28, static_cast<double> (i)) * (i == 0 ? 0.5 : 1.0);
            }
            else
            {
                a[index] = (i == 0 ? 1.0 : 0.82 * h + 0.18) / tables.stringsDivisor[index] * (i % 2 == 1 ? 0.75 : 1.0);
            }

            const auto s = i == 0 ? 0.0 : (i % 2 == 1 ? 6.0 : -6.0);
            const auto octaves = timbre == 8 ? tables.bellLog2[index] : tables.partialLog2[index];
            a[index] *= std::pow (10.0, (s * oddEven + static_cast<double> (tilt) * octaves) / 20.0);
            a[index] *= std::clamp ((0.45 * fs - q * f0) / (0.07 * fs), 0.0, 1.0);
            sumSquares += a[index] * a[index];
        }

        const auto scale = static_cast<float> (0.8 / std::sqrt (std::max (sumSquares, 0.2)));
        std::array<float, partialCount> amplitudes {};

        for (size_t i = 0; i < amplitudes.size(); ++i)
            amplitudes[i] = static_cast<float> (a[i]) * scale;

        return amplitudes;
    }

    void expectWithinAFloatStep (const std::array<float, partialCount>& actual, const std::array<float, partialCount>& expected,
                                 const std::string& what)
    {
        for (size_t i = 0; i < actual.size(); ++i)
        {
            const auto step = std::nextafter (std::abs (expected[i]), std::numeric_limits<float>::infinity()) - std::abs (expected[i]);
            EXPECT_LE (std::abs (actual[i] - expected[i]), step) << what << " partial " << i;
        }
    }
} // namespace

// The shape is computed several partials at a time, with its own exponential
// for the formants and the settings-only factors kept between updates; it
// must give the amplitudes of the definition for both kernel kinds, from the
// formant peaks to their far tails and over the band limit.
TEST_F (PartialBankFixture, ShapeFollowsItsDefinitionAtEveryWidth)
{
    struct Case
    {
        int timbre;
        float harmonics;
        float tilt;
        float oddEven;
    };

    const Case cases[] = {
        { 7, 0.0f, 0.0f, 0.0f }, { 7, 0.5f, 0.0f, 0.0f }, { 7, 1.0f, -4.5f, 0.7f }, { 7, 0.8f, 3.0f, -1.0f },
        { 8, 0.3f, 0.0f, 0.0f }, { 8, 1.0f, -6.0f, 0.5f }, { 9, 0.8f, 0.0f, 0.0f }, { 9, 0.2f, 2.5f, -0.4f },
    };

    for (const auto wide : { false, true })
    {
        if (wide && ! selectWidePartialKernels (true))
            continue;

        selectWidePartialKernels (wide);

        for (const auto& c : cases)
            for (double f0 : { 9.0, 31.0, 55.0, 97.0, 180.0, 440.0, 1234.5, 2900.0, 6000.0, 15000.0, 21500.0 })
            {
                resetPartialBank (bank, 3, 7419u);
                render (c.timbre, f0, c.harmonics, c.tilt, c.oddEven);
                const auto expected = definedShape (c.timbre, f0, fs, c.harmonics, c.tilt, c.oddEven, tables);
                const auto what = std::to_string (c.timbre) + " " + std::to_string (c.harmonics) + " "
                                  + std::to_string (c.tilt) + " " + std::to_string (c.oddEven) + " at "
                                  + std::to_string (f0) + (wide ? " wide" : " baseline");
                expectWithinAFloatStep (bank.amplitude, expected, what);

                std::int32_t sounding = 0;

                for (int i = 0; i < partialCount; ++i)
                    if (bank.amplitude[static_cast<size_t> (i)] != 0.0f)
                        sounding = i + 1;

                EXPECT_EQ (bank.soundingPartials, sounding) << what;
            }
    }

    selectWidePartialKernels (true);
}

// The settings-only part of the shape is kept with the bank; any change of
// timbre, harmonics, tilt or balance must reach the next update, as if the
// bank had been shaped afresh, and the kept part travels with a swapped bank.
TEST_F (PartialBankFixture, KeptShapeFactorsFollowEveryChange)
{
    struct Setting
    {
        int timbre;
        float harmonics;
        float tilt;
        float oddEven;
    };

    const Setting before { 9, 0.8f, 0.0f, 0.0f };
    const Setting changes[] = {
        { 9, 0.81f, 0.0f, 0.0f }, { 9, 0.8f, -3.0f, 0.0f }, { 9, 0.8f, 0.0f, 0.25f }, { 8, 0.8f, 0.0f, 0.0f },
        { 7, 0.8f, 0.0f, 0.0f },  { 7, 0.8f, 1.5f, 0.0f },  { 9, 0.8f, -0.0f, 0.0f }, { 8, 0.2f, 6.0f, -1.0f },
    };

    for (const auto wide : { false, true })
    {
        if (wide && ! selectWidePartialKernels (true))
            continue;

        selectWidePartialKernels (wide);

        for (const auto& after : changes)
        {
            resetPartialBank (bank, 3, 7419u);

            for (int s = 0; s < 40; ++s)
                render (before.timbre, 150.0, before.harmonics, before.tilt, before.oddEven);

            // Up to and through the next update at sample 64 (a timbre change updates at once).
            for (int s = 40; s <= 64; ++s)
                render (after.timbre, 150.0, after.harmonics, after.tilt, after.oddEven);

            const auto expected = definedShape (after.timbre, 150.0, fs, after.harmonics, after.tilt, after.oddEven, tables);
            expectWithinAFloatStep (bank.amplitude, expected,
                                    std::to_string (after.timbre) + " " + std::to_string (after.harmonics) + " "
                                        + std::to_string (after.tilt) + " " + std::to_string (after.oddEven));
        }

        // A bank swapped in between updates keeps its own shape and settings.
        PartialBankState other;
        resetPartialBank (other, 4, 99u);
        resetPartialBank (bank, 3, 7419u);

        for (int s = 0; s < 10; ++s)
        {
            render (8, 300.0, 0.3f, 2.0f, 0.0f);
            renderPartialSample (other, 4, 9, 300.0, fs, 0.9f, 0.0f, 0.5f, 0.25f, sine, tables);
        }

        std::swap (bank, other);

        for (int s = 10; s <= 32; ++s)
            render (9, 300.0, 0.9f, 0.0f, 0.5f);

        expectWithinAFloatStep (bank.amplitude, definedShape (9, 300.0, fs, 0.9f, 0.0f, 0.5f, tables), "swapped");
    }

    selectWidePartialKernels (true);
}

// The wide strings kernel finds the drift positions that left their table
// entries with one test while the rate is positive, and with both bounds
// otherwise; rates no voice sends must still give the baseline's bits.
TEST_F (PartialBankFixture, WideStringsDriftMatchesTheBaselineAtOddRates)
{
    if (! selectWidePartialKernels (true))
        GTEST_SKIP() << "no AVX2 on this processor";

    const auto same = [] (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); };

    for (const auto rate : { -48000.0, 1.0, 8000.0, 0.0, std::numeric_limits<double>::infinity(), std::nan ("") })
    {
        PartialBankState wide;
        PartialBankState baseline;
        resetPartialBank (wide, 2, 5u);
        resetPartialBank (baseline, 2, 5u);

        for (int s = 0; s < 3000; ++s)
        {
            selectWidePartialKernels (true);
            const auto a = renderPartialSample (wide, 2, 9, 180.0, rate, 0.6f, 0.0f, 0.0f, 0.9f, sine, tables);
            selectWidePartialKernels (false);
            const auto b = renderPartialSample (baseline, 2, 9, 180.0, rate, 0.6f, 0.0f, 0.0f, 0.9f, sine, tables);
            ASSERT_TRUE (same (a.first, b.first) && same (a.second, b.second)) << rate << " " << s;
        }

        for (size_t i = 0; i < partialCount; ++i)
        {
            const auto x = wide.driftPosition[i];
            const auto y = baseline.driftPosition[i];
            EXPECT_TRUE (x == y || (std::isnan (x) && std::isnan (y))) << rate << " " << i;
            EXPECT_EQ (wide.driftEntry[i], baseline.driftEntry[i]) << rate << " " << i;
        }
    }

    selectWidePartialKernels (true);
}
} // namespace zunor
