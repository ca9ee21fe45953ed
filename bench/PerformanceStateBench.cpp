#include "portal/ZunorPortalPerformanceCommands.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonWriter.h"
#include "storage/ApplicationFolders.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

// The performance state object, which every state document carries (4 a
// second), with the heaviest Pulse it can hold: all sixteen layers of both
// workspaces drawing their own depth curve of 1,024 points. Reported per
// call: the time, the percentage of the message thread at 4 Hz and the size
// of the object's JSON text; once while the curves stay as they are (the
// common case) and once with every curve's identity made anew, as after an
// edit of all sixteen curves.
namespace
{
constexpr int curvePoints = 1024;

zunor::CurvePoints denseCurve (int layer)
{
    zunor::CurvePoints curve;
    curve.reserve (curvePoints);

    for (int i = 0; i < curvePoints; ++i)
    {
        const auto x = static_cast<float> (i) / static_cast<float> (curvePoints - 1);
        curve.push_back ({ x, 0.5f + 0.5f * std::sin (x * 40.0f + static_cast<float> (layer)), i % 4, 0.0f });
    }

    return curve;
}

void drawEveryLane (zunor::RenderSettings& settings)
{
    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& layer = settings.layers[static_cast<std::size_t> (i)];
        layer.enabled = true;
        layer.pulse.linked = false;
        layer.pulse.curve = denseCurve (i);
    }
}

struct DensePulse
{
    DensePulse()
    {
        data.getFile().createDirectory();
        resources.getFile().createDirectory();
        saved = zunor::setPathOverrides (data.getFile(), resources.getFile());
        processor = std::make_unique<ZunorAudioProcessor>();

        auto settings = processor->getRenderSettings();
        drawEveryLane (settings);
        processor->setRenderSettings (settings);

        auto scene = processor->snapshotShepardScene();
        drawEveryLane (scene);
        processor->commitShepardScene (scene);

        commands = std::make_unique<ZunorPortalPerformanceCommands> (*processor);
    }

    ~DensePulse()
    {
        commands.reset();
        processor.reset();
        zunor::restorePathOverrides (saved);
    }

    juce::ScopedJuceInitialiser_GUI juce; // the calling thread is the message thread
    juce::TemporaryFile data, resources;
    zunor::PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::unique_ptr<ZunorPortalPerformanceCommands> commands;
};

void BM_PerformanceStateJson (benchmark::State& state)
{
    const DensePulse shared;
    const auto first = shared.commands->stateJson();

    if (first["workspaces"][1]["pulsePatterns"][7]["depthCurve"].size() != curvePoints)
    {
        state.SkipWithError ("the depth curves were not kept at full size");
        return;
    }

    const auto newCurves = state.range (0) != 0;
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if (newCurves)
        {
            // A fresh object knows no curve yet.
            ZunorPortalPerformanceCommands fresh (*shared.processor);
            benchmark::DoNotOptimize (fresh.stateJson());
        }
        else
        {
            benchmark::DoNotOptimize (shared.commands->stateJson());
        }
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const auto secondsPerCall = elapsed.count() / static_cast<double> (state.iterations());
    state.counters["percent_at_4hz"] = secondsPerCall * 4.0 * 100.0;
    state.counters["json_bytes"] = static_cast<double> (zunor::writeJsonLine (first).getNumBytesAsUTF8());
    state.SetLabel (newCurves ? "every curve new" : "curves unchanged");
}
} // namespace

BENCHMARK (BM_PerformanceStateJson)->Arg (0)->Arg (1)->Iterations (50)->Unit (benchmark::kMillisecond);
