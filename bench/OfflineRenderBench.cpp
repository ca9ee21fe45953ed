#include "engine/generators/DesignedSources.h"
#include "engine/render/OfflineRender.h"
#include "engine/render/RenderRequest.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace zunor;

// Eight designed sources, one per layer, made once.
const LayerSourcePointers& benchSources()
{
    static const std::vector<std::unique_ptr<SourceAudio>> made = []
    {
        std::vector<std::unique_ptr<SourceAudio>> sources;

        for (int palette = 0; palette < 8; ++palette)
        {
            const auto seed = 7419u + static_cast<std::uint32_t> (palette);
            sources.push_back (std::make_unique<SourceAudio> (generateDesignedSource (palette, 48000.0, seed, 3)));
        }

        return sources;
    }();

    static const LayerSourcePointers pointers = []
    {
        LayerSourcePointers p {};

        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = made[i].get();

        return p;
    }();

    return pointers;
}

void setEffect (EffectSettings& effect, float amount)
{
    effect.amount = amount;
    effect.modulation = 0.4f;
}

// Eight layers cycling through all six engines, every layer effect on, the
// master finishing on; optionally the shared space and stereo finishing too.
RenderSettings heavySettings (double duration, bool sharedSpaceAndStereo)
{
    RenderSettings settings;
    settings.duration = duration;
    settings.finish.enabled = true;
    settings.finish.body = 2.0f;
    settings.finish.air = 3.0f;
    settings.finish.mix = 0.6f;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        auto& layer = settings.layers[i];
        layer.enabled = true;
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.gain = -12.0f;
        setEffect (layer.ember, 0.4f);
        setEffect (layer.drive, 0.4f);
        setEffect (layer.chorus, 0.5f);
        setEffect (layer.phaser, 0.5f);
        setEffect (layer.delay, 0.4f);
        setEffect (layer.resonance, 0.4f);
        setEffect (layer.pulse, 0.5f);
        layer.resonatorMode = 1;
        layer.delayRegen = 0.4f;
        layer.spaceLinked = false;
        setEffect (layer.space, 0.5f);
        layer.widthLinked = false;
        setEffect (layer.width, 0.8f);

        for (auto& send : layer.spatialSends)
            setEffect (send, sharedSpaceAndStereo ? 0.3f : 0.0f);
    }

    if (sharedSpaceAndStereo)
    {
        settings.sharedSpaceEnabled = true;
        settings.stereo.enabled = true;
        settings.stereo.centerBass = true;
        settings.stereo.sideAir = 3.0f;
    }

    return settings;
}

RenderSettings longSettings()
{
    RenderSettings settings;
    settings.duration = 120.0;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        settings.layers[i].enabled = true;
        settings.layers[i].engine = static_cast<std::int32_t> (i % 6);
    }

    return settings;
}

// A riser: a seven-voice Synth pad, Air noise, a dense Granular cloud and a
// Spectral layer rising two octaves, over 120 s.
RenderSettings riserSettings()
{
    RenderSettings settings;
    settings.duration = 120.0;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    auto& pad = settings.layers[0];
    pad.enabled = true;
    pad.engine = 5;
    pad.gain = -6.0f;
    pad.synth.waveA = 2;
    pad.synth.waveB = 4;
    pad.synth.voices = 7;
    pad.synth.detune = 18.0f;
    pad.synth.drift = 0.3f;
    pad.synth.cutoff = 6000.0f;
    pad.synth.sweep = 3.0f;

    auto& air = settings.layers[1];
    air.enabled = true;
    air.engine = 2;
    air.gain = -12.0f;

    auto& cloud = settings.layers[2];
    cloud.enabled = true;
    cloud.engine = 1;
    cloud.gain = -9.0f;
    cloud.densityLinked = false;
    cloud.density = 0.85f;
    cloud.grainSizeLinked = false;
    cloud.grainSizeMs = 140.0f;

    auto& shift = settings.layers[3];
    shift.enabled = true;
    shift.engine = 0;
    shift.gain = -9.0f;
    shift.pitchRiseLinked = false;
    shift.pitchRise = 24.0f;

    return settings;
}

long statusKb (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const auto length = std::strlen (key);

    while (std::getline (status, line))
        if (line.compare (0, length, key) == 0)
            return std::stol (line.substr (length + 1));

    return -1;
}

// Peak resident memory a render added. The kernel's peak is reset first when
// it allows that, else the lifetime peak (getrusage) only shows new highs.
struct PeakMemory
{
    long baselineKb = 0;
    bool resettable = false;

    void start()
    {
        // Memory freed earlier but kept by the allocator would let a render
        // grow without new pages and read as less than it holds.
        returnFreedMemory();
        baselineKb = statusKb ("VmRSS:");
        std::ofstream clear ("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        resettable = static_cast<bool> (clear);

        if (! resettable)
            baselineKb = maxRssKb();
    }

    long addedKb() const
    {
        const auto peak = resettable ? statusKb ("VmHWM:") : maxRssKb();
        return std::max (0L, peak - baselineKb);
    }

    static long maxRssKb()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
};

// CPU time of this thread: on a shared machine the wall clock also counts
// the time other programs held the core.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

// The first render of a process also builds what every later render shares
// (coefficient tables, transform plans); a short render of the same sound
// builds it before the measured ones, so peakMemMB is what a render itself
// holds. Returns the megabytes that stay resident for good.
double buildProcessTables (const LayerSourcePointers& sources, RenderSettings settings)
{
    returnFreedMemory();
    const auto before = statusKb ("VmRSS:");
    settings.duration = 0.1;
    render (sources, settings, nullptr, {}, {});
    returnFreedMemory();
    return static_cast<double> (std::max (0L, statusKb ("VmRSS:") - before)) / 1024.0;
}

// A check of the sound for speed work, outside the timed part: with
// ZUNORIUM_RENDER_DUMP set to a folder the render's mix, stems and returns
// are written there as raw floats; with ZUNORIUM_RENDER_COMPARE set to a
// folder of such files the largest difference per sample is reported.
std::string renderFileName (const std::string& folder, const std::string& sound, const std::string& buffer)
{
    return folder + "/" + sound + "." + buffer + ".f32";
}

void forEachBuffer (const RenderResult& result, const std::function<void (const std::string&, const juce::AudioBuffer<float>&)>& visit)
{
    visit ("mix", result.mix);

    for (std::size_t i = 0; i < result.layers.size(); ++i)
        visit ("layer" + std::to_string (i + 1), result.layers[i]);

    for (std::size_t i = 0; i < result.returns.size(); ++i)
        visit ("return" + std::to_string (i + 1), result.returns[i]);
}

void dumpOrCompare (benchmark::State& state, const std::string& sound, const RenderResult& result)
{
    if (const auto* folder = std::getenv ("ZUNORIUM_RENDER_DUMP"))
    {
        forEachBuffer (result, [&] (const std::string& name, const juce::AudioBuffer<float>& buffer)
        {
            std::ofstream file (renderFileName (folder, sound, name), std::ios::binary);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                file.write (reinterpret_cast<const char*> (buffer.getReadPointer (c)),
                            static_cast<std::streamsize> (sizeof (float) * static_cast<std::size_t> (buffer.getNumSamples())));
        });
    }

    if (const auto* folder = std::getenv ("ZUNORIUM_RENDER_COMPARE"))
    {
        double largestMix = 0.0;
        double largestOther = 0.0;
        bool sameShapes = true;

        forEachBuffer (result, [&] (const std::string& name, const juce::AudioBuffer<float>& buffer)
        {
            std::ifstream file (renderFileName (folder, sound, name), std::ios::binary | std::ios::ate);
            const auto expectedBytes = sizeof (float) * static_cast<std::size_t> (buffer.getNumChannels())
                                       * static_cast<std::size_t> (buffer.getNumSamples());

            if (! file || static_cast<std::size_t> (file.tellg()) != expectedBytes)
            {
                sameShapes = false;
                return;
            }

            file.seekg (0);
            std::vector<float> before (static_cast<std::size_t> (buffer.getNumSamples()));

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                file.read (reinterpret_cast<char*> (before.data()), static_cast<std::streamsize> (sizeof (float) * before.size()));
                const auto* now = buffer.getReadPointer (c);
                auto& largest = name == "mix" ? largestMix : largestOther;

                for (std::size_t k = 0; k < before.size(); ++k)
                {
                    const auto d = std::abs (static_cast<double> (now[k]) - static_cast<double> (before[k]));
                    largest = std::isnan (d) ? 1.0e9 : std::max (largest, d);
                }
            }
        });

        state.counters["maxDiffMix"] = sameShapes ? largestMix : -1.0;
        state.counters["maxDiffStems"] = sameShapes ? largestOther : -1.0;
    }
}

void runRender (benchmark::State& state, const std::string& sound, const RenderSettings& settings)
{
    const auto& sources = benchSources();
    const auto tablesMb = buildProcessTables (sources, settings);
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKb = 0;
    std::uint64_t resultAudioBytes = 0;
    std::string outcome;

    for (auto _ : state)
    {
        PeakMemory memory;
        memory.start();
        const auto started = std::chrono::steady_clock::now();
        const auto cpuStarted = threadCpuSeconds();

        auto result = render (sources, settings, nullptr, {}, {});

        cpuSeconds += threadCpuSeconds() - cpuStarted;
        wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        peakKb = std::max (peakKb, memory.addedKb());
        audioSeconds += result.lengthSeconds + result.tailSeconds;
        resultAudioBytes = renderAudioBytes (result.settings);
        outcome = result.succeeded() ? "" : result.message.toStdString();
        benchmark::DoNotOptimize (result.mix.getReadPointer (0));

        state.PauseTiming();
        dumpOrCompare (state, sound, result);
        state.ResumeTiming();
    }

    state.counters["audioSeconds"] = audioSeconds / static_cast<double> (state.iterations());
    state.counters["realTimeFactor"] = wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0;
    state.counters["cpuRealTimeFactor"] = cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0;
    state.counters["peakMemMB"] = static_cast<double> (peakKb) / 1024.0;
    // The audio the result holds: what peakMemMB is measured against.
    state.counters["resultAudioMB"] = static_cast<double> (resultAudioBytes) / 1048576.0;
    // Built once per process by the first render (not counted in peakMemMB).
    state.counters["processTablesMB"] = tablesMb;

    if (! outcome.empty())
        state.SetLabel ("refused: " + outcome);
}

void BM_OfflineRenderDefaultSound (benchmark::State& state)
{
    runRender (state, "DefaultSound", RenderSettings());
}

void BM_OfflineRenderHeavy30s (benchmark::State& state)
{
    runRender (state, "Heavy30s", heavySettings (30.0, false));
}

// Shared space and stereo finishing send the sound down the live-source path.
void BM_OfflineRenderHeavy30sSharedSpaceStereo (benchmark::State& state)
{
    runRender (state, "Heavy30sSharedSpaceStereo", heavySettings (30.0, true));
}

void BM_OfflineRenderEightLayers120s (benchmark::State& state)
{
    runRender (state, "EightLayers120s", longSettings());
}

void BM_OfflineRenderRiser120s (benchmark::State& state)
{
    runRender (state, "Riser120s", riserSettings());
}
} // namespace

BENCHMARK (BM_OfflineRenderDefaultSound)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_OfflineRenderHeavy30s)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_OfflineRenderHeavy30sSharedSpaceStereo)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_OfflineRenderEightLayers120s)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_OfflineRenderRiser120s)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
