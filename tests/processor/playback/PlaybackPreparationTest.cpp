/*
 * Exercises how a processor prepares playback and how long it keeps settings, scene contexts and
 * rendered takes that the audio thread may still be reading. Publishing replaces the current
 * object, and the old one counts as retired until no hold names it. The tests watch lifetimes
 * through weak pointers, so an object expires once the processor lets go. Audio blocks are run by
 * hand, which fixes when transport commands and newly published objects are picked up. Only the
 * last test uses a real second thread.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>

using namespace playbacktest;
using Access = PlaybackTestAccess;

namespace
{
class PlaybackPreparationTest : public PlaybackFixture
{
protected:
    // Bound by reference to the fixture's processor, which exists by now because base classes are
    // constructed before members.
    BlockRunner run { processor };
};
} // namespace

// Both lengths are durations in whole samples with the fraction dropped: at 44100 Hz, 3 ms is
// 132.3 and gives 132, and 5 ms is 220.5 and gives 220. The cutoff is 0.94 scaled by rate / 48000
// but not above 0.94, so 44100 gives 0.94 * 0.91875 = 0.863625.
TEST_F (PlaybackPreparationTest, RateSetsTheDeclickCrossfadeAndResamplerCutoff)
{
    struct Case
    {
        double given;
        double rate;
        int declick;
        int crossfade;
        double cutoff;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // Zero, negative and NaN rates must all fall back to 48000. The zero case follows 96000 on the
    // same processor, so keeping the previous rate instead of falling back would fail.
    for (const auto& c : { Case { 44100.0, 44100.0, 132, 220, 0.863625 }, Case { 48000.0, 48000.0, 144, 240, 0.94 },
                           Case { 96000.0, 96000.0, 288, 480, 0.94 }, Case { 0.0, 48000.0, 144, 240, 0.94 },
                           Case { -44100.0, 48000.0, 144, 240, 0.94 }, Case { nan, 48000.0, 144, 240, 0.94 },
                           Case { 400.0, 400.0, 1, 2, 0.94 * 400.0 / 48000.0 } })
    {
        processor.prepareToPlay (c.given, 512);
        EXPECT_EQ (Access::deviceRate (processor), c.rate) << c.given;
        EXPECT_EQ (Access::declickLength (processor), c.declick) << c.given;
        EXPECT_EQ (Access::crossfadeLength (processor), c.crossfade) << c.given;
        EXPECT_NEAR (Access::resampler (processor).cutoff(), c.cutoff, 1.0e-12) << c.given;
    }
}

// A phase whose taps did not sum to one would change the level of a steady signal, and the change
// would vary with the fractional read position.
TEST_F (PlaybackPreparationTest, EveryResamplerPhaseSumsToOne)
{
    processor.prepareToPlay (44100.0, 512);
    const auto& table = Access::resampler (processor);

    for (int phase = 0; phase < zunor::PlaybackResamplerTable::phaseCount; ++phase)
    {
        double sum = 0.0;

        for (const auto tap : table.phaseTaps (phase))
            sum += tap;

        ASSERT_NEAR (sum, 1.0, 1.0e-5) << phase;
    }

    const auto first = table.phaseTaps (0);
    // At phase 0 the largest tap marks the sample being read, so a shift of this index would mean
    // a shift in time.
    EXPECT_EQ (std::max_element (first.begin(), first.end()) - first.begin(), 15);
}

TEST_F (PlaybackPreparationTest, UnpreparedProcessorReportsSilentMetersAndPlaysNothing)
{
    ZunorAudioProcessor fresh;
    Access::haltWorker (fresh);

    for (const auto workspace : { 0, 1 })
    {
        const auto meters = fresh.getMeterReadings (workspace);
        EXPECT_EQ (meters.master[0], -100.0f);
        EXPECT_EQ (meters.master[1], -100.0f);
        EXPECT_EQ (meters.correlation[0], 1.0f);
        EXPECT_EQ (meters.correlation[1], -100.0f);
    }

    // Starting playback only queues a command. The block that follows must leave it queued and add
    // nothing to the scope history.
    fresh.playFrom (0.0f);
    BlockRunner unprepared (fresh);
    unprepared.block();
    EXPECT_EQ (Access::transportCommand (fresh), 1) << "the command waits for a prepared processor";
    EXPECT_EQ (fresh.getOutputScopeHistory().count, 0u);
}

// Stands in for the audio thread by setting its hold directly, so no block has to run. The second
// settings were never held, so publishing the third frees them at once while the first stay
// retired.
TEST_F (PlaybackPreparationTest, SettingsHeldByTheAudioThreadStayRetiredUntilReleased)
{
    zunor::RenderSettings settings;
    Access::publishSettings (processor, settings);
    // A weak pointer, so that the test itself does not keep the settings alive.
    const auto first = Access::publishedSettings (processor);
    Access::holdBlockSettings (processor, first.lock().get());

    settings.duration = 2.0;
    Access::publishSettings (processor, settings);
    const auto second = Access::publishedSettings (processor);
    settings.duration = 3.0;
    Access::publishSettings (processor, settings);

    EXPECT_FALSE (first.expired()) << "the audio thread still names it";
    EXPECT_TRUE (second.expired()) << "nobody names it";
    EXPECT_EQ (Access::retiredSettingsCount (processor), 1u);

    Access::holdBlockSettings (processor, nullptr);
    // Clearing the hold is followed by another publication, whose cleanup drops the first settings
    // along with the third ones it replaces.
    Access::publishSettings (processor, settings);
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (Access::retiredSettingsCount (processor), 0u);
}

TEST_F (PlaybackPreparationTest, PlayingLiveRenderKeepsItsSettingsAlive)
{
    const auto source = makeSource();
    const auto render = makeLiveRender (*source, liveSettings (2, 2.0));
    keep.push_back (render);
    Access::publishRender (processor, render);
    processor.playFrom (0.0f);
    run.blocks (2);

    const auto playingSettings = Access::publishedSettings (processor);
    EXPECT_EQ (Access::liveRenderSettingsInUse (processor), playingSettings.lock().get());

    zunor::RenderSettings edited;
    edited.master = -6.0f;
    Access::publishSettings (processor, edited);
    // The second publication gives cleanup another chance to drop the playing settings, which must
    // survive it although no block is running.
    Access::publishSettings (processor, edited);
    EXPECT_FALSE (playingSettings.expired()) << "between blocks the live render still names them";

    run.block();
    Access::publishSettings (processor, edited);
    EXPECT_TRUE (playingSettings.expired()) << "the next block took the newer ones";
}

// A bar lasts beats * 60 / tempo * 4 / beat unit seconds, and the total is clamped to 1 to 120
// seconds. Two 4/4 bars give 4 s at 120 and 8 s at 60. A quarter of a 1/32 bar at 300 is 0.00625 s
// and becomes 1; 200 bars of 4/4 at 120 would be 400 s and become 120.
TEST_F (PlaybackPreparationTest, SettingsFollowBarsAndTheHostTempo)
{
    struct Case
    {
        const char* what;
        zunor::TimingSettings timing;
        double hostTempo;
        int comparison;
        float tempo;
        double duration;
    };

    const auto bars = [] (int beatsPerBar, int beatUnit, double count, bool followHost)
    {
        zunor::TimingSettings timing;
        timing.tempoEnabled = true;
        timing.tempoFollowHost = followHost;
        timing.tempoBeatsPerBar = beatsPerBar;
        timing.tempoBeatUnit = beatUnit;
        timing.tempoBars = count;
        return timing;
    };

    zunor::TimingSettings seconds;
    seconds.tempoFollowHost = true;

    for (const auto& c : { Case { "two bars of 4/4 at 120", bars (4, 4, 2.0, false), 0.0, -1, 120.0f, 4.0 },
                           Case { "a very short bar is one second", bars (1, 32, 0.25, false), 0.0, -1, 300.0f, 1.0 },
                           Case { "a very long one is 120 seconds", bars (4, 4, 200.0, false), 0.0, -1, 120.0f, 120.0 },
                           Case { "the host's tempo leads", bars (4, 4, 2.0, true), 60.0, -1, 60.0f, 8.0 },
                           Case { "a comparison take keeps its tempo", bars (4, 4, 2.0, true), 60.0, 0, 120.0f, 4.0 },
                           Case { "seconds follow only the tempo", seconds, 90.0, -1, 90.0f, 8.0 } })
    {
        zunor::RenderSettings authored;
        // Only the short-bar case is authored at 300. The host cases start from 120, so a result
        // of 60 or 90 can only come from the host.
        authored.renderTempoBpm = c.tempo == 300.0f ? 300.0f : 120.0f;
        authored.layers[0].startSeconds = 2.0f;
        Access::setAuthored (processor, authored, c.timing);
        Access::setHostTempo (processor, c.hostTempo);
        Access::setComparisonSlot (processor, c.comparison);

        const auto built = Access::buildCurrentSettings (processor);
        EXPECT_FLOAT_EQ (built.renderTempoBpm, c.tempo) << c.what;
        EXPECT_DOUBLE_EQ (built.duration, c.duration) << c.what;
        // Layer starts stretch with the duration, measured against 8 seconds: a start of 2 s in a
        // 4 s result moves to 1 s.
        EXPECT_FLOAT_EQ (built.layers[0].startSeconds, static_cast<float> (2.0 * c.duration / 8.0)) << c.what;
    }
}

TEST_F (PlaybackPreparationTest, RetiredTakesGoOnceTheAudioThreadLetsThemGo)
{
    std::weak_ptr<const zunor::RenderResult> played;
    std::weak_ptr<const zunor::RenderResult> unheld;

    {
        auto first = makeConstantRender (48000, 0.5f);
        played = first;
        // Moved in, and scoped, so that the test keeps no owning reference and expiry depends on
        // the processor alone.
        Access::publishRender (processor, std::move (first));
    }

    processor.playFrom (0.0f);
    run.block();

    {
        auto other = makeConstantRender (100, 0.1f);
        unheld = other;
        Access::retire (processor, std::move (other));
    }

    const auto replacement = makeConstantRender (48000, 0.25f);
    keep.push_back (replacement);
    // Publishing also sweeps the retired takes: the unheld one goes, while the one being played
    // joins the list.
    Access::publishRender (processor, replacement);

    EXPECT_TRUE (unheld.expired()) << "nothing plays it";
    ASSERT_FALSE (played.expired()) << "the audio thread still plays it";
    EXPECT_EQ (Access::retiredRenders (processor), std::vector<const zunor::RenderResult*> { played.lock().get() });

    processor.stopPreview();
    // The stop is only a request until a block handles it, so this block must run before the
    // release below can drop the take.
    run.block();
    Access::releaseRetiredTakes (processor);
    EXPECT_TRUE (played.expired());
    EXPECT_TRUE (Access::retiredRenders (processor).empty());
}

TEST_F (PlaybackPreparationTest, PreparingAgainOrReleasingReturnsToTheStoppedState)
{
    const auto render = makeConstantRender (48000, 0.5f);
    keep.push_back (render);
    Access::publishRender (processor, render);

    processor.playFrom (0.0f);
    run.block();
    ASSERT_TRUE (Access::isPlaying (processor));
    // Left pending on purpose: preparing again must discard this command as well as stop the
    // playback already running.
    processor.playFrom (0.5f);
    processor.prepareToPlay (44100.0, 256);
    EXPECT_FALSE (Access::isPlaying (processor));
    EXPECT_EQ (Access::currentInUse (processor), nullptr);
    EXPECT_EQ (Access::transportCommand (processor), 0);
    EXPECT_EQ (processor.getOutputScopeHistory().count, 0u);

    processor.playFrom (0.0f);
    run.block();
    ASSERT_TRUE (Access::isPlaying (processor)) << "the published render survives";
    processor.releaseResources();
    EXPECT_FALSE (Access::isPlaying (processor));
    EXPECT_EQ (Access::currentInUse (processor), nullptr);
    EXPECT_FALSE (Access::publishedSettings (processor).expired());
}

TEST_F (PlaybackPreparationTest, VedazarContextIsPublishedAndHeldLikeSettings)
{
    ASSERT_NE (Access::publishedContext (processor), nullptr) << "the constructor installed a scene";
    ASSERT_NE (Access::publishedContext (processor)->scene, nullptr);
    // Clears any change flagged during construction, so the check below sees only the
    // republishing.
    Access::takeShepardSettingsChanged (processor);

    const auto first = Access::context (processor);
    Access::holdContext (processor, first.lock().get());
    Access::republishContext (processor);
    // The second republish gives cleanup a chance to drop the held context, which must survive it.
    Access::republishContext (processor);

    EXPECT_TRUE (Access::takeShepardSettingsChanged (processor));
    EXPECT_FALSE (first.expired());
    EXPECT_EQ (Access::publishedContext (processor)->scene, processor.getShepardScene());

    Access::holdContext (processor, nullptr);
    Access::republishContext (processor);
    EXPECT_TRUE (first.expired());
}

// Races publication against a running audio thread; the checks come after the join, so much of its
// worth lies in crashes or sanitizer reports during the loop.
TEST_F (PlaybackPreparationTest, PublishingWhileTheAudioThreadPlaysNeverFreesWhatItHolds)
{
    const auto source = makeSource();
    const auto live = makeLiveRender (*source, liveSettings (2, 4.0));
    Access::publishRender (processor, live);
    processor.playFrom (0.0f);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! done.load())
            processor.processBlock (buffer, midi);
    });

    std::vector<std::weak_ptr<const zunor::RenderResult>> replaced;
    zunor::RenderSettings settings = liveSettings (2, 4.0);

    for (int i = 0; i < 200; ++i)
    {
        // Cycles the master from -1 to -10 so that successive publications differ.
        settings.master = -1.0f - static_cast<float> (i % 10);
        Access::publishSettings (processor, settings);

        if (i % 20 == 0)
        {
            // Multiples of 40 publish a fresh constant take and the other turns reuse the live
            // one. The live take is also owned by this test and cannot expire, so the final check
            // uses the first entry, a constant take from turn 0. The last publication, at turn
            // 180, is the live one, which leaves that constant take retired.
            auto render = i % 40 == 0 ? makeConstantRender (4800, 0.1f) : live;
            replaced.push_back (render);
            Access::publishRender (processor, std::move (render), true);
            processor.playFrom (0.0f);
        }
    }

    done.store (true);
    audio.join();

    // The order matters: with the thread joined, releasing resources ends the processor's use of
    // the take, the next call frees retired takes, and the last publication sweeps retired
    // settings.
    processor.releaseResources();
    Access::releaseRetiredTakes (processor);
    Access::publishSettings (processor, settings);
    EXPECT_EQ (Access::retiredSettingsCount (processor), 0u);
    EXPECT_TRUE (replaced.front().expired()) << "the first buffered take is gone once nothing plays it";
}
