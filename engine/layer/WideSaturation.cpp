/*
 * Bends frames of eight floats in place with the distortion curve, following one formula in three
 * loops. On x86-64 builds with effect lanes the first call asks the processor about AVX and keeps
 * the answer, and each call then takes either the eight-lane kernel or two four-lane halves per
 * frame. Other builds go value by value. k, norm and drive hold one entry per frame, so they are
 * indexed by f while values moves on by eight.
 */
#include "engine/layer/WideSaturation.h"

#include "engine/layer/EffectLanes.h"
#include "engine/layer/LayerEffects.h"
#include "engine/ProcessorFeatures.h"

#include <cstring>

#if ZUNOR_EFFECT_LANES && defined(__x86_64__)
#define ZUNOR_WIDE_SATURATION 1
// AVX has no fused multiply-add, so products and sums stay apart as in the narrow form.
#define ZUNOR_AVX_KERNEL __attribute__ ((target ("avx")))
#else
#define ZUNOR_WIDE_SATURATION 0
#endif

namespace zunor::effectLanes
{
namespace
{
#if ZUNOR_WIDE_SATURATION
using WideLanes = float __attribute__ ((vector_size (32)));
using WideMasks = std::int32_t __attribute__ ((vector_size (32)));

// Call this only after a check for AVX: the target attribute lets the compiler emit instructions
// that other processors fault on.
ZUNOR_AVX_KERNEL void shapeFramesWide (float* values, const float* k, const float* norm, const float* drive, int frames) noexcept
{
    const WideLanes low { -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit };
    const WideLanes high { tanhLimit, tanhLimit, tanhLimit, tanhLimit, tanhLimit, tanhLimit, tanhLimit, tanhLimit };
    const WideMasks magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };

    for (int f = 0; f < frames; ++f)
    {
        WideLanes x;
        std::memcpy (&x, values + 8 * f, sizeof (x));
        // saturationTanhLanes, eight lanes wide.
        const auto a = k[f] * x;
        // Both comparisons are false for NaN, so a NaN lane passes the clamp unchanged.
        const auto clamped = a < low ? low : (high < a ? high : a);
        WideLanes numerator, denominator;
        tanhRatio (clamped, numerator, denominator);
        const auto magnitude = (WideLanes) ((WideMasks) a & magnitudeBits);
        // Both sides are worked out for all eight lanes and the mask picks one. Small inputs take
        // a itself, since tanh is almost a straight line near zero.
        const auto tanh = magnitude < tanhLinear ? a : numerator / denominator;
        const auto y = (tanh * norm[f] - x) * drive[f];
        std::memcpy (values + 8 * f, &y, sizeof (y));
    }
}
#endif
} // namespace

void shapeFrames (float* values, const float* k, const float* norm, const float* drive, int frames) noexcept
{
#if ZUNOR_WIDE_SATURATION
    static const auto wide = processorHasAvx();

    if (wide)
    {
        shapeFramesWide (values, k, norm, drive, frames);
        return;
    }

    for (int f = 0; f < frames; ++f)
    {
        for (int half = 0; half < 2; ++half)
        {
            auto* at = values + 8 * f + 4 * half;
            Lanes x;
            std::memcpy (&x, at, sizeof (x));
            const auto y = (saturationTanhLanes (k[f] * x) * norm[f] - x) * drive[f];
            std::memcpy (at, &y, sizeof (y));
        }
    }
#else
    // f counts single values here, so f / 8 finds the frame: value 19 is lane 3 of frame 2.
    for (int f = 0; f < 8 * frames; ++f)
        values[f] = (saturationTanh (k[f / 8] * values[f]) * norm[f / 8] - values[f]) * drive[f / 8];
#endif
}
} // namespace zunor::effectLanes
