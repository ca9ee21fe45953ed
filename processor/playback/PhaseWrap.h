#pragma once

#include "processor/playback/VectorLanes.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
inline constexpr double fullTurn = 6.283185307179586476925286766559;

// The parts both wraps below share.
namespace turnParts
{
    inline constexpr double inverse = 1.0 / fullTurn;

    // 2π as a head with its last 21 bits clear and the rest.
    inline constexpr double head = std::bit_cast<double> (std::bit_cast<std::uint64_t> (fullTurn) & ~((std::uint64_t { 1 } << 21) - 1));
    inline constexpr double tail = fullTurn - head;

    // Counts of turns below this keep both products exact.
    inline constexpr double limit = 1048576.0 - 2.0;

    // Adding and taking away 1.5 · 2^52 rounds to a whole number, ties to even.
    inline constexpr double rounder = 6755399441055744.0;
} // namespace turnParts

// std::remainder (x, 2π), bit for bit, at a fraction of its cost. The IEEE
// remainder is always representable, so once n is the whole number of turns
// nearest x (ties to even), x − n·2π rounded once is exactly it. 2π is split
// into a head whose last 21 bits are clear and the rest, so that for
// |n| < 2^20 both products are exact and x minus the first is exact (the two
// are within a factor of two of each other); only the last subtraction
// rounds. The quotient, taken by a multiplication, can leave n one turn off
// next to a half turn, which the result's size shows.
inline double wrapToHalfTurn (double x) noexcept
{
    using namespace turnParts;
    constexpr double halfTurn = fullTurn / 2.0;

    const auto quotient = x * inverse;

    if (! (std::abs (quotient) < limit))
        return std::remainder (x, fullTurn);

    auto n = (quotient + rounder) - rounder;
    const auto less = [x] (double turns) { return (x - turns * head) - turns * tail; };
    auto r = less (n);

    if (r > halfTurn)
        r = less (n += 1.0);
    else if (r < -halfTurn)
        r = less (n -= 1.0);

    // Exactly half a turn either way: the even count of turns wins.
    if (std::abs (r) == halfTurn && (static_cast<std::int64_t> (n) & 1) != 0)
        r = less (n += (r > 0.0 ? 1.0 : -1.0));

    // A zero remainder keeps the sign of x.
    return r == 0.0 ? std::copysign (0.0, x) : r;
}

// A pair of angles less their nearest whole turns, for the reader's loops
// over a frame's bins: the same angle as wrapToHalfTurn within rounding, and
// within half a turn of 0 give or take the rounding of the count of turns, so
// that an angle next to a half turn may come out a whole turn from where
// wrapToHalfTurn puts it. It counts in `unreduced` the angles it cannot
// reduce so: a million turns or more and anything not finite.
inline DoublePair nearlyWrapToHalfTurn (DoublePair x, DoublePair& unreduced) noexcept
{
    using namespace turnParts;

    const auto quotient = x * inverse;
    const auto n = (quotient + rounder) - rounder;
    unreduced += select (magnitudeOf (quotient) < limit, pairOf (0.0), pairOf (1.0));
    return (x - n * head) - n * tail;
}
} // namespace zunor
