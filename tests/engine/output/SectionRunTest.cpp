/*
 * Checks that filtering a run of frames in one call gives the same bits as filtering it one frame
 * at a time, for single biquad sections and for chains of them. Each test walks a table of cases
 * that pick coefficients, a disturbance, the lanes it goes to and the start states. A template
 * helper copies the filter states, drives one copy with the run function and the other with the
 * per-frame function on the same input, and collects outputs and states of both. The states carry
 * over from one piece to the next, so a wrong state also spoils the pieces after it.
 */
#include "engine/output/SectionRun.h"

#include "engine/output/StageTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

    // What goes into one lane of a run at frame k.
    enum class Feed
    {
        noise,
        silence,     // tails decay until the flush clears them
        overflow,    // states run past the largest double in the middle of the run
        nanAtStart,
        infAtEnd,    // the last frame only, so only the final state shows it
    };

    // Gives the input of one lane at frame k of a run that is `frames` long. The marked frame
    // moves with the length: the spike falls on frame 32 of 64 and frame 3 of 7, and in a run of
    // one frame the first, middle and last frame are all frame 0. Silent and marked frames draw
    // nothing from the noise, so the cases see different sequences, which does no harm because
    // both forms under test read one shared input.
    double feed (Feed kind, test::StageNoise& noise, std::size_t k, std::size_t frames)
    {
        switch (kind)
        {
            case Feed::noise: return static_cast<double> (noise.next (0.5f));
            case Feed::silence: return 0.0;
            // 1.5e308 is itself finite, as the largest double is about 1.8e308. It takes
            // arithmetic on it to run over: doubling it, for instance, gives infinity.
            case Feed::overflow: return k == frames / 2 ? 1.5e308 : static_cast<double> (noise.next (0.5f));
            case Feed::nanAtStart: return k == 0 ? nan : static_cast<double> (noise.next (0.5f));
            case Feed::infAtEnd: return k + 1 == frames ? inf : static_cast<double> (noise.next (0.5f));
        }

        return 0.0;
    }

    // Gives twice as many floats as doubles, low half first, because sameBits is called with float
    // vectors. The float values mean nothing by themselves. Comparing the doubles with == would
    // reject equal NaNs and accept 0.0 in place of -0.0.
    std::vector<float> bitsOf (const std::vector<double>& values)
    {
        // Each double as its two halves, so sameBits compares every bit.
        std::vector<float> bits;

        for (const auto v : values)
        {
            const auto word = std::bit_cast<std::uint64_t> (v);
            bits.push_back (std::bit_cast<float> (static_cast<std::uint32_t> (word)));
            bits.push_back (std::bit_cast<float> (static_cast<std::uint32_t> (word >> 32)));
        }

        return bits;
    }

    // Runs `runs` pieces of the given lengths through processSectionRun() and
    // through processSectionLanes() frame by frame; one lane carries `special`,
    // the others noise.
    template <std::size_t Lanes>
    ::testing::AssertionResult runMatchesFrames (const stage::BiquadCoefficients& c, Feed special, std::size_t specialLane,
                                                 const std::vector<std::size_t>& runs, double startState)
    {
        test::StageNoise noise;
        stage::BiquadLanes<Lanes> byRun;
        byRun.s1.fill (startState);
        // A start state of 0.0 makes s2 negative zero, since -0.5 * 0.0 is -0.0, and the bit
        // comparison tells the two zeros apart.
        byRun.s2.fill (-0.5 * startState);
        // Copied after both fills, so the two forms begin with identical states.
        auto byFrame = byRun;
        std::vector<double> runOut;
        std::vector<double> frameOut;

        for (const auto frames : runs)
        {
            // The buffers are new for each piece while the states outlive it. They are indexed up
            // to `frames` without being grown, so a piece has to fit into a LaneRun; the longest
            // used here has 64 frames.
            stage::LaneRun<Lanes> in {};
            stage::LaneRun<Lanes> out {};

            for (std::size_t k = 0; k < frames; ++k)
                for (std::size_t lane = 0; lane < Lanes; ++lane)
                    in[k][lane] = feed (lane == specialLane ? special : Feed::noise, noise, k, frames);

            stage::processSectionRun (c, byRun, in, out, frames);

            for (std::size_t k = 0; k < frames; ++k)
            {
                // processSectionLanes works in place: x holds the input before the call and the
                // output after it, and the copy keeps `in` as it was.
                auto x = in[k];
                stage::processSectionLanes (c, byFrame, x);
                frameOut.insert (frameOut.end(), x.begin(), x.end());
                runOut.insert (runOut.end(), out[k].begin(), out[k].end());
            }

            // Both lists take the same layout, the outputs of the piece and then its two states
            // per lane. A piece of 7 frames over 12 lanes adds 7 * 12 + 2 * 12 = 108 doubles to
            // each.
            runOut.insert (runOut.end(), byRun.s1.begin(), byRun.s1.end());
            runOut.insert (runOut.end(), byRun.s2.begin(), byRun.s2.end());
            frameOut.insert (frameOut.end(), byFrame.s1.begin(), byFrame.s1.end());
            frameOut.insert (frameOut.end(), byFrame.s2.begin(), byFrame.s2.end());
        }

        return test::sameBits (bitsOf (runOut), bitsOf (frameOut));
    }

    // Runs pieces through processSectionChainRun() and through each section's
    // processSectionLanes() frame by frame, one after the other; `count`
    // lanes from `specialLane` on carry `special`, the others noise. The
    // states start at `startState` times a figure of their own.
    template <std::size_t Lanes>
    ::testing::AssertionResult chainMatchesFrames (const std::vector<stage::BiquadCoefficients>& chain, Feed special,
                                                   std::size_t specialLane, const std::vector<std::size_t>& runs,
                                                   std::size_t count = 1, double startState = 1.0)
    {
        test::StageNoise noise;
        std::vector<stage::BiquadLanes<Lanes>> byRun (chain.size());

        for (std::size_t s = 0; s < chain.size(); ++s)
        {
            // With startState 1 the third section begins at s1 = 0.15, the first at 0.05, so
            // states mixed up between sections would show. With startState 0 each s1 is 0.0 and
            // each s2 is -0.0.
            byRun[s].s1.fill (startState * 0.05 * static_cast<double> (s + 1));
            byRun[s].s2.fill (startState * -0.02);
        }

        auto byFrame = byRun;
        std::vector<double> runOut;
        std::vector<double> frameOut;

        for (const auto frames : runs)
        {
            stage::LaneRun<Lanes> in {};
            stage::LaneRun<Lanes> out {};
            // Working space the chain call takes from its caller. What it holds afterwards is not
            // compared.
            stage::LaneRun<Lanes> scratch {};

            // The disturbed lanes run from specialLane up to, but not including, specialLane +
            // count. A count that reaches past the width has no further effect, so 22 lanes from
            // lane 0 also covers the 12-lane form completely.
            for (std::size_t k = 0; k < frames; ++k)
                for (std::size_t lane = 0; lane < Lanes; ++lane)
                    in[k][lane] = feed (lane >= specialLane && lane < specialLane + count ? special : Feed::noise, noise, k, frames);

            // An empty chain passes through here too. With no section to apply, the expected x
            // stays equal to in[k], so this call then has to copy its input to its output.
            stage::processSectionChainRun (chain.data(), byRun.data(), chain.size(), in, out, scratch, frames);

            for (std::size_t k = 0; k < frames; ++k)
            {
                auto x = in[k];

                // The order of the sections is the order of the signal: x leaves one section and
                // enters the next, and each frame passes the whole chain before the next frame
                // starts.
                for (std::size_t s = 0; s < chain.size(); ++s)
                    stage::processSectionLanes (chain[s], byFrame[s], x);

                frameOut.insert (frameOut.end(), x.begin(), x.end());
                runOut.insert (runOut.end(), out[k].begin(), out[k].end());
            }

            for (std::size_t s = 0; s < chain.size(); ++s)
            {
                runOut.insert (runOut.end(), byRun[s].s1.begin(), byRun[s].s1.end());
                runOut.insert (runOut.end(), byRun[s].s2.begin(), byRun[s].s2.end());
                frameOut.insert (frameOut.end(), byFrame[s].s1.begin(), byFrame[s].s1.end());
                frameOut.insert (frameOut.end(), byFrame[s].s2.begin(), byFrame[s].s2.end());
            }
        }

        return test::sameBits (bitsOf (runOut), bitsOf (frameOut));
    }
} // namespace

// A run through a section must equal frame-by-frame processing exactly,
// including runs where a guard fires: overflow, NaN and infinity in any lane
// of any group of lanes, non-finite coefficients and tails that get flushed.
TEST (SectionRun, MatchesFrameByFrameSectionsBitForBit)
{
    const auto shelf = stage::lowShelfSection (48000.0, 150.0, stage::butterworthQ, 2.0);
    const auto highPass = stage::highPassSection (48000.0, 40.0, stage::butterworthQ);
    // One set of coefficients serves all lanes, so this NaN is not confined to a single lane as
    // the NaN input is.
    const stage::BiquadCoefficients nanGain { nan, 0.0, 0.0, 0.0, 0.0 };
    const stage::BiquadCoefficients runaway { 1.0, 0.0, 0.0, -1.0e20, 0.0 };

    struct Case
    {
        const char* name;
        stage::BiquadCoefficients coefficients;
        Feed special;
        std::size_t lane;
        double startState;
    };

    const Case cases[] = {
        { "noise through a shelf", shelf, Feed::noise, 0, 0.1 },
        { "silence flushes the tail", highPass, Feed::silence, 3, 0.3 },
        { "overflow in the first lane", shelf, Feed::overflow, 0, 0.0 },
        { "overflow in a later group", highPass, Feed::overflow, 17, 0.0 },
        { "NaN on the first frame", shelf, Feed::nanAtStart, 11, 0.2 },
        { "infinity on the last frame", highPass, Feed::infAtEnd, 5, 0.0 },
        { "NaN coefficient", nanGain, Feed::noise, 0, 0.0 },
        { "unstable recursion", runaway, Feed::noise, 2, 1.0 },
        { "pass-through", stage::passThroughSection(), Feed::noise, 1, 0.0 },
    };

    // 171 frames in six pieces on the same states, with lengths that are odd, even, a single frame
    // and the full 64.
    const std::vector<std::size_t> runs { 1, 7, 64, 33, 64, 2 };

    for (const auto& c : cases)
    {
        // The table's lanes are chosen for a width of 22. Here they wrap: lane 17 becomes lane 5,
        // while lane 11 stays where it is.
        EXPECT_TRUE (runMatchesFrames<12> (c.coefficients, c.special, c.lane % 12, runs, c.startState)) << c.name << ", 12 lanes";
        EXPECT_TRUE (runMatchesFrames<22> (c.coefficients, c.special, c.lane, runs, c.startState)) << c.name << ", 22 lanes";
    }
}

// A chain of sections over a run must equal the sections one after the other
// frame by frame, whatever the length of the chain, and where a guard fires
// in any section (the later ones see it only through the earlier ones).
TEST (SectionRun, ChainMatchesSectionsFrameByFrameBitForBit)
{
    const auto shelf = stage::lowShelfSection (48000.0, 150.0, stage::butterworthQ, 2.0);
    const auto highPass = stage::highPassSection (48000.0, 40.0, stage::butterworthQ);
    const auto peak = stage::peakSection (48000.0, 2400.0, 0.65, 0.7);
    const auto air = stage::highShelfSection (48000.0, 8000.0, stage::butterworthQ, 1.4);
    const stage::BiquadCoefficients runaway { 1.0, 0.0, 0.0, -1.0e20, 0.0 };

    struct Case
    {
        const char* name;
        std::vector<stage::BiquadCoefficients> chain;
        Feed special;
        std::size_t lane;
        // Cases that leave out the last two fields get one disturbed lane and states that are not
        // zero at the start.
        std::size_t lanes = 1;
        double startState = 1.0;
    };

    // 22 lanes are five groups of four with lanes 20 and 21 left over, which the cases about lanes
    // past the last four aim at. Silence is tried both with states at zero and with states that
    // still ring, on the same lanes 4 to 11, because silent input alone does not mean silent
    // output.
    const Case cases[] = {
        { "no section", {}, Feed::noise, 0 },
        { "one section", { shelf }, Feed::noise, 0 },
        { "two sections", { shelf, air }, Feed::silence, 9 },
        { "three sections", { shelf, air, highPass }, Feed::noise, 0 },
        { "four sections", { highPass, shelf, peak, air }, Feed::silence, 21 },
        { "five sections", { highPass, shelf, peak, air, shelf }, Feed::noise, 0 },
        { "overflow through the chain", { highPass, shelf, peak, air }, Feed::overflow, 17 },
        { "overflow in the lanes past the last four", { highPass, shelf, peak, air }, Feed::overflow, 21 },
        { "NaN on the first frame in the lanes past the last four", { shelf, peak, highPass }, Feed::nanAtStart, 20 },
        { "silent lanes at rest beside sounding ones", { highPass, shelf, peak, air }, Feed::silence, 4, 8, 0.0 },
        { "silent lanes past the last four at rest", { highPass, shelf, peak, air }, Feed::silence, 20, 2, 0.0 },
        { "every lane silent and at rest", { shelf, peak, air }, Feed::silence, 0, 22, 0.0 },
        { "silent lanes whose states still ring", { highPass, shelf, peak, air }, Feed::silence, 4, 8, 1.0 },
        { "NaN on the first frame", { shelf, air, highPass }, Feed::nanAtStart, 11 },
        { "infinity on the last frame", { highPass, shelf }, Feed::infAtEnd, 20 },
        { "last section unstable", { highPass, shelf, peak, runaway }, Feed::noise, 0 },
        { "pass-through first", { stage::passThroughSection(), air }, Feed::noise, 3 },
    };

    const std::vector<std::size_t> runs { 1, 7, 64, 33, 64, 2 };

    for (const auto& c : cases)
    {
        // The first lane wraps as in the single-section test: 20 becomes 8, so the two silent
        // lanes are then 8 and 9. Lane 4 with a count of 8 covers lanes 4 to 11 in both widths.
        EXPECT_TRUE (chainMatchesFrames<12> (c.chain, c.special, c.lane % 12, runs, c.lanes, c.startState)) << c.name << ", 12 lanes";
        EXPECT_TRUE (chainMatchesFrames<22> (c.chain, c.special, c.lane, runs, c.lanes, c.startState)) << c.name << ", 22 lanes";
    }
}
} // namespace zunor
