/*
 * Reads one fuzz input as a curve, an envelope and a tail of loose positions, cleans the first two
 * and checks the cleaned results at those positions. One reader passes through all the take
 * functions, so the order of the reads decides what the bytes mean. takePoints mirrors putPoints
 * field by field, and the entry point reads in the order in which seedInputs writes. A change to
 * one side needs the same change on the other, or the seeds decode to something else.
 */
#include "settings/Curves.h"
#include "settings/RenderSettings.h"
#include "support/FuzzTarget.h"

#include <cmath>

// A point list and a volume envelope with any numbers (NaN, infinities, any
// shape), then positions to evaluate at. Cleaning gives sorted, bounded lists
// from x 0 to x 1 that the evaluators read back exactly at their points, and
// every evaluation of a clean curve or envelope is a finite value in 0..1
// (a curve's up to rounding).
namespace zunor::fuzz
{
namespace
{
// Larger than the 1026 points a clean curve may hold and the 64 of a clean envelope, so lists that
// must be cut short can occur.
constexpr std::size_t largestInput = 1100;

CurvePoints takePoints (ByteReader& in)
{
    CurvePoints points (in.index (largestInput + 1));

    for (auto& point : points)
    {
        point.x = in.value();
        point.y = in.value();
        // The raw integer is kept, so shapes outside 0..3 reach the cleaning too.
        point.shape = in.take<std::int32_t>();
        point.tension = in.value();
    }

    return points;
}

// Field order and widths must stay those of takePoints: the count first, then x, y, shape and
// tension for each point.
void putPoints (ByteWriter& out, const CurvePoints& points)
{
    out.index (points.size());

    for (const auto& point : points)
        out.value (point.x).value (point.y).put (point.shape).value (point.tension);
}

// The strict check, without rounding slack: for cleaned fields, fade shapes and envelope gains.
bool within01 (float value) noexcept
{
    return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
}

// An interpolation between clean values may round past them by an ulp
// (a subnormal below 0, say), never further.
bool nearly01 (float value) noexcept
{
    return std::isfinite (value) && value >= -1.0e-6f && value <= 1.0f + 1.0e-6f;
}

// The caller gives the size limit, as curves and envelopes are cut to different lengths. The size
// is checked first because front and back need a list that is not empty.
void checkCleanCurve (const CurvePoints& curve, std::size_t largest)
{
    ZUNOR_FUZZ_EXPECT (curve.size() >= 2 && curve.size() <= largest);
    ZUNOR_FUZZ_EXPECT (curve.front().x == 0.0f && curve.back().x == 1.0f);

    for (std::size_t i = 0; i < curve.size(); ++i)
    {
        const auto& p = curve[i];
        ZUNOR_FUZZ_EXPECT (within01 (p.x) && within01 (p.y));
        ZUNOR_FUZZ_EXPECT (p.shape >= 0 && p.shape <= 3);
        ZUNOR_FUZZ_EXPECT (std::isfinite (p.tension) && p.tension >= -1.0f && p.tension <= 1.0f);
        // Strictly rising, not just sorted: two points at one x would leave a segment of zero
        // width. The test for i == 0 keeps the first point from reading before the list.
        ZUNOR_FUZZ_EXPECT (i == 0 || p.x > curve[i - 1].x);
    }
}

// Finite positions only: the evaluators take positions of the sound's length.
std::vector<float> takePositions (ByteReader& in)
{
    // These three are there even when the input has run out, so the evaluators are exercised on
    // short inputs as well.
    std::vector<float> positions { 0.0f, 0.5f, 1.0f };

    // A value that is not finite is skipped but its bytes are used up. The limit counts the three
    // fixed positions, so at most 61 come from the input.
    while (! in.empty() && positions.size() < 64)
        if (const auto x = in.take<float>(); std::isfinite (x))
            positions.push_back (x);

    return positions;
}
} // namespace

std::vector<Input> seedInputs()
{
    const auto layer = makeDefaultLayers()[2];
    const CurvePoints shaped { { 0.0f, 0.1f, 1, 0.0f }, { 0.3f, 0.9f, 2, -0.6f }, { 0.6f, 0.4f, 3, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    const std::pair<CurvePoints, VolumeEnvelope> sounds[] {
        { defaultEvolutionCurve(), VolumeEnvelope() },
        { layer.curve, layer.volume },
        { shaped, sanitiseVolumeEnvelope ([&] { VolumeEnvelope e; e.fadeIn = 0.25f; e.fadeOut = 0.1f; e.inShape = FadeShape::EqualPower; e.pointShape = FadeShape::Smooth; e.points = shaped; return e; }()) },
    };

    std::vector<Input> seeds;

    for (const auto& [curve, envelope] : sounds)
    {
        ByteWriter out;
        putPoints (out, curve);
        // From here the order is that of the entry point: both fades, the in, out and point
        // shapes, the envelope's points, then the positions.
        out.value (envelope.fadeIn).value (envelope.fadeOut);
        out.put (static_cast<std::int32_t> (envelope.inShape)).put (static_cast<std::int32_t> (envelope.outShape)).put (static_cast<std::int32_t> (envelope.pointShape));
        putPoints (out, envelope.points);
        // Plain floats to match take<float> in takePositions; -3 lies outside 0..1, so a seed
        // already tests positions beyond the ends.
        out.put (0.25f).put (0.75f).put (-3.0f);
        seeds.push_back (out.bytes);
    }

    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;
    using namespace zunor::fuzz;

    ByteReader in (data, size);
    const auto points = takePoints (in);

    VolumeEnvelope envelope;
    envelope.fadeIn = in.value();
    envelope.fadeOut = in.value();
    envelope.inShape = static_cast<FadeShape> (in.take<std::int32_t>());
    envelope.outShape = static_cast<FadeShape> (in.take<std::int32_t>());
    envelope.pointShape = static_cast<FadeShape> (in.take<std::int32_t>());
    envelope.points = takePoints (in);
    const auto positions = takePositions (in);

    const auto curve = sanitiseCurve (points);
    // 1024 points considered, plus up to two added for the ends at 0 and 1.
    checkCleanCurve (curve, 1026);

    // Exact equality can hold because no two clean points share an x; otherwise one of two y
    // values would be lost.
    for (const auto& p : curve)
        ZUNOR_FUZZ_EXPECT (evaluateCurve (curve, p.x) == p.y);

    for (const auto x : positions)
    {
        ZUNOR_FUZZ_EXPECT (nearly01 (evaluateCurve (curve, x)));

        // -1 and 5 lie just outside the 0..4 that cleaning allows, and x itself may be far outside
        // 0..1.
        for (int shape = -1; shape <= 5; ++shape)
            ZUNOR_FUZZ_EXPECT (within01 (applyFadeShape (x, static_cast<FadeShape> (shape))));
    }

    for (std::size_t i = 1; i < curve.size(); ++i)
    {
        // A segment may rise or fall, so its range is taken from both ends: no shape or tension
        // may overshoot them, even for a t outside 0..1.
        const auto low = std::min (curve[i - 1].y, curve[i].y);
        const auto high = std::max (curve[i - 1].y, curve[i].y);

        for (const auto t : positions)
        {
            const auto value = evaluateCurveSegment (curve[i - 1], curve[i], t);
            ZUNOR_FUZZ_EXPECT (std::isfinite (value) && value >= low - 1.0e-6f && value <= high + 1.0e-6f);
        }
    }

    const auto clean = sanitiseVolumeEnvelope (envelope);
    ZUNOR_FUZZ_EXPECT (within01 (clean.fadeIn) && within01 (clean.fadeOut));

    for (const auto shape : { clean.inShape, clean.outShape, clean.pointShape })
        ZUNOR_FUZZ_EXPECT (static_cast<std::int32_t> (shape) >= 0 && static_cast<std::int32_t> (shape) <= 4);

    checkCleanCurve (clean.points, 64);

    // With the flag on and off, and without the slack given to curves: a gain has to stay within
    // 0..1 exactly.
    for (const auto x : positions)
    {
        ZUNOR_FUZZ_EXPECT (within01 (clean.gainAt (x, true)));
        ZUNOR_FUZZ_EXPECT (within01 (clean.gainAt (x, false)));
    }

    return 0;
}
