#pragma once

#include "engine/output/StageFrame.h"

#include <cstdint>

namespace zunor::test
{
// Deterministic white noise for stage inputs: xorshift32, uniform in -amplitude..amplitude.
class StageNoise
{
public:
    explicit StageNoise (std::uint32_t seed = 7419u) noexcept : state (seed) {}

    float next (float amplitude) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const auto unit = static_cast<float> (state >> 8) * (1.0f / 16777216.0f);
        return (unit * 2.0f - 1.0f) * amplitude;
    }

    // Every channel of every slot gets its own noise.
    StageFrame frame (float amplitude) noexcept
    {
        StageFrame result;

        for (auto& pair : result.pairs)
            for (auto& value : pair)
                value = next (amplitude);

        return result;
    }

private:
    std::uint32_t state;
};
} // namespace zunor::test
