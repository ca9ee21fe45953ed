/*
 * Tests edits to a workspace's layers in two groups. The first applies the make...Edit results to
 * plain RenderSettings values, with no processor involved. The second uses the fixture's live
 * processor to check which layers a payload selects, how applyEdit commits a change in each
 * workspace, and when a morph owns the settings. Both groups share one shape: an edit is a
 * callable that changes a RenderSettings in place, and applyEdit takes such a callable and adds
 * the undo handling.
 */
#include "state/SynthLayerPreset.h"
#include "workflow/WorkflowTestFixture.h"
#include "workflow/WorkspaceEdits.h"

#include "settings/JsonReader.h"

#include <limits>

namespace zunor::workflowtest
{
namespace
{
// Values of a layer's engine field. The Synth edits are expected to leave 5 there whichever engine
// the layer had before.
constexpr std::int32_t granularEngine = 1;
constexpr std::int32_t synthEngine = 5;

// Layer 0 runs to the sound's end; layer 1 ends early; the rest are defaults.
RenderSettings timedSettings (double duration)
{
    RenderSettings settings;
    settings.duration = duration;
    settings.layers[0].startSeconds = 1.0f;
    settings.layers[0].exitFadeSeconds = 0.5f;
    // Zero stands for an open end. Multiplied by any finite ratio it stays zero, so scaling keeps
    // it open.
    settings.layers[0].endSeconds = 0.0f;
    settings.layers[1].startSeconds = 2.0f;
    settings.layers[1].endSeconds = 6.0f;
    settings.layers[1].exitFadeSeconds = 1.5f;
    // A disabled layer with a start of its own, so the tests notice if scaling skips layers that
    // are switched off.
    settings.layers[5].enabled = false;
    settings.layers[5].startSeconds = 3.0f;
    return settings;
}

juce::var payloadOf (const char* json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// Kept in the anonymous namespace because the timing tests define a function of the same name and
// signature; external linkage for both would clash when linked.
std::uint64_t requestedGeneration (ZunorAudioProcessor& processor)
{
    return static_cast<std::uint64_t> (processor.getRenderStatus()["requested_generation"].toString().getLargeIntValue());
}
} // namespace

TEST (WorkspaceEdits, ANewDurationScalesLayerTimesFromAFiniteOldOne)
{
    struct Case
    {
        const char* what;
        double before;
        std::optional<double> duration;
        float ratio; // of every start, exit fade and end above 0
    };

    // For 10 to 20, layer 1 goes from 2–6 seconds with a 1.5 second fade to 4–12 with a fade of 3.
    // An old length of 0 or NaN gives no usable ratio, so the layer times stay put while the new
    // duration is still stored.
    const Case cases[] {
        { "10 to 20 doubles", 10.0, 20.0, 2.0f },
        { "10 to 5 halves", 10.0, 5.0, 0.5f },
        { "from 0 nothing scales", 0.0, 20.0, 1.0f },
        { "from NaN nothing scales", std::numeric_limits<double>::quiet_NaN(), 20.0, 1.0f },
        { "the same length", 10.0, 10.0, 1.0f },
        { "no duration", 10.0, std::nullopt, 1.0f },
    };

    for (const auto& c : cases)
    {
        auto settings = timedSettings (c.before);
        // The edit works in place, so a copy is needed to compute the expected times from.
        const auto before = settings;
        makeTimingEdit (c.duration, std::nullopt) (settings);

        // The row without a duration skips this check; that the length then stays the same is
        // checked at the end with the tempo-only edit.
        if (c.duration.has_value())
            EXPECT_EQ (settings.duration, *c.duration) << c.what;

        for (std::size_t i = 0; i < settings.layers.size(); ++i)
        {
            EXPECT_FLOAT_EQ (settings.layers[i].startSeconds, before.layers[i].startSeconds * c.ratio) << c.what << i;
            EXPECT_FLOAT_EQ (settings.layers[i].exitFadeSeconds, before.layers[i].exitFadeSeconds * c.ratio) << c.what << i;
            EXPECT_FLOAT_EQ (settings.layers[i].endSeconds, before.layers[i].endSeconds * c.ratio) << c.what << i;
        }

        EXPECT_EQ (settings.renderTempoBpm, before.renderTempoBpm) << c.what;
    }

    auto settings = timedSettings (10.0);
    makeTimingEdit (std::nullopt, 140.0f) (settings);
    EXPECT_EQ (settings.renderTempoBpm, 140.0f);
    EXPECT_EQ (settings.duration, 10.0);
}

TEST (WorkspaceEdits, SynthEditsMakeSynthLayersFirstAndChangeOnlyWhatTheyName)
{
    RenderSettings settings;
    // Layer 2 is already a Synth layer with settings of its own, while layer 4 has another engine,
    // leftover synth values and a raised gain. The two must be treated differently by the same
    // edit.
    settings.layers[2].engine = synthEngine;
    settings.layers[2].synth.waveA = 4;
    settings.layers[2].synth.waveB = 6;
    settings.layers[2].synth.cutoff = 900.0f;
    settings.layers[2].gain = 2.0f;
    settings.layers[4].engine = granularEngine;
    settings.layers[4].synth.waveA = 6;
    settings.layers[4].gain = 2.0f;

    auto styled = settings;
    // The three optionals are the first wave, the second wave and the voices, in that order; an
    // empty one means leave as it is.
    makeSynthStyleEdit ({ 2, 4 }, { std::nullopt, std::nullopt, 3 }) (styled);

    // A Synth layer keeps everything but the voices.
    EXPECT_EQ (styled.layers[2].synth.waveA, 4);
    EXPECT_EQ (styled.layers[2].synth.waveB, 6);
    EXPECT_EQ (styled.layers[2].synth.voices, 3);
    EXPECT_EQ (styled.layers[2].synth.cutoff, 900.0f);
    EXPECT_EQ (styled.layers[2].gain, 2.0f);

    // Another engine becomes a Synth layer with the Synth defaults first.
    auto expected = settings.layers[4];
    // Expected values come from the shared reset function and not from literals, so the test
    // follows the defaults if they change. Layer 4's old gain of 2 and wave of 6 must not survive
    // the switch.
    resetSynthLayerDefaults (expected);
    expected.synth.voices = 3;
    EXPECT_EQ (styled.layers[4].engine, synthEngine);
    EXPECT_EQ (styled.layers[4].gain, expected.gain);
    EXPECT_EQ (styled.layers[4].synth.waveA, SynthSettings {}.waveA);
    EXPECT_EQ (styled.layers[4].synth.voices, 3);
    EXPECT_EQ (styled.layers[4].reverbStyle, expected.reverbStyle);

    // Layers not named are untouched.
    EXPECT_EQ (styled.layers[1].engine, settings.layers[1].engine);

    auto waves = settings;
    // Zero is a real choice here and differs from an empty optional: the second wave goes from 6
    // to 0, while the voices are kept.
    makeSynthStyleEdit ({ 2 }, { 1, 0, std::nullopt }) (waves);
    EXPECT_EQ (waves.layers[2].synth.waveA, 1);
    EXPECT_EQ (waves.layers[2].synth.waveB, 0);
    EXPECT_EQ (waves.layers[2].synth.voices, settings.layers[2].synth.voices);

    auto patched = settings;
    // A patch, unlike a style edit, replaces the sound itself: layer 2 loses its cutoff of 900,
    // and both layers end with the same values.
    makeSynthPatchEdit ({ 2, 4 }, 3) (patched);

    for (const auto layer : { 2, 4 })
    {
        const auto& synth = patched.layers[static_cast<std::size_t> (layer)].synth;
        EXPECT_EQ (patched.layers[static_cast<std::size_t> (layer)].engine, synthEngine);
        EXPECT_EQ (synth.waveA, 3);
        EXPECT_EQ (synth.frequency, 82.4069f);
        EXPECT_EQ (synth.cutoff, 11000.0f);
    }

    // Gain still shows where each layer came from. Layer 2 was a Synth layer and keeps its 2,
    // while layer 4 was converted and has the reset gain.
    EXPECT_EQ (patched.layers[2].gain, 2.0f);
    EXPECT_EQ (patched.layers[4].gain, expected.gain);
}

TEST (WorkspaceEdits, LayerTimingKeepsEndsInsideTheSoundAndFadesAndShapesInRange)
{
    struct Case
    {
        const char* what;
        int workspace;
        double duration;
        float startBefore;
        // Its members are start, end, exit fade and exit shape, in that order; an empty one in the
        // table is a value not given.
        LayerTiming timing;
        float start, end, exitFade;
        int exitShape;
    };

    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    // In workspace 0 the end is held between start + 0.02 and the sound's length: with a start of
    // 4, an end of 4.01 becomes 4.02, and 200 in a 12 second sound becomes 12. In workspace 1 the
    // upper bound is 30 and not the current 8 seconds. A negative or NaN end becomes 0, the open
    // end. Fades stop at 120 or 30 seconds by workspace, and shapes 7 and -1 end as 0.
    const Case cases[] {
        { "an end too close to the start", 0, 12.0, 0.0f, { 0.0, 0.01, {}, {} }, 0.0f, 0.02f, 0.0f, 0 },
        { "an end past the sound", 0, 12.0, 0.0f, { {}, 200.0, {}, {} }, 0.0f, 12.0f, 0.0f, 0 },
        { "a Vedazar end past 30 s", 1, 8.0, 0.0f, { {}, 45.0, {}, {} }, 0.0f, 30.0f, 0.0f, 0 },
        { "a negative end", 0, 12.0, 1.0f, { {}, -3.0, {}, {} }, 1.0f, 0.0f, 0.0f, 0 },
        { "a NaN end", 0, 12.0, 1.0f, { {}, nan, {}, {} }, 1.0f, 0.0f, 0.0f, 0 },
        { "an end after a given start", 0, 12.0, 0.0f, { 4.0, 4.01, {}, {} }, 4.0f, 4.02f, 0.0f, 0 },
        { "an end that fits", 0, 12.0, 0.0f, { 1.0, 9.0, 2.0, 3 }, 1.0f, 9.0f, 2.0f, 3 },
        { "a tiny sound still allows 0.02 s", 0, 0.0, 0.0f, { {}, 5.0, {}, {} }, 0.0f, 0.02f, 0.0f, 0 },
        { "a Vedazar exit fade past 30 s", 1, 8.0, 0.0f, { {}, {}, 45.0, {} }, 0.0f, 0.0f, 30.0f, 0 },
        { "a Zunor exit fade of 45 s", 0, 60.0, 0.0f, { {}, {}, 45.0, {} }, 0.0f, 0.0f, 45.0f, 0 },
        { "a Zunor exit fade past 120 s", 0, 60.0, 0.0f, { {}, {}, 500.0, {} }, 0.0f, 0.0f, 120.0f, 0 },
        { "a NaN exit fade", 0, 12.0, 0.0f, { {}, {}, nan, {} }, 0.0f, 0.0f, 0.0f, 0 },
        { "an exit shape of 7", 0, 12.0, 0.0f, { {}, {}, {}, 7 }, 0.0f, 0.0f, 0.0f, 0 },
        { "an exit shape of -1", 0, 12.0, 0.0f, { {}, {}, {}, -1 }, 0.0f, 0.0f, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        RenderSettings settings;
        settings.duration = c.duration;
        settings.layers[3].startSeconds = c.startBefore;
        // Layer 4 isn't named in the edit and is there to show that its end is left alone.
        settings.layers[4].endSeconds = 7.5f;

        makeLayerTimingEdit ({ 3 }, c.timing, c.workspace) (settings);
        const auto& layer = settings.layers[3];
        EXPECT_FLOAT_EQ (layer.startSeconds, c.start) << c.what;
        EXPECT_FLOAT_EQ (layer.endSeconds, c.end) << c.what;
        EXPECT_FLOAT_EQ (layer.exitFadeSeconds, c.exitFade) << c.what;
        EXPECT_EQ (layer.exitShape, c.exitShape) << c.what;
        EXPECT_EQ (settings.layers[4].endSeconds, 7.5f) << c.what;
    }
}

TEST (WorkspaceEdits, LockAndReverbStyleSetTheNamedLayers)
{
    RenderSettings settings;
    // The two edits name different sets on purpose: layer 0 is locked but must keep its default
    // reverb style, and layer 6 gets both changes.
    makeLayerLockEdit ({ 0, 6 }, true) (settings);
    makeReverbStyleEdit ({ 6 }, 4) (settings);

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        EXPECT_EQ (settings.layers[i].variationLocked, i == 0 || i == 6) << i;
        // The default is read from a fresh RenderSettings for the same index, so the check holds
        // even if layers differ in their defaults.
        EXPECT_EQ (settings.layers[i].reverbStyle, i == 6 ? 4 : RenderSettings {}.layers[i].reverbStyle) << i;
    }
}

//==============================================================================
using WorkspaceEditsTest = WorkflowTest;

// GoogleTest doesn't allow TEST and TEST_F in one suite, so the fixture tests run under a name
// apart from WorkspaceEdits.
TEST_F (WorkspaceEditsTest, EditTargetsNameEnabledLayersOnly)
{
    enableOnly (processor, 0, { 1, 2, 5 });
    // Out of numeric order on purpose: a payload that names no layer must return the selection as
    // 5, 1 and not sorted.
    impl->selections[0] = { 5, 1 };

    struct Case
    {
        const char* payload;
        std::optional<std::vector<int>> targets;
    };

    // One bad entry refuses the whole list, and repeats are dropped only after the length is
    // checked: nine 1s are refused although they name a single layer, eight give just layer 1. An
    // array wins over "layer", even an out-of-range one. An empty array is refused, while a
    // "layers" that isn't an array falls back to the selection. Whole numbers written as 2.0 are
    // accepted.
    const Case cases[] {
        { R"({"layers": [2, 2, 5]})", std::vector<int> { 2, 5 } },
        { R"({"layers": [5.0, 1]})", std::vector<int> { 5, 1 } },
        { R"({"layers": [2, 9]})", std::nullopt },
        { R"({"layers": [2, 2.5]})", std::nullopt },
        { R"({"layers": [2, "5"]})", std::nullopt },
        { R"({"layers": [1, 1, 1, 1, 1, 1, 1, 1, 1]})", std::nullopt },
        { R"({"layers": [1, 1, 1, 1, 1, 1, 1, 1]})", std::vector<int> { 1 } },
        { R"({"layers": []})", std::nullopt },
        { R"({"layers": [3]})", std::nullopt },
        { R"({"layers": [2], "layer": 9})", std::vector<int> { 2 } },
        { R"({"layer": 2})", std::vector<int> { 2 } },
        { R"({"layer": 2.0})", std::vector<int> { 2 } },
        { R"({"layer": 2.5})", std::nullopt },
        { R"({"layer": "2"})", std::nullopt },
        { R"({"layer": true})", std::nullopt },
        { R"({"layer": -1})", std::nullopt },
        { R"({"layer": 0})", std::nullopt },
        { R"({})", std::vector<int> { 5, 1 } },
        { R"({"layers": 2})", std::vector<int> { 5, 1 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (impl->editTargets (payloadOf (c.payload), 0), c.targets) << c.payload;

    // The selection is read for the workspace asked about.
    enableOnly (processor, 1, { 6 });
    EXPECT_EQ (impl->editTargets (payloadOf ("{}"), 1), std::vector<int> { 6 });
    // Layer 2 is enabled in workspace 0 but not in workspace 1, so the same payload is refused
    // here.
    EXPECT_EQ (impl->editTargets (payloadOf (R"({"layer": 2})"), 1), std::nullopt);

    // With no enabled layer there is nothing to edit.
    enableOnly (processor, 0, {});
    // The selection set at the top no longer helps, because none of its layers is enabled now.
    EXPECT_EQ (impl->editTargets (payloadOf ("{}"), 0), std::nullopt);
}

TEST_F (WorkspaceEditsTest, AZunorEditIsOneLabelledUndoStepAndARender)
{
    const auto before = processor.getRenderSettings();
    const auto generation = requestedGeneration (processor);

    // Changes two layers in one callable, so that the single undo below shows they were stored as
    // one step.
    impl->applyEdit (0, "Portal synthesizer", [] (RenderSettings& settings)
    {
        settings.layers[0].reverbStyle = 5;
        settings.layers[1].variationLocked = true;
    });

    const auto after = processor.getRenderSettings();
    EXPECT_EQ (after.layers[0].reverbStyle, 5);
    EXPECT_TRUE (after.layers[1].variationLocked);
    EXPECT_EQ (processor.getUndoLabel(), "Portal synthesizer");
    EXPECT_GT (requestedGeneration (processor), generation);
    // The batch has to be closed again by the time applyEdit returns, or later edits would join
    // this undo step.
    EXPECT_FALSE (processor.isEditBatchOpen());
    EXPECT_FALSE (processor.canUndoShepard());

    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_EQ (processor.getRenderSettings().layers[0].reverbStyle, before.layers[0].reverbStyle);
    EXPECT_FALSE (processor.getRenderSettings().layers[1].variationLocked);

    // An invalid trim is refused by the processor and nothing changes.
    impl->applyEdit (0, "Portal layer timing", [] (RenderSettings& settings)
    {
        // A valid style sits beside a trim whose start, 0.9, lies after its end, 0.1. The
        // processor takes or refuses the settings as a whole, so the style must not get through
        // either.
        settings.layers[0].reverbStyle = 6;
        settings.layers[0].trimStart = 0.9f;
        settings.layers[0].trimEnd = 0.1f;
    });
    EXPECT_EQ (processor.getRenderSettings().layers[0].reverbStyle, before.layers[0].reverbStyle);
    // The refused edit has to close its batch just as the accepted one does.
    EXPECT_FALSE (processor.isEditBatchOpen());
}

TEST_F (WorkspaceEditsTest, AVedazarEditIsOneHistoryEntryAndNoRender)
{
    const auto generation = requestedGeneration (processor);
    const auto zunorUndo = processor.canUndo();
    // The history must be empty at the start, because the last checks prove there was one entry by
    // finding it empty again after one step back.
    ASSERT_FALSE (processor.canUndoShepard());

    impl->applyEdit (1, "ignored", [] (RenderSettings& settings)
    {
        settings.duration = 16.0;
        settings.layers[2].reverbStyle = 3;
    });

    EXPECT_EQ (processor.snapshotShepardScene().duration, 16.0);
    EXPECT_EQ (processor.snapshotShepardScene().layers[2].reverbStyle, 3);
    EXPECT_TRUE (processor.canUndoShepard());
    EXPECT_EQ (requestedGeneration (processor), generation);
    // The other workspace's undo state has to be the same as before the edit, since the two
    // histories are separate.
    EXPECT_EQ (processor.canUndo(), zunorUndo);
    EXPECT_FALSE (processor.isEditBatchOpen());

    // One step back undoes both changes together.
    processor.undoRedoShepardScene (false);
    EXPECT_FALSE (processor.canUndoShepard());
    EXPECT_NE (processor.snapshotShepardScene().duration, 16.0);
}

TEST_F (WorkspaceEditsTest, TheMorphOwnedFlagIsTheWorkspaceSettingsOwn)
{
    EXPECT_FALSE (impl->isMorphOwned (0));
    EXPECT_FALSE (impl->isMorphOwned (1));

    // The morph is switched on in workspace 1 only, so the answer for workspace 0 has to stay
    // false.
    auto scene = processor.snapshotShepardScene();
    scene.sceneMorph.enabled = true;
    processor.commitShepardScene (scene);

    EXPECT_FALSE (impl->isMorphOwned (0));
    EXPECT_TRUE (impl->isMorphOwned (1));
    EXPECT_TRUE (impl->workspaceSettings (1).sceneMorph.enabled);
}
} // namespace zunor::workflowtest
