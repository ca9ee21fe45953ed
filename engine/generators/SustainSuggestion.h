#pragma once

#include "engine/SourceAudio.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace zunor
{
// Where the steady part of a recording lies, and how to sustain it.
struct SustainSuggestion
{
    float trimStart = 0.0f; // fraction of the source length
    float trimEnd = 1.0f;
    float levelVariationDb = 0.0f; // standard deviation of the block levels in the region
    bool found = false;
    bool cancelled = false;
    std::int32_t method = 0; // sustainMethod: 0 levelling and loop, 1 spectral sustain
    juce::String explanation;
};

// Scores windows of 25 ms block levels for being loud, long and even, free of
// attacks, gaps and jumps, and suggests the best as trim positions. Never
// throws: a refusal is a record with found false and a sentence. The cancel
// flag is polled at every block and every window position.
SustainSuggestion suggestSustainRegion (const SourceAudio& source,
                                        const std::atomic<bool>* cancel,
                                        const std::function<void (float)>& progress);
} // namespace zunor
