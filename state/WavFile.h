#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace zunor
{
// Writes a complete RIFF WAVE file with the framework's WAV writer: 32 bits
// as IEEE float samples, 24 bits as integer PCM, the buffer's one or two
// channels and all of its frames. A non-empty `software` or `comment` text is
// stored as the "ISFT" or "ICMT" entry of a LIST "INFO" chunk; with both
// empty the file carries no metadata. The rate must be a whole number of
// hertz, as the WAV header holds no fraction. `out` is emptied first and
// holds the whole file only on success.
juce::Result writeWav (const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       int bitsPerSample,
                       const juce::String& software,
                       const juce::String& comment,
                       juce::MemoryBlock& out);
} // namespace zunor
