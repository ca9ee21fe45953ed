/*
 * Sends JSON commands to the native performance command handler and compares each answer's message
 * with the state left in the processor. The tests share the fixture's processor and commands, and
 * reach them through run, which takes either a complete payload or a command name, a workspace and
 * the remaining keys. An accepted command answers with the text in applied, a refused one with a
 * message of its own. Digests taken around a command show whether the sound changed. Commands
 * within a test run in sequence on one processor, so later steps rely on what earlier ones stored.
 */
#include "portal/PerformanceTestFixture.h"

#include <functional>
#include <thread>

namespace zunor::performancetest
{
namespace
{
using PerformanceCommandsTest = PerformanceTest;

// The count is in pieces, not bytes: a three-byte UTF-8 character repeated 16 times gives 16
// characters but 48 bytes. The name limit tests depend on that difference. A count of zero gives
// an empty string.
juce::String repeated (const char* piece, int times)
{
    juce::String text;

    for (int i = 0; i < times; ++i)
        text << juce::String::fromUTF8 (piece);

    return text;
}
} // namespace

TEST_F (PerformanceCommandsTest, TheFrameChecksThreadPayloadNameAndWorkspaceFirst)
{
    juce::var offThread;
    // The join comes before the answer is read, so the captured variable is no longer being
    // written when the checks below look at it.
    std::thread ([&] { offThread = commands.command (parsed (R"({"command": "midi.status", "id": 4})")); }).join();
    EXPECT_EQ (offThread["message"].toString(), "Native performance commands require the message thread");
    EXPECT_FALSE (static_cast<bool> (offThread["ok"]));

    struct Case
    {
        const char* payload;
        const char* message;
    };

    // Wrong types must be refused, not converted: 0.5 may not be cut down to workspace 0, nor the
    // string "1" read as 1, nor the number 1 taken as true. The last row names no workspace and
    // still gets as far as the boolean check, so leaving the workspace out is not an error in
    // itself.
    const Case cases[] {
        { R"([1])", "Send an object payload" },
        { R"({"command": "midi.nothing"})", "Unknown native performance command" },
        { R"({"command": 7})", "Unknown native performance command" },
        { R"({"command": "performance.enable", "workspace": 0.5, "enabled": true})", "Choose native workspace 0 or 1" },
        { R"({"command": "performance.enable", "workspace": -1, "enabled": true})", "Choose native workspace 0 or 1" },
        { R"({"command": "performance.enable", "workspace": "1", "enabled": true})", "Choose native workspace 0 or 1" },
        { R"({"command": "performance.enable", "enabled": 1})", "Performance enabled must be boolean" },
    };

    for (const auto& c : cases)
    {
        // Taken anew for each payload, so that a row that does change the sound fails by itself
        // and does not make the following rows fail too.
        const auto before = digestOf (processor, 0);
        const auto answer = run (c.payload);
        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
        EXPECT_FALSE (static_cast<bool> (answer["ok"])) << c.payload;
        EXPECT_FALSE (answer.getDynamicObject()->hasProperty ("data")) << c.payload;
        EXPECT_EQ (digestOf (processor, 0), before) << c.payload;
    }

    // The envelope echoes command and id, in order.
    const auto answer = run (R"({"command": "performance.enable", "id": "a7", "enabled": true, "workspace": 0})");
    const auto& names = answer.getDynamicObject()->getProperties();
    // Asserted before the names are read by index. The count also rules out an additional data
    // property on a plain edit.
    ASSERT_EQ (names.size(), 4);
    EXPECT_EQ (names.getName (0).toString(), "command");
    EXPECT_EQ (names.getName (1).toString(), "id");
    EXPECT_EQ (answer["id"].toString(), "a7");
    EXPECT_EQ (answer["message"].toString(), applied);
    EXPECT_TRUE (processor.getRenderSettings().performance.enabled);
}

TEST_F (PerformanceCommandsTest, AnActiveMorphRefusesAllButVariationSetupAndMidi)
{
    // This is a copy, so the flag takes effect once it is handed back with setRenderSettings. It
    // marks workspace 0 as morphing, and the checks below depend on that.
    auto settings = processor.getRenderSettings();
    settings.sceneMorph.enabled = true;
    processor.setRenderSettings (settings);
    const auto morph = "Recall a scene before editing morph-owned performance, variation or Pulse controls";

    // The same keys go to each of these commands, although they don't suit most of them.
    // performance.macro gets neither macro nor value here, which would otherwise bring its range
    // message, so the morph refusal has to come before the keys are checked.
    for (const auto* name : { "performance.enable", "performance.macro", "performance.snapshot.recall", "variation.apply",
                              "pulse.reset", "pulse.regions" })
        EXPECT_EQ (run (name, 0, R"("enabled": true)")["message"].toString(), morph) << name;

    EXPECT_EQ (run ("variation.configure", 0, R"("protect": 4)")["message"].toString(), applied);
    EXPECT_EQ (run (R"({"command": "midi.status"})")["message"].toString(), applied);

    // The other workspace is not morphing.
    EXPECT_EQ (run ("performance.enable", 1, R"("enabled": true)")["message"].toString(), applied);
}

TEST_F (PerformanceCommandsTest, MidiLearnMapsAndReportsThroughTheBridge)
{
    // Held by reference, so reads after a command see the bridge's current state and can be
    // compared with what the answer reported.
    const auto& bridge = processor.getAutomationBridge();
    const auto id = automationCatalog().front().id;
    const auto other = automationCatalog()[1].id;

    const auto learning = run (R"({"command": "midi.learn", "parameterId": ""})");
    ASSERT_EQ (learning["message"].toString(), applied);
    // The target index has three kinds of value: -2 while learning waits for a control to be
    // moved, -1 when nothing is being learned, and otherwise the parameter's position in the
    // catalog. Arming the first catalog entry therefore reports 0 further down.
    EXPECT_EQ (static_cast<int> (learning["data"]["targetIndex"]), -2);
    EXPECT_EQ (learning["data"]["targetId"].toString(), "");
    EXPECT_EQ (learning["data"]["status"].toString(), "Move a sound control, then a MIDI knob.");
    EXPECT_EQ (learning["data"]["mappings"].getArray()->size(), 0);

    const auto armed = run ("{\"command\": \"midi.learn\", \"parameterId\": \"" + id + "\"}");
    EXPECT_EQ (static_cast<int> (armed["data"]["targetIndex"]), 0);
    EXPECT_EQ (armed["data"]["targetId"].toString(), id);
    EXPECT_EQ (run (R"({"command": "midi.cancel"})")["data"]["targetIndex"], juce::var (-1));
    // Read from the bridge itself, so that cancelling is shown to clear the real target and not
    // just the reported one.
    EXPECT_EQ (bridge.learnTarget.load(), -1);

    const auto channelText = typeset ("Choose MIDI channel 1{-}16 and CC 0{-}119 except sustain CC64");

    struct Case
    {
        juce::String keys;
        juce::String message;
    };

    // The first two rows carry a valid channel and CC, so the parameter ID alone can be at fault.
    // The others use a real ID and break one number at a time: CC 64 lies inside 0 to 119 but is
    // reserved for sustain, 17 and 120 are one past the end, 1.5 is not whole, and a missing
    // channel gets no default.
    const Case refusals[] {
        { R"("parameterId": "no.such", "channel": 1, "cc": 1)", "Choose an existing native host parameter ID" },
        { R"("channel": 1, "cc": 1)", "Choose an existing native host parameter ID" },
        { "\"parameterId\": \"" + id + "\", \"channel\": 1, \"cc\": 64", channelText },
        { "\"parameterId\": \"" + id + "\", \"channel\": 17, \"cc\": 1", channelText },
        { "\"parameterId\": \"" + id + "\", \"channel\": 1, \"cc\": 120", channelText },
        { "\"parameterId\": \"" + id + "\", \"channel\": 1.5, \"cc\": 1", channelText },
        { "\"parameterId\": \"" + id + "\", \"cc\": 1", channelText },
    };

    for (const auto& c : refusals)
    {
        const auto answer = run ("{\"command\": \"midi.map\", " + c.keys + "}");
        EXPECT_EQ (answer["message"].toString(), c.message) << c.keys;
        EXPECT_FALSE (answer.getDynamicObject()->hasProperty ("data")) << c.keys;
    }

    // The written map has no children, so none of the refused requests left a mapping behind.
    EXPECT_EQ (bridge.writeMidiMap().getNumChildren(), 0);

    // A second mapping of the same parameter replaces the first.
    ASSERT_EQ (run ("{\"command\": \"midi.map\", \"parameterId\": \"" + id + "\", \"channel\": 2, \"cc\": 10}")["message"].toString(), applied);
    ASSERT_EQ (run ("{\"command\": \"midi.map\", \"parameterId\": \"" + other + "\", \"channel\": 3, \"cc\": 11}")["message"].toString(), applied);
    const auto mapped = run ("{\"command\": \"midi.map\", \"parameterId\": \"" + id + "\", \"channel\": 16, \"cc\": 63}");
    ASSERT_EQ (mapped["message"].toString(), applied);

    // This refers to the array inside mapped, which has to stay alive while the entries are read.
    const auto& mappings = *mapped["data"]["mappings"].getArray();
    ASSERT_EQ (mappings.size(), 2);
    // Picks the entry by its ID, so the test does not depend on the order in which mappings are
    // listed.
    const auto& mine = mappings[0]["parameterId"].toString() == id ? mappings[0] : mappings[1];
    EXPECT_EQ (static_cast<int> (mine["channel"]), 16);
    EXPECT_EQ (static_cast<int> (mine["cc"]), 63);
    EXPECT_EQ (mine["assignment"].toString(), "Channel 16 / CC 63");

    // Unmapping removes the one entry for this ID and leaves the other parameter's mapping, hence
    // a size of 1. Clearing then takes that one as well.
    EXPECT_EQ (run ("{\"command\": \"midi.unmap\", \"parameterId\": \"" + id + "\"}")["data"]["mappings"].getArray()->size(), 1);
    EXPECT_EQ (run (R"({"command": "midi.clear"})")["data"]["mappings"].getArray()->size(), 0);
}

// Each edit applies, is one undo step under its label (Zunor) or one history
// step without a render (Vedazar); each refusal leaves the sound as it was.
TEST_F (PerformanceCommandsTest, PerformanceEditsApplyAsOneStepOrChangeNothing)
{
    using Check = std::function<bool (const PerformanceSettings&)>;

    // An accepted row has an empty message, an undo label and a check. A refused row has a
    // message, a null label and an empty check, which must not be called because an empty
    // std::function throws.
    struct Case
    {
        const char* command;
        // The JSON keys without braces; run adds the command and the workspace around them.
        juce::String keys;
        juce::String message; // empty: applied
        const char* label;
        // Shares its name with the fixture's success text. In the loop c.applied is this check,
        // and plain applied is the text.
        Check applied;
    };

    const auto macroText = typeset ("Choose macro 0{-}5 and value 0{-}1");
    const auto slotText = typeset ("Choose macro 0{-}5 and mapping slot 0{-}15");
    const auto groupText = typeset ("Choose group 0{-}4, gain {minus}60{...}24 dB and boolean mute/solo");
    const auto nameText = typeset ("Group name must be 1{-}47 UTF-8 bytes");
    const auto memberText = typeset ("Choose layers and group {minus}1 (none) or 0{-}4");
    const auto targetText = "Choose a native destination and layer/group target";
    const auto endpointsText = "Mapping endpoints must use the native destination range and units";
    const auto midiText = "Choose valid native MIDI root, bend range, expression macros and Gate/One-shot/Latch mode";

    // Row order matters, because accepted edits stay in place for the rows after them: the removal
    // of macro 1, slot 3 needs the route written earlier. Most refusals sit just past a limit,
    // such as macro 6, destination 18 or gain 25. Layer masks hold one bit per layer, so 6, binary
    // 110, puts layers 1 and 2 in the group and leaves layer 0 at -1.
    const Case cases[] {
        { "performance.macro", R"("macro": 2, "value": 0.75)", {}, "Edit performance macro",
          [] (const PerformanceSettings& p) { return p.macros[2] == 0.75f; } },
        { "performance.macro", R"("macro": 2)", macroText, nullptr, {} },
        { "performance.macro", R"("macro": "1", "value": 0.5)", macroText, nullptr, {} },
        { "performance.macro", R"("macro": 1.5, "value": 0.5)", macroText, nullptr, {} },
        { "performance.macro", R"("macro": 6, "value": 0.5)", macroText, nullptr, {} },
        { "performance.macro", R"("macro": 1, "value": 1.01)", macroText, nullptr, {} },
        { "performance.route", R"("macro": 1, "slot": 3, "destination": 17, "low": -3, "high": 6)", {}, "Edit macro mapping",
          [] (const PerformanceSettings& p)
          {
              // The keys name no layer or group, yet destination 17 is accepted with layers 0 and
              // group -1, while destination 3 without a target is refused below. Performance must
              // also be enabled here, though no earlier row sent performance.enable.
              const auto& r = p.routes[1][3];
              return p.enabled && r.on && r.destination == 17 && r.layers == 0 && r.group == -1 && r.low == -3.0f && r.high == 6.0f;
          } },
        { "performance.route", R"("macro": 0, "slot": 0, "destination": 2, "layerMask": 5, "enabled": false, "low": 0, "high": 1)", {},
          "Edit macro mapping", [] (const PerformanceSettings& p) { return ! p.routes[0][0].on && p.routes[0][0].layers == 5; } },
        { "performance.route", R"("macro": 0, "slot": 1, "destination": 3, "low": 0, "high": 1)",
          "Choose at least one layer or a named group", nullptr, {} },
        { "performance.route", R"("macro": 0, "slot": 1, "destination": 0, "layerMask": 1, "low": -70, "high": 0)", endpointsText, nullptr, {} },
        { "performance.route", R"("macro": 0, "slot": 1, "destination": 0, "layerMask": 1, "low": 0)", endpointsText, nullptr, {} },
        { "performance.route", R"("macro": 0, "slot": 1, "destination": 18, "layerMask": 1, "low": 0, "high": 1)", targetText, nullptr, {} },
        { "performance.route", R"("macro": 0, "slot": 1, "destination": 1, "group": 5, "low": 0, "high": 1)", targetText, nullptr, {} },
        { "performance.route", R"("macro": 0, "slot": 1, "destination": 1, "layerMask": 1, "enabled": 1, "low": 0, "high": 1)", targetText, nullptr, {} },
        { "performance.route", R"("macro": 0, "slot": 16, "destination": 1, "layerMask": 1, "low": 0, "high": 1)", slotText, nullptr, {} },
        { "performance.removeRoute", R"("macro": 1, "slot": 3)", {}, "Remove macro mapping",
          [] (const PerformanceSettings& p)
          {
              // Removal puts the slot back to these resting values, not just switched off, so
              // nothing of the old destination or range remains.
              const auto& r = p.routes[1][3];
              return ! r.on && r.layers == 0 && r.group == -1 && r.destination == 0 && r.low == -12.0f && r.high == 0.0f;
          } },
        { "performance.removeRoute", R"("macro": 1)", slotText, nullptr, {} },
        { "performance.group", "\"group\": 2, \"gainDb\": -6, \"mute\": true, \"name\": \"" + repeated ("a", 47) + "\"", {},
          "Edit named group",
          [] (const PerformanceSettings& p)
          {
              // The 47 ASCII letters are 47 bytes, exactly the limit, and must be stored uncut.
              // The next row sends 16 euro signs, just 16 characters but 48 bytes, and is refused
              // because the limit counts bytes.
              return p.groups[2].gain == -6.0f && p.groups[2].mute && juce::String (p.groups[2].name.data()).length() == 47;
          } },
        { "performance.group", "\"group\": 1, \"name\": \"" + repeated ("\xe2\x82\xac", 16) + "\"", nameText, nullptr, {} },
        { "performance.group", R"("group": 1, "name": "")", nameText, nullptr, {} },
        { "performance.group", R"("group": 1, "name": 4)", nameText, nullptr, {} },
        { "performance.group", R"("group": 1, "gainDb": 25)", groupText, nullptr, {} },
        { "performance.group", R"("group": 5)", groupText, nullptr, {} },
        { "performance.group", R"("group": 1, "solo": "on")", groupText, nullptr, {} },
        { "performance.membership", R"("group": 3, "layerMask": 6)", {}, "Assign layer group",
          [] (const PerformanceSettings& p) { return p.membership[1] == 3 && p.membership[2] == 3 && p.membership[0] == -1; } },
        { "performance.membership", R"("group": 3, "layerMask": 0)", memberText, nullptr, {} },
        { "performance.membership", R"("group": -2, "layerMask": 1)", memberText, nullptr, {} },
        { "performance.midi", R"("rootNote": 48, "mode": 2, "bendEnabled": true, "wheelMacro": 5)", {}, "Edit MIDI performance",
          [] (const PerformanceSettings& p) { return p.root == 48 && p.mode == 2 && p.bendOn && p.wheel == 5 && p.pressure == -1; } },
        { "performance.midi", R"("rootNote": 128)", midiText, nullptr, {} },
        { "performance.midi", R"("bendRange": 25)", midiText, nullptr, {} },
        { "performance.midi", R"("bendEnabled": 1)", midiText, nullptr, {} },
        { "performance.enable", R"("enabled": false)", {}, "Enable performance",
          [] (const PerformanceSettings& p) { return ! p.enabled; } },
    };

    // The whole table runs once per workspace, with the same edits and refusals expected in both.
    // They differ in how undo, redo and rendering are observed.
    for (const auto workspace : { 0, 1 })
    {
        for (const auto& c : cases)
        {
            const auto what = juce::String (c.command) + " " + c.keys + " in " + juce::String (workspace);
            // The digest and the generation have to be read before the command runs, as they are
            // the baseline for the refusal, undo and render checks.
            const auto before = digestOf (processor, workspace);
            const auto generation = requestedGeneration (processor);
            const auto answer = run (c.command, workspace, c.keys);

            // Refused rows end here, before the label and the check that they leave unset would be
            // used.
            if (c.message.isNotEmpty())
            {
                EXPECT_EQ (answer["message"].toString(), c.message) << what;
                EXPECT_EQ (digestOf (processor, workspace), before) << what;
                continue;
            }

            // Stops the test on failure, because the undo further down would otherwise take back
            // an earlier row's edit and give misleading results.
            ASSERT_EQ (answer["message"].toString(), applied) << what;
            EXPECT_FALSE (answer.getDynamicObject()->hasProperty ("data")) << what;
            EXPECT_TRUE (c.applied (commands.workspaceSettings (workspace).performance)) << what;

            if (workspace == 0)
            {
                // The label has to be read before the undo below, while this edit is still the
                // latest step.
                EXPECT_EQ (processor.getUndoLabel(), c.label) << what;
                EXPECT_GT (requestedGeneration (processor), generation) << what;
            }
            else
            {
                // An edit in workspace 1 must not ask for a new render, so the requested
                // generation stays equal, whereas in workspace 0 it has to grow.
                EXPECT_EQ (requestedGeneration (processor), generation) << what;
            }

            // One undo must lead straight back to the earlier digest; an edit recorded as two
            // steps would stop halfway and fail. The redo must then restore this digest, which
            // also leaves the edit in place for later rows.
            const auto after = digestOf (processor, workspace);
            undoOnce (workspace);
            EXPECT_EQ (digestOf (processor, workspace), before) << what;

            // The workspace 1 call gives no result that is checked here, so the digest comparison
            // after it is what proves the redo worked.
            if (workspace == 1)
                processor.undoRedoShepardScene (true);
            else
                EXPECT_TRUE (processor.redo().wasOk());

            EXPECT_EQ (digestOf (processor, workspace), after) << what;
        }
    }
}

TEST_F (PerformanceCommandsTest, SnapshotsStoreRecallAndClear)
{
    const auto slotText = typeset ("Choose snapshot slot 0{-}7, or {minus}1 for Manual recall");

    ASSERT_EQ (run ("performance.macro", 0, R"("macro": 0, "value": 0.25)")["message"].toString(), applied);
    ASSERT_EQ (run ("performance.snapshot.store", 0, R"("slot": 2)")["message"].toString(), applied);
    EXPECT_EQ (processor.getUndoLabel(), "Performance snapshot");

    // A copy of the settings at this moment. It has to be fetched again after later commands, or
    // the checks would look at old values.
    auto performance = processor.getRenderSettings().performance;
    EXPECT_TRUE (performance.snapshots[2].on);
    // Stored without a name, the slot gets a default that counts from one, so slot 2 becomes
    // "Performance 3".
    EXPECT_EQ (juce::String (performance.snapshots[2].name.data()), "Performance 3");
    EXPECT_FLOAT_EQ (performance.snapshots[2].macros[0], 0.25f);

    // Moves the macro away from the stored 0.25, so that finding 0.25 again after the recall can
    // come only from the snapshot.
    ASSERT_EQ (run ("performance.macro", 0, R"("macro": 0, "value": 0.9)")["message"].toString(), applied);
    ASSERT_EQ (run ("performance.snapshot.recall", 0, R"("slot": 2)")["message"].toString(), applied);
    performance = processor.getRenderSettings().performance;
    // The active snapshot is kept as slot plus one, so slot 2 reads as 3, and 0 stands for Manual.
    EXPECT_EQ (performance.snapshot, 3);
    EXPECT_FLOAT_EQ (performance.macros[0], 0.25f);

    struct Case
    {
        const char* command;
        juce::String keys;
        juce::String message;
    };

    // Slot -1 means Manual and is valid for recall but not for store. Slot 5 is in range but holds
    // nothing, so it gets a message of its own. The 48-byte name is one byte too long.
    const Case refusals[] {
        { "performance.snapshot.store", R"("slot": -1)", slotText },
        { "performance.snapshot.clear", R"("slot": 8)", slotText },
        { "performance.snapshot.recall", R"("slot": -2)", slotText },
        { "performance.snapshot.recall", R"("slot": 5)", "Store a performance in this slot before recalling it" },
        { "performance.snapshot.store", "\"slot\": 1, \"name\": \"" + repeated ("n", 48) + "\"", "Snapshot name exceeds 47 UTF-8 bytes" },
    };

    for (const auto& c : refusals)
    {
        const auto before = digestOf (processor, 0);
        EXPECT_EQ (run (c.command, 0, c.keys)["message"].toString(), c.message) << c.keys;
        EXPECT_EQ (digestOf (processor, 0), before) << c.keys;
    }

    // Manual recall always works; clearing the active slot keeps its values live.
    ASSERT_EQ (run ("performance.snapshot.recall", 0, R"("slot": -1)")["message"].toString(), applied);
    EXPECT_EQ (processor.getRenderSettings().performance.snapshot, 0);
    // The manual recall left no slot active, so slot 2 is recalled again; otherwise the clear
    // below would not be acting on the active slot.
    ASSERT_EQ (run ("performance.snapshot.recall", 0, R"("slot": 2)")["message"].toString(), applied);
    ASSERT_EQ (run ("performance.snapshot.clear", 0, R"("slot": 2)")["message"].toString(), applied);
    performance = processor.getRenderSettings().performance;
    EXPECT_FALSE (performance.snapshots[2].on);
    EXPECT_EQ (performance.snapshot, 0);
    EXPECT_FLOAT_EQ (performance.macros[0], 0.25f);
    // Nothing was stored in workspace 1 during this test, so manual recall cannot depend on a
    // filled slot.
    EXPECT_EQ (run ("performance.snapshot.recall", 1, R"("slot": -1)")["message"].toString(), applied);
}
} // namespace zunor::performancetest
