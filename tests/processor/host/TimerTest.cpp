/*
 * Calls the processor's timer callback by hand and checks when changes are published and when a
 * render is requested. TimerTestAccess reaches the processor's internals; the fixture uses it to
 * stop the render worker, install its own clock and let construction settle before a test begins.
 * Renders are then counted as the growth of the requested generation number, since no worker
 * carries them out. The last test stands apart: it keeps the processor's own clock and counts the
 * threads that its ticks start.
 */
#include "processor/ZunorAudioProcessor.h"

#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

// Drives the processor's timer tick by tick with a clock of the test's own,
// while no message loop runs, so nothing ticks behind the test's back.
struct TimerTestAccess
{
    static void haltWorker (ZunorAudioProcessor& p)
    {
        // Stopped before the lock is taken: if the stop waits for a worker that needs stateMutex,
        // holding the mutex here would block both.
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
    }

    static void useClock (ZunorAudioProcessor& p, const double& now)
    {
        // The clock reads the caller's variable at each call, so assigning to it moves time, and
        // it has to outlive the clock's use.
        p.hostState.timer.clock = [&now] { return now; };
    }

    static void tick (ZunorAudioProcessor& p) { p.timerCallback(); }

    static std::uint64_t requestedGeneration (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.requestedGeneration;
    }

    // The tests compare this address with an earlier one and do not look at what it points to.
    static const zunor::RenderSettings* published (ZunorAudioProcessor& p) { return p.handOff.publishedSettings.load(); }

    static void setHostTempo (ZunorAudioProcessor& p, double bpm, int beatsPerBar, int beatUnit)
    {
        // Three separate stores, which a tick sees as one tempo because the tests run ticks on
        // this same thread, after the last store.
        p.handOff.hostTempoBpm.store (bpm);
        p.handOff.hostBeatsPerBar.store (beatsPerBar);
        p.handOff.hostBeatUnit.store (beatUnit);
    }

    static void setTiming (ZunorAudioProcessor& p, bool followHost, bool tempoEnabled)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.timing.tempoFollowHost = followHost;
        p.authoredSound.timing.tempoEnabled = tempoEnabled;
    }

    static double duration (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.zunorSettings.duration;
    }
};

namespace
{
class TimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ZunorAudioProcessor>();
        // The order matters: the ticks in settle() must find the worker stopped, so that requests
        // are counted and not rendered, and must already read the test's clock.
        TimerTestAccess::haltWorker (*processor);
        TimerTestAccess::useClock (*processor, now);
        settle();
    }

    // One tick at the test's clock.
    void tickAt (double milliseconds)
    {
        now = milliseconds;
        TimerTestAccess::tick (*processor);
    }

    // Ticks until the construction's own changes are committed and rendered.
    void settle()
    {
        // The second tick comes a full second later, far beyond the 80 ms a change has to rest, so
        // the baseline is read with nothing pending. Moving the clock to 10000 then puts a move
        // made before a test's first tick at that test's starting time.
        tickAt (0.0);
        tickAt (1000.0);
        baseGeneration = TimerTestAccess::requestedGeneration (*processor);
        now = 10000.0;
    }

    void moveWidth (float value)
    {
        // The value is normalised, 0 to 1.
        processor->getParameters().getParameter ("width")->setValueNotifyingHost (value);
    }

    std::uint64_t rendersSinceSettled() { return TimerTestAccess::requestedGeneration (*processor) - baseGeneration; }

    juce::ScopedJuceInitialiser_GUI juce;
    // Declared before the processor, whose clock refers to it, and so destroyed after it.
    double now = 0.0;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::uint64_t baseGeneration = 0;
};
} // namespace

TEST_F (TimerTest, OneMoveIsPublishedAtOnceAndRenderedOnceItHasRested)
{
    const auto* before = TimerTestAccess::published (*processor);
    moveWidth (0.2f);

    tickAt (10000.0);
    EXPECT_NE (TimerTestAccess::published (*processor), before) << "heard before any render";
    EXPECT_EQ (processor->getUndoLabel(), "Adjust controls");
    EXPECT_EQ (rendersSinceSettled(), 0u);

    tickAt (10050.0);
    EXPECT_EQ (rendersSinceSettled(), 0u) << "50 ms after the move";

    tickAt (10080.0);
    EXPECT_EQ (rendersSinceSettled(), 1u) << "80 ms after the move";

    // Two more ticks with no new move must not ask for a second render.
    tickAt (10130.0);
    tickAt (10500.0);
    EXPECT_EQ (rendersSinceSettled(), 1u) << "one render per burst";
}

TEST_F (TimerTest, MovesKeepPostponingTheRenderUntilTheyRest)
{
    for (int i = 0; i < 6; ++i)
    {
        // The value alternates so that each pass is a real change. The moves are 50 ms apart, so a
        // wait counted from the first one would already end at the third tick, at 10100; the last
        // move falls at 10250.
        moveWidth (i % 2 == 0 ? 0.3f : 0.7f);
        tickAt (10000.0 + 50.0 * i);
        EXPECT_EQ (rendersSinceSettled(), 0u) << "tick " << i;
    }

    tickAt (10250.0 + 79.0);
    EXPECT_EQ (rendersSinceSettled(), 0u);

    tickAt (10250.0 + 80.0);
    EXPECT_EQ (rendersSinceSettled(), 1u);
}

TEST_F (TimerTest, AnOpenGestureHoldsTheRenderUntilItEnds)
{
    processor->beginEditGesture ("Drag");
    moveWidth (0.9f);
    tickAt (10000.0);
    tickAt (10200.0);
    tickAt (10400.0);
    EXPECT_EQ (rendersSinceSettled(), 0u);

    processor->endEditGesture();
    // Read after the gesture has ended, so a request made by endEditGesture() itself is not
    // counted below. The next tick is 50 ms later and must render, so ending a gesture starts no
    // new 80 ms rest.
    const auto afterGesture = rendersSinceSettled();

    tickAt (10450.0);
    EXPECT_EQ (rendersSinceSettled(), afterGesture + 1u);
}

TEST_F (TimerTest, HostTempoIsFollowedOnlyWhenTheSoundFollowsIt)
{
    // Not following the host: nothing changes, however the host moves.
    TimerTestAccess::setTiming (*processor, false, true);
    const auto duration = TimerTestAccess::duration (*processor);
    TimerTestAccess::setHostTempo (*processor, 100.0, 3, 4);
    tickAt (10000.0);
    EXPECT_EQ (rendersSinceSettled(), 0u);
    EXPECT_EQ (TimerTestAccess::duration (*processor), duration);
    EXPECT_FALSE (processor->canUndo());

    // Following the host with a length in bars: the new length is rendered,
    // and the change is the baseline, not an undo step.
    TimerTestAccess::setTiming (*processor, true, true);
    TimerTestAccess::setHostTempo (*processor, 90.0, 4, 4);
    tickAt (10050.0);
    // 16 beats at 90 beats a minute last about 10.67 seconds. The render is asked for on the same
    // tick, without the rest a control move needs.
    EXPECT_NEAR (TimerTestAccess::duration (*processor), 4 * 4 * 60.0 / 90.0, 1e-9); // 4 bars of 4/4
    EXPECT_EQ (rendersSinceSettled(), 1u);
    EXPECT_FALSE (processor->canUndo());
}

TEST (TimerUpdateService, OnlyAProcessorMadeByAWrapperStartsIt)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (! zunor::test::threadIdsOfThisProcess().has_value())
        GTEST_SKIP() << "The system lists no threads of this process.";

    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool starts;
    };

    for (const auto& c : { Case { juce::AudioProcessor::wrapperType_Undefined, false },
                           Case { juce::AudioProcessor::wrapperType_Standalone, true } })
    {
        // The AudioProcessor constructor picks this type up, so it is set just before construction
        // and put back right after, leaving later processors unaffected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        auto processor = std::make_unique<ZunorAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        TimerTestAccess::haltWorker (*processor);
        // Taken after construction and the worker's stop, so that just the threads started by the
        // ticks are counted.
        const auto before = zunor::test::threadIdsOfThisProcess().value_or (std::set<long>());

        // The update service starts on the once-a-second tick.
        for (int i = 0; i < 20; ++i)
            TimerTestAccess::tick (*processor);

        EXPECT_EQ (zunor::test::threadsStartedSince (before), c.starts ? 1 : 0) << processor->wrapperType;
    }
}
