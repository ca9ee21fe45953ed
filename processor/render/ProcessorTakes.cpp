/*
 * Works out the tempo and length that apply now, and captures or recalls two comparison takes.
 * Timing is stored cleaned but otherwise as authored; host tempo, tempo parameter and length limit
 * are applied to a copy on each read. A take pairs a recipe with its finished render, so recall
 * swaps both in without rendering. Shared state is accessed under the state mutex, which is
 * released before a render is requested or the worker is woken.
 */
#include "processor/ZunorAudioProcessor.h"

#include "settings/AutomationCatalog.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double shortestLengthSeconds = 1.0;
constexpr double longestLengthSeconds = 120.0;
// Bars already limited and converted back to seconds may miss the bound by a rounding error; that
// must not count as limited again.
constexpr double lengthTolerance = 0.000001;

constexpr const char* chooseSlotText = "Choose comparison A or B.";

// Must pass before a slot is cast to an array index: -1 would become a huge one.
bool isComparisonSlot (int slot) noexcept
{
    return slot == 0 || slot == 1;
}

juce::String slotName (int slot)
{
    return slot == 0 ? "A" : "B";
}

juce::String secondsText (const zunor::RenderResult* render)
{
    return juce::String (render != nullptr ? render->lengthSeconds : 0.0, 1) + " s";
}

zunor::TimingSettings cleanTiming (zunor::TimingSettings timing)
{
    // Finiteness is tested first because clamp passes NaN through. Infinity therefore becomes 120,
    // not 300.
    timing.tempoBpm = std::isfinite (timing.tempoBpm) ? std::clamp (timing.tempoBpm, 20.0, 300.0) : 120.0;
    timing.tempoBars = std::isfinite (timing.tempoBars) ? std::clamp (timing.tempoBars, 0.25, 32.0) : 4.0;
    timing.tempoBeatsPerBar = std::clamp (timing.tempoBeatsPerBar, 1, 16);
    timing.tempoBeatUnit = std::clamp (timing.tempoBeatUnit, 1, 32);
    // getTimingSettings derives this flag and leaves it alone when tempo is off or the bar length
    // is unusable, so the stored value has to be false.
    timing.lengthLimited = false;
    return timing;
}
} // namespace

//==============================================================================
zunor::TimingSettings ZunorAudioProcessor::getTimingSettings() const
{
    const std::lock_guard lock (stateMutex);
    auto effective = authoredSound.timing;

    if (! effective.tempoFollowHost)
        effective.tempoBpm = hostState.automationBridge != nullptr ? automationTempoBpm() : 0.0;

    // A comparison take keeps the tempo it was captured in.
    const auto hostBpm = handOff.hostTempoBpm.load();

    // Tempo and signature are taken from the host together; without a positive host tempo, the
    // authored values stay.
    if (effective.tempoFollowHost && hostBpm > 0.0 && authoring.selectedComparisonSlot.load() == -1)
    {
        effective.tempoBpm = hostBpm;
        effective.tempoBeatsPerBar = handOff.hostBeatsPerBar.load();
        effective.tempoBeatUnit = handOff.hostBeatUnit.load();
    }

    if (effective.tempoEnabled)
    {
        // The beat unit scales the quarter-note tempo: 6/8 at 120 BPM gives 6 * 4 / 8 * 60 / 120 =
        // 1.5 s.
        const auto barSeconds = effective.tempoBeatsPerBar * 4.0 / effective.tempoBeatUnit * 60.0 / effective.tempoBpm;

        // A tempo of 0 or a broken signature has no bar length to limit by.
        if (std::isfinite (barSeconds) && barSeconds > 0.0)
        {
            const auto length = barSeconds * effective.tempoBars;
            const auto limited = std::clamp (length, shortestLengthSeconds, longestLengthSeconds);
            effective.lengthLimited = std::abs (limited - length) > lengthTolerance;
            // The bar count gives way, not the tempo: 32 bars of 4/4 at 20 BPM would last 384 s,
            // so they become 120 / 12 = 10 bars.
            effective.tempoBars = limited / barSeconds;
        }
    }

    return effective;
}

void ZunorAudioProcessor::setTimingSettings (zunor::TimingSettings settings)
{
    const auto cleaned = cleanTiming (settings);

    {
        const std::lock_guard lock (stateMutex);

        // Host automation becomes part of the authored sound before the
        // timing moves its tempo and length.
        zunor::RenderSettings current;
        buildCurrentSettings (current, nullptr);
        authoredSound.zunorSettings = std::move (current);

        authoredSound.timing = cleaned;
        // Has to follow the replacement of the settings above, which would overwrite it, and
        // precede the notification that passes them on.
        authoredSound.zunorSettings.renderTempoBpm = static_cast<float> (authoredSound.timing.tempoBpm);

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        hostState.automationBridge->endAllGestures();
        syncTempoParameter();
        recordUndoStep ("Change timing", false);
    }

    // Called after the block because requestRender must not run with the state mutex held.
    requestRender (false);
}

//==============================================================================
bool ZunorAudioProcessor::hasComparisonTake (int slot) const
{
    const std::lock_guard lock (stateMutex);
    return isComparisonSlot (slot) && authoring.comparisonTakes[static_cast<std::size_t> (slot)].has_value();
}

juce::Result ZunorAudioProcessor::storeComparisonTake (int slot)
{
    if (! isComparisonSlot (slot))
        return juce::Result::fail (chooseSlotText);

    const std::lock_guard lock (stateMutex);

    // An idle worker is not enough: a request may still be pending, which the generations reveal,
    // or host automation may have moved since the render, which the change counts reveal.
    const auto upToDate = renderWorker.currentRender != nullptr && renderWorker.currentRecipe.has_value() && ! renderWorker.rendering.load()
                       && renderWorker.renderedGeneration == renderWorker.requestedGeneration
                       && renderWorker.currentAutomationChangeCount == hostState.automationChangeCount.load();

    if (! upToDate)
        return juce::Result::fail ("Wait for the current settings to finish rendering before capturing a take.");

    const auto& source = renderWorker.currentRecipe->mainSource.audio;
    const auto label = slotName (slot) + " / " + (source != nullptr ? source->sourceName : juce::String()) + " / "
                     + secondsText (renderWorker.currentRender.get());

    authoredSound.authoredChangeCount.fetch_add (1);
    // The render is shared by pointer, not copied, and stays alive as long as the slot holds it.
    authoring.comparisonTakes[static_cast<std::size_t> (slot)] = ComparisonTake { RenderedTake { *renderWorker.currentRecipe, renderWorker.currentRender, label }, -1 };

    authoring.selectedComparisonSlot.store (slot);
    updateLevelMatchGains();
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::recallComparisonTake (int slot)
{
    if (! isComparisonSlot (slot))
        return juce::Result::fail (chooseSlotText);

    {
        const std::lock_guard lock (stateMutex);
        const auto& stored = authoring.comparisonTakes[static_cast<std::size_t> (slot)];

        if (! stored.has_value())
            return juce::Result::fail ("Capture a completed take in this slot first.");

        const auto& take = stored->take;

        // Comes before the notification, which reads the authored settings.
        storeAuthoredSound (take.recipe);
        notifyAutomationOfSettings (authoredSound.zunorSettings);

        authoring.selectedComparisonSlot.store (slot);
        recordUndoStep ("Recall comparison", false);

        // The take plays as it was captured; nothing is rendered for it.
        installCurrentSound (take.recipe, take.render);
        // Read after the install, so the length shown is the take's, as in "Ready / Take A / 4.0
        // s".
        renderWorker.statusText = "Ready / Take " + slotName (slot) + " / " + secondsText (renderWorker.currentRender.get());
    }

    renderWorker.renderCondition.notify_one();
    return juce::Result::ok();
}

//==============================================================================
void ZunorAudioProcessor::notifyAutomationOfSettings (const zunor::RenderSettings& settings)
{
    if (hostState.automationBridge != nullptr)
        hostState.automationBridge->captureSettings (settings, zunor::zunorWorkspace, nullptr, authoring.gestureOpen);
}
