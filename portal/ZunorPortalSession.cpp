/*
 * Routes each page command by name, wraps the outcome in a JSON answer and keeps the bookkeeping
 * that joins the steps of a drag. handleCommand tries the two hooks, then the busy gate, the
 * workflow and performance command sets, and last its own handlers. beginGesture files a key in
 * openGestures and gestureRecords, endGesture removes it from both, and a workspace switch or a
 * closing editor ends whatever is still open. Handlers that depend on the workspace take it from
 * the payload and fall back to the processor's trigger mode.
 */
#include "portal/ZunorPortalSession.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"

#include <cmath>

namespace
{
constexpr const char* appliedText = "Native command applied";

// Starts out as a failure, so "ok" turns true only where answerFor overwrites it. The id goes back
// with the type it came with, while the command is turned into text.
juce::var envelopeFor (const juce::var& payload)
{
    auto answer = zunor::makeJsonObject();
    auto* object = answer.getDynamicObject();
    object->setProperty ("command", payload.getProperty ("command", {}).toString());
    object->setProperty ("id", payload.getProperty ("id", {}));
    object->setProperty ("ok", false);
    return answer;
}

juce::var answerFor (const juce::var& payload, const juce::Result& result, const juce::var& data = {})
{
    auto answer = envelopeFor (payload);
    auto* object = answer.getDynamicObject();
    object->setProperty ("ok", result.wasOk());
    object->setProperty ("message", result.wasOk() ? juce::String (appliedText) : result.getErrorMessage());

    // With void data the "data" property is left out altogether rather than set to null.
    if (! data.isVoid())
        object->setProperty ("data", data);

    return answer;
}

juce::var failureFor (const juce::var& payload, const juce::String& message)
{
    return answerFor (payload, juce::Result::fail (message));
}

// While the one job prepares, only looking and cancelling go through.
bool passesWhileBusy (const juce::String& command)
{
    // The match is exact and case-sensitive. A name not listed, such as "play" or "undo", is
    // refused while a job runs, so a new command that must work during a job has to be added here.
    static const juce::StringArray names { "task.poll", "task.cancel", "source.cancel", "refresh", "stop",
                                           "updates.status", "startup.status", "scene.status", "midi.status" };
    return names.contains (command);
}

// Bools and numeric text are turned away here because juce::var would convert them: true and "1"
// both cast to 1.0.
bool isNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

ZunorPortalSession::ZunorPortalSession (ZunorAudioProcessor& processorToUse)
    : processor (processorToUse), workflow (processorToUse), performance (processorToUse)
{
}

ZunorPortalSession::~ZunorPortalSession()
{
    // Runs while the members still exist, so edit batches and host gestures left open are closed
    // on a live processor.
    editorClosed();
}

juce::StringArray ZunorPortalSession::ownCommands()
{
    return { "refresh", "workspace", "play", "stop", "seek", "undo", "redo",
             "parameter", "curve", "curve.link", "volume", "groupTune", "character", "trigger" };
}

juce::var ZunorPortalSession::pendingBindingAnswer (const juce::var& payload)
{
    return failureFor (payload, "Native binding pending for this workflow; no mock action applied");
}

bool ZunorPortalSession::currentIsVedazar() const noexcept
{
    // Modes come in pairs: 0 and 1 belong to workspace 0, 2 and 3 to workspace 1. switchWorkspace
    // relies on the same layout.
    return processor.getTriggerMode() >= 2;
}

bool ZunorPortalSession::resolveVedazar (const juce::var& payload) const
{
    const auto* object = payload.getDynamicObject();

    if (object == nullptr || ! object->hasProperty ("workspace"))
        return currentIsVedazar();

    // Once the property is present the current workspace no longer counts: anything but the number
    // 1, even the text "1", selects workspace 0.
    const auto& workspace = object->getProperty ("workspace");
    return isNumber (workspace) && static_cast<double> (workspace) == 1.0;
}

//==============================================================================
juce::var ZunorPortalSession::handleCommand (const juce::var& payload)
{
    const auto command = payload.getProperty ("command", {}).toString();

    // The agent and device commands are answered ahead of the busy gate, so a running job does not
    // hold them back. An empty hook must be tested first, since calling an empty std::function
    // throws.
    if (command.startsWith ("agent."))
        return agentHook ? agentHook (payload)
                         : failureFor (payload, "Local agent settings belong to the standalone application.");

    if (command == "device.settings")
        return deviceSettingsHook ? answerFor (payload, juce::Result::ok(), deviceSettingsHook (true))
                                  : failureFor (payload, "Choose audio and MIDI devices in your host when using the plug-in.");

    // The name is tested first, so the listed commands skip the workflow status that
    // isWorkflowBusy has to ask for.
    if (! passesWhileBusy (command) && isWorkflowBusy())
        return failureFor (payload, "A native workflow is preparing. Wait or cancel it before editing.");

    if (ZunorPortalWorkflowCommands::isKnownCommand (command))
        return workflow.dispatch (payload);

    if (ZunorPortalPerformanceCommands::isKnownCommand (command))
        return performance.command (payload);

    if (command == "refresh")
        return answerFor (payload, juce::Result::ok());

    if (command == "stop")
    {
        processor.stopForEditorClose();
        return answerFor (payload, juce::Result::ok());
    }

    using Handler = juce::Result (ZunorPortalSession::*) (const juce::var&);
    // Built on the first call and shared by later ones; it holds member pointers and no session
    // state. Undo and redo stay outside because stepHistory takes a second argument.
    static const std::map<juce::String, Handler> handlers {
        { "workspace", &ZunorPortalSession::switchWorkspace },
        { "trigger", &ZunorPortalSession::setTrigger },
        { "play", &ZunorPortalSession::play },
        { "seek", &ZunorPortalSession::seek },
        { "curve", &ZunorPortalSession::editCurve },
        { "curve.link", &ZunorPortalSession::linkCurve },
        { "volume", &ZunorPortalSession::editVolume },
        { "parameter", &ZunorPortalSession::editParameter },
        { "groupTune", &ZunorPortalSession::tuneGroup },
        { "character", &ZunorPortalSession::moveCharacter },
    };

    if (const auto handler = handlers.find (command); handler != handlers.end())
        return answerFor (payload, (this->*(handler->second)) (payload));

    if (command == "undo" || command == "redo")
        return answerFor (payload, stepHistory (payload, command == "redo"));

    return pendingBindingAnswer (payload);
}

//==============================================================================
juce::Result ZunorPortalSession::switchWorkspace (const juce::var& payload)
{
    const auto value = zunor::readPayloadInt (payload, "value", 0, 1, 0, true);

    if (! value.has_value())
        return juce::Result::fail ("Invalid workspace");

    // Open drags belong to the workspace being left, so their batches close before the trigger
    // mode moves on.
    endAllGestures();
    characterGestures.clear();
    processor.stopForEditorClose();
    // Keeps the low bit and replaces the pair: mode 3 with value 0 gives 0 * 2 + 1 = 1, and mode 0
    // with value 1 gives 2.
    processor.setTriggerMode (*value * 2 + (processor.getTriggerMode() & 1));
    return juce::Result::ok();
}

juce::Result ZunorPortalSession::setTrigger (const juce::var& payload)
{
    const auto value = zunor::readPayloadInt (payload, "value", 0, ZunorAudioProcessor::triggerModeCount - 1, 0, true);

    if (! value.has_value())
        return juce::Result::fail ("Invalid native MIDI/transport mode");

    processor.setTriggerMode (*value);
    return juce::Result::ok();
}

juce::Result ZunorPortalSession::play (const juce::var& payload)
{
    if (resolveVedazar (payload))
    {
        processor.startShepardPlayback();
        return juce::Result::ok();
    }

    const auto start = zunor::readPayloadNumber (payload, "start", 0.0, 1.0, processor.getAuditionStart(), false);

    // Repeats the range on the number actually used, so neither a payload value nor the fallback
    // reaches playFrom when it is not finite or lies outside 0..1.
    if (! start.has_value() || ! std::isfinite (*start) || *start < 0.0 || *start > 1.0)
        return juce::Result::fail ("Audition start must be within the zunor");

    processor.playFrom (static_cast<float> (*start));
    return juce::Result::ok();
}

juce::Result ZunorPortalSession::seek (const juce::var& payload)
{
    const auto position = zunor::readPayloadNumber (payload, "value", 0.0, 1.0, 0.0, true);

    if (resolveVedazar (payload) || ! position.has_value())
        return juce::Result::fail ("Cueing requires a finite Zunor position");

    // Passes on whether playback runs now, so a cue carries the present state instead of always
    // asking for a start.
    processor.seekAndPlay (static_cast<float> (*position), processor.isPlaybackPlaying());
    return juce::Result::ok();
}

juce::Result ZunorPortalSession::stepHistory (const juce::var& payload, bool redo)
{
    // Each workspace has its own history. The Shepard step reports nothing back, so its answer is
    // ok in either case, while the other one returns the processor's own result.
    if (resolveVedazar (payload))
    {
        processor.undoRedoShepardScene (redo);
        return juce::Result::ok();
    }

    return redo ? processor.redo() : processor.undo();
}

//==============================================================================
juce::var ZunorPortalSession::importDroppedAudio (std::shared_ptr<PortalDroppedAudio> drop)
{
    return workflow.importDroppedAudio (std::move (drop));
}

juce::var ZunorPortalSession::importFileToFocusedLayer (const juce::File& file)
{
    // A status without a focused layer reads as -1, which jmax below raises to layer 0.
    const auto focused = static_cast<int> (workflow.status (-1).getProperty ("focusedLayer", -1));
    return workflow.importNativeFile (file, currentIsVedazar() ? 1 : 0, juce::jmax (0, focused), false);
}

bool ZunorPortalSession::isWorkflowBusy()
{
    return static_cast<bool> (workflow.status (-1).getProperty ("busy", false));
}

juce::var ZunorPortalSession::runAgentWorkflow (const juce::String& command,
                                                std::function<juce::var (ZunorPortalWorkflowCommands::AgentWorkerContext)> worker,
                                                bool cancellable)
{
    return workflow.runAgentWorkflow (command, std::move (worker), cancellable);
}

//==============================================================================
void ZunorPortalSession::beginGesture (const juce::String& key, bool vedazar)
{
    // A second begin must not open another batch, because endGesture closes just one per key.
    if (! openGestures.insert (key).second)
        return;

    // Copies made before the gesture opened (a curve's points) stay.
    auto& record = gestureRecords[key];
    record.vedazar = vedazar;

    // The masks are read before the batch opens, so they show the state before the drag's first
    // step.
    if (vedazar)
    {
        record.manualMasks = processor.snapshotShepardScene().performance.manual;
        processor.beginShepardEditBatch();
    }
    else
    {
        record.manualMasks = processor.getRenderSettings().performance.manual;
        processor.beginEditGesture ("Portal edit");
    }

    // Keys that are no parameter id find nothing here and get the edit batch alone. getValue is
    // normalised to 0..1, so it is converted to the parameter's own units before it is kept.
    if (auto* parameter = processor.getParameters().getParameter (key))
    {
        record.startValue = parameter->convertFrom0to1 (parameter->getValue());
        parameter->beginChangeGesture();
    }
}

void ZunorPortalSession::endGesture (const juce::String& key)
{
    if (openGestures.erase (key) == 0)
        return;

    if (auto* parameter = processor.getParameters().getParameter (key))
        parameter->endChangeGesture();

    // The workspace comes from the record and not from the current mode, so the batch that closes
    // is of the kind that was opened, even if the mode has changed during the drag.
    const auto record = gestureRecords.find (key);
    const auto vedazar = record != gestureRecords.end() && record->second.vedazar;

    if (vedazar)
        processor.endShepardEditBatch();
    else
        processor.endEditGesture();

    if (record != gestureRecords.end())
        gestureRecords.erase (record);
}

void ZunorPortalSession::endAllGestures()
{
    // A copy: ending the gesture erases the set's own element.
    while (! openGestures.empty())
    {
        const auto key = *openGestures.begin();
        endGesture (key);
    }

    // Copies remembered by a begin whose gesture never opened go too.
    gestureRecords.clear();
}

// Takes a fresh copy of the settings and replaces only the masks, so other edits made since the
// masks were remembered stay.
void ZunorPortalSession::putBackManualMasks (bool vedazar, const std::array<std::uint32_t, 8>& masks)
{
    if (vedazar)
    {
        auto scene = processor.snapshotShepardScene();
        scene.performance.manual = masks;
        processor.commitShepardScene (std::move (scene));
        return;
    }

    auto settings = processor.getRenderSettings();
    settings.performance.manual = masks;
    processor.setRenderSettings (std::move (settings));
}

void ZunorPortalSession::editorClosed()
{
    // A repeated call does no harm: the loop finds no open key and the clears act on empty maps.
    endAllGestures();
    characterGestures.clear();
    workflow.setFileDragHandler ({});
}
