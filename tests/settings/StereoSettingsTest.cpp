/*
 * Checks the stereo finish settings from field table to saved tree: the table's limits, the test
 * for non-default records, the ValueTree writer and reader, the hash and the sanitiser. Most tree
 * tests write a record into a parent node, sometimes edit the section, then read it back into a
 * second record. Whole records are compared through their hash, so those checks lean on the hash
 * test near the end, which proves that a change to any field shows. Tests share no state, because
 * the helpers build fresh records on every call.
 */
#include "settings/StereoSettings.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using zunor::StereoSettings;

// Differs from the defaults in every field but mono, so a field lost on the way shows up. midAir,
// sideBody and sideGain sit exactly on their limits, which makes a plain round trip also prove
// that the range ends are allowed.
StereoSettings customStereo()
{
    StereoSettings s;
    s.enabled = true;
    s.centerBass = true;
    s.mono = false;
    s.centerHz = 180.0f;
    s.midBody = -2.5f;
    s.midAir = 9.0f;
    s.sideBody = -9.0f;
    s.sideAir = 1.2f;
    s.sideGain = -12.0f;
    return s;
}

// Prefilled read target. It matches neither the defaults nor customStereo(), so a test can tell
// whether the reader replaced the target or left it alone.
StereoSettings sentinelStereo()
{
    StereoSettings s;
    s.mono = true;
    s.sideGain = 3.0f;
    return s;
}

juce::ValueTree writtenParent (const StereoSettings& settings) { return zunor::test::writtenParent (zunor::stereoFinishToValueTree, settings); }
} // namespace

TEST (StereoSettings, TableListsTheSixFloatsInOrder)
{
    const char* keys[] = { "centerHz", "midBody", "midAir", "sideBody", "sideAir", "sideGain" };
    const float defaults[] = { 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const float mins[] = { 20.0f, -9.0f, -9.0f, -9.0f, -9.0f, -12.0f };
    const float maxs[] = { 500.0f, 9.0f, 9.0f, 9.0f, 9.0f, 6.0f };
    const StereoSettings def;

    // Stops the test here on a wrong size, since the loop below indexes six rows.
    ASSERT_EQ (zunor::stereoFieldTable.size(), 6u);

    for (std::size_t i = 0; i < 6; ++i)
    {
        const auto& row = zunor::stereoFieldTable[i];
        EXPECT_STREQ (row.key, keys[i]);
        EXPECT_EQ (def.*(row.field), defaults[i]) << keys[i];
        EXPECT_EQ (row.min, mins[i]) << keys[i];
        EXPECT_EQ (row.max, maxs[i]) << keys[i];
        EXPECT_FALSE (row.percent);
    }

    EXPECT_STREQ (zunor::stereoFieldTable[0].label, "CENTRE BELOW");
    EXPECT_STREQ (zunor::stereoFieldTable[0].unit, " Hz");
    EXPECT_STREQ (zunor::stereoFieldTable[5].label, "SIDE LEVEL");
    EXPECT_STREQ (zunor::stereoFieldTable[5].unit, " dB");
    EXPECT_EQ (zunor::stereoFieldTable[3].step, 0.1f);
}

TEST (StereoSettings, AnySingleChangeMakesTheRecordCustom)
{
    EXPECT_FALSE (zunor::isCustomStereoFinish (StereoSettings()));

    // The comparison has no tolerance: 100.001 against a default of 100 already counts as custom.
    // NaN must count too, although it cannot be ordered against the default.
    const std::vector<std::function<void (StereoSettings&)>> edits {
        [] (auto& s) { s.enabled = true; },
        [] (auto& s) { s.centerBass = true; },
        [] (auto& s) { s.mono = true; },
        [] (auto& s) { s.centerHz = 100.001f; },
        [] (auto& s) { s.midAir = -0.1f; },
        [] (auto& s) { s.sideGain = std::numeric_limits<float>::quiet_NaN(); },
    };

    for (std::size_t i = 0; i < edits.size(); ++i)
    {
        StereoSettings s;
        edits[i] (s);
        EXPECT_TRUE (zunor::isCustomStereoFinish (s)) << "edit " << i;
    }
}

TEST (StereoSettings, DefaultsWriteNothingAndAMissingSectionReadsAsDefaults)
{
    EXPECT_EQ (writtenParent (StereoSettings()).getNumChildren(), 0);

    auto target = sentinelStereo();
    // A parent without the section is a successful read that resets the target. The sentinel's
    // mono and 3 dB side gain must be gone afterwards.
    ASSERT_TRUE (zunor::stereoFinishFromValueTree (juce::ValueTree ("PRESET"), target));
    EXPECT_EQ (zunor::hashStereoFinish (target), zunor::hashStereoFinish (StereoSettings()));
}

TEST (StereoSettings, WriterAppendsOneFlatSectionInTableOrder)
{
    juce::ValueTree parent ("PRESET");
    // An existing sibling shows that the writer appends after other content and leaves it in
    // place.
    parent.appendChild (juce::ValueTree ("OTHER"), nullptr);
    zunor::stereoFinishToValueTree (parent, customStereo());

    ASSERT_EQ (parent.getNumChildren(), 2);
    const auto section = parent.getChild (1);
    ASSERT_TRUE (section.hasType ("STEREO_FINISH"));
    EXPECT_EQ (section.getNumChildren(), 0);

    const char* keys[] = { "version", "enabled", "centerBass", "mono", "centerHz",
                           "midBody", "midAir", "sideBody", "sideAir", "sideGain" };
    ASSERT_EQ (section.getNumProperties(), 10);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (section.getPropertyName (i).toString(), keys[i]);

    EXPECT_TRUE (section["version"].isInt());
    EXPECT_EQ (static_cast<int> (section["version"]), 1);
    EXPECT_TRUE (section["mono"].isBool());
    EXPECT_TRUE (section["sideGain"].isDouble());
    // Floats are stored widened to double, so the stored value is 1.2f exactly (about 1.20000005)
    // and not the double 1.2.
    EXPECT_EQ (static_cast<double> (section["sideAir"]), static_cast<double> (1.2f));
}

TEST (StereoSettings, RoundTripGivesTheSameHash)
{
    const auto settings = customStereo();
    StereoSettings back;
    ASSERT_TRUE (zunor::stereoFinishFromValueTree (writtenParent (settings), back));
    EXPECT_EQ (zunor::hashStereoFinish (back), zunor::hashStereoFinish (settings));
}

// A section its own reader refused would make the whole preset unreadable.
TEST (StereoSettings, OutOfRangeValuesAreWrittenClampedSoTheyReadBack)
{
    auto settings = customStereo();
    // Finite and non-finite values part ways here: 2000 is pulled to the limit of 500, while
    // infinity and NaN become the field's default, so sideGain reads back as 0 and not as its
    // maximum of 6.
    settings.centerHz = 2000.0f;
    settings.sideGain = std::numeric_limits<float>::infinity();
    settings.midBody = std::numeric_limits<float>::quiet_NaN();

    StereoSettings back;
    ASSERT_TRUE (zunor::stereoFinishFromValueTree (writtenParent (settings), back));
    EXPECT_EQ (back.centerHz, 500.0f);
    EXPECT_EQ (back.sideGain, 0.0f);
    EXPECT_EQ (back.midBody, 0.0f);
    EXPECT_EQ (back.sideAir, settings.sideAir);
}

TEST (StereoSettings, ReaderRefusesInvalidSectionsAndKeepsTheTarget)
{
    using Edit = std::function<void (juce::ValueTree& parent, juce::ValueTree& section)>;
    const auto set = [] (const char* key, juce::var value) -> Edit {
        // Captures by value because the returned edit runs after key and value have gone out of
        // scope.
        return [=] (auto&, auto& section) { section.setProperty (key, value, nullptr); };
    };
    const auto remove = [] (const char* key) -> Edit {
        return [=] (auto&, auto& section) { section.removeProperty (key, nullptr); };
    };

    // Each case breaks one rule of an otherwise valid section. The version rows 1.0000001, true
    // and "1" would all turn into 1 under a plain int conversion, so the reader has to look at the
    // stored type and the exact value.
    const std::vector<std::pair<const char*, Edit>> cases {
        { "two sections", [] (auto& parent, auto& section) { parent.appendChild (section.createCopy(), nullptr); } },
        { "a child node", [] (auto&, auto& section) { section.appendChild (juce::ValueTree ("POINT"), nullptr); } },
        { "missing version", remove ("version") },
        { "version 2", set ("version", 2) },
        { "version 1.0000001", set ("version", 1.0000001) },
        { "version true", set ("version", true) },
        { "version as text", set ("version", "1") },
        { "missing enabled", remove ("enabled") },
        { "enabled 0.5", set ("enabled", 0.5) },
        { "centerBass 2", set ("centerBass", 2) },
        { "mono as text", set ("mono", "true") },
        { "centerHz 19.9", set ("centerHz", 19.9) },
        { "centerHz 500.001", set ("centerHz", 500.001) },
        { "centerHz true", set ("centerHz", true) },
        { "midBody NaN", set ("midBody", std::numeric_limits<double>::quiet_NaN()) },
        { "sideGain 6.00002", set ("sideGain", 6.00002) },
        { "sideGain infinite", set ("sideGain", -std::numeric_limits<double>::infinity()) },
        { "missing sideAir", remove ("sideAir") },
    };

    for (const auto& [name, edit] : cases)
    {
        auto parent = writtenParent (customStereo());
        // A ValueTree is a handle to shared data, so editing section also changes the node inside
        // parent.
        auto section = parent.getChildWithName ("STEREO_FINISH");
        edit (parent, section);

        auto target = sentinelStereo();
        EXPECT_FALSE (zunor::stereoFinishFromValueTree (parent, target)) << name;
        // A refused read must not leave a half-filled record: the target still hashes as the
        // sentinel, even when the bad property comes late in the section.
        EXPECT_EQ (zunor::hashStereoFinish (target), zunor::hashStereoFinish (sentinelStereo())) << name;
    }
}

TEST (StereoSettings, ReaderAcceptsBooleanFlagsAndTolerantEnds)
{
    auto parent = writtenParent (customStereo());
    auto section = parent.getChildWithName ("STEREO_FINISH");
    section.setProperty ("version", 1.0, nullptr);
    section.setProperty ("mono", true, nullptr);
    section.setProperty ("enabled", 0, nullptr);
    section.setProperty ("centerBass", static_cast<juce::int64> (1), nullptr);
    // Slight overshoot is accepted and then clamped, giving exactly 500 and -12. The margin is not
    // one fixed amount: 0.0004 passes here at 500, while the refusal cases reject 0.00002 above 6.
    section.setProperty ("centerHz", 500.0004, nullptr);
    section.setProperty ("sideGain", -12.000011, nullptr);
    section.setProperty ("midBody", 4, nullptr);

    StereoSettings back;
    ASSERT_TRUE (zunor::stereoFinishFromValueTree (parent, back));
    EXPECT_TRUE (back.mono);
    EXPECT_FALSE (back.enabled);
    EXPECT_TRUE (back.centerBass);
    EXPECT_EQ (back.centerHz, 500.0f);
    EXPECT_EQ (back.sideGain, -12.0f);
    EXPECT_EQ (back.midBody, 4.0f);
}

TEST (StereoSettings, HashCoversEveryFieldInOrder)
{
    const auto base = zunor::hashStereoFinish (customStereo());
    EXPECT_EQ (base, zunor::hashStereoFinish (customStereo()));

    // One edit per field, each staying within range, then a swap of midBody and sideBody. The swap
    // keeps the same set of values, so only a hash that depends on position notices it.
    const std::vector<std::function<void (StereoSettings&)>> edits {
        [] (auto& s) { s.enabled = false; },
        [] (auto& s) { s.centerBass = false; },
        [] (auto& s) { s.mono = true; },
        [] (auto& s) { s.centerHz += 1.0f; },
        [] (auto& s) { s.midBody += 0.1f; },
        [] (auto& s) { s.midAir -= 0.1f; },
        [] (auto& s) { s.sideBody += 0.1f; },
        [] (auto& s) { s.sideAir += 0.1f; },
        [] (auto& s) { s.sideGain += 0.1f; },
        [] (auto& s) { std::swap (s.midBody, s.sideBody); },
    };

    for (std::size_t i = 0; i < edits.size(); ++i)
    {
        auto s = customStereo();
        edits[i] (s);
        EXPECT_NE (zunor::hashStereoFinish (s), base) << "edit " << i;
    }
}

TEST (StereoSettings, SanitiserClampsTableFloatsAndKeepsFlags)
{
    StereoSettings s;
    s.enabled = true;
    s.mono = true;
    // NaN falls back to this field's own default of 100, not to zero or the lower limit of 20.
    s.centerHz = std::numeric_limits<float>::quiet_NaN();
    s.midBody = 20.0f;
    s.midAir = -20.0f;
    // Infinity is treated like NaN and gives the default 0, whereas the finite 20 in midBody is
    // clamped to 9.
    s.sideBody = std::numeric_limits<float>::infinity();
    s.sideAir = 3.5f;
    s.sideGain = 7.0f;

    const auto c = zunor::sanitiseStereoSettings (s);
    EXPECT_TRUE (c.enabled);
    EXPECT_FALSE (c.centerBass);
    EXPECT_TRUE (c.mono);
    EXPECT_EQ (c.centerHz, 100.0f);
    EXPECT_EQ (c.midBody, 9.0f);
    EXPECT_EQ (c.midAir, -9.0f);
    EXPECT_EQ (c.sideBody, 0.0f);
    EXPECT_EQ (c.sideAir, 3.5f);
    EXPECT_EQ (c.sideGain, 6.0f);
}
