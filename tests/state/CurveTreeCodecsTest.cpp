/*
 * Covers how point lists, volume envelopes and modulation lanes are stored in and read from a
 * ValueTree. Most tests build a parent node, pass it through test::throughBinary and read the
 * result, so that property types and values are judged after storage. Plain lists keep their
 * points as they are apart from a limit on the count and on float range, while envelopes are
 * sanitised. A modulation read changes its target only if a child has both the right type and the
 * right id.
 */
#include "state/CurveTreeCodecs.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
void expectSamePoints (const CurvePoints& read, const CurvePoints& expected)
{
    // Stops before the loop if the sizes differ, since the loop indexes both lists. An ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ (read.size(), expected.size());

    for (std::size_t i = 0; i < read.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (read[i].x, expected[i].x);
        EXPECT_EQ (read[i].y, expected[i].y);
        EXPECT_EQ (read[i].shape, expected[i].shape);
        EXPECT_EQ (read[i].tension, expected[i].tension);
    }
}

// Leaves "linked" unset, so tests that need an unlinked lane add the property themselves.
juce::ValueTree modulation (const char* id, std::initializer_list<std::pair<double, double>> points)
{
    juce::ValueTree node ("MODULATION");
    node.setProperty ("id", id, nullptr);

    for (const auto& [x, y] : points)
        node.appendChild (test::point (x, y), nullptr);

    return node;
}

// The fades and shapes all differ from the defaults, so a key that is lost or read under another
// name shows up in the comparison.
VolumeEnvelope shapedEnvelope()
{
    VolumeEnvelope envelope;
    envelope.fadeIn = 0.1f;
    envelope.fadeOut = 0.25f;
    envelope.inShape = FadeShape::Smooth;
    envelope.outShape = FadeShape::EqualPower;
    envelope.pointShape = FadeShape::Fast;
    envelope.points = { { 0.0f, 0.2f, 0, 0.0f }, { 0.4f, 0.9f, 2, -0.5f }, { 1.0f, 0.6f, 0, 0.0f } };
    return envelope;
}
} // namespace

TEST (CurvePointCodec, OnlyShapedPointsCarryShapeAndTension)
{
    // The second point has only a tension and the third only a shape. Either one is enough to
    // store both keys, while the first point needs just x and y.
    const CurvePoints points { { 0.0f, 0.3f, 0, 0.0f }, { 0.5f, 1.0f, 0, 0.25f }, { 1.0f, 0.7f, 3, 0.0f } };
    juce::ValueTree parent ("LAYER");
    writeCurvePoints (parent, points);
    const auto stored = test::throughBinary (parent);

    ASSERT_EQ (stored.getNumChildren(), 3);
    EXPECT_EQ (stored.getChild (0).getNumProperties(), 2);
    EXPECT_TRUE (stored.getChild (0).getProperty ("x").isDouble());
    EXPECT_TRUE (stored.getChild (0).getProperty ("y").isDouble());

    for (int i : { 1, 2 })
    {
        EXPECT_EQ (stored.getChild (i).getNumProperties(), 4);
        EXPECT_TRUE (stored.getChild (i).getProperty ("shape").isInt());
        EXPECT_TRUE (stored.getChild (i).getProperty ("tension").isDouble());
    }

    expectSamePoints (readCurvePoints (stored), points);
}

TEST (CurvePointCodec, ReadsAtMostTheFirst1024PointsAndSkipsOtherChildren)
{
    juce::ValueTree parent ("CURVE");
    // Stands before the points, so a reader that counted all children towards the limit would
    // return one point too few.
    parent.appendChild (juce::ValueTree ("VOLUME"), nullptr);

    for (int i = 0; i < 1500; ++i)
        parent.appendChild (test::point (i / 1500.0, 0.5), nullptr);

    const auto points = readCurvePoints (test::throughBinary (parent));
    ASSERT_EQ (points.size(), 1024u);
    EXPECT_EQ (points.front().x, 0.0f);
    // Points are taken from the front without thinning out: the last one is number 1023, at 1023 /
    // 1500 = 0.682, not the last in the tree.
    EXPECT_EQ (points.back().x, static_cast<float> (1023 / 1500.0));
}

TEST (CurvePointCodec, OutOfRangeNumbersReadWithoutOverflow)
{
    juce::ValueTree parent ("CURVE");
    // A double of 1.0e300 does not fit a float, and converting it directly is undefined. The
    // reader must limit it to the largest float, while a shape of 1.0e20, too large for an int,
    // becomes 0.
    auto huge = test::point (1.0e300, -1.0e300);
    huge.setProperty ("shape", 1.0e20, nullptr);
    parent.appendChild (huge, nullptr);
    parent.appendChild (juce::ValueTree ("POINT"), nullptr);

    const auto points = readCurvePoints (parent);
    ASSERT_EQ (points.size(), 2u);
    EXPECT_EQ (points[0].x, std::numeric_limits<float>::max());
    EXPECT_EQ (points[0].y, std::numeric_limits<float>::lowest());
    EXPECT_EQ (points[0].shape, 0);
    expectSamePoints ({ points[1] }, { CurvePoint {} }); // absent keys read as 0
}

TEST (VolumeEnvelopeCodec, RoundTripsThroughBinary)
{
    juce::ValueTree parent ("LAYER");
    writeVolumeEnvelope (parent, shapedEnvelope());
    const auto stored = test::throughBinary (parent);

    const auto node = stored.getChildWithName ("VOLUME");
    ASSERT_TRUE (node.isValid());
    EXPECT_TRUE (node.getProperty ("fadeIn").isDouble());
    EXPECT_TRUE (node.getProperty ("inShape").isInt());
    EXPECT_FALSE (node.hasProperty ("in")); // the Vedazar scene's key, not this tree's

    const auto read = readVolumeEnvelope (stored);
    const auto expected = shapedEnvelope();
    EXPECT_EQ (read.fadeIn, expected.fadeIn);
    EXPECT_EQ (read.fadeOut, expected.fadeOut);
    EXPECT_EQ (read.inShape, expected.inShape);
    EXPECT_EQ (read.outShape, expected.outShape);
    EXPECT_EQ (read.pointShape, expected.pointShape);
    expectSamePoints (read.points, expected.points);
}

TEST (VolumeEnvelopeCodec, MissingOrEmptyVolumeGivesTheDefaultEnvelope)
{
    const VolumeEnvelope defaults;

    // A parent without a VOLUME and one whose VOLUME has no properties or points must read the
    // same.
    for (const bool withEmptyChild : { false, true })
    {
        SCOPED_TRACE (withEmptyChild);
        juce::ValueTree parent ("LAYER");

        if (withEmptyChild)
            parent.appendChild (juce::ValueTree ("VOLUME"), nullptr);

        const auto read = readVolumeEnvelope (parent);
        EXPECT_EQ (read.fadeIn, 0.0f);
        EXPECT_EQ (read.fadeOut, 0.0f);
        EXPECT_EQ (read.inShape, FadeShape::Linear);
        EXPECT_EQ (read.outShape, FadeShape::Linear);
        EXPECT_EQ (read.pointShape, FadeShape::Linear);
        expectSamePoints (read.points, defaults.points);
    }
}

TEST (VolumeEnvelopeCodec, ReadsTheFirstVolumeAndSanitisesIt)
{
    juce::ValueTree parent ("LAYER");
    juce::ValueTree volume ("VOLUME");
    // Each property is wrong in its own way. The fade above 1 is limited to 1, the NaN becomes 0,
    // and shapes that are too large, negative or beyond an int fall back to Linear.
    volume.setProperty ("fadeIn", 1.5, nullptr);
    volume.setProperty ("fadeOut", std::numeric_limits<double>::quiet_NaN(), nullptr);
    volume.setProperty ("inShape", 7, nullptr);
    volume.setProperty ("outShape", -1, nullptr);
    volume.setProperty ("pointShape", 1.0e20, nullptr);

    // The points run evenly from 0 to 99/99 = 1. Keeping just the first 64 would end at 63/99,
    // about 0.64, so the check that the last x is 1 shows that the end of the curve survives the
    // cut.
    for (int i = 0; i < 100; ++i)
        volume.appendChild (test::point (i / 99.0, 0.5), nullptr);

    parent.appendChild (volume, nullptr);
    writeVolumeEnvelope (parent, shapedEnvelope()); // a second VOLUME is not read

    const auto read = readVolumeEnvelope (test::throughBinary (parent));
    EXPECT_EQ (read.fadeIn, 1.0f);
    EXPECT_EQ (read.fadeOut, 0.0f);
    EXPECT_EQ (read.inShape, FadeShape::Linear);
    EXPECT_EQ (read.outShape, FadeShape::Linear);
    EXPECT_EQ (read.pointShape, FadeShape::Linear);
    ASSERT_EQ (read.points.size(), 64u);
    EXPECT_EQ (read.points.front().x, 0.0f);
    EXPECT_EQ (read.points.back().x, 1.0f);
}

TEST (ModulationCodec, FirstMatchingChildReplacesLinkAndCurve)
{
    juce::ValueTree layer ("LAYER");
    // Its false differs from the linked state that a node without the property gives, so the read
    // must take the value from the node.
    auto unlinked = modulation ("pitch", { { 0.0, 0.2 }, { 1.0, 0.8 } });
    unlinked.setProperty ("linked", false, nullptr);
    layer.appendChild (modulation ("gain", { { 0.0, 1.0 } }), nullptr);
    layer.appendChild (unlinked, nullptr);
    layer.appendChild (modulation ("pitch", { { 0.0, 0.9 } }), nullptr); // same id again: ignored
    const auto stored = test::throughBinary (layer);

    CurveLane lane;
    readModulationChild (stored, "pitch", lane);
    EXPECT_FALSE (lane.linked);
    expectSamePoints (lane.curve, { { 0.0f, 0.2f, 0, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } });

    // Without "linked" the parameter follows the layer's curve.
    lane.linked = false;
    // The lane still holds the two pitch points here. Getting a single point back shows that the
    // read replaces the curve instead of adding to it.
    readModulationChild (stored, "gain", lane);
    EXPECT_TRUE (lane.linked);
    expectSamePoints (lane.curve, { { 0.0f, 1.0f, 0, 0.0f } });
}

TEST (ModulationCodec, NoMatchingChildLeavesTheTargetUntouched)
{
    juce::ValueTree effect ("EFFECT");
    effect.appendChild (modulation ("gain", { { 0.0, 1.0 } }), nullptr);
    // Has the id that is asked for but the wrong type, while the MODULATION child above has the
    // right type and another id. Neither may count as a match.
    juce::ValueTree notModulation ("POINT");
    notModulation.setProperty ("id", "effect", nullptr);
    effect.appendChild (notModulation, nullptr);

    EffectSettings target;
    target.linked = false;
    target.curve = { { 0.0f, 0.3f, 1, 0.0f }, { 1.0f, 0.4f, 0, 0.0f } };
    const auto before = target.curve;

    readModulationChild (effect, "effect", target);
    EXPECT_FALSE (target.linked);
    expectSamePoints (target.curve, before);

    // A match without points is not the same as no match: it empties the curve and, as "linked" is
    // absent, links the target again.
    effect.appendChild (modulation ("effect", {}), nullptr);
    readModulationChild (effect, "effect", target);
    EXPECT_TRUE (target.linked);
    EXPECT_TRUE (target.curve.empty());
}
} // namespace zunor
