/*
 * Covers the modulation record from defaults through sanitising, hashing and storage in a
 * ValueTree section. The writer sanitises the record and appends one section, or nothing for a
 * default record; the reader validates the section and fills the target only on success. Sanitiser
 * and reader treat bad data differently: the first repairs it, the second refuses the whole
 * section apart from tiny rounding excesses. Most tests compare records by their hash, whose field
 * order is pinned here as well.
 */
#include "settings/ModulationSettings.h"

#include "settings/SectionHash.h"
#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

namespace
{
using zunor::ModulationSettings;

// A member that owns memory, such as a vector or string, would break this property and stop the
// build here.
static_assert (std::is_trivially_copyable_v<ModulationSettings>, "copied into the audio thread's records");

// Every value is inside its permitted range, so writing and reading must return it unchanged. Many
// differ from the defaults, which lets a dropped field show up in the hash.
ModulationSettings customSettings()
{
    ModulationSettings s;
    s.enabled = true;
    s.smoothingMs = 75.5f;
    s.stepHz = 6.25f;
    s.stepBeats = 0.25f;
    s.randomHz = 1.75f;
    s.stepSync = true;
    s.stepCount = 13;
    // The largest seed accepted, 2^24 - 1, so the round trip also covers the upper limit.
    s.seed = 16777215u;
    s.lfos[0] = { 3.5f, 2.0f, 0.25f, true, 2 };
    s.lfos[1] = { 0.01f, 16.0f, 1.0f, false, 3 };

    // Runs from -1 to 0.875 in eighths, which floats represent exactly.
    for (std::size_t i = 0; i < s.steps.size(); ++i)
        s.steps[i] = -1.0f + 0.125f * static_cast<float> (i);

    for (std::size_t i = 0; i < s.routes.size(); ++i)
    {
        auto& r = s.routes[i];
        r.enabled = (i % 2) == 0;
        // Gives each route its own mask, from 255 down to 150; route 3 gets 255 - 21 = 234, which
        // the layout test relies on.
        r.mask = static_cast<std::uint8_t> (255 - i * 7);
        r.group = static_cast<std::int32_t> (i % 6) - 1;
        r.source = static_cast<std::int32_t> (i % 6);
        r.destination = static_cast<std::int32_t> (i % 12);
        r.depth = -1.0f + 0.13f * static_cast<float> (i);
        r.bipolar = (i % 3) != 0;
    }

    return s;
}

// Differs from both the defaults and the custom record, so a target that was reset or partly
// filled can be told from one left untouched.
ModulationSettings sentinelSettings()
{
    ModulationSettings s;
    s.enabled = true;
    s.seed = 99u;
    s.routes[5].depth = 0.5f;
    return s;
}

juce::ValueTree writtenParent (const ModulationSettings& settings) { return zunor::test::writtenParent (zunor::modulationToValueTree, settings); }

using zunor::test::childOf;
} // namespace

// The values are written out because a preset without the section is read as defaults: changing
// one would change what such presets mean.
TEST (ModulationSettings, DefaultsAreTheDocumentedOnes)
{
    const ModulationSettings s;
    EXPECT_FALSE (s.enabled);
    EXPECT_EQ (s.smoothingMs, 20.0f);
    EXPECT_EQ (s.stepHz, 2.0f);
    EXPECT_EQ (s.stepBeats, 0.5f);
    EXPECT_EQ (s.randomHz, 0.3f);
    EXPECT_FALSE (s.stepSync);
    EXPECT_EQ (s.stepCount, 8);
    EXPECT_EQ (s.seed, 8191u);

    for (const auto& lfo : s.lfos)
    {
        EXPECT_EQ (lfo.hz, 0.2f);
        EXPECT_EQ (lfo.beats, 4.0f);
        EXPECT_EQ (lfo.phase, 0.0f);
        EXPECT_FALSE (lfo.sync);
        EXPECT_EQ (lfo.wave, 0);
    }

    for (auto step : s.steps)
        EXPECT_EQ (step, 0.0f);

    for (const auto& r : s.routes)
    {
        EXPECT_FALSE (r.enabled);
        EXPECT_EQ (r.mask, 1u);
        EXPECT_EQ (r.group, -1);
        EXPECT_EQ (r.source, 1);
        EXPECT_EQ (r.destination, 1);
        EXPECT_EQ (r.depth, 0.0f);
        EXPECT_TRUE (r.bipolar);
    }

    EXPECT_FALSE (zunor::isCustomModulation (s));
}

// One edit must be enough, since a record taken for default is not written and the edit would be
// lost.
TEST (ModulationSettings, AnySingleChangeMakesTheRecordCustom)
{
    // The list includes the last step and last route, to catch a comparison that stops early, and
    // a change of 0.0001, to catch one with a tolerance. Editing a route that stays disabled
    // counts too.
    const std::vector<std::function<void (ModulationSettings&)>> edits {
        [] (auto& s) { s.enabled = true; },
        [] (auto& s) { s.randomHz = 0.31f; },
        [] (auto& s) { s.seed = 0; },
        [] (auto& s) { s.lfos[1].wave = 1; },
        [] (auto& s) { s.steps[15] = -0.0001f; },
        [] (auto& s) { s.routes[15].bipolar = false; },
        [] (auto& s) { s.routes[0].mask = 0; },
    };

    for (std::size_t i = 0; i < edits.size(); ++i)
    {
        // A new record for each edit keeps one change from hiding another that goes unnoticed.
        ModulationSettings s;
        edits[i] (s);
        EXPECT_TRUE (zunor::isCustomModulation (s)) << "edit " << i;
    }
}

TEST (ModulationSettings, DefaultsWriteNothingAndAMissingSectionReadsAsDefaults)
{
    juce::ValueTree parent ("PRESET");
    zunor::modulationToValueTree (parent, ModulationSettings());
    EXPECT_EQ (parent.getNumChildren(), 0);

    // Starts from altered values, so the defaults found afterwards must have been written by the
    // reader; a missing section counts as success.
    auto target = sentinelSettings();
    ASSERT_TRUE (zunor::modulationFromValueTree (parent, target));
    EXPECT_EQ (zunor::hashModulation (target), zunor::hashModulation (ModulationSettings()));
}

TEST (ModulationSettings, WriterAppendsOneSectionWithTheStoredLayout)
{
    juce::ValueTree parent ("PRESET");
    // A sibling already present must keep its place, with the new section added after it.
    parent.appendChild (juce::ValueTree ("OTHER"), nullptr);
    zunor::modulationToValueTree (parent, customSettings());

    ASSERT_EQ (parent.getNumChildren(), 2);
    const auto section = parent.getChild (1);
    ASSERT_TRUE (section.hasType ("MOTION_MATRIX"));

    // The order is checked as well as the names.
    const char* keys[] = { "version", "enabled", "smoothingMs", "stepHz", "stepBeats",
                           "stepSync", "stepCount", "randomHz", "seed" };
    ASSERT_EQ (section.getNumProperties(), 9);

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (section.getPropertyName (i).toString(), keys[i]);

    // The stored types are part of the layout: floats are kept as doubles and the seed as a 64-bit
    // integer.
    EXPECT_TRUE (section["version"].isInt());
    EXPECT_TRUE (section["enabled"].isBool());
    EXPECT_TRUE (section["smoothingMs"].isDouble());
    EXPECT_TRUE (section["stepCount"].isInt());
    EXPECT_TRUE (section["seed"].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (section["seed"]), 16777215);

    // Two LFOs, 16 steps and 16 routes make 34 children, and the full set is written whether or
    // not a route is enabled.
    ASSERT_EQ (section.getNumChildren(), 34);

    for (int i = 0; i < 34; ++i)
    {
        const auto child = section.getChild (i);
        // Children 0 and 1 are LFOs, 2 to 17 steps and 18 to 33 routes, with the index starting
        // again at 0 in each group. Child 21 is therefore route 3.
        const char* type = i < 2 ? "LFO" : i < 18 ? "STEP" : "ROUTE";
        const int index = i < 2 ? i : i < 18 ? i - 2 : i - 18;
        EXPECT_TRUE (child.hasType (type)) << i;
        EXPECT_EQ (static_cast<int> (child["index"]), index) << i;
    }

    const auto route = section.getChild (18 + 3);
    EXPECT_TRUE (route["mask"].isInt());
    EXPECT_EQ (static_cast<int> (route["mask"]), 255 - 21);
    EXPECT_TRUE (route["bipolar"].isBool());
    EXPECT_TRUE (section.getChild (0)["sync"].isBool());
}

TEST (ModulationSettings, RoundTripGivesTheSameHash)
{
    const auto settings = customSettings();
    ModulationSettings back;
    ASSERT_TRUE (zunor::modulationFromValueTree (writtenParent (settings), back));
    EXPECT_EQ (zunor::hashModulation (back), zunor::hashModulation (settings));
}

// Because the writer sanitises first, its output always stays within what the reader accepts, even
// from a record holding NaN.
TEST (ModulationSettings, WriterStoresTheSanitisedRecord)
{
    auto settings = customSettings();
    settings.smoothingMs = 900.0f;
    settings.seed = 4294967295u;
    settings.steps[2] = std::numeric_limits<float>::quiet_NaN();
    // An invalid destination falls back to the default 1 and is not clamped to the highest valid
    // one, 11.
    settings.routes[4].destination = 40;

    ModulationSettings back;
    ASSERT_TRUE (zunor::modulationFromValueTree (writtenParent (settings), back));
    EXPECT_EQ (zunor::hashModulation (back), zunor::hashModulation (zunor::sanitiseModulationSettings (settings)));
    EXPECT_EQ (back.smoothingMs, 250.0f);
    EXPECT_EQ (back.seed, 16777215u);
    EXPECT_EQ (back.steps[2], 0.0f);
    EXPECT_EQ (back.routes[4].destination, 1);
}

TEST (ModulationSettings, ReaderRefusesInvalidSectionsAndKeepsTheTarget)
{
    using Edit = std::function<void (juce::ValueTree& parent, juce::ValueTree& section)>;
    // The returned lambda runs after this function has ended, so it captures the key and value by
    // copy.
    const auto setRoot = [] (const char* key, juce::var value) -> Edit {
        return [=] (auto&, auto& section) { section.setProperty (key, value, nullptr); };
    };
    // Finds the child by its type and index property, so the position among the children does not
    // matter.
    const auto setChild = [] (const char* type, int index, const char* key, juce::var value) -> Edit {
        return [=] (auto&, auto& section) { childOf (section, type, index).setProperty (key, value, nullptr); };
    };

    // Each case spoils an otherwise valid section in one way, so a refusal points to one rule.
    // Limits are tested close by: 250.001 is refused, while the tolerance test below accepts
    // 250.0002.
    const std::vector<std::pair<const char*, Edit>> cases {
        { "two sections", [] (auto& parent, auto& section) { parent.appendChild (section.createCopy(), nullptr); } },
        { "version 2", setRoot ("version", 2) },
        { "version 1.5", setRoot ("version", 1.5) },
        { "version as text", setRoot ("version", "1") },
        { "missing version", [] (auto&, auto& section) { section.removeProperty ("version", nullptr); } },
        { "missing seed", [] (auto&, auto& section) { section.removeProperty ("seed", nullptr); } },
        { "enabled 0.5", setRoot ("enabled", 0.5) },
        { "smoothingMs 250.001", setRoot ("smoothingMs", 250.001) },
        { "smoothingMs NaN", setRoot ("smoothingMs", std::numeric_limits<double>::quiet_NaN()) },
        { "stepHz below range", setRoot ("stepHz", 0.0099) },
        { "stepCount 0", setRoot ("stepCount", 0) },
        { "stepCount 17", setRoot ("stepCount", 17) },
        { "stepCount 8.5", setRoot ("stepCount", 8.5) },
        { "seed 16777216", setRoot ("seed", static_cast<juce::int64> (16777216)) },
        { "seed -1", setRoot ("seed", -1) },
        { "33 children", [] (auto&, auto& section) { section.removeChild (20, nullptr); } },
        { "35 children", [] (auto&, auto& section) { section.appendChild (juce::ValueTree ("STEP"), nullptr); } },
        { "step 7 missing, step 3 twice", setChild ("STEP", 7, "index", 3) },
        { "LFO index 2", setChild ("LFO", 1, "index", 2) },
        { "unknown child type", [] (auto&, auto& section) {
              // Child 5 is a step. Replacing it keeps the total at 34, so the child count cannot
              // be the reason for the refusal.
              section.removeChild (5, nullptr);
              section.addChild (juce::ValueTree ("POINT"), 5, nullptr);
          } },
        { "LFO phase 1.1", setChild ("LFO", 0, "phase", 1.1) },
        { "LFO wave 1.5", setChild ("LFO", 1, "wave", 1.5) },
        { "LFO wave 4", setChild ("LFO", 1, "wave", 4) },
        { "LFO beats missing", [] (auto&, auto& section) { childOf (section, "LFO", 0).removeProperty ("beats", nullptr); } },
        { "step value 1.01", setChild ("STEP", 9, "value", 1.01) },
        { "step value infinite", setChild ("STEP", 9, "value", std::numeric_limits<double>::infinity()) },
        { "route destination 12", setChild ("ROUTE", 2, "destination", 12) },
        { "route group -2", setChild ("ROUTE", 2, "group", -2) },
        { "route mask 256", setChild ("ROUTE", 2, "mask", 256) },
        { "route source 6", setChild ("ROUTE", 2, "source", 6) },
        { "route depth -1.00001", setChild ("ROUTE", 2, "depth", -1.00001) },
        { "route bipolar 2", setChild ("ROUTE", 2, "bipolar", 2) },
    };

    for (const auto& [name, edit] : cases)
    {
        auto parent = writtenParent (customSettings());
        // A ValueTree is a handle to shared data, so edits made through the section are seen
        // through the parent too.
        auto section = parent.getChildWithName ("MOTION_MATRIX");
        edit (parent, section);

        auto target = sentinelSettings();
        EXPECT_FALSE (zunor::modulationFromValueTree (parent, target)) << name;
        // Reading is all or nothing: a fault found late, such as in a route, must not leave
        // earlier fields already copied into the target.
        EXPECT_EQ (zunor::hashModulation (target), zunor::hashModulation (sentinelSettings())) << name;
    }
}

// Stored numbers may use another numeric type or overshoot by a rounding error. They are accepted
// and then brought to the exact limit, so the record itself stays in range.
TEST (ModulationSettings, ReaderAcceptsNumbersWithinToleranceAndClampsThem)
{
    auto parent = writtenParent (customSettings());
    auto section = parent.getChildWithName ("MOTION_MATRIX");
    // Whole doubles pass for the version and for a flag, whereas 1.5 and 0.5 are refused in the
    // test above.
    section.setProperty ("version", 1.0, nullptr);
    section.setProperty ("enabled", 1.0, nullptr);
    section.setProperty ("stepSync", false, nullptr);
    section.setProperty ("smoothingMs", 250.0002, nullptr);
    section.setProperty ("stepCount", static_cast<juce::int64> (16), nullptr);
    childOf (section, "ROUTE", 6).setProperty ("depth", -1.0000005, nullptr);
    childOf (section, "ROUTE", 6).setProperty ("enabled", true, nullptr);
    // The slack is not one fixed amount: falling 0.000015 short passes for this rate, which
    // reaches up to 20, while a depth 0.00001 beyond -1 is refused above.
    childOf (section, "LFO", 1).setProperty ("hz", 0.01 - 0.000015, nullptr);

    ModulationSettings back;
    ASSERT_TRUE (zunor::modulationFromValueTree (parent, back));
    EXPECT_TRUE (back.enabled);
    EXPECT_FALSE (back.stepSync);
    EXPECT_EQ (back.smoothingMs, 250.0f);
    EXPECT_EQ (back.stepCount, 16);
    EXPECT_EQ (back.routes[6].depth, -1.0f);
    EXPECT_TRUE (back.routes[6].enabled);
    EXPECT_EQ (back.lfos[1].hz, 0.01f);
}

TEST (ModulationSettings, ReaderTakesChildrenInAnyOrder)
{
    const auto settings = customSettings();
    auto parent = writtenParent (settings);
    auto section = parent.getChildWithName ("MOTION_MATRIX");
    // Puts the first LFO last, then moves a route in front of the steps. The reader has to place
    // children by type and index, not by position.
    section.moveChild (0, 33, nullptr);
    section.moveChild (20, 1, nullptr);

    ModulationSettings back;
    ASSERT_TRUE (zunor::modulationFromValueTree (parent, back));
    EXPECT_EQ (zunor::hashModulation (back), zunor::hashModulation (settings));
}

TEST (ModulationSettings, HashFollowsTheSectionOrder)
{
    const auto settings = customSettings();

    // Builds the expected hash by hand in the order the section is written, leaving out the
    // version. Reordering fields or changing the width of one, such as the byte for the mask,
    // fails here.
    zunor::SectionHash expected;
    expected.addBool (settings.enabled);
    expected.addFloat (settings.smoothingMs);
    expected.addFloat (settings.stepHz);
    expected.addFloat (settings.stepBeats);
    expected.addBool (settings.stepSync);
    expected.addInt (settings.stepCount);
    expected.addFloat (settings.randomHz);
    expected.addUInt (settings.seed);

    for (const auto& lfo : settings.lfos)
    {
        expected.addFloat (lfo.hz);
        expected.addFloat (lfo.beats);
        expected.addFloat (lfo.phase);
        expected.addBool (lfo.sync);
        expected.addInt (lfo.wave);
    }

    for (auto step : settings.steps)
        expected.addFloat (step);

    for (const auto& r : settings.routes)
    {
        expected.addBool (r.enabled);
        expected.addByte (r.mask);
        expected.addInt (r.group);
        expected.addInt (r.source);
        expected.addInt (r.destination);
        expected.addFloat (r.depth);
        expected.addBool (r.bipolar);
    }

    EXPECT_EQ (zunor::hashModulation (settings), expected.result());

    // Two single changes, one at the top level and one in the last field of a route, must each
    // reach the hash.
    auto other = settings;
    other.randomHz = 0.5f;
    EXPECT_NE (zunor::hashModulation (other), zunor::hashModulation (settings));

    other = settings;
    other.routes[9].bipolar = ! other.routes[9].bipolar;
    EXPECT_NE (zunor::hashModulation (other), zunor::hashModulation (settings));
}

TEST (ModulationSettings, SanitiserClampsReplacesAndKeepsFlags)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    ModulationSettings s;
    s.enabled = true;
    s.stepSync = true;
    // Non-finite floats return to their defaults, infinities included: the step rate becomes 2,
    // not its upper limit. A finite value such as 100 beats is clamped, here to 16.
    s.smoothingMs = nan;
    s.stepHz = inf;
    s.stepBeats = 100.0f;
    s.randomHz = -inf;
    s.stepCount = 0;
    s.seed = 4294967295u;
    // The wave is a selector, so both 4 and -1 return to the default 0, while the numeric members
    // beside it are clamped.
    s.lfos[0] = { nan, 0.0f, 1.5f, true, 4 };
    s.lfos[1] = { 25.0f, inf, nan, false, -1 };
    s.steps[0] = 2.0f;
    s.steps[1] = nan;
    s.steps[2] = -0.5f;
    // Group 9 is clamped to 4, but source 6 and destination -1 return to the default 1. A mask of
    // 0 is valid and stays, although it selects no layer.
    s.routes[0] = { true, 0, 9, 6, -1, nan, false };
    s.routes[1] = { false, 200, -7, -1, 12, -3.0f, true };
    s.routes[2] = { true, 255, 2, 5, 11, 0.75f, false };

    const auto c = zunor::sanitiseModulationSettings (s);
    EXPECT_TRUE (c.enabled);
    EXPECT_TRUE (c.stepSync);
    EXPECT_EQ (c.smoothingMs, 20.0f);
    EXPECT_EQ (c.stepHz, 2.0f);
    EXPECT_EQ (c.stepBeats, 16.0f);
    EXPECT_EQ (c.randomHz, 0.3f);
    EXPECT_EQ (c.stepCount, 1);
    EXPECT_EQ (c.seed, 16777215u);

    EXPECT_EQ (c.lfos[0].hz, 0.2f);
    EXPECT_EQ (c.lfos[0].beats, 0.0625f);
    EXPECT_EQ (c.lfos[0].phase, 1.0f);
    EXPECT_TRUE (c.lfos[0].sync);
    EXPECT_EQ (c.lfos[0].wave, 0);
    EXPECT_EQ (c.lfos[1].hz, 20.0f);
    EXPECT_EQ (c.lfos[1].beats, 4.0f);
    EXPECT_EQ (c.lfos[1].phase, 0.0f);
    EXPECT_EQ (c.lfos[1].wave, 0);

    EXPECT_EQ (c.steps[0], 1.0f);
    EXPECT_EQ (c.steps[1], 0.0f);
    EXPECT_EQ (c.steps[2], -0.5f);

    EXPECT_TRUE (c.routes[0].enabled);
    EXPECT_EQ (c.routes[0].mask, 0u);
    EXPECT_EQ (c.routes[0].group, 4);
    EXPECT_EQ (c.routes[0].source, 1);
    EXPECT_EQ (c.routes[0].destination, 1);
    EXPECT_EQ (c.routes[0].depth, 0.0f);
    EXPECT_FALSE (c.routes[0].bipolar);
    EXPECT_EQ (c.routes[1].mask, 200u);
    EXPECT_EQ (c.routes[1].group, -1);
    EXPECT_EQ (c.routes[1].source, 1);
    EXPECT_EQ (c.routes[1].destination, 1);
    EXPECT_EQ (c.routes[1].depth, -1.0f);
    // Sanitising a second time must change nothing, so the replacement values have to be valid
    // themselves.
    EXPECT_EQ (zunor::hashModulation (c), zunor::hashModulation (zunor::sanitiseModulationSettings (c)));

    ModulationSettings seeds;
    // Checks both sides of the limit: 2^24 is reduced by one, and 2^24 - 1 passes unchanged.
    seeds.seed = 16777216u;
    EXPECT_EQ (zunor::sanitiseModulationSettings (seeds).seed, 16777215u);
    seeds.seed = 16777215u;
    EXPECT_EQ (zunor::sanitiseModulationSettings (seeds).seed, 16777215u);
}
