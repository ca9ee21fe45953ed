/*
 * Tests how the shared space of a RenderSettings is written as a SHARED_SPACE section under a
 * PRESET parent, read back and hashed. Most tests fill settings with customSpace(), write them,
 * sometimes edit the section, then read it into a target that already holds other values. The hash
 * stands for all the values at once, so equal hashes show a full round trip or an untouched
 * target. Reading must either replace the whole shared space or change nothing.
 */
#include "settings/SharedSpaceTree.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using zunor::RenderSettings;

const juce::Identifier sectionType ("SHARED_SPACE");

// Child positions in a written section: ROOM, HALL, ECHO, then layer-major sends.
constexpr int firstSendChild = 3;
// Each layer has three sends. Layer 2, bus 1 is child 3 + 2 * 3 + 1 = 10, and the last one, layer
// 7, bus 2, is child 26.
int sendChild (int layer, int bus) { return firstSendChild + layer * 3 + bus; }

// Settings that differ from the defaults but stay within the ranges, with leftDb and rightDb at
// the ends of theirs. The send of layer 5, bus 2 is left at its defaults, and the edits of the
// tests below rely on that: it is linked and has no points.
RenderSettings customSpace()
{
    RenderSettings s;
    s.sharedSpaceEnabled = true;
    s.room.size = 0.55f;
    s.room.returnDb = -3.0f;
    s.hall.enabled = false;
    s.hall.decay = 9.5f;
    s.echo.pingPong = false;
    s.echo.beats = 0.75f;
    s.echo.returnDb = 6.0f;

    auto& send = s.layers[2].spatialSends[1];
    send.amount = 0.6f;
    send.modulation = 0.3f;
    send.leftDb = -80.0f;
    send.rightDb = 12.0f;
    send.linked = false;
    send.curve = { { 0.0f, 0.2f, 0, 0.0f }, { 0.4f, 0.9f, 3, -0.5f }, { 1.0f, 0.1f, 0, 0.0f } };

    s.layers[7].spatialSends[2].amount = 1.0f;
    s.layers[0].spatialSends[0].curve = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };
    return s;
}

juce::ValueTree writtenParent (const RenderSettings& settings) { return zunor::test::writtenParent (zunor::sharedSpaceToValueTree, settings); }

// A ValueTree is a handle to a shared node, so edits through the returned section also change the
// parent, even a const one. It is invalid when nothing was written.
juce::ValueTree sectionOf (const juce::ValueTree& parent) { return parent.getChildWithName (sectionType); }

// Values for a target before reading. They differ from customSpace(), so a reader that keeps an
// old value or applies only part of a section changes the hash.
RenderSettings sentinel()
{
    RenderSettings s;
    s.room.damping = 0.9f;
    s.echo.sync = false;
    s.layers[4].spatialSends[0].amount = 0.44f;
    return s;
}

using zunor::test::point;
} // namespace

TEST (SharedSpaceTree, DefaultsWriteNothingAndAbsentSectionResets)
{
    const RenderSettings def;
    EXPECT_FALSE (zunor::isCustomSharedSpace (def));
    EXPECT_EQ (writtenParent (def).getNumChildren(), 0);

    // A parent without a section is a valid preset that means the defaults, so reading succeeds
    // and clears the custom values from the target.
    auto target = customSpace();
    ASSERT_TRUE (zunor::sharedSpaceFromValueTree (juce::ValueTree ("PRESET"), target));
    EXPECT_FALSE (zunor::isCustomSharedSpace (target));
    EXPECT_EQ (zunor::hashSharedSpace (target), zunor::hashSharedSpace (def));
}

TEST (SharedSpaceTree, AnySectionOrSendChangeIsCustom)
{
    // Each edit changes one field only. The two width edits give the hall 1.0 and the room 1.2, so
    // each reverb has to be compared with its own default rather than with a common one.
    const std::function<void (RenderSettings&)> edits[] = {
        [] (RenderSettings& s) { s.sharedSpaceEnabled = true; },
        [] (RenderSettings& s) { s.room.enabled = false; },
        [] (RenderSettings& s) { s.echo.sync = false; },
        [] (RenderSettings& s) { s.echo.pingPong = false; },
        [] (RenderSettings& s) { s.hall.width = 1.0f; },
        [] (RenderSettings& s) { s.room.width = 1.2f; },
        [] (RenderSettings& s) { s.echo.modRate = 0.5f; },
        [] (RenderSettings& s) { s.layers[6].spatialSends[2].rightDb = -1.0f; },
        [] (RenderSettings& s) { s.layers[1].spatialSends[0].linked = false; },
        [] (RenderSettings& s) { s.layers[1].spatialSends[0].curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }; },
    };

    const auto defaultHash = zunor::hashSharedSpace (RenderSettings {});

    for (std::size_t i = 0; i < std::size (edits); ++i)
    {
        RenderSettings s;
        edits[i] (s);
        EXPECT_TRUE (zunor::isCustomSharedSpace (s)) << i;
        EXPECT_NE (zunor::hashSharedSpace (s), defaultHash) << i;
    }
}

TEST (SharedSpaceTree, WritesTheSectionInOrder)
{
    const auto section = sectionOf (writtenParent (customSpace()));
    // 3 + 8 layers * 3 sends = 27.
    ASSERT_EQ (section.getNumChildren(), 27);
    EXPECT_EQ (static_cast<int> (section["version"]), 1);
    EXPECT_TRUE (section["enabled"].isBool());
    EXPECT_TRUE (section.getChild (0).hasType ("ROOM"));
    EXPECT_TRUE (section.getChild (1).hasType ("HALL"));
    EXPECT_TRUE (section.getChild (2).hasType ("ECHO"));
    EXPECT_EQ (section.getChild (1).getPropertyName (0).toString(), "enabled");
    // "enabled" is property 0 and the eight reverb rows follow, so the last row has index 8.
    EXPECT_EQ (section.getChild (1).getPropertyName (8).toString(), "return");
    EXPECT_DOUBLE_EQ (static_cast<double> (section.getChild (1)["decay"]), 9.5);
    EXPECT_EQ (section.getChild (2).getPropertyName (3).toString(), "beats");

    const auto send = section.getChild (sendChild (2, 1));
    EXPECT_EQ (static_cast<int> (send["layer"]), 2);
    EXPECT_EQ (static_cast<int> (send["bus"]), 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (send["left"]), -80.0);
    EXPECT_FALSE (static_cast<bool> (send["linked"]));
    ASSERT_EQ (send.getNumChildren(), 3);
    EXPECT_EQ (static_cast<int> (send.getChild (1)["shape"]), 3);
    // A point's shape is left out when it is 0, as for the first point, while the second one
    // stores its 3.
    EXPECT_FALSE (send.getChild (0).hasProperty ("shape"));
}

TEST (SharedSpaceTree, RoundTripKeepsTheHash)
{
    const auto original = customSpace();
    RenderSettings target = sentinel();
    ASSERT_TRUE (zunor::sharedSpaceFromValueTree (writtenParent (original), target));
    EXPECT_EQ (zunor::hashSharedSpace (target), zunor::hashSharedSpace (original));

    // Values beyond the ranges are cleaned on writing and come back inside them.
    auto outside = customSpace();
    // This is a float of its own, four steps above 1.0f, so the exact comparison below fails if
    // the value comes back unclamped.
    outside.room.size = 1.0000005f;
    ASSERT_TRUE (zunor::sharedSpaceFromValueTree (writtenParent (outside), target));
    EXPECT_EQ (target.room.size, 1.0f);
}

TEST (SharedSpaceTree, HashOrdersRoomAndHallRowByRow)
{
    // Both hold 0.8 and 0.3, only in opposite fields. A hash that ignored the order of the rows
    // would make them equal.
    RenderSettings a, b;
    a.room.size = 0.8f;
    a.room.decay = 0.3f;
    b.room.size = 0.3f;
    b.room.decay = 0.8f;
    EXPECT_NE (zunor::hashSharedSpace (a), zunor::hashSharedSpace (b));

    RenderSettings swapped;
    // Swapping between room and hall keeps the set of values the same, so only their place in the
    // hash can tell the two apart.
    std::swap (swapped.room.damping, swapped.hall.damping);
    EXPECT_NE (zunor::hashSharedSpace (swapped), zunor::hashSharedSpace (RenderSettings {}));

    auto moved = customSpace();
    moved.layers[2].spatialSends[1].curve[1].y = 0.8f;
    EXPECT_NE (zunor::hashSharedSpace (moved), zunor::hashSharedSpace (customSpace()));
}

TEST (SharedSpaceTree, RefusalsLeaveTheTargetUnchanged)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // Edits the send of layer 5, bus 2, which is child 20. Key and value are captured by copy
    // because the edit runs long after this call has returned.
    auto setSend = [] (const char* key, juce::var value) {
        return Edit ([=] (juce::ValueTree& s) { s.getChild (sendChild (5, 2)).setProperty (key, value, nullptr); });
    };

    // Each case breaks a section that is otherwise valid. Those that swap a child insert one and
    // remove another, so the count stays 27 and cannot be the cause: for "second ROOM" the copy
    // goes to 1, HALL moves to 2 and is removed. Setting layer 0 on the send of layer 5, bus 2
    // makes a second (0, 2) and leaves (5, 2) without a node.
    const std::pair<const char*, Edit> cases[] = {
        { "26 children", [] (juce::ValueTree& s) { s.removeChild (26, nullptr); } },
        { "28 children", [] (juce::ValueTree& s) { s.appendChild (juce::ValueTree ("SEND"), nullptr); } },
        { "second ROOM", [] (juce::ValueTree& s) { s.addChild (s.getChild (0).createCopy(), 1, nullptr); s.removeChild (2, nullptr); } },
        { "ECHO replaced by a repeated send", [] (juce::ValueTree& s) { s.addChild (s.getChild (sendChild (0, 0)).createCopy(), 2, nullptr); s.removeChild (3, nullptr); } },
        { "ECHO with a child", [] (juce::ValueTree& s) { s.getChild (2).appendChild (point (0, 0), nullptr); } },
        { "ROOM row out of range", [] (juce::ValueTree& s) { s.getChild (0).setProperty ("lowcut", 10.0, nullptr); } },
        { "HALL row missing", [] (juce::ValueTree& s) { s.getChild (1).removeProperty ("return", nullptr); } },
        { "echo flag 2", [] (juce::ValueTree& s) { s.getChild (2).setProperty ("sync", 2, nullptr); } },
        { "version as bool", [] (juce::ValueTree& s) { s.setProperty ("version", true, nullptr); } },
        { "version 2", [] (juce::ValueTree& s) { s.setProperty ("version", 2, nullptr); } },
        { "version 1.5", [] (juce::ValueTree& s) { s.setProperty ("version", 1.5, nullptr); } },
        { "enabled as text", [] (juce::ValueTree& s) { s.setProperty ("enabled", "1", nullptr); } },
        { "foreign child", [] (juce::ValueTree& s) { s.addChild (juce::ValueTree ("RETURN"), 3, nullptr); s.removeChild (4, nullptr); } },
        { "send layer 8", setSend ("layer", 8) },
        { "send bus 3", setSend ("bus", 3) },
        { "send layer as bool", setSend ("layer", true) },
        { "send duplicate pair", setSend ("layer", 0) },
        { "send left below tolerance", setSend ("left", -80.0001) },
        { "send amount above 1", setSend ("amount", 1.01) },
        { "send depth missing", [] (juce::ValueTree& s) { s.getChild (sendChild (5, 2)).removeProperty ("depth", nullptr); } },
        { "unlinked send without points", setSend ("linked", false) },
        { "points starting at 0.01", [] (juce::ValueTree& s) {
              auto send = s.getChild (sendChild (5, 2));
              // The send stays linked, which does not forbid points: layer 0, bus 0 of
              // customSpace() is linked and has two. Only the start at 0.01 instead of 0 is wrong.
              send.appendChild (point (0.01, 0.5), nullptr);
              send.appendChild (point (1.0, 0.5), nullptr);
          } },
        { "more than 1024 points", [] (juce::ValueTree& s) {
              auto send = s.getChild (sendChild (5, 2));

              // x rises from 0 / 1024 = 0 to 1024 / 1024 = 1, so the 1025 points are in order and
              // reach both ends; only their number is too high.
              for (int i = 0; i < 1025; ++i)
                  send.appendChild (point (i / 1024.0, 0.5), nullptr);
          } },
    };

    const auto base = writtenParent (customSpace());
    ASSERT_TRUE (sectionOf (base).isValid());

    for (const auto& [what, edit] : cases)
    {
        SCOPED_TRACE (what);
        // A deep copy, since a plain copy of the tree would share its nodes and carry one case's
        // edit into the next.
        const auto parent = base.createCopy();
        auto section = sectionOf (parent);
        edit (section);

        auto target = sentinel();
        EXPECT_FALSE (zunor::sharedSpaceFromValueTree (parent, target));
        // The reader has to finish its checks before it touches the target; a value applied ahead
        // of a later refusal would show here.
        EXPECT_EQ (zunor::hashSharedSpace (target), zunor::hashSharedSpace (sentinel()));
    }

    // A second section is refused as well.
    auto twice = base.createCopy();
    // A node has one parent at a time, so the section is copied rather than moved out of the base.
    twice.appendChild (sectionOf (base).createCopy(), nullptr);
    auto target = sentinel();
    EXPECT_FALSE (zunor::sharedSpaceFromValueTree (twice, target));
    EXPECT_EQ (zunor::hashSharedSpace (target), zunor::hashSharedSpace (sentinel()));
}

TEST (SharedSpaceTree, AcceptedEdges)
{
    // The counterparts of the refusals above. For "left", -80.00005 passes where -80.0001 fails,
    // so the tolerance ends between them. Whole numbers may come as another numeric type. In the
    // last case ROOM goes to the end and the send of layer 1, bus 0 ends up ahead of ECHO, so
    // children are told apart by type, layer and bus, not by position.
    const std::pair<const char*, std::function<void (juce::ValueTree&)>> cases[] = {
        { "left inside the tolerance", [] (juce::ValueTree& s) { s.getChild (sendChild (5, 2)).setProperty ("left", -80.00005, nullptr); } },
        { "enabled as bool", [] (juce::ValueTree& s) { s.setProperty ("enabled", true, nullptr); } },
        { "enabled as int", [] (juce::ValueTree& s) { s.getChild (0).setProperty ("enabled", 0, nullptr); } },
        { "version as int64", [] (juce::ValueTree& s) { s.setProperty ("version", juce::int64 (1), nullptr); } },
        { "layer as whole double", [] (juce::ValueTree& s) { s.getChild (sendChild (5, 2)).setProperty ("layer", 5.0, nullptr); } },
        { "children in another order", [] (juce::ValueTree& s) { s.moveChild (0, 26, nullptr); s.moveChild (5, 1, nullptr); } },
    };

    for (const auto& [what, edit] : cases)
    {
        SCOPED_TRACE (what);
        const auto parent = writtenParent (customSpace());
        auto section = sectionOf (parent);
        edit (section);

        RenderSettings target;
        EXPECT_TRUE (zunor::sharedSpaceFromValueTree (parent, target));
    }

    const auto parent = writtenParent (customSpace());
    sectionOf (parent).getChild (sendChild (5, 2)).setProperty ("left", -80.00005, nullptr);
    RenderSettings target;
    ASSERT_TRUE (zunor::sharedSpaceFromValueTree (parent, target));
    // The tolerance only lets the value in; what is stored is the bound itself, since -80.00005
    // would be a different float.
    EXPECT_EQ (target.layers[5].spatialSends[2].leftDb, -80.0f);
    EXPECT_TRUE (target.layers[5].spatialSends[2].linked);
    EXPECT_TRUE (target.layers[5].spatialSends[2].curve.empty());
    EXPECT_EQ (target.layers[2].spatialSends[1].curve.size(), 3u);
}

// A section its own reader refused would make the whole preset unreadable, so
// the writer stores the section and the sends as the render would clean them.
TEST (SharedSpaceTree, OutOfRangeValuesAreWrittenCleanSoTheyReadBack)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    auto settings = customSpace();
    // Two rules are mixed here. Values that are not finite become the default, so the size reads
    // back as 0.3 and a time of minus infinity as 250, not as its minimum. Finite ones are
    // clamped: 100 becomes 12 and 0.95 becomes 0.92.
    settings.room.size = nan;
    settings.hall.decay = 100.0f;
    settings.echo.time = -infinity;
    settings.echo.feedback = 0.95f;

    auto& send = settings.layers[2].spatialSends[1];
    // Not finite, so it becomes the default 0 and not the upper bound 1.
    send.amount = infinity;
    send.rightDb = 40.0f;
    // The points are out of order, reach neither end and exceed the ranges of y and tension.
    // Cleaning sorts them and adds two, one of them in front, so the point at 0.3 is found at
    // index 1 with y 1 and tension -1.
    send.curve = { { 0.7f, 0.5f, 0, 0.0f }, { 0.3f, 2.0f, 2, -4.0f } };
    // The reader refuses an unlinked send without points, so the writer has to give it a curve; it
    // reads back with two points and is still unlinked.
    settings.layers[5].spatialSends[0].linked = false; // unlinked without points

    auto target = sentinel();
    ASSERT_TRUE (zunor::sharedSpaceFromValueTree (writtenParent (settings), target));

    EXPECT_EQ (target.room.size, 0.3f);
    EXPECT_EQ (target.room.returnDb, -3.0f);
    EXPECT_EQ (target.hall.decay, 12.0f);
    EXPECT_EQ (target.echo.time, 250.0f);
    EXPECT_EQ (target.echo.feedback, 0.92f);

    const auto& read = target.layers[2].spatialSends[1];
    EXPECT_EQ (read.amount, 0.0f);
    EXPECT_EQ (read.rightDb, 12.0f);
    EXPECT_EQ (read.leftDb, -80.0f);
    ASSERT_EQ (read.curve.size(), 4u);
    EXPECT_EQ (read.curve[1].x, 0.3f);
    EXPECT_EQ (read.curve[1].y, 1.0f);
    EXPECT_EQ (read.curve[1].tension, -1.0f);
    EXPECT_FALSE (target.layers[5].spatialSends[0].linked);
    EXPECT_EQ (target.layers[5].spatialSends[0].curve.size(), 2u);
    EXPECT_TRUE (target.layers[5].spatialSends[1].curve.empty()); // a linked empty curve stays empty

    // Builds the same result without a tree. The sends are cleaned in a loop of their own, and the
    // hash then also covers the fields not checked one by one above.
    auto expected = settings;
    zunor::setSharedSpace (expected, zunor::sanitiseSharedSpace (zunor::sharedSpaceOf (expected)));

    for (auto& layer : expected.layers)
        for (auto& s : layer.spatialSends)
            s = zunor::sanitiseEffectSettings (s, true);

    EXPECT_EQ (zunor::hashSharedSpace (target), zunor::hashSharedSpace (expected));
}

// The at-default test looks at the values as they are: a send whose only
// change is a NaN still writes a section, which reads back as the defaults.
TEST (SharedSpaceTree, ANonFiniteValueAloneIsCustomAndReadsBackAsTheDefault)
{
    RenderSettings settings;
    settings.layers[4].spatialSends[2].leftDb = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to every number, including the default 0, so comparing the raw value reports
    // a change.
    ASSERT_TRUE (zunor::isCustomSharedSpace (settings));

    auto target = sentinel();
    ASSERT_TRUE (zunor::sharedSpaceFromValueTree (writtenParent (settings), target));
    EXPECT_EQ (target.layers[4].spatialSends[2].leftDb, 0.0f);
    // The sentinel's values are gone too, so the written section resets the target just as an
    // absent one does.
    EXPECT_EQ (zunor::hashSharedSpace (target), zunor::hashSharedSpace (RenderSettings {}));
}
