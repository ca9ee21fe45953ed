/*
 * Takes one command object from the page, settles its canonical name and workspace, and passes it
 * to the handler for that name. dispatch wraps route, which is an ordered chain of refusals and
 * matches; whatever route does not match goes on to routeLayerWork, which adds the morph and layer
 * checks. The order is part of the behaviour: moving a command across the workspace test or the
 * isActive test changes when it is accepted, and later lines rely on what earlier ones have
 * refused. Cancelling works through cancelFlag and the chooser state, which jobs and handlers
 * share.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowCommandTable.h"
#include "workflow/WorkflowResult.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace
{
constexpr const char* requiresObjectText = "Native workflow requires an object payload";
constexpr const char* nothingToCancelText = "No active native workflow to cancel";
constexpr const char* commitRunningText = "This native commit cannot be interrupted; wait for its actual result";
constexpr const char* chooserCancelledText = "Native chooser cancelled; existing sound and files retained";
constexpr const char* workspaceText = "Workspace must be Zunor 0 or Vedazar 1";
constexpr const char* targetText = "Choose main or layer source target";
constexpr const char* vedazarMainText =
    "Vedazar voices own independent sources; Zunor alone has a shared main source";
constexpr const char* busyText = "Finish or cancel the active native workflow before changing this sound";
constexpr const char* morphOwnedText = "Scene morph owns this source/control; recall A-D before editing";
constexpr const char* needsLayerText =
    "This operation requires a layer; main sources are shared through explicit per-layer links";

// Written with its en dash as UTF-8 bytes.
const juce::String& layerIndicesText()
{
    // The literal is split before the 7 because a hex escape takes in every hex digit that follows
    // it.
    static const juce::String text (juce::CharPointer_UTF8 ("Choose existing native layer indices 0\xe2\x80\x93" "7"));
    return text;
}

bool isOneOf (const juce::String& command, std::initializer_list<const char*> names)
{
    return std::any_of (names.begin(), names.end(), [&command] (const char* name) { return command == name; });
}

// A juce::var refers to its object, so this changes the caller's answer in place. A value that is
// not an object is left as it is.
void setProperty (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    if (auto* dynamic = object.getDynamicObject())
        dynamic->setProperty (name, value);
}
} // namespace

juce::var ZunorPortalWorkflowCommands::Impl::dispatch (const juce::var& payload)
{
    // Code further down calls getDynamicObject() on the payload without a null test and relies on
    // this refusal.
    if (payload.getDynamicObject() == nullptr)
        return zunor::workflowError ({}, requiresObjectText);

    // Comes before routing, so the isActive tests and status answers below see the state that poll
    // leaves.
    poll();

    const auto sent = payload["command"].toString();
    const auto command = zunor::canonicalWorkflowCommand (sent);

    // An invalid or fractional workspace is refused once the commands
    // allowed without one have had their turn.
    const auto read = zunor::readPayloadNumber (payload, "workspace", 0.0, 1.0, currentWorkspace(), false);
    // 0.5 is within the range but floors to 0, so it becomes -1; 1.0 becomes 1.
    const auto workspace = read.has_value() && *read == std::floor (*read) ? static_cast<int> (*read) : -1;

    auto answer = route (payload, command, workspace);

    // Answers made at once name the command as it was sent; jobs carry the
    // canonical name.
    if (! zunor::isPendingResult (answer))
        setProperty (answer, "command", sent);

    return answer;
}

juce::var ZunorPortalWorkflowCommands::Impl::route (const juce::var& payload, const juce::String& command,
                                                    int workspace)
{
    // Polling and cancelling sit above the workspace and busy tests, so they work during a job and
    // with a bad workspace.
    if (command == "task.poll")
        return zunor::workflowResult (command, juce::Result::ok(), status (-1));

    if (command.startsWith ("updates."))
        return updatesCommand (payload, command);

    if (command == "task.cancel")
        return cancelJob (command);

    // Handlers below this line receive 0 or 1 and need not expect -1.
    if (workspace < 0)
        return zunor::workflowError (command, workspaceText);

    auto mainTarget = false;

    if (command.startsWith ("source.") || command.startsWith ("sustain."))
    {
        const auto target = payload["target"].toString();

        if (target.isNotEmpty() && target != "main" && target != "layer")
            return zunor::workflowError (command, targetText);

        // An absent or empty target counts as a layer. As main is refused for workspace 1 just
        // below, a true mainTarget also means workspace 0.
        mainTarget = target == "main";

        if (mainTarget && workspace == 1)
            return zunor::workflowError (command, vedazarMainText);
    }

    // Scene status and layer selection come before the busy test, so they are still answered while
    // a job or chooser is active.
    if (command == "scene.status")
        return sceneStatus (command, workspace);

    if (command == "layer.select" || command == "layer.selectAll")
        return layerSelectionCommand (payload, command, workspace);

    // The handlers below may open a chooser or start a job, and they are reached just when neither
    // is active.
    if (isActive())
        return zunor::workflowError (command, busyText);

    if (command.startsWith ("cloud."))
        return cloudCommand (payload, command, workspace);

    if (isOneOf (command, { "startup.status", "startup.current", "startup.reset" }))
        return startupCommand (command, workspace);

    if (command.startsWith ("storage.")
        || isOneOf (command, { "takeBuilder.build", "preset.tag", "preset.collection", "preset.organisation",
                               "preset.compatibility", "preset.duplicates" }))
        return production (payload, command, workspace);

    if (isOneOf (command, { "curve.patterns", "curve.load", "curve.save" }))
        return curveCommand (payload, command, workspace);

    if (isOneOf (command, { "scene.store", "scene.recall", "scene.clear", "scene.undo", "scene.redo", "shepard.transfer" }))
        return sceneCommand (payload, command, workspace);

    if (command == "export.drag")
        return exportDrag (payload, workspace);

    // Listing sources is matched before routeLayerWork, so it is not refused while a scene morph
    // owns the workspace.
    if (command == "source.list")
        return sourceList (payload, workspace, mainTarget);

    if (isOneOf (command, { "preset.init", "preset.list", "preset.load", "preset.previous", "preset.next", "preset.open",
                            "preset.saveInfo", "preset.folder", "preset.save", "preset.category", "preset.favourite" }))
        return presetCommand (payload, command, workspace);

    if (command.startsWith ("compare."))
        return comparisonCommand (payload, command, workspace);

    if (command == "render.request" || command == "timing")
        return timingCommand (payload, command, workspace);

    if (command == "export" || command == "passage.export")
        return exportCommand (payload, command, workspace);

    return routeLayerWork (payload, command, workspace, mainTarget);
}

// The source, sustain, layer and synth commands, and any name not routed before.
juce::var ZunorPortalWorkflowCommands::Impl::routeLayerWork (const juce::var& payload, const juce::String& command,
                                                             int workspace, bool mainTarget)
{
    // Applies to every name that gets this far, so even an unknown command is answered with the
    // morph text while a morph owns the workspace.
    if (isMorphOwned (workspace))
        return zunor::workflowError (command, morphOwnedText);

    // The presence of the property decides; its value is not read here.
    const auto addsLayer = payload.getDynamicObject()->hasProperty ("add");

    // Tested before mainTarget, so an import that adds a layer goes this way even when its target
    // is "main".
    if ((command == "source.import" || command == "source.choose") && addsLayer)
        return sourceAddLayer (payload, command, workspace);

    if (mainTarget)
    {
        if (isOneOf (command, { "source.import", "source.choose", "source.preview" }))
            return mainSourceCommand (payload, command);

        return zunor::workflowError (command, needsLayerText);
    }

    // These are matched before editTargets, so they are not refused for the layer indices it
    // checks.
    if (isOneOf (command, { "synth.patch", "synth.style", "layer.add", "layer.duplicate" }))
        return layerCommand (payload, command, workspace);

    // An empty optional means the payload's layers were refused; the calls below dereference it
    // freely because of the test that follows.
    const auto layers = editTargets (payload, workspace);

    if (! layers.has_value())
        return zunor::workflowError (command, layerIndicesText());

    if (isOneOf (command, { "layer.remove", "layer.lock", "layer.reverbStyle", "layer.timing", "layer.engine" }))
        return selectedLayerCommand (payload, command, workspace, *layers);

    if (isOneOf (command, { "source.import", "source.choose", "source.preview", "source.link", "source.mode" }))
        return layerSourceCommand (payload, command, workspace, *layers);

    if (isOneOf (command, { "source.inspect", "source.edit", "sustain.find", "sustain.apply", "sustain.revert",
                            "sustain.preview" }))
        return sampleCommand (payload, command, workspace, *layers);

    return zunor::workflowError (command, zunor::workflowNotImplementedText);
}

// An open chooser is ended here and now. For a running job this just raises cancelFlag, and the
// job stops when its own code next reads it, so the status in the answer may still show it active.
juce::var ZunorPortalWorkflowCommands::Impl::cancelJob (const juce::String& sentCommand)
{
    if (! isActive())
        return zunor::workflowError (sentCommand, nothingToCancelText);

    {
        // The test and the store share one lock, so code that holds cancelMutex to change
        // cancellable cannot come between them.
        const std::lock_guard lock (cancelMutex);

        if (! chooserOpen && ! cancellable.load())
            return zunor::workflowError (sentCommand, commitRunningText);

        cancelFlag.store (true);
    }

    if (chooserOpen)
    {
        chooserOpen = false;
        chooser.reset();
        statusWord = "cancelled";
        // With a chooser open, its outcome is recorded here. It names jobCommand, such as
        // "curve.load", while the answer returned below names the cancel command itself.
        lastResult = zunor::workflowError (jobCommand, chooserCancelledText);
    }

    return zunor::workflowResult (sentCommand, juce::Result::ok(), status (-1));
}

juce::var ZunorPortalWorkflowCommands::Impl::sceneStatus (const juce::String& sentCommand, int workspace) const
{
    auto data = zunor::makeJsonObject();
    data.getDynamicObject()->setProperty ("slots", sceneSlotsJson (workspace));
    data.getDynamicObject()->setProperty ("morphStatus", processor.getSceneMorphStatus (workspace));
    return zunor::workflowResult (sentCommand, juce::Result::ok(), data);
}
