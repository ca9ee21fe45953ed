#pragma once

#include <cstdint>

namespace zunor
{
// The frame counts of a seamless Vedazar passage at one sample rate: the
// loop, its transition, the margin the alignment may shift by, and what is
// rendered to make them. Each is rounded to whole frames.
struct ShepardPassageFrames
{
    std::int64_t passage = 0;
    std::int64_t transition = 0;
    std::int64_t margin = 0;

    // The loop, the transition, the margin and two frames for interpolation.
    std::int64_t rendered() const noexcept { return passage + transition + margin + 2; }

    // A worker renders twelve stereo float buffers of the rendered length,
    // and those must stay within 384 MiB.
    bool fitsWorkerBudget() const noexcept { return rendered() * 2 * 4 * 12 <= 402653184; }
};

ShepardPassageFrames shepardPassageFrames (double seconds, double transitionMs, double sampleRate) noexcept;
} // namespace zunor
