#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "settings/RenderSettings.h"

#include <atomic>
#include <cstdint>

namespace zunor
{
// The sentence refusing the request, or null when it may be rendered. Checks
// the caller's settings as given, before anything is sanitised or allocated:
// duration and rate, each layer's engine, then each enabled source-reading
// layer's source and trims, one layer at a time.
const char* renderRequestRefusal (const LayerSourcePointers& sources, const RenderSettings& settings) noexcept;

// The settings a render works with: sanitised for rendering, with the master
// values, envelopes, curve and finishing clamped as the render reads them.
RenderSettings makeWorkingSettings (const RenderSettings& settings);

// Sounds using the motion matrix, the shared space, stereo finishing, mono
// audition or a live-source version are rendered through live voices.
bool needsLiveSourcePath (const RenderSettings& workingSettings) noexcept;

// Bytes of audio a render of these working settings holds in its result: the
// mix and the stems of the layers that play, with the tail, plus the
// generated layers (offline) or the shared returns (live-source path, when
// the space is on). The stems of layers that are off stay silent and take up
// no memory.
std::uint64_t renderAudioBytes (const RenderSettings& workingSettings) noexcept;

// Whether that much audio can be held on a machine with this much memory; a
// render that needs more than the whole machine would only end in the system
// killing the process.
bool renderFitsInMemory (std::uint64_t audioBytes, std::uint64_t machineBytes) noexcept;

inline bool isCancelSet (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load();
}

// Hands memory freed so far back to the system: the allocator would keep
// freed blocks below its mapping size resident for later use.
void returnFreedMemory() noexcept;

// Marks the result cancelled and frees the mix and the layer buffers.
void cancelRender (RenderResult& result) noexcept;

// Gives a buffer no channels and no samples and frees its memory.
void releaseBuffer (juce::AudioBuffer<float>& buffer) noexcept;

// Gives a buffer two channels of `samples` of silence, marked clear, without
// writing them: the zeroed memory the allocator hands over costs nothing
// until something is written to it, so a buffer that stays silent never
// takes up room. Throws std::bad_alloc when memory runs out.
void sizeAsSilence (juce::AudioBuffer<float>& buffer, int samples);

// Frees the buffer, then sizes it to two channels of `samples` without
// clearing them: for a caller that writes every sample before anyone reads
// one. Throws std::bad_alloc when memory runs out.
void sizeForWriting (juce::AudioBuffer<float>& buffer, int samples);
} // namespace zunor
