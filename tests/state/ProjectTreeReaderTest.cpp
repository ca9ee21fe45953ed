#include "state/ProjectTreeReader.h"

#include "engine/generators/DesignedSources.h"
#include "processor/ZunorAudioProcessor.h"
#include "records/RenderSettingsDigest.h"
#include "settings/SettingsTestSupport.h"
#include "state/ProjectTreeWriter.h"
#include "state/RenderSettingsSanitiser.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace zunor
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

SourceSlot importedSlot (const juce::String& name, int frames = 480, std::size_t padding = 0)
{
    SourceAudio source;
    source.buffer = testaudio::tone (2, frames);
    source.sampleRate = 44100.0;
    juce::MemoryBlock wav;
    EXPECT_TRUE (encodeSourceWav (source, wav).wasOk());

    // Bytes past the RIFF chunk are no part of the file; they let a test
    // store blocks of an exact size without decoding as much audio.
    if (padding > 0)
        wav.setSize (wav.getSize() + padding, true);

    source.sourceName = name;
    source.provenanceJson = "{\"name\": \"" + name + "\"}";

    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (std::move (source));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    slot.palette = importedAudioPalette;
    return slot;
}

SourceSlot designedSlot (int palette, std::uint32_t seed, int generation)
{
    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (generateDesignedSource (palette, 48000.0, seed, generation));
    slot.palette = palette;
    slot.seed = seed;
    slot.generation = generation;
    return slot;
}

juce::ValueTree writtenTree (const Recipe& recipe, ExportFormat format = {})
{
    return writeProjectTree (recipe, format, false, nullptr, 0);
}

juce::ValueTree layerOf (const juce::ValueTree& tree, int index)
{
    for (auto child : tree)
        if (child.hasType ("LAYER") && index-- == 0)
            return child;

    return {};
}

// The bytes a recipe and a format are stored as, and the identity of its
// source objects: equal before and after a refused read means nothing moved.
struct Fingerprint
{
    juce::MemoryBlock bytes;
    std::vector<const void*> objects;

    bool operator== (const Fingerprint& other) const { return bytes == other.bytes && objects == other.objects; }
};

Fingerprint fingerprintOf (const Recipe& recipe, const ExportFormat& format)
{
    Fingerprint print;
    juce::MemoryOutputStream out (print.bytes, false);
    writeProjectTree (recipe, format, false, nullptr, 0).writeToStream (out);
    out.flush();
    print.objects = { recipe.mainSource.audio.get(), recipe.mainSource.fileBytes.get() };

    for (const auto& slot : recipe.layerSources)
    {
        print.objects.push_back (slot.has_value() ? slot->audio.get() : nullptr);
        print.objects.push_back (slot.has_value() ? slot->fileBytes.get() : nullptr);
    }

    print.objects.push_back (reinterpret_cast<const void*> (static_cast<std::uintptr_t> (recipe.legacySourceBudget)));
    return print;
}

void expectSameAudio (const juce::AudioBuffer<float>& read, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (read.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (read.getNumSamples(), expected.getNumSamples());

    for (int channel = 0; channel < read.getNumChannels(); ++channel)
        for (int i = 0; i < read.getNumSamples(); ++i)
            ASSERT_EQ (read.getSample (channel, i), expected.getSample (channel, i)) << channel << ", " << i;
}

// A sound with something other than the default in every part of the tree.
Recipe richRecipe()
{
    Recipe recipe;
    auto& s = recipe.settings;
    s.duration = 12.25;
    s.hardCutoff = true;
    s.pitch = 7.5f;
    s.grain = 140.0f;
    s.master = -4.5f;
    s.seed = 0xfedcba98u;
    s.renderTempoBpm = 132.0f;
    s.curve = { { 0.0f, 0.1f, 2, 0.5f }, { 0.6f, 0.3f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } };
    s.volume.fadeIn = 0.1f;
    s.volume.outShape = FadeShape::Smooth;
    s.finish.enabled = true;
    s.finish.ratio = 2.5f;
    s.sceneMorph.to = 2;
    s.sceneMorph.position = 0.25f;
    s.performance.enabled = true;
    s.performance.root = 48;
    s.modulation.enabled = true;
    s.sharedSpaceEnabled = true;
    s.stereo.enabled = true;
    s.stereo.sideGain = 2.0f;

    auto& a = s.layers[1];
    a.chorusRate = 1.5f;
    a.sustainEnabled = true;
    a.sustainMethod = 1;
    a.synth.waveA = 4;
    a.synth.cutoff = 5000.0f;
    a.startSeconds = 1.0f;
    a.endSeconds = 9.0f;
    a.exitFadeSeconds = 1.5f;
    a.exitShape = 3;
    a.reverbStyle = 2;
    a.reverbDry = false;
    a.curveLinked = false;
    a.curve = { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.2f, 1, 0.0f } };
    a.variationLocked = true;
    a.variationSeed = 0xffffffffu;
    a.engine = 4;
    a.octave = -1;
    a.airType = 3;
    a.trimStart = 0.1f;
    a.trimEnd = 0.8f;
    a.reverse = true;
    a.pulseSync = true;
    a.pulseShape = 2;
    a.pulsePattern.enabled = true;
    a.pulsePattern.count = 12;
    a.gainCurve.linked = false;
    a.gainCurve.curve = { { 0.0f, 0.2f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    a.pulse.amount = 0.4f;
    a.delay.modulation = 0.3f;
    a.resonance.amount = 0.5f;
    a.spatialSends[1].amount = 0.6f;
    a.volume.fadeOut = 0.2f;
    s.layers[5].enabled = true;
    s.layers[5].engine = 5;

    recipe.mainSource = designedSlot (4, 99u, 3);
    recipe.layerSources[1] = importedSlot ("Choir");
    recipe.layerSources[5] = recipe.layerSources[1];
    recipe.layerSources[6] = designedSlot (4, 99u, 2);
    recipe.timing = { true, false, 97.5, 6.5, 7, 8, false };
    recipe.presetName = "Long lift";
    recipe.presetKey = "user:long-lift";
    recipe.libraryCategory = "Risers";
    recipe.libraryTags = "dark\nslow";
    recipe.settings = sanitiseRenderSettings (recipe.settings);
    return recipe;
}

class ProjectTreeReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initialiser = new juce::ScopedJuceInitialiser_GUI();
        processor = new ZunorAudioProcessor();
    }

    static void TearDownTestSuite()
    {
        delete processor;
        delete initialiser;
    }

    static juce::Result read (const juce::ValueTree& tree, Recipe& recipe, ExportFormat& format)
    {
        return readProjectTree (*processor, test::throughBinary (tree), recipe, format);
    }

    // A destination that holds a sound of its own.
    static Recipe previousRecipe()
    {
        Recipe recipe;
        recipe.mainSource = importedSlot ("Kept");
        recipe.layerSources[2] = designedSlot (1, 5u, 1);
        recipe.settings.duration = 5.0;
        recipe.presetName = "Kept sound";
        recipe.timing.tempoBpm = 90.0;
        recipe.legacySourceBudget = true;
        return recipe;
    }

    static inline juce::ScopedJuceInitialiser_GUI* initialiser = nullptr;
    static inline ZunorAudioProcessor* processor = nullptr;
};
} // namespace

TEST_F (ProjectTreeReaderTest, RoundTripKeepsTheSoundItsSourcesTimingAndFormat)
{
    const auto original = richRecipe();
    Recipe recipe;
    ExportFormat format;
    ASSERT_TRUE (read (writtenTree (original, { 96000.0, 32 }), recipe, format).wasOk());

    EXPECT_EQ (computeRenderSettingsDigest (recipe.settings), computeRenderSettingsDigest (original.settings));

    // Everything the tree stores comes back: written again, it is the same tree.
    const auto bytesOf = [] (const Recipe& r) {
        juce::MemoryOutputStream out;
        writtenTree (r, { 96000.0, 32 }).writeToStream (out);
        return out.getMemoryBlock();
    };
    EXPECT_TRUE (bytesOf (recipe) == bytesOf (original));
    EXPECT_EQ (recipe.settings.duration, 12.25);
    EXPECT_TRUE (recipe.settings.hardCutoff);
    EXPECT_EQ (recipe.settings.seed, 0xfedcba98u);
    EXPECT_EQ (recipe.settings.layers[1].variationSeed, 0xffffffffu);
    EXPECT_EQ (recipe.settings.layers[1].exitShape, 3);
    EXPECT_EQ (format.sampleRate, 96000.0);
    EXPECT_EQ (format.bitsPerSample, 32);

    const auto& timing = recipe.timing;
    EXPECT_TRUE (timing.tempoEnabled);
    EXPECT_FALSE (timing.tempoFollowHost);
    EXPECT_EQ (timing.tempoBpm, 97.5);
    EXPECT_EQ (timing.tempoBars, 6.5);
    EXPECT_EQ (timing.tempoBeatsPerBar, 7);
    EXPECT_EQ (timing.tempoBeatUnit, 8);

    EXPECT_EQ (recipe.presetName, "Long lift");
    EXPECT_EQ (recipe.presetKey, "user:long-lift");
    EXPECT_EQ (recipe.libraryCategory, "Risers");
    EXPECT_EQ (recipe.libraryTags, "dark\nslow");
    EXPECT_FALSE (recipe.legacySourceBudget);

    EXPECT_EQ (recipe.mainSource.palette, 4);
    EXPECT_EQ (recipe.mainSource.seed, 99u);
    EXPECT_EQ (recipe.mainSource.generation, 3);
    expectSameAudio (recipe.mainSource.audio->buffer, original.mainSource.audio->buffer);

    // The imported source comes back once, its WAV byte for byte, shared by
    // the two layers that used it.
    ASSERT_TRUE (recipe.layerSources[1].has_value() && recipe.layerSources[5].has_value());
    const auto& choir = *recipe.layerSources[1];
    ASSERT_NE (choir.fileBytes, nullptr);
    EXPECT_EQ (*choir.fileBytes, *original.layerSources[1]->fileBytes);
    EXPECT_EQ (recipe.layerSources[5]->audio, choir.audio);
    EXPECT_EQ (choir.audio->sourceName, "Choir");
    EXPECT_EQ (choir.audio->provenanceJson, original.layerSources[1]->audio->provenanceJson);
    expectSameAudio (choir.audio->buffer, original.layerSources[1]->audio->buffer);

    ASSERT_TRUE (recipe.layerSources[6].has_value());
    EXPECT_EQ (recipe.layerSources[6]->generation, 2);
    EXPECT_NE (recipe.layerSources[6]->audio, recipe.mainSource.audio);

    for (const auto layer : { 0, 2, 3, 4, 7 })
        EXPECT_FALSE (recipe.layerSources[static_cast<std::size_t> (layer)].has_value()) << layer;
}

TEST_F (ProjectTreeReaderTest, DurationComesBackAtSinglePrecision)
{
    Recipe original;
    original.settings.duration = 8.1;
    Recipe recipe;
    ExportFormat format;
    ASSERT_TRUE (read (writtenTree (original), recipe, format).wasOk());
    EXPECT_EQ (recipe.settings.duration, static_cast<double> (8.1f));
    EXPECT_NE (recipe.settings.duration, 8.1);
}

TEST_F (ProjectTreeReaderTest, RefusesABrokenTreeWithItsSentenceAndKeepsTheDestination)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    const auto setRoot = [] (const char* key, juce::var value) {
        return Edit ([key, value] (juce::ValueTree& tree) { tree.setProperty (key, value, nullptr); });
    };
    const auto setLayer = [] (int layer, const char* key, juce::var value) {
        return Edit ([=] (juce::ValueTree& tree) { layerOf (tree, layer).setProperty (key, value, nullptr); });
    };
    const auto addChild = [] (const char* type) {
        return Edit ([type] (juce::ValueTree& tree) { tree.appendChild (juce::ValueTree (type), nullptr); });
    };
    const auto sourceNode = [] (juce::ValueTree& tree, int index) {
        int n = 0;

        for (auto child : tree)
            if (child.hasType ("SOURCE") && n++ == index)
                return child;

        return juce::ValueTree();
    };

    struct Case
    {
        const char* name;
        Edit edit;
        const char* message;
    };

    const Case cases[] {
        { "fractional point shape", [] (juce::ValueTree& tree) {
              auto curve = layerOf (tree, 0).getChildWithName ("CURVE");
              auto point = test::point (0.5, 0.5);
              point.setProperty ("shape", 1.5, nullptr);
              curve.appendChild (point, nullptr);
          },
          "Invalid curve segment shape or tension." },
        { "tension 2 deep inside a Vedazar scene", [] (juce::ValueTree& tree) {
              juce::ValueTree scene ("SHEPARD_SCENE"), layer ("LAYER");
              auto point = test::point (0.5, 0.5);
              point.setProperty ("shape", 2, nullptr);
              point.setProperty ("tension", 2.0, nullptr);
              layer.appendChild (point, nullptr);
              scene.appendChild (layer, nullptr);
              tree.appendChild (scene, nullptr);
          },
          "Invalid curve segment shape or tension." },
        { "MIDI map of an unknown version", [] (juce::ValueTree& tree) {
              juce::ValueTree map ("MIDI_MAP");
              map.setProperty ("version", 99, nullptr);
              tree.appendChild (map, nullptr);
          },
          "Invalid MIDI controller mapping." },
        { "MIDI map checked before the tree's type", [] (juce::ValueTree& tree) {
              juce::ValueTree other ("OTHER_PRESET"), map ("MIDI_MAP");
              map.setProperty ("version", "1", nullptr);
              other.appendChild (map, nullptr);
              tree = other;
          },
          "Invalid MIDI controller mapping." },
        { "schema 0", setRoot ("schema", 0), "This is not a supported Zunorium preset." },
        { "schema 34", setRoot ("schema", 34), "This is not a supported Zunorium preset." },
        { "no schema", [] (juce::ValueTree& tree) { tree.removeProperty ("schema", nullptr); },
          "This is not a supported Zunorium preset." },
        { "another root type", [] (juce::ValueTree& tree) {
              juce::ValueTree other ("ZUNORIUM_SCENE");
              other.copyPropertiesAndChildrenFrom (tree, nullptr);
              tree = other;
          },
          "This is not a supported Zunorium preset." },
        { "scene morph version stored as a double", [] (juce::ValueTree& tree) {
              juce::ValueTree morph ("SCENE_MORPH");
              morph.setProperty ("version", 1.0, nullptr);
              for (const auto* key : { "enabled", "from", "to", "position" })
                  morph.setProperty (key, 0, nullptr);
              morph.setProperty ("slewMs", 80.0, nullptr);
              tree.appendChild (morph, nullptr);
          },
          "Invalid scene morph controls." },
        { "empty performance controls", addChild ("PERFORMANCE_CONTROLS"), "Invalid performance controls." },
        { "empty motion matrix", addChild ("MOTION_MATRIX"), "Invalid motion matrix." },
        { "hard cutoff stored as an int", setRoot ("hardCutoff", 1), "Invalid climax cutoff setting." },
        { "a ninth layer", [] (juce::ValueTree& tree) { tree.appendChild (layerOf (tree, 0).createCopy(), nullptr); },
          "The preset contains too many layers." },
        { "sustain method as text", setLayer (2, "sustainMethod", "1"), "Invalid source sustain method." },
        { "sustain method 0.5", setLayer (2, "sustainMethod", 0.5), "Invalid source sustain method." },
        { "sustain method as a bool", setLayer (2, "sustainMethod", true), "Invalid source sustain method." },
        { "layer ending before it starts", setLayer (3, "endSeconds", 0.01), "Invalid layer end or exit fade." },
        { "empty pulse pattern", [] (juce::ValueTree& tree) {
              layerOf (tree, 4).appendChild (juce::ValueTree ("PULSE_PATTERN"), nullptr);
          },
          "Invalid pulse pattern." },
        { "seven layers", [] (juce::ValueTree& tree) { tree.removeChild (layerOf (tree, 7), nullptr); },
          "The preset does not contain the expected layer slots." },
        { "empty shared space", addChild ("SHARED_SPACE"), "Invalid shared spatial settings or sends." },
        { "empty resonator bank", addChild ("RESONATOR_BANK"), "Invalid resonator settings or curves." },
        { "empty stereo finish", addChild ("STEREO_FINISH"), "Invalid stereo finishing settings." },
        { "trim end before its start", [] (juce::ValueTree& tree) {
              layerOf (tree, 5).setProperty ("trimStart", 0.8, nullptr);
              layerOf (tree, 5).setProperty ("trimEnd", 0.2, nullptr);
          },
          "The preset contains an invalid source trim range." },
        { "trim start not a number", setLayer (5, "trimStart", std::numeric_limits<double>::quiet_NaN()),
          "The preset contains an invalid source trim range." },
        { "two sources with one id", [&] (juce::ValueTree& tree) { sourceNode (tree, 1).setProperty ("id", 0, nullptr); },
          "The preset contains an invalid source table." },
        { "source id 9", [&] (juce::ValueTree& tree) { sourceNode (tree, 1).setProperty ("id", 9, nullptr); },
          "The preset contains an invalid source table." },
        { "source without an id", [&] (juce::ValueTree& tree) { sourceNode (tree, 1).removeProperty ("id", nullptr); },
          "The preset contains an invalid source table." },
        { "source of an unknown revision", [&] (juce::ValueTree& tree) {
              sourceNode (tree, 1).setProperty ("sourceRevision", 4, nullptr);
          },
          "Unknown source revision." },
        { "no main source reference", [] (juce::ValueTree& tree) { tree.removeProperty ("mainSourceRef", nullptr); },
          "The preset's main source is missing." },
        { "main source reference to an empty entry", setRoot ("mainSourceRef", 5), "The preset's main source is missing." },
        { "layer source reference to an empty entry", setLayer (6, "sourceRef", 4),
          "A layer's source is missing from this preset." },
        { "layer source reference -2", setLayer (6, "sourceRef", -2), "A layer's source is missing from this preset." },
    };

    Recipe good;
    good.layerSources[3] = importedSlot ("Layer source");
    const auto base = writtenTree (good);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = base.createCopy();
        c.edit (tree);

        auto recipe = previousRecipe();
        ExportFormat format { 44100.0, 32 };
        const auto before = fingerprintOf (recipe, format);
        EXPECT_EQ (read (tree, recipe, format).getErrorMessage(), c.message);
        EXPECT_TRUE (fingerprintOf (recipe, format) == before);
        EXPECT_EQ (format.sampleRate, 44100.0);
        EXPECT_EQ (format.bitsPerSample, 32);
    }

    // The unedited tree reads.
    Recipe recipe;
    ExportFormat format;
    EXPECT_TRUE (read (base, recipe, format).wasOk());
}

TEST_F (ProjectTreeReaderTest, RepairsValuesItCanMakeSafe)
{
    auto tree = writtenTree ({});
    layerOf (tree, 0).setProperty ("chorusRate", 100.0, nullptr);
    layerOf (tree, 1).setProperty ("chorusRate", std::numeric_limits<double>::quiet_NaN(), nullptr);
    layerOf (tree, 2).setProperty ("delayTimeMs", -5.0, nullptr);
    layerOf (tree, 3).setProperty ("airType", 9, nullptr);
    tree.setProperty ("exportRate", 88200.0, nullptr);
    tree.setProperty ("exportBits", 16, nullptr);
    tree.setProperty ("tempoBpm", std::numeric_limits<double>::infinity(), nullptr);
    tree.setProperty ("tempoBars", 100.0, nullptr);
    tree.setProperty ("tempoBeatUnit", 0, nullptr);
    tree.setProperty ("presetName", "Rise\r\nfor\tall" + juce::String::repeatedString ("x", 200), nullptr);
    tree.setProperty ("libraryCategory", juce::String::repeatedString ("c", 80), nullptr);

    Recipe recipe;
    ExportFormat format { 96000.0, 32 };
    ASSERT_TRUE (read (tree, recipe, format).wasOk());

    EXPECT_EQ (recipe.settings.layers[0].chorusRate, 3.0f);
    EXPECT_EQ (recipe.settings.layers[1].chorusRate, 0.27f);
    EXPECT_EQ (recipe.settings.layers[2].delayTimeMs, 20.0f);
    EXPECT_EQ (recipe.settings.layers[3].airType, 5);
    EXPECT_EQ (format.sampleRate, 48000.0);
    EXPECT_EQ (format.bitsPerSample, 24);
    EXPECT_EQ (recipe.timing.tempoBpm, 120.0);
    EXPECT_EQ (recipe.timing.tempoBars, 32.0);
    EXPECT_EQ (recipe.timing.tempoBeatUnit, 1);
    EXPECT_EQ (recipe.presetName, ("Rise  for all" + juce::String::repeatedString ("x", 200)).substring (0, 128));
    EXPECT_EQ (recipe.libraryCategory.length(), 64);
    EXPECT_EQ (recipe.settings.liveSourceVersion, 1);

    tree.setProperty ("exportRate", 44100, nullptr);
    tree.setProperty ("exportBits", 32.0, nullptr);
    ASSERT_TRUE (read (tree, recipe, format).wasOk());
    EXPECT_EQ (format.sampleRate, 44100.0);
    EXPECT_EQ (format.bitsPerSample, 32);
}

TEST_F (ProjectTreeReaderTest, FactoryPresetsWithoutTheEndingsRevisionLoseTheirExitFades)
{
    Recipe original;

    for (auto& layer : original.settings.layers)
    {
        layer.exitFadeSeconds = 2.0f;
        layer.exitShape = 3;
        layer.volume.fadeOut = 0.25f;
    }

    original.presetKey = "factory:rise-07";
    auto tree = writtenTree (original);

    Recipe recipe;
    ExportFormat format;
    ASSERT_TRUE (read (tree, recipe, format).wasOk());
    EXPECT_EQ (recipe.settings.layers[4].exitFadeSeconds, 2.0f);
    EXPECT_EQ (recipe.settings.layers[4].volume.fadeOut, 0.25f);

    tree.removeProperty ("factoryEndingsRevision", nullptr);
    ASSERT_TRUE (read (tree, recipe, format).wasOk());

    for (const auto& layer : recipe.settings.layers)
    {
        EXPECT_EQ (layer.exitFadeSeconds, 0.0f);
        EXPECT_EQ (layer.exitShape, 0);
        EXPECT_EQ (layer.volume.fadeOut, 0.0f);
    }

    // Only factory presets were saved with the old endings.
    tree.setProperty ("presetKey", "user:rise-07", nullptr);
    ASSERT_TRUE (read (tree, recipe, format).wasOk());
    EXPECT_EQ (recipe.settings.layers[4].exitShape, 3);
}

TEST_F (ProjectTreeReaderTest, OlderSchemasReadOnlyTheKeysTheyHad)
{
    // Schema 3: no timing, export, render tempo, volume, synth or layer-end keys yet.
    Recipe original;
    original.settings.renderTempoBpm = 150.0f;
    original.settings.volume.fadeIn = 0.3f;
    original.settings.layers[0].synth.voices = 2;
    original.settings.layers[0].resamplerRevision = 2;
    original.settings.layers[0].trimEnd = 0.5f;
    original.timing.tempoEnabled = true;
    auto tree = writtenTree (original, { 96000.0, 32 });
    tree.setProperty ("schema", 3, nullptr);
    layerOf (tree, 1).setProperty ("endSeconds", 0.01, nullptr); // would be refused from schema 22

    Recipe recipe;
    ExportFormat format { 44100.0, 32 };
    ASSERT_TRUE (read (tree, recipe, format).wasOk());
    EXPECT_EQ (recipe.settings.renderTempoBpm, 120.0f);
    EXPECT_EQ (recipe.settings.volume.fadeIn, 0.0f);
    EXPECT_EQ (recipe.settings.layers[0].synth.voices, 5);
    EXPECT_EQ (recipe.settings.layers[0].resamplerRevision, 1);
    EXPECT_EQ (recipe.settings.layers[0].trimEnd, 1.0f);
    EXPECT_FALSE (recipe.timing.tempoEnabled);
    EXPECT_EQ (format.sampleRate, 48000.0);
    EXPECT_EQ (format.bitsPerSample, 24);

    tree.setProperty ("schema", 33, nullptr);
    layerOf (tree, 1).removeProperty ("endSeconds", nullptr);
    ASSERT_TRUE (read (tree, recipe, format).wasOk());
    EXPECT_EQ (recipe.settings.renderTempoBpm, 150.0f);
    EXPECT_EQ (recipe.settings.layers[0].synth.voices, 2);
    EXPECT_EQ (recipe.settings.layers[0].resamplerRevision, 2);
    EXPECT_TRUE (recipe.timing.tempoEnabled);
}

TEST_F (ProjectTreeReaderTest, SchemaTwoHoldsThreeLayersAndSchemaOneItsSourceOnTheRoot)
{
    juce::ValueTree tree ("ZUNORIUM_PRESET");
    tree.setProperty ("schema", 2, nullptr);
    tree.setProperty ("mainSourceRef", 0, nullptr);
    tree.setProperty ("seed", static_cast<juce::int64> (321), nullptr);

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree layer ("LAYER");
        layer.setProperty ("gain", -2.0 - i, nullptr);
        layer.setProperty ("curveLinked", false, nullptr);
        layer.setProperty ("enabled", false, nullptr); // not read before schema 3
        tree.appendChild (layer, nullptr);
    }

    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", 3, nullptr);
    source.setProperty ("factory", 2, nullptr);
    tree.appendChild (source, nullptr);
    tree.setProperty ("mainSourceRef", 3, nullptr);

    Recipe recipe;
    ExportFormat format;
    ASSERT_TRUE (read (tree, recipe, format).wasOk());

    const auto defaults = makeDefaultLayers();
    EXPECT_EQ (recipe.settings.layers[2].gain, -4.0f);
    EXPECT_FALSE (recipe.settings.layers[0].curveLinked);
    EXPECT_EQ (recipe.settings.layers[0].variationSeed, 321u);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (recipe.settings.layers[static_cast<std::size_t> (i)].enabled) << i;

    for (std::size_t i = 3; i < defaults.size(); ++i)
    {
        EXPECT_EQ (recipe.settings.layers[i].gain, defaults[i].gain) << i;
        EXPECT_EQ (recipe.settings.layers[i].enabled, defaults[i].enabled) << i;
    }

    EXPECT_EQ (recipe.mainSource.palette, 2);
    EXPECT_EQ (recipe.mainSource.seed, 321u);

    // The four-entry table of schema 2.
    tree.getChildWithName ("SOURCE").setProperty ("id", 4, nullptr);
    EXPECT_EQ (read (tree, recipe, format).getErrorMessage(), "The preset contains an invalid source table.");

    // Schema 1: the main source is described by the root, fewer layers are fine
    // and every layer follows the evolution curve.
    tree.setProperty ("schema", 1, nullptr);
    tree.setProperty ("factory", 5, nullptr);
    tree.removeChild (layerOf (tree, 2), nullptr);
    layerOf (tree, 0).setProperty ("sourceRef", 0, nullptr);
    ASSERT_TRUE (read (tree, recipe, format).wasOk());
    EXPECT_EQ (recipe.mainSource.palette, 5);
    EXPECT_TRUE (recipe.settings.layers[0].curveLinked);
    EXPECT_FALSE (recipe.layerSources[0].has_value());
    EXPECT_FALSE (recipe.legacySourceBudget);
}

TEST_F (ProjectTreeReaderTest, SourcesAreHeldToTheBudgetOfTheirTree)
{
    // Four embedded blocks whose sizes add up to a chosen total.
    const auto treeWithStoredBytes = [] (std::int64_t total) {
        const auto base = importedSlot ("x").fileBytes->getSize();
        const auto share = static_cast<std::size_t> (total / 4);
        const std::array<std::size_t, 4> sizes { share, share, share, static_cast<std::size_t> (total) - 3 * share };

        Recipe recipe;

        for (std::size_t i = 0; i < sizes.size(); ++i)
            recipe.layerSources[i] = importedSlot ("Part " + juce::String (static_cast<int> (i)), 480, sizes[i] - base);

        return writtenTree (recipe);
    };

    auto overStrict = treeWithStoredBytes (156'237'825);
    auto recipe = previousRecipe();
    ExportFormat format;
    const auto before = fingerprintOf (recipe, format);
    EXPECT_EQ (read (overStrict, recipe, format).getErrorMessage(), "The combined sources exceed the 150 MB preset limit.");
    EXPECT_TRUE (fingerprintOf (recipe, format) == before);

    overStrict.setProperty ("legacySourceBudget", true, nullptr);
    ASSERT_TRUE (read (overStrict, recipe, format).wasOk());
    EXPECT_TRUE (recipe.legacySourceBudget);
    ASSERT_TRUE (recipe.layerSources[3].has_value());
    EXPECT_EQ (recipe.layerSources[3]->audio->sourceName, "Part 3");
    overStrict = {};

    auto atStrict = treeWithStoredBytes (156'237'824);
    ASSERT_TRUE (read (atStrict, recipe, format).wasOk());
    EXPECT_FALSE (recipe.legacySourceBudget);
    atStrict = {};

    auto overLegacy = treeWithStoredBytes (156'762'113);
    overLegacy.setProperty ("legacySourceBudget", true, nullptr);
    const auto beforeLegacy = fingerprintOf (recipe, format);
    EXPECT_EQ (read (overLegacy, recipe, format).getErrorMessage(), "The combined sources exceed the 150 MB preset limit.");
    EXPECT_TRUE (fingerprintOf (recipe, format) == beforeLegacy);
}

TEST_F (ProjectTreeReaderTest, AValidMidiMapPassesAndIsNotApplied)
{
    juce::ValueTree map ("MIDI_MAP");
    map.setProperty ("version", 1, nullptr);
    juce::ValueTree controller ("CC");
    controller.setProperty ("parameter", "pitch", nullptr);
    controller.setProperty ("channel", 1, nullptr);
    controller.setProperty ("number", 21, nullptr);
    map.appendChild (controller, nullptr);

    auto tree = writtenTree ({});
    tree.appendChild (map, nullptr);
    Recipe recipe;
    ExportFormat format;
    ASSERT_TRUE (read (tree, recipe, format).wasOk());

    const std::lock_guard lock (processor->getStateMutex());
    EXPECT_EQ (processor->buildStateTree().getChildWithName ("MIDI_MAP").getNumChildren(), 0);

    // The same controller twice is no map the bridge takes.
    map.appendChild (controller.createCopy(), nullptr);
    EXPECT_FALSE (processor->isValidMidiMap (test::throughBinary (map)));
}
} // namespace zunor
