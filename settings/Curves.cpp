/*
 * Cleans and evaluates drawn curves and volume envelopes over positions 0 to 1. The sanitisers put
 * points in ascending x with one at each end; the evaluators rely on that order, because they find
 * the segment around a position by bisection. A curve shapes each segment by its starting point,
 * whereas an envelope uses one shape for all its segments and multiplies the fades on top.
 */
#include "settings/Curves.h"

#include "settings/Clamp.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
// Counted in input order, before sorting, so points after the first 1024 are dropped wherever
// their x lies.
constexpr std::size_t maximumInputPoints = 1024;
constexpr float mergeDistance = 0.00001f;
constexpr std::size_t maximumEnvelopePoints = 64;

float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

// Index of the first point whose x lies beyond `x`, by bisection.
std::size_t firstPointAfter (const CurvePoints& points, float x) noexcept
{
    // A point exactly at x counts as already passed, so a position on a point starts the segment
    // that begins there.
    return static_cast<std::size_t> (std::upper_bound (points.begin(), points.end(), x,
                                                       [] (float value, const CurvePoint& p) { return value < p.x; })
                                     - points.begin());
}

bool isValidFadeShape (FadeShape shape) noexcept
{
    // The unsigned cast turns negative values into large ones, so one comparison covers both ends
    // of the range.
    return static_cast<std::uint32_t> (shape) <= static_cast<std::uint32_t> (FadeShape::EqualPower);
}
} // namespace

VolumeEnvelope::VolumeEnvelope()
    : points { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }
{
}

CurvePoints sanitiseCurve (const CurvePoints& input)
{
    const auto considered = std::min (input.size(), maximumInputPoints);

    CurvePoints kept;
    kept.reserve (considered + 2);

    for (std::size_t i = 0; i < considered; ++i)
    {
        auto p = input[i];

        if (! std::isfinite (p.x) || ! std::isfinite (p.y))
            continue;

        p.x = clamp01 (p.x);
        p.y = clamp01 (p.y);

        if (static_cast<std::uint32_t> (p.shape) > 3u)
            p.shape = 0;

        p.tension = clampOrFallback (p.tension, -1.0f, 1.0f, 0.0f);
        kept.push_back (p);
    }

    if (kept.empty())
        return { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    // Stability matters for the merge below: among points with equal x, the one given last stays
    // last and wins.
    std::stable_sort (kept.begin(), kept.end(), [] (const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });

    CurvePoints result;
    result.reserve (kept.size() + 2);

    for (const auto& p : kept)
    {
        // The newer point replaces the older, so 0.5 followed by 0.500004 leaves only the latter.
        // Distance is measured from the replacement, so a run of close points collapses into its
        // last.
        if (! result.empty() && p.x - result.back().x < mergeDistance)
            result.back() = p;
        else
            result.push_back (p);
    }

    // Missing ends are filled with flat segments: a single point at x 0.4, y 0.7 becomes three
    // points at 0, 0.4 and 1, all with y 0.7. The result therefore has at least two points.
    if (result.front().x > 0.0f)
        result.insert (result.begin(), CurvePoint { 0.0f, result.front().y, 0, 0.0f });
    else
        result.front().x = 0.0f;

    if (result.back().x < 1.0f)
        result.push_back ({ 1.0f, result.back().y, 0, 0.0f });
    else
        result.back().x = 1.0f;

    return result;
}

float evaluateCurveSegment (const CurvePoint& a, const CurvePoint& b, float t) noexcept
{
    t = clamp01 (t);
    float shaped;

    switch (a.shape)
    {
        case 1:  shaped = t * t * (3.0f - 2.0f * t); break;
        // The bend is strongest mid-segment: at t 0.5, tension 1 gives 0.75 and tension -1 gives
        // 0.25. Within that tension range the segment never turns back.
        case 2:  shaped = t + a.tension * t * (1.0f - t); break;
        case 3:  shaped = t >= 1.0f ? 1.0f : 0.0f; break;
        default: shaped = t; break;
    }

    return a.y + (b.y - a.y) * shaped;
}

float evaluateCurve (const CurvePoints& points, float x) noexcept
{
    x = clamp01 (x);

    if (points.empty())
        return x;

    const auto next = firstPointAfter (points, x);

    if (next == 0)
        return points.front().y;

    if (next == points.size())
        return points.back().y;

    const auto& a = points[next - 1];
    const auto& b = points[next];
    const auto d = x - a.x;
    const auto span = std::max (b.x - a.x, 0.000001f);

    if (a.shape == 0)
        return a.y + (b.y - a.y) * d / span;

    return evaluateCurveSegment (a, b, d / span);
}

float applyFadeShape (float x, FadeShape shape) noexcept
{
    x = clamp01 (x);

    switch (shape)
    {
        case FadeShape::Slow:       return x * x;
        case FadeShape::Fast:       return 1.0f - (1.0f - x) * (1.0f - x);
        case FadeShape::Smooth:     return x * x * (3.0f - 2.0f * x);
        // The factor is half of pi, so the sine rises from 0 to exactly the quarter turn; halfway
        // it gives about 0.707.
        case FadeShape::EqualPower: return std::sin (x * 1.5707964f);
        case FadeShape::Linear:
        default:                    return x;
    }
}

float VolumeEnvelope::gainAt (float x, bool includeFadeIn) const noexcept
{
    x = clamp01 (x);
    float gain = 1.0f;

    if (! points.empty())
    {
        const auto next = firstPointAfter (points, x);

        if (next == 0)
        {
            gain = points.front().y;
        }
        else if (next == points.size())
        {
            gain = points.back().y;
        }
        else
        {
            const auto& a = points[next - 1];
            const auto& b = points[next];
            gain = a.y + (b.y - a.y) * applyFadeShape ((x - a.x) / std::max (b.x - a.x, 0.000001f), pointShape);
        }
    }

    if (includeFadeIn && fadeIn > 0.0f)
        gain *= applyFadeShape (x / fadeIn, inShape);

    // The ratio passes 1 before the fade begins and is clamped there, leaving the gain alone. With
    // a linear fadeOut of 0.25, position 0.9 gives 0.4. Where both fades overlap, they multiply.
    if (fadeOut > 0.0f)
        gain *= applyFadeShape ((1.0f - x) / fadeOut, outShape);

    return clamp01 (gain);
}

VolumeEnvelope sanitiseVolumeEnvelope (VolumeEnvelope envelope)
{
    envelope.fadeIn = clampOrFallback (envelope.fadeIn, 0.0f, 1.0f, 0.0f);
    envelope.fadeOut = clampOrFallback (envelope.fadeOut, 0.0f, 1.0f, 0.0f);

    for (auto* shape : { &envelope.inShape, &envelope.outShape, &envelope.pointShape })
        if (! isValidFadeShape (*shape))
            *shape = FadeShape::Linear;

    // An empty envelope means full gain throughout; sanitiseCurve would turn it into a ramp from 0
    // to 1.
    if (envelope.points.empty())
        envelope.points = VolumeEnvelope().points;
    else
        envelope.points = sanitiseCurve (envelope.points);

    const auto n = envelope.points.size();

    if (n > maximumEnvelopePoints)
    {
        CurvePoints thinned;
        thinned.reserve (maximumEnvelopePoints);

        // Picks evenly spread indices and keeps both end points. With 100 points, e = 1 takes
        // index 1, e = 2 index 3 and e = 63 index 99.
        for (std::size_t e = 0; e < maximumEnvelopePoints; ++e)
            thinned.push_back (envelope.points[e * (n - 1) / (maximumEnvelopePoints - 1)]);

        envelope.points = std::move (thinned);
    }

    return envelope;
}
} // namespace zunor
