/*
 * Writes performance settings into a ValueTree section, reads them back, and checks both the
 * stored layout and the reader's verdict. Many tests start from one customised record, write it
 * under a fresh parent, edit the section in place and then read from the parent. That works
 * because ValueTree handles share their data, so an edit through the section handle is what the
 * reader sees. Whole records are compared by hash, and a failed read has to leave the caller's
 * record as it was.
 */
#include "settings/PerformanceTree.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{
using zunor::PerformanceSettings;

const juce::Identifier sectionType ("PERFORMANCE_CONTROLS");

// Child positions in a written section.
constexpr int firstGroupChild = 96;
// Routes come first: 6 macros of 16 slots fill positions 0 to 95. The 5 groups then take 96 to
// 100, the 8 members 101 to 108 and the 8 snapshots 109 to 116, which makes 117 children. A change
// to one of these counts moves the positions after it.
constexpr int firstMemberChild = 101;
constexpr int firstSnapshotChild = 109;

// A name is a fixed-size character array. Bounding strnlen by the array's size keeps the read
// inside it even when the text leaves no room for a terminator.
std::string nameOf (const zunor::PerformanceName& name)
{
    return std::string (name.data(), strnlen (name.data(), name.size()));
}

PerformanceSettings customPerformance()
{
    PerformanceSettings p;
    p.enabled = true;
    p.macros = { 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f };
    p.routes[0][0] = { true, 0x5, -1, 0, -24.0f, 6.0f };
    // The values run on, layer mask, group, destination, low and high. 0xff is the widest layer
    // mask the reader takes, since 256 is refused; the 17 in the next route is the highest
    // destination, since 18 is refused.
    p.routes[2][7] = { false, 0xff, 3, 4, 300.0f, 10.0f };
    p.routes[5][15] = { true, 0, 1, 17, -9.0f, 9.0f };
    p.groups[1].gain = -7.5f;
    p.groups[1].mute = true;
    p.groups[4].solo = true;
    // Holds two-byte UTF-8 characters. The letters l and m are not hex digits, so they end the
    // escapes before them.
    zunor::copyPerformanceName (p.groups[2].name, "Pulse \xc3\xa9l\xc3\xa9ments");
    p.membership = { 0, 1, -1, 4, 2, -1, 3, 0 };
    p.snapshots[3].on = true;
    zunor::copyPerformanceName (p.snapshots[3].name, "Drop");
    p.snapshots[3].macros = { 1.0f, 0.0f, 0.5f, 0.5f, 0.2f, 0.3f };
    p.snapshots[3].groups[2] = { -12.0f, true, false };
    p.snapshots[6].groups[0] = { 3.0f, false, true };
    p.snapshot = 4;
    p.root = 48;
    p.bendOn = true;
    p.bendRange = 12.0f;
    p.wheel = 2;
    p.pressure = 5;
    p.mode = 2;
    return p;
}

PerformanceSettings withManualMasks (PerformanceSettings p)
{
    p.manual[0] = 0x20001u;
    // 262143 is 2^18 - 1, all 18 bits set and the largest mask the reader accepts. 0x20001 above
    // sets the two end bits, 17 and 0.
    p.manual[3] = 262143u;
    p.manual[7] = 4u;
    return p;
}

juce::ValueTree writtenParent (const PerformanceSettings& settings) { return zunor::test::writtenParent (zunor::performanceToValueTree, settings); }

// Gives an invalid tree when the section is absent. Otherwise the handle refers to the parent's
// own child, so callers that edit it change the parent too.
juce::ValueTree sectionOf (const juce::ValueTree& parent) { return parent.getChildWithName (sectionType); }

// A recognisable record that a failed read must leave alone.
PerformanceSettings sentinel()
{
    PerformanceSettings p;
    p.macros[1] = 0.33f;
    p.root = 72;
    // Lets a version 1 read show that it clears old masks: this 9 has to become 0.
    p.manual[2] = 9u;
    zunor::copyPerformanceName (p.groups[0].name, "Kept");
    return p;
}
} // namespace

TEST (PerformanceTree, DefaultsWriteNothingAndAbsentSectionGivesDefaults)
{
    juce::ValueTree parent ("PRESET");
    zunor::performanceToValueTree (parent, PerformanceSettings {});
    EXPECT_EQ (parent.getNumChildren(), 0);

    // Starts from changed values, so the hash check shows that an absent section resets the record
    // and is not merely ignored. The read still counts as a success.
    auto target = customPerformance();
    ASSERT_TRUE (zunor::performanceFromValueTree (parent, target));
    EXPECT_EQ (zunor::hashPerformance (target), zunor::hashPerformance (PerformanceSettings {}));
}

TEST (PerformanceTree, VersionFollowsTheManualMasks)
{
    const auto plain = sectionOf (writtenParent (customPerformance()));
    ASSERT_TRUE (plain.isValid());
    EXPECT_EQ (static_cast<int> (plain["version"]), 1);

    for (int layer = 0; layer < 8; ++layer)
        EXPECT_FALSE (plain.hasProperty (juce::Identifier ("manual" + juce::String (layer))));

    // Once masks are present all eight are written, zeros included: layer 1 was never set and
    // still gets a property. They must be stored as int, because the reader refuses the same kind
    // of number as a double or int64.
    const auto manual = sectionOf (writtenParent (withManualMasks (customPerformance())));
    EXPECT_EQ (static_cast<int> (manual["version"]), 2);

    for (int layer = 0; layer < 8; ++layer)
        EXPECT_TRUE (manual[juce::Identifier ("manual" + juce::String (layer))].isInt()) << layer;

    EXPECT_EQ (static_cast<int> (manual["manual3"]), 262143);
    EXPECT_EQ (static_cast<int> (manual["manual1"]), 0);
}

TEST (PerformanceTree, WritesEveryChildInOrder)
{
    const auto section = sectionOf (writtenParent (customPerformance()));
    // Stops here on a wrong count, as the lookups below use fixed positions and would land on the
    // wrong children.
    ASSERT_EQ (section.getNumChildren(), 117);

    for (int i = 0; i < 96; ++i)
    {
        const auto route = section.getChild (i);
        ASSERT_TRUE (route.hasType ("ROUTE"));
        // Routes are written macro by macro. Child 37, for example, has macro 37 / 16 = 2 and
        // index 37 % 16 = 5.
        EXPECT_EQ (static_cast<int> (route["macro"]), i / 16);
        EXPECT_EQ (static_cast<int> (route["index"]), i % 16);
        EXPECT_TRUE (route["low"].isDouble());
    }

    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (section.getChild (firstGroupChild + i).hasType ("GROUP"));

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (section.getChild (firstMemberChild + i).hasType ("MEMBER"));
        const auto snapshot = section.getChild (firstSnapshotChild + i);
        EXPECT_TRUE (snapshot.hasType ("SNAPSHOT"));
        EXPECT_EQ (snapshot.getNumChildren(), 5);
    }

    EXPECT_EQ (section.getChild (firstGroupChild + 2)["name"].toString(), juce::String::fromUTF8 ("Pulse \xc3\xa9l\xc3\xa9ments"));
    EXPECT_TRUE (section["m0"].isDouble());
    EXPECT_TRUE (section["bendRange"].isDouble());
    EXPECT_TRUE (section["enabled"].isBool());
}

TEST (PerformanceTree, RoundTripKeepsTheHash)
{
    auto unclean = withManualMasks (customPerformance());
    unclean.macros[0] = 1.5f;                        // clamped on write
    // Mask 0x1ff has a ninth bit, group 9 is above the highest group 4, and low is NaN. The writer
    // cleans these, so the expected hash comes from the sanitised record and not from the
    // original.
    unclean.routes[1][1] = { true, 0x1ff, 9, 2, std::numeric_limits<float>::quiet_NaN(), 0.5f };

    for (const auto& original : { customPerformance(), withManualMasks (customPerformance()), unclean })
    {
        const auto parent = writtenParent (original);
        PerformanceSettings read = sentinel();
        ASSERT_TRUE (zunor::performanceFromValueTree (parent, read));
        EXPECT_EQ (zunor::hashPerformance (read), zunor::hashPerformance (zunor::sanitisePerformanceSettings (original)));
        // Masks and names are compared on their own as well, so they are checked whatever the hash
        // covers.
        EXPECT_EQ (read.manual, zunor::sanitisePerformanceSettings (original).manual);
        EXPECT_EQ (nameOf (read.groups[2].name), nameOf (original.groups[2].name));
    }
}

TEST (PerformanceTree, RefusalsLeaveTheTargetUnchanged)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // Captures by copy because the edit runs after these parameters are gone. The key is a
    // pointer, so it has to be a string literal or something else that outlives the table.
    auto setChild = [] (int child, const char* key, juce::var value) {
        return Edit ([=] (juce::ValueTree& s) { s.getChild (child).setProperty (key, value, nullptr); });
    };
    auto set = [] (const char* key, juce::var value) {
        return Edit ([=] (juce::ValueTree& s) { s.setProperty (key, value, nullptr); });
    };
    auto remove = [] (const char* key) { return Edit ([=] (juce::ValueTree& s) { s.removeProperty (key, nullptr); }); };

    struct Case
    {
        const char* what;
        // Chooses the version 2 base. Version 1 sections ignore manual properties, so a bad mask
        // there would be accepted and the case would prove nothing.
        bool manualMasks;
        Edit edit;
    };

    // A case does one kind of damage to an otherwise readable section, so the refusal can be put
    // down to it. Child 5 is macro 0, slot 5; giving child 1 index 0 makes it repeat child 0.
    // 262144 is 2^18, one past the largest mask, and 1e300 is a finite double that doesn't fit a
    // float.
    const Case cases[] = {
        { "manual stored as a double", true, set ("manual3", 5.0) },
        { "manual stored as int64", true, set ("manual3", juce::int64 (5)) },
        { "manual above 18 bits", true, set ("manual3", 262144) },
        { "manual negative", true, set ("manual3", -1) },
        { "version 3", false, set ("version", 3) },
        { "version 0", false, set ("version", 0) },
        { "missing version", false, remove ("version") },
        { "missing bendRange", false, remove ("bendRange") },
        { "macro NaN", false, set ("m4", std::numeric_limits<double>::quiet_NaN()) },
        { "bendRange beyond float", false, set ("bendRange", 1e300) },
        { "bendRange as bool", false, set ("bendRange", true) },
        { "macro as text", false, set ("m0", "0.5") },
        { "missing macro", false, remove ("m5") },
        { "snapshot -1", false, set ("snapshot", -1) },
        { "snapshot 9", false, set ("snapshot", 9) },
        { "root 128", false, set ("root", 128) },
        { "root beyond int", false, set ("root", 1e12) },
        { "wheel -2", false, set ("wheel", -2) },
        { "wheel 6", false, set ("wheel", 6) },
        { "pressure 6", false, set ("pressure", 6) },
        { "mode 3", false, set ("mode", 3) },
        { "duplicate route", false, setChild (1, "index", 0) },
        { "route destination 18", false, setChild (5, "destination", 18) },
        { "route layers 256", false, setChild (5, "layers", 256) },
        { "route group 5", false, setChild (5, "group", 5) },
        { "route macro 6", false, setChild (5, "macro", 6) },
        { "route without macro", false, [] (juce::ValueTree& s) { s.getChild (5).removeProperty ("macro", nullptr); } },
        { "route without destination", false, [] (juce::ValueTree& s) { s.getChild (5).removeProperty ("destination", nullptr); } },
        { "route without low", false, [] (juce::ValueTree& s) { s.getChild (5).removeProperty ("low", nullptr); } },
        { "route high infinite", false, setChild (5, "high", std::numeric_limits<double>::infinity()) },
        { "duplicate group", false, setChild (firstGroupChild + 1, "index", 0) },
        { "group index 5", false, setChild (firstGroupChild + 1, "index", 5) },
        { "group gain NaN", false, setChild (firstGroupChild, "gain", std::numeric_limits<double>::quiet_NaN()) },
        { "duplicate member", false, setChild (firstMemberChild + 1, "layer", 0) },
        { "member layer 8", false, setChild (firstMemberChild, "layer", 8) },
        { "member group 5", false, setChild (firstMemberChild, "group", 5) },
        { "duplicate snapshot", false, setChild (firstSnapshotChild + 1, "index", 0) },
        { "snapshot macro missing", false, [] (juce::ValueTree& s) { s.getChild (firstSnapshotChild).removeProperty ("m2", nullptr); } },
        { "snapshot with six groups", false, [] (juce::ValueTree& s) {
              juce::ValueTree extra ("GROUP");
              extra.setProperty ("index", 4, nullptr);
              extra.setProperty ("gain", 0.0, nullptr);
              s.getChild (firstSnapshotChild).appendChild (extra, nullptr);
          } },
        { "snapshot with a foreign child", false, [] (juce::ValueTree& s) {
              auto snapshot = s.getChild (firstSnapshotChild);
              // Removing a group first keeps the count at 5, so the type of the new child is what
              // has to be noticed.
              snapshot.removeChild (4, nullptr);
              snapshot.appendChild (juce::ValueTree ("POINT"), nullptr);
          } },
        { "snapshot groups with the same index", false, [] (juce::ValueTree& s) {
              s.getChild (firstSnapshotChild).getChild (2).setProperty ("index", 1, nullptr);
          } },
        { "snapshot group without gain", false, [] (juce::ValueTree& s) {
              s.getChild (firstSnapshotChild).getChild (2).removeProperty ("gain", nullptr);
          } },
        { "unknown child", false, [] (juce::ValueTree& s) { s.removeChild (0, nullptr); s.addChild (juce::ValueTree ("ROUTES"), 0, nullptr); } },
        { "118 children", false, [] (juce::ValueTree& s) {
              juce::ValueTree extra ("MEMBER");
              extra.setProperty ("layer", 0, nullptr);
              s.appendChild (extra, nullptr);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto parent = writtenParent (c.manualMasks ? withManualMasks (customPerformance()) : customPerformance());
        auto section = sectionOf (parent);
        c.edit (section);

        // Reading into a fresh sentinel shows whether the reader stored anything before it
        // refused.
        auto target = sentinel();
        EXPECT_FALSE (zunor::performanceFromValueTree (parent, target));
        EXPECT_EQ (zunor::hashPerformance (target), zunor::hashPerformance (sentinel()));
    }
}

TEST (PerformanceTree, AcceptedEdgesAndLenientIntegers)
{
    {
        // The largest mask passes.
        const auto parent = writtenParent (withManualMasks (customPerformance()));
        PerformanceSettings target;
        ASSERT_TRUE (zunor::performanceFromValueTree (parent, target));
        EXPECT_EQ (target.manual[3], 262143u);
    }
    {
        // Version 1 ignores manual properties.
        const auto parent = writtenParent (customPerformance());
        sectionOf (parent).setProperty ("manual0", 7, nullptr);
        auto target = sentinel();
        ASSERT_TRUE (zunor::performanceFromValueTree (parent, target));

        for (auto mask : target.manual)
            EXPECT_EQ (mask, 0u);
    }
    {
        // Integers convert as the framework does; absent ones take their defaults.
        const auto parent = writtenParent (customPerformance());
        auto section = sectionOf (parent);
        // Truncated, not rounded: 61.7 reads as 61, and the 3.9 below reads as 3.
        section.setProperty ("root", 61.7, nullptr);
        section.removeProperty ("wheel", nullptr);
        section.removeProperty ("mode", nullptr);
        section.getChild (5).setProperty ("destination", 3.9, nullptr);
        // A float field takes an integer, although a bool or text in such a field is refused.
        section.getChild (5).setProperty ("low", juce::int64 (0), nullptr);

        PerformanceSettings target;
        ASSERT_TRUE (zunor::performanceFromValueTree (parent, target));
        EXPECT_EQ (target.root, 61);
        EXPECT_EQ (target.wheel, -1);
        EXPECT_EQ (target.mode, 0);
        EXPECT_EQ (target.routes[0][5].destination, 3);
        EXPECT_EQ (target.routes[0][5].low, 0.0f);
    }
    {
        // Fewer children are allowed: slots no child mentions keep their defaults,
        // and an absent group name takes the group's default name.
        const auto parent = writtenParent (customPerformance());
        auto section = sectionOf (parent);
        section.removeChild (0, nullptr);
        // Removing child 0 moved the later children down by one, hence the - 1; the + 2 picks
        // group 2, whose written name was customised.
        section.getChild (firstGroupChild - 1 + 2).removeProperty ("name", nullptr);

        PerformanceSettings target;
        ASSERT_TRUE (zunor::performanceFromValueTree (parent, target));
        // The removed route was on with low -24, so off and -12 show that the slot kept its
        // defaults.
        EXPECT_FALSE (target.routes[0][0].on);
        EXPECT_EQ (target.routes[0][0].low, -12.0f);
        EXPECT_EQ (nameOf (target.groups[2].name), "Rhythm");
    }
}

TEST (PerformanceTree, NamesLoseControlCharacters)
{
    const auto parent = writtenParent (customPerformance());
    auto section = sectionOf (parent);
    // Set after writing, so the cleaning seen here is done by the reader.
    section.getChild (firstGroupChild + 1).setProperty ("name", "Low\tend", nullptr);
    section.getChild (firstSnapshotChild + 3).setProperty ("name", "A\r\nB", nullptr);

    PerformanceSettings target;
    ASSERT_TRUE (zunor::performanceFromValueTree (parent, target));
    EXPECT_EQ (nameOf (target.groups[1].name), "Low end");
    // Each control character becomes its own space: CR and LF give two, not one.
    EXPECT_EQ (nameOf (target.snapshots[3].name), "A  B");
}
