/*
 * Turns a drag request into a queued render followed by a hand-over to the host. exportDrag checks
 * the request and fills a DragJob; its run has the processor write the file for workspace 0, or
 * goes through writeVedazar for workspace 1. It then leaves a second step in impl->publication,
 * and that step's result tells whether the drag began, while the ok from run covers just the file.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "workflow/WorkflowResult.h"

#include <memory>

// "export.drag": a WAV file of the sound written into the drag-export
// folder on the job thread, then handed to the host's drag and drop by the
// publication step, on the message thread where a drag must start.
namespace
{
using Impl = ZunorPortalWorkflowCommands::Impl;
using ExportRequest = ZunorAudioProcessor::ShepardExportRequest;

constexpr const char* dragCommandName = "export.drag";

constexpr const char* noAdapterText = "Native external-drag adapter is unavailable in this host";
constexpr const char* dragModeText = "External drag supports an actual mix or layer WAV";
constexpr const char* dragLayerText = "Choose a native layer/return";
constexpr const char* dragPassageText = "Choose a valid native Vedazar passage";
constexpr const char* preparationCancelledText = "Passage preparation cancelled";
constexpr const char* dragNotStartedText = "The native host could not start an external drag";

// Layers are read as 0 to 10, so -1 cannot be mistaken for one.
constexpr int mixIndex = -1;

// Copied into the queued lambda. impl is a plain pointer, so the Impl must outlive the job;
// request stays null for workspace 0, where it is not read.
struct DragJob
{
    Impl* impl = nullptr;
    int workspace = 0;
    int index = mixIndex;
    juce::File folder; // of the Vedazar drag files
    std::shared_ptr<const ExportRequest> request;

    juce::var run() const
    {
        juce::File written;

        // A failure returns before publication is set, so no drag is attempted for a file that was
        // not written.
        if (auto result = workspace == 1 ? writeVedazar (written) : impl->processor.createDragExportFile (written, index);
            result.failed())
            return zunor::workflowResult (dragCommandName, result);

        // The file is captured by value because run's locals are gone by the time this step is
        // called.
        impl->publication = [owner = impl, written]
        {
            auto data = zunor::makeJsonObject();
            // Set before the drag is tried, so a refused drag still reports where the file lies.
            data.getDynamicObject()->setProperty ("path", written.getFullPathName());

            const auto& handler = owner->options.fileDragHandler;
            const auto started = handler != nullptr && handler (juce::StringArray (written.getFullPathName()));

            return zunor::workflowResult (dragCommandName,
                                          started ? juce::Result::ok() : juce::Result::fail (dragNotStartedText), data);
        };

        return zunor::workflowResult (dragCommandName, juce::Result::ok());
    }

    // Sets written as its last act, so a failed or cancelled render leaves the caller's file
    // empty.
    juce::Result writeVedazar (juce::File& written) const
    {
        const auto* cancel = &impl->cancelFlag;
        const auto snapshot = ZunorAudioProcessor::renderShepardExportRequest (request, cancel, &impl->progress);

        // The flag is read again because it may rise after the render has finished. Cancelling is
        // tested before the message, so it keeps its own text.
        if (snapshot.result.cancelled || cancel->load())
            return juce::Result::fail (preparationCancelledText);

        if (snapshot.result.message.isNotEmpty())
            return juce::Result::fail (snapshot.result.message);

        if (auto created = folder.createDirectory(); created.failed())
            return created;

        // A host may still read an earlier drop where it lies, so every drag
        // gets a file of its own.
        const auto file = folder.getChildFile ("Vedazar-" + juce::Uuid().toString() + ".wav");

        if (auto result = ZunorAudioProcessor::writeShepardExportWav (file, snapshot, index, cancel); result.failed())
            return result;

        written = file;
        return juce::Result::ok();
    }
};
} // namespace

juce::var Impl::exportDrag (const juce::var& payload, int workspace)
{
    if (options.fileDragHandler == nullptr)
        return zunor::workflowError (dragCommandName, noAdapterText);

    // A missing mode means "mix"; an empty string is not void and is refused below.
    const auto mode = payload["mode"].isVoid() ? juce::String ("mix") : payload["mode"].toString();

    if (mode != "mix" && mode != "layer")
        return zunor::workflowError (dragCommandName, dragModeText);

    const auto layer = zunor::readPayloadInt (payload, "layer", 0, 10, 0, false);

    if (! layer.has_value())
        return zunor::workflowError (dragCommandName, dragLayerText);

    DragJob dragJob;
    dragJob.impl = this;
    dragJob.workspace = workspace;
    // Layer 3 gives index 3 in "layer" mode and -1 in "mix" mode.
    dragJob.index = mode == "layer" ? *layer : mixIndex;

    if (workspace == 1)
    {
        const auto length = processor.getShepardScene()->captureSeconds;
        const auto seconds = zunor::readPayloadNumber (payload, "seconds", 1.0, 120.0, length, false);
        const auto transition = zunor::readPayloadNumber (payload, "transitionMs", 0.0, 2000.0, 0.0, false);

        // The range is tested again because the default length comes from the scene: a
        // captureSeconds of 0.5 is refused. The negated form also refuses NaN.
        if (! seconds.has_value() || ! transition.has_value() || ! (*seconds >= 1.0 && *seconds <= 120.0))
            return zunor::workflowError (dragCommandName, dragPassageText);

        // Captured before the job is queued; the worker renders from this const request.
        dragJob.request = processor.captureShepardExportRequest (*seconds, *transition, processor.getExportFormat(), 0);
        dragJob.folder = options.dragExportFolder != juce::File()
                         ? options.dragExportFolder
                         : zunor::applicationDataFolder().getChildFile ("Drag Exports");
    }

    // The last argument is true just for workspace 1, whose writer is the one handed cancelFlag.
    return start (dragCommandName, [dragJob] { return dragJob.run(); }, 0, workspace == 1);
}
