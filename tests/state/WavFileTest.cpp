#include "state/WavFile.h"

#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace zunor
{
namespace
{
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

    auto reader = testaudio::readerForWav (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    ASSERT_EQ (reader->lengthInSamples, 1000);

    juce::AudioBuffer<float> back (2, 1000);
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

    for (int i = 0; i < 500; ++i)
        ASSERT_NEAR (back.getSample (0, i), audio.getSample (0, i), 1.0 / 8388608.0) << i;
}

TEST (WavFile, InfoTextsAreStoredOnlyWhenGiven)
{
    const auto audio = testaudio::tone (2, 64);

    juce::MemoryBlock plain;
    ASSERT_TRUE (writeWav (audio, 48000.0, 32, {}, {}, plain).wasOk());
    EXPECT_FALSE (containsText (plain, "LIST"));
    EXPECT_FALSE (containsText (plain, "ISFT"));

    juce::MemoryBlock tagged;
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
    EXPECT_FALSE (reader->metadataValues.containsKey (juce::WavAudioFormat::riffInfoSoftware));
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoComment2], "Only a comment");
}

TEST (WavFile, AnEmptyBufferOfOneChannelIsAValidFile)
{
    juce::MemoryBlock bytes;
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
    bytes.setSize (100000, true);

    ASSERT_TRUE (writeWav (testaudio::tone (1, 16), 8000.0, 32, {}, {}, bytes).wasOk());

    auto reader = testaudio::readerForWav (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 16);
    EXPECT_LT (bytes.getSize(), 1000u);
}
} // namespace
} // namespace zunor
