/*
 * Builds the JSON replies that describe the workflow: the running job, layer selection, comparison
 * slots, scenes, timing, main source and startup preset. The status reply settles the workspace
 * and its settings once, then passes both to the selection and timing helpers so that those parts
 * agree with each other. Job counters are loaded one by one, while the stage texts are copied
 * under the mutex that the Take Builder's progress callback also takes. Asking for the selection
 * is not a pure read, because it prunes the stored list as it goes.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowCommandTable.h"
#include "workflow/WorkflowResult.h"
#include "settings/AutomationCatalog.h"

#include <algorithm>

namespace
{
using zunor::vedazarWorkspace;
// Sent as maximumDuration. The timing command checks against the same 30 and 120 as literals of
// its own, so a change here has to be made there too.
constexpr double longestVedazarSeconds = 30.0;
constexpr double longestZunorSeconds = 120.0;

// Used for the focused layer's source and for the main source, so the two identities can be
// compared as text.
juce::var sourceIdentity (const zunor::SourceAudio& source)
{
    return juce::String (source.id);
}

// Lists the command table as it stands, without filtering by workspace or by job state.
juce::var capabilities()
{
    const auto& names = zunor::workflowCommandTable();
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (names.size());

    for (const auto& name : names)
        list.add (name);

    return list;
}
} // namespace

// Tests the bit worth 2: modes 2 (binary 10) and 3 (binary 11) give 1, modes 0 and 1 give 0. The
// result is 0 or 1 for whatever mode is set, so it can index the stored selections.
int ZunorPortalWorkflowCommands::Impl::currentWorkspace() const
{
    // Trigger modes 2 and 3 play the Vedazar workspace.
    return (processor.getTriggerMode() & 2) != 0 ? 1 : 0;
}

juce::var ZunorPortalWorkflowCommands::Impl::status (int workspace)
{
    // Polling comes before the fields are read, so whatever it changes already shows in this
    // reply.
    poll();

    // Only 0 and 1 are taken as given; -1, for example, means the workspace that the trigger mode
    // plays.
    const auto w = workspace == 0 || workspace == 1 ? workspace : currentWorkspace();
    const auto settings = workspaceSettings (w);
    const auto selection = selectedLayersOf (w, settings);
    // The last selected layer is the focused one: a selection of 2 then 5 gives 5, and an empty
    // one gives -1.
    const auto focused = selection.empty() ? -1 : selection.back();

    auto document = zunor::makeJsonObject();
    auto* out = document.getDynamicObject();
    out->setProperty ("startup", startupJson());
    out->setProperty ("status", statusWord);
    out->setProperty ("command", jobCommand);
    out->setProperty ("jobId", jobId);
    // Each counter is loaded separately, so a reply made during a build can pair the progress of
    // one step with the completed count of the step before.
    out->setProperty ("progress", progress.load());
    out->setProperty ("busy", isActive());
    out->setProperty ("chooser", chooserOpen);
    // An open chooser can be cancelled at any time, a job only while it exists and has its
    // cancellable flag set.
    out->setProperty ("canCancel", chooserOpen || (job.valid() && cancellable.load()));
    out->setProperty ("result", lastResult);
    out->setProperty ("completed", completed.load());
    out->setProperty ("total", total.load());
    out->setProperty ("currentRenderProgress", currentRenderProgress.load());

    {
        // The build writes these strings while status may be reading them, hence the lock; the
        // inner braces release it before the rest of the document is put together.
        const std::lock_guard lock (stageMutex);
        out->setProperty ("stage", stage);
        out->setProperty ("takeName", takeName);
    }

    out->setProperty ("capabilities", capabilities());

    juce::Array<juce::var> selected;

    for (const auto layer : selection)
        selected.add (layer);

    out->setProperty ("selection", selected);
    out->setProperty ("focusedLayer", focused);

    const auto vedazar = w == vedazarWorkspace;
    out->setProperty ("comparisonMatched", processor.isComparisonMatched (w));
    // Slot 0 is reported as A and slot 1 as B; Vedazar has its own pair, kept under the Shepard
    // calls.
    out->setProperty ("hasA", vedazar ? processor.hasShepardComparison (0) : processor.hasComparisonTake (0));
    out->setProperty ("hasB", vedazar ? processor.hasShepardComparison (1) : processor.hasComparisonTake (1));
    out->setProperty ("activeComparison", processor.getActiveComparisonSlot (w));

    out->setProperty ("sceneSlots", sceneSlotsJson (w));

    // Without a focused layer, -1 would turn into a huge index below, so the lookup is skipped and
    // sourceIdentity is missing from the reply.
    if (focused >= 0)
    {
        // Holding a shared pointer keeps the audio alive while its id is read, even after the
        // scene it was taken from has been released.
        std::shared_ptr<const zunor::SourceAudio> source;

        if (! vedazar)
            source = processor.getLayerSourceAudio (focused);
        else if (const auto scene = processor.getShepardScene())
            source = scene->sources[static_cast<std::size_t> (focused)];

        if (source != nullptr)
            out->setProperty ("sourceIdentity", sourceIdentity (*source));
    }

    // Stays the Zunor length in both workspaces: with Vedazar shown, the settings at hand belong
    // to Vedazar, so the processor is asked instead.
    out->setProperty ("zunorDuration", vedazar ? processor.getRenderSettings().duration : settings.duration);
    out->setProperty ("timing", timingJsonOf (w, settings));
    out->setProperty ("mainSource", mainSourceJson());
    return document;
}

//==============================================================================
std::vector<int> ZunorPortalWorkflowCommands::Impl::selectedLayers (int workspace)
{
    const auto w = workspace == 0 || workspace == 1 ? workspace : currentWorkspace();
    return selectedLayersOf (w, workspaceSettings (w));
}

// Brings the stored selection in line with the enabled layers, then returns a copy. The workspace
// must already be 0 or 1, since it indexes the store without a check, and the settings must belong
// to that workspace.
std::vector<int> ZunorPortalWorkflowCommands::Impl::selectedLayersOf (int workspace,
                                                                     const zunor::RenderSettings& settings)
{
    auto& stored = selections[static_cast<std::size_t> (workspace)];
    const auto enabled = [&settings] (int layer)
    {
        // The range tests come first so that the layer array is never indexed out of bounds.
        return layer >= 0 && layer < zunor::layerSlotCount && settings.layers[static_cast<std::size_t> (layer)].enabled;
    };

    // Order is kept, so focus passes to the last layer left: with 0, 3, 5 stored and 5 disabled, 0
    // and 3 remain and 3 gets the focus.
    std::erase_if (stored, [&enabled] (int layer) { return ! enabled (layer); });

    // Falls back to the lowest enabled layer and stores it; the selection stays empty only when no
    // layer is enabled.
    if (stored.empty())
    {
        for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        {
            if (enabled (layer))
            {
                stored.push_back (layer);
                break;
            }
        }
    }

    return stored;
}

juce::var ZunorPortalWorkflowCommands::Impl::selectionJson (int workspace)
{
    const auto w = workspace == 0 || workspace == 1 ? workspace : currentWorkspace();
    const auto selection = selectedLayers (w);

    juce::Array<juce::var> list;

    for (const auto layer : selection)
        list.add (layer);

    auto object = zunor::makeJsonObject();
    object.getDynamicObject()->setProperty ("selection", list);
    object.getDynamicObject()->setProperty ("focusedLayer", selection.empty() ? -1 : selection.back());
    // The resolved workspace is sent back, so a caller that passed some other number learns which
    // one was used.
    object.getDynamicObject()->setProperty ("workspace", w);
    return object;
}

//==============================================================================
juce::var ZunorPortalWorkflowCommands::Impl::timingJson (int workspace)
{
    const auto w = workspace == 0 || workspace == 1 ? workspace : currentWorkspace();
    return timingJsonOf (w, workspaceSettings (w));
}

juce::var ZunorPortalWorkflowCommands::Impl::timingJsonOf (int workspace, const zunor::RenderSettings& settings) const
{
    const auto vedazar = workspace == vedazarWorkspace;
    auto object = zunor::makeJsonObject();
    auto* out = object.getDynamicObject();
    out->setProperty ("workspace", workspace);
    out->setProperty ("effectiveDuration", settings.duration);
    out->setProperty ("maximumDuration", vedazar ? longestVedazarSeconds : longestZunorSeconds);

    // Vedazar has no bars, so the reply ends early with fixed values; requestedBars, the manual
    // fields and the host fields are then absent, not zero.
    if (vedazar)
    {
        out->setProperty ("scope", "Vedazar cycle");
        out->setProperty ("barsSupported", false);
        out->setProperty ("bpm", settings.renderTempoBpm);
        out->setProperty ("barsEnabled", false);
        out->setProperty ("followHost", false);
        out->setProperty ("lengthLimited", false);
        return object;
    }

    // What was asked for and what the processor made of it can differ, so both are sent:
    // requestedBars and the manual fields come from the request, bpm and bars from the resolved
    // settings.
    const auto request = processor.getTimingRequest();
    const auto resolved = processor.getTimingSettings();
    const auto hostBpm = processor.getHostTempoBpm();

    out->setProperty ("scope", "Zunor timing");
    out->setProperty ("barsSupported", true);
    out->setProperty ("barsEnabled", request.tempoEnabled);
    out->setProperty ("followHost", request.tempoFollowHost);
    out->setProperty ("requestedBars", request.tempoBars);
    out->setProperty ("manualBpm", request.tempoBpm);
    out->setProperty ("manualBeatsPerBar", request.tempoBeatsPerBar);
    out->setProperty ("manualBeatUnit", request.tempoBeatUnit);
    out->setProperty ("bpm", resolved.tempoBpm);
    out->setProperty ("bars", resolved.tempoBars);
    out->setProperty ("beatsPerBar", resolved.tempoBeatsPerBar);
    out->setProperty ("beatUnit", resolved.tempoBeatUnit);
    out->setProperty ("lengthLimited", resolved.lengthLimited);
    out->setProperty ("hostBpm", hostBpm);
    out->setProperty ("hostAvailable", hostBpm > 0.0);
    // Following the host is not enough: a host at 120 BPM still gives false while a comparison
    // slot other than -1 is active.
    out->setProperty ("hostUsed", request.tempoFollowHost && hostBpm > 0.0 && processor.getActiveComparisonSlot (0) == -1);
    return object;
}

juce::var ZunorPortalWorkflowCommands::Impl::sceneSlotsJson (int workspace) const
{
    const auto vedazar = workspace == vedazarWorkspace;
    juce::Array<juce::var> slots;

    // Slots without a scene are listed too, with present false, so an entry's place in the array
    // equals its slot number.
    for (int slot = 0; slot < zunor::sceneSlotCount; ++slot)
    {
        auto entry = zunor::makeJsonObject();
        entry.getDynamicObject()->setProperty ("slot", slot);
        entry.getDynamicObject()->setProperty ("name", processor.getSceneName (vedazar, slot));
        entry.getDynamicObject()->setProperty ("present", processor.hasScene (vedazar, slot));
        slots.add (entry);
    }

    return slots;
}

juce::var ZunorPortalWorkflowCommands::Impl::mainSourceJson() const
{
    auto object = zunor::makeJsonObject();
    auto* out = object.getDynamicObject();
    out->setProperty ("name", processor.getMainSourceName());
    out->setProperty ("kind", processor.getMainSourcePalette());

    // The identity is left out, not sent empty, when there is no main source.
    if (const auto source = processor.getMainSource())
        out->setProperty ("sourceIdentity", sourceIdentity (*source));

    juce::Array<juce::var> linked;

    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        if (processor.isLayerSourceLinked (layer))
            linked.add (layer);

    out->setProperty ("linkedLayers", linked);
    out->setProperty ("workspace", 0);
    return object;
}

juce::var ZunorPortalWorkflowCommands::Impl::startupJson() const
{
    auto object = zunor::makeJsonObject();
    object.getDynamicObject()->setProperty ("name", startupName);
    object.getDynamicObject()->setProperty ("custom", startupFile.isNotEmpty());
    object.getDynamicObject()->setProperty ("notice", startupNotice.failed() ? startupNotice.getErrorMessage() : juce::String());
    return object;
}
