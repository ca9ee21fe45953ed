/*
 * Exercises MasterFinisher, which takes one stereo pair per slot, runs them through low cut, tone
 * bands, compressor, makeup and ceiling, and writes both the finished slots and their stereo sum.
 * Most tests prepare a finisher, reset it to some settings and then feed it frame by frame,
 * comparing with worked gains or with a second finisher. The later tests cover finishRender, which
 * applies the same processing to a whole RenderResult, and processRun, which takes many frames per
 * call. Both have to match process sample for sample, because filters, glides and meters carry
 * their state from one frame to the next.
 */
#include "engine/output/MasterFinisher.h"

#include "engine/output/StageTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    // Enabled, but every stage that shapes the sound is at its neutral point:
    // with the signal under the ceiling the finisher must be an exact identity.
    MasterSettings transparentSettings()
    {
        MasterSettings s;
        s.enabled = true;
        s.lowcut = 0.0f;
        // At mix 0 the compressed signal has no share in the output, whatever threshold and ratio
        // say; one of the neutral cases relies on this.
        s.mix = 0.0f;
        // -0.5 dB is a gain of about 0.944, so peaks below that leave the ceiling stage idle.
        s.ceiling = -0.5f;
        return s;
    }

    MasterSettings colouredSettings()
    {
        // Puts the low cut, the tone bands, the compressor, the makeup and the ceiling to work
        // together, so that a comparison under these settings covers filter memory and gain
        // tracking as well.
        MasterSettings s;
        s.enabled = true;
        s.lowcut = 40.0f;
        s.body = 3.0f;
        s.presence = -2.0f;
        s.air = 4.0f;
        s.threshold = -30.0f;
        s.ratio = 2.0f;
        s.mix = 0.5f;
        s.makeup = 3.0f;
        s.ceiling = -1.0f;
        return s;
    }

    MasterFinisher preparedFinisher (const MasterSettings& settings)
    {
        MasterFinisher finisher;
        finisher.prepare (rate);
        // Reset makes the finisher start at these settings. Without it, a test would first see a
        // glide towards them.
        finisher.reset (settings);
        return finisher;
    }

    StageFrame singleSlot (float left, float right)
    {
        StageFrame frame;
        // The remaining slots keep their default values, so the stereo sum is this one pair.
        frame.pairs[0] = { left, right };
        return frame;
    }

    float dB (float gain)
    {
        return 20.0f * std::log10 (gain);
    }

    // RMS gain in dB of a sine through one slot, measured after the filters settle.
    float sineGainDb (const MasterSettings& settings, double hz)
    {
        auto finisher = preparedFinisher (settings);
        float out[2] {};
        double inSquares = 0.0;
        double outSquares = 0.0;

        for (int i = 0; i < 48000; ++i)
        {
            const auto x = static_cast<float> (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
            // process works on the frame in place, so a new one is built for each sample. The
            // amplitude of 0.1 leaves room for a 6 dB boost below the ceiling.
            auto frame = singleSlot (x, x);
            finisher.process (out, frame, settings);

            // Skips the first half second, in which the filters settle. The half second measured
            // holds a whole number of cycles at the frequencies used here, such as 15 at 30 Hz, so
            // the RMS is not skewed by a partial cycle.
            if (i >= 24000)
            {
                inSquares += static_cast<double> (x) * x;
                outSquares += static_cast<double> (out[0]) * out[0];
            }
        }

        // The sums are squares, so 10 x log10 of their ratio gives the same decibels as 20 x log10
        // of the RMS ratio.
        return static_cast<float> (10.0 * std::log10 (outSquares / inSquares));
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // The shapes have to match first, as the loops below index both buffers by the size of a.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;

        return true;
    }
} // namespace

TEST (MasterFinisherTest, NeutralStagesPassEverySlotUnchanged)
{
    struct Case
    {
        const char* name;
        MasterSettings settings;
    };

    auto heavyButUnmixed = transparentSettings();
    heavyButUnmixed.threshold = -48.0f;
    // Threshold -48 and ratio 4 would squash this noise heavily, so a pass shows that mix 0 really
    // takes the compressor out.
    heavyButUnmixed.ratio = 4.0f;

    auto ratioOne = transparentSettings();
    // A second way to be neutral: the cut-off is too low to switch the filter on, and ratio 1 asks
    // for no gain change even though the compressed path is fully mixed in.
    ratioOne.lowcut = 0.005f;
    ratioOne.threshold = -48.0f;
    ratioOne.ratio = 1.0f;
    ratioOne.mix = 1.0f;

    const Case cases[] = {
        { "disabled defaults", MasterSettings {} },
        { "lowcut 0, mix 0 under heavy compression", heavyButUnmixed },
        { "lowcut below 0.01, ratio 1 fully mixed", ratioOne },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto finisher = preparedFinisher (c.settings);
        test::StageNoise noise;
        float out[2] {};

        for (int i = 0; i < 4800; ++i)
        {
            // Keeps an unprocessed copy, because process overwrites the frame it is given.
            const auto input = noise.frame (0.05f);
            auto frame = input;
            finisher.process (out, frame, c.settings);

            ASSERT_TRUE (test::passesFrameThrough (frame, input, out)) << "frame " << i;
        }
    }
}

TEST (MasterFinisherTest, DisabledStageStillHoldsTheSumAtFullScale)
{
    // Straight from construction as well as after prepare: 0 dBFS either way.
    MasterFinisher constructed;
    auto prepared = preparedFinisher (MasterSettings {});

    for (auto* finisher : { &constructed, &prepared })
    {
        StageFrame frame;
        frame.pairs[0] = { 1.2f, 0.3f };
        frame.pairs[4] = { 0.8f, 0.0f };
        float out[2] {};
        // The left sum is 1.2 + 0.8 = 2.0, so everything is scaled by 0.5: the right sum goes from
        // 0.3 to 0.15, and the two left slots to 0.6 and 0.4. Slots and sum share one gain, which
        // keeps the stems adding up to the mix.
        finisher->process (out, frame, MasterSettings {});

        EXPECT_FLOAT_EQ (out[0], 1.0f);
        EXPECT_FLOAT_EQ (out[1], 0.15f);
        EXPECT_FLOAT_EQ (frame.pairs[0][0], 0.6f);
        EXPECT_FLOAT_EQ (frame.pairs[4][0], 0.4f);
    }
}

TEST (MasterFinisherTest, LowCutOfHalfAHertzIsTheOneHertzHighPass)
{
    auto half = transparentSettings();
    half.lowcut = 0.5f;
    auto one = transparentSettings();
    one.lowcut = 1.0f;

    auto a = preparedFinisher (half);
    auto b = preparedFinisher (one);
    test::StageNoise noise;
    float outA[2] {};
    float outB[2] {};
    // Without this flag the test would also pass if both finishers skipped the filter and returned
    // equal, untouched signals.
    bool changedSignal = false;

    for (int i = 0; i < 4800; ++i)
    {
        auto frameA = noise.frame (0.05f);
        auto frameB = frameA;
        const auto input = frameA;
        a.process (outA, frameA, half);
        b.process (outB, frameB, one);

        ASSERT_EQ (outA[0], outB[0]);
        ASSERT_EQ (outA[1], outB[1]);
        changedSignal = changedSignal || frameA.pairs[0][0] != input.pairs[0][0];
    }

    EXPECT_TRUE (changedSignal);

    // And the default clean-up removes DC.
    auto dcCut = transparentSettings();
    dcCut.lowcut = 25.0f;
    auto finisher = preparedFinisher (dcCut);
    float out[2] {};

    for (int i = 0; i < 48000; ++i)
    {
        auto frame = singleSlot (0.5f, 0.5f);
        // After one second of constant input the transient of the 25 Hz filter has died away, and
        // what is left of the 0.5 offset must be under 0.0001.
        finisher.process (out, frame, dcCut);
    }

    EXPECT_LT (std::abs (out[0]), 1.0e-4f);
}

TEST (MasterFinisherTest, ToneBandsBoostTheirOwnRange)
{
    struct Case
    {
        // A pointer to member lets one loop set body, presence or air in turn. Each band has one
        // frequency where its full 6 dB is due and one where it should be nearly flat.
        float MasterSettings::*band;
        double hz;
        float expectedDb;
        float toleranceDb;
    };

    const Case cases[] = {
        { &MasterSettings::body, 30.0, 6.0f, 0.5f },
        { &MasterSettings::body, 5000.0, 0.0f, 0.1f },
        { &MasterSettings::presence, 2400.0, 6.0f, 0.05f },
        { &MasterSettings::presence, 60.0, 0.0f, 0.3f },
        { &MasterSettings::air, 20000.0, 6.0f, 0.5f },
        { &MasterSettings::air, 200.0, 0.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        auto settings = transparentSettings();
        settings.*c.band = 6.0f;
        EXPECT_NEAR (sineGainDb (settings, c.hz), c.expectedDb, c.toleranceDb);
    }
}

TEST (MasterFinisherTest, FrameOverTheCeilingLeavesAtTheCeilingAndRecoversIn80Ms)
{
    auto settings = transparentSettings();
    settings.ceiling = -6.0f;
    const auto ceiling = std::pow (10.0f, -6.0f / 20.0f);
    auto finisher = preparedFinisher (settings);
    float out[2] {};

    for (int i = 0; i < 100; ++i)
    {
        auto frame = singleSlot (0.1f, 0.1f);
        finisher.process (out, frame, settings);
        // Exact equality: below the ceiling the gain is 1, not merely close to it.
        ASSERT_EQ (out[0], 0.1f);
    }

    auto loud = singleSlot (1.0f, 0.5f);
    // The ceiling is about 0.501, so the left peak of 1.0 needs that gain within the same frame;
    // an attack time would let the peak through. The right channel gets the same gain and lands at
    // 0.25, which keeps the stereo balance.
    finisher.process (out, loud, settings);
    EXPECT_FLOAT_EQ (out[0], ceiling);
    EXPECT_FLOAT_EQ (loud.pairs[0][0], ceiling);
    EXPECT_FLOAT_EQ (out[1], 0.5f * ceiling);
    EXPECT_NEAR (finisher.meterReading().reductionDb, 6.0f, 1.0e-3f);

    // One-pole recovery with an 80 ms time constant.
    const auto recoverySamples = static_cast<int> (0.08 * rate);

    for (int n = 1; n <= recoverySamples; ++n)
    {
        auto frame = singleSlot (0.1f, 0.1f);
        finisher.process (out, frame, settings);
    }

    // Each frame closes 1/3840 of the gap between the gain and 1. The gap starts at 1 - 0.501 =
    // 0.499 and shrinks to about 0.368 of that, so the gain is back to roughly 0.816.
    const auto expectedGain = 1.0 - (1.0 - ceiling) * std::pow (1.0 - 1.0 / (0.08 * rate), recoverySamples);
    EXPECT_NEAR (out[0] / 0.1f, expectedGain, 1.0e-4);
    EXPECT_NEAR ((1.0 - out[0] / 0.1) / (1.0 - ceiling), std::exp (-1.0), 1.0e-3);

    // The summary keeps the deepest reduction; the live meter has moved on.
    EXPECT_NEAR (finisher.peakSummary().reductionDb, 6.0f, 1.0e-3f);
    // A gain of 0.816 is a reduction of about 1.8 dB, hence the limit of 2.5.
    EXPECT_LT (finisher.meterReading().reductionDb, 2.5f);
}

TEST (MasterFinisherTest, LoudSlotDrivesTheProtectionWhenTheSumCancels)
{
    auto settings = transparentSettings();
    settings.ceiling = -3.0f;
    const auto ceiling = std::pow (10.0f, -3.0f / 20.0f);
    auto finisher = preparedFinisher (settings);

    StageFrame frame;
    frame.pairs[2] = { 1.5f, 1.5f };
    frame.pairs[9] = { -1.5f, -1.5f };
    float out[2] {};
    // The slots cancel to a sum of zero, yet both stand at 1.5 against a ceiling of about 0.708.
    // The gain therefore has to follow the loudest slot as well as the sum; otherwise the stems
    // would leave above the ceiling.
    finisher.process (out, frame, settings);

    EXPECT_FLOAT_EQ (frame.pairs[2][0], ceiling);
    EXPECT_FLOAT_EQ (frame.pairs[9][1], -ceiling);
    EXPECT_EQ (out[0], 0.0f);
}

TEST (MasterFinisherTest, NonFiniteSlotReadsAsSilenceAndLeavesTheRestAlone)
{
    const auto settings = colouredSettings();
    auto withFaults = preparedFinisher (settings);
    auto reference = preparedFinisher (settings);
    test::StageNoise noise;
    float outA[2] {};
    float outB[2] {};

    for (int i = 0; i < 4800; ++i)
    {
        auto a = noise.frame (0.2f);
        auto b = a;

        if (i == 100)
        {
            // Only the faulty sample is replaced by zero in the reference, so the other channel of
            // the pair has to keep its value.
            a.pairs[3][0] = nan;
            b.pairs[3][0] = 0.0f;
        }

        if (i == 200)
        {
            a.pairs[5][1] = std::numeric_limits<float>::infinity();
            b.pairs[5][1] = 0.0f;
        }

        withFaults.process (outA, a, settings);
        reference.process (outB, b, settings);

        // The comparison runs on long after the faults, since a NaN that reached a filter or gain
        // follower would spoil the frames that come after it.
        ASSERT_EQ (outA[0], outB[0]) << "frame " << i;
        ASSERT_EQ (outA[1], outB[1]) << "frame " << i;

        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            ASSERT_EQ (a.pairs[slot][0], b.pairs[slot][0]);
            ASSERT_EQ (a.pairs[slot][1], b.pairs[slot][1]);
        }
    }
}

TEST (MasterFinisherTest, NonFiniteAndOutOfRangeSettingsActLikeTheirSanitisedForm)
{
    auto broken = colouredSettings();
    broken.mix = nan;
    broken.body = nan;
    broken.ceiling = 5.0f;
    broken.ratio = 0.0f;

    // What the broken values have to act like: a NaN falls back to a fixed value, 0.35 for mix and
    // 0 for body, while a number out of range is pulled to a limit, the ceiling from 5 down to
    // -0.5 and the ratio from 0 up to 1.
    auto meant = colouredSettings();
    meant.mix = 0.35f;
    meant.body = 0.0f;
    meant.ceiling = -0.5f;
    meant.ratio = 1.0f;

    auto a = preparedFinisher (broken);
    auto b = preparedFinisher (meant);
    test::StageNoise noise;
    float outA[2] {};
    float outB[2] {};

    for (int i = 0; i < 4800; ++i)
    {
        auto frameA = noise.frame (0.3f);
        auto frameB = frameA;
        a.process (outA, frameA, broken);
        b.process (outB, frameB, meant);
        ASSERT_EQ (outA[0], outB[0]) << "frame " << i;
        ASSERT_EQ (outA[1], outB[1]) << "frame " << i;
    }
}

TEST (MasterFinisherTest, DisablingGlidesToTheDrySignalIn15Ms)
{
    auto enabled = transparentSettings();
    enabled.makeup = 6.0f;
    auto disabled = enabled;
    disabled.enabled = false;
    const auto makeup = std::pow (10.0, 6.0 / 20.0);

    auto finisher = preparedFinisher (enabled);
    float out[2] {};

    // The finisher starts fully enabled and gets disabled settings from the first frame on. 14400
    // frames are 20 time constants of 15 ms, enough for the output to reach the dry value exactly.
    for (int n = 1; n <= 14400; ++n)
    {
        auto frame = singleSlot (0.1f, -0.1f);
        finisher.process (out, frame, disabled);

        // Frame 720 is 15 ms at 48 kHz. The 6 dB makeup is a gain of 1.995, so 1 + 0.995 x 0.368,
        // about 1.366, must be left.
        if (n == 720)
            EXPECT_NEAR (out[0] / 0.1, 1.0 + (makeup - 1.0) * std::exp (-1.0), 1.0e-4);
    }

    EXPECT_EQ (out[0], 0.1f);
    EXPECT_EQ (out[1], -0.1f);
}

TEST (MasterFinisherTest, SettingsGlideLandsExactlyOnTheTarget)
{
    // A value left a rounding step short of its target would keep the
    // finisher recomputing forever and never match a direct reset.
    auto start = transparentSettings();
    auto target = start;
    target.makeup = 7.3f;
    target.ceiling = -2.7f;
    target.release = 1000.0f;

    auto gliding = preparedFinisher (start);
    auto direct = preparedFinisher (target);
    float out[2] {};
    float reference[2] {};

    for (int i = 0; i < 48000; ++i)
    {
        auto frame = singleSlot (0.1f, -0.05f);
        // The glide gets a full second to finish. The makeup lifts 0.1 to about 0.23, well below
        // the ceiling of about 0.73, so no ceiling reduction is mixed into the comparison.
        gliding.process (out, frame, target);
    }

    for (int i = 0; i < 64; ++i)
    {
        auto a = singleSlot (0.1f, -0.05f);
        auto b = a;
        gliding.process (out, a, target);
        direct.process (reference, b, target);
        ASSERT_EQ (out[0], reference[0]);
        ASSERT_EQ (out[1], reference[1]);
    }
}

TEST (MasterFinisherTest, MetersFollowDecayingAndHeldPeaks)
{
    MasterFinisher finisher;
    // Meters can be read before prepare and give the silence floor and no reduction.
    const auto idle = finisher.meterReading();
    EXPECT_EQ (idle.inputDb, -100.0f);
    EXPECT_EQ (idle.outputDb, -100.0f);
    EXPECT_EQ (idle.reductionDb, 0.0f);

    const auto settings = transparentSettings();
    finisher.prepare (rate);
    finisher.reset (settings);

    auto frame = singleSlot (0.5f, 0.25f);
    float out[2] {};
    finisher.process (out, frame, settings);
    // The channels peak at 0.5 and 0.25, and the meter shows the louder one.
    EXPECT_NEAR (finisher.meterReading().inputDb, dB (0.5f), 1.0e-4f);
    EXPECT_NEAR (finisher.meterReading().outputDb, dB (0.5f), 1.0e-4f);

    // 250 ms later the live peak has fallen by 1/e; the summary holds.
    for (int i = 0; i < 12000; ++i)
    {
        auto silent = StageFrame {};
        finisher.process (out, silent, settings);
    }

    // A fall by 1/e is 20 / ln(10), about 8.69 dB, so the live meter reads near -14.7 dB.
    EXPECT_NEAR (finisher.meterReading().inputDb, dB (0.5f) - 20.0f / std::log (10.0f), 1.0e-2f);
    EXPECT_NEAR (finisher.peakSummary().inputDb, dB (0.5f), 1.0e-4f);
    EXPECT_NEAR (finisher.peakSummary().outputDb, dB (0.5f), 1.0e-4f);
    EXPECT_EQ (finisher.peakSummary().reductionDb, 0.0f);

    finisher.reset (settings);
    // Held peaks last until a reset, so a summary covers the time since the last one.
    EXPECT_EQ (finisher.peakSummary().inputDb, -100.0f);
}

TEST (MasterFinisherTest, ProcessAndResetNeverAllocate)
{
    auto finisher = preparedFinisher (colouredSettings());
    test::StageNoise noise;
    float out[2] {};
    auto settings = colouredSettings();

    // Counting starts once the finisher, noise source and settings exist, so prepare may allocate
    // but reset, process and the meter reads below may not.
    test::AllocationCounter counter;
    finisher.reset (settings);

    for (int i = 0; i < 9600; ++i)
    {
        // Keep every field moving so the coefficient updates run as well.
        if (i % 500 == 0)
        {
            settings.lowcut = static_cast<float> (20 + i % 200);
            settings.air = static_cast<float> (i % 9);
            settings.release = static_cast<float> (100 + i % 700);
            // Off for one step in three. A step lasts 500 frames, about 10.4 ms, which is shorter
            // than the 15 ms crossfade constant, so the fade is still under way when the next
            // change arrives.
            settings.enabled = (i / 500) % 3 != 0;
        }

        auto frame = noise.frame (0.4f);
        finisher.process (out, frame, settings);
    }

    const auto meters = finisher.meterReading();
    const auto summary = finisher.peakSummary();
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_GT (meters.inputDb, -100.0f);
    EXPECT_GT (summary.inputDb, -100.0f);
}

namespace
{
    constexpr int renderLength = 6000;

    // Layers 1-3 carry noise, layer 4 has the wrong length, layer 5 is a
    // clear buffer of the right length, layers 6-8 are empty; the mix is the
    // sum of the stems that match it.
    RenderResult noisyResult()
    {
        RenderResult result;
        result.sampleRate = rate;
        test::StageNoise noise (1234u);

        for (std::size_t l = 0; l < 3; ++l)
        {
            result.layers[l].setSize (2, renderLength);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < renderLength; ++i)
                    result.layers[l].setSample (c, i, noise.next (0.3f));
        }

        // Half the length and much louder than the others: if this stem were mixed in by mistake,
        // the result would differ plainly.
        result.layers[3].setSize (2, renderLength / 2);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < renderLength / 2; ++i)
                result.layers[3].setSample (c, i, noise.next (0.9f));

        result.layers[4].setSize (2, renderLength);
        result.layers[4].clear();

        result.mix.setSize (2, renderLength);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < renderLength; ++i)
                result.mix.setSample (c, i, result.layers[0].getSample (c, i) + result.layers[1].getSample (c, i)
                                                + result.layers[2].getSample (c, i));

        // Marker values that no measurement here is expected to give, so a peak or meter that was
        // left alone can be told from one that was rewritten.
        result.layerPeaks.fill (0.123f);
        result.visualMixPeak = 0.456f;
        result.masterMeters = { -50.0f, -60.0f, 7.0f };
        return result;
    }

    MasterSettings loudFinish()
    {
        auto s = colouredSettings();
        // More makeup against a lower ceiling than in colouredSettings, to make the ceiling stage
        // work on this material.
        s.makeup = 9.0f;
        s.ceiling = -3.0f;
        return s;
    }

    // Leaves out the cancelled flag, because a cancelled pass sets it while the audio and meters
    // stay as they were; callers check it themselves.
    void expectUntouched (const RenderResult& after, const RenderResult& before)
    {
        EXPECT_TRUE (sameSamples (after.mix, before.mix));

        for (std::size_t l = 0; l < 8; ++l)
            EXPECT_TRUE (sameSamples (after.layers[l], before.layers[l])) << "layer " << l + 1;

        // JUCE drops the cleared flag as soon as a buffer is opened for writing, so this catches a
        // pass that touched the silent stem without changing a sample.
        EXPECT_EQ (after.layers[4].hasBeenCleared(), before.layers[4].hasBeenCleared());
        EXPECT_EQ (after.layerPeaks, before.layerPeaks);
        EXPECT_EQ (after.visualMixPeak, before.visualMixPeak);
        EXPECT_EQ (after.masterMeters.inputDb, before.masterMeters.inputDb);
        EXPECT_EQ (after.masterMeters.outputDb, before.masterMeters.outputDb);
        EXPECT_EQ (after.masterMeters.reductionDb, before.masterMeters.reductionDb);
    }
} // namespace

TEST (MasterFinisherTest, FinishRenderLeavesDisabledAndEmptyResultsAlone)
{
    const auto original = noisyResult();

    auto disabled = original;
    auto settings = loudFinish();
    settings.enabled = false;
    // A null cancel pointer is accepted and means that the pass cannot be cancelled.
    MasterFinisher::finishRender (disabled, settings, nullptr);
    expectUntouched (disabled, original);
    EXPECT_FALSE (disabled.cancelled);

    RenderResult empty;
    MasterFinisher::finishRender (empty, loudFinish(), nullptr);
    EXPECT_FALSE (empty.cancelled);
    EXPECT_EQ (empty.masterMeters.inputDb, -100.0f);
}

TEST (MasterFinisherTest, FinishRenderCancelledBeforeTheFirstSampleChangesNothing)
{
    const auto original = noisyResult();
    auto result = original;
    const std::atomic<bool> cancel { true };

    // The flag is already set on entry, so it has to be read before the first sample is written.
    MasterFinisher::finishRender (result, loudFinish(), &cancel);

    EXPECT_TRUE (result.cancelled);
    expectUntouched (result, original);
}

TEST (MasterFinisherTest, FinishRenderFinishesMatchingStemsAndEndsOnSilence)
{
    const auto original = noisyResult();
    auto result = original;
    const std::atomic<bool> keepGoing { false };
    const auto settings = loudFinish();

    {
        // The inner scope limits counting to finishRender; the copies of the result were made
        // before it.
        test::AllocationCounter counter;
        MasterFinisher::finishRender (result, settings, &keepGoing);
        EXPECT_EQ (counter.allocations(), 0u);
    }

    EXPECT_FALSE (result.cancelled);
    const int last = renderLength - 1;

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (result.mix.getSample (c, last), 0.0f);

        // Layers 1, 2, 3 and 5 match the mix in length and get finished. Layer 5 belongs here
        // although it is silent.
        for (std::size_t l : { 0u, 1u, 2u, 4u })
            EXPECT_EQ (result.layers[l].getSample (c, last), 0.0f) << "layer " << l + 1;
    }

    // The finished mix is still the sum of the finished stems.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < renderLength; ++i)
        {
            float sum = 0.0f;

            // Float addition depends on its order, so the stems are added in rising layer order to
            // allow an exact comparison.
            for (std::size_t l : { 0u, 1u, 2u, 4u })
                sum += result.layers[l].getSample (c, i);

            ASSERT_EQ (result.mix.getSample (c, i), sum) << "sample " << i;
        }

    const auto ceiling = std::pow (10.0f, -3.0f / 20.0f);
    EXPECT_FALSE (sameSamples (result.layers[0], original.layers[0]));
    EXPECT_TRUE (sameSamples (result.layers[3], original.layers[3]));
    // Layer 4 has the wrong length and layer 6 is empty, so their peaks keep the marker. Layer 5
    // was processed, so its marker gives way to a measured 0.
    EXPECT_EQ (result.layerPeaks[3], 0.123f);
    EXPECT_EQ (result.layerPeaks[5], 0.123f);
    EXPECT_EQ (result.layerPeaks[4], 0.0f);
    EXPECT_EQ (result.layerPeaks[0], result.layers[0].getMagnitude (0, renderLength));
    EXPECT_GT (result.layerPeaks[0], 0.0f);
    EXPECT_EQ (result.visualMixPeak, result.mix.getMagnitude (0, renderLength));
    // The small factor allows for rounding when a peak is scaled to the ceiling.
    EXPECT_LE (result.visualMixPeak, ceiling * 1.000001f);
    EXPECT_LE (result.masterMeters.outputDb, -3.0f + 1.0e-4f);
    EXPECT_GT (result.masterMeters.inputDb, result.masterMeters.outputDb);
    EXPECT_GT (result.masterMeters.reductionDb, 0.0f);
}

// The pass works in runs; every stem and the mix must come out as one
// finisher processing the stems frame by frame, including the run that ends
// short of a whole piece and the forced silence of the last frame.
TEST (MasterFinisherTest, FinishRenderIsFrameByFrameProcessingOfTheStems)
{
    const auto original = noisyResult();
    auto result = original;
    const auto settings = loudFinish();
    MasterFinisher::finishRender (result, settings, nullptr);

    MasterFinisher finisher;
    finisher.prepare (rate);
    finisher.reset (settings);
    // Starts as a copy, so the layers the loop does not write are expected to come out unchanged.
    auto expected = original;

    for (int i = 0; i < renderLength; ++i)
    {
        // Slots of the layers that do not match stay silent and add nothing to the sum or the
        // peaks.
        StageFrame frame;

        for (std::size_t l : { 0u, 1u, 2u, 4u })
            frame.pairs[l] = { original.layers[l].getSample (0, i), original.layers[l].getSample (1, i) };

        float out[2];
        finisher.process (out, frame, settings);

        // The last frame is processed before it is silenced, so its level still reaches the meters
        // compared at the end; zeroing the input instead could change them.
        if (i == renderLength - 1)
        {
            out[0] = out[1] = 0.0f;
            frame = {};
        }

        for (int c = 0; c < 2; ++c)
        {
            expected.mix.setSample (c, i, out[c]);

            for (std::size_t l : { 0u, 1u, 2u, 4u })
                expected.layers[l].setSample (c, i, frame.pairs[l][static_cast<std::size_t> (c)]);
        }
    }

    EXPECT_TRUE (sameSamples (result.mix, expected.mix));

    for (std::size_t l = 0; l < 8; ++l)
        EXPECT_TRUE (sameSamples (result.layers[l], expected.layers[l])) << "layer " << l + 1;

    const auto summary = finisher.peakSummary();
    EXPECT_EQ (result.masterMeters.inputDb, summary.inputDb);
    EXPECT_EQ (result.masterMeters.outputDb, summary.outputDb);
    EXPECT_EQ (result.masterMeters.reductionDb, summary.reductionDb);
}
} // namespace zunor

namespace zunor
{
namespace
{
    // The crossfade and every meter, decaying and held.
    std::vector<float> finisherState (const MasterFinisher& finisher)
    {
        // Gathers what a run leaves behind besides its samples, so a run that returned the right
        // audio but let a meter or the crossfade drift would still be noticed.
        const auto meters = finisher.meterReading();
        const auto peaks = finisher.peakSummary();
        return { finisher.getEnableMix(), meters.inputDb, meters.outputDb, meters.reductionDb,
                 peaks.inputDb, peaks.outputDb, peaks.reductionDb };
    }
} // namespace

// Runs must be exactly frame-by-frame processing, whatever is gliding, fading,
// compressing or limiting when a run starts or inside it, and must leave the
// same state.
TEST (MasterFinisherTest, RunFormMatchesFrameByFrameProcessing)
{
    const auto coloured = colouredSettings();
    auto off = coloured;
    off.enabled = false;
    auto moved = coloured;
    // Differs from coloured in filter, compressor and timing values, so a switch between the two
    // sets several glides going at once.
    moved.lowcut = 120.0f;
    moved.air = -4.0f;
    moved.threshold = -12.0f;
    moved.attack = 3.0f;
    auto nanThreshold = coloured;
    nanThreshold.threshold = nan;

    // Each entry lists the runs fed one after another to the same finisher: settings, length and,
    // where given, level and whether faulty samples are mixed in. Lengths of 63, 64 and 65 fall on
    // both sides of a whole piece, and 20000 frames, about 417 ms, let a fade or glide settle in
    // mid-run.
    const test::FinisherRunCase<MasterSettings> cases[] = {
        { "settled runs of 1, odd lengths, 64 and longer", true,
          { { coloured, 1 }, { coloured, 7 }, { coloured, 64 }, { coloured, 65 }, { coloured, 333 } } },
        { "first frames after prepare, settling inside a long run", false,
          { { coloured, 1 }, { coloured, 63 }, { coloured, 64 }, { coloured, 20000 }, { coloured, 40 } } },
        { "switched off and on between runs, crossfades in progress", true,
          { { off, 37 }, { coloured, 64 }, { off, 500 }, { coloured, 3 }, { off, 1 }, { coloured, 129 }, { off, 20000 }, { off, 70 } } },
        { "settings gliding across runs", true, { { moved, 45 }, { coloured, 99 }, { moved, 1 }, { moved, 20000 }, { coloured, 257 } } },
        { "loud runs held by the compressor and the ceiling", true,
          { { coloured, 64, 3.0f }, { coloured, 1000, 0.05f }, { coloured, 130, 8.0f }, { transparentSettings(), 500, 2.0f } } },
        { "tails decaying to silence and tiny inputs", true,
          { { coloured, 200 }, { coloured, 30000, 0.0f }, { coloured, 500, 1.0e-30f }, { coloured, 64, 0.0f } } },
        { "non-finite samples and a non-finite setting", true,
          { { coloured, 100, 0.5f, true }, { nanThreshold, 65, 0.5f, true }, { nanThreshold, 64 }, { coloured, 20000, 0.5f, true } } },
    };

    test::expectRunFormMatchesFrames<MasterFinisher, MasterSettings> (cases, rate, finisherState);
}

TEST (MasterFinisherTest, RunFormNeverAllocates)
{
    auto settings = colouredSettings();
    auto finisher = preparedFinisher (settings);
    test::StageNoise noise;
    std::vector<StageFrame> frames (300);
    // Two floats for each frame, for left and right. Both buffers get their largest size before
    // counting starts.
    std::vector<float> mix (2 * frames.size());

    test::AllocationCounter counter;

    for (int i = 0; i < 40; ++i)
    {
        settings.enabled = i % 7 != 3;
        settings.air = static_cast<float> (i % 4);

        for (auto& frame : frames)
            frame = noise.frame (0.5f);

        // Run lengths go 1, 38, 75 and so on, wrapping so that they stay within the 300 frames
        // held. The on/off switch and the air band change between runs, so glides and fades are
        // covered too.
        finisher.processRun (mix.data(), frames.data(), static_cast<std::size_t> (1 + (i * 37) % 300), settings);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace zunor
