/*
 * Tests the two comparison slots, A and B, and the timing settings that are stored and recalled
 * with them. The worker is halted in the fixture, and the test answers each request with a made
 * render whose length and loudness it chooses. Storing needs a render that matches the current
 * sound, and it selects the slot. Recalling makes the stored render and its settings current
 * without rendering again. A last test goes the same way with the real worker.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/render/RenderThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

// Stands in for the render worker and reads the words the audio thread reads.
struct TakesTestAccess
{
    using RenderThread = ZunorAudioProcessor::RenderThread;

    // Without the worker thread requests stay pending until a test publishes them.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        // Clears a job that the worker had taken but can no longer hand in, which would otherwise
        // keep counting as in progress.
        p.renderWorker.generationInProgress = 0;
    }

    // Empty when nothing is pending. A taken job leaves the pending place, so hasPendingRequest
    // turns false while the job is still out.
    static std::optional<ZunorAudioProcessor::RenderRequest> take (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.takeRenderRequest();
    }

    static bool publish (ZunorAudioProcessor& p, const ZunorAudioProcessor::RenderRequest& request,
                         std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.publishRender (request, std::move (render));
    }

    // Looks without taking, so a test can check that an action asked for no render and leave the
    // state as it was.
    static bool hasPendingRequest (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.renderRequest.has_value();
    }

    // Returns null for an empty slot. The index is used as given, so it has to name an existing
    // slot.
    static std::shared_ptr<const zunor::RenderResult> takeRender (ZunorAudioProcessor& p, int slot)
    {
        const std::lock_guard lock (p.stateMutex);
        const auto& stored = p.authoring.comparisonTakes[static_cast<std::size_t> (slot)];
        return stored.has_value() ? stored->take.render : nullptr;
    }

    // Passes settings on to the host's parameters by the direct route, without applying them to
    // the sound first.
    static void notify (ZunorAudioProcessor& p, const zunor::RenderSettings& settings)
    {
        const std::lock_guard lock (p.stateMutex);
        p.notifyAutomationOfSettings (settings);
    }

    // Plays the part of the host: the tempo and both halves of the time signature go straight into
    // the words that the timing getter reads.
    static void setHostTempo (ZunorAudioProcessor& p, double bpm, int beatsPerBar, int beatUnit)
    {
        p.handOff.hostTempoBpm.store (bpm);
        p.handOff.hostBeatsPerBar.store (beatsPerBar);
        p.handOff.hostBeatUnit.store (beatUnit);
    }

    static float matchGain (ZunorAudioProcessor& p, int slot) { return p.handOff.comparisonMatchGains[static_cast<std::size_t> (slot)].load(); }
    static const zunor::RenderResult* matchRender (ZunorAudioProcessor& p, int slot) { return p.handOff.comparisonRenders[static_cast<std::size_t> (slot)].load(); }
    static const zunor::RenderResult* published (ZunorAudioProcessor& p) { return p.handOff.publishedRender.load(); }
    // Clears the flag as it reads it, so each recall has to raise it anew.
    static std::uint8_t takeSoundInstalled (ZunorAudioProcessor& p) { return p.handOff.soundInstalledFlag.exchange (0); }
};

namespace
{
using Access = TakesTestAccess;
using Render = std::shared_ptr<const zunor::RenderResult>;

constexpr const char* chooseSlot = "Choose comparison A or B.";
constexpr const char* waitForRender = "Wait for the current settings to finish rendering before capturing a take.";
constexpr const char* captureFirst = "Capture a completed take in this slot first.";

// The samples are silence whatever loudness is given. Loudness matching can therefore be tested
// only through the rmsDb field, not through the audio.
Render madeRender (double lengthSeconds, float rmsDb = -20.0f)
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->mix.setSize (2, 480);
    render->mix.clear();
    render->lengthSeconds = lengthSeconds;
    render->rmsDb = rmsDb;
    return render;
}

zunor::TimingSettings timingOf (bool enabled, bool followHost, double bpm, double bars, int beatsPerBar = 4,
                                int beatUnit = 4)
{
    zunor::TimingSettings timing;
    timing.tempoEnabled = enabled;
    timing.tempoFollowHost = followHost;
    timing.tempoBpm = bpm;
    timing.tempoBars = bars;
    timing.tempoBeatsPerBar = beatsPerBar;
    timing.tempoBeatUnit = beatUnit;
    return timing;
}

// The tests' way of making one sound differ from another, so that a recall can be recognised by
// its width.
void setWidth (ZunorAudioProcessor& processor, float width)
{
    auto settings = processor.getRenderSettings();
    settings.width = width;
    processor.setRenderSettings (settings);
}

// Relies on a main source being loaded, since it reads through the audio pointer without a check.
juce::String mainSourceName (ZunorAudioProcessor& processor)
{
    const std::lock_guard lock (processor.getStateMutex());
    return processor.captureRecipe().mainSource.audio->sourceName;
}

// The end of the rendering state is not enough, because a failed or cancelled request ends it too.
// A render must exist, and its generation must be the one last requested.
bool renderSettled (ZunorAudioProcessor& processor)
{
    const auto status = processor.getRenderStatus();
    return ! static_cast<bool> (status["rendering"]) && processor.getLatestRender() != nullptr
        && status["rendered_generation"].toString() == status["requested_generation"].toString();
}

// Polls every 5 milliseconds and gives up after 120 seconds with false, so a worker that never
// finishes fails the test and does not hang it.
bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

// A processor whose worker stands still: the test renders for it, with
// renders made to measure, and the current sound starts rendered.
class TakesTest : public ::testing::Test
{
protected:
    TakesTest() { Access::haltWorker (processor); }

    // The worker may have taken the constructor's request before it stopped.
    void SetUp() override { ASSERT_NE (renderNow (1.0), nullptr); }

    // Requests a render of the current sound and publishes a made one for it.
    Render renderNow (double lengthSeconds, float rmsDb = -20.0f)
    {
        // Makes a new request even if one is already open, so it brings the sound up to date from
        // any earlier state.
        processor.requestRender (false);
        return renderPending (lengthSeconds, rmsDb);
    }

    // Answers the request that an action under test has made by itself. Null means that nothing
    // was pending or that the render was refused, so tests assert on it where a request is
    // expected.
    Render renderPending (double lengthSeconds, float rmsDb = -20.0f)
    {
        const auto job = Access::take (processor);

        if (! job.has_value())
            return nullptr;

        auto render = madeRender (lengthSeconds, rmsDb);
        // Returns the very object that was published, which lets tests compare pointers and
        // recognise a render that was shared and not made again.
        return Access::publish (processor, *job, render) ? render : nullptr;
    }

    // Declared before the processor, so JUCE is set up before it is built and shut down after it
    // is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (TakesTest, TheTimingSetterCleansWhatItStores)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* what;
        zunor::TimingSettings given;
        double bpm, bars;
        int beatsPerBar, beatUnit;
    };

    // Tempo is held within 20 to 300 BPM and bars within 0.25 to 32, while values that are not
    // finite become 120 and 4. Each half of the signature is at least 1, with 16 beats and the
    // unit 32 as upper ends, so 20/64 becomes 16/32.
    for (const auto& c : { Case { "infinite tempo", timingOf (false, true, infinity, 4.0), 120.0, 4.0, 4, 4 },
                           Case { "tempo not a number", timingOf (false, true, nan, 4.0), 120.0, 4.0, 4, 4 },
                           Case { "slow tempo", timingOf (false, true, 10.0, 4.0), 20.0, 4.0, 4, 4 },
                           Case { "fast tempo", timingOf (false, true, 400.0, 4.0), 300.0, 4.0, 4, 4 },
                           Case { "few bars", timingOf (false, true, 120.0, 0.1), 120.0, 0.25, 4, 4 },
                           Case { "many bars", timingOf (false, true, 120.0, 40.0), 120.0, 32.0, 4, 4 },
                           Case { "bars not a number", timingOf (false, true, 120.0, nan), 120.0, 4.0, 4, 4 },
                           Case { "0/0 signature", timingOf (false, true, 120.0, 4.0, 0, 0), 120.0, 4.0, 1, 1 },
                           Case { "wide signature", timingOf (false, true, 120.0, 4.0, 20, 64), 120.0, 4.0, 16, 32 } })
    {
        auto given = c.given;
        // The caller's mark must not survive: whether a length is limited is for the processor to
        // work out.
        given.lengthLimited = true;
        processor.setTimingSettings (given);

        const auto stored = processor.getTimingSettings();
        EXPECT_DOUBLE_EQ (stored.tempoBpm, c.bpm) << c.what;
        EXPECT_DOUBLE_EQ (stored.tempoBars, c.bars) << c.what;
        EXPECT_EQ (stored.tempoBeatsPerBar, c.beatsPerBar) << c.what;
        EXPECT_EQ (stored.tempoBeatUnit, c.beatUnit) << c.what;
        EXPECT_FALSE (stored.lengthLimited) << c.what;
        // The cleaned tempo also has to reach the render settings, not only the timing settings.
        EXPECT_FLOAT_EQ (processor.getRenderSettings().renderTempoBpm, static_cast<float> (c.bpm)) << c.what;
    }
}

TEST_F (TakesTest, TheGetterLimitsTheLengthInBarsToOneToHundredTwentySeconds)
{
    struct Case
    {
        double bpm, bars;
        double reportedBars;
        bool limited;
        double duration;
    };

    // At 60 BPM, 40 bars are first held to 32, which last 128 s. The limit of 120 s leaves 30 bars
    // of 4 s. At 300 BPM a quarter bar is one beat of 0.2 s, and the minimum of 1 s makes it 5
    // beats, or 1.25 bars.
    for (const auto& c : { Case { 60.0, 40.0, 30.0, true, 120.0 },
                           Case { 300.0, 0.25, 1.25, true, 1.0 },
                           Case { 120.0, 4.0, 4.0, false, 8.0 } })
    {
        processor.setTimingSettings (timingOf (true, false, c.bpm, c.bars));

        const auto effective = processor.getTimingSettings();
        EXPECT_DOUBLE_EQ (effective.tempoBpm, c.bpm) << "the \"tempo\" parameter leads";
        EXPECT_NEAR (effective.tempoBars, c.reportedBars, 1.0e-9) << c.bpm << " BPM";
        EXPECT_EQ (effective.lengthLimited, c.limited) << c.bpm << " BPM";
        EXPECT_NEAR (processor.getRenderSettings().duration, c.duration, 1.0e-9) << c.bpm << " BPM";
    }
}

TEST_F (TakesTest, EachTimingChangeIsAnUndoStepOfItsOwnAndIsRendered)
{
    // The setter asks for a render by itself, and the next line answers that request.
    processor.setTimingSettings (timingOf (false, true, 100.0, 4.0));
    EXPECT_TRUE (Access::hasPendingRequest (processor));
    renderPending (1.0);

    processor.setTimingSettings (timingOf (false, true, 110.0, 4.0));
    EXPECT_EQ (processor.getUndoLabel(), "Change timing");

    // Undoing the second change must lead back to 100 BPM with the first change still on the undo
    // list. Had the two merged, both would be gone.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_EQ (processor.getUndoLabel(), "Change timing") << "the two changes did not merge";
    EXPECT_DOUBLE_EQ (processor.getTimingSettings().tempoBpm, 100.0);
}

TEST_F (TakesTest, FollowingTheHostGivesWayToASelectedComparison)
{
    processor.setTimingSettings (timingOf (false, true, 90.0, 4.0));
    ASSERT_NE (renderPending (1.0), nullptr);
    // Three values that differ from the stored 90 BPM in 4/4, so each field shows where it came
    // from.
    Access::setHostTempo (processor, 140.0, 3, 8);

    auto effective = processor.getTimingSettings();
    EXPECT_DOUBLE_EQ (effective.tempoBpm, 140.0);
    EXPECT_EQ (effective.tempoBeatsPerBar, 3);
    EXPECT_EQ (effective.tempoBeatUnit, 8);

    // Storing also selects the slot. From then on the getter reports the timing that belongs to
    // the take and ignores the host.
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());
    effective = processor.getTimingSettings();
    EXPECT_DOUBLE_EQ (effective.tempoBpm, 90.0);
    EXPECT_EQ (effective.tempoBeatsPerBar, 4);
    EXPECT_EQ (effective.tempoBeatUnit, 4);
}

//==============================================================================
TEST_F (TakesTest, StoringCapturesTheCurrentRenderWithItsLabel)
{
    // Kept for comparison: the take must share this very render, and the revision must move by
    // exactly one.
    const auto render = processor.getLatestRender();
    const auto revision = processor.getStateRevision();

    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());

    EXPECT_EQ (processor.getComparisonTakeLabel (0), "A / " + mainSourceName (processor) + " / 1.0 s");
    EXPECT_EQ (Access::takeRender (processor, 0), render) << "the take shares the render; nothing is rendered";
    EXPECT_EQ (processor.getSelectedComparisonSlot(), 0);
    EXPECT_EQ (processor.getStateRevision(), revision + 1);
    EXPECT_EQ (Access::matchRender (processor, 0), render.get());
    // The other slot is still empty, so the audio thread finds no render for it.
    EXPECT_EQ (Access::matchRender (processor, 1), nullptr);
    EXPECT_FALSE (Access::hasPendingRequest (processor));

    EXPECT_TRUE (processor.hasComparisonTake (0));
    EXPECT_FALSE (processor.hasComparisonTake (1));
    // Slot numbers outside the pair are answered with false, so a caller may ask without checking
    // the range first.
    EXPECT_FALSE (processor.hasComparisonTake (-1));
    EXPECT_FALSE (processor.hasComparisonTake (2));

    // A render of another length makes the two labels differ in more than their letter.
    renderNow (2.5);
    ASSERT_TRUE (processor.storeComparisonTake (1).wasOk());
    EXPECT_TRUE (processor.getComparisonTakeLabel (1).startsWith ("B / "));
    EXPECT_TRUE (processor.getComparisonTakeLabel (1).endsWith (" / 2.5 s"));
    EXPECT_EQ (processor.getSelectedComparisonSlot(), 1);
}

TEST_F (TakesTest, StoringRefusesABadSlotAndASoundThatIsNotRenderedAndUpToDate)
{
    // Take A is stored first so that each refusal can be shown to leave it alone.
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());
    const auto labelA = processor.getComparisonTakeLabel (0);

    struct Case
    {
        const char* what;
        int slot;
        std::function<void()> situation;
        const char* message;
    };

    // The cases run in this order on one processor and inherit what the earlier ones left, such as
    // the open request and the job that is never handed in. Each situation therefore sets up its
    // own request or render.
    for (const auto& c : {
             Case { "slot 2", 2, [] {}, chooseSlot },
             Case { "slot -1", -1, [] {}, chooseSlot },
             Case { "a request is pending", 1, [this] { processor.requestRender (false); }, waitForRender },
             Case { "a render is running", 1, [this] { processor.requestRender (false); Access::take (processor); }, waitForRender },
             Case { "the newest render failed", 1,
                    [this] {
                        processor.requestRender (false);
                        auto failed = std::make_shared<zunor::RenderResult>();
                        failed->message = "Render failed: out of memory";
                        Access::publish (processor, *Access::take (processor), failed);
                    },
                    waitForRender },
             Case { "host automation moved since the render", 1,
                    [this] {
                        // Renders the sound afresh, so the parameter moved on the next lines is
                        // the only thing out of date.
                        renderNow (1.0);
                        auto* width = processor.getParameters().getParameter ("width");
                        // The normalised value jumps to the far side of 0.5, which makes it a real
                        // move from any starting point.
                        width->setValueNotifyingHost (width->getValue() < 0.5f ? 0.9f : 0.1f);
                    },
                    waitForRender },
         })
    {
        c.situation();
        // Read after the situation was set up, because the set-up may move the revision itself.
        // Only the refused call must leave it alone.
        const auto revision = processor.getStateRevision();

        const auto result = processor.storeComparisonTake (c.slot);
        EXPECT_TRUE (result.failed()) << c.what;
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.message)) << c.what;
        EXPECT_EQ (processor.getStateRevision(), revision) << c.what;
        EXPECT_EQ (processor.getComparisonTakeLabel (0), labelA) << c.what;
        EXPECT_FALSE (processor.hasComparisonTake (1)) << c.what;
    }
}

// Does without the fixture, whose SetUp publishes a render before the test body starts.
TEST (TakesWithoutRenderTest, StoringBeforeTheFirstRenderIsRefused)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    Access::haltWorker (processor);

    const auto result = processor.storeComparisonTake (0);
    EXPECT_EQ (result.getErrorMessage(), juce::String (waitForRender));
    EXPECT_FALSE (processor.hasComparisonTake (0));
}

TEST_F (TakesTest, TakesOfDifferentLoudnessAreMatchedToTheQuieterOne)
{
    const auto loud = renderNow (1.0, -12.0f);
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());
    // With a single take there is nothing to compare with, so its gain stays at 1.
    EXPECT_FLOAT_EQ (Access::matchGain (processor, 0), 1.0f) << "one take alone is not matched";

    setWidth (processor, 0.8f);
    const auto quiet = renderNow (1.0, -18.0f);
    ASSERT_TRUE (processor.storeComparisonTake (1).wasOk());

    // The loud take lies 6 dB above the quiet one (-12 against -18), so it is turned down by 6 dB,
    // a factor of about 0.501. The quiet take keeps 1: matching lowers and never raises here.
    EXPECT_NEAR (Access::matchGain (processor, 0), std::pow (10.0f, -6.0f / 20.0f), 1.0e-5f);
    EXPECT_NEAR (Access::matchGain (processor, 0), 0.501f, 0.001f);
    EXPECT_FLOAT_EQ (Access::matchGain (processor, 1), 1.0f);
    EXPECT_EQ (Access::matchRender (processor, 0), loud.get());
    EXPECT_EQ (Access::matchRender (processor, 1), quiet.get());
}

//==============================================================================
TEST_F (TakesTest, RecallMakesTheTakeCurrentAtOnce)
{
    setWidth (processor, 0.3f);
    const auto first = renderNow (1.0);
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());

    setWidth (processor, 0.7f);
    const auto second = renderNow (2.5);
    ASSERT_TRUE (processor.storeComparisonTake (1).wasOk());
    // The steps above may have raised the flag, so it is cleared before the first recall is
    // checked.
    Access::takeSoundInstalled (processor);

    struct Case
    {
        int slot;
        Render render;
        float width;
        const char* status;
    };

    // Take B is current at the start, so both rounds are real changes. Each take is told by its
    // render, width, length and letter.
    for (const auto& c : { Case { 0, first, 0.3f, "Ready / Take A / 1.0 s" }, Case { 1, second, 0.7f, "Ready / Take B / 2.5 s" } })
    {
        ASSERT_TRUE (processor.recallComparisonTake (c.slot).wasOk()) << c.slot;

        EXPECT_EQ (processor.getLatestRender(), c.render) << c.slot;
        EXPECT_EQ (Access::published (processor), c.render.get()) << c.slot;
        EXPECT_EQ (Access::takeSoundInstalled (processor), 1) << "the audio thread switches at once";
        EXPECT_EQ (processor.getSelectedComparisonSlot(), c.slot);
        EXPECT_FLOAT_EQ (processor.getRenderSettings().width, c.width) << c.slot;
        EXPECT_EQ (processor.getStatusText(), c.status);
        EXPECT_EQ (processor.getUndoLabel(), "Recall comparison");

        // Nothing is rendered for a recalled take, and nothing older may replace it.
        const auto status = processor.getRenderStatus();
        EXPECT_FALSE (Access::hasPendingRequest (processor));
        EXPECT_FALSE (static_cast<bool> (status["rendering"]));
        EXPECT_EQ (status["rendered_generation"].toString(), status["requested_generation"].toString());
    }

    // A recalled take is up to date and may be stored again.
    EXPECT_TRUE (processor.storeComparisonTake (0).wasOk());
    // Take B was recalled last, so storing into slot 0 replaces A's render with B's.
    EXPECT_EQ (Access::takeRender (processor, 0), second);
}

TEST_F (TakesTest, ARenderStartedBeforeARecallCannotReplaceTheTake)
{
    const auto take = processor.getLatestRender();
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());

    setWidth (processor, 0.9f);
    processor.requestRender (false);
    // The job is taken before the recall, like a worker that is already rendering the wider sound.
    const auto job = Access::take (processor);
    ASSERT_TRUE (job.has_value());

    ASSERT_TRUE (processor.recallComparisonTake (0).wasOk());
    // The recall outdates the job, although no newer request was made. Its result is refused and
    // the take stays selected.
    EXPECT_FALSE (Access::publish (processor, *job, madeRender (3.0)));
    EXPECT_EQ (processor.getLatestRender(), take);
    EXPECT_EQ (processor.getSelectedComparisonSlot(), 0);
}

TEST_F (TakesTest, RecallBringsBackTheTakesTimingAndTheTempoParameter)
{
    processor.setTimingSettings (timingOf (true, false, 100.0, 2.0, 3, 4));
    ASSERT_NE (renderPending (1.5), nullptr);
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());

    // Differs from the stored timing in each value, so no field can look recalled by chance.
    processor.setTimingSettings (timingOf (false, true, 150.0, 8.0, 7, 8));
    ASSERT_NE (renderPending (1.0), nullptr);

    ASSERT_TRUE (processor.recallComparisonTake (0).wasOk());

    const auto timing = processor.getTimingSettings();
    EXPECT_TRUE (timing.tempoEnabled);
    EXPECT_FALSE (timing.tempoFollowHost);
    EXPECT_DOUBLE_EQ (timing.tempoBpm, 100.0) << "the \"tempo\" parameter follows the recalled settings";
    EXPECT_DOUBLE_EQ (timing.tempoBars, 2.0);
    EXPECT_EQ (timing.tempoBeatsPerBar, 3);
    EXPECT_EQ (timing.tempoBeatUnit, 4);
}

TEST_F (TakesTest, RecallRefusesABadOrEmptySlotAndChangesNothing)
{
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());
    // This edit and its render lead away from take A. No slot is selected any more, which is the
    // -1 that each refused recall must leave.
    setWidth (processor, 0.6f);
    const auto current = renderNow (1.0);
    const auto revision = processor.getStateRevision();
    const auto undoLabel = processor.getUndoLabel();

    struct Case
    {
        int slot;
        const char* message;
    };

    // The third case names a valid slot that holds nothing, and so gets a message of its own.
    for (const auto& c : { Case { 2, chooseSlot }, Case { -1, chooseSlot }, Case { 1, captureFirst } })
    {
        const auto result = processor.recallComparisonTake (c.slot);
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.message)) << c.slot;
        EXPECT_EQ (processor.getLatestRender(), current) << c.slot;
        EXPECT_EQ (processor.getStateRevision(), revision) << c.slot;
        EXPECT_EQ (processor.getUndoLabel(), undoLabel) << c.slot;
        EXPECT_FLOAT_EQ (processor.getRenderSettings().width, 0.6f) << c.slot;
        EXPECT_EQ (processor.getSelectedComparisonSlot(), -1) << c.slot;
    }
}

TEST_F (TakesTest, NotifiedSettingsReachTheHostParameters)
{
    auto settings = processor.getRenderSettings();
    settings.width = 0.25f;
    Access::notify (processor, settings);

    // The raw value is compared, so the parameter has to carry the setting in its own unit.
    EXPECT_FLOAT_EQ (processor.getParameters().getRawParameterValue ("width")->load(), 0.25f);
}

//==============================================================================
TEST (TakesWithWorkerTest, RealRendersCanBeStoredAndRecalled)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;

    auto settings = processor.getRenderSettings();
    settings.duration = 1.0;
    processor.setRenderSettings (settings);
    processor.requestRender (false);
    // Storing is refused until the render is up to date, so the test has to wait for the
    // generations to meet.
    ASSERT_TRUE (waitUntil ([&] { return renderSettled (processor); }));
    const auto first = processor.getLatestRender();
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());

    // Picks a width well away from the present one, so the second take is a different sound.
    setWidth (processor, processor.getRenderSettings().width < 0.5f ? 0.9f : 0.1f);
    processor.requestRender (false);
    // Also asks for another render object than the first, so the state from before this request
    // cannot satisfy the wait.
    ASSERT_TRUE (waitUntil ([&] { return renderSettled (processor) && processor.getLatestRender() != first; }));
    const auto second = processor.getLatestRender();
    ASSERT_TRUE (processor.storeComparisonTake (1).wasOk());

    ASSERT_TRUE (processor.recallComparisonTake (0).wasOk());
    // The same object comes back, which shows that the recall rendered nothing even with a worker
    // ready to do so.
    EXPECT_EQ (processor.getLatestRender(), first);
    EXPECT_EQ (processor.getStatusText(), "Ready / Take A / 1.0 s");

    ASSERT_TRUE (processor.recallComparisonTake (1).wasOk());
    EXPECT_EQ (processor.getLatestRender(), second);
}
