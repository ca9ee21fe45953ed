/*
 * Checks how sealed texture files are encoded, opened, listed and loaded, and which sentence each
 * refusal gives. A typical test encodes stereo audio into a payload, seals it under an asset id
 * and reads it back. Damage done before sealing reaches the payload decoder, while damage done
 * afterwards is caught by the container checks. The free helpers build that chain in memory, and
 * the fixture adds a scratch resource folder for the index and asset files. The tables of refused
 * reads and loads start from a filled source, which must come back unchanged.
 */
#include "storage/DesignedTextures.h"

#include "storage/ApplicationFolders.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace
{
// These texts are compared whole, so rewording a message breaks the tests. They also show which
// stage refused: size or id, container magic, integrity, then payload header, dimensions and
// samples.
const juce::String invalidTexture = "Invalid protected texture.";
const juce::String unsupported = "Unsupported protected texture.";
const juce::String integrity = "Texture integrity check failed. Previous sound kept.";
const juce::String badHeader = "Invalid protected audio header.";
const juce::String badDimensions = "Invalid protected audio dimensions.";
const juce::String badSamples = "Invalid protected audio samples.";

// A stereo ramp whose channels differ, so swapped or shifted frames show.
juce::AudioBuffer<float> makeStereo (int frames)
{
    juce::AudioBuffer<float> audio (2, frames);

    for (int n = 0; n < frames; ++n)
    {
        // The left channel is a sine peaking at 0.9; the right is a sawtooth that climbs from -0.5
        // to about 0.49 and restarts every 97 frames. Both stay inside full scale, so the sample
        // limit cannot refuse unaltered audio.
        audio.setSample (0, n, std::sin (0.01f * static_cast<float> (n)) * 0.9f);
        audio.setSample (1, n, -0.5f + static_cast<float> (n % 97) / 97.0f);
    }

    return audio;
}

// Uses EXPECT because ASSERT returns without a value and will not compile in a function that has
// one. A failed seal is recorded and the test carries on.
juce::MemoryBlock seal (const juce::MemoryBlock& payload, const juce::String& assetId)
{
    juce::MemoryBlock container;
    EXPECT_TRUE (zunor::sealTextureContainer (payload, assetId, container).wasOk());
    return container;
}

// The id is bound to the container: reading the bytes under a different id fails the integrity
// check, which the renaming cases rely on.
juce::MemoryBlock sealedTexture (int frames, const juce::String& assetId)
{
    return seal (zunor::encodeTexturePayload (makeStereo (frames)), assetId);
}

// Overwrites four bytes in place as little-endian on any host. The block must already reach offset
// + 4, because copyFrom does not grow it.
void writeInt32At (juce::MemoryBlock& block, std::size_t offset, std::int32_t value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian (static_cast<std::uint32_t> (value));
    block.copyFrom (&little, static_cast<int> (offset), sizeof (little));
}

// Copies the bit pattern instead of converting the value, so NaN and the infinities reach the
// payload exactly as given.
void writeFloatAt (juce::MemoryBlock& block, std::size_t offset, float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    writeInt32At (block, offset, static_cast<std::int32_t> (bits));
}

// Compares bits, not values: 0.0 and -0.0 count as different. The shapes must match first, or
// memcmp could read past the shorter buffer.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (a.getNumSamples())) != 0)
            return false;

    return true;
}

// A source that a failed read must leave exactly as it was.
zunor::SourceAudio previousSound()
{
    zunor::SourceAudio source;
    // One channel of ten samples is a shape no loaded texture has, since those are stereo with at
    // least 64 frames. A buffer that was overwritten therefore shows in the sample count.
    source.buffer.setSize (1, 10);
    source.buffer.clear();
    source.sourceName = "Previous";
    source.protectedAssetId = "previous";
    return source;
}

// The caller must note the id before the read; an id taken afterwards would match even if the
// source had been replaced.
void expectUnchanged (const zunor::SourceAudio& source, std::int64_t id)
{
    EXPECT_EQ (source.id, id);
    EXPECT_EQ (source.sourceName, "Previous");
    EXPECT_EQ (source.protectedAssetId, "previous");
    EXPECT_EQ (source.buffer.getNumSamples(), 10);
}

// Gives the error text, or "loaded" on success, so one expected column in a table can cover
// accepted and refused cases alike.
juce::String readFailure (const juce::MemoryBlock& bytes, const juce::String& assetId)
{
    auto source = previousSound();
    const auto id = source.id;
    const auto result = zunor::readProtectedTexture (bytes, assetId, "Name", source);

    if (result.failed())
        expectUnchanged (source, id);

    return result.failed() ? result.getErrorMessage() : juce::String ("loaded");
}

// The resource folder points at a scratch folder; HOME moves too so that
// the application-data override lies outside the real profile.
class DesignedTexturesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before anything that can fail. TearDown runs even when an ASSERT ends SetUp early,
        // and with nothing saved it would unset HOME for the rest of the process.
        if (const char* home = std::getenv ("HOME"))
            savedHome = home;

        // The random part of the name keeps test processes running side by side out of each
        // other's folders.
        scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zunor-textures-" + juce::Uuid().toString());
        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory().wasOk());
        ASSERT_TRUE (scratch.getChildFile ("data").createDirectory().wasOk());
        folder = scratch.getChildFile ("resources").getChildFile ("DesignedTextures");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        // The second path is the resource root, one level above the folder with the textures; the
        // listing looks in DesignedTextures beneath it.
        zunor::setPathOverrides (scratch.getChildFile ("data"), folder.getParentDirectory());
    }

    void TearDown() override
    {
        // The overrides are process-wide, so they are dropped before the folders they name are
        // deleted and before another test starts.
        zunor::restorePathOverrides ({});

        // An unset HOME is put back as unset, not as an empty string; the optional keeps the two
        // apart.
        if (savedHome)
            setenv ("HOME", savedHome->c_str(), 1);
        else
            unsetenv ("HOME");

        scratch.deleteRecursively();
    }

    // A failed ASSERT here leaves only this helper; the calling test goes on, with the failure
    // recorded.
    void writeIndex (const juce::String& text) const
    {
        ASSERT_TRUE (folder.getChildFile ("index.json").replaceWithText (text));
    }

    // The file name without its extension acts as the asset id when the file is loaded, so it has
    // to match the id the bytes were sealed under unless a mismatch is wanted.
    juce::File writeAsset (const juce::String& fileName, const juce::MemoryBlock& bytes) const
    {
        const auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // Lists afresh on each call, so a test can rewrite the index and ask again.
    std::vector<juce::String> listedIds() const
    {
        std::vector<juce::String> ids;

        for (const auto& texture : zunor::listDesignedTextures())
            ids.push_back (texture.id);

        return ids;
    }

    std::optional<std::string> savedHome;
    juce::File scratch, folder;
};

// Builds the JSON by plain joining, without escaping, so ids and names must hold no quotes or
// backslashes. One pair a, A gives {"assets": [{"id": "a", "name": "A"}]}.
juce::String indexOf (const std::vector<std::pair<juce::String, juce::String>>& assets)
{
    juce::String text = "{\"assets\": [";

    for (std::size_t i = 0; i < assets.size(); ++i)
        text << (i > 0 ? ", " : "") << "{\"id\": \"" << assets[i].first << "\", \"name\": \"" << assets[i].second << "\"}";

    return text + "]}";
}

// Ids run from asset-0 to asset-(count - 1), all distinct and well formed, so only the number of
// entries can make the index unusable.
juce::String manyAssets (int count)
{
    std::vector<std::pair<juce::String, juce::String>> assets;

    for (int i = 0; i < count; ++i)
        assets.push_back ({ "asset-" + juce::String (i), "Asset " + juce::String (i) });

    return indexOf (assets);
}
} // namespace

TEST (DesignedTexturePayload, AcceptsEveryValidLengthAndRefusesWrongDimensions)
{
    // A 16-byte header plus 64 frames of two 4-byte samples: 16 + 64 * 8 = 528.
    EXPECT_EQ (zunor::encodeTexturePayload (makeStereo (64)).getSize(), 528u);

    // `frames` sets how much audio is really encoded, while `rate` and `storedFrames` are what the
    // header claims. A row can thus make the header and the data disagree.
    struct Case { const char* what; int frames; std::int32_t rate; std::int32_t storedFrames; int extraBytes; juce::String expected; };
    // Each limit is tried on both sides: 64 and 576000 frames load, 63 and 576001 do not. The
    // byte-short row uses 65 frames so that its count stays in range and only the size is wrong.
    // The largest count needs 2147483647 * 8 bytes, which does not fit in 32 bits.
    const Case cases[] {
        { "64 frames", 64, 48000, 64, 0, "loaded" },
        { "576000 frames", 576000, 48000, 576000, 0, "loaded" },
        { "63 frames", 63, 48000, 63, 0, badDimensions },
        { "576001 frames", 576001, 48000, 576001, 0, badDimensions },
        { "44100 Hz", 64, 44100, 64, 0, badDimensions },
        { "one trailing byte", 64, 48000, 64, 1, badDimensions },
        { "one byte short", 65, 48000, 65, -1, badDimensions },
        { "count larger than the frames", 64, 48000, 65, 0, badDimensions },
        { "negative count", 64, 48000, -64, 0, badDimensions },
        { "count whose size wraps", 64, 48000, std::numeric_limits<std::int32_t>::max(), 0, badDimensions },
    };

    for (const auto& c : cases)
    {
        auto payload = zunor::encodeTexturePayload (makeStereo (c.frames));
        // The header holds the rate at byte 8 and the frame count at byte 12. Patching happens
        // before sealing, so the container itself stays genuine and the decoder has to find the
        // fault.
        writeInt32At (payload, 8, c.rate);
        writeInt32At (payload, 12, c.storedFrames);

        if (c.extraBytes > 0)
            payload.append ("\0", 1);
        else if (c.extraBytes < 0)
            payload.setSize (payload.getSize() - 1);

        EXPECT_EQ (readFailure (seal (payload, "texture"), "texture"), c.expected) << c.what;
    }
}

TEST (DesignedTexturePayload, RefusesAForeignOrShortHeader)
{
    auto foreign = zunor::encodeTexturePayload (makeStereo (64));
    // Byte 7 is the last one of the payload's magic, so a comparison that stopped a byte early
    // would accept this header.
    foreign[7] = '2';
    EXPECT_EQ (readFailure (seal (foreign, "texture"), "texture"), badHeader);

    // A payload this short cannot reach the reader inside a container of at
    // least 64 bytes, so the decoder is asked directly.
    juce::AudioBuffer<float> audio;
    // Eight magic bytes, the rate 48000 (0xbb80, low byte first) and three of the four count
    // bytes. All that is present is right, so only the length of 15 can be refused.
    EXPECT_EQ (zunor::decodeTexturePayload ("VQTXPCM1\x80\xbb\0\0\x40\0\0", 15, audio).getErrorMessage(), badHeader);
    EXPECT_EQ (zunor::decodeTexturePayload (nullptr, 0, audio).getErrorMessage(), badHeader);
}

TEST (DesignedTexturePayload, AcceptsFullScaleAndRefusesAnySampleBeyondIt)
{
    struct Case { const char* what; float sample; bool valid; };
    // 1.0000001f rounds to the first float above 1, so the limit is tested at its exact edge. NaN
    // needs its own row because it compares false with everything and would slip past a plain
    // "greater than 1" test.
    const Case cases[] {
        { "1.0", 1.0f, true },
        { "-1.0", -1.0f, true },
        { "1.0000001", 1.0000001f, false },
        { "-1.0000001", -1.0000001f, false },
        { "infinity", std::numeric_limits<float>::infinity(), false },
        { "minus infinity", -std::numeric_limits<float>::infinity(), false },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), false },
    };

    // First left sample, and the right sample of the last frame.
    for (const std::size_t offset : { std::size_t { 16 }, std::size_t { 16 + 8 * 99 + 4 } })
    {
        for (const auto& c : cases)
        {
            // With 100 frames the payload has 816 bytes, so the second offset, 812, is its very
            // last sample; a loop ending one frame or one channel early would miss it.
            auto payload = zunor::encodeTexturePayload (makeStereo (100));
            writeFloatAt (payload, offset, c.sample);
            EXPECT_EQ (readFailure (seal (payload, "texture"), "texture"), c.valid ? juce::String ("loaded") : badSamples)
                << c.what << " at " << offset;
        }
    }
}

TEST (DesignedTextureReader, BuildsTheSourceFromThePayload)
{
    const auto audio = makeStereo (4800);
    const auto container = seal (zunor::encodeTexturePayload (audio), "glass-shimmer");

    // The same container is read twice into separate sources. The second read has no display name
    // and gets the default one, and the ids must differ although the content is identical.
    zunor::SourceAudio first, second;
    ASSERT_TRUE (zunor::readProtectedTexture (container, "glass-shimmer", "Glass Shimmer", first).wasOk());
    ASSERT_TRUE (zunor::readProtectedTexture (container, "glass-shimmer", "", second).wasOk());

    EXPECT_TRUE (sameAudio (first.buffer, audio));
    EXPECT_EQ (first.sampleRate, 48000.0);
    EXPECT_EQ (first.sourceName, "Glass Shimmer");
    EXPECT_EQ (first.protectedAssetId, "glass-shimmer");
    EXPECT_EQ (first.provenanceJson, R"({"type": "designed-granular-texture", "assetId": "glass-shimmer", "revision": 1})");
    EXPECT_EQ (second.sourceName, "Designed texture");
    EXPECT_NE (first.id, second.id);

    // Names are cut to 128 characters and not refused.
    zunor::SourceAudio longName;
    ASSERT_TRUE (zunor::readProtectedTexture (container, "glass-shimmer", juce::String::repeatedString ("n", 200), longName).wasOk());
    EXPECT_EQ (longName.sourceName, juce::String::repeatedString ("n", 128));
}

TEST (DesignedTextureReader, RefusesBadBytesIdsAndContainersInOrder)
{
    const auto genuine = sealedTexture (64, "texture");

    // Zero-filled, so its magic is wrong too. Getting the "invalid" sentence and not the
    // "unsupported" one shows that size is checked before magic.
    juce::MemoryBlock tooShort (63, true);
    // One byte over 8 MiB, with the right magic copied in so that only the length is at fault.
    juce::MemoryBlock tooLong (8388609, true);
    tooLong.copyFrom ("VQATEX01", 0, 8);
    auto foreignMagic = genuine;
    foreignMagic[7] = '2';
    // Exactly 8 MiB with the right magic: it passes the size and magic checks and fails only when
    // opened.
    juce::MemoryBlock largest (8388608, true);
    largest.copyFrom ("VQATEX01", 0, 8);

    struct Case { const char* what; juce::MemoryBlock bytes; juce::String id; juce::String expected; };
    // The id limit shows in the pair of long ids: 81 characters are refused as invalid, while 80
    // pass that check and fail on integrity because the container belongs to "texture".
    const Case cases[] {
        { "63 bytes", tooShort, "texture", invalidTexture },
        { "over 8 MiB", tooLong, "texture", invalidTexture },
        { "empty id", genuine, "", invalidTexture },
        { "upper-case id", genuine, "Texture", invalidTexture },
        { "id with an underscore", genuine, "tex_ture", invalidTexture },
        { "81-character id", genuine, juce::String::repeatedString ("a", 81), invalidTexture },
        { "foreign magic", foreignMagic, "texture", unsupported },
        { "another asset's id", genuine, "texture-2", integrity },
        { "8 MiB of nothing sealed", largest, "texture", integrity },
        { "80-character id of another asset", genuine, juce::String::repeatedString ("a", 80), integrity },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readFailure (c.bytes, c.id), c.expected) << c.what;
}

// Seeded bit flips, byte changes, truncations and extensions anywhere in a
// genuine container: each is refused with one of the reader's sentences, and
// nothing but the unchanged container loads.
TEST (DesignedTextureReader, RefusesEveryDamagedContainer)
{
    const auto audio = makeStereo (200);
    const auto genuine = seal (zunor::encodeTexturePayload (audio), "fuzzed");
    const std::set<juce::String> sentences { invalidTexture, unsupported, integrity };

    // A fixed seed gives the same damage on each run, so the round number printed with a failure
    // is enough to reproduce it.
    std::mt19937 random (20240611u);
    int refused = 0;

    for (int round = 0; round < 400; ++round)
    {
        auto damaged = genuine;
        const auto size = static_cast<int> (genuine.getSize());

        // The rounds split evenly, 100 for each kind of damage. A bit flip, a truncation and an
        // extension always alter the container, but the random byte in case 1 may equal the one it
        // replaces.
        switch (round % 4)
        {
            case 0: damaged[random() % size] ^= static_cast<char> (1 << (random() % 8)); break;
            case 1: damaged[random() % size] = static_cast<char> (random()); break;
            case 2: damaged.setSize (random() % size); break;
            default: damaged.append ("\x01\x02\x03\x04", 1 + random() % 4); break;
        }

        zunor::SourceAudio source;
        const auto result = zunor::readProtectedTexture (damaged, "fuzzed", "", source);

        if (result.failed())
        {
            ++refused;
            EXPECT_EQ (sentences.count (result.getErrorMessage()), 1u) << round << ": " << result.getErrorMessage();
        }
        else
        {
            // A load is legitimate only when case 1 wrote back the byte already there; anything
            // else that loads is a failure.
            EXPECT_EQ (damaged, genuine) << round;
            EXPECT_TRUE (sameAudio (source.buffer, audio)) << round;
        }
    }

    // Leaves room for up to nine such unchanged rounds in 400, while still failing if damaged
    // containers were commonly accepted.
    EXPECT_GT (refused, 390);
}

TEST (DesignedTextureContainer, SealsWithAFreshNonceEachTime)
{
    const auto payload = zunor::encodeTexturePayload (makeStereo (64));
    const auto first = seal (payload, "texture");
    const auto second = seal (payload, "texture");

    // Sealing adds 48 bytes: the 528-byte payload becomes 576. This is also why a 64-byte
    // container is the smallest that can hold a 16-byte payload header.
    EXPECT_EQ (first.getSize(), 8 + 24 + payload.getSize() + 16);
    EXPECT_EQ (std::memcmp (first.getData(), "VQATEX01", 8), 0);
    EXPECT_NE (first, second);

    juce::MemoryBlock opened;
    // The second container is the one opened, so differing bytes are shown to carry the same
    // payload.
    ASSERT_TRUE (zunor::openTextureContainer (second, "texture", opened).wasOk());
    EXPECT_EQ (opened, payload);
}

TEST_F (DesignedTexturesTest, ListsTheIndexInOrderWithNamesCut)
{
    // The raw string is broken up to splice in the long name and id. Unknown keys such as
    // "version" and "colour" must be ignored, and an empty name is allowed.
    writeIndex (R"({"version": 3, "assets": [
        {"id": "glass-shimmer", "name": "Glass Shimmer", "colour": "blue"},
        {"id": "breath-veil", "name": ""},
        {"id": "long-name", "name": ")" + juce::String::repeatedString ("x", 200) + R"("},
        {"id": ")" + juce::String::repeatedString ("z", 80) + R"(", "name": "Longest id"},
        {"id": "missing", "name": "Not on disk"}]})");

    const auto textures = zunor::listDesignedTextures();
    ASSERT_EQ (textures.size(), 5u);
    EXPECT_EQ (textures[0].id, "glass-shimmer");
    EXPECT_EQ (textures[0].name, "Glass Shimmer");
    EXPECT_EQ (textures[0].file, folder.getChildFile ("glass-shimmer.vqtx"));
    EXPECT_EQ (textures[1].name, "");
    EXPECT_EQ (textures[2].name, juce::String::repeatedString ("x", 128));
    EXPECT_EQ (textures[3].id.length(), 80);
    // No asset files exist in this test, so listing builds paths from the ids without looking for
    // the files.
    EXPECT_EQ (textures[4].file, folder.getChildFile ("missing.vqtx"));
}

TEST_F (DesignedTexturesTest, AnUnusableIndexListsNothing)
{
    const auto valid = indexOf ({ { "glass-shimmer", "Glass Shimmer" } });
    // Pads with trailing spaces, which JSON ignores. The text is plain ASCII, so its character
    // count equals its size in bytes.
    const auto padTo = [&valid] (int bytes) { return valid + juce::String::repeatedString (" ", bytes - valid.length()); };

    struct Case { const char* what; juce::String text; std::size_t listed; };
    // One bad entry empties the whole list, even beside a good one. The unclosed brackets fill
    // exactly the permitted 131072 bytes, so size does not refuse them. In the single-quote row, a
    // scan that knows only double quotes takes the quote in '"' as opening a string, falls out of
    // step and sees the 60000 brackets as string content.
    const Case cases[] {
        { "exactly 131072 bytes", padTo (131072), 1 },
        { "131073 bytes", padTo (131073), 0 },
        { "empty file", "", 0 },
        { "not JSON", "assets", 0 },
        { "no assets", R"({"textures": []})", 0 },
        { "assets not an array", R"({"assets": {"id": "glass"}})", 0 },
        { "64 assets", manyAssets (64), 64 },
        { "65 assets", manyAssets (65), 0 },
        { "an upper-case id", indexOf ({ { "glass", "Glass" }, { "Breath", "Breath" } }), 0 },
        { "an 81-character id", indexOf ({ { "glass", "Glass" }, { juce::String::repeatedString ("a", 81), "Long" } }), 0 },
        { "an empty id", indexOf ({ { "glass", "Glass" }, { "", "Empty" } }), 0 },
        { "a number as id", R"({"assets": [{"id": 12, "name": "Twelve"}]})", 0 },
        { "a number as name", R"({"assets": [{"id": "twelve", "name": 12}]})", 0 },
        { "an element that is no object", R"({"assets": [{"id": "glass", "name": "Glass"}, "breath"]})", 0 },
        { "an array nested past any sensible depth", juce::String::repeatedString ("[", 131072), 0 },
        { "single quotes hiding deep brackets from the structural check",
          "{\"a\":'\"',\"assets\":" + juce::String::repeatedString ("[", 60000) + juce::String::repeatedString ("]", 60000) + ",\"c\":'\"'}", 0 },
        { "text after the index", valid + " trailing", 0 },
    };

    for (const auto& c : cases)
    {
        writeIndex (c.text);
        EXPECT_EQ (listedIds().size(), c.listed) << c.what;
    }

    // A missing index behaves like an unusable one: an empty list.
    folder.getChildFile ("index.json").deleteFile();
    EXPECT_TRUE (listedIds().empty());
}

TEST_F (DesignedTexturesTest, LoadsAnAssetFileAndHandsOverItsBytes)
{
    writeIndex (indexOf ({ { "glass-shimmer", "Glass Shimmer" }, { "unnamed", "" } }));
    const auto bytes = sealedTexture (480, "glass-shimmer");
    const auto file = writeAsset ("glass-shimmer.vqtx", bytes);
    const auto unnamed = writeAsset ("unnamed.vqtx", sealedTexture (480, "unnamed"));

    struct Case { juce::File file; const char* displayName; const char* expectedName; };
    // The name comes from the caller if given, then from the index, and falls back to the default
    // when both are empty.
    const Case cases[] {
        { file, "", "Glass Shimmer" },
        { file, "Chosen", "Chosen" },
        { unnamed, "", "Designed texture" },
    };

    for (const auto& c : cases)
    {
        zunor::SourceAudio source;
        std::shared_ptr<const juce::MemoryBlock> fileBytes;
        ASSERT_TRUE (zunor::loadProtectedTexture (c.file, c.displayName, source, fileBytes).wasOk()) << c.file.getFileName();
        EXPECT_EQ (source.sourceName, c.expectedName);
        EXPECT_EQ (source.protectedAssetId, c.file.getFileNameWithoutExtension());
        ASSERT_NE (fileBytes, nullptr);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (c.file.loadFileAsData (onDisk));
        // What is handed over is the sealed file as stored, not the opened payload.
        EXPECT_EQ (*fileBytes, onDisk);
    }
}

TEST_F (DesignedTexturesTest, RefusesMissingLinkedResizedAndRenamedFilesKeepingThePreviousSound)
{
    const auto genuine = writeAsset ("glass-shimmer.vqtx", sealedTexture (480, "glass-shimmer"));
    // Bytes sealed for one asset under another's file name: the file is readable, but the id taken
    // from its name no longer fits.
    const auto renamed = writeAsset ("breath-veil.vqtx", sealedTexture (480, "glass-shimmer"));
    const auto link = folder.getChildFile ("linked.vqtx");
    // The target is a genuine texture, but the link's name differs from the sealed id. Following
    // it would give the integrity sentence, so the "missing or invalid" text shows the link itself
    // was refused.
    ASSERT_TRUE (genuine.createSymbolicLink (link, false));
    const auto tooShort = writeAsset ("short.vqtx", juce::MemoryBlock (63, true));
    const auto tooLong = writeAsset ("long.vqtx", juce::MemoryBlock (8388609, true));
    // Sealing accepts the id "Glass"; it is the reader that refuses upper case.
    const auto upperCase = writeAsset ("Glass.vqtx", sealedTexture (480, "Glass"));

    struct Case { juce::File file; juce::String expected; };
    const Case cases[] {
        { folder.getChildFile ("missing.vqtx"), "Protected texture is missing or invalid." },
        { link, "Protected texture is missing or invalid." },
        { tooShort, "Protected texture is missing or invalid." },
        { tooLong, "Protected texture is missing or invalid." },
        { renamed, integrity },
        { upperCase, invalidTexture },
    };

    const auto keptBytes = std::make_shared<const juce::MemoryBlock> ("kept", 4);

    for (const auto& c : cases)
    {
        auto source = previousSound();
        const auto id = source.id;
        auto fileBytes = keptBytes;

        EXPECT_EQ (zunor::loadProtectedTexture (c.file, "Name", source, fileBytes).getErrorMessage(), c.expected) << c.file.getFileName();
        expectUnchanged (source, id);
        // Compares pointers, not contents, so even an equal copy would fail: the caller's shared
        // bytes must not be touched on failure.
        EXPECT_EQ (fileBytes, keptBytes);
    }
}
