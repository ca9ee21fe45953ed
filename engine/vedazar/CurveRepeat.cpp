#include "engine/vedazar/CurveRepeat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zunor
{
namespace
{
constexpr double timeTolerance = 1.0e-10;
constexpr double jumpThreshold = 1.0e-7;
constexpr float fitTolerance = 0.0002f;
constexpr int maximumSplitDepth = 16;
constexpr std::size_t eventLimit = 1024;
constexpr std::size_t pointLimit = 1024;
constexpr float minimumPointSpacing = 0.00001f;

constexpr const char* invalidTiming = "Invalid finite curve timing.";
constexpr const char* tooManyEvents = "Repeated curves exceed 1024 editable points. Shorten the take or slow the cycle.";
constexpr const char* cannotFit = "This curve cannot be represented accurately within the finite point budget.";
constexpr const char* tooManyPoints = "Curved cycles exceed 1024 editable points. Shorten the take or simplify the curve.";
constexpr const char* tooClose = "Curve events are too close for an editable finite take. Slow the cycle or simplify the curve.";

double fractionalPart (double u) noexcept { return u - std::floor (u); }

struct JumpWindow
{
    double start;
    double end;
};

// The cyclic curve laid out over the take, plus the fit that turns it into points.
class RepeatedCurve
{
public:
    RepeatedCurve (CurvePoints cleaned, double take, double cycle, double phase)
        : points (std::move (cleaned)), takeSeconds (take), cycleSeconds (cycle), startPhase (phase),
          jumpWidth (std::max (take * 0.000021, 1.0 / 48000.0))
    {
    }

    juce::Result collectEvents()
    {
        const auto firstY = points.front().y;
        const auto lastY = points.back().y;
        const auto jumps = std::abs (static_cast<double> (firstY) - static_cast<double> (lastY)) > jumpThreshold;

        events = { 0.0, takeSeconds };

        for (auto c = -startPhase * cycleSeconds; c < takeSeconds; c += cycleSeconds)
        {
            for (const auto& p : points)
            {
                const auto t = c + cycleSeconds * static_cast<double> (p.x);

                if (t > 0.0 && t < takeSeconds && p.x > 0.0f && p.x < 1.0f)
                    events.push_back (t);
            }

            const auto e = c + cycleSeconds;
            const auto m = std::min (e, takeSeconds);

            if (m > 0.0)
            {
                if (takeSeconds + timeTolerance >= e && jumps)
                {
                    const auto b = std::max (0.0, m - jumpWidth);
                    events.push_back (b);
                    windows.push_back ({ b, m });
                }

                events.push_back (m);
            }

            // Also bounds the walk when the cycle is too short to advance c.
            if (events.size() > eventLimit)
                return juce::Result::fail (tooManyEvents);
        }

        std::sort (events.begin(), events.end());

        std::vector<double> kept;
        kept.reserve (events.size());

        for (auto t : events)
            if (kept.empty() || t - kept.back() > timeTolerance)
                kept.push_back (t);

        events = std::move (kept);
        return juce::Result::ok();
    }

    juce::Result fit (CurvePoints& result)
    {
        result.clear();
        result.reserve (std::min (pointLimit, events.size() + 1));
        result.push_back ({ 0.0f, valueAt (0.0), 0, 0.0f });

        for (std::size_t i = 1; i < events.size(); ++i)
        {
            const auto segment = fitSegment (result, events[i - 1], events[i], 0);

            if (segment.failed())
                return segment;
        }

        result.back().x = 1.0f;
        return juce::Result::ok();
    }

private:
    float curveAt (double cyclePosition) const noexcept
    {
        return evaluateCurve (points, static_cast<float> (cyclePosition));
    }

    float valueAt (double t) const noexcept
    {
        for (const auto& w : windows)
        {
            if (w.start <= t && t <= w.end)
            {
                // A steep straight ramp from the value before the jump to the next cycle's start.
                const auto v = static_cast<double> (curveAt (fractionalPart (w.start / cycleSeconds + startPhase)));
                const auto span = w.end - w.start;
                const auto amount = span > 0.0 ? (t - w.start) / span : 1.0;
                return static_cast<float> (v + amount * (static_cast<double> (points.front().y) - v));
            }
        }

        return curveAt (fractionalPart (t / cycleSeconds + startPhase));
    }

    bool insideJumpWindow (double a, double b) const noexcept
    {
        for (const auto& w : windows)
            if (a >= w.start - timeTolerance && b <= w.end + timeTolerance)
                return true;

        return false;
    }

    bool reproduces (double a, double b, float g, float h, std::int32_t shape, float tension) const noexcept
    {
        const CurvePoint from { 0.0f, g, shape, tension };
        const CurvePoint to { 1.0f, h, 0, 0.0f };

        for (auto s : { 0.25f, 0.5f, 0.75f })
        {
            const auto expected = valueAt (a + static_cast<double> (s) * (b - a));

            if (std::abs (evaluateCurveSegment (from, to, s) - expected) > fitTolerance)
                return false;
        }

        return true;
    }

    juce::Result fitSegment (CurvePoints& result, double a, double b, int depth) const
    {
        const auto g = valueAt (a);
        const auto h = valueAt (b);

        const auto middle = fractionalPart (((a + b) * 0.5) / cycleSeconds + startPhase);
        const auto* source = &points.front();

        for (const auto& p : points)
            if (static_cast<double> (p.x) <= middle)
                source = &p;

        auto shape = source->shape;
        const auto tension = source->tension;

        if (insideJumpWindow (a, b))
            shape = 0;

        if (reproduces (a, b, g, h, shape, tension))
            return appendPoint (result, b, h, shape, tension);

        if (reproduces (a, b, g, h, 0, 0.0f))
            return appendPoint (result, b, h, 0, 0.0f);

        if (depth >= maximumSplitDepth)
            return juce::Result::fail (cannotFit);

        const auto mid = (a + b) * 0.5;
        const auto first = fitSegment (result, a, mid, depth + 1);

        if (first.failed())
            return first;

        return fitSegment (result, mid, b, depth + 1);
    }

    juce::Result appendPoint (CurvePoints& result, double b, float h, std::int32_t shape, float tension) const
    {
        if (result.size() >= pointLimit)
            return juce::Result::fail (tooManyPoints);

        const auto x = static_cast<float> (b / takeSeconds);

        if (x - result.back().x < minimumPointSpacing)
            return juce::Result::fail (tooClose);

        // A point's shape describes the segment that starts at it.
        result.back().shape = shape;
        result.back().tension = tension;
        result.push_back ({ x, h, 0, 0.0f });
        return juce::Result::ok();
    }

    CurvePoints points;
    double takeSeconds;
    double cycleSeconds;
    double startPhase;
    double jumpWidth;
    std::vector<double> events;
    std::vector<JumpWindow> windows;
};
} // namespace

juce::Result repeatCurveForTake (CurvePoints& output,
                                 const CurvePoints& curve,
                                 double takeSeconds,
                                 double cycleSeconds,
                                 double phase)
{
    if (! std::isfinite (takeSeconds) || takeSeconds <= 0.0 || ! std::isfinite (cycleSeconds) || cycleSeconds <= 0.0
        || ! std::isfinite (phase))
        return juce::Result::fail (invalidTiming);

    auto cleaned = sanitiseCurve (curve);
    phase -= std::floor (phase);

    const auto firstY = cleaned.front().y;

    if (std::all_of (cleaned.begin(), cleaned.end(), [firstY] (const CurvePoint& p) { return p.y == firstY; }))
    {
        output = { { 0.0f, firstY, 0, 0.0f }, { 1.0f, firstY, 0, 0.0f } };
        return juce::Result::ok();
    }

    RepeatedCurve repeated (std::move (cleaned), takeSeconds, cycleSeconds, phase);

    if (auto events = repeated.collectEvents(); events.failed())
        return events;

    CurvePoints result;

    if (auto fitted = repeated.fit (result); fitted.failed())
        return fitted;

    output = std::move (result);
    return juce::Result::ok();
}
} // namespace zunor
