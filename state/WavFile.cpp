#include "state/WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace zunor
{
namespace
{
constexpr const char* wavNotWritten = "The WAV data could not be written.";

// The header stores the rate and the bytes per second as 32-bit integers;
// anything they cannot hold exactly would give a file that plays wrongly.
bool headerCanHoldRate (double sampleRate, int bytesPerFrame) noexcept
{
    return std::isfinite (sampleRate)
        && sampleRate >= 1.0
        && sampleRate == std::floor (sampleRate)
        && sampleRate * bytesPerFrame <= static_cast<double> (std::numeric_limits<std::int32_t>::max());
}
} // namespace

juce::Result writeWav (const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       int bitsPerSample,
                       const juce::String& software,
                       const juce::String& comment,
                       juce::MemoryBlock& out)
{
    out.reset();

    const auto channels = audio.getNumChannels();

    if (channels < 1 || channels > 2 || (bitsPerSample != 24 && bitsPerSample != 32))
        return juce::Result::fail (wavNotWritten);

    if (! headerCanHoldRate (sampleRate, channels * bitsPerSample / 8))
        return juce::Result::fail (wavNotWritten);

    juce::StringPairArray metadata;

    if (software.isNotEmpty())
        metadata.set (juce::WavAudioFormat::riffInfoSoftware, software);

    if (comment.isNotEmpty())
        metadata.set (juce::WavAudioFormat::riffInfoComment2, comment);

    juce::MemoryBlock bytes;

    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(),
                                                                                 sampleRate,
                                                                                 static_cast<unsigned int> (channels),
                                                                                 bitsPerSample,
                                                                                 metadata,
                                                                                 0));

        if (writer == nullptr)
            return juce::Result::fail (wavNotWritten);

        // The writer owns the stream from here; destroying it completes the
        // header and hands the last bytes to the block.
        stream.release();

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return juce::Result::fail (wavNotWritten);
    }

    out.swapWith (bytes);
    return juce::Result::ok();
}
} // namespace zunor
