#include "engine/vedazar/CycleFollower.h"

#include "engine/layer/InlineMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
namespace
{
    constexpr double minimumCycleSeconds = 0.02;
    constexpr double glideSeconds = 0.03;

    // x / period. The engine's periods (1 and 16) are powers of two, for which
    // a multiplication by the reciprocal is exact, so the result is the same
    // without a division.
    double inPeriods (double x, double period) noexcept
    {
        if (period == 1.0)
            return x;

        if (period == 16.0)
            return x * 0.0625;

        return x / period;
    }

    // Keys compare bit for bit: a zero of the other sign, or a NaN, makes a quotient afresh.
    bool sameBits (double a, double b) noexcept
    {
        return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
    }

    // floorOf gives std::floor's value, the positive values without its long
    // expansion on the baseline instruction set.
    double wrapInto (double x, double period) noexcept
    {
        x -= period * floorOf (inPeriods (x, period));

        // Rounding can land on exactly one period; a non-finite input restarts at 0.
        return x >= 0.0 && x < period ? x : 0.0;
    }
} // namespace

double CycleFollower::advance (bool enabled,
                               double ratio,
                               double targetOffset,
                               double cycleSeconds,
                               double sampleRate,
                               double startValue,
                               double timeSeconds,
                               double scale,
                               double period) noexcept
{
    if (! enabled)
    {
        active = false;
        return startValue;
    }

    if (! kept || ! sameBits (ratio, keptRatio) || ! sameBits (scale, keptScale) || ! sameBits (cycleSeconds, keptCycle))
    {
        keptTargetRate = ratio * scale / std::max (cycleSeconds, minimumCycleSeconds);
        keptRatio = ratio;
        keptScale = scale;
        keptCycle = cycleSeconds;
    }

    if (! kept || ! sameBits (sampleRate, keptSampleRate))
    {
        keptGlide = std::min (1.0 / (glideSeconds * sampleRate), 1.0);
        keptSampleRate = sampleRate;
        keptRateValid = false;
    }

    kept = true;
    const auto targetRate = keptTargetRate;

    if (! active)
    {
        phase = startValue;
        rate = targetRate;
        offset = timeSeconds <= 1.0 / sampleRate ? targetOffset : 0.0;
        active = true;
    }

    const auto k = keptGlide;
    rate += (targetRate - rate) * k;

    const auto difference = targetOffset - offset;
    offset += (difference - period * floorOf (inPeriods (difference, period) + 0.5)) * k;

    const auto result = wrapInto (offset + phase, period);

    // Once the rate has glided to its target, its step holds still.
    if (! keptRateValid || ! sameBits (rate, keptRate))
    {
        keptRateValid = true;
        keptRate = rate;
        keptRateStep = rate / sampleRate;
    }

    phase = wrapInto (phase + keptRateStep, period);
    return result;
}
} // namespace zunor
