/*
 * Checks how scene morph settings are stored as a SCENE_MORPH child of a tree and read back. Most
 * tests start from the tree of validMorphTree, damage or convert it, and hand it to
 * readSceneMorph. The writer stores what it is given, range or not, while the reader decides what
 * is acceptable. When the reader refuses, it returns false and resets its target to defaults,
 * which expectDefaults confirms field by field.
 */
#include "settings/tree/SceneMorphTree.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zunor
{
namespace
{
SceneMorphSettings custom()
{
    SceneMorphSettings settings;
    settings.enabled = true;
    settings.from = 2;
    settings.to = 3;
    settings.position = 0.25f;
    settings.slewMs = 400.0f;
    return settings;
}

juce::ValueTree validMorphTree()
{
    juce::ValueTree root ("PROJECT");
    writeSceneMorph (root, custom());
    return root;
}

void expectDefaults (const SceneMorphSettings& s)
{
    const SceneMorphSettings d;
    EXPECT_EQ (s.enabled, d.enabled);
    EXPECT_EQ (s.from, d.from);
    EXPECT_EQ (s.to, d.to);
    EXPECT_EQ (s.position, d.position);
    EXPECT_EQ (s.slewMs, d.slewMs);
}
} // namespace

TEST (SceneMorphTree, DefaultsWriteNothingAndAnyDifferenceWritesTheChild)
{
    juce::ValueTree root ("PROJECT");
    writeSceneMorph (root, {});
    EXPECT_EQ (root.getNumChildren(), 0);

    SceneMorphSettings positionOnly;
    positionOnly.position = 0.5f; // still disabled
    writeSceneMorph (root, positionOnly);
    // An assertion, because getChild (0) on an empty root gives an invalid tree and the type
    // checks below would then say nothing useful.
    ASSERT_EQ (root.getNumChildren(), 1);

    const auto morph = root.getChild (0);
    EXPECT_TRUE (morph.hasType ("SCENE_MORPH"));
    EXPECT_TRUE (morph.getProperty ("version").isInt());
    EXPECT_EQ (static_cast<int> (morph.getProperty ("version")), 1);
    EXPECT_TRUE (morph.getProperty ("enabled").isBool());
    EXPECT_TRUE (morph.getProperty ("from").isInt());
    EXPECT_TRUE (morph.getProperty ("to").isInt());
    EXPECT_TRUE (morph.getProperty ("position").isDouble());
    EXPECT_TRUE (morph.getProperty ("slewMs").isDouble());
}

TEST (SceneMorphTree, RoundTripsThroughBinary)
{
    SceneMorphSettings read;
    ASSERT_TRUE (readSceneMorph (test::throughBinary (validMorphTree()), read));
    const auto expected = custom();
    EXPECT_EQ (read.enabled, expected.enabled);
    EXPECT_EQ (read.from, expected.from);
    EXPECT_EQ (read.to, expected.to);
    EXPECT_EQ (read.position, expected.position);
    EXPECT_EQ (read.slewMs, expected.slewMs);
}

TEST (SceneMorphTree, WriterStoresValuesUnclampedAndReaderRefusesThem)
{
    auto settings = custom();
    settings.from = 7;
    juce::ValueTree root ("PROJECT");
    writeSceneMorph (root, settings);
    EXPECT_EQ (static_cast<int> (root.getChild (0).getProperty ("from")), 7);

    // The target starts from non-default values, so expectDefaults passes only if the refusing
    // reader resets it. Leaving it untouched would fail here.
    SceneMorphSettings read = custom();
    EXPECT_FALSE (readSceneMorph (root, read));
    expectDefaults (read);
}

// A missing child counts as success, not refusal: it is what the writer leaves behind for default
// settings.
TEST (SceneMorphTree, NoChildGivesDefaults)
{
    auto read = custom();
    EXPECT_TRUE (readSceneMorph (juce::ValueTree ("PROJECT"), read));
    expectDefaults (read);
}

// Conversion works both ways: true in a number field reads as 1, and the integer 1 in a bool field
// reads as true.
TEST (SceneMorphTree, BoolsCountAsNumbers)
{
    auto root = validMorphTree();
    root.getChild (0).setProperty ("from", true, nullptr);
    root.getChild (0).setProperty ("enabled", 1, nullptr);

    SceneMorphSettings read;
    ASSERT_TRUE (readSceneMorph (root, read));
    EXPECT_EQ (read.from, 1);
    EXPECT_TRUE (read.enabled);
}

TEST (SceneMorphTree, RefusesBadContentAndKeepsDefaults)
{
    using Edit = std::function<void (juce::ValueTree& root)>;
    // The value is copied into the returned edit, but the key is kept as a pointer, so pass string
    // literals that outlive the table.
    const auto set = [] (const char* key, juce::var value) {
        return Edit ([key, value] (juce::ValueTree& root) { root.getChild (0).setProperty (key, value, nullptr); });
    };

    // Each row breaks one rule of an otherwise valid tree. The first calls the writer again, which
    // adds a second child instead of replacing the first. The version must be an integer, so 1.0
    // is refused although it equals 1.
    const std::vector<std::pair<const char*, Edit>> cases {
        { "second child", [] (juce::ValueTree& root) { writeSceneMorph (root, custom()); } },
        { "version as double", set ("version", 1.0) },
        { "version 2", set ("version", 2) },
        { "version missing", [] (juce::ValueTree& root) { root.getChild (0).removeProperty ("version", nullptr); } },
        { "nested child", [] (juce::ValueTree& root) { root.getChild (0).appendChild (juce::ValueTree ("POINT"), nullptr); } },
        { "slewMs missing", [] (juce::ValueTree& root) { root.getChild (0).removeProperty ("slewMs", nullptr); } },
        { "slewMs 10", set ("slewMs", 10.0) },
        { "slewMs 1001", set ("slewMs", 1001.0) },
        { "position 1.5", set ("position", 1.5) },
        { "position NaN", set ("position", std::numeric_limits<double>::quiet_NaN()) },
        { "to -1", set ("to", -1) },
        { "to 1.5", set ("to", 1.5) },
        { "from as text", set ("from", "1") },
        { "enabled 2", set ("enabled", 2) },
        { "enabled 0.5", set ("enabled", 0.5) },
    };

    for (const auto& [name, edit] : cases)
    {
        SCOPED_TRACE (name);
        // Built anew for each row: copies of a ValueTree share their data, so edits to one common
        // tree would pile up and hide which row was refused.
        auto root = validMorphTree();
        edit (root);
        auto read = custom();
        EXPECT_FALSE (readSceneMorph (root, read));
        expectDefaults (read);
    }
}
} // namespace zunor
