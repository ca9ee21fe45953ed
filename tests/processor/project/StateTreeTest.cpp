/*
 * Checks the tree the processor writes for its state: which children and properties appear, in
 * what order, and what changes when a recipe is handed in. Without a recipe, stateTree() writes
 * the live state with its additions: the MIDI map, the Vedazar values and the stored scenes. With
 * one, it writes that recipe without those additions. Most tests change the processor first, then
 * build the tree and look up its children by type.
 */
#include "processor/ZunorAudioProcessor.h"

#include "records/RenderSettingsDigest.h"
#include "settings/SettingsTestSupport.h"
#include "state/ProjectTreeReader.h"
#include "state/ProjectTreeWriter.h"
#include "state/RenderSettingsSanitiser.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
class StateTreeTest : public ::testing::Test
{
protected:
    juce::ValueTree stateTree (const ZunorAudioProcessor::Recipe* recipe = nullptr,
                               zunor::PooledMediaTable* pool = nullptr)
    {
        // buildStateTree and captureRecipe both expect the caller to hold the state mutex. These
        // helpers hold it just for the call, so the tests never need to take it.
        const std::lock_guard lock (processor.getStateMutex());
        return processor.buildStateTree (recipe, pool);
    }

    ZunorAudioProcessor::Recipe currentRecipe()
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.captureRecipe();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

std::vector<juce::String> childTypes (const juce::ValueTree& tree)
{
    std::vector<juce::String> types;

    for (const auto& child : tree)
        types.push_back (child.getType().toString());

    return types;
}

// getChildWithName finds only the first match, so duplicates show up only by counting.
int countOf (const juce::ValueTree& tree, const char* type)
{
    int count = 0;

    for (const auto& child : tree)
        count += child.hasType (type) ? 1 : 0;

    return count;
}
} // namespace

TEST_F (StateTreeTest, FreshStateIsTheProjectTreeWithAMidiMapAndNoVedazarValues)
{
    const auto tree = zunor::test::throughBinary (stateTree());

    EXPECT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));
    EXPECT_EQ (static_cast<int> (tree["schema"]), 31);
    EXPECT_FALSE (tree.getChildWithName ("SHEPARD_LAB").isValid());
    EXPECT_FALSE (tree.getChildWithName ("SHEPARD_SCENE").isValid());
    EXPECT_FALSE (tree.getChildWithName ("SHEPARD_CURRENT_CONTEXT").isValid());
    EXPECT_FALSE (tree.hasProperty ("shepardLoudnessMatch"));
    ASSERT_EQ (countOf (tree, "MIDI_MAP"), 1);
    EXPECT_EQ (childTypes (tree).back(), "MIDI_MAP");
    EXPECT_EQ (countOf (tree, "LAYER"), 8);

    // It reads back as the current sound.
    const auto current = currentRecipe();
    zunor::Recipe recipe;
    zunor::ExportFormat format;
    ASSERT_TRUE (zunor::readProjectTree (processor, tree, recipe, format).wasOk());
    // The recipe read back is compared with a sanitised copy of the current settings, as reading
    // may limit values that the live settings still hold unlimited.
    EXPECT_EQ (zunor::computeRenderSettingsDigest (recipe.settings),
               zunor::computeRenderSettingsDigest (zunor::sanitiseRenderSettings (current.settings)));
    EXPECT_EQ (recipe.mainSource.palette, current.mainSource.palette);
    EXPECT_EQ (recipe.mainSource.generation, current.mainSource.generation);
}

TEST_F (StateTreeTest, CarriesTheProcessorsFormatLoudnessAndTriggerMode)
{
    processor.setExportFormat ({ 96000.0, 32 });
    processor.setComparisonLevelMatch (true);
    processor.setTriggerMode (2);

    // A given recipe replaces the sound that is written, not these values: format, loudness match
    // and trigger mode come from the processor either way.
    for (const auto withRecipe : { false, true })
    {
        SCOPED_TRACE (withRecipe ? "given recipe" : "current state");
        const auto recipe = currentRecipe();
        const auto tree = zunor::test::throughBinary (stateTree (withRecipe ? &recipe : nullptr));
        EXPECT_EQ (static_cast<double> (tree["exportRate"]), 96000.0);
        EXPECT_EQ (static_cast<int> (tree["exportBits"]), 32);
        EXPECT_TRUE (static_cast<bool> (tree["loudnessMatch"]));
        EXPECT_EQ (static_cast<int> (tree.getChildWithName ("PERFORMANCE")["triggerMode"]), 2);
    }
}

TEST_F (StateTreeTest, GivenRecipeIsWrittenAloneWithoutTheStateAdditions)
{
    auto scene = processor.snapshotShepardScene();
    scene.tones[0].speed = 4.0f;
    // An untouched scene writes no Vedazar children anyway. Committing a change first makes their
    // absence below the effect of the given recipe.
    processor.commitShepardScene (scene);

    auto recipe = currentRecipe();
    recipe.settings.duration = 45.0;
    recipe.presetName = "Given";
    const auto tree = zunor::test::throughBinary (stateTree (&recipe));

    // The schema number depends on what is written: a fresh state gets 31, this recipe with its 45
    // seconds gets 33.
    EXPECT_EQ (static_cast<int> (tree["schema"]), 33);
    EXPECT_EQ (tree["presetName"].toString(), "Given");

    for (const auto* absent : { "SHEPARD_LAB", "SHEPARD_SCENE", "MIDI_MAP", "SCENE_ANCHORS" })
        EXPECT_FALSE (tree.getChildWithName (absent).isValid()) << absent;

    // With the map and the scenes left out, the trigger mode's child is the last one.
    EXPECT_EQ (childTypes (tree).back(), "PERFORMANCE");
}

TEST_F (StateTreeTest, CommittedVedazarSceneAddsTheLabValuesAndTheSceneBeforeTheMap)
{
    auto scene = processor.snapshotShepardScene();
    scene.tones[0].speed = 4.0f;
    scene.tones[0].level = -12.0f;
    processor.commitShepardScene (scene);
    processor.setShepardLoudnessMatch (true);

    const auto tree = zunor::test::throughBinary (stateTree());
    const auto lab = tree.getChildWithName ("SHEPARD_LAB");
    ASSERT_TRUE (lab.isValid());

    const std::vector<juce::String> keys { "speed", "direction", "centre", "range", "harmonics", "spread",
                                           "motion", "motionPeriod", "pulse", "pulseRate", "ember", "space",
                                           "decay", "level", "harmonicTilt", "oddEven" };
    // Has to stop the test on a mismatch, because the loop uses the property index to read keys,
    // and an extra property would read past its end.
    ASSERT_EQ (lab.getNumProperties(), static_cast<int> (keys.size()));

    for (int i = 0; i < lab.getNumProperties(); ++i)
    {
        EXPECT_EQ (lab.getPropertyName (i).toString(), keys[static_cast<std::size_t> (i)]);
        EXPECT_TRUE (lab.getProperty (lab.getPropertyName (i)).isDouble());
    }

    EXPECT_EQ (static_cast<double> (lab["speed"]), 4.0);
    EXPECT_EQ (static_cast<double> (lab["level"]), -12.0);
    // Not set by this test, so it shows that untouched values are written too, not only the
    // changed ones.
    EXPECT_EQ (static_cast<double> (lab["centre"]), 440.0);

    auto types = childTypes (tree);
    // A missing type gives types.size(), beyond every real index. Each type on the left of a
    // comparison below must therefore exist for it to hold.
    const auto at = [&] (const char* type) { return std::find (types.begin(), types.end(), type) - types.begin(); };
    EXPECT_LT (at ("PERFORMANCE"), at ("SHEPARD_LAB"));
    EXPECT_LT (at ("SHEPARD_LAB"), at ("SHEPARD_SCENE"));
    EXPECT_LT (at ("SHEPARD_SCENE"), at ("MIDI_MAP"));
    EXPECT_TRUE (static_cast<bool> (tree["shepardLoudnessMatch"]));
}

TEST_F (StateTreeTest, ImportedSourceIsEmbeddedThroughTheGivenPool)
{
    zunor::testaudio::TemporaryFolder folder;
    const auto file = folder.file ("choir.wav");
    ASSERT_TRUE (zunor::testaudio::writeAudioFile (file, zunor::testaudio::tone (2, 4800), 48000.0, 24));
    ASSERT_TRUE (processor.importMainSource (file).wasOk());

    zunor::PooledMediaTable pool;
    const auto tree = zunor::test::throughBinary (stateTree (nullptr, &pool));
    const auto recipe = currentRecipe();

    ASSERT_NE (recipe.mainSource.fileBytes, nullptr);
    ASSERT_EQ (pool.size(), 1u);
    // The pool is keyed by the address of the imported file's bytes, so the recipe captured
    // afterwards must still share that same block.
    EXPECT_EQ (pool.begin()->first, recipe.mainSource.fileBytes.get());

    const auto source = tree.getChildWithName ("SOURCE");
    ASSERT_NE (source["sourceAudio"].getBinaryData(), nullptr);
    // Compares the contents: the whole file is embedded byte for byte, not the decoded samples.
    EXPECT_EQ (*source["sourceAudio"].getBinaryData(), *recipe.mainSource.fileBytes);
}

TEST_F (StateTreeTest, StoredScenesFollowTheMidiMap)
{
    const auto snapshot = processor.prepareSceneStore (true, 2, "High", nullptr, nullptr);
    ASSERT_TRUE (processor.commitSceneStore (snapshot).wasOk());

    const auto tree = zunor::test::throughBinary (stateTree());
    const auto types = childTypes (tree);
    const auto map = std::find (types.begin(), types.end(), "MIDI_MAP");
    ASSERT_NE (map, types.end());
    // The search starts at the map, so a hit proves that the scenes come after it. The check
    // before it ensures that the map was found at all.
    ASSERT_NE (std::find (map, types.end(), "SCENE_ANCHORS"), types.end());
    // One scene was stored, in slot 2, so one child is written. Empty slots leave no entry.
    EXPECT_EQ (tree.getChildWithName ("SCENE_ANCHORS").getNumChildren(), 1);

    // A given recipe is written without them.
    const auto recipe = currentRecipe();
    EXPECT_FALSE (stateTree (&recipe).getChildWithName ("SCENE_ANCHORS").isValid());
}
