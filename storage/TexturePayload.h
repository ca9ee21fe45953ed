#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>

// The plain audio inside a designed texture: "VQTXPCM1", the sample rate and
// the frame count as little-endian 32-bit integers, then interleaved stereo
// 32-bit floats. Only 48 kHz stereo of 64 to 576,000 frames with every sample
// finite and within -1..1 is valid.
namespace zunor
{
inline constexpr int texturePayloadSampleRate = 48000;
inline constexpr int texturePayloadMinFrames = 64;
inline constexpr int texturePayloadMaxFrames = 576000;

// Writes a two-channel buffer as a payload. The buffer is written as it is;
// decodeTexturePayload decides whether it is valid.
juce::MemoryBlock encodeTexturePayload (const juce::AudioBuffer<float>& stereo);

// Checks a payload and, only when it is valid, replaces audio with its two
// channels. Fails with "Invalid protected audio header.", "Invalid protected
// audio dimensions." or "Invalid protected audio samples.".
juce::Result decodeTexturePayload (const void* data, std::size_t size, juce::AudioBuffer<float>& audio);
} // namespace zunor
