#include "engine/SourceAudio.h"

#include <cmath>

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

    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        return false;

    return static_cast<double> (samples) / rate <= 120.0;
}
} // namespace zunor
