#include "engine/layer/LayerEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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
