/*
 * Tests three readers that fill settings structs from a LAYER tree, and pins how each one treats
 * bad input. readLayerEndAndExitFade returns false and leaves the layer as it was.
 * readSourceSustain has no failure result: it replaces or clamps a bad value and still returns a
 * struct. readLinkedCycles returns false too, but resets its target to defaults. The refusal tests
 * therefore start from targets with non-default values, so that a changed, kept or reset field can
 * be told apart.
 */
#include "settings/tree/LayerTreeReaders.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zunor
{
namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Takes vars instead of floats so that a test can store text, NaN or a fractional shape under the
// same keys as valid values.
juce::ValueTree endKeys (juce::var end, juce::var fade, juce::var shape)
{
    juce::ValueTree layer ("LAYER");
    layer.setProperty ("endSeconds", end, nullptr);
    layer.setProperty ("exitFadeSeconds", fade, nullptr);
    layer.setProperty ("exitShape", shape, nullptr);
    return layer;
}

// The three values differ from the ones in the refusal cases, so a partly stored set would show
// up.
LayerSettings layerWithEnd()
{
    LayerSettings layer;
    layer.endSeconds = 6.0f;
    layer.exitFadeSeconds = 1.5f;
    layer.exitShape = 3;
    return layer;
}

// A child the reader accepts, which the refusal cases damage in one place each. travelPhase sits
// at 1.0 to show that this end of the range is allowed, while 1.5 is refused.
juce::ValueTree linkedCyclesLayer()
{
    juce::ValueTree node ("LINKED_CYCLES");
    node.setProperty ("version", 1, nullptr);
    node.setProperty ("modulationLinked", true, nullptr);
    node.setProperty ("modulationRatio", 2.0, nullptr);
    node.setProperty ("modulationPhase", 0.25, nullptr);
    node.setProperty ("travelLinked", false, nullptr);
    node.setProperty ("travelRatio", 0.5, nullptr);
    node.setProperty ("travelPhase", 1.0, nullptr);

    juce::ValueTree layer ("LAYER");
    layer.appendChild (node, nullptr);
    return layer;
}

// Exact comparison is right here because the defaults are assigned, not computed.
void expectDefaultCycles (const LinkedCycleSettings& c)
{
    EXPECT_FALSE (c.modulationLinked);
    EXPECT_FALSE (c.travelLinked);
    EXPECT_EQ (c.modulationRatio, 1.0f);
    EXPECT_EQ (c.modulationPhase, 0.0f);
    EXPECT_EQ (c.travelRatio, 1.0f);
    EXPECT_EQ (c.travelPhase, 0.0f);
}
} // namespace

TEST (LayerEndAndExitFade, StoresAValidSet)
{
    auto layer = layerWithEnd();
    layer.startSeconds = 1.0f;
    ASSERT_TRUE (readLayerEndAndExitFade (test::throughBinary (endKeys (4.5, 0.75, 4)), layer));
    EXPECT_FLOAT_EQ (layer.endSeconds, 4.5f);
    EXPECT_FLOAT_EQ (layer.exitFadeSeconds, 0.75f);
    EXPECT_EQ (layer.exitShape, 4);

    // Absent keys are 0 and are stored too.
    ASSERT_TRUE (readLayerEndAndExitFade (juce::ValueTree ("LAYER"), layer));
    EXPECT_EQ (layer.endSeconds, 0.0f);
    EXPECT_EQ (layer.exitFadeSeconds, 0.0f);
    EXPECT_EQ (layer.exitShape, 0);
}

TEST (LayerEndAndExitFade, EndMustLieTwentyMillisecondsAfterTheStart)
{
    LayerSettings layer;
    // The start is 0 here, so an end of 0.01 s falls short of the 20 ms gap and 0.02 s just meets
    // it.
    EXPECT_FALSE (readLayerEndAndExitFade (endKeys (0.01, 0, 0), layer));
    EXPECT_TRUE (readLayerEndAndExitFade (endKeys (0.02, 0, 0), layer));
    EXPECT_FLOAT_EQ (layer.endSeconds, 0.02f);

    layer.startSeconds = 2.0f;
    // The earliest end for a start of 2.0 is 2.02. This value is 1.5 us short of it and passes;
    // the next one is 3 us short and fails.
    EXPECT_TRUE (readLayerEndAndExitFade (endKeys (2.0199985, 0, 0), layer)); // within the 2 us tolerance
    EXPECT_FALSE (readLayerEndAndExitFade (endKeys (2.019997, 0, 0), layer));
    EXPECT_FALSE (readLayerEndAndExitFade (endKeys (2.0, 0, 0), layer));
    // An end of 0 is exempt from the gap rule, otherwise it would fail for lying before the start
    // at 2.0.
    EXPECT_TRUE (readLayerEndAndExitFade (endKeys (0, 0, 0), layer)); // no end at all
}

TEST (LayerEndAndExitFade, RefusesBadValuesAndLeavesTheLayerUnchanged)
{
    // Each row has one bad value among otherwise acceptable ones, so a refusal can only come from
    // the value it names. The text "5" is refused even though it would convert to a valid number.
    const std::vector<std::pair<const char*, juce::ValueTree>> cases {
        { "exitShape 2.5", endKeys (5, 1, 2.5) },
        { "exitShape 5", endKeys (5, 1, 5) },
        { "exitShape -1", endKeys (5, 1, -1) },
        { "end NaN", endKeys (nan, 1, 0) },
        { "end 121", endKeys (121, 1, 0) },
        { "end -1", endKeys (-1, 1, 0) },
        { "fade infinite", endKeys (5, std::numeric_limits<double>::infinity(), 0) },
        { "fade 120.5", endKeys (5, 120.5, 0) },
        { "end as text", endKeys ("5", 1, 0) },
    };

    for (const auto& [name, tree] : cases)
    {
        SCOPED_TRACE (name);
        // A fresh layer for each case keeps one failure from affecting the next.
        auto layer = layerWithEnd();
        EXPECT_FALSE (readLayerEndAndExitFade (tree, layer));
        EXPECT_EQ (layer.endSeconds, 6.0f);
        EXPECT_EQ (layer.exitFadeSeconds, 1.5f);
        EXPECT_EQ (layer.exitShape, 3);
    }
}

TEST (SourceSustainReader, AbsentKeysGiveDefaults)
{
    const auto sustain = readSourceSustain (juce::ValueTree ("LAYER"));
    EXPECT_FALSE (sustain.enabled);
    EXPECT_FLOAT_EQ (sustain.levelling, 0.65f);
    EXPECT_FLOAT_EQ (sustain.loopMs, 80.0f);
    EXPECT_EQ (sustain.method, 0);
}

TEST (SourceSustainReader, ReadsAndSanitises)
{
    struct Case
    {
        juce::var levelling, loopMs, method;
        float expectedLevelling, expectedLoopMs;
        int expectedMethod;
    };

    // NaN gives the defaults 0.65 and 80, while finite numbers are clamped: levelling to 0..1 and
    // loopMs to 5..250. The method is not clamped: 2, -1 and 0.5 all become 0, so 2 does not turn
    // into the nearest valid value 1. The last row shows that int64, int and bool vars are read as
    // numbers, with true giving method 1.
    const Case cases[] {
        { 0.3, 120.0, 1, 0.3f, 120.0f, 1 },
        { nan, nan, 2, 0.65f, 80.0f, 0 },
        { 1.0e300, -4.0, -1, 1.0f, 5.0f, 0 },
        { -0.5, 1.0e300, 0.5, 0.0f, 250.0f, 0 },
        { juce::int64 (1), 300, true, 1.0f, 250.0f, 1 },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree layer ("LAYER");
        layer.setProperty ("sustainEnabled", true, nullptr);
        layer.setProperty ("sustainLevelling", c.levelling, nullptr);
        layer.setProperty ("sustainLoopMs", c.loopMs, nullptr);
        layer.setProperty ("sustainMethod", c.method, nullptr);

        const auto sustain = readSourceSustain (layer);
        EXPECT_TRUE (sustain.enabled);
        EXPECT_FLOAT_EQ (sustain.levelling, c.expectedLevelling);
        EXPECT_FLOAT_EQ (sustain.loopMs, c.expectedLoopMs);
        EXPECT_EQ (sustain.method, c.expectedMethod);
    }
}

TEST (LinkedCyclesReader, ReadsAValidChild)
{
    LinkedCycleSettings cycles;
    ASSERT_TRUE (readLinkedCycles (test::throughBinary (linkedCyclesLayer()), cycles));
    EXPECT_TRUE (cycles.modulationLinked);
    EXPECT_FALSE (cycles.travelLinked);
    EXPECT_FLOAT_EQ (cycles.modulationRatio, 2.0f);
    EXPECT_FLOAT_EQ (cycles.modulationPhase, 0.25f);
    EXPECT_FLOAT_EQ (cycles.travelRatio, 0.5f);
    EXPECT_FLOAT_EQ (cycles.travelPhase, 1.0f);

    // A flag may also be stored as the number 1. The refusal cases below show that 0.5 and 2 are
    // not accepted as flags.
    auto numericFlags = linkedCyclesLayer();
    numericFlags.getChild (0).setProperty ("travelLinked", 1, nullptr);
    ASSERT_TRUE (readLinkedCycles (numericFlags, cycles));
    EXPECT_TRUE (cycles.travelLinked);
}

TEST (LinkedCyclesReader, NoChildGivesDefaults)
{
    LinkedCycleSettings cycles;
    // Preset values make sure the reader resets the target when the child is absent, instead of
    // just returning true.
    cycles.travelLinked = true;
    cycles.travelRatio = 4.0f;
    EXPECT_TRUE (readLinkedCycles (juce::ValueTree ("LAYER"), cycles));
    expectDefaultCycles (cycles);
}

TEST (LinkedCyclesReader, RefusesBadContentAndKeepsDefaults)
{
    using Edit = std::function<void (juce::ValueTree& layer)>;
    // The lambda keeps only the key pointer, which is fine for the string literals passed here; a
    // key built at run time would have to outlive the Edit.
    const auto set = [] (const char* key, juce::var value) {
        return Edit ([key, value] (juce::ValueTree& layer) { layer.getChild (0).setProperty (key, value, nullptr); });
    };
    const auto remove = [] (const char* key) {
        return Edit ([key] (juce::ValueTree& layer) { layer.getChild (0).removeProperty (key, nullptr); });
    };

    // Unlike the end and fade keys, a missing key is an error once the child exists, and so is a
    // second or nested child. The ratios 9.0 and 0.1 lie on either side of the accepted range.
    const std::vector<std::pair<const char*, Edit>> cases {
        { "two children", [] (juce::ValueTree& layer) { layer.appendChild (layer.getChild (0).createCopy(), nullptr); } },
        { "version 2", set ("version", 2) },
        { "version missing", remove ("version") },
        { "nested child", [] (juce::ValueTree& layer) { layer.getChild (0).appendChild (juce::ValueTree ("POINT"), nullptr); } },
        { "travelRatio 9", set ("travelRatio", 9.0) },
        { "modulationRatio 0.1", set ("modulationRatio", 0.1) },
        { "travelPhase missing", remove ("travelPhase") },
        { "modulationPhase 1.5", set ("modulationPhase", 1.5) },
        { "modulationLinked 0.5", set ("modulationLinked", 0.5) },
        { "travelLinked 2", set ("travelLinked", 2) },
        { "travelPhase NaN", set ("travelPhase", nan) },
        { "travelRatio as text", set ("travelRatio", "2") },
    };

    for (const auto& [name, edit] : cases)
    {
        SCOPED_TRACE (name);
        auto layer = linkedCyclesLayer();
        edit (layer);

        // Starts with non-default values because a refused read must clear them; stale linked
        // cycles must not survive a bad node.
        LinkedCycleSettings cycles;
        cycles.modulationLinked = true;
        cycles.modulationRatio = 3.0f;
        EXPECT_FALSE (readLinkedCycles (layer, cycles));
        expectDefaultCycles (cycles);
    }
}
} // namespace zunor
