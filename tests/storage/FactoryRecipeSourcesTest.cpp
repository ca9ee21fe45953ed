/*
 * Drives readFactorySlotSource with three source types and with no source, against a pack laid out
 * in a scratch folder. SetUp writes one texture and one WAV and keeps their bytes in members; the
 * source builders hash those members, so an unchanged source matches what is on disk. Tests then
 * alter the source through changed and set, or the files themselves, and compare the sentence from
 * failureOf. Two tests put the files right by calling SetUp again, so it must work over folders
 * and files that already exist.
 */
#include "storage/FactoryRecipeSources.h"

#include "records/MediaDigests.h"
#include "settings/JsonReader.h"
#include "state/WavFile.h"
#include "storage/FactoryRecipeJson.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
const juce::String accepted = "accepted";
const juce::String textureIntegrity = "A designed texture failed its integrity check.";
const juce::String bankMissing = "The designed texture bank is missing.";
const juce::String wavMissing = "A bundled source is missing, linked or oversized.";
const juce::String wavIntegrity = "A bundled source failed its integrity check.";
const juce::String provenanceMismatch = "Bundled source provenance does not match its audio.";

// The seed handed to the reader. A generated source must name the same one: 7419 passes and 7420
// is refused.
constexpr std::uint32_t seed = 7419u;

juce::var parse (const juce::String& text)
{
    juce::var value;
    EXPECT_TRUE (zunor::readJsonText (text, value).wasOk()) << text;
    return value;
}

// Gives lower-case hex, the form the reader demands; the same digest in upper case is refused.
juce::String sha256Of (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
}

// Of the engine numbers used here, 1 is Granular, 2 Air, 3 Sub and 5 Synth, as the case names
// below tell.
zunor::LayerSettings layerOf (bool enabled, int engine)
{
    zunor::LayerSettings layer;
    layer.enabled = enabled;
    layer.engine = engine;
    return layer;
}

// A pack root with the texture bank beside it, one texture and one bundled
// WAV with its provenance.
class FactorySlotSourceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (root.getChildFile ("sources").createDirectory().wasOk());
        ASSERT_TRUE (bank.createDirectory().wasOk());

        // The 4096 bytes lie well inside the accepted texture sizes. The pattern wraps at a byte,
        // so index 37 gives 259, stored as 3.
        texture.setSize (4096);
        for (size_t i = 0; i < texture.getSize(); ++i)
            texture[i] = static_cast<char> (i * 7);

        writeBytes (bank.getChildFile ("glass-shimmer.vqtx"), texture);

        // A new AudioBuffer has undefined samples, so without clear() those left unset below could
        // vary from run to run. Even samples are set on channel 0 and odd ones on channel 1.
        juce::AudioBuffer<float> audio (2, 480);
        audio.clear();
        for (int n = 0; n < audio.getNumSamples(); ++n)
            audio.setSample (n % 2, n, 0.25f);

        ASSERT_TRUE (zunor::writeWav (audio, 48000.0, 24, {}, {}, wav).wasOk());
        writeBytes (wavFile(), wav);
        // Written after the WAV, since it contains that file's hash. The old file name is there to
        // be replaced, and the ratio has more digits than a double holds.
        writeProvenance ("{\"name\": \"Bowed Swell\", \"ratio\": 0.1234567890123456789, \"import_file_name\": \"old.wav\", \"audio\": {\"sha256\": \""
                         + sha256Of (wav) + "\"}}");
    }

    void TearDown() override { scratch.deleteRecursively(); }

    static void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    void writeProvenance (const juce::String& text) const
    {
        ASSERT_TRUE (root.getChildFile ("sources").getChildFile ("bowed-swell.json").replaceWithText (text));
    }

    juce::File wavFile() const { return root.getChildFile ("sources").getChildFile ("bowed-swell.wav"); }

    juce::var protectedSource() const
    {
        return parse ("{\"type\": \"protected\", \"id\": \"glass-shimmer\", \"name\": \"Glass Shimmer\", \"sha256\": \"" + sha256Of (texture) + "\"}");
    }

    // The hash comes from the bytes in memory, so a test that swaps the file on disk must set a
    // matching hash itself if it wants to get past the hash check.
    juce::var bundledSource() const
    {
        return parse ("{\"type\": \"bundled\", \"id\": \"bowed-swell\", \"sha256\": \"" + sha256Of (wav) + "\"}");
    }

    static juce::var generatedSource()
    {
        return parse (R"({"type": "factory", "kind": "Reactor", "seed": 7419, "sampleRate": 48000, "provenance": "Reactor family"})");
    }

    // The default layer is an enabled Granular, which needs a source, so the sentence comes from
    // the source and not from the layer rules.
    juce::String failureOf (const juce::var& source, const zunor::LayerSettings& layer = layerOf (true, 1)) const
    {
        try
        {
            zunor::readFactorySlotSource (source, layer, seed, root);
            return accepted;
        }
        catch (const zunor::InvalidRecipe& invalid)
        {
            return invalid.sentence();
        }
    }

    // Declared before root and bank, which are built from it: members are initialised in the order
    // of declaration.
    const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zunor-slots-" + juce::Uuid().toString());
    const juce::File root = scratch.getChildFile ("resources").getChildFile ("FactoryRecipes");
    const juce::File bank = scratch.getChildFile ("resources").getChildFile ("DesignedTextures");
    juce::MemoryBlock texture, wav;
};

using Change = std::function<void (juce::DynamicObject&)>;

// Taking the source by value does not copy the object inside it, so the caller's source changes
// too. The callers pass one built on the spot.
juce::var changed (juce::var source, const Change& change)
{
    change (*source.getDynamicObject());
    return source;
}

Change set (const char* key, juce::var value)
{
    return [key, value] (juce::DynamicObject& source) { source.setProperty (key, value); };
}
} // namespace

TEST_F (FactorySlotSourceTest, EachKindFillsItsSlot)
{
    const auto texture = zunor::readFactorySlotSource (protectedSource(), layerOf (true, 0), seed, root);
    // The palette and the file together tell the slots apart: -2 with a file is a texture, 7
    // without one is this Reactor source, and -1 is a bundled WAV if a file is set or an empty
    // slot if not.
    EXPECT_EQ (texture.palette, -2);
    EXPECT_EQ (texture.file, bank.getChildFile ("glass-shimmer.vqtx"));
    EXPECT_EQ (texture.provenance, R"({"name": "Glass Shimmer", "assetId": "glass-shimmer"})");

    const auto generated = zunor::readFactorySlotSource (generatedSource(), layerOf (true, 2), seed, root);
    EXPECT_EQ (generated.palette, 7);
    EXPECT_EQ (generated.file, juce::File());
    EXPECT_TRUE (generated.provenance.isEmpty());

    const auto bundled = zunor::readFactorySlotSource (bundledSource(), layerOf (true, 4), seed, root);
    EXPECT_EQ (bundled.palette, -1);
    EXPECT_EQ (bundled.file, wavFile());

    const auto provenance = parse (bundled.provenance);
    EXPECT_FALSE (bundled.provenance.containsChar ('\n'));
    EXPECT_EQ (provenance["name"].toString(), "Bowed Swell");
    // The reader puts the real file name over the old.wav of the stored provenance and adds a path
    // text, while name, audio and ratio survive.
    EXPECT_EQ (provenance["import_file_name"].toString(), "bowed-swell.wav");
    EXPECT_EQ (provenance["import_file_path"].toString(), "Bundled source / bowed-swell.wav");
    EXPECT_EQ (provenance["audio"]["sha256"].toString(), sha256Of (wav));
    // The stored ratio and its value rounded to fifteen digits differ by about 3.2e-16, so the
    // tolerance takes either.
    EXPECT_NEAR (static_cast<double> (provenance["ratio"]), 0.123456789012346, 1.0e-15);

    const auto none = zunor::readFactorySlotSource ({}, layerOf (true, 5), seed, root);
    EXPECT_EQ (none.palette, -1);
    EXPECT_EQ (none.file, juce::File());
}

// The bytes the check read go on with the slot, their digest already known:
// neither the file nor a hash of it is read again for the sound.
TEST_F (FactorySlotSourceTest, OnlyATextureSlotHoldsTheBytesItsCheckRead)
{
    const auto checked = zunor::readFactorySlotSource (protectedSource(), layerOf (true, 0), seed, root);
    ASSERT_NE (checked.bytes, nullptr);
    EXPECT_EQ (*checked.bytes, texture);
    EXPECT_EQ (zunor::mediaDigest (checked.bytes), sha256Of (texture));

    EXPECT_EQ (zunor::readFactorySlotSource (generatedSource(), layerOf (true, 2), seed, root).bytes, nullptr);
    EXPECT_EQ (zunor::readFactorySlotSource (bundledSource(), layerOf (true, 4), seed, root).bytes, nullptr);
    EXPECT_EQ (zunor::readFactorySlotSource ({}, layerOf (true, 5), seed, root).bytes, nullptr);
}

TEST_F (FactorySlotSourceTest, TheLayerDecidesWhetherASourceMayStandThere)
{
    struct Case { const char* what; juce::var source; zunor::LayerSettings layer; juce::String expected; };
    // The layer is judged before the source's type: the unknown type on a Synth gives the layer's
    // sentence and not the one for an unknown type.
    const Case cases[] {
        { "no source on an enabled Synth", {}, layerOf (true, 5), accepted },
        { "no source on an enabled Sub", {}, layerOf (true, 3), accepted },
        { "no source on a disabled Granular", {}, layerOf (false, 1), accepted },
        { "no source on an enabled Air", {}, layerOf (true, 2), "An enabled factory layer has no source." },
        { "a source on a disabled layer", generatedSource(), layerOf (false, 1), "Disabled and oscillator factory layers must not carry sample sources." },
        { "a source on a Sub", generatedSource(), layerOf (true, 3), "Disabled and oscillator factory layers must not carry sample sources." },
        { "a broken source on a Synth", parse (R"({"type": "anything"})"), layerOf (true, 5), "Disabled and oscillator factory layers must not carry sample sources." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.source, c.layer), c.expected) << c.what;
}

TEST_F (FactorySlotSourceTest, GeneratedAndUnknownSourcesAreRefusedWithTheirSentences)
{
    struct Case { const char* what; juce::var source; juce::String expected; };
    // A path member holding a void value is still refused, so it is the presence of the key that
    // counts. The 33-character type fails the text limit before it is looked up as a type.
    const Case cases[] {
        { "an unknown type", parse (R"({"type": "stream"})"), "Unknown factory source type." },
        { "a type of 33 characters", changed (generatedSource(), set ("type", juce::String::repeatedString ("f", 33))), "Factory text type is empty or too long." },
        { "a family in lower case", changed (generatedSource(), set ("kind", "reactor")), "Unknown factory source family." },
        { "another seed", changed (generatedSource(), set ("seed", 7420)), "This factory source uses a seed the current recipe importer cannot reproduce." },
        { "44.1 kHz", changed (generatedSource(), set ("sampleRate", 44100)), "Factory value sampleRate is outside its supported range." },
        { "an audio member", changed (generatedSource(), set ("audio", "take.wav")), "Factory recipes cannot reference external audio." },
        { "a path member", changed (generatedSource(), set ("path", juce::var())), "Factory recipes cannot reference external audio." },
        { "no provenance", changed (generatedSource(), [] (juce::DynamicObject& s) { s.removeProperty ("provenance"); }), "The factory recipe is missing provenance." },
        { "a texture id with an underscore", changed (protectedSource(), set ("id", "glass_shimmer")), "Invalid texture identifier." },
        { "a bundled id with an upper-case letter", changed (bundledSource(), set ("id", "Bowed")), "Invalid bundled source identifier." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.source), c.expected) << c.what;
}

TEST_F (FactorySlotSourceTest, ATextureMustBeTheUnlinkedFileItsHashNames)
{
    EXPECT_EQ (failureOf (changed (protectedSource(), set ("sha256", sha256Of (texture).toUpperCase()))), textureIntegrity);
    EXPECT_EQ (failureOf (changed (protectedSource(), set ("id", "breath-veil"))), textureIntegrity);
    EXPECT_EQ (failureOf (changed (protectedSource(), set ("name", ""))), "Factory text name is empty or too long.");

    // Wrong sizes fail before any hash, so each file carries its own correct one.
    for (const auto size : { 64, 65, 8388607, 8388608 })
    {
        juce::MemoryBlock sized (static_cast<size_t> (size), true);
        writeBytes (bank.getChildFile ("sized.vqtx"), sized);
        const auto source = parse ("{\"type\": \"protected\", \"id\": \"sized\", \"name\": \"S\", \"sha256\": \"" + sha256Of (sized) + "\"}");
        EXPECT_EQ (failureOf (source), size == 64 || size == 8388608 ? textureIntegrity : accepted) << size;
    }

    const auto elsewhere = scratch.getChildFile ("elsewhere.vqtx");
    writeBytes (elsewhere, texture);
    ASSERT_TRUE (bank.getChildFile ("glass-shimmer.vqtx").deleteFile());
    // The link leads to the very same bytes, so the refusal comes from the link and not the
    // content. The file had to go first, as false forbids overwriting.
    ASSERT_TRUE (elsewhere.createSymbolicLink (bank.getChildFile ("glass-shimmer.vqtx"), false));
    EXPECT_EQ (failureOf (protectedSource()), textureIntegrity);
}

TEST_F (FactorySlotSourceTest, TheTextureBankIsBesideThePackOrTwoFoldersUpAndNeverALink)
{
    const auto moved = scratch.getChildFile ("moved-bank");
    ASSERT_TRUE (bank.moveFileTo (moved));
    EXPECT_EQ (failureOf (protectedSource()), bankMissing);

    // "designed-textures" in the parent of the root's parent.
    ASSERT_TRUE (moved.moveFileTo (scratch.getChildFile ("designed-textures")));
    EXPECT_EQ (failureOf (protectedSource()), accepted);

    ASSERT_TRUE (scratch.getChildFile ("designed-textures").moveFileTo (moved));
    // The bank's own place now holds a link to a complete bank, and it is still reported as
    // missing.
    ASSERT_TRUE (moved.createSymbolicLink (bank, false));
    EXPECT_EQ (failureOf (protectedSource()), bankMissing);
}

TEST_F (FactorySlotSourceTest, ABundledSourceMustMatchItsHashAndItsProvenance)
{
    const auto hash = sha256Of (wav);

    struct Case { const char* what; juce::var source; juce::String provenance; juce::String expected; };
    // An empty provenance keeps the one SetUp wrote. The provenance cases leave the WAV and its
    // hash intact, so they fail on the provenance alone. The array is valid JSON, yet it gets the
    // invalid JSON sentence because it is not an object.
    const Case cases[] {
        { "an upper-case hash", changed (bundledSource(), set ("sha256", hash.toUpperCase())), {}, wavIntegrity },
        { "a shortened hash", changed (bundledSource(), set ("sha256", hash.dropLastCharacters (1))), {}, wavIntegrity },
        { "no WAV of that id", changed (bundledSource(), set ("id", "absent")), {}, wavMissing },
        { "provenance without audio", bundledSource(), R"({"name": "Bowed Swell"})", provenanceMismatch },
        { "provenance with another hash", bundledSource(), "{\"audio\": {\"sha256\": \"" + juce::String::repeatedString ("0", 64) + "\"}}", provenanceMismatch },
        { "provenance with a numeric hash", bundledSource(), R"({"audio": {"sha256": 5}})", provenanceMismatch },
        { "provenance that is an array", bundledSource(), "[1]", "The factory recipe contains invalid JSON." },
    };

    for (const auto& c : cases)
    {
        // Undoes the provenance of the case before. The sources in the table carry the hash of the
        // first WAV, so this must write the same bytes again.
        SetUp();

        if (c.provenance.isNotEmpty())
            writeProvenance (c.provenance);

        EXPECT_EQ (failureOf (c.source), c.expected) << c.what;
    }
}

TEST_F (FactorySlotSourceTest, ABundledSourceIsNeverReadThroughALinkNorWhenTooLargeOrSmall)
{
    ASSERT_TRUE (root.getChildFile ("sources").getChildFile ("bowed-swell.json").deleteFile());
    EXPECT_EQ (failureOf (bundledSource()), "A factory recipe file is missing or linked.");
    SetUp();

    const auto elsewhere = scratch.getChildFile ("elsewhere.wav");
    writeBytes (elsewhere, wav);
    ASSERT_TRUE (wavFile().deleteFile());
    ASSERT_TRUE (elsewhere.createSymbolicLink (wavFile(), false));
    EXPECT_EQ (failureOf (bundledSource()), wavMissing);

    for (const auto size : { 44, 16777217 })
    {
        ASSERT_TRUE (wavFile().deleteFile());
        const juce::MemoryBlock sized (static_cast<size_t> (size), true);
        writeBytes (wavFile(), sized);
        // The hash is made to fit the odd-sized file, so the refusal can be laid to its size.
        // 16777217 is one byte over 16 MiB.
        EXPECT_EQ (failureOf (changed (bundledSource(), set ("sha256", sha256Of (sized)))), wavMissing) << size;
    }

    const auto sources = root.getChildFile ("sources");
    const auto movedSources = scratch.getChildFile ("moved-sources");
    // Puts a valid WAV back before the folder is moved, so the link leads to complete sources and
    // the folder link itself is what gets refused.
    SetUp();
    ASSERT_TRUE (sources.moveFileTo (movedSources));
    ASSERT_TRUE (movedSources.createSymbolicLink (sources, false));
    EXPECT_EQ (failureOf (bundledSource()), "Bundled sources cannot be linked.");
}
