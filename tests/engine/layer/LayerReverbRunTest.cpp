/*
 * Two reverbs get the same input, settings and sample count, one through process() sample by
 * sample and the other through processRun() in blocks. A RunCase supplies that material through
 * callbacks. runCase() asks for it one run at a time, feeds both halves of a Twins and moves the
 * shared count on only when both have had the run. Outputs and flattened state are compared once
 * the runs are over, and a sample-by-sample stretch on both then brings out differences that had
 * not yet been heard. A separate test covers processRun() before prepare() and its allocations
 * after it.
 */
#include "engine/layer/LayerReverb.h"

#include "support/AllocationCounter.h"
#include "support/SameBits.h"
#include "ReverbLanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// processRun against process() called once per sample: the same outputs and
// the same state behind, bit for bit, through settings and lanes chosen to
// push the run form off its steady path.
namespace zunor
{
namespace
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    using Lanes = test::ReverbLanes;

    // A hash of the index with no state kept between calls, so a sample has the same value however
    // the runs are cut.
    float noise (int n)
    {
        auto state = (std::uint32_t) n * 2654435761u + 7419u;
        state ^= state >> 13;
        state *= 0x5bd1e995u;
        state ^= state >> 15;
        // The low 16 bits map to [-1, 1): 0 gives -1 and 65535 gives about 0.99997.
        return (float) (state & 0xffffu) / 32768.0f - 1.0f;
    }

    // A stretch between [from, to) of the lanes going linearly from a to b.
    float ramp (int n, int from, int to, float a, float b)
    {
        // Both ends return before the division, so from equal to to never divides by zero. Between
        // them, ramp (1750, 500, 3000, 3.0f, 0.5f) is 3 - 2.5 * 1250 / 2500 = 1.75.
        if (n <= from)
            return a;

        if (n >= to)
            return b;

        return a + (b - a) * (float) (n - from) / (float) (to - from);
    }

    struct RunCase
    {
        std::string name;
        double rate = 48000.0;
        int samples = 4000;
        // Run lengths, used in turn and starting over at the end of the list. The list must not be
        // empty and each length must be positive, or the loop in runCase() could not advance.
        std::vector<int> runs { 64 };
        std::uint64_t firstCounter = 0;
        // Called once, after both reverbs are prepared and before the first run.
        std::function<void (LayerSettings&)> setup = [] (LayerSettings&) {};
        // The lanes of every sample.
        std::function<Lanes (int)> lanes = [] (int) { return Lanes {}; };
        // The left input by absolute sample index; runCase() derives the right one from it.
        std::function<float (int)> input = [] (int n) { return noise (n); };
        // Called before each run with the index of its first sample; may
        // change the settings, reset or prepare both reverbs, or move the count on.
        std::function<void (int, LayerSettings&, LayerReverb&, LayerReverb&, std::uint64_t&)> beforeRun =
            [] (int, LayerSettings&, LayerReverb&, LayerReverb&, std::uint64_t&) {};
    };

    // Flattens a line into floats that carry raw bits, so one vector comparison covers samples,
    // generation, position and stamps. Integers are bit-cast, not converted, because large values
    // would be rounded as floats and could hide a difference.
    std::vector<float> bitsOfLine (const StampedDelayLine& line)
    {
        auto values = line.samples;
        values.push_back (std::bit_cast<float> (line.generation));
        values.push_back (std::bit_cast<float> ((std::uint32_t) line.position));
        values.push_back (line.filled ? 1.0f : 0.0f);

        for (auto stamp : line.stamps)
            values.push_back (std::bit_cast<float> (stamp));

        return values;
    }

    template <typename T, std::size_t N>
    std::vector<float> asFloats (const std::array<T, N>& values)
    {
        std::vector<float> floats;

        for (auto v : values)
        {
            // An 8-byte value is split into low and high word, since a conversion to float would
            // round away small differences between doubles: the integer 0x100000005 becomes the
            // bits of 5, then of 1. The test has to be constexpr, because bit_cast between
            // different sizes does not compile.
            if constexpr (sizeof (T) == 8)
            {
                const auto bits = std::bit_cast<std::uint64_t> (v);
                floats.push_back (std::bit_cast<float> ((std::uint32_t) bits));
                floats.push_back (std::bit_cast<float> ((std::uint32_t) (bits >> 32)));
            }
            else
            {
                floats.push_back (std::bit_cast<float> (v));
            }
        }

        return floats;
    }

    // Everything the reverb keeps that decides later samples (the steady
    // reads only cache what the line arithmetic gives, so they are left out).
    std::vector<float> stateOf (const LayerReverb& r)
    {
        std::vector<float> state;
        const auto add = [&] (const std::vector<float>& values) { state.insert (state.end(), values.begin(), values.end()); };

        for (const auto& line : r.predelayLines)
            add (bitsOfLine (line));

        for (const auto& line : r.diffuserLines)
            add (bitsOfLine (line));

        for (const auto& line : r.networkLines)
            add (bitsOfLine (line));

        add (asFloats (r.lengths));
        add (asFloats (r.clampedLengths));
        add (asFloats (r.gains));
        add (asFloats (r.dampingStates));
        add (asFloats (r.lowCutInput));
        add (asFloats (r.lowCutOutput));
        add (asFloats (r.diffuserDelays));
        add (asFloats (r.earlyTapDelays));
        add (asFloats (r.earlyTapsFor));
        add (asFloats (r.motionSin));
        add (asFloats (r.motionCos));
        // Wrapped in an array of one so the 64-bit count takes the two-word path of asFloats().
        add (asFloats (std::array<std::uint64_t, 1> { r.motionCounter }));
        add ({ r.dampingCoefficient, r.lowCutPole, r.scale, r.diffusion, r.motion, r.early, r.width, r.style,
               r.refreshedSize, r.refreshedDecay, r.refreshedDamping, r.refreshedLowCut, r.refreshedScale,
               r.refreshedStyle, r.diffuserScaleFor, (float) r.diffuserScale, r.diffuserScaleValid ? 1.0f : 0.0f,
               r.earlyTapsValid ? 1.0f : 0.0f, r.motionValid ? 1.0f : 0.0f, r.firstSample ? 1.0f : 0.0f });
        return state;
    }

    // One settings object and one count serve both reverbs, so neither can be driven differently
    // by accident.
    struct Twins
    {
        LayerReverb perSample;
        LayerReverb inRuns;
        LayerSettings layer;
        // The count of the next run's first sample. The step functions only read it; runCase()
        // moves it on.
        std::uint64_t counter = 0;
        std::vector<float> expected, actual;

        // Takes the reverb as an argument because runCase() also uses it on inRuns once the runs
        // are over. Input is interleaved, so sample n has its left value at 2 * n and its right
        // one after it.
        void stepPerSample (LayerReverb& reverb, const std::vector<float>& input, const std::vector<Lanes>& lanes,
                            std::vector<float>& outputs)
        {
            for (std::size_t n = 0; n < lanes.size(); ++n)
            {
                float out[2] {};
                const auto& l = lanes[n];
                reverb.process (out, input.data() + 2 * n, layer, l.size, l.decay, l.damping, l.lowCut, l.predelayMs,
                                   counter + n);
                outputs.push_back (out[0]);
                outputs.push_back (out[1]);
            }
        }

        void stepInRuns (const std::vector<float>& input, const std::vector<Lanes>& lanes)
        {
            // processRun() wants one array per lane, so the per-sample structs are taken apart
            // here.
            std::vector<float> size, decay, damping, lowCut, predelay;

            for (const auto& l : lanes)
            {
                size.push_back (l.size);
                decay.push_back (l.decay);
                damping.push_back (l.damping);
                lowCut.push_back (l.lowCut);
                predelay.push_back (l.predelayMs);
            }

            // Filled with -1 so that samples processRun() failed to write stand out against the
            // output of process().
            std::vector<float> out (input.size(), -1.0f);
            inRuns.processRun (out.data(), input.data(), (int) lanes.size(), layer, size.data(), decay.data(), damping.data(),
                               lowCut.data(), predelay.data(), counter);
            actual.insert (actual.end(), out.begin(), out.end());
        }
    };

    void runCase (const RunCase& c)
    {
        Twins twins;
        twins.perSample.prepare (c.rate);
        twins.inRuns.prepare (c.rate);
        c.setup (twins.layer);
        twins.counter = c.firstCounter;
        std::size_t run = 0;

        for (int n = 0; n < c.samples;)
        {
            // The last run is cut to fit. With runs of 64, 40, 64 and 100 over 9000 samples, 33
            // rounds make 8844, then 64 and 40 leave 52 for the final run.
            const auto length = std::min (c.runs[run++ % c.runs.size()], c.samples - n);
            // Has to come before both steps, as it may change the settings or the count they read.
            // It sees run starts only, so a condition on n takes effect at the first run starting
            // where it holds.
            c.beforeRun (n, twins.layer, twins.perSample, twins.inRuns, twins.counter);
            std::vector<float> input;
            std::vector<Lanes> lanes;

            for (int k = n; k < n + length; ++k)
            {
                input.push_back (c.input (k));
                // Half the level and seven samples ahead of the left, so swapped or mixed-up
                // channels would show.
                input.push_back (0.5f * c.input (k + 7));
                lanes.push_back (c.lanes (k));
            }

            twins.stepPerSample (twins.perSample, input, lanes, twins.expected);
            twins.stepInRuns (input, lanes);
            twins.counter += (std::uint64_t) length;
            n += length;
        }

        EXPECT_TRUE (test::sameBits (twins.expected, twins.actual)) << "outputs";
        EXPECT_TRUE (test::sameBits (stateOf (twins.perSample), stateOf (twins.inRuns))) << "state";

        // And on from there sample by sample on both, with fresh input.
        twins.expected.clear();
        // The settings stay as the last beforeRun left them, and the count is the same for both
        // calls below.
        twins.actual.clear();
        std::vector<float> input;
        std::vector<Lanes> lanes;

        for (int k = 0; k < 3000; ++k)
        {
            input.push_back (noise (k + 99991));
            input.push_back (noise (k + 77773));
            // The lanes stand still at their value just past the last run. The input comes from
            // noise() and not from the case, so it is finite even after the non-finite case.
            lanes.push_back (c.lanes (c.samples));
        }

        twins.stepPerSample (twins.perSample, input, lanes, twins.expected);
        twins.stepPerSample (twins.inRuns, input, lanes, twins.actual);
        EXPECT_TRUE (test::sameBits (twins.expected, twins.actual)) << "after the runs";
    }

    std::vector<RunCase> runCases()
    {
        std::vector<RunCase> cases;

        {
            RunCase c;
            c.name = "steady default settings past every line's first wrap";
            // Longer than a network line, which holds about one second, or some 48000 samples at
            // this rate.
            c.samples = 52000;
            c.runs = { 64 };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "runs of 1, 63, 64 and longer, count not on a refresh boundary";
            c.samples = 52000;
            c.runs = { 1, 63, 64, 200, 17, 64, 131, 5 };
            // The runs then start at counts 13, 14, 77, 141, 341 and so on, drifting against any
            // fixed block of samples.
            c.firstCounter = 13;
            c.lanes = [] (int n)
            {
                Lanes l;
                l.size = ramp (n, 1000, 30000, 0.2f, 0.9f);
                l.decay = ramp (n, 5000, 8000, 1.0f, 6.0f);
                return l;
            };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "predelay moving across the run length and down to bypass";
            c.samples = 9000;
            c.runs = { 64, 40, 64, 100 };
            c.lanes = [] (int n)
            {
                Lanes l;
                // At 48 kHz the first ramp falls from 144 samples to 24, passing the run length of
                // 64 near n = 2167. The second starts at 0.04 of a sample and climbs to 72.
                l.predelayMs = n < 6000 ? ramp (n, 500, 3000, 3.0f, 0.5f) : ramp (n, 6000, 7000, 0.0008f, 1.5f);
                return l;
            };
            c.setup = [] (LayerSettings& layer) { layer.reverbEarly = 0.6f; };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "tail motion and early reflections gliding in and out, style change";
            c.samples = 12000;
            c.runs = { 64, 63, 1, 64 };
            c.firstCounter = 31;
            c.beforeRun = [] (int n, LayerSettings& layer, LayerReverb&, LayerReverb&, std::uint64_t&)
            {
                // The thresholds are staggered so that the settings change at different times.
                // Changes wait for a run start: the runs add up to 192, so the motion stops at n =
                // 3007, not 3000.
                layer.reverbMotion = n < 3000 ? 0.4f : (n < 8000 ? 0.0f : 0.2f);
                layer.reverbEarly = n < 5000 ? 0.5f : 0.0f;
                layer.reverbStyle = n < 9000 ? 5 : 2;
                layer.reverbWidth = n < 4000 ? 1.0f : 0.3f;
                layer.reverbDiffusion = n < 2000 ? 0.57f : 0.8f;
            };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "scale gliding, then small enough that every delay is shorter than a run";
            c.rate = 8000.0;
            c.samples = 6000;
            c.runs = { 64, 64, 33 };
            c.beforeRun = [] (int n, LayerSettings& layer, LayerReverb&, LayerReverb&, std::uint64_t&)
            {
                layer.reverbScale = n < 1000 ? 1.0f : 0.05f;
                layer.reverbMotion = n < 4000 ? 0.0f : 0.5f;
                layer.reverbEarly = 0.7f;
            };
            c.lanes = [] (int n)
            {
                Lanes l;
                l.size = 0.0f;
                // 3.2 samples at first, well inside a run, then 72, just beyond the longest one.
                l.predelayMs = n < 3000 ? 0.4f : 9.0f;
                return l;
            };
            cases.push_back (c);
        }
        {
            // The moving reads of lines that have gone all the way round,
            // with the read position wrapping inside runs.
            RunCase c;
            c.name = "tail motion on full lines";
            c.rate = 8000.0;
            c.samples = 21000;
            c.runs = { 64, 61, 64, 3 };
            c.setup = [] (LayerSettings& layer) { layer.reverbMotion = 0.45f; };
            c.lanes = [] (int n)
            {
                Lanes l;
                // The size starts to move at 9000, after the network lines of about 8000 samples
                // have gone round once.
                l.size = ramp (n, 9000, 15000, 0.2f, 0.9f);
                return l;
            };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "reset, prepare at another rate and a jump in the count between runs";
            c.samples = 20000;
            c.runs = { 64, 7, 64 };
            c.beforeRun = [] (int n, LayerSettings& layer, LayerReverb& a, LayerReverb& b, std::uint64_t& counter)
            {
                // The comparison is exact, so n must be a run start. The runs add up to 135, which
                // makes multiples of 135 safe: 5940 here, then 6075. If the runs change, 135 must
                // change too, or these steps may silently never happen.
                if (n == 6000 - 6000 % 135 || n == 6000 - 6000 % 135 + 135)
                {
                    a.reset();
                    b.reset();
                    counter = 0;
                }

                if (n == 12000 - 12000 % 135)
                {
                    a.prepare (44100.0);
                    b.prepare (44100.0);
                    counter = 5;
                }

                // At 14985 the count jumps without a reset, as if the reverb had been left out for
                // 1000 samples.
                if (n == 15000 - 15000 % 135)
                    counter += 1000;

                layer.reverbMotion = 0.25f;
                layer.reverbEarly = 0.3f;
            };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "non-finite lanes, inputs and settings";
            c.samples = 8000;
            c.runs = { 64, 30 };
            // The right channel looks seven samples ahead, so the NaN that reaches the left at
            // 1000 reaches the right at 993.
            c.input = [] (int n) { return n % 997 == 3 ? nan : (n % 1231 == 5 ? inf : noise (n)); };
            c.lanes = [] (int n)
            {
                Lanes l;
                // The lane faults have separate windows with ordinary values between them, so each
                // also tests the return to normal.
                l.size = n > 2000 && n < 2100 ? nan : 0.65f;
                l.decay = n > 3000 && n < 3050 ? inf : 2.8f;
                l.predelayMs = n > 4000 && n < 4300 ? nan : 22.0f;
                l.lowCut = n > 5000 && n < 5200 ? -inf : 120.0f;
                return l;
            };
            c.beforeRun = [] (int n, LayerSettings& layer, LayerReverb&, LayerReverb&, std::uint64_t&)
            {
                layer.reverbDiffusion = n > 6000 && n < 6500 ? nan : 0.57f;
                // Still in force after the runs, so the closing sample-by-sample stretch is played
                // with a NaN scale and an infinite early level.
                layer.reverbScale = n > 7700 ? nan : 1.0f;
                layer.reverbEarly = n > 7000 ? inf : 0.2f;
            };
            cases.push_back (c);
        }
        {
            RunCase c;
            c.name = "lanes stepping every sample at a refresh";
            c.samples = 5000;
            c.runs = { 64, 64, 29 };
            c.firstCounter = 1;
            c.lanes = [] (int n)
            {
                Lanes l;
                // Steps through 0.3, 0.8 and 1.3, holding each for 37 samples: n = 80 gives 80 /
                // 37 = 2, hence 1.3.
                l.size = 0.3f + 0.5f * (float) ((n / 37) % 3);
                // Neighbouring samples hold opposite values, so taking the lane one sample early
                // or late picks 0 for 1. At count 64, which is n = 63, damping is 1 and the low
                // cut 163; one sample later they are 0 and 100.
                l.damping = (float) (n % 2);
                l.lowCut = 100.0f + (float) (n % 64);
                return l;
            };
            cases.push_back (c);
        }

        return cases;
    }
} // namespace

TEST (LayerReverbRunTest, RunsGiveWhatSampleBySampleGivesBitForBit)
{
    for (const auto& c : runCases())
    {
        // The expectations in runCase() do not name the case, so the trace does. They do not abort
        // either, so the remaining cases still run.
        SCOPED_TRACE (c.name);
        runCase (c);
    }
}

TEST (LayerReverbRunTest, RunsBeforePrepareAreSilentAndRunsAfterItAllocateNothing)
{
    LayerReverb reverb;
    LayerSettings layer;
    layer.reverbMotion = 0.3f;
    layer.reverbEarly = 0.5f;
    // The output starts at 1, so the silence expected below has to be written by processRun(), not
    // just left in place.
    std::vector<float> input (2 * 200, 0.25f), out (2 * 200, 1.0f);
    const std::vector<float> size (200, 0.65f), decay (200, 2.8f), damping (200, 0.45f), lowCut (200, 120.0f),
        predelay (200, 22.0f);

    reverb.processRun (out.data(), input.data(), 200, layer, size.data(), decay.data(), damping.data(), lowCut.data(),
                       predelay.data(), 0);
    EXPECT_TRUE (test::sameBits (out, std::vector<float> (2 * 200, 0.0f)));

    reverb.prepare (48000.0);
    // Created after prepare() and the vectors above, so that their allocations stay out of the
    // count.
    test::AllocationCounter counter;

    // 240 runs, one second in total, with n as the count of each run's first sample.
    for (std::uint64_t n = 0; n < 48000; n += 200)
        reverb.processRun (out.data(), input.data(), 200, layer, size.data(), decay.data(), damping.data(), lowCut.data(),
                           predelay.data(), n);

    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace zunor
