/*
 * Runs the processor's periodic work on the message thread. Each tick moves bridge changes to the
 * host, commits automation as authored settings, follows the host's tempo and last starts a render
 * that has waited long enough. Committing comes before both render requests, so they follow the
 * publishing of the newest edits. The functions that touch authored state take stateMutex
 * themselves.
 */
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

    // True on every twentieth tick, about once a second at 20 Hz.
    if (++hostState.timer.ticks >= ticksPerSecond)
    {
        hostState.timer.ticks = 0;

        if (isCreatedByWrapper() && updateService != nullptr)
            updateService->ensureStarted();
    }

    if (hostState.automationBridge != nullptr)
    {
        hostState.automationBridge->flushToHost();

        // A learned, forgotten or loaded MIDI map is saved with the host's project.
        if (hostState.automationBridge->mappingChanged.exchange (false))
            updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    commitParameterEdits();

    // Read after the commit, whose deadline counts from its own earlier reading. An edit committed
    // at 1000 ms is due at 1080, so with ticks 50 ms apart the one at 1050 waits and the one at
    // 1100 renders. Another edit at 1050 moves the deadline to 1130.
    const auto now = hostState.timer.clock();

    // Renders asked for by the timer take over running playback when ready.
    if (followHostTempo())
        requestRender (true);

    requestDeferredRender (now);
}

void ZunorAudioProcessor::commitParameterEdits()
{
    if (hostState.automationBridge != nullptr)
        hostState.automationBridge->flushToHost();

    const auto changeCount = hostState.automationChangeCount.load();
    const auto now = hostState.timer.clock();

    if (changeCount == hostState.timer.lastCommittedChangeCount)
        return;

    // The count was read before the settings are built, so a change that lands meanwhile leaves a
    // different count and is committed by the next call.
    hostState.timer.lastCommittedChangeCount = changeCount;
    hostState.timer.renderDeadlineMs = now + automationRenderDelayMs;
    hostState.timer.renderPending = true;

    const std::lock_guard lock (stateMutex);

    // Automation is heard at once in the live stages, before any render.
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    publishPlaybackSettings (current);

    if (vedazarState.shepardScene != nullptr && hostState.automationBridge != nullptr)
        installShepardScene (currentShepardDesign(), false, nullptr, true, nullptr);

    recordUndoStep ("Adjust controls", true);
}

bool ZunorAudioProcessor::followHostTempo()
{
    const auto tempo = handOff.hostTempoBpm.load (std::memory_order_relaxed);
    const auto beatsPerBar = handOff.hostBeatsPerBar.load (std::memory_order_relaxed);
    const auto beatUnit = handOff.hostBeatUnit.load (std::memory_order_relaxed);

    // Exact comparison is enough, since these are stored copies of the same published words and
    // not computed values.
    if (tempo == hostState.timer.lastSeenHostTempo && beatsPerBar == hostState.timer.lastSeenBeatsPerBar
        && beatUnit == hostState.timer.lastSeenBeatUnit)
        return false;

    hostState.timer.lastSeenHostTempo = tempo;
    hostState.timer.lastSeenBeatsPerBar = beatsPerBar;
    hostState.timer.lastSeenBeatUnit = beatUnit;

    const std::lock_guard lock (stateMutex);
    const auto synced = authoredSound.zunorSettings.usesTempoSync();

    // A new tempo matters only when following is on and either the tempo sets the length or some
    // setting is synced to it.
    if (! authoredSound.timing.tempoFollowHost || ! (authoredSound.timing.tempoEnabled || synced))
        return false;

    // Compares with the take being heard, or with the authored settings while there is none. Both
    // numbers are copied before syncTempoParameter because the reference may point at the very
    // settings it updates; read afterwards, they could match and hide the move.
    const auto& heard = renderWorker.currentRender != nullptr ? renderWorker.currentRender->settings : authoredSound.zunorSettings;
    const auto heardDuration = heard.duration;
    const auto heardTempo = heard.renderTempoBpm;

    syncTempoParameter();

    // Each difference counts only while its own feature is on: a heard length of 8.0 against an
    // authored 7.5 asks for a render only with tempoEnabled set.
    const auto lengthMoved = authoredSound.timing.tempoEnabled && authoredSound.zunorSettings.duration != heardDuration;
    const auto tempoMoved = synced && authoredSound.zunorSettings.renderTempoBpm != heardTempo;

    if (! lengthMoved && ! tempoMoved)
        return false;

    // Following the host is not an edit of the user's: it becomes the
    // baseline, not an undo step.
    authoring.undoBaseline = RenderedTake { captureRecipe(), nullptr, "Host tempo" };
    return true;
}

void ZunorAudioProcessor::requestDeferredRender (double now)
{
    bool gestureHeld = false;

    {
        // The lock covers only this read and is released before requestRender is called.
        const std::lock_guard lock (stateMutex);
        gestureHeld = authoring.gestureOpen;
    }

    // While a gesture is held renderPending stays set, so the render starts on the first tick
    // after release that is past the deadline.
    if (! hostState.timer.renderPending || now < hostState.timer.renderDeadlineMs || gestureHeld)
        return;

    hostState.timer.renderPending = false;

    // Another request since the last automation move already covers it.
    if (hostState.automationChangeCount.load() != renderWorker.requestedAutomationChangeCount.load())
        requestRender (true);
}
