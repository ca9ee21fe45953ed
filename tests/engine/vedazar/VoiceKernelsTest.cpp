#include "engine/vedazar/VoiceKernels.h"

#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

// The voice's kernels over groups of components. harmonicSums shares the work
// of deciding which harmonics need the band limit across a group of eight
// lanes; what each lane gets must still be exactly what it gets alone.
namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr double limitTop = 0.46 * rate;  // 22080 Hz
    constexpr double limitSpan = 0.06 * rate; // the band's foot at 19200 Hz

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
                               const voice::HarmonicSet& set, bool wide)
    {
        std::vector<float> sums (phase.size());
        voice::harmonicSums (sums.data(), phase.data(), frequency.data(), phase.size(), set, limitTop, limitSpan, wide);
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
    const std::vector<double> frequencies { 0.0,     55.0,    440.0,   3000.0,  6600.0,  9700.0,
                                            12000.0, 19000.0, 19200.0, 20500.0, 22070.0, 22080.0,
                                            23000.0,
                                            35000.0, 1.0e6 };

    for (const auto wide : kernelForms())
        for (const auto& c : sets)
        {
            SCOPED_TRACE (testing::Message() << c.name << (wide ? ", wide" : ", baseline"));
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

                const auto grouped = sumsOf (phase, frequency, set, wide);

                for (std::size_t l = 0; l < frequency.size(); ++l)
                {
                    const auto alone = sumsOf (std::vector<double> (frequency.size(), phase[l]),
                                               std::vector<double> (frequency.size(), frequency[l]), set, wide);
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (grouped[l]), std::bit_cast<std::uint32_t> (alone[0]))
                        << "lane " << l << " at " << frequency[l] << " Hz in group " << start << ": " << grouped[l]
                        << " alone " << alone[0];

                    // Near the true sines times the band limit...
                    auto expected = 0.0;

                    for (std::size_t m = 0; m < set.count; ++m)
                    {
                        const auto room = limitTop - set.number[m] * frequency[l];
                        const auto limit = std::clamp (room / limitSpan, 0.0, 1.0);
                        expected += static_cast<double> (set.amplitude[m]) * set.weight[m] * limit
                                    * std::sin (2.0 * std::acos (-1.0) * set.number[m] * phase[l]);
                    }

                    ASSERT_NEAR (grouped[l], expected, 1.0e-5) << "lane " << l << " at " << frequency[l] << " Hz";

                    // ...and past the top every harmonic is silent: exactly +0.
                    if (c.numbers.front() * frequency[l] >= limitTop)
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (grouped[l]), 0u) << "lane " << l;
                }
            }
        }

    selectWideVoicePasses (true);
}
} // namespace zunor
