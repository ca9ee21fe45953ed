/*
 * Turns an audio buffer into a WAV file by driving the framework's writer over a stream the caller
 * keeps. writeWavStream first refuses what the header cannot hold, then wraps the stream, feeds
 * the writer block by block and destroys it so that the header is completed. The wrapper and
 * writeWavStream share one flag that records refused writes and seeks. writeWav runs the same path
 * into memory and hands the bytes over only on success.
 */
#include "state/WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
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
    // Stereo 24-bit is 6 bytes per frame, so 48000 Hz needs 288000 bytes per second and passes,
    // while 44100.5 Hz fails the whole-number test.
    return std::isfinite (sampleRate)
        && sampleRate >= 1.0
        && sampleRate == std::floor (sampleRate)
        && sampleRate * bytesPerFrame <= static_cast<double> (std::numeric_limits<std::int32_t>::max());
}

bool loopFits (const std::optional<WavLoop>& loop, int frames) noexcept
{
    // `end` is included, so with 100 frames a loop may end at 99 but not at 100. An empty buffer
    // can hold no loop.
    return ! loop.has_value() || (loop->start >= 0 && loop->start <= loop->end && loop->end < frames);
}

juce::StringPairArray frameworkMetadata (const WavMetadata& metadata)
{
    juce::StringPairArray values;

    if (metadata.software.isNotEmpty())
        values.set (juce::WavAudioFormat::riffInfoSoftware, metadata.software);

    if (metadata.comment.isNotEmpty())
        values.set (juce::WavAudioFormat::riffInfoComment2, metadata.comment);

    if (metadata.loop.has_value())
    {
        // The writer takes the loop as text under these key names. In a smpl chunk type 0 plays
        // forward and play count 0 repeats without end.
        values.set ("NumSampleLoops", "1");
        values.set ("Loop0Type", "0");
        values.set ("Loop0Start", juce::String (metadata.loop->start));
        values.set ("Loop0End", juce::String (metadata.loop->end));
        values.set ("Loop0PlayCount", "0");
    }

    return values;
}

// The framework's writer owns and deletes the stream it is given; this one
// lets it write into a stream the caller keeps, and remembers whether any
// write or seek was refused, which the writer itself does not report for its
// header.
class ForwardingStream final : public juce::OutputStream
{
public:
    ForwardingStream (juce::OutputStream& destination, bool& refused) noexcept
        : target (destination), anyRefused (refused)
    {
    }

    void flush() override { target.flush(); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool setPosition (juce::int64 position) override { return noted (target.setPosition (position)); }
    bool write (const void* data, size_t bytes) override { return noted (target.write (data, bytes)); }
    bool writeRepeatedByte (juce::uint8 byte, size_t count) override { return noted (target.writeRepeatedByte (byte, count)); }

private:
    bool noted (bool succeeded) noexcept
    {
        // Once set, the flag stays set; a later success does not clear it.
        anyRefused = anyRefused || ! succeeded;
        return succeeded;
    }

    juce::OutputStream& target;
    bool& anyRefused;
};
} // namespace

WavStreamResult writeWavStream (juce::OutputStream& target,
                                const juce::AudioBuffer<float>& audio,
                                double sampleRate,
                                int bitsPerSample,
                                const WavMetadata& metadata,
                                const std::function<bool()>& cancelled)
{
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();

    if (channels < 1 || channels > 2 || (bitsPerSample != 24 && bitsPerSample != 32))
        return WavStreamResult::unsupported;

    if (! headerCanHoldRate (sampleRate, channels * bitsPerSample / 8) || ! loopFits (metadata.loop, frames))
        return WavStreamResult::unsupported;

    // Declared outside the block below because the writer's destructor still writes through the
    // wrapper and may set it.
    bool refused = false;
    auto result = WavStreamResult::written;

    {
        auto stream = std::make_unique<ForwardingStream> (target, refused);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(),
                                                                                 sampleRate,
                                                                                 static_cast<unsigned int> (channels),
                                                                                 bitsPerSample,
                                                                                 frameworkMetadata (metadata),
                                                                                 0));

        // On a null result the framework has not taken the wrapper, so `stream` still deletes it
        // on this return.
        if (writer == nullptr)
            return WavStreamResult::unsupported;

        // The writer owns the stream from here; destroying it completes the
        // header.
        stream.release();

        // 20000 frames go out as 8192, 8192 and 3616. With no frames the loop is skipped and
        // `cancelled` is never asked.
        for (int start = 0; start < frames; start += wavBlockFrames)
        {
            if (cancelled && cancelled())
            {
                result = WavStreamResult::cancelled;
                break;
            }

            if (! writer->writeFromAudioSampleBuffer (audio, start, std::min (wavBlockFrames, frames - start)))
            {
                result = WavStreamResult::failed;
                break;
            }
        }
    }

    // Runs after the block has destroyed the writer, so the completed header is flushed too.
    target.flush();

    // Catches refusals while the header was completed, which no return value shows. A cancellation
    // is still reported as one.
    if (result == WavStreamResult::written && refused)
        return WavStreamResult::failed;

    return result;
}

juce::Result writeWav (const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       int bitsPerSample,
                       const juce::String& software,
                       const juce::String& comment,
                       juce::MemoryBlock& out)
{
    out.reset();

    // Built apart from `out`, so a failure halfway leaves the caller an empty block, not a partial
    // file.
    juce::MemoryBlock bytes;

    {
        // The stream refers to `bytes`, so the inner block ends it before the swap.
        juce::MemoryOutputStream stream (bytes, false);

        if (writeWavStream (stream, audio, sampleRate, bitsPerSample, { software, comment, std::nullopt })
            != WavStreamResult::written)
            return juce::Result::fail (wavNotWritten);
    }

    out.swapWith (bytes);
    return juce::Result::ok();
}
} // namespace zunor
