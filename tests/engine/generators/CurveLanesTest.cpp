/*
 * Checks curve lanes at three levels: a single reader, a rendered table, and the set of lanes made
 * for a layer. Direct evaluation with evaluateCurve serves as the reference for readers and tables
 * alike. A reader takes its values either from a shared table it points to or from points of its
 * own, and the later tests follow that choice up through prepareLayerLanes to RenderCurves. There,
 * linked lanes and linked full-length layers must share one table by address, while unlinked ones
 * get sanitised points or a table of their own.
 */
#include "engine/generators/CurveLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zunor
{
namespace
{
    // Every segment shape, with uneven spacing and a near-duplicate x.
    CurvePoints mixedCurve()
    {
        // The points at 0.4 and 0.41 lie 48 samples apart when the curve is read over 4801
        // samples, so a reader has to leave that segment soon after entering it.
        return sanitiseCurve ({ { 0.0f, 0.1f, 0, 0.0f },
                                { 0.13f, 0.8f, 1, 0.0f },
                                { 0.4f, 0.3f, 2, 0.7f },
                                { 0.41f, 0.9f, 3, 0.0f },
                                { 0.72f, 0.2f, 2, -0.6f },
                                { 0.9f, 0.6f, 0, 0.0f },
                                { 1.0f, 0.0f, 0, 0.0f } });
    }

    float positionOf (std::size_t c, std::size_t n)
    {
        // Dividing in double and narrowing once keeps the position as exact as a float allows.
        // Indices from n - 1 upwards map to 1, and with n = 4801 index 2400 gives 0.5. n must be
        // at least 2, or the division is 0 / 0.
        return static_cast<float> (static_cast<double> (std::min (c, n - 1)) / static_cast<double> (n - 1));
    }

    LaneReader ownLane (const CurvePoints& points, std::size_t count)
    {
        // The table pointer stays as constructed, so reads come from the points.
        LaneReader lane;
        lane.points = points;
        lane.count = count;
        return lane;
    }
} // namespace

TEST (CurveLanesTest, CursorReadsAgreeWithTheCurveForwardsAndInAnyOrder)
{
    const auto points = mixedCurve();
    constexpr std::size_t n = 4801;
    // One reader serves both loops, so the random reads begin with whatever position the forward
    // pass left behind. A fresh reader for each read would not show whether it can move backwards.
    auto lane = ownLane (points, n);

    for (std::size_t c = 0; c < n; ++c)
        ASSERT_NEAR (lane.valueAt (c), evaluateCurve (points, positionOf (c, n)), 1.0e-6f) << c;

    std::mt19937 random (7);
    // The upper bound is inclusive, so indices run to 4901 and about one read in fifty falls past
    // the end.
    std::uniform_int_distribution<std::size_t> anywhere (0, n + 100);

    for (int read = 0; read < 2000; ++read)
    {
        const auto c = anywhere (random);
        ASSERT_NEAR (lane.valueAt (c), evaluateCurve (points, positionOf (c, n)), 1.0e-6f) << c;
    }
}

TEST (CurveLanesTest, ReadsPastTheEndGiveTheLastValue)
{
    const auto points = mixedCurve();
    const CurveTable table { 0.1f, 0.5f, 0.75f };

    LaneReader linked;
    linked.table = &table;
    // With three entries the last valid index is 2, which makes index 3 the first read past the
    // end.
    linked.count = table.size();
    EXPECT_EQ (linked.valueAt (1), 0.5f);
    EXPECT_EQ (linked.valueAt (3), 0.75f);
    EXPECT_EQ (linked.valueAt (1000000), 0.75f);

    auto own = ownLane (points, 100);
    // Index 99 of 100 is position 1 exactly and index 0 is position 0, so the end points must come
    // back without any tolerance.
    EXPECT_EQ (own.valueAt (99), points.back().y);
    EXPECT_EQ (own.valueAt (5000), points.back().y);
    EXPECT_EQ (own.valueAt (0), points.front().y);
}

TEST (CurveLanesTest, RenderedTableSpansTheWholeCurve)
{
    const auto points = mixedCurve();
    const auto table = renderCurveTable (points, 1000);
    ASSERT_EQ (table.size(), 1000u);
    EXPECT_EQ (table.front(), evaluateCurve (points, 0.0f));
    EXPECT_EQ (table.back(), evaluateCurve (points, 1.0f));
    // Entry i of a table of n sits at i / (n - 1), hence 999 and not 1000. The exact comparison
    // also needs the same rounding, a division in double followed by one narrowing.
    EXPECT_EQ (table[333], evaluateCurve (points, static_cast<float> (333.0 / 999.0)));
}

TEST (CurveLanesTest, LanesTakeTheirOwnMembers)
{
    LayerSettings layer;
    // The order here and in the effects array is the lane order: five curve lanes at 0 to 4, then
    // eight effects at 5 to 12. A lane added or moved must be changed here too, because lane - 5
    // indexes the effects array directly.
    CurveLane* curveLanes[] = { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve, &layer.pulseRateCurve };
    EffectSettings* effects[] = { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width, &layer.pulse };

    // A flat curve at lane / 20 per lane: the value read names the member.
    const auto flat = [] (std::size_t lane) {
        // Lanes 0 to 12 give 0.0 to 0.6 in steps of 0.05, so two swapped lanes can't read alike.
        const auto y = static_cast<float> (lane) / 20.0f;
        return CurvePoints { { 0.0f, y, 0, 0.0f }, { 1.0f, y, 0, 0.0f } };
    };

    for (std::size_t lane = 0; lane < 5; ++lane)
        *curveLanes[lane] = { false, flat (lane) };

    for (std::size_t lane = 5; lane < curveLaneCount; ++lane)
    {
        effects[lane - 5]->linked = false;
        effects[lane - 5]->curve = flat (lane);
    }

    // The value 0.9 would belong to lane 18, which doesn't exist, so a lane that reads this table
    // by mistake is noticed. The 64 entries also set the count expected of every lane.
    const CurveTable mainTable (64, 0.9f);
    LayerLanes lanes;
    prepareLayerLanes (lanes, layer, mainTable);

    for (std::size_t lane = 0; lane < curveLaneCount; ++lane)
    {
        EXPECT_EQ (lanes[lane].table, nullptr) << lane;
        EXPECT_EQ (lanes[lane].count, 64u);
        EXPECT_FLOAT_EQ (lanes[lane].valueAt (10), static_cast<float> (lane) / 20.0f) << lane;
    }

    // Linked lanes read the main table; their own points are dropped.
    layer.pitchCurve.linked = true;
    layer.width.linked = true;
    // The same lanes object is prepared a second time, so what the first call stored must be
    // replaced, including the points of lanes that are now linked.
    prepareLayerLanes (lanes, layer, mainTable);
    EXPECT_EQ (lanes[pitchLane].table, &mainTable);
    EXPECT_TRUE (lanes[pitchLane].points.empty());
    EXPECT_EQ (lanes[widthLane].valueAt (3), 0.9f);
    EXPECT_EQ (lanes[densityLane].table, nullptr);
}

TEST (CurveLanesTest, UnlinkedLanePointsAreSanitised)
{
    LayerSettings layer;
    // One point has a height above 1 and the other has no usable x, so the raw list can't be read
    // as it stands.
    layer.densityCurve = { false, { { 0.5f, 2.0f, 0, 0.0f }, { std::nanf (""), 0.3f, 0, 0.0f } } };

    const CurveTable mainTable (10, 0.0f);
    LayerLanes lanes;
    prepareLayerLanes (lanes, layer, mainTable);
    const auto expected = sanitiseCurve (layer.densityCurve.curve);
    ASSERT_EQ (lanes[densityLane].points.size(), expected.size());

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (lanes[densityLane].points[i].x, expected[i].x);
        EXPECT_EQ (lanes[densityLane].points[i].y, expected[i].y);
    }

    // The first usable point sits at 0.5 with height 2, yet the read at the very start gives 1:
    // the height is limited to 1 and the value holds back to the beginning.
    EXPECT_EQ (lanes[densityLane].valueAt (0), 1.0f);
}

TEST (CurveLanesTest, FullLengthLinkedLayersShareTheMasterTable)
{
    RenderSettings settings;
    // Sanitised up front so that the tables expected below are rendered from the same points that
    // prepareLayer is given.
    settings.curve = sanitiseCurve (settings.curve);
    settings.layers[0].curveLinked = true;
    settings.layers[1].curveLinked = true;
    settings.layers[2].curveLinked = true;
    settings.layers[3].curveLinked = false;
    settings.layers[3].curve = { { 0.5f, 0.25f, 0, 0.0f } };

    RenderCurves curves;
    curves.prepareLayer (settings, 0, 1000, 1000);
    curves.prepareLayer (settings, 1, 1000, 1000);
    // The last two arguments are the layer's own length and the full length. Only this layer has
    // them unequal, 400 against 1000.
    curves.prepareLayer (settings, 2, 400, 1000);
    curves.prepareLayer (settings, 3, 1000, 1000);

    // Comparing addresses proves that the table is shared, which equal contents would not.
    EXPECT_EQ (&curves.mainTable (0), &curves.masterTable);
    EXPECT_EQ (&curves.mainTable (1), &curves.masterTable);
    EXPECT_EQ (curves.masterTable, renderCurveTable (settings.curve, 1000));

    // A shortened layer stretches the master curve over its own length.
    EXPECT_NE (&curves.mainTable (2), &curves.masterTable);
    EXPECT_EQ (curves.mainTable (2), renderCurveTable (settings.curve, 400));

    // An unlinked layer's curve is sanitised in the working settings.
    EXPECT_EQ (settings.layers[3].curve.size(), 3u);
    // The lone point at 0.5 has become three, and a table of 0.25 throughout shows that the added
    // ones keep its height.
    EXPECT_EQ (curves.mainTable (3), CurveTable (1000, 0.25f));

    // Linked lanes follow the layer's own main table.
    EXPECT_EQ (curves.lanesOf (2)[gainLane].table, &curves.mainTable (2));
    EXPECT_EQ (curves.lanesOf (2)[gainLane].count, 400u);
}
} // namespace zunor
