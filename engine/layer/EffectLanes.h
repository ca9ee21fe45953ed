#pragma once

#include <cstdint>

// The saturation's rational form, shared by the scalar saturationTanh and
// the vector form the ember and the distortion run on two channels (or two
// samples of two channels) at once, with the same operations lane by lane.
#if defined(__GNUC__)
#define ZUNOR_EFFECT_LANES 1
#else
#define ZUNOR_EFFECT_LANES 0
#endif

namespace zunor::effectLanes
{
inline constexpr float tanhLimit = 7.90531110763549805f;
inline constexpr float tanhLinear = 0.0004f;

// tanh as a ratio of odd and even polynomials of a clamped argument, for a
// float or for a vector of floats alike. Every vector goes by reference, so
// that a wider vector than the baseline passes no differently to it from a
// function built for a wider instruction set.
template <typename Value>
inline void tanhRatio (const Value& x, Value& numerator, Value& denominator) noexcept
{
    const auto x2 = x * x;
    auto p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = p * x2 + -8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    numerator = p * x;
    auto q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    denominator = q * x2 + 4.89352518554385e-03f;
}

#if ZUNOR_EFFECT_LANES
using Lanes = float __attribute__ ((vector_size (16)));
using LaneMasks = std::int32_t __attribute__ ((vector_size (16)));

inline Lanes absLanes (Lanes a) noexcept
{
    const LaneMasks magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    return (Lanes) ((LaneMasks) a & magnitudeBits);
}

// saturationTanh on every lane.
inline Lanes saturationTanhLanes (Lanes a) noexcept
{
    const Lanes low { -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit };
    const Lanes high { tanhLimit, tanhLimit, tanhLimit, tanhLimit };
    // std::clamp's order of tests, so that NaN passes as it does there.
    const auto x = a < low ? low : (high < a ? high : a);
    Lanes p, q;
    tanhRatio (x, p, q);
    return absLanes (a) < tanhLinear ? a : p / q;
}
#endif
} // namespace zunor::effectLanes
