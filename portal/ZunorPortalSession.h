#pragma once

#include "portal/ZunorPortalPerformanceCommands.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <juce_core/juce_core.h>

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
    ZunorPortalPerformanceCommands& getPerformanceCommands() noexcept { return performance; }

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

private:
    int currentWorkspace() const noexcept;

    ZunorAudioProcessor& processor;
    ZunorPortalWorkflowCommands workflow;
    ZunorPortalPerformanceCommands performance;
};
