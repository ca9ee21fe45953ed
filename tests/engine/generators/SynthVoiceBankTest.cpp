/*
 * These tests hold the voice bank's vector forms to the bits of its narrow form, and the narrow
 * form to scalar functions, the standard library or formulas worked out in place. The stages
 * follow the signal: detune and drift give ratios, ratios and pitch give frequencies, fades,
 * increments and mip levels, increments advance the phases, and the oscillators' output is mixed
 * to a stereo pair. The last test chains the stages as runs of many steps and compares them with
 * single-step calls. Several functions update phases or drift in place, so a comparison needs a
 * copy of the starting state for each form. Voice counts below the full eight check partly filled
 * lanes.
 */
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

    // Comparing bits is stricter than == in one way and looser in another: 0.0 and -0.0 differ,
    // while a NaN equals another with the same bits. The odd inputs below need both.
    std::uint64_t bitsOf (double x)
    {
        return std::bit_cast<std::uint64_t> (x);
    }

    ::testing::AssertionResult sameBits (const VoiceLanes& a, const VoiceLanes& b, std::size_t count = synthVoiceLanes)
    {
        // Slots from count on are not looked at, so callers pass the voice count where the unused
        // slots carry no promise.
        for (std::size_t slot = 0; slot < count; ++slot)
            if (bitsOf (a[slot]) != bitsOf (b[slot]))
                return ::testing::AssertionFailure() << "slot " << slot << ": " << a[slot] << " against " << b[slot];

        return ::testing::AssertionSuccess();
    }

    // The gap from |x| to the next larger double, used as the unit for error limits. For 1.0 it is
    // 2^-52, and just below 1.0 it is half that.
    double unitInTheLastPlace (double x)
    {
        return std::nextafter (std::abs (x), infinity) - std::abs (x);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The vector forms, each held to the narrow form's bits; on a processor
    // without one it runs the next narrower form.
    const VoiceBankForm vectorForms[] = { VoiceBankForm::wide, VoiceBankForm::widest };
} // namespace

// Every vector form must give the narrow form's bits for every wave, for
// phases the oscillators read as they are and for ones they wrap or restart,
// and for increments from none to past the band.
TEST (SynthVoiceBank, WideAndNarrowFormsGiveTheSameBits)
{
    // One phase and one increment per slot, so a single bank call covers eight situations at once.
    struct BankCase
    {
        const char* name;
        VoiceLanes phases;
        VoiceLanes increments;
    };

    // In the second row the first six phases lie within one increment of 0 or 1, for example
    // 0.9995 with 0.001. The third row goes to 1 and beyond, below 0, and to values that are not
    // finite. The fourth keeps the phase ordinary and makes the increments zero, tiny, huge,
    // negative or not finite.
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
        // The run test at the end uses waves 0 to 6; -1 and 7 lie just outside, where the forms
        // must agree as well.
        for (int wave = -1; wave <= 7; ++wave)
        {
            for (const auto voices : { std::size_t { 8 }, std::size_t { 5 }, std::size_t { 1 } })
            {
                // The levels the increments give, as the oscillator works them out.
                VoiceLanes levels {};

                // The level is the base-2 logarithm of increment * 64 / 0.225, held between 0 and
                // 6. An increment of 0.001 gives a load of 0.28 and so level 0, 0.004 gives 1.14
                // and about 0.19, and 0.24 gives 68.3 and is held at 6.
                for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
                    levels[slot] = mipLevel (c.increments[slot], 64.0, 6.0);

                VoiceLanes narrow {};
                oscillatorBank (wave, c.phases, c.increments, levels, 0.37, 0.6, TriangleForm::additive, voices, narrow, VoiceBankForm::narrow);

                for (const auto form : vectorForms)
                {
                    VoiceLanes wide {};
                    oscillatorBank (wave, c.phases, c.increments, levels, 0.37, 0.6, TriangleForm::additive, voices, wide, form);
                    EXPECT_TRUE (sameBits (narrow, wide, voices))
                        << c.name << ", wave " << wave << ", " << voices << " voices, form " << static_cast<int> (form);
                }

                // Each voice as oscillatorSample gives it alone.
                for (std::size_t slot = 0; slot < voices; ++slot)
                    EXPECT_EQ (bitsOf (narrow[slot]), bitsOf (oscillatorSample (wave, c.phases[slot], c.increments[slot], 0.37, 0.6)))
                        << c.name << ", wave " << wave << ", slot " << slot;
            }
        }

        // advancePhases changes its argument in place, so each form starts from its own copy of
        // the case's phases.
        auto narrowPhases = c.phases;
        advancePhases (narrowPhases, c.increments, VoiceBankForm::narrow);

        for (const auto form : vectorForms)
        {
            auto widePhases = c.phases;
            advancePhases (widePhases, c.increments, form);
            // advancePhases takes no voice count, so all the slots are compared.
            EXPECT_TRUE (sameBits (narrowPhases, widePhases)) << c.name << ", form " << static_cast<int> (form);
        }

        // Ties the narrow form to the scalar wrapPhase; the loop above has already tied the vector
        // forms to the narrow one.
        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
            EXPECT_EQ (bitsOf (narrowPhases[slot]), bitsOf (wrapPhase (c.phases[slot] + c.increments[slot]))) << c.name;
    }
}

TEST (SynthVoiceBank, FrequenciesFadeAtTheTopAndSilentSlotsHoldStill)
{
    VoiceRatios ratios;
    // Near-unison voices sit beside a ratio of 200 that reaches the top of the band, a NaN and a
    // zero.
    ratios.ratios = { 0.99, 1.0, 1.01, 3.0, 200.0, nan, 0.0, 1.02 };

    for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        ratios.octaves[slot] = std::log2 (ratios.ratios[slot]);

    // At 48 kHz these are 22800, 2640 and 23040 Hz, then the 96000 Hz by which frequencies are
    // divided to give increments.
    const VoiceRates rates { 0.475 * 48000.0, 0.055 * 48000.0, 0.48 * 48000.0, 96000.0 };
    // The load of the undetuned voice in octaves: 110 / 96000 * 64 / 0.225 is about 0.326, or
    // -1.62 octaves. A voice adds its own octaves to this, so the ratio of 200 adds 7.64 and
    // reaches 6.03, which is held at 6.
    const auto loadOctaves = std::log2 (110.0 / 96000.0 * 64.0 / 0.225);
    // Oscillator B runs at twice the frequency, the 2.0 passed to voiceFrequencies below, so its
    // load is one octave higher. The two must change together or the levels of B no longer match
    // its increments.
    const VoicePitch pitch { 110.0, loadOctaves, loadOctaves + 1.0 };

    for (const auto voices : { std::size_t { 8 }, std::size_t { 7 }, std::size_t { 3 } })
    {
        VoiceFrequencies narrow;
        voiceFrequencies (ratios, pitch, 2.0, rates, voices, narrow, VoiceBankForm::narrow);

        for (const auto form : vectorForms)
        {
            SCOPED_TRACE (::testing::Message() << voices << " voices, form " << static_cast<int> (form));
            VoiceFrequencies wide;
            voiceFrequencies (ratios, pitch, 2.0, rates, voices, wide, form);
            // All the slots are compared, not just the voices in use, so the forms must also agree
            // on what the idle slots hold.
            EXPECT_TRUE (sameBits (narrow.frequencyA, wide.frequencyA));
            EXPECT_TRUE (sameBits (narrow.frequencyB, wide.frequencyB));
            EXPECT_TRUE (sameBits (narrow.fadeA, wide.fadeA));
            EXPECT_TRUE (sameBits (narrow.fadeB, wide.fadeB));
            EXPECT_TRUE (sameBits (narrow.incrementA, wide.incrementA));
            EXPECT_TRUE (sameBits (narrow.incrementB, wide.incrementB));
            EXPECT_TRUE (sameBits (narrow.levelA, wide.levelA));
            EXPECT_TRUE (sameBits (narrow.levelB, wide.levelB));
        }

        // The octaves' sum is the level the increment itself gives, past the
        // limit, for a ratio of 0 and for one that is not a number.
        for (std::size_t slot = 0; slot < voices && slot < synthVoiceLanes; ++slot)
        {
            // A sum of logarithms rounds differently from the logarithm of a product, so this is a
            // close match and not one of bits.
            EXPECT_NEAR (narrow.levelA[slot], mipLevel (narrow.incrementA[slot], 64.0, 6.0), 1.0e-12) << slot;
            EXPECT_NEAR (narrow.levelB[slot], mipLevel (narrow.incrementB[slot], 64.0, 6.0), 1.0e-12) << slot;
        }

        for (std::size_t slot = voices; slot < synthVoiceLanes; ++slot)
        {
            // A positive zero increment leaves an idle slot's phase where it is when the phases
            // advance. With eight voices there is no idle slot and the loop does nothing.
            EXPECT_EQ (bitsOf (narrow.incrementA[slot]), bitsOf (0.0)) << slot;
            EXPECT_EQ (bitsOf (narrow.incrementB[slot]), bitsOf (0.0)) << slot;
        }
    }

    VoiceFrequencies f;
    voiceFrequencies (ratios, pitch, 2.0, rates, 8, f, fastestVoiceBankForm());
    EXPECT_DOUBLE_EQ (f.incrementA[1], 110.0 / 96000.0);
    EXPECT_EQ (f.fadeA[1], 1.0);
    // 22 kHz sits within the fade; 44 kHz lies past it and is held at the limit.
    EXPECT_GT (f.fadeA[4], 0.0);
    EXPECT_LT (f.fadeA[4], 1.0);
    EXPECT_EQ (f.fadeB[4], 0.0);
    // 110 * 200 * 2 is 44000 Hz; held at 23040 Hz it gives an increment of 23040 / 96000 = 0.24.
    EXPECT_DOUBLE_EQ (f.incrementB[4], 0.48 * 48000.0 / 96000.0);
}

// The detune series must stay within a couple of units of the last place of
// the library's 2^x where detune and drift put it, and hand anything wider to
// the library.
TEST (SynthVoiceBank, DetuneExponentialsMatchTheLibrary)
{
    // The outermost values, an eighth of an octave or 1.5 semitones either way, are the edges of
    // the range the series covers.
    const VoiceLanes octaves { -0.125, -0.0667, -0.001, 0.0, 1.0e-12, 0.02, 0.0667, 0.125 };
    // 0.1251 lies just past that edge, so it already takes the library's path.
    const VoiceLanes wider { 0.1251, -0.5, 1.0, -3.0, 12.0, nan, infinity, -infinity };

    for (const auto form : { VoiceBankForm::narrow, VoiceBankForm::wide, VoiceBankForm::widest })
    {
        const auto near = exp2OfDetunes (octaves, form);

        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        {
            const auto expected = std::exp2 (octaves[slot]);
            // The limit scales with the result: about 4.4e-16 for results from 1 up, and half that
            // below 1.
            EXPECT_LE (std::abs (near[slot] - expected), 2.0 * unitInTheLastPlace (expected)) << octaves[slot];
        }

        const auto far = exp2OfDetunes (wider, form);

        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        {
            const auto expected = std::exp2 (wider[slot]);
            // Wider values must equal the library's result exactly. The second half is needed
            // because a NaN never compares equal, even to itself.
            EXPECT_TRUE (far[slot] == expected || (std::isnan (far[slot]) && std::isnan (expected))) << wider[slot];
        }
    }

    for (const auto form : vectorForms)
        EXPECT_TRUE (sameBits (exp2OfDetunes (octaves, VoiceBankForm::narrow), exp2OfDetunes (octaves, form)));
}
} // namespace zunor

namespace zunor
{
namespace
{
    // Builds two sine and cosine pairs per slot and the sine and cosine of the small angle each
    // pair turns by in a step. Every slot gets its own angle and a turn of 0.001 to 0.008 radians,
    // so values taken from the wrong slot would show.
    DriftLanes turningSines (double phase)
    {
        DriftLanes drift;

        for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
        {
            const auto angle = phase + 0.7 * static_cast<double> (slot);
            const auto turn = 1.0e-3 * static_cast<double> (slot + 1);
            drift.sinA[slot] = std::sin (angle);
            drift.cosA[slot] = std::cos (angle);
            // The second pair scales both its angle and its turn by 0.431, so it moves more slowly
            // than the first.
            drift.sinB[slot] = std::sin (0.431 * angle + 1.0);
            drift.cosB[slot] = std::cos (0.431 * angle + 1.0);
            drift.turnSinA[slot] = std::sin (turn);
            drift.turnCosA[slot] = std::cos (turn);
            drift.turnSinB[slot] = std::sin (0.431 * turn);
            drift.turnCosB[slot] = std::cos (0.431 * turn);
        }

        return drift;
    }

    ::testing::AssertionResult sameDrift (const DriftLanes& a, const DriftLanes& b)
    {
        // Only the four members that move are compared, not the turns. The first mismatch is
        // returned with the slot message from sameBits.
        for (const auto member : { &DriftLanes::sinA, &DriftLanes::cosA, &DriftLanes::sinB, &DriftLanes::cosB })
            if (auto same = sameBits (a.*member, b.*member); ! same)
                return same;

        return ::testing::AssertionSuccess();
    }
} // namespace

// A drifting voice's ratio is 2^(d / 12) of its detune plus drift; the
// slots past the voices stay at 1, and the sines turn on in step.
TEST (SynthVoiceBank, DriftingRatiosFollowTheDetuneAndTheSines)
{
    // In semitones: 0.18 is 0.015 octaves, a ratio of about 1.0105.
    const VoiceLanes detunes { -0.18, -0.12, -0.06, 0.0, 0.06, 0.12, 0.18, 0.5 };

    for (const auto voices : { std::size_t { 7 }, std::size_t { 3 }, std::size_t { 1 } })
    {
        // Depth is in hundredths of a semitone and the two sine weights add up to 1, so it bounds
        // the drift. A depth of 20 moves a voice by at most 0.2 semitones, within the series'
        // range. A depth of 5000 allows up to 50 semitones, over four octaves, where the library
        // has to take over.
        for (const auto depth : { 0.0, 0.3, 20.0, 5000.0 })
        {
            auto narrow = turningSines (0.4);
            // driftingRatios turns the sines in place, so the starting state is kept for the other
            // forms and for the expected values below.
            const auto before = narrow;
            const auto narrowRatios = driftingRatios (detunes, depth, narrow, voices, VoiceBankForm::narrow);

            for (const auto form : vectorForms)
            {
                SCOPED_TRACE (::testing::Message() << voices << " voices, depth " << depth << ", form " << static_cast<int> (form));
                auto wide = before;
                const auto wideRatios = driftingRatios (detunes, depth, wide, voices, form);
                EXPECT_TRUE (sameBits (narrowRatios.ratios, wideRatios.ratios));
                EXPECT_TRUE (sameBits (narrowRatios.octaves, wideRatios.octaves));
                EXPECT_TRUE (sameDrift (narrow, wide));
            }

            for (std::size_t slot = 0; slot < synthVoiceLanes; ++slot)
            {
                // The result is compared by its bits, so the order of operations matters here;
                // regrouping the terms can change the last bit.
                const auto detune = detunes[slot] + depth * (0.34 * before.sinB[slot] + 0.66 * before.sinA[slot]) / 100.0;
                // An idle slot has 0 octaves and so a ratio of exactly 1, whatever its detune
                // says.
                const auto octaves = slot < voices ? detune / 12.0 : 0.0;
                EXPECT_EQ (bitsOf (narrowRatios.octaves[slot]), bitsOf (octaves)) << slot;
                const auto expected = std::exp2 (octaves);
                EXPECT_LE (std::abs (narrowRatios.ratios[slot] - expected), 2.0 * unitInTheLastPlace (expected)) << slot;

                // The sum rule, sin (a + t) = sin a cos t + cos a sin t, turns the sine without
                // calling the library. It is checked in idle slots too, so their sines keep moving
                // and stay in step with the rest.
                const auto turnedSinA = before.sinA[slot] * before.turnCosA[slot] + before.cosA[slot] * before.turnSinA[slot];
                EXPECT_EQ (bitsOf (narrow.sinA[slot]), bitsOf (turnedSinA)) << slot;
            }
        }
    }
}

TEST (SynthVoiceBank, MixAddsTheVoicesSharesInOrder)
{
    // At most seven voices are mixed below, so the eighth slot lies outside every mix.
    const VoiceLanes a { 0.5, -0.25, 0.125, 1.0, -1.0, 0.3, 0.7, 9.0 };
    const VoiceLanes b { -0.5, 0.75, 0.1, 0.2, 0.9, -0.3, 0.05, 9.0 };
    const VoiceLanes panLeft { 1.3, 1.3, 1.3, 1.0, 0.4, 0.4, 0.4, 0.0 };
    const VoiceLanes panRight { 0.4, 0.4, 0.4, 1.0, 1.3, 1.3, 1.3, 0.0 };
    VoiceFrequencies f {};
    // The zeros silence one oscillator of a voice while the other still sounds, and the fractions
    // catch a fade applied to the wrong one.
    f.fadeA = { 1.0, 1.0, 0.5, 1.0, 0.0, 1.0, 0.25, 1.0 };
    f.fadeB = { 1.0, 0.1, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0 };

    for (const auto voices : { std::size_t { 7 }, std::size_t { 5 }, std::size_t { 1 } })
    {
        for (const auto mixB : { 0.0, 0.3, 1.0 })
        {
            // The mix holds pointers to the pan lanes, so those must outlive it. The gain falls
            // with the square root of the voice count: 0.3 for one voice, about 0.113 for seven.
            const VoiceMix mix { mixB, 0.3 / std::sqrt (static_cast<double> (voices)), &panLeft, &panRight };
            const auto narrow = mixVoices (a, b, f, mix, voices, VoiceBankForm::narrow);

            for (const auto form : vectorForms)
            {
                const auto wide = mixVoices (a, b, f, mix, voices, form);
                EXPECT_EQ (bitsOf (narrow.first), bitsOf (wide.first)) << voices << " " << mixB << " form " << static_cast<int> (form);
                EXPECT_EQ (bitsOf (narrow.second), bitsOf (wide.second)) << voices << " " << mixB << " form " << static_cast<int> (form);
            }

            // Floating-point addition depends on its order, so the voices are summed one after
            // another from slot 0. A form that added lanes in pairs could miss these bits.
            double left = 0.0, right = 0.0;

            for (std::size_t slot = 0; slot < voices; ++slot)
            {
                // For slot 0 with mixB 0.3 this is 0.7 * 0.5 + 0.3 * -0.5 = 0.2. With one voice
                // and a gain of 0.3, left becomes 1.3 * 0.2 * 0.3 = 0.078 and right 0.4 * 0.2 *
                // 0.3 = 0.024.
                const auto v = (1.0 - mixB) * (a[slot] * f.fadeA[slot]) + mixB * (b[slot] * f.fadeB[slot]);
                left += panLeft[slot] * v * mix.gain;
                right += panRight[slot] * v * mix.gain;
            }

            EXPECT_EQ (bitsOf (narrow.first), bitsOf (left));
            EXPECT_EQ (bitsOf (narrow.second), bitsOf (right));
        }
    }
}

// Each run form must give, step for step, the bits of its one-step pass,
// in every form, whatever the waves and however the phases wrap.
TEST (SynthVoiceBank, RunsGiveTheBitsOfTheirSteps)
{
    constexpr std::size_t steps = 40;
    const VoiceLanes detunes { -0.2, -0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.0 };
    const VoiceRates rates { 0.475 * 44100.0, 0.055 * 44100.0, 0.48 * 44100.0, 88200.0 };
    // Each step has its own depth, width, morph and mix, so a run that reused one step's value for
    // another would differ from the single steps.
    std::array<double, steps> depths {}, widths {}, morphs {}, mixBs {};
    std::array<VoicePitch, steps> pitches {};

    for (std::size_t k = 0; k < steps; ++k)
    {
        depths[k] = 0.3 + 0.1 * static_cast<double> (k);
        // From a low pad up past the fade and the limit, so every level and fade is read.
        pitches[k].base = 110.0 * std::exp2 (static_cast<double> (k) * 0.4);
        pitches[k].loadOctavesA = std::log2 (pitches[k].base / 88200.0 * 64.0 / 0.225);
        // The 1.5 is the frequency ratio of oscillator B passed to voiceFrequencyRun and
        // voiceFrequencies below; all three must stay equal.
        pitches[k].loadOctavesB = pitches[k].loadOctavesA + std::log2 (1.5);
        widths[k] = 0.2 + 0.01 * static_cast<double> (k);
        // Every fifth step has no morph, so one run meets both zero and non-zero values.
        morphs[k] = k % 5 == 0 ? 0.0 : 0.6;
        mixBs[k] = 0.02 * static_cast<double> (k);
    }

    for (const auto voices : { std::size_t { 7 }, std::size_t { 4 }, std::size_t { 2 } })
    {
        for (const auto form : { VoiceBankForm::narrow, VoiceBankForm::wide, VoiceBankForm::widest })
        {
            SCOPED_TRACE (::testing::Message() << voices << " voices, form " << static_cast<int> (form));
            auto runDrift = turningSines (1.1);
            // Copied before the run turns runDrift in place, so both ways start from the same
            // sines.
            auto stepDrift = runDrift;
            std::array<VoiceRatios, steps> ratios {};
            driftingRatioRun (detunes, depths.data(), runDrift, voices, ratios.data(), steps, form);

            std::array<VoiceFrequencies, steps> frequencies {};
            voiceFrequencyRun (ratios.data(), 1, pitches.data(), 1.5, rates, voices, frequencies.data(), steps, form);

            VoiceLanes phasesA { 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7 };
            VoiceLanes phasesB { 0.95, 0.85, 0.75, 0.65, 0.55, 0.45, 0.35, 0.25 };
            // Also copied first, because phaseRun leaves phasesA and phasesB at their values after
            // the last step.
            auto stepA = phasesA, stepB = phasesB;
            std::array<VoiceLanes, steps> beforeA {}, beforeB {};
            // beforeA and beforeB receive the phases as they stood before each step's advance,
            // which are the ones the oscillators read.
            phaseRun (phasesA, phasesB, frequencies.data(), beforeA.data(), beforeB.data(), steps, form);

            std::array<VoiceLanes, steps> a {}, b {};
            std::array<std::pair<double, double>, steps> pairs {};
            const VoiceLanes pan { 1.2, 1.1, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5 };
            // The mixB of 0.0 only fills the field; each step's value comes from mixBs.
            const VoiceMix mix { 0.0, 0.2, &pan, &pan };

            for (int wave = 0; wave <= 6; ++wave)
            {
                oscillatorBankRun (wave, beforeA.data(), frequencies.data(), VoiceOscillator::a, widths.data(), morphs.data(),
                                   TriangleForm::additive, voices, a.data(), steps, form);
                // Counting the waves down pairs different waves in A and B, except at 3, and takes
                // both oscillators through all seven. B also uses the table form of the triangle
                // where A uses the additive one.
                oscillatorBankRun (6 - wave, beforeB.data(), frequencies.data(), VoiceOscillator::b, widths.data(), morphs.data(),
                                   TriangleForm::table, voices, b.data(), steps, form);
                mixRun (a.data(), b.data(), frequencies.data(), mixBs.data(), mix, voices, pairs.data(), steps, form);

                for (std::size_t k = 0; k < steps; ++k)
                {
                    VoiceLanes oneA {}, oneB {};
                    // The single steps read the run's own phases, frequencies and outputs, so a
                    // mismatch here points to the oscillators or the mix and not to an earlier
                    // stage.
                    oscillatorBank (wave, beforeA[k], frequencies[k].incrementA, frequencies[k].levelA, widths[k], morphs[k],
                                    TriangleForm::additive, voices, oneA, form);
                    oscillatorBank (6 - wave, beforeB[k], frequencies[k].incrementB, frequencies[k].levelB, widths[k], morphs[k],
                                    TriangleForm::table, voices, oneB, form);
                    EXPECT_TRUE (sameBits (a[k], oneA, voices)) << "wave " << wave << ", step " << k;
                    EXPECT_TRUE (sameBits (b[k], oneB, voices)) << "wave " << 6 - wave << ", step " << k;

                    auto stepMix = mix;
                    stepMix.mixB = mixBs[k];
                    const auto one = mixVoices (a[k], b[k], frequencies[k], stepMix, voices, form);
                    EXPECT_EQ (bitsOf (pairs[k].first), bitsOf (one.first)) << k;
                    EXPECT_EQ (bitsOf (pairs[k].second), bitsOf (one.second)) << k;
                }
            }

            // These steps must go in order, since stepDrift, stepA and stepB carry their state
            // from one to the next.
            for (std::size_t k = 0; k < steps; ++k)
            {
                const auto stepRatios = driftingRatios (detunes, depths[k], stepDrift, voices, form);
                EXPECT_TRUE (sameBits (ratios[k].ratios, stepRatios.ratios)) << k;
                EXPECT_TRUE (sameBits (ratios[k].octaves, stepRatios.octaves)) << k;

                VoiceFrequencies one;
                voiceFrequencies (ratios[k], pitches[k], 1.5, rates, voices, one, form);
                EXPECT_TRUE (sameBits (frequencies[k].fadeA, one.fadeA)) << k;
                EXPECT_TRUE (sameBits (frequencies[k].fadeB, one.fadeB)) << k;
                EXPECT_TRUE (sameBits (frequencies[k].incrementA, one.incrementA)) << k;
                EXPECT_TRUE (sameBits (frequencies[k].incrementB, one.incrementB)) << k;
                EXPECT_TRUE (sameBits (frequencies[k].levelA, one.levelA)) << k;
                EXPECT_TRUE (sameBits (frequencies[k].levelB, one.levelB)) << k;

                // Compared before the advance, because the run stores the phase each step starts
                // from.
                EXPECT_TRUE (sameBits (beforeA[k], stepA)) << k;
                EXPECT_TRUE (sameBits (beforeB[k], stepB)) << k;
                advancePhases (stepA, one.incrementA, form);
                advancePhases (stepB, one.incrementB, form);
            }

            // The state left at the end must match too, so that another run or a single step can
            // carry on from it.
            EXPECT_TRUE (sameDrift (runDrift, stepDrift));
            EXPECT_TRUE (sameBits (phasesA, stepA));
            EXPECT_TRUE (sameBits (phasesB, stepB));
        }
    }
}
} // namespace zunor
