#pragma once

#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/WideKernels.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>

// The passes the Vedazar voice runs over all its components each sample, and
// the exact scalar helpers they share with it.
namespace zunor::voice
{
inline constexpr double circleOctaves = 16.0;

using ComponentDoubles = std::array<double, shepardComponentCount>;

inline double fraction (double x) noexcept { return x - std::floor (x); }

// A place on the circle of octaves, brought into [0, circleOctaves).
inline double wrapCircle (double x) noexcept
{
    // Component positions lie in [0, 2 circles); there fmod is one exact subtraction.
    if (x >= 0.0 && x < 2.0 * circleOctaves)
        return x < circleOctaves ? x : x - circleOctaves;

    x = std::fmod (x, circleOctaves);

    if (x < 0.0)
        x += circleOctaves;

    return x >= circleOctaves ? 0.0 : x;
}

// std::lround without the library call: halves round away from zero.
inline long roundToLong (double x) noexcept
{
    if (! (std::abs (x) < 0x1.0p52))
        return std::lround (x);

    // Truncation through the integer conversion, as std::trunc gives it.
    const auto t = static_cast<double> (static_cast<std::int64_t> (x));
    return static_cast<long> (std::abs (x - t) >= 0.5 ? t + std::copysign (1.0, x) : t);
}

// x - floor (x), cheaper for the values the voice keeps (a phase plus a
// step below one cycle); the same exact result everywhere.
inline double wrapPhase (double x) noexcept
{
    if (x > 0.0 && x < 1.0)
        return x;

    if (x >= 1.0 && x < 2.0)
        return x - 1.0;

    return fraction (x);
}

// std::ldexp without the library call while 2^n stays a normal double.
inline double timesPowerOfTwo (double x, int n) noexcept
{
    if (n < -1000 || n > 1000)
        return std::ldexp (x, n);

    return x * std::bit_cast<double> (static_cast<std::uint64_t> (n + 1023) << 52);
}

// n rounded up to the batch size of tableSines.
constexpr std::size_t roundUpToFour (int n) noexcept { return static_cast<std::size_t> ((n + 3) & ~3); }

// lookupSine of n phases (n a multiple of 4), each exactly its own.
void tableSinesBaseline (float* out, const double* phase, std::size_t n, const ShepardSineTable& table) noexcept;

#if ZUNOR_WIDE_KERNELS
// tableSinesBaseline, four phases per step with AVX2.
ZUNOR_AVX2_KERNEL void tableSinesWide (float* out, const double* phase, std::size_t n,
                                       const ShepardSineTable& table) noexcept;
#endif

// tableSines in the form this processor runs best.
inline void tableSines (float* out, const double* phase, std::size_t n, const ShepardSineTable& table,
                        bool wide) noexcept
{
#if ZUNOR_WIDE_KERNELS
    if (wide)
        return tableSinesWide (out, phase, n, table);
#else
    std::ignore = wide;
#endif
    tableSinesBaseline (out, phase, n, table);
}

// harmonicSums takes components eight at a time.
inline constexpr std::size_t harmonicSumLanes = 8;

// Each of n components (n a multiple of harmonicSumLanes; the phases and
// frequencies padded with copies of a real component's) gets
// the sum over the set of sin (2 pi h phase) x amplitude x weight x the band
// limit (1 up to limitTop - limitSpan, falling to 0 at limitTop, of h x its
// frequency). The harmonic sines are the powers of the component's
// fundamental phasor (cos, sin) (2 pi phase), the phase reduced in double,
// the rest in float: within 1e-6 of the true sines (a table read is within
// 3e-7). A phase that is not finite or lies past +-2^20 cycles plays as 0.
void harmonicSumsBaseline (float* out, const double* phase, const double* frequency, std::size_t n,
                           const HarmonicSet& set, double limitTop, double limitSpan) noexcept;

#if ZUNOR_WIDE_KERNELS
// harmonicSumsBaseline compiled for AVX2; the same bits.
ZUNOR_AVX2_KERNEL void harmonicSumsWide (float* out, const double* phase, const double* frequency, std::size_t n,
                                         const HarmonicSet& set, double limitTop, double limitSpan) noexcept;
#endif

inline void harmonicSums (float* out, const double* phase, const double* frequency, std::size_t n,
                          const HarmonicSet& set, double limitTop, double limitSpan, bool wide) noexcept
{
#if ZUNOR_WIDE_KERNELS
    if (wide)
        return harmonicSumsWide (out, phase, frequency, n, set, limitTop, limitSpan);
#else
    std::ignore = wide;
#endif
    harmonicSumsBaseline (out, phase, frequency, n, set, limitTop, limitSpan);
}

// Whether the voice reads each additive harmonic from the sine table, the
// way it played before harmonicSums; tests and benchmarks compare the two
// through selectTableHarmonics. Relaxed: a plain load.
extern std::atomic<bool> useTableHarmonics;

// Whether the voice works out the windows, pan gains and twinkles every
// sample, the way it played before their control-rate ramps; tests and
// benchmarks compare the two through selectPerSampleGains. Relaxed: a
// plain load.
extern std::atomic<bool> usePerSampleGains;

// Each component's frequency, base x 2^n, and its phase moved on by
// baseStep x 2^n, n being the whole octaves of its place x on the circle
// (x - positionFraction rounded); the phases before the step go to
// `previous` when it is given.
void advanceComponents (ComponentDoubles& frequency, ComponentDoubles& phase, double* previous,
                        const ComponentDoubles& x, double positionFraction, double baseFrequency, double baseStep,
                        bool onCircle) noexcept;

// Bit k set where component k lies inside the window: its offset over
// the half width is below 1 in size, or NaN.
inline std::uint32_t windowMask (const ComponentDoubles& ratio) noexcept
{
    std::uint32_t mask = 0;
#if defined(__SSE2__)
    const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const auto one = _mm_set1_pd (1.0);

    for (std::size_t k = 0; k < ratio.size(); k += 2)
    {
        const auto size = _mm_and_pd (_mm_loadu_pd (ratio.data() + k), magnitude);
        mask |= static_cast<std::uint32_t> (_mm_movemask_pd (_mm_cmpnge_pd (size, one))) << k;
    }
#else
    for (std::size_t k = 0; k < ratio.size(); ++k)
        if (! (std::abs (ratio[k]) >= 1.0))
            mask |= 1u << k;
#endif
    return mask;
}

// Each view's offset, frequency and window, with silent outputs; the
// sounding components' outputs are written as they are rendered.
inline void writeViews (std::array<ShepardComponentView, shepardComponentCount>& views, const ComponentDoubles& offset,
                 const ComponentDoubles& frequency,
                 const std::array<float, shepardComponentCount>& envelope) noexcept
{
#if defined(__SSE2__)
    static_assert (sizeof (ShepardComponentView) == 5 * sizeof (float)
                   && std::is_standard_layout_v<ShepardComponentView>
                   && std::is_trivially_copyable_v<ShepardComponentView>);
    static_assert (offsetof (ShepardComponentView, frequency) == sizeof (float)
                   && offsetof (ShepardComponentView, envelope) == 2 * sizeof (float)
                   && offsetof (ShepardComponentView, left) == 3 * sizeof (float));

    // Two views per step: the first four floats of each in one store.
    for (std::size_t k = 0; k < views.size(); k += 2)
    {
        const auto o = _mm_cvtpd_ps (_mm_loadu_pd (offset.data() + k));
        const auto f = _mm_cvtpd_ps (_mm_loadu_pd (frequency.data() + k));
        const auto e = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (envelope.data() + k)));
        const auto placed = _mm_unpacklo_ps (o, f);                  // o0 f0 o1 f1
        const auto windows = _mm_unpacklo_ps (e, _mm_setzero_ps()); // e0 0 e1 0
        alignas (16) std::array<float, 4> first;
        alignas (16) std::array<float, 4> second;
        _mm_store_ps (first.data(), _mm_movelh_ps (placed, windows));
        _mm_store_ps (second.data(), _mm_movehl_ps (windows, placed));
        std::memcpy (static_cast<void*> (&views[k]), first.data(), sizeof (first));
        std::memcpy (static_cast<void*> (&views[k + 1]), second.data(), sizeof (second));
        views[k].right = 0.0f;
        views[k + 1].right = 0.0f;
    }
#else
    for (std::size_t k = 0; k < views.size(); ++k)
        views[k] = { static_cast<float> (offset[k]), static_cast<float> (frequency[k]), envelope[k], 0.0f, 0.0f };
#endif
}

#if ZUNOR_WIDE_KERNELS
// Set at start-up to whether the processor runs AVX2; tests switch it
// between renders through selectWideVoicePasses. Relaxed: a plain load.
extern std::atomic<bool> useWidePasses;

// advanceComponents on the circle, four components per step.
ZUNOR_AVX2_KERNEL void advanceComponentsWide (ComponentDoubles& frequency, ComponentDoubles& phase,
                                              double* previous, const ComponentDoubles& x,
                                              double positionFraction, double baseFrequency,
                                              double baseStep) noexcept;

// The components' places on the circle (k + position, less a circle past
// its end), their offsets from the window centre and those over the half
// width, four per step; returns windowMask of the ratios. Only for a
// position on the circle.
ZUNOR_AVX2_KERNEL std::uint32_t placeComponentsWide (ComponentDoubles& circlePosition, ComponentDoubles& offset,
                                                     ComponentDoubles& ratio, double position,
                                                     double centreOctave, double halfWidth) noexcept;

// Both grains of a component read between the two levels of a bracket and
// blended, { left, right } of the first grain then of the second. Only for
// two sounding levels that do not loop circularly; returns false (and leaves
// `blended`) where a lane lies in a seam fade, far out or is not finite,
// which the pairwise reads then handle.
ZUNOR_AVX2_KERNEL bool readBracketWide (__m128& blended, const TextureLevelView& lower,
                                        const TextureLevelView& upper, const std::array<double, 2>& where,
                                        int ahead, float blend) noexcept;
#endif
} // namespace zunor::voice
