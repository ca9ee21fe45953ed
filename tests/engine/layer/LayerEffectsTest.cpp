#include "engine/layer/LayerEffects.h"

#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double twoPi = 6.283185307179586;

struct LayerEffectsStage : ::testing::Test
{
    void SetUp() override { processor->prepare (fs); }

    zunor::LayerProcessor::Handle processor = zunor::LayerProcessor::create();
};

float sineAt (std::size_t n, double hz, float amplitude)
{
    return amplitude * static_cast<float> (std::sin (twoPi * hz * static_cast<double> (n) / fs));
}
} // namespace

TEST (LayerEffects, EchoFeedbackFollowsRegeneration)
{
    for (const auto amount : { 0.1f, 0.5f, 1.0f })
    {
        const auto q = 0.28f * amount + 0.25f;
        EXPECT_EQ (zunor::echoFeedback (amount, -1.0f), 0.0f);
        EXPECT_FLOAT_EQ (zunor::echoFeedback (amount, 0.0f), q);
        EXPECT_FLOAT_EQ (zunor::echoFeedback (amount, 1.0f), 0.65f);
        EXPECT_FLOAT_EQ (zunor::echoFeedback (amount, -0.5f), 0.5f * q);
    }
}

TEST (LayerEffects, EchoTimesAtDefaultsAndOtherwise)
{
    EXPECT_EQ (zunor::echoDelaySeconds (0, 193.0f, 0.40414509f), 0.193);
    EXPECT_EQ (zunor::echoDelaySeconds (1, 193.0f, 0.40414509f), 0.271);
    EXPECT_NEAR (zunor::echoDelaySeconds (0, 250.0f, 0.2f), 0.25, 1.0e-9);
    EXPECT_NEAR (zunor::echoDelaySeconds (1, 250.0f, 0.2f), 0.3, 1.0e-7);
    EXPECT_NEAR (zunor::echoDelaySeconds (1, 193.0f, 0.3f), 0.193 * 1.3, 1.0e-7);
}

TEST_F (LayerEffectsStage, EchoOffKeepsItsLineFollowingTheInput)
{
    zunor::EchoParameters echo;
    echo.amount = 0.0f;
    constexpr std::size_t delay = 9264; // 193 ms
    constexpr std::size_t impulseAt = 15000;
    constexpr std::size_t switchOnAt = 20000;

    for (std::size_t n = 0; n < switchOnAt; ++n)
    {
        const auto x = n == impulseAt ? 1.0f : 0.0f;
        ASSERT_EQ (zunor::processEcho (*processor, 0, x, echo, 1.0f), x);
    }

    // Switched on later, the impulse still comes out 193 ms after it went in.
    echo.amount = 0.5f;
    std::vector<float> out;

    for (std::size_t n = switchOnAt; n < impulseAt + delay + 10; ++n)
        out.push_back (zunor::processEcho (*processor, 0, 0.0f, echo, 1.0f));

    const auto arrival = impulseAt + delay - switchOnAt;
    EXPECT_EQ (out[arrival - 1], 0.0f);
    EXPECT_FLOAT_EQ (out[arrival], 0.5f * 0.45f);
    EXPECT_EQ (out[arrival + 1], 0.0f);
}

TEST_F (LayerEffectsStage, EmberOnSilenceOnlySaturates)
{
    float pair[2] { 0.0f, 0.0f };

    for (int n = 0; n < 4800; ++n)
    {
        pair[0] = pair[1] = 0.0f;
        zunor::processEmber (*processor, pair, 0.8f, 1.0f, 1.0f);
        ASSERT_EQ (pair[0], 0.0f);
        ASSERT_EQ (pair[1], 0.0f);
    }

    for (const auto& band : processor->bandGains)
        EXPECT_FALSE (band.valid);

    // A quiet but present signal gets lifted above plain saturation.
    float quiet[2];
    float lifted = 0.0f;
    float plain = 0.0f;

    for (std::size_t n = 0; n < 9600; ++n)
    {
        quiet[0] = quiet[1] = sineAt (n, 1000.0, 0.002f);
        const auto in = quiet[0];
        zunor::processEmber (*processor, quiet, 0.8f, 1.0f, 1.0f);

        if (n >= 4800)
        {
            lifted += quiet[0] * quiet[0];
            plain += in * in;
        }
    }

    EXPECT_GT (lifted, plain * 1.5f);
}

TEST_F (LayerEffectsStage, DistortionLeavesTheLowEndAlone)
{
    const auto differenceRatio = [&] (double hz)
    {
        processor->reset();
        double in = 0.0;
        double diff = 0.0;

        for (std::size_t n = 0; n < 48000; ++n)
        {
            const auto x = sineAt (n, hz, 0.05f);
            float pair[2] { x, x };
            zunor::processDistortion (*processor, pair, 0.3f, 1.0f, 1.0f);

            if (n >= 24000)
            {
                in += static_cast<double> (x) * x;
                diff += static_cast<double> (pair[0] - x) * (pair[0] - x);
            }
        }

        return std::sqrt (diff / in);
    };

    // The shaper works on what is left above its 120 Hz low-passes.
    const auto high = differenceRatio (2000.0);
    EXPECT_GT (high, 0.2);
    EXPECT_LT (differenceRatio (10.0), 0.25 * high);
}

TEST_F (LayerEffectsStage, DistortionRestartsFromAResetOversampler)
{
    auto fresh = zunor::LayerProcessor::create();
    fresh->prepare (fs);

    for (std::size_t n = 0; n < 500; ++n)
    {
        float pair[2] { sineAt (n, 3000.0, 0.7f), sineAt (n, 700.0, 0.7f) };
        zunor::processDistortion (*processor, pair, 0.8f, 1.0f, 1.0f);
    }

    // Off for a while: the chain clears the flag; the low-passes are brought level by hand.
    processor->distortionActive = false;
    processor->distortionLowPass1 = fresh->distortionLowPass1;
    processor->distortionLowPass2 = fresh->distortionLowPass2;

    for (std::size_t n = 0; n < 200; ++n)
    {
        const auto x = sineAt (n, 1500.0, 0.6f);
        float a[2] { x, -x };
        float b[2] { x, -x };
        zunor::processDistortion (*processor, a, 0.8f, 1.0f, 1.0f);
        zunor::processDistortion (*fresh, b, 0.8f, 1.0f, 1.0f);
        ASSERT_EQ (a[0], b[0]) << n;
        ASSERT_EQ (a[1], b[1]) << n;
    }
}

TEST_F (LayerEffectsStage, DefaultChorusRateKeepsThePhaseOnTheTimeline)
{
    zunor::LayerSettings layer;
    layer.startSeconds = 0.5f;

    // A take started at the layer start and one started 2.3 s later agree at 2.8 s.
    auto late = zunor::LayerProcessor::create();
    late->prepare (fs);

    zunor::ModulationPhases phases;

    for (std::size_t n = 0; n <= static_cast<std::size_t> (2.3 * fs); ++n)
    {
        phases = zunor::modulationPhases (*processor, layer, 0.5 + static_cast<double> (n) / fs, 0.27f, 0.19f);
        zunor::advanceModulationPhases (*processor, phases);
        processor->firstSample = false;
    }

    const auto joined = zunor::modulationPhases (*late, layer, 0.5 + std::floor (2.3 * fs) / fs, 0.27f, 0.19f);
    EXPECT_NEAR (phases.chorus, joined.chorus, 1.0e-9);
    EXPECT_NEAR (phases.phaser, joined.phaser, 1.0e-9);
    EXPECT_NEAR (joined.chorus, std::fmod (std::floor (2.3 * fs) / fs * 0.27, 1.0), 1.0e-9);

    // Once the rate setting has moved, the running phase takes over.
    layer.chorusRate = 1.0f;
    const auto moved = zunor::modulationPhases (*processor, layer, 10.0, 1.0f, 0.19f);
    EXPECT_TRUE (processor->chorusRateMoved);
    EXPECT_EQ (moved.chorus, processor->chorusPhase);
    EXPECT_EQ (moved.chorusRate, 1.0);
}

TEST_F (LayerEffectsStage, PhaserFeedbackStaysBounded)
{
    zunor::updatePhaserCoefficients (*processor, 0.25);

    for (std::size_t n = 0; n < 48000; ++n)
    {
        const auto y = zunor::processPhaser (*processor, 0, n % 2 == 0 ? 100.0f : -100.0f, 1.0f, 0.75f, 1.0f);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LE (std::abs (processor->phaserFeedbackSample[0]), 8.0f);
    }
}

TEST_F (LayerEffectsStage, ChorusWritesItsLineEvenWhenOff)
{
    for (std::size_t n = 0; n < 1000; ++n)
        EXPECT_EQ (zunor::processChorus (*processor, 1, 0.25f, 0.0f, 5.0f, 0.0, 1.0f), 0.25f);

    EXPECT_EQ (processor->chorusLines[1].position, 1000u);
    EXPECT_EQ (processor->chorusLines[1].read (600.0), 0.25f);
    // On, a constant input through a full line gives no wet difference.
    EXPECT_FLOAT_EQ (zunor::processChorus (*processor, 1, 0.25f, 1.0f, 5.0f, 0.3, 1.0f), 0.25f);
}

TEST_F (LayerEffectsStage, RefreshedCoefficientsApplyWhenTheEffectNextRuns)
{
    auto reference = zunor::LayerProcessor::create();
    reference->prepare (fs);

    // Two refreshes while the phaser rests: its first sample uses the later one.
    zunor::schedulePhaserCoefficients (*processor, 0.1);
    zunor::schedulePhaserCoefficients (*processor, 0.62);
    zunor::updatePhaserCoefficients (*reference, 0.62);
    const auto before = processor->phaserCoefficients;
    zunor::processPhaser (*processor, 1, 0.3f, 0.5f, 0.2f, 1.0f);
    EXPECT_NE (processor->phaserCoefficients, before);
    EXPECT_EQ (processor->phaserCoefficients, reference->phaserCoefficients);

    // A silent echo keeps its coefficient; a playing one takes the last refresh.
    const auto toneBefore = processor->echoToneCoefficient;
    zunor::EchoParameters echo;
    zunor::scheduleEchoToneCoefficient (*processor, 900.0f);
    echo.amount = 0.0f;
    zunor::processEcho (*processor, 0, 0.2f, echo, 1.0f);
    EXPECT_EQ (processor->echoToneCoefficient, toneBefore);

    zunor::scheduleEchoToneCoefficient (*processor, 1500.0f);
    echo.amount = 0.5f;
    zunor::processEcho (*processor, 0, 0.2f, echo, 1.0f);
    zunor::updateEchoToneCoefficient (*reference, 1500.0f);
    EXPECT_EQ (processor->echoToneCoefficient, reference->echoToneCoefficient);
    EXPECT_NE (processor->echoToneCoefficient, toneBefore);
}

TEST (LayerEffects, SaturationTanhMatchesTanhWithinRounding)
{
    // Dense over the range where tanh bends, with the tiny and the saturated
    // ends included; relative to tanh in double.
    auto worst = 0.0;
    auto worstAt = 0.0f;

    for (auto x = -12.0f; x <= 12.0f; x += 0.000731f)
        for (const auto v : { x, x * 1.0e-3f })
        {
            const auto reference = std::tanh (static_cast<double> (v));
            const auto error = std::abs (static_cast<double> (zunor::saturationTanh (v)) - reference);
            const auto relative = reference != 0.0 ? error / std::abs (reference) : error;

            if (relative > worst)
            {
                worst = relative;
                worstAt = v;
            }
        }

    EXPECT_LT (worst, 5.0e-7) << "at " << worstAt;

    struct Case
    {
        float x;
        float expected;
    };

    for (const auto& c : { Case { 0.0f, 0.0f }, Case { -0.0f, -0.0f }, Case { 1.0e-30f, 1.0e-30f },
                           Case { 3.0e-4f, 3.0e-4f }, Case { 100.0f, 1.0f }, Case { -100.0f, -1.0f } })
    {
        const auto y = zunor::saturationTanh (c.x);
        EXPECT_NEAR (y, c.expected, 5.0e-7f * std::abs (c.expected)) << c.x;
        EXPECT_EQ (std::signbit (y), std::signbit (c.expected)) << c.x;
        EXPECT_EQ (zunor::saturationTanh (-c.x), -y) << c.x;
    }

    EXPECT_NEAR (zunor::saturationTanh (std::numeric_limits<float>::infinity()), 1.0f, 5.0e-7f);
    EXPECT_NEAR (zunor::saturationTanh (-std::numeric_limits<float>::infinity()), -1.0f, 5.0e-7f);
    EXPECT_TRUE (std::isnan (zunor::saturationTanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (LayerEffects, DistortionOversamplerMatchesTheJuceOversampler)
{
    // The distortion's own oversampler against the JUCE one it stands in for
    // (the path taken when the design does not fit), sample for sample and
    // bit for bit: loud material, material that sits around the level where
    // filter states snap to zero, and a loud burst dying into silence, with
    // the stage switched off and on again on the way.
    struct Case
    {
        const char* name;
        double rate;
        float drive;
        float amplitude;
        std::size_t silentFrom;
    };

    for (const auto& c : { Case { "loud", 48000.0, 0.8f, 0.7f, 0 }, Case { "light drive", 96000.0, 0.1f, 0.4f, 0 },
                           Case { "near the snap level", 48000.0, 0.5f, 3.0e-8f, 0 },
                           Case { "dying into silence", 44100.0, 1.0f, 0.9f, 1500 } })
    {
        auto fast = zunor::LayerProcessor::create();
        auto reference = zunor::LayerProcessor::create();
        fast->prepare (c.rate);
        reference->prepare (c.rate);
        ASSERT_TRUE (fast->distortionOversampler.ready) << c.name;
        reference->distortionOversampler.ready = false;

        std::uint32_t noise = 12345u;

        for (std::size_t n = 0; n < 9000; ++n)
        {
            noise = noise * 1664525u + 1013904223u;
            const auto white = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
            const auto t = static_cast<double> (n) / c.rate;
            const auto level = (c.silentFrom > 0 && n >= c.silentFrom) ? 0.0f : c.amplitude;
            const float x[2] { level * static_cast<float> (0.6 * std::sin (twoPi * 3100.0 * t) + 0.4 * white),
                               level * static_cast<float> (std::sin (twoPi * 440.0 * t)) };

            // The chain clears the flag on samples it skips the stage.
            if (n % 3000 == 2999)
                fast->distortionActive = reference->distortionActive = false;

            float a[2] { x[0], x[1] };
            float b[2] { x[0], x[1] };
            zunor::processDistortion (*fast, a, c.drive, 1.0f, 0.7f);
            zunor::processDistortion (*reference, b, c.drive, 1.0f, 0.7f);
            ASSERT_EQ (a[0], b[0]) << c.name << " at " << n;
            ASSERT_EQ (a[1], b[1]) << c.name << " at " << n;
        }
    }
}

// The ember's allpasses run on kept taps; with the taps switched off they take
// the line's own read, and both must give the same output bit for bit, over
// the first fill, the wraps and a reset, at any rate.
TEST (LayerEffects, EmberOnKeptTapsMatchesTheLineRead)
{
    for (const auto rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 37913.7 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        auto kept = zunor::LayerProcessor::create();
        auto plain = zunor::LayerProcessor::create();
        kept->prepare (rate);
        plain->prepare (rate);

        for (auto& tap : plain->emberAllpassTaps)
            tap.fixed = false;

        const auto length = kept->emberAllpasses[1].length();

        // At the usual rates the kept taps are what runs.
        if (rate == 44100.0 || rate == 48000.0 || rate == 96000.0)
            for (const auto& tap : kept->emberAllpassTaps)
                EXPECT_TRUE (tap.fixed);

        for (int take = 0; take < 2; ++take)
        {
            kept->reset();
            plain->reset();

            for (std::size_t n = 0; n < 3 * length; ++n)
            {
                const auto x = static_cast<float> (std::sin (0.37 * static_cast<double> (n)) * 0.3 + std::sin (0.011 * static_cast<double> (n)) * 0.4);
                float a[2] { x, -0.5f * x };
                float b[2] { x, -0.5f * x };
                zunor::processEmber (*kept, a, 0.7f, 1.0f, 0.8f);
                zunor::processEmber (*plain, b, 0.7f, 1.0f, 0.8f);
                ASSERT_EQ (std::memcmp (a, b, sizeof (a)), 0) << "take " << take << ", sample " << n;
            }
        }
    }
}

namespace
{
// What a later frame of the ember or the distortion reads, as raw bits.
std::vector<float> emberAndDistortionState (const zunor::LayerProcessor& p)
{
    std::vector<float> bits;
    const auto add = [&bits] (const void* data, std::size_t bytes)
    {
        std::vector<float> values (bytes / sizeof (float));
        std::memcpy (values.data(), data, values.size() * sizeof (float));
        bits.insert (bits.end(), values.begin(), values.end());
    };

    add (p.emberLowState.data(), sizeof (p.emberLowState));
    add (p.emberHighState.data(), sizeof (p.emberHighState));
    add (p.bandEnvelopes.data(), sizeof (p.bandEnvelopes));
    add (&p.bloomState, sizeof (p.bloomState));

    for (const auto* cache : { &p.bandGains[0], &p.bandGains[1], &p.bandGains[2], &p.emberMakeup })
    {
        add (&cache->decibelBits, sizeof (cache->decibelBits));
        add (&cache->gain, sizeof (cache->gain));
        bits.push_back (cache->valid ? 1.0f : 0.0f);
    }

    for (const auto& line : p.emberAllpasses)
    {
        add (line.samples.data(), line.samples.size() * sizeof (float));
        bits.push_back (static_cast<float> (line.position));
        bits.push_back (line.filled ? 1.0f : 0.0f);
    }

    add (p.distortionLowPass1.data(), sizeof (p.distortionLowPass1));
    add (p.distortionLowPass2.data(), sizeof (p.distortionLowPass2));
    bits.push_back (p.distortionActive ? 1.0f : 0.0f);
    add (&p.distortionOversampler.stages, sizeof (p.distortionOversampler.stages));
    return bits;
}
} // namespace

// The run forms against the chain's use of the single-frame forms: the
// effect on every frame whose amount is above the threshold, the others
// left alone (the distortion's flag cleared there, so that it starts again
// from a reset oversampler), bit for bit in output and state however the
// frames are cut into runs: with the ember's kept taps or its lines' own
// reads, and with the distortion on its own oversampler or on the JUCE one.
TEST (LayerEffects, RunFormsMatchTheSingleFrameForms)
{
    struct Case
    {
        const char* name;
        double rate;
        int run;
        bool gaps;
        bool lineReads;
        bool juceOversampler;
        // Fading to silence takes the ember's bands through their whole
        // boost range and below the level where the lift fades out.
        bool fading = false;
    };

    for (const auto& c : { Case { "steady", 48000.0, 64, false, false, false },
                           Case { "with gaps, odd runs", 44100.0, 37, true, false, false },
                           Case { "long runs", 96000.0, 700, true, false, false },
                           Case { "one frame a run", 48000.0, 1, true, false, false },
                           // Pieces shorter than a vector, and one frame past it.
                           Case { "runs of seven", 48000.0, 7, true, false, false },
                           Case { "runs of nine", 48000.0, 9, true, false, false },
                           Case { "line reads", 22050.0, 64, true, true, false },
                           Case { "JUCE oversampler", 48000.0, 50, true, false, true },
                           Case { "fading to silence, odd runs", 48000.0, 45, true, false, false, true },
                           // The ember's first tap lies nearer than a piece is long.
                           Case { "low rate, long runs", 8000.0, 700, true, false, false } })
    {
        SCOPED_TRACE (c.name);
        auto single = zunor::LayerProcessor::create();
        auto runs = zunor::LayerProcessor::create();

        for (auto* p : { single.get(), runs.get() })
        {
            p->prepare (c.rate);

            if (c.lineReads)
                for (auto& tap : p->emberAllpassTaps)
                    tap.fixed = false;

            if (c.juceOversampler)
                p->distortionOversampler.ready = false;
        }

        constexpr int frames = 5000;
        std::vector<float> pairs (2 * frames), amounts (frames), drives (frames), trimLefts (frames), trimRights (frames);
        std::uint32_t noise = 24680u;

        for (int f = 0; f < frames; ++f)
        {
            const auto i = static_cast<std::size_t> (f);
            noise = noise * 1664525u + 1013904223u;
            const auto white = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
            const auto level = c.fading ? static_cast<float> (std::exp (-12.0 * f / frames)) : 1.0f;
            pairs[2 * i] = level * (0.3f * white + sineAt (i, 1700.0, 0.4f));
            pairs[2 * i + 1] = level * (sineAt (i, 90.0, 0.5f) - 0.2f * white);
            amounts[i] = 0.5f + 0.4f * static_cast<float> (std::sin (0.0021 * f));
            drives[i] = 0.45f + 0.4f * static_cast<float> (std::cos (0.0013 * f));
            trimLefts[i] = 1.0f;
            trimRights[i] = f < frames / 2 ? 0.8f : 1.25f;

            // Stretches off, at the threshold itself and just above it.
            if (c.gaps && (f / 400) % 3 == 1)
            {
                amounts[i] = f % 2 == 0 ? 0.0f : zunor::effectThreshold;
                drives[i] = f % 5 == 0 ? 1.1e-6f : 0.0f;
            }
        }

        auto expected = pairs;

        for (int f = 0; f < frames; ++f)
        {
            const auto i = static_cast<std::size_t> (f);
            auto* pair = expected.data() + 2 * i;

            if (amounts[i] > zunor::effectThreshold)
                zunor::processEmber (*single, pair, amounts[i], trimLefts[i], trimRights[i]);

            if (drives[i] > zunor::effectThreshold)
                zunor::processDistortion (*single, pair, drives[i], trimLefts[i], trimRights[i]);
            else
                single->distortionActive = false;
        }

        for (int first = 0; first < frames; first += c.run)
        {
            const auto n = std::min (c.run, frames - first);
            const auto i = static_cast<std::size_t> (first);
            zunor::processEmberRun (*runs, pairs.data() + 2 * i, amounts.data() + i, trimLefts.data() + i, trimRights.data() + i, n);
            zunor::processDistortionRun (*runs, pairs.data() + 2 * i, drives.data() + i, trimLefts.data() + i, trimRights.data() + i, n);
        }

        EXPECT_TRUE (zunor::test::sameBits (pairs, expected));
        EXPECT_TRUE (zunor::test::sameBits (emberAndDistortionState (*runs), emberAndDistortionState (*single)));
    }
}

// The phaser's run form against the chain's per-frame use: refreshes noted
// on their frames (also while the phaser rests, to apply when it next
// plays), both channels where the amount is above the threshold.
TEST (LayerEffects, PhaserRunMatchesTheSingleFrameForm)
{
    struct Case
    {
        const char* name;
        int run;
        bool gaps;
        // Loud enough, the feedback sample meets its limits.
        float level = 1.0f;
    };

    for (const auto& c : { Case { "steady", 64, false }, Case { "with gaps, odd runs", 45, true }, Case { "one frame a run", 1, true },
                           Case { "one long run", 4000, true }, Case { "loud, odd runs", 45, true, 40.0f } })
    {
        SCOPED_TRACE (c.name);
        auto single = zunor::LayerProcessor::create();
        auto runs = zunor::LayerProcessor::create();
        single->prepare (fs);
        runs->prepare (fs);

        constexpr int frames = 4000;
        std::vector<float> pairs (2 * frames), amounts (frames), feedbacks (frames), trimLefts (frames), trimRights (frames);
        std::vector<double> phases (frames);
        // std::vector<bool> packs its bits; the run form reads plain bools.
        auto refreshes = std::make_unique<bool[]> (frames);

        for (int f = 0; f < frames; ++f)
        {
            const auto i = static_cast<std::size_t> (f);
            pairs[2 * i] = c.level * (sineAt (i, 2300.0, 0.6f) + sineAt (i, 310.0, 0.3f));
            pairs[2 * i + 1] = c.level * sineAt (i, 700.0, -0.5f);
            amounts[i] = 0.5f + 0.45f * static_cast<float> (std::sin (0.003 * f));
            feedbacks[i] = 0.75f * static_cast<float> (f % 1000) / 1000.0f;
            trimLefts[i] = 0.9f;
            trimRights[i] = 1.1f;
            refreshes[i] = f == 0 || f % 32 == 0;
            phases[i] = std::fmod (0.19 * f / fs + 0.37, 1.0);

            if (c.gaps && (f / 150) % 4 == 2)
                amounts[i] = f % 2 == 0 ? 0.0f : zunor::effectThreshold;
        }

        auto expected = pairs;
        auto limited = false;

        for (std::size_t i = 0; i < static_cast<std::size_t> (frames); ++i)
        {
            if (refreshes[i])
                zunor::schedulePhaserCoefficients (*single, phases[i]);

            if (amounts[i] > zunor::effectThreshold)
            {
                expected[2 * i] = zunor::processPhaser (*single, 0, expected[2 * i], amounts[i], feedbacks[i], trimLefts[i]);
                expected[2 * i + 1] = zunor::processPhaser (*single, 1, expected[2 * i + 1], amounts[i], feedbacks[i], trimRights[i]);

                for (const auto fed : single->phaserFeedbackSample)
                    limited = limited || std::abs (fed) == 8.0f;
            }
        }

        EXPECT_EQ (limited, c.level > 1.0f);

        for (int first = 0; first < frames; first += c.run)
        {
            const auto i = static_cast<std::size_t> (first);
            zunor::processPhaserRun (*runs, pairs.data() + 2 * i, amounts.data() + i, feedbacks.data() + i, trimLefts.data() + i,
                                     trimRights.data() + i, refreshes.get() + i, phases.data() + i, std::min (c.run, frames - first));
        }

        EXPECT_TRUE (zunor::test::sameBits (pairs, expected));
        EXPECT_EQ (runs->phaserCoefficients, single->phaserCoefficients);
        EXPECT_EQ (std::memcmp (&runs->phaserStates, &single->phaserStates, sizeof (single->phaserStates)), 0);
        EXPECT_EQ (std::memcmp (&runs->phaserFeedbackSample, &single->phaserFeedbackSample, sizeof (single->phaserFeedbackSample)), 0);
        EXPECT_EQ (runs->phaserCoefficientsPending, single->phaserCoefficientsPending);
        EXPECT_EQ (runs->pendingPhaserPhase, single->pendingPhaserPhase);
    }
}

namespace
{
// A line's whole state, for comparing two processors' lines bit for bit.
std::vector<float> lineState (const zunor::StampedDelayLine& line)
{
    std::vector<float> bits (line.samples);
    bits.push_back (static_cast<float> (line.position));
    bits.push_back (line.filled ? 1.0f : 0.0f);

    for (std::size_t i = 0; i < line.samples.size(); ++i)
        if (line.stamps[i] == line.generation)
            bits.push_back (static_cast<float> (i));

    return bits;
}
} // namespace

// The chorus and echo run forms against the chain's per-frame use, bit for
// bit in output and state however the frames are cut into runs: on lines
// still filling and full ones, with stretches off, with a chorus deep
// enough to read inside the run (frame by frame then) and an echo whose
// time moves (no block read then) or holds.
TEST (LayerEffects, ChorusAndEchoRunsMatchTheSingleFrameForms)
{
    struct Case
    {
        const char* name;
        double rate;
        int run;
        bool gaps;
        float depthMs;
        bool movingTime;
    };

    for (const auto& c : { Case { "steady", 48000.0, 64, false, 5.0f, false },
                           Case { "with gaps, odd runs", 44100.0, 37, true, 3.5f, false },
                           Case { "long runs", 96000.0, 700, true, 5.0f, false },
                           Case { "one frame a run", 48000.0, 1, true, 5.0f, false },
                           Case { "deep chorus, moving echo time", 22050.0, 64, true, 11.9f, true },
                           Case { "low rate, short lines", 2000.0, 50, true, 8.0f, false } })
    {
        SCOPED_TRACE (c.name);
        auto single = zunor::LayerProcessor::create();
        auto runs = zunor::LayerProcessor::create();
        single->prepare (c.rate);
        runs->prepare (c.rate);

        // Long enough for the echo lines to fill and wrap at the lowest rate.
        const auto frames = static_cast<int> (2.5 * c.rate);
        const auto count = static_cast<std::size_t> (frames);
        std::vector<float> pairs (2 * count), amounts (count), depths (count), trimLefts (count), trimRights (count);
        std::vector<float> echoAmounts (count), times (count), spreads (count), regens (count), ducks (count), levels (count),
            tones (count);
        std::vector<double> phases (count);
        // std::vector<bool> packs its bits; the run form reads plain bools.
        auto refreshes = std::make_unique<bool[]> (count);
        std::uint32_t noise = 13579u;

        for (std::size_t i = 0; i < count; ++i)
        {
            const auto f = static_cast<double> (i);
            noise = noise * 1664525u + 1013904223u;
            const auto white = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
            pairs[2 * i] = 0.4f * white + sineAt (i, 440.0, 0.3f);
            pairs[2 * i + 1] = sineAt (i, 130.0, 0.6f) - 0.1f * white;
            amounts[i] = 0.5f + 0.4f * static_cast<float> (std::sin (0.0017 * f));
            depths[i] = c.depthMs;
            phases[i] = std::fmod (0.27 * f / c.rate + 0.81, 1.0);
            trimLefts[i] = 1.0f;
            trimRights[i] = i < count / 2 ? 0.7f : 1.3f;
            echoAmounts[i] = 0.45f + 0.3f * static_cast<float> (std::cos (0.0009 * f));
            times[i] = c.movingTime ? 150.0f + 60.0f * static_cast<float> (std::sin (0.0004 * f)) : 193.0f;
            spreads[i] = i < count / 3 ? 0.40414509f : 0.25f;
            regens[i] = static_cast<float> (i % 3000) / 1500.0f - 1.0f;
            ducks[i] = 0.5f;
            levels[i] = 0.2f + 0.2f * static_cast<float> (std::sin (0.01 * f));
            refreshes[i] = i == 0 || i % 32 == 0;
            tones[i] = 2000.0f + 1500.0f * static_cast<float> (std::sin (0.0002 * f));

            // Stretches off, at the threshold itself and just above it.
            if (c.gaps && (i / 300) % 4 == 2)
            {
                amounts[i] = i % 2 == 0 ? 0.0f : zunor::effectThreshold;
                echoAmounts[i] = i % 5 == 0 ? 1.1e-6f : 0.0f;
            }
        }

        auto expected = pairs;

        for (std::size_t i = 0; i < count; ++i)
        {
            auto* pair = expected.data() + 2 * i;
            pair[0] = zunor::processChorus (*single, 0, pair[0], amounts[i], depths[i], phases[i], trimLefts[i]);
            pair[1] = zunor::processChorus (*single, 1, pair[1], amounts[i], depths[i], phases[i], trimRights[i]);

            if (refreshes[i])
                zunor::scheduleEchoToneCoefficient (*single, tones[i]);

            zunor::EchoParameters echo;
            echo.amount = echoAmounts[i];
            echo.timeMs = times[i];
            echo.spread = spreads[i];
            echo.regen = regens[i];
            echo.duck = ducks[i];
            single->levelEnvelope = levels[i];
            pair[0] = zunor::processEcho (*single, 0, pair[0], echo, trimRights[i]);
            pair[1] = zunor::processEcho (*single, 1, pair[1], echo, trimLefts[i]);
        }

        for (int first = 0; first < frames; first += c.run)
        {
            const auto n = std::min (c.run, frames - first);
            const auto i = static_cast<std::size_t> (first);
            zunor::processChorusRun (*runs, pairs.data() + 2 * i, amounts.data() + i, depths.data() + i, phases.data() + i,
                                     trimLefts.data() + i, trimRights.data() + i, n);
            const zunor::EchoFrames echo { echoAmounts.data() + i, times.data() + i, spreads.data() + i, regens.data() + i,
                                           ducks.data() + i, levels.data() + i, trimRights.data() + i, trimLefts.data() + i,
                                           refreshes.get() + i, tones.data() + i };
            zunor::processEchoRun (*runs, pairs.data() + 2 * i, echo, n);
        }

        EXPECT_TRUE (zunor::test::sameBits (pairs, expected));

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_TRUE (zunor::test::sameBits (lineState (runs->chorusLines[ch]), lineState (single->chorusLines[ch])));
            EXPECT_TRUE (zunor::test::sameBits (lineState (runs->echoLines[ch]), lineState (single->echoLines[ch])));
        }

        EXPECT_EQ (std::memcmp (&runs->echoToneState, &single->echoToneState, sizeof (single->echoToneState)), 0);
        EXPECT_EQ (runs->echoToneCoefficient, single->echoToneCoefficient);
        EXPECT_EQ (runs->echoToneCoefficientPending, single->echoToneCoefficientPending);
        EXPECT_EQ (runs->levelEnvelope, single->levelEnvelope);
    }
}
