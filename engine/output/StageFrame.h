#pragma once

#include <array>
#include <cstddef>

namespace zunor
{
inline constexpr std::size_t stageLayerSlotCount = 8;
inline constexpr std::size_t stageRoomSlot = 8;
inline constexpr std::size_t stageHallSlot = 9;
inline constexpr std::size_t stageEchoSlot = 10;
inline constexpr std::size_t stageSlotCount = 11;

// One instant of every signal that reaches the finishers: layers 1-8, then the
// room, hall and echo returns, each as a left/right pair. The finishers
// process each pair separately and write it back, so stems keep adding up to
// the mix.
struct StageFrame
{
    std::array<std::array<float, 2>, stageSlotCount> pairs {};
};
} // namespace zunor
