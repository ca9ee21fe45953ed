/*
 * Checks the two WAV writers: writeWav, which fills a block of memory, and writeWavStream, which
 * writes to any output stream and adds loops and cancelling. Good files are opened again with the
 * framework's reader and compared by format, samples and metadata. Refused ones are judged by the
 * result and by what is left in the output. Comparing bytes ties the two writers together, and
 * LimitedStream plays a stream that runs full or cannot seek.
 */
#include "state/WavFile.h"

#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace zunor
{
namespace
{
// Compares raw memory because WAV bytes contain zeros, at which a C string search would stop.
// Adding the length to i, and not subtracting it from the size, keeps the unsigned arithmetic
// right when the block is shorter than the text.
bool containsText (const juce::MemoryBlock& bytes, const char* text)
{
    const auto length = std::strlen (text);

    for (size_t i = 0; i + length <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, text, length) == 0)
            return true;

    return false;
}

TEST (WavFile, ThirtyTwoBitsAreFloatSamplesThatReadBackUnchanged)
{
    auto audio = testaudio::tone (2, 1000, 0.8f);
    // Values a fixed-point file could not hold.
    audio.setSample (0, 10, 1.75f);
    audio.setSample (1, 20, -3.0e-7f);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (writeWav (audio, 44100.0, 32, {}, {}, bytes).wasOk());

    // The reader works on the block's own memory without copying it, so the block must outlive the
    // reader and stay unchanged while it is in use.
    auto reader = testaudio::readerForWav (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    ASSERT_EQ (reader->lengthInSamples, 1000);

    juce::AudioBuffer<float> back (2, 1000);
    // This form of read delivers floats. As the file stores floats too, no conversion takes place
    // and the samples can be compared for exact equality.
    ASSERT_TRUE (reader->read (back.getArrayOfWritePointers(), 2, 0, 1000));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (back.getSample (channel, i), audio.getSample (channel, i)) << channel << ", " << i;
}

TEST (WavFile, TwentyFourBitsAreIntegerSamplesWithinOneStep)
{
    const auto audio = testaudio::tone (1, 500, 0.9f);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (writeWav (audio, 96000.0, 24, {}, {}, bytes).wasOk());

    auto reader = testaudio::readerForWav (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, 96000.0);
    ASSERT_EQ (reader->lengthInSamples, 500);

    juce::AudioBuffer<float> back (1, 500);
    ASSERT_TRUE (reader->read (back.getArrayOfWritePointers(), 1, 0, 500));

    // One step of a 24-bit sample is 1 / 2^23, or 1 / 8388608 of full scale, so the test accepts
    // rounding in either direction.
    for (int i = 0; i < 500; ++i)
        ASSERT_NEAR (back.getSample (0, i), audio.getSample (0, i), 1.0 / 8388608.0) << i;
}

TEST (WavFile, InfoTextsAreStoredOnlyWhenGiven)
{
    const auto audio = testaudio::tone (2, 64);

    juce::MemoryBlock plain;
    ASSERT_TRUE (writeWav (audio, 48000.0, 32, {}, {}, plain).wasOk());
    // Looks at the raw bytes, as a missing chunk cannot be told from an empty text by the value
    // the reader returns.
    EXPECT_FALSE (containsText (plain, "LIST"));
    EXPECT_FALSE (containsText (plain, "ISFT"));

    juce::MemoryBlock tagged;
    // The last letter takes two bytes in UTF-8, so it comes back intact only if the text is
    // written and read in the same encoding.
    ASSERT_TRUE (writeWav (audio, 48000.0, 24, "Zunorium", juce::String::fromUTF8 ("Layer 1 / Sub: internal oscillator \xc3\xa9"), tagged).wasOk());

    auto reader = testaudio::readerForWav (tagged);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoSoftware], "Zunorium");
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoComment2],
               juce::String::fromUTF8 ("Layer 1 / Sub: internal oscillator \xc3\xa9"));
    EXPECT_EQ (reader->lengthInSamples, 64);

    juce::MemoryBlock commentOnly;
    ASSERT_TRUE (writeWav (audio, 48000.0, 24, {}, "Only a comment", commentOnly).wasOk());
    reader = testaudio::readerForWav (commentOnly);
    ASSERT_NE (reader, nullptr);
    // Asks for the key itself, because looking up a missing key also returns an empty text.
    EXPECT_FALSE (reader->metadataValues.containsKey (juce::WavAudioFormat::riffInfoSoftware));
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoComment2], "Only a comment");
}

TEST (WavFile, AnEmptyBufferOfOneChannelIsAValidFile)
{
    juce::MemoryBlock bytes;
    // No frames is valid although no channels is not: the refusal table below starts with a buffer
    // of zero channels.
    ASSERT_TRUE (writeWav (juce::AudioBuffer<float> (1, 0), 48000.0, 32, {}, {}, bytes).wasOk());

    auto reader = testaudio::readerForWav (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 0);
}

TEST (WavFile, RefusesWhatTheFileCannotHoldAndLeavesNoBytes)
{
    struct Case
    {
        const char* what;
        int channels;
        double rate;
        int bits;
    };

    // The last row fails by size: 300,000,000 frames * 2 channels * 4 bytes is 2,400,000,000 bytes
    // per second, more than the 2,147,483,647 a signed 32-bit number holds.
    const Case cases[] = {
        { "no channels", 0, 48000.0, 32 },
        { "three channels", 3, 48000.0, 32 },
        { "16 bits", 2, 48000.0, 16 },
        { "8 bits", 1, 48000.0, 8 },
        { "NaN rate", 2, std::numeric_limits<double>::quiet_NaN(), 32 },
        { "infinite rate", 2, std::numeric_limits<double>::infinity(), 24 },
        { "zero rate", 2, 0.0, 32 },
        { "negative rate", 2, -44100.0, 32 },
        { "fractional rate", 2, 44100.5, 32 },
        { "rate past the header's bytes per second", 2, 300000000.0, 32 },
    };

    for (const auto& c : cases)
    {
        // Old content must be gone after a refusal, so that a caller cannot take it for the new
        // file.
        juce::MemoryBlock bytes ("stale", 5);
        const auto result = writeWav (testaudio::tone (c.channels, 32), c.rate, c.bits, {}, {}, bytes);

        EXPECT_TRUE (result.failed()) << c.what;
        EXPECT_EQ (result.getErrorMessage(), "The WAV data could not be written.") << c.what;
        EXPECT_TRUE (bytes.isEmpty()) << c.what;
    }
}

TEST (WavFile, ReplacesWhatTheBlockHeld)
{
    juce::MemoryBlock bytes;
    // The new file needs 64 bytes of samples plus its header, so a size under 1000 shows that the
    // block shrank and was not just overwritten at the front.
    bytes.setSize (100000, true);

    ASSERT_TRUE (writeWav (testaudio::tone (1, 16), 8000.0, 32, {}, {}, bytes).wasOk());

    auto reader = testaudio::readerForWav (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 16);
    EXPECT_LT (bytes.getSize(), 1000u);
}

// Takes writes until `limit` bytes have been written, then refuses them; it
// may refuse to seek as well.
class LimitedStream final : public juce::OutputStream
{
public:
    LimitedStream (size_t byteLimit, bool seekable) : limit (byteLimit), canSeek (seekable) {}

    void flush() override {}
    juce::int64 getPosition() override { return static_cast<juce::int64> (position); }

    bool setPosition (juce::int64 newPosition) override
    {
        // Seeks only within what has been written, so no gap can arise. A stream that cannot seek
        // refuses even its current position.
        if (! canSeek || newPosition < 0 || static_cast<size_t> (newPosition) > bytes.getSize())
            return false;

        position = static_cast<size_t> (newPosition);
        return true;
    }

    bool write (const void* data, size_t count) override
    {
        // The limit applies to where a write would end, not to the sum of all writes. With a limit
        // of 100 and 90 bytes held, 20 more are refused as a whole; after seeking back to 0, a
        // header of 44 bytes is taken, since it needs no new room.
        if (position + count > limit)
            return false;

        if (position + count > bytes.getSize())
            bytes.setSize (position + count);

        bytes.copyFrom (data, static_cast<int> (position), count);
        position += count;
        return true;
    }

    // Public so that a test can compare the finished file.
    juce::MemoryBlock bytes;

private:
    size_t limit;
    bool canSeek;
    size_t position = 0;
};

// Writes at a fixed 48 kHz and expects success, so it serves the tests that care about content and
// not about failures. Left out, cancelled is an empty function.
juce::MemoryBlock streamed (const juce::AudioBuffer<float>& audio, int bits, const WavMetadata& metadata,
                            const std::function<bool()>& cancelled = {})
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream stream (bytes, false);
    EXPECT_EQ (writeWavStream (stream, audio, 48000.0, bits, metadata, cancelled), WavStreamResult::written);
    // The stream may grow the block beyond what was written, and flushing trims it to the real
    // length. Without this the returned bytes could carry extra ones at the end.
    stream.flush();
    return bytes;
}

TEST (WavFile, ALoopIsStoredAsOneEndlessForwardLoopBesideTheInfoTexts)
{
    struct Case
    {
        const char* what;
        int bits;
        std::optional<WavLoop> loop;
        const char* loops;
    };

    // Both loop ends are frames that get played: 0 to 999 covers all 1000 frames, and 7 to 7 is a
    // loop of a single frame.
    const Case cases[] = {
        { "whole file, float", 32, WavLoop { 0, 999 }, "1" },
        { "inner frames, PCM", 24, WavLoop { 250, 500 }, "1" },
        { "one frame", 24, WavLoop { 7, 7 }, "1" },
        // The framework adds a loopless "smpl" chunk whenever metadata is given.
        { "no loop", 32, std::nullopt, "0" },
    };

    const auto audio = testaudio::tone (2, 1000, 0.7f);

    for (const auto& c : cases)
    {
        const auto bytes = streamed (audio, c.bits, { "Zunorium", "Vedazar scene: Dawn; Stereo mix", c.loop });

        auto reader = testaudio::readerForWav (bytes);
        ASSERT_NE (reader, nullptr) << c.what;
        EXPECT_EQ (reader->lengthInSamples, 1000) << c.what;
        EXPECT_EQ (reader->usesFloatingPointData, c.bits == 32) << c.what;

        const auto& values = reader->metadataValues;
        EXPECT_EQ (values[juce::WavAudioFormat::riffInfoSoftware], "Zunorium") << c.what;
        EXPECT_EQ (values[juce::WavAudioFormat::riffInfoComment2], "Vedazar scene: Dawn; Stereo mix") << c.what;
        EXPECT_EQ (values["NumSampleLoops"], c.loops) << c.what;

        if (c.loop.has_value())
        {
            EXPECT_EQ (values["Loop0Start"], juce::String (c.loop->start)) << c.what;
            EXPECT_EQ (values["Loop0End"], juce::String (c.loop->end)) << c.what;
            // In the "smpl" chunk type 0 means forward, and a play count of 0 means without end.
            EXPECT_EQ (values["Loop0Type"], "0") << c.what;
            EXPECT_EQ (values["Loop0PlayCount"], "0") << c.what;
        }
    }
}

TEST (WavFile, BlocksMakeTheSameBytesAsTheWholeBufferAtAnyStreamPosition)
{
    // Mono 24-bit frames across three blocks: an odd number of data bytes,
    // so the file ends with a pad byte.
    const auto audio = testaudio::tone (1, 2 * wavBlockFrames + 1, 0.9f);

    juce::MemoryBlock whole;
    ASSERT_TRUE (writeWav (audio, 48000.0, 24, "Zunorium", "Layer 2", whole).wasOk());

    int questions = 0;
    // The question is put once for each block: two full blocks and the single frame left over make
    // three. Answering false lets the writing go on.
    const auto blocks = streamed (audio, 24, { "Zunorium", "Layer 2", std::nullopt }, [&] { ++questions; return false; });
    EXPECT_EQ (questions, 3);
    EXPECT_EQ (blocks, whole);

    // The header is completed where the file began, not at the stream's start.
    juce::MemoryBlock prefixed;
    {
        // The inner scope ends the stream before the block is examined, which trims the block just
        // as flush does in streamed.
        juce::MemoryOutputStream stream (prefixed, false);
        stream.writeText ("lead", false, false, nullptr);
        ASSERT_EQ (writeWavStream (stream, audio, 48000.0, 24, { "Zunorium", "Layer 2", std::nullopt }),
                   WavStreamResult::written);
    }

    // The four bytes of "lead" must survive in front, and the file after them must match byte for
    // byte.
    ASSERT_EQ (prefixed.getSize(), whole.getSize() + 4);
    EXPECT_EQ (juce::MemoryBlock (prefixed.begin(), 4), juce::MemoryBlock ("lead", 4));
    EXPECT_EQ (juce::MemoryBlock (prefixed.begin() + 4, whole.getSize()), whole);
}

TEST (WavFile, CancellingIsAskedBeforeEachBlockAndStopsThere)
{
    const auto audio = testaudio::tone (2, 3 * wavBlockFrames);

    for (int stopAt = 1; stopAt <= 3; ++stopAt)
    {
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream stream (bytes, false);
        int questions = 0;

        // Says yes at question number stopAt. The count afterwards shows that the writer asked
        // nothing more once it was told to stop.
        EXPECT_EQ (writeWavStream (stream, audio, 48000.0, 32, {}, [&] { return ++questions == stopAt; }),
                   WavStreamResult::cancelled)
            << stopAt;
        EXPECT_EQ (questions, stopAt);
    }

    // No frames, no blocks, nothing to ask.
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream stream (bytes, false);
    // The callback would cancel at once, so a written result proves that it was never asked.
    EXPECT_EQ (writeWavStream (stream, juce::AudioBuffer<float> (2, 0), 48000.0, 32, {}, [] { return true; }),
               WavStreamResult::written);
}

TEST (WavFile, WhatTheStreamCannotHoldIsRefusedBeforeAnyByte)
{
    struct Case
    {
        const char* what;
        int channels;
        double rate;
        int bits;
        std::optional<WavLoop> loop;
    };

    // The buffer has 100 frames, so its last one is 99 and a loop ending at 100 is one too far.
    // The other two loops break the order of the ends and the lower bound.
    const Case cases[] = {
        { "three channels", 3, 48000.0, 32, std::nullopt },
        { "16 bits", 2, 48000.0, 16, std::nullopt },
        { "fractional rate", 2, 48000.5, 24, std::nullopt },
        { "loop past the last frame", 2, 48000.0, 32, WavLoop { 0, 100 } },
        { "loop ending before it starts", 2, 48000.0, 32, WavLoop { 50, 49 } },
        { "loop before the first frame", 2, 48000.0, 24, WavLoop { -1, 10 } },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream stream (bytes, false);

        EXPECT_EQ (writeWavStream (stream, testaudio::tone (c.channels, 100), c.rate, c.bits, { {}, {}, c.loop }),
                   WavStreamResult::unsupported)
            << c.what;
        // These inputs are recognised before the header goes out, so the stream can still be used
        // for something else.
        EXPECT_EQ (stream.getDataSize(), 0u) << c.what;
    }
}

TEST (WavFile, AStreamThatRefusesAWriteOrTheFinalSeekFails)
{
    const auto audio = testaudio::tone (2, 3000);
    juce::MemoryBlock whole;
    // A complete file gives the size from which the limits below are worked out, so they stay
    // right if the header changes length.
    ASSERT_TRUE (writeWav (audio, 48000.0, 24, "Zunorium", {}, whole).wasOk());

    struct Case
    {
        const char* what;
        size_t limit;
        bool seekable;
    };

    // A plain WAV header is 44 bytes long, so 20 stops inside it. The last row has twice the room
    // needed, which leaves the refused seek as the only cause of failure.
    const Case cases[] = {
        { "full before the header", 0, true },
        { "full inside the header", 20, true },
        { "full inside the samples", whole.getSize() / 2, true },
        { "full at the last byte", whole.getSize() - 1, true },
        { "cannot seek back to the header", whole.getSize() * 2, false },
    };

    for (const auto& c : cases)
    {
        LimitedStream stream (c.limit, c.seekable);
        EXPECT_EQ (writeWavStream (stream, audio, 48000.0, 24, { "Zunorium", {}, std::nullopt }), WavStreamResult::failed)
            << c.what;
    }

    // The counterpart to the rows above: room for exactly the finished file is enough, since
    // completing the header overwrites bytes and adds none.
    LimitedStream roomy (whole.getSize(), true);
    ASSERT_EQ (writeWavStream (roomy, audio, 48000.0, 24, { "Zunorium", {}, std::nullopt }), WavStreamResult::written);
    EXPECT_EQ (roomy.bytes, whole);
}
} // namespace
} // namespace zunor
