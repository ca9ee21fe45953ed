#include "engine/generators/DesignedSources.h"
#include "engine/render/OfflineRender.h"
#include "engine/vedazar/ShepardTexture.h"
#include "processor/ZunorAudioProcessor.h"
#include "processor/host/AutomationBridge.h"
#include "processor/host/HostParameterLayout.h"
#include "storage/FactoryRecipePack.h"
#include "storage/RecipePreparation.h"

#include "ScratchHome.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

// Where a new plug-in instance's start goes, piece by piece, on the thread
// that makes it; bench/host/InstanceStartBench.cpp measures the whole of it
// through the built bundle. Each case runs in a fresh home folder, so no
// saved startup sound or cache is found.
namespace
{
using Clock = std::chrono::steady_clock;

constexpr int zunorPackKind = 0;
constexpr int vedazarPackKind = 1;

// The factory packs sit beside the program that loads them; where this
// build has none, the start that uses them cannot be measured here.
bool packsAreInstalled()
{
    for (const auto kind : { zunorPackKind, vedazarPackKind })
        if (const auto pack = zunor::loadFactoryRecipePack (kind, {}); pack.status.failed() || pack.entries.empty())
            return false;

    return true;
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

bool isPublished (ZunorAudioProcessor& processor)
{
    const auto status = processor.getRenderStatus();
    return ! static_cast<bool> (status["rendering"]) && processor.getLatestRender() != nullptr
        && status["rendered_generation"].toString() == status["requested_generation"].toString();
}

void waitForPublication (ZunorAudioProcessor& processor)
{
    while (! isPublished (processor))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// A processor made as the VST3 wrapper makes it: the first Vedazar recipe
// and the startup recall run in its constructor.
std::unique_ptr<ZunorAudioProcessor> makeAsPlugin()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<ZunorAudioProcessor> (ZunorAudioProcessor::WithoutUpdateService {});
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

struct BareProcessor final : public juce::AudioProcessor
{
    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// The catalogue's host parameters, their tree and the automation bridge.
void BM_StartParameterTree (benchmark::State& state)
{
    for (auto _ : state)
    {
        BareProcessor processor;
        juce::AudioProcessorValueTreeState parameters (processor, nullptr, "PARAMETERS",
                                                       zunor::createHostParameterLayout());
        zunor::AutomationBridge bridge (parameters);
        benchmark::DoNotOptimize (&bridge);
    }
}
BENCHMARK (BM_StartParameterTree)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// The designed source every new instance keeps as its first main source.
void BM_StartDesignedSource (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (zunor::generateDesignedSource (0, 48000.0, 7419u, 3));
}
BENCHMARK (BM_StartDesignedSource)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// One factory texture as a Vedazar recipe prepares it: the Glass source's
// plain pyramid and the pyramid of its 8 s render through a Spectral layer.
void BM_StartFactoryTexture (benchmark::State& state)
{
    const auto source = zunor::generateDesignedSource (3, 48000.0, 4242u, 1);

    for (auto _ : state)
        benchmark::DoNotOptimize (zunor::prepareShepardTexture (source, nullptr, nullptr, true, false, false));
}
BENCHMARK (BM_StartFactoryTexture)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// The first Vedazar factory recipe: its scene and its textures.
void BM_StartVedazarRecipe (benchmark::State& state)
{
    const ScratchHome home;
    ZunorAudioProcessor processor (ZunorAudioProcessor::WithoutUpdateService {});
    const auto pack = zunor::loadFactoryRecipePack (vedazarPackKind, {});

    if (pack.status.failed() || pack.entries.empty())
    {
        state.SkipWithError ("The Vedazar factory pack did not load.");
        return;
    }

    for (auto _ : state)
        if (zunor::prepareFactoryRecipe (pack, processor, pack.entries.front().id, nullptr, nullptr).failed())
            state.SkipWithError ("The first Vedazar recipe did not prepare.");
}
BENCHMARK (BM_StartVedazarRecipe)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// The startup recall with no saved startup sound: the factory startup recipe
// installed and its render asked of the worker (not waited for).
void BM_StartRecall (benchmark::State& state)
{
    if (! packsAreInstalled())
    {
        state.SkipWithError ("The factory recipe packs are not installed beside this program.");
        return;
    }

    const ScratchHome home;
    ZunorAudioProcessor processor (ZunorAudioProcessor::WithoutUpdateService {});
    waitForPublication (processor);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (processor.restoreStartupSound());
        state.PauseTiming();
        waitForPublication (processor);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_StartRecall)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// The whole constructor as the VST3 wrapper runs it ("Time"), then a save
// right away, while the worker renders the startup sound ("busy_get_ms"),
// and one once it is published ("idle_get_ms"); "first_render_ms" runs from
// the start of construction to the worker's publication.
void BM_StartAsPlugin (benchmark::State& state)
{
    if (! packsAreInstalled())
    {
        state.SkipWithError ("The factory recipe packs are not installed beside this program.");
        return;
    }

    const ScratchHome home;
    double busyGet = 0.0, idleGet = 0.0, firstRender = 0.0, busyBytes = 0.0, idleBytes = 0.0;
    std::uint64_t savingThreadRenders = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto processor = makeAsPlugin();
        state.PauseTiming();

        const auto rendersBefore = processor->getSynchronousRenderCount();
        juce::MemoryBlock blob;
        const auto busy = Clock::now();
        processor->getStateInformation (blob);
        busyGet += millisecondsSince (busy);
        busyBytes = static_cast<double> (blob.getSize());
        savingThreadRenders += processor->getSynchronousRenderCount() - rendersBefore;

        waitForPublication (*processor);
        firstRender += millisecondsSince (start);

        const auto idle = Clock::now();
        processor->getStateInformation (blob);
        idleGet += millisecondsSince (idle);
        idleBytes = static_cast<double> (blob.getSize());

        processor.reset();
        state.ResumeTiming();
    }

    const auto runs = static_cast<double> (state.iterations());
    state.counters["first_render_ms"] = firstRender / runs;
    state.counters["busy_get_ms"] = busyGet / runs;
    state.counters["busy_get_MiB"] = busyBytes / 1048576.0;
    state.counters["busy_get_renders"] = static_cast<double> (savingThreadRenders) / runs;
    state.counters["idle_get_ms"] = idleGet / runs;
    state.counters["idle_get_MiB"] = idleBytes / 1048576.0;
}
BENCHMARK (BM_StartAsPlugin)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

// A check of the sound for speed work: one hash of every sample the render
// gives (mix, stems, returns), so two builds can be compared at a glance.
std::uint64_t hashOfRender (const zunor::RenderResult& result)
{
    std::uint64_t hash = 14695981039346656037ull;

    const auto add = [&hash] (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*> (buffer.getReadPointer (c));

            for (std::size_t k = 0; k < sizeof (float) * static_cast<std::size_t> (buffer.getNumSamples()); ++k)
                hash = (hash ^ bytes[k]) * 1099511628211ull;
        }
    };

    add (result.mix);

    for (const auto& layer : result.layers)
        add (layer);

    for (const auto& ret : result.returns)
        add (ret);

    return hash;
}

// The offline render of the startup sound alone, on this thread, from no
// prepared layers: what a host's first save waits for while the worker has
// not published it yet. "cpu_ms" is this thread's CPU time per render.
void BM_StartupSoundOfflineRender (benchmark::State& state)
{
    if (! packsAreInstalled())
    {
        state.SkipWithError ("The factory recipe packs are not installed beside this program.");
        return;
    }

    const ScratchHome home;
    auto processor = makeAsPlugin();
    waitForPublication (*processor);

    const auto recipe = [&]
    {
        const std::lock_guard lock (processor->getStateMutex());
        return processor->captureRecipe();
    }();

    double cpuSeconds = 0.0;
    std::uint64_t hash = 0;

    for (auto _ : state)
    {
        const auto cpuStarted = threadCpuSeconds();
        auto result = zunor::render (zunor::layerSourcesOf (recipe), recipe.settings, nullptr, {}, nullptr);
        cpuSeconds += threadCpuSeconds() - cpuStarted;

        state.PauseTiming();
        hash = hashOfRender (result);
        state.ResumeTiming();
    }

    state.counters["cpu_ms"] = 1000.0 * cpuSeconds / static_cast<double> (state.iterations());
    state.SetLabel ("hash " + juce::String::toHexString (static_cast<juce::int64> (hash)).toStdString());
}
BENCHMARK (BM_StartupSoundOfflineRender)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// A host reopening its project: a new instance, then the saved state of the
// same startup sound restored into it. "published" restores once the new
// instance's own render is out, "rendering" while its worker still renders
// it, "other" a blob of a different sound; "renders" counts the renders made
// on the restoring thread.
void BM_RestoreSavedState (benchmark::State& state)
{
    if (! packsAreInstalled())
    {
        state.SkipWithError ("The factory recipe packs are not installed beside this program.");
        return;
    }

    const ScratchHome home;
    const auto mode = state.range (0);
    juce::MemoryBlock blob;

    {
        auto saver = makeAsPlugin();
        waitForPublication (*saver);

        // A sound of its own: the master level moved by a decibel.
        if (mode == 2)
        {
            auto* master = saver->getParameters().getParameter ("master");
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (master);

            if (ranged != nullptr)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue()) - 1.0f));
        }

        saver->getStateInformation (blob);
    }

    std::uint64_t renders = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = makeAsPlugin();

        if (mode != 1)
            waitForPublication (*processor);

        const auto rendersBefore = processor->getSynchronousRenderCount();
        state.ResumeTiming();

        processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

        state.PauseTiming();
        renders += processor->getSynchronousRenderCount() - rendersBefore;
        processor.reset();
        state.ResumeTiming();
    }

    state.counters["renders"] = static_cast<double> (renders) / static_cast<double> (state.iterations());
}
BENCHMARK (BM_RestoreSavedState)->ArgName ("published_rendering_other")->DenseRange (0, 2)
    ->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
