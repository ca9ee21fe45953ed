#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace zunor
{
// A sampler loop over the frames `start` to `end`, both included, played
// forward without end.
struct WavLoop
{
    int start = 0;
    int end = 0;
};

// What a WAV file carries besides its samples. A non-empty `software` or
// `comment` text is the "ISFT" or "ICMT" entry of a LIST "INFO" chunk; a loop
// is the one loop of a "smpl" chunk. Whenever anything is given the
// framework's writer also adds its "bext" and "smpl" chunks, loopless unless
// a loop is set; with nothing given the file carries no metadata.
struct WavMetadata
{
    juce::String software;
    juce::String comment;
    std::optional<WavLoop> loop;
};

// Frames handed to the framework's writer at a time by writeWavStream.
constexpr int wavBlockFrames = 8192;

enum class WavStreamResult
{
    written,
    // Channels, bits, rate or loop the file cannot hold; nothing was written.
    unsupported,
    cancelled,
    // The stream refused a write or a seek.
    failed
};

// Writes a complete RIFF WAVE file at the stream's position with the
// framework's WAV writer: 32 bits as IEEE float samples, 24 bits as integer
// PCM, the buffer's one or two channels and all of its frames, in blocks of
// wavBlockFrames with `cancelled` (when given) asked before each block. The
// rate must be a whole number of hertz, as the WAV header holds no fraction,
// and a loop must lie within the frames. The stream must be able to seek
// back, since the header is completed last; it is flushed at the end, and a
// stream that reports failures only through its status (a file) is to be
// checked by the caller. After a cancellation or failure the stream holds a
// partial file.
WavStreamResult writeWavStream (juce::OutputStream& target,
                                const juce::AudioBuffer<float>& audio,
                                double sampleRate,
                                int bitsPerSample,
                                const WavMetadata& metadata,
                                const std::function<bool()>& cancelled = {});

// writeWavStream into memory, with the software and comment texts only and
// no cancellation. `out` is emptied first and holds the whole file only on
// success.
juce::Result writeWav (const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       int bitsPerSample,
                       const juce::String& software,
                       const juce::String& comment,
                       juce::MemoryBlock& out);
} // namespace zunor
