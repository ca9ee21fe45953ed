/*
 * Writes a short tone in several audio formats, damages copies of those files in five ways and
 * imports each copy. A successful import must pass expectUsable, which checks the decoded audio
 * and the WAV bytes kept with it. A refusal must give a known sentence and leave the slot as it
 * was. All randomness comes from one generator handed through the helpers, so the number and order
 * of draws decide which cases are met.
 */
#include "state/SourceImport.h"

#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Damaged copies of valid files, made by a seeded generator so that every
// run meets the same cases. Each import must either give usable audio or
// refuse with one of the import's sentences and leave the slot alone.
namespace zunor
{
namespace
{
// Looked up by exact text, so a sentence that is added to the import or reworded there has to be
// changed here too.
const std::set<std::string> importSentences {
    "Choose a supported audio file, such as WAV, AIFF or FLAC.",
    "Choose audio with a sample rate between 8 and 192 kHz.",
    "Choose a mono or stereo audio file.",
    "Choose a source of up to 30 seconds. Trim longer recordings before importing.",
    "The audio file could not be decoded.",
    "The source contains invalid audio samples.",
    "The source contains only silence.",
    "The source could not be embedded in the preset.",
};

struct Base
{
    // Includes the dot. It selects the field that declareLength overwrites and names the damaged
    // copy.
    juce::String extension;
    juce::MemoryBlock bytes;
};

// The four bytes after each of these tags: a chunk size in RIFF and AIFF
// files, header fields in FLAC and Ogg files.
std::vector<size_t> sizeFieldOffsets (const juce::MemoryBlock& bytes)
{
    static const char* const tags[] = { "RIFF", "WAVE", "fmt ", "data", "JUNK", "LIST", "FORM", "COMM", "SSND", "fLaC", "OggS" };
    std::vector<size_t> offsets;
    const auto* data = static_cast<const char*> (bytes.getData());

    // Stopping 8 bytes before the end leaves room for a tag and the four bytes after it. A block
    // shorter than 8 bytes gives no offsets, which the caller must allow for. A tag that happens
    // to occur in the audio data counts as well.
    for (size_t i = 0; i + 8 <= bytes.getSize() && i < 512; ++i)
        for (const auto* tag : tags)
            if (std::memcmp (data + i, tag, 4) == 0)
                offsets.push_back (i + 4);

    return offsets;
}

// Writes fewer than four bytes at the end of the block instead of growing it. For example,
// 0x00010000 is stored as 00 01 00 00 in big-endian order and as 00 00 01 00 in little-endian
// order.
void putInt (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value, bool bigEndian)
{
    for (size_t i = 0; i < 4 && offset + i < bytes.getSize(); ++i)
    {
        const auto shift = bigEndian ? (3 - i) * 8 : i * 8;
        bytes[offset + i] = static_cast<char> ((value >> shift) & 0xff);
    }
}

// Half of the draws take a limit value, such as zero or the largest signed number, which plain
// random bits would hardly ever hit. The bound 8 must equal the length of the table.
juce::uint32 awkwardValue (juce::Random& random)
{
    static const juce::uint32 values[] = { 0u, 1u, 3u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffff0u, 0x00010000u };
    return random.nextBool() ? values[random.nextInt (8)] : static_cast<juce::uint32> (random.nextInt());
}

// Sets the declared length: the WAV data size, the AIFF frame count or the
// FLAC total sample count.
void declareLength (juce::MemoryBlock& bytes, const juce::String& extension, juce::Random& random)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto value = awkwardValue (random);

    for (size_t i = 0; i + 16 <= bytes.getSize() && i < 512; ++i)
    {
        if (extension == ".wav" && std::memcmp (data + i, "data", 4) == 0)
        {
            putInt (bytes, i + 4, value, false);
            return;
        }

        if (extension == ".aif" && std::memcmp (data + i, "COMM", 4) == 0)
        {
            // In an AIFF COMM chunk the frame count follows the tag (4 bytes), the chunk size (4)
            // and the channel count (2), hence the offset of 10. The loop bound of 16 covers these
            // 14 bytes.
            putInt (bytes, i + 10, value, true);
            return;
        }
    }

    // The last byte written is 25, so more than 26 bytes is enough. An Ogg file meets none of the
    // branches and stays as it was.
    if (extension == ".flac" && bytes.getSize() > 26)
    {
        // The 36-bit count ends the STREAMINFO word that starts at byte 18.
        bytes[21] = static_cast<char> ((bytes[21] & 0xf0) | (random.nextBool() ? 0x0f : 0x00));
        // These are the low 32 bits; the line above set the top four. With 0x0f there and
        // 0xffffffff here, the file declares 68719476735 samples.
        putInt (bytes, 22, value, true);
    }
}

// Works on a copy, because the same base is damaged again in later rounds. The base must not be
// empty, as nextInt needs a bound above zero.
juce::MemoryBlock damaged (const Base& base, int kind, juce::Random& random)
{
    auto bytes = base.bytes;
    const auto size = static_cast<int> (bytes.getSize());

    switch (kind)
    {
        case 0: // cut, mostly inside the header
        {
            // Either draw is below size, so at least one byte is lost. The cut can also be 0,
            // which leaves nothing.
            const auto cut = random.nextBool() ? random.nextInt (juce::jmin (size, 160)) : random.nextInt (size);
            bytes.setSize (static_cast<size_t> (cut));
            break;
        }
        case 1: // wrong chunk or block sizes
        {
            const auto offsets = sizeFieldOffsets (bytes);

            // Makes one or two writes, and none if no tag was found. The byte order is random too,
            // so a value may land reversed for its format.
            for (int n = 1 + random.nextInt (2); --n >= 0 && ! offsets.empty();)
                putInt (bytes, offsets[(size_t) random.nextInt ((int) offsets.size())], awkwardValue (random), random.nextBool());

            break;
        }
        case 2: // a declared length the data does not have
            declareLength (bytes, base.extension, random);
            break;
        case 3: // flips anywhere
            // The mask runs from 1 to 255 and never is 0, so each single flip really changes its
            // byte.
            for (int n = 1 + random.nextInt (8); --n >= 0;)
                bytes[(size_t) random.nextInt (size)] ^= static_cast<char> (1 + random.nextInt (255));
            break;
        default: // flips in the header
            for (int n = 1 + random.nextInt (4); --n >= 0;)
                bytes[(size_t) random.nextInt (juce::jmin (size, 96))] ^= static_cast<char> (1 + random.nextInt (255));
            break;
    }

    return bytes;
}

void expectUsable (const SourceSlot& slot, const std::string& label)
{
    ASSERT_NE (slot.audio, nullptr) << label;
    ASSERT_NE (slot.fileBytes, nullptr) << label;

    const auto& audio = *slot.audio;
    const auto channels = audio.buffer.getNumChannels();
    const auto frames = audio.buffer.getNumSamples();

    EXPECT_TRUE (channels == 1 || channels == 2) << label;
    EXPECT_GE (audio.sampleRate, 8000.0) << label;
    EXPECT_LE (audio.sampleRate, 192000.0) << label;
    EXPECT_GE (frames, 16) << label;
    // At 48000 Hz this allows 1440000 frames. The limit follows the rate of the decoded file,
    // which the damage may have altered.
    EXPECT_LE (frames, 30.0 * audio.sampleRate) << label;

    bool heard = false;

    for (int channel = 0; channel < channels; ++channel)
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto sample = audio.buffer.getSample (channel, i);
            ASSERT_TRUE (std::isfinite (sample)) << label;
            // One flag for both channels: a stereo source with one silent channel still counts as
            // heard.
            heard = heard || std::abs (sample) > 1.0e-8f;
        }
    }

    EXPECT_TRUE (heard) << label;

    // The kept bytes must open as WAV whatever format was imported, and must agree with the
    // decoded audio in length and channels.
    auto reader = testaudio::readerForWav (*slot.fileBytes);
    ASSERT_NE (reader, nullptr) << label;
    EXPECT_EQ (reader->lengthInSamples, frames) << label;
    EXPECT_EQ (static_cast<int> (reader->numChannels), channels) << label;
}

TEST (SourceImportFuzz, DamagedFilesGiveUsableAudioOrASentence)
{
    testaudio::TemporaryFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    struct Source
    {
        const char* extension;
        int channels;
        int frames;
        int bits;
    };

    const Source sources[] = {
        { ".wav", 2, 600, 16 },
        { ".wav", 1, 600, 32 },
        { ".aif", 2, 600, 24 },
        { ".flac", 2, 3000, 16 },
        { ".ogg", 1, 3000, 32 },
    };

    std::vector<Base> bases;

    for (const auto& source : sources)
    {
        const auto file = folder.file (juce::String ("base") + source.extension);
        ASSERT_TRUE (testaudio::writeAudioFile (file, testaudio::tone (source.channels, source.frames), 48000.0, source.bits));
        bases.push_back ({ source.extension, testaudio::bytesOf (file) });
    }

    SourceSlot untouched;
    // Not null, so that clearing the audio is noticed as well as replacing it.
    untouched.audio = std::make_shared<const SourceAudio>();
    untouched.palette = 5;

    // The sequence runs on through all rounds and bases. Adding a base or one more draw changes
    // every case after it.
    juce::Random random (20240611);
    int loaded = 0;
    int refused = 0;

    for (int round = 0; round < 80; ++round)
    {
        for (size_t b = 0; b < bases.size(); ++b)
        {
            // 80 rounds give each base 16 copies of each of the five kinds, 400 imports in all.
            // Kind 4 is handled by the default branch of damaged.
            const auto kind = round % 5;
            const auto bytes = damaged (bases[b], kind, random);
            const auto label = "base " + std::to_string (b) + ", round " + std::to_string (round) + ", kind " + std::to_string (kind);

            const auto file = folder.file ("damaged" + bases[b].extension);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << label;

            // Starts from a new copy each time, so audio loaded from an earlier file cannot hide a
            // failed import.
            auto slot = untouched;
            const auto result = importSourceAudioFile (file, formats, {}, slot);

            if (result.wasOk())
            {
                ++loaded;
                expectUsable (slot, label);
            }
            else
            {
                ++refused;
                EXPECT_EQ (importSentences.count (result.getErrorMessage().toStdString()), 1u)
                    << label << ": " << result.getErrorMessage();
                EXPECT_EQ (slot.audio, untouched.audio) << label;
                EXPECT_EQ (slot.fileBytes, nullptr) << label;
                EXPECT_EQ (slot.palette, 5) << label;
            }
        }
    }

    // Both outcomes must have been met, or the damage says nothing.
    EXPECT_GT (loaded, 0);
    EXPECT_GT (refused, 0);
}
} // namespace
} // namespace zunor
