/*
 * Checks how the motion matrix turns routed sources (curves, LFOs, steps, smooth random) into
 * offsets per destination for one layer. MotionMatrixState::evaluate() works at two speeds:
 * targets are computed once per 16-sample control block and held, while outputs glide towards them
 * on each sample when smoothing is on. The state carries the block index, targets, outputs and
 * smoothing factor between calls, so tests of holding or gliding feed one state with successive
 * times. Tests of a source, mask or scale use evaluateOnce(), whose fresh state has no past.
 * Expected values are worked out independently in the tests, and maximumRouteDepth() is checked
 * against hand-computed sums.
 */
#include "engine/layer/MotionMatrix.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zunor
{
namespace
{
// Destination indices into the offsets that evaluate() returns. At depth 1 and source +1 a route
// adds 12 semitones to pitch, 1 to pan or brightness and 8 seconds to reverb decay; the expected
// values below rest on these scales.
constexpr int pitch = 0;
constexpr int pan = 1;
constexpr int brightness = 2;
constexpr int reverbDecay = 11;

// Values for MotionRoute::source. The curve sources turn a curve value of 0 into -1 and a value of
// 1 into +1.
constexpr int masterCurve = 0;
constexpr int layerCurve = 1;
constexpr int lfo1 = 2;
constexpr int steps = 4;
constexpr int smoothRandom = 5;

// The mask 0xff lets the route reach all eight layers. The group keeps its default, under which
// the mask decides; a test that narrows the reach changes mask or group afterwards.
MotionRoute route (int source, int destination, float depth, bool bipolar = true)
{
    MotionRoute r;
    r.enabled = true;
    r.mask = 0xff;
    r.source = source;
    r.destination = destination;
    r.depth = depth;
    r.bipolar = bipolar;
    return r;
}

// Zero smoothing makes an output equal its block target, so a test can compare exact source values
// without running a glide first.
ModulationSettings enabledMatrix (float smoothingMs = 0.0f)
{
    ModulationSettings matrix;
    matrix.enabled = true;
    matrix.smoothingMs = smoothingMs;
    return matrix;
}

// Offsets of a fresh state at one time, without smoothing.
MotionOffsets evaluateOnce (const ModulationSettings& matrix,
                            double time,
                            int layer = 0,
                            int group = -1,
                            float master = 0.5f,
                            float layerValue = 0.5f,
                            double rate = 48000.0)
{
    // A new state holds no block, so this call computes its targets from the given inputs. The
    // tempo is fixed at 120 BPM, which makes one beat half a second.
    MotionMatrixState state;
    return state.evaluate (matrix, layer, group, time, master, layerValue, 120.0f, rate);
}
} // namespace

TEST (MotionMatrixTest, DisabledMatrixGivesZerosAndResets)
{
    auto matrix = enabledMatrix (20.0f);
    matrix.routes[0] = route (masterCurve, pan, 1.0f);
    MotionMatrixState state;
    state.evaluate (matrix, 0, -1, 0.1, 1.0f, 0.5f, 120.0f, 48000.0);
    // After one sample of a 20 ms glide pan is only about 0.001, but it must differ from zero, or
    // the zeros checked below would not prove a reset.
    ASSERT_NE (state.outputs[pan], 0.0f);

    matrix.enabled = false;
    const auto out = state.evaluate (matrix, 0, -1, 0.1, 1.0f, 0.5f, 120.0f, 48000.0);

    for (const auto v : out)
        EXPECT_EQ (v, 0.0f);

    // Negative times map to block 0, so -1 matches no real block and the next enabled call
    // computes its targets anew.
    EXPECT_EQ (state.lastBlock, -1);
    // A real factor is an exponential and therefore positive, so -1 marks it as not yet computed.
    EXPECT_EQ (state.smoothingFactor, -1.0f);
    EXPECT_EQ (state.sampleRateUsed, 0.0);

    for (const auto v : state.targets)
        EXPECT_EQ (v, 0.0f);
}

TEST (MotionMatrixTest, WithoutSmoothingOutputsJumpAtBlockBoundaries)
{
    auto matrix = enabledMatrix (0.0f);
    matrix.lfos[0].hz = 5.0f;
    matrix.lfos[0].phase = 0.1f;
    matrix.routes[0] = route (lfo1, pan, 1.0f);
    const double rate = 48000.0;
    MotionMatrixState state;
    float previous = 0.0f;

    for (int i = 0; i < 16 * 40; ++i)
    {
        const auto out = state.evaluate (matrix, 0, -1, i / rate, 0.5f, 0.5f, 120.0f, rate);
        const int block = i / 16;
        // The LFO is read at the start of the block, not at the sample. For i = 20 the block is 1
        // and u is 16 / 48000 s, the same as for i = 16.
        const double u = 16.0 * block / rate;
        ASSERT_NEAR (out[pan], std::sin (6.283185307179586 * (5.0 * u + 0.1)), 1.0e-6) << i;

        if (i % 16 != 0)
        {
            ASSERT_EQ (out[pan], previous) << i;
        }
        else if (i > 0)
        {
            // Neighbouring blocks must differ here because the 40 blocks move the LFO from 0.1 to
            // 0.165 of a cycle, where the sine is still rising. A longer run would pass the peak
            // at 0.25, where two blocks could give equal values.
            ASSERT_NE (out[pan], previous) << i;
        }

        previous = out[pan];
    }
}

TEST (MotionMatrixTest, TargetsHoldWithinABlock)
{
    auto matrix = enabledMatrix (0.0f);
    matrix.routes[0] = route (masterCurve, brightness, 1.0f);
    MotionMatrixState state;

    EXPECT_FLOAT_EQ (state.evaluate (matrix, 0, -1, 0.0, 1.0f, 0.5f, 120.0f, 48000.0)[brightness], 1.0f);
    // Same block, different curve value: the block's target stands.
    EXPECT_FLOAT_EQ (state.evaluate (matrix, 0, -1, 15.0 / 48000.0, 0.0f, 0.5f, 120.0f, 48000.0)[brightness], 1.0f);
    // Sample 16 opens block 1, so the curve value 0 is read at last and the source becomes -1.
    EXPECT_FLOAT_EQ (state.evaluate (matrix, 0, -1, 16.0 / 48000.0, 0.0f, 0.5f, 120.0f, 48000.0)[brightness], -1.0f);
}

TEST (MotionMatrixTest, SmoothingGlidesFromZeroAfterReset)
{
    auto matrix = enabledMatrix (20.0f);
    matrix.routes[0] = route (layerCurve, reverbDecay, 0.5f);
    MotionMatrixState state;
    const double rate = 48000.0;
    // The time constant in samples is 20 ms x 48 kHz = 960, so each sample keeps exp(-1/960),
    // about 0.99896, of the distance to the target.
    const float factor = static_cast<float> (std::exp (-1.0 / (20.0 * rate * 0.001)));
    // Layer curve at 1: source +1, target 0.5 x 8 seconds.
    const float target = 4.0f;

    float expected = 0.0f;

    for (int i = 0; i < 2000; ++i)
    {
        expected = (expected - target) * factor + target;
        ASSERT_FLOAT_EQ (state.evaluate (matrix, 0, -1, i / rate, 0.5f, 1.0f, 120.0f, rate)[reverbDecay], expected);
    }

    // 2000 samples are about 2.08 time constants, which leaves 12.5 % of the way to go: the glide
    // stands near 3.502, just over this limit. Fewer samples or a longer smoothing time would need
    // a lower one.
    EXPECT_GT (expected, 3.5f);

    // The reset puts the output back to zero, so the next call shows exactly one glide step, 4 x
    // (1 - factor) or about 0.0042, whatever the time passed in.
    state.reset();
    EXPECT_FLOAT_EQ (state.evaluate (matrix, 0, -1, 1.0, 0.5f, 1.0f, 120.0f, rate)[reverbDecay], target * (1.0f - factor));

    // A new sample rate recomputes the factor.
    const float factor96 = static_cast<float> (std::exp (-1.0 / (20.0 * 96000.0 * 0.001)));
    state.reset();
    EXPECT_FLOAT_EQ (state.evaluate (matrix, 0, -1, 1.0, 0.5f, 1.0f, 120.0f, 96000.0)[reverbDecay], target * (1.0f - factor96));
}

TEST (MotionMatrixTest, ChangesWithinABlockTakeEffectAtTheNextSample)
{
    // Inside a block only the glide runs; a new smoothing time or sample rate
    // must still reach the very next sample, and a new block its sources.
    auto matrix = enabledMatrix (20.0f);
    matrix.routes[0] = route (layerCurve, reverbDecay, 0.5f);
    MotionMatrixState state;
    const double rate = 48000.0;
    // The product is formed in double and rounded to float once at the end. The checks below
    // compare with ASSERT_EQ, so a change in precision or order of operations here or in the glide
    // formula can break them by one bit.
    const auto factorFor = [] (float ms, double fs) { return static_cast<float> (std::exp (-1.0 / (static_cast<double> (ms) * fs * 0.001))); };
    const float target = 4.0f;
    float expected = 0.0f;

    // Sample and rate together choose the block, and the smoothing time is written into the shared
    // matrix before the call. The state is kept, so the calls must run in this order: each
    // expected value builds on the one before.
    const auto step = [&] (int sample, float ms, double fs, float layerValue)
    {
        matrix.smoothingMs = ms;
        const auto out = state.evaluate (matrix, 0, -1, sample / fs, 0.5f, layerValue, 120.0f, fs)[reverbDecay];
        return out;
    };

    for (int i = 0; i < 3; ++i)
    {
        expected = (expected - target) * factorFor (20.0f, rate) + target;
        ASSERT_EQ (step (i, 20.0f, rate, 1.0f), expected) << i;
    }

    // Same block (samples 0..15), new smoothing: the new factor at once.
    expected = (expected - target) * factorFor (5.0f, rate) + target;
    ASSERT_EQ (step (3, 5.0f, rate, 1.0f), expected);

    // Smoothing off: the output lands on the target.
    ASSERT_EQ (step (4, 0.0f, rate, 1.0f), target);

    // Same block at another rate: that rate's factor.
    expected = (target - target) * factorFor (5.0f, 96000.0) + target;
    ASSERT_EQ (step (5, 5.0f, 96000.0, 1.0f), expected);

    // Next block at 48 kHz with the layer curve at 0: the target turns to -4.
    expected = (expected + target) * factorFor (5.0f, rate) - target;
    // Sample 16 at 48 kHz is block 1. The output starts from +4 and keeps exp(-1/240) of its
    // distance of 8 to the new target, which gives about 3.967.
    ASSERT_EQ (step (16, 5.0f, rate, 0.0f), expected);
}

TEST (MotionMatrixTest, ControlBlocksAreSixteenSamples)
{
    struct Case
    {
        double time;
        double rate;
        std::int64_t block;
    };

    const auto inf = std::numeric_limits<double>::infinity();

    // Besides plain block edges, the cases cover times that have no usable sample number:
    // negative, beyond the integer range, infinite and NaN all land in block 0.
    for (const auto& c : { Case { 0.0, 48000.0, 0 }, Case { -1.0, 48000.0, 0 }, Case { -0.0, 48000.0, 0 },
                           Case { 15.0 / 48000.0, 48000.0, 0 }, Case { 16.0 / 48000.0, 48000.0, 1 },
                           Case { 31.999 / 48000.0, 48000.0, 1 }, Case { 160.0 / 96000.0, 96000.0, 10 },
                           Case { 3600.0, 96000.0, 21600000 }, Case { 1.0e30, 48000.0, 0 }, Case { inf, 48000.0, 0 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 48000.0, 0 } })
    {
        // The definition: whole samples (with a small margin for rounding), then whole blocks.
        const auto s = std::max (c.time, 0.0) * c.rate + 1.0e-5;
        // The margin matters where time x rate rounds to just under a whole number, as 16 / 48000
        // x 48000 might: without it the floor could give sample 15 and block 0. It is small enough
        // that 31.999 still counts as sample 31.
        const auto whole = std::floor (s);
        // Converting a double outside the 64-bit range is undefined, so the range is tested first.
        // NaN fails both comparisons and takes the 0 branch too.
        const auto samples = (whole >= 0.0 && whole < 9.0e18) ? static_cast<std::int64_t> (whole) : 0;
        const auto reference = static_cast<std::int64_t> (std::floor (static_cast<double> (samples) / 16.0));

        EXPECT_EQ (reference, c.block) << c.time;
        EXPECT_EQ (MotionMatrixState::controlBlockOf (c.time, c.rate), c.block) << c.time;
    }
}

TEST (MotionMatrixTest, RandomPitchStaysWithinTwoSemitonesAndLfoPitchReachesTwelve)
{
    auto randomPitch = enabledMatrix();
    randomPitch.randomHz = 5.0f;
    randomPitch.routes[0] = route (smoothRandom, pitch, 1.0f);
    // Two full-depth routes can sum to 24 semitones, so the peak of exactly 2 shows that the limit
    // acts on the sum of the random routes, not on each one.
    randomPitch.routes[1] = route (smoothRandom, pitch, 1.0f);

    auto lfoPitch = enabledMatrix();
    // 30 seconds hold about 11 cycles at 0.37 Hz, and scanning in 1 ms steps comes close enough to
    // a crest for the 11.99 check.
    lfoPitch.lfos[0].hz = 0.37f;
    lfoPitch.routes[0] = route (lfo1, pitch, 1.0f);

    float randomPeak = 0.0f;
    float lfoPeak = 0.0f;

    for (double t = 0.0; t < 30.0; t += 0.001)
    {
        randomPeak = std::max (randomPeak, std::abs (evaluateOnce (randomPitch, t)[pitch]));
        lfoPeak = std::max (lfoPeak, std::abs (evaluateOnce (lfoPitch, t)[pitch]));
    }

    EXPECT_FLOAT_EQ (randomPeak, 2.0f);
    EXPECT_LE (lfoPeak, 12.0f);
    EXPECT_GT (lfoPeak, 11.99f);

    // The random-pitch limit applies to the random sum only, not to other routes.
    auto both = randomPitch;
    both.routes[2] = route (masterCurve, pitch, 0.5f);
    // The curve route adds 0.5 x 12 = 6. The random routes would add 2 x 12 x -0.263, about -6.3,
    // and are held at -2, so the total is 4. Limiting the whole sum would give at most 2.
    EXPECT_NEAR (evaluateOnce (both, 0.0, 0, -1, 1.0f)[pitch], 6.0f + std::clamp (evaluateOnce (randomPitch, 0.0)[pitch], -2.0f, 2.0f), 1.0e-5);

    // Smooth random to another destination uses the full scale.
    auto randomDecay = enabledMatrix();
    randomDecay.routes[0] = route (smoothRandom, reverbDecay, 1.0f);
    // The result is about -2.1, already past the 2 that bounds random pitch.
    EXPECT_NEAR (evaluateOnce (randomDecay, 0.0)[reverbDecay], 8.0 * -0.26331181903551926, 1.0e-5);
}

TEST (MotionMatrixTest, RandomSourceFollowsSplitMix)
{
    auto matrix = enabledMatrix();
    // At 1 Hz the time in seconds is also the position in the random sequence. The times 0, 0.5
    // and 1 s fall on block starts at 48 kHz, so holding the source for a block does not shift the
    // value.
    matrix.randomHz = 1.0f;
    matrix.routes[0] = route (smoothRandom, pan, 1.0f);

    // At whole steps of the random rate the source is exactly the hash value.
    EXPECT_NEAR (evaluateOnce (matrix, 0.0)[pan], -0.26331181903551926, 1.0e-6);
    EXPECT_NEAR (evaluateOnce (matrix, 1.0)[pan], -0.5816796768712804, 1.0e-6);

    matrix.seed = 12345;
    EXPECT_NEAR (evaluateOnce (matrix, 0.0)[pan], -0.7338406880999022, 1.0e-6);

    // Halfway between, the smoothstep blends the neighbours evenly.
    matrix.seed = 8191;
    // Smoothstep of 0.5 is 0.5, so the expected value is the plain mean of the hashes at steps 0
    // and 1, about -0.4225.
    EXPECT_NEAR (evaluateOnce (matrix, 0.5)[pan], 0.5 * (-0.26331181903551926 - 0.5816796768712804), 1.0e-5);

    // The same seed and time give the same value on every layer and in every state.
    for (int layer = 0; layer < 8; ++layer)
        EXPECT_EQ (evaluateOnce (matrix, 3.217, layer, layer % 5), evaluateOnce (matrix, 3.217, 0, -1));
}

TEST (MotionMatrixTest, RoutesReachLayersByMaskOrGroup)
{
    auto matrix = enabledMatrix();
    auto byGroup = route (masterCurve, pan, 1.0f);
    byGroup.group = 2;
    // The mask names layer 0 on purpose. Once a route has a group the mask is ignored: layer 5 in
    // group 2 is reached, while layer 0 is not, with no group or with group 1.
    byGroup.mask = 0x01;
    matrix.routes[3] = byGroup;

    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.0, 5, 2, 1.0f)[pan], 1.0f);
    EXPECT_EQ (evaluateOnce (matrix, 0.0, 0, -1, 1.0f)[pan], 0.0f);
    EXPECT_EQ (evaluateOnce (matrix, 0.0, 0, 1, 1.0f)[pan], 0.0f);

    // Group 0 is a group like any other, not the layer mask.
    matrix.routes[3].group = 0;
    matrix.routes[3].mask = 0x00;
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.0, 4, 0, 1.0f)[pan], 1.0f);
    EXPECT_EQ (evaluateOnce (matrix, 0.0, 4, -1, 1.0f)[pan], 0.0f);

    auto byMask = route (masterCurve, pan, 1.0f);
    byMask.mask = 0x24; // layers 3 and 6
    matrix.routes[3] = byMask;

    // Bits 2 and 5 of 0x24 are the zero-based layers 2 and 5. The layers are passed as members of
    // group 2, which a route without a group disregards.
    for (int layer = 0; layer < 8; ++layer)
        EXPECT_EQ (evaluateOnce (matrix, 0.0, layer, 2, 1.0f)[pan], (layer == 2 || layer == 5) ? 1.0f : 0.0f) << layer;

    matrix.routes[3].enabled = false;
    // Layer 2 is still in the mask, so the zero comes from the disabled route alone.
    EXPECT_EQ (evaluateOnce (matrix, 0.0, 2, -1, 1.0f)[pan], 0.0f);
}

TEST (MotionMatrixTest, UnipolarAndBipolarSources)
{
    auto matrix = enabledMatrix();
    matrix.routes[0] = route (masterCurve, reverbDecay, -1.0f, false);

    // Unipolar depth -1: a source at -1 adds 0, at +1 it adds -K.
    EXPECT_EQ (evaluateOnce (matrix, 0.0, 0, -1, 0.0f)[reverbDecay], 0.0f);
    // A unipolar route maps the source from -1..1 to 0..1 before applying the depth, so +1 gives 1
    // x -1 x 8 = -8.
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.0, 0, -1, 1.0f)[reverbDecay], -8.0f);

    matrix.routes[0].bipolar = true;
    // A bipolar route keeps the sign of the source: -1 x -1 x 8 = +8, where the unipolar route
    // gave 0.
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.0, 0, -1, 0.0f)[reverbDecay], 8.0f);
}

TEST (MotionMatrixTest, LfoWavesStepsAndTempoSync)
{
    // At 16 kHz one control block is exactly 1 ms, so block starts are exact.
    const double rate = 16000.0;

    const auto lfoAt = [&] (int wave, double time, bool sync = false)
    {
        auto matrix = enabledMatrix();
        // Free-running and synced cycles differ on purpose, 2 s against 4 s. The synced rise at 1
        // s is at w 0.25 and gives -0.5; the free rate would put it at w 0.5.
        matrix.lfos[0].hz = 0.5f;
        matrix.lfos[0].beats = 8.0f;
        matrix.lfos[0].sync = sync;
        matrix.lfos[0].wave = wave;
        matrix.routes[0] = route (lfo1, pan, 1.0f);
        return evaluateOnce (matrix, time, 0, -1, 0.5f, 0.5f, rate)[pan];
    };

    EXPECT_NEAR (lfoAt (1, 0.5), 0.0, 1.0e-6);  // triangle at w 0.25
    EXPECT_NEAR (lfoAt (1, 1.0), 1.0, 1.0e-6);  // triangle peak at w 0.5
    EXPECT_NEAR (lfoAt (2, 0.5), -0.5, 1.0e-6); // rise
    EXPECT_NEAR (lfoAt (3, 0.5), 0.5, 1.0e-6);  // fall
    EXPECT_NEAR (lfoAt (0, 0.5), 1.0, 1.0e-6);  // sine
    // Synced: 8 beats at 120 BPM is a 4 s cycle.
    EXPECT_NEAR (lfoAt (2, 1.0, true), -0.5, 1.0e-6);

    auto matrix = enabledMatrix();
    matrix.stepHz = 2.0f;
    // The step index is floor(time x 2 Hz) modulo 3. Time 1.2 s gives 2.4 and plays step 2, while
    // 1.6 s gives 3.2, which wraps to step 0 and its value 0.1.
    matrix.stepCount = 3;
    matrix.steps = { 0.1f, -0.4f, 0.9f, 0.7f };
    matrix.routes[0] = route (steps, pan, 1.0f);

    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.2, 0, -1, 0.5f, 0.5f, rate)[pan], 0.1f);
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.6, 0, -1, 0.5f, 0.5f, rate)[pan], -0.4f);
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 1.2, 0, -1, 0.5f, 0.5f, rate)[pan], 0.9f);
    // Only stepCount steps play: the fourth step never sounds.
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 1.6, 0, -1, 0.5f, 0.5f, rate)[pan], 0.1f);

    matrix.stepSync = true;
    matrix.stepBeats = 1.0f; // 2 Hz at 120 BPM
    EXPECT_FLOAT_EQ (evaluateOnce (matrix, 0.6, 0, -1, 0.5f, 0.5f, rate)[pan], -0.4f);
}

TEST (MotionMatrixTest, MaximumRouteDepth)
{
    auto matrix = enabledMatrix();
    matrix.routes[0] = route (lfo1, reverbDecay, -0.5f, true);
    // A unipolar route with negative depth can only lower the destination, between -4 and 0, so it
    // adds nothing to the largest upward offset.
    matrix.routes[1] = route (steps, reverbDecay, -0.5f, false);
    matrix.routes[2] = route (masterCurve, reverbDecay, 0.25f, false);
    matrix.routes[3] = route (masterCurve, pan, 1.0f);
    auto otherLayers = route (masterCurve, reverbDecay, 1.0f);
    otherLayers.mask = 0x02;
    matrix.routes[4] = otherLayers;
    auto grouped = route (masterCurve, reverbDecay, 1.0f);
    grouped.group = 3;
    // The mask is still 0xff, but the group takes over, so this route counts for layers in group 3
    // and not for layer 0 without a group.
    matrix.routes[5] = grouped;

    struct Case
    {
        int destination;
        int layer;
        int group;
        float expected;
    };

    // The result is the largest positive offset the routes can reach together. For layer 0 that is
    // 4 from the bipolar LFO, whose negative depth still swings upwards, 0 from the steps and 2
    // from the curve, so 6. Layer 1 gains 8 through the mask, and group 3 gains 8 through its
    // route.
    for (const auto& c : { Case { reverbDecay, 0, -1, 6.0f },
                           Case { reverbDecay, 1, -1, 14.0f },
                           Case { reverbDecay, 0, 3, 14.0f },
                           Case { pan, 0, -1, 1.0f },
                           Case { pitch, 0, -1, 0.0f } })
        EXPECT_FLOAT_EQ (maximumRouteDepth (matrix, c.destination, c.layer, c.group), c.expected)
            << c.destination << " " << c.layer << " " << c.group;

    matrix.enabled = false;
    // Layer 1 in group 3 is reached by all the reverb decay routes, so the zero is due to the
    // disabled matrix.
    EXPECT_EQ (maximumRouteDepth (matrix, reverbDecay, 1, 3), 0.0f);
}

TEST (MotionMatrixTest, EvaluationDoesNotAllocate)
{
    auto matrix = enabledMatrix (15.0f);
    matrix.lfos[1].sync = true;
    matrix.routes[0] = route (smoothRandom, pitch, 1.0f);
    matrix.routes[1] = route (3, pan, 0.5f);
    matrix.routes[2] = route (steps, brightness, 0.5f, false);
    MotionMatrixState state;
    float sum = 0.0f;

    // Created after the settings and the state, so that their setup stays outside the counted
    // span.
    test::AllocationCounter counter;

    // 4096 samples cover 256 blocks, so both the target update at a block start and the glide
    // between updates run under the counter.
    for (int i = 0; i < 4096; ++i)
        sum += state.evaluate (matrix, 2, -1, i / 48000.0, 0.3f, 0.7f, 128.0f, 48000.0)[pan];

    sum += maximumRouteDepth (matrix, pan, 2, -1);
    EXPECT_EQ (counter.allocations(), 0u);
    // Using the sum keeps the results needed, and a NaN or infinity in any pan value would carry
    // through to it.
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace zunor
