/*
 * Checks what a capture takes from a live processor and what a delivery of one take built from it
 * contains. A test changes the fixture's processor, calls capture for a snapshot, or for null with
 * a text in error, and may pass the snapshot to buildOneTake, which writes below a temporary
 * folder. The folder helpers look under request.folder, so they need a build first. Morph tests
 * put scenes into the table through the access struct before they enable the morph, because a
 * capture needs the pair already prepared.
 */
#include "processor/ZunorAudioProcessor.h"

#include "records/RenderSettingsDigest.h"
#include "settings/JsonReader.h"
#include "state/TestAudioFiles.h"
#include "processor/takes/ZunorTakeBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// Stores scenes straight into the table, as a finished scene store would.
struct TakeBuilderTestAccess
{
    using Processor = ZunorAudioProcessor;

    // The runtime is built before the lock is taken, so the mutex is held just for the assignment
    // and the publishing. Both happen under one lock, so a reader holding stateMutex finds a table
    // and a runtime that belong together.
    static void storeScenes (Processor& p, const zunor::SceneTable& table)
    {
        auto runtime = Processor::buildSceneRuntime (table);
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
        p.publishSceneRuntime (std::move (runtime));
    }

    // Returns the shared pointer itself, so a test can compare it for identity with what a lookup
    // or a snapshot holds. Takes stateMutex, so the caller must not hold it already. The indices
    // are cast to unsigned, so a negative slot must not be passed here.
    static std::shared_ptr<const zunor::ScenePair> storedPair (Processor& p, int workspace, int from, int to)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.morphState.sceneRuntime->pairs[static_cast<std::size_t> (workspace)][static_cast<std::size_t> (from)]
                                    [static_cast<std::size_t> (to)];
    }
};

namespace
{
using Access = TakeBuilderTestAccess;
using Builder = ZunorTakeBuilder;
using zunor::testaudio::TemporaryFolder;

constexpr const char* staleText = "State changed before Take Builder capture.";
constexpr const char* morphText = "The selected morph scenes are not prepared. Previous audio remains unchanged.";

// The anchor's own name is separate from the scene's presetName; it is the one a take records as
// morphFromName or morphToName.
std::shared_ptr<const zunor::SceneAnchor> shepardAnchor (const zunor::ShepardScene& scene, const juce::String& name)
{
    auto made = std::make_shared<zunor::SceneAnchor>();
    made->isShepard = true;
    made->shepardScene = zunor::sanitiseShepardScene (scene);
    made->name = name;
    return made;
}

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value and does not
// compile in a function that returns one. After a failed read the test goes on with whatever value
// holds.
juce::var readJsonFile (const juce::File& file)
{
    juce::var value;
    EXPECT_TRUE (zunor::readJsonText (file.loadFileAsString(), value).wasOk()) << file.getFullPathName();
    return value;
}

class TakeBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Short sounds keep every render of these tests quick.
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
    }

    // Clears error first, so that a text from an earlier refused capture can't satisfy a later
    // check. An expected revision of 0 accepts the state at whatever revision it has.
    std::shared_ptr<const Builder::Snapshot> capture (bool workspace, std::uint64_t expected = 0)
    {
        error = {};
        return Builder::capture (processor, workspace, error, expected);
    }

    void nameSounds (const juce::String& zunorName, const juce::String& sceneName)
    {
        {
            // The caller holds the mutex while the preset info is set. The inner block ends the
            // lock before the scene calls below, which are made without it.
            const std::lock_guard lock (processor.getStateMutex());
            processor.setPresetInfo (zunorName, {}, {}, {});
        }

        auto scene = processor.snapshotShepardScene();
        scene.presetName = sceneName;
        processor.commitShepardScene (scene);
    }

    // One take of a second, written without stems to stay quick.
    Builder::Delivery buildOneTake (const std::shared_ptr<const Builder::Snapshot>& snapshot, float intensity = 0.5f)
    {
        // The request lives in the fixture because the folder helpers and the tests read it after
        // the build. One length and one intensity give one take, as the other lists keep their
        // defaults. Call this once in a test: the second delivery would meet a folder that already
        // exists.
        request.folder = parent.file ("Delivery");
        request.durations = { 1.0 };
        request.intensities = { intensity };
        request.stems = false;
        request.includeSourceProject = false;
        // No cancel flag, no progress callback and no render progress: the build must accept all
        // three as absent.
        return Builder::build (snapshot, request, nullptr, {}, nullptr);
    }

    juce::File onlyTakeFolder() const
    {
        // Looks at direct subfolders, so manifest.json beside the take isn't counted. A wrong
        // count fails the test but doesn't stop it, hence the empty file returned below when
        // nothing was found.
        const auto folders = request.folder.findChildFiles (juce::File::findDirectories, false);
        EXPECT_EQ (folders.size(), 1);
        return folders.isEmpty() ? juce::File() : folders.getFirst();
    }

    juce::MemoryBlock editableTakeBytes() const
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (onlyTakeFolder().getChildFile ("Editable take.zunor").loadFileAsData (bytes));
        return bytes;
    }

    // Declared before the processor, so JUCE is initialised before the processor is constructed
    // and shut down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    juce::String error;
    TemporaryFolder parent;
    Builder::Request request;
};

//==============================================================================
TEST_F (TakeBuilderTest, CapturesAtAnyRevisionForZeroAndRefusesAStaleOneLeavingTheState)
{
    const auto revision = processor.getStateRevision();
    // The digest stands for the whole of the render settings, so one comparison at the end shows
    // that no capture, granted or refused, changed them.
    const auto digest = zunor::computeRenderSettingsDigest (processor.getRenderSettings());

    const auto any = capture (false, 0);
    ASSERT_NE (any, nullptr) << error;
    EXPECT_EQ (any->stateRevision, revision);
    EXPECT_FALSE (any->workspace);

    const auto current = capture (false, revision);
    ASSERT_NE (current, nullptr) << error;

    EXPECT_EQ (capture (false, revision + 1), nullptr);
    EXPECT_EQ (error, staleText);
    // Revision - 1 is stale unless the revision is 1, where it would give 0 and so accept any
    // state. The two refusals also cover both workspaces.
    EXPECT_EQ (capture (true, revision - 1), nullptr);
    EXPECT_EQ (error, staleText);

    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (zunor::computeRenderSettingsDigest (processor.getRenderSettings()), digest);
}

TEST_F (TakeBuilderTest, CopiesBothWorkspacesAndTheWholeProject)
{
    nameSounds ("Aurora", "Glass");
    const auto snapshot = capture (true);
    ASSERT_NE (snapshot, nullptr) << error;

    EXPECT_TRUE (snapshot->workspace);
    // The workspace flag decides which of the two names the snapshot takes: the scene's for true,
    // here Glass, and the preset's for false, Aurora in the last check. The recipe, the scene and
    // the project tree hold both sounds either way.
    EXPECT_EQ (snapshot->name, "Glass");
    EXPECT_EQ (snapshot->recipe.presetName, "Aurora");
    EXPECT_EQ (snapshot->scene.presetName, "Glass");
    EXPECT_EQ (snapshot->morphPair, nullptr);

    const auto& tree = snapshot->projectTree;
    EXPECT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));
    EXPECT_EQ (tree["presetName"].toString(), "Aurora");
    EXPECT_TRUE (tree.getChildWithName ("MIDI_MAP").isValid());
    EXPECT_EQ (tree.getChildWithName ("SHEPARD_SCENE")["presetName"].toString(), "Glass");

    EXPECT_EQ (capture (false)->name, "Aurora");
}

TEST_F (TakeBuilderTest, NamesAnUnnamedSoundAfterItsWorkspace)
{
    // Both names are emptied, so each capture has to fall back on the name of its own workspace.
    nameSounds ({}, {});

    EXPECT_EQ (capture (false)->name, "Zunor take");
    EXPECT_EQ (capture (true)->name, "Vedazar take");
}

TEST_F (TakeBuilderTest, AMorphWithoutAPreparedPairIsNotCaptured)
{
    auto settings = processor.getRenderSettings();
    // Enabled, from slot 0 to slot 1. No scene has been stored, so there is no pair for these
    // slots.
    settings.sceneMorph = { true, 0, 1, 0.5f, 80.0f };
    processor.setRenderSettings (settings);
    ASSERT_TRUE (processor.getRenderSettings().sceneMorph.enabled);

    // Read after the settings are changed, so that the comparison below measures the refused
    // capture alone.
    const auto revision = processor.getStateRevision();
    EXPECT_EQ (capture (false), nullptr);
    EXPECT_EQ (error, morphText);
    EXPECT_EQ (processor.getStateRevision(), revision);
}

TEST_F (TakeBuilderTest, FindsAPreparedPairOnlyForSlotsZeroToThree)
{
    const auto scene = processor.snapshotShepardScene();
    auto louder = scene;
    louder.master = -12.0f;

    zunor::SceneTable table {};
    // The first index is the workspace, 1 for Vedazar. Slots 0 and 3 are filled and the rest stay
    // null, which gives the cases below an empty slot within the range.
    table[1][0] = shepardAnchor (scene, "Dawn");
    table[1][3] = shepardAnchor (louder, "Dusk");
    Access::storeScenes (processor, table);
    // Fetched before the loop because storedPair locks the state mutex itself.
    const auto stored = Access::storedPair (processor, 1, 0, 3);
    ASSERT_NE (stored, nullptr);

    struct Case
    {
        int from;
        int to;
        bool found;
    };

    // 0 to 3 are the filled slots. 4 and -1 lie just outside the range on either side, and slot 1
    // is in range but empty. All three misses must give null, not an index past the table.
    for (const auto& c : { Case { 0, 3, true }, Case { 0, 4, false }, Case { -1, 3, false }, Case { 0, 1, false } })
    {
        // The lookup expects its caller to hold the mutex. The guard ends with each pass, so the
        // lock after the loop doesn't nest.
        const std::lock_guard lock (processor.getStateMutex());
        const auto pair = processor.findPreparedScenePair (true, { true, c.from, c.to, 0.5f, 80.0f });
        EXPECT_EQ (pair != nullptr, c.found) << c.from << " to " << c.to;

        if (c.found)
            EXPECT_EQ (pair, stored);
    }

    const std::lock_guard lock (processor.getStateMutex());
    // The same slots in the other workspace, whose row of the table is empty, so a pair can't be
    // found across workspaces.
    EXPECT_EQ (processor.findPreparedScenePair (false, { true, 0, 3, 0.5f, 80.0f }), nullptr);
}

//==============================================================================
TEST_F (TakeBuilderTest, AZunorTakeOpensWithItsSettingsAndTempoUnderItsName)
{
    auto timing = processor.getTimingSettings();
    // Switched on in the source so that the check on the reopened take shows the flag being
    // cleared, not just left at a default.
    timing.tempoFollowHost = true;
    processor.setTimingSettings (timing);
    nameSounds ("Aurora", {});

    const auto snapshot = capture (false);
    ASSERT_NE (snapshot, nullptr) << error;
    const auto delivery = buildOneTake (snapshot, 1.0f);
    ASSERT_TRUE (delivery.result.wasOk()) << delivery.result.getErrorMessage();

    const auto takeName = onlyTakeFolder().getFileName();
    // The parts are the take's number, the delivery name, the length (1.0 s gives 1000ms), the
    // intensity (1.0 gives I100), the space and the seed (8191 gives V8191).
    EXPECT_EQ (takeName, "001__Zunor-delivery__1000ms__I100__Original__V8191");

    // The settings the take rendered, as the shaping made them.
    auto shaped = snapshot->recipe.settings;
    // The expected settings come from the shaping the build uses, so the arguments must match the
    // take: its length, its intensity, the first space and the seed from its name. The snapshot is
    // const and shaped is a copy of its settings.
    auto variation = request.variation;
    variation.seed = 8191u;
    Builder::shapeTakeSettings (shaped, 1.0, 1.0f, request.spaces[0], variation, true);

    ZunorAudioProcessor reopened;
    const auto bytes = editableTakeBytes();
    const auto loaded = reopened.loadProjectState (bytes.getData(), bytes.getSize(), false, 0);
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();

    EXPECT_EQ (reopened.getPresetInfo().name, takeName);
    EXPECT_TRUE (reopened.getPresetInfo().key.isEmpty());

    const auto reopenedTiming = reopened.getTimingSettings();
    EXPECT_FALSE (reopenedTiming.tempoFollowHost);
    EXPECT_FALSE (reopenedTiming.tempoEnabled);
    // The take carries the tempo it was rendered at as a fixed value, so it doesn't depend on a
    // host when reopened.
    EXPECT_EQ (reopenedTiming.tempoBpm, static_cast<double> (snapshot->recipe.settings.renderTempoBpm));

    const auto settings = reopened.getRenderSettings();
    EXPECT_EQ (settings.duration, 1.0);

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        if (! shaped.layers[i].enabled)
            continue;

        EXPECT_FLOAT_EQ (settings.layers[i].gain, shaped.layers[i].gain) << i;
        EXPECT_FLOAT_EQ (settings.layers[i].brightness, shaped.layers[i].brightness) << i;
        EXPECT_FALSE (settings.layers[i].brightnessLinked) << i;
    }
}

TEST_F (TakeBuilderTest, AVedazarTakeIsAVedazarPresetOfTheTakesScene)
{
    const auto snapshot = capture (true);
    ASSERT_NE (snapshot, nullptr) << error;
    const auto delivery = buildOneTake (snapshot);
    ASSERT_TRUE (delivery.result.wasOk()) << delivery.result.getErrorMessage();

    const auto bytes = editableTakeBytes();
    // Reads the tree directly, without a processor, so the checks see what was written and not
    // what a loader made of it.
    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    // The same workspace is called shepard in the preset and Vedazar in the manifest; the two
    // spellings aren't interchangeable.
    EXPECT_EQ (tree["workspace"].toString(), "shepard");
    EXPECT_EQ (tree.getChildWithName ("SHEPARD_SCENE")["presetName"].toString(), onlyTakeFolder().getFileName());

    const auto manifest = readJsonFile (request.folder.getChildFile ("manifest.json"));
    EXPECT_EQ (manifest["workspace"].toString(), "Vedazar");

    // The zunor loader leaves it to the Vedazar workspace, whose loader takes it.
    ZunorAudioProcessor reopened;
    EXPECT_EQ (reopened.loadProjectState (bytes.getData(), bytes.getSize(), false, 0).getErrorMessage(),
               "Open this template from the Vedazar workspace.");

    const auto opened = reopened.openShepardPresetFile (onlyTakeFolder().getChildFile ("Editable take.zunor"));
    ASSERT_TRUE (opened.wasOk()) << opened.getErrorMessage();
    EXPECT_EQ (reopened.getShepardScene()->duration, 1.0);
}

TEST_F (TakeBuilderTest, AVedazarMorphTakeRendersBetweenTheShapedStoredScenes)
{
    auto dawn = processor.snapshotShepardScene();
    // The stored scenes carry no morph of their own, so the one set below is the only morph in
    // play.
    dawn.sceneMorph = {};
    auto dusk = dawn;
    dusk.master = -12.0f;
    dusk.layers[1].enabled = true;

    zunor::SceneTable table {};
    table[1][0] = shepardAnchor (dawn, "Dawn");
    table[1][2] = shepardAnchor (dusk, "Dusk");
    Access::storeScenes (processor, table);
    // Set after the scenes are stored, because the capture that follows needs the pair for slots 0
    // and 2.
    ASSERT_TRUE (processor.setSceneMorph (true, { true, 0, 2, 0.5f, 80.0f }).wasOk());

    const auto snapshot = capture (true);
    ASSERT_NE (snapshot, nullptr) << error;
    // Pointer equality: the snapshot shares the prepared pair instead of holding another one made
    // from the same scenes.
    EXPECT_EQ (snapshot->morphPair, Access::storedPair (processor, 1, 0, 2));

    const auto delivery = buildOneTake (snapshot);
    ASSERT_TRUE (delivery.result.wasOk()) << delivery.result.getErrorMessage();

    const auto take = readJsonFile (onlyTakeFolder().getChildFile ("take.json"));
    EXPECT_TRUE (static_cast<bool> (take["morphEnabled"]));
    EXPECT_EQ (static_cast<int> (take["morphFromSlot"]), 0);
    EXPECT_EQ (static_cast<int> (take["morphToSlot"]), 2);
    EXPECT_EQ (take["morphFromName"].toString(), "Dawn");
    EXPECT_EQ (take["morphToName"].toString(), "Dusk");
    // One second is 48000 frames. This is a lower bound since, unlike in the build tests, no hard
    // cutoff is set here and an effect tail may add frames.
    EXPECT_EQ (static_cast<int> (take["frames"]) >= 48000, true);

    // Layer 2 sounds halfway through the morph; each layer is named from both scenes.
    const auto& sources = *take["sources"].getArray();
    // Fatal, because the next lines read entries 0 and 1.
    ASSERT_GE (sources.size(), 2);
    EXPECT_EQ (sources[0]["anchor"].toString(), "From");
    EXPECT_EQ (sources[1]["anchor"].toString(), "To");
    // A layer that sounds in both scenes gives two entries in a row with the same layer number,
    // From before To.
    EXPECT_EQ (static_cast<int> (sources[0]["layer"]), static_cast<int> (sources[1]["layer"]));

    // The stored scenes themselves are not touched by the batch.
    EXPECT_EQ (table[1][2]->shepardScene.master, -12.0f);
}
} // namespace
