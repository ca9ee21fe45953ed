#include "engine/layer/LayerReverb.h"

#include "support/AllocationCounter.h"
#include "ReverbLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    using Lanes = test::ReverbLanes;

    struct Runner
    {
        LayerReverb reverb;
        LayerSettings layer;
        Lanes lanes;
        std::uint64_t counter = 0;

        Runner()
        {
            reverb.prepare (rate);
        }

        void reset()
        {
            reverb.reset();
            counter = 0;
        }

        std::array<float, 2> step (float left, float right)
        {
            const float input[2] { left, right };
            float out[2] {};
            reverb.process (out, input, layer, lanes.size, lanes.decay, lanes.damping, lanes.lowCut, lanes.predelayMs, counter++);
            return { out[0], out[1] };
        }

        // Left and right interleaved into two vectors.
        void run (int samples, const std::function<float (int)>& input, std::vector<float>& left, std::vector<float>& right)
        {
            for (int n = 0; n < samples; ++n)
            {
                const auto x = input (n);
                const auto y = step (x, 0.5f * x);
                left.push_back (y[0]);
                right.push_back (y[1]);
            }
        }
    };

    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;

        for (auto i = from; i < to; ++i)
            sum += (double) x[i] * x[i];

        return std::sqrt (sum / (double) (to - from));
    }

    float noise (int n)
    {
        auto state = (std::uint32_t) n * 2654435761u + 7419u;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
    }
} // namespace

TEST (LayerReverbTest, TailDecaysAtItsDecayTime)
{
    for (const auto decay : { 1.0f, 3.0f })
    {
        Runner runner;
        runner.lanes.decay = decay;
        const auto burst = (int) (0.05 * rate);
        std::vector<float> left, right;
        runner.run ((int) ((0.3 + decay) * rate), [burst] (int n) { return n < burst ? noise (n) : 0.0f; }, left, right);

        // Windows of 200 ms along the tail, each quieter than the one before.
        const auto window = (size_t) (0.2 * rate);
        const auto tailStart = (size_t) (0.2 * rate);
        auto previous = rms (left, tailStart, tailStart + window);
        EXPECT_GT (previous, 1.0e-3);

        for (auto from = tailStart + window; from + window <= left.size(); from += window)
        {
            const auto level = rms (left, from, from + window);
            EXPECT_LT (level, previous) << decay << " s at " << (double) from / rate;
            previous = level;
        }

        // About 60 dB per decay time, read over the second half of the tail.
        const auto t1 = tailStart;
        const auto t2 = tailStart + (size_t) (0.5 * decay * rate);
        const auto dropDb = 20.0 * std::log10 (rms (left, t2, t2 + window) / rms (left, t1, t1 + window));
        EXPECT_NEAR (dropDb, -30.0, 5.0) << decay;
    }
}

TEST (LayerReverbTest, NonFiniteInputNeverLeavesOrPoisonsTheReverb)
{
    Runner runner;
    runner.layer.reverbEarly = 1.0f;
    runner.layer.reverbMotion = 1.0f;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (int n = 0; n < 4800; ++n)
    {
        const auto x = n % 3 == 0 ? nan : (n % 3 == 1 ? inf : -inf);
        const auto y = runner.step (x, noise (n));
        ASSERT_TRUE (std::isfinite (y[0]) && std::isfinite (y[1])) << n;
    }

    // An impulse afterwards still makes a finite, audible tail.
    std::vector<float> left, right;
    runner.run ((int) (0.5 * rate), [] (int n) { return n == 0 ? 1.0f : 0.0f; }, left, right);

    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;

    EXPECT_GT (rms (left, 0, left.size()), 1.0e-4);
}

TEST (LayerReverbTest, SilenceAfterResetIsExactlySilentWithoutAllocating)
{
    Runner runner;
    runner.layer.reverbEarly = 1.0f;
    runner.layer.reverbMotion = 0.5f;
    std::vector<float> left, right;
    left.reserve ((size_t) rate);
    right.reserve ((size_t) rate);
    runner.run ((int) (0.5 * rate), [] (int n) { return noise (n); }, left, right);
    ASSERT_GT (rms (left, left.size() - 1000, left.size()), 1.0e-3);

    test::AllocationCounter counter;
    runner.reset();

    for (int n = 0; n < (int) rate; ++n)
    {
        const auto y = runner.step (0.0f, 0.0f);
        ASSERT_EQ (y[0], 0.0f) << n;
        ASSERT_EQ (y[1], 0.0f) << n;
    }

    for (int n = 0; n < 4800; ++n)
        runner.step (noise (n), noise (n + 1));

    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (LayerReverbTest, ASecondTakeRepeatsTheFirstAcrossTheLinesWrap)
{
    // Longer than the network lines, so every line goes round once; the tail
    // carries on at its level past the wrap, and after a reset the same
    // input gives the same output sample for sample.
    for (const auto motion : { 0.0f, 0.4f })
    {
        Runner runner;
        runner.layer.reverbMotion = motion;
        runner.lanes.decay = 6.0f;
        const auto samples = (int) (1.4 * rate);
        std::vector<float> left, right, againLeft, againRight;
        runner.run (samples, [] (int n) { return noise (n); }, left, right);
        runner.reset();
        runner.run (samples, [] (int n) { return noise (n); }, againLeft, againRight);

        ASSERT_EQ (left, againLeft) << motion;
        ASSERT_EQ (right, againRight) << motion;

        // Just past the wrap the reads reach back into the previous round.
        const auto before = rms (left, (size_t) (0.9 * rate), (size_t) (0.98 * rate));
        const auto after = rms (left, (size_t) (1.001 * rate), (size_t) (1.08 * rate));
        EXPECT_GT (after, 0.7 * before) << motion;
        EXPECT_LT (after, 1.4 * before) << motion;
    }
}

TEST (LayerReverbTest, EveryLineFitsAtTheLongestSettings)
{
    for (int style = 0; style <= 6; ++style)
    {
        Runner runner;
        runner.layer.reverbStyle = style;
        runner.layer.reverbScale = 4.0f;
        runner.lanes.size = 1.0f;
        runner.lanes.decay = 0.2f;
        runner.step (0.0f, 0.0f);

        for (size_t j = 0; j < LayerReverb::numLines; ++j)
        {
            EXPECT_LT (runner.reverb.lengths[j], 0.9 * rate) << style << " " << j;
            EXPECT_LE (runner.reverb.lengths[j], (double) runner.reverb.networkLines[j].length() - 2.0);
            EXPECT_GT (runner.reverb.gains[j], 0.0f);
            EXPECT_LT (runner.reverb.gains[j], 1.0f);
        }
    }
}

TEST (LayerReverbTest, PreparedLineSizesFollowTheRate)
{
    LayerReverb reverb;
    reverb.prepare (8000.0);
    EXPECT_EQ (reverb.predelayLines[0].length(), 6804u);
    EXPECT_EQ (reverb.diffuserLines[7].length(), 524u);
    EXPECT_EQ (reverb.networkLines[3].length(), 8004u);

    reverb.prepare (96000.0);
    EXPECT_EQ (reverb.predelayLines[1].length(), 81604u);
    EXPECT_EQ (reverb.networkLines[0].length(), 96004u);
}

TEST (LayerReverbTest, StyleReshapesTheNetwork)
{
    Runner plain;
    Runner cathedral;
    cathedral.layer.reverbStyle = 5;
    plain.step (0.0f, 0.0f);
    cathedral.step (0.0f, 0.0f);

    // Line 5 of the cathedral is 1.24 times as long.
    EXPECT_NEAR (cathedral.reverb.lengths[5] / plain.reverb.lengths[5], 1.24, 1.0e-9);
    EXPECT_NEAR (plain.reverb.lengths[0], (1.5 * 0.65f + 0.65) * 0.0297 * rate, 1.0e-3);
}

TEST (LayerReverbTest, WidthZeroIsMono)
{
    Runner runner;
    runner.layer.reverbWidth = 0.0f;
    std::vector<float> left, right;
    runner.run ((int) (0.3 * rate), [] (int n) { return noise (n); }, left, right);

    EXPECT_GT (rms (left, 0, left.size()), 1.0e-3);

    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i], right[i]) << i;
}

TEST (LayerReverbTest, EarlyReflectionsArriveBeforeTheNetwork)
{
    // With no predelay the shortest network line is about 48 ms, the first tap 9 ms.
    const auto window = (size_t) (0.03 * rate);

    for (const auto early : { 0.0f, 1.0f })
    {
        Runner runner;
        runner.layer.reverbEarly = early;
        runner.lanes.predelayMs = 0.0f;
        std::vector<float> left, right;
        runner.run ((int) window, [] (int n) { return n == 0 ? 1.0f : 0.0f; }, left, right);

        if (early == 0.0f)
            EXPECT_EQ (rms (left, 0, window), 0.0);
        else
            EXPECT_GT (rms (left, 0, window), 1.0e-3);
    }
}

TEST (LayerReverbTest, VanishingTailMotionSoundsExactlyLikeNone)
{
    // A motion so small that it moves no delay by a single bit takes the
    // moving reads; they must land where the still network reads, also
    // while the size and decay move and the network refreshes.
    Runner still;
    Runner moving;
    moving.layer.reverbMotion = 1.0e-30f;

    for (int n = 0; n < 20000; ++n)
    {
        for (auto* runner : { &still, &moving })
        {
            runner->lanes.size = 0.3f + 0.05f * static_cast<float> ((n / 700) % 9);
            runner->lanes.decay = 1.0f + 0.25f * static_cast<float> ((n / 1100) % 7);
        }

        const auto a = still.step (noise (n), noise (n + 3));
        const auto b = moving.step (noise (n), noise (n + 3));
        ASSERT_EQ (a[0], b[0]) << n;
        ASSERT_EQ (a[1], b[1]) << n;
    }
}

TEST (LayerReverbTest, LinesKeepTheirContentWhileNotRun)
{
    // The chain stops calling the reverb while its send is 0; a later call
    // plays what was already in the lines.
    Runner runner;
    std::vector<float> left, right;
    runner.run ((int) (0.1 * rate), [] (int n) { return noise (n); }, left, right);

    runner.counter += (std::uint64_t) (0.2 * rate); // samples the chain processed without the reverb

    std::vector<float> laterLeft, laterRight;
    runner.run ((int) (0.1 * rate), [] (int) { return 0.0f; }, laterLeft, laterRight);
    EXPECT_GT (rms (laterLeft, 0, laterLeft.size()), 1.0e-3);
}
} // namespace zunor

namespace zunor
{
TEST (LayerReverbTest, TailMotionFollowsItsSinesAlongTheCount)
{
    Runner runner;
    runner.layer.reverbMotion = 1.0f;

    const auto check = [&] (std::uint64_t n)
    {
        for (size_t j = 0; j < LayerReverb::numLines; ++j)
        {
            const auto expected = std::sin (static_cast<double> (n) / rate * (0.071 * (double) j + 0.43) + 1.7 * (double) j);
            ASSERT_NEAR (runner.reverb.motionSin[j], expected, 1.0e-13) << "line " << j << " at " << n;
        }
    };

    for (int n = 0; n < 5000; ++n)
    {
        const auto at = runner.counter;
        runner.step (noise (n), noise (n + 7));
        check (at);
    }

    // A jump in the count (the reverb was not run for a while) starts afresh.
    runner.counter += 123457;

    for (int n = 0; n < 100; ++n)
    {
        const auto at = runner.counter;
        runner.step (0.0f, 0.0f);
        check (at);
    }
}
} // namespace zunor

namespace zunor
{
TEST (LayerReverbTest, EarlyReflectionsMoveWithEveryPredelayChange)
{
    // The tap delays are kept between samples; each new predelay must move
    // the first reflection (9 ms after the predelay on the left) at once.
    Runner runner;
    runner.layer.reverbEarly = 1.0f;

    for (const auto predelayMs : { 0.0f, 30.0f, 10.0f, 30.0f })
    {
        runner.lanes.predelayMs = predelayMs;
        std::vector<float> left, right;
        runner.run ((int) (0.2 * rate), [] (int n) { return n == 0 ? 1.0f : 0.0f; }, left, right);

        const auto onset = std::find_if (left.begin(), left.end(), [] (float x) { return std::abs (x) > 1.0e-6f; }) - left.begin();
        const auto expected = (0.001 * predelayMs + 0.009) * rate;
        EXPECT_NEAR ((double) onset, expected, 2.0) << predelayMs << " ms";

        // Let the impulse die away before the next one.
        runner.run ((int) (3.0 * rate), [] (int) { return 0.0f; }, left, right);
    }
}
} // namespace zunor
