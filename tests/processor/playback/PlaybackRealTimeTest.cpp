/*
 * Checks that processBlock allocates nothing, frees nothing and takes no lock while the processor
 * goes through starts, render swaps, previews, live layers, host transport and stops. The tests
 * change state between blocks, then hand control to block(), which fills the MIDI buffer, arms
 * both counters around one processBlock call and expects three zeros. Work done by publishing,
 * seeking or stopping lies outside the count; only its effect on the following blocks is measured.
 * The label passed along names the stage in a failure.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

using namespace playbacktest;
using Access = PlaybackTestAccess;

namespace
{
// Runs blocks with the counting allocator and the lock counter armed for
// exactly the processBlock call, and keeps what they counted.
class PlaybackRealTimeTest : public PlaybackFixture
{
protected:
    void block (std::initializer_list<std::pair<int, juce::MidiMessage>> events = {}, const char* what = "")
    {
        // Filled before the counters are armed, so growth of the MIDI buffer is not charged to
        // processBlock.
        midi.clear();

        for (const auto& [position, message] : events)
            midi.addEvent (message, position);

        // Declared outside the scope below: the counters are gone before the expectations run, so
        // memory taken by a failure message is not counted.
        std::size_t allocations = 0;
        std::size_t frees = 0;
        std::size_t locks = 0;

        {
            zunor::test::LockCounter lockCounter;
            zunor::test::AllocationCounter allocationCounter;
            processor.processBlock (buffer, midi);
            allocations = allocationCounter.allocations();
            frees = allocationCounter.frees();
            locks = lockCounter.locks();
        }

        EXPECT_EQ (allocations, 0u) << what;
        EXPECT_EQ (frees, 0u) << what;
        EXPECT_EQ (locks, 0u) << what;
    }

    void blocks (int count, const char* what)
    {
        for (int i = 0; i < count; ++i)
            block ({}, what);
    }

    // The reference in keep holds the render after the processor moves on to another, so letting
    // go of it inside a block is not the last release and cannot cause a free.
    Render publish (Render render, bool raiseFlag = false)
    {
        Access::publishRender (processor, render, raiseFlag);
        keep.push_back (render);
        return render;
    }

    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
};

juce::MidiMessage noteOn (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }
juce::MidiMessage noteOff (int note) { return juce::MidiMessage::noteOff (1, note); }
} // namespace

TEST_F (PlaybackRealTimeTest, BufferedPlaybackNeitherAllocatesNorLocks)
{

    // Playback is asked for before this test has published a render, so these blocks take the
    // waiting path.
    processor.playFrom (0.0f);
    blocks (2, "waiting for a render");

    publish (makeSineRender (48000 * 2, 220.0));
    blocks (4, "play");

    processor.playFrom (0.5f);
    blocks (2, "play from the middle");

    block ({ { 10, noteOn (72) } }, "transposed playback");
    blocks (12, "transposed playback");
    // Note 72 lies twelve semitones above the untransposed note 60, so the ratio is 2^(12/12) = 2.
    EXPECT_FLOAT_EQ (Access::chainPitchRatio (processor), 2.0f);
    block ({ { 0, juce::MidiMessage::pitchWheel (1, 12000) }, { 100, juce::MidiMessage::controllerEvent (1, 1, 90) },
             { 200, juce::MidiMessage::channelPressureChange (1, 50) } },
           "expression");
    block ({ { 0, noteOff (72) } }, "note off");

    processor.playFrom (0.0f);
    blocks (2, "play");
    publish (makeConstantRender (48000, 0.3f), true);
    blocks (2, "render replaced while playing");
    // Published without the flag and then raised as an installed sound, so this switch has a
    // different trigger from the replacement above.
    publish (makeConstantRender (48000, -0.3f));
    Access::raiseSoundInstalled (processor);
    blocks (2, "installed sound switch");
    publish (makeConstantRender (48000, 0.2f));
    Access::raisePresetAudition (processor);
    blocks (2, "preset audition restart");

    processor.seekAndPlay (0.25f, true);
    blocks (2, "cue");

    const auto preview = makeSineRender (24000, 1000.0);
    Access::publishPreview (processor, preview.get());
    blocks (3, "preview");
    EXPECT_TRUE (Access::isPreview (processor));

    // Copied so that the preview fields can be set. Twelve blocks run 6144 frames, more than the
    // 4096 in the take, so a preview that still plays afterwards must have looped.
    auto looping = std::make_shared<zunor::RenderResult> (*makeSineRender (4096, 1000.0));
    looping->previewStartFraction = 0.5f;
    looping->previewLoops = true;
    Access::publishPreview (processor, looping.get());
    blocks (12, "looping preview");
    EXPECT_TRUE (Access::isPreview (processor));

    processor.stopPreview();
    blocks (2, "stop");
}

TEST_F (PlaybackRealTimeTest, LivePlaybackNeitherAllocatesNorLocks)
{
    const auto source = makeSource();
    auto settings = liveSettings (8, 2.0);
    settings.sharedSpaceEnabled = true;
    settings.stereo.enabled = true;
    settings.finish.enabled = true;
    Access::publishSettings (processor, settings);
    publish (makeLiveRender (*source, settings));

    block ({ { 0, noteOn (60) } }, "live start");
    blocks (6, "eight live layers");
    ASSERT_TRUE (Access::isPlaying (processor));
    // Without prepared layers the stages below would not exercise live layers, so the test stops
    // here.
    ASSERT_NE (Access::playing (processor)->preparedLayers, nullptr);

    // Only settings are published here, no new render, so the edit has to reach a chain that is
    // already running.
    settings.master = -4.0f;
    settings.layers[2].startSeconds = 0.1f;
    Access::publishSettings (processor, settings);
    blocks (2, "edit while playing");

    block ({ { 0, noteOn (67) } }, "transposed live layers");
    blocks (4, "transposed live layers");

    auto other = settings;
    other.layers[0].engine = 1;
    publish (makeLiveRender (*source, other));
    Access::raiseSoundInstalled (processor);
    blocks (3, "crossfade between live chains");

    block ({ { 0, noteOff (67) } }, "release");
    blocks (3, "release tail");
    EXPECT_TRUE (Access::isReleasing (processor));
    // Sent while the release still rings, which covers a stop on top of a stop.
    processor.stopPreview();
    blocks (2, "second stop");
}

TEST_F (PlaybackRealTimeTest, LiveVedazarAndHostTransportNeitherAllocateNorLock)
{
    processor.startShepardPlayback();
    blocks (6, "live Vedazar start");
    ASSERT_TRUE (processor.isShepardPlaying());
    Access::republishContext (processor);
    blocks (2, "Vedazar settings changed");
    processor.stopShepardPlayback();
    blocks (3, "Vedazar tail");
    processor.stopShepardPlayback();
    blocks (2, "Vedazar cut");

    processor.setTriggerMode (2);
    block ({ { 64, noteOn (62) } }, "Vedazar note");
    blocks (3, "Vedazar note");
    block ({ { 0, noteOff (62) } }, "Vedazar release");

    publish (makeConstantRender (48000 * 2, 0.4f));
    TestPlayHead head;
    head.info.setIsPlaying (true);
    head.info.setTimeInSamples (0);
    head.info.setBpm (128.0);
    processor.setPlayHead (&head);
    processor.setTriggerMode (1);
    block ({}, "host start");
    EXPECT_TRUE (Access::isPlaying (processor));

    for (int i = 0; i < 4; ++i)
    {
        // Moves by the length of the buffer, so the host position runs on without a gap.
        head.advance (512);
        block ({}, "host playing");
    }

    // Four advances of 512 left the host at 2048, so this is a break in its position rather than
    // the next block.
    head.info.setTimeInSamples (96000);
    block ({}, "host jump");
    head.info.setIsPlaying (false);
    block ({}, "host stop");
    // The head is a local and the fixture's processor outlives it, so the pointer has to be
    // cleared before the test returns.
    processor.setPlayHead (nullptr);
}

TEST_F (PlaybackRealTimeTest, ProcessingAfterPreparingAgainNeitherAllocatesNorLocks)
{
    publish (makeConstantRender (48000, 0.5f));
    processor.playFrom (0.0f);
    blocks (2, "before");

    // The test buffer keeps its 512 frames, so the blocks that follow are twice the size announced
    // here.
    processor.prepareToPlay (44100.0, 256);
    processor.playFrom (0.0f);
    blocks (4, "after prepareToPlay");
    processor.releaseResources();
    blocks (1, "after releaseResources");
}
