/*
 * Answers questions about either workspace, where 1 selects the Vedazar state and any other number
 * the zunor state. Single atomic values are read without a lock, while structures and shared
 * pointers are copied out under stateMutex, so a caller can go on using the result after the lock
 * is gone.
 */
#include "processor/ZunorAudioProcessor.h"

namespace
{
constexpr std::int32_t noMorph = 0;
constexpr std::int32_t morphing = 1;
constexpr std::int32_t pairUnavailable = 2;

bool isSlot (std::int32_t slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}
} // namespace

std::uint64_t ZunorAudioProcessor::getStateRevision() const noexcept
{
    // Moves on when either counter does: 3 authored and 2 automation changes give 5, and one more
    // of either gives 6.
    return authoredSound.authoredChangeCount.load() + hostState.automationChangeCount.load();
}

double ZunorAudioProcessor::getHostTempoBpm() const noexcept
{
    return handOff.hostTempoBpm.load();
}

zunor::TimingSettings ZunorAudioProcessor::getTimingRequest() const
{
    const std::lock_guard lock (stateMutex);
    return authoredSound.timing;
}

std::shared_ptr<const zunor::SourceAudio> ZunorAudioProcessor::getMainSource() const
{
    const std::lock_guard lock (stateMutex);
    return authoredSound.mainSource.audio;
}

bool ZunorAudioProcessor::isComparisonMatched (int workspace) const
{
    return workspace == 1 ? vedazarState.shepardLoudnessMatch.load() : handOff.comparisonLevelMatch.load() != 0;
}

std::int32_t ZunorAudioProcessor::getActiveComparisonSlot (int workspace) const
{
    // This slot is an atomic and needs no lock; the Vedazar one below is read under the mutex.
    if (workspace != 1)
        return authoring.selectedComparisonSlot.load();

    const std::lock_guard lock (stateMutex);
    return vedazarState.selectedShepardComparison;
}

// Worked out from the current controls and runtime each time, so that it also
// follows a morph turned on or off after the runtime was built.
std::int32_t ZunorAudioProcessor::getSceneMorphStatus (int workspace) const
{
    const auto vedazar = workspace == 1;
    // Held to the end, since the pair is looked up in a runtime that another thread could
    // otherwise replace between the steps.
    const std::lock_guard lock (stateMutex);
    zunor::SceneMorphSettings controls;
    std::shared_ptr<SceneRuntime> runtime;

    if (vedazar)
    {
        controls = currentShepardDesign().sceneMorph;
        runtime = getShepardSceneRuntime();
    }
    else
    {
        zunor::RenderSettings current;
        buildCurrentSettings (current, nullptr);
        controls = current.sceneMorph;
        runtime = morphState.sceneRuntime;
    }

    // Tested before the runtime, so a morph that is off reports 0 even when no runtime exists.
    if (! controls.enabled)
        return noMorph;

    // Both slots must pass before they are cast to size_t: -1 would become a huge index.
    if (runtime == nullptr || ! isSlot (controls.from) || ! isSlot (controls.to))
        return pairUnavailable;

    // For Vedazar with from 0 and to 2 this is pairs[1][0][2]; a null entry reports 2.
    const auto& pair = runtime->pairs[vedazar ? 1 : 0][static_cast<std::size_t> (controls.from)]
                                     [static_cast<std::size_t> (controls.to)];
    return pair != nullptr ? morphing : pairUnavailable;
}
