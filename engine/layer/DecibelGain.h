#pragma once

#include "engine/layer/EffectLanes.h"

#include <cstdint>
#include <cstring>

// 10^(dB / 20) without the library's pow, for the ember's band lifts and
// makeup, which move with their envelopes on nearly every frame: the power
// of two as exponent bits, the remaining fraction's from a polynomial.
// Against the exact gain of the float dB the relative error stays below
// 2e-7 within +-24 dB (where the library's powf of dB / 20 does no better)
// and below 4e-6 within +-750 dB, where the rounding of dB log2(10) / 20
// grows; beyond, the gain holds at that of +-758.6 dB. NaN stays NaN. The
// float form and the vector forms run the same operations, so they agree
// bit for bit.
namespace zunor
{
namespace decibelGainDetail
{
    // log2 (10) / 20.
    inline constexpr float exponentPerDecibel = 0.166096404744368f;
    // 1.5 * 2^23: adding it rounds a float of magnitude below 2^22 to a whole
    // number, which lands in the sum's low mantissa bits.
    inline constexpr float rounder = 12582912.0f;
    inline constexpr std::uint32_t rounderBits = 0x4b400000u;

    inline std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    }

    inline float floatOf (std::uint32_t bits) noexcept
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        return x;
    }

#if ZUNOR_EFFECT_LANES
    using LaneBits = std::uint32_t __attribute__ ((vector_size (16)));
    using WideLaneBits = std::uint32_t __attribute__ ((vector_size (32)));

    inline LaneBits bitsOf (effectLanes::Lanes x) noexcept
    {
        return (LaneBits) x;
    }

    inline effectLanes::Lanes floatOf (LaneBits bits) noexcept
    {
        return (effectLanes::Lanes) bits;
    }
#endif

    // The same bits as another type of the same size.
    template <typename To, typename From>
    [[gnu::always_inline]] inline To sameBitsAs (const From& x) noexcept
    {
        static_assert (sizeof (To) == sizeof (From));
        To y;
        std::memcpy (&y, &x, sizeof (y));
        return y;
    }

    // For a float or for a vector of floats alike, with `Bits` an unsigned
    // type of the same size.
    template <typename Value, typename Bits>
    [[gnu::always_inline]] inline Value gainOf (const Value& dB) noexcept
    {
        const auto zero = Value {};
        auto t = dB * exponentPerDecibel;
        const auto low = zero - 126.0f;
        const auto high = zero + 126.0f;
        // std::clamp's order of tests, so that NaN passes.
        t = t < low ? low : (high < t ? high : t);
        const auto shifted = t + rounder;
        const auto whole = shifted - rounder;
        // Exact: within half a step of a whole number.
        const auto f = t - whole;
        // 2^f for |f| <= 1/2, the Taylor series to the seventh power (its
        // remainder below 1e-8).
        auto p = f * 1.52527338040598e-05f + 1.54035303933816e-04f;
        p = p * f + 1.33335581464284e-03f;
        p = p * f + 9.61812910762848e-03f;
        p = p * f + 5.55041086648216e-02f;
        p = p * f + 2.40226506959101e-01f;
        p = p * f + 6.93147180559945e-01f;
        p = p * f + 1.0f;
        const auto scale = sameBitsAs<Value> ((sameBitsAs<Bits> (shifted) - rounderBits + 127u) << 23);
        return p * scale;
    }
} // namespace decibelGainDetail

inline float decibelGain (float dB) noexcept
{
    return decibelGainDetail::gainOf<float, std::uint32_t> (dB);
}

#if ZUNOR_EFFECT_LANES
inline effectLanes::Lanes decibelGainLanes (effectLanes::Lanes dB) noexcept
{
    return decibelGainDetail::gainOf<effectLanes::Lanes, decibelGainDetail::LaneBits> (dB);
}
#endif
} // namespace zunor
