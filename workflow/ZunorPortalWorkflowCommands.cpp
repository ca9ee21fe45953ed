/*
 * Forwards the public command calls to the implementation object, which holds the options, the
 * agent flag and the stored job results. Calls from an agent first poll, then raise the flag for
 * as long as the call lasts. Native file drops and agent workers are checked here before their
 * work is handed on, and a refusal comes back as an error result.
 */
#include "workflow/ZunorPortalWorkflowCommands.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowCommandsImpl.h"
#include "workflow/WorkflowResult.h"

#include <juce_events/juce_events.h>

#include <utility>

namespace
{
constexpr const char* invalidDropText = "Invalid native drop destination";
constexpr const char* morphOwnedSourceText = "Recall a scene before changing a morph-owned source";
constexpr const char* wrongThreadText = "Agent workflows require the native control thread.";

// Raises the agent flag for one call, lowering it again however the call ends.
class AgentScope
{
public:
    // The flag is held by reference, so it must outlive this object.
    explicit AgentScope (bool& flagToRaise) : flag (flagToRaise) { flag = true; }
    ~AgentScope() { flag = false; }

    // A copy would lower the flag when destroyed, while the first scope was still running.
    AgentScope (const AgentScope&) = delete;
    AgentScope& operator= (const AgentScope&) = delete;

private:
    bool& flag;
};
} // namespace

ZunorPortalWorkflowCommands::ZunorPortalWorkflowCommands (ZunorAudioProcessor& processor)
    : ZunorPortalWorkflowCommands (processor, Options {})
{
}

ZunorPortalWorkflowCommands::ZunorPortalWorkflowCommands (ZunorAudioProcessor& processor, Options options)
    : impl (std::make_unique<Impl> (processor, std::move (options)))
{
}

// Defined here, where Impl is a complete type, because the unique_ptr needs that to delete it.
ZunorPortalWorkflowCommands::~ZunorPortalWorkflowCommands() = default;

juce::var ZunorPortalWorkflowCommands::dispatch (const juce::var& payload)
{
    return impl->dispatch (payload);
}

juce::var ZunorPortalWorkflowCommands::dispatchFromAgent (const juce::var& payload)
{
    // A job that has already finished is published before the flag goes up, so that publication
    // doesn't run as part of the agent's call.
    impl->poll();
    const AgentScope scope (impl->agentFlag);
    return impl->dispatch (payload);
}

juce::var ZunorPortalWorkflowCommands::status (int workspace)
{
    return impl->status (workspace);
}

void ZunorPortalWorkflowCommands::poll()
{
    impl->poll();
}

juce::var ZunorPortalWorkflowCommands::importNativeFile (const juce::File& file, int workspace, int layer,
                                                         bool createLayer)
{
    const auto validWorkspace = workspace == 0 || workspace == 1;
    // Layer -1 is accepted with workspace 0 and refused with workspace 1.
    const auto validLayer = (layer >= 0 && layer < zunor::layerSlotCount) || (layer == -1 && workspace == 0);

    if (! validWorkspace || ! validLayer)
        return zunor::workflowError ("source.import", invalidDropText);

    // This must follow the range check, since the settings lookup treats every number but 1 as
    // workspace 0.
    if (impl->isMorphOwned (workspace))
        return zunor::workflowError ("source.import", morphOwnedSourceText);

    return impl->import (workspace, layer, file, createLayer, 0, false);
}

void ZunorPortalWorkflowCommands::setFileDragHandler (std::function<bool (const juce::StringArray&)> handler)
{
    impl->options.fileDragHandler = std::move (handler);
}

void ZunorPortalWorkflowCommands::setFileChooser (FileChooserFunction chooser)
{
    impl->options.chooseFile = std::move (chooser);
}

juce::var ZunorPortalWorkflowCommands::runAgentWorkflow (const juce::String& command,
                                                         std::function<juce::var (AgentWorkerContext)> worker,
                                                         bool cancellable)
{
    // Asks for the existing message manager without creating one; with none there, the call is
    // refused like one from a wrong thread.
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();

    if (messages == nullptr || ! messages->isThisTheMessageThread())
        return zunor::workflowError (command, wrongThreadText);

    impl->poll();
    const AgentScope scope (impl->agentFlag);

    // The context is built now, on the message thread, and kept in the closure, so the worker
    // doesn't have to reach back into the implementation for it.
    return impl->start (command, [context = impl->agentContext(), body = std::move (worker)]
    {
        return body (context);
    }, 0, cancellable);
}

juce::var ZunorPortalWorkflowCommands::jobResult (juce::int64 jobId) const
{
    // Looked up with find, so asking for an unknown job adds no entry and gives a void answer.
    const auto stored = impl->agentJobResults.find (jobId);
    return stored != impl->agentJobResults.end() ? stored->second : juce::var();
}
