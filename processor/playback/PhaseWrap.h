#pragma once

#include "processor/playback/VectorLanes.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
inline constexpr double fullTurn = 6.283185307179586476925286766559;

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
    constexpr double turn = fullTurn;
    constexpr double halfTurn = turn / 2.0;
    constexpr double inverseTurn = 1.0 / turn;
    constexpr double head = std::bit_cast<double> (std::bit_cast<std::uint64_t> (turn) & ~((std::uint64_t { 1 } << 21) - 1));
    constexpr double tail = turn - head;
    constexpr double turnLimit = 1048576.0;

    // Adding and taking away 1.5 · 2^52 rounds to a whole number, ties to even.
    constexpr double rounder = 6755399441055744.0;

    const auto quotient = x * inverseTurn;

    if (! (std::abs (quotient) < turnLimit - 2.0))
        return std::remainder (x, turn);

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
    constexpr double turn = fullTurn;
    constexpr double inverseTurn = 1.0 / turn;
    constexpr double head = std::bit_cast<double> (std::bit_cast<std::uint64_t> (turn) & ~((std::uint64_t { 1 } << 21) - 1));
    constexpr double tail = turn - head;
    constexpr double turnLimit = 1048576.0;
    constexpr double rounder = 6755399441055744.0;

    const auto quotient = x * inverseTurn;
    const auto n = (quotient + rounder) - rounder;
    unreduced += select (magnitudeOf (quotient) < turnLimit - 2.0, pairOf (0.0), pairOf (1.0));
    return (x - n * head) - n * tail;
}
} // namespace zunor
