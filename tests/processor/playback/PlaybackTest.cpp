/*
 * Checks how playback starts, stops, transposes and changes renders, by running the processor
 * block by block on the test's own thread. A test publishes settings or a render, or picks a
 * trigger mode, then sends MIDI or a host position through the block runner and reads the audio
 * thread's state once the block has returned. There is no waiting on a clock: a request made
 * between blocks has to show after the next block or the next few. Published renders also go into
 * `keep`, and a play head local to a test is detached before the test ends.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace playbacktest;
using Access = PlaybackTestAccess;

namespace
{
// Channels count from 1. Keep the velocity within 1 to 127: in MIDI a note-on with velocity 0
// means a note-off.
juce::MidiMessage noteOn (int note, int channel = 1, int velocity = 127)
{
    return juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity));
}

juce::MidiMessage noteOff (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}

// Controller 64 is the sustain pedal. MIDI counts values from 64 up as down, so 127 and 0 are well
// clear of the threshold.
juce::MidiMessage pedal (bool down, int channel = 1)
{
    return juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0);
}

class PlaybackTest : public PlaybackFixture
{
protected:
    // A long constant render is playing or not at a glance.
    void publishConstant (float level = 0.5f, int frames = 48000 * 4)
    {
        // The default of 192000 frames is 375 blocks of 512, far more than these tests run, so
        // playback that ends was ended by the event under test and not by the render running out.
        auto render = makeConstantRender (frames, level);
        // The accessor takes a copy of the shared pointer before the original moves into `keep`.
        // Swapping the two lines would publish a null render.
        Access::publishRender (processor, render);
        keep.push_back (std::move (render));
    }

    void publishSettings (const std::function<void (zunor::RenderSettings&)>& edit)
    {
        // Each call starts from default settings, so it replaces what an earlier call published
        // and does not add to it.
        zunor::RenderSettings settings;
        edit (settings);
        Access::publishSettings (processor, settings);
    }

    // The base class has built and prepared `processor` by the time this reference is bound, and
    // destroys it after `run` is gone.
    BlockRunner run { processor };
};
} // namespace

TEST_F (PlaybackTest, NoteOnStartsAtItsSampleNotAtTheBlockStart)
{
    publishConstant (0.5f);
    const auto& out = run.block ({ { 100, noteOn (60) } });

    // Samples 0 to 99 come before the event and must be exactly silent. ASSERT stops at the first
    // wrong one, which keeps a failure from printing up to a hundred lines.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;

    // The level is full at sample 100 itself, so a start from silence has no fade-in. Sample 511
    // of the other channel is the last of the block.
    EXPECT_FLOAT_EQ (out.getSample (0, 100), 0.5f);
    EXPECT_FLOAT_EQ (out.getSample (1, 511), 0.5f);
}

// The expected ratio is 2 to the power of (note - root + bend) / 12. Note 72 against a root of 60
// is 12 semitones up, which gives 2.
TEST_F (PlaybackTest, NotesTransposeAgainstTheRootAndBendAddsItsRange)
{
    publishConstant();
    publishSettings ([] (zunor::RenderSettings& s)
    {
        s.performance.bendOn = true;
        s.performance.bendRange = 2.0f;
    });

    struct Case
    {
        const char* what;
        int note;
        int bend; // 14-bit wheel value, 8192 = centre
        float ratio;
    };

    // The wheel has 8192 steps below its centre but 8191 above, and both ends must give the whole
    // range. Dividing the upper half by 8192 would reach only 1.99976 semitones, an error in the
    // ratio of about 1.4e-5, which EXPECT_FLOAT_EQ rejects.
    for (const auto& c : { Case { "root plays untransposed", 60, 8192, 1.0f },
                           Case { "an octave up doubles", 72, 8192, 2.0f },
                           Case { "an octave down halves", 48, 8192, 0.5f },
                           Case { "full bend up adds the range", 60, 16383, std::exp2 (2.0f / 12.0f) },
                           Case { "full bend down takes it away", 60, 0, std::exp2 (-2.0f / 12.0f) } })
    {
        // The wheel moves one sample before the note, so the note starts already bent.
        run.block ({ { 0, juce::MidiMessage::pitchWheel (1, c.bend) }, { 1, noteOn (c.note) } });
        EXPECT_FLOAT_EQ (Access::notePitchRatio (processor), c.ratio) << c.what;
        // The ratio worked out for the note must also have reached the chain that plays the
        // render. Checking the first alone would miss a ratio that is never handed on.
        EXPECT_FLOAT_EQ (Access::chainPitchRatio (processor), c.ratio) << c.what;
        // Releases the note and centres the wheel, so the next case starts from rest with no bend
        // left over.
        run.block ({ { 0, noteOff (c.note) }, { 1, juce::MidiMessage::pitchWheel (1, 8192) } });
    }
}

TEST_F (PlaybackTest, BendIsIgnoredWhileSwitchedOffAndRootMovesTheKeyboard)
{
    publishConstant();
    // Only the root is edited, so bend keeps its default. Note 60 is 12 semitones above 48, which
    // gives 2, and the wheel at its top must add nothing to that.
    publishSettings ([] (zunor::RenderSettings& s) { s.performance.root = 48; });

    run.block ({ { 0, juce::MidiMessage::pitchWheel (1, 16383) }, { 1, noteOn (60) } });
    EXPECT_FLOAT_EQ (Access::notePitchRatio (processor), 2.0f);
}

TEST_F (PlaybackTest, GateModeStopsWhenTheLastHeldNoteOfTheKeyIsReleased)
{
    publishConstant();

    // Two presses and one release of the same key leave one press held. A plain down-or-up flag
    // per key would stop here, so presses have to be counted.
    run.block ({ { 0, noteOn (60) }, { 10, noteOn (60) }, { 20, noteOff (60) } });
    EXPECT_TRUE (Access::isPlaying (processor)) << "one of two presses is still down";

    run.block ({ { 0, noteOff (60) } });
    EXPECT_FALSE (Access::isPlaying (processor));
}

TEST_F (PlaybackTest, SustainPedalHoldsAGateNoteUntilItIsLifted)
{
    publishConstant();

    // The pedal goes down at sample 5, while the key is still held, and the key comes up at 10.
    // From then on the pedal alone holds the note.
    run.block ({ { 0, noteOn (60) }, { 5, pedal (true) }, { 10, noteOff (60) } });
    EXPECT_TRUE (Access::isPlaying (processor));

    // No key is down any more, so lifting the pedal is itself the release, and the stop has to be
    // complete by the end of this block.
    run.block ({ { 0, pedal (false) } });
    EXPECT_FALSE (Access::isPlaying (processor));
}

TEST_F (PlaybackTest, LatchModeStopsOnTheSameKeyAndRestartsOnAnother)
{
    publishConstant();
    // Mode 2 is latch here and mode 1 is one-shot further down. The gate tests leave the mode at
    // its default.
    publishSettings ([] (zunor::RenderSettings& s) { s.performance.mode = 2; });

    run.block ({ { 0, noteOn (60) }, { 10, noteOff (60) } });
    EXPECT_TRUE (Access::isPlaying (processor)) << "note-off is ignored";

    run.block ({ { 0, noteOn (60) } });
    EXPECT_FALSE (Access::isPlaying (processor)) << "the same key stops";

    run.block ({ { 0, noteOn (60) } });
    // Moves playback on to 2048 samples, so a restart can be told from playback that simply ran
    // on.
    run.blocks (3);
    ASSERT_TRUE (Access::isPlaying (processor));

    run.block ({ { 500, noteOn (64) } });
    EXPECT_TRUE (Access::isPlaying (processor));
    // The key lands at sample 500 of 512, which leaves 12 samples after the restart. Without one
    // the position would be 2560. It is 12 although key 64 lies four semitones above the root, so
    // the position counts output samples and not transposed ones.
    EXPECT_DOUBLE_EQ (Access::position (processor), 12.0) << "another key restarts from the beginning";
}

TEST_F (PlaybackTest, OneShotModeIgnoresNoteOff)
{
    publishConstant();
    publishSettings ([] (zunor::RenderSettings& s) { s.performance.mode = 1; });

    run.block ({ { 0, noteOn (60) }, { 10, noteOff (60) } });
    run.block();
    EXPECT_TRUE (Access::isPlaying (processor));
}

TEST_F (PlaybackTest, HostTransportModesFollowTheHostAndIgnoreNotes)
{
    publishConstant();
    TestPlayHead head;
    head.info.setIsPlaying (false);
    head.info.setTimeInSamples (0);
    // The processor reads the head and the runner moves its time on after each block, so both need
    // it. With the runner's pointer left null the host's time would stand still.
    processor.setPlayHead (&head);
    run.playHead = &head;
    processor.setTriggerMode (1);

    // The host is stopped here, so its time stays at 0 and a start could come only from the note.
    run.block ({ { 0, noteOn (60) } });
    EXPECT_FALSE (Access::isPlaying (processor)) << "notes are ignored";

    head.info.setIsPlaying (true);
    run.block();
    ASSERT_TRUE (Access::isPlaying (processor)) << "the host's start starts playback";
    run.block();
    // Two blocks of 512 since the host started. Its time has reached 1024 as well, so the two
    // agree before the jumps below.
    EXPECT_DOUBLE_EQ (Access::position (processor), 1024.0);

    // One sample of jitter is no jump.
    head.info.setTimeInSamples (*head.info.getTimeInSamples() + 1);
    run.block();
    EXPECT_DOUBLE_EQ (Access::position (processor), 1536.0);

    // 3 ms is.
    head.info.setTimeInSamples (*head.info.getTimeInSamples() + 144);
    // The last block started at 1025, so 1537 would follow on, but the host reports 1681. That is
    // 144 samples off, 3 ms at 48 kHz, and the restart at the block's first sample leaves the
    // position at 512.
    run.block();
    EXPECT_DOUBLE_EQ (Access::position (processor), 512.0) << "a jump restarts";

    head.info.setIsPlaying (false);
    run.block();
    EXPECT_FALSE (Access::isPlaying (processor)) << "the host's stop stops";

    // `head` dies with this function while the processor lives on in the fixture, so its pointer
    // has to go first.
    processor.setPlayHead (nullptr);
}

// Trigger mode 3 does for the live engine what mode 1 does for a render. No render is published,
// and none is needed.
TEST_F (PlaybackTest, VedazarHostModeStartsTheLiveEngineAndReleasesItWithTheHost)
{
    TestPlayHead head;
    head.info.setIsPlaying (false);
    head.info.setTimeInSamples (0);
    processor.setPlayHead (&head);
    run.playHead = &head;
    processor.setTriggerMode (3);

    run.block ({ { 0, noteOn (60) } });
    EXPECT_FALSE (processor.isShepardPlaying());

    head.info.setIsPlaying (true);
    run.blocks (4);
    ASSERT_TRUE (processor.isShepardPlaying());

    head.info.setIsPlaying (false);
    run.block();
    // Playing and tailing hold together: the host's stop only starts the release, and the engine
    // counts as playing until its tail is over.
    EXPECT_TRUE (processor.isShepardPlaying()) << "the tail rings out";
    EXPECT_TRUE (Access::isShepardTailing (processor));

    processor.setPlayHead (nullptr);
}

// The same call is made twice, first with a key held and then with playback begun by playFrom.
// What holds the playback decides the outcome, not the call.
TEST_F (PlaybackTest, EditorCloseStopsOnlyWhatNoNoteOrHostHolds)
{
    publishConstant();

    run.block ({ { 0, noteOn (60) } });
    processor.stopForEditorClose();
    run.block();
    EXPECT_TRUE (Access::isPlaying (processor)) << "a held note keeps playing";

    // The note has to be released first, or the playback below would still be held by it.
    run.block ({ { 0, noteOff (60) } });
    processor.playFrom (0.0f);
    run.block();
    ASSERT_TRUE (Access::isPlaying (processor));
    processor.stopForEditorClose();
    run.block();
    EXPECT_FALSE (Access::isPlaying (processor)) << "playback the editor started stops";
}

TEST_F (PlaybackTest, PlayBeforeAnyRenderWaitsAndStartsWithTheFirstPublished)
{
    // With nothing to play, the request is kept and not dropped: waiting is set while playing
    // stays clear.
    processor.playFrom (0.0f);
    run.block();
    EXPECT_TRUE (Access::isWaiting (processor));
    EXPECT_FALSE (Access::isPlaying (processor));

    publishConstant();
    run.block();
    EXPECT_FALSE (Access::isWaiting (processor));
    EXPECT_TRUE (Access::isPlaying (processor));
    // The render was published without the switch flag, so the pending request alone picks it up.
    // A position of 512 shows that it started on the block's first sample.
    EXPECT_DOUBLE_EQ (Access::position (processor), 512.0);
}

TEST_F (PlaybackTest, HostTempoOutsideTwentyToThreeHundredCountsAsNone)
{
    TestPlayHead head;
    processor.setPlayHead (&head);

    // The limits 20 and 300 themselves are accepted, and 0 stands for no tempo. NaN fails every
    // comparison, so a check written as "reject if below 20 or above 300" would let it through.
    for (const auto [bpm, expected] : { std::pair { 19.9, 0.0 }, { 20.0, 20.0 }, { 128.0, 128.0 }, { 300.0, 300.0 },
                                        { 300.1, 0.0 }, { std::nan (""), 0.0 } })
    {
        head.info.setBpm (bpm);
        run.block();
        EXPECT_EQ (Access::hostTempo (processor), expected) << bpm;
    }

    // The head now returns an empty position, as a host may, which must also end as 0.
    head.available = false;
    run.block();
    EXPECT_EQ (Access::hostTempo (processor), 0.0) << "no position information";
    processor.setPlayHead (nullptr);
}

// The note is on channel 1. A channel message such as all notes off ends it only from that
// channel, while MIDI stop carries no channel and ends it regardless.
TEST_F (PlaybackTest, StopMessagesEndPlaybackUnlessAnotherChannelHoldsIt)
{
    publishConstant();

    struct Case
    {
        const char* what;
        juce::MidiMessage message;
        bool stops;
    };

    for (const auto& c : { Case { "MIDI stop", juce::MidiMessage::midiStop(), true },
                           Case { "all notes off", juce::MidiMessage::allNotesOff (1), true },
                           Case { "all sound off", juce::MidiMessage::allSoundOff (1), true },
                           Case { "all notes off on another channel", juce::MidiMessage::allNotesOff (2), false },
                           Case { "a learnable controller", juce::MidiMessage::controllerEvent (1, 7, 10), false } })
    {
        run.block ({ { 0, noteOn (60) } });
        run.block ({ { 10, c.message } });
        EXPECT_EQ (Access::isPlaying (processor), ! c.stops) << c.what;
        // In the cases that do not stop, this release ends the gate note, so every case begins
        // with a fresh note-on.
        run.block ({ { 0, noteOff (60) } });
    }
}

TEST_F (PlaybackTest, ChangingTheTriggerModeStopsPlayback)
{
    publishConstant();
    run.block ({ { 0, noteOn (60) } });
    ASSERT_TRUE (Access::isPlaying (processor));

    // The key is still held, so the stop comes from the change of mode alone and has to win over
    // the held note.
    processor.setTriggerMode (2);
    run.block();
    EXPECT_FALSE (Access::isPlaying (processor));
}

TEST_F (PlaybackTest, NoteInTheVedazarWorkspaceStartsTheLiveEngineTransposed)
{
    processor.setTriggerMode (2);
    // One block lets the audio thread take up the new mode before the note arrives.
    run.block();

    run.block ({ { 0, noteOn (67) } });
    EXPECT_TRUE (processor.isShepardPlaying());
    EXPECT_FALSE (Access::isPlaying (processor)) << "no zunor render plays";

    run.block ({ { 0, noteOff (67) } });
    EXPECT_TRUE (Access::isShepardTailing (processor)) << "Gate release begins the tail";
}

namespace
{
class LivePlaybackTest : public PlaybackTest
{
protected:
    // Two seconds of two live layers sending into the shared room, so that
    // effects ring after a stop.
    zunor::RenderSettings ringingSettings() const
    {
        auto settings = liveSettings (2, 2.0);
        settings.sharedSpaceEnabled = true;

        // All slots get the send, enabled or not, so turning on another layer later needs no
        // further edit.
        for (auto& layer : settings.layers)
            layer.spatialSends[0].amount = 0.5f;

        return settings;
    }

    // Returns the render so that a test can compare its address with what is playing. The settings
    // are not published here; callers do that themselves.
    Render publishLive (const zunor::RenderSettings& settings, bool raiseFlag = false)
    {
        auto render = makeLiveRender (*source, settings);
        Access::publishRender (processor, render, raiseFlag);
        keep.push_back (render);
        return render;
    }

    // One source for the whole test, so two renders published from it differ only by their
    // settings.
    std::shared_ptr<const zunor::SourceAudio> source = makeSource();
};
} // namespace

// The first stop silences the voices and leaves the effects ringing, and a stop during that tail
// ends everything.
TEST_F (LivePlaybackTest, FirstStopReleasesIntoTheTailAndASecondCuts)
{
    const auto settings = ringingSettings();
    Access::publishSettings (processor, settings);
    publishLive (settings);

    run.block ({ { 0, noteOn (60) } });
    run.blocks (20);
    run.block ({ { 0, noteOff (60) } });
    EXPECT_TRUE (Access::isReleasing (processor));
    EXPECT_TRUE (Access::isPlaying (processor)) << "the effects ring out";

    // These four blocks give the voices time to fade. Clearing the history after them keeps the
    // voices' own sound out of the peak measured next.
    run.blocks (4);
    run.clearHistory();
    run.blocks (4);
    const auto ringing = *std::max_element (run.right.begin(), run.right.end());
    EXPECT_GT (ringing, 1.0e-4f) << "the room still sounds after the voices stopped";

    processor.stopPreview();
    run.blocks (2);
    EXPECT_FALSE (Access::isPlaying (processor));
    // Exactly zero, not just quiet: after the cut nothing may be left running into the output.
    EXPECT_EQ (run.left.back(), 0.0f);
}

TEST_F (LivePlaybackTest, RenderWithTheSameMaterialTakesOverWithoutACrossfade)
{
    const auto settings = ringingSettings();
    Access::publishSettings (processor, settings);
    const auto first = publishLive (settings);

    processor.playFrom (0.0f);
    run.blocks (10);
    const auto position = Access::position (processor);

    // A copy of the first render with half the output gain: a new object with another address, but
    // the same prepared layers.
    auto replacement = std::make_shared<zunor::RenderResult> (*first);
    replacement->outputGain *= 0.5f;
    Access::publishRender (processor, replacement, true);
    keep.push_back (replacement);
    run.block();

    EXPECT_EQ (Access::playing (processor), replacement.get());
    EXPECT_EQ (Access::fading (processor), nullptr) << "the voices kept running";
    // Carrying on exactly 512 samples further shows that the switch neither restarted the playback
    // nor skipped.
    EXPECT_DOUBLE_EQ (Access::position (processor), position + 512.0);

    // Material that changed crossfades between the chains.
    auto changed = settings;
    // Layer 0 was on engine 0, so this alone makes the material different.
    changed.layers[0].engine = 1;
    const auto other = publishLive (changed, true);
    // The switch and its crossfade share this block: 5 ms are 240 samples at 48 kHz, fewer than
    // 512. Controller 7 does not stop playback.
    run.block ({ { 0, juce::MidiMessage::controllerEvent (1, 7, 1) } });
    EXPECT_EQ (Access::playing (processor), other.get());
    EXPECT_EQ (Access::fading (processor), nullptr) << "5 ms are over within the block";
}

TEST_F (LivePlaybackTest, BarsAndHostTempoSetTheEffectiveLengthAndTempo)
{
    zunor::TimingSettings timing;
    timing.tempoEnabled = true;
    timing.tempoFollowHost = true;
    timing.tempoBars = 2.0;
    // The timing belongs to the authored sound, which publishing the settings does not touch, so
    // both calls are needed.
    Access::setAuthored (processor, ringingSettings(), timing);
    Access::publishSettings (processor, ringingSettings());

    TestPlayHead head;
    head.info.setBpm (60.0);
    processor.setPlayHead (&head);
    // The audio thread reads the host's tempo during a block, so one must run before a length is
    // worked out from it.
    run.block();

    // The snapshot describes what is playing, so each reading publishes a render, starts it and
    // runs a block first.
    const auto snapshotDuration = [this]
    {
        publishLive (ringingSettings());
        processor.playFrom (0.0f);
        run.block();
        return processor.getPlaybackSnapshot().settings;
    };

    const auto following = snapshotDuration();
    // Two bars of four beats are 8 beats of one second each. The duration of 2 s in the settings
    // must give way to this.
    EXPECT_DOUBLE_EQ (following.duration, 8.0) << "two bars of 4/4 at the host's 60 BPM";
    EXPECT_FLOAT_EQ (following.renderTempoBpm, 60.0f);

    // Just below the accepted range, so it counts as no tempo at all: 8 beats at 120 BPM last 4 s.
    head.info.setBpm (19.9);
    run.block();
    const auto own = snapshotDuration();
    EXPECT_DOUBLE_EQ (own.duration, 4.0) << "no host tempo: the sound's own 120 BPM";
    EXPECT_FLOAT_EQ (own.renderTempoBpm, 120.0f);

    processor.setPlayHead (nullptr);
}

TEST_F (PlaybackTest, OneShotVedazarNoteBeginsItsTailAfterTheCaptureLength)
{
    // Copies the current scene, so the edits stay private until the copy is installed.
    auto scene = *processor.getShepardScene();
    scene.captureSeconds = 1.0;
    scene.performance.mode = 1;
    Access::installScene (processor, scene);
    processor.setTriggerMode (2);
    run.block();

    run.block ({ { 0, noteOn (60) } });
    run.block ({ { 0, noteOff (60) } });
    EXPECT_FALSE (Access::isShepardTailing (processor)) << "note-off is ignored";

    run.blocks (88);
    EXPECT_FALSE (Access::isShepardTailing (processor)) << "90 blocks are 0.96 s";
    // The capture of 48000 samples ends 384 samples into the 94th block (93 x 512 = 47616), so the
    // tail must have begun by the end of it.
    run.blocks (4);
    EXPECT_TRUE (Access::isShepardTailing (processor)) << "94 blocks are 1.003 s";
}
