/*
 * Hands the processor's state to take building: a copy of the Vedazar scene, the prepared pair of
 * two scene slots, and the project tree of a take.
 */
#include "processor/ZunorAudioProcessor.h"

namespace
{
bool isSceneSlot (std::int32_t slot) noexcept
{
    // Both slots of a morph pass this check before they become array indices, where a negative
    // value would wrap to a huge one.
    return slot >= 0 && slot < zunor::sceneSlotCount;
}
} // namespace

zunor::ShepardScene ZunorAudioProcessor::copyShepardSceneForTakes (bool withHostValues) const
{
    if (withHostValues)
        return currentShepardDesign();

    // Without host values the stored scene is copied as it is, or a default scene when none is
    // stored.
    return vedazarState.shepardScene != nullptr ? *vedazarState.shepardScene : zunor::ShepardScene {};
}

std::shared_ptr<const ZunorAudioProcessor::ScenePair> ZunorAudioProcessor::findPreparedScenePair (
    bool workspace, const zunor::SceneMorphSettings& morph) const
{
    if (! isSceneSlot (morph.from) || ! isSceneSlot (morph.to))
        return nullptr;

    // A recalled comparison's frozen morph plays from its context's own runtime.
    const auto runtime = workspace ? getShepardSceneRuntime() : morphState.sceneRuntime;

    if (runtime == nullptr)
        return nullptr;

    return runtime->pairs[workspace ? 1 : 0][static_cast<std::size_t> (morph.from)][static_cast<std::size_t> (morph.to)];
}

juce::Result ZunorAudioProcessor::writeTakeProjectTree (const Recipe& recipe, const zunor::ShepardScene& scene,
                                                        juce::ValueTree& tree) const
{
    // Every tree below embeds each source block once between them.
    PooledMediaTable pool;
    auto project = buildStateTree (&recipe, &pool);

    if (hostState.automationBridge != nullptr)
        project.appendChild (hostState.automationBridge->writeMidiMap(), nullptr);

    project.appendChild (writeShepardScene (&scene, &pool), nullptr);

    if (auto written = writeShepardComparisons (project, &pool); written.failed())
        return written;

    if (auto written = writeSceneAnchors (project, false, pool); written.failed())
        return written;

    // Assigned only once the writers that can fail have succeeded, so a failure leaves the
    // caller's tree as it was.
    tree = project;
    return juce::Result::ok();
}
