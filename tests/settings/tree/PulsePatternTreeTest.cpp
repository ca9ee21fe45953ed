/*
 * Tests how a PulsePattern is stored in a layer and read back. writePulsePattern adds no child for
 * a default pattern and otherwise writes a sanitised PULSE_PATTERN node with sixteen STEP
 * children; readPulsePattern takes a missing child as the default pattern, so the two agree.
 * Writing repairs values that are out of range, whereas reading refuses them and leaves the target
 * alone. The tests build a valid layer through the writer, then edit the tree to see what the
 * reader rejects.
 */
#include "settings/tree/PulsePatternTree.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zunor
{
namespace
{
// Step 15 lies beyond the count of 12 on purpose: its level must still be stored and restored. The
// modes on steps 5 and 6 give the round trip something other than the default in the step data.
PulsePattern customPattern()
{
    PulsePattern pattern;
    pattern.enabled = true;
    pattern.count = 12;
    pattern.swing = 0.2f;
    pattern.steps[0].ratchets = 3;
    pattern.steps[3].level = 0.4f;
    pattern.steps[5].mode = 1;
    pattern.steps[6].mode = 2;
    pattern.steps[15].level = 1.5f;
    return pattern;
}

juce::ValueTree layerWith (const PulsePattern& pattern)
{
    juce::ValueTree layer ("LAYER");
    writePulsePattern (layer, pattern);
    return layer;
}

// Compares tieOffset and noteLength as well, though a difference in them alone does not make a
// pattern custom. Floats are compared exactly, since a float widened to double and narrowed again
// keeps its value.
void expectSamePattern (const PulsePattern& a, const PulsePattern& b)
{
    EXPECT_EQ (a.enabled, b.enabled);
    EXPECT_EQ (a.count, b.count);
    EXPECT_EQ (a.swing, b.swing);

    for (std::size_t i = 0; i < a.steps.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (a.steps[i].level, b.steps[i].level);
        EXPECT_EQ (a.steps[i].ratchets, b.steps[i].ratchets);
        EXPECT_EQ (a.steps[i].mode, b.steps[i].mode);
        EXPECT_EQ (a.steps[i].tieOffset, b.steps[i].tieOffset);
        EXPECT_EQ (a.steps[i].noteLength, b.steps[i].noteLength);
    }
}
} // namespace

TEST (PulsePatternTree, CustomWhenAnyStoredValueDiffers)
{
    EXPECT_FALSE (pulsePatternIsCustom ({}));

    const std::vector<std::pair<const char*, std::function<void (PulsePattern&)>>> changes {
        { "enabled", [] (PulsePattern& p) { p.enabled = true; } },
        { "count", [] (PulsePattern& p) { p.count = 7; } },
        { "swing", [] (PulsePattern& p) { p.swing = 0.01f; } },
        { "swing NaN", [] (PulsePattern& p) { p.swing = std::numeric_limits<float>::quiet_NaN(); } },
        { "last level", [] (PulsePattern& p) { p.steps[15].level = 0.9f; } },
        { "ratchets", [] (PulsePattern& p) { p.steps[9].ratchets = 2; } },
        { "mode", [] (PulsePattern& p) { p.steps[12].mode = 2; } },
    };

    for (const auto& [name, change] : changes)
    {
        PulsePattern pattern;
        change (pattern);
        EXPECT_TRUE (pulsePatternIsCustom (pattern)) << name;
    }

    // Ties and note lengths are derived values, so changing only these must not cause a node to be
    // written.
    PulsePattern derivedOnly;
    derivedOnly.steps[2].tieOffset = 3;
    derivedOnly.steps[2].noteLength = 4;
    EXPECT_FALSE (pulsePatternIsCustom (derivedOnly));
}

TEST (PulsePatternTree, DefaultWritesNothingAndOneModeWritesAllSixteenSteps)
{
    EXPECT_EQ (layerWith ({}).getNumChildren(), 0);

    PulsePattern oneMode;
    // One changed step is enough to write the whole pattern, because the reader accepts exactly
    // sixteen steps.
    oneMode.steps[11].mode = 1;
    const auto layer = layerWith (oneMode);
    ASSERT_EQ (layer.getNumChildren(), 1);

    const auto node = layer.getChild (0);
    EXPECT_TRUE (node.hasType ("PULSE_PATTERN"));
    // The stored var types are part of the format, so these checks look at the type before any
    // conversion could hide a difference.
    EXPECT_TRUE (node.getProperty ("version").isInt());
    EXPECT_TRUE (node.getProperty ("enabled").isBool());
    EXPECT_TRUE (node.getProperty ("count").isInt());
    EXPECT_TRUE (node.getProperty ("swing").isDouble());
    ASSERT_EQ (node.getNumChildren(), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto step = node.getChild (i);
        EXPECT_TRUE (step.hasType ("STEP"));
        EXPECT_EQ (static_cast<int> (step.getProperty ("index")), i);
        EXPECT_TRUE (step.getProperty ("level").isDouble());
        EXPECT_TRUE (step.getProperty ("ratchets").isInt());
        EXPECT_EQ (static_cast<int> (step.getProperty ("mode")), i == 11 ? 1 : 0);
    }
}

TEST (PulsePatternTree, WritesASanitisedCopy)
{
    auto pattern = customPattern();
    pattern.count = 40;
    pattern.steps[2].level = 3.0f;
    pattern.steps[4].ratchets = 0;

    // The temporary layer is gone after this statement, but node stays usable because a ValueTree
    // shares ownership of its data.
    const auto node = layerWith (pattern).getChild (0);
    EXPECT_EQ (static_cast<int> (node.getProperty ("count")), 16);
    EXPECT_DOUBLE_EQ (static_cast<double> (node.getChild (2).getProperty ("level")), 1.5);
    EXPECT_EQ (static_cast<int> (node.getChild (4).getProperty ("ratchets")), 1);
}

TEST (PulsePatternTree, RoundTripsToTheSanitisedPattern)
{
    PulsePattern read;
    ASSERT_TRUE (readPulsePattern (test::throughBinary (layerWith (customPattern())), read));
    // The expected side is sanitised because customPattern leaves the derived step fields unset,
    // while the reader returns them filled in.
    expectSamePattern (read, sanitisePulsePattern (customPattern()));
}

TEST (PulsePatternTree, LayerWithoutChildGivesTheDefaultPattern)
{
    // Starting from a custom pattern shows that the read replaces old content with the defaults.
    auto read = customPattern();
    EXPECT_TRUE (readPulsePattern (juce::ValueTree ("LAYER"), read));
    expectSamePattern (read, PulsePattern {});
}

TEST (PulsePatternTree, RefusesBadContentAndLeavesTheTargetUnchanged)
{
    using Edit = std::function<void (juce::ValueTree& node, juce::ValueTree& layer)>;
    const auto set = [] (const char* key, juce::var value) {
        return Edit ([key, value] (juce::ValueTree& node, juce::ValueTree&) { node.setProperty (key, value, nullptr); });
    };
    const auto setStep = [] (int step, const char* key, juce::var value) {
        return Edit ([step, key, value] (juce::ValueTree& node, juce::ValueTree&) { node.getChild (step).setProperty (key, value, nullptr); });
    };

    // The "two children" row relies on writePulsePattern appending a second node instead of
    // replacing the first. Setting step 7 to index 3 keeps sixteen children but leaves 3 used
    // twice and 7 unused, so counting the steps alone would not catch it.
    const std::vector<std::pair<const char*, Edit>> cases {
        { "two children", [] (juce::ValueTree&, juce::ValueTree& layer) { writePulsePattern (layer, customPattern()); } },
        { "15 steps", [] (juce::ValueTree& node, juce::ValueTree&) { node.removeChild (15, nullptr); } },
        { "17 steps", [] (juce::ValueTree& node, juce::ValueTree&) { node.appendChild (node.getChild (0).createCopy(), nullptr); } },
        { "index used twice", setStep (7, "index", 3) },
        { "index 16", setStep (7, "index", 16) },
        { "child not a STEP", [] (juce::ValueTree& node, juce::ValueTree&) {
              // The replacement keeps the properties and position of step 4, so its type is the
              // only thing wrong.
              auto other = juce::ValueTree ("POINT");
              other.copyPropertiesFrom (node.getChild (4), nullptr);
              node.removeChild (4, nullptr);
              node.addChild (other, 4, nullptr);
          } },
        { "swing 0.5", set ("swing", 0.5) },
        { "swing NaN", set ("swing", std::numeric_limits<double>::quiet_NaN()) },
        { "count 0", set ("count", 0) },
        { "count 8.5", set ("count", 8.5) },
        { "count missing", [] (juce::ValueTree& node, juce::ValueTree&) { node.removeProperty ("count", nullptr); } },
        { "enabled missing", [] (juce::ValueTree& node, juce::ValueTree&) { node.removeProperty ("enabled", nullptr); } },
        { "version 2", set ("version", 2) },
        { "version missing", [] (juce::ValueTree& node, juce::ValueTree&) { node.removeProperty ("version", nullptr); } },
        { "ratchets 2.5", setStep (1, "ratchets", 2.5) },
        { "ratchets 9", setStep (1, "ratchets", 9) },
        { "level 1.6", setStep (1, "level", 1.6) },
        { "level as text", setStep (1, "level", "1") },
        { "mode 3", setStep (1, "mode", 3) },
        { "mode missing", [] (juce::ValueTree& node, juce::ValueTree&) { node.getChild (9).removeProperty ("mode", nullptr); } },
    };

    for (const auto& [name, edit] : cases)
    {
        SCOPED_TRACE (name);
        auto layer = layerWith (customPattern());
        // node shares its data with the layer, so an edit made through it is seen when the layer
        // is read.
        auto node = layer.getChild (0);
        edit (node, layer);

        // This target differs from both the default and the stored pattern, so a reset and a
        // partial copy would each be noticed.
        PulsePattern previous;
        previous.count = 5;
        previous.steps[1].mode = 2;
        auto read = previous;
        EXPECT_FALSE (readPulsePattern (layer, read));
        expectSamePattern (read, previous);
    }
}

TEST (PulsePatternTree, StepsMayComeInAnyOrder)
{
    auto layer = layerWith (customPattern());
    auto node = layer.getChild (0);
    // Moves the step with index 0 to the end, so every child now sits at a position that differs
    // from its index. Reading by position would put the three ratchets of step 0 on step 15; the
    // reader has to go by the index property.
    node.moveChild (0, 15, nullptr);

    PulsePattern read;
    ASSERT_TRUE (readPulsePattern (layer, read));
    expectSamePattern (read, sanitisePulsePattern (customPattern()));
}
} // namespace zunor
