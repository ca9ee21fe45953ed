#pragma once

#include <array>
#include <cstddef>

namespace zunor::test
{
// Samples picked from each channel of a buffer, at the middles of equal
// parts of its first half second (at 48 kHz), where the sound is loudest.
inline constexpr int pickedSamples = 24;

inline int pickedIndex (int pick, int samples) noexcept
{
    const auto span = samples < 24000 ? samples : 24000;
    return static_cast<int> (static_cast<long long> (2 * pick + 1) * span / (2 * pickedSamples));
}

// One buffer's shape, the sum of squares of each channel and its picked samples.
struct BufferFigures
{
    int channels;
    int samples;
    std::array<double, 2> energy;
    std::array<std::array<float, pickedSamples>, 2> picks;
};

// The mix, the eight layers and the three returns of one render.
inline constexpr std::size_t figuredBuffers = 12;

struct SoundFigures
{
    const char* name;
    std::array<BufferFigures, figuredBuffers> buffers;
};
} // namespace zunor::test
