// What a host waits for: the built Zunorium.vst3, opened through the
// framework's VST3 format as a host opens it, from `createPluginInstance` to
// the first block that plays note 60, then a save and a restore of its state.
// Each iteration is a fresh instance in a fresh home folder, so no startup
// sound or cache of an earlier one is seen.
#include <juce_audio_processors/juce_audio_processors.h>

#include "../ScratchHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerAttempt = 4;
constexpr float audiblePeak = 0.001f; // -60 dBFS
constexpr auto firstSoundLimit = std::chrono::seconds (60);

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Released before the framework shuts down, which unloads the module.
std::unique_ptr<juce::AudioPluginFormatManager>& formatHolder()
{
    static std::unique_ptr<juce::AudioPluginFormatManager> holder;
    return holder;
}

juce::AudioPluginFormatManager& formats()
{
    auto& holder = formatHolder();

    if (holder == nullptr)
    {
        holder = std::make_unique<juce::AudioPluginFormatManager>();
        holder->addFormat (new juce::VST3PluginFormat());
    }

    return *holder;
}

// ZUNORIUM_BENCH_BUNDLE names another build's bundle, so that two builds can
// be measured in turns by the same host.
juce::String bundlePath()
{
    const auto* other = std::getenv ("ZUNORIUM_BENCH_BUNDLE");
    return other != nullptr && *other != 0 ? juce::String (other) : juce::String (ZUNORIUM_VST3_BUNDLE);
}

bool describe (juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> types;
    formats().getFormat (0)->findAllTypesForFile (types, bundlePath());

    if (types.size() != 1)
        return false;

    description = *types.getFirst();
    return true;
}

struct Player
{
    explicit Player (juce::AudioPluginInstance& pluginInstance)
        : instance (pluginInstance), buffer (pluginInstance.getTotalNumOutputChannels(), blockSize)
    {
    }

    float play (const juce::MidiMessage* event)
    {
        midi.clear();

        if (event != nullptr)
            midi.addEvent (*event, 0);

        buffer.clear();
        instance.processBlock (buffer, midi);
        return buffer.getMagnitude (0, blockSize);
    }

    // Strikes note 60 until a block sounds; false when the limit passes first.
    bool playUntilAudible()
    {
        const auto noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        const auto noteOff = juce::MidiMessage::noteOff (1, 60);
        const auto start = Clock::now();

        while (Clock::now() - start < firstSoundLimit)
        {
            if (play (&noteOn) >= audiblePeak)
                return true;

            for (int block = 1; block < blocksPerAttempt; ++block)
                if (play (nullptr) >= audiblePeak)
                    return true;

            play (&noteOff);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return false;
    }

    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// "create_ms" is the host's call alone; "first_sound_ms" runs from the same
// start to the first audible block; "get_state_ms" and "set_state_ms" are a
// save of the played instance and its restore into a second one.
void BM_HostedInstanceStart (benchmark::State& state)
{
    juce::PluginDescription description;

    if (! describe (description))
    {
        state.SkipWithError ("The VST3 bundle is missing or offers no single plug-in.");
        return;
    }

    double create = 0.0, firstSound = 0.0, getState = 0.0, setState = 0.0, stateBytes = 0.0;

    for (auto _ : state)
    {
        const ScratchHome home;

        if (! home.isReady())
        {
            state.SkipWithError ("No temporary home folder.");
            return;
        }

        juce::String error;
        const auto start = Clock::now();
        auto instance = formats().createPluginInstance (description, sampleRate, blockSize, error);
        create += millisecondsSince (start);

        if (instance == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        instance->prepareToPlay (sampleRate, blockSize);
        Player player (*instance);

        if (! player.playUntilAudible())
        {
            state.SkipWithError ("Note 60 stayed silent.");
            return;
        }

        firstSound += millisecondsSince (start);

        juce::MemoryBlock blob;
        const auto saved = Clock::now();
        instance->getStateInformation (blob);
        getState += millisecondsSince (saved);
        stateBytes = static_cast<double> (blob.getSize());

        state.PauseTiming();
        auto second = formats().createPluginInstance (description, sampleRate, blockSize, error);
        state.ResumeTiming();

        if (second != nullptr)
        {
            const auto restored = Clock::now();
            second->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
            setState += millisecondsSince (restored);
        }

        state.PauseTiming();
        instance->releaseResources();
        second.reset();
        instance.reset();
        state.ResumeTiming();
    }

    const auto runs = static_cast<double> (state.iterations());
    state.counters["create_ms"] = create / runs;
    state.counters["first_sound_ms"] = firstSound / runs;
    state.counters["get_state_ms"] = getState / runs;
    state.counters["set_state_ms"] = setState / runs;
    state.counters["state_MiB"] = stateBytes / 1048576.0;
}
BENCHMARK (BM_HostedInstanceStart)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        benchmark::Initialize (&argc, argv);

        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;

        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        formatHolder().reset();
    }

    return 0;
}
