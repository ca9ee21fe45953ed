/*
 * Writes Vedazar scenes as value trees, passes them through the framework's binary stream and
 * reads them back, comparing the scene with what was written or the refusal with its exact
 * sentence. The helpers build a project tree around a scene tree, make a small recording with its
 * WAV bytes, and look up source and layer children so that a test can damage them. The fixture
 * supplies one scene with a shared recording and a designed palette, which tests adjust before
 * writing. The later tests also offer the reader a held scene and use pointer equality to tell a
 * source or texture that was taken over from one made again, and content comparison to show that
 * both sound alike.
 */
#include "state/ShepardSceneTreeCodec.h"

#include "engine/generators/SustainSource.h"
#include "engine/vedazar/ShepardTexture.h"
#include "records/ProcessorRecords.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"
#include "storage/DesignedTextures.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace
{
using zunor::ShepardScene;
using zunor::ShepardSourceMode;

// Value trees travel as the framework's binary stream; every read goes through it.
juce::ValueTree throughStream (const juce::ValueTree& tree)
{
    // The tree that comes back shares no nodes or binary blocks with the one written. Pointer
    // comparisons against the original recording would therefore fail after this trip, and the
    // tests compare block contents instead.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return juce::ValueTree::readFromData (out.getData(), out.getDataSize());
}

// Wraps a scene tree in the project node the reader expects. The duration matters when the scene
// tree has no capture length of its own, because the reader then falls back to it.
juce::ValueTree projectOf (const juce::ValueTree& sceneTree, double duration = 8.0)
{
    juce::ValueTree project ("ZUNORIUM_PRESET");
    project.setProperty ("schema", 31, nullptr);
    project.setProperty ("duration", duration, nullptr);

    // An invalid tree, as from projectOf ({}), adds no child, which gives a project without a
    // scene; the lab tests start from that.
    if (sceneTree.isValid())
        project.appendChild (sceneTree, nullptr);

    return project;
}

// Folds both outcomes into one string: the word "read" for success, otherwise the reader's
// sentence. A table of cases can then list accepted and refused trees side by side with one
// comparison.
juce::String readFailure (const juce::ValueTree& project)
{
    ShepardScene scene;
    const auto result = zunor::readShepardSceneTree (throughStream (project), scene);
    return result.wasOk() ? juce::String ("read") : result.getErrorMessage();
}

// Keeps decoded samples and their encoded WAV together. The block's address also serves as its key
// in the writer's media pool, so slots meant to share a recording must hold this same pointer and
// not a copy.
struct Recording
{
    std::shared_ptr<zunor::SourceAudio> audio;
    std::shared_ptr<const juce::MemoryBlock> wav;
};

// The default 9600 frames at 48 kHz last 0.2 seconds, which keeps reading and texture preparation
// short. The name is placed in the JSON as it stands, so it must not contain quotes or
// backslashes.
Recording makeRecording (const juce::String& name, int frames = 9600)
{
    auto audio = std::make_shared<zunor::SourceAudio>();
    audio->buffer = zunor::testaudio::tone (2, frames);
    audio->sampleRate = 48000.0;
    audio->sourceName = name;
    audio->provenanceJson = R"({"type":"user-imported-audio","name":")" + name + "\"}";

    // The WAV is encoded from the very buffer returned beside it, so a sample decoded from the
    // written tree can be compared exactly with the one in memory.
    juce::MemoryBlock wav;
    EXPECT_TRUE (zunor::encodeSourceWav (*audio, wav).wasOk());
    return { audio, std::make_shared<const juce::MemoryBlock> (std::move (wav)) };
}

// Fills the parallel per-slot arrays that must agree for one source. Textures are left alone,
// since reading a tree is what prepares them; seed and revision are also left alone, and the
// fixture sets them itself for the designed slot.
void useSource (ShepardScene& scene, int slot, std::shared_ptr<zunor::SourceAudio> audio,
                std::shared_ptr<const juce::MemoryBlock> data, int factory, ShepardSourceMode mode)
{
    const auto i = static_cast<std::size_t> (slot);
    scene.sources[i] = std::move (audio);
    scene.sourceMedia[i] = std::move (data);
    scene.factories[i] = factory;
    scene.modes[i] = mode;
    scene.layers[i].enabled = true;
}

// Finds a source by its place among the SOURCE children, not by its id, so the lookup still works
// after a test has changed the id. The result is a handle on the same node, so setting a property
// on it changes the tree passed in.
juce::ValueTree sourceChild (const juce::ValueTree& sceneTree, int position)
{
    int found = 0;

    // The counter advances on SOURCE children alone, because the type test comes first and
    // short-circuits. With layers in between, position 1 is still the second source.
    for (const auto& child : sceneTree)
        if (child.hasType ("SOURCE") && found++ == position)
            return child;

    // A position past the last source gives an invalid tree, which lets a test prove that no
    // further source was written.
    return {};
}

// Looks up by the stored index value, so the order of children does not matter. Once a test has
// changed an index, the old number no longer finds that layer. Like sourceChild, it returns a
// handle through which edits reach the tree.
juce::ValueTree layerChild (const juce::ValueTree& sceneTree, int index)
{
    return sceneTree.getChildWithProperty ("index", index);
}

// Compares shape before samples, so the later pointer reads stay inside both buffers. The
// comparison is by bytes: 0.0 and -0.0 count as different, which a float comparison would let
// pass.
bool sameLevels (const std::vector<juce::AudioBuffer<float>>& a, const std::vector<juce::AudioBuffer<float>>& b)
{
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].getNumChannels() != b[i].getNumChannels() || a[i].getNumSamples() != b[i].getNumSamples())
            return false;

        const auto bytes = static_cast<std::size_t> (a[i].getNumSamples()) * sizeof (float);

        // An empty buffer may have null channel pointers, and memcmp must not be given those even
        // for zero bytes, hence the size test in front of it.
        for (int c = 0; c < a[i].getNumChannels(); ++c)
            if (bytes != 0 && std::memcmp (a[i].getReadPointer (c), b[i].getReadPointer (c), bytes) != 0)
                return false;
    }

    return true;
}

// What a voice reads of a texture, bit for bit.
bool sameTexture (const zunor::ShepardTexture& a, const zunor::ShepardTexture& b)
{
    // Two separately prepared textures can pass, since addresses play no part. The sizeof counts
    // the elements of a table stored in place; a table that kept them on the heap would need its
    // element count here instead.
    return sameLevels (a.levels, b.levels) && sameLevels (a.spectralLevels, b.spectralLevels)
        && std::memcmp (a.energyTable.data(), b.energyTable.data(), sizeof (a.energyTable)) == 0
        && a.sampleRate == b.sampleRate && a.ignoresLayerTrim == b.ignoresLayerTrim && a.circular == b.circular;
}

// The test framework builds a new fixture for each test, so a test may alter the scene freely
// before writing it without touching its neighbours.
class ShepardSceneTreeCodecTest : public ::testing::Test
{
protected:
    // Slots 0 and 1 share one imported recording; slot 2 plays a designed
    // palette; the others are Tone slots.
    ShepardSceneTreeCodecTest()
    {
        // Both slots receive the same audio and block pointers, and that identity is what lets the
        // writer store one source for them. The modes differ on purpose: sharing depends on the
        // source, not on how a slot plays it.
        useSource (scene, 0, recording.audio, recording.wav, zunor::importedAudioPalette, ShepardSourceMode::Granular);
        useSource (scene, 1, recording.audio, recording.wav, zunor::importedAudioPalette, ShepardSourceMode::Spectral);

        // The designed source has a name but no samples and no media. What the tree carries for it
        // is its factory, seed and revision, from which the reader generates the audio.
        auto designed = std::make_shared<zunor::SourceAudio>();
        designed->sourceName = "Designed";
        useSource (scene, 2, designed, nullptr, 4, ShepardSourceMode::Granular);
        scene.sourceSeeds[2] = 123456789u;
        scene.sourceRevisions[2] = 3;

        scene.libraryCategory = "Drones";
        scene.libraryTags = "dark\nslow";
    }

    // Writes the scene as it stands at the moment of the call and returns a new tree, so changes
    // to the fixture's scene must come first and damage to the result stays out of later calls.
    juce::ValueTree writtenProject() const { return projectOf (zunor::writeShepardSceneTree (scene)); }

    // Declared before the scene and initialised before the constructor body runs, which already
    // uses it to fill slots 0 and 1.
    Recording recording = makeRecording ("Cello bow");
    ShepardScene scene;
};
} // namespace

//==============================================================================
TEST_F (ShepardSceneTreeCodecTest, SlotsSharingARecordingWriteOneSourceAndReadBackSharingIt)
{
    const auto tree = zunor::writeShepardSceneTree (scene);

    EXPECT_EQ (tree.getProperty ("libraryCategory").toString(), "Drones");
    EXPECT_EQ (tree.getProperty ("libraryTags").toString(), "dark\nslow");

    // Slots 0 and 1 point to source id 0, the designed slot 2 to id 1, and the five Tone slots
    // store -1 for no source.
    const std::array<int, 8> references { 0, 0, 1, -1, -1, -1, -1, -1 };

    // The default of -99 keeps a missing property apart from a stored -1; without it a layer that
    // lacks its reference could pass as a Tone slot.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (static_cast<int> (layerChild (tree, i).getProperty ("sourceRef", -99)), references[static_cast<std::size_t> (i)]) << i;

    const auto recorded = sourceChild (tree, 0);
    const auto designed = sourceChild (tree, 1);
    ASSERT_TRUE (designed.isValid());
    // No third source exists, so the two lookups above found the whole source table: one entry for
    // the shared recording and one for the designed palette.
    EXPECT_FALSE (sourceChild (tree, 2).isValid());

    EXPECT_EQ (static_cast<int> (recorded.getProperty ("id")), 0);
    EXPECT_EQ (static_cast<int> (recorded.getProperty ("factory")), -1);
    EXPECT_EQ (recorded.getProperty ("name").toString(), "Cello bow");
    EXPECT_EQ (recorded.getProperty ("provenance").toString(), recording.audio->provenanceJson);
    EXPECT_FALSE (recorded.hasProperty ("protectedAssetId"));
    ASSERT_NE (recorded.getProperty ("audio").getBinaryData(), nullptr);
    EXPECT_EQ (*recorded.getProperty ("audio").getBinaryData(), *recording.wav);

    EXPECT_EQ (static_cast<int> (designed.getProperty ("id")), 1);
    EXPECT_EQ (static_cast<int> (designed.getProperty ("factory")), 4);
    EXPECT_EQ (static_cast<int> (designed.getProperty ("sourceRevision")), 3);
    EXPECT_EQ (static_cast<juce::int64> (designed.getProperty ("seed")), 123456789);
    EXPECT_FALSE (designed.hasProperty ("audio"));

    ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (projectOf (tree)), read).wasOk());

    ASSERT_NE (read.sources[0], nullptr);
    // These compare addresses: the two slots must hold the same objects again, not equal copies,
    // or the recording would take its memory twice after a restore. The texture is shared too
    // because neither slot is sustained.
    EXPECT_EQ (read.sources[0], read.sources[1]);
    EXPECT_EQ (read.sourceMedia[0], read.sourceMedia[1]);
    EXPECT_EQ (read.textures[0], read.textures[1]);
    ASSERT_NE (read.textures[0], nullptr);
    EXPECT_EQ (*read.sourceMedia[0], *recording.wav);
    EXPECT_EQ (read.sources[0]->sourceName, "Cello bow");
    EXPECT_EQ (read.sources[0]->provenanceJson, recording.audio->provenanceJson);
    ASSERT_EQ (read.sources[0]->buffer.getNumSamples(), recording.audio->buffer.getNumSamples());
    EXPECT_EQ (read.sources[0]->buffer.getSample (1, 777), recording.audio->buffer.getSample (1, 777));

    ASSERT_NE (read.sources[2], nullptr);
    EXPECT_NE (read.sources[2], read.sources[0]);
    EXPECT_NE (read.textures[2], nullptr);
    EXPECT_EQ (read.sourceMedia[2], nullptr);
    EXPECT_EQ (read.factories[2], 4);
    EXPECT_EQ (read.sourceSeeds[2], 123456789u);
    EXPECT_EQ (read.sourceRevisions[2], 3);
    // The tree held no audio for this source, so samples here show that reading generated them
    // from the factory, seed and revision.
    EXPECT_GT (read.sources[2]->buffer.getNumSamples(), 0);

    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ (read.sources[i], nullptr) << i;

    EXPECT_EQ (read.modes[1], ShepardSourceMode::Spectral);
    EXPECT_EQ (read.libraryCategory, "Drones");
    EXPECT_EQ (read.libraryTags, "dark\nslow");
}

TEST_F (ShepardSceneTreeCodecTest, TreesWrittenWithOnePoolConvertEachBlockOnce)
{
    // The pool is keyed by the address of a media block and keeps the converted value. Slots 0 and
    // 1 share one block and the designed slot has none, so one write leaves one entry.
    zunor::PooledMediaTable pool;
    const auto first = zunor::writeShepardSceneTree (scene, &pool);
    ASSERT_EQ (pool.size(), 1u);
    ASSERT_EQ (pool.count (recording.wav.get()), 1u);

    // A pooled value stands for the block from then on, whatever it holds.
    pool[recording.wav.get()] = juce::var (juce::MemoryBlock ("pooled", 6));
    const auto second = zunor::writeShepardSceneTree (scene, &pool);

    // The substitute bytes show up in the second tree, which proves that the writer took the
    // pooled value and did not convert the block again. The first tree keeps the real WAV, since
    // replacing the pool's entry does not reach a tree already written.
    EXPECT_EQ (pool.size(), 1u);
    EXPECT_EQ (*sourceChild (first, 0).getProperty ("audio").getBinaryData(), *recording.wav);
    EXPECT_EQ (*sourceChild (second, 0).getProperty ("audio").getBinaryData(), juce::MemoryBlock ("pooled", 6));
}

TEST_F (ShepardSceneTreeCodecTest, RefusesDamagedTablesWithTheirSentences)
{
    // One change to a valid tree and the outcome it must give. The expected text is compared
    // whole, so a sentence reworded in the reader has to be changed here too; "read" marks a tree
    // that must still be accepted.
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> damage;
        const char* expected;
    };

    // These helpers return a closure that runs later, once their own parameters are gone, so
    // everything is captured by value.
    const auto setSource = [] (int position, const char* key, juce::var value)
    {
        return [=] (juce::ValueTree& tree) { sourceChild (tree, position).setProperty (key, value, nullptr); };
    };

    const auto setLayer = [] (int index, const char* key, juce::var value)
    {
        return [=] (juce::ValueTree& tree) { layerChild (tree, index).setProperty (key, value, nullptr); };
    };

    // A negative index means the scene node itself, otherwise the layer of that index. The child
    // is appended with no properties, so the cases using this check that an empty settings block
    // is refused and not filled with defaults.
    const auto appendTo = [] (int index, const char* type)
    {
        return [=] (juce::ValueTree& tree)
        {
            auto parent = index < 0 ? tree : layerChild (tree, index);
            parent.appendChild (juce::ValueTree (type), nullptr);
        };
    };

    // A valid LINKED_CYCLES with one change.
    const auto linkedCycles = [] (const char* key, juce::var value)
    {
        return [=] (juce::ValueTree& tree)
        {
            juce::ValueTree cycles ("LINKED_CYCLES");
            cycles.setProperty ("version", 1, nullptr);

            // Both links, both ratios and both phases start with values the reader accepts, so a
            // refusal can come from nothing but the one key changed below.
            for (const auto* name : { "modulationLinked", "travelLinked" })
                cycles.setProperty (name, 1, nullptr);

            for (const auto* name : { "modulationRatio", "travelRatio" })
                cycles.setProperty (name, 2.0, nullptr);

            for (const auto* name : { "modulationPhase", "travelPhase" })
                cycles.setProperty (name, 0.5, nullptr);

            // A void value stands for a missing key: passing {} for "travelPhase" removes that
            // property, while 9.0 for "travelRatio" replaces the 2.0.
            if (value.isVoid())
                cycles.removeProperty (key, nullptr);
            else
                cycles.setProperty (key, value, nullptr);

            layerChild (tree, 0).appendChild (cycles, nullptr);
        };
    };

    constexpr const char* table = "Invalid Vedazar source table.";
    constexpr const char* revision = "Unknown Vedazar source revision.";
    constexpr const char* unknown = "Unknown Vedazar source.";
    constexpr const char* missing = "A Vedazar source is missing.";
    constexpr const char* provenance = "Invalid Vedazar source provenance.";
    constexpr const char* layers = "Invalid Vedazar layer table.";
    constexpr const char* reference = "A Vedazar source reference is invalid.";
    constexpr const char* cyclesText = "Invalid Vedazar linked cycles.";
    constexpr const char* sustainText = "Invalid Vedazar source sustain method.";

    // The object is well-formed JSON, so its size is the reason for refusal: 131,072 letters plus
    // 11 characters around them make 131,083, just over 128 KiB or 131,072.
    const auto bigObject = "{\"note\":\"" + juce::String::repeatedString ("x", 0x20000) + "\"}";

    // Where damage breaks two rules, the sentence shows which check comes first: id 8 on the first
    // source also leaves layers 0 and 1 pointing at nothing, yet the source table is blamed.
    // Numbers stored as text are refused even when they would be in range, as with id "0". Some
    // cases mark a boundary: travel ratio 8 is read and 9 refused. An end of 5.01 with a start of
    // 5.0 is refused although it lies 0.01 later.
    const Case cases[] {
        { "nothing damaged", [] (juce::ValueTree&) {}, "read" },
        { "id 3 twice", [=] (juce::ValueTree& t) { setSource (0, "id", 3) (t); setSource (1, "id", 3) (t); }, table },
        { "id 8", setSource (0, "id", 8), table },
        { "id missing", [] (juce::ValueTree& t) { sourceChild (t, 0).removeProperty ("id", nullptr); }, table },
        { "id as text", setSource (0, "id", "0"), table },
        { "fractional id", setSource (0, "id", 0.5), table },
        { "revision 4", setSource (1, "sourceRevision", 4), revision },
        { "revision 0", setSource (1, "sourceRevision", 0), revision },
        { "fractional revision", setSource (1, "sourceRevision", 2.5), revision },
        { "factory -3", setSource (1, "factory", -3), unknown },
        { "factory 12", setSource (1, "factory", 12), unknown },
        { "fractional factory", setSource (1, "factory", 2.5), unknown },
        { "empty recording", setSource (0, "audio", juce::var (juce::MemoryBlock())), missing },
        { "no recording", [] (juce::ValueTree& t) { sourceChild (t, 0).removeProperty ("audio", nullptr); }, missing },
        { "recording not a WAV", setSource (0, "audio", juce::var (juce::MemoryBlock ("not a wave file", 15))),
          "A Vedazar source is damaged." },
        { "protected texture without bytes",
          [=] (juce::ValueTree& t) { setSource (0, "factory", -2) (t); sourceChild (t, 0).removeProperty ("audio", nullptr); },
          "A protected Vedazar texture is missing." },
        { "protected texture of foreign bytes", setSource (0, "factory", -2), "Invalid protected texture." },
        { "provenance an array", setSource (0, "provenance", "[1, 2]"), provenance },
        { "provenance unparsable", setSource (0, "provenance", "{\"open\": "), provenance },
        { "provenance over 128 KiB", setSource (0, "provenance", bigObject), provenance },
        { "seven layers", [] (juce::ValueTree& t) { t.removeChild (layerChild (t, 5), nullptr); },
          "A Vedazar scene must contain eight slots." },
        { "index twice", setLayer (4, "index", 3), layers },
        { "index 8", setLayer (4, "index", 8), layers },
        { "Granular slot without a source", setLayer (0, "sourceRef", -1), "A Vedazar layer is missing its source." },
        { "reference to no source", setLayer (3, "sourceRef", 5), reference },
        { "reference 9", setLayer (3, "sourceRef", 9), reference },
        { "fractional reference", setLayer (0, "sourceRef", 0.5), reference },
        { "version 15", [] (juce::ValueTree& t) { t.setProperty ("version", 15, nullptr); },
          "This Vedazar scene uses a newer version." },
        { "sustain method 0.5", setLayer (2, "sustainMethod", 0.5), sustainText },
        { "sustain method 2", setLayer (2, "sustainMethod", 2), sustainText },
        { "sustain method as text", setLayer (2, "sustainMethod", "1"), sustainText },
        { "travel ratio 9", linkedCycles ("travelRatio", 9.0), cyclesText },
        { "no travel phase", linkedCycles ("travelPhase", {}), cyclesText },
        { "modulation link 0.5", linkedCycles ("modulationLinked", 0.5), cyclesText },
        { "valid linked cycles", linkedCycles ("travelRatio", 8.0), "read" },
        { "end before start", [=] (juce::ValueTree& t) { setLayer (1, "start", 5.0) (t); setLayer (1, "endSeconds", 5.01) (t); },
          "Invalid Vedazar layer end or exit fade." },
        { "curve point shape 7",
          [] (juce::ValueTree& t) { juce::ValueTree point ("POINT"); point.setProperty ("shape", 7, nullptr); layerChild (t, 6).appendChild (point, nullptr); },
          "Invalid Vedazar curve segment." },
        { "pulse pattern", appendTo (0, "PULSE_PATTERN"), "Invalid Vedazar pulse pattern." },
        { "scene morph", appendTo (-1, "SCENE_MORPH"), "Invalid Vedazar scene morph controls." },
        { "performance controls", appendTo (-1, "PERFORMANCE_CONTROLS"), "Invalid Vedazar performance controls." },
        { "motion matrix", appendTo (-1, "MOTION_MATRIX"), "Invalid Vedazar motion matrix." },
        { "shared space", appendTo (-1, "SHARED_SPACE"), "Invalid Vedazar shared spatial settings or sends." },
        { "resonator bank", appendTo (-1, "RESONATOR_BANK"), "Invalid Vedazar resonator settings or curves." },
        { "stereo finish", appendTo (-1, "STEREO_FINISH"), "Invalid Vedazar stereo finishing settings." },
    };

    for (const auto& c : cases)
    {
        // The project is written anew for each case, so damage does not add up. The tree is a
        // handle into the project, which is why damaging it changes what is read on the next line.
        auto project = writtenProject();
        auto tree = project.getChildWithName ("SHEPARD_SCENE");
        c.damage (tree);
        EXPECT_EQ (readFailure (project), c.expected) << c.what;
    }
}

// Missing, zero and text versions must be refused, but their sentence is left open here. The text
// "3" names a number in range, so its type alone is the reason. Version 14 is read, and the table
// above refuses 15 with its own sentence.
TEST_F (ShepardSceneTreeCodecTest, RefusesAVersionOutsideOneToFourteen)
{
    for (const auto& version : { juce::var(), juce::var (0), juce::var ("3") })
    {
        auto project = writtenProject();
        auto tree = project.getChildWithName ("SHEPARD_SCENE");

        if (version.isVoid())
            tree.removeProperty ("version", nullptr);
        else
            tree.setProperty ("version", version, nullptr);

        EXPECT_NE (readFailure (project), "read") << version.toString();
    }

    auto project = writtenProject();
    project.getChildWithName ("SHEPARD_SCENE").setProperty ("version", 14, nullptr);
    EXPECT_EQ (readFailure (project), "read");
}

TEST_F (ShepardSceneTreeCodecTest, ZunorAndVedazarSourcesShareThePortableLimit)
{
    struct Case
    {
        int factory;
        std::size_t vedazarBytes;
        const char* expected;
    };

    // 100 MB of zunor sources leave 56,237,824 bytes of the 0x9500000.
    juce::MemoryBlock zunorSource (100000000, true);

    // With 60,000,000 bytes the sum is 160,000,000, above the limit of 156,237,824; factory -1 and
    // -2 are stopped by different sentences. The third case lands exactly on the limit and must
    // get past the size check: it fails later because a block of zeros is no WAV.
    for (const auto& c : { Case { -1, 60000000, "Combined preset sources exceed the portable limit." },
                           Case { -2, 60000000, "Combined source storage exceeds the portable limit." },
                           Case { -1, 56237824, "A Vedazar source is damaged." } })
    {
        auto project = writtenProject();
        // This SOURCE sits directly under the project and keeps its bytes in "sourceAudio". The
        // lookup below starts from the scene node, so it finds the Vedazar source and not this
        // one.
        juce::ValueTree zunorEntry ("SOURCE");
        zunorEntry.setProperty ("sourceAudio", juce::var (zunorSource), nullptr);
        project.appendChild (zunorEntry, nullptr);

        auto entry = sourceChild (project.getChildWithName ("SHEPARD_SCENE"), 0);
        entry.setProperty ("factory", c.factory, nullptr);
        // Replaces the fixture's recording. The other Vedazar source is designed and stores no
        // audio, so the total is just these bytes plus the 100,000,000 above.
        entry.setProperty ("audio", juce::var (juce::MemoryBlock (c.vedazarBytes, true)), nullptr);

        EXPECT_EQ (readFailure (project), c.expected) << c.vedazarBytes;
    }
}

// The scene's capture length of 5 wins over the project's 12. Long texts are cut rather than
// refused: 70 characters of category become 64, and 2400 of tags become 2304. The test sees the
// result of writing and reading together, so it does not say which side cuts.
TEST_F (ShepardSceneTreeCodecTest, CaptureLengthAndLibraryTextsComeFromTheTreeOrTheProject)
{
    scene.captureSeconds = 5.0;
    scene.libraryCategory = juce::String::repeatedString ("c", 70);
    scene.libraryTags = juce::String::repeatedString ("t", 2400);

    auto tree = zunor::writeShepardSceneTree (scene);
    ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (projectOf (tree, 12.0)), read).wasOk());
    EXPECT_EQ (read.captureSeconds, 5.0);
    EXPECT_EQ (read.libraryCategory.length(), 64);
    EXPECT_EQ (read.libraryTags.length(), 2304);

    // The tree can go into a second project because the first was a temporary and is gone; a node
    // has one parent at a time. Without the property, the project's 12 seconds become the capture
    // length.
    tree.removeProperty ("captureSeconds", nullptr);
    ShepardScene fromProject;
    ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (projectOf (tree, 12.0)), fromProject).wasOk());
    EXPECT_EQ (fromProject.captureSeconds, 12.0);
}

TEST_F (ShepardSceneTreeCodecTest, AProtectedTextureTravelsSealedWithItsAssetId)
{
    juce::MemoryBlock sealed;
    ASSERT_TRUE (zunor::sealTextureContainer (zunor::encodeTexturePayload (zunor::testaudio::tone (2, 4800)), "glass-shimmer", sealed)
                     .wasOk());

    auto texture = std::make_shared<zunor::SourceAudio>();
    // Opening the container fills the samples, name and asset id in memory, while the slot's media
    // stays the sealed block. The writer therefore stores the sealed bytes, and reading must hand
    // back the same ones.
    ASSERT_TRUE (zunor::readProtectedTexture (sealed, "glass-shimmer", "Glass Shimmer", *texture).wasOk());
    useSource (scene, 3, texture, std::make_shared<const juce::MemoryBlock> (sealed), zunor::designedTexturePalette,
               ShepardSourceMode::Granular);

    const auto tree = zunor::writeShepardSceneTree (scene);
    // Position 2, because the fixture's recording and designed palette come first; slot 3 brings
    // the third source.
    const auto entry = sourceChild (tree, 2);
    EXPECT_EQ (entry.getProperty ("protectedAssetId").toString(), "glass-shimmer");
    EXPECT_EQ (static_cast<int> (entry.getProperty ("factory")), -2);

    ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (projectOf (tree)), read).wasOk());
    ASSERT_NE (read.sources[3], nullptr);
    EXPECT_EQ (read.sources[3]->protectedAssetId, "glass-shimmer");
    EXPECT_EQ (read.sources[3]->sourceName, "Glass Shimmer");
    EXPECT_EQ (read.factories[3], zunor::designedTexturePalette);
    ASSERT_NE (read.sourceMedia[3], nullptr);
    EXPECT_EQ (*read.sourceMedia[3], sealed);
    EXPECT_NE (read.textures[3], nullptr);

    // Opened only under the id it was sealed for.
    auto renamed = projectOf (tree);
    sourceChild (renamed.getChildWithName ("SHEPARD_SCENE"), 2).setProperty ("protectedAssetId", "breath-veil", nullptr);
    EXPECT_EQ (readFailure (renamed), "Texture integrity check failed. Previous sound kept.");
}

// Slots 0 and 1 share a recording, but sustain is on for slot 1 alone. Its texture is prepared
// from sustain material that already reflects the trim, so it carries ignoresLayerTrim and cannot
// serve slot 0, whose trim still applies. The source itself stays shared.
TEST_F (ShepardSceneTreeCodecTest, ASustainedLayerGetsATextureOfItsOwn)
{
    scene.layers[1].sustainEnabled = true;
    scene.layers[1].sustainMethod = 0;

    ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (writtenProject()), read).wasOk());

    EXPECT_EQ (read.sources[0], read.sources[1]);
    ASSERT_NE (read.textures[0], nullptr);
    ASSERT_NE (read.textures[1], nullptr);
    EXPECT_NE (read.textures[0], read.textures[1]);
    EXPECT_FALSE (read.textures[0]->ignoresLayerTrim);
    EXPECT_TRUE (read.textures[1]->ignoresLayerTrim);
    EXPECT_FALSE (read.textures[1]->circular);
}

TEST (ShepardSceneTreeLab, AnOlderProjectGivesItsLabValuesToTheFirstToneSlot)
{
    juce::ValueTree lab ("SHEPARD_LAB");
    lab.setProperty ("centre", 220.0, nullptr);
    lab.setProperty ("speed", "fast", nullptr); // not a number: keeps its default
    // The project has schema 31 like the others here; what sends the reader to the lab is the
    // absence of a SHEPARD_SCENE child.
    auto project = projectOf ({});
    project.appendChild (lab, nullptr);

    ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (project), read).wasOk());

    const zunor::ShepardSettings defaults;
    EXPECT_EQ (read.tones[0].centre, 220.0f);
    EXPECT_EQ (read.tones[0].timbre, 0);

    // Walks the key table through its member pointers, so a key added there is checked without a
    // change here. It also covers "speed", whose text value must leave the default in place.
    for (const auto& row : zunor::shepardToneKeys)
        if (juce::String (row.key) != "centre")
            EXPECT_EQ (read.tones[0].*row.member, defaults.*row.member) << row.key;

    // The slot's level reaches the first layer; without a lab, the defaults.
    for (const auto level : { -3.0, 0.0 })
    {
        auto levelled = projectOf ({});

        // Level 0.0 is a marker for a project without a lab, not a level under test. With -3.0 the
        // tone level and the first layer's gain must both be -3; with the marker both take the
        // default level.
        if (level != 0.0)
        {
            juce::ValueTree levelLab ("SHEPARD_LAB");
            levelLab.setProperty ("level", level, nullptr);
            levelled.appendChild (levelLab, nullptr);
        }

        ShepardScene withLevel;
        ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (levelled), withLevel).wasOk());
        const auto expected = level != 0.0 ? static_cast<float> (level) : defaults.level;
        EXPECT_EQ (withLevel.tones[0].level, expected);
        EXPECT_EQ (withLevel.layers[0].gain, expected);
        EXPECT_EQ (withLevel.tones[0].centre, defaults.centre);
    }
}

// A restore offers the scene the instance holds: a source it describes the
// same way is taken with its texture rather than made and prepared again,
// and anything else is read as before. Either way the scene reads the same.
TEST_F (ShepardSceneTreeCodecTest, ReadingTakesTheHeldSourcesOfTheSameDescription)
{
    // The project has already been through the stream here, so the same tree can be read with and
    // without a held scene. The plain read is the reference for both.
    const auto project = throughStream (writtenProject());
    ShepardScene plain;
    ASSERT_TRUE (zunor::readShepardSceneTree (project, plain).wasOk());

    struct Case
    {
        const char* name;
        std::function<void (ShepardScene&)> change;
        // A source and its texture are taken together or not at all, so one flag covers both. The
        // recording and the designed palette are judged apart: another seed in the held scene
        // rules out the designed one alone.
        bool recordingTaken;
        bool designedTaken;
    };

    // The byte case copies the block before flipping the lowest bit of its last byte, because the
    // reference scene shares the original. The sustain case changes the flags and leaves the held
    // textures as they were, so the flag on the held layer is enough to stop a plain slot from
    // taking them.
    const Case cases[] {
        { "the same scene", [] (ShepardScene&) {}, true, true },
        { "designed source of another seed", [] (ShepardScene& s) { s.sourceSeeds[2] += 1u; }, true, false },
        { "designed source of another generation", [] (ShepardScene& s) { s.sourceRevisions[2] = 2; }, true, false },
        { "recording stored as other bytes",
          [] (ShepardScene& s)
          {
              auto bytes = std::make_shared<juce::MemoryBlock> (*s.sourceMedia[0]);
              static_cast<char*> (bytes->getData())[bytes->getSize() - 1] ^= 1;
              s.sourceMedia[0] = s.sourceMedia[1] = std::move (bytes);
          },
          false, true },
        { "sustained slots hold textures of their sustain region",
          [] (ShepardScene& s)
          {
              for (auto* layer : { &s.layers[0], &s.layers[1], &s.layers[2] })
                  layer->sustainEnabled = true;
          },
          false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Copying a scene copies its shared pointers, not the audio behind them, so a later
        // pointer match means the reader took the held object itself.
        auto offered = plain;
        c.change (offered);

        zunor::HeldSources held;
        held.vedazarScene = std::make_shared<const ShepardScene> (offered);

        ShepardScene read;
        ASSERT_TRUE (zunor::readShepardSceneTree (project, read, &held).wasOk());

        EXPECT_EQ (read.sources[0] == offered.sources[0], c.recordingTaken);
        EXPECT_EQ (read.textures[0] == offered.textures[0], c.recordingTaken);
        EXPECT_EQ (read.sources[2] == offered.sources[2], c.designedTaken);
        EXPECT_EQ (read.textures[2] == offered.textures[2], c.designedTaken);

        // Slots that share a source still share one.
        EXPECT_EQ (read.sources[0], read.sources[1]);

        // Runs whether or not anything was taken: the scene must have the same slots filled, with
        // the same source content and the same number of texture levels as a read without a held
        // scene.
        for (std::size_t slot = 0; slot < read.sources.size(); ++slot)
        {
            ASSERT_EQ (read.sources[slot] == nullptr, plain.sources[slot] == nullptr);

            if (read.sources[slot] == nullptr)
                continue;

            EXPECT_TRUE (zunor::haveSameContent (*read.sources[slot], *plain.sources[slot])) << slot;
            ASSERT_NE (read.textures[slot], nullptr);
            EXPECT_EQ (read.textures[slot]->levels.size(), plain.textures[slot]->levels.size());
            EXPECT_EQ (read.sourceMedia[slot] == nullptr, plain.sourceMedia[slot] == nullptr);
        }
    }
}

// A restore offers the held scene: a sustained slot takes the held texture
// only when it records being made from the same source content and the same
// settings; otherwise the slot prepares one, which is the texture reading
// the state alone gives.
TEST_F (ShepardSceneTreeCodecTest, ASustainedSlotTakesAHeldTextureOnlyOfTheSameSourceAndSettings)
{
    // Has the same name and provenance as the fixture's recording but 9000 frames instead of 9600,
    // so a reader that matched by name would wrongly take the held texture.
    const auto other = makeRecording ("Cello bow", 9000);

    struct Case
    {
        const char* name;
        // The two functions change opposite sides: "restored" alters the scene that is written and
        // then read, "offered" alters the scene already held.
        std::function<void (ShepardScene&)> restored;
        std::function<void (ShepardScene&)> offered;
        bool taken;
    };

    const auto nothing = [] (ShepardScene&) {};

    // Each setting case moves one value away from the base set in the loop below, such as a trim
    // start of 0.1 to 0.15. The method case uses 1 minus the method, so it switches in both
    // rounds. The last case rebuilds the texture from the same source and layer, yet it is refused
    // because it lacks the record of what it was made from.
    const Case cases[] {
        { "the same scene", nothing, nothing, true },
        { "trim start", [] (ShepardScene& s) { s.layers[1].trimStart = 0.15f; }, nothing, false },
        { "trim end", [] (ShepardScene& s) { s.layers[1].trimEnd = 0.8f; }, nothing, false },
        { "reverse", [] (ShepardScene& s) { s.layers[1].reverse = true; }, nothing, false },
        { "levelling", [] (ShepardScene& s) { s.layers[1].sustainLevelling = 0.7f; }, nothing, false },
        { "loop length", [] (ShepardScene& s) { s.layers[1].sustainLoopMs = 30.0f; }, nothing, false },
        { "method", [] (ShepardScene& s) { s.layers[1].sustainMethod = 1 - s.layers[1].sustainMethod; }, nothing, false },
        { "sustain off", [] (ShepardScene& s) { s.layers[1].sustainEnabled = false; }, nothing, false },
        { "a recording of other content",
          [&other] (ShepardScene& s)
          {
              for (const auto slot : { 0, 1 })
                  useSource (s, slot, other.audio, other.wav, zunor::importedAudioPalette, s.modes[static_cast<std::size_t> (slot)]);
          },
          nothing, false },
        // The recording is then read anew: another object of the same content.
        { "no held plain slot of the recording",
          nothing,
          [] (ShepardScene& s) { s.sources[0] = nullptr; s.textures[0] = nullptr; s.sourceMedia[0] = nullptr; },
          true },
        { "a held texture that records nothing",
          nothing,
          [] (ShepardScene& s)
          {
              const auto material = zunor::prepareSustainSource (*s.sources[1], s.layers[1], nullptr, {});
              s.textures[1] = zunor::prepareShepardTexture (*material, nullptr, nullptr, true, true, s.layers[1].sustainMethod == 1);
          },
          false },
    };

    for (const auto method : { 0, 1 })
    {
        auto& layer = scene.layers[1];
        layer.sustainEnabled = true;
        layer.sustainMethod = method;
        layer.trimStart = 0.1f;
        layer.trimEnd = 0.9f;
        layer.sustainLevelling = 0.5f;
        layer.sustainLoopMs = 40.0f;

        // Read once per method, since the method is part of what a held texture must match.
        // Reading, not direct preparation, gives the held texture its record.
        ShepardScene offeredBase;
        ASSERT_TRUE (zunor::readShepardSceneTree (throughStream (writtenProject()), offeredBase).wasOk());
        ASSERT_NE (offeredBase.textures[1], nullptr);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", method " + juce::String (method));
            auto offered = offeredBase;
            c.offered (offered);
            zunor::HeldSources held;
            held.vedazarScene = std::make_shared<const ShepardScene> (offered);

            auto restored = scene;
            c.restored (restored);
            const auto project = throughStream (projectOf (zunor::writeShepardSceneTree (restored)));

            // One read has no held scene and the other is offered one. They must agree in sound in
            // every case, so taking a texture can save work but not change the result.
            ShepardScene alone, read;
            ASSERT_TRUE (zunor::readShepardSceneTree (project, alone).wasOk());
            ASSERT_TRUE (zunor::readShepardSceneTree (project, read, &held).wasOk());

            EXPECT_EQ (read.textures[1] == offered.textures[1], c.taken);

            for (std::size_t slot = 0; slot < read.textures.size(); ++slot)
            {
                ASSERT_EQ (read.textures[slot] == nullptr, alone.textures[slot] == nullptr) << slot;

                if (read.textures[slot] != nullptr)
                    EXPECT_TRUE (sameTexture (*read.textures[slot], *alone.textures[slot])) << slot;
            }

            // With sustain off, slot 1 may share the plain texture of slot 0, so distinct textures
            // are required only while it is sustained.
            if (restored.layers[1].sustainEnabled)
                EXPECT_NE (read.textures[0], read.textures[1]);
        }
    }
}

// Each sustained slot has a texture of its own, as preparing gives it, so the
// media tallies count what they counted: one held texture serves one slot.
TEST_F (ShepardSceneTreeCodecTest, OneHeldSustainedTextureServesOneSlot)
{
    // Both slots get the same recording and the same sustain settings, so one held texture would
    // match either of them; that makes the limit of one slot visible.
    for (const auto slot : { 0, 1 })
    {
        auto& layer = scene.layers[static_cast<std::size_t> (slot)];
        layer.sustainEnabled = true;
        layer.sustainMethod = 0;
        layer.trimEnd = 0.75f;
    }

    const auto project = throughStream (writtenProject());
    ShepardScene offered;
    ASSERT_TRUE (zunor::readShepardSceneTree (project, offered).wasOk());
    // Even with equal settings, a plain read prepares two separate textures. The sharing set up
    // below therefore comes from the held scene alone.
    ASSERT_NE (offered.textures[0], offered.textures[1]);

    // A held scene whose two slots share one texture, as a factory sound's do.
    offered.textures[1] = offered.textures[0];
    zunor::HeldSources held;
    held.vedazarScene = std::make_shared<const ShepardScene> (offered);

    ShepardScene read;
    ASSERT_TRUE (zunor::readShepardSceneTree (project, read, &held).wasOk());
    // Slot 0 takes the held texture and slot 1 prepares its own. That one must still match bit for
    // bit, although slot 0 is Granular and slot 1 Spectral, so the mode does not shape the
    // texture.
    EXPECT_EQ (read.textures[0], offered.textures[0]);
    ASSERT_NE (read.textures[1], nullptr);
    EXPECT_NE (read.textures[1], read.textures[0]);
    EXPECT_TRUE (sameTexture (*read.textures[1], *offered.textures[0]));
}
