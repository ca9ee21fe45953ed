#pragma once

#include <cstdint>
#include <cstring>

namespace zunor
{
// Two doubles or four floats in one vector register, as GCC and Clang both
// write them, for the reader's loops over a frame's bins. The compilers leave
// such loops unvectorised when a selection would skip an operation that
// could raise a floating-point flag; written on lanes, every operation runs
// in every lane and a selection is a mask. Each lane gets the bits the same
// operations give on a plain value.
using DoublePair = double __attribute__ ((vector_size (16)));
using FloatQuad = float __attribute__ ((vector_size (16)));

// Lane masks: all ones where a comparison of lanes holds.
using LaneMask = std::int64_t __attribute__ ((vector_size (16)));
using QuadMask = std::int32_t __attribute__ ((vector_size (16)));

inline DoublePair pairOf (double value) noexcept { return DoublePair { value, value }; }
inline FloatQuad quadOf (float value) noexcept { return FloatQuad { value, value, value, value }; }

template <typename Lanes, typename Value>
Lanes loadLanes (const Value* from) noexcept
{
    static_assert (sizeof (Lanes) % sizeof (Value) == 0);
    Lanes lanes;
    std::memcpy (&lanes, from, sizeof lanes);
    return lanes;
}

template <typename Value, typename Lanes>
void storeLanes (Value* to, Lanes lanes) noexcept
{
    static_assert (sizeof (Lanes) % sizeof (Value) == 0);
    std::memcpy (to, &lanes, sizeof lanes);
}

// `ifTrue` where the mask is set, `ifFalse` elsewhere.
inline DoublePair select (LaneMask mask, DoublePair ifTrue, DoublePair ifFalse) noexcept
{
    return (DoublePair) (((LaneMask) ifTrue & mask) | ((LaneMask) ifFalse & ~mask));
}

inline FloatQuad select (QuadMask mask, FloatQuad ifTrue, FloatQuad ifFalse) noexcept
{
    return (FloatQuad) (((QuadMask) ifTrue & mask) | ((QuadMask) ifFalse & ~mask));
}

inline DoublePair magnitudeOf (DoublePair x) noexcept
{
    return (DoublePair) ((LaneMask) x & LaneMask { INT64_MAX, INT64_MAX });
}

inline FloatQuad magnitudeOf (FloatQuad x) noexcept
{
    return (FloatQuad) ((QuadMask) x & QuadMask { INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX });
}

} // namespace zunor
