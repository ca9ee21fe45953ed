#include "processor/ZunorAudioProcessor.h"

#include "portal/ZunorPortalSession.h"
#include "storage/UpdateService.h"

namespace
{
constexpr std::int32_t ticksPerSecond = 20;

// Automation must rest this long before it is rendered.
constexpr double automationRenderDelayMs = 80.0;
} // namespace

void ZunorAudioProcessor::timerCallback()
{
    if (portalSession != nullptr)
        portalSession->getWorkflowCommands().poll();

    if (++hostTimer.ticks >= ticksPerSecond)
    {
        hostTimer.ticks = 0;

        if (isCreatedByWrapper() && updateService != nullptr)
            updateService->ensureStarted();
    }

    if (automationBridge != nullptr)
    {
        automationBridge->flushToHost();

        // A learned, forgotten or loaded MIDI map is saved with the host's project.
        if (automationBridge->mappingChanged.exchange (false))
            updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    commitParameterEdits();

    const auto now = hostTimer.clock();

    // Renders asked for by the timer take over running playback when ready.
    if (followHostTempo())
        requestRender (true);

    requestDeferredRender (now);
}

void ZunorAudioProcessor::commitParameterEdits()
{
    if (automationBridge != nullptr)
        automationBridge->flushToHost();

    const auto changeCount = automationChangeCount.load();
    const auto now = hostTimer.clock();

    if (changeCount == hostTimer.lastCommittedChangeCount)
        return;

    hostTimer.lastCommittedChangeCount = changeCount;
    hostTimer.renderDeadlineMs = now + automationRenderDelayMs;
    hostTimer.renderPending = true;

    const std::lock_guard lock (stateMutex);

    // Automation is heard at once in the live stages, before any render.
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    publishPlaybackSettings (current);

    if (shepardScene != nullptr && automationBridge != nullptr)
        installShepardScene (currentShepardDesign(), false, nullptr, true, nullptr);

    recordUndoStep ("Adjust controls", true);
}

bool ZunorAudioProcessor::followHostTempo()
{
    const auto tempo = handOff.hostTempoBpm.load (std::memory_order_relaxed);
    const auto beatsPerBar = handOff.hostBeatsPerBar.load (std::memory_order_relaxed);
    const auto beatUnit = handOff.hostBeatUnit.load (std::memory_order_relaxed);

    if (tempo == hostTimer.lastSeenHostTempo && beatsPerBar == hostTimer.lastSeenBeatsPerBar
        && beatUnit == hostTimer.lastSeenBeatUnit)
        return false;

    hostTimer.lastSeenHostTempo = tempo;
    hostTimer.lastSeenBeatsPerBar = beatsPerBar;
    hostTimer.lastSeenBeatUnit = beatUnit;

    const std::lock_guard lock (stateMutex);
    const auto synced = zunorSettings.usesTempoSync();

    if (! timing.tempoFollowHost || ! (timing.tempoEnabled || synced))
        return false;

    const auto& heard = currentRender != nullptr ? currentRender->settings : zunorSettings;
    const auto heardDuration = heard.duration;
    const auto heardTempo = heard.renderTempoBpm;

    syncTempoParameter();

    const auto lengthMoved = timing.tempoEnabled && zunorSettings.duration != heardDuration;
    const auto tempoMoved = synced && zunorSettings.renderTempoBpm != heardTempo;

    if (! lengthMoved && ! tempoMoved)
        return false;

    // Following the host is not an edit of the user's: it becomes the
    // baseline, not an undo step.
    undoBaseline = RenderedTake { captureRecipe(), nullptr, "Host tempo" };
    return true;
}

void ZunorAudioProcessor::requestDeferredRender (double now)
{
    bool gestureHeld = false;

    {
        const std::lock_guard lock (stateMutex);
        gestureHeld = gestureOpen;
    }

    if (! hostTimer.renderPending || now < hostTimer.renderDeadlineMs || gestureHeld)
        return;

    hostTimer.renderPending = false;

    // Another request since the last automation move already covers it.
    if (automationChangeCount.load() != requestedAutomationChangeCount.load())
        requestRender (true);
}
