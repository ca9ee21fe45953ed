/*
 * Checks that scenes stored in the processor survive being written into a project tree and read
 * back. The tests put scenes straight into the store, write a tree for a current sound, add the
 * stored scenes with writeSceneAnchors and read the tree into a table with readSceneAnchors,
 * usually after a trip through bytes. One media pool spans both writing steps, so a recording used
 * in several places is written once. The store is guarded by the state mutex, which has to be held
 * while the scenes are written. Damaged trees must give an error message and an empty table.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "engine/vedazar/ShepardTexture.h"
#include "records/RenderSettingsDigest.h"
#include "settings/tree/SceneMorphTree.h"
#include "state/PooledMediaTable.h"
#include "state/ProjectTreeWriter.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// Puts scenes straight into the store, as a commit would.
struct SceneAnchorsTestAccess
{
    // With the worker stopped, no background render competes with the test for the processor's
    // state.
    static void haltWorker (ZunorAudioProcessor& p) { p.stopRenderWorker(); }

    // Row 0 of the table is Zunor and row 1 is Vedazar. Nothing is rendered here, so a stored
    // scene has a prepared render only if the caller gave it one.
    static void store (ZunorAudioProcessor& p, bool workspace, int slot,
                       std::shared_ptr<const zunor::SceneAnchor> anchor)
    {
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable[workspace ? 1u : 0u][static_cast<std::size_t> (slot)] = std::move (anchor);
    }
};

namespace
{
using Access = SceneAnchorsTestAccess;

constexpr bool zunorSpace = false;
constexpr bool vedazarSpace = true;

constexpr const char* versionText = "Unsupported anchored preset version.";

// A ValueTree is a handle to shared nodes, so reading the written tree directly could pass on live
// objects that no file can hold. Going through bytes gives new nodes with only what the format
// carries.
juce::ValueTree throughStream (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return juce::ValueTree::readFromData (out.getData(), out.getDataSize());
}

juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

zunor::SourceSlot recordingSlot (const juce::String& name)
{
    zunor::SourceAudio audio;
    audio.buffer = zunor::testaudio::tone (2, 24000);
    audio.sampleRate = 48000.0;
    audio.sourceName = name;

    juce::MemoryBlock wav;
    // The WAV has to be encoded before the audio is moved into the slot below. EXPECT is used
    // because ASSERT works only in functions that return void.
    EXPECT_TRUE (zunor::encodeSourceWav (audio, wav).wasOk());

    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (std::move (audio));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    slot.palette = zunor::importedAudioPalette;
    return slot;
}

// Carries no file bytes. The audio can be made again from palette, seed and generation, so the
// slot must hold the same numbers the generator was given.
zunor::SourceSlot designedSlot (int palette, std::uint32_t seed, int generation)
{
    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (palette, 48000.0, seed, generation));
    slot.palette = palette;
    slot.seed = seed;
    slot.generation = generation;
    return slot;
}

// Without a SCENE_ANCHORS child the lookup gives an invalid tree with no children, and the result
// is empty. The records are handles into the given tree, so changing one changes the tree; the
// test with damaged states relies on that.
std::vector<juce::ValueTree> anchorRecords (const juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> records;

    for (const auto& record : tree.getChildWithName ("SCENE_ANCHORS"))
        records.push_back (record);

    return records;
}

// A processor whose worker stands still, with one-second sounds that read
// quickly; scenes go into the store directly.
class SceneAnchorsTest : public ::testing::Test
{
protected:
    SceneAnchorsTest() { Access::haltWorker (processor); }

    zunor::Recipe recipeWith (const zunor::SourceSlot& main, float master = -1.0f)
    {
        zunor::Recipe recipe;

        {
            const std::lock_guard lock (processor.getStateMutex());
            recipe = processor.captureRecipe();
        }

        recipe.mainSource = main;
        recipe.settings.duration = 1.0;
        recipe.settings.master = master;
        return recipe;
    }

    zunor::ShepardScene shepardSceneWith (const zunor::SourceSlot& recording)
    {
        auto scene = processor.snapshotShepardScene();
        // The scene points to the same audio object and file blob as the recording slot, not to
        // copies, so one recording can be placed in both workspaces. The cast is needed because
        // the scene's pointer is not to const.
        scene.sources[0] = std::const_pointer_cast<zunor::SourceAudio> (recording.audio);
        scene.sourceMedia[0] = recording.fileBytes;
        scene.textures[0] = zunor::prepareShepardTexture (*recording.audio, nullptr, nullptr, true, false, false);
        scene.factories[0] = zunor::importedAudioPalette;
        scene.modes[0] = zunor::ShepardSourceMode::Granular;
        scene.layers[0].enabled = true;
        return scene;
    }

    void storeZunor (int slot, zunor::Recipe recipe, const juce::String& name)
    {
        // isShepard keeps its default, which the tests expect to be false, and no render is
        // attached: reading has to prepare one.
        auto anchor = std::make_shared<zunor::SceneAnchor>();
        anchor->recipe = std::move (recipe);
        anchor->name = name;
        Access::store (processor, zunorSpace, slot, std::move (anchor));
    }

    void storeShepard (int slot, zunor::ShepardScene scene, const juce::String& name)
    {
        auto anchor = std::make_shared<zunor::SceneAnchor>();
        anchor->isShepard = true;
        anchor->shepardScene = std::move (scene);
        anchor->name = name;
        Access::store (processor, vedazarSpace, slot, std::move (anchor));
    }

    // The project tree of `current` with the stored scenes, as bytes would
    // bring it back.
    juce::ValueTree writtenState (const zunor::Recipe& current, bool vedazarOnly = false)
    {
        // The same pool goes to both writers, so a recording shared by the current sound and a
        // stored scene gets a single payload.
        zunor::PooledMediaTable pool;
        auto tree = zunor::writeProjectTree (current, {}, false, &pool, 0);
        // Needed because writeSceneAnchors works on the store. The current recipe arrives
        // finished, as recipeWith takes this same lock itself.
        const std::lock_guard lock (processor.getStateMutex());
        const auto result = processor.writeSceneAnchors (tree, vedazarOnly, pool);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return throughStream (tree);
    }

    juce::Result read (const juce::ValueTree& tree, zunor::SceneTable& table, zunor::Recipe* recipe = nullptr,
                       zunor::ShepardScene* scene = nullptr)
    {
        bool present = false;
        return processor.readSceneAnchors (tree, table, present, recipe, scene);
    }

    // Declared before the processor, so JUCE is initialised first and shut down last.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

bool isEmpty (const zunor::SceneTable& table)
{
    for (const auto& workspace : table)
        for (const auto& anchor : workspace)
            if (anchor != nullptr)
                return false;

    return true;
}
} // namespace

//==============================================================================
TEST_F (SceneAnchorsTest, AProjectWithoutStoredScenesReadsAsNoneWithAnEmptyTable)
{
    const auto tree = writtenState (recipeWith (designedSlot (2, 99u, 3)));
    ASSERT_FALSE (tree.getChildWithName ("SCENE_ANCHORS").isValid());

    zunor::SceneTable table {};
    // The table, the flag and the bit depth start with values the tree does not have, so the test
    // shows that reading replaces them instead of leaving them as they were.
    table[0][2] = std::make_shared<zunor::SceneAnchor>();
    bool present = true;
    zunor::Recipe recipe;
    zunor::ExportFormat format;
    format.bitsPerSample = 16;

    const auto result = processor.readSceneAnchors (tree, table, present, &recipe, nullptr, &format);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE (present);
    EXPECT_TRUE (isEmpty (table));
    EXPECT_EQ (recipe.mainSource.palette, 2);
    EXPECT_EQ (format.bitsPerSample, 24);
}

TEST_F (SceneAnchorsTest, StoredScenesOfBothWorkspacesReadBackRenderedAndNamed)
{
    const auto recording = recordingSlot ("Cello bow");
    // The levels -3 and -9 differ from each other and from the -1 of the current sound, so a scene
    // that is mixed up with another is noticed.
    storeZunor (0, recipeWith (recording, -3.0f), "Intro");
    storeZunor (3, recipeWith (designedSlot (5, 17u, 3), -9.0f), "Drop");
    storeShepard (1, shepardSceneWith (recording), "Rise");

    const auto tree = writtenState (recipeWith (designedSlot (2, 99u, 3)));
    const auto records = anchorRecords (tree);
    ASSERT_EQ (records.size(), 3u);

    zunor::SceneTable table;
    bool present = false;
    zunor::Recipe recipe;
    zunor::ShepardScene scene;
    const auto result = processor.readSceneAnchors (tree, table, present, &recipe, &scene);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (present);

    const auto& intro = table[0][0];
    const auto& drop = table[0][3];
    const auto& rise = table[1][1];
    ASSERT_NE (intro, nullptr);
    ASSERT_NE (drop, nullptr);
    ASSERT_NE (rise, nullptr);
    EXPECT_EQ (intro->name, "Intro");
    EXPECT_EQ (drop->name, "Drop");
    EXPECT_EQ (rise->name, "Rise");
    EXPECT_FALSE (intro->isShepard);
    EXPECT_TRUE (rise->isShepard);

    for (const auto* zunorScene : { intro.get(), drop.get() })
    {
        // No render was stored, so the one found here was built while reading, with its layers and
        // a mix that is not empty.
        ASSERT_NE (zunorScene->preparedRender, nullptr);
        EXPECT_NE (zunorScene->preparedRender->preparedLayers, nullptr);
        EXPECT_GT (zunorScene->preparedRender->mix.getNumSamples(), 0);
    }

    EXPECT_FLOAT_EQ (intro->recipe.settings.master, -3.0f);
    EXPECT_FLOAT_EQ (drop->recipe.settings.master, -9.0f);
    EXPECT_EQ (drop->recipe.mainSource.palette, 5);
    EXPECT_EQ (intro->recipe.mainSource.audio->sourceName, "Cello bow");
    // Compared by content, since the blobs are new objects after the trip through bytes.
    EXPECT_EQ (*intro->recipe.mainSource.fileBytes, *recording.fileBytes);
    EXPECT_EQ (*rise->shepardScene.sourceMedia[0], *recording.fileBytes);
    EXPECT_NE (rise->shepardScene.textures[0], nullptr);

    for (std::size_t s = 0; s < zunor::sceneSlotCount; ++s)
        if (s != 1)
            EXPECT_EQ (table[1][s], nullptr);
}

TEST_F (SceneAnchorsTest, AVedazarPresetCarriesOnlyTheVedazarScenes)
{
    const auto recording = recordingSlot ("Cello bow");
    storeZunor (0, recipeWith (recording), "Zunor A");
    storeShepard (2, shepardSceneWith (recording), "Vedazar C");

    // The same store is written twice. A project takes both scenes and a Vedazar preset leaves out
    // the Zunor one; the Vedazar record comes last either way, so back() finds it.
    for (const auto vedazarOnly : { false, true })
    {
        SCOPED_TRACE (vedazarOnly ? "Vedazar preset" : "project");
        const auto records = anchorRecords (writtenState (recipeWith (designedSlot (2, 99u, 3)), vedazarOnly));
        ASSERT_EQ (records.size(), vedazarOnly ? 1u : 2u);
        EXPECT_EQ (static_cast<int> (records.back().getProperty ("workspace")), 1);
        EXPECT_EQ (static_cast<int> (records.back().getProperty ("slot")), 2);

        // The first child of a record is the state of its scene. For Vedazar that state has the
        // scene as its only child, so no Zunor sound travels along.
        const auto shepardState = records.back().getChild (0);
        EXPECT_EQ (static_cast<int> (shepardState.getProperty ("schema")), 31);
        EXPECT_EQ (shepardState.getProperty ("workspace").toString(), "shepard");
        ASSERT_EQ (shepardState.getNumChildren(), 1);
        EXPECT_TRUE (shepardState.getChild (0).hasType ("SHEPARD_SCENE"));
    }
}

TEST_F (SceneAnchorsTest, TheTreeTakesTheHighestSchemaOfItsScenes)
{
    // 40 seconds instead of 1 is what lifts this scene to schema 33. The outer tree must follow
    // it, although the current sound lasts one second.
    auto longScene = recipeWith (designedSlot (2, 99u, 3));
    longScene.settings.duration = 40.0;
    storeZunor (1, longScene, "Long");
    storeShepard (0, processor.snapshotShepardScene(), "Plain");

    const auto tree = writtenState (recipeWith (designedSlot (2, 99u, 3)));
    EXPECT_EQ (static_cast<int> (tree.getProperty ("schema")), 33);
    // front() is the Zunor scene of slot 1, ahead of the Vedazar scene in slot 0, because the
    // records go by workspace first.
    EXPECT_EQ (static_cast<int> (anchorRecords (tree).front().getChild (0).getProperty ("schema")), 33);
}

TEST_F (SceneAnchorsTest, ARefusedWriteLeavesTheTreeAndItsSchemaAsTheyWere)
{
    auto longScene = recipeWith (designedSlot (2, 99u, 3));
    longScene.settings.duration = 40.0;
    storeZunor (1, longScene, "Long");

    zunor::PooledMediaTable pool;
    auto tree = zunor::writeProjectTree (recipeWith (designedSlot (2, 99u, 3)), {}, false, &pool, 0);
    // A media table that is already there makes the write refuse. The long scene would raise the
    // schema to 33, so a write that gave up halfway would show in the bytes.
    tree.appendChild (juce::ValueTree ("ANCHOR_MEDIA"), nullptr);
    // This is a second handle to the same nodes, not a copy. Comparing it later shows whether tree
    // still refers to them, while the bytes show whether their content changed.
    const auto original = tree;
    const auto before = serialise (tree);

    const std::lock_guard lock (processor.getStateMutex());
    EXPECT_EQ (processor.writeSceneAnchors (tree, false, pool).getErrorMessage(),
               "Nested scene-anchor tables are unsupported.");
    EXPECT_EQ (tree, original);
    EXPECT_EQ (serialise (tree), before);
}

// One recording in the sound and in three scenes of both workspaces is one
// payload in the file and one decoded source and blob once read.
TEST_F (SceneAnchorsTest, OneRecordingIsSharedByTheSoundAndEveryScene)
{
    const auto recording = recordingSlot ("Cello bow");
    storeZunor (0, recipeWith (recording, -3.0f), "A");
    storeZunor (2, recipeWith (recording, -6.0f), "C");
    storeShepard (3, shepardSceneWith (recording), "Vedazar D");

    // The recording is used five times: as main source and as layer source 1 of the current sound,
    // and in the three stored scenes.
    auto current = recipeWith (recording);
    current.layerSources[1] = recording;
    const auto tree = writtenState (current);
    ASSERT_EQ (tree.getChildWithName ("ANCHOR_MEDIA").getNumChildren(), 1);

    zunor::SceneTable table;
    zunor::Recipe recipe;
    zunor::ShepardScene scene;
    const auto result = read (tree, table, &recipe, &scene);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // The pointers of the current sound are the yardstick. Equal bytes are not enough here; the
    // scenes must hold the very same objects.
    const auto* audio = recipe.mainSource.audio.get();
    const auto* blob = recipe.mainSource.fileBytes.get();
    ASSERT_NE (audio, nullptr);
    ASSERT_NE (blob, nullptr);
    ASSERT_TRUE (recipe.layerSources[1].has_value());
    EXPECT_EQ (recipe.layerSources[1]->audio.get(), audio);

    for (const auto* anchor : { table[0][0].get(), table[0][2].get() })
    {
        ASSERT_NE (anchor, nullptr);
        EXPECT_EQ (anchor->recipe.mainSource.audio.get(), audio);
        EXPECT_EQ (anchor->recipe.mainSource.fileBytes.get(), blob);
    }

    ASSERT_NE (table[1][3], nullptr);
    EXPECT_EQ (table[1][3]->shepardScene.sources[0].get(), audio);
    EXPECT_EQ (table[1][3]->shepardScene.sourceMedia[0].get(), blob);

    // The second scene differs only in level, so it reuses the first one's
    // prepared layers.
    EXPECT_EQ (table[0][2]->preparedRender->preparedLayers, table[0][0]->preparedRender->preparedLayers);
}

// Procedural sources are regenerated, never stored, so only their recipe
// tells them apart; a generation is part of it.
TEST_F (SceneAnchorsTest, DesignedSourcesThatDifferOnlyInGenerationStayApart)
{
    struct Case
    {
        int palette;
        int generations[2];
        bool shared;
    };

    // Palette and seed are equal within a row, so the generation alone decides: 1 and 2 must give
    // two sources, 2 and 2 a single shared one. Each round overwrites slots 0 and 1.
    for (const auto& c : { Case { 7, { 1, 2 }, false }, Case { 2, { 2, 3 }, false }, Case { 7, { 2, 2 }, true } })
    {
        SCOPED_TRACE (juce::String (c.palette) + " generations " + juce::String (c.generations[0]) + ", "
                      + juce::String (c.generations[1]));
        storeZunor (0, recipeWith (designedSlot (c.palette, 4242u, c.generations[0])), "First");
        storeZunor (1, recipeWith (designedSlot (c.palette, 4242u, c.generations[1])), "Second");

        zunor::SceneTable table;
        const auto result = read (writtenState (recipeWith (designedSlot (0, 1u, 3))), table);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_NE (table[0][0], nullptr);
        ASSERT_NE (table[0][1], nullptr);

        const auto& first = table[0][0]->recipe.mainSource;
        const auto& second = table[0][1]->recipe.mainSource;
        EXPECT_EQ (first.generation, c.generations[0]);
        EXPECT_EQ (second.generation, c.generations[1]);
        EXPECT_EQ (first.audio == second.audio, c.shared);
    }
}

//==============================================================================
// Edits the written state so that reading it must fail.
struct ReadFailure
{
    const char* label;
    // Both states are handles into root, so an edit to either is an edit to root.
    std::function<void (juce::ValueTree& zunorState, juce::ValueTree& shepardState, juce::ValueTree& root)> damage;
    juce::String message;
};

TEST_F (SceneAnchorsTest, RefusedReadsLeaveNoStoredScene)
{
    storeZunor (0, recipeWith (designedSlot (5, 17u, 3)), "Zunor A");
    storeShepard (1, processor.snapshotShepardScene(), "Vedazar B");
    const auto written = writtenState (recipeWith (designedSlot (2, 99u, 3)));

    // Schema 2 is too low, and 34 is one past the 33 that a long scene gets. 1.0e12 is stored as a
    // double that no int can hold, so the number has to be checked before it is narrowed.
    const std::vector<ReadFailure> cases {
        { "zunor scene of schema 2", [] (auto& z, auto&, auto&) { z.setProperty ("schema", 2, nullptr); },
          versionText },
        { "zunor scene of schema 34", [] (auto& z, auto&, auto&) { z.setProperty ("schema", 34, nullptr); },
          versionText },
        { "zunor scene of a schema no int holds", [] (auto& z, auto&, auto&) { z.setProperty ("schema", 1.0e12, nullptr); },
          versionText },
        { "Vedazar scene of schema 2", [] (auto&, auto& v, auto&) { v.setProperty ("schema", 2, nullptr); },
          versionText },
        { "Vedazar scene of schema 34", [] (auto&, auto& v, auto&) { v.setProperty ("schema", 34, nullptr); },
          versionText },
        { "zunor scene marked Vedazar", [] (auto& z, auto&, auto&) { z.setProperty ("workspace", "shepard", nullptr); },
          "Invalid Zunor scene anchor." },
        { "Vedazar scene not marked", [] (auto&, auto& v, auto&) { v.removeProperty ("workspace", nullptr); },
          "Invalid Vedazar scene anchor." },
        { "Vedazar scene without its scene",
          [] (auto&, auto& v, auto&) { v.removeChild (v.getChildWithName ("SHEPARD_SCENE"), nullptr); },
          "Invalid Vedazar scene anchor." },
        { "zunor scene that morphs",
          [] (auto& z, auto&, auto&) {
              zunor::SceneMorphSettings morph;
              morph.enabled = true;
              // The old child goes first, so the state ends up with just the enabled one.
              z.removeChild (z.getChildWithName ("SCENE_MORPH"), nullptr);
              zunor::writeSceneMorph (z, morph);
          },
          "A stored anchor cannot recursively reference its morph bank." },
        { "zunor scene the project reader refuses",
          [] (auto& z, auto&, auto&) { z.removeChild (z.getChildWithName ("LAYER"), nullptr); },
          "The preset does not contain the expected layer slots." },
        { "Vedazar scene its reader refuses",
          [] (auto&, auto& v, auto&) { v.getChildWithName ("SHEPARD_SCENE").setProperty ("version", 99, nullptr); },
          "This Vedazar scene uses a newer version." },
        { "a payload no source names",
          [] (auto&, auto&, auto& root) {
              juce::ValueTree blob ("BLOB");
              blob.setProperty ("id", 0, nullptr);
              blob.setProperty ("data", juce::MemoryBlock (8, true), nullptr);
              // Needs the ANCHOR_MEDIA child to be there already: appending to an invalid tree
              // adds nothing, and the payload would never reach the reader.
              root.getChildWithName ("ANCHOR_MEDIA").appendChild (blob, nullptr);
          },
          "The scene media pool contains unused payloads." },
    };

    for (const auto& failure : cases)
    {
        SCOPED_TRACE (failure.label);
        // createCopy copies the nodes. A plain assignment would share them, and the damage would
        // pile up from case to case.
        auto root = written.createCopy();
        const auto records = anchorRecords (root);
        ASSERT_EQ (records.size(), 2u);
        // Relies on the record order, Zunor before Vedazar.
        auto zunorState = records[0].getChild (0);
        auto shepardState = records[1].getChild (0);
        failure.damage (zunorState, shepardState, root);

        zunor::SceneTable table {};
        // A scene that was in the table beforehand must be gone after a refused read as well.
        table[1][3] = std::make_shared<zunor::SceneAnchor>();
        EXPECT_EQ (read (throughStream (root), table).getErrorMessage(), failure.message);
        EXPECT_TRUE (isEmpty (table));
    }
}
