/*
 * Drives StereoFinisher with noise and sine frames and checks what it leaves in each frame, the
 * stereo sum it outputs, its meter readings and its allocations. Most tests take a finisher
 * already reset to its target settings, so changing the settings afterwards is what starts a glide
 * or a crossfade. process() rewrites the frame in place, so tests keep a copy of the input or
 * build a new frame for each call. The last two tests cover processRun(), one by comparing it with
 * frame-by-frame processing and one by counting allocations.
 */
#include "engine/output/StereoFinisher.h"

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
    // The literal frame counts below depend on this rate: 24000 frames are half a second and 960
    // are 20 ms.
    constexpr double rate = 48000.0;

    // All five gains are non-zero, so the mid and the side are both shaped. The mono fold is not
    // set here; tests that need it switch it on themselves.
    StereoSettings shapedSettings()
    {
        StereoSettings s;
        s.enabled = true;
        s.centerBass = true;
        s.centerHz = 120.0f;
        s.midBody = 3.0f;
        s.midAir = -2.0f;
        s.sideBody = -4.0f;
        s.sideAir = 5.0f;
        s.sideGain = 2.0f;
        return s;
    }

    // The reset after prepare() makes the finisher start at the given settings instead of gliding
    // towards them. SideGainScalesOnlyTheSide relies on this, as it expects the full gain from the
    // first frame.
    StereoFinisher preparedFinisher (const StereoSettings& settings)
    {
        StereoFinisher finisher;
        finisher.prepare (rate);
        finisher.reset (settings);
        return finisher;
    }

    // The phase comes from the frame index and not from a running sum, so no rounding error builds
    // up over long loops.
    double sine (double hz, int i)
    {
        return std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    }

    // Output/input RMS ratios of mid and side for one slot fed with the given
    // mid and side signals, measured after the filters settle.
    struct ImageRatios
    {
        // Linear ratios: 1.0 means the level is unchanged and 0.5 is about -6 dB. A value of 0.0
        // can also mean that the input had no energy.
        double mid;
        double side;
    };

    // Encodes left = m + s and right = m - s, then decodes with half the sum and half the
    // difference. For m = 0.2 and s = 0.1 the slot carries 0.3 and 0.1, which decode to 0.2 and
    // 0.1 again if nothing is changed.
    template <typename MidFn, typename SideFn>
    ImageRatios imageRatios (const StereoSettings& settings, MidFn midAt, SideFn sideAt)
    {
        auto finisher = preparedFinisher (settings);
        double midIn = 0.0, midOut = 0.0, sideIn = 0.0, sideOut = 0.0;
        float out[2] {};

        for (int i = 0; i < 48000; ++i)
        {
            const auto m = midAt (i);
            const auto s = sideAt (i);
            StageFrame frame;
            frame.pairs[0] = { static_cast<float> (m + s), static_cast<float> (m - s) };
            finisher.process (out, frame, settings);

            // Only the second half second is measured. Those 24000 frames hold whole periods of
            // the tones used here, 10 at 20 Hz and 1500 at 3000 Hz, so no partial cycle skews the
            // RMS.
            if (i >= 24000)
            {
                const auto mo = (static_cast<double> (frame.pairs[0][0]) + frame.pairs[0][1]) * 0.5;
                const auto so = (static_cast<double> (frame.pairs[0][0]) - frame.pairs[0][1]) * 0.5;
                midIn += m * m;
                sideIn += s * s;
                midOut += mo * mo;
                sideOut += so * so;
            }
        }

        // The guards keep an unused component from giving 0/0: the 3000 Hz check feeds a zero mid,
        // and its mid ratio reads 0.0 instead of NaN.
        return { midIn > 0.0 ? std::sqrt (midOut / midIn) : 0.0, sideIn > 0.0 ? std::sqrt (sideOut / sideIn) : 0.0 };
    }
} // namespace

TEST (StereoFinisherTest, DisabledOrFlatStagePassesEverySlotUnchanged)
{
    auto flat = StereoSettings {};
    flat.enabled = true;

    // Straight from construction, after prepare, and enabled at neutral values.
    StereoFinisher constructed;
    StereoFinisher prepared;
    prepared.prepare (rate);
    auto enabled = preparedFinisher (flat);

    // Held by pointer so that each finisher keeps the preparation it was given above, including
    // the one that never had prepare() called.
    const std::pair<StereoFinisher*, StereoSettings> runs[] = {
        { &constructed, StereoSettings {} },
        { &prepared, StereoSettings {} },
        { &enabled, flat },
    };

    for (const auto& [finisher, settings] : runs)
    {
        test::StageNoise noise;
        float out[2] {};

        for (int i = 0; i < 2400; ++i)
        {
            const auto input = noise.frame (0.3f);
            auto frame = input;
            finisher->process (out, frame, settings);
            ASSERT_TRUE (test::passesFrameThrough (frame, input, out)) << "frame " << i;
        }
    }
}

TEST (StereoFinisherTest, MonoFoldGivesEqualChannelsInEverySlot)
{
    auto disabledMono = StereoSettings {};
    disabledMono.mono = true;
    auto shapedMono = shapedSettings();
    shapedMono.mono = true;

    for (const auto& settings : { disabledMono, shapedMono })
    {
        SCOPED_TRACE (settings.enabled ? "enabled" : "disabled");
        auto finisher = preparedFinisher (settings);
        test::StageNoise noise;
        float out[2] {};

        for (int i = 0; i < 2400; ++i)
        {
            const auto input = noise.frame (0.3f);
            auto frame = input;
            finisher.process (out, frame, settings);

            for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
            {
                ASSERT_EQ (frame.pairs[slot][0], frame.pairs[slot][1]);

                // With the stage disabled the fold is the only processing, so its value can be
                // predicted: 0.2 and -0.1 both become 0.05. The sum is formed in double and
                // rounded to float once, which the exact comparison depends on. With shaping on,
                // only the equality of the channels is checked.
                if (! settings.enabled)
                    ASSERT_EQ (frame.pairs[slot][0],
                               static_cast<float> ((static_cast<double> (input.pairs[slot][0]) + input.pairs[slot][1]) * 0.5));
            }

            ASSERT_EQ (out[0], out[1]);
        }
    }

    // Switching the fold on glides, then lands exactly on mono.
    auto settings = shapedSettings();
    // Reset while mono is still off, so setting it on the next line starts a crossfade instead of
    // beginning folded.
    auto finisher = preparedFinisher (settings);
    settings.mono = true;
    test::StageNoise noise;
    float out[2] {};
    StageFrame frame;

    for (int i = 0; i < 24000; ++i)
    {
        frame = noise.frame (0.3f);
        finisher.process (out, frame, settings);

        // An immediate switch would already make the channels equal in the first frame.
        if (i == 0)
            EXPECT_NE (frame.pairs[0][0], frame.pairs[0][1]);
    }

    // Exact equality after half a second requires the fade to reach full mono; a fade that only
    // came close would leave a small difference between the channels.
    for (const auto& pair : frame.pairs)
        EXPECT_EQ (pair[0], pair[1]);
}

TEST (StereoFinisherTest, CentreBassRemovesOnlyLowSideContent)
{
    auto settings = StereoSettings {};
    settings.enabled = true;
    settings.centerBass = true;
    settings.centerHz = 200.0f;

    // Equal mid and side put the whole tone in the left channel, so the mid must survive while the
    // side is removed from the same signal. At 20 Hz the tone lies a decade below the 200 Hz
    // corner, and the 0.02 limit is about -34 dB.
    const auto lowSide = imageRatios (settings, [] (int i) { return 0.2 * sine (20.0, i); },
                                      [] (int i) { return 0.2 * sine (20.0, i); });
    EXPECT_NEAR (lowSide.mid, 1.0, 1.0e-6);
    EXPECT_LT (lowSide.side, 0.02);

    const auto highSide = imageRatios (settings, [] (int) { return 0.0; }, [] (int i) { return 0.2 * sine (3000.0, i); });
    EXPECT_NEAR (highSide.side, 1.0, 0.01);

    // A centred slot passes bit for bit.
    auto finisher = preparedFinisher (settings);
    float out[2] {};

    for (int i = 0; i < 4800; ++i)
    {
        const auto x = static_cast<float> (0.3 * sine (20.0, i));
        StageFrame frame;
        // Equal channels make the side exactly zero, so there is nothing for the centring to
        // remove and no tolerance is needed.
        frame.pairs[6] = { x, x };
        finisher.process (out, frame, settings);
        ASSERT_EQ (frame.pairs[6][0], x);
        ASSERT_EQ (frame.pairs[6][1], x);
    }
}

TEST (StereoFinisherTest, SideGainScalesOnlyTheSide)
{
    auto settings = StereoSettings {};
    settings.enabled = true;
    settings.sideGain = -12.0f;
    // -12 dB is a factor of about 0.251, so a side sample of 0.4 comes out near 0.1.
    const auto factor = std::pow (10.0f, -12.0f / 20.0f);
    auto finisher = preparedFinisher (settings);
    test::StageNoise noise;
    float out[2] {};

    for (int i = 0; i < 2400; ++i)
    {
        const auto centred = noise.next (0.4f);
        const auto wide = noise.next (0.4f);
        StageFrame frame;
        // Slot 1 is pure mid, and slot 8 is pure side because its channels cancel in the sum. Both
        // go through in the same frame, so a gain applied to the wrong component shows up at once.
        frame.pairs[1] = { centred, centred };
        frame.pairs[8] = { wide, -wide };
        finisher.process (out, frame, settings);

        ASSERT_EQ (frame.pairs[1][0], centred);
        ASSERT_EQ (frame.pairs[1][1], centred);
        ASSERT_FLOAT_EQ (frame.pairs[8][0], wide * factor);
        ASSERT_FLOAT_EQ (frame.pairs[8][1], -wide * factor);
    }
}

TEST (StereoFinisherTest, ImageControlsGlideOver20Ms)
{
    auto settings = StereoSettings {};
    settings.enabled = true;
    auto finisher = preparedFinisher (settings);
    // Changed only after the reset, so the finisher starts at 0 dB and has to glide to -12 dB.
    settings.sideGain = -12.0f;
    float out[2] {};
    StageFrame frame;

    // The side gain is refreshed with the coefficients every 32 frames; frame
    // 961 (20 ms) is such a refresh.
    for (int n = 1; n <= 961; ++n)
    {
        // Rebuilt for each call because process() leaves its result in the frame; feeding that
        // back would apply the gain repeatedly.
        frame = {};
        frame.pairs[0] = { 0.25f, -0.25f };
        finisher.process (out, frame, settings);
    }

    // The glide is exponential in decibels with a time constant of 960 frames. After 961 steps it
    // has covered about 63.3 percent, or -7.59 dB, which turns 0.25 into roughly 0.104. A glide of
    // the linear gain would be near -5.6 dB here and fail.
    const auto expectedDb = -12.0 * (1.0 - std::exp (-961.0 / 960.0));
    EXPECT_NEAR (20.0 * std::log10 (frame.pairs[0][0] / 0.25), expectedDb, 0.05);

    for (int n = 0; n < 24000; ++n)
    {
        frame = {};
        frame.pairs[0] = { 0.25f, -0.25f };
        finisher.process (out, frame, settings);
    }

    // Another 24000 frames are 25 time constants, which leaves a remainder of about e^-25, too
    // small to show in a float.
    EXPECT_FLOAT_EQ (frame.pairs[0][0], 0.25f * std::pow (10.0f, -12.0f / 20.0f));
}

TEST (StereoFinisherTest, NonFiniteSampleReadsAsSilence)
{
    const auto settings = shapedSettings();
    auto withFaults = preparedFinisher (settings);
    auto reference = preparedFinisher (settings);
    test::StageNoise noise;
    float outA[2] {};
    float outB[2] {};

    for (int i = 0; i < 2400; ++i)
    {
        auto a = noise.frame (0.3f);
        auto b = a;

        // One sample of one slot is replaced, and the reference gets zero in its place. The 2349
        // frames that follow would reveal a NaN kept in the filter state, since NaN never compares
        // equal.
        if (i == 50)
        {
            a.pairs[3][0] = std::numeric_limits<float>::quiet_NaN();
            b.pairs[3][0] = 0.0f;
        }

        withFaults.process (outA, a, settings);
        reference.process (outB, b, settings);

        ASSERT_EQ (outA[0], outB[0]) << "frame " << i;
        ASSERT_EQ (outA[1], outB[1]) << "frame " << i;
        ASSERT_EQ (a.pairs[3][1], b.pairs[3][1]);
    }
}

TEST (StereoFinisherTest, MeterReportsCorrelationAndBalance)
{
    struct Case
    {
        const char* name;
        float rightFromLeft; // right = left x this
        bool silent;
        float correlation;
        bool valid;
    };

    // Left only splits evenly into mid and side, both half the left sample, hence 0 dB between
    // them; the products of left and right are zero, hence zero correlation. Silence expects a
    // correlation of 1.0 but is marked invalid, so readers have to check the flag.
    const Case cases[] = {
        { "identical", 1.0f, false, 1.0f, true },
        { "inverted", -1.0f, false, -1.0f, true },
        { "left only", 0.0f, false, 0.0f, true },
        { "silent", 1.0f, true, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorrelationAccumulator accumulator;
        accumulator.coefficient = 0.999;
        test::StageNoise noise;

        for (int i = 0; i < 4800; ++i)
        {
            const auto left = c.silent ? 0.0f : noise.next (0.5f);
            accumulator.add (left, left * c.rightFromLeft);
        }

        const auto reading = StereoFinisher::meterReading (accumulator);
        EXPECT_EQ (reading.valid, c.valid);
        EXPECT_NEAR (reading.correlation, c.correlation, 1.0e-6f);

        // The silent case also has a factor of 1.0 and must be excluded, because its readings are
        // the fixed values checked below.
        if (c.rightFromLeft == 1.0f && ! c.silent)
        {
            EXPECT_NEAR (reading.midToAverageDb, 0.0f, 1.0e-5f);
            EXPECT_LT (reading.sideToMidDb, -90.0f);
        }

        if (c.rightFromLeft == -1.0f)
            EXPECT_GT (reading.sideToMidDb, 90.0f);

        if (c.rightFromLeft == 0.0f)
            EXPECT_NEAR (reading.sideToMidDb, 0.0f, 1.0e-5f);

        if (c.silent)
        {
            EXPECT_EQ (reading.sideToMidDb, -100.0f);
            EXPECT_EQ (reading.midToAverageDb, 0.0f);
        }
    }

    EXPECT_FALSE (StereoFinisher::meterReading (CorrelationAccumulator {}).valid);
}

TEST (StereoFinisherTest, ProcessAndResetNeverAllocate)
{
    auto settings = shapedSettings();
    auto finisher = preparedFinisher (settings);
    test::StageNoise noise;
    CorrelationAccumulator accumulator;
    accumulator.coefficient = 0.999;
    float out[2] {};

    // Created after the setup, so what prepare() allocates is not counted, while reset(),
    // process(), add() and meterReading() all fall inside the counted stretch.
    test::AllocationCounter counter;
    finisher.reset (settings);

    for (int i = 0; i < 9600; ++i)
    {
        // Settings jump every 500 frames, and the switches follow different cycles (2, 5 and 3
        // blocks) so that their combinations vary. At frame 500 the corner becomes 240 Hz with
        // centre bass off, mono off and the stage enabled.
        if (i % 500 == 0)
        {
            settings.centerHz = static_cast<float> (40 + i % 300);
            settings.sideAir = static_cast<float> (i % 9);
            settings.centerBass = (i / 500) % 2 == 0;
            settings.mono = (i / 500) % 5 == 0;
            settings.enabled = (i / 500) % 3 != 0;
        }

        auto frame = noise.frame (0.3f);
        finisher.process (out, frame, settings);
        accumulator.add (out[0], out[1]);
    }

    const auto reading = StereoFinisher::meterReading (accumulator);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (reading.valid);
}
} // namespace zunor

namespace zunor
{
namespace
{
    // Read after each run so that a crossfade position that differs between the two finishers is
    // reported even where the audio still agrees.
    std::vector<float> crossfades (const StereoFinisher& finisher)
    {
        return { finisher.getEnableMix(), finisher.getMonoMix() };
    }
} // namespace

// Runs must be exactly frame-by-frame processing, whatever is gliding, fading
// or arriving when a run starts or inside it, and must leave the same state.
TEST (StereoFinisherTest, RunFormMatchesFrameByFrameProcessing)
{
    const auto shaped = shapedSettings();
    auto off = shaped;
    off.enabled = false;
    auto mono = shaped;
    mono.mono = true;
    auto monoOnly = StereoSettings {};
    monoOnly.mono = true;
    auto noBass = shaped;
    noBass.centerBass = false;
    noBass.centerHz = 300.0f;
    auto nanGain = shaped;
    nanGain.sideGain = std::numeric_limits<float>::quiet_NaN();

    // Run entries list settings, length, amplitude and the hostile flag. The lengths in the first
    // case make runs start 0, 1, 8, 72 and 137 frames in, at varying offsets within the 32-frame
    // coefficient refresh. The second case skips the reset, so its 20000-frame run, about 21 glide
    // time constants, has the settling happen inside it.
    const test::FinisherRunCase<StereoSettings> cases[] = {
        { "settled runs of 1, odd lengths, 64 and longer", true,
          { { shaped, 1 }, { shaped, 7 }, { shaped, 64 }, { shaped, 65 }, { shaped, 333 } } },
        { "first frames after prepare, settling inside a long run", false,
          { { shaped, 1 }, { shaped, 63 }, { shaped, 64 }, { shaped, 20000 }, { shaped, 40 } } },
        { "switched off and on between runs, crossfades in progress", true,
          { { off, 37 }, { shaped, 64 }, { off, 500 }, { shaped, 3 }, { off, 1 }, { shaped, 129 }, { off, 30000 }, { off, 70 } } },
        { "mono fold switching, alone and with the stage", true,
          { { mono, 50 }, { shaped, 64 }, { monoOnly, 200 }, { mono, 17 }, { monoOnly, 20000 }, { monoOnly, 64 } } },
        { "centre bass switched while the corner glides", true, { { noBass, 45 }, { shaped, 99 }, { noBass, 1 }, { shaped, 257 } } },
        { "tails decaying to silence and tiny inputs", true,
          { { shaped, 200 }, { shaped, 30000, 0.0f }, { shaped, 500, 1.0e-30f }, { shaped, 64, 0.0f } } },
        { "non-finite samples and a non-finite setting", true,
          { { shaped, 100, 0.5f, true }, { nanGain, 65, 0.5f, true }, { nanGain, 64 }, { shaped, 20000, 0.5f, true } } },
    };

    test::expectRunFormMatchesFrames<StereoFinisher, StereoSettings> (cases, rate, crossfades);
}

TEST (StereoFinisherTest, RunFormNeverAllocates)
{
    auto settings = shapedSettings();
    auto finisher = preparedFinisher (settings);
    test::StageNoise noise;
    // Sized for the longest run, with two mix values per frame, and allocated before the counter
    // exists.
    std::vector<StageFrame> frames (300);
    std::vector<float> mix (2 * frames.size());

    test::AllocationCounter counter;

    for (int i = 0; i < 40; ++i)
    {
        settings.enabled = i % 7 != 3;
        settings.mono = i % 11 == 5;
        settings.sideAir = static_cast<float> (i % 4);

        for (auto& frame : frames)
            frame = noise.frame (0.3f);

        // Lengths go 1, 38, 75 and so on, and the modulo keeps them within the 300 frames
        // available. At i = 38 the stage is disabled and folded to mono at the same time.
        finisher.processRun (mix.data(), frames.data(), static_cast<std::size_t> (1 + (i * 37) % 300), settings);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace zunor
