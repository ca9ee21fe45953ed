/*
 * Sends JSON payloads through the portal session and checks the answer envelope against the
 * processor's state. The fixture's send returns the answer, from which okOf and messageOf read the
 * verdict and the text. The session decides whether a command goes to a hook, is held back by a
 * running workflow or is carried out on the processor. It also tracks open gestures, which keep an
 * edit batch open on the processor until they end. Sound fingerprints taken before refused
 * commands show that these had no effect.
 */
#include "portal/PortalSessionFixture.h"

#include "workflow/WorkflowResult.h"

#include <future>

namespace zunor::portaltest
{
namespace
{
using Session = PortalSessionTest;

TEST_F (Session, HooklessAgentAndDeviceCommandsAnswerWithTheirHomes)
{
    // No hook is installed yet, so the session answers by itself. The refusal still returns the
    // numeric id, so that the sender can match it to its request.
    const auto agent = send (R"({"command": "agent.status", "id": 7})");
    EXPECT_FALSE (okOf (agent));
    EXPECT_EQ (messageOf (agent), "Local agent settings belong to the standalone application.");
    EXPECT_EQ (static_cast<int> (agent["id"]), 7);

    const auto device = send (R"({"command": "device.settings"})");
    EXPECT_FALSE (okOf (device));
    EXPECT_EQ (messageOf (device), "Choose audio and MIDI devices in your host when using the plug-in.");

    // Records the argument of each hook call. Comparing the whole vector later checks both that
    // the value was true and that the hook ran exactly once.
    std::vector<bool> opened;
    session.deviceSettingsHook = [&opened] (bool open)
    {
        opened.push_back (open);
        auto answer = makeJsonObject();
        answer.getDynamicObject()->setProperty ("midiInputs", juce::Array<juce::var> { "Keys" });
        return answer;
    };
    // The two hooks are treated differently: what the device hook returns is wrapped as data
    // inside the usual envelope, while this result is sent back as it is, so it has no ok property
    // unless the hook sets one.
    session.agentHook = [] (const juce::var& payload)
    {
        auto answer = makeJsonObject();
        answer.getDynamicObject()->setProperty ("echo", payload["command"]);
        return answer;
    };

    const auto hooked = send (R"({"command": "device.settings", "id": "d"})");
    EXPECT_TRUE (okOf (hooked));
    EXPECT_EQ (messageOf (hooked), "Native command applied");
    EXPECT_EQ (hooked["data"]["midiInputs"][0].toString(), "Keys");
    EXPECT_EQ (opened, std::vector<bool> { true }) << "the page's command opens the dialog";

    const auto answered = send (R"({"command": "agent.tokens"})");
    EXPECT_EQ (answered["echo"].toString(), "agent.tokens") << "the hook's answer replaces the envelope";
    EXPECT_FALSE (answered.hasProperty ("ok"));
}

TEST_F (Session, ARunningJobHoldsBackEditsButNotLookingStoppingOrCancelling)
{
    std::promise<void> release;
    // Shared, because a plain std::future can only be moved and would make the lambda that
    // captures it impossible to copy.
    auto released = release.get_future().share();
    const auto started = session.runAgentWorkflow ("agent.export", [released] (ZunorPortalWorkflowCommands::AgentWorkerContext)
    {
        // Keeps the job running until the promise is set. If an assertion ends the test early,
        // destroying the promise also ends this wait, so the worker does not hang.
        released.wait();
        return workflowResult ("agent.export", juce::Result::ok());
    }, true);
    ASSERT_TRUE (isPendingResult (started));
    ASSERT_TRUE (session.isWorkflowBusy());

    // Taken while the job is already running, so that the comparison after the held commands
    // covers those commands alone.
    const auto before = SoundFingerprint::of (processor);
    constexpr auto busyText = "A native workflow is preparing. Wait or cancel it before editing.";

    for (const auto* held : { R"({"command": "play"})", R"({"command": "parameter", "id": "master", "value": -3})",
                              R"({"command": "layer.add", "engine": 1})", R"({"command": "workspace", "value": 1})" })
    {
        const auto answer = send (held);
        EXPECT_FALSE (okOf (answer)) << held;
        EXPECT_EQ (messageOf (answer), busyText) << held;
    }

    EXPECT_EQ (SoundFingerprint::of (processor), before);
    EXPECT_EQ (processor.getTriggerMode(), 0);

    // Compares the text and not the ok flag, since some of these commands are refused for other
    // reasons: no hooks are set in this test, so the device and agent commands cannot succeed.
    for (const auto* passing : { R"({"command": "stop"})", R"({"command": "refresh"})", R"({"command": "task.poll"})",
                                 R"({"command": "midi.status"})", R"({"command": "device.settings"})", R"({"command": "agent.status"})" })
        EXPECT_NE (messageOf (send (passing)), busyText) << passing;

    EXPECT_TRUE (okOf (send (R"({"command": "stop"})")));
    EXPECT_TRUE (okOf (send (R"({"command": "refresh", "id": 3})")));

    release.set_value();
    // The job ends on its own time after the release, so the busy state has to be polled. Play,
    // which was held back above, must then go through.
    ASSERT_TRUE (waitUntil ([this] { return ! session.isWorkflowBusy(); }));
    EXPECT_TRUE (okOf (send (R"({"command": "play"})")));
}

TEST_F (Session, WorkspaceKeepsTheTriggerSourceAndClosesWhatWasOpen)
{
    struct Case
    {
        int mode;
        const char* payload;
        bool ok;
        int after;
    };

    // Modes 0 and 1 belong to workspace 0, modes 2 and 3 to workspace 1, and a switch moves
    // between the partners: 1 becomes 3, 3 becomes 1 and 2 becomes 0. A value that is out of
    // range, fractional or missing leaves the mode as it was.
    for (const auto& c : { Case { 1, R"({"command": "workspace", "value": 1})", true, 3 },
                           Case { 2, R"({"command": "workspace", "value": 0})", true, 0 },
                           Case { 3, R"({"command": "workspace", "value": 0})", true, 1 },
                           Case { 0, R"({"command": "workspace", "value": 2})", false, 0 },
                           Case { 0, R"({"command": "workspace", "value": 0.5})", false, 0 },
                           Case { 1, R"({"command": "workspace"})", false, 1 } })
    {
        // Set for each row, so a row does not depend on the mode the previous one ended in.
        processor.setTriggerMode (c.mode);
        const auto answer = send (c.payload);
        EXPECT_EQ (okOf (answer), c.ok) << c.payload;
        EXPECT_EQ (processor.getTriggerMode(), c.after) << c.payload;

        if (! c.ok)
            EXPECT_EQ (messageOf (answer), "Invalid workspace");
    }

    processor.setTriggerMode (0);
    // Two gestures are opened, one on a parameter and one on a character control, so the workspace
    // switch has more than one thing to close.
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "master", "phase": "begin"})")));
    ASSERT_TRUE (okOf (send (R"({"command": "character", "key": "space", "phase": "begin", "value": 0.25, "workspace": 0})")));
    ASSERT_TRUE (okOf (send (R"({"command": "character", "key": "space", "phase": "change", "value": 0.75, "workspace": 0})")));
    // Read back after the drag moved from 0.25 to 0.75, as the value that must survive the later
    // cancel.
    const auto moved = processor.getParameters().getParameter ("space")->getValue();
    ASSERT_TRUE (session.hasOpenGesture());
    EXPECT_TRUE (processor.isEditBatchOpen());

    ASSERT_TRUE (okOf (send (R"({"command": "workspace", "value": 1})")));
    EXPECT_FALSE (session.hasOpenGesture());
    EXPECT_FALSE (processor.isEditBatchOpen());

    // The dropped drag cannot be cancelled any more: its value stays.
    ASSERT_TRUE (okOf (send (R"({"command": "character", "key": "space", "phase": "cancel", "workspace": 0})")));
    EXPECT_EQ (processor.getParameters().getParameter ("space")->getValue(), moved);
}

TEST_F (Session, TransportCommandsCheckTheirPositions)
{
    struct Case
    {
        int mode;
        const char* payload;
        const char* failure; // null: succeeds
    };

    constexpr auto cueText = "Cueing requires a finite Zunor position";
    constexpr auto startText = "Audition start must be within the zunor";

    // Position 1.0 is the last valid one, and 1.5 is beyond it. Seeking is refused both when the
    // payload names workspace 1 and when mode 2 is active. The start position is checked in mode 0
    // but not in mode 2, where 1.5 is accepted. Undo and redo in workspace 1 answer with success
    // although no edit was sent before them.
    for (const auto& c : { Case { 0, R"({"command": "trigger", "value": 4})", "Invalid native MIDI/transport mode" },
                           Case { 0, R"({"command": "trigger", "value": 1.5})", "Invalid native MIDI/transport mode" },
                           Case { 0, R"({"command": "trigger", "value": "1"})", "Invalid native MIDI/transport mode" },
                           Case { 0, R"({"command": "seek", "value": 0.5, "workspace": 1})", cueText },
                           Case { 2, R"({"command": "seek", "value": 0.5})", cueText },
                           Case { 0, R"({"command": "seek", "value": 1.5})", cueText },
                           Case { 0, R"({"command": "seek"})", cueText },
                           Case { 0, R"({"command": "seek", "value": 1.0})", nullptr },
                           Case { 0, R"({"command": "play", "start": 1.5})", startText },
                           Case { 0, R"({"command": "play", "start": "0.2"})", startText },
                           Case { 0, R"({"command": "play", "start": 0.25})", nullptr },
                           Case { 2, R"({"command": "play", "start": 1.5})", nullptr },
                           Case { 0, R"({"command": "undo", "workspace": 1})", nullptr },
                           Case { 0, R"({"command": "redo", "workspace": 1})", nullptr } })
    {
        processor.setTriggerMode (c.mode);
        const auto answer = send (c.payload);
        EXPECT_EQ (okOf (answer), c.failure == nullptr) << c.payload;
        EXPECT_EQ (messageOf (answer), c.failure != nullptr ? c.failure : "Native command applied") << c.payload;
    }

    processor.setTriggerMode (0);
    EXPECT_TRUE (okOf (send (R"({"command": "trigger", "value": 3})")));
    EXPECT_EQ (processor.getTriggerMode(), 3) << "trigger 3 is the Vedazar workspace";

    // The trigger command above left mode 3, so mode 0 is restored before the start position is
    // tested.
    processor.setTriggerMode (0);
    ASSERT_TRUE (okOf (send (R"({"command": "play", "start": 0.25})")));
    EXPECT_FLOAT_EQ (processor.getAuditionStart(), 0.25f);
    EXPECT_TRUE (okOf (send (R"({"command": "play"})"))) << "without a start the stored audition start plays";
}

TEST_F (Session, UnknownCommandsChangeNothingAndCarryTheirId)
{
    const auto before = SoundFingerprint::of (processor);

    // Three ways to miss a command: an unknown word, no command at all, and a known name with a
    // capital letter, which shows that names are matched by case.
    for (const auto* payload : { R"({"command": "fly", "id": "x-1"})", R"({"id": "x-1"})", R"({"command": "Refresh", "id": "x-1"})" })
    {
        const auto answer = send (payload);
        EXPECT_FALSE (okOf (answer));
        EXPECT_EQ (messageOf (answer), "Native binding pending for this workflow; no mock action applied");
        EXPECT_EQ (answer["id"].toString(), "x-1");
    }

    // Macro 7 is outside 0 to 5, so the performance commands refuse it. The fingerprint below
    // covers this command as well as the three unknown ones.
    const auto performance = send (R"({"command": "performance.macro", "id": 4, "macro": 7, "value": 0.5})");
    EXPECT_FALSE (okOf (performance)) << "a refused performance command changes nothing";
    EXPECT_EQ (static_cast<int> (performance["id"]), 4);
    EXPECT_EQ (SoundFingerprint::of (processor), before);

    const auto refreshed = send (R"({"command": "refresh", "id": 9})");
    auto* object = refreshed.getDynamicObject();
    ASSERT_NE (object, nullptr);
    juce::StringArray keys;

    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());

    // One comparison covers the names, their order and the absence of any additional property such
    // as data.
    EXPECT_EQ (keys.joinIntoString (","), "command,id,ok,message");
}

TEST_F (Session, OneKeyOpensOneBatchAndEndingItClosesIt)
{
    // Begins the same key twice on purpose. Begins are not counted, so the single end below has to
    // close both the gesture and the batch.
    session.beginGesture ("@volume:r:master", false);
    session.beginGesture ("@volume:r:master", false);
    EXPECT_TRUE (session.hasOpenGesture());
    EXPECT_TRUE (processor.isEditBatchOpen());

    // Ending a key that was not begun must leave the open gesture alone.
    session.endGesture ("@unknown");
    EXPECT_TRUE (session.hasOpenGesture());

    session.endGesture ("@volume:r:master");
    EXPECT_FALSE (session.hasOpenGesture());
    EXPECT_FALSE (processor.isEditBatchOpen()) << "a second begin opened no second batch";

    session.beginGesture ("@groupTune", true);
    session.beginGesture ("s1.gain", true);
    EXPECT_TRUE (processor.isEditBatchOpen());
    // Closing the editor has to end both gestures, although neither key was ended by name;
    // otherwise the batch would stay open.
    session.editorClosed();
    EXPECT_FALSE (session.hasOpenGesture());
    EXPECT_FALSE (processor.isEditBatchOpen());
}
} // namespace
} // namespace zunor::portaltest
