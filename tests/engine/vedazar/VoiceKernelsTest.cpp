#include "engine/vedazar/VoiceKernels.h"

#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// The voice's kernels over groups of components. harmonicSums shares the work
// of deciding which harmonics need the band limit across a group of eight
// lanes; what each lane gets must still be exactly what it gets alone. The
// wide component advance takes shortcuts for the usual places and phases;
// it must give the scalar forms' bits everywhere on the circle.
namespace zunor
{
namespace
{
    // The band the harmonics fade out over at 48 kHz (from 19200 to 22080
    // Hz), and one whose span times its float inverse is not exactly 1.
    struct Band
    {
        double top;
        double span;
    };

    constexpr Band bands[] = { { 22080.0, 2880.0 }, { 22080.0, 2003.5 } };

    struct SetCase
    {
        const char* name;
        std::vector<double> numbers;
        bool weighted;
    };

    voice::HarmonicSet harmonicSetOf (const SetCase& c)
    {
        voice::HarmonicSet set;

        for (std::size_t m = 0; m < c.numbers.size(); ++m)
        {
            set.number[m] = c.numbers[m];
            set.amplitude[m] = 0.9f / static_cast<float> (m + 1);
            set.weight[m] = c.weighted ? 1.3f - 0.07f * static_cast<float> (m) : 1.0f;
        }

        set.count = c.numbers.size();
        return set;
    }

    // Every form there is on this processor: the baseline, then the wide one.
    std::vector<bool> kernelForms()
    {
        std::vector<bool> forms { false };

        if (selectWideVoicePasses (true))
            forms.push_back (true);

        return forms;
    }

    std::vector<float> sumsOf (const std::vector<double>& phase, const std::vector<double>& frequency,
                               const voice::HarmonicSet& set, const Band& band, bool wide)
    {
        std::vector<float> sums (phase.size());
        voice::harmonicSums (sums.data(), phase.data(), frequency.data(), phase.size(), set, band.top, band.span, wide);
        return sums;
    }
} // namespace

TEST (VoiceKernels, HarmonicSumsOfALaneAreTheSameInAnyGroup)
{
    const SetCase sets[] = {
        { "three", { 1, 2, 3 }, false },
        { "twelve, tilted", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, true },
        { "odd from the third", { 3, 5, 7, 9, 11 }, false },
        { "second alone", { 2 }, true },
    };

    // Lanes below the band, with harmonics in it, with the first harmonic at
    // its foot, inside it, exactly at its top (silent) and past it.
    const std::vector<double> frequencies { 0.0,     55.0,    440.0,   3000.0,  6600.0,  9700.0,  12000.0, 19000.0,
                                            19200.0, 20500.0, 22070.0, 22080.0, 23000.0, 35000.0, 1.0e6 };

    for (const auto wide : kernelForms())
        for (const auto& band : bands)
        {
            // At the band's foot the limit is exactly 1, as below it: three
            // phases at the foot, the same three far below it, and a lane
            // inside the band, which has the group work out the limit.
            const auto fundamental = harmonicSetOf ({ "fundamental", { 1 }, false });
            std::vector<double> phase (voice::harmonicSumLanes);
            std::vector<double> footAndBelow (voice::harmonicSumLanes);
            const auto half = voice::harmonicSumLanes / 2;

            for (std::size_t l = 0; l < half; ++l)
            {
                phase[l] = phase[l + half] = 0.05 + 0.11 * static_cast<double> (l);
                footAndBelow[l] = band.top - band.span;
                footAndBelow[l + half] = 100.0;
            }

            footAndBelow[half - 1] = band.top - 0.5 * band.span;
            const auto atFoot = sumsOf (phase, footAndBelow, fundamental, band, wide);

            for (std::size_t l = 0; l + 1 < half; ++l)
                EXPECT_EQ (std::bit_cast<std::uint32_t> (atFoot[l]), std::bit_cast<std::uint32_t> (atFoot[l + half]))
                    << "span " << band.span << ": " << atFoot[l] << " at the foot, " << atFoot[l + half] << " below";

            for (const auto& c : sets)
            {
                SCOPED_TRACE (testing::Message() << c.name << (wide ? ", wide" : ", baseline") << ", span " << band.span);
                const auto set = harmonicSetOf (c);

                // Groups that slide along the lanes, so each lane meets lower and
                // higher neighbours, one group all past the top.
                for (std::size_t start = 0; start <= frequencies.size(); ++start)
                {
                    std::vector<double> phase (voice::harmonicSumLanes);
                    std::vector<double> frequency (voice::harmonicSumLanes);

                    for (std::size_t l = 0; l < frequency.size(); ++l)
                    {
                        const auto at = start + l * 3;
                        frequency[l] = start == frequencies.size() ? 24000.0 + 900.0 * l
                                                                   : frequencies[at % frequencies.size()];
                        phase[l] = std::fmod (0.1234 + 0.6180339887 * static_cast<double> (at), 1.0);
                    }

                    const auto grouped = sumsOf (phase, frequency, set, band, wide);

                    for (std::size_t l = 0; l < frequency.size(); ++l)
                    {
                        const auto alone = sumsOf (std::vector<double> (frequency.size(), phase[l]),
                                                   std::vector<double> (frequency.size(), frequency[l]), set, band, wide);
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (grouped[l]), std::bit_cast<std::uint32_t> (alone[0]))
                            << "lane " << l << " at " << frequency[l] << " Hz in group " << start << ": " << grouped[l]
                            << " alone " << alone[0];

                        // Near the true sines times the band limit...
                        auto expected = 0.0;

                        for (std::size_t m = 0; m < set.count; ++m)
                        {
                            const auto room = band.top - set.number[m] * frequency[l];
                            const auto limit = std::clamp (room / band.span, 0.0, 1.0);
                            expected += static_cast<double> (set.amplitude[m]) * set.weight[m] * limit
                                        * std::sin (2.0 * std::acos (-1.0) * set.number[m] * phase[l]);
                        }

                        ASSERT_NEAR (grouped[l], expected, 1.0e-5) << "lane " << l << " at " << frequency[l] << " Hz";

                        // ...and past the top every harmonic is silent: exactly +0.
                        if (c.numbers.front() * frequency[l] >= band.top)
                            ASSERT_EQ (std::bit_cast<std::uint32_t> (grouped[l]), 0u) << "lane " << l;
                    }
                }
            }
        }

    selectWideVoicePasses (true);
}

// The voice hands over the held-back frames of a run in one call, many
// groups long; the groups may be worked out side by side or in another
// order, but every lane must still get exactly its sums alone.
TEST (VoiceKernels, HarmonicSumsOfABatchAreEachLanesOwn)
{
    struct BatchCase
    {
        const char* name;
        std::size_t frames;     // frames of `sounding` components an octave apart
        std::size_t sounding;
        double lowest;          // the lowest component's frequency
        std::size_t rotation;   // where each frame's lowest sits among its components
        double glide;           // each frame's frequencies a little above the last's
    };

    const BatchCase cases[] = {
        { "two groups alike", 2, 8, 30.0, 0, 0.0 },
        { "two groups apart", 2, 8, 600.0, 3, 0.0 },
        { "a run of octaves, rotated", 32, 9, 27.5, 4, 1.0e-4 },
        { "three groups", 3, 8, 250.0, 7, 1.0e-3 },
        { "a run reaching past the top", 21, 11, 40.0, 2, 2.0e-3 },
        { "high components only", 9, 5, 5000.0, 1, 1.0e-3 },
    };

    const auto twelve = harmonicSetOf ({ "twelve, tilted", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, true });
    const auto odd = harmonicSetOf ({ "odd", { 1, 3, 5, 7, 9 }, false });

    for (const auto wide : kernelForms())
        for (const auto* set : { &twelve, &odd })
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << c.name << (wide ? ", wide" : ", baseline") << ", "
                                                 << set->count << " harmonics");
                std::vector<double> phase;
                std::vector<double> frequency;

                for (std::size_t f = 0; f < c.frames; ++f)
                    for (std::size_t s = 0; s < c.sounding; ++s)
                    {
                        const auto octave = static_cast<double> ((s + c.rotation) % c.sounding);
                        frequency.push_back (c.lowest * std::exp2 (octave) * (1.0 + c.glide * static_cast<double> (f)));
                        phase.push_back (std::fmod (0.377 + 0.6180339887 * static_cast<double> (phase.size()), 1.0));
                    }

                // A lane past the top, one at 0 Hz and one at the band's
                // foot among the others.
                frequency[frequency.size() / 3] = 30000.0;
                frequency[frequency.size() / 2 + 1] = 0.0;
                frequency[frequency.size() - 1] = bands[0].top - bands[0].span;

                while (frequency.size() % voice::harmonicSumLanes != 0)
                {
                    frequency.push_back (frequency.back());
                    phase.push_back (phase.back());
                }

                const auto batch = sumsOf (phase, frequency, *set, bands[0], wide);

                for (std::size_t l = 0; l < frequency.size(); ++l)
                {
                    const auto alone = sumsOf (std::vector<double> (voice::harmonicSumLanes, phase[l]),
                                               std::vector<double> (voice::harmonicSumLanes, frequency[l]), *set,
                                               bands[0], wide);
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (batch[l]), std::bit_cast<std::uint32_t> (alone[0]))
                        << "lane " << l << " at " << frequency[l] << " Hz: " << batch[l] << " alone " << alone[0];
                }
            }

    selectWideVoicePasses (true);
}

TEST (VoiceKernels, WideComponentAdvanceGivesTheScalarFormsBits)
{
#if ZUNOR_WIDE_KERNELS
    if (! selectWideVoicePasses (true))
        GTEST_SKIP() << "no AVX2 here";

    struct AdvanceCase
    {
        const char* name;
        double position;      // the travel: places are k + position, less a circle past its end
        double placeFraction; // what the voice takes as the travel's fraction (its own, but for the ties)
        double baseStep;
        double firstPhase;    // phases firstPhase + k x phaseSpacing
        double phaseSpacing;
    };

    const AdvanceCase cases[] = {
        { "usual", 3.37, 0.37, 1.3e-3, 0.1, 0.061 },
        { "at a whole octave", 5.0, 0.0, 2.0e-4, 0.5, 0.03 },
        { "halfway between octaves: ties go away from zero", 2.75, 0.25, 1.0e-3, 0.2, 0.05 },
        { "halfway below zero", 0.25, 0.75, 1.0e-3, 0.2, 0.05 },
        { "phases landing on 1 and 0", 0.0, 0.0, 0.25, 0.75, 0.0 },
        { "phases from 0 and below", 7.5, 0.5, 1.0e-6, -0.25, 0.0625 },
        { "steps past a cycle", 12.9, 0.9, 0.7, 0.3, 0.11 },
        { "phases far out", 1.2, 0.2, 3.0e-3, 1.0e6, 1.0e9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        voice::ComponentDoubles place;
        voice::ComponentDoubles startPhase;

        for (std::size_t k = 0; k < place.size(); ++k)
        {
            const auto x = static_cast<double> (k) + c.position;
            place[k] = x < voice::circleOctaves ? x : x - voice::circleOctaves;
            startPhase[k] = c.firstPhase + c.phaseSpacing * static_cast<double> (k);
        }

        startPhase[3] = std::numeric_limits<double>::quiet_NaN();
        const auto baseFrequency = 2.0 * std::exp2 (c.placeFraction);

        voice::ComponentDoubles frequency;
        voice::ComponentDoubles phase = startPhase;
        voice::ComponentDoubles previous;
        voice::ComponentDoubles expectedFrequency;
        voice::ComponentDoubles expectedPhase = startPhase;
        voice::ComponentDoubles expectedPrevious;
        voice::advanceComponentsWide (frequency, phase, previous.data(), place, c.placeFraction, baseFrequency,
                                      c.baseStep);
        voice::advanceComponents (expectedFrequency, expectedPhase, expectedPrevious.data(), place, c.placeFraction,
                                  baseFrequency, c.baseStep, false);

        for (std::size_t k = 0; k < place.size(); ++k)
        {
            ASSERT_EQ (std::bit_cast<std::uint64_t> (frequency[k]), std::bit_cast<std::uint64_t> (expectedFrequency[k]))
                << "component " << k << ": " << frequency[k] << " against " << expectedFrequency[k];
            ASSERT_EQ (std::bit_cast<std::uint64_t> (phase[k]), std::bit_cast<std::uint64_t> (expectedPhase[k]))
                << "component " << k << ": " << phase[k] << " against " << expectedPhase[k];
            ASSERT_EQ (std::bit_cast<std::uint64_t> (previous[k]), std::bit_cast<std::uint64_t> (startPhase[k]));
        }
    }
#else
    GTEST_SKIP() << "no wide kernels in this build";
#endif
}
} // namespace zunor
