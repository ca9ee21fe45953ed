/*
 * Checks which answer wins when a payload could be refused for several reasons, first with the
 * command set idle, then with a job running and then with a scene morph enabled. Tables of
 * payloads go through expectAnswers, which sends them in order to one Impl, so a row meets
 * whatever the rows before it changed. The running job is a stub held at a gate, which keeps the
 * busy state steady for as long as a test needs it. The last test shows how the workspace is
 * picked when the payload names none.
 */
#include "settings/JsonReader.h"
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
constexpr const char* notBuilt = "This native workflow has no implementation; no mock change applied";
constexpr const char* busy = "Finish or cancel the active native workflow before changing this sound";
constexpr const char* badWorkspace = "Workspace must be Zunor 0 or Vedazar 1";
constexpr const char* badTarget = "Choose main or layer source target";
constexpr const char* vedazarMain = "Vedazar voices own independent sources; Zunor alone has a shared main source";
constexpr const char* needsLayer = "This operation requires a layer; main sources are shared through explicit per-layer links";
constexpr const char* morphOwned = "Scene morph owns this source/control; recall A-D before editing";
constexpr const char* nothingToCancel = "No active native workflow to cancel";
constexpr const char* notAnObject = "Native workflow requires an object payload";
// Also serves as a marker: expectAnswers expects "ok" to be true for rows with this message and
// false for the others.
constexpr const char* ok = "Native workflow completed";
constexpr const char* nativeDeliveryFolder = "Choose a native delivery folder; browser paths are not accepted";
constexpr const char* reopenCurves = "Reopen Curve patterns before choosing a file";
constexpr const char* noDragAdapter = "Native external-drag adapter is unavailable in this host";
constexpr const char* comparisonSlot = "A/B slot must be 0 or 1";
constexpr const char* passageInVedazar = "Circular passage export belongs to Ridezir Ade";

const juce::String& sceneSlot()
{
    // The literal is split before the 3 because a hex escape takes in all hex digits that follow,
    // so the digit would become part of the last escape. CharPointer_UTF8 is needed because the
    // dash is not ASCII.
    static const juce::String text (juce::CharPointer_UTF8 ("Choose an A-D scene slot 0\xe2\x80\x93" "3"));
    return text;
}

const juce::String& badLayers()
{
    // Split before the 7 for the same reason as in sceneSlot.
    static const juce::String text (juce::CharPointer_UTF8 ("Choose existing native layer indices 0\xe2\x80\x93" "7"));
    return text;
}

const juce::String& engineText()
{
    static const juce::String text (juce::CharPointer_UTF8 ("Engine must be a native index 0\xe2\x80\x93" "5"));
    return text;
}

struct Case
{
    const char* payload;
    const char* command; // as answered
    juce::String message;
};

juce::var parsed (const char* json)
{
    // EXPECT is used because the ASSERT macros of GoogleTest need a function returning void. After
    // a failure the test goes on with whatever was read.
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// Suits only commands that answer at once, since a pending result fails the row. The "when" text
// tells apart failures of the same payload in different states.
void expectAnswers (Impl& impl, std::initializer_list<Case> cases, const char* when)
{
    for (const auto& c : cases)
    {
        const auto answer = impl.dispatch (parsed (c.payload));
        EXPECT_EQ (answer["command"].toString(), c.command) << when << ": " << c.payload;
        EXPECT_EQ (answer["message"].toString(), c.message) << when << ": " << c.payload;
        // The flag is derived from the expected message, so a refusal answered with "ok" set fails
        // even if its wording is right.
        EXPECT_EQ (static_cast<bool> (answer["ok"]), c.message == ok) << when << ": " << c.payload;
        EXPECT_FALSE (isPendingResult (answer)) << when << ": " << c.payload;
    }
}
} // namespace

using WorkflowDispatcherTest = WorkflowTest;

TEST_F (WorkflowDispatcherTest, ChecksComeInTheirOrderAndAnswersEchoTheNameAsSent)
{
    // Several rows pin the order or reach of a check. "updates.status" and an idle "task.cancel"
    // are answered despite workspace 7, so they come before the workspace check. "sustain.find"
    // refuses layer 6 although the message names 0 to 7, as the layer also has to exist. An empty
    // layer list is refused for "layer.lock", while "layer.add" gets past it to its engine check.
    expectAnswers (*impl, {
        // The frame's own refusals and answers.
        { R"([1, 2])", "", notAnObject },
        { R"("timing")", "", notAnObject },
        { R"(7)", "", notAnObject },
        { R"({"command": "task.poll"})", "task.poll", ok },
        { R"({"command": "task.cancel"})", "task.cancel", nothingToCancel },
        { R"({"command": "source.cancel"})", "source.cancel", nothingToCancel },
        { R"({"command": "task.cancel", "workspace": 7})", "task.cancel", nothingToCancel },
        { R"({"command": "timing", "workspace": 0.5})", "timing", badWorkspace },
        { R"({"command": "timing", "workspace": 2})", "timing", badWorkspace },
        { R"({"command": "timing", "workspace": "1"})", "timing", badWorkspace },
        { R"({"command": "layer.lock", "workspace": -1})", "layer.lock", badWorkspace },
        { R"({"command": "source.import", "target": "both"})", "source.import", badTarget },
        { R"({"command": "sustain.find", "target": 5})", "sustain.find", badTarget },
        { R"({"command": "source.import", "target": "main", "workspace": 1})", "source.import", vedazarMain },
        { R"({"command": "source.link", "target": "main"})", "source.link", needsLayer },
        { R"({"command": "sustain.apply", "target": "main"})", "sustain.apply", needsLayer },
        { R"({"command": "source.link", "layers": [9]})", "source.link", badLayers() },
        { R"({"command": "layer.lock", "layers": []})", "layer.lock", badLayers() },
        { R"({"command": "sustain.find", "layer": 6})", "sustain.find", badLayers() },
        { R"({"command": "no.such", "layer": 1})", "no.such", notBuilt },
        { R"({"command": 12})", "12", notBuilt },
        { R"({})", "", notBuilt },

        // Each family reached through its route.
        { R"({"command": "updates.status", "workspace": 7})", "updates.status", ok },
        { R"({"command": "takeBuilder.build", "path": "/"})", "takeBuilder.build", nativeDeliveryFolder },
        { R"({"command": "curve.load"})", "curve.load", reopenCurves },
        { R"({"command": "scene.store", "workspace": 1})", "scene.store", sceneSlot() },
        { R"({"command": "export.drag"})", "export.drag", noDragAdapter },
        { R"({"command": "preset.next"})", "preset.next", "Refresh the native preset list before stepping" },
        { R"({"command": "comparison.store"})", "comparison.store", comparisonSlot },
        { R"({"command": "timing", "workspace": 1})", "timing", ok },
        { R"({"command": "passage.export"})", "passage.export", passageInVedazar },
        { R"({"command": "layer.add", "layers": [], "engine": 9})", "layer.add", engineText() },
        { R"({"command": "layer.select"})", "layer.select", ok },
        { R"({"command": "layer.lock", "layer": 0})", "layer.lock", "Lock requires a boolean value" },
    }, "idle");

    const auto poll = impl->dispatch (parsed (R"({"command": "task.poll", "workspace": 1})"));
    EXPECT_TRUE (poll["data"]["capabilities"].isArray());
    // The timing in a poll is that of workspace 0 even though the payload names workspace 1.
    EXPECT_EQ (static_cast<int> (poll["data"]["timing"]["workspace"]), 0);
    // None of the rows above started a job, so the status word has not moved.
    EXPECT_EQ (impl->statusWord, "idle");
}

TEST_F (WorkflowDispatcherTest, WhileAJobRunsOnlyReadsSelectionsUpdatesAndCancelAreAnswered)
{
    // The job holds a reference to the gate, so the gate has to outlive it. The worker blocks
    // there until release() is called.
    Gate gate;
    // Started directly on the Impl, not by a command, so the test alone decides when the job ends.
    impl->start ("source.list", [&gate] { gate.wait(); return okAnswer ("source.list"); }, 0, true);

    // The last three rows get their own messages and not the busy one, so workspace and target are
    // checked before the running job is considered. Being a read is not enough to be let through:
    // "preset.list" is refused where "scene.status" is answered.
    expectAnswers (*impl, {
        { R"({"command": "timing"})", "timing", busy },
        { R"({"command": "layer.lock", "layer": 0})", "layer.lock", busy },
        { R"({"command": "preset.list"})", "preset.list", busy },
        { R"({"command": "scene.status"})", "scene.status", ok },
        { R"({"command": "layer.selectAll"})", "layer.selectAll", ok },
        { R"({"command": "updates.status"})", "updates.status", ok },
        { R"({"command": "task.poll"})", "task.poll", ok },
        { R"({"command": "timing", "workspace": 0.5})", "timing", badWorkspace },
        { R"({"command": "source.import", "target": "main", "workspace": 1})", "source.import", vedazarMain },
        { R"({"command": "source.edit", "target": "sample"})", "source.edit", badTarget },
    }, "busy");

    const auto polled = impl->dispatch (parsed (R"({"command": "task.poll"})"));
    EXPECT_TRUE (static_cast<bool> (polled["data"]["busy"]));
    EXPECT_EQ (polled["data"]["status"].toString(), "running");

    // The workspace is checked only after cancelling.
    const auto cancelled = impl->dispatch (parsed (R"({"command": "source.cancel", "workspace": 7})"));
    EXPECT_TRUE (static_cast<bool> (cancelled["ok"]));
    EXPECT_EQ (cancelled["command"].toString(), "source.cancel");
    // Cancelling has only raised the flag so far; the job is still waiting at the gate.
    EXPECT_TRUE (impl->cancelFlag.load());

    // The gate has to open before the wait, or the worker could never finish.
    gate.release();
    ASSERT_TRUE (waitForWorker (*impl));
    expectAnswers (*impl, { { R"({"command": "timing"})", "timing", ok } }, "after");
    // The stub ignores the cancel flag and returns an ok answer, so the job counts as completed
    // and not as cancelled.
    EXPECT_EQ (impl->statusWord, "completed");
}

TEST_F (WorkflowDispatcherTest, SceneStatusAnswersItsSlotsAndMorphStatus)
{
    const auto answer = impl->dispatch (parsed (R"({"command": "scene.status", "workspace": 1})"));
    ASSERT_TRUE (static_cast<bool> (answer["ok"]));

    const auto& slots = *answer["data"]["slots"].getArray();
    ASSERT_EQ (slots.size(), 4);

    // Empty slots are listed too, each with its own index, an empty name and "present" false, so a
    // reader can rely on four entries.
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_EQ (static_cast<int> (slots[slot]["slot"]), slot);
        EXPECT_EQ (slots[slot]["name"].toString(), "");
        EXPECT_FALSE (static_cast<bool> (slots[slot]["present"]));
    }

    EXPECT_EQ (static_cast<int> (answer["data"]["morphStatus"]), 0);
}

TEST_F (WorkflowDispatcherTest, AMorphOwnedWorkspaceRefusesSourceLayerAndSynthEdits)
{
    // A morph whose scene pair is not there: the retained take plays.
    auto settings = processor.getRenderSettings();
    // Enabling the morph is enough to make it own the workspace; no scene has been stored here.
    settings.sceneMorph.enabled = true;
    processor.setRenderSettings (settings);

    // "no.such" with an empty layer list gets the morph message, so ownership is checked before
    // both the layers and the command name. "layer.add" names workspace 1, which this morph does
    // not own, and so reaches its engine check. "timing" has a refusal of its own.
    expectAnswers (*impl, {
        { R"({"command": "layer.lock", "layer": 0})", "layer.lock", morphOwned },
        { R"({"command": "synth.patch"})", "synth.patch", morphOwned },
        { R"({"command": "source.import", "add": true})", "source.import", morphOwned },
        { R"({"command": "source.preview", "target": "main"})", "source.preview", morphOwned },
        { R"({"command": "no.such", "layers": []})", "no.such", morphOwned },
        { R"({"command": "layer.add", "workspace": 1, "engine": -1})", "layer.add", engineText() },
        { R"({"command": "timing"})", "timing", "Recall a scene before editing morph-owned duration/tempo" },
    }, "morph-owned");

    const auto zunor = impl->dispatch (parsed (R"({"command": "scene.status", "workspace": 0})"));
    // Only workspace 0 reports the morph, as status 2; workspace 1 keeps the 0 it has without one.
    EXPECT_EQ (static_cast<int> (zunor["data"]["morphStatus"]), 2);
    const auto vedazar = impl->dispatch (parsed (R"({"command": "scene.status", "workspace": 1})"));
    EXPECT_EQ (static_cast<int> (vedazar["data"]["morphStatus"]), 0);
}

TEST_F (WorkflowDispatcherTest, AnAbsentWorkspaceFollowsTheTriggerMode)
{
    // Only the Shepard scene gets a morph. The same payload is then answered differently depending
    // on which workspace it is taken to mean.
    auto scene = processor.snapshotShepardScene();
    scene.sceneMorph.enabled = true;
    processor.commitShepardScene (scene);

    const auto payload = parsed (R"({"command": "layer.lock", "layer": 0})");
    // Getting as far as the missing boolean shows that the workspace without the morph was used.
    EXPECT_EQ (impl->dispatch (payload)["message"].toString(), "Lock requires a boolean value");

    // In trigger mode 3 a payload without a workspace is taken to mean workspace 1, so the morph
    // now blocks it.
    processor.setTriggerMode (3);
    EXPECT_EQ (impl->dispatch (payload)["message"].toString(), morphOwned);
    // The first test sends this same payload and is told that a layer is required. Here the
    // refusal of a main source in workspace 1 comes first, and it also comes before the morph
    // check.
    EXPECT_EQ (impl->dispatch (parsed (R"({"command": "source.link", "target": "main"})"))["message"].toString(), vedazarMain);
}
} // namespace zunor::workflowtest
