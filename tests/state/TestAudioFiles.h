#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>

// Audio files written with the framework's own writers, for the tests of
// everything that reads user audio.
namespace zunor::testaudio
{
// A folder that exists for one test and is removed with everything in it.
class TemporaryFolder
{
public:
    TemporaryFolder()
        // Test programs run side by side: a unique name, never the next free one.
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("zunor-audio-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

// A sine at `level` peak, each channel at its own frequency.
inline juce::AudioBuffer<float> tone (int channels, int frames, float level = 0.5f, double rate = 48000.0)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i,
                             level * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi
                                                                   * (440.0 + 110.0 * channel) * i / rate)));

    return audio;
}

inline juce::AudioBuffer<float> filled (int channels, int frames, float value)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int channel = 0; channel < channels; ++channel)
        juce::FloatVectorOperations::fill (audio.getWritePointer (channel), value, frames);

    return audio;
}

// Writes `audio` with the format the file's extension names (".wav", ".aif",
// ".flac" or ".ogg"); 32 bits in a WAV are float samples.
inline bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        return false;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate,
                                                                              static_cast<unsigned int> (audio.getNumChannels()),
                                                                              bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Opens WAV bytes held in memory with the framework's reader.
inline std::unique_ptr<juce::AudioFormatReader> readerForWav (const juce::MemoryBlock& bytes)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
}
} // namespace zunor::testaudio
