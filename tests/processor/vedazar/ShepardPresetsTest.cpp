/*
 * Drives saving and opening of Vedazar presets through a whole processor and real files in a
 * temporary folder. Most tests save a good preset, read it back as a value tree, change one
 * property or child, write the tree out and open the result. What should have changed, or stayed,
 * is then read from the processor's getters or through the access struct, which takes the state
 * mutex for the guarded lists and tables. Saving also names the current scene after its file, so a
 * helper that saves changes the processor too.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/vedazar/ShepardTexture.h"
#include "records/ShepardMediaTally.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

// Reaches the histories, the stored scenes, the MIDI map and the zunor
// workspace's main source.
struct ShepardPresetsTestAccess
{
    using Processor = ZunorAudioProcessor;

    static void haltWorker (Processor& p) { p.stopRenderWorker(); }

    static std::size_t shepardUndoCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardUndoList.size();
    }

    // The runtime is built before the mutex is taken, which keeps the locked part short. Table and
    // runtime are then replaced under one lock, so no other holder of the mutex sees one without
    // the other.
    static void storeScenes (Processor& p, const zunor::SceneTable& table)
    {
        auto runtime = Processor::buildSceneRuntime (table);
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
        p.publishSceneRuntime (std::move (runtime));
    }

    // Returns a copy of the table, whose entries are shared pointers. Comparing two such tables
    // therefore asks whether they hold the same anchor objects, not equal ones.
    static zunor::SceneTable scenes (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.sceneStore.sceneTable;
    }

    static juce::String mappingOf (Processor& p, const juce::String& id) { return p.hostState.automationBridge->getMappingLabel (id); }

    static bool applyMidiMap (Processor& p, const juce::ValueTree& map) { return p.hostState.automationBridge->readMidiMap (map, true); }

    static void setMainSourceFile (Processor& p, std::shared_ptr<const juce::MemoryBlock> file)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.mainSource.fileBytes = std::move (file);
    }
};

namespace
{
using Access = ShepardPresetsTestAccess;
using zunor::ShepardScene;
using zunor::testaudio::TemporaryFolder;

constexpr const char* noScene = "This file has no supported Vedazar scene.";
constexpr const char* emptyOrTooLarge = "This preset is empty or too large.";

// A file that cannot be parsed gives an invalid tree, whose properties read as void, so the checks
// on it fail without a crash.
juce::ValueTree readTree (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

void writeTree (const juce::File& file, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    file.replaceWithData (bytes.getData(), bytes.getDataSize());
}

// Builds a map with a single controller. The version defaults to 1, which the processor accepts; a
// test passes 9 to get an otherwise well-formed map refused.
juce::ValueTree midiMap (const juce::String& parameter, int channel, int number, int version = 1)
{
    juce::ValueTree map ("MIDI_MAP");
    map.setProperty ("version", version, nullptr);
    juce::ValueTree controller ("CC");
    controller.setProperty ("parameter", parameter, nullptr);
    controller.setProperty ("channel", channel, nullptr);
    controller.setProperty ("number", number, nullptr);
    map.appendChild (controller, nullptr);
    return map;
}

// Builds a stored Vedazar scene by hand: the scene is sanitised and its scene morph reset to the
// default before the anchor is shared as const.
std::shared_ptr<const zunor::SceneAnchor> shepardAnchor (const ShepardScene& scene, const juce::String& name)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->isShepard = true;
    anchor->shepardScene = zunor::sanitiseShepardScene (scene);
    anchor->shepardScene.sceneMorph = {};
    anchor->name = name;
    return anchor;
}

class ShepardPresetsTest : public ::testing::Test
{
protected:
    // The worker is stopped before a test body runs, so no render goes on beside the edits.
    ShepardPresetsTest() { Access::haltWorker (processor); }

    // Edits a private copy and commits it, since the scene the processor publishes is shared.
    // Outside a batch each call adds an undo step, so tests read the undo count after their own
    // edits.
    void editScene (const std::function<void (ShepardScene&)>& edit)
    {
        auto scene = processor.snapshotShepardScene();
        edit (scene);
        processor.commitShepardScene (std::move (scene));
    }

    // A scene whose first slot plays an imported recording.
    void playRecording()
    {
        // The slot gets the decoded audio, the same audio as WAV bytes and a texture made from it.
        // All go in with one commit, so no scene in between has a source without its file or
        // texture.
        auto recording = std::make_shared<zunor::SourceAudio>();
        recording->buffer = zunor::testaudio::tone (2, 2400);
        recording->sourceName = "Cello bow";
        juce::MemoryBlock bytes;
        ASSERT_TRUE (zunor::encodeSourceWav (*recording, bytes).wasOk());
        auto file = std::make_shared<const juce::MemoryBlock> (std::move (bytes));
        auto texture = zunor::prepareShepardTexture (*recording, nullptr, nullptr, true, false, false);

        editScene ([&] (ShepardScene& s)
        {
            s.sources[0] = recording;
            s.sourceMedia[0] = file;
            s.textures[0] = texture;
            s.factories[0] = zunor::importedAudioPalette;
            s.modes[0] = zunor::ShepardSourceMode::Granular;
            s.master = -5.0f;
        });
    }

    // Passes no metadata. The save also gives the current scene the name and key of this file, so
    // pointers to the scene taken before the call are out of date after it.
    juce::File savedPreset (const juce::String& name = "Saved.zunor")
    {
        const auto file = folder.file (name);
        EXPECT_TRUE (processor.saveShepardPresetFile (file, {}).wasOk());
        return file;
    }

    // Order matters: JUCE has to be initialised before the processor is constructed and must
    // outlive it.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    TemporaryFolder folder;
};

TEST_F (ShepardPresetsTest, SavingNamesTheSceneAfterItsFile)
{
    editScene ([] (ShepardScene& s) { s.master = -7.0f; });
    processor.setTriggerMode (1);
    // Read after the edit above, so the later comparison covers the save alone: naming the scene
    // is no undo step.
    const auto undo = Access::shepardUndoCount (processor);

    // A bare pointer is enough here, because the juce::var made for the call takes the reference
    // and frees the object.
    auto* metadata = new juce::DynamicObject();
    metadata->setProperty ("category", "Risers");
    metadata->setProperty ("tags", "dark\nslow");
    const auto file = folder.file ("Night Rise.zunor");

    ASSERT_TRUE (processor.saveShepardPresetFile (file, juce::var (metadata)).wasOk());

    const auto scene = processor.getShepardScene();
    EXPECT_EQ (scene->presetName, "Night Rise");
    // The name drops the extension and the key keeps it, behind the prefix "user:".
    EXPECT_EQ (scene->presetKey, "user:Night Rise.zunor");
    EXPECT_EQ (scene->libraryCategory, "Risers");
    EXPECT_EQ (scene->libraryTags, "dark\nslow");
    EXPECT_FLOAT_EQ (scene->master, -7.0f);
    EXPECT_EQ (Access::shepardUndoCount (processor), undo);

    const auto root = readTree (file);
    EXPECT_EQ (root.getType().toString(), "ZUNORIUM_PRESET");
    // A lower bound, so raising the written schema does not break this test.
    EXPECT_GE (static_cast<int> (root["schema"]), 31);
    EXPECT_EQ (root["workspace"].toString(), "shepard");

    const auto sceneTree = root.getChildWithName ("SHEPARD_SCENE");
    EXPECT_EQ (sceneTree["presetName"].toString(), "Night Rise");
    EXPECT_EQ (sceneTree["presetKey"].toString(), "user:Night Rise.zunor");
    EXPECT_EQ (sceneTree["libraryCategory"].toString(), "Risers");
    // Mode 1 was set above, yet the file holds 3: a Vedazar preset stores the odd mode in its
    // 2-or-3 form, the same form that opening gives.
    EXPECT_EQ (static_cast<int> (root.getChildWithName ("PERFORMANCE")["triggerMode"]), 3);
    EXPECT_TRUE (root.getChildWithName ("MIDI_MAP").isValid());

    // Nothing but the preset itself is left beside it.
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder.file (""), false, "*", juce::File::findFilesAndDirectories))
        names.insert (entry.getFile().getFileName());

    EXPECT_EQ (names, std::set<juce::String> { "Night Rise.zunor" });

    // The name has 140 characters and the scene keeps the first 128, while the file itself keeps
    // its full name. This save passes no metadata, so the category from the save before it has to
    // survive.
    const auto longName = juce::String::repeatedString ("n", 140);
    ASSERT_TRUE (processor.saveShepardPresetFile (folder.file (longName + ".zunor"), {}).wasOk());
    EXPECT_EQ (processor.getShepardScene()->presetName, longName.substring (0, 128));
    EXPECT_EQ (processor.getShepardScene()->libraryCategory, "Risers");
}

TEST_F (ShepardPresetsTest, AFailedSaveKeepsTheSceneUnnamed)
{
    // The parent folder does not exist, so the write fails. The scene pointer must be the same
    // afterwards, which shows that the new name is not put in place ahead of a successful write.
    const auto before = processor.getShepardScene();

    EXPECT_EQ (processor.saveShepardPresetFile (folder.file ("missing folder").getChildFile ("Rise.zunor"), {})
                   .getErrorMessage(),
               "Could not save the Vedazar preset.");
    EXPECT_EQ (processor.getShepardScene(), before);
}

TEST_F (ShepardPresetsTest, SavingAndOpeningGivesTheSameSceneAsOneUndoStep)
{
    playRecording();
    ASSERT_NO_FATAL_FAILURE();
    const auto file = savedPreset ("Cello Rise.zunor");
    // Read before the next edit, as the reference for what the reopened scene must serialise to.
    const auto saved = readTree (file).getChildWithName ("SHEPARD_SCENE");

    // Moves the scene away from the saved one, so that opening has something to restore and the
    // undo at the end has a value to return to.
    editScene ([] (ShepardScene& s) { s.master = -20.0f; });
    const auto undo = Access::shepardUndoCount (processor);

    ASSERT_TRUE (processor.openShepardPresetFile (file).wasOk());
    EXPECT_EQ (Access::shepardUndoCount (processor), undo + 1);

    juce::ValueTree reopened;
    {
        // The scene is serialised with the state mutex held by the caller. The lock ends with this
        // block, before the getters and the undo below.
        const std::lock_guard lock (processor.getStateMutex());
        reopened = processor.writeShepardScene();
    }

    // Comparing whole trees covers each stored property without naming it. Both trees are printed
    // on failure, as the message would otherwise not tell which one differs.
    EXPECT_TRUE (reopened.isEquivalentTo (saved)) << reopened.toXmlString() << saved.toXmlString();
    EXPECT_EQ (processor.getShepardScene()->sources[0]->sourceName, "Cello bow");

    processor.undoRedoShepardScene (false);
    EXPECT_FLOAT_EQ (processor.getShepardScene()->master, -20.0f);
}

TEST_F (ShepardPresetsTest, AFileThatIsNoVedazarPresetChangesNothing)
{
    // Saved before the map and the trigger mode are set, so the file differs from the processor in
    // both. Had a refused file been applied in part, the mapping or the mode would show it.
    const auto good = readTree (savedPreset());
    ASSERT_TRUE (Access::applyMidiMap (processor, midiMap ("s.grain", 2, 21)));
    processor.setTriggerMode (1);

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        const char* message;
    };

    // A ValueTree is a handle to shared data, and capturing it copies only the handle. Each case
    // therefore changes a deep copy; otherwise the damage of one case would carry over into the
    // next.
    const auto treeWith = [good] (const std::function<void (juce::ValueTree&)>& change)
    {
        return [good, change] (const juce::File& file)
        {
            auto tree = good.createCopy();
            change (tree);
            writeTree (file, tree);
        };
    };

    for (const auto& c : {
             Case { "a missing file", [] (const juce::File&) {}, "Could not read this Vedazar preset." },
             Case { "an empty file", [] (const juce::File& f) { f.create(); }, emptyOrTooLarge },
             Case { "a 200 MB file",
                    [] (const juce::File& f)
                    {
                        // Writing one byte at position 200000000 gives a file of 200000001 bytes
                        // without producing the data before it.
                        juce::FileOutputStream out (f);
                        out.setPosition (200000000);
                        out.writeByte (1);
                    },
                    emptyOrTooLarge },
             Case { "text", [] (const juce::File& f) { f.replaceWithText ("not a preset"); }, noScene },
             Case { "a cut-off preset",
                    [good] (const juce::File& f)
                    {
                        // Drops the last three bytes of a good file: the start still parses, but
                        // the tree breaks off inside its last part.
                        juce::MemoryOutputStream bytes;
                        good.writeToStream (bytes);
                        f.replaceWithData (bytes.getData(), bytes.getDataSize() - 3);
                    },
                    noScene },
             Case { "a zunor preset", treeWith ([] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("SHEPARD_SCENE"), nullptr); }),
                    noScene },
             Case { "schema 34", treeWith ([] (juce::ValueTree& t) { t.setProperty ("schema", 34, nullptr); }), noScene },
             Case { "no schema", treeWith ([] (juce::ValueTree& t) { t.removeProperty ("schema", nullptr); }), noScene },
             Case { "another root",
                    [good] (const juce::File& f)
                    {
                        // Properties and children are those of the good preset, so the type of the
                        // root is the only reason to refuse it.
                        juce::ValueTree other ("ZUNORIUM_SESSION");
                        other.copyPropertiesAndChildrenFrom (good, nullptr);
                        writeTree (f, other);
                    },
                    noScene },
             Case { "a damaged MIDI map",
                    treeWith ([] (juce::ValueTree& t)
                    {
                        // The replacement names channel 3 and controller 22 for the same
                        // parameter. If it were applied before its version is checked, the mapping
                        // check at the end would find it.
                        t.removeChild (t.getChildWithName ("MIDI_MAP"), nullptr);
                        t.appendChild (midiMap ("s.grain", 3, 22, 9), nullptr);
                    }),
                    "Invalid MIDI controller mapping." },
             Case { "a newer scene",
                    treeWith ([] (juce::ValueTree& t) { t.getChildWithName ("SHEPARD_SCENE").setProperty ("version", 99, nullptr); }),
                    "This Vedazar scene uses a newer version." },
         })
    {
        // One path serves all cases, so it is cleared first. The first case writes nothing and
        // relies on that to have no file at all.
        const auto file = folder.file ("Case.zunor");
        file.deleteFile();
        c.make (file);

        const auto before = processor.getShepardScene();
        const auto undo = Access::shepardUndoCount (processor);

        // The message is compared along with the untouched state: scene by pointer, undo count,
        // trigger mode and mapping. Opening a good preset would leave mode 2 or 3, so the 1 set
        // above shows that the mode was not reached.
        EXPECT_EQ (processor.openShepardPresetFile (file).getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (processor.getShepardScene(), before) << c.what;
        EXPECT_EQ (Access::shepardUndoCount (processor), undo) << c.what;
        EXPECT_EQ (processor.getTriggerMode(), 1) << c.what;
        EXPECT_EQ (Access::mappingOf (processor, "s.grain"), "Channel 2 / CC 21") << c.what;
    }
}

TEST_F (ShepardPresetsTest, TheStoredTriggerModeKeepsItsSourceInTheVedazarWorkspace)
{
    const auto good = readTree (savedPreset());

    struct Case
    {
        const char* what;
        // Even stored values open as 2 and odd ones as 3: -4 gives 2, 7 gives 3. Text reads as 0
        // and so gives 2, even with a current mode of 3. Only without the PERFORMANCE child does
        // the current mode decide, with 0 becoming 2 and 1 becoming 3.
        juce::var stored; // void: no PERFORMANCE
        std::int32_t current;
        std::int32_t opened;
    };

    for (const auto& c : { Case { "7", 7, 0, 3 }, Case { "0", 0, 1, 2 }, Case { "-4", -4, 1, 2 }, Case { "1", 1, 0, 3 },
                           Case { "2", 2, 3, 2 }, Case { "not a number", "fast", 3, 2 },
                           Case { "none, playing by MIDI", {}, 0, 2 }, Case { "none, following the host", {}, 1, 3 } })
    {
        auto tree = good.createCopy();
        auto performance = tree.getChildWithName ("PERFORMANCE");

        if (c.stored.isVoid())
            tree.removeChild (performance, nullptr);
        else
            performance.setProperty ("triggerMode", c.stored, nullptr);

        const auto file = folder.file ("Mode.zunor");
        writeTree (file, tree);
        // Set just before opening, since the case before this one left its own opened mode behind.
        processor.setTriggerMode (c.current);

        ASSERT_TRUE (processor.openShepardPresetFile (file).wasOk()) << c.what;
        EXPECT_EQ (processor.getTriggerMode(), c.opened) << c.what;
    }
}

TEST_F (ShepardPresetsTest, OnlyACloudPresetKeepsItsOwnName)
{
    // The good preset has a third name, so none of the expected names can come from the file it
    // was copied from.
    const auto good = readTree (savedPreset ("Original.zunor"));

    struct Case
    {
        const char* what;
        int cloudFormat; // 0: none
        juce::String storedName;
        juce::String opened;
    };

    // A stored name counts only if the tree has a cloud format and the name is not empty.
    // Otherwise the file name is used, so a local preset renamed on disk shows its new name.
    for (const auto& c : { Case { "cloud, named", 1, "Shared Rise", "Shared Rise" },
                           Case { "cloud, unnamed", 1, {}, "Downloaded" },
                           Case { "local, named", 0, "Shared Rise", "Downloaded" } })
    {
        auto tree = good.createCopy();

        // For 0 the property is left out altogether, as in a preset saved locally.
        if (c.cloudFormat != 0)
            tree.setProperty ("cloudFormat", c.cloudFormat, nullptr);

        tree.getChildWithName ("SHEPARD_SCENE").setProperty ("presetName", c.storedName, nullptr);
        const auto file = folder.file ("Downloaded.zunor");
        writeTree (file, tree);

        ASSERT_TRUE (processor.openShepardPresetFile (file).wasOk()) << c.what;
        EXPECT_EQ (processor.getShepardScene()->presetName, c.opened) << c.what;
        // The key follows the file on disk in all three cases, even where the name comes from
        // inside it.
        EXPECT_EQ (processor.getShepardScene()->presetKey, "user:Downloaded.zunor") << c.what;
    }
}

TEST_F (ShepardPresetsTest, OpeningAppliesTheMidiMapAndTheLoudnessMatch)
{
    ASSERT_TRUE (Access::applyMidiMap (processor, midiMap ("s.grain", 2, 21)));
    processor.setShepardLoudnessMatch (true);
    const auto file = savedPreset();
    EXPECT_TRUE (static_cast<bool> (readTree (file)["shepardLoudnessMatch"]));

    // Both settings are moved away from what was saved, so the first open has to bring them back.
    ASSERT_TRUE (Access::applyMidiMap (processor, midiMap ("s.grain", 5, 30)));
    processor.setShepardLoudnessMatch (false);

    ASSERT_TRUE (processor.openShepardPresetFile (file).wasOk());
    EXPECT_EQ (Access::mappingOf (processor, "s.grain"), "Channel 2 / CC 21");

    // Without a map or the flag the mapping stays and matching is off.
    auto tree = readTree (file);
    // The first open turned matching on, so a file without the flag has to turn it off again. A
    // file without a map is treated the other way round and leaves channel 5, controller 30 in
    // place.
    tree.removeChild (tree.getChildWithName ("MIDI_MAP"), nullptr);
    tree.removeProperty ("shepardLoudnessMatch", nullptr);
    ASSERT_TRUE (Access::applyMidiMap (processor, midiMap ("s.grain", 5, 30)));
    writeTree (file, tree);

    ASSERT_TRUE (processor.openShepardPresetFile (file).wasOk());
    EXPECT_EQ (Access::mappingOf (processor, "s.grain"), "Channel 5 / CC 30");

    // The flag is read by saving again: a save writes the property when matching is on, as checked
    // at the top, and omits it when off.
    const auto resaved = readTree (savedPreset ("Resaved.zunor"));
    EXPECT_FALSE (resaved.hasProperty ("shepardLoudnessMatch"));
}

TEST_F (ShepardPresetsTest, StoredVedazarScenesTravelWithThePresetAndZunorScenesStay)
{
    // The stored scene plays the current scene's recording too.
    playRecording();
    ASSERT_NO_FATAL_FAILURE();
    // The copy shares the recording's pointer with the current scene; only its master level
    // differs, which tells the two apart after loading.
    auto dawn = processor.snapshotShepardScene();
    dawn.master = -3.0f;
    zunor::SceneTable table {};
    table[1][2] = shepardAnchor (dawn, "Dawn");
    Access::storeScenes (processor, table);
    const auto file = savedPreset();

    // The zunor workspace meanwhile stores a scene of its own, and the
    // Vedazar ones are gone.
    auto zunorScene = std::make_shared<zunor::SceneAnchor>();
    zunorScene->name = "Verse";
    zunor::SceneTable later {};
    // This table has no entry at [1][2], so the scene found there after opening can only have come
    // from the file.
    later[0][1] = zunorScene;
    Access::storeScenes (processor, later);

    ASSERT_TRUE (processor.openShepardPresetFile (file).wasOk());

    const auto scenes = Access::scenes (processor);
    ASSERT_NE (scenes[1][2], nullptr);
    EXPECT_EQ (scenes[1][2]->name, "Dawn");
    EXPECT_FLOAT_EQ (scenes[1][2]->shepardScene.master, -3.0f);
    // The same pointer as before: opening merges the preset's Vedazar scenes into the table and
    // does not rebuild the entry of the other workspace.
    EXPECT_EQ (scenes[0][1], zunorScene);

    // Read back as one recording in memory for both.
    ASSERT_NE (scenes[1][2]->shepardScene.sources[0], nullptr);
    // Pointer equality again. Two separately decoded copies would sound the same but take twice
    // the memory.
    EXPECT_EQ (scenes[1][2]->shepardScene.sources[0], processor.getShepardScene()->sources[0]);
    EXPECT_EQ (scenes[1][2]->shepardScene.sources[0]->sourceName, "Cello bow");

    // A preset without stored scenes leaves the current ones.
    Access::storeScenes (processor, {});
    // The table is empty during this save, so the file holds no stored scenes. The earlier table
    // is put back afterwards, and opening must keep each of its anchors.
    const auto plain = savedPreset ("Plain.zunor");
    Access::storeScenes (processor, scenes);

    ASSERT_TRUE (processor.openShepardPresetFile (plain).wasOk());
    EXPECT_EQ (Access::scenes (processor), scenes);
}

TEST_F (ShepardPresetsTest, APresetBeyondThePortableLimitWithTheZunorSourcesIsRefused)
{
    const auto file = savedPreset();
    // Set after the save, so only the open meets the limit. This source alone is one byte over it,
    // and it counts although it belongs to the other workspace.
    Access::setMainSourceFile (processor, std::make_shared<const juce::MemoryBlock> (zunor::shepardPortableMediaLimit + 1, true));
    const auto before = processor.getShepardScene();

    EXPECT_EQ (processor.openShepardPresetFile (file).getErrorMessage(),
               "The combined source storage limit was reached. Previous sound kept.");
    EXPECT_EQ (processor.getShepardScene(), before);
}
} // namespace
