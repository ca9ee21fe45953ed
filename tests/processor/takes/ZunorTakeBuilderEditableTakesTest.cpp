/*
 * Checks the editable project file stored beside a take, by writing it with writeEditableTake and
 * reading the tree back. EditableTakeTest holds the shared state: the constructor fills snapshot,
 * take and request, captureProject derives base, anchors and names from the snapshot, and
 * morphBetween adds a scene pair where a case needs one. captureProject has to run before write,
 * which passes those members on. The scenes differ in name and in the centre of their first tone,
 * so a test can tell whether a captured or a rendered scene was stored.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "state/ProjectTreeWriter.h"
#include "state/SceneAnchorsTree.h"
#include "state/ShepardSceneTreeCodec.h"
#include "state/TestAudioFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Builder = ZunorTakeBuilder;
using zunor::testaudio::TemporaryFolder;

const juce::Identifier sceneType ("SHEPARD_SCENE");
const juce::Identifier contextType ("SHEPARD_CURRENT_CONTEXT");

zunor::ShepardScene namedScene (const juce::String& name, float centre)
{
    zunor::ShepardScene scene;
    scene.presetName = name;
    // The key is filled so that a test can see it cleared when a take replaces the scene.
    scene.presetKey = "user:" + name;
    scene.tones[0].centre = centre;
    return scene;
}

juce::ValueTree midiMap()
{
    juce::ValueTree map ("MIDI_MAP");
    map.setProperty ("version", 1, nullptr);
    return map;
}

// Serves both as captured anchor and as expected result: the morph test compares stored anchors
// with this tree by isEquivalentTo, so schema, workspace and the scene child must match what the
// writer produces.
juce::ValueTree vedazarAnchor (const zunor::ShepardScene& scene)
{
    juce::ValueTree preset ("ZUNORIUM_PRESET");
    preset.setProperty ("schema", 31, nullptr);
    preset.setProperty ("workspace", "shepard", nullptr);
    preset.appendChild (zunor::writeShepardSceneTree (scene), nullptr);
    return preset;
}

// A frozen comparison context holding the two endpoint scenes.
juce::ValueTree contextOf (const zunor::ShepardScene& from, const zunor::ShepardScene& to)
{
    juce::ValueTree context (contextType);
    context.setProperty ("version", 1, nullptr);
    context.setProperty ("from", 0, nullptr);
    context.setProperty ("to", 1, nullptr);

    // The pairs hold pointers, so the scenes are not copied into the list. Each endpoint gets one
    // scene child, and a morph take must replace that child, not add a second.
    for (const auto& [type, scene] : { std::pair { "FROM", &from }, std::pair { "TO", &to } })
    {
        juce::ValueTree endpoint (type);
        endpoint.appendChild (zunor::writeShepardSceneTree (*scene), nullptr);
        context.appendChild (endpoint, nullptr);
    }

    return context;
}

class EditableTakeTest : public ::testing::Test
{
protected:
    EditableTakeTest()
    {
        auto& recipe = snapshot.recipe;
        recipe.presetName = "Night Rise";
        recipe.presetKey = "user:Night Rise.zunor";
        // Tempo and host sync are on in the capture, so a take that merely copied the recipe would
        // fail the check for a fixed tempo.
        recipe.timing.tempoEnabled = true;
        recipe.timing.tempoFollowHost = true;
        snapshot.scene = namedScene ("Captured scene", 440.0f);

        take.name = "001__Set__3000ms__I050__Original__V7";
        take.recipe = recipe;
        take.scene = snapshot.scene;
        take.result.settings.duration = 3.0;
        // The tempo the take was rendered at, which the written file must carry as its own fixed
        // tempo.
        take.result.settings.renderTempoBpm = 97.0f;

        request.sampleRate = 96000.0;
        request.bitsPerSample = 32;
    }

    // The captured project: the zunor sound, the MIDI map, the scene and
    // whatever the case adds.
    void captureProject (bool withContext, bool withAnchors)
    {
        auto tree = zunor::writeProjectTree (snapshot.recipe, {}, true, nullptr, 2);
        tree.appendChild (midiMap(), nullptr);
        tree.appendChild (zunor::writeShepardSceneTree (snapshot.scene), nullptr);
        tree.setProperty ("shepardLoudnessMatch", true, nullptr);

        if (withContext)
        {
            tree.appendChild (contextOf (namedScene ("Old from", 220.0f), namedScene ("Old to", 330.0f)), nullptr);
            tree.setProperty ("schema", 32, nullptr);
        }

        if (withAnchors)
        {
            // These locals hide the members of the same name. The members are filled further down
            // by reading the tables back from the tree, as a real capture would yield them.
            zunor::SceneAnchorTrees anchors;
            zunor::SceneAnchorNames names;
            // The first index is the workspace, 0 for zunor and 1 for Vedazar, the second is the
            // slot. The zunor row stays empty here.
            anchors[1][0] = vedazarAnchor (namedScene ("Calm", 220.0f));
            anchors[1][1] = vedazarAnchor (namedScene ("Storm", 330.0f));
            names[1][0] = "Calm";
            names[1][1] = "Storm";
            // A fatal assertion needs a function that returns void. It leaves this function but
            // not the test that called it.
            ASSERT_TRUE (zunor::writeSceneAnchors (tree, anchors, names).wasOk());
        }

        snapshot.projectTree = tree;
        // Assigning a ValueTree shares the same data, so base needs a deep copy. Otherwise the
        // property that a later test adds to base would appear in snapshot.projectTree as well.
        base = tree.createCopy();
        ASSERT_TRUE (zunor::readSceneAnchors (base, anchors, names).wasOk());
    }

    void morphBetween (bool vedazar)
    {
        auto from = std::make_shared<zunor::SceneAnchor>();
        auto to = std::make_shared<zunor::SceneAnchor>();
        from->name = "Calm";
        to->name = "Storm";
        from->isShepard = to->isShepard = vedazar;
        // The shaped centres 250 and 350 differ from the captured anchors at 220 and 330, which
        // shows whether the file holds the shaped scenes or the stored ones.
        from->shepardScene = namedScene ("Calm shaped", 250.0f);
        to->shepardScene = namedScene ("Storm shaped", 350.0f);
        from->recipe.settings.duration = 3.0;
        to->recipe.settings.duration = 3.0;
        to->recipe.settings.master = -7.0f;

        // The 0 and 1 are the slots the morph runs between, the same two that captureProject
        // fills.
        snapshot.sceneMorph = { true, 0, 1, 0.5f, 80.0f };
        snapshot.morphPair = std::make_shared<zunor::ScenePair> (zunor::ScenePair { from, to, nullptr, {} });
        take.from = from;
        take.to = to;
    }

    juce::Result write()
    {
        // A new object for each call, so properties from an earlier write cannot satisfy a later
        // check.
        metadata = new juce::DynamicObject();
        return Builder::writeEditableTake (snapshot, request, base, anchors, names, take, folder.file ({}), *metadata);
    }

    juce::ValueTree readWritten() const
    {
        juce::MemoryBlock bytes;
        // This function returns a value, so a fatal assertion cannot be used. If loading fails,
        // the empty data gives an invalid tree and the checks of the caller fail too.
        EXPECT_TRUE (folder.file ("Editable take.zunor").loadFileAsData (bytes));
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    }

    Builder::Snapshot snapshot;
    Builder::Request request;
    Builder::Take take;
    juce::ValueTree base;
    zunor::SceneAnchorTrees anchors;
    zunor::SceneAnchorNames names;
    juce::DynamicObject::Ptr metadata;
    TemporaryFolder folder;
};

TEST_F (EditableTakeTest, AZunorTakeReopensAtItsRenderedSettingsAndFixedTempoUnderItsName)
{
    captureProject (false, false);
    ASSERT_TRUE (write().wasOk());

    const auto tree = readWritten();
    ASSERT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));
    EXPECT_EQ (tree["presetName"].toString(), take.name);
    // The captured recipe has a key that points to its library preset. The take is a new sound
    // under its own name and must not keep that link.
    EXPECT_FALSE (tree.hasProperty ("presetKey"));
    EXPECT_EQ (static_cast<double> (tree["duration"]), 3.0);
    EXPECT_FALSE (static_cast<bool> (tree["tempoEnabled"]));
    EXPECT_FALSE (static_cast<bool> (tree["tempoFollowHost"]));
    EXPECT_EQ (static_cast<double> (tree["tempoBpm"]), 97.0);
    EXPECT_EQ (static_cast<double> (tree["exportRate"]), 96000.0);
    EXPECT_EQ (static_cast<int> (tree["exportBits"]), 32);
    EXPECT_EQ (tree["libraryCategory"].toString(), "User");
    EXPECT_EQ (tree["libraryTags"].toString(), "Take Builder");

    // Carried over from the captured project; the trigger mode is not.
    EXPECT_TRUE (tree.getChildWithName ("MIDI_MAP").isEquivalentTo (midiMap()));
    EXPECT_EQ (tree.getChildWithName (sceneType)["presetName"].toString(), "Captured scene");
    EXPECT_TRUE (static_cast<bool> (tree["shepardLoudnessMatch"]));
    EXPECT_NE (static_cast<int> (tree["schema"]), 32);
    EXPECT_FALSE (tree.getChildWithName ("SCENE_ANCHORS").isValid());

    EXPECT_EQ (metadata->getProperty ("editablePreset").toString(), "Editable take.zunor");
    // The digest is recomputed from the file on disk, so it must have been taken from the final
    // bytes.
    EXPECT_EQ (metadata->getProperty ("editablePresetSha256").toString(),
               juce::SHA256 (folder.file ("Editable take.zunor")).toHexString());
}

TEST_F (EditableTakeTest, AZunorTakeOfAProjectWithAVedazarContextIsSchema32)
{
    captureProject (true, false);
    ASSERT_TRUE (write().wasOk());

    const auto tree = readWritten();
    EXPECT_EQ (static_cast<int> (tree["schema"]), 32);
    EXPECT_TRUE (tree.getChildWithName (contextType).isValid());
    // The context makes the tree one that carries anchor tables, even empty ones.
    EXPECT_EQ (tree.getChildWithName ("SCENE_ANCHORS").getNumChildren(), 0);
}

TEST_F (EditableTakeTest, AVedazarTakeReplacesTheSceneAndNamesItAfterTheTake)
{
    snapshot.workspace = true;
    captureProject (false, false);
    // Changed after the capture: the project still holds the scene at 440, so reading 500 proves
    // that the scene of the take was written.
    take.scene = namedScene ("Shaped", 500.0f);
    ASSERT_TRUE (write().wasOk());

    const auto tree = readWritten();
    EXPECT_EQ (tree["workspace"].toString(), "shepard");
    EXPECT_EQ (tree["presetName"].toString(), "Night Rise"); // the zunor sound stays as captured

    // getChildWithName returns the first match only, so a scene added beside the captured one
    // would go unseen without this count.
    int scenes = 0;

    for (const auto& child : tree)
        scenes += child.hasType (sceneType) ? 1 : 0;

    ASSERT_EQ (scenes, 1);
    const auto scene = tree.getChildWithName (sceneType);
    EXPECT_EQ (scene["presetName"].toString(), take.name);
    EXPECT_TRUE (scene["presetKey"].toString().isEmpty());

    zunor::ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (tree, read).wasOk());
    EXPECT_EQ (read.tones[0].centre, 500.0f);
}

TEST_F (EditableTakeTest, AVedazarMorphWithAContextMorphsBetweenTheShapedScenesAndKeepsTheAnchors)
{
    snapshot.workspace = true;
    captureProject (true, true);
    morphBetween (true);
    ASSERT_TRUE (write().wasOk());

    auto tree = readWritten();
    const auto context = tree.getChildWithName (contextType);
    ASSERT_EQ (context.getChildWithName ("FROM").getNumChildren(), 1);
    // With a context present the shaped scenes go into its endpoints, and the anchor tables keep
    // the captured scenes. Without one, as in the next test, the anchors take them.
    EXPECT_TRUE (context.getChildWithName ("FROM").getChild (0).isEquivalentTo (zunor::writeShepardSceneTree (take.from->shepardScene)));
    EXPECT_TRUE (context.getChildWithName ("TO").getChild (0).isEquivalentTo (zunor::writeShepardSceneTree (take.to->shepardScene)));

    zunor::SceneAnchorTrees written;
    zunor::SceneAnchorNames writtenNames;
    ASSERT_TRUE (zunor::readSceneAnchors (tree, written, writtenNames).wasOk());
    EXPECT_TRUE (written[1][0].isEquivalentTo (anchors[1][0]));
    EXPECT_TRUE (written[1][1].isEquivalentTo (anchors[1][1]));
    EXPECT_EQ (writtenNames[1][1], "Storm");
}

TEST_F (EditableTakeTest, AMorphWithoutAContextStoresTheShapedScenesAsTheAnchorsOfItsSlots)
{
    // Both passes share the fixture. captureProject and morphBetween replace their members each
    // time, and the second write goes over the first file.
    for (const auto vedazar : { true, false })
    {
        snapshot.workspace = vedazar;
        captureProject (false, true);
        morphBetween (vedazar);
        ASSERT_TRUE (write().wasOk()) << vedazar;

        auto tree = readWritten();
        zunor::SceneAnchorTrees written;
        zunor::SceneAnchorNames writtenNames;
        ASSERT_TRUE (zunor::readSceneAnchors (tree, written, writtenNames).wasOk()) << vedazar;

        const auto w = vedazar ? 1u : 0u;
        // Slot names come from the captured tables and not from the scene pair: the pair is named
        // Calm in both passes, but the zunor row had no names, so its slot stays unnamed.
        EXPECT_EQ (writtenNames[w][0], vedazar ? "Calm" : "") << vedazar;

        if (vedazar)
        {
            EXPECT_TRUE (written[1][0].isEquivalentTo (vedazarAnchor (take.from->shepardScene)));
            EXPECT_TRUE (written[1][1].isEquivalentTo (vedazarAnchor (take.to->shepardScene)));
        }
        else
        {
            // Slot 1 is the end of the morph, whose recipe has master at -7. The export rate comes
            // from the request.
            EXPECT_EQ (static_cast<double> (written[0][1]["master"]), -7.0);
            EXPECT_EQ (static_cast<double> (written[0][1]["exportRate"]), 96000.0);
            // The stored Vedazar scenes stay as captured.
            EXPECT_TRUE (written[1][0].isEquivalentTo (anchors[1][0]));
        }
    }
}

TEST_F (EditableTakeTest, RefusesTakesItCannotStoreWhole)
{
    snapshot.workspace = true;
    captureProject (false, false);
    // The value alone is 160 MiB plus one byte (160 * 1024 * 1024 = 167772160), so the stored tree
    // exceeds that size whatever else it holds.
    base.setProperty ("oversized", juce::var (juce::MemoryBlock (167772160 + 1, true)), nullptr);
    EXPECT_EQ (write().getErrorMessage(), "An editable take exceeds the native portable budget.");
    EXPECT_FALSE (folder.file ("Editable take.zunor").exists());
    // A refused take must not name a file in its metadata that was never written.
    EXPECT_FALSE (metadata->hasProperty ("editablePreset"));

    // Takes the size problem away again, so that the next refusal can come only from the missing
    // folder.
    base.removeProperty ("oversized", nullptr);
    metadata = new juce::DynamicObject();
    EXPECT_EQ (Builder::writeEditableTake (snapshot, request, base, anchors, names, take, folder.file ("Missing"), *metadata)
                   .getErrorMessage(),
               "Could not write an editable native take.");
}
} // namespace
