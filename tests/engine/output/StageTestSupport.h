#pragma once

#include "engine/output/StageFrame.h"

#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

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
// One run handed to a finisher: its settings, its length and what it carries.
// Hostile runs mix NaN, infinities and values whose filtered square overflows
// into some slots.
template <typename Settings>
struct FinisherRun
{
    Settings settings;
    std::size_t frames = 1;
    float amplitude = 0.3f;
    bool hostile = false;
};

inline StageFrame runInputFrame (StageNoise& noise, float amplitude, bool hostile, std::size_t index)
{
    auto frame = noise.frame (amplitude);

    if (hostile)
    {
        auto& pair = frame.pairs[index % stageSlotCount];

        if (index % 5 == 2)
            pair[0] = std::numeric_limits<float>::quiet_NaN();

        if (index % 7 == 3)
            pair[1] = -std::numeric_limits<float>::infinity();

        if (index % 13 == 0)
            frame.pairs[(index + 4) % stageSlotCount][index % 2] = 3.0e38f;
    }

    return frame;
}

// Feeds the same runs to `runForm` through processRun() and to `perFrame`
// one frame at a time, then lets both go on frame by frame with the last
// settings for `after` more frames; every output, every slot and whatever
// `state` reads from the two finishers must match bit for bit.
template <typename Finisher, typename Settings, typename StateReader>
::testing::AssertionResult runFormMatchesFrames (Finisher runForm, Finisher perFrame, std::span<const FinisherRun<Settings>> runs,
                                                 std::size_t after, StateReader state)
{
    StageNoise noise;
    std::vector<float> viaRuns;
    std::vector<float> viaFrames;
    std::size_t index = 0;

    const auto record = [] (std::vector<float>& into, const float* mix, const StageFrame& frame)
    {
        into.push_back (mix[0]);
        into.push_back (mix[1]);

        for (const auto& pair : frame.pairs)
            into.insert (into.end(), pair.begin(), pair.end());
    };

    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        std::vector<StageFrame> frames;

        for (std::size_t k = 0; k < run.frames; ++k)
            frames.push_back (runInputFrame (noise, run.amplitude, run.hostile, index++));

        auto byRun = frames;
        std::vector<float> mix (2 * run.frames, -1.0f);
        runForm.processRun (mix.data(), byRun.data(), byRun.size(), run.settings);

        for (std::size_t k = 0; k < run.frames; ++k)
        {
            float out[2] { -1.0f, -1.0f };
            perFrame.process (out, frames[k], run.settings);
            record (viaFrames, out, frames[k]);
            record (viaRuns, mix.data() + 2 * k, byRun[k]);
        }

        if (auto same = sameBits (viaRuns, viaFrames); ! same)
            return same << " (run " << r << ")";

        if (auto same = sameBits (state (runForm), state (perFrame)); ! same)
            return same << " (state after run " << r << ")";
    }

    const auto last = runs.empty() ? Settings {} : runs.back().settings;
    viaRuns.clear();
    viaFrames.clear();

    for (std::size_t k = 0; k < after; ++k)
    {
        const auto frame = runInputFrame (noise, 0.3f, false, index++);
        auto a = frame;
        auto b = frame;
        float outA[2] {};
        float outB[2] {};
        runForm.process (outA, a, last);
        perFrame.process (outB, b, last);
        record (viaRuns, outA, a);
        record (viaFrames, outB, b);
    }

    if (auto same = sameBits (viaRuns, viaFrames); ! same)
        return same << " (continuing frame by frame)";

    return sameBits (state (runForm), state (perFrame));
}

// A named sequence of runs; resetToFirst resets the prepared finisher to the
// first run's settings before it starts.
template <typename Settings>
struct FinisherRunCase
{
    const char* name;
    bool resetToFirst;
    std::vector<FinisherRun<Settings>> runs;
};

// runFormMatchesFrames() for every case on a finisher freshly prepared at
// `rate`, going on for 600 frames after the runs.
template <typename Finisher, typename Settings, typename StateReader>
void expectRunFormMatchesFrames (std::span<const FinisherRunCase<Settings>> cases, double rate, StateReader state)
{
    for (const auto& c : cases)
    {
        Finisher finisher;
        finisher.prepare (rate);

        if (c.resetToFirst)
            finisher.reset (c.runs.front().settings);

        EXPECT_TRUE ((runFormMatchesFrames<Finisher, Settings> (finisher, finisher, c.runs, 600, state))) << c.name;
    }
}
} // namespace zunor::test
