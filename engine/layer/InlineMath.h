#pragma once

#include <cmath>
#include <cstdint>

// Exact or near-exact forms of floor, sine and cosine that the layer chain
// calls for every sample, inline where the library would be a call or a long
// expansion on the baseline instruction set.
namespace zunor
{
// std::floor, with a positive value below 2^63 floored by truncation: the
// same result, where the baseline instruction set has GCC expand std::floor
// into a long sequence. The per-sample phases are such values.
inline double floorOf (double x) noexcept
{
    return (x > 0.0 && x < 9.0e18) ? static_cast<double> (static_cast<std::int64_t> (x)) : std::floor (x);
}

// sin and cos of x within an eighth of a turn of 0, by the classic minimax
// polynomials, good to about a rounding step of a double.
inline double sineNearZero (double x) noexcept
{
    // Below 2^-27 sin (x) rounds to x (and keeps the sign of a zero).
    if (std::abs (x) < 7.450580596923828125e-9)
        return x;

    const auto z = x * x;
    const auto w = z * z;
    const auto r = 8.33333333332248946124e-03 + z * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06)
                   + z * w * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
    return x + z * x * (-1.66666666666666324348e-01 + z * r);
}

inline double cosineNearZero (double x) noexcept
{
    const auto z = x * x;
    const auto w = z * z;
    const auto r = z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05))
                   + w * w * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
    const auto halfZ = 0.5 * z;
    const auto head = 1.0 - halfZ;
    return head + (((1.0 - head) - halfZ) + z * r);
}

// cos (2 pi turns). For turns in 0..1 it is computed inline by a quarter-turn
// reduction (exact there) and the kernels above, so a float taken from it
// matches the library cosine; anything else (or NaN) goes to std::cos. The
// gate shapes read it for every sample, where the library call is a large
// part of their cost.
inline double cosineOfTurns (double turns) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    if (! (turns >= 0.0 && turns <= 1.0))
        return std::cos (twoPi * turns);

    // The nearest quarter turn; the rest lies within an eighth of a turn and
    // its subtraction is exact.
    const auto quarter = static_cast<int> (turns * 4.0 + 0.5);
    const auto x = (turns - 0.25 * quarter) * twoPi;
    const auto value = (quarter & 1) == 0 ? cosineNearZero (x) : sineNearZero (x);

    // Quarters 1 and 2 carry the minus sign: cos is -sin one quarter on, -cos two.
    return (quarter == 1 || quarter == 2) ? -value : value;
}

// sin (x), inline for |x| below 4e5 by a two-part quarter-pi reduction and
// the kernels above (within a couple of rounding steps of a double of the
// library sine); std::sin beyond, and for infinity and NaN.
inline double sineOf (double x) noexcept
{
    if (! (std::abs (x) < 4.0e5))
        return std::sin (x);

    // x less the nearest multiple of pi / 2, whose first part (33 bits) times
    // a quarter count below 2^19 is exact.
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double halfPiHead = 1.57079632673412561417e+00;
    constexpr double halfPiTail = 6.07710050650619224932e-11;
    const auto quarter = static_cast<std::int64_t> (x * twoOverPi + (x < 0.0 ? -0.5 : 0.5));
    const auto q = static_cast<double> (quarter);
    const auto y = (x - q * halfPiHead) - q * halfPiTail;

    switch (quarter & 3)
    {
        case 0: return sineNearZero (y);
        case 1: return cosineNearZero (y);
        case 2: return -sineNearZero (y);
        default: return -cosineNearZero (y);
    }
}
} // namespace zunor
