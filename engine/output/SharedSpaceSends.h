#pragma once

#include "engine/output/SharedSpaceLines.h"
#include "engine/output/StageFrame.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zunor::space
{
inline constexpr std::size_t busCount = 3;

// The bus inputs of one frame: room, hall, echo, each left/right.
using BusFrame = std::array<std::array<float, 2>, busCount>;

// What one frame or piece of sends needs to know besides the settings.
struct SendContext
{
    float pole = 0.999f;          // the 20 ms glide
    std::uint32_t soloMask = 0;   // layers soloed, bit per layer
    bool cyclic = false;
    double duration = 0.0;        // seconds the positions run over
};

// The 24 sends (layer x bus) by which the layers feed the three returns:
// each send's level follows its curve as far as its modulation says and
// glides, and its left and right levels in dB glide as gains.
struct SendBank
{
    struct Send
    {
        float level = 0.0f;
        std::array<float, 2> lastDb {};
        std::array<float, 2> gain {};
        std::array<float, 2> smoothedGain {};
    };

    std::array<std::array<Send, busCount>, layerSlotCount> sends {};

    void reset() noexcept { sends = {}; }

    // Levels to silence, keeping the side gains; for a space that fell silent.
    void silenceLevels() noexcept;

    // Adds layer `index`'s signal of one frame into every bus. On the first
    // frame every level and gain is taken at once. `cyclePositions` (eight
    // values, may be null) places layers whose cycle is linked in cyclic playback.
    void accumulateFrame (BusFrame& buses, std::size_t index, const std::array<float, 2>& signal,
                          const RenderSettings& settings, const SendContext& context, double time,
                          const float* cyclePositions, bool first) noexcept;

    // accumulateFrame for each frame of a piece past the first frame, every
    // layer in order into bus b's signal through the piece, buses[b].
    void accumulatePiece (std::array<PieceSignal, busCount>& buses, const StageFrame* frames, std::size_t count,
                          const RenderSettings& settings, const SendContext& context, const double* times,
                          const std::array<float, layerSlotCount>* cyclePositions) noexcept;
};
} // namespace zunor::space
