/*
 * Checks how scenes are stored, recalled, cleared, undone and measured across two workspaces of
 * four slots. A store takes two steps: prepareSceneStore builds a snapshot holding the new anchor
 * and runtime, and commitSceneStore puts it in the table only if no slot changed in between. The
 * fixture stops the render thread, so a test that needs a new current render calls requestRender
 * and then renderPending. The access struct reads and sets the processor's state under stateMutex,
 * and tables are compared by the shared pointers they hold, so equality means the very same
 * scenes.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/render/OfflineRender.h"
#include "processor/render/RenderThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

// Stands in for the render worker and reads the store's own members.
struct SceneStoreTestAccess
{
    using RenderThread = ZunorAudioProcessor::RenderThread;

    // After this call nothing but renderPending takes render requests, which lets a test decide
    // exactly when a render appears.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
    }

    // Renders the pending request for real and publishes it.
    static std::shared_ptr<const zunor::RenderResult> renderPending (ZunorAudioProcessor& p)
    {
        // Declared outside the block because the job must outlive the first lock.
        std::optional<ZunorAudioProcessor::RenderRequest> job;

        {
            // The lock ends with this block, so the slow render runs without it; it is taken again
            // below to publish.
            const std::lock_guard lock (p.stateMutex);
            job = RenderThread { p }.takeRenderRequest();
        }

        // Null has two causes for callers: nothing was requested, or publishRender turned the
        // result down.
        if (! job.has_value())
            return nullptr;

        auto render = std::make_shared<const zunor::RenderResult> (
            zunor::render (zunor::layerSourcesOf (job->recipe), job->recipe.settings, nullptr, {}, nullptr));

        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.publishRender (*job, render) ? render : nullptr;
    }

    static bool hasPendingRequest (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.renderRequest.has_value();
    }

    // Returns a copy taken under the lock, so a test can hold it as a "before" picture while the
    // store moves on. The copy shares its anchors with the store.
    static zunor::SceneTable table (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.sceneStore.sceneTable;
    }

    // The first index is the workspace, 0 for zunorSpace and 1 for vedazarSpace. The slot is not
    // checked here, so it must be 0 to 3; an empty slot gives null.
    static std::shared_ptr<const zunor::SceneAnchor> anchor (ZunorAudioProcessor& p, bool workspace, int slot)
    {
        return table (p)[workspace ? 1u : 0u][static_cast<std::size_t> (slot)];
    }

    static std::size_t undoDepth (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.sceneStore.sceneUndoStack.size();
    }

    static std::size_t redoDepth (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.sceneStore.sceneRedoStack.size();
    }

    // The raw pointer shares no ownership. Use it to compare identity or read at once, not after a
    // later store, clear or undo may have replaced the runtime.
    static const zunor::SceneRuntime* runtime (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.morphState.sceneRuntime.get();
    }

    // Swaps only the file bytes and leaves the decoded audio alone, so a test can give the current
    // sound a file of any size without a real audio file.
    static void setMainFileBytes (ZunorAudioProcessor& p, std::shared_ptr<const juce::MemoryBlock> bytes)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.mainSource.fileBytes = std::move (bytes);
    }

    static std::uint64_t measureMedia (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.measureSceneMedia();
    }

    // Replaces the undo stack alone; the redo stack keeps whatever it had.
    static void setHistory (ZunorAudioProcessor& p, std::vector<zunor::SceneTable> undo)
    {
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneUndoStack = std::move (undo);
    }

    static std::uint64_t historyMemory (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.measureSceneHistoryMemory();
    }
};

namespace
{
using Access = SceneStoreTestAccess;

// These name the bool workspace argument that the scene calls take.
constexpr bool zunorSpace = false;
constexpr bool vedazarSpace = true;

// The tests compare these texts in full, so a change to the processor's wording must be made here
// too.
constexpr const char* chooseScene = "Choose scene A, B, C or D.";
constexpr const char* slotChanged = "That scene slot changed during preparation. Store again.";
constexpr const char* overPortableLimit = "The stored scenes exceed the combined portable-media limit. "
                                          "Shorten sources or clear an unused scene.";

// 149 x 1,048,576 is 156,237,824 bytes, which halves evenly. Two files of this size therefore meet
// the limit exactly, and a single byte more passes it.
constexpr std::size_t halfPortableLimit = 78118912; // 149 MiB / 2

// Two calls with the same size and fill give equal bytes in separate blocks; another fill gives
// different content of the same size.
std::shared_ptr<const juce::MemoryBlock> blobOf (std::size_t size, int fill)
{
    auto block = std::make_shared<juce::MemoryBlock> (size);
    std::memset (block->getData(), fill, size);
    return block;
}

// Floats are compared exactly, so a morph passes only if its values are the defaults themselves
// and not merely close to them.
bool isDefaultMorph (const zunor::SceneMorphSettings& morph)
{
    const zunor::SceneMorphSettings defaults;
    return morph.enabled == defaults.enabled && morph.from == defaults.from && morph.to == defaults.to
        && morph.position == defaults.position && morph.slewMs == defaults.slewMs;
}

// A processor whose worker stands still; the test renders for it, for real,
// one-second sounds. The current sound starts rendered.
class SceneStoreTest : public ::testing::Test
{
protected:
    // Runs before SetUp, so the request made there is still waiting when renderPending asks for
    // it.
    SceneStoreTest() { Access::haltWorker (processor); }

    // The duration is set before the request, so the job carries it. If the render is missing, the
    // fatal assertion makes GoogleTest skip the test body.
    void SetUp() override
    {
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
        processor.requestRender (false);
        ASSERT_NE (Access::renderPending (processor), nullptr);
    }

    // Prepares and commits in one go, without cancel flag or progress. A failed preparation is not
    // lost: commitSceneStore returns its error as the result.
    juce::Result store (bool workspace, int slot, const juce::String& name = {})
    {
        return processor.commitSceneStore (processor.prepareSceneStore (workspace, slot, name, nullptr, nullptr));
    }

    // Changes the setting without requesting a render, so the latest render stays the one made for
    // the old width until the test renders again.
    void setWidth (float width)
    {
        auto settings = processor.getRenderSettings();
        settings.width = width;
        processor.setRenderSettings (settings);
    }

    void commitShepardWidth (float width)
    {
        auto scene = processor.snapshotShepardScene();
        scene.width = width;
        processor.commitShepardScene (scene);
    }

    // Must stay above the processor: members are built in order and destroyed in reverse, so JUCE
    // is up before the processor exists and until after it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (SceneStoreTest, NamesAreTrimmedCutTo128CharactersOrNamedForTheirSlot)
{
    struct Case
    {
        juce::String given;
        int slot;
        juce::String expected;
    };

    // Longer than the 128 limit, so the cut shows.
    const auto longName = juce::String::repeatedString ("x", 200);

    // Blank names fall back to the slot letter, so slot 2 gives "Scene C". A name of whitespace
    // alone counts as blank because trimming comes first.
    for (const auto& c : { Case { "", 2, "Scene C" },
                           Case { " \t\n ", 2, "Scene C" },
                           Case { "", 0, "Scene A" },
                           Case { "  Drop  ", 3, "Drop" },
                           Case { longName, 1, longName.substring (0, 128) } })
    {
        ASSERT_TRUE (store (vedazarSpace, c.slot, c.given).wasOk()) << c.given;
        // Read back inside the loop, because the second case stores over the first one's slot.
        EXPECT_EQ (processor.getSceneName (vedazarSpace, c.slot), c.expected) << "given \"" << c.given << "\"";
    }

    EXPECT_EQ (processor.getSceneName (vedazarSpace, 1).length(), 128);
    EXPECT_EQ (processor.getSceneName (zunorSpace, 2), "") << "the other workspace is untouched";
}

TEST_F (SceneStoreTest, ASlotOutsideAToDIsRefusedEverywhere)
{
    ASSERT_TRUE (store (vedazarSpace, 0).wasOk());
    // Taken after the one valid store, so any later difference would come from the refused calls.
    const auto revision = processor.getStateRevision();

    for (const auto workspace : { zunorSpace, vedazarSpace })
        for (const auto slot : { -1, 4 })
        {
            // 0.25 is neither the 0 of a cancelled preparation nor the 1 of a finished one, so any
            // write to it would show.
            std::atomic<float> progress { 0.25f };
            const auto snapshot = processor.prepareSceneStore (workspace, slot, "Name", nullptr, &progress);
            EXPECT_EQ (snapshot.error, chooseScene) << slot;
            EXPECT_EQ (snapshot.state, nullptr) << slot;
            EXPECT_FALSE (snapshot.cancelled) << slot;
            EXPECT_EQ (progress.load(), 0.25f) << "progress untouched for slot " << slot;

            EXPECT_EQ (processor.recallScene (workspace, slot).getErrorMessage(), chooseScene) << slot;
            EXPECT_FALSE (processor.hasScene (workspace, slot)) << slot;
            EXPECT_EQ (processor.getSceneName (workspace, slot), "") << slot;
            // Its result is not checked here. The unchanged revision and undo depth after the loop
            // show that the call did nothing.
            processor.clearScene (workspace, slot);
        }

    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_TRUE (processor.hasScene (vedazarSpace, 0));
    EXPECT_EQ (Access::undoDepth (processor), 1u);
}

TEST_F (SceneStoreTest, CancelledFailedAndMissingPreparationsStoreNothing)
{
    // Set before the call, so the preparation is cancelled from the start. Progress begins at 0.5
    // to show that cancelling puts it back to 0.
    const std::atomic<bool> cancel { true };
    std::atomic<float> progress { 0.5f };
    const auto cancelled = processor.prepareSceneStore (zunorSpace, 0, "A", &cancel, &progress);
    EXPECT_TRUE (cancelled.cancelled);
    EXPECT_EQ (cancelled.state, nullptr);
    EXPECT_EQ (progress.load(), 0.0f);

    struct Case
    {
        ZunorAudioProcessor::SceneStoreSnapshot snapshot;
        const char* message;
    };

    ZunorAudioProcessor::SceneStoreSnapshot failed;
    failed.error = "Render failed: out of memory.";

    // The three snapshots lack a state for different reasons, and each gets its own message: the
    // cancelled flag, nothing at all, or an error that is passed on word for word.
    for (const auto& c : { Case { cancelled, "Scene store cancelled. Existing scenes kept." },
                           Case { {}, "No prepared scene is ready." },
                           Case { failed, "Render failed: out of memory." } })
        EXPECT_EQ (processor.commitSceneStore (c.snapshot).getErrorMessage(), c.message);

    EXPECT_FALSE (processor.hasScene (zunorSpace, 0));
    EXPECT_EQ (Access::undoDepth (processor), 0u);
}

TEST_F (SceneStoreTest, ACommitPublishesTheRuntimeItsPreparationBuilt)
{
    const auto revision = processor.getStateRevision();
    std::atomic<float> progress { 0.0f };
    const auto snapshot = processor.prepareSceneStore (zunorSpace, 1, "Lift", nullptr, &progress);
    ASSERT_NE (snapshot.state, nullptr) << snapshot.error;
    EXPECT_EQ (progress.load(), 1.0f);
    EXPECT_FALSE (processor.hasScene (zunorSpace, 1)) << "preparation changes nothing";

    ASSERT_TRUE (processor.commitSceneStore (snapshot).wasOk());
    // Pointer equality shows that the commit installs the prepared objects and does not build them
    // again.
    EXPECT_EQ (Access::anchor (processor, zunorSpace, 1), snapshot.state->anchor);
    EXPECT_EQ (Access::runtime (processor), snapshot.state->runtime.get());
    EXPECT_EQ (snapshot.state->runtime->scenes, Access::table (processor));
    EXPECT_EQ (processor.getStateRevision(), revision + 1);

    // The first commit changed the table, so the snapshot no longer matches the table it was
    // prepared against.
    EXPECT_EQ (processor.commitSceneStore (snapshot).getErrorMessage(), slotChanged)
        << "the same preparation cannot be committed twice";
}

TEST_F (SceneStoreTest, AnySlotChangedDuringPreparationRefusesTheCommit)
{
    ASSERT_TRUE (store (zunorSpace, 0, "Base").wasOk());
    ASSERT_TRUE (store (vedazarSpace, 0, "Base").wasOk());

    struct Case
    {
        const char* what;
        bool workspace;
        int slot;
        // The lambdas return void, as ASSERT_TRUE requires. A failure inside one leaves only that
        // lambda, and the loop goes on.
        std::function<void()> meanwhile;
    };

    // The cases share one processor and build on each other, so their order matters. Clearing
    // Zunor slot 0 needs the base scene still there, since clearing an empty slot changes nothing,
    // and the last case undoes the store made by the one before it.
    const Case cases[] {
        { "another slot of the same workspace stored", zunorSpace, 1, [this] { ASSERT_TRUE (store (zunorSpace, 2).wasOk()); } },
        { "a slot of the other workspace stored", zunorSpace, 1, [this] { ASSERT_TRUE (store (vedazarSpace, 1).wasOk()); } },
        { "a slot of the other workspace cleared", vedazarSpace, 3, [this] { processor.clearScene (zunorSpace, 0); } },
        { "the target itself stored", vedazarSpace, 3, [this] { ASSERT_TRUE (store (vedazarSpace, 3).wasOk()); } },
        { "a change undone", vedazarSpace, 2, [this] { processor.undoSceneChange (false); } },
    };

    for (const auto& c : cases)
    {
        const auto snapshot = processor.prepareSceneStore (c.workspace, c.slot, "Late", nullptr, nullptr);
        ASSERT_NE (snapshot.state, nullptr) << c.what << ": " << snapshot.error;

        c.meanwhile();
        // Taken after the interfering change and before the commit, so the checks below measure
        // the refused commit alone.
        const auto table = Access::table (processor);
        const auto depth = Access::undoDepth (processor);
        const auto* runtime = Access::runtime (processor);
        const auto revision = processor.getStateRevision();

        EXPECT_EQ (processor.commitSceneStore (snapshot).getErrorMessage(), slotChanged) << c.what;
        EXPECT_EQ (Access::table (processor), table) << c.what;
        EXPECT_EQ (Access::undoDepth (processor), depth) << c.what;
        EXPECT_EQ (Access::runtime (processor), runtime) << c.what;
        EXPECT_EQ (processor.getStateRevision(), revision) << c.what;
    }
}

// Each entry is the table as it was before a store. Seventeen stores push seventeen, and the
// oldest, the empty table, is dropped. Sixteen undos thus end at the table after store 1, with
// only slot A filled.
TEST_F (SceneStoreTest, SeventeenStoresLeaveSixteenUndoEntries)
{
    const auto revision = processor.getStateRevision();

    // Stores 1, 5, 9, 13 and 17 go to slot A, so its name tells which table an undo has reached.
    for (int i = 1; i <= 17; ++i)
        ASSERT_TRUE (store (vedazarSpace, (i - 1) % 4, "Store " + juce::String (i)).wasOk()) << i;

    EXPECT_EQ (Access::undoDepth (processor), 16u);
    EXPECT_EQ (processor.getStateRevision(), revision + 17) << "each store moves the state revision";

    for (int i = 0; i < 16; ++i)
        processor.undoSceneChange (false);

    EXPECT_EQ (processor.getSceneName (vedazarSpace, 0), "Store 1") << "the oldest entry left is the table after the first store";

    for (const auto slot : { 1, 2, 3 })
        EXPECT_FALSE (processor.hasScene (vedazarSpace, slot)) << slot;

    // Undoing with an empty stack must neither move the revision nor add a redo entry, so the redo
    // depth below stays 16.
    const auto afterUndos = processor.getStateRevision();
    processor.undoSceneChange (false);
    EXPECT_EQ (processor.getStateRevision(), afterUndos) << "an empty stack does nothing";
    EXPECT_EQ (processor.getSceneName (vedazarSpace, 0), "Store 1");
    EXPECT_EQ (Access::redoDepth (processor), 16u);
}

TEST_F (SceneStoreTest, UndoAndRedoRestoreBothWorkspacesTogether)
{
    // The tables run: empty, Zunor A, Zunor A with Vedazar B, then Vedazar B alone. Three undos
    // walk back through them and three redos return to the last.
    ASSERT_TRUE (store (zunorSpace, 0, "Zunor A").wasOk());
    ASSERT_TRUE (store (vedazarSpace, 1, "Vedazar B").wasOk());
    processor.clearScene (zunorSpace, 0);
    const auto afterClear = Access::table (processor);

    const auto holds = [this] (bool zunorA, bool vedazarB)
    {
        return processor.hasScene (zunorSpace, 0) == zunorA && processor.hasScene (vedazarSpace, 1) == vedazarB;
    };

    const auto revision = processor.getStateRevision();
    processor.undoSceneChange (false);
    EXPECT_TRUE (holds (true, true)) << "undoing the clear";
    // An undo is itself a change, so the revision goes up and not back to its earlier value.
    EXPECT_EQ (processor.getStateRevision(), revision + 1);
    processor.undoSceneChange (false);
    EXPECT_TRUE (holds (true, false));
    processor.undoSceneChange (false);
    EXPECT_TRUE (holds (false, false));

    for (int i = 0; i < 3; ++i)
        processor.undoSceneChange (true);

    EXPECT_EQ (Access::table (processor), afterClear) << "the same scenes, not copies";
    EXPECT_EQ (Access::runtime (processor)->scenes, afterClear) << "each step publishes its table's runtime";

    // Leaves one entry to redo, which the new store must then discard.
    processor.undoSceneChange (false);
    ASSERT_TRUE (store (vedazarSpace, 2, "New").wasOk());
    EXPECT_EQ (Access::redoDepth (processor), 0u);
    const auto table = Access::table (processor);
    processor.undoSceneChange (true);
    EXPECT_EQ (Access::table (processor), table) << "a new store leaves nothing to redo";
}

TEST_F (SceneStoreTest, ClearingAnEmptySlotDoesNothing)
{
    const auto revision = processor.getStateRevision();
    processor.clearScene (zunorSpace, 3);
    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (Access::undoDepth (processor), 0u);
}

TEST_F (SceneStoreTest, EqualSourceFilesCountOnceTowardThePortableLimit)
{
    // Fills 1, 1, 2 and 3 make copyOfX equal to fileX in content but not in address, and the other
    // two different from both.
    const auto fileX = blobOf (halfPortableLimit, 1);
    const auto copyOfX = blobOf (halfPortableLimit, 1);
    const auto fileY = blobOf (halfPortableLimit, 2);
    const auto longerFile = blobOf (halfPortableLimit + 1, 3);

    struct Case
    {
        const char* what;
        std::shared_ptr<const juce::MemoryBlock> currentFile;
        int slot;
        juce::String message;
    };

    // Each stored scene keeps the file the sound held when it was stored;
    // the current sound's file counts too.
    for (const auto& c : { Case { "one file", fileX, 0, "" },
                           Case { "one byte over the limit", longerFile, 1, overPortableLimit },
                           Case { "two files of exactly the limit together", fileY, 1, "" },
                           Case { "a separate copy of a stored file", copyOfX, 2, "" } })
    {
        Access::setMainFileBytes (processor, c.currentFile);
        const auto table = Access::table (processor);
        const auto result = store (zunorSpace, c.slot);

        EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;

        if (result.failed())
            EXPECT_EQ (Access::table (processor), table) << c.what;
    }

    EXPECT_TRUE (processor.hasScene (zunorSpace, 2));
}

TEST_F (SceneStoreTest, AZunorRecallInstallsTheStoredRenderWithoutRendering)
{
    // The render from SetUp, which the store can reuse because no setting has changed since.
    const auto stored = processor.getLatestRender();
    ASSERT_TRUE (store (zunorSpace, 0, "Before").wasOk());
    EXPECT_EQ (Access::anchor (processor, zunorSpace, 0)->preparedRender, stored)
        << "the current render already was the sound";

    const auto width = processor.getRenderSettings().width;
    // Rendering another width makes a different render current, so getting the stored one back
    // proves that the recall installed it.
    setWidth (0.1f);
    processor.requestRender (false);
    ASSERT_NE (Access::renderPending (processor), nullptr);

    const auto undoDepth = Access::undoDepth (processor);
    ASSERT_TRUE (processor.recallScene (zunorSpace, 0).wasOk());
    EXPECT_EQ (processor.getLatestRender(), stored);
    EXPECT_FALSE (Access::hasPendingRequest (processor)) << "no new render";
    EXPECT_FLOAT_EQ (processor.getRenderSettings().width, width);
    EXPECT_EQ (processor.getUndoLabel(), "Recall stored scene");
    EXPECT_EQ (Access::undoDepth (processor), undoDepth) << "recall leaves the scene history";

    // A recall is a step in the sound's own undo history, not in the scene history, so undo brings
    // back width 0.1.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_FLOAT_EQ (processor.getRenderSettings().width, 0.1f);

    EXPECT_EQ (processor.recallScene (zunorSpace, 1).getErrorMessage(), "Store that scene before recalling it.");
}

TEST_F (SceneStoreTest, AnUnrenderedSoundIsRenderedByItsPreparation)
{
    // Rendered for the old width, so the preparation cannot reuse it.
    const auto current = processor.getLatestRender();
    setWidth (0.2f);

    std::atomic<float> progress { 0.0f };
    const auto snapshot = processor.prepareSceneStore (zunorSpace, 3, "Fresh", nullptr, &progress);
    ASSERT_NE (snapshot.state, nullptr) << snapshot.error;

    // A reference into the snapshot, which lives to the end of the test, so it stays valid after
    // the commit.
    const auto& render = snapshot.state->anchor->preparedRender;
    ASSERT_NE (render, nullptr);
    EXPECT_NE (render, current);
    EXPECT_NE (render->preparedLayers, nullptr);
    EXPECT_FLOAT_EQ (render->settings.width, 0.2f);
    EXPECT_GT (render->mix.getNumSamples(), 0);
    EXPECT_EQ (progress.load(), 1.0f);
    EXPECT_EQ (processor.getLatestRender(), current) << "preparing renders for the scene, not for playback";

    ASSERT_TRUE (processor.commitSceneStore (snapshot).wasOk());
    ASSERT_TRUE (processor.recallScene (zunorSpace, 3).wasOk());
    EXPECT_EQ (processor.getLatestRender(), render);
    EXPECT_FALSE (Access::hasPendingRequest (processor));
}

TEST_F (SceneStoreTest, StoredScenesNeverMorphByThemselves)
{
    auto settings = processor.getRenderSettings();
    settings.sceneMorph = { true, 2, 3, 0.5f, 300.0f };
    processor.setRenderSettings (settings);
    processor.requestRender (false);
    // Rendered with the morph on, so this is the current render that the store must not reuse.
    const auto morphRender = Access::renderPending (processor);
    ASSERT_NE (morphRender, nullptr);
    // Without this the checks below could pass on a morph that was never on.
    ASSERT_TRUE (processor.getRenderSettings().sceneMorph.enabled);

    auto scene = processor.snapshotShepardScene();
    scene.sceneMorph = { true, 1, 0, 0.75f, 500.0f };
    processor.commitShepardScene (scene);

    ASSERT_TRUE (store (zunorSpace, 0).wasOk());
    ASSERT_TRUE (store (vedazarSpace, 0).wasOk());

    const auto zunorScene = Access::anchor (processor, zunorSpace, 0);
    EXPECT_TRUE (isDefaultMorph (zunorScene->recipe.settings.sceneMorph));
    EXPECT_TRUE (isDefaultMorph (Access::anchor (processor, vedazarSpace, 0)->shepardScene.sceneMorph));

    // What plays while a morph runs is the morph, not the stored sound.
    EXPECT_NE (zunorScene->preparedRender, morphRender);
    ASSERT_NE (zunorScene->preparedRender, nullptr);
    EXPECT_TRUE (isDefaultMorph (zunorScene->preparedRender->settings.sceneMorph));
}

TEST_F (SceneStoreTest, AVedazarSceneRoundTripsThroughItsSlot)
{
    commitShepardWidth (0.3f);
    ASSERT_TRUE (store (vedazarSpace, 2, "Wide rise").wasOk());
    // A Vedazar anchor carries its scene but no prepared render, unlike a Zunor one.
    EXPECT_EQ (Access::anchor (processor, vedazarSpace, 2)->preparedRender, nullptr);
    EXPECT_TRUE (Access::anchor (processor, vedazarSpace, 2)->isShepard);

    commitShepardWidth (0.9f);
    // Both are taken just before the recall, to show that it touches neither the Zunor render nor
    // the scene history.
    const auto zunorRender = processor.getLatestRender();
    const auto undoDepth = Access::undoDepth (processor);

    ASSERT_TRUE (processor.recallScene (vedazarSpace, 2).wasOk());
    EXPECT_FLOAT_EQ (processor.getShepardScene()->width, 0.3f);
    EXPECT_EQ (processor.getLatestRender(), zunorRender) << "the zunor workspace is untouched";
    EXPECT_EQ (Access::undoDepth (processor), undoDepth);
    EXPECT_EQ (processor.getSceneName (vedazarSpace, 2), "Wide rise");

    ASSERT_TRUE (processor.canUndoShepard());
    processor.undoRedoShepardScene (false);
    EXPECT_FLOAT_EQ (processor.getShepardScene()->width, 0.9f) << "the recall is a Vedazar history step";

    EXPECT_EQ (processor.recallScene (vedazarSpace, 0).getErrorMessage(), "Store that scene before recalling it.");
}

TEST_F (SceneStoreTest, PreparedMemoryCountsSharedObjectsOnceAndHistoryScenesAlone)
{
    auto sourceAudio = std::make_shared<zunor::SourceAudio>();
    // Two channels of 1000 four-byte floats.
    sourceAudio->buffer.setSize (2, 1000); // 8000 bytes
    const std::shared_ptr<const zunor::SourceAudio> source = sourceAudio;

    auto render = std::make_shared<zunor::RenderResult>();
    render->mix.setSize (2, 500);       // 4000 bytes
    render->layers[3].setSize (1, 250); // 1000 bytes

    // Each call makes a new file block but shares the source audio and the render, so two scenes
    // differ only by 100 bytes of file.
    const auto makeZunorScene = [&]
    {
        auto anchor = std::make_shared<zunor::SceneAnchor>();
        anchor->recipe.mainSource.audio = source;
        anchor->recipe.mainSource.fileBytes = blobOf (100, 7);
        // The copy points to the same audio and file as the main source and adds nothing to the
        // count.
        anchor->recipe.layerSources[5] = anchor->recipe.mainSource;
        anchor->preparedRender = render;
        return std::shared_ptr<const zunor::SceneAnchor> (anchor);
    };

    auto shepard = std::make_shared<zunor::SceneAnchor>();
    shepard->isShepard = true;
    shepard->shepardScene.sources[0] = sourceAudio;
    shepard->shepardScene.sources[1] = sourceAudio;

    zunor::SceneTable table {};
    table[0][0] = makeZunorScene();
    table[0][1] = makeZunorScene();
    // The same anchor in a second slot, which must not be counted again.
    table[0][2] = table[0][0];
    table[1][0] = shepard;

    // The total is 13,200 bytes. Here identity counts and not content: the two file blocks hold
    // equal bytes yet count separately, unlike under the portable limit.
    EXPECT_EQ (ZunorAudioProcessor::measureScenePreparedMemory (table), 8000u + 100u + 100u + 5000u)
        << "one source, two files, one render";

    // Both tables hold the same three anchors, so the second adds nothing. Memory shared between
    // scenes is counted again for each: 13,100 for either Zunor scene and 8000 for the Vedazar
    // one, 34,200 in all.
    Access::setHistory (processor, { table, table });
    EXPECT_EQ (Access::historyMemory (processor), 3u * 8000u + 2u * 100u + 2u * 5000u)
        << "each of the three scenes alone";
}
