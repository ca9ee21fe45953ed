/*
 * Converts between a float buffer and a byte image that is the same on little-endian and
 * big-endian machines. Encoding writes what it is given; the rules are applied on decoding, to the
 * header first, then the dimensions, then each sample as it is read. A failure at any stage
 * returns before the caller's buffer is replaced.
 */
#include "storage/TexturePayload.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zunor
{
namespace
{
constexpr char payloadMagic[] = "VQTXPCM1";
constexpr std::size_t magicSize = 8;
constexpr std::size_t headerSize = 16;
constexpr std::size_t bytesPerFrame = 8;

void writeInt32 (char* destination, std::int32_t value) noexcept
{
    const auto little = juce::ByteOrder::swapIfBigEndian (static_cast<std::uint32_t> (value));
    std::memcpy (destination, &little, sizeof (little));
}

std::int32_t readInt32 (const char* source) noexcept
{
    return static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (source));
}

// Copies the bit pattern, so a value survives the round trip exactly: 1.0f is 0x3F800000 and is
// stored as 00 00 80 3F.
void writeFloat (char* destination, float value) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    std::memcpy (destination, &bits, sizeof (bits));
}

float readFloat (const char* source) noexcept
{
    const auto bits = juce::ByteOrder::littleEndianInt (source);
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

bool isValidSample (float sample) noexcept
{
    // NaN and the infinities fail the first test; exactly -1 and 1 pass.
    return std::isfinite (sample) && std::abs (sample) <= 1.0f;
}
} // namespace

juce::MemoryBlock encodeTexturePayload (const juce::AudioBuffer<float>& stereo)
{
    const int channels = stereo.getNumChannels();
    // A buffer without channels becomes a bare 16-byte header with zero frames, which
    // decodeTexturePayload refuses.
    const int frames = channels > 0 ? stereo.getNumSamples() : 0;

    juce::MemoryBlock payload (headerSize + bytesPerFrame * static_cast<std::size_t> (frames));
    auto* out = static_cast<char*> (payload.getData());
    std::memcpy (out, payloadMagic, magicSize);
    writeInt32 (out + 8, texturePayloadSampleRate);
    writeInt32 (out + 12, frames);

    if (frames > 0)
    {
        const float* left = stereo.getReadPointer (0);
        // Mono is written to both sides; channels after the second are ignored.
        const float* right = stereo.getReadPointer (channels > 1 ? 1 : 0);
        char* frame = out + headerSize;

        for (int n = 0; n < frames; ++n, frame += bytesPerFrame)
        {
            writeFloat (frame, left[n]);
            writeFloat (frame + 4, right[n]);
        }
    }

    return payload;
}

juce::Result decodeTexturePayload (const void* data, std::size_t size, juce::AudioBuffer<float>& audio)
{
    const auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr || size < headerSize || std::memcmp (bytes, payloadMagic, magicSize) != 0)
        return juce::Result::fail ("Invalid protected audio header.");

    const auto sampleRate = readInt32 (bytes + 8);
    const auto frames = readInt32 (bytes + 12);

    // The range test must precede the size test, because a negative count cast to size_t would
    // wrap. The size must match exactly: 64 frames need 16 + 8 * 64 = 528 bytes. The buffer below
    // is therefore allocated only for data that is really there.
    if (sampleRate != texturePayloadSampleRate || frames < texturePayloadMinFrames || frames > texturePayloadMaxFrames
        || size != headerSize + bytesPerFrame * static_cast<std::size_t> (frames))
        return juce::Result::fail ("Invalid protected audio dimensions.");

    juce::AudioBuffer<float> decoded (2, frames);
    float* left = decoded.getWritePointer (0);
    float* right = decoded.getWritePointer (1);
    const char* frame = bytes + headerSize;

    for (int n = 0; n < frames; ++n, frame += bytesPerFrame)
    {
        left[n] = readFloat (frame);
        right[n] = readFloat (frame + 4);

        if (! isValidSample (left[n]) || ! isValidSample (right[n]))
            return juce::Result::fail ("Invalid protected audio samples.");
    }

    audio = std::move (decoded);
    return juce::Result::ok();
}
} // namespace zunor
