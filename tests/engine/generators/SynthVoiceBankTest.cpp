#include "engine/generators/SynthVoiceBank.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zunor
{
namespace
{
    const double infinity = std::numeric_limits<double>::infinity();

    std::uint64_t bitsOf (double x)
    {
        return std::bit_cast<std::uint64_t> (x);
    }

    ::testing::AssertionResult sameBits (const VoiceLanes& a, const VoiceLanes& b, std::size_t count = synthVoiceLanes)
    {
        for (std::size_t slot = 0; slot < count; ++slot)
            if (bitsOf (a[slot]) != bitsOf (b[slot]))
                return ::testing::AssertionFailure() << "slot " << slot << ": " << a[slot] << " against " << b[slot];

        return ::testing::AssertionSuccess();
    }

    double unitInTheLastPlace (double x)
    {
        return std::nextafter (std::abs (x), infinity) - std::abs (x);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
} // namespace

// The wide form must give the narrow form's bits for every wave, for
// phases the oscillators read as they are and for ones they wrap or restart,
// and for increments from none to past the band.
TEST (SynthVoiceBank, WideAndNarrowFormsGiveTheSameBits)
{
    struct BankCase
    {
        const char* name;
        VoiceLanes phases;
        VoiceLanes increments;
    };

    const BankCase cases[] = {
        { "steady voices", { 0.0, 0.1, 0.25, 0.4999, 0.5, 0.73, 0.9, 0.999999 },
          { 0.001, 0.0023, 0.004, 0.011, 0.02, 0.05, 0.1, 0.2 } },
        { "near the steps", { 0.0005, 0.9995, 0.0001, 0.99999, 0.003, 0.998, 0.5, 0.0 },
          { 0.001, 0.001, 0.0002, 0.00002, 0.004, 0.003, 0.0, 0.0 } },
        { "phases to wrap", { 1.0, 1.25, -0.25, 3.5, nan, infinity, 0.5, 0.2 },
          { 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01 } },
        { "odd increments", { 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3 },
          { 0.0, 1.0e-9, 0.24, 0.49, nan, infinity, -0.01, 1.0e6 } },
    };

    for (const auto& c : cases)
    {
        for (int wave = -1; wave <= 7; ++wave)
        {
            for (const auto voices : { std::size_t { 8 }, std::size_t { 5 }, std::size_t { 1 } })
            {
                VoiceLanes narrow {}, wide {};
                oscillatorBank (wave, c.phases, c.increments, 0.37, 0.6, TriangleForm::additive, voices, narrow, VoiceBankForm::narrow);
                oscillatorBank (wave, c.phases, c.increments, 0.37, 0.6, TriangleForm::additive, voices, wide, VoiceBankForm::wide);
                EXPECT_TRUE (sameBits (narrow, wide, voices)) << c.name << ", wave " << wave << ", " << voices << " voices";

                // Each voice as oscillatorSample gives it alone.
                for (std::size_t slot = 0; slot < voices; ++slot)
                    EXPECT_EQ (bitsOf (narrow[slot]), bitsOf (oscillatorSample (wave, c.phases[slot], c.increments[slot], 0.37, 0.6)))
                        << c.name << ", wave " << wave << ", slot " << slot;
            }
        }

        auto narrowPhases = c.phases;
        auto widePhases = c.phases;
        advancePhases (narrowPhases, c.increments, VoiceBankForm::narrow);
        advancePhases (widePhases, c.increments, VoiceBankForm::wide);
        EXPECT_TRUE (sameBits (narrowPhases, widePhases)) << c.name;

        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
            EXPECT_EQ (bitsOf (narrowPhases[slot]), bitsOf (wrapPhase (c.phases[slot] + c.increments[slot]))) << c.name;
    }
}

TEST (SynthVoiceBank, FrequenciesFadeAtTheTopAndSilentSlotsHoldStill)
{
    const VoiceLanes ratios { 0.99, 1.0, 1.01, 3.0, 200.0, nan, 0.0, 1.02 };
    const VoiceRates rates { 0.475 * 48000.0, 0.055 * 48000.0, 0.48 * 48000.0, 96000.0 };

    for (const auto voices : { std::size_t { 8 }, std::size_t { 7 }, std::size_t { 3 } })
    {
        VoiceFrequencies narrow, wide;
        voiceFrequencies (ratios, 110.0, 2.0, rates, voices, narrow, VoiceBankForm::narrow);
        voiceFrequencies (ratios, 110.0, 2.0, rates, voices, wide, VoiceBankForm::wide);

        EXPECT_TRUE (sameBits (narrow.frequencyA, wide.frequencyA));
        EXPECT_TRUE (sameBits (narrow.frequencyB, wide.frequencyB));
        EXPECT_TRUE (sameBits (narrow.fadeA, wide.fadeA));
        EXPECT_TRUE (sameBits (narrow.fadeB, wide.fadeB));
        EXPECT_TRUE (sameBits (narrow.incrementA, wide.incrementA));
        EXPECT_TRUE (sameBits (narrow.incrementB, wide.incrementB));

        for (std::size_t slot = voices; slot < synthVoiceLanes; ++slot)
        {
            EXPECT_EQ (bitsOf (narrow.incrementA[slot]), bitsOf (0.0)) << slot;
            EXPECT_EQ (bitsOf (narrow.incrementB[slot]), bitsOf (0.0)) << slot;
        }
    }

    VoiceFrequencies f;
    voiceFrequencies (ratios, 110.0, 2.0, rates, 8, f, fastestVoiceBankForm());
    EXPECT_DOUBLE_EQ (f.incrementA[1], 110.0 / 96000.0);
    EXPECT_EQ (f.fadeA[1], 1.0);
    // 22 kHz sits within the fade; 44 kHz lies past it and is held at the limit.
    EXPECT_GT (f.fadeA[4], 0.0);
    EXPECT_LT (f.fadeA[4], 1.0);
    EXPECT_EQ (f.fadeB[4], 0.0);
    EXPECT_DOUBLE_EQ (f.incrementB[4], 0.48 * 48000.0 / 96000.0);
}

// The detune series must stay within a couple of units of the last place of
// the library's 2^x where detune and drift put it, and hand anything wider to
// the library.
TEST (SynthVoiceBank, DetuneExponentialsMatchTheLibrary)
{
    const VoiceLanes octaves { -0.125, -0.0667, -0.001, 0.0, 1.0e-12, 0.02, 0.0667, 0.125 };
    const VoiceLanes wider { 0.1251, -0.5, 1.0, -3.0, 12.0, nan, infinity, -infinity };

    for (const auto form : { VoiceBankForm::narrow, VoiceBankForm::wide })
    {
        const auto near = exp2OfDetunes (octaves, form);

        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        {
            const auto expected = std::exp2 (octaves[slot]);
            EXPECT_LE (std::abs (near[slot] - expected), 2.0 * unitInTheLastPlace (expected)) << octaves[slot];
        }

        const auto far = exp2OfDetunes (wider, form);

        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        {
            const auto expected = std::exp2 (wider[slot]);
            EXPECT_TRUE (far[slot] == expected || (std::isnan (far[slot]) && std::isnan (expected))) << wider[slot];
        }
    }

    EXPECT_TRUE (sameBits (exp2OfDetunes (octaves, VoiceBankForm::narrow), exp2OfDetunes (octaves, VoiceBankForm::wide)));
}
} // namespace zunor
