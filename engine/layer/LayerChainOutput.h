#pragma once

#include "engine/layer/LayerChainControl.h"

#include <algorithm>
#include <cmath>

// The layer chain after its reverb: the wet mix beside the dry switch, then
// width, pan, level, trims, the guard against non-finite samples and the
// output meter.
namespace zunor::chain
{
inline bool reverbPlays (const FrameTail& tail) noexcept
{
    return tail.playing && tail.spaceLane > effectThreshold;
}

// One frame, whose reverb has run (its wet is in `tail`).
[[gnu::always_inline]] inline void outputFrame (LayerProcessor& p, const LayerSettings& layer, const FrameTail& tail, float* out) noexcept
{
    p.outputPeak *= p.meterDecay;

    if (! tail.playing)
    {
        out[0] = 0.0f;
        out[1] = 0.0f;
        return;
    }

    float x[2];
    x[0] = tail.spaceLane * 1.5f * tail.spaceTrim.left * tail.wet[0] + tail.reverbDry * tail.x[0];
    x[1] = tail.spaceLane * 1.5f * tail.spaceTrim.right * tail.wet[1] + tail.reverbDry * tail.x[1];

    const auto widthLane = tail.widthLane;

    if (widthLane != 1.0f)
    {
        const auto mid = 0.5f * (x[0] + x[1]);
        const auto side = 0.5f * (x[0] - x[1]) * widthLane;
        const auto left = x[0] + tail.widthTrim.left * (mid + side - x[0]);
        const auto right = x[1] + tail.widthTrim.right * (mid - side - x[1]);
        x[0] = left;
        x[1] = right;
    }

    auto pan = tail.panLane;

    if (layer.engine != 3)
    {
        const auto angle = (0.36 * tail.cv + 0.18) * twoPi * tail.elapsed + 1.79 * layer.engine;

        // Without motion the wobble is a signed zero, which leaves the pan as it is.
        if (tail.motionLane != 0.0f || ! std::isfinite (angle))
        {
            const auto wobble = sineOf (angle) * tail.motionLane * 0.14;
            pan = std::clamp (pan + (1.0f - std::abs (pan)) * static_cast<float> (wobble), -1.0f, 1.0f);
        }
    }

    out[0] = std::sqrt (1.0f - pan) * x[0] * tail.levelLane * tail.trimLeft;
    out[1] = std::sqrt (1.0f + pan) * x[1] * tail.levelLane * tail.trimRight;

    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (out[c]))
            out[c] = 0.0f;

    p.outputPeak = std::max (p.outputPeak, std::max (std::abs (out[0]), std::abs (out[1])));
}
} // namespace zunor::chain
