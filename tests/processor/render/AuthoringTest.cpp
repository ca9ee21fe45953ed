/*
 * Drives a ZunorAudioProcessor through edits, undo, agent batches, comparison takes, installed
 * sounds, auditions and tempo, and checks what each leaves in the history, the render requests and
 * the values shared with the audio thread. The access struct reads and sets the processor's
 * private members, taking stateMutex for the authored state and the worker's fields and using
 * plain atomic loads and stores for most hand-off words. The fixture stops the render worker and
 * replaces the merge clock, so requests stay countable and time passes when a test says so.
 * Renders are made by hand and compared by pointer. In these tests captureRecipe, applyRecipe,
 * recordUndoStep and the install calls run with stateMutex held, while setRenderSettings, undo,
 * redo and requestRender are called without it.
 */
#include "processor/ZunorAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Reaches into the authored state: the merge clock, the history lists, the
// comparison slots and the audio thread's words.
struct AuthoringTestAccess
{
    // Without the worker thread, requests stay pending and nothing renders.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        // The stop comes before the lock, so this helper cannot block a worker that still needs
        // stateMutex to finish its job.
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        // A stop may fall in the middle of a job. Zero leaves no generation marked as in progress,
        // so the state the tests read does not depend on how far the worker had got.
        p.renderWorker.generationInProgress = 0;
    }

    static bool isRendering (ZunorAudioProcessor& p) { return p.renderWorker.rendering.load(); }

    // The clock counts in milliseconds and is called again for each reading. A test passes a
    // lambda that reads its own variable and moves time by changing that variable.
    static void setClock (ZunorAudioProcessor& p, std::function<double()> clock)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoring.editClock = std::move (clock);
    }

    static std::size_t undoCount (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // The count is read under the mutex and returned by value, so a test compares a snapshot
        // and holds no reference into the list.
        return p.authoring.undoList.size();
    }

    static std::size_t redoCount (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.redoList.size();
    }

    static std::int64_t retainedMediaBytes (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.countRetainedTakeMediaBytes();
    }

    // Fills a slot directly, with the recipe the processor holds at this moment. The match gains
    // and render pointers are not refreshed here, so a test has to call updateLevelMatchGains
    // before it reads them.
    static void storeComparison (ZunorAudioProcessor& p, int slot, std::shared_ptr<const zunor::RenderResult> render,
                                 const juce::String& label)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoring.comparisonTakes[static_cast<std::size_t> (slot)] =
            ZunorAudioProcessor::ComparisonTake { { p.captureRecipe(), std::move (render), label }, -1 };
    }

    static void storeComparisonRecipe (ZunorAudioProcessor& p, int slot, const ZunorAudioProcessor::Recipe& recipe)
    {
        const std::lock_guard lock (p.stateMutex);
        // A recipe without a render is enough for counting media, because the sources hang on the
        // recipe.
        p.authoring.comparisonTakes[static_cast<std::size_t> (slot)] = ZunorAudioProcessor::ComparisonTake { { recipe, nullptr, "take" }, -1 };
    }

    static float matchGain (ZunorAudioProcessor& p, int slot) { return p.handOff.comparisonMatchGains[static_cast<std::size_t> (slot)].load(); }
    // The raw pointer serves as an identity to compare with a render the test still owns. It does
    // not keep the render alive.
    static const zunor::RenderResult* matchRender (ZunorAudioProcessor& p, int slot) { return p.handOff.comparisonRenders[static_cast<std::size_t> (slot)].load(); }

    static std::shared_ptr<const zunor::RenderResult> baselineRender (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // Null has two meanings here: there is no baseline, or the baseline has no render yet.
        return p.authoring.undoBaseline.has_value() ? p.authoring.undoBaseline->render : nullptr;
    }

    static bool hasPendingRequest (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.renderRequest.has_value();
    }

    static std::uint64_t requestedGeneration (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.requestedGeneration;
    }

    static std::vector<juce::String> retiredLabels (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        std::vector<juce::String> labels;

        // Labels come out in list order, so a test can compare the whole vector and notice a
        // surplus or missing entry as well as a wrong name.
        for (const auto& retired : p.handOff.retiredTakes)
            labels.push_back (retired.take.label);

        return labels;
    }

    static std::shared_ptr<const zunor::RenderResult> presetAudition (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.handOff.presetAuditionRender;
    }

    // Plays the audio thread's part by naming the render in use. A raw pointer is stored, so the
    // render must be owned elsewhere for as long as it is named here.
    static void holdAsCurrent (ZunorAudioProcessor& p, const zunor::RenderResult* render) { p.handOff.currentRenderInUse.store (render); }
    static void setHostTempo (ZunorAudioProcessor& p, double bpm, int beatsPerBar, int beatUnit)
    {
        // Three separate stores, not one atomic group. A reader running at the same time could see
        // a new tempo with an old bar length; here the test thread sets them before it uses them.
        p.handOff.hostTempoBpm.store (bpm);
        p.handOff.hostBeatsPerBar.store (beatsPerBar);
        p.handOff.hostBeatUnit.store (beatUnit);
    }

    static const zunor::RenderResult* published (ZunorAudioProcessor& p) { return p.handOff.publishedRender.load(); }
    static std::uint8_t soundInstalled (ZunorAudioProcessor& p) { return p.handOff.soundInstalledFlag.load(); }
    static std::uint8_t presetAuditionRaised (ZunorAudioProcessor& p) { return p.handOff.presetAuditionFlag.load(); }
    static std::uint8_t previewCancelled (ZunorAudioProcessor& p) { return p.handOff.previewCancelled.load(); }
    static void setPreviewPending (ZunorAudioProcessor& p) { p.handOff.previewPending.store (1); }
    static std::uint8_t previewPending (ZunorAudioProcessor& p) { return p.handOff.previewPending.load(); }
    static void setCuePosition (ZunorAudioProcessor& p, float position) { p.handOff.cuePosition.store (position); }
    static float cuePosition (ZunorAudioProcessor& p) { return p.handOff.cuePosition.load(); }
};

namespace
{
using Access = AuthoringTestAccess;
using Recipe = ZunorAudioProcessor::Recipe;

// Length and loudness are plain fields set by hand and have nothing to do with the buffer, which
// is 480 silent frames whatever they say. A call with 3.0 therefore yields a render that reports
// three seconds, and one with -12 dB counts as loud although its samples are zero.
std::shared_ptr<const zunor::RenderResult> madeRender (double lengthSeconds, float rmsDb = -20.0f)
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->mix.setSize (2, 480);
    render->mix.clear();
    render->lengthSeconds = lengthSeconds;
    render->rmsDb = rmsDb;
    return render;
}

// A mono source of about `bytes` bytes of samples; its pages are never touched.
std::shared_ptr<const zunor::SourceAudio> sourceOfBytes (std::int64_t bytes)
{
    zunor::SourceAudio source;
    // A float sample takes four bytes, so 3 MiB become 786,432 samples. The largest request in
    // these tests, 300 MiB, gives 78,643,200 and still fits the int that the buffer constructor
    // takes.
    source.buffer = juce::AudioBuffer<float> (1, static_cast<int> (bytes / 4));
    return zunor::makeSharedSourceAudio (std::move (source));
}

// Held in 64 bits so that products such as 300 * mebibyte have the type in which the byte counts
// are returned.
constexpr std::int64_t mebibyte = 1 << 20;

// A processor whose worker stands still and whose merge clock the test moves.
class AuthoringTest : public ::testing::Test
{
protected:
    AuthoringTest()
    {
        // The worker goes first, so no render of the initial sound can be published while a test
        // looks at generations or pending requests. The lambda reads the fixture's clock variable
        // on each call, so adding to it is all a test needs to do.
        Access::haltWorker (processor);
        Access::setClock (processor, [this] { return now; });
    }

    // One recorded "Adjust sound" step at the current time.
    void changeWidth (float width)
    {
        // All settings are read, one field is changed and all are written back, so the other
        // values go through unchanged and the step differs from the last in width alone.
        auto settings = processor.getRenderSettings();
        settings.width = width;
        processor.setRenderSettings (settings);
    }

    // The n-th of a run of distinct edits.
    void changeNumbered (int n) { changeWidth (0.01f * static_cast<float> (n % 90 + 1)); }

    float width() { return processor.getRenderSettings().width; }

    // Replaces the main source and records the change, as a source edit would.
    void useMainSource (std::shared_ptr<const zunor::SourceAudio> source)
    {
        // One lock spans capture, apply and record, so nothing can change the sound between them.
        // The step is recorded after the new recipe is in place. With false as second argument,
        // calls with the same label at the same clock time stay separate steps, which the media
        // tests rely on for their entry counts.
        const std::lock_guard lock (processor.getStateMutex());
        auto recipe = processor.captureRecipe();
        recipe.mainSource.audio = std::move (source);
        processor.applyRecipe (recipe);
        processor.recordUndoStep ("Change source", false);
    }

    // Declared ahead of the processor so that JUCE is initialised before the processor is built
    // and shut down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    double now = 10000.0;
};
} // namespace

//==============================================================================
TEST_F (AuthoringTest, EqualLabelsMergeOnlyWithinHalfASecond)
{
    // Each case gets its own processor, since a second run on the same one would start with
    // entries from the first. Gaps of 300 and 600 ms lie on both sides of the 500 ms window; the
    // boundary itself is not tested.
    struct Case
    {
        double gapMs;
        std::size_t entries;
    };

    for (const auto& c : { Case { 300.0, 1 }, Case { 600.0, 2 } })
    {
        ZunorAudioProcessor fresh;
        Access::haltWorker (fresh);
        double clock = 10000.0;
        Access::setClock (fresh, [&clock] { return clock; });

        auto settings = fresh.getRenderSettings();
        settings.width = 0.2f;
        fresh.setRenderSettings (settings);
        clock += c.gapMs;
        // The width must differ from the first edit. Otherwise a count of one could come from an
        // edit that changed nothing instead of from a merge.
        settings.width = 0.3f;
        fresh.setRenderSettings (settings);

        EXPECT_EQ (Access::undoCount (fresh), c.entries) << c.gapMs << " ms";
        EXPECT_EQ (fresh.getUndoLabel(), "Adjust sound");
    }
}

TEST_F (AuthoringTest, AGestureBecomesOneStepWithItsLabel)
{
    // Both cases run on the fixture's processor, so the second starts with one entry and the count
    // is checked relative to that. The empty label shows the fallback name.
    struct Case
    {
        juce::String label;
        juce::String expected;
    };

    for (const auto& c : { Case { "Draw curve", "Draw curve" }, Case { "", "Edit sound" } })
    {
        const auto before = Access::undoCount (processor);
        processor.beginEditGesture (c.label);
        EXPECT_TRUE (processor.isEditBatchOpen());

        for (int i = 0; i < 10; ++i)
        {
            // Every change lies a full second after the last, beyond the merge window, so a single
            // entry can come only from the open gesture.
            now += 1000.0;
            // Widths run from 0.01 to 0.10 in the first case and, offset by the one existing
            // entry, from 0.11 to 0.20 in the second. No change repeats the width before it.
            changeNumbered (i + static_cast<int> (before) * 10);
        }

        processor.endEditGesture();
        EXPECT_FALSE (processor.isEditBatchOpen());
        EXPECT_EQ (Access::undoCount (processor), before + 1) << c.expected;
        EXPECT_EQ (processor.getUndoLabel(), c.expected);
    }
}

TEST_F (AuthoringTest, AGestureWithoutChangesRecordsNothing)
{
    // The revision is taken before the gesture because an empty gesture must leave it alone as
    // well as the history; otherwise a click without movement would look like an edit to whoever
    // compares revisions.
    const auto revision = processor.getStateRevision();
    processor.beginEditGesture ("Drag");
    processor.endEditGesture();

    EXPECT_FALSE (processor.canUndo());
    EXPECT_EQ (processor.getStateRevision(), revision);
}

TEST_F (AuthoringTest, NestedGesturesCloseWithTheOutermostEnd)
{
    processor.beginEditGesture ("Outer");
    processor.beginEditGesture ("Inner");
    changeWidth (0.2f);
    processor.endEditGesture();
    // Two begins need two ends. After the inner end the batch is still open, so the next change
    // joins the same step although a second has passed.
    EXPECT_TRUE (processor.isEditBatchOpen());

    now += 1000.0;
    changeWidth (0.3f);
    processor.endEditGesture();
    EXPECT_FALSE (processor.isEditBatchOpen());
    EXPECT_EQ (Access::undoCount (processor), 1u);
    // The outermost label names the step; the inner one leaves no trace in the history.
    EXPECT_EQ (processor.getUndoLabel(), "Outer");

    // An extra end acts as a final one and leaves nothing open.
    processor.endEditGesture();
    EXPECT_FALSE (processor.isEditBatchOpen());
}

TEST_F (AuthoringTest, HistoryKeepsTheNewestTwentyFourSteps)
{
    // Thirty changes set widths 0.01 to 0.30, and each entry holds the sound before its change.
    // The limit of 24 drops the entries of the first six changes, so the oldest one left holds the
    // sound after the sixth: 0.06.
    for (int i = 0; i < 30; ++i)
    {
        now += 1000.0;
        changeNumbered (i);
    }

    EXPECT_EQ (Access::undoCount (processor), 24u);

    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE (processor.undo().wasOk()) << i;

    // The twenty-fifth undo fails with a message and leaves the sound at 0.06. The 24 undone steps
    // are all on the redo side.
    EXPECT_EQ (processor.undo().getErrorMessage(), "Nothing to undo.");
    EXPECT_EQ (Access::redoCount (processor), 24u);
    EXPECT_FLOAT_EQ (width(), 0.06f) << "the oldest kept step is the sound before the seventh change";
}

TEST_F (AuthoringTest, UndoAndRedoCarryTheLabelAndTheSound)
{
    EXPECT_EQ (processor.redo().getErrorMessage(), "Nothing to redo.");

    const auto original = width();
    changeWidth (0.2f);
    EXPECT_TRUE (processor.canUndo());
    EXPECT_EQ (processor.getUndoLabel(), "Adjust sound");

    // With the worker halted no render will arrive. A higher requested generation is the visible
    // sign that the undo asked for one.
    const auto generation = Access::requestedGeneration (processor);
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_FLOAT_EQ (width(), original);
    EXPECT_EQ (processor.getRedoLabel(), "Adjust sound");
    // The single entry has moved to the redo side, so an empty undo label goes together with an
    // empty undo list.
    EXPECT_TRUE (processor.getUndoLabel().isEmpty());
    EXPECT_GT (Access::requestedGeneration (processor), generation) << "an undo renders the restored sound";

    ASSERT_TRUE (processor.redo().wasOk());
    EXPECT_FLOAT_EQ (width(), 0.2f);
    EXPECT_EQ (processor.getUndoLabel(), "Adjust sound");
    EXPECT_FALSE (processor.canRedo());
}

TEST_F (AuthoringTest, ANewChangeAfterUndoEmptiesRedo)
{
    changeWidth (0.2f);
    now += 1000.0;
    changeWidth (0.3f);
    ASSERT_TRUE (processor.undo().wasOk());
    // The premise of the test: there is something to redo. Without this check the empty list at
    // the end would prove nothing.
    EXPECT_TRUE (processor.canRedo());

    now += 1000.0;
    changeWidth (0.4f);
    EXPECT_FALSE (processor.canRedo());
    EXPECT_EQ (Access::redoCount (processor), 0u);
}

TEST_F (AuthoringTest, AnUnrecordedChangeBecomesUndoableFirst)
{
    {
        // Applies a recipe without recordUndoStep, so the processor's sound now differs from the
        // one its history last knew.
        const std::lock_guard lock (processor.getStateMutex());
        auto recipe = processor.captureRecipe();
        recipe.settings.width = 0.15f;
        processor.applyRecipe (recipe);
    }

    // The undo list was empty, yet undo succeeds: the unrecorded difference is first stored as a
    // step of its own and that step is then undone. The width returns to its default and the redo
    // label names the stored step.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_FLOAT_EQ (width(), zunor::RenderSettings {}.width);
    EXPECT_EQ (processor.getRedoLabel(), "Adjust controls");
}

TEST_F (AuthoringTest, ChangingTheDurationMovesTheLayerTimesTheEditLeftAlone)
{
    auto settings = processor.getRenderSettings();
    // The expected values below rest on this default: going from 8 to 4 seconds scales by one
    // half.
    ASSERT_DOUBLE_EQ (settings.duration, 8.0);
    settings.layers[0].startSeconds = 2.0f;
    settings.layers[0].exitFadeSeconds = 1.0f;
    settings.layers[0].endSeconds = 6.0f;
    settings.layers[1].startSeconds = 1.0f;
    settings.layers[1].endSeconds = 0.0f;
    settings.layers[2].startSeconds = 2.0f;
    // The times go in through an edit of their own. The next edit is compared with the stored
    // settings, and only by that can the processor tell a time left alone from one that was set.
    processor.setRenderSettings (settings);

    settings = processor.getRenderSettings();
    settings.duration = 4.0;
    // Stored as 2.0 and changed together with the duration. Halving would give 1.0 from the old
    // value or 1.5 from the new one; the 3.0 expected below rules out both.
    settings.layers[2].startSeconds = 3.0f;
    processor.setRenderSettings (settings);

    const auto after = processor.getRenderSettings();
    EXPECT_DOUBLE_EQ (after.duration, 4.0);
    // With a factor of one half, start 2 becomes 1, fade 1 becomes 0.5 and end 6 becomes 3. The
    // fade scales with the positions, so the layer keeps its proportions.
    EXPECT_FLOAT_EQ (after.layers[0].startSeconds, 1.0f);
    EXPECT_FLOAT_EQ (after.layers[0].exitFadeSeconds, 0.5f);
    EXPECT_FLOAT_EQ (after.layers[0].endSeconds, 3.0f);
    EXPECT_FLOAT_EQ (after.layers[1].startSeconds, 0.5f);
    EXPECT_FLOAT_EQ (after.layers[1].endSeconds, 0.0f) << "0 means until the end";
    EXPECT_FLOAT_EQ (after.layers[2].startSeconds, 3.0f) << "the edit's own value wins";
}

TEST_F (AuthoringTest, InvalidTrimRangesAreRefused)
{
    struct Case
    {
        const char* what;
        float start;
        float end;
    };

    // Besides wrong order and values outside 0 to 1, the list has a NaN. It compares false with
    // everything, so a check that merely looks for an end below the start would let it pass.
    const Case cases[] {
        { "end before start", 0.8f, 0.2f },
        { "start below 0", -0.1f, 0.5f },
        { "end above 1", 0.1f, 1.5f },
        { "start not a number", std::nanf (""), 0.5f },
        { "end infinite", 0.0f, INFINITY },
    };

    const auto before = processor.getRenderSettings();
    const auto revision = processor.getStateRevision();

    for (const auto& c : cases)
    {
        auto settings = before;
        // A valid change travels with each bad trim range. The width staying as it was shows that
        // the edit is refused as a whole, not applied without its trim.
        settings.width = 0.2f;
        settings.layers[3].trimStart = c.start;
        settings.layers[3].trimEnd = c.end;
        processor.setRenderSettings (settings);

        EXPECT_EQ (processor.getStatusText(), "The source trim range is invalid. Current sound kept.") << c.what;
        EXPECT_FLOAT_EQ (width(), before.width) << c.what;
        // One revision taken before the loop serves all cases, since no refused edit may advance
        // it.
        EXPECT_EQ (processor.getStateRevision(), revision) << c.what;
        EXPECT_FALSE (processor.canUndo()) << c.what;
    }
}

TEST_F (AuthoringTest, MediaKeptOnlyByTheHistoryIsCountedOncePerSource)
{
    const auto first = sourceOfBytes (3 * mebibyte);
    const auto second = sourceOfBytes (5 * mebibyte);

    useMainSource (first);
    EXPECT_EQ (Access::retainedMediaBytes (processor), 0) << "the designed first source stays with the processor";

    useMainSource (second);
    // The history now names the designed source and the first one. The second source is the
    // current sound and is not counted, so 3 MiB remain.
    EXPECT_EQ (Access::retainedMediaBytes (processor), 3 * mebibyte);

    // More entries naming the same source cost nothing more.
    useMainSource (first);
    useMainSource (sourceOfBytes (mebibyte));
    // Four entries name the designed source, the first, the second and the first again. Counted
    // once per source this is 3 + 5 = 8 MiB; counted per entry it would be 11.
    EXPECT_EQ (Access::retainedMediaBytes (processor), 8 * mebibyte);

    Recipe held;
    held.mainSource.audio = second;
    Access::storeComparisonRecipe (processor, 1, held);
    // The second source is now held by slot 1 as well, so dropping history entries could not free
    // its memory. Its 5 MiB leave the count and 3 MiB stay.
    EXPECT_EQ (Access::retainedMediaBytes (processor), 3 * mebibyte) << "a comparison take keeps its source alive";
}

TEST_F (AuthoringTest, HistoryMediaStaysWithinItsBudget)
{
    useMainSource (sourceOfBytes (100 * mebibyte));
    useMainSource (sourceOfBytes (100 * mebibyte));
    useMainSource (sourceOfBytes (100 * mebibyte));
    // The source in use does not count against the budget. This small one pushes the third 100 MiB
    // source into the history, which raises the total to 300 MiB and forces entries out, oldest
    // first.
    useMainSource (sourceOfBytes (mebibyte));

    // The initial entry and the first 100 MiB go; 200 MiB fit in 256 MiB.
    EXPECT_EQ (Access::undoCount (processor), 2u);
    EXPECT_EQ (Access::retainedMediaBytes (processor), 200 * mebibyte);

    // One entry above the budget on its own empties the history.
    useMainSource (sourceOfBytes (300 * mebibyte));
    // The step recorded here holds the 300 MiB source. Entries go from the oldest end, so the
    // smaller ones are dropped first without bringing the total under 256 MiB, and then the large
    // one goes too.
    useMainSource (sourceOfBytes (mebibyte));
    EXPECT_EQ (Access::undoCount (processor), 0u);
    EXPECT_FALSE (processor.canUndo());
}

//==============================================================================
TEST_F (AuthoringTest, TheAgentBatchAppliesOnlyAtTheExpectedRevision)
{
    auto settings = processor.getRenderSettings();
    settings.width = 0.2f;

    // A revision one behind stands for an agent that read the state before someone else's edit.
    // The call returns false and records nothing.
    EXPECT_FALSE (processor.applyAgentEditBatch (processor.getStateRevision() - 1, settings, std::nullopt));
    EXPECT_FALSE (processor.canUndo());

    processor.beginEditGesture ("Drag");
    // The revision is current this time, so the open gesture is the only ground for the refusal.
    // Accepting the batch would mix the agent's change into the user's step.
    EXPECT_FALSE (processor.applyAgentEditBatch (processor.getStateRevision(), settings, std::nullopt))
        << "refused while a gesture is open";
    processor.endEditGesture();

    const auto generation = Access::requestedGeneration (processor);
    EXPECT_TRUE (processor.applyAgentEditBatch (processor.getStateRevision(), settings, std::nullopt));
    EXPECT_FLOAT_EQ (width(), 0.2f);
    EXPECT_EQ (processor.getUndoLabel(), "Agent edit batch");
    EXPECT_EQ (Access::undoCount (processor), 1u);
    EXPECT_FALSE (processor.isEditBatchOpen());
    EXPECT_GT (Access::requestedGeneration (processor), generation);

    // The next edit is a step of its own.
    changeWidth (0.3f);
    // The clock has not moved since the batch, so the time window alone would allow a merge. The
    // count of two shows that the edit still got its own step.
    EXPECT_EQ (Access::undoCount (processor), 2u);
}

TEST_F (AuthoringTest, TheAgentBatchWithAVedazarSceneInstallsOnlyTheScene)
{
    // The dereference copies the scene, so raising the speed leaves the installed scene alone
    // until the batch is applied.
    auto scene = *processor.getShepardScene();
    scene.tones[0].speed = scene.tones[0].speed + 1.0f;
    const auto speed = scene.tones[0].speed;

    auto settings = processor.getRenderSettings();
    // Passed along with the scene so that the test can tell whether the settings are ignored: the
    // width has to stay at its default.
    settings.width = 0.2f;

    const auto generation = Access::requestedGeneration (processor);
    EXPECT_TRUE (processor.applyAgentEditBatch (processor.getStateRevision(), settings, scene));

    EXPECT_FLOAT_EQ (processor.getShepardScene()->tones[0].speed, speed);
    EXPECT_FLOAT_EQ (width(), zunor::RenderSettings {}.width) << "the zunor settings are not applied";
    EXPECT_FALSE (processor.canUndo());
    EXPECT_FALSE (processor.isEditBatchOpen());
    EXPECT_EQ (Access::requestedGeneration (processor), generation) << "nothing to render";
}

//==============================================================================
TEST_F (AuthoringTest, ComparisonTakesAreLabelledAndLevelMatched)
{
    EXPECT_EQ (processor.getComparisonTakeLabel (0), "Empty take");

    const auto loud = madeRender (2.0, -12.0f);
    const auto quiet = madeRender (2.0, -18.0f);
    Access::storeComparison (processor, 0, loud, "A / Texture / 2.0 s");

    {
        const std::lock_guard lock (processor.getStateMutex());
        // Gains and render pointers change when this is called, not when a take is stored, so it
        // has to follow each change of the slots.
        processor.updateLevelMatchGains();
    }

    EXPECT_FLOAT_EQ (Access::matchGain (processor, 0), 1.0f) << "one take has nothing to match";
    EXPECT_EQ (Access::matchRender (processor, 0), loud.get());
    EXPECT_EQ (Access::matchRender (processor, 1), nullptr);

    Access::storeComparison (processor, 1, quiet, "B / Texture / 2.0 s");

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.updateLevelMatchGains();
    }

    // The louder take is turned down to the quieter one: -18 minus -12 is -6 dB, a factor of about
    // 0.501. The quieter take stays at 1, so matching does not raise a level here.
    EXPECT_NEAR (Access::matchGain (processor, 0), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    EXPECT_FLOAT_EQ (Access::matchGain (processor, 1), 1.0f);
    EXPECT_EQ (Access::matchRender (processor, 1), quiet.get());

    // Matching against -95 dB would push the other take down by 83 dB and make it inaudible, so
    // both gains must go back to 1.
    Access::storeComparison (processor, 1, madeRender (2.0, -95.0f), "B / Silence / 2.0 s");

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.updateLevelMatchGains();
    }

    EXPECT_FLOAT_EQ (Access::matchGain (processor, 0), 1.0f) << "a silent take is not matched";
    EXPECT_FLOAT_EQ (Access::matchGain (processor, 1), 1.0f);

    EXPECT_EQ (processor.getComparisonTakeLabel (0), "A / Texture / 2.0 s");
    EXPECT_EQ (processor.getComparisonTakeLabel (1), "B / Silence / 2.0 s");

    // The slots are 0 and 1. An index on either side of them reads as an empty slot instead of
    // reaching outside the array.
    for (const auto slot : { -1, 2 })
        EXPECT_EQ (processor.getComparisonTakeLabel (slot), "Empty take") << slot;
}

//==============================================================================
TEST_F (AuthoringTest, AnInstalledSoundPlaysAtOnceAndRetiresThePreviousTake)
{
    const auto first = madeRender (2.0);
    const auto second = madeRender (3.0);

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.installCurrentSound (processor.captureRecipe(), first);
    }

    // Leaves a request pending, as if a render had been ordered just before the sound is
    // installed. The halted worker does not pick it up.
    processor.requestRender (false);
    const auto generation = Access::requestedGeneration (processor);
    // Names the first render as the one being played. Once replaced, it must then be kept in the
    // retired list and not released under the audio thread.
    Access::holdAsCurrent (processor, first.get());

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.installCurrentSound (processor.captureRecipe(), second);
    }

    EXPECT_EQ (processor.getLatestRender(), second);
    EXPECT_EQ (Access::published (processor), second.get());
    EXPECT_EQ (Access::soundInstalled (processor), 1);
    // The text shows the length stored in the render, 3.0, and not the 480 frames of its buffer.
    EXPECT_EQ (processor.getStatusText(), "Ready / 3.0 s");
    EXPECT_FALSE (Access::hasPendingRequest (processor)) << "the older request may not replace it";
    EXPECT_GT (Access::requestedGeneration (processor), generation);
    // Equal numbers mean that the installed sound counts as the answer to the newest request.
    // Nothing is outstanding, so the rendering state is off too.
    EXPECT_EQ (processor.getRenderStatus()["rendered_generation"].toString(),
               processor.getRenderStatus()["requested_generation"].toString());
    EXPECT_FALSE (static_cast<bool> (processor.getRenderStatus()["rendering"]));
    EXPECT_EQ (Access::retiredLabels (processor), std::vector<juce::String> { "Previous take" });
    EXPECT_EQ (Access::baselineRender (processor), second) << "the unchanged baseline adopts the installed render";
}

TEST_F (AuthoringTest, APresetAuditionPlaysWithoutTouchingTheAuthoredSound)
{
    const auto current = madeRender (2.0);

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.installCurrentSound (processor.captureRecipe(), current);
    }

    // Cue position and preview flag start at values other than those the audition must leave
    // behind, so the checks below can tell a reset from a value that was never set.
    Access::setCuePosition (processor, 0.5f);
    Access::setPreviewPending (processor);
    const auto revision = processor.getStateRevision();

    Recipe auditioned;
    {
        const std::lock_guard lock (processor.getStateMutex());
        auditioned = processor.captureRecipe();
    }
    // Differs from the authored width, so an audition that leaked into the processor's settings
    // would show in the width check.
    auditioned.settings.width = 0.1f;

    const auto first = madeRender (4.0);
    const auto second = madeRender (5.0);
    processor.requestRender (false);

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.rememberPresetAudition (auditioned, first);
    }

    EXPECT_FALSE (Access::hasPendingRequest (processor)) << "no older render may replace the audition";
    EXPECT_FALSE (Access::isRendering (processor)) << "the dropped request ends the rendering state";

    EXPECT_EQ (Access::published (processor), first.get());
    EXPECT_EQ (Access::presetAuditionRaised (processor), 1);
    EXPECT_EQ (Access::previewCancelled (processor), 1);
    EXPECT_EQ (Access::previewPending (processor), 0);
    EXPECT_FLOAT_EQ (Access::cuePosition (processor), 0.0f);
    // What the audio thread is given and what the processor holds as its own sound now differ: the
    // first audition is published while the latest render, width, revision and history stay as
    // they were.
    EXPECT_EQ (processor.getLatestRender(), current);
    EXPECT_FLOAT_EQ (width(), zunor::RenderSettings {}.width);
    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_FALSE (processor.canUndo());

    // The audio thread still plays the first audition when the second comes.
    Access::holdAsCurrent (processor, first.get());

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.rememberPresetAudition (auditioned, second);
    }

    EXPECT_EQ (Access::published (processor), second.get());
    // The first audition was in use when the second replaced it, so it is kept under its own label
    // until the audio thread lets go of it.
    EXPECT_EQ (Access::retiredLabels (processor), std::vector<juce::String> { "Previous preset audition" });

    // Installing a sound ends the audition.
    Access::holdAsCurrent (processor, second.get());

    {
        const std::lock_guard lock (processor.getStateMutex());
        processor.installCurrentSound (processor.captureRecipe(), madeRender (2.0));
    }

    EXPECT_EQ (Access::presetAudition (processor), nullptr);
    EXPECT_EQ (Access::presetAuditionRaised (processor), 0);
    // Still one entry, but another render: the pointer in use now names the second audition, so
    // the first can be dropped and the second takes its place.
    EXPECT_EQ (Access::retiredLabels (processor), std::vector<juce::String> { "Previous preset audition" });
}

//==============================================================================
TEST_F (AuthoringTest, TempoFollowsTheHostOrTheTempoParameter)
{
    // The duration follows from bars * beats * 60 / bpm. Two bars of four beats at 150 bpm last
    // 480 / 150 = 3.2 seconds, at 96 bpm 5 seconds and at 90 bpm about 5.33 seconds.
    struct Case
    {
        const char* what;
        bool followHost;
        double hostBpm;
        double storedBpm;
        float manualBpm; // reaches the "tempo" parameter through the bridge
        double expectedBpm;
        double expectedDuration;
    };

    // Two bars of 4/4.
    const Case cases[] {
        { "host tempo", true, 150.0, 90.0, 100.0f, 150.0, 3.2 },
        { "no host tempo yet", true, 0.0, 90.0, 100.0f, 90.0, 2.0 * 4.0 * 60.0 / 90.0 },
        { "own tempo parameter", false, 150.0, 90.0, 96.0f, 96.0, 5.0 },
    };

    for (const auto& c : cases)
    {
        // A host tempo of 0 means that none has been reported. The second case then uses the
        // stored 90 and not the 100 of the tempo parameter, which counts only when the host is not
        // followed.
        Access::setHostTempo (processor, c.hostBpm, 4, 4);

        const std::lock_guard lock (processor.getStateMutex());
        auto recipe = processor.captureRecipe();
        recipe.timing.tempoEnabled = true;
        recipe.timing.tempoFollowHost = c.followHost;
        recipe.timing.tempoBpm = c.storedBpm;
        recipe.timing.tempoBars = 2.0;
        // The recipe arrives with an 8 second duration and a layer start at 4. The tempo replaces
        // the duration while the recipe is applied, and the start has to stay at half of it: 1.6,
        // 2.67 and 2.5 seconds in the three cases.
        recipe.settings.duration = 8.0;
        recipe.settings.renderTempoBpm = c.manualBpm;
        recipe.settings.layers[0].startSeconds = 4.0f;
        processor.applyRecipe (recipe);

        // Reads the processor's state back, because the tempo is resolved during applyRecipe and
        // the local recipe still has the values that were put in.
        const auto applied = processor.captureRecipe();
        EXPECT_DOUBLE_EQ (applied.timing.tempoBpm, c.expectedBpm) << c.what;
        EXPECT_FLOAT_EQ (applied.settings.renderTempoBpm, static_cast<float> (c.expectedBpm)) << c.what;
        EXPECT_NEAR (applied.settings.duration, c.expectedDuration, 1.0e-9) << c.what;
        // The start is stored as a float, hence the wider tolerance than for the duration, which
        // is a double.
        EXPECT_NEAR (applied.settings.layers[0].startSeconds, 4.0 * c.expectedDuration / 8.0, 1.0e-5) << c.what;
    }
}
