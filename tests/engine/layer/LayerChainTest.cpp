/*
 * Pins the sample-by-sample behaviour of one layer's signal chain, from silence and fades to echo
 * timing, pan, smoothing, pulse gating and cyclic position. The tests share a fixture with plain
 * settings and a prepared processor; they change the first layer, push samples through it, then
 * check the output or the processor's own state. Many checks compare two runs bit for bit, so both
 * need the same input, the same sample times and a restart by prepare or reset, since filters,
 * delay lines and smoothers carry over between samples. The first sample after a restart snaps the
 * smoothed lanes to their targets; later changes glide.
 */
#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerEffects.h"

#include "LayerChainTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

using zunor::test::Frame;

namespace
{
constexpr double fs = 48000.0;
constexpr double twoPi = 6.283185307179586;

struct LayerChain : ::testing::Test
{
    // Tests that change settings and want them in force from the first sample prepare or reset
    // again; this call alone covers only the settings as they stand at the start.
    void SetUp() override { processor->prepare (fs); }

    zunor::RenderSettings settings = zunor::test::plainLayerSettings();
    zunor::LayerProcessor::Handle processor = zunor::LayerProcessor::create();

    // Looked up anew at each call, so it still names the first layer after a test has replaced
    // settings as a whole.
    zunor::LayerSettings& layer() { return settings.layers[0]; }
};

// Depends on n alone, so two processors or two runs get identical input. Both channels carry the
// same value, which means that any left/right difference in the output was made by the layer.
Frame sine (std::size_t n, double hz, float amplitude = 0.5f)
{
    const auto v = amplitude * static_cast<float> (std::sin (twoPi * hz * static_cast<double> (n) / fs));
    return { v, v };
}

// Sum of squares of one channel over the half-open range [from, to), kept in double so that long
// sums of small floats do not lose precision. Both bounds are clamped to the frame count, so a
// range past the end adds nothing instead of reading out of bounds.
double energy (const std::vector<Frame>& frames, std::size_t channel, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    const auto end = frames.begin() + static_cast<std::ptrdiff_t> (std::min (to, frames.size()));

    for (auto frame = frames.begin() + static_cast<std::ptrdiff_t> (std::min (from, frames.size())); frame < end; ++frame)
        sum += static_cast<double> ((*frame)[channel]) * (*frame)[channel];

    return sum;
}

double energy (const std::vector<Frame>& frames, std::size_t channel, std::size_t from)
{
    return energy (frames, channel, from, frames.size());
}
} // namespace

// Silence has to be exact, not just quiet, and the chain must not have begun: counters, delay line
// positions, level lane and envelope stay at their start values. That way the layer's real first
// sample still finds a fresh state.
TEST_F (LayerChain, DisabledOrNotStartedLayerIsExactSilenceAndOnlyMetersMove)
{
    struct Case
    {
        const char* name;
        bool enabled;
        float startSeconds;
    };

    // The second case is enabled but starts at 1 s, while 2000 samples cover only about 42 ms, so
    // the start is never reached.
    for (const auto& c : { Case { "disabled", false, 0.0f }, Case { "before start", true, 1.0f } })
    {
        settings = zunor::test::everyEffectSettings();
        layer().enabled = c.enabled;
        layer().startSeconds = c.startSeconds;
        processor->prepare (fs);

        zunor::test::Noise noise;
        const auto out = zunor::test::render (*processor, settings, 0, 2000, [&] (std::size_t)
                                              { return Frame { noise.next (0.8f), noise.next (0.8f) }; });

        for (const auto& frame : out)
        {
            ASSERT_EQ (frame[0], 0.0f) << c.name;
            ASSERT_EQ (frame[1], 0.0f) << c.name;
        }

        // The input meter is the one thing that moves: it shows what reaches the layer even while
        // nothing leaves it.
        EXPECT_GT (processor->inputPeak, 0.5f) << c.name;
        EXPECT_EQ (processor->outputPeak, 0.0f) << c.name;
        EXPECT_EQ (processor->sampleCounter, 0u) << c.name;
        EXPECT_TRUE (processor->firstSample) << c.name;
        EXPECT_EQ (processor->echoLines[0].position, 0u) << c.name;
        EXPECT_EQ (processor->chorusLines[1].position, 0u) << c.name;
        EXPECT_EQ (processor->lanes[zunor::laneLevel], 0.0f) << c.name;
        EXPECT_EQ (processor->levelEnvelope, 0.0f) << c.name;
    }
}

// A single NaN kept in a feedback path or filter would circulate for good, so the test needs two
// things: finite output throughout, and a signal that comes back afterwards.
TEST_F (LayerChain, NonFiniteInputNeverLeavesAndTheLayerRecovers)
{
    settings = zunor::test::everyEffectSettings();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    zunor::test::Noise noise;

    const auto out = zunor::test::render (*processor, settings, 0, 24000, [&] (std::size_t n)
    {
        if (n >= 4000 && n < 4100)
        {
            const float bad[] { nan, inf, -inf };
            // The two channels get different kinds of bad value at the same moment: n = 4000 gives
            // inf and -inf, 4001 gives -inf and NaN, 4002 gives NaN and inf.
            return Frame { bad[n % 3], bad[(n + 1) % 3] };
        }

        return Frame { noise.next (0.5f), noise.next (0.5f) };
    });

    for (const auto& frame : out)
    {
        ASSERT_TRUE (std::isfinite (frame[0]));
        ASSERT_TRUE (std::isfinite (frame[1]));
    }

    // Finite output alone would also pass if the layer fell silent for good. This window opens
    // about 330 ms after the last bad sample, at 4099, and asks for real signal on both channels.
    EXPECT_GT (energy (out, 0, 20000, 24000), 1.0e-3);
    EXPECT_GT (energy (out, 1, 20000, 24000), 1.0e-3);
    // The meters hold state of their own, so a bad sample could stick in them even with clean
    // output.
    EXPECT_TRUE (std::isfinite (processor->inputPeak));
    EXPECT_TRUE (std::isfinite (processor->outputPeak));
}

// Renders the same impulse with the echo off and on and compares the two, which cancels whatever
// else the chain does to the impulse.
TEST_F (LayerChain, EchoOfAnImpulseArrivesAfterItsDelay)
{
    struct Case
    {
        // The left echo comes after timeMs, the right one after timeMs * (1 + spread). At 48
        // samples per ms, 193 ms gives 9264 on the left and 9264 * 1.40414509 = 13008 on the
        // right; 100 ms with spread 0.5 gives 4800 and 7200.
        float timeMs;
        float spread;
        std::size_t left;
        std::size_t right;
    };

    constexpr std::size_t impulseAt = 2000;

    for (const auto& c : { Case { 193.0f, 0.40414509f, 9264, 13008 }, Case { 100.0f, 0.5f, 4800, 7200 } })
    {
        layer().delayTimeMs = c.timeMs;
        layer().delaySpread = c.spread;
        layer().delayRegen = -1.0f; // a single repeat

        const auto run = [&] (float amount)
        {
            layer().delay.amount = amount;
            // Restarts the processor so that the echo of the previous run is gone and the new
            // amount and time apply at once. A delay time still gliding would move the arrival.
            processor->prepare (fs);
            return zunor::test::render (*processor, settings, 0, impulseAt + 15000, [&] (std::size_t n)
                                        { return Frame { n == impulseAt ? 1.0f : 0.0f, n == impulseAt ? 1.0f : 0.0f }; });
        };

        const auto dry = run (0.0f);
        const auto wet = run (0.8f);
        const std::size_t arrival[] { impulseAt + c.left, impulseAt + c.right };

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            // Up to the arrival the two runs must match exactly: turning the echo up may not
            // change the direct signal, and no part of the repeat may come early.
            for (std::size_t n = 0; n < arrival[ch]; ++n)
                ASSERT_EQ (wet[n][ch], dry[n][ch]) << "channel " << ch << " sample " << n;

            EXPECT_GT (std::abs (wet[arrival[ch]][ch] - dry[arrival[ch]][ch]), 0.1f) << "channel " << ch;
        }
    }
}

// A hard pan silences one side completely and raises the other by the square root of 2, so the
// total power stays that of the centre position, where both sides are at unity.
TEST_F (LayerChain, PanLawOfAHardPannedSubLayer)
{
    layer().engine = 3; // Sub: no automatic pan
    layer().gain = -6.0f;
    // Full motion is set on purpose: it would move the pan on an engine with automatic pan, and
    // the exact left/right match at the centre shows that this one ignores it.
    layer().motion = 1.0f;

    const auto run = [&] (float pan)
    {
        layer().pan = pan;
        processor->prepare (fs);
        return zunor::test::render (*processor, settings, 0, 24000, [] (std::size_t n) { return sine (n, 220.0); });
    };

    const auto centre = run (0.0f);
    const auto hardRight = run (1.0f);
    const auto hardLeft = run (-1.0f);

    for (std::size_t n = 0; n < centre.size(); ++n)
    {
        ASSERT_EQ (centre[n][0], centre[n][1]) << "no automatic pan on a Sub layer";
        ASSERT_EQ (hardRight[n][0], 0.0f);
        ASSERT_EQ (hardLeft[n][1], 0.0f);
        ASSERT_NEAR (hardRight[n][1], std::sqrt (2.0f) * centre[n][1], 1.0e-6f);
        ASSERT_NEAR (hardLeft[n][0], std::sqrt (2.0f) * centre[n][0], 1.0e-6f);
    }

    // Centre keeps unity on both sides: the output level is the input's times the layer gain.
    const auto gain = std::pow (10.0, -6.0 / 20.0);
    const auto inputEnergy = 0.125 * 12000.0; // 0.5 amplitude sine over the second half
    // Mean square of a 0.5 sine is 0.5 * 0.5 / 2 = 0.125, so the input energy is 1500. The gain of
    // -6 dB is about 0.501 and its square 0.251, so about 377 is expected on each side.
    EXPECT_NEAR (energy (centre, 0, 12000) / inputEnergy, gain * gain, 0.02 * gain * gain);
    // An amplitude factor of the square root of 2 is a factor of 2 in energy.
    EXPECT_NEAR (energy (hardRight, 1, 12000) / energy (centre, 1, 12000), 2.0, 1.0e-4);
}

// Two differences between engines are checked with one 15 Hz sine: how much of it the DC blocker
// lets through, and whether the pan drifts when motion is up.
TEST_F (LayerChain, OtherEnginesWanderWithMotionAndBlockHigherUp)
{
    struct Case
    {
        int engine;
        double minLowGain;
        double maxLowGain;
        bool wanders;
    };

    layer().motion = 1.0f;

    for (const auto& c : { Case { 3, 0.85, 1.01, false }, Case { 0, 0.0, 0.6, true }, Case { 2, 0.0, 0.6, true } })
    {
        layer().engine = c.engine;
        processor->prepare (fs);
        const auto out = zunor::test::render (*processor, settings, 0, 48000, [] (std::size_t n) { return sine (n, 15.0); });

        // 15 Hz passes the 6 Hz DC blocker of the Sub engine, not the 32 Hz one of the others.
        const auto gain = std::sqrt ((energy (out, 0, 24000) + energy (out, 1, 24000)) / (2.0 * 0.125 * 24000.0));
        // Both channels are summed because a wandering pan shifts level from one to the other. As
        // a guide to the bounds, a first-order high-pass passes 15 / sqrt (15² + 6²) = 0.93 of a
        // 15 Hz tone at 6 Hz, and 15 / sqrt (15² + 32²) = 0.42 at 32 Hz.
        EXPECT_GT (gain, c.minLowGain) << c.engine;
        EXPECT_LT (gain, c.maxLowGain) << c.engine;

        auto differs = false;

        for (const auto& frame : out)
            differs = differs || frame[0] != frame[1];

        // Without wandering the channels must be equal in every frame, bit for bit; with it, one
        // unequal frame is enough.
        EXPECT_EQ (differs, c.wanders) << c.engine;
    }
}

// Two processors play the same input up to the switch, then one is muted. Dividing one by the
// other leaves only the fade, without the sine or the filtering both share.
TEST_F (LayerChain, MuteFadesOverAboutFiveMilliseconds)
{
    auto reference = zunor::LayerProcessor::create();
    reference->prepare (fs);
    const auto input = [] (std::size_t n) { return sine (n, 1000.0); };
    constexpr std::size_t switchAt = 4800;

    zunor::test::render (*processor, settings, 0, switchAt, input);
    zunor::test::render (*reference, settings, 0, switchAt, input);

    auto muted = settings;
    muted.layers[0].mute = true;
    const auto fading = zunor::test::render (*processor, muted, switchAt, 4800, input);
    const auto playing = zunor::test::render (*reference, settings, switchAt, 4800, input);

    // Ratio of the fading to the unmuted signal close to sample at. The 48 samples searched are
    // one period of 1 kHz, and the first one above 0.2 is taken so that the division never happens
    // near a zero crossing.
    const auto ratioNear = [&] (std::size_t at)
    {
        for (auto n = at; n < at + 48; ++n)
            if (std::abs (playing[n][0]) > 0.2f)
                return fading[n][0] / playing[n][0];

        // Reached if the reference has no loud sample there. The value fails each of the three
        // checks below, so a silent reference cannot pass as a finished fade.
        return -1.0f;
    };

    EXPECT_GT (ratioNear (0), 0.8f); // not cut
    EXPECT_NEAR (ratioNear (240), std::exp (-1.0f), 0.08f); // 5 ms one-pole
    // 1440 samples are six time constants, which leaves exp (-6), about 0.0025.
    EXPECT_LT (std::abs (ratioNear (1440)), 0.01f);

    // A one-pole only approaches zero; the exact zero comes from the smoother's snap once it is
    // within 1e-5 of the target. From a level of 1 that takes 11.5 time constants, about 2760
    // samples, so 3000 is past it.
    for (std::size_t n = 3000; n < fading.size(); ++n)
        ASSERT_EQ (fading[n][0], 0.0f) << n;
}

// Processing one sample must not touch the heap, even with the effects on. The processor is
// prepared and the noise source made before the counter, so setup is not counted.
TEST_F (LayerChain, EveryEffectOnPerformsNoAllocation)
{
    settings = zunor::test::everyEffectSettings();
    processor->prepare (fs);
    zunor::test::Noise noise;
    Frame out {};
    float peak = 0.0f;

    {
        zunor::test::AllocationCounter counter;
        counter.failAllocations (true);

        for (std::size_t n = 0; n < 20000; ++n)
        {
            const Frame in { noise.next (0.5f), noise.next (0.5f) };
            zunor::processLayerSample (processor.get(), out.data(), in.data(), settings, 0, static_cast<double> (n) / fs,
                                       false, true, false, {}, 0.0f, -1.0f);
            peak = std::max (peak, std::abs (out[0]));
        }

        EXPECT_EQ (counter.allocations(), 0u);
    }

    // No allocations would mean little if the effects had been skipped, so these checks show that
    // distortion and resonator ran and that sound came out.
    EXPECT_TRUE (processor->distortionActive);
    EXPECT_TRUE (processor->resonatorActive);
    EXPECT_GT (peak, 0.01f);
}

// Guards that reset clears everything the output depends on; any filter, delay line, modulation
// phase or smoother left over from the first take would show as a differing bit in the second.
TEST_F (LayerChain, ResetReplaysATakeBitForBit)
{
    settings = zunor::test::everyEffectSettings();
    processor->prepare (fs);

    const auto take = [&]
    {
        // Made inside the take, so that both takes start the noise from the same point. They also
        // start at the same sample, 24000, because the chain depends on time as well as on its
        // state.
        zunor::test::Noise noise;
        return zunor::test::render (*processor, settings, 24000, 12000, [&] (std::size_t)
                                    { return Frame { noise.next (0.5f), noise.next (0.5f) }; });
    };

    const auto first = take();
    processor->reset();
    const auto second = take();

    for (std::size_t n = 0; n < first.size(); ++n)
    {
        ASSERT_EQ (first[n][0], second[n][0]) << n;
        ASSERT_EQ (first[n][1], second[n][1]) << n;
    }
}

// The sound lasts 0.5 s, so sample 24000 is the first after the end. With the echo on, its repeats
// may still sound from there; with the echo off, the output must be exactly zero although noise
// keeps coming in.
TEST_F (LayerChain, AfterTheSoundEndsOnlyTheTailsSound)
{
    settings.duration = 0.5;
    layer().delay.amount = 0.7f;
    processor->prepare (fs);
    zunor::test::Noise noise;

    // The source keeps playing past the end; the layer must ignore it.
    const auto out = zunor::test::render (*processor, settings, 0, 48000 + 24000, [&] (std::size_t)
                                          { return Frame { noise.next (0.5f), noise.next (0.5f) }; });

    const auto endSample = static_cast<std::size_t> (0.5 * fs);
    const auto echoTail = energy (out, 0, endSample, endSample + 12000);
    const auto late = energy (out, 0, endSample + 60000, endSample + 72000);
    EXPECT_GT (echoTail, 1.0);
    EXPECT_LT (late, echoTail * 1.0e-3);

    // Without the echo nothing at all follows the end.
    layer().delay.amount = 0.0f;
    // Empties the echo lines filled by the first run and makes the zero amount apply from the
    // first sample instead of gliding down to it.
    processor->prepare (fs);
    const auto dry = zunor::test::render (*processor, settings, 0, 36000, [&] (std::size_t)
                                          { return Frame { noise.next (0.5f), noise.next (0.5f) }; });

    for (auto n = endSample; n < dry.size(); ++n)
        ASSERT_EQ (dry[n][0], 0.0f) << n;
}

// Version 0 ramps down linearly over the last 864 samples, 18 ms, before the end of the sound;
// version 1 leaves them at full level. Dividing the two outputs gives the ramp itself.
TEST_F (LayerChain, EndDeclickDependsOnTheLiveSourceVersion)
{
    settings.duration = 0.5;
    // At 50 Hz a period is 960 samples, so the last sample, 23999, is one short of 25 periods and
    // the one 480 earlier is one short of 24.5. Both sit next to a peak of the cosine, which keeps
    // the ratios well conditioned; a sine would be close to zero there.
    const auto input = [] (std::size_t n) { return Frame { 0.5f * static_cast<float> (std::cos (twoPi * 50.0 * static_cast<double> (n) / fs)), 0.0f }; };
    const auto lastSample = static_cast<std::size_t> (0.5 * fs) - 1;

    const auto run = [&] (int version)
    {
        settings.liveSourceVersion = version;
        processor->prepare (fs);
        return zunor::test::render (*processor, settings, 0, lastSample + 1, input);
    };

    const auto classic = run (0);
    const auto live = run (1);

    // 10 ms before the end the ramp of version 0 has fallen to 10/18.
    const auto at10ms = lastSample - 480;
    // The ramp counts the samples left, including the current one: 481 / 864 = 0.557 here, and 1 /
    // 864 = 0.0012 at the last sample, below the 0.002 allowed next.
    EXPECT_NEAR (classic[at10ms][0] / live[at10ms][0], 480.0 / 864.0 + 1.0 / 864.0, 0.01);
    EXPECT_LT (std::abs (classic[lastSample][0]), 0.002f * std::abs (live[lastSample][0]));
    EXPECT_GT (std::abs (live[lastSample][0]), 0.1f);

    // The ramp would reach 1 at sample 23136, and this loop ends at 23132. Before the ramp the
    // version must make no difference at all.
    for (std::size_t n = 1000; n < lastSample - 864 - 2; ++n)
        ASSERT_EQ (classic[n][0], live[n][0]) << n;
}

// The layer ends at 0.5 s, ahead of the sound at 1 s, with a fade of 0.1 s that lies before the
// end and not after it: from sample 19200 to 24000.
TEST_F (LayerChain, ExitFadeBeforeTheLayerEnd)
{
    settings.duration = 1.0;
    const auto input = [] (std::size_t n) { return sine (n, 100.0); };

    processor->prepare (fs);
    const auto open = zunor::test::render (*processor, settings, 0, 48000, input);

    layer().endSeconds = 0.5f;
    layer().exitFadeSeconds = 0.1f;
    processor->prepare (fs);
    const auto faded = zunor::test::render (*processor, settings, 0, 48000, input);

    // Halfway through the linear fade the level is half; after the end it is silence.
    const auto rms = [] (const std::vector<Frame>& frames, std::size_t from)
    { return std::sqrt (energy (frames, 0, from, from + 480) / 480.0); };

    // The window of 480 samples is one period of 100 Hz and is centred on 21600, the middle of the
    // fade, so the gain around it averages to about a half.
    EXPECT_NEAR (rms (faded, 21360) / rms (open, 21360), 0.5, 0.02);
    // Sample 10000 is well before the fade, where setting an end and a fade must leave the output
    // unchanged to the bit.
    EXPECT_EQ (rms (faded, 10000), rms (open, 10000));

    for (std::size_t n = 24000; n < faded.size(); ++n)
        ASSERT_EQ (faded[n][0], 0.0f) << n;
}

TEST_F (LayerChain, MetersFollowPeaksAndDecay)
{
    processor->prepare (fs);
    zunor::test::processAt (*processor, settings, { 0.8f, -0.25f }, 0.1);
    // The meter takes the larger magnitude of the two channels at once, without an attack time:
    // 0.8 against 0.25.
    EXPECT_FLOAT_EQ (processor->inputPeak, 0.8f);

    for (int n = 0; n < 12000; ++n)
        zunor::test::processAt (*processor, settings, { 0.0f, 0.0f }, 0.1 + (n + 1) / fs);

    // 12000 silent samples are one time constant, so 0.8 falls to about 0.294.
    EXPECT_NEAR (processor->inputPeak, 0.8f * std::exp (-1.0f), 1.0e-3f); // 250 ms
    EXPECT_LT (processor->outputPeak, 0.8f);
}

// Runs its own copy of the smoother beside the processor and compares the lanes after each sample.
// The comparison is exact, so the copy has to keep the same order of float operations as the
// chain.
TEST_F (LayerChain, LaneSmoothersGlideAndSnapSampleBySample)
{
    // Lanes spread over the whole smoother array, each with its target as
    // the settings give it.
    struct Watched
    {
        std::size_t lane;
        // A plain function pointer, so the lambdas that fill it cannot capture; they get the
        // layer's settings as an argument.
        float (*target) (const zunor::LayerSettings&);
    };

    const Watched watched[] {
        { zunor::laneMotion, [] (const zunor::LayerSettings& l) { return l.motion; } },
        { zunor::laneChorusRate, [] (const zunor::LayerSettings& l) { return std::clamp (l.chorusRate, 0.02f, 3.0f); } },
        { zunor::laneDelayTime, [] (const zunor::LayerSettings& l) { return std::clamp (l.delayTimeMs, 20.0f, 1200.0f); } },
        { zunor::laneReverbLowCut, [] (const zunor::LayerSettings& l) { return l.reverbLowCut; } },
        { zunor::laneLevel, [] (const zunor::LayerSettings& l) { return l.mute ? 0.0f : std::pow (10.0f, l.gain / 20.0f); } },
        { zunor::lanePan, [] (const zunor::LayerSettings& l) { return std::clamp (l.pan, -1.0f, 1.0f); } },
        { zunor::laneTrimLeft, [] (const zunor::LayerSettings& l) { return std::pow (10.0f, l.leftDb / 20.0f); } },
        { zunor::laneEffectTrims + 2 * zunor::trimWidth + 1, [] (const zunor::LayerSettings& l) { return std::pow (10.0f, l.width.rightDb / 20.0f); } },
        { zunor::laneEffectTrims + 2 * zunor::trimPulse, [] (const zunor::LayerSettings& l) { return std::pow (10.0f, l.pulse.leftDb / 20.0f); } },
    };

    const auto change = [this] (std::size_t n)
    {
        auto& l = layer();

        if (n == 700)
        {
            l.motion = 0.9f;
            l.chorusRate = 2.5f;
            l.delayTimeMs = 1000.0f;
            l.reverbLowCut = 300.0f;
            l.gain = 3.0f;
            l.pan = 0.7f;
            l.leftDb = -12.0f;
            l.width.rightDb = 4.0f;
            l.pulse.leftDb = -30.0f;
        }
        else if (n == 1000)
        {
            // New targets while the lanes are still gliding.
            l.chorusRate = 0.27f;
            // Outside the pan range, so the lane must head for the clamped -1. The delay time of 5
            // ms set later is likewise clamped, to 20 ms.
            l.pan = -2.0f;
            l.mute = true;
        }
        else if (n == 4000)
        {
            l.gain = -40.0f;
            l.mute = false;
            l.delayTimeMs = 5.0f;
        }
    };

    const auto factor = processor->smootherFactor;
    std::vector<float> expected (std::size (watched));

    for (std::size_t n = 0; n < 9000; ++n)
    {
        change (n);

        // Reset with no new setting, to show that it makes the lanes snap. The delay time is still
        // gliding from 1000 towards 20 ms at this point: 2000 samples are about 8.3 time
        // constants, which leaves it roughly a quarter of a millisecond away.
        if (n == 6000)
            processor->reset();

        zunor::test::processAt (*processor, settings, { 0.1f, -0.1f }, static_cast<double> (n) / fs);

        for (std::size_t k = 0; k < std::size (watched); ++k)
        {
            const auto target = watched[k].target (layer());
            auto& value = expected[k];

            // The lane jumps to its target on the first sample after a start or reset, and when it
            // is close enough. Close is relative for large targets and absolute below 1: within
            // 0.01 for a delay of 1000 ms, within 0.00001 for a muted level of 0. Otherwise the
            // distance shrinks by the factor.
            if (n == 0 || n == 6000 || std::abs (target - value) < std::max (std::abs (target), 1.0f) * 1.0e-5f)
                value = target;
            else
                value = (value - target) * factor + target;

            ASSERT_EQ (processor->lanes[watched[k].lane], value) << "lane " << watched[k].lane << " sample " << n;
        }
    }
}

// The coefficients are refreshed on a grid of 32 samples even while their effects are off. An
// effect switched on between two refreshes therefore starts with the values of the last one, not
// with stale ones and not with values computed at the switch.
TEST_F (LayerChain, EffectsSwitchedOnBetweenRefreshesUseTheLastRefresh)
{
    // The phaser and echo are off for the first refreshes, then come on at
    // sample 40, between the refreshes at 32 and 64.
    constexpr std::size_t switchAt = 40;
    // Set before the first sample, so the tone lane snaps to it and the refresh works from exactly
    // 2500 Hz.
    layer().delayToneHz = 2500.0f;

    // Stops short of sample 64, whose refresh would overwrite the coefficients under test.
    for (std::size_t n = 0; n < 48; ++n)
    {
        if (n == switchAt)
        {
            layer().phaser.amount = 0.6f;
            layer().delay.amount = 0.6f;
        }

        zunor::test::processAt (*processor, settings, { 0.2f, 0.1f }, static_cast<double> (n) / fs);
    }

    // The phaser phase of a never-moved rate follows the time: at the refresh of sample 32.
    auto reference = zunor::LayerProcessor::create();
    reference->prepare (fs);
    // The phase is the fraction of a cycle reached at 0.19 cycles per second. Refreshing at the
    // switch instead would give the phase of sample 40 and fail the comparison.
    zunor::updatePhaserCoefficients (*reference, 32.0 / fs * 0.19 - std::floor (32.0 / fs * 0.19));
    zunor::updateEchoToneCoefficient (*reference, 2500.0f);
    EXPECT_EQ (processor->phaserCoefficients, reference->phaserCoefficients);
    EXPECT_EQ (processor->echoToneCoefficient, reference->echoToneCoefficient);
}

TEST_F (LayerChain, EachChannelIsGatedAtItsOwnPhaseAndDepth)
{
    // The same input on both channels, so that a channel's gate is all that
    // tells it from the other. The reference gates both channels alike at
    // 0 dB; each case moves the left trim or the stereo phase away from it.
    struct Case
    {
        const char* name;
        bool pattern;
        float stereoPhase;
        float leftDb;
    };

    const Case cases[] {
        { "quieter left trim", false, 0.0f, -6.0f },
        { "left not gated", false, 0.0f, -200.0f },
        { "half a cycle apart", false, 0.5f, 0.0f },
        { "pattern, quieter left trim", true, 0.0f, -6.0f },
        { "pattern, left not gated", true, 0.0f, -200.0f },
        { "pattern, half a pulse apart", true, 0.5f, 0.0f },
    };

    const auto run = [&] (bool pattern, float stereoPhase, float leftDb)
    {
        auto& l = layer();
        // These settings are written again for each run, because the layer keeps what the previous
        // case left behind, including its pattern.
        l.pulse.amount = 0.8f;
        l.pulseStartHz = 3.0f;
        l.pulseShape = 0;
        l.pulseStereoPhase = stereoPhase;
        l.pulse.leftDb = leftDb;
        l.pulsePattern = {};
        l.pulsePattern.enabled = pattern;
        l.pulsePattern.count = 3;
        l.pulsePattern.steps[1].mode = 1;
        l.pulsePattern = zunor::sanitisePulsePattern (l.pulsePattern);
        processor->reset();
        // Starts afresh with each run, so the reference and the case under test hear the same
        // noise and can be compared exactly.
        zunor::test::Noise noise;
        return zunor::test::render (*processor, settings, 0, 24000, [&] (std::size_t)
                                    {
                                        const auto v = noise.next (0.5f);
                                        return Frame { v, v };
                                    });
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reference = run (c.pattern, 0.0f, 0.0f);
        const auto output = run (c.pattern, c.stereoPhase, c.leftDb);
        ASSERT_EQ (output.size(), reference.size());
        bool leftChanged = false;
        bool channelsDiffer = false;

        for (std::size_t n = 0; n < output.size(); ++n)
        {
            // The right channel depends on neither the left trim nor on
            // whether the left is gated at all.
            if (c.stereoPhase == 0.0f)
                ASSERT_EQ (output[n][1], reference[n][1]) << n;
            else
                ASSERT_EQ (output[n][0], reference[n][0]) << n;

            leftChanged = leftChanged || output[n][0] != reference[n][0];
            channelsDiffer = channelsDiffer || output[n][0] != output[n][1];
        }

        // Changing the left trim must alter the left channel. The stereo phase moves only the
        // right one, so there the left has to stay as it was, which the loop has already compared
        // frame by frame.
        EXPECT_EQ (leftChanged, c.stereoPhase == 0.0f);
        EXPECT_TRUE (channelsDiffer);
    }

    // Without either difference both channels are gated alike.
    const auto reference = run (false, 0.0f, 0.0f);

    for (std::size_t n = 0; n < reference.size(); ++n)
        ASSERT_EQ (reference[n][0], reference[n][1]) << n;
}

TEST_F (LayerChain, EachSettingMovesOnlyItsOwnLane)
{
    // Lanes are stepped four neighbours at a time: a setting wired to the
    // wrong slot of its group, or a group to the wrong lanes, shows here as
    // another lane moving, or none.
    struct Case
    {
        std::size_t lane;
        void (*change) (zunor::LayerSettings&);
    };

    // Effect trims lie in left/right pairs from laneEffectTrims on: the left of effect e is at 2 *
    // e, the right one slot further.
    const auto trimLane = [] (zunor::LayerTrimEffect effect, bool right)
    {
        return zunor::laneEffectTrims + 2 * static_cast<std::size_t> (effect) + (right ? 1 : 0);
    };

    const Case cases[] {
        { zunor::laneEmber, [] (zunor::LayerSettings& l) { l.ember.amount = 0.5f; } },
        { zunor::laneDistortion, [] (zunor::LayerSettings& l) { l.drive.amount = 0.5f; } },
        { zunor::laneChorus, [] (zunor::LayerSettings& l) { l.chorus.amount = 0.5f; } },
        { zunor::lanePhaser, [] (zunor::LayerSettings& l) { l.phaser.amount = 0.5f; } },
        { zunor::laneEcho, [] (zunor::LayerSettings& l) { l.delay.amount = 0.5f; } },
        { zunor::laneSpace, [] (zunor::LayerSettings& l) { l.space.amount = 0.5f; } },
        { zunor::laneWidth, [] (zunor::LayerSettings& l) { l.width.amount = 0.5f; } },
        { zunor::lanePulse, [] (zunor::LayerSettings& l) { l.pulse.amount = 0.5f; } },
        { zunor::laneMotion, [] (zunor::LayerSettings& l) { l.motion = 0.5f; } },
        { zunor::laneBrightness, [] (zunor::LayerSettings& l) { l.brightnessLinked = false; l.brightness = 0.2f; } },
        { zunor::laneChorusRate, [] (zunor::LayerSettings& l) { l.chorusRate = 1.5f; } },
        { zunor::laneChorusDepth, [] (zunor::LayerSettings& l) { l.chorusDepthMs = 8.0f; } },
        { zunor::lanePhaserRate, [] (zunor::LayerSettings& l) { l.phaserRate = 2.5f; } },
        { zunor::lanePhaserFeedback, [] (zunor::LayerSettings& l) { l.phaserFeedback = 0.6f; } },
        { zunor::laneDelayTime, [] (zunor::LayerSettings& l) { l.delayTimeMs = 800.0f; } },
        { zunor::laneDelaySpread, [] (zunor::LayerSettings& l) { l.delaySpread = 0.1f; } },
        { zunor::laneDelayRegen, [] (zunor::LayerSettings& l) { l.delayRegen = 0.7f; } },
        { zunor::laneDelayTone, [] (zunor::LayerSettings& l) { l.delayToneHz = 9000.0f; } },
        { zunor::laneDelayDuck, [] (zunor::LayerSettings& l) { l.delayDuck = 0.8f; } },
        { zunor::laneSynthCutoff, [] (zunor::LayerSettings& l) { l.synth.cutoff = 3000.0f; } },
        { zunor::laneSynthResonance, [] (zunor::LayerSettings& l) { l.synth.resonance = 0.9f; } },
        { zunor::laneSynthSweep, [] (zunor::LayerSettings& l) { l.synth.sweep = 3.0f; } },
        { zunor::laneReverbSize, [] (zunor::LayerSettings& l) { l.reverbSize = 0.1f; } },
        { zunor::laneReverbDecay, [] (zunor::LayerSettings& l) { l.reverbDecay = 9.0f; } },
        { zunor::laneReverbDamping, [] (zunor::LayerSettings& l) { l.reverbDamping = 0.9f; } },
        { zunor::laneReverbLowCut, [] (zunor::LayerSettings& l) { l.reverbLowCut = 400.0f; } },
        { zunor::laneReverbPreDelay, [] (zunor::LayerSettings& l) { l.reverbPreDelayMs = 80.0f; } },
        { zunor::laneReverbDry, [] (zunor::LayerSettings& l) { l.reverbDry = ! l.reverbDry; } },
        { zunor::lanePulseWidth, [] (zunor::LayerSettings& l) { l.pulseWidth = 0.2f; } },
        { zunor::lanePulseStereoPhase, [] (zunor::LayerSettings& l) { l.pulseStereoPhase = 0.25f; } },
        { zunor::laneResonance, [] (zunor::LayerSettings& l) { l.resonance.amount = 0.5f; } },
        { zunor::laneGainCurve, [] (zunor::LayerSettings& l) { l.gainCurve.linked = false; l.gainCurve.curve = { { 0.0f, 0.3f, 0, 0.0f } }; } },
        { zunor::laneLevel, [] (zunor::LayerSettings& l) { l.gain = -9.0f; } },
        { zunor::lanePan, [] (zunor::LayerSettings& l) { l.pan = 0.4f; } },
        { zunor::laneTrimLeft, [] (zunor::LayerSettings& l) { l.leftDb = -5.0f; } },
        { zunor::laneTrimRight, [] (zunor::LayerSettings& l) { l.rightDb = -5.0f; } },
        { trimLane (zunor::trimEmber, false), [] (zunor::LayerSettings& l) { l.ember.leftDb = -3.0f; } },
        { trimLane (zunor::trimEmber, true), [] (zunor::LayerSettings& l) { l.ember.rightDb = -3.0f; } },
        { trimLane (zunor::trimDrive, false), [] (zunor::LayerSettings& l) { l.drive.leftDb = -3.0f; } },
        { trimLane (zunor::trimDrive, true), [] (zunor::LayerSettings& l) { l.drive.rightDb = -3.0f; } },
        { trimLane (zunor::trimChorus, false), [] (zunor::LayerSettings& l) { l.chorus.leftDb = -3.0f; } },
        { trimLane (zunor::trimChorus, true), [] (zunor::LayerSettings& l) { l.chorus.rightDb = -3.0f; } },
        { trimLane (zunor::trimPhaser, false), [] (zunor::LayerSettings& l) { l.phaser.leftDb = -3.0f; } },
        { trimLane (zunor::trimPhaser, true), [] (zunor::LayerSettings& l) { l.phaser.rightDb = -3.0f; } },
        { trimLane (zunor::trimDelay, false), [] (zunor::LayerSettings& l) { l.delay.leftDb = -3.0f; } },
        { trimLane (zunor::trimDelay, true), [] (zunor::LayerSettings& l) { l.delay.rightDb = -3.0f; } },
        { trimLane (zunor::trimResonance, false), [] (zunor::LayerSettings& l) { l.resonance.leftDb = -3.0f; } },
        { trimLane (zunor::trimResonance, true), [] (zunor::LayerSettings& l) { l.resonance.rightDb = -3.0f; } },
        { trimLane (zunor::trimSpace, false), [] (zunor::LayerSettings& l) { l.space.leftDb = -3.0f; } },
        { trimLane (zunor::trimSpace, true), [] (zunor::LayerSettings& l) { l.space.rightDb = -3.0f; } },
        { trimLane (zunor::trimWidth, false), [] (zunor::LayerSettings& l) { l.width.leftDb = -3.0f; } },
        { trimLane (zunor::trimWidth, true), [] (zunor::LayerSettings& l) { l.width.rightDb = -3.0f; } },
        { trimLane (zunor::trimPulse, false), [] (zunor::LayerSettings& l) { l.pulse.leftDb = -3.0f; } },
        { trimLane (zunor::trimPulse, true), [] (zunor::LayerSettings& l) { l.pulse.rightDb = -3.0f; } },
    };

    // Every lane has a case but the release lane, which the release flag drives.
    EXPECT_EQ (std::size (cases) + 1, static_cast<std::size_t> (zunor::layerLaneCount));

    // A lane added to the chain fails the count above until it gets a case here. Each case starts
    // from plain settings and a reset, so a change made for one lane cannot carry into the next.
    for (const auto& c : cases)
    {
        settings = zunor::test::plainLayerSettings();
        processor->reset();

        // Lets the lanes settle on their targets. A lane still gliding would move by itself in the
        // next sample and be blamed on the setting under test.
        for (std::size_t n = 0; n < 200; ++n)
            zunor::test::processAt (*processor, settings, { 0.1f, -0.1f }, static_cast<double> (n) / fs);

        const auto before = processor->lanes;
        c.change (layer());
        // One sample is enough: the smoother takes its first step towards the new target at once.
        zunor::test::processAt (*processor, settings, { 0.1f, -0.1f }, 200.0 / fs);

        for (std::size_t lane = 0; lane < zunor::layerLaneCount; ++lane)
        {
            if (lane == c.lane)
                EXPECT_NE (processor->lanes[lane], before[lane]) << "lane " << c.lane << " does not follow its setting";
            else
                EXPECT_EQ (processor->lanes[lane], before[lane]) << "lane " << lane << " moved for lane " << c.lane;
        }
    }
}

TEST_F (LayerChain, CyclicPositionIsTheTimeSinceTheLayerStartInCycles)
{
    // Without a position from the caller, a cyclic layer stands at the
    // fraction of its cycle since its own start: the same output as when
    // the caller passes that position.
    struct Case
    {
        float start;
        double duration;
    };

    for (const auto& c : { Case { 0.0f, 2.0 }, Case { 0.37f, 2.0 }, Case { 0.0f, 0.01 }, Case { 0.25f, 0.01 } })
    {
        settings = zunor::test::plainLayerSettings();
        settings.duration = c.duration;
        layer().startSeconds = c.start;
        layer().gainCurve.linked = false;
        // This curve rises from 0.1 to 1 while the volume curve falls from 1 to 0.2, so the output
        // depends on the position. With flat curves a wrong position would go unnoticed.
        layer().gainCurve.curve = { { 0.0f, 0.1f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
        settings.volume.points = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.2f, 0, 0.0f } };

        // A fresh processor for each case, to match the other one, which is reset; the two may
        // differ in nothing but the position they are given.
        auto given = zunor::LayerProcessor::create();
        given->prepare (fs);
        processor->reset();

        for (std::size_t n = 0; n < 3000; ++n)
        {
            const auto t = static_cast<double> (n) / fs + static_cast<double> (c.start);
            // A cycle is taken to be at least 0.02 s long. With a duration of 0.01 it lasts 960
            // samples, so the 3000 samples wrap three times; with 2 s they cover only about 3 % of
            // one cycle. The start is subtracted from t again, since plain n / fs could differ in
            // the last bits and the outputs are compared exactly.
            const auto cycles = (t - static_cast<double> (c.start)) / std::max (c.duration, 0.02);
            const auto position = static_cast<float> (cycles - std::floor (cycles));
            const auto input = sine (n, 300.0);
            Frame own {}, passed {};
            // The last argument of -1 stands for no position given, so the layer works it out from
            // t and its start. With a start of 0.37 s the first sample is at position 0, not at
            // 0.37 / 2 = 0.185.
            zunor::processLayerSample (processor.get(), own.data(), input.data(), settings, 0, t, false, true, true, {}, 0.0f, -1.0f);
            zunor::processLayerSample (given.get(), passed.data(), input.data(), settings, 0, t, false, true, true, {}, 0.0f, position);
            ASSERT_EQ (own[0], passed[0]) << c.start << " " << n;
            ASSERT_EQ (own[1], passed[1]) << c.start << " " << n;
        }
    }
}
