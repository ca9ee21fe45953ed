/*
 * Checks how a passage in seconds, a transition in milliseconds and a sample rate become frame
 * counts, and where the total stops fitting the worker's budget.
 */
#include "processor/vedazar/ShepardPassageFrames.h"

#include <gtest/gtest.h>

namespace
{
TEST (ShepardPassageFramesTest, TheLongestPassageAtTheHighestRateFitsTheWorkerBudget)
{
    // 30 s and a 2 s transition at 96 kHz: 32.02 s and two frames.
    const auto frames = zunor::shepardPassageFrames (30.0, 2000.0, 96000.0);

    // The margin comes to 20 ms at the given rate, and rendered() adds two frames to the three
    // parts: 2880000 + 192000 + 1920 + 2 = 3073922.
    EXPECT_EQ (frames.passage, 2880000);
    EXPECT_EQ (frames.transition, 192000);
    EXPECT_EQ (frames.margin, 1920);
    EXPECT_EQ (frames.rendered(), 3073922);
    EXPECT_TRUE (frames.fitsWorkerBudget());
}

TEST (ShepardPassageFramesTest, TheBudgetEndsAtFourMebiframes)
{
    struct Case
    {
        std::int64_t passage;
        bool fits;
    };

    // Four mebiframes of twelve stereo float buffers are exactly 384 MiB.
    for (const auto& c : { Case { 4194304 - 2, true }, Case { 4194304 - 1, false }, Case { 8000000, false } })
    {
        // With only the passage set, the two added frames decide the edge: 4194302 + 2 is 4194304
        // and fits, one more does not.
        zunor::ShepardPassageFrames frames;
        frames.passage = c.passage;
        EXPECT_EQ (frames.fitsWorkerBudget(), c.fits) << c.passage;
    }
}

TEST (ShepardPassageFramesTest, FramesRoundToTheNearestWholeFrame)
{
    // These come to 44100.441 and 2205.0004 frames, so rounding up would give 44101 and 2206.
    const auto frames = zunor::shepardPassageFrames (1.00001, 50.00001, 44100.0);

    EXPECT_EQ (frames.passage, 44100);
    EXPECT_EQ (frames.transition, 2205);
    EXPECT_EQ (frames.margin, 882);
}
} // namespace
