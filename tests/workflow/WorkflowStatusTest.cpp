/*
 * Checks the status document that tells the page about jobs, selection, timing, comparison and
 * startup sound. Calling status() is more than reading: it publishes a job that has finished and
 * writes the pruned selection back, so the tests look at the impl's state as well as at the JSON.
 * Workspace 0 is Zunor, 1 is Vedazar, and -1 follows the processor's trigger mode. The timing
 * tests feed a host tempo through a real audio block, since that is where a processor may read its
 * play head.
 */
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
// A DynamicObject keeps its properties in the order they were set, so comparing these lists checks
// the order as well as the names. The value must be an object: the pointer is dereferenced
// unchecked.
juce::StringArray keysOf (const juce::var& value)
{
    juce::StringArray keys;

    for (const auto& property : value.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    return keys;
}

// The host playing at `bpm`, as one block of a prepared processor sees it.
struct TempoHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        // The transport stands still; the tempo alone is enough for the host to count as
        // available.
        info.setIsPlaying (false);
        return info;
    }

    double bpm = 0.0;
};

// The play head lives on this function's stack, so it is taken away again before the function
// returns. The processor has to be prepared first, and the buffer has the 256 samples announced to
// it.
void reportHostTempo (ZunorAudioProcessor& processor, double bpm)
{
    TempoHead head;
    head.bpm = bpm;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    processor.setPlayHead (nullptr);
}

// All three conditions are needed. Between a request and the start of its render nothing is
// rendering and an older render may still be there; the differing generations tell that it is out
// of date.
bool renderSettled (ZunorAudioProcessor& processor)
{
    const auto status = processor.getRenderStatus();
    return ! static_cast<bool> (status["rendering"]) && processor.getLatestRender() != nullptr
        && status["rendered_generation"].toString() == status["requested_generation"].toString();
}
} // namespace

using WorkflowStatusTest = WorkflowTest;

TEST_F (WorkflowStatusTest, TheDocumentHoldsItsKeysInOrder)
{
    const auto document = impl->status (0);

    EXPECT_EQ (keysOf (document),
               juce::StringArray ({ "startup", "status", "command", "jobId", "progress", "busy", "chooser", "canCancel",
                                    "result", "completed", "total", "currentRenderProgress", "stage", "takeName",
                                    "capabilities", "selection", "focusedLayer", "comparisonMatched", "hasA", "hasB",
                                    "activeComparison", "sceneSlots", "sourceIdentity", "zunorDuration", "timing",
                                    "mainSource" }));

    EXPECT_EQ (document["status"].toString(), "idle");
    EXPECT_FALSE (static_cast<bool> (document["busy"]));
    EXPECT_FALSE (static_cast<bool> (document["canCancel"]));
    // The "result" key is there from the start, but it has no value until a job has finished.
    EXPECT_TRUE (document["result"].isVoid());

    juce::StringArray capabilities;

    for (const auto& name : *document["capabilities"].getArray())
        capabilities.add (name.toString());

    // The page learns from this list what it may send, so it has to match the command names
    // exactly, order included.
    EXPECT_EQ (capabilities, Commands::commandNames());

    const auto& slots = *document["sceneSlots"].getArray();
    // ASSERT stops the test here, since the loop below reads four entries.
    ASSERT_EQ (slots.size(), 4);

    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_EQ (static_cast<int> (slots[slot]["slot"]), slot);
        EXPECT_EQ (slots[slot]["name"].toString(), "");
        EXPECT_FALSE (static_cast<bool> (slots[slot]["present"]));
    }

    EXPECT_EQ (keysOf (document["timing"]),
               juce::StringArray ({ "workspace", "effectiveDuration", "maximumDuration", "scope", "barsSupported",
                                    "barsEnabled", "followHost", "requestedBars", "manualBpm", "manualBeatsPerBar",
                                    "manualBeatUnit", "bpm", "bars", "beatsPerBar", "beatUnit", "lengthLimited",
                                    "hostBpm", "hostAvailable", "hostUsed" }));
    // Vedazar's timing leaves out the host tempo, the manual tempo and the bar counts, so a reader
    // cannot expect the Zunor keys in both.
    EXPECT_EQ (keysOf (impl->status (1)["timing"]),
               juce::StringArray ({ "workspace", "effectiveDuration", "maximumDuration", "scope", "barsSupported",
                                    "bpm", "barsEnabled", "followHost", "lengthLimited" }));

    // The main source is the processor's, and every layer plays it.
    const auto main = document["mainSource"];
    EXPECT_EQ (main["name"].toString(), processor.getMainSourceName());
    // The identity is sent as text, so it is compared as a string.
    EXPECT_EQ (main["sourceIdentity"].toString(), juce::String (processor.getMainSource()->id));
    EXPECT_EQ (main["linkedLayers"], juce::var (layerList ({ 0, 1, 2, 3, 4, 5, 6, 7 })));
    EXPECT_EQ (static_cast<int> (main["workspace"]), 0);

    const auto startup = document["startup"];
    EXPECT_EQ (startup["name"].toString(), "Vidarud Ezidiv");
    EXPECT_FALSE (static_cast<bool> (startup["custom"]));
    EXPECT_EQ (startup["notice"].toString(), "");
}

// The stored order survives the pruning, and the last index left is the focused layer. With 1 and
// 6 enabled, { 9, 6, -1, 1 } loses 9 and -1, becomes { 6, 1 } and focuses 1. If nothing is left,
// the lowest enabled layer is taken: { 1 } with 4 and 7 enabled becomes { 4 }.
TEST_F (WorkflowStatusTest, SelectionsArePrunedToEnabledLayers)
{
    struct Case
    {
        const char* what;
        int workspace;
        std::initializer_list<int> enabled;
        std::vector<int> stored;
        std::vector<int> expected;
        bool sourceIdentity; // a layer playing the main source is focused
    };

    // Layer 2 is an Air layer playing the main source, layer 3 a Sub layer
    // making its own sound; the Vedazar tone slots have no sources.
    const Case cases[] {
        { "a disabled layer leaves", 0, { 2, 3 }, { 5, 2 }, { 2 }, true },
        { "stale indices leave", 1, { 1, 6 }, { 9, 6, -1, 1 }, { 6, 1 }, false },
        { "empty picks the lowest enabled", 0, { 3, 6 }, {}, { 3 }, false },
        { "all gone picks the lowest enabled", 1, { 4, 7 }, { 1 }, { 4 }, false },
        { "nothing enabled selects nothing", 0, {}, { 1, 2 }, {}, false },
    };

    for (const auto& c : cases)
    {
        enableOnly (processor, c.workspace, c.enabled);
        // Written straight into the impl, so that stale and out-of-range indices such as 9 and -1
        // get in at all.
        impl->selections[static_cast<std::size_t> (c.workspace)] = c.stored;

        const auto document = impl->status (c.workspace);
        juce::Array<juce::var> expected;

        for (const auto layer : c.expected)
            expected.add (layer);

        EXPECT_EQ (document["selection"], juce::var (expected)) << c.what;
        // With no layer enabled there is nothing to focus, which the document expresses as -1.
        EXPECT_EQ (static_cast<int> (document["focusedLayer"]), c.expected.empty() ? -1 : c.expected.back()) << c.what;
        // status() has stored the pruned list, so later commands work on the same selection that
        // the page was shown.
        EXPECT_EQ (impl->selections[static_cast<std::size_t> (c.workspace)], c.expected) << c.what;
        // Without a focused main source the key is left out altogether, not sent empty.
        EXPECT_EQ (document.getDynamicObject()->hasProperty ("sourceIdentity"), c.sourceIdentity) << c.what;

        if (c.sourceIdentity)
            EXPECT_EQ (document["sourceIdentity"].toString(), juce::String (processor.getMainSource()->id)) << c.what;

        const auto selection = impl->selectionJson (c.workspace);
        EXPECT_EQ (selection["selection"], juce::var (expected)) << c.what;
        EXPECT_EQ (static_cast<int> (selection["workspace"]), c.workspace) << c.what;
    }
}

// The two workspaces get different durations, 14 s and 21 s, so that a value taken from the wrong
// one is noticed.
TEST_F (WorkflowStatusTest, TheCurrentWorkspaceFollowsTheTriggerModeAndTheZunorDurationStaysZunor)
{
    auto settings = processor.getRenderSettings();
    settings.duration = 14.0;
    processor.setRenderSettings (settings);

    auto scene = processor.snapshotShepardScene();
    scene.duration = 21.0;
    scene.renderTempoBpm = 96.0f;
    processor.commitShepardScene (scene);
    enableOnly (processor, 1, { 5 });

    for (const auto mode : { 0, 1, 2, 3 })
    {
        processor.setTriggerMode (mode);
        // Trigger modes 0 and 1 play Zunor, 2 and 3 Vedazar.
        const auto vedazar = mode >= 2;
        const auto document = impl->status (-1);
        const auto timing = document["timing"];

        EXPECT_EQ (static_cast<int> (timing["workspace"]), vedazar ? 1 : 0) << mode;
        EXPECT_EQ (timing["scope"].toString(), vedazar ? "Vedazar cycle" : "Zunor timing") << mode;
        EXPECT_DOUBLE_EQ (static_cast<double> (timing["effectiveDuration"]), vedazar ? 21.0 : 14.0) << mode;
        EXPECT_DOUBLE_EQ (static_cast<double> (timing["maximumDuration"]), vedazar ? 30.0 : 120.0) << mode;
        // "zunorDuration" stays at 14 s in all four modes, so a transfer can be matched to it
        // while Vedazar is shown.
        EXPECT_DOUBLE_EQ (static_cast<double> (document["zunorDuration"]), 14.0) << mode;

        if (vedazar)
        {
            EXPECT_DOUBLE_EQ (static_cast<double> (timing["bpm"]), 96.0);
            // Layer 5 is the one enabled Vedazar layer, so the empty selection falls back to it.
            EXPECT_EQ (static_cast<int> (document["focusedLayer"]), 5);
        }
    }
}

TEST_F (WorkflowStatusTest, TheHostTempoIsUsedOnlyWhileFollowingAndNoComparisonPlays)
{
    auto timing = processor.getTimingRequest();
    // The rest of the test depends on following being the default, so this is checked before any
    // tempo arrives.
    EXPECT_TRUE (timing.tempoFollowHost);

    // Builds a new document on each call, so each check sees the processor as it is at that
    // moment.
    auto read = [this] { return impl->status (0)["timing"]; };
    // No block has been processed yet, so there is no host tempo: 0 stands for unknown.
    EXPECT_DOUBLE_EQ (static_cast<double> (read()["hostBpm"]), 0.0);
    EXPECT_FALSE (static_cast<bool> (read()["hostAvailable"]));
    EXPECT_FALSE (static_cast<bool> (read()["hostUsed"]));

    reportHostTempo (processor, 128.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (read()["hostBpm"]), 128.0);
    EXPECT_TRUE (static_cast<bool> (read()["hostAvailable"]));
    EXPECT_TRUE (static_cast<bool> (read()["hostUsed"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (read()["bpm"]), 128.0);

    // Take A plays: it keeps the tempo it was captured in.
    ASSERT_TRUE (waitUntil ([this] { return renderSettled (processor); }));
    ASSERT_TRUE (processor.storeComparisonTake (0).wasOk());
    const auto document = impl->status (0);
    // Storing a take also makes it the active one; 0 is A.
    EXPECT_EQ (static_cast<int> (document["activeComparison"]), 0);
    EXPECT_TRUE (static_cast<bool> (document["hasA"]));
    EXPECT_FALSE (static_cast<bool> (document["hasB"]));
    EXPECT_TRUE (static_cast<bool> (document["timing"]["hostAvailable"]));
    // The host still reports a tempo, so it remains available, but it is not used while the take
    // plays.
    EXPECT_FALSE (static_cast<bool> (document["timing"]["hostUsed"]));

    // Not following the host never uses it.
    timing.tempoFollowHost = false;
    processor.setTimingSettings (timing);
    // New timing settings end the comparison. From here on, the host tempo goes unused because
    // following is off and not because a take is playing.
    EXPECT_EQ (static_cast<int> (impl->status (0)["activeComparison"]), -1);
    EXPECT_FALSE (static_cast<bool> (read()["followHost"]));
    EXPECT_FALSE (static_cast<bool> (read()["hostUsed"]));

    processor.setComparisonLevelMatch (true);
    EXPECT_TRUE (static_cast<bool> (impl->status (0)["comparisonMatched"]));
    // Each workspace has its own level match, so switching on Zunor's leaves Vedazar's off until
    // it is set below.
    EXPECT_FALSE (static_cast<bool> (impl->status (1)["comparisonMatched"]));
    processor.setShepardLoudnessMatch (true);
    EXPECT_TRUE (static_cast<bool> (impl->status (1)["comparisonMatched"]));
}

TEST_F (WorkflowStatusTest, TheDocumentShowsAJobThatFinishedSinceTheLastCall)
{
    impl->start ("source.list", [] { return okAnswer ("source.list"); }, 0, true);
    // The worker is done, but poll() is deliberately not called: status() has to publish the
    // result by itself.
    ASSERT_TRUE (waitForWorker (*impl));

    const auto document = impl->status (0);
    EXPECT_EQ (document["status"].toString(), "completed");
    EXPECT_EQ (document["command"].toString(), "source.list");
    // Job numbers start at 1, and this is the first job of the fixture's impl.
    EXPECT_EQ (static_cast<juce::int64> (document["jobId"]), 1);
    EXPECT_FALSE (static_cast<bool> (document["busy"]));
    EXPECT_EQ (document["result"]["native_status"].toString(), "completed");
}

TEST_F (WorkflowStatusTest, AnUnreadableStartupPreferenceIsNoticedAtConstruction)
{
    // The text is valid JSON, so it is the content and not the syntax that makes the preference
    // unreadable.
    ASSERT_TRUE (data.file ("startup-sound.json").replaceWithText ("{\"schema\": 7}"));
    // The preference is read during construction, and the fixture's impl was built before the file
    // was written, so a second one is needed.
    Impl later (processor, chooserOptions());

    const auto startup = later.status (0)["startup"];
    // The default startup sound takes over, and the notice tells the user why the saved one is not
    // in use.
    EXPECT_EQ (startup["name"].toString(), "Vidarud Ezidiv");
    EXPECT_FALSE (static_cast<bool> (startup["custom"]));
    EXPECT_TRUE (startup["notice"].toString().startsWith ("The saved startup preference is unreadable."));
}
} // namespace zunor::workflowtest
