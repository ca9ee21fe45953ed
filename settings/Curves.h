#pragma once

#include <cstdint>
#include <vector>

namespace zunor
{
// One point of a drawn curve. `shape` is the shape of the segment that starts
// here: 0 Linear, 1 Smooth, 2 Bend (using `tension`), 3 Hold.
struct CurvePoint
{
    float x = 0.0f;
    float y = 0.0f;
    std::int32_t shape = 0;
    float tension = 0.0f;
};

using CurvePoints = std::vector<CurvePoint>;

enum class FadeShape : std::int32_t
{
    Linear = 0,
    Slow = 1,
    Fast = 2,
    Smooth = 3,
    EqualPower = 4
};

struct VolumeEnvelope
{
    VolumeEnvelope();

    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    FadeShape inShape = FadeShape::Linear;
    FadeShape outShape = FadeShape::Linear;
    FadeShape pointShape = FadeShape::Linear;
    CurvePoints points;

    // Gain 0..1 at a position 0..1 of the length.
    float gainAt (float x, bool includeFadeIn) const noexcept;
};

CurvePoints sanitiseCurve (const CurvePoints& points);
float evaluateCurve (const CurvePoints& points, float x) noexcept;
float evaluateCurveSegment (const CurvePoint& a, const CurvePoint& b, float t) noexcept;
float applyFadeShape (float x, FadeShape shape) noexcept;
VolumeEnvelope sanitiseVolumeEnvelope (VolumeEnvelope envelope);
} // namespace zunor
