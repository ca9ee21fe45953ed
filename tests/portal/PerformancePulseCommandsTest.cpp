/*
 * Sends variation and pulse commands as JSON through the fixture, then reads the result back from
 * the answer, the processor's settings, the settings digest and the undo label. A refusal is
 * proved by its exact message together with a digest equal to the one taken just before it. Undo
 * is proved the same way, by returning to an earlier digest. Region tests compare whole depth
 * curves, whose x values are shares of the span the regions are drawn over.
 */
#include "portal/PerformanceTestFixture.h"

#include <utility>
#include <vector>

namespace zunor::performancetest
{
namespace
{
using PerformancePulseTest = PerformanceTest;

constexpr const char* variationText = "Choose valid variation amount, aspect flags, layer masks and seed";

using Points = std::vector<std::pair<float, float>>;

// A Zunor layer 0 that plays from `start` for `span` seconds of a sound of `duration`.
void placeLayer (ZunorAudioProcessor& processor, double duration, float start, float end)
{
    // The last argument is stored as an end time, not as a length. The tests pass 0 for it, and
    // the curves they expect then run to the end of the sound: start 2 in a 4 s sound gives a span
    // of 2 s.
    auto settings = processor.getRenderSettings();
    settings.duration = duration;
    settings.layers[0].enabled = true;
    settings.layers[0].startSeconds = start;
    settings.layers[0].endSeconds = end;
    processor.setRenderSettings (settings);
}

// Compares x and y but not shape or tension. The size check leaves this helper before a shorter
// curve could be indexed past its end; the calling test carries on. The tolerance is well under
// the smallest join expected here, 0.0005.
void expectCurve (const CurvePoints& curve, const Points& expected, const juce::String& what)
{
    ASSERT_EQ (curve.size(), expected.size()) << what;

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (curve[i].x, expected[i].first, 1.0e-5) << what << " point " << i;
        EXPECT_NEAR (curve[i].y, expected[i].second, 1.0e-5) << what << " point " << i;
    }
}
} // namespace

TEST_F (PerformancePulseTest, TheVariationRequestIsKeptPerWorkspaceAndOnlyReplacedWhenUsed)
{
    // Without keys of its own, configure answers with the stored request, which the rest of this
    // test uses to look at it.
    const auto fresh = run ("variation.configure", 0);
    ASSERT_EQ (fresh["message"].toString(), applied);
    const auto& request = fresh["data"].getDynamicObject()->getProperties();
    const std::vector<std::pair<const char*, juce::var>> defaults {
        { "amount", 0.35f }, { "tone", true }, { "effects", true }, { "movement", true }, { "balance", false },
        { "targets", 255 }, { "protect", 0 }, { "seed", 8191 }
    };
    ASSERT_EQ (request.size(), static_cast<int> (defaults.size()));

    for (int i = 0; i < request.size(); ++i)
    {
        // Names are compared by position, so the order of the keys is checked as well as their
        // presence.
        EXPECT_EQ (request.getName (i).toString(), defaults[static_cast<std::size_t> (i)].first);
        // The second comparison lets a number pass when it is held in another numeric type. The
        // expected amount is the float 0.35 widened to a double, about 0.349999994, so an answer
        // holding the decimal 0.35 would not match.
        EXPECT_TRUE (request.getValueAt (i).equalsWithSameType (defaults[static_cast<std::size_t> (i)].second)
                     || static_cast<double> (request.getValueAt (i)) == static_cast<double> (defaults[static_cast<std::size_t> (i)].second))
            << defaults[static_cast<std::size_t> (i)].first;
    }

    // A single key is merged into the stored request: protect becomes 4 while targets stays at
    // 255.
    const auto changed = run ("variation.configure", 0, R"("protect": 4)");
    EXPECT_EQ (static_cast<int> (changed["data"]["protect"]), 4);
    EXPECT_EQ (static_cast<int> (changed["data"]["targets"]), 255);

    // Each entry breaks one rule by itself: an amount above 1, a seed and a mask that are too
    // large, a number where a boolean is due, and a fraction where a whole number is due. 256 is
    // the first value past the eight bits of 255.
    for (const auto* keys : { R"("amount": 1.2)", R"("seed": 16777216)", R"("targets": 256)", R"("tone": 1)", R"("seed": 2.5)" })
    {
        const auto before = digestOf (processor, 0);
        const auto answer = run ("variation.apply", 0, keys);
        EXPECT_EQ (answer["message"].toString(), variationText) << keys;
        EXPECT_EQ (digestOf (processor, 0), before) << keys;
    }

    // The refused requests left protect at 4 here, and workspace 1 still has its default of 0, so
    // neither refusals nor the other workspace reach a stored request.
    EXPECT_EQ (static_cast<int> (run ("variation.configure", 0)["data"]["protect"]), 4);
    EXPECT_EQ (static_cast<int> (run ("variation.configure", 1)["data"]["protect"]), 0);

    // A variation nothing may take keeps the stored request too.
    const auto refused = run ("variation.apply", 0, R"("targets": 0, "seed": 77)");
    EXPECT_FALSE (static_cast<bool> (refused["ok"]));
    EXPECT_EQ (static_cast<int> (run ("variation.configure", 0)["data"]["seed"]), 8191);

    // One that applies stores it and is one undo step.
    enableOnly (0, { 0, 1 });
    // Taken after the layers are enabled, so the single undo below has to stop here and not go
    // back past the enabling.
    const auto before = digestOf (processor, 0);
    // Protect is sent as 0 because the stored request still holds the 4 from above.
    const auto varied = run ("variation.apply", 0, R"("seed": 77, "amount": 1, "protect": 0)");
    ASSERT_EQ (varied["message"].toString(), applied);
    EXPECT_EQ (static_cast<int> (varied["data"]["seed"]), 77);
    EXPECT_NE (digestOf (processor, 0), before);
    EXPECT_EQ (processor.getUndoLabel(), "Constrained variation");
    undoOnce (0);
    EXPECT_EQ (digestOf (processor, 0), before);
}

TEST_F (PerformancePulseTest, PatternAndStepEditsCheckLayersAndRanges)
{
    enableOnly (0, { 0, 1 });
    // Each value serves a later check: the zero depth and disabled pattern of layer 0 for
    // enabling, the five steps of layer 1 for the step limit, and its swing and enabled flag for
    // the reset.
    auto settings = processor.getRenderSettings();
    settings.layers[0].pulse.amount = 0.0f;
    settings.layers[0].pulsePattern.enabled = false;
    settings.layers[1].pulsePattern.enabled = true;
    settings.layers[1].pulsePattern.count = 5;
    settings.layers[1].pulsePattern.swing = 0.3f;
    processor.setRenderSettings (settings);

    const auto patternText = typeset ("Choose 1{-}16 steps, swing 0{-}0.45 and boolean pattern enable");
    const auto stepText = typeset ("Choose native Hit/Rest/Tie, accent 0{-}1.5 and 1{-}8 ratchets");

    struct Case
    {
        const char* command;
        const char* keys;
        juce::String message;
    };

    // Bit n of layerMask selects layer n, so 1 is layer 0, 3 is layers 0 and 1, and 4 is layer 2,
    // which is disabled here. A missing, zero or fractional mask gets the same message. Step 16
    // fails the general range, while step 5 is within it but past layer 1, whose five steps are 0
    // to 4, and so the edit is refused for both layers.
    const Case refusals[] {
        { "pulse.pattern", R"("layerMask": 0, "count": 4)", "Choose explicit native Pulse layers" },
        { "pulse.pattern", R"("count": 4)", "Choose explicit native Pulse layers" },
        { "pulse.pattern", R"("layerMask": 1.5)", "Choose explicit native Pulse layers" },
        { "pulse.reset", R"("layerMask": 4)", "Pulse selection includes a disabled layer" },
        { "pulse.pattern", R"("layerMask": 1, "count": 17)", patternText },
        { "pulse.pattern", R"("layerMask": 1, "swing": 0.5)", patternText },
        { "pulse.pattern", R"("layerMask": 1, "enabled": "yes")", patternText },
        { "pulse.editStep", R"("layerMask": 3, "step": 16)", stepText },
        { "pulse.editStep", R"("layerMask": 3, "mode": 1)", stepText },
        { "pulse.editStep", R"("layerMask": 3, "step": 1, "ratchets": 9)", stepText },
        { "pulse.editStep", R"("layerMask": 3, "step": 1, "level": 1.6)", stepText },
        { "pulse.editStep", R"("layerMask": 3, "step": 5)", "The selected step is outside a selected pattern's length" },
    };

    for (const auto& c : refusals)
    {
        const auto before = digestOf (processor, 0);
        EXPECT_EQ (run (c.command, 0, c.keys)["message"].toString(), c.message) << c.keys;
        EXPECT_EQ (digestOf (processor, 0), before) << c.keys;
    }

    // Enabling a pattern whose depth is 0 makes it audible.
    ASSERT_EQ (run ("pulse.pattern", 0, R"("layerMask": 1, "enabled": true, "count": 12)")["message"].toString(), applied);
    EXPECT_EQ (processor.getUndoLabel(), "Edit Pulse pattern");
    auto layer = processor.getRenderSettings().layers[0];
    EXPECT_TRUE (layer.pulsePattern.enabled);
    EXPECT_EQ (layer.pulsePattern.count, 12);
    // The request names no depth; the command itself raises 0 to 0.75.
    EXPECT_FLOAT_EQ (layer.pulse.amount, 0.75f);

    // Step 4 is the last one layer 1 has, so it is the highest that a mask of 3 accepts here.
    ASSERT_EQ (run ("pulse.editStep", 0, R"("layerMask": 3, "step": 4, "mode": 2, "ratchets": 3)")["message"].toString(), applied);
    EXPECT_EQ (processor.getUndoLabel(), "Edit Pulse step");
    layer = processor.getRenderSettings().layers[1];
    EXPECT_EQ (layer.pulsePattern.steps[4].mode, 2);
    EXPECT_EQ (layer.pulsePattern.steps[4].ratchets, 3);
    // The level was not sent, so it keeps its value while mode and ratchets change.
    EXPECT_FLOAT_EQ (layer.pulsePattern.steps[4].level, 1.0f);

    // A reset keeps an enabled pattern enabled, with the default eight steps.
    ASSERT_EQ (run ("pulse.reset", 0, R"("layerMask": 2, "count": 3)")["message"].toString(), applied);
    // Mask 2 is layer 1 alone. The count of 3 sent with the reset has no effect: the pattern gets
    // 8 steps, and the step edited above is back to mode 0.
    layer = processor.getRenderSettings().layers[1];
    EXPECT_TRUE (layer.pulsePattern.enabled);
    EXPECT_EQ (layer.pulsePattern.count, 8);
    EXPECT_FLOAT_EQ (layer.pulsePattern.swing, 0.0f);
    EXPECT_EQ (layer.pulsePattern.steps[4].mode, 0);

    // Taken after all the edits above, so one undo must take back the swing and leave the earlier
    // edits in place.
    const auto before = digestOf (processor, 0);
    ASSERT_EQ (run ("pulse.pattern", 0, R"("layerMask": 2, "swing": 0.2)")["message"].toString(), applied);
    undoOnce (0);
    EXPECT_EQ (digestOf (processor, 0), before);
}

TEST_F (PerformancePulseTest, RegionsDrawTheDepthCurveOverTheLayersSpan)
{
    placeLayer (processor, 4.0, 0.0f, 0.0f);

    struct Case
    {
        const char* keys;
        Points curve;
    };

    // A time becomes x as (time - start) / span. Over 4 s, 1 and 3 s give 0.25 and 0.75, and a 20
    // ms join is 0.02 / 4 = 0.005, laid inside the region: full depth runs from 0.255 to 0.745.
    // Without fadeMs the join is the same 20 ms, and without depth it is 1. Where two regions
    // touch, the join is centred on the border, with the mean of both depths there: (1 + 0.5) / 2
    // = 0.75. No regions gives a flat zero curve.
    const Case cases[] {
        { R"("regions": [{"startSeconds": 1, "endSeconds": 3}], "fadeMs": 20)",
          { { 0.0f, 0.0f }, { 0.25f, 0.0f }, { 0.255f, 1.0f }, { 0.745f, 1.0f }, { 0.75f, 0.0f }, { 1.0f, 0.0f } } },
        { R"("regions": [{"startSeconds": 1, "endSeconds": 2}, {"startSeconds": 2, "endSeconds": 3, "depth": 0.5}])",
          { { 0.0f, 0.0f }, { 0.25f, 0.0f }, { 0.255f, 1.0f }, { 0.495f, 1.0f }, { 0.5f, 0.75f }, { 0.505f, 0.5f },
            { 0.745f, 0.5f }, { 0.75f, 0.0f }, { 1.0f, 0.0f } } },
        { R"("regions": [])", { { 0.0f, 0.0f }, { 1.0f, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (run ("pulse.regions", 0, juce::String (R"("layerMask": 1, )") + c.keys)["message"].toString(), applied) << c.keys;
        const auto layer = processor.getRenderSettings().layers[0];
        expectCurve (layer.pulse.curve, c.curve, c.keys);
        // Drawing unlinks the lane, so that the drawn curve is the one in force and not a curve it
        // followed before.
        EXPECT_FALSE (layer.pulse.linked);
        EXPECT_FLOAT_EQ (layer.pulse.modulation, 1.0f);
        EXPECT_EQ (processor.getUndoLabel(), "Draw Pulse regions");
    }

    // A layer that starts later draws on its own span: 2..4 s of the sound.
    placeLayer (processor, 4.0, 2.0f, 0.0f);
    // With a 2 s span, 3 s lies at (3 - 2) / 2 = 0.5 and the 1 ms join is 0.0005 wide. The region
    // ends exactly at x = 1, so no further zero point follows.
    ASSERT_EQ (run ("pulse.regions", 0, R"("layerMask": 1, "regions": [{"startSeconds": 3, "endSeconds": 4}], "fadeMs": 1)")["message"].toString(), applied);
    expectCurve (processor.getRenderSettings().layers[0].pulse.curve,
                 { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 0.5005f, 1.0f }, { 0.9995f, 1.0f }, { 1.0f, 0.0f } }, "offset");

    const auto joinText = typeset ("Draw up to 128 ordered Pulse regions with a 1{-}250 ms join");
    const auto orderText = "Pulse regions must be ordered, non-overlapping and within the native timeline";

    struct Refusal
    {
        juce::String keys;
        juce::String message;
    };

    // One region more than the 128 allowed. They are 5 ms long and 10 ms apart, hence ordered and
    // free of overlap, which leaves the number of them as the reason for the message. The closing
    // bracket is added where the text is used.
    juce::String many ("[");

    for (int i = 0; i < 129; ++i)
        many << (i > 0 ? ", " : "") << "{\"startSeconds\": " << i * 0.01 << ", \"endSeconds\": " << i * 0.01 + 0.005 << "}";

    // The layer still plays from 2 to 4 s. An empty list is accepted by itself, as shown above, so
    // the fade of 0 and the numeric enable are what those two entries are refused for. The last
    // region is in order and inside the span, but its 0.05 ms is just 0.000025 of it.
    const Refusal refusals[] {
        { R"("regions": [{"startSeconds": 2, "endSeconds": 3}, {"startSeconds": 2.5, "endSeconds": 4}])", orderText },
        { R"("regions": [{"startSeconds": 3, "endSeconds": 2}])", orderText },
        { R"("regions": [{"startSeconds": 1, "endSeconds": 5}])", orderText },
        { R"("regions": [{"startSeconds": 1}])", orderText },
        { R"("regions": [{"startSeconds": 1, "endSeconds": 2, "depth": 2}])", orderText },
        { R"("regions": [3])", orderText },
        { R"("regions": {})", joinText },
        { R"("regions": [], "fadeMs": 0)", joinText },
        { R"("regions": [], "enable": 1)", joinText },
        { "\"regions\": " + many + "]", joinText },
        { R"("regions": [{"startSeconds": 3, "endSeconds": 3.00005}])", "A Pulse region is too short for the native curve resolution" },
    };

    for (const auto& c : refusals)
    {
        const auto before = digestOf (processor, 0);
        EXPECT_EQ (run ("pulse.regions", 0, "\"layerMask\": 1, " + c.keys)["message"].toString(), c.message) << c.keys;
        EXPECT_EQ (digestOf (processor, 0), before) << c.keys;
    }
}

TEST_F (PerformancePulseTest, VedazarRegionsSpanTheCycleAndEnableSetsTheDepth)
{
    auto scene = processor.snapshotShepardScene();
    // With a cycle of 8 s, the region from 2 to 6 s runs from 0.25 to 0.75, and the default join
    // of 20 ms is 0.02 / 8 = 0.0025.
    scene.duration = 8.0;
    scene.layers[0].enabled = true;
    scene.layers[0].startSeconds = 4.0f; // ignored: the cycle is the span
    scene.layers[0].pulse.amount = 0.0f;
    processor.commitShepardScene (scene);
    // Read after the commit, so that a difference later could come from the command alone.
    const auto generation = requestedGeneration (processor);

    ASSERT_EQ (run ("pulse.regions", 1, R"("layerMask": 1, "enable": true, "regions": [{"startSeconds": 2, "endSeconds": 6}])")["message"].toString(), applied);
    const auto layer = processor.snapshotShepardScene().layers[0];
    expectCurve (layer.pulse.curve,
                 { { 0.0f, 0.0f }, { 0.25f, 0.0f }, { 0.2525f, 1.0f }, { 0.7475f, 1.0f }, { 0.75f, 0.0f }, { 1.0f, 0.0f } },
                 "vedazar");
    EXPECT_FLOAT_EQ (layer.pulse.amount, 0.75f);
    // The edit of this workspace does not raise the generation the render status reports as
    // requested.
    EXPECT_EQ (requestedGeneration (processor), generation);

    // The depth was set by the same command as the curve, and one undo brings back its 0.
    processor.undoRedoShepardScene (false);
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().layers[0].pulse.amount, 0.0f);
}
} // namespace zunor::performancetest
