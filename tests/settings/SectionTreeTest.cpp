/*
 * Checks how numbers, field tables and curve point lists are read from a ValueTree and, for point
 * lists, written back. Small builders make the trees in memory, and the tests pass good and spoilt
 * values to the readers. The readers are strict: a value that is missing, out of range or of the
 * wrong type makes them return false.
 */
#include "settings/SectionTree.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
const juce::Identifier valueKey ("value");

juce::ValueTree treeWith (const juce::var& value)
{
    juce::ValueTree tree ("NODE");
    tree.setProperty (valueKey, value, nullptr);
    return tree;
}

// Appends the points in the given order without sorting or checking them, so a test can build
// lists that the reader has to refuse.
juce::ValueTree pointList (std::initializer_list<std::pair<double, double>> points)
{
    juce::ValueTree owner ("SEND");

    for (auto [x, y] : points)
        owner.appendChild (zunor::test::point (x, y), nullptr);

    return owner;
}

struct Record
{
    float a = 0.0f;
    float b = 0.0f;
};

const zunor::SectionField<Record> recordTable[] {
    { "a", "A", &Record::a, 0.0f, 250.0f, 1.0f, " ms", false },
    { "b", "B", &Record::b, -1.0f, 1.0f, 0.01f, "", false },
};
} // namespace

TEST (SectionTree, ToleranceScalesWithTheRange)
{
    // The tolerance here is a millionth of the larger bound's magnitude, not of the width: -1 to 1
    // gives 0.000001, not 0.000002, and 20 to 2000 gives 0.002, not 0.00198.
    EXPECT_DOUBLE_EQ (zunor::rangeTolerance (0, 250), 0.00025);
    EXPECT_DOUBLE_EQ (zunor::rangeTolerance (-1, 1), 0.000001);
    EXPECT_DOUBLE_EQ (zunor::rangeTolerance (20, 2000), 0.002);

    // 250.0002 is over by 0.0002, inside the tolerance of 0.00025, and 250.0003 is not. A whole
    // number gets no such slack: 7.0000001 is refused for its fraction.
    EXPECT_TRUE (zunor::readBoundedNumber (treeWith (250.0002), valueKey, 0, 250, false, false));
    EXPECT_FALSE (zunor::readBoundedNumber (treeWith (250.0003), valueKey, 0, 250, false, false));
    EXPECT_FALSE (zunor::readBoundedNumber (treeWith (7.0000001), valueKey, 0, 7, true, false));
}

TEST (SectionTree, NumberTestTakesOnlyNumbers)
{
    struct Case { juce::var value; bool whole; bool allowBool; double min, max; bool passes; };
    // The text "5" is refused although 5 would fit the range, and true passes only where allowBool
    // is set.
    const Case cases[] {
        { true, true, true, 0, 1, true },
        { true, true, false, 0, 1, false },
        { "5", false, true, 0, 7, false },
        { juce::int64 (5), true, false, 0, 7, true },
        { 5, true, false, 0, 7, true },
        { 5.5, true, false, 0, 7, false },
        { std::numeric_limits<double>::quiet_NaN(), false, false, -1e9, 1e9, false },
        { juce::var(), false, true, 0, 1, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::readBoundedNumber (treeWith (c.value), valueKey, c.min, c.max, c.whole, c.allowBool), c.passes)
            << c.value.toString();

    EXPECT_FALSE (zunor::readBoundedNumber (juce::ValueTree ("NODE"), valueKey, 0, 1, false, true));
}

TEST (SectionTree, FieldTableStoresRowsUntilTheFirstFailure)
{
    juce::ValueTree tree ("NODE");
    tree.setProperty ("a", 120, nullptr);
    tree.setProperty ("b", 0.5, nullptr);

    Record record;
    EXPECT_TRUE (zunor::readFieldTable (tree, record, recordTable));
    EXPECT_EQ (record.a, 120.0f);
    EXPECT_EQ (record.b, 0.5f);

    // True would convert to 1, which lies within b's range of -1 to 1, so the type alone causes
    // the refusal.
    tree.setProperty ("b", true, nullptr); // booleans never count as table numbers
    EXPECT_FALSE (zunor::readFieldTable (tree, record, recordTable));
}

TEST (SectionTree, PointListRules)
{
    zunor::CurvePoints points;
    EXPECT_TRUE (zunor::readCurvePointList (pointList ({ { 0, 0 }, { 1, 1 } }), false, points));
    ASSERT_EQ (points.size(), 2u);
    EXPECT_EQ (points[0].shape, 0);
    EXPECT_EQ (points[0].tension, 0.0f);

    const zunor::CurvePoints before = points;
    // In turn: a single point, two points sharing x 0.5, and a first point that does not start at
    // 0.
    EXPECT_FALSE (zunor::readCurvePointList (pointList ({ { 0, 0 } }), false, points));
    EXPECT_FALSE (zunor::readCurvePointList (pointList ({ { 0, 0 }, { 0.5, 1 }, { 0.5, 0.2 }, { 1, 1 } }), false, points));
    EXPECT_FALSE (zunor::readCurvePointList (pointList ({ { 0.1, 0 }, { 1, 1 } }), false, points));
    EXPECT_EQ (points.size(), before.size());

    auto shaped = pointList ({ { 0, 0 }, { 1, 1 } });
    shaped.getChild (0).setProperty ("shape", 2.5, nullptr);
    EXPECT_FALSE (zunor::readCurvePointList (shaped, false, points));

    // An empty list is fine only for an owner that follows another curve.
    EXPECT_TRUE (zunor::readCurvePointList (juce::ValueTree ("SEND"), true, points));
    EXPECT_FALSE (zunor::readCurvePointList (juce::ValueTree ("SEND"), false, points));
}

TEST (SectionTree, PointListsRoundTrip)
{
    const zunor::CurvePoints original { { 0, 0.25f, 0, 0 }, { 0.5f, 0.75f, 2, -0.5f }, { 1, 1, 0, 0 } };
    juce::ValueTree owner ("SEND");
    zunor::writeCurvePointList (owner, original);

    // A shape of 0 is left out when written, so the reader has to accept a point without it.
    EXPECT_FALSE (owner.getChild (0).hasProperty ("shape"));
    EXPECT_TRUE (owner.getChild (1).hasProperty ("tension"));

    zunor::CurvePoints read;
    ASSERT_TRUE (zunor::readCurvePointList (owner, false, read));
    ASSERT_EQ (read.size(), original.size());
    EXPECT_EQ (read[1].shape, 2);
    EXPECT_EQ (read[1].tension, -0.5f);
}

TEST (SectionTree, PointListRefusesForeignNestedOrMistypedPoints)
{
    // Spoils a list that would otherwise be accepted and tells whether the reader refuses it. An
    // empty list is allowed here, so that rule cannot cause the refusal.
    const auto refuses = [] (const std::function<void (juce::ValueTree&)>& spoil)
    {
        auto owner = pointList ({ { 0, 0 }, { 1, 1 } });
        spoil (owner);
        zunor::CurvePoints points;
        return ! zunor::readCurvePointList (owner, true, points);
    };

    EXPECT_TRUE (refuses ([] (juce::ValueTree& o) { o.appendChild (juce::ValueTree ("NODE"), nullptr); }));
    EXPECT_TRUE (refuses ([] (juce::ValueTree& o) { o.getChild (0).appendChild (juce::ValueTree ("POINT"), nullptr); }));
    EXPECT_TRUE (refuses ([] (juce::ValueTree& o) { o.getChild (0).setProperty ("tension", 1.5, nullptr); }));
    EXPECT_TRUE (refuses ([] (juce::ValueTree& o) { o.getChild (0).setProperty ("shape", true, nullptr); }));
    EXPECT_TRUE (refuses ([] (juce::ValueTree& o) { o.getChild (1).setProperty ("y", "1", nullptr); }));
    EXPECT_TRUE (refuses ([] (juce::ValueTree& o) { o.getChild (1).removeProperty ("x", nullptr); }));
    // The counterpart that must be accepted, which shows that the helper does not refuse
    // everything: a 64-bit integer counts as a number.
    EXPECT_FALSE (refuses ([] (juce::ValueTree& o) { o.getChild (0).setProperty ("shape", juce::int64 (3), nullptr); }));
}
