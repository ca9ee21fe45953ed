/*
 * Drives the processor's transport from the test thread and runs the audio blocks by hand, so that
 * the effect of a command shows up at a known frame. A test usually publishes a constant render,
 * issues a command such as playFrom or seekAndPlay, and runs a block; the command takes effect in
 * that block, not in the call. Positions are counted in frames: the start fraction times the frame
 * count minus one, plus the frames played since. The last tests cover what the editor reads back,
 * namely the scope history, the playback snapshot, the state revision and the Shepard switch.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace playbacktest;
using Access = PlaybackTestAccess;

namespace
{
class TransportTest : public PlaybackFixture
{
protected:
    // The render also goes into `keep`, so the test side holds a reference of its own while the
    // processor plays it. With one level throughout, an output sample has the same value wherever
    // playback started.
    Render publishConstant (int frames = 48000, float level = 0.5f)
    {
        auto render = makeConstantRender (frames, level);
        Access::publishRender (processor, render);
        keep.push_back (render);
        return render;
    }

    // Runs blocks of 512 frames unless given another length, which is the 512.0 added to the
    // expected positions below.
    BlockRunner run { processor };
};
} // namespace

TEST_F (TransportTest, PlayFromCleansItsPosition)
{
    // With 1001 frames the last index is 1000, so a start of 0.5 falls exactly on frame 500 and
    // one sample later the position is 501.
    publishConstant (1001);

    struct Case
    {
        const char* what;
        float start;
        double position; // after one sample
    };

    for (const auto& c : { Case { "half way", 0.5f, 501.0 },
                           Case { "beyond the end plays from the end", 1.5f, 1001.0 },
                           Case { "below 0 plays from 0", -0.5f, 1.0 },
                           Case { "not a number plays from 0", std::numeric_limits<float>::quiet_NaN(), 1.0 } })
    {
        // A block of one frame moves the position by one, which keeps the start readable from the
        // result: 1.5 is held to 1.0, frame 1000, and reads 1001.
        BlockRunner one (processor, 1);
        processor.playFrom (c.start);
        one.block();
        EXPECT_DOUBLE_EQ (Access::position (processor), c.position) << c.what;
        // The stop needs a block of its own to take effect, so that the next case begins with a
        // stopped transport.
        processor.stopPreview();
        one.block();
    }
}

TEST_F (TransportTest, OfTwoCommandsBeforeABlockOnlyTheSecondRuns)
{
    publishConstant();

    processor.playFrom (0.5f);
    processor.stopPreview();
    run.block();
    EXPECT_FALSE (Access::isPlaying (processor));

    // The same pair in the other order: the later command wins whichever kind it is.
    processor.stopPreview();
    processor.playFrom (0.25f);
    run.block();
    EXPECT_TRUE (Access::isPlaying (processor));
    // The start is not rounded to a whole frame: 0.25 * 47999 is 11999.75, and one block later the
    // position is 12511.75.
    EXPECT_DOUBLE_EQ (Access::position (processor), 0.25 * 47999.0 + 512.0);
    // The block takes the command out of its slot, so a later block does not run it again.
    EXPECT_EQ (Access::transportCommand (processor), 0);
}

TEST_F (TransportTest, CueWithoutARenderWaitsForTheFirstOne)
{
    processor.seekAndPlay (0.5f, false);
    run.block();
    EXPECT_FALSE (Access::isPlaying (processor));
    EXPECT_FALSE (Access::isWaiting (processor)) << "a cue without play starts nothing";

    processor.seekAndPlay (0.5f, true);
    run.block();
    EXPECT_TRUE (Access::isWaiting (processor));

    // No new command is given here: the waiting cue starts by itself in the first block after a
    // render arrives, at 23999.5 plus 512.
    publishConstant (48000);
    run.block();
    EXPECT_TRUE (Access::isPlaying (processor));
    EXPECT_DOUBLE_EQ (Access::position (processor), 0.5 * 47999.0 + 512.0) << "starts at the cued place";
}

TEST_F (TransportTest, CueJumpsWithinThePlayingRender)
{
    publishConstant (48000);
    processor.playFrom (0.0f);
    // Playback stands at frame 1536 by now. Without the jump the next block would end at 2048, far
    // from the expected 12511.75.
    run.blocks (3);

    processor.seekAndPlay (0.25f, true);
    run.block();
    EXPECT_DOUBLE_EQ (Access::position (processor), 0.25 * 47999.0 + 512.0);
}

TEST_F (TransportTest, CueDuringAPreviewReturnsToTheZunor)
{
    const auto zunor = publishConstant (48000);
    // Held in a local because the preview is handed over as a raw pointer and must stay alive
    // through the blocks that play it.
    const auto preview = makeConstantRender (24000, 0.25f);
    Access::publishPreview (processor, preview.get());
    run.block();
    ASSERT_TRUE (Access::isPreview (processor));

    processor.seekAndPlay (0.5f, true);
    run.block();
    EXPECT_FALSE (Access::isPreview (processor));
    EXPECT_EQ (Access::playing (processor), zunor.get());
}

TEST_F (TransportTest, ScopeHistoryHoldsTheNewestFramesLast)
{
    auto history = processor.getOutputScopeHistory();
    EXPECT_EQ (history.count, 0u);

    for (int i = 0; i < ZunorAudioProcessor::scopeFrames; ++i)
        ASSERT_EQ (history.left[static_cast<std::size_t> (i)], 0.0f);

    publishConstant (48000, 0.5f);
    processor.playFrom (0.0f);
    // 100 frames are fewer than the 512 places checked below, so the new ones take places 412 to
    // 511 and the silence before them is still visible.
    BlockRunner hundred (processor, 100);
    hundred.block();

    history = processor.getOutputScopeHistory();
    EXPECT_EQ (history.count, 100u);

    for (int i = 0; i < 412; ++i)
        ASSERT_EQ (history.left[static_cast<std::size_t> (i)], 0.0f) << i;

    for (int i = 412; i < 512; ++i)
        ASSERT_EQ (history.right[static_cast<std::size_t> (i)], 0.5f) << i;

    run.blocks (3);
    // The count is a running total of frames played, not the number held: 100 + 1536 = 1636.
    EXPECT_EQ (processor.getOutputScopeHistory().count, 100u + 3 * 512u);
}

TEST_F (TransportTest, SnapshotWhileStoppedReportsTheLatestTake)
{
    zunor::RenderSettings settings;
    // Differs on purpose from the one second of audio published below, so that the last check
    // shows which of the two durations the snapshot reports.
    settings.duration = 3.0;
    Access::setAuthored (processor, settings, {});
    const auto render = publishConstant (48000);

    const auto snapshot = processor.getPlaybackSnapshot();
    EXPECT_FALSE (snapshot.playing);
    EXPECT_EQ (snapshot.progress, 0.0f);
    EXPECT_EQ (snapshot.render, render);
    EXPECT_FALSE (snapshot.differs);
    EXPECT_DOUBLE_EQ (snapshot.settings.duration, 1.0) << "a buffered take lasts as long as its audio";
}

TEST_F (TransportTest, SnapshotWhilePlayingFollowsTheAudioThread)
{
    const auto render = publishConstant (48000);
    processor.playFrom (0.0f);
    // 47 blocks are 24064 frames, about half of the render, so it is still playing when the
    // snapshot is taken.
    run.blocks (47);

    auto snapshot = processor.getPlaybackSnapshot();
    EXPECT_TRUE (snapshot.playing);
    EXPECT_EQ (snapshot.render, render);
    // The tolerance leaves room for dividing by either 48000 or 47999, which changes the result by
    // about 0.00001.
    EXPECT_NEAR (snapshot.progress, 47.0f * 512.0f / 48000.0f, 1.0e-4f);
    EXPECT_EQ (snapshot.gainDb, 0.0f) << "unity gain in dB";

    // An edit after the render makes the audible sound differ from the authored one.
    zunor::RenderSettings edited;
    edited.duration = 5.0;
    Access::setAuthored (processor, edited, {});
    snapshot = processor.getPlaybackSnapshot();
    EXPECT_TRUE (snapshot.differs);
}

TEST_F (TransportTest, LevelMatchMovesTheRevisionOnlyWhenItChanges)
{
    const auto before = processor.getStateRevision();
    processor.setComparisonLevelMatch (true);
    // Repeats the value already set, which must not count as a change: two calls, one revision.
    processor.setComparisonLevelMatch (true);
    EXPECT_EQ (processor.getStateRevision(), before + 1);
    processor.setComparisonLevelMatch (false);
    EXPECT_EQ (processor.getStateRevision(), before + 2);
}

TEST_F (TransportTest, VedazarStartAndStopFromTheEditor)
{
    processor.startShepardPlayback();
    run.block();
    EXPECT_TRUE (processor.isShepardPlaying());

    // Starting the zunor ends the live Vedazar.
    publishConstant();
    processor.playFrom (0.0f);
    run.block();
    EXPECT_FALSE (processor.isShepardPlaying());
    EXPECT_TRUE (Access::isPlaying (processor));

    processor.stopShepardPlayback();
    run.block();
    EXPECT_TRUE (Access::isPlaying (processor)) << "stopping the Vedazar leaves the zunor alone";
}
