/*
 * Wraps a copy of a scene table in a fresh SceneRuntime, and makes a given runtime the current
 * one.
 */
#include "processor/ZunorAudioProcessor.h"

std::shared_ptr<ZunorAudioProcessor::SceneRuntime> ZunorAudioProcessor::buildSceneRuntime (const zunor::SceneTable& table)
{
    auto runtime = std::make_shared<SceneRuntime>();
    runtime->scenes = table;
    return runtime;
}

void ZunorAudioProcessor::publishSceneRuntime (std::shared_ptr<SceneRuntime> runtime)
{
    sceneRuntime = std::move (runtime);
}
