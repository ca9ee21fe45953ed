/*
 * Reads one workspace's settings as a copy and writes an edited copy back as a single undo step.
 * Workspace 1 goes through the Shepard scene, and other numbers through the render settings.
 */
#include "workflow/WorkspaceEditCommit.h"

#include "processor/ZunorAudioProcessor.h"

#include <utility>

namespace zunor
{
RenderSettings workspaceSettingsOf (const ZunorAudioProcessor& processor, int workspace)
{
    if (workspace == 1)
        return processor.snapshotShepardScene();

    return processor.getRenderSettings();
}

void applyWorkspaceEdit (ZunorAudioProcessor& processor, int workspace, const juce::String& undoLabel,
                         const WorkspaceEdit& edit)
{
    if (workspace == 1)
    {
        processor.beginShepardEditBatch();
        auto scene = processor.snapshotShepardScene();
        edit (scene);
        processor.commitShepardScene (std::move (scene));
        processor.endShepardEditBatch();
        return;
    }

    // The gesture must enclose the write, so the copy is read, edited and stored before it ends.
    processor.beginEditGesture (undoLabel);
    auto settings = processor.getRenderSettings();
    edit (settings);
    processor.setRenderSettings (std::move (settings));
    processor.endEditGesture();
    processor.requestRender (true);
}
} // namespace zunor
