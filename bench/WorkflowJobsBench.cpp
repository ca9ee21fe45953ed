#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// The workflow jobs a user waits for: an 8 s Vedazar drag from the command to
// the host's drag handler (render, WAV file, publication by the poll), and the
// time from "task.cancel" to the published answer of a running Vedazar
// export and Take Builder batch. The command set's destructor waits for a
// running worker just as long, so that is also what a host closing the
// plug-in mid-job waits. Wall-clock times, the message thread polling every
// millisecond as the processor's timer would (it polls at 20 Hz).
namespace
{
using Clock = std::chrono::steady_clock;

struct JobBench
{
    JobBench()
    {
        data.getFile().createDirectory();
        resources.getFile().createDirectory();
        targets.getFile().createDirectory();
        saved = zunor::setPathOverrides (data.getFile(), resources.getFile());
        processor = std::make_unique<ZunorAudioProcessor>();

        ZunorPortalWorkflowCommands::Options options;
        options.allowPayloadPaths = true;
        options.dragExportFolder = targets.getFile().getChildFile ("drags");
        options.fileDragHandler = [this] (const juce::StringArray&)
        {
            dragsHanded.fetch_add (1);
            return true;
        };
        commands = std::make_unique<ZunorPortalWorkflowCommands> (*processor, std::move (options));
    }

    ~JobBench()
    {
        commands.reset();
        processor.reset();
        zunor::restorePathOverrides (saved);
    }

    juce::var dispatch (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* payload = new juce::DynamicObject();

        for (const auto& [name, value] : properties)
            payload->setProperty (name, value);

        return commands->dispatch (juce::var (payload));
    }

    bool busy() { return static_cast<bool> (commands->status (-1)["busy"]); }

    void pollUntil (const std::function<bool()>& done)
    {
        while (! done())
        {
            commands->poll();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    // Starts a job, lets it run until `running` holds, then times the cancel
    // to its published answer.
    double cancelTime (const std::function<void()>& startJob, const std::function<bool (const juce::var&)>& running)
    {
        startJob();
        pollUntil ([this, &running] { return running (commands->status (-1)) || ! busy(); });

        const auto cancelled = Clock::now();
        dispatch ({ { "command", "task.cancel" } });
        pollUntil ([this] { return ! busy(); });
        return std::chrono::duration<double> (Clock::now() - cancelled).count();
    }

    juce::TemporaryFile data, resources, targets;
    zunor::PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::unique_ptr<ZunorPortalWorkflowCommands> commands;
    std::atomic<int> dragsHanded { 0 };
};

void BM_VedazarDragToHandler (benchmark::State& state)
{
    JobBench bench;

    for (auto _ : state)
    {
        const auto before = bench.dragsHanded.load();
        const auto started = Clock::now();
        bench.dispatch ({ { "command", "export.drag" }, { "workspace", 1 }, { "seconds", 8 } });
        bench.pollUntil ([&bench, before] { return bench.dragsHanded.load() > before || ! bench.busy(); });
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());
    }
}
BENCHMARK (BM_VedazarDragToHandler)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_CancelVedazarExport (benchmark::State& state)
{
    JobBench bench;
    auto n = 0;

    for (auto _ : state)
    {
        const auto target = bench.targets.getFile().getChildFile ("export" + juce::String (n++) + ".wav");

        state.SetIterationTime (bench.cancelTime (
            [&bench, &target]
            {
                bench.dispatch ({ { "command", "export" }, { "workspace", 1 }, { "seconds", 30 },
                                  { "path", target.getFullPathName() } });
            },
            [] (const juce::var& status) { return static_cast<double> (status["progress"]) > 0.05; }));
    }
}
BENCHMARK (BM_CancelVedazarExport)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_CancelTakeBuilderBatch (benchmark::State& state)
{
    JobBench bench;

    for (auto _ : state)
    {
        state.SetIterationTime (bench.cancelTime (
            [&bench]
            {
                bench.dispatch ({ { "command", "takeBuilder.build" }, { "path", bench.targets.getFile().getFullPathName() } });
            },
            [] (const juce::var& status) { return status["takeName"].toString().isNotEmpty(); }));
    }
}
BENCHMARK (BM_CancelTakeBuilderBatch)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
