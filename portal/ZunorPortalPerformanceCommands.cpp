/*
 * Turns one payload from the page into a change of the MIDI map or of a workspace's settings, and
 * wraps the result in an answer. `command` checks thread, payload and name, picks the workspace,
 * and hands over to a body chosen by name prefix; the body's failure sentence or data then goes
 * through `envelope`. The performance and snapshot bodies check the fields they use before they
 * build an edit, so a refusal there reaches no settings. Their edits are lambdas over the
 * performance settings, run later through `applyEdit`, while the values read beforehand come from
 * a copy. MIDI commands skip workspaces and work on the processor's automation bridge.
 */
#include "portal/ZunorPortalPerformanceCommands.h"

#include "portal/PerformanceCommandText.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/AutomationCatalog.h"
#include "workflow/WorkspaceEditCommit.h"

#include <juce_events/juce_events.h>

#include <algorithm>

using namespace zunor::performance;

namespace
{
constexpr const char* appliedText = "Native performance command applied";
constexpr const char* wrongThreadText = "Native performance commands require the message thread";
constexpr const char* notObjectText = "Send an object payload";
constexpr const char* unknownText = "Unknown native performance command";
constexpr const char* workspaceText = "Choose native workspace 0 or 1";
constexpr const char* morphText = "Recall a scene before editing morph-owned performance, variation or Pulse controls";
constexpr const char* parameterText = "Choose an existing native host parameter ID";
constexpr const char* mappingRejectedText = "Native MIDI mapping rejected the assignment";
constexpr const char* enabledText = "Performance enabled must be boolean";
constexpr const char* destinationText = "Choose a native destination and layer/group target";
constexpr const char* endpointsText = "Mapping endpoints must use the native destination range and units";
constexpr const char* noTargetText = "Choose at least one layer or a named group";
constexpr const char* emptySlotText = "Store a performance in this slot before recalling it";

constexpr int reservedController = 64;
// Controllers 120 to 127 are channel mode messages in MIDI, so they stay out of the mappable
// range.
constexpr int largestController = 119;
// Counted in UTF-8 bytes without the terminator, not in characters: 23 letters of two bytes each
// fit (46), 24 do not (48).
constexpr int longestNameBytes = 47;

const juce::Identifier midiMapChild ("CC");

// An empty `failure` is what marks success, so a refusal must carry a non-empty sentence.
// `command` and `id` are echoed, the id with the type it was sent in, so that the page can match
// answers to requests; a payload that is no object gets an empty command and a void id.
juce::var envelope (const juce::var& payload, const juce::String& failure, const juce::var& data)
{
    auto answer = zunor::makeJsonObject();
    auto* object = answer.getDynamicObject();
    const auto* sent = payload.getDynamicObject();
    object->setProperty ("command", sent != nullptr ? payload["command"].toString() : juce::String());
    object->setProperty ("id", sent != nullptr ? payload["id"] : juce::var());
    object->setProperty ("ok", failure.isEmpty());
    object->setProperty ("message", failure.isEmpty() ? juce::String (appliedText) : failure);

    // Void data leaves the key out altogether, and a failed command sends no data even if its body
    // supplied some.
    if (failure.isEmpty() && ! data.isVoid())
        object->setProperty ("data", data);

    return answer;
}

bool isNameWithinLimit (const juce::var& name)
{
    return name.isString() && name.toString().getNumBytesAsUTF8() <= static_cast<size_t> (longestNameBytes);
}

using Edit = std::function<void (zunor::PerformanceSettings&)>;

// Lifts a change of the performance part to an edit of the whole render settings, the form
// `applyEdit` takes. The change is moved into the returned function, so it must own what it
// captures and not refer to a caller's locals.
zunor::WorkspaceEdit performanceEdit (Edit change)
{
    return [change = std::move (change)] (zunor::RenderSettings& settings) { change (settings.performance); };
}
} // namespace

ZunorPortalPerformanceCommands::ZunorPortalPerformanceCommands (ZunorAudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

const juce::StringArray& ZunorPortalPerformanceCommands::commandNames()
{
    // A name missing here is refused before a body sees it. A "performance." name that is listed
    // but has no branch of its own in `performanceCommand` would run as "performance.midi", the
    // last case there, so add the name and its branch together.
    static const juce::StringArray names {
        "midi.learn", "midi.cancel", "midi.unmap", "midi.map", "midi.clear", "midi.status",
        "performance.enable", "performance.macro", "performance.route", "performance.removeRoute",
        "performance.group", "performance.membership", "performance.snapshot.store",
        "performance.snapshot.recall", "performance.snapshot.clear", "performance.midi",
        "variation.configure", "variation.apply", "pulse.pattern", "pulse.editStep", "pulse.reset", "pulse.regions"
    };

    return names;
}

bool ZunorPortalPerformanceCommands::isKnownCommand (const juce::String& name)
{
    // The comparison is case-sensitive: "Midi.learn" is unknown.
    return commandNames().contains (name);
}

zunor::RenderSettings ZunorPortalPerformanceCommands::workspaceSettings (int workspace) const
{
    // The result is a copy; edits applied later do not show in it.
    return zunor::workspaceSettingsOf (processor, workspace);
}

void ZunorPortalPerformanceCommands::applyEdit (int workspace, const juce::String& undoLabel,
                                                const zunor::WorkspaceEdit& edit)
{
    zunor::applyWorkspaceEdit (processor, workspace, undoLabel, edit);
}

juce::var ZunorPortalPerformanceCommands::command (const juce::var& payload)
{
    // Comes before any access to the processor; the refusal itself reads only the payload. It also
    // refuses when no message manager exists.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return envelope (payload, wrongThreadText, {});

    if (payload.getDynamicObject() == nullptr)
        return envelope (payload, notObjectText, {});

    const auto name = payload["command"].toString();

    // `toString` would turn a number into text as well, so the type is tested besides the name.
    if (! payload["command"].isString() || ! isKnownCommand (name))
        return envelope (payload, unknownText, {});

    Outcome outcome;

    // MIDI commands neither read a workspace nor stop for a scene morph, as mappings belong to the
    // whole processor.
    if (name.startsWith ("midi."))
    {
        outcome = midiCommand (payload, name);
    }
    else
    {
        // Without a "workspace" key the trigger mode decides: mode 1 gives workspace 0, modes 2
        // and up give workspace 1.
        int workspace = processor.getTriggerMode() >= 2 ? 1 : 0;

        // A key that is present but invalid is refused instead of falling back to the trigger
        // mode, so an edit cannot land in a workspace the page did not mean.
        if (hasKey (payload, "workspace"))
        {
            const auto read = zunor::readPayloadInt (payload, "workspace", 0, 1, 0, true);

            if (! read.has_value())
                return envelope (payload, workspaceText, {});

            workspace = *read;
        }

        const auto settings = workspaceSettings (workspace);

        // Tested on the chosen workspace only, so a morph in one does not block edits of the
        // other. Snapshot recall is held back too; only the variation request can still be
        // configured.
        if (settings.sceneMorph.enabled && name != "variation.configure")
            return envelope (payload, morphText, {});

        // The snapshot prefix must be tested before the final branch, which takes all remaining
        // names and would treat a snapshot command as "performance.midi".
        if (name.startsWith ("variation."))
            outcome = variationCommand (payload, name, workspace);
        else if (name.startsWith ("pulse."))
            outcome = pulseCommand (payload, name, workspace);
        else if (name.startsWith ("performance.snapshot."))
            outcome = snapshotCommand (payload, name, workspace);
        else
            outcome = performanceCommand (payload, name, workspace);
    }

    return envelope (payload, outcome.failure, outcome.data);
}

//==============================================================================
ZunorPortalPerformanceCommands::Outcome ZunorPortalPerformanceCommands::midiCommand (const juce::var& payload,
                                                                                    const juce::String& name)
{
    // Whatever succeeds below, "midi.status" included, answers with the learning status, so the
    // page sees the effect without asking again.
    auto& bridge = processor.getAutomationBridge();

    if (name == "midi.cancel")
    {
        bridge.learnTarget.store (-1);
    }
    else if (name == "midi.clear")
    {
        bridge.clearAllMappings();
    }
    else if (name != "midi.status")
    {
        const auto& sent = payload["parameterId"];
        const auto id = sent.isVoid() ? juce::String() : sent.toString();
        // Only "midi.learn" may leave the parameter out; it then arms with an empty id. Unmap and
        // map need an id the bridge can find.
        const auto anyControl = name == "midi.learn" && id.isEmpty();

        if (! anyControl && bridge.indexOfParameter (id) < 0)
            return { parameterText, {} };

        if (name == "midi.learn")
        {
            bridge.armLearn (id);
        }
        else if (name == "midi.unmap")
        {
            bridge.forgetMapping (id);
        }
        else
        {
            const auto channel = zunor::readPayloadInt (payload, "channel", 1, 16, 0, true);
            const auto controller = zunor::readPayloadInt (payload, "cc", 0, largestController, 0, true);

            // Channels are counted from 1 here. Controllers 63 and 65 pass, 64 does not.
            if (! channel.has_value() || ! controller.has_value() || *controller == reservedController)
                return { sentence ("Choose MIDI channel 1{-}16 and CC 0{-}119 except sustain CC64"), {} };

            // The map is taken out as a tree, changed there and handed back whole, so the bridge
            // judges the complete result.
            auto map = bridge.writeMidiMap();

            // Earlier entries of this parameter go first, leaving it with the one added below.
            // Counting down keeps the indices right: after child 1 of three is removed, the old
            // child 2 moves to 1, a place the loop has already passed or just handled.
            for (auto i = map.getNumChildren(); --i >= 0;)
                if (map.getChild (i).getProperty ("parameter").toString() == id)
                    map.removeChild (i, nullptr);

            juce::ValueTree child (midiMapChild);
            // No undo manager is given, so changes of this tree are not recorded as undo steps.
            child.setProperty ("parameter", id, nullptr);
            child.setProperty ("channel", *channel, nullptr);
            child.setProperty ("number", *controller, nullptr);
            map.appendChild (child, nullptr);

            // The change flag is raised only after this succeeds, so a rejected map is not
            // reported to the host as a new mapping.
            if (! bridge.readMidiMap (map, true))
                return { mappingRejectedText, {} };

            // The host learns that its project holds a new mapping.
            bridge.mappingChanged.store (true);
        }
    }

    return { {}, midiLearnJson() };
}

//==============================================================================
ZunorPortalPerformanceCommands::Outcome
ZunorPortalPerformanceCommands::performanceCommand (const juce::var& payload, const juce::String& name, int workspace)
{
    // State from before the edit, used for checks and defaults. The lambdas below work on the `p`
    // they are given, not on this copy.
    const auto settings = workspaceSettings (workspace);
    const auto& current = settings.performance;

    if (name == "performance.enable")
    {
        const auto enabled = optionalBool (payload, "enabled");

        if (! enabled.has_value())
            return { enabledText, {} };

        applyEdit (workspace, "Enable performance", performanceEdit ([on = *enabled] (zunor::PerformanceSettings& p)
        {
            p.enabled = on;
            zunor::refreshMacroDestinationMasks (p, -1);
        }));

        return {};
    }

    if (name == "performance.macro")
    {
        const auto macro = zunor::readPayloadInt (payload, "macro", 0, 5, 0, true);
        const auto value = zunor::readPayloadNumber (payload, "value", 0.0, 1.0, 0.0, true);

        if (! macro.has_value() || ! value.has_value())
            return { sentence ("Choose macro 0{-}5 and value 0{-}1"), {} };

        applyEdit (workspace, "Edit performance macro",
                   performanceEdit ([m = *macro, v = static_cast<float> (*value)] (zunor::PerformanceSettings& p)
        {
            // Adoption comes before the write, as in the group edit, so that the new value is the
            // last one written and stands.
            p.adoptActiveSnapshot();
            p.macros[static_cast<std::size_t> (m)] = v;
            zunor::refreshMacroDestinationMasks (p, m);
        }));

        return {};
    }

    if (name == "performance.removeRoute" || name == "performance.route")
    {
        // Route and removeRoute address a cell the same way, so both numbers are checked once
        // before the two part.
        const auto macro = zunor::readPayloadInt (payload, "macro", 0, 5, 0, true);
        const auto slot = zunor::readPayloadInt (payload, "slot", 0, 15, 0, true);

        if (! macro.has_value() || ! slot.has_value())
            return { sentence ("Choose macro 0{-}5 and mapping slot 0{-}15"), {} };

        // Holds the two indices and no reference, because the settings to change exist only when
        // the edit runs.
        const auto at = [m = *macro, s = *slot] (zunor::PerformanceSettings& p) -> zunor::MacroRoute&
        {
            return p.routes[static_cast<std::size_t> (m)][static_cast<std::size_t> (s)];
        };

        if (name == "performance.removeRoute")
        {
            // The slot is reset in place and the others do not move up: after slot 3 is removed,
            // slot 4 is still slot 4.
            applyEdit (workspace, "Remove macro mapping",
                       performanceEdit ([at] (zunor::PerformanceSettings& p) { at (p) = zunor::MacroRoute {}; }));
            return {};
        }

        const auto layers = zunor::readPayloadInt (payload, "layerMask", 0, 255, 0, false);
        const auto group = zunor::readPayloadInt (payload, "group", -1, 4, -1, false);
        const auto destination = zunor::readPayloadInt (payload, "destination", 0, 17, 0, true);

        if (! layers.has_value() || ! group.has_value() || ! destination.has_value()
            || ! isAbsentOrBool (payload, "enabled"))
            return { destinationText, {} };

        // The destination has to be read first, since it sets the range of both endpoints. They
        // are checked one by one, so `low` may lie above `high`.
        const auto range = zunor::macroDestinationRange (*destination);
        const auto low = zunor::readPayloadNumber (payload, "low", range.minimum, range.maximum, 0.0, true);
        const auto high = zunor::readPayloadNumber (payload, "high", range.minimum, range.maximum, 0.0, true);

        if (! low.has_value() || ! high.has_value())
            return { endpointsText, {} };

        // A route needs a target, either mask bits or a group: mask 0 with group 2 passes, mask 0
        // with group -1 does not. The master air shelf is the exception and needs neither.
        if (*layers == 0 && *group == -1 && *destination != zunor::masterAirShelfKind)
            return { noTargetText, {} };

        zunor::MacroRoute route;
        route.on = optionalBool (payload, "enabled").value_or (true);
        route.layers = *layers;
        route.group = *group;
        route.destination = *destination;
        route.low = static_cast<float> (*low);
        route.high = static_cast<float> (*high);

        applyEdit (workspace, "Edit macro mapping", performanceEdit ([at, route] (zunor::PerformanceSettings& p)
        {
            // Setting a route also switches performance on; removing one leaves the switch as it
            // is.
            p.enabled = true;
            at (p) = route;
        }));

        return {};
    }

    if (name == "performance.group")
    {
        const auto group = zunor::readPayloadInt (payload, "group", 0, 4, 0, true);

        if (! group.has_value() || ! isAbsentOrBool (payload, "mute") || ! isAbsentOrBool (payload, "solo"))
            return { sentence ("Choose group 0{-}4, gain {minus}60{...}24 dB and boolean mute/solo"), {} };

        // The group number must have passed its check by now, because it indexes the stored groups
        // for the gain default. That is why the gain is read in a second step.
        const auto index = static_cast<std::size_t> (*group);
        const auto gain = zunor::readPayloadNumber (payload, "gainDb", -60.0, 24.0, current.groups[index].gain, false);

        if (! gain.has_value())
            return { sentence ("Choose group 0{-}4, gain {minus}60{...}24 dB and boolean mute/solo"), {} };

        const auto hasName = hasKey (payload, "name");
        const auto& nameValue = payload["name"];

        // A name that is sent must not be empty; leaving the key out keeps the old name.
        if (hasName && (! isNameWithinLimit (nameValue) || nameValue.toString().isEmpty()))
            return { sentence ("Group name must be 1{-}47 UTF-8 bytes"), {} };

        // Without the key, `gain` holds the value from before the edit. It is written only when
        // sent, so that the gain left by `adoptActiveSnapshot` is not overwritten with an older
        // one.
        const auto hasGain = hasKey (payload, "gainDb");
        const auto mute = optionalBool (payload, "mute");
        const auto solo = optionalBool (payload, "solo");
        const auto newName = nameValue.toString();

        applyEdit (workspace, "Edit named group", performanceEdit ([=] (zunor::PerformanceSettings& p)
        {
            p.adoptActiveSnapshot();
            p.enabled = true;
            auto& target = p.groups[index];

            if (hasName)
                zunor::copyPerformanceName (target.name, newName.toRawUTF8());

            if (hasGain)
                target.gain = static_cast<float> (*gain);

            // An absent flag keeps the value found after adoption.
            target.mute = mute.value_or (target.mute);
            target.solo = solo.value_or (target.solo);
        }));

        return {};
    }

    if (name == "performance.membership")
    {
        const auto group = zunor::readPayloadInt (payload, "group", -1, 4, 0, true);
        // The mask starts at 1 because an empty one would assign nothing.
        const auto layers = zunor::readPayloadInt (payload, "layerMask", 1, 255, 0, true);

        if (! group.has_value() || ! layers.has_value())
            return { sentence ("Choose layers and group {minus}1 (none) or 0{-}4"), {} };

        applyEdit (workspace, "Assign layer group", performanceEdit ([g = *group, mask = *layers] (zunor::PerformanceSettings& p)
        {
            p.enabled = true;

            // Bit n stands for layer n: mask 5 (binary 101) assigns layers 0 and 2, and layers
            // outside the mask keep their group. A layer holds one group number, so a new
            // assignment replaces the old one.
            for (int layer = 0; layer < zunor::performanceLayerCount; ++layer)
                if ((mask & (1 << layer)) != 0)
                    p.membership[static_cast<std::size_t> (layer)] = g;
        }));

        return {};
    }

    // "performance.midi".
    const auto root = zunor::readPayloadInt (payload, "rootNote", 0, 127, current.root, false);
    // Absent fields default to the current values, so a payload with only "mode" writes the other
    // numbers back unchanged. This edit does not switch performance on.
    const auto wheel = zunor::readPayloadInt (payload, "wheelMacro", -1, 5, current.wheel, false);
    const auto pressure = zunor::readPayloadInt (payload, "pressureMacro", -1, 5, current.pressure, false);
    const auto mode = zunor::readPayloadInt (payload, "mode", 0, 2, current.mode, false);
    const auto bend = zunor::readPayloadNumber (payload, "bendRange", 0.0, 24.0, current.bendRange, false);

    if (! root.has_value() || ! wheel.has_value() || ! pressure.has_value() || ! mode.has_value()
        || ! bend.has_value() || ! isAbsentOrBool (payload, "bendEnabled"))
        return { "Choose valid native MIDI root, bend range, expression macros and Gate/One-shot/Latch mode", {} };

    const auto bendOn = optionalBool (payload, "bendEnabled");

    applyEdit (workspace, "Edit MIDI performance", performanceEdit ([=] (zunor::PerformanceSettings& p)
    {
        p.root = *root;
        p.bendRange = static_cast<float> (*bend);
        p.wheel = *wheel;
        p.pressure = *pressure;
        p.mode = *mode;
        p.bendOn = bendOn.value_or (p.bendOn);
    }));

    return {};
}

ZunorPortalPerformanceCommands::Outcome
ZunorPortalPerformanceCommands::snapshotCommand (const juce::var& payload, const juce::String& name, int workspace)
{
    const auto recall = name == "performance.snapshot.recall";
    // Only recall accepts -1; store and clear write to a slot and need a real index.
    const auto slot = zunor::readPayloadInt (payload, "slot", recall ? -1 : 0, 7, 0, true);

    if (! slot.has_value())
        return { sentence ("Choose snapshot slot 0{-}7, or {minus}1 for Manual recall"), {} };

    const auto& nameValue = payload["name"];

    // Unlike a group name, an empty snapshot name is allowed. The limit also applies to recall and
    // clear, although they do not use the name.
    if (hasKey (payload, "name") && ! isNameWithinLimit (nameValue))
        return { "Snapshot name exceeds 47 UTF-8 bytes", {} };

    const auto index = *slot;
    const auto settings = workspaceSettings (workspace);

    // Refused before an edit is built, so an empty slot costs no undo step. The test for `index >=
    // 0` must stand first, as -1 cast to an unsigned index would point far outside the array.
    if (recall && index >= 0 && ! settings.performance.snapshots[static_cast<std::size_t> (index)].on)
        return { emptySlotText, {} };

    zunor::WorkspaceEdit edit;

    if (recall)
    {
        edit = performanceEdit ([index] (zunor::PerformanceSettings& p)
        {
            p.adoptActiveSnapshot();
            zunor::refreshMacroDestinationMasks (p, -1);

            // Manual recall ends here: the active snapshot has been adopted and no slot is loaded.
            if (index < 0)
                return;

            const auto& stored = p.snapshots[static_cast<std::size_t> (index)];
            p.macros = stored.macros;

            // Copied field by field so that group names stay as they are; routes and layer
            // membership are not touched either.
            for (std::size_t g = 0; g < p.groups.size(); ++g)
            {
                p.groups[g].gain = stored.groups[g].gain;
                p.groups[g].mute = stored.groups[g].mute;
                p.groups[g].solo = stored.groups[g].solo;
            }

            // The active slot is kept counted from 1: recalling slot 2 stores 3. Code that
            // compares it with a slot index must add 1, as the clear edit below does.
            p.snapshot = index + 1;
        });
    }
    else if (name == "performance.snapshot.store")
    {
        const auto given = nameValue.toString();
        // Slots are numbered from 1 in the default label, so slot 0 becomes "Performance 1".
        const auto label = given.isNotEmpty() ? given : "Performance " + juce::String (index + 1);

        edit = performanceEdit ([index, label] (zunor::PerformanceSettings& p)
        {
            // Adopted before storing, so the slot is filled from the settings that adoption
            // leaves.
            p.adoptActiveSnapshot();
            p.storeSnapshot (index, label.toRawUTF8());
        });
    }
    else
    {
        edit = performanceEdit ([index] (zunor::PerformanceSettings& p)
        {
            // Only the active slot needs adopting, and this must happen before its content is
            // erased. With 3 active, clearing slot 2 adopts it first, while clearing slot 5 leaves
            // the active snapshot alone.
            if (p.snapshot == index + 1)
                p.adoptActiveSnapshot();

            p.snapshots[static_cast<std::size_t> (index)] = zunor::PerformanceSnapshot {};
        });
    }

    applyEdit (workspace, "Performance snapshot", edit);
    return {};
}
