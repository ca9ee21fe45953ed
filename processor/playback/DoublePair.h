#pragma once

#include <cstdint>
#include <cstring>

namespace zunor
{
// Two doubles in one vector register, as GCC and Clang both write them, for
// the reader's loops over a frame's bins. The compilers leave such loops
// unvectorised when a selection would skip an operation that could raise a
// floating-point flag; written on pairs, every operation runs in both lanes
// and a selection is a mask. Each lane gets the bits the same operations give
// on a plain double.
using DoublePair = double __attribute__ ((vector_size (16)));

// A lane mask: all ones where a comparison of pairs holds.
using LaneMask = std::int64_t __attribute__ ((vector_size (16)));

inline DoublePair pairOf (double value) noexcept { return DoublePair { value, value }; }

inline DoublePair loadPair (const double* from) noexcept
{
    DoublePair pair;
    std::memcpy (&pair, from, sizeof pair);
    return pair;
}

inline void storePair (double* to, DoublePair pair) noexcept { std::memcpy (to, &pair, sizeof pair); }

// `ifTrue` where the mask is set, `ifFalse` elsewhere.
inline DoublePair select (LaneMask mask, DoublePair ifTrue, DoublePair ifFalse) noexcept
{
    return (DoublePair) (((LaneMask) ifTrue & mask) | ((LaneMask) ifFalse & ~mask));
}

inline DoublePair magnitudeOf (DoublePair x) noexcept
{
    return (DoublePair) ((LaneMask) x & LaneMask { INT64_MAX, INT64_MAX });
}

// Zero with the sign of x.
inline DoublePair signedZeroOf (DoublePair x) noexcept
{
    return (DoublePair) ((LaneMask) x & LaneMask { INT64_MIN, INT64_MIN });
}

inline bool anyLane (LaneMask mask) noexcept { return (mask[0] | mask[1]) != 0; }
} // namespace zunor
