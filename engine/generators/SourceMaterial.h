#pragma once

#include "engine/SourceAudio.h"
#include "settings/LayerSettings.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zunor
{
// Two equally long channels of plain stereo material.
using MaterialChannels = std::array<std::vector<float>, 2>;

using StereoSample = std::pair<float, float>;

// Spectral, Granular, Air and Sampler read a source; Sub and Synth do not.
bool engineReadsSource (std::int32_t engine) noexcept;

// The polyphase windowed-sinc coefficients of the level reader: 65 cutoff
// variants (0.9 down to 0.45 of Nyquist), 257 fractional phases, 64 taps.
// Built once per process on first use and then only read, from any thread.
class SincTable
{
public:
    static constexpr int variants = 65;
    static constexpr int phases = 257;
    static constexpr int taps = 64;

    static const SincTable& get();

    const float* row (int variant, int phase) const noexcept
    {
        return coefficients.data() + (static_cast<std::size_t> (variant) * phases + static_cast<std::size_t> (phase)) * taps;
    }

private:
    SincTable();

    std::vector<float> coefficients;
};

// 64-tap read of one level, mirrored at both ends; the ratio picks the cutoff.
StereoSample readLevelSinc (const MaterialChannels& level, double position, double ratio, const SincTable& table) noexcept;

// Linear read that runs back and forth over x ("ping-pong"), for any position.
float readMirrored (const std::vector<float>& x, double position) noexcept;

// An octave pyramid of band-limited copies: level 0 is the material, each
// further level half as long (rounded up).
struct SourceLevels
{
    std::vector<MaterialChannels> levels;

    bool empty() const noexcept { return levels.empty(); }

    // Position in samples of level 0; ratio is the playback speed. Reads the
    // octave that keeps the speed at or below 1, blending into the next one
    // just before the speed doubles. Silence for a bad position or ratio.
    StereoSample read (double position, double ratio) const noexcept;
};

// Fine pyramids run down to one sample (16 levels at most), coarse ones stop
// at 32 samples (10 levels at most). On cancel the levels finished so far.
SourceLevels buildSourceLevels (const MaterialChannels& material, const std::atomic<bool>* cancel, bool fine);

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
