/*
 * Checks the tree that writeProjectTree builds from a Recipe: which keys and child nodes appear,
 * in what order, with which stored kind, and how sources shared between slots are numbered. A test
 * fills a Recipe with settings and slots from importedSlot or designedSlot, sends it through
 * written, and inspects the result with the small query helpers. Names, order and schema numbers
 * are compared literally, so a change to the stored format makes these tests fail. Expected source
 * ids rest on one order: the main source is entered first, then the layers by index.
 */
#include "state/ProjectTreeWriter.h"

#include "engine/generators/DesignedSources.h"
#include "settings/SettingsTestSupport.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
ExportFormat defaultFormat()
{
    // Value-initialised, so the format's own defaults decide the export rate and bit depth.
    return {};
}

// Written and passed through the binary stream format, as every stored tree is.
juce::ValueTree written (const Recipe& recipe, PooledMediaTable* pool = nullptr, ExportFormat format = defaultFormat(),
                         bool loudness = false, int triggerMode = 0)
{
    // The parameters come in another order here than in writeProjectTree, which takes loudness
    // before the pool. The pool is handed to the writer itself, so entries added to it are visible
    // to the caller even though the returned tree is a copy read back from bytes.
    return test::throughBinary (writeProjectTree (recipe, format, loudness, pool, triggerMode));
}

std::vector<juce::String> propertyNames (const juce::ValueTree& node)
{
    std::vector<juce::String> names;

    // Walks by index because a ValueTree keeps its properties in the order they were first set.
    // That order is what the callers compare, so the result must not be sorted.
    for (int i = 0; i < node.getNumProperties(); ++i)
        names.push_back (node.getPropertyName (i).toString());

    return names;
}

std::vector<juce::String> childTypes (const juce::ValueTree& node)
{
    std::vector<juce::String> types;

    // Repeated types stay in the list, so four POINT children give four entries and the comparison
    // also checks how many there are.
    for (const auto& child : node)
        types.push_back (child.getType().toString());

    return types;
}

// Looks at direct children and keeps their order, so the index in the result is the layer or
// source index. The entries are reference-counted handles: they stay readable when the root was a
// temporary, as in childrenOf (written (recipe), "LAYER").
std::vector<juce::ValueTree> childrenOf (const juce::ValueTree& node, const char* type)
{
    std::vector<juce::ValueTree> found;

    for (const auto& child : node)
        if (child.hasType (type))
            found.push_back (child);

    return found;
}

// Searches at any depth but does not test the node itself. The recursion is needed for types such
// as PULSE_PATTERN, which sit inside a LAYER and would be missed by a search of the root's
// children.
bool containsType (const juce::ValueTree& node, const char* type)
{
    for (const auto& child : node)
        if (child.hasType (type) || containsType (child, type))
            return true;

    return false;
}

// Makes a slot with both the audio object and its encoded WAV bytes, as the writer embeds the
// bytes. A different frame count gives a different block, which the media pool test uses to get
// two distinct ones.
SourceSlot importedSlot (const juce::String& name, int frames = 480)
{
    SourceAudio source;
    source.buffer = testaudio::tone (2, frames);
    source.sampleRate = 48000.0;
    juce::MemoryBlock wav;
    // Encoding has to come before the source is moved into the shared object below. EXPECT is used
    // because the ASSERT macros return without a value and do not compile in a function that
    // returns a slot.
    EXPECT_TRUE (encodeSourceWav (source, wav).wasOk());
    source.sourceName = name;
    // The name is pasted in without escaping, so it must not contain quotes or backslashes if the
    // text is to stay valid JSON.
    source.provenanceJson = "{\"name\": \"" + name + "\"}";

    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (std::move (source));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    slot.palette = importedAudioPalette;
    return slot;
}

// A designed slot with a stand-in source object: the writer stores only its
// palette, seed and generation.
SourceSlot designedSlot (int palette, std::uint32_t seed, int generation)
{
    SourceAudio source;
    source.sourceName = "Designed " + juce::String (palette);
    // No fileBytes are set, which is the difference from importedSlot that matters to the writer:
    // a designed source is stored by its numbers and gets no sourceAudio key.
    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (std::move (source));
    slot.palette = palette;
    slot.seed = seed;
    slot.generation = generation;
    return slot;
}
} // namespace

// Pins down the smallest tree: optional keys and sections must be missing altogether, not written
// with default values.
TEST (ProjectTreeWriter, DefaultRecipeWritesTheShortSchemaAndOnlyWhatIsAlwaysWritten)
{
    const auto tree = written (Recipe {});

    EXPECT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));
    EXPECT_TRUE (tree["schema"].isInt());
    EXPECT_EQ (static_cast<int> (tree["schema"]), 31);
    EXPECT_EQ (tree["engine"].toString(), "zunor-native-1");
    EXPECT_EQ (static_cast<int> (tree["factoryEndingsRevision"]), 1);

    for (const auto* absent : { "hardCutoff", "presetName", "presetKey" })
        EXPECT_FALSE (tree.hasProperty (absent)) << absent;

    for (const auto* absent : { "PERFORMANCE_CONTROLS", "MOTION_MATRIX", "SHARED_SPACE", "RESONATOR_BANK",
                                "STEREO_FINISH", "SCENE_MORPH" })
        EXPECT_FALSE (tree.getChildWithName (absent).isValid()) << absent;

    // The recursive search is needed here, because a pulse pattern would be a child of a LAYER and
    // not of the root.
    EXPECT_FALSE (containsType (tree, "PULSE_PATTERN"));

    EXPECT_TRUE (tree.getChildWithName ("FINISH").isValid());
    EXPECT_TRUE (tree.getChildWithName ("VOLUME").isValid());
    EXPECT_EQ (childrenOf (tree, "POINT").size(), 4u);
    EXPECT_EQ (childrenOf (tree, "LAYER").size(), 8u);

    const auto sources = childrenOf (tree, "SOURCE");
    // A main source entry exists even for an untouched recipe, and it takes id 0. The layers below
    // refer to -1, the value for a layer without a source of its own.
    ASSERT_EQ (sources.size(), 1u);
    EXPECT_EQ (static_cast<int> (sources[0]["id"]), 0);
    EXPECT_EQ (static_cast<int> (tree["mainSourceRef"]), 0);

    for (const auto& layer : childrenOf (tree, "LAYER"))
        EXPECT_EQ (static_cast<int> (layer["sourceRef"]), -1);

    EXPECT_EQ (static_cast<int> (tree.getChildWithName ("PERFORMANCE")["triggerMode"]), 0);
}

// Switches on the hard cutoff, the scene morph and both preset texts, since the default tree
// leaves them out and their places could not be checked. Whole lists are compared, so an extra,
// missing or moved name fails.
TEST (ProjectTreeWriter, RootKeysAndChildrenComeInTheFormatsOrder)
{
    Recipe recipe;
    recipe.settings.hardCutoff = true;
    recipe.settings.sceneMorph.enabled = true;
    recipe.presetName = "Lift";
    recipe.presetKey = "user:lift";
    const auto tree = written (recipe, nullptr, defaultFormat(), false, 3);

    const std::vector<juce::String> keys { "schema", "liveSourceVersion", "hardCutoff", "engine", "factoryEndingsRevision",
                                           "libraryCategory", "libraryTags", "presetName", "presetKey",
                                           "legacySourceBudget", "tempoEnabled", "tempoFollowHost", "tempoBpm",
                                           "tempoBars", "tempoBeatsPerBar", "tempoBeatUnit", "renderTempoBpm",
                                           "exportRate", "exportBits", "loudnessMatch", "duration", "pitch", "grain",
                                           "density", "texture", "brightness", "motion", "space", "width", "master",
                                           "seed", "mainSourceRef" };
    EXPECT_EQ (propertyNames (tree), keys);

    std::vector<juce::String> children { "FINISH", "SCENE_MORPH", "POINT", "POINT", "POINT", "POINT", "VOLUME" };
    // Eight LAYER nodes stand between VOLUME and SOURCE. The recipe has one distinct source, hence
    // the single SOURCE before PERFORMANCE.
    children.insert (children.end(), 8, "LAYER");
    children.insert (children.end(), { "SOURCE", "PERFORMANCE" });
    EXPECT_EQ (childTypes (tree), children);
    EXPECT_EQ (static_cast<int> (tree.getChildWithName ("PERFORMANCE")["triggerMode"]), 3);
}

// Schema 33 is expected when the sound is longer than 30 s or has a hard cutoff, otherwise 31. The
// limit itself belongs to the short form: 30.0 gives 31 and 30.5 gives 33, while 8.0 with the
// cutoff gives 33 as well.
TEST (ProjectTreeWriter, SchemaFollowsTheLengthAndTheHardCutoff)
{
    struct Case
    {
        double duration;
        bool hardCutoff;
        int schema;
    };

    for (const auto& c : { Case { 8.0, false, 31 }, Case { 30.0, false, 31 }, Case { 30.5, false, 33 },
                           Case { 120.0, false, 33 }, Case { 8.0, true, 33 } })
    {
        Recipe recipe;
        recipe.settings.duration = c.duration;
        recipe.settings.hardCutoff = c.hardCutoff;
        const auto tree = written (recipe);
        EXPECT_EQ (static_cast<int> (tree["schema"]), c.schema) << c.duration << " s, cutoff " << c.hardCutoff;
        // The key follows the flag and not the schema: a 30.5 s sound without the cutoff has
        // schema 33 and still no hardCutoff key.
        EXPECT_EQ (tree.hasProperty ("hardCutoff"), c.hardCutoff);
    }
}

// A var that holds an int, an int64, a double or a bool is stored with that kind, so equal numbers
// are not enough here. The isInt and isDouble checks fail if a writer expression changes its type.
TEST (ProjectTreeWriter, ValuesKeepTheirStoredKinds)
{
    Recipe recipe;
    recipe.settings.duration = 8.1;
    // Both seeds lie above the largest signed 32-bit value, so they show whether the stored kind
    // is wide enough. Kept as an int, 0xfffffffe would read back as -2 instead of 4294967294.
    recipe.settings.seed = 0xfffffffeu;
    recipe.settings.layers[2].variationSeed = 0x80000001u;
    recipe.settings.finish.ratio = 10.0f;
    recipe.settings.finish.lowcut = std::numeric_limits<float>::quiet_NaN();
    recipe.timing.tempoBpm = 97.5;
    recipe.timing.tempoBeatsPerBar = 7;
    const auto tree = written (recipe, nullptr, { 96000.0, 32 });

    EXPECT_TRUE (tree["duration"].isDouble());
    // The stored duration is a double that has passed through float: 8.1 becomes about 8.10000038.
    // Comparing with the double 8.1 would fail, so the expected value makes the same conversion.
    EXPECT_EQ (static_cast<double> (tree["duration"]), static_cast<double> (8.1f));
    EXPECT_TRUE (tree["pitch"].isDouble());
    EXPECT_TRUE (tree["seed"].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (tree["seed"]), 0xfffffffeLL);
    EXPECT_TRUE (tree["tempoBpm"].isDouble());
    EXPECT_EQ (static_cast<double> (tree["tempoBpm"]), 97.5);
    EXPECT_TRUE (tree["tempoBeatsPerBar"].isInt());
    EXPECT_TRUE (tree["exportRate"].isDouble());
    EXPECT_EQ (static_cast<double> (tree["exportRate"]), 96000.0);
    EXPECT_TRUE (tree["exportBits"].isInt());
    EXPECT_EQ (static_cast<int> (tree["exportBits"]), 32);
    EXPECT_TRUE (tree["legacySourceBudget"].isBool());
    EXPECT_TRUE (tree["liveSourceVersion"].isInt());

    const auto layers = childrenOf (tree, "LAYER");
    // The seed of the first layer is not set by this test, so 7419 is the default that a new
    // recipe brings along.
    EXPECT_EQ (static_cast<juce::int64> (layers[0]["variationSeed"]), 7419);
    EXPECT_TRUE (layers[2]["variationSeed"].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (layers[2]["variationSeed"]), 0x80000001LL);
    EXPECT_TRUE (layers[0]["engine"].isInt());
    EXPECT_TRUE (layers[0]["enabled"].isBool());
    EXPECT_TRUE (layers[0]["gain"].isDouble());

    // FINISH is the one section written sanitised.
    const auto finish = tree.getChildWithName ("FINISH");
    EXPECT_TRUE (finish["enabled"].isBool());
    // The ratio of 10 set above is cut to 4, and the NaN lowcut on the next line is replaced by
    // 25.
    EXPECT_EQ (static_cast<double> (finish["ratio"]), 4.0);
    EXPECT_EQ (static_cast<double> (finish["lowcut"]), 25.0);
    EXPECT_EQ (propertyNames (finish),
               (std::vector<juce::String> { "enabled", "lowcut", "body", "presence", "air", "threshold", "ratio",
                                            "attack", "release", "mix", "makeup", "ceiling" }));
}

// Compares an untouched layer 0 with a shaped layer 1 in the same tree, so one recipe shows both
// the short and the long form.
TEST (ProjectTreeWriter, LayerWritesItsOptionalKeysAndChildrenOnlyWhenSet)
{
    Recipe recipe;
    auto& shaped = recipe.settings.layers[1];
    shaped.exitShape = 2;
    shaped.airType = 4;
    shaped.pulsePattern.enabled = true;
    const auto layers = childrenOf (written (recipe), "LAYER");

    // Setting exitShape and airType is enough for all four keys. The two times are written along
    // with them although they were not changed, which is why endSeconds is expected at 0.0 further
    // down.
    for (const auto* key : { "endSeconds", "exitFadeSeconds", "exitShape", "airType" })
    {
        EXPECT_FALSE (layers[0].hasProperty (key)) << key;
        EXPECT_TRUE (layers[1].hasProperty (key)) << key;
    }

    EXPECT_EQ (static_cast<int> (layers[1]["airType"]), 4);
    EXPECT_EQ (static_cast<double> (layers[1]["endSeconds"]), 0.0);
    EXPECT_FALSE (layers[0].getChildWithName ("PULSE_PATTERN").isValid());
    EXPECT_TRUE (layers[1].getChildWithName ("PULSE_PATTERN").isValid());

    // The untouched layer has 15 children: one VOLUME, five MODULATION, eight EFFECT and one
    // CURVE. An enabled pulse pattern adds a child, so layer 0 is used for this list.
    std::vector<juce::String> expected { "VOLUME" };
    expected.insert (expected.end(), 5, "MODULATION");
    expected.insert (expected.end(), 8, "EFFECT");
    expected.push_back ("CURVE");
    EXPECT_EQ (childTypes (layers[0]), expected);

    std::vector<juce::String> lanes, effects;

    for (const auto& child : layers[0])
    {
        if (child.hasType ("MODULATION"))
            lanes.push_back (child["id"].toString());

        if (child.hasType ("EFFECT"))
        {
            effects.push_back (child["id"].toString());
            // The child count must be checked before getChild (0) is read. Each effect holds a
            // single child, whose id is the fixed word "effect" and not the name of the effect.
            ASSERT_EQ (child.getNumChildren(), 1);
            EXPECT_EQ (child.getChild (0)["id"].toString(), "effect");
        }
    }

    EXPECT_EQ (lanes, (std::vector<juce::String> { "gain", "pitch", "brightness", "density", "pulseRate" }));
    EXPECT_EQ (effects,
               (std::vector<juce::String> { "ember", "drive", "chorus", "phaser", "delay", "space", "width", "pulse" }));

    // Every key of a LAYER with its stored kind (d double, i int, l int64,
    // b bool), in the writer's order: the file format itself.
    const std::vector<std::pair<const char*, char>> keys {
        { "chorusRate", 'd' }, { "chorusDepthMs", 'd' }, { "phaserRate", 'd' }, { "phaserFeedback", 'd' },
        { "delayTimeMs", 'd' }, { "delaySpread", 'd' }, { "delayRegen", 'd' }, { "delayToneHz", 'd' },
        { "delayDuck", 'd' }, { "sustainEnabled", 'b' }, { "sustainLevelling", 'd' }, { "sustainLoopMs", 'd' },
        { "sustainMethod", 'i' }, { "resamplerRevision", 'i' }, { "synth-waveA", 'i' }, { "synth-waveB", 'i' },
        { "synth-voices", 'i' }, { "synth-frequency", 'd' }, { "synth-blend", 'd' }, { "synth-tuneB", 'd' },
        { "synth-detune", 'd' }, { "synth-spread", 'd' }, { "synth-pulseWidth", 'd' }, { "synth-fm", 'd' },
        { "synth-noise", 'd' }, { "synth-morph", 'd' }, { "synth-cutoff", 'd' }, { "synth-resonance", 'd' },
        { "synth-sweep", 'd' }, { "synth-drift", 'd' }, { "synth-textureRate", 'd' }, { "synth-vibrato", 'd' },
        { "synth-vibratoRate", 'd' }, { "synth-pwm", 'd' }, { "synth-motionBuild", 'd' }, { "gain", 'd' },
        { "startSeconds", 'd' }, { "endSeconds", 'd' }, { "exitFadeSeconds", 'd' }, { "exitShape", 'i' },
        { "reverbSize", 'd' }, { "reverbDecay", 'd' }, { "reverbPreDelayMs", 'd' }, { "reverbDamping", 'd' },
        { "reverbLowCut", 'd' }, { "reverbDry", 'b' }, { "reverbStyle", 'i' }, { "reverbScale", 'd' },
        { "reverbDiffusion", 'd' }, { "reverbMotion", 'd' }, { "reverbEarly", 'd' }, { "reverbWidth", 'd' },
        { "pan", 'd' }, { "mute", 'b' }, { "solo", 'b' }, { "curveLinked", 'b' }, { "variationLocked", 'b' },
        { "variationSeed", 'l' }, { "sourceRef", 'i' }, { "enabled", 'b' }, { "engine", 'i' }, { "pitch", 'd' },
        { "octave", 'i' }, { "pitchRiseLinked", 'b' }, { "pitchRise", 'd' }, { "leftDb", 'd' }, { "rightDb", 'd' },
        { "spaceLinked", 'b' }, { "widthLinked", 'b' }, { "subFrequency", 'd' }, { "subHarmonics", 'd' },
        { "airType", 'i' }, { "trimStart", 'd' }, { "trimEnd", 'd' }, { "reverse", 'b' }, { "grainSizeLinked", 'b' },
        { "grainSizeMs", 'd' }, { "densityLinked", 'b' }, { "density", 'd' }, { "textureLinked", 'b' },
        { "texture", 'd' }, { "brightnessLinked", 'b' }, { "brightness", 'd' }, { "motionLinked", 'b' },
        { "motion", 'd' }, { "pulseSync", 'b' }, { "pulseAccelerate", 'b' }, { "pulseStartHz", 'd' },
        { "pulseEndHz", 'd' }, { "pulseStartBeats", 'd' }, { "pulseEndBeats", 'd' }, { "pulseWidth", 'd' },
        { "pulseStereoPhase", 'd' }, { "pulseShape", 'i' },
    };

    // Layer 1 is the one with the four optional keys, and the table above includes them. Layer 0
    // would come out four short.
    const auto& layer = layers[1];
    // Stops the test on a different count, since the loop uses the property index to read the
    // table and would otherwise run past its end.
    ASSERT_EQ (layer.getNumProperties(), static_cast<int> (keys.size()));

    for (int i = 0; i < layer.getNumProperties(); ++i)
    {
        const auto& [key, kind] = keys[static_cast<std::size_t> (i)];
        const auto& value = layer.getProperty (layer.getPropertyName (i));
        EXPECT_EQ (layer.getPropertyName (i).toString(), key) << i;
        // Anything other than d, i or l falls through to the bool check, so a new letter in the
        // table needs its own branch here.
        const bool kindMatches = kind == 'd' ? value.isDouble() : kind == 'i' ? value.isInt()
                                 : kind == 'l' ? value.isInt64() : value.isBool();
        EXPECT_TRUE (kindMatches) << key;
    }
}

// Expects designed sources to be matched by what they describe, even across different objects, and
// an imported one to be kept apart when its name differs, although the bytes are the same.
TEST (ProjectTreeWriter, PoolsEachDistinctSourceOnce)
{
    const auto shared = importedSlot ("Choir");
    auto renamed = shared;
    // Copies the audio so that the new name does not reach the slot that layers 1 and 4 share. The
    // renamed slot still points to the same fileBytes block.
    auto renamedAudio = SourceAudio (*shared.audio);
    renamedAudio.sourceName = "Choir, again";
    renamed.audio = makeSharedSourceAudio (std::move (renamedAudio));

    Recipe recipe;
    recipe.mainSource = designedSlot (3, 11u, 3);
    recipe.layerSources[1] = shared;
    recipe.layerSources[4] = shared;
    recipe.layerSources[5] = designedSlot (3, 11u, 3); // another object of the same palette
    recipe.layerSources[6] = renamed;                  // same bytes, another name

    const auto tree = written (recipe);
    const auto sources = childrenOf (tree, "SOURCE");
    ASSERT_EQ (sources.size(), 3u);

    const auto layers = childrenOf (tree, "LAYER");
    // Traced through the slots: the main source takes 0, layer 1 adds Choir as 1 and layer 4
    // reuses it. Layer 5 equals the main source and gets 0, layer 6 adds the renamed copy as 2,
    // and empty layers keep -1.
    const std::vector<int> refs { -1, 1, -1, -1, 1, 0, 2, -1 };

    for (std::size_t i = 0; i < layers.size(); ++i)
        EXPECT_EQ (static_cast<int> (layers[i]["sourceRef"]), refs[i]) << "layer " << i;

    EXPECT_EQ (static_cast<int> (tree["mainSourceRef"]), 0);
    EXPECT_EQ (sources[1]["sourceName"].toString(), "Choir");
    // getBinaryData returns null for a value that is not binary, so this has to hold before the
    // next line dereferences it. That line compares contents, because reading the tree back
    // creates a new block.
    ASSERT_NE (sources[1]["sourceAudio"].getBinaryData(), nullptr);
    EXPECT_EQ (*sources[1]["sourceAudio"].getBinaryData(), *shared.fileBytes);
    EXPECT_EQ (sources[2]["sourceName"].toString(), "Choir, again");
}

// Neighbouring slots differ in one respect each: generation 2 against 3, then seed 11 against 12,
// then palette 3 against 4. Four entries therefore mean that each of the three values counts when
// sources are matched.
TEST (ProjectTreeWriter, DesignedSourcesOfAnotherGenerationOrSeedAreKeptApart)
{
    Recipe recipe;
    recipe.mainSource = designedSlot (3, 11u, 2);
    recipe.layerSources[0] = designedSlot (3, 11u, 3);
    recipe.layerSources[1] = designedSlot (3, 12u, 3);
    recipe.layerSources[2] = designedSlot (4, 12u, 3);

    const auto sources = childrenOf (written (recipe), "SOURCE");
    ASSERT_EQ (sources.size(), 4u);
    EXPECT_EQ (static_cast<int> (sources[0]["sourceRevision"]), 2);
    EXPECT_EQ (static_cast<int> (sources[1]["sourceRevision"]), 3);
}

// Writes a designed, an imported and a texture source side by side, so that the key lists show
// what the three have in common and what each one adds.
TEST (ProjectTreeWriter, SourceEntriesCarryWhatTheirKindNeeds)
{
    auto texture = importedSlot ("Glass shimmer");
    // The texture starts as an imported slot and keeps its WAV bytes. The changed palette makes it
    // another kind, which shows in the provenance text, while the audio is still embedded.
    texture.palette = designedTexturePalette;
    auto textureAudio = SourceAudio (*texture.audio);
    textureAudio.protectedAssetId = "glass-shimmer";
    // With the provenance text cleared, the expected key list for this source has no
    // provenanceJson, and protectedAssetId stands in its place.
    textureAudio.provenanceJson = {};
    texture.audio = makeSharedSourceAudio (std::move (textureAudio));

    Recipe recipe;
    recipe.mainSource = designedSlot (5, 0xfffffff0u, 3);
    recipe.layerSources[0] = importedSlot ("Choir");
    recipe.layerSources[1] = texture;

    const auto sources = childrenOf (written (recipe), "SOURCE");
    ASSERT_EQ (sources.size(), 3u);

    EXPECT_EQ (propertyNames (sources[0]),
               (std::vector<juce::String> { "id", "factory", "sourceRevision", "sourceSeed", "sourceName", "sourceProvenance" }));
    EXPECT_EQ (static_cast<int> (sources[0]["factory"]), 5);
    EXPECT_TRUE (sources[0]["sourceSeed"].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (sources[0]["sourceSeed"]), 0xfffffff0LL);
    EXPECT_EQ (sources[0]["sourceProvenance"].toString(), "Original Zunorium procedural source");

    EXPECT_EQ (propertyNames (sources[1]),
               (std::vector<juce::String> { "id", "factory", "sourceRevision", "sourceSeed", "sourceName", "provenanceJson",
                                            "sourceProvenance", "sourceAudio" }));
    EXPECT_EQ (sources[1]["sourceProvenance"].toString(), "User-imported audio");
    EXPECT_TRUE (sources[1]["sourceAudio"].isBinaryData());

    EXPECT_EQ (propertyNames (sources[2]),
               (std::vector<juce::String> { "id", "factory", "sourceRevision", "sourceSeed", "sourceName",
                                            "protectedAssetId", "sourceProvenance", "sourceAudio" }));
    EXPECT_EQ (sources[2]["protectedAssetId"].toString(), "glass-shimmer");
    EXPECT_EQ (sources[2]["sourceProvenance"].toString(), "Designed granular texture");
}

TEST (ProjectTreeWriter, MediaPoolEmbedsAPooledBlockFromItsValueAndAddsNewOnes)
{
    const auto pooledSlot = importedSlot ("Pooled");
    const auto freshSlot = importedSlot ("Fresh", 960);

    // The pooled value stands for the block without being its copy, so that
    // the test sees which one the writer used.
    PooledMediaTable pool;
    const juce::MemoryBlock marker ("pooled", 6);
    // The pool is keyed by the address of the block and not by its contents, so the slot must keep
    // its fileBytes alive for as long as the entry is used.
    pool[pooledSlot.fileBytes.get()] = juce::var (marker);

    Recipe recipe;
    recipe.mainSource = pooledSlot;
    recipe.layerSources[3] = freshSlot;
    const auto sources = childrenOf (written (recipe, &pool), "SOURCE");

    ASSERT_EQ (sources.size(), 2u);
    EXPECT_EQ (*sources[0]["sourceAudio"].getBinaryData(), marker);
    EXPECT_EQ (*sources[1]["sourceAudio"].getBinaryData(), *freshSlot.fileBytes);

    ASSERT_EQ (pool.size(), 2u);
    // Checked before the subscript below, because operator[] would insert an empty value for a
    // missing key, and the null from its getBinaryData would then be dereferenced.
    ASSERT_EQ (pool.count (freshSlot.fileBytes.get()), 1u);
    EXPECT_EQ (*pool[freshSlot.fileBytes.get()].getBinaryData(), *freshSlot.fileBytes);
}
} // namespace zunor
