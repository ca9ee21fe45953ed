#pragma once

#include "settings/Curves.h"

#include <algorithm>
#include <cstddef>

namespace zunor
{
// Reads a curve or a volume envelope exactly as evaluateCurve and
// VolumeEnvelope::gainAt do, but remembers the segment it found: the chain
// reads its curves at a position that moves by a sample at a time, so the
// bisection runs only when the position leaves that segment. Lists must be
// sorted by x, as the sanitisers leave them.
struct CurveCursor
{
    // Index of the first point beyond the last position read.
    std::size_t next = 0;

    float evaluate (const CurvePoints& points, float x) noexcept
    {
        x = std::clamp (x, 0.0f, 1.0f);

        if (points.empty())
            return x;

        const auto n = find (points, x);

        if (n == 0)
            return points.front().y;

        if (n == points.size())
            return points.back().y;

        const auto& a = points[n - 1];
        const auto& b = points[n];
        const auto d = x - a.x;
        const auto span = std::max (b.x - a.x, 0.000001f);

        if (a.shape == 0)
            return a.y + (b.y - a.y) * d / span;

        return evaluateCurveSegment (a, b, d / span);
    }

    float gain (const VolumeEnvelope& envelope, float x, bool includeFadeIn) noexcept
    {
        x = std::clamp (x, 0.0f, 1.0f);
        float g = 1.0f;
        const auto& points = envelope.points;

        if (! points.empty())
        {
            const auto n = find (points, x);

            if (n == 0)
            {
                g = points.front().y;
            }
            else if (n == points.size())
            {
                g = points.back().y;
            }
            else
            {
                const auto& a = points[n - 1];
                const auto& b = points[n];
                g = a.y + (b.y - a.y) * fade ((x - a.x) / std::max (b.x - a.x, 0.000001f), envelope.pointShape);
            }
        }

        if (includeFadeIn && envelope.fadeIn > 0.0f)
            g *= fade (x / envelope.fadeIn, envelope.inShape);

        if (envelope.fadeOut > 0.0f)
            g *= fade ((1.0f - x) / envelope.fadeOut, envelope.outShape);

        return std::clamp (g, 0.0f, 1.0f);
    }

private:
    // applyFadeShape, with its linear case (the usual one) done in place.
    static float fade (float x, FadeShape shape) noexcept
    {
        return shape == FadeShape::Linear ? std::clamp (x, 0.0f, 1.0f) : applyFadeShape (x, shape);
    }

    // The index upper_bound gives on a sorted list: the first point with x
    // beyond `x`.
    std::size_t find (const CurvePoints& points, float x) noexcept
    {
        const auto size = points.size();

        if (next <= size && (next == 0 || ! (x < points[next - 1].x)) && (next == size || x < points[next].x))
            return next;

        next = static_cast<std::size_t> (std::upper_bound (points.begin(), points.end(), x,
                                                           [] (float value, const CurvePoint& p) { return value < p.x; })
                                         - points.begin());
        return next;
    }
};
} // namespace zunor
