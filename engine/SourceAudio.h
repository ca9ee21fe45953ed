#pragma once

#include "settings/ObjectIds.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace zunor
{
// One layer source. Shared read-only through shared pointers once made.
// Every record made or given new content draws a fresh id: prepared material
// is reused by source id, so an id must never stand for two contents.
struct SourceAudio
{
    SourceAudio();
    SourceAudio (const SourceAudio& other);
    SourceAudio (SourceAudio&& other) noexcept;
    SourceAudio& operator= (const SourceAudio& other);
    SourceAudio& operator= (SourceAudio&& other) noexcept;
    ~SourceAudio();

    std::int64_t id = 0;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
    juce::String sourceName;
    juce::String provenanceJson;
    juce::String protectedAssetId;
};

// Whether two sources read the same: equal samples, rate and texts.
bool haveSameContent (const SourceAudio& a, const SourceAudio& b) noexcept;

// Whether a source can be rendered: at least one channel and one sample,
// a finite rate of 8000..384000 Hz and at most 120 seconds of audio.
bool isRenderableSource (const SourceAudio& source) noexcept;
} // namespace zunor
