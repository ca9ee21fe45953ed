#pragma once

#include "processor/playback/VectorLanes.h"
#include "processor/playback/PhaseWrap.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zunor
{
// The phase arithmetic of the pitch-and-time reader in forms without
// branches or library calls, so that its loops over a frame's bins and peaks
// run on vector registers.

// The arguments of x + iy in (−π, π], in single precision as the bins are,
// within a few units in the last place of std::atan2. A zero part counts as
// +0 whatever its sign, so that a silent bin's phase is 0 however the
// transform signed its zeros.
//
// The smaller magnitude over the larger, t in [0, 1], is brought within
// tan (π/16) of 0 by atan t = atan c + atan ((t − c) / (1 + tc)) about
// c = 0, tan (π/8) or 1; there the odd series to the 11th power is within
// 1e-10.
inline FloatQuad phaseOf (FloatQuad x, FloatQuad y) noexcept
{
    constexpr float pi = static_cast<float> (fullTurn / 2.0);
    constexpr float tanSixteenth = 0.19891236737965800691f; // tan (π/16)
    constexpr float tanThreeSixteenths = 0.66817863791929891999f; // tan (3π/16)
    constexpr float tanEighth = 0.41421356237309504880f; // tan (π/8)

    // Parts far from 1 are scaled by a power of two, exactly, so that the
    // reduction neither underflows nor overflows.
    constexpr float up = 1152921504606846976.0f; // 2^60
    constexpr float down = 1.0f / up;

    const auto ax = magnitudeOf (x);
    const auto ay = magnitudeOf (y);
    const auto yLarger = ay > ax;
    const auto unscaledLarger = select (yLarger, ay, ax);
    const auto scale = select (unscaledLarger < down, quadOf (up), select (unscaledLarger > up, quadOf (down), quadOf (1.0f)));
    const auto larger = unscaledLarger * scale;
    const auto smaller = select (yLarger, ax, ay) * scale;

    const auto low = smaller <= larger * tanSixteenth;
    const auto middle = smaller <= larger * tanThreeSixteenths;
    const auto centre = select (low, quadOf (0.0f), select (middle, quadOf (tanEighth), quadOf (1.0f)));
    const auto centreAngle = select (low, quadOf (0.0f), select (middle, quadOf (static_cast<float> (fullTurn / 16.0)),
                                                                 quadOf (static_cast<float> (fullTurn / 8.0))));
    const auto denominator = larger + centre * smaller;
    const auto u = (smaller - centre * larger) / select (denominator == 0.0f, quadOf (1.0f), denominator);

    const auto z = u * u;
    const auto series = 1.0f / 3.0f + z * (-1.0f / 5.0f + z * (1.0f / 7.0f + z * (-1.0f / 9.0f + z * (1.0f / 11.0f))));

    // atan u = u − u³/3 + …; the first term added last keeps its bits.
    const auto first = centreAngle + (u - u * (z * series));
    const auto octant = select (yLarger, static_cast<float> (fullTurn / 4.0) - first, first);
    const auto half = select (x < 0.0f, pi - octant, octant);
    return select (y < 0.0f, -half, half);
}

inline float phaseOf (float x, float y) noexcept
{
    return phaseOf (quadOf (x), quadOf (y))[0];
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
