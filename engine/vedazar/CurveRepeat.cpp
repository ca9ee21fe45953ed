/*
 * Lays a curve or volume envelope that repeats every cycle along a finite take and turns it into a
 * short list of editable points. Both paths collect the times where the outline can bend or jump,
 * merge them, then fit each span between neighbours, halving it until one segment matches.
 * Collecting must come before fitting, because the fit walks the collected times and, for curves,
 * reads the jump windows recorded with them. The curve path works in seconds and can keep a source
 * segment's shape; the volume path works in fractions of the take and emits straight segments. The
 * output is written only once nothing can fail any more.
 */
#include "engine/vedazar/CurveRepeat.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace zunor
{
namespace
{
// Measured in seconds for curve events but in fractions of the take for volume positions.
constexpr double timeTolerance = 1.0e-10;
constexpr double jumpThreshold = 1.0e-7;
constexpr float fitTolerance = 0.0002f;
constexpr int maximumSplitDepth = 16;
constexpr std::size_t eventLimit = 1024;
constexpr std::size_t pointLimit = 1024;
// A fraction of the take, compared after rounding to float, so neighbouring points stay distinct
// and in order.
constexpr float minimumPointSpacing = 0.00001f;

constexpr const char* invalidTiming = "Invalid finite curve timing.";
constexpr const char* tooManyEvents = "Repeated curves exceed 1024 editable points. Shorten the take or slow the cycle.";
constexpr const char* cannotFit = "This curve cannot be represented accurately within the finite point budget.";
constexpr const char* tooManyPoints = "Curved cycles exceed 1024 editable points. Shorten the take or simplify the curve.";
constexpr const char* tooClose = "Curve events are too close for an editable finite take. Slow the cycle or simplify the curve.";

// Ten times coarser than the curve tolerance, which helps the envelope stay within its much
// smaller point budget.
constexpr float volumeFitTolerance = 0.002f;
constexpr std::size_t volumeEventLimit = 64;
constexpr std::size_t volumePointLimit = 64;

constexpr const char* tooManyVolumeEvents = "Repeated volume automation exceeds 64 editable points. Shorten the take or slow its cycle.";
constexpr const char* volumeCannotFit = "Volume wrap needs a simpler envelope for finite transfer.";
constexpr const char* volumeBudget = "Volume automation cannot fit the finite editable point budget.";

double fractionalPart (double u) noexcept { return u - std::floor (u); }

// Width in seconds of the ramp that replaces a jump. The proportional part is 0.000021 of the
// take, just over twice minimumPointSpacing, so a full ramp still passes the spacing check on a
// long take. The 1/48000 s floor takes over for takes shorter than about 0.992 s.
double jumpWidthFor (double takeSeconds) noexcept { return std::max (takeSeconds * 0.000021, 1.0 / 48000.0); }

// Fits the span a..b with `fit`, which answers nothing when the span needs
// halving and otherwise the outcome of appending its fit; halves at most
// maximumSplitDepth times.
template <typename Fit>
juce::Result fitByHalving (double a, double b, int depth, const char* tooDeep, const Fit& fit)
{
    // An engaged result may also be a failure, such as a spent point budget; it ends the halving
    // at once, since narrower spans would not help.
    if (auto fitted = fit (a, b); fitted.has_value())
        return *fitted;

    // At depth 16 a span is 1/65536 of the original one.
    if (depth >= maximumSplitDepth)
        return juce::Result::fail (tooDeep);

    const auto mid = (a + b) * 0.5;

    // The left half has to be finished first: the fits append to one list, whose points must come
    // out in ascending time.
    if (auto first = fitByHalving (a, mid, depth + 1, tooDeep, fit); first.failed())
        return first;

    return fitByHalving (mid, b, depth + 1, tooDeep, fit);
}

// Sorts the times and keeps one of every group closer than the tolerance.
void sortAndMerge (std::vector<double>& times)
{
    std::sort (times.begin(), times.end());

    std::vector<double> kept;
    kept.reserve (times.size());

    // Each time is compared with the last one kept, not with its direct neighbour: 0, 0.6e-10 and
    // 1.2e-10 keep the first and the third. The earliest of a group survives, so the take's end
    // itself can be dropped in favour of an event just before it.
    for (auto t : times)
        if (kept.empty() || t - kept.back() > timeTolerance)
            kept.push_back (t);

    times = std::move (kept);
}

// The stretch before a cycle's end, in seconds of the take, where the ramp replaces the source
// curve.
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
          jumpWidth (jumpWidthFor (take))
    {
    }

    // Fills events with the span borders and windows with the ramps. With a take of 10 s, a cycle
    // of 4 s and phase 0.25, the cycles start at -1, 3 and 7, so a point at x = 0.5 gives events
    // at 1, 5 and 9.
    juce::Result collectEvents()
    {
        const auto firstY = points.front().y;
        const auto lastY = points.back().y;
        const auto jumps = std::abs (static_cast<double> (firstY) - static_cast<double> (lastY)) > jumpThreshold;

        events = { 0.0, takeSeconds };

        // Starts at the beginning of the cycle already under way at time 0, hence at or before the
        // take's start.
        for (auto c = -startPhase * cycleSeconds; c < takeSeconds; c += cycleSeconds)
        {
            for (const auto& p : points)
            {
                const auto t = c + cycleSeconds * static_cast<double> (p.x);

                // Points at x = 0 and x = 1 are left out because the cycle's end is added
                // separately below.
                if (t > 0.0 && t < takeSeconds && p.x > 0.0f && p.x < 1.0f)
                    events.push_back (t);
            }

            const auto e = c + cycleSeconds;
            const auto m = std::min (e, takeSeconds);

            if (m > 0.0)
            {
                // Only a cycle that finishes within the take jumps back; one cut off by the take's
                // end gets no ramp. A cycle ending together with the take does get one, so the
                // take then closes on the next cycle's first value.
                if (takeSeconds + timeTolerance >= e && jumps)
                {
                    // The ramp lies wholly before the cycle's end, so the next cycle begins on
                    // time; it is cut at 0 when the first cycle ends almost at once.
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

        sortAndMerge (events);
        return juce::Result::ok();
    }

    // Needs the events and windows from collectEvents. The first point is pushed here because
    // appendPoint works on the last point in the list.
    juce::Result fit (CurvePoints& result)
    {
        result.clear();
        result.reserve (std::min (pointLimit, events.size() + 1));
        result.push_back ({ 0.0f, valueAt (0.0), 0, 0.0f });

        const auto fitOne = [this, &result] (double a, double b) { return fitSegment (result, a, b); };

        for (std::size_t i = 1; i < events.size(); ++i)
            if (auto segment = fitByHalving (events[i - 1], events[i], 0, cannotFit, fitOne); segment.failed())
                return segment;

        // Merging may have dropped the exact take end, and the division rounds, so the last point
        // is pinned to 1.
        result.back().x = 1.0f;
        return juce::Result::ok();
    }

private:
    float curveAt (double cyclePosition) const noexcept
    {
        return evaluateCurve (points, static_cast<float> (cyclePosition));
    }

    // The value the finished take should have at t seconds; both the segment ends and the fit
    // checks come from here.
    float valueAt (double t) const noexcept
    {
        for (const auto& w : windows)
        {
            if (w.start <= t && t <= w.end)
            {
                // A steep straight ramp from the value before the jump to the next cycle's start.
                const auto v = static_cast<double> (curveAt (fractionalPart (w.start / cycleSeconds + startPhase)));
                const auto span = w.end - w.start;
                // A window without length counts as finished, which avoids dividing zero by zero.
                const auto amount = span > 0.0 ? (t - w.start) / span : 1.0;
                return static_cast<float> (v + amount * (static_cast<double> (points.front().y) - v));
            }
        }

        return curveAt (fractionalPart (t / cycleSeconds + startPhase));
    }

    // The tolerance is needed because merging can shift a span's border slightly away from the
    // window's edge. Halves of a ramp also count as inside.
    bool insideJumpWindow (double a, double b) const noexcept
    {
        for (const auto& w : windows)
            if (a >= w.start - timeTolerance && b <= w.end + timeTolerance)
                return true;

        return false;
    }

    // Tries the candidate as a segment of unit width and compares it at the quarter points. The
    // ends need no check, since g and h are the target values there.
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

    // Nothing when the span needs halving.
    std::optional<juce::Result> fitSegment (CurvePoints& result, double a, double b) const
    {
        const auto g = valueAt (a);
        const auto h = valueAt (b);

        // The middle of the span decides which source segment it belongs to, because its ends sit
        // on segment borders where rounding could pick the neighbour. For the span from 1 to 3 s
        // with a cycle of 4 s and phase 0.25, the middle lies at 2 / 4 + 0.25 = 0.75.
        const auto middle = fractionalPart (((a + b) * 0.5) / cycleSeconds + startPhase);
        const auto* source = &points.front();

        for (const auto& p : points)
            if (static_cast<double> (p.x) <= middle)
                source = &p;

        auto shape = source->shape;
        const auto tension = source->tension;

        // The ramp is straight whatever shape the source segment has there.
        if (insideJumpWindow (a, b))
            shape = 0;

        // The source shape normally fits a whole segment, but may not fit a piece cut by the
        // take's edge or by halving. A straight line is tried next, and only then is the span
        // halved.
        if (reproduces (a, b, g, h, shape, tension))
            return appendPoint (result, b, h, shape, tension);

        if (reproduces (a, b, g, h, 0, 0.0f))
            return appendPoint (result, b, h, 0, 0.0f);

        return std::nullopt;
    }

    juce::Result appendPoint (CurvePoints& result, double b, float h, std::int32_t shape, float tension) const
    {
        // Checked before anything changes, so the list never grows past the limit.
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

// A fixed swell over the whole take that a repeated envelope may be shaped by.
const CurvePoints& risePoints()
{
    // The inner knots at 0.35 and 0.75 are repeated in collectPositions and must change together
    // with it.
    static const CurvePoints points { { 0.0f, 0.28f, 0, 0.0f }, { 0.35f, 0.40f, 0, 0.0f },
                                      { 0.75f, 0.68f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    return points;
}

// A volume envelope laid out over the take. Positions are fractions of the take.
class RepeatedVolume
{
public:
    // The members are initialised in the order of their declaration: wrapWidth needs jumpWidth,
    // and jumps calls gainAt, which reads envelope. The cap of 0.99 keeps the ramp shorter than
    // the cycle when the cycle is briefer than jumpWidth.
    RepeatedVolume (const VolumeEnvelope& source, double take, double cycle, double phase, bool rise)
        : envelope (source), takeSeconds (take), cycleSeconds (cycle), startPhase (phase), shaped (rise),
          jumpWidth (jumpWidthFor (take)), wrapWidth (std::min (jumpWidth / cycle, 0.99)),
          jumps (std::abs (static_cast<double> (gainAt (0.0)) - static_cast<double> (gainAt (1.0))) > jumpThreshold)
    {
    }

    juce::Result collectPositions()
    {
        positions = { 0.0, 1.0 };

        // Takes seconds and stores a fraction of the take, dropping whatever falls on or outside
        // its ends, which are already in the list.
        const auto add = [this] (double seconds)
        {
            const auto x = seconds / takeSeconds;

            if (x > 0.0 && x < 1.0)
                positions.push_back (x);
        };

        for (auto c = -startPhase * cycleSeconds; c < takeSeconds; c += cycleSeconds)
        {
            for (const auto& p : envelope.points)
                add (c + cycleSeconds * static_cast<double> (p.x));

            // The fades are fractions of a cycle, and the gain bends where they end. With a take
            // of 10 s, a cycle starting at 3 s and lasting 4 s, a fadeIn of 0.25 gives 4 s, stored
            // as 0.4.
            add (c + cycleSeconds * static_cast<double> (envelope.fadeIn));
            add (c + cycleSeconds * (1.0 - static_cast<double> (envelope.fadeOut)));
            add (c + cycleSeconds - jumpWidth);
            add (c + cycleSeconds);

            // Also bounds the walk when the cycle is too short to advance c.
            if (positions.size() > volumeEventLimit)
                return juce::Result::fail (tooManyVolumeEvents);
        }

        if (shaped)
        {
            // The rise bends at these places, so spans must not run across them.
            positions.push_back (0.35);
            positions.push_back (0.75);
        }

        sortAndMerge (positions);
        return juce::Result::ok();
    }

    juce::Result fit (CurvePoints& result) const
    {
        result.clear();
        result.reserve (volumePointLimit);
        result.push_back ({ 0.0f, valueAt (0.0), 0, 0.0f });

        const auto fitOne = [this, &result] (double a, double b) { return fitSegment (result, a, b); };

        for (std::size_t i = 1; i < positions.size(); ++i)
            if (auto segment = fitByHalving (positions[i - 1], positions[i], 0, volumeCannotFit, fitOne); segment.failed())
                return segment;

        return juce::Result::ok();
    }

private:
    float gainAt (double cyclePosition) const noexcept
    {
        return envelope.gainAt (static_cast<float> (cyclePosition), true);
    }

    // The gain at fraction x of the take, with fades, wrap ramp and rise combined.
    float valueAt (double x) const noexcept
    {
        const auto q = fractionalPart (x * takeSeconds / cycleSeconds + startPhase);
        auto g = static_cast<double> (gainAt (q));

        // With a cycle of 4 s in a take of 10 s, wrapWidth is 0.00021 / 4 = 0.0000525. Halfway
        // through the ramp, going from 0.2 to a start gain of 1, the result is 0.6. As the ramp
        // arrives at the start gain, rounding q to either side of the wrap hardly changes the
        // value.
        if (jumps && q >= 1.0 - wrapWidth)
        {
            // A steep ramp into the next cycle's start gain.
            const auto before = static_cast<double> (gainAt (1.0 - wrapWidth));
            g = before + (static_cast<double> (gainAt (0.0)) - before) * (q - (1.0 - wrapWidth)) / wrapWidth;
        }

        // The rise follows the position in the take, not in the cycle.
        if (shaped)
            g *= static_cast<double> (evaluateCurve (risePoints(), static_cast<float> (x)));

        return static_cast<float> (g);
    }

    // A fade times the rise is curved even when both are straight. Going from 0 to 1 while the
    // rise goes from 0.68 to 1 gives 0.42 in the middle, where the line has 0.5. Each halving
    // quarters that miss of 0.08, so three halvings bring it to 0.00125, within tolerance.
    std::optional<juce::Result> fitSegment (CurvePoints& result, double a, double b) const
    {
        const auto g = valueAt (a);
        const auto h = valueAt (b);

        for (auto s : { 0.25, 0.5, 0.75 })
        {
            const auto line = static_cast<double> (g) + s * (static_cast<double> (h) - static_cast<double> (g));

            if (std::abs (line - static_cast<double> (valueAt (a + s * (b - a)))) > static_cast<double> (volumeFitTolerance))
                return std::nullopt;
        }

        const auto x = static_cast<float> (b);

        if (result.size() >= volumePointLimit || x - result.back().x < minimumPointSpacing)
            return juce::Result::fail (volumeBudget);

        result.push_back ({ x, h, 0, 0.0f });
        return juce::Result::ok();
    }

    // Held by reference, so the source must outlive this object and stay unchanged until the fit
    // is done.
    const VolumeEnvelope& envelope;
    double takeSeconds;
    double cycleSeconds;
    double startPhase;
    bool shaped;
    double jumpWidth;
    double wrapWidth;
    bool jumps;
    std::vector<double> positions;
};
} // namespace

juce::Result repeatCurveForTake (CurvePoints& output,
                                 const CurvePoints& curve,
                                 double takeSeconds,
                                 double cycleSeconds,
                                 double phase)
{
    // NaN passes the comparisons with zero, so the finiteness tests are what reject it.
    if (! std::isfinite (takeSeconds) || takeSeconds <= 0.0 || ! std::isfinite (cycleSeconds) || cycleSeconds <= 0.0
        || ! std::isfinite (phase))
        return juce::Result::fail (invalidTiming);

    auto cleaned = sanitiseCurve (curve);
    // Keeps only the position within a cycle: 2.25 becomes 0.25 and -0.25 becomes 0.75.
    phase -= std::floor (phase);

    const auto firstY = cleaned.front().y;

    // A flat curve looks the same at any cycle length, so two points suffice and a very fast cycle
    // cannot run into the event limit.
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

juce::Result repeatVolumeEnvelopeForTake (VolumeEnvelope& output,
                                          const VolumeEnvelope& envelope,
                                          double takeSeconds,
                                          double cycleSeconds,
                                          double phase,
                                          bool riseShape)
{
    if (! std::isfinite (takeSeconds) || takeSeconds <= 0.0 || ! std::isfinite (cycleSeconds) || cycleSeconds <= 0.0
        || ! std::isfinite (phase))
        return juce::Result::fail (invalidTiming);

    // Also true for an envelope without points.
    const auto fullLevel = std::all_of (envelope.points.begin(), envelope.points.end(),
                                        [] (const CurvePoint& p) { return p.y == 1.0f; });

    // With full level and no fades there is nothing to repeat, so the result is the default
    // envelope, or the rise alone, whatever the cycle length.
    if (envelope.fadeIn <= 0.0f && envelope.fadeOut <= 0.0f && fullLevel)
    {
        output = VolumeEnvelope();

        if (riseShape)
            output.points = risePoints();

        return juce::Result::ok();
    }

    RepeatedVolume repeated (envelope, takeSeconds, cycleSeconds, phase - std::floor (phase), riseShape);

    if (auto positions = repeated.collectPositions(); positions.failed())
        return positions;

    // Only the points are filled in; the fades are already part of their gains and must not be
    // applied a second time.
    VolumeEnvelope result;

    if (auto fitted = repeated.fit (result.points); fitted.failed())
        return fitted;

    // The source is read by reference up to this point, so output may be the same object as
    // envelope.
    output = std::move (result);
    return juce::Result::ok();
}
} // namespace zunor
