/*
 * Pins the results of cleaning and evaluating curves and volume envelopes on small inputs whose
 * answers can be worked out by hand. The cleaning tests compare whole point lists, including the
 * end points that cleaning adds. Several evaluation tests pass lists that were never cleaned, so
 * the evaluators must cope with empty lists, single points and nearly equal positions by
 * themselves. The last test checks that evaluation allocates no memory.
 */
#include "settings/Curves.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zunor::CurvePoint;
using zunor::CurvePoints;
using zunor::FadeShape;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The fatal size check leaves this helper before an index could run past the shorter list; the
// calling test still goes on. Floats are compared to within a few rounding steps, shapes exactly.
void expectPoints (const CurvePoints& actual, const CurvePoints& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_FLOAT_EQ (actual[i].x, expected[i].x) << "point " << i;
        EXPECT_FLOAT_EQ (actual[i].y, expected[i].y) << "point " << i;
        EXPECT_EQ (actual[i].shape, expected[i].shape) << "point " << i;
        EXPECT_FLOAT_EQ (actual[i].tension, expected[i].tension) << "point " << i;
    }
}
} // namespace

TEST (SanitiseCurve, EmptyOrAllNonFiniteGivesTheDiagonal)
{
    const CurvePoints diagonal { { 0, 0, 0, 0 }, { 1, 1, 0, 0 } };
    expectPoints (zunor::sanitiseCurve ({}), diagonal);
    // One bad coordinate drops the whole point, whether it is x or y. Here that leaves nothing,
    // which then counts as empty input.
    expectPoints (zunor::sanitiseCurve ({ { notANumber, 0.5f, 0, 0 }, { 0.5f, infinity, 0, 0 } }), diagonal);
}

// The added ends copy the y of the point but not its shape: they get shape 0 and tension 0, while
// the point keeps its own shape 1.
TEST (SanitiseCurve, SinglePointIsExtendedToBothEnds)
{
    expectPoints (zunor::sanitiseCurve ({ { 0.5f, 0.3f, 1, 0 } }),
                  { { 0, 0.3f, 0, 0 }, { 0.5f, 0.3f, 1, 0 }, { 1, 0.3f, 0, 0 } });
}

// Unknown shapes 7 and -1 become 0, and tensions 5 and -3 become 1 and -1. A NaN tension becomes 0
// and, unlike a NaN position, does not cost the point. The x values -0.2 and 1.2 move to 0 and 1
// and serve as the ends, so no points are added.
TEST (SanitiseCurve, ClampsShapesTensionsAndPositions)
{
    const auto result = zunor::sanitiseCurve ({ { -0.2f, 1.5f, 7, 5.0f }, { 0.5f, 0.5f, -1, notANumber }, { 1.2f, 0.2f, 2, -3.0f } });
    expectPoints (result, { { 0, 1, 0, 1 }, { 0.5f, 0.5f, 0, 0 }, { 1, 0.2f, 2, -1 } });
}

TEST (SanitiseCurve, SortsStablyAndMergesNearDuplicatesIntoTheLater)
{
    const auto result = zunor::sanitiseCurve ({ { 0.400005f, 0.9f, 0, 0 }, { 0.0f, 0.0f, 0, 0 }, { 0.4f, 0.1f, 0, 0 }, { 1, 1, 0, 0 } });
    // Sorted: 0, 0.4 (0.1), 0.400005 (0.9): the second of the close pair wins.
    expectPoints (result, { { 0, 0, 0, 0 }, { 0.400005f, 0.9f, 0, 0 }, { 1, 1, 0, 0 } });

    // Equal x keep their input order, so the later input replaces the earlier.
    const auto equal = zunor::sanitiseCurve ({ { 0.5f, 0.2f, 0, 0 }, { 0.5f, 0.7f, 0, 0 } });
    // Merging leaves a single point at 0.5, which is then extended to both ends, so 0.7 appears
    // three times.
    expectPoints (equal, { { 0, 0.7f, 0, 0 }, { 0.5f, 0.7f, 0, 0 }, { 1, 0.7f, 0, 0 } });
}

TEST (SanitiseCurve, ConsidersOnlyTheFirst1024Points)
{
    CurvePoints input;

    // The x values start just above 0 and lie 0.0005 apart, too far to merge. The first 1024 end
    // near x 0.51, so both ends must be added: 1024 + 2 = 1026.
    for (int i = 0; i < 2000; ++i)
        input.push_back ({ 0.0001f + static_cast<float> (i) / 2000.0f, 0.5f, 0, 0 });

    input[1500].y = 0.9f; // beyond the first 1024: must have no effect

    const auto result = zunor::sanitiseCurve (input);
    EXPECT_EQ (result.size(), 1026u);
    EXPECT_EQ (result.front().x, 0.0f);
    EXPECT_EQ (result.back().x, 1.0f);

    for (const auto& p : result)
        EXPECT_EQ (p.y, 0.5f);
}

TEST (EvaluateCurve, EndsEmptyListsAndShapes)
{
    // Without points the curve is the diagonal: x comes back as it is, limited to 1 for 1.7.
    EXPECT_FLOAT_EQ (zunor::evaluateCurve ({}, 1.7f), 1.0f);
    EXPECT_FLOAT_EQ (zunor::evaluateCurve ({}, 0.25f), 0.25f);

    // Not cleaned: the first point is at 0.2, so 0.1 lies before it and gives its y. At 0.4,
    // halfway along the linear segment, the value is 0.4 + 0.5 * 0.4 = 0.6.
    const CurvePoints points { { 0.2f, 0.4f, 0, 0 }, { 0.6f, 0.8f, 3, 0 }, { 1.0f, 0.2f, 0, 0 } };
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (points, 0.1f), 0.4f);
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (points, 0.4f), 0.6f);
    // Hold: a.y everywhere inside the segment, b.y from b on.
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (points, 0.61f), 0.8f);
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (points, 0.999f), 0.8f);
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (points, 1.0f), 0.2f);
}

TEST (EvaluateCurve, OnePointAndNearEqualXOfUncleanedLists)
{
    // One point holds its value everywhere, for curves and envelopes alike.
    const CurvePoints single { { 0.5f, 0.3f, 2, 1.0f } };
    zunor::VolumeEnvelope envelope;
    envelope.points = single;

    for (const auto x : { 0.0f, 0.5f, 0.75f, 1.0f })
    {
        EXPECT_EQ (zunor::evaluateCurve (single, x), 0.3f) << x;
        EXPECT_EQ (envelope.gainAt (x, true), 0.3f) << x;
    }

    // Points closer than the span floor: the position is measured against
    // 0.000001, never divided by the tiny real span.
    const float ax = 0.5f;
    const float bx = ax + 4.0f * std::numeric_limits<float>::epsilon() * 0.5f; // four steps above 0.5
    const float x = ax + 2.0f * std::numeric_limits<float>::epsilon() * 0.5f;
    ASSERT_LT (bx - ax, 0.000001f);
    // x is two float steps above ax, about 0.00000012, so the position is about 0.12 and the value
    // about 0.27. Dividing by the real span of four steps would give position 0.5 and value 0.5,
    // which the limit of 0.3 below catches.
    const auto expected = 0.2f + 0.6f * ((x - ax) / 0.000001f);

    const CurvePoints close { { 0, 0.2f, 0, 0 }, { ax, 0.2f, 0, 0 }, { bx, 0.8f, 0, 0 }, { 1, 0.8f, 0, 0 } };
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (close, x), expected);
    EXPECT_LT (zunor::evaluateCurve (close, x), 0.3f);

    envelope.points = close;
    EXPECT_FLOAT_EQ (envelope.gainAt (x, true), expected);

    // A shaped segment goes through the same floor.
    auto smooth = close;
    // Only point 1 changes, because a segment takes its shape from the point where it starts.
    smooth[1].shape = 1;
    const auto t = (x - ax) / 0.000001f;
    EXPECT_FLOAT_EQ (zunor::evaluateCurve (smooth, x), 0.2f + 0.6f * t * t * (3.0f - 2.0f * t));
}

TEST (EvaluateCurve, SmoothAndBendSegments)
{
    const CurvePoint smooth { 0, 0, 1, 0 }, bend { 0, 0, 2, 0.5f }, end { 1, 1, 0, 0 };
    EXPECT_FLOAT_EQ (zunor::evaluateCurveSegment (smooth, end, 0.25f), 0.25f * 0.25f * 2.5f);
    EXPECT_FLOAT_EQ (zunor::evaluateCurveSegment (bend, end, 0.5f), 0.5f + 0.5f * 0.25f);
    EXPECT_FLOAT_EQ (zunor::evaluateCurveSegment (bend, end, 2.0f), 1.0f);
}

// Slow squares the position, 0.5 * 0.5 = 0.25, and Fast mirrors that, 1 - 0.25 = 0.75. An unknown
// shape such as 9 acts as Linear, and a position below 0 counts as 0.
TEST (ApplyFadeShape, ShapesAtTheMiddle)
{
    EXPECT_FLOAT_EQ (zunor::applyFadeShape (0.5f, FadeShape::Linear), 0.5f);
    EXPECT_FLOAT_EQ (zunor::applyFadeShape (0.5f, FadeShape::Slow), 0.25f);
    EXPECT_FLOAT_EQ (zunor::applyFadeShape (0.5f, FadeShape::Fast), 0.75f);
    EXPECT_FLOAT_EQ (zunor::applyFadeShape (0.5f, FadeShape::Smooth), 0.5f);
    EXPECT_NEAR (zunor::applyFadeShape (0.5f, FadeShape::EqualPower), std::sin (3.14159265 / 4.0), 1e-6);
    EXPECT_FLOAT_EQ (zunor::applyFadeShape (0.5f, static_cast<FadeShape> (9)), 0.5f);
    EXPECT_FLOAT_EQ (zunor::applyFadeShape (-1.0f, FadeShape::Fast), 0.0f);
}

TEST (VolumeEnvelope, DefaultsToUnityAndAppliesFades)
{
    zunor::VolumeEnvelope envelope;
    ASSERT_EQ (envelope.points.size(), 2u);
    EXPECT_FLOAT_EQ (envelope.gainAt (0.3f, true), 1.0f);

    envelope.points = { { 0, 0.5f, 0, 0 }, { 1, 0.5f, 0, 0 } };
    envelope.fadeIn = 0.25f;
    // Halfway through the fade-in the factor is 0.5, on top of the points' 0.5. With the flag
    // false the fade is left out.
    EXPECT_FLOAT_EQ (envelope.gainAt (0.125f, true), 0.25f);
    EXPECT_FLOAT_EQ (envelope.gainAt (0.125f, false), 0.5f);

    envelope.fadeOut = 0.5f;
    envelope.outShape = FadeShape::Slow;
    // The fade-out covers the last half, so at 0.75 half of it remains. Slow makes that 0.25, and
    // the fade-in is long over: 0.5 * 0.25 = 0.125.
    EXPECT_FLOAT_EQ (envelope.gainAt (0.75f, true), 0.5f * 0.25f);
}

TEST (VolumeEnvelope, UsesThePointShapeNotThePointsOwnShapes)
{
    zunor::VolumeEnvelope envelope;
    // Shape 3 on the first point would hold 0 up to the end; the envelope's Slow gives 0.5 * 0.5 =
    // 0.25 instead.
    envelope.points = { { 0, 0, 3, 0 }, { 1, 1, 0, 0 } };
    envelope.pointShape = FadeShape::Slow;
    EXPECT_FLOAT_EQ (envelope.gainAt (0.5f, true), 0.25f);
}

TEST (SanitiseVolumeEnvelope, CleansFieldsAndThinsTo64KeepingTheEnds)
{
    zunor::VolumeEnvelope envelope;
    envelope.fadeIn = notANumber;
    envelope.fadeOut = 3.0f;
    envelope.inShape = static_cast<FadeShape> (-2);
    envelope.points.clear();

    auto cleaned = zunor::sanitiseVolumeEnvelope (envelope);
    EXPECT_EQ (cleaned.fadeIn, 0.0f);
    EXPECT_EQ (cleaned.fadeOut, 1.0f);
    EXPECT_EQ (cleaned.inShape, FadeShape::Linear);
    // An empty envelope becomes a flat line at full gain, not the diagonal that an empty curve
    // becomes.
    expectPoints (cleaned.points, { { 0, 1, 0, 0 }, { 1, 1, 0, 0 } });

    envelope.points.clear();

    for (int i = 0; i < 100; ++i)
        envelope.points.push_back ({ static_cast<float> (i) / 99.0f, static_cast<float> (i) / 99.0f, 0, 0 });

    cleaned = zunor::sanitiseVolumeEnvelope (envelope);
    ASSERT_EQ (cleaned.points.size(), 64u);
    EXPECT_EQ (cleaned.points.front().x, 0.0f);
    EXPECT_EQ (cleaned.points.back().x, 1.0f);
    // Kept point i comes from input i * 99 / 63 in whole numbers. Point 1 is input 1, and point 63
    // is input 99, so the last point survives.
    EXPECT_FLOAT_EQ (cleaned.points[1].x, static_cast<float> (1 * 99 / 63) / 99.0f);
}

TEST (Curves, EvaluationDoesNotAllocate)
{
    const CurvePoints points { { 0, 0, 1, 0 }, { 0.3f, 0.6f, 2, -0.4f }, { 0.7f, 0.2f, 3, 0 }, { 1, 1, 0, 0 } };
    zunor::VolumeEnvelope envelope;
    envelope.fadeIn = 0.1f;
    envelope.fadeOut = 0.2f;
    envelope.pointShape = FadeShape::EqualPower;

    float sum = 0.0f;
    // Created after the point lists, whose own allocations would otherwise be counted. Nothing in
    // the loop may build or copy a list.
    zunor::test::AllocationCounter counter;

    for (int i = 0; i <= 256; ++i)
    {
        const auto x = static_cast<float> (i) / 256.0f;
        sum += zunor::evaluateCurve (points, x) + envelope.gainAt (x, true)
             + zunor::evaluateCurveSegment (points[1], points[2], x) + zunor::applyFadeShape (x, FadeShape::Fast);
    }

    EXPECT_EQ (counter.allocations(), 0u);
    // Using the sum also keeps the evaluations from being dropped as unused work.
    EXPECT_TRUE (std::isfinite (sum));
}
