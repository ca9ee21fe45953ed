/*
 * Gives each constructed or overwritten source its own id and holds the checks made on sources.
 * Copying and moving carry over the audio, rate and texts but draw a new id instead of taking the
 * other's. isRenderableSource tests size, rate and length; haveSameContent compares everything
 * except the id, so a copy equals its original.
 */
#include "engine/SourceAudio.h"

#include <cmath>
#include <cstring>

namespace zunor
{
SourceAudio::SourceAudio()
    : id (nextSourceId())
{
}

SourceAudio::SourceAudio (const SourceAudio& other)
    : id (nextSourceId()),
      buffer (other.buffer),
      sampleRate (other.sampleRate),
      sourceName (other.sourceName),
      provenanceJson (other.provenanceJson),
      protectedAssetId (other.protectedAssetId)
{
}

SourceAudio::SourceAudio (SourceAudio&& other) noexcept
    : id (nextSourceId()),
      buffer (std::move (other.buffer)),
      sampleRate (other.sampleRate),
      sourceName (std::move (other.sourceName)),
      provenanceJson (std::move (other.provenanceJson)),
      protectedAssetId (std::move (other.protectedAssetId))
{
}

SourceAudio& SourceAudio::operator= (const SourceAudio& other)
{
    // Self-assignment changes no content, so the id stays and material prepared under it remains
    // usable.
    if (this != &other)
    {
        id = nextSourceId();
        buffer = other.buffer;
        sampleRate = other.sampleRate;
        sourceName = other.sourceName;
        provenanceJson = other.provenanceJson;
        protectedAssetId = other.protectedAssetId;
    }

    return *this;
}

SourceAudio& SourceAudio::operator= (SourceAudio&& other) noexcept
{
    if (this != &other)
    {
        // The old content goes, so the id that stood for it must go as well.
        id = nextSourceId();
        buffer = std::move (other.buffer);
        sampleRate = other.sampleRate;
        sourceName = std::move (other.sourceName);
        provenanceJson = std::move (other.provenanceJson);
        protectedAssetId = std::move (other.protectedAssetId);
    }

    return *this;
}

SourceAudio::~SourceAudio() = default;

bool isRenderableSource (const SourceAudio& source) noexcept
{
    const auto channels = source.buffer.getNumChannels();
    const auto samples = source.buffer.getNumSamples();
    const auto rate = source.sampleRate;

    if (channels < 1 || samples < 1)
        return false;

    // A NaN would slip past both range tests, hence the finite test; the lower bound also keeps
    // zero out of the division below.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        return false;

    // Exactly 120 seconds passes: 5,760,000 samples at 48000 Hz.
    return static_cast<double> (samples) / rate <= 120.0;
}

bool haveSameContent (const SourceAudio& a, const SourceAudio& b) noexcept
{
    // Also makes a source equal to itself when its rate is NaN, which the comparison below would
    // deny.
    if (&a == &b)
        return true;

    const auto channels = a.buffer.getNumChannels();
    const auto samples = a.buffer.getNumSamples();

    // The shapes must agree before the loop, which uses the channel and sample counts of a to read
    // b.
    if (channels != b.buffer.getNumChannels() || samples != b.buffer.getNumSamples() || a.sampleRate != b.sampleRate
        || a.sourceName != b.sourceName || a.provenanceJson != b.provenanceJson
        || a.protectedAssetId != b.protectedAssetId)
        return false;

    // Bit for bit: a sample that reads the same but is stored differently
    // (a signed zero, a NaN payload) could still render differently.
    const auto bytes = static_cast<std::size_t> (samples) * sizeof (float);

    for (int channel = 0; channel < channels; ++channel)
        if (bytes != 0 && std::memcmp (a.buffer.getReadPointer (channel), b.buffer.getReadPointer (channel), bytes) != 0)
            return false;

    return true;
}
} // namespace zunor
