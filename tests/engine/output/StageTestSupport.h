#pragma once

#include "engine/output/StageFrame.h"

#include <gtest/gtest.h>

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

// A bypassed stage leaves every slot untouched and outputs their plain sum.
inline ::testing::AssertionResult passesFrameThrough (const StageFrame& processed, const StageFrame& input, const float* out)
{
    float sum[2] {};

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            if (processed.pairs[slot][ch] != input.pairs[slot][ch])
                return ::testing::AssertionFailure() << "slot " << slot << " channel " << ch << " changed";

            sum[ch] += input.pairs[slot][ch];
        }

    if (out[0] != sum[0] || out[1] != sum[1])
        return ::testing::AssertionFailure() << "output " << out[0] << ", " << out[1] << " is not the sum " << sum[0] << ", " << sum[1];

    return ::testing::AssertionSuccess();
}
} // namespace zunor::test
