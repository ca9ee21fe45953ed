#pragma once

#include "engine/SourceAudio.h"
#include "engine/generators/SourceLevels.h"
#include "settings/LayerSettings.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zunor
{
// Spectral, Granular, Air and Sampler read a source; Sub and Synth do not.
bool engineReadsSource (std::int32_t engine) noexcept;

// The range [start, end) of the source folded to two channels, cleaned
// (non-finite samples read 0, the rest limited to +-16, DC removed) and
// converted to the render rate. Two empty vectors when cancelled.
MaterialChannels readSourceRegion (const SourceAudio& source, double renderSampleRate, const std::atomic<bool>* cancel,
                                   std::int32_t startSample, std::int32_t endSample, bool reverse);

// One row of the per-render material table; layers asking for the same
// material share one.
struct SourceMaterialEntry
{
    const SourceAudio* source = nullptr;
    std::int32_t startSample = 0;
    std::int32_t endSample = 0;
    bool reverse = false;
    bool sustainEnabled = false;
    float sustainLevelling = 0.65f;
    float sustainLoopMs = 80.0f;
    std::int32_t sustainMethod = 0;
    MaterialChannels channels;
    double rms = 0.0;
    SourceLevels coarseLevels; // layers with resamplerRevision below 2
    SourceLevels fineLevels;   // layers with resamplerRevision 2 or more
};

// The layer's trim range of a source of n samples: start in 0..n-1, end at
// least start + 1 and at most n.
std::pair<std::int32_t, std::int32_t> sourceTrimRange (std::int32_t sampleCount, float trimStart, float trimEnd) noexcept;

// Whether an entry was made for this source, trim range, reverse flag and
// sustain settings.
bool sourceMaterialMatches (const SourceMaterialEntry& entry, const SourceAudio& source, const LayerSettings& layer,
                            std::int32_t startSample, std::int32_t endSample) noexcept;

enum class SourceMaterialLookup
{
    found,         // an existing entry serves the layer
    added,         // a new entry was read and appended
    sustainFailed, // sustain preparation gave nothing; nothing appended
    cancelled      // the cancel flag was seen while reading; nothing appended
};

// The material table of one render. It lives for the preparation half only.
struct SourceMaterialTable
{
    std::vector<SourceMaterialEntry> entries;

    // Finds the layer's entry or reads and appends one (sustained through
    // prepareSustainSource when the layer's sustain is on). On found or added
    // `entryIndex` is the entry's position.
    SourceMaterialLookup findOrAdd (const SourceAudio& source, const LayerSettings& layer, double renderSampleRate,
                                    const std::atomic<bool>* cancel, std::size_t& entryIndex);
};

// The entry's pyramid for the layer's resampler revision, built from its
// channels on first use and kept in the entry.
const SourceLevels& sourceLevelsFor (SourceMaterialEntry& entry, std::int32_t resamplerRevision,
                                     const std::atomic<bool>* cancel);
} // namespace zunor
