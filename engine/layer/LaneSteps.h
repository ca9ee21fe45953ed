#pragma once

#include "engine/layer/LayerProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The one-pole smoothers of the layer chain's parameter lanes.
namespace zunor::chain
{
// One lane smoother step: snaps to the target when close, else the 5 ms glide.
inline float smoothLane (float value, float target, float factor) noexcept
{
    if (std::abs (target - value) < std::max (std::abs (target), 1.0f) * 1.0e-5f)
        return target;

    return (value - target) * factor + target;
}

// Steps the lane smoothers of one sample, four neighbouring lanes at a time.
// On the first sample after a reset each lane takes its target. A group that
// already holds its targets bit for bit stays as it is: the step would snap
// each lane to the value it has. (Only a lane stuck at infinity would step to
// NaN instead; sanitised settings never give one.) The targets of a group go
// straight into one register: stored one by one and read back four at a
// time, they would wait for the stores to retire. Each step tells whether
// its lanes already held their targets bit for bit, so that a caller whose
// targets hold still may skip them from then on.
class LaneSteps
{
public:
    explicit LaneSteps (LayerProcessor& p) noexcept
        : values (p.lanes.data()), factor (p.smootherFactor), first (p.firstSample)
    {
    }

    template <std::size_t lane0, std::size_t lane1, std::size_t lane2, std::size_t lane3>
    bool four (float target0, float target1, float target2, float target3) noexcept
    {
        static_assert (lane1 == lane0 + 1 && lane2 == lane0 + 2 && lane3 == lane0 + 3 && lane3 < layerLaneCount,
                       "a group is four neighbouring lanes");
        auto* group = values + lane0;
#if defined(__GNUC__)
        Floats target { target0, target1, target2, target3 };

        if (! first)
        {
            Floats value;
            std::memcpy (&value, group, sizeof (Floats));

            if (sameBits (target, value))
                return true;

            // The step of smoothLane with vector selects, which the compiler will not make of the branches.
            const Masks magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
            const auto glided = (value - target) * factor + target;
            const auto distance = (Floats) ((Masks) (target - value) & magnitudeBits);
            const auto magnitude = (Floats) ((Masks) target & magnitudeBits);
            // max (|target|, 1) x 1e-5 is max (|target| x 1e-5, 1e-5) exactly.
            const Masks snap = (distance < 1.0e-5f) | (distance < magnitude * 1.0e-5f);
            target = (Floats) (((Masks) target & snap) | ((Masks) glided & ~snap));
        }

        std::memcpy (group, &target, sizeof (Floats));
        return false;
#else
        const float targets[4] { target0, target1, target2, target3 };

        if (! first && std::memcmp (group, targets, sizeof (targets)) == 0)
            return true;

        for (int k = 0; k < 4; ++k)
            group[k] = first ? targets[k] : smoothLane (group[k], targets[k], factor);

        return false;
#endif
    }

    // A lone lane; one at infinity steps to NaN, so only a finite lane
    // counts as holding its target.
    template <std::size_t lane>
    bool one (float target) noexcept
    {
        static_assert (lane < layerLaneCount);
        auto& value = values[lane];

        if (! first && std::isfinite (value) && sameBits (value, target))
            return true;

        value = first ? target : smoothLane (value, target, factor);
        return false;
    }

private:
    static bool sameBits (float a, float b) noexcept
    {
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }

#if defined(__GNUC__)
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));

    // True when both hold the same four floats bit for bit.
    static bool sameBits (Floats a, Floats b) noexcept
    {
#if defined(__SSE2__)
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 ((__m128i) a, (__m128i) b)) == 0xffff;
#else
        const auto difference = (Masks) a ^ (Masks) b;
        std::uint64_t halves[2];
        std::memcpy (halves, &difference, sizeof (halves));
        return (halves[0] | halves[1]) == 0;
#endif
    }
#endif

    float* values;
    float factor;
    bool first;
};

// Steps the four neighbouring lanes from `lane` towards their targets in `t`.
template <std::size_t lane>
inline bool stepFour (LaneSteps& steps, const std::array<float, layerLaneCount>& t) noexcept
{
    return steps.four<lane, lane + 1, lane + 2, lane + 3> (t[lane], t[lane + 1], t[lane + 2], t[lane + 3]);
}
} // namespace zunor::chain
