#include "engine/generators/DesignedSources.h"
#include "processor/ZunorAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// From an edit to its render being published by the processor's own worker:
// what a user waits for after moving a control. "xRealTime" is the sound's
// length over that wait.
namespace
{
using Clock = std::chrono::steady_clock;

bool isPublished (ZunorAudioProcessor& processor)
{
    const auto status = processor.getRenderStatus();
    return ! static_cast<bool> (status["rendering"])
        && status["rendered_generation"].toString() == status["requested_generation"].toString();
}

void waitForPublication (ZunorAudioProcessor& processor)
{
    while (! isPublished (processor))
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

// All eight layers sounding, each engine at least once, each layer reading a
// designed source of its own.
void makeEightLayerSound (ZunorAudioProcessor& processor)
{
    const std::lock_guard lock (processor.getStateMutex());
    auto recipe = processor.captureRecipe();

    for (std::size_t i = 0; i < recipe.settings.layers.size(); ++i)
    {
        auto& layer = recipe.settings.layers[i];
        layer.enabled = true;
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.gain = -12.0f;

        zunor::SourceSlot slot;
        slot.palette = static_cast<std::int32_t> (i);
        slot.seed = 7419u + static_cast<std::uint32_t> (i);
        slot.generation = 3;
        slot.audio = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (slot.palette, 48000.0, slot.seed, 3));
        recipe.layerSources[i] = slot;
    }

    processor.applyRecipe (recipe);
}

// A new main source each time makes the worker prepare every layer again.
void replaceMainSource (ZunorAudioProcessor& processor, std::uint32_t seed)
{
    auto source = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (0, 48000.0, seed, 3));
    const std::lock_guard lock (processor.getStateMutex());
    auto recipe = processor.captureRecipe();
    recipe.mainSource.audio = std::move (source);
    processor.applyRecipe (recipe);
}

void nudgeMasterLevel (ZunorAudioProcessor& processor, int step)
{
    auto settings = processor.getRenderSettings();
    settings.master = -1.0f - 0.1f * static_cast<float> (step % 10);
    processor.setRenderSettings (settings);
}

// args: eight layers (0 = the default sound); fresh source (0 = the edit
// keeps the prepared layers).
void BM_EditToPublishedRender (benchmark::State& state)
{
    auto processor = std::make_unique<ZunorAudioProcessor>();
    const auto eightLayers = state.range (0) != 0;
    const auto freshSource = state.range (1) != 0;

    if (eightLayers)
        makeEightLayerSound (*processor);

    processor->requestRender (false);
    waitForPublication (*processor);

    double seconds = 0.0;
    double soundSeconds = 0.0;
    int step = 0;

    for (auto _ : state)
    {
        if (freshSource && ! eightLayers)
            replaceMainSource (*processor, 9000u + static_cast<std::uint32_t> (step));

        if (freshSource && eightLayers)
            makeEightLayerSound (*processor);

        nudgeMasterLevel (*processor, ++step);

        const auto start = Clock::now();
        processor->requestRender (false);
        waitForPublication (*processor);
        const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();

        state.SetIterationTime (elapsed);
        seconds += elapsed;
        soundSeconds += processor->getLatestRender()->lengthSeconds;
    }

    state.counters["xRealTime"] = seconds > 0.0 ? soundSeconds / seconds : 0.0;
    state.SetLabel (std::string (eightLayers ? "eight layers" : "default sound")
                    + (freshSource ? ", fresh sources" : ", prepared layers kept"));
}
} // namespace

BENCHMARK (BM_EditToPublishedRender)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (6);
