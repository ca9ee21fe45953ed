#include "processor/scenes/PreparedSceneMorph.h"
#include "tests/support/SoundPointLists.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace
{
using namespace zunor;

constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 64;

struct Scenes
{
    RenderSettings from;
    RenderSettings to;
    ShepardToneArray fromTones {};
    ShepardToneArray toTones {};
};

// `count` points on one grid, linear segments, so that the morph keeps
// exactly `count` points per curve; `phase` makes the two scenes differ.
CurvePoints gridCurve (int count, float phase)
{
    CurvePoints points;

    for (int i = 0; i < count; ++i)
    {
        const auto x = static_cast<float> (i) / static_cast<float> (count - 1);
        points.push_back ({ x, 0.5f + 0.4f * std::sin (6.0f * x + phase), 0, 0.0f });
    }

    return points;
}

// Every parameter of the workspace at a quarter of its range in one scene and
// three quarters in the other, every curve different, and both scenes' curves
// `pointsPerCurve` long.
Scenes differingScenes (int workspace, int pointsPerCurve)
{
    Scenes scenes;

    for (const auto& entry : automationCatalog())
    {
        if (entry.workspace != workspace || entry.id.contains ("sceneMorph."))
            continue;

        writeAutomationValue (entry, scenes.from, entry.range.convertFrom0to1 (0.25f), &scenes.fromTones);
        writeAutomationValue (entry, scenes.to, entry.range.convertFrom0to1 (0.75f), &scenes.toTones);
    }

    float phase = 0.0f;
    test::forEachPointList (scenes.from, [&] (CurvePoints& points) { points = gridCurve (pointsPerCurve, phase += 0.1f); });
    test::forEachPointList (scenes.to, [&] (CurvePoints& points) { points = gridCurve (pointsPerCurve, phase += 0.1f); });
    return scenes;
}

std::shared_ptr<const PreparedSceneMorph> planFor (const Scenes& scenes, int workspace)
{
    auto outcome = juce::Result::ok();
    auto plan = PreparedSceneMorph::create (scenes.from, scenes.to, workspace, &scenes.fromTones, &scenes.toTones,
                                            outcome);

    if (plan == nullptr)
        throw std::runtime_error (outcome.getErrorMessage().toStdString());

    return plan;
}

// One block's apply into working settings reserved as the audio thread keeps
// them. The time column is the time per block; block_share is that time
// over the block's own 64 samples of audio at 48 kHz.
void BM_SceneMorphApplyPerBlock (benchmark::State& state)
{
    const auto workspace = static_cast<int> (state.range (0));
    const auto pointsPerCurve = static_cast<int> (state.range (1));
    const auto plan = planFor (differingScenes (workspace, pointsPerCurve), workspace);

    RenderSettings target;
    reserveCurveCapacity (target);
    ShepardToneArray tones {};
    auto* targetTones = workspace == vedazarWorkspace ? &tones : nullptr;
    float position = 0.0f;

    for (auto _ : state)
    {
        // Sweeps both halves, never resting on an end where apply only copies.
        position = position >= 0.99f ? 0.01f : position + 0.0137f;
        plan->apply (target, targetTones, position);
        benchmark::ClobberMemory();
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSamples / sampleRate;
    state.counters["block_share"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["parameter_tracks"] = static_cast<double> (plan->parameterTracks().size());
}
BENCHMARK (BM_SceneMorphApplyPerBlock)
    ->ArgNames ({ "workspace", "points" })
    ->Args ({ zunorWorkspace, 8 })
    ->Args ({ vedazarWorkspace, 8 })
    ->Args ({ zunorWorkspace, 64 })
    ->Args ({ zunorWorkspace, static_cast<int64_t> (PreparedSceneMorph::curvePointBudget) })
    ->Args ({ vedazarWorkspace, static_cast<int64_t> (PreparedSceneMorph::curvePointBudget) })
    ->Unit (benchmark::kNanosecond);

// What the runtime builder pays per scene pair, off the audio thread.
void BM_SceneMorphPlanBuild (benchmark::State& state)
{
    const auto workspace = static_cast<int> (state.range (0));
    const auto scenes = differingScenes (workspace, static_cast<int> (state.range (1)));

    for (auto _ : state)
        benchmark::DoNotOptimize (planFor (scenes, workspace));
}
BENCHMARK (BM_SceneMorphPlanBuild)
    ->ArgNames ({ "workspace", "points" })
    ->Args ({ zunorWorkspace, 8 })
    ->Args ({ vedazarWorkspace, 8 })
    ->Args ({ zunorWorkspace, static_cast<int64_t> (PreparedSceneMorph::curvePointBudget) })
    ->Unit (benchmark::kMillisecond);
} // namespace
