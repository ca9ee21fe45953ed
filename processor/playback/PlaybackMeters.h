#pragma once

#include "settings/LayerSettings.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// What the audio thread publishes about its output for the message thread:
// scopes, meters and the live Vedazar telemetry. Every value is an atomic
// word written with relaxed order; readers accept values from two blocks
// side by side, and the telemetry comes with a sequence counter for readers
// that need one block's values together.
namespace zunor
{
inline constexpr std::size_t scopeFrameCount = 512;

// The newest output frames of both channels in a ring; `count` is the number
// of frames ever written (the next frame goes to count mod 512).
struct ScopeRing
{
    std::array<std::array<std::atomic<float>, scopeFrameCount>, 2> frames {};
    std::atomic<std::uint64_t> count { 0 };

    void write (float left, float right) noexcept
    {
        const auto written = count.load (std::memory_order_relaxed);
        const auto slot = static_cast<std::size_t> (written % scopeFrameCount);
        frames[0][slot].store (left, std::memory_order_relaxed);
        frames[1][slot].store (right, std::memory_order_relaxed);
        count.store (written + 1, std::memory_order_release);
    }
};

// The meters of one workspace, in dB unless said otherwise.
struct WorkspaceMeters
{
    // Master finisher input, output and gain reduction.
    std::array<std::atomic<float>, 3> master { -100.0f, -100.0f, 0.0f };
    // Room, hall and echo returns: the louder channel of each.
    std::array<std::atomic<float>, 3> returns {};
    // Input and output of each layer.
    std::array<std::array<std::atomic<float>, 2>, layerSlotCount> layers {};
    // Correlation, side-to-mid dB, mid-to-average dB and a valid flag (1 or 0).
    std::array<std::atomic<float>, 4> correlation { 1.0f, -100.0f, 0.0f, 0.0f };

    void store (std::atomic<float>& word, float value) noexcept { word.store (value, std::memory_order_relaxed); }
};

// The live Vedazar telemetry: the engine's cycle phase and elapsed time,
// four values per tone slot, and each layer's voice and morph state.
struct LiveTelemetryWords
{
    static constexpr std::size_t slotValueCount = 4;
    static constexpr std::size_t summaryCount = 8;
    static constexpr std::size_t componentCount = 16;
    static constexpr std::size_t componentValues = 5;
    static constexpr std::size_t morphCount = 9;
    // Per layer: the summary, the voice's and the partner's components, the morph values.
    static constexpr std::size_t layerWordCount = summaryCount + 2 * componentCount * componentValues + morphCount;

    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<float> cyclePhase { 0.0f };
    std::atomic<double> elapsedSeconds { 0.0 };
    std::array<std::array<std::atomic<float>, slotValueCount>, layerSlotCount> slots {};
    std::array<std::array<std::atomic<float>, layerWordCount>, layerSlotCount> layers {};
};
} // namespace zunor
