#pragma once

#include "processor/playback/DoublePair.h"
#include "processor/playback/PhaseWrap.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
// The phase arithmetic of the pitch-and-time reader in forms without
// branches or library calls, so that its loops over a frame's bins and peaks
// run on vector registers. Each keeps to double precision.

// The arguments of x + iy in (−π, π], within a few units in the last place
// of std::atan2. A zero part counts as +0 whatever its sign, so that a silent
// bin's phase is 0 however the transform signed its zeros.
//
// The smaller magnitude over the larger, t in [0, 1], is brought within
// tan (π/16) of 0 by atan t = atan c + atan ((t − c) / (1 + tc)) about
// c = 0, tan (π/8) or 1; there the odd series to the 21st power is within
// 4e-18.
inline DoublePair phaseOf (DoublePair x, DoublePair y) noexcept
{
    constexpr double pi = fullTurn / 2.0;
    constexpr double tanSixteenth = 0.19891236737965800691; // tan (π/16)
    constexpr double tanThreeSixteenths = 0.66817863791929891999; // tan (3π/16)
    constexpr double tanEighth = 0.41421356237309504880; // tan (π/8)

    const auto ax = magnitudeOf (x);
    const auto ay = magnitudeOf (y);
    const auto yLarger = ay > ax;
    const auto larger = select (yLarger, ay, ax);
    const auto smaller = select (yLarger, ax, ay);

    const auto low = smaller <= larger * tanSixteenth;
    const auto middle = smaller <= larger * tanThreeSixteenths;
    const auto centre = select (low, pairOf (0.0), select (middle, pairOf (tanEighth), pairOf (1.0)));
    const auto centreAngle = select (low, pairOf (0.0), select (middle, pairOf (pi / 8.0), pairOf (pi / 4.0)));
    const auto denominator = larger + centre * smaller;
    const auto u = (smaller - centre * larger) / select (denominator == 0.0, pairOf (1.0), denominator);

    const auto z = u * u;
    const auto series = 1.0 / 3.0 + z * (-1.0 / 5.0 + z * (1.0 / 7.0 + z * (-1.0 / 9.0 + z * (1.0 / 11.0 + z * (-1.0 / 13.0
                        + z * (1.0 / 15.0 + z * (-1.0 / 17.0 + z * (1.0 / 19.0 + z * (-1.0 / 21.0)))))))));

    // atan u = u − u³/3 + …; the first term added last keeps its bits.
    const auto first = centreAngle + (u - u * (z * series));
    const auto octant = select (yLarger, pi / 2.0 - first, first);
    const auto half = select (x < 0.0, pi - octant, octant);
    return select (y < 0.0, -half, half);
}

inline double phaseOf (double x, double y) noexcept
{
    return phaseOf (pairOf (x), pairOf (y))[0];
}

// The cosine and sine of an angle within a few turns of 0, each within a few
// units in the last place: the angle less its nearest whole quarter turns,
// then the series to the 16th power over the remaining eighth of a turn.
struct Turn
{
    double cosine;
    double sine;
};

inline Turn turnOf (double angle) noexcept
{
    constexpr double quarter = fullTurn / 4.0;
    constexpr double inverseQuarter = 4.0 / fullTurn;

    // The quarter turn split into a head with its last 30 bits clear and the
    // rest, so that n · head is exact for any count a phase can hold.
    constexpr double head = std::bit_cast<double> (std::bit_cast<std::uint64_t> (quarter) & ~((std::uint64_t { 1 } << 30) - 1));
    constexpr double tail = quarter - head;

    // Adding and taking away 1.5 · 2^52 rounds to a whole number.
    constexpr double rounder = 6755399441055744.0;

    const auto n = (angle * inverseQuarter + rounder) - rounder;
    const auto r = (angle - n * head) - n * tail;
    const auto z = r * r;

    // sin r = r − r³/3! + …, cos r = 1 − r²/2! + …
    const auto sine = r - r * (z * (1.0 / 6.0 + z * (-1.0 / 120.0 + z * (1.0 / 5040.0 + z * (-1.0 / 362880.0
                      + z * (1.0 / 39916800.0 + z * (-1.0 / 6227020800.0 + z * (1.0 / 1307674368000.0))))))));
    const auto cosine = 1.0 + z * (-1.0 / 2.0 + z * (1.0 / 24.0 + z * (-1.0 / 720.0 + z * (1.0 / 40320.0
                        + z * (-1.0 / 3628800.0 + z * (1.0 / 479001600.0 + z * (-1.0 / 87178291200.0
                        + z * (1.0 / 20922789888000.0))))))));

    // The quarter q = n mod 4 turns (cos, sin) to (−sin, cos), (−cos, −sin)
    // or (sin, −cos); n / 4 − 3/8 rounds to the floor of n / 4.
    const auto q = n - 4.0 * (((n * 0.25 - 0.375) + rounder) - rounder);
    const auto odd = q == 1.0 || q == 3.0;
    const auto c = odd ? sine : cosine;
    const auto s = odd ? cosine : sine;
    return { q == 1.0 || q == 2.0 ? -c : c, q >= 2.0 ? -s : s };
}
} // namespace zunor
