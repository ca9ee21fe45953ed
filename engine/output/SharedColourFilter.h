#pragma once

#include "engine/output/SharedSpaceLines.h"

namespace zunor::space
{
// The two-pole colouring of a return's input or feedback: a one-pole low-pass
// and, after it, a one-pole high-pass, per channel.
struct ColourFilter
{
    float lowPass = 0.0f;
    float highPass = 0.0f;
    float previousLowPass = 0.0f;

    float process (float x, float lowPassCoefficient, float highPassCoefficient) noexcept
    {
        lowPass = flushed (lowPass + (x - lowPass) * lowPassCoefficient);
        highPass = flushed ((lowPass + highPass - previousLowPass) * highPassCoefficient);
        previousLowPass = lowPass;
        return highPass;
    }
};
} // namespace zunor::space
