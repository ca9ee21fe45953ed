/*
 * Drives the import of audio from three sides: decoding a reader into a SourceAudio, encoding a
 * SourceAudio as WAV bytes, and importing a file on disk into a SourceSlot. The decoding tests use
 * an in-memory reader whose public fields can be set to extremes, while the file tests write real
 * files into a temporary folder and share one fixture slot between the imports of a test. Expected
 * outcomes are compared as message text, where an empty string means success. Failed decodes and
 * imports must leave their target as it was, so several tests fill the target first and look at it
 * afterwards.
 */
#include "state/SourceImport.h"

#include "state/SourceProvenance.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace zunor
{
namespace
{
// A NaN compares false with both ends of a range, so a check written as "below minimum or above
// maximum" would let it through. The rate and sample tests use these values to catch that.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();

// The texts are spelled out here rather than taken from the code under test, so a change of
// wording there fails these tests until both agree.
constexpr const char* rateMessage = "Choose audio with a sample rate between 8 and 192 kHz.";
constexpr const char* channelMessage = "Choose a mono or stereo audio file.";
// Expected for sources that are too short as well, such as 0 or 15 frames, although the wording
// speaks of long ones.
constexpr const char* lengthMessage = "Choose a source of up to 30 seconds. Trim longer recordings before importing.";
// Means that a reader was opened but its samples could not be had. A file that no reader opens
// gives unsupportedMessage instead.
constexpr const char* decodeMessage = "The audio file could not be decoded.";
constexpr const char* invalidMessage = "The source contains invalid audio samples.";
constexpr const char* silenceMessage = "The source contains only silence.";
constexpr const char* unsupportedMessage = "Choose a supported audio file, such as WAV, AIFF or FLAC.";

// Serves a buffer as a reader would, so that rates, layouts and lengths no
// file format allows can be given too.
class BufferReader final : public juce::AudioFormatReader
{
public:
    // The base class gets a null stream because the samples come from memory. The public fields
    // start out matching the buffer, and a test may then change them to declare something the
    // buffer does not hold.
    BufferReader (juce::AudioBuffer<float> audio, double rate)
        : juce::AudioFormatReader (nullptr, "Test buffer"),
          samples (std::move (audio))
    {
        sampleRate = rate;
        numChannels = static_cast<unsigned int> (samples.getNumChannels());
        lengthInSamples = samples.getNumSamples();
        bitsPerSample = 32;
        // With this flag set, callers take the 32-bit words written by readSamples as floats,
        // which is why the int pointers are reinterpreted there.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destination, int destinationChannels, int offset,
                      juce::int64 start, int count) override
    {
        // Fails before touching the destination, as a damaged file might, while the declared rate,
        // channels and length still look valid.
        if (failReads)
            return false;

        for (int channel = 0; channel < destinationChannels; ++channel)
        {
            // The reader interface allows null entries for channels the caller does not want.
            if (destination[channel] == nullptr)
                continue;

            auto* out = reinterpret_cast<float*> (destination[channel]) + offset;

            for (int i = 0; i < count; ++i)
            {
                // The sum is kept in 64 bits because a test may declare a length far beyond the
                // int range. The cast to int below happens only once the index is known to lie
                // inside the buffer.
                const auto index = start + i;
                // Frames and channels beyond the buffer read as zero. A test can thus declare 64
                // frames over a 4-frame buffer without reading out of bounds.
                out[i] = channel < samples.getNumChannels() && index < samples.getNumSamples()
                           ? samples.getSample (channel, static_cast<int> (index))
                           : 0.0f;
            }
        }

        return true;
    }

    bool failReads = false;

private:
    juce::AudioBuffer<float> samples;
};

// For tests that keep the reader and source, either to change the reader between calls or to
// inspect the source afterwards.
juce::Result decode (BufferReader& reader, SourceAudio& source)
{
    return decodeSourceAudio (reader, source);
}

// For tests that need just the verdict. The message of a successful juce::Result is empty, so ""
// in the case tables stands for acceptance.
juce::String decodeMessageFor (juce::AudioBuffer<float> audio, double rate)
{
    BufferReader reader (std::move (audio), rate);
    SourceAudio source;
    return decodeSourceAudio (reader, source).getErrorMessage();
}

TEST (SourceDecoding, ReadsEveryFrameAndTheRate)
{
    const auto audio = testaudio::tone (2, 300, 0.7f);
    BufferReader reader (audio, 22050.0);
    SourceAudio source;

    ASSERT_TRUE (decode (reader, source).wasOk());
    EXPECT_EQ (source.sampleRate, 22050.0);
    ASSERT_EQ (source.buffer.getNumChannels(), 2);
    ASSERT_EQ (source.buffer.getNumSamples(), 300);

    // Compares exactly, without a tolerance: decoding float input must not scale, dither or
    // resample it.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (source.buffer.getSample (channel, i), audio.getSample (channel, i));
}

TEST (SourceDecoding, SampleRateLimits)
{
    struct Case
    {
        double rate;
        const char* message;
    };

    // Both ends are accepted, and 192000.5 shows that the rate is compared without rounding it to
    // a whole number first.
    const Case cases[] = {
        { 7999.0, rateMessage },
        { 8000.0, "" },
        { 192000.0, "" },
        { 192000.5, rateMessage },
        { 0.0, rateMessage },
        { -48000.0, rateMessage },
        { nan, rateMessage },
        { std::numeric_limits<double>::infinity(), rateMessage },
    };

    // 64 frames is an accepted length at the accepted rates, so the rate alone decides each
    // result.
    for (const auto& c : cases)
        EXPECT_EQ (decodeMessageFor (testaudio::tone (1, 64), c.rate), c.message) << c.rate;
}

TEST (SourceDecoding, ChannelLimits)
{
    for (const int channels : { 1, 2 })
        EXPECT_EQ (decodeMessageFor (testaudio::tone (channels, 64), 48000.0), "") << channels;

    // Zero channels is refused with the same message as too many.
    for (const int channels : { 0, 3, 8 })
        EXPECT_EQ (decodeMessageFor (testaudio::tone (channels, 64), 48000.0), channelMessage) << channels;
}

TEST (SourceDecoding, LengthLimits)
{
    struct Case
    {
        int frames;
        double rate;
        const char* message;
    };

    // The upper limit is time, not a frame count: 30 s is 44100 * 30 = 1323000 frames at 44.1 kHz
    // but 8000 * 30 = 240000 at 8 kHz, and one frame more is refused. The lower limit is a count
    // of 16 frames.
    const Case cases[] = {
        { 0, 48000.0, lengthMessage },
        { 15, 48000.0, lengthMessage },
        { 16, 48000.0, "" },
        { 1323000, 44100.0, "" },
        { 1323001, 44100.0, lengthMessage },
        { 240000, 8000.0, "" },
        { 240001, 8000.0, lengthMessage },
    };

    for (const auto& c : cases)
        EXPECT_EQ (decodeMessageFor (testaudio::tone (1, c.frames, 0.5f, c.rate), c.rate), c.message) << c.frames;
}

TEST (SourceDecoding, ALengthNoBufferCouldHoldIsRefusedBeforeReading)
{
    BufferReader reader (testaudio::tone (2, 64), 48000.0);
    SourceAudio source;

    // The buffer stays at 64 good frames, so the refusal can rest only on the declared length. The
    // values cover a negative length, 2^40 and the largest 64-bit number, which an allocation
    // sized from the declaration could not serve.
    for (const juce::int64 declared : { juce::int64 (-1), juce::int64 (1) << 40, std::numeric_limits<juce::int64>::max() })
    {
        reader.lengthInSamples = declared;
        EXPECT_EQ (decode (reader, source).getErrorMessage(), lengthMessage) << declared;
    }
}

TEST (SourceDecoding, ChecksComeInTheirOrder)
{
    // Wrong in three ways at once: 4000 Hz, 3 channels and 4 frames. Each step below mends the
    // fault just reported and expects the next one, which pins the order rate, channels, length,
    // read.
    BufferReader reader (testaudio::tone (3, 4), 4000.0);
    SourceAudio source;
    EXPECT_EQ (decode (reader, source).getErrorMessage(), rateMessage);

    reader.sampleRate = 48000.0;
    EXPECT_EQ (decode (reader, source).getErrorMessage(), channelMessage);

    reader.numChannels = 2;
    // Set while the length is still 4, so the length message shows that a failing read does not
    // come before the length check.
    reader.failReads = true;
    EXPECT_EQ (decode (reader, source).getErrorMessage(), lengthMessage);

    // Now the declaration is acceptable and the failing read is the one fault left.
    reader.lengthInSamples = 64;
    EXPECT_EQ (decode (reader, source).getErrorMessage(), decodeMessage);
}

TEST (SourceDecoding, SampleValues)
{
    struct Case
    {
        const char* what;
        int channels;
        float background;
        // A spot of -1 leaves the background as it is; otherwise this is the frame that receives
        // spotValue.
        int spot;
        float spotValue;
        const char* message;
    };

    // Silence is judged by magnitude with 1e-8 itself still counted as silent, so -1e-8 throughout
    // is refused while a single 2e-8 or -2e-8 is enough to pass. A NaN among zeros gives the
    // invalid message, so bad values take precedence over silence.
    const Case cases[] = {
        { "all at 1e-9", 2, 1.0e-9f, -1, 0.0f, silenceMessage },
        { "all zero", 1, 0.0f, -1, 0.0f, silenceMessage },
        { "all at the threshold", 2, -1.0e-8f, -1, 0.0f, silenceMessage },
        { "one at 2e-8", 2, 1.0e-9f, 40, 2.0e-8f, "" },
        { "one at -2e-8 in the last frame", 2, 0.0f, 63, -2.0e-8f, "" },
        { "one NaN among loud samples", 2, 0.9f, 17, nanf, invalidMessage },
        { "one NaN in silence", 1, 0.0f, 5, nanf, invalidMessage },
        { "one infinity", 2, 0.5f, 63, inff, invalidMessage },
        { "one negative infinity", 1, 0.5f, 0, -inff, invalidMessage },
    };

    for (const auto& c : cases)
    {
        auto audio = testaudio::filled (c.channels, 64, c.background);

        // The spot goes into the last channel, so a stereo case fails if only the first channel is
        // scanned. Frame 63 does the same for the end of the 64-frame buffer.
        if (c.spot >= 0)
            audio.setSample (c.channels - 1, c.spot, c.spotValue);

        EXPECT_EQ (decodeMessageFor (std::move (audio), 48000.0), c.message) << c.what;
    }
}

TEST (SourceDecoding, AFailureLeavesTheSourceAsItWas)
{
    // Silence can be recognised only after the samples have been read, which makes this a late
    // failure: the new audio must be held apart from the source until it has passed.
    BufferReader reader (testaudio::filled (2, 64, 0.0f), 44100.0);
    SourceAudio source;
    // Rate, channel count, length and value all differ from the reader's, so even a partial
    // overwrite would show.
    source.sampleRate = 32000.0;
    source.buffer = testaudio::filled (1, 10, 0.25f);

    ASSERT_EQ (decode (reader, source).getErrorMessage(), silenceMessage);
    EXPECT_EQ (source.sampleRate, 32000.0);
    EXPECT_EQ (source.buffer.getNumChannels(), 1);
    EXPECT_EQ (source.buffer.getNumSamples(), 10);
    EXPECT_EQ (source.buffer.getSample (0, 9), 0.25f);
}

TEST (SourceEmbedding, IsAFloatWavOfEveryFrameWithoutMetadata)
{
    SourceAudio source;
    source.sampleRate = 44100.0;
    source.buffer = testaudio::tone (2, 777, 0.6f);
    // The last sample of the last channel lies above full scale. An integer format would clip 1.5
    // to 1.0, so its return proves both the float encoding and that the final frame is written.
    source.buffer.setSample (1, 776, 1.5f);

    // The block starts with old bytes to check that encoding replaces them. Appending would leave
    // three stray bytes ahead of the RIFF header.
    juce::MemoryBlock wav ("old", 3);
    ASSERT_TRUE (encodeSourceWav (source, wav).wasOk());

    auto reader = testaudio::readerForWav (wav);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    ASSERT_EQ (reader->lengthInSamples, 777);
    EXPECT_EQ (reader->metadataValues.size(), 0);

    juce::AudioBuffer<float> back (2, 777);
    ASSERT_TRUE (reader->read (back.getArrayOfWritePointers(), 2, 0, 777));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 777; ++i)
            ASSERT_EQ (back.getSample (channel, i), source.buffer.getSample (channel, i));
}

TEST (SourceEmbedding, ASourceNoWavCanHoldIsRefused)
{
    SourceAudio empty;
    juce::MemoryBlock wav ("old", 3);

    // Unlike a failed decode, a failed encode does not keep the earlier output: the old bytes must
    // be gone, so they cannot be taken for this source.
    EXPECT_EQ (encodeSourceWav (empty, wav).getErrorMessage(), "The source could not be embedded in the preset.");
    EXPECT_TRUE (wav.isEmpty());
}

// GoogleTest builds a new fixture for each test, so a test starts with an untouched slot, while
// imports within one test follow each other into the same slot.
class SourceFileImport : public testing::Test
{
protected:
    SourceFileImport() { formats.registerBasicFormats(); }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        auto file = folder.file (name);
        // An EXPECT rather than an ASSERT, because GoogleTest's fatal assertions return without a
        // value and cannot be used in a function that returns a File.
        EXPECT_TRUE (testaudio::writeAudioFile (file, audio, rate, bits)) << name;
        return file;
    }

    // Empty provenance is valid and means that none was given. The result lands in the fixture's
    // slot, replacing what an earlier successful import put there.
    juce::Result import (const juce::File& file, const juce::String& provenance = {})
    {
        return importSourceAudioFile (file, formats, provenance, slot);
    }

    juce::AudioFormatManager formats;
    testaudio::TemporaryFolder folder;
    SourceSlot slot;
};

TEST_F (SourceFileImport, FillsAnImportedSlotWhoseBytesHoldTheSameAudio)
{
    // Rounding to 24 bits changes the tone slightly, so the test compares the slot's audio with
    // the slot's own bytes and not with the tone it wrote.
    const auto file = write ("Cave drip.flac", testaudio::tone (2, 4800, 0.5f), 48000.0, 24);

    ASSERT_TRUE (import (file).wasOk());
    ASSERT_NE (slot.audio, nullptr);
    ASSERT_NE (slot.fileBytes, nullptr);
    EXPECT_EQ (slot.palette, -1);
    EXPECT_EQ (slot.seed, 7419u);
    EXPECT_EQ (slot.generation, 1);
    EXPECT_EQ (slot.audio->sourceName, "Cave drip.flac");
    EXPECT_TRUE (slot.audio->provenanceJson.isEmpty());
    EXPECT_EQ (slot.audio->sampleRate, 48000.0);
    ASSERT_EQ (slot.audio->buffer.getNumChannels(), 2);
    ASSERT_EQ (slot.audio->buffer.getNumSamples(), 4800);

    // The file was FLAC, yet the bytes are opened as WAV: the slot carries a float encoding of the
    // decoded audio, not a copy of the file.
    auto reader = testaudio::readerForWav (*slot.fileBytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    ASSERT_EQ (reader->lengthInSamples, 4800);

    juce::AudioBuffer<float> back (2, 4800);
    ASSERT_TRUE (reader->read (back.getArrayOfWritePointers(), 2, 0, 4800));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (back.getSample (channel, i), slot.audio->buffer.getSample (channel, i));
}

TEST_F (SourceFileImport, EveryBasicFormatLoads)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int bits;
    };

    // Ogg is lossy, so the loop compares channels, rate and name but not samples.
    const Case cases[] = {
        { "mono.wav", 1, 44100.0, 16 },
        { "stereo float.wav", 2, 96000.0, 32 },
        { "stereo.aif", 2, 48000.0, 24 },
        { "mono.flac", 1, 8000.0, 16 },
        { "stereo.ogg", 2, 44100.0, 32 },
    };

    for (const auto& c : cases)
    {
        // A tenth of a second at each rate, for example 800 frames at 8 kHz and 9600 at 96 kHz,
        // well inside the length limits.
        const auto frames = static_cast<int> (c.rate / 10.0);
        // Stops at the first failure, since a refused import leaves the slot alone and the checks
        // below would read the previous case's audio, or a null pointer in the first case.
        ASSERT_TRUE (import (write (c.name, testaudio::tone (c.channels, frames, 0.5f, c.rate), c.rate, c.bits)).wasOk()) << c.name;
        EXPECT_EQ (slot.audio->buffer.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ (slot.audio->sampleRate, c.rate) << c.name;
        EXPECT_EQ (slot.audio->sourceName, c.name);
    }
}

TEST_F (SourceFileImport, FileLimits)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        double rate;
        int bits;
        const char* message;
    };

    auto withNaN = testaudio::tone (2, 480, 0.9f);
    withNaN.setSample (1, 100, nanf);

    // Repeats the decoder's limits through real files. The quiet and NaN rows need 32 bits: a
    // 24-bit step is about 1.2e-7, so 2e-8 would be rounded to zero, and an integer sample cannot
    // express NaN.
    const Case cases[] = {
        { "15 frames.wav", testaudio::tone (1, 15), 48000.0, 16, lengthMessage },
        { "16 frames.wav", testaudio::tone (1, 16), 48000.0, 16, "" },
        { "30 seconds.wav", testaudio::tone (1, 1323000, 0.5f, 44100.0), 44100.0, 16, "" },
        { "30 seconds and a frame.wav", testaudio::tone (1, 1323001, 0.5f, 44100.0), 44100.0, 16, lengthMessage },
        { "quiet.wav", testaudio::filled (2, 480, 1.0e-9f), 48000.0, 32, silenceMessage },
        { "barely heard.wav", [] { auto a = testaudio::filled (2, 480, 1.0e-9f); a.setSample (0, 3, 2.0e-8f); return a; }(), 48000.0, 32, "" },
        { "one NaN.wav", withNaN, 48000.0, 32, invalidMessage },
        { "silent.flac", testaudio::filled (1, 480, 0.0f), 48000.0, 16, silenceMessage },
        { "four channels.wav", testaudio::tone (4, 480), 48000.0, 16, channelMessage },
        { "slow.wav", testaudio::tone (1, 480), 4000.0, 16, rateMessage },
        { "fast.flac", testaudio::tone (1, 480), 384000.0, 16, rateMessage },
    };

    for (const auto& c : cases)
        EXPECT_EQ (import (write (c.name, c.audio, c.rate, c.bits)).getErrorMessage(), c.message) << c.name;
}

TEST_F (SourceFileImport, FilesNoReaderAcceptsAreRefused)
{
    auto text = folder.file ("notes.txt");
    text.replaceWithText ("not audio");

    auto fakeWav = folder.file ("fake.wav");
    fakeWav.replaceWithText ("RIFF but not really a wave file at all");

    // Covers an unknown extension, a known extension with contents that do not parse, and a file
    // that does not exist. The same message is expected for all three.
    const juce::File files[] = { text, fakeWav, folder.file ("missing.wav") };

    for (const auto& file : files)
        EXPECT_EQ (import (file).getErrorMessage(), unsupportedMessage) << file.getFileName();
}

// The framework's PCM readers open these widths but cannot copy their samples.
TEST_F (SourceFileImport, SampleWidthsTheReaderCannotCopyAreNotDecoded)
{
    // A canonical 44-byte header with its width fields replaced.
    const auto wavWithWidth = [this] (int bits, int channels) {
        juce::MemoryOutputStream out;
        // Stereo makes the odd widths fill whole bytes: 2 * 12 / 8 = 3 and 2 * 20 / 8 = 5. A mono
        // 12-bit frame would be cut from 1.5 bytes to 1.
        const int blockAlign = channels * bits / 8;
        // 64 frames is an accepted length, so it cannot be the reason for a refusal.
        const int dataBytes = 64 * blockAlign;
        out.write ("RIFF", 4);
        // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8
        // for the data header make 36, plus the samples. MemoryOutputStream's writeInt is
        // little-endian, as WAV requires.
        out.writeInt (36 + dataBytes);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (static_cast<short> (channels));
        out.writeInt (48000);
        out.writeInt (48000 * blockAlign);
        out.writeShort (static_cast<short> (blockAlign));
        out.writeShort (static_cast<short> (bits));
        out.write ("data", 4);
        out.writeInt (dataBytes);
        // The fill must not be zero, or the 16-bit control would be refused as silent. As 16-bit
        // samples, 0x5555 is 21845, about 0.67 of full scale.
        out.writeRepeatedByte (0x55, static_cast<size_t> (dataBytes));
        auto file = folder.file ("width " + juce::String (bits) + ".wav");
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };

    // Without SSND the frame count stands while the frame size is zero; with
    // it the reader counts no frames at all, which is no reason of length.
    const auto aiffWithWidth = [this] (int bits, bool withSoundData = false) {
        // 64 mono frames of 16 bits, matching the frame count written into COMM.
        constexpr int soundBytes = 128;
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        // Counts the AIFF tag, the COMM header and its 18-byte body, 30 in all. With sound it adds
        // the SSND header, its two leading fields and 128 bytes, giving 174. AIFF is big-endian,
        // hence the different write calls.
        out.writeIntBigEndian (4 + 8 + 18 + (withSoundData ? 8 + 8 + soundBytes : 0));
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);
        out.writeIntBigEndian (64);
        out.writeShortBigEndian (static_cast<short> (bits));
        const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        out.write (rate48k, sizeof (rate48k));

        if (withSoundData)
        {
            out.write ("SSND", 4);
            // The chunk size includes the offset and block size fields, both zero, that precede
            // the samples.
            out.writeIntBigEndian (8 + soundBytes);
            out.writeIntBigEndian (0);
            out.writeIntBigEndian (0);
            out.writeRepeatedByte (0x55, soundBytes);
        }

        // Width 0 is written both with and without sound, so the suffix keeps the two files apart.
        auto file = folder.file ("width " + juce::String (bits) + (withSoundData ? " with sound" : "") + ".aif");
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };

    EXPECT_EQ (import (wavWithWidth (12, 2)).getErrorMessage(), decodeMessage);
    EXPECT_EQ (import (wavWithWidth (20, 2)).getErrorMessage(), decodeMessage);
    EXPECT_EQ (import (aiffWithWidth (4)).getErrorMessage(), decodeMessage);
    EXPECT_EQ (import (aiffWithWidth (0)).getErrorMessage(), decodeMessage);
    EXPECT_EQ (import (aiffWithWidth (0, true)).getErrorMessage(), decodeMessage);
    // The two 16-bit files come from the same builders and load, which shows that the refusals
    // above are due to the width and not to a malformed header.
    EXPECT_EQ (import (aiffWithWidth (16, true)).getErrorMessage(), "");
    EXPECT_EQ (import (wavWithWidth (16, 1)).getErrorMessage(), "");
}

TEST_F (SourceFileImport, TheProvenanceNamesTheSourceAndRecordsTheFile)
{
    const auto file = write ("take 3.wav", testaudio::tone (1, 480), 48000.0, 16);

    // The doubled backslashes reach the parser as JSON escapes for a tab and a newline. The tab
    // inside the name becomes a space, the ends are trimmed, and the result is used in place of
    // the file name.
    ASSERT_TRUE (import (file, "{\"name\": \"  Field\\trecording\\n\", \"type\": \"user\"}").wasOk());
    EXPECT_EQ (slot.audio->sourceName, "Field recording");

    // Parsed before comparing, so that the test does not depend on key order or spacing in the
    // stored text.
    const auto provenance = parseProvenance (slot.audio->provenanceJson);
    EXPECT_EQ (provenance.getProperty ("type", {}), juce::var ("user"));
    EXPECT_EQ (provenance.getProperty ("import_file_name", {}), juce::var ("take 3.wav"));
    EXPECT_EQ (provenance.getProperty ("import_file_path", {}), juce::var (file.getFullPathName()));
}

TEST_F (SourceFileImport, AFailureLeavesTheSlotAsItWas)
{
    const auto loud = write ("loud.wav", testaudio::tone (1, 480), 48000.0, 16);
    ASSERT_TRUE (import (loud).wasOk());
    // A copy of the slot to compare against. Its audio and fileBytes are pointers, so the equality
    // checks below ask for the very same objects, not equal contents.
    const auto before = slot;

    const auto quiet = write ("quiet.wav", testaudio::filled (1, 480, 0.0f), 48000.0, 16);

    EXPECT_EQ (import (quiet).getErrorMessage(), silenceMessage);
    // The audio is the file that loaded before, so the provenance alone causes this refusal. With
    // the silent file and the missing one, it covers failures at three different stages.
    EXPECT_EQ (import (loud, "[]").getErrorMessage(), "Source provenance must be a valid JSON object.");
    EXPECT_EQ (import (folder.file ("missing.flac")).getErrorMessage(), unsupportedMessage);

    EXPECT_EQ (slot.audio, before.audio);
    EXPECT_EQ (slot.fileBytes, before.fileBytes);
    EXPECT_EQ (slot.palette, before.palette);
}

// Reusing one source object for a file imported twice is the processor's
// step; it relies on two imports agreeing in name, provenance and bytes.
TEST_F (SourceFileImport, ImportingAFileTwiceGivesMatchingNameProvenanceAndBytes)
{
    const auto file = write ("loop.wav", testaudio::tone (2, 2400), 48000.0, 24);
    const juce::String provenance = "{\"name\": \"Loop\"}";

    ASSERT_TRUE (import (file, provenance).wasOk());
    // The first import's objects are read through this copy after the second import has replaced
    // them in the slot.
    const auto first = slot;
    ASSERT_TRUE (import (file, provenance).wasOk());

    // A new object with a new id is made each time, so a match between imports has to be found
    // from contents, not from the pointer or id.
    EXPECT_NE (slot.audio, first.audio);
    EXPECT_NE (slot.audio->id, first.audio->id);
    EXPECT_EQ (slot.audio->sourceName, first.audio->sourceName);
    EXPECT_EQ (slot.audio->provenanceJson, first.audio->provenanceJson);
    // Dereferenced on both sides to compare the encoded bytes rather than the addresses of the
    // blocks.
    EXPECT_EQ (*slot.fileBytes, *first.fileBytes);
}
} // namespace
} // namespace zunor
