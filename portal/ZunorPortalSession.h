#pragma once

#include "workflow/ZunorPortalWorkflowCommands.h"

#include <juce_core/juce_core.h>

#include <functional>

class ZunorAudioProcessor;

// The processor-owned session between the web editor, the workflow commands
// and the performance commands. Created on first use, destroyed with the
// processor before its render worker stops. Message thread only.
class ZunorPortalSession final
{
public:
    explicit ZunorPortalSession (ZunorAudioProcessor& processor);
    ~ZunorPortalSession();

    ZunorPortalSession (const ZunorPortalSession&) = delete;
    ZunorPortalSession& operator= (const ZunorPortalSession&) = delete;

    ZunorPortalWorkflowCommands& getWorkflowCommands() noexcept { return workflow; }

    // One page command that the editor does not handle itself; the answer is
    // the router's envelope {command, id, ok, message}.
    juce::var handleCommand (const juce::var& payload);

    // The state document of a workspace (-1: the current one), with the
    // parameter metadata only when asked for.
    juce::var stateJson (bool withMetadata, int workspace);
    juce::var telemetryJson();

    // Whether the workflow job of the current workspace is running or waiting
    // for a chooser.
    bool isWorkflowBusy();

    // Whether a page gesture is open, which holds back the periodic state.
    bool hasOpenGesture() const noexcept;

    // An editor is going away: nothing of its gestures may stay open, and its
    // file drags leave with it.
    void editorClosed();

    // The answer to a command no part of the session answers yet.
    static juce::var pendingBindingAnswer (const juce::var& payload);

    // The commands the session answers today, as the state lists them.
    static juce::StringArray ownCommands();

    // Installed by the standalone program: opens its audio and MIDI device
    // settings when asked to and answers {"midiInputs": ...}. Empty in a host.
    std::function<juce::var (bool openDialog)> deviceSettingsHook;

    // Installed by a running local agent service: answers every command
    // whose name begins with "agent.".
    std::function<juce::var (const juce::var& payload)> agentHook;

private:
    int currentWorkspace() const noexcept;

    ZunorAudioProcessor& processor;
    ZunorPortalWorkflowCommands workflow;
};
