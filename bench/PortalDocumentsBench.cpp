#include "AllLayersProcessor.h"
#include "AllocationTally.h"

#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

// What the portal session's documents cost the message thread: the state
// document (4 a second) of each workspace with and without the parameter
// metadata of a forced publication, and the telemetry document (20 a second)
// of a 30 s eight-layer render, once its summaries are cached and on the
// first tick after a new render. Each document is built and written as the
// editor sends it. Reported per document: the time, the JSON bytes, the heap
// allocations and the share of the editor's 50 ms tick.
namespace
{
// The eight-layer sound of 30 s, and when asked two renders of it: the one
// installed first and a copy of it that counts as a new render.
struct EightLayerSound : zunor::bench::AllLayersProcessor
{
    explicit EightLayerSound (bool withRenders) : AllLayersProcessor (30.0)
    {
        if (! withRenders)
            return;

        ZunorAudioProcessor::Recipe recipe;

        {
            const std::lock_guard lock (processor->getStateMutex());
            recipe = processor->captureRecipe();
        }

        renders[0] = processor->renderStateSynchronously (recipe);
        renders[1] = std::make_shared<zunor::RenderResult> (*renders[0]);
        install (0);
    }

    void install (int which)
    {
        const std::lock_guard lock (processor->getStateMutex());
        processor->installCurrentSound (processor->captureRecipe(), renders[static_cast<std::size_t> (which)]);
    }

    std::array<std::shared_ptr<zunor::RenderResult>, 2> renders;
};

struct Totals
{
    std::size_t allocations = 0;
    std::size_t bytes = 0;
    double seconds = 0.0;
};

template <typename Build>
void measureOnce (Totals& totals, Build&& build)
{
    const auto started = std::chrono::steady_clock::now();
    const zunor::bench::AllocationTally tally;
    const auto text = juce::JSON::toString (build(), true, 15);
    totals.allocations += tally.allocations();
    totals.seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    totals.bytes += text.getNumBytesAsUTF8();
    benchmark::DoNotOptimize (text);
}

void report (benchmark::State& state, const Totals& totals, double tickSeconds)
{
    const auto calls = static_cast<double> (state.iterations());
    state.counters["json_bytes"] = static_cast<double> (totals.bytes) / calls;
    state.counters["allocations"] = zunor::bench::AllocationTally::counts() ? static_cast<double> (totals.allocations) / calls : -1.0;
    state.counters["percent_of_tick"] = totals.seconds / calls / tickSeconds * 100.0;
}

void BM_PortalStateDocument (benchmark::State& state)
{
    const EightLayerSound shared (false);
    auto& session = shared.processor->getPortalSession();
    const auto workspace = static_cast<int> (state.range (0));
    const auto metadata = state.range (1) != 0;
    Totals totals;

    for (auto _ : state)
        measureOnce (totals, [&] { return session.stateJson (metadata, workspace); });

    // The editor builds one every fifth 50 ms tick.
    report (state, totals, 0.25);
    state.SetLabel (juce::String (workspace == 1 ? "Ridezir Ade" : "Zunor").toStdString() + (metadata ? ", metadata" : ""));
}

void BM_PortalTelemetryDocument (benchmark::State& state)
{
    EightLayerSound shared (true);
    auto& session = shared.processor->getPortalSession();
    const auto afterNewRender = state.range (0) != 0;
    shared.processor->setTriggerMode (0);
    session.telemetryJson();
    auto which = 0;
    Totals totals;

    for (auto _ : state)
    {
        if (afterNewRender)
        {
            state.PauseTiming();
            which = 1 - which;
            shared.install (which);
            state.ResumeTiming();
        }

        measureOnce (totals, [&] { return session.telemetryJson(); });
    }

    report (state, totals, 0.05);
    state.counters["summaries"] = static_cast<double> (session.getWaveformSummaryCount());
    state.SetLabel (afterNewRender ? "first after a new render" : "cached");
}
} // namespace

BENCHMARK (BM_PortalStateDocument)->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 1, 0 })->Args ({ 1, 1 })
    ->Iterations (200)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PortalTelemetryDocument)->Arg (0)->Iterations (400)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PortalTelemetryDocument)->Arg (1)->Iterations (20)->Unit (benchmark::kMicrosecond);
