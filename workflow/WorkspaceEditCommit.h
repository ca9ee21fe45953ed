#pragma once

#include "settings/RenderSettings.h"
#include "workflow/WorkspaceEdits.h"

#include <juce_core/juce_core.h>

class ZunorAudioProcessor;

// How an edit made at once reaches the processor, shared by the workflow and
// the performance commands. Workspaces: 0 Zunor, 1 Vedazar. Message thread.
namespace zunor
{
// A copy of the processor's Zunor settings, or of the current Vedazar scene's.
RenderSettings workspaceSettingsOf (const ZunorAudioProcessor& processor, int workspace);

// One undo step: a gesture under `undoLabel` followed by a render request in
// the Zunor workspace, one commit inside an edit batch in the Vedazar one
// (which takes no label and renders nothing).
void applyWorkspaceEdit (ZunorAudioProcessor& processor, int workspace, const juce::String& undoLabel,
                         const WorkspaceEdit& edit);
} // namespace zunor
