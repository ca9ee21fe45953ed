#pragma once

#include "engine/SourceAudio.h"
#include "settings/Curves.h"
#include "settings/RenderSettings.h"
#include "settings/SectionHash.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zunor
{
struct ShepardTexture;

inline constexpr std::size_t preparedLayerCount = std::tuple_size_v<LayerArray>;

// One layer's prepared source. Made complete, then only read; shared through
// pointers to const.
struct LiveSourceMaterial
{
    // Analysis of the trimmed source; empty for a silent source.
    std::shared_ptr<const ShepardTexture> texture;
    // Id of the source it was made from (not of the trimmed copy).
    std::int64_t sourceId = 0;
    float trimStart = 0.0f;
    float trimEnd = 1.0f;
    // The texture is peak-normalised; voices multiply by this.
    float peak = 0.0f;
    float rms = 0.0f;
    float spectralGain = 0.0f;
    bool reverse = false;
    bool spectral = false;
    bool sustainEnabled = false;
    float sustainLevelling = 0.65f;
    float sustainLoopMs = 80.0f;
    std::int32_t sustainMethod = 0;

    // Whether this material may serve the layer reading that source: same
    // source, trims, direction, Spectral-or-not and sustain (the sustain
    // values count only while sustain is on).
    bool matches (const SourceAudio& source, const LayerSettings& layer) const noexcept;
};

// The prepared material of a whole sound, immutable once published.
struct PreparedLayers
{
    // Filled only by the offline render's own preparation.
    std::array<juce::AudioBuffer<float>, preparedLayerCount> layerAudio;
    std::uint64_t key = 0;
    double sampleRate = 48000.0;
    std::array<std::shared_ptr<const LiveSourceMaterial>, preparedLayerCount> materials;
    std::int32_t materialVersion = 0;
};

using LayerSourcePointers = std::array<const SourceAudio*, preparedLayerCount>;

// Key that decides whether prepared material may be reused: it covers what
// goes into preparing each layer's material and nothing the layer chain
// applies afterwards (level, pan, brightness, most effects, the synth filter).
// Order-sensitive and byte-exact; allocates nothing.
std::uint64_t hashLayerPreparation (const LayerSourcePointers& sources, const RenderSettings& settings) noexcept;

// Adds a curve to the preparation key: the point count, each point's x and y,
// and its shape and tension only when either is set.
void hashCurvePoints (SectionHash& key, const CurvePoints& points) noexcept;
} // namespace zunor
