/*
 * Writes a sound or passage to a new WAV file or stem folder and leaves alone what already bears
 * the target's name. exportCommand applies the passage rules and gets a destination from the
 * payload or the chooser; exportTo checks the format and length, derives the final target and
 * queues an ExportJob. The job's run picks a writer by workspace. Single files are staged beside
 * the target and renamed by publishNewFile, while stems go straight to the processor's stem
 * writers. The job reads cancelFlag and progress through pointers into the Impl.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "platform/NoReplaceRename.h"
#include "processor/ZunorAudioProcessor.h"
#include "workflow/PayloadPath.h"
#include "workflow/WorkflowResult.h"

#include <cmath>
#include <memory>

// "export" (alias "delivery.export") and "passage.export": the chooser, the
// checks of the chosen target and format, and the job that writes the WAV
// file or stem folder.
namespace
{
using Impl = ZunorPortalWorkflowCommands::Impl;
using ExportRequest = ZunorAudioProcessor::ShepardExportRequest;

constexpr const char* exportCommandName = "export";
constexpr const char* passageCommandName = "passage.export";

constexpr const char* passageBelongsText = "Circular passage export belongs to Ridezir Ade";
constexpr const char* chooseModeText = "Choose mix, layer or stems";
constexpr const char* unsupportedFormatText = "Unsupported native export format or stem";
constexpr const char* tailText = "Tail truncation is not implemented; native exports retain their full tails";
constexpr const char* invalidPassageText = "Invalid Vedazar passage length/transition";
constexpr const char* existingAudioText = "Choose a new output filename; existing audio is preserved";
constexpr const char* cancelledText = "Export cancelled; existing files retained";

constexpr const char* wavChooserTitle = "Export Zunorium WAV";
constexpr const char* stemChooserTitle = "Choose stem destination folder";
constexpr const char* stemFolderName = "Zunorium stems";

// Used both by the passage check and by the payload passed to exportTo, so that what was checked
// is what gets rendered.
constexpr double defaultPassageTransitionMs = 250.0;

constexpr int mixIndex = -1;

// Written with its en dash as UTF-8 bytes.
const juce::String& circularPassageText()
{
    // The literals break after each dash because the digits that follow would otherwise join the
    // hex escape.
    static const juce::String text (juce::CharPointer_UTF8 (
        "Circular passages use 1\xe2\x80\x93" "30 seconds and a 50\xe2\x80\x93" "2000 ms transition no longer than "
        "one quarter of the passage"));
    return text;
}

// exists() is false for a dangling link, so links are tested separately.
bool isTaken (const juce::File& file)
{
    return file.exists() || file.isSymbolicLink();
}

// The circular-passage rules of "passage.export", on top of the export's own.
bool isCircularPassage (const juce::var& payload)
{
    // The final argument makes seconds required, while a missing transition falls back to 250 ms.
    const auto seconds = zunor::readPayloadNumber (payload, "seconds", 1.0, 30.0, 0.0, true);
    const auto transition = zunor::readPayloadNumber (payload, "transitionMs", 50.0, 2000.0,
                                                      defaultPassageTransitionMs, false);

    // The values are tested before they are dereferenced. A 2 second passage allows up to 500 ms;
    // at 1 second the default of 250 ms just fits, as 0.25 <= 0.25.
    return seconds.has_value() && transition.has_value() && ! payload.getDynamicObject()->hasProperty ("cycles")
        && *transition / 1000.0 <= *seconds / 4.0;
}

// A finished file written beside the target becomes the target only while
// nothing is named so: a file made there since the target was checked stays.
juce::Result publishNewFile (const juce::File& staged, const juce::File& target)
{
    const auto moved = zunor::platform::renameWithoutReplacing (staged, target);

    // Other failures, with nothing at the target, keep the message of the rename.
    if (moved.failed() && isTaken (target))
        return juce::Result::fail (existingAudioText);

    return moved;
}

// Copied into the queued lambda. Its three raw pointers must outlive the job; request is set for
// workspace 1 and stays null otherwise.
struct ExportJob
{
    ZunorAudioProcessor* processor = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<float>* progress = nullptr;
    int workspace = 0;
    juce::String mode;
    int layer = 0;
    juce::File target;
    ZunorAudioProcessor::ExportFormat format;
    std::shared_ptr<const ExportRequest> request;

    bool stems() const { return mode == "stems"; }
    // "stems" would give the layer too, but both writers branch off for stems before they ask for
    // an index.
    int index() const { return mode == "mix" ? mixIndex : layer; }

    juce::var run() const
    {
        // A job cancelled before it starts ends here, before writeZunor can change the processor's
        // export format.
        if (cancel->load())
            return zunor::workflowError (exportCommandName, cancelledText);

        auto result = workspace == 1 ? writeVedazar() : writeZunor();

        // An empty optional stands for a cancel seen before writing; failures of the writers
        // arrive as an ordinary result.
        if (! result.has_value())
            return zunor::workflowError (exportCommandName, cancelledText);

        // A stem folder made at the target meanwhile is kept by the writers;
        // say so in the words of the target check.
        if (result->failed() && stems() && isTaken (target))
            result = juce::Result::fail (existingAudioText);

        auto data = zunor::makeJsonObject();
        auto* out = data.getDynamicObject();
        // Filled in for failures as well. The job keeps no command name, so a passage also answers
        // as "export".
        out->setProperty ("path", target.getFullPathName());
        out->setProperty ("workspace", workspace);
        out->setProperty ("mode", mode);
        out->setProperty ("sampleRate", format.sampleRate);
        out->setProperty ("bits", format.bitsPerSample);
        return zunor::workflowResult (exportCommandName, *result, data);
    }

    // Empty when cancelled before anything was written.
    std::optional<juce::Result> writeVedazar() const
    {
        const auto snapshot = ZunorAudioProcessor::renderShepardExportRequest (request, cancel, progress);

        // Tested before the message, so a cancelled render is not reported as an error. From here
        // on the flag is passed to the writers.
        if (snapshot.result.cancelled || cancel->load())
            return std::nullopt;

        if (snapshot.result.message.isNotEmpty())
            return juce::Result::fail (snapshot.result.message);

        if (stems())
            return ZunorAudioProcessor::writeShepardExportStems (target, snapshot, true, cancel, progress);

        // The temporary file is a sibling of the target, so the rename stays within one folder.
        // Its destructor deletes what is left, so a failed write or refused rename leaves no
        // partial file behind.
        const juce::TemporaryFile staged (target, juce::TemporaryFile::useHiddenFile);

        if (auto written = ZunorAudioProcessor::writeShepardExportWav (staged.getFile(), snapshot, index(), cancel);
            written.failed())
            return written;

        return publishNewFile (staged.getFile(), target);
    }

    // Works on the processor itself during the job, where writeVedazar renders from a request
    // captured earlier.
    std::optional<juce::Result> writeZunor() const
    {
        // exportStems takes no format argument, so the format must be set on the processor first.
        // It remains set after the export.
        processor->setExportFormat (format);

        if (stems())
            return processor->exportStems (target, true);

        const juce::TemporaryFile staged (target, juce::TemporaryFile::useHiddenFile);

        if (auto written = processor->exportWavWithFormat (staged.getFile(), index(), format); written.failed())
            return written;

        return publishNewFile (staged.getFile(), target);
    }
};
} // namespace

juce::var Impl::exportCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    const auto passage = command == passageCommandName;

    if (passage && workspace == 0)
        return zunor::workflowError (command, passageBelongsText);

    if (passage && ! isCircularPassage (payload))
        return zunor::workflowError (command, circularPassageText());

    // A juce::var shares its object, so adding the default to the payload itself would change the
    // caller's data.
    auto copy = payload.clone();

    // Without this, exportTo would read a missing transition as 0 ms instead of the 250 ms that
    // was checked.
    if (passage && payload["transitionMs"].isVoid())
        copy.getDynamicObject()->setProperty ("transitionMs", defaultPassageTransitionMs);

    // When payload paths are not allowed, a path in the payload is passed over and the chooser
    // opens.
    if (options.allowPayloadPaths && zunor::hasPayloadPath (payload))
        return exportTo (workspace, copy, zunor::payloadPath (payload), 0);

    const auto stems = payload["mode"].toString() == "stems";

    // Stems need a folder, other modes a file name to save. The workspace is captured now, so a
    // switch while the chooser is open does not redirect the export.
    return choose (command, stems ? stemChooserTitle : wavChooserTitle, stems ? "" : "*.wav", ! stems, stems,
                   [this, workspace, copy] (const juce::File& chosen, juce::int64 id)
                   {
                       return exportTo (workspace, copy, chosen, id);
                   });
}

// Reached directly with id 0 or from the chooser with its id. Every check comes before start, so a
// refused request queues nothing.
juce::var Impl::exportTo (int workspace, const juce::var& payload, const juce::File& chosen, juce::int64 id)
{
    const auto mode = payload["mode"].isVoid() ? juce::String ("mix") : payload["mode"].toString();

    if (mode != "mix" && mode != "layer" && mode != "stems")
        return zunor::workflowError (exportCommandName, chooseModeText);

    const auto rate = zunor::readPayloadNumber (payload, "sampleRate", 44100.0, 96000.0, 48000.0, false);
    const auto bits = zunor::readPayloadInt (payload, "bits", 24, 32, 24, false);
    const auto layer = zunor::readPayloadInt (payload, "layer", 0, 10, 0, false);

    // The ranges above let through values such as 50000 Hz or 25 bits; the exact comparisons
    // refuse them.
    if (! rate.has_value() || ! bits.has_value() || ! layer.has_value()
        || (*rate != 44100.0 && *rate != 48000.0 && *rate != 96000.0) || (*bits != 24 && *bits != 32))
        return zunor::workflowError (exportCommandName, unsupportedFormatText);

    if (payload["tail"].isString() && payload["tail"].toString() == "cut")
        return zunor::workflowError (exportCommandName, tailText);

    const auto vedazar = workspace == 1;
    const auto length = vedazar ? processor.getShepardScene()->captureSeconds : workspaceSettings (0).duration;
    // Both values are checked for either workspace, but just the Vedazar request below uses them.
    const auto seconds = zunor::readPayloadNumber (payload, "seconds", 0.1, 120.0, length, false);
    const auto transition = zunor::readPayloadNumber (payload, "transitionMs", 0.0, 2000.0, 0.0, false);

    // The default length comes from the scene or the workspace settings, so it is held to the same
    // 0.1 to 120 seconds.
    if (! seconds.has_value() || ! transition.has_value() || ! (*seconds >= 0.1 && *seconds <= 120.0))
        return zunor::workflowError (exportCommandName, invalidPassageText);

    // Stems get a name not yet used inside the chosen folder. A file takes the .wav extension, so
    // "take.aif" becomes "take.wav", and the test below must see that final name.
    const auto target = mode == "stems" ? chosen.getNonexistentChildFile (stemFolderName, "", false)
                                        : chosen.withFileExtension (".wav");

    if (isTaken (target))
        return zunor::workflowError (exportCommandName, existingAudioText);

    ExportJob exportJob;
    exportJob.processor = &processor;
    // The same flag that cancelJob raises, so it reaches the running job.
    exportJob.cancel = &cancelFlag;
    exportJob.progress = &progress;
    exportJob.workspace = workspace;
    exportJob.mode = mode;
    exportJob.layer = *layer;
    exportJob.target = target;
    exportJob.format = { *rate, *bits };

    if (vedazar)
        exportJob.request = processor.captureShepardExportRequest (*seconds, *transition, exportJob.format, 0);

    // The last argument is true for Vedazar, whose render and writers watch the flag; writeZunor
    // passes it to none of its calls.
    return start (exportCommandName, [exportJob] { return exportJob.run(); }, id, vedazar);
}
