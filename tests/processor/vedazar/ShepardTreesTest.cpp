/*
 * Checks how the processor turns its current Vedazar scene and a frozen scene morph into a
 * juce::ValueTree, and how the static readers turn that tree back into a scene and a SceneRuntime.
 * The fixture gives the scene one known recording, playFrozenMorph installs two endpoint scenes
 * behind a morphing design, stateTree or savedState writes the tree, and readContext reads it.
 * Order matters on both sides: the scene is written and read first, then the comparison context,
 * because the reader checks the context against the scene's own morph and takes source objects
 * from that scene. Writes are made with the processor's state mutex held. Many checks compare
 * pointers, so the recording, its file bytes and its texture are made once and shared between
 * scenes.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/vedazar/ShepardTexture.h"
#include "processor/vedazar/ShepardSceneEquivalence.h"
#include "settings/AutomationCatalog.h"
#include "state/PooledMediaTable.h"
#include "state/ShepardSceneTreeCodec.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Makes a scene current with a frozen runtime, as a recalled comparison whose
// design morphed does.
struct ShepardTreesTestAccess
{
    using Processor = ZunorAudioProcessor;

    // Called at the start of the fixture's constructor, before the first scene is committed.
    static void haltWorker (Processor& p) { p.stopRenderWorker(); }

    // Builds a runtime from a table of anchors without touching the processor, so a test can
    // freeze scenes that are in none of the processor's own slots.
    static std::shared_ptr<zunor::SceneRuntime> runtimeOf (const zunor::SceneTable& table)
    {
        return Processor::buildSceneRuntime (table);
    }

    // Takes the state mutex itself, and the callers here do not hold it. A null runtime leaves the
    // morph to the processor's own slots, while a non-null one makes the endpoints frozen.
    static void install (Processor& p, zunor::ShepardScene scene, std::shared_ptr<zunor::SceneRuntime> runtime)
    {
        const std::lock_guard lock (p.stateMutex);
        p.installShepardScene (std::move (scene), false, std::move (runtime), false, nullptr);
    }

    static void setLoudnessMatch (Processor& p, bool on) { p.vedazarState.shepardLoudnessMatch.store (on); }
};

namespace
{
using Access = ShepardTreesTestAccess;
using zunor::ShepardScene;

// The three texts are compared word for word with the reader's messages. This one covers the
// context node itself: how many there are, the schema, the version, the child count and the types
// of from and to.
constexpr const char* invalidContext = "Invalid frozen Vedazar comparison context.";
// Covers the children of the context: an unexpected or repeated type, a name that is not a string,
// or a scene count other than one.
constexpr const char* invalidEndpoint = "Invalid frozen comparison endpoint.";
// Covers a well-formed from and to that differ from the scene's own morph, and a scene whose morph
// is switched off.
constexpr const char* mismatch = "Frozen Vedazar comparison endpoints do not match the current morph.";

// Writes the tree to binary and reads it back. Copies of a juce::ValueTree share one node, so
// without this step a reader would see the very objects the writer made instead of what a stored
// state gives back.
juce::ValueTree throughStream (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return juce::ValueTree::readFromData (out.getData(), out.getDataSize());
}

// Wraps a scene as a named table entry. The scene is copied but its shared pointers still lead to
// the same source, media and texture objects. The tests put these anchors in row 1 of a
// SceneTable, the Vedazar row.
std::shared_ptr<const zunor::SceneAnchor> anchorOf (const ShepardScene& scene, const juce::String& name)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->isShepard = true;
    anchor->shepardScene = scene;
    anchor->name = name;
    return anchor;
}

// Gives the first matching child, or an invalid tree when there is none, so callers test isValid()
// for absence. The result is a handle on the same node: changing it changes the root.
juce::ValueTree contextOf (const juce::ValueTree& root)
{
    return root.getChildWithName ("SHEPARD_CURRENT_CONTEXT");
}

class ShepardTreesTest : public ::testing::Test
{
protected:
    // Prepares the recording in three forms (samples, encoded WAV bytes, texture) and commits a
    // scene that uses them, so each test starts with real media in slot 0.
    ShepardTreesTest()
    {
        Access::haltWorker (processor);

        recording = std::make_shared<zunor::SourceAudio>();
        recording->buffer = zunor::testaudio::tone (2, 2400);
        recording->sourceName = "Cello bow";
        juce::MemoryBlock bytes;
        // The bytes have to be encoded before they are moved into recordingFile below. EXPECT is
        // used because GoogleTest's fatal ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE (zunor::encodeSourceWav (*recording, bytes).wasOk());
        recordingFile = std::make_shared<const juce::MemoryBlock> (std::move (bytes));
        recordingTexture = zunor::prepareShepardTexture (*recording, nullptr, nullptr, true, false, false);

        // The current scene plays the recording in slot 0.
        auto scene = processor.snapshotShepardScene();
        useRecording (scene, 0);
        processor.commitShepardScene (std::move (scene));
    }

    // Points a slot at the shared recording. Two slots filled this way hold identical pointers,
    // which the pooling and identity tests depend on. The source, its file and its texture are set
    // together so that they describe the same audio.
    void useRecording (ShepardScene& scene, std::size_t slot) const
    {
        scene.sources[slot] = recording;
        scene.sourceMedia[slot] = recordingFile;
        scene.textures[slot] = recordingTexture;
        scene.factories[slot] = zunor::importedAudioPalette;
        scene.modes[slot] = zunor::ShepardSourceMode::Granular;
        scene.layers[slot].enabled = true;
    }

    // Endpoint scenes "Dawn" and "Dusk" in Vedazar slots `from` and `to`; the
    // current design morphs between them through a runtime of those two only.
    void playFrozenMorph (int from = 0, int to = 1, bool endpointMorphs = false)
    {
        // Dawn starts from the current scene, so it already has the recording in slot 0 and gets
        // it again in slot 1. The two master levels, -6 and -12, let a test tell the endpoints
        // apart after reading.
        auto dawn = processor.snapshotShepardScene();
        dawn.master = -6.0f;
        useRecording (dawn, 1);
        // With endpointMorphs set, Dawn has a morph of its own from slot 2 to slot 3, the nested
        // case that the reader refuses. Otherwise those slots are set but the morph is off.
        dawn.sceneMorph.enabled = endpointMorphs;
        dawn.sceneMorph.from = 2;
        dawn.sceneMorph.to = 3;

        auto dusk = processor.snapshotShepardScene();
        dusk.master = -12.0f;

        zunor::SceneTable table {};
        // The two slots must differ, or Dusk would replace Dawn and no pair would be left.
        table[1][static_cast<std::size_t> (from)] = anchorOf (dawn, "Dawn");
        table[1][static_cast<std::size_t> (to)] = anchorOf (dusk, "Dusk");

        auto design = processor.snapshotShepardScene();
        design.sceneMorph.enabled = true;
        // The design's from and to must name the slots just filled, since the writer looks up that
        // pair in the frozen runtime.
        design.sceneMorph.from = from;
        design.sceneMorph.to = to;
        design.sceneMorph.position = 0.25f;
        Access::install (processor, std::move (design), Access::runtimeOf (table));
    }

    // The Vedazar part of a state tree, as the state writer appends it.
    juce::ValueTree stateTree (int schema, juce::Result& result)
    {
        // Held across both writes, so the scene and its context describe the same state. A test
        // that already holds this mutex should not call stateTree.
        const std::lock_guard lock (processor.getStateMutex());
        juce::ValueTree root ("ZUNORIUM_PRESET");
        root.setProperty ("schema", schema, nullptr);

        // One pool is handed to both writers, the scene first. Here it is dropped on return,
        // whereas savedState passes it on to writeSceneAnchors.
        zunor::PooledMediaTable pool;
        root.appendChild (processor.writeShepardScene (nullptr, &pool), nullptr);
        // Edits the root in place: it may append the context, raise the schema and set or remove
        // the loudness property. A failure goes to the caller, as one test expects it.
        result = processor.writeShepardComparisons (root, &pool);
        return root;
    }

    // For tests that need a successful write. The default of 31 lies just below 32, the lowest
    // schema that a tree with a context ends up with.
    juce::ValueTree stateTree (int schema = 31)
    {
        auto result = juce::Result::ok();
        auto root = stateTree (schema, result);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return root;
    }

    // The same as a save stores it: the stored-scene tables follow the
    // context and hold every payload of the tree in their media pool.
    juce::ValueTree savedState()
    {
        const std::lock_guard lock (processor.getStateMutex());
        juce::ValueTree root ("ZUNORIUM_PRESET");
        root.setProperty ("schema", 31, nullptr);

        // The pool has to live through all three writers, since the last one stores the payloads
        // that the scene and the context refer to.
        zunor::PooledMediaTable pool;
        root.appendChild (processor.writeShepardScene (nullptr, &pool), nullptr);
        EXPECT_TRUE (processor.writeShepardComparisons (root, &pool).wasOk());
        // Must come last: a payload that an endpoint adds to the pool after this call would not be
        // in the stored media, and its reference could not be resolved.
        const auto pooled = processor.writeSceneAnchors (root, false, pool);
        EXPECT_TRUE (pooled.wasOk()) << pooled.getErrorMessage();
        return throughStream (root);
    }

    // Reads a state tree back as the loader does: the scene, then the context.
    juce::Result readContext (const juce::ValueTree& root, std::shared_ptr<zunor::SceneRuntime>& runtime,
                              const zunor::SceneTable* table = nullptr)
    {
        // Works on a streamed copy, so the caller's tree stays as it was and types are checked as
        // they come out of storage.
        const auto loaded = throughStream (root);
        // Clears what an earlier read left, so pointer comparisons after this call concern only
        // the scene read now.
        projectScene = {};

        // If the scene itself cannot be read, the function returns before the context is looked at
        // and the runtime keeps whatever value the caller passed in.
        if (auto read = ZunorAudioProcessor::readShepardScene (loaded, projectScene); read.failed())
            return read;

        return ZunorAudioProcessor::readShepardComparisons (loaded, projectScene, table, runtime);
    }

    // Gives the error text, or the word "read" on success, so one string comparison handles both
    // outcomes in a table of cases. The runtime goes in as built from an empty table, and after a
    // refusal it must come back null.
    juce::String readFailure (const juce::ValueTree& root)
    {
        auto runtime = Access::runtimeOf ({});
        const auto result = readContext (root, runtime);

        if (result.wasOk())
            return "read";

        EXPECT_EQ (runtime, nullptr) << result.getErrorMessage();
        return result.getErrorMessage();
    }

    // Must be declared before the processor. Members are built in this order and destroyed in
    // reverse, so JUCE is initialised before the processor exists and shut down after it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    // The samples, the encoded file and the texture of one recording. Scenes share these objects
    // instead of copying them.
    std::shared_ptr<zunor::SourceAudio> recording;
    std::shared_ptr<const juce::MemoryBlock> recordingFile;
    std::shared_ptr<const zunor::ShepardTexture> recordingTexture;
    // The scene from the latest readContext call. Tests compare its source pointers with those of
    // the endpoints.
    ShepardScene projectScene;
};
} // namespace

//==============================================================================
TEST_F (ShepardTreesTest, TheCurrentSceneIsWrittenWithTheHostsParameterValues)
{
    // Parameter ids count layers from 1 and the array from 0, so "s3.gain" drives layers[2].
    const auto* gain = zunor::findAutomationSpec ("s3.gain");
    ASSERT_NE (gain, nullptr);
    auto* parameter = processor.getParameters().getParameter (gain->id);
    // Jumps to the far side of the middle so that the value really changes: 0.7 goes to 0.1, and
    // 0.3 goes to 0.9.
    parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.1f : 0.9f);

    // The stored scene still has the old gain, while the snapshot takes in the parameter value.
    // The assertion below secures that difference, without which the final checks would prove
    // nothing.
    const auto stored = processor.getShepardScene();
    const auto automated = processor.snapshotShepardScene();
    ASSERT_NE (stored->layers[2].gain, automated.layers[2].gain);

    juce::ValueTree current, given;
    {
        const std::lock_guard lock (processor.getStateMutex());
        // Without an argument the writer uses the automated values; with a scene given, it writes
        // that scene as it stands and adds no parameter values.
        current = processor.writeShepardScene();
        given = processor.writeShepardScene (stored.get());
    }

    EXPECT_TRUE (current.isEquivalentTo (zunor::writeShepardSceneTree (automated)));
    EXPECT_TRUE (given.isEquivalentTo (zunor::writeShepardSceneTree (*stored)));
    EXPECT_FALSE (current.isEquivalentTo (given));
}

TEST_F (ShepardTreesTest, SceneTreesAgreeWithSceneEquivalence)
{
    // Scenes that hold the same objects: equivalence then rests on the trees,
    // which must tell the same designs apart once the preset texts are gone.
    const auto written = [] (const ShepardScene& scene)
    {
        auto tree = zunor::writeShepardSceneTree (scene);
        // The tree carries the preset texts but equivalence is meant to ignore them. With both
        // removed, the "renamed" case compares equal as trees too.
        tree.removeProperty ("presetName", nullptr);
        tree.removeProperty ("presetKey", nullptr);
        return tree;
    };

    struct Case
    {
        const char* what;
        std::function<void (ShepardScene&)> change;
    };

    // Each case edits a copy of one base scene. Slot 3 gets the same recording as slot 0, and the
    // dropped source loses its file and texture as well, so no half-filled slot is compared.
    const Case cases[] {
        { "unchanged", [] (ShepardScene&) {} },
        { "renamed", [] (ShepardScene& s) { s.presetName = "Renamed"; s.presetKey = "user:renamed"; } },
        { "master", [] (ShepardScene& s) { s.master = -20.0f; } },
        { "tone centre", [] (ShepardScene& s) { s.tones[4].centre = 200.0f; } },
        { "source shared by another slot", [this] (ShepardScene& s) { useRecording (s, 3); } },
        { "source dropped", [] (ShepardScene& s) { s.sources[0] = nullptr; s.sourceMedia[0] = nullptr; s.textures[0] = nullptr; } },
        { "morph", [] (ShepardScene& s) { s.sceneMorph.enabled = true; } },
        { "library category", [] (ShepardScene& s) { s.libraryCategory = "Pads"; } },
        { "library tags", [] (ShepardScene& s) { s.libraryTags = "bright"; } },
    };

    const auto base = processor.snapshotShepardScene();

    for (const auto& c : cases)
    {
        auto changed = base;
        c.change (changed);
        // Compares two verdicts and does not fix which one is right: a case fails when one method
        // calls the scenes the same and the other calls them different.
        EXPECT_EQ (zunor::shepardScenesEquivalent (base, changed), written (base).isEquivalentTo (written (changed))) << c.what;
    }
}

TEST_F (ShepardTreesTest, LoudnessMatchingIsStoredOnlyWhileOn)
{
    for (const auto on : { true, false })
    {
        Access::setLoudnessMatch (processor, on);

        for (const auto hadProperty : { true, false })
        {
            juce::ValueTree root ("ZUNORIUM_PRESET");

            // Starts with the opposite value, so the writer must overwrite a stale false when
            // matching is on and remove a stale true when it is off. Leaving the property alone
            // would fail in both cases.
            if (hadProperty)
                root.setProperty ("shepardLoudnessMatch", ! on, nullptr);

            const std::lock_guard lock (processor.getStateMutex());
            ASSERT_TRUE (processor.writeShepardComparisons (root).wasOk());
            EXPECT_EQ (root.hasProperty ("shepardLoudnessMatch"), on);

            if (on)
                EXPECT_TRUE (root.getProperty ("shepardLoudnessMatch").isBool());
        }
    }
}

TEST_F (ShepardTreesTest, NoContextWithoutAFrozenMorph)
{
    // A morph that plays through the processor's own scene slots.
    auto morphing = processor.snapshotShepardScene();
    morphing.sceneMorph.enabled = true;
    // No runtime means the endpoints are not frozen, so an enabled morph alone yields no context.
    Access::install (processor, morphing, nullptr);
    auto root = stateTree (20);
    EXPECT_FALSE (contextOf (root).isValid());
    // The schema is raised only together with a context; a tree without one keeps the 20 it came
    // with.
    EXPECT_EQ (static_cast<int> (root.getProperty ("schema")), 20);

    // A frozen runtime while the design no longer morphs.
    playFrozenMorph();
    auto still = processor.snapshotShepardScene();
    // The reverse of the first half: a full frozen pair is installed but the design does not use
    // it, so again nothing is written.
    still.sceneMorph.enabled = false;
    zunor::SceneTable table {};
    table[1][0] = anchorOf (still, "A");
    table[1][1] = anchorOf (still, "B");
    Access::install (processor, still, Access::runtimeOf (table));

    root = stateTree (20);
    EXPECT_FALSE (contextOf (root).isValid());
    EXPECT_EQ (static_cast<int> (root.getProperty ("schema")), 20);

    std::shared_ptr<zunor::SceneRuntime> runtime;
    // A tree without a context is valid input: reading succeeds and the runtime stays null.
    EXPECT_TRUE (readContext (root, runtime).wasOk());
    EXPECT_EQ (runtime, nullptr);
}

TEST_F (ShepardTreesTest, AFrozenMorphIsWrittenWithItsEndpointsAndReadBackAsARuntime)
{
    playFrozenMorph (0, 1);

    // The writer raises the schema to at least 32 and never lowers it: 20 and 31 both become 32,
    // while 33 stays.
    for (const auto& [schema, expected] : { std::pair { 20, 32 }, std::pair { 31, 32 }, std::pair { 33, 33 } })
        EXPECT_EQ (static_cast<int> (stateTree (schema).getProperty ("schema")), expected) << schema;

    const auto root = stateTree();
    const auto context = contextOf (root);
    ASSERT_TRUE (context.isValid());
    // Pins the exact set and order of properties, so a new or reordered property in the stored
    // form shows up here.
    ASSERT_EQ (context.getNumProperties(), 3);
    EXPECT_EQ (context.getPropertyName (0).toString(), "version");
    EXPECT_EQ (context.getPropertyName (1).toString(), "from");
    EXPECT_EQ (context.getPropertyName (2).toString(), "to");
    // The type matters as much as the value, because the reader refuses a version stored as a
    // double.
    EXPECT_TRUE (context.getProperty ("version").isInt());
    EXPECT_EQ (static_cast<int> (context.getProperty ("version")), 1);
    EXPECT_EQ (static_cast<int> (context.getProperty ("from")), 0);
    EXPECT_EQ (static_cast<int> (context.getProperty ("to")), 1);

    ASSERT_EQ (context.getNumChildren(), 2);
    EXPECT_TRUE (context.getChild (0).hasType ("FROM"));
    EXPECT_TRUE (context.getChild (1).hasType ("TO"));
    EXPECT_EQ (context.getChild (0).getProperty ("name").toString(), "Dawn");
    EXPECT_EQ (context.getChild (1).getProperty ("name").toString(), "Dusk");
    EXPECT_TRUE (context.getChild (0).getChild (0).hasType ("SHEPARD_SCENE"));

    std::shared_ptr<zunor::SceneRuntime> runtime;
    const auto result = readContext (root, runtime);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_NE (runtime, nullptr);
    // Indexed by row, from slot and to slot: row 1, from 0 to 1. The reader must rebuild the
    // playable pair as well as the two scenes.
    ASSERT_NE (runtime->pairs[1][0][1], nullptr);

    const auto& from = runtime->scenes[1][0];
    const auto& to = runtime->scenes[1][1];
    ASSERT_NE (from, nullptr);
    ASSERT_NE (to, nullptr);
    EXPECT_TRUE (from->isShepard);
    EXPECT_EQ (from->name, "Dawn");
    EXPECT_EQ (to->name, "Dusk");
    EXPECT_EQ (from->shepardScene.master, -6.0f);
    EXPECT_EQ (to->shepardScene.master, -12.0f);

    // Just the two endpoints come back; the other slots of the row stay empty.
    for (std::size_t slot = 2; slot < 4; ++slot)
        EXPECT_EQ (runtime->scenes[1][slot], nullptr);
}

TEST_F (ShepardTreesTest, EndpointsHoldTheSourceObjectsOfTheLoadedScene)
{
    playFrozenMorph();
    const auto root = stateTree();

    std::shared_ptr<zunor::SceneRuntime> runtime;
    ASSERT_TRUE (readContext (root, runtime).wasOk());
    ASSERT_NE (runtime, nullptr);

    const auto& dawn = runtime->scenes[1][0]->shepardScene;
    ASSERT_NE (projectScene.sources[0], nullptr);
    // These compare pointers, not content: Dawn's slot 1 must reuse the object loaded for the
    // project's slot 0 instead of decoding the recording again.
    EXPECT_EQ (dawn.sources[1], projectScene.sources[0]);
    EXPECT_EQ (dawn.sourceMedia[1], projectScene.sourceMedia[0]);
    EXPECT_EQ (dawn.textures[1], projectScene.textures[0]);

    // A stored scene's copy of the file serves when the loaded scene has none.
    ShepardScene stored;
    // A copy with equal content but its own address, so the checks below can tell which scene
    // supplied the source.
    auto other = std::make_shared<zunor::SourceAudio> (*recording);
    stored.sources[4] = other;
    stored.sourceMedia[4] = std::make_shared<const juce::MemoryBlock> (*recordingFile);
    stored.factories[4] = zunor::importedAudioPalette;

    zunor::SceneTable table {};
    table[1][3] = anchorOf (stored, "Stored");

    const auto loaded = throughStream (root);
    ShepardScene withoutFile;
    ASSERT_TRUE (ZunorAudioProcessor::readShepardScene (loaded, withoutFile).wasOk());
    // Removing the decoded source is enough to rule out the project scene, although its file bytes
    // are still there. The reader then finds the same file in slot 4 of the stored scene.
    withoutFile.sources[0] = nullptr;
    ASSERT_TRUE (ZunorAudioProcessor::readShepardComparisons (loaded, withoutFile, &table, runtime).wasOk());
    EXPECT_EQ (runtime->scenes[1][0]->shepardScene.sources[1], other);
    EXPECT_EQ (runtime->scenes[1][0]->shepardScene.sourceMedia[1], stored.sourceMedia[4]);
}

// The loader reads the context from the tree it read the stored scenes from,
// whose endpoint recordings are references into the pool.
TEST_F (ShepardTreesTest, ASavedFrozenMorphReadsBackThroughTheScenesMediaPool)
{
    playFrozenMorph();
    const auto saved = savedState();
    const auto media = saved.getChildWithName ("ANCHOR_MEDIA");
    // Dawn uses the recording in two slots and the current scene in one, yet the pool holds a
    // single payload.
    ASSERT_EQ (media.getNumChildren(), 1);
    // Walks from the context to FROM, to its SHEPARD_SCENE, to the first SOURCE, which must carry
    // a reference and no embedded audio.
    const auto dawnSource = contextOf (saved).getChild (0).getChild (0).getChildWithName ("SOURCE");
    ASSERT_TRUE (dawnSource.hasProperty ("audioRef"));
    ASSERT_FALSE (dawnSource.hasProperty ("audio"));

    zunor::SceneTable table;
    // Starts as true so that the false checked below must have been written by the reader: the
    // processor has no stored scenes here.
    bool present = true;
    // Also fills projectScene, which the context read below needs for its sources.
    ASSERT_TRUE (processor.readSceneAnchors (saved, table, present, nullptr, &projectScene).wasOk());
    EXPECT_FALSE (present);

    std::shared_ptr<zunor::SceneRuntime> runtime;
    const auto result = ZunorAudioProcessor::readShepardComparisons (saved, projectScene, &table, runtime);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_NE (runtime, nullptr);
    ASSERT_NE (runtime->pairs[1][0][1], nullptr);

    const auto& dawn = runtime->scenes[1][0]->shepardScene;
    ASSERT_NE (projectScene.sources[0], nullptr);
    EXPECT_EQ (dawn.sources[1], projectScene.sources[0]);
    // Compares bytes, since the streamed file is a new object with another address.
    EXPECT_EQ (*dawn.sourceMedia[1], *recordingFile);

    // A pool that no longer holds the recording refuses the context.
    auto damaged = saved.createCopy();
    damaged.getChildWithName ("ANCHOR_MEDIA").removeAllChildren (nullptr);
    // The project scene still holds this recording, but a reference without its pool entry is
    // refused all the same. The runtime from the successful read above must also be cleared.
    EXPECT_EQ (ZunorAudioProcessor::readShepardComparisons (damaged, projectScene, &table, runtime).getErrorMessage(),
               "A current source refers to missing pooled media.");
    EXPECT_EQ (runtime, nullptr);
}

TEST_F (ShepardTreesTest, RefusesAMalformedContextAndLeavesNoRuntime)
{
    playFrozenMorph();

    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> damage;
        const char* expected;
    };

    // Turns an edit of the context into an edit of the root. The inner lambda captures the edit by
    // value because it outlives this call; the edit reaches the root because tree handles share
    // their node.
    const auto onContext = [] (std::function<void (juce::ValueTree&)> change)
    {
        return [change] (juce::ValueTree& root)
        {
            auto context = contextOf (root);
            change (context);
        };
    };

    // The first case is the control: an undamaged tree must read, so the later refusals come from
    // the damage. The expected text also shows which check answers. For example, version 1.0
    // equals 1 but fails on its type, and from 2 has a valid type but contradicts the scene's 0.
    const Case cases[] {
        { "nothing damaged", [] (juce::ValueTree&) {}, "read" },
        { "two contexts", [] (juce::ValueTree& r) { r.appendChild (contextOf (r).createCopy(), nullptr); }, invalidContext },
        { "schema 31", [] (juce::ValueTree& r) { r.setProperty ("schema", 31, nullptr); }, invalidContext },
        { "version 2", onContext ([] (juce::ValueTree& c) { c.setProperty ("version", 2, nullptr); }), invalidContext },
        { "version as a double", onContext ([] (juce::ValueTree& c) { c.setProperty ("version", 1.0, nullptr); }), invalidContext },
        { "no version", onContext ([] (juce::ValueTree& c) { c.removeProperty ("version", nullptr); }), invalidContext },
        { "third child", onContext ([] (juce::ValueTree& c) { c.appendChild (juce::ValueTree ("TO"), nullptr); }), invalidContext },
        { "one child", onContext ([] (juce::ValueTree& c) { c.removeChild (1, nullptr); }), invalidContext },
        { "from as a double", onContext ([] (juce::ValueTree& c) { c.setProperty ("from", 0.0, nullptr); }), invalidContext },
        { "to missing", onContext ([] (juce::ValueTree& c) { c.removeProperty ("to", nullptr); }), invalidContext },
        { "from 2, to 1",
          onContext ([] (juce::ValueTree& c) { c.setProperty ("from", 2, nullptr); c.setProperty ("to", 1, nullptr); }), mismatch },
        { "to 4", onContext ([] (juce::ValueTree& c) { c.setProperty ("to", 4, nullptr); }), mismatch },
        { "scene no longer morphs",
          [] (juce::ValueTree& r) { r.getChildWithName ("SHEPARD_SCENE").getChildWithName ("SCENE_MORPH").setProperty ("enabled", 0, nullptr); },
          mismatch },
        { "two FROM",
          onContext ([] (juce::ValueTree& c)
                     {
                         // The copy of FROM takes the place of TO, so the child count stays at two
                         // and the refusal must come from the endpoint types.
                         auto copy = c.getChild (0).createCopy();
                         c.removeChild (1, nullptr);
                         c.appendChild (copy, nullptr);
                     }),
          invalidEndpoint },
        { "unknown endpoint type",
          onContext ([] (juce::ValueTree& c)
                     {
                         // A ValueTree's type is fixed when it is made, so the content of TO is
                         // moved into a new node with another type.
                         juce::ValueTree other ("MIDDLE");
                         other.copyPropertiesAndChildrenFrom (c.getChild (1), nullptr);
                         c.removeChild (1, nullptr);
                         c.appendChild (other, nullptr);
                     }),
          invalidEndpoint },
        { "name not a string", onContext ([] (juce::ValueTree& c) { c.getChild (0).setProperty ("name", 3, nullptr); }), invalidEndpoint },
        { "no scene", onContext ([] (juce::ValueTree& c) { c.getChild (1).removeAllChildren (nullptr); }), invalidEndpoint },
        { "two scenes",
          onContext ([] (juce::ValueTree& c) { c.getChild (1).appendChild (c.getChild (1).getChild (0).createCopy(), nullptr); }),
          invalidEndpoint },
        { "endpoint of a newer version",
          onContext ([] (juce::ValueTree& c) { c.getChild (1).getChild (0).setProperty ("version", 15, nullptr); }),
          "This Vedazar scene uses a newer version." },
    };

    for (const auto& c : cases)
    {
        // Builds a fresh tree for each case, so one case's damage cannot reach the next.
        auto root = stateTree();
        c.damage (root);
        EXPECT_EQ (readFailure (root), c.expected) << c.what;
    }
}

TEST_F (ShepardTreesTest, AnEndpointThatMorphsItselfIsRefused)
{
    // Dawn sits in slot 2 and has its own morph enabled. The pair runs from 2 down to 1, so the
    // slots are also shown to be stored in the morph's direction and not sorted.
    playFrozenMorph (2, 1, true);
    const auto root = stateTree();
    ASSERT_EQ (static_cast<int> (contextOf (root).getProperty ("from")), 2);
    EXPECT_EQ (readFailure (root), "A frozen comparison endpoint cannot recursively reference a morph.");
}

TEST_F (ShepardTreesTest, AMissingFrozenPairFailsTheWriter)
{
    auto design = processor.snapshotShepardScene();
    design.sceneMorph.enabled = true;

    zunor::SceneTable table {};
    // One anchor cannot form a pair, whichever slots the design names. The writer must report this
    // and add no context, since a partial one could not be read back.
    table[1][0] = anchorOf (design, "Alone");
    Access::install (processor, design, Access::runtimeOf (table));

    auto result = juce::Result::ok();
    const auto root = stateTree (31, result);
    EXPECT_EQ (result.getErrorMessage(), "The recalled comparison is missing its frozen morph pair.");
    EXPECT_FALSE (contextOf (root).isValid());
}

TEST_F (ShepardTreesTest, SceneMediaMustStayWithinThePortableBudget)
{
    auto small = processor.snapshotShepardScene();
    useRecording (small, 2);

    // Differs from the small scene in slot 3 alone, so that slot decides the result.
    auto large = small;
    auto huge = std::make_shared<zunor::SourceAudio> (*recording);
    large.sources[3] = huge;
    // The block holds 156237825 zeroed bytes. The samples beside it are as short as the
    // recording's, so the size of the stored file is what exceeds the budget.
    large.sourceMedia[3] = std::make_shared<const juce::MemoryBlock> (156237825, true);

    const std::lock_guard lock (processor.getStateMutex());
    EXPECT_TRUE (processor.sceneMediaWithinBudget (small));
    EXPECT_FALSE (processor.sceneMediaWithinBudget (large));
}

TEST_F (ShepardTreesTest, TheFillingReaderReportsThroughItsResult)
{
    juce::ValueTree root ("ZUNORIUM_PRESET");
    root.setProperty ("schema", 31, nullptr);
    juce::ValueTree scene ("SHEPARD_SCENE");
    // The version alone triggers the refusal, so the scene needs no other content.
    scene.setProperty ("version", 15, nullptr);
    root.appendChild (scene, nullptr);

    auto result = juce::Result::ok();
    ShepardScene read;
    ZunorAudioProcessor::readShepardScene (result, throughStream (root), read);
    EXPECT_EQ (result.getErrorMessage(), "This Vedazar scene uses a newer version.");

    // Reuses the result that holds the failure above: a successful read must overwrite it, or a
    // caller would see the old error.
    ZunorAudioProcessor::readShepardScene (result, throughStream (stateTree()), read);
    EXPECT_TRUE (result.wasOk());
}
