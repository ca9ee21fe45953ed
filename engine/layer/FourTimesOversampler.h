#pragma once

#include <array>

namespace zunor
{
// Four times oversampling of one stereo sample at a time by two cascaded
// two-times stages of polyphase allpass half-band filters. It computes,
// operation for operation, what juce::dsp::Oversampling<float> (two stages,
// polyphase IIR, maximum quality, no integer latency) does for blocks of one
// sample, including its snapping of tiny filter states to zero, but without
// the block and buffer handling. Values are kept as groups of four floats:
// the two branches of a stage (direct and delayed path) run side by side,
// each on a left and right lane, so one vector operation serves both
// branches and both channels.
struct FourTimesOversampler
{
    // The number of allpass sections each design has (stage 0, stage 1),
    // fixed so that the cascades unroll. The direct path of a design takes
    // the first (sections + 1) / 2 of them, the delayed path the rest.
    static constexpr int upSections[2] { 7, 5 };
    static constexpr int downSections[2] { 6, 4 };
    static constexpr int maxSteps = 4;
    using Group = std::array<float, 4>;
    using Steps = std::array<Group, maxSteps>;
    // The oversampled samples of one input pair in time order, two to a
    // group: left and right of the earlier sample, then of the later one.
    using Samples = std::array<Group, 2>;

    // One two-times stage. Step n of a cascade holds section n of the direct
    // path in lanes 0 and 1 and section n of the delayed path in lanes 2 and
    // 3; a delayed path one section shorter passes its last step through,
    // with coefficient and state 0 there.
    struct Stage
    {
        Steps upCoefficients {};
        Steps downCoefficients {};
        Steps upStates {};
        Steps downStates {};
        // The delayed path's last output on the way down, in lanes 0 and 1.
        Group downDelay {};
    };

    // Designs both stages (allocates while designing). Leaves the
    // oversampler unusable (`ready` false) should a design not have the
    // number of sections above.
    void prepare();

    // Clears every filter state.
    void reset() noexcept;

    // The four oversampled samples of each channel for one input pair.
    void up (const float* pair, Samples& samples) noexcept;

    // One sample per channel from four.
    void down (const Samples& samples, float* pair) noexcept;

    // up and down for `frames` consecutive pairs, as that many calls give.
    void upRun (const float* pairs, Samples* samples, int frames) noexcept;
    void downRun (const Samples* samples, float* pairs, int frames) noexcept;

    std::array<Stage, 2> stages;
    bool ready = false;
};
} // namespace zunor
