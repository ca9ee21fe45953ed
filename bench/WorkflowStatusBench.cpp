#include "AllLayersProcessor.h"
#include "AllocationTally.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// What the workflow command set costs the message thread while nothing runs:
// the status document, which every state document embeds (4 a second) and
// "task.poll" answers, built for a workspace with all eight layers enabled
// and four stored scenes; and the idle poll the processor's timer makes 20
// times a second. Reported per call: the time and the heap allocations, and
// the percentage of the message thread that calls at 4 Hz and 20 Hz take.
namespace
{
// A processor with every layer of both workspaces enabled and, when asked,
// four stored scenes in each.
struct Workspaces : zunor::bench::AllLayersProcessor
{
    explicit Workspaces (bool storeScenes)
    {
        for (const auto vedazar : { false, true })
            for (int slot = 0; storeScenes && slot < 4; ++slot)
                processor->commitSceneStore (processor->prepareSceneStore (vedazar, slot, "Scene " + juce::String (slot),
                                                                           nullptr, nullptr));

        commands = std::make_unique<ZunorPortalWorkflowCommands> (*processor);
    }

    ~Workspaces() { commands.reset(); }

    std::unique_ptr<ZunorPortalWorkflowCommands> commands;
};

template <typename Call>
void measure (benchmark::State& state, Call&& call)
{
    std::size_t allocations = 0;
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        const zunor::bench::AllocationTally tally;
        call();
        allocations += tally.allocations();
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const auto calls = static_cast<double> (state.iterations());
    const auto secondsPerCall = elapsed.count() / calls;

    state.counters["allocations"] = zunor::bench::AllocationTally::counts() ? static_cast<double> (allocations) / calls : -1.0;
    state.counters["percent_at_4hz"] = secondsPerCall * 4.0 * 100.0;
    state.counters["percent_at_20hz"] = secondsPerCall * 20.0 * 100.0;
}

void BM_WorkflowStatus (benchmark::State& state)
{
    const Workspaces shared (true);
    const auto workspace = static_cast<int> (state.range (0));

    if (! shared.processor->hasScene (workspace == 1, 3))
    {
        state.SkipWithError ("the scenes could not be stored");
        return;
    }

    measure (state, [&] { benchmark::DoNotOptimize (shared.commands->status (workspace)); });
    state.SetLabel (workspace == 1 ? "Vedazar" : "Zunor");
}

void BM_WorkflowIdlePoll (benchmark::State& state)
{
    const Workspaces shared (false);
    measure (state, [&] { shared.commands->poll(); });
}
} // namespace

// Fixed counts, so that each processor is set up once.
BENCHMARK (BM_WorkflowStatus)->Arg (0)->Arg (1)->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WorkflowIdlePoll)->Iterations (2000000)->Unit (benchmark::kNanosecond);
