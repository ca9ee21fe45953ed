#include "processor/host/AutomationBridge.h"
#include "processor/host/HostParameterLayout.h"
#include "tests/support/SettingsAtTheLimit.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace
{
using namespace zunor;
using zunor::test::fillToTheLimit;
using zunor::test::workCopyOf;

constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 64;
constexpr int samplesPerExpressionEvent = 8;

class BenchProcessor final : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "AutomationBridgeBench"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// The audio thread's bridge calls for one block: both workspaces applied to
// their work copies, an expression event every 8 samples, and the effective
// values published.
void BM_AutomationBridgeBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    BenchProcessor processor;
    juce::AudioProcessorValueTreeState parameters { processor, nullptr, "PARAMETERS", createHostParameterLayout() };
    AutomationBridge bridge (parameters);

    std::atomic<std::uint64_t> changes { 0 };
    bridge.setChangeCallback ([&changes] { changes.fetch_add (1); });

    RenderSettings authored;
    ShepardScene scene;
    fillToTheLimit (authored);
    fillToTheLimit (scene);

    std::array<float, layerSlotCount * 17> tones {};

    for (int slot = 0; slot < layerSlotCount; ++slot)
        for (int field = 0; field < toneFieldCount; ++field)
            tones[(size_t) (slot * 17 + field + 1)] = toneFieldValue (scene.tones[(size_t) slot], field);

    bridge.captureSettings (authored, zunorWorkspace, nullptr, false);
    bridge.captureSettings (scene, vedazarWorkspace, tones.data(), false);

    auto zunorWork = workCopyOf (authored);
    auto shepardWork = workCopyOf (scene);
    float position = 0.0f;

    for (auto _ : state)
    {
        bridge.applyToSettings (zunorWork, zunorWorkspace, nullptr);
        bridge.applyToSettings (shepardWork, vedazarWorkspace, tones.data());

        for (int event = 0; event < blockSamples / samplesPerExpressionEvent; ++event)
        {
            position = std::fmod (position + 0.013f, 1.0f);
            bridge.applyExpression (event % 2, event % performanceMacroCount, position);
        }

        bridge.publishEffectiveValues (zunorWork, &shepardWork, tones.data());
        benchmark::ClobberMemory();
    }

    // The time column is the time per block; block_share is that time over
    // the block's own length of audio.
    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSamples / sampleRate;
    state.counters["block_share"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize (changes.load());
}
BENCHMARK (BM_AutomationBridgeBlock)->Unit (benchmark::kNanosecond);

// The bridge's part of one processor block, both workspaces over a full
// sound. range(0): 0 the full write over each work copy and every effective
// value published, every block (as before); 1 the kept block copies, written
// again and published only where a value moved. range(1): 0 nothing moves,
// 1 the host automates a plain value every block, 2 a pulse step mode (its
// pattern is sanitised again), 3 the duration (it carries every layer time).
// with_copies adds the processor's copy of each source that the full write
// needs and the kept copies do not.
void BM_BridgeBlockWrites (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    BenchProcessor processor;
    juce::AudioProcessorValueTreeState parameters { processor, nullptr, "PARAMETERS", createHostParameterLayout() };
    AutomationBridge bridge (parameters);

    RenderSettings authored;
    ShepardScene scene;
    fillToTheLimit (authored);
    fillToTheLimit (scene);

    ToneSlotTable sceneTones {};
    toneSlotsToTable (scene.tones, sceneTones.data());
    bridge.captureSettings (authored, zunorWorkspace, nullptr, false);
    bridge.captureSettings (scene, vedazarWorkspace, sceneTones.data(), false);

    const auto kept = state.range (0) == 1;
    const auto withCopies = state.range (2) == 1;
    const char* const movedIds[] { nullptr, "grain", "layer3.step5.mode", "duration" };
    auto* moved = state.range (1) > 0 ? parameters.getParameter (movedIds[state.range (1)]) : nullptr;

    auto zunorWork = workCopyOf (authored);
    auto shepardWork = workCopyOf (scene);
    ToneSlotTable tones = sceneTones;
    float position = 0.0f;

    for (auto _ : state)
    {
        if (moved != nullptr)
        {
            position = std::fmod (position + 0.37f, 1.0f);
            moved->setValueNotifyingHost (position);
        }

        if (kept)
        {
            bridge.writeBlockSettings (authored, 1, zunorWorkspace, zunorWork, nullptr, nullptr, false);
            bridge.writeBlockSettings (scene, 1, vedazarWorkspace, shepardWork, tones.data(), &scene.tones, false);
            bridge.publishMovedEffectiveValues (zunorWork, &shepardWork, tones.data());
        }
        else
        {
            if (withCopies)
            {
                zunorWork = authored;
                shepardWork = scene;
                tones = sceneTones;
            }

            bridge.applyToSettings (zunorWork, zunorWorkspace, nullptr);
            bridge.applyToSettings (shepardWork, vedazarWorkspace, tones.data());
            bridge.publishEffectiveValues (zunorWork, &shepardWork, tones.data());
        }

        benchmark::ClobberMemory();
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSamples / sampleRate;
    state.counters["block_share"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_BridgeBlockWrites)
    ->ArgNames ({ "kept", "moving", "with_copies" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1, 2, 3 }, { 0 } })
    ->Args ({ 0, 0, 1 })
    ->Args ({ 0, 1, 1 })
    ->Unit (benchmark::kMicrosecond);
} // namespace
