/*
 * Times the master and stereo finishing stages on a fixed block of noise, frame by frame and in
 * runs of 64, and times the master stage also while its settings change. Each case prepares a
 * finisher, resets it to its settings and builds the input before the timed loop starts. The
 * finisher is not reset between iterations, so its state carries on from one pass over the block
 * to the next. Every case ends in the same per-frame counters, so the two ways of handing frames
 * over can be compared directly.
 */
#include "engine/output/MasterFinisher.h"
#include "engine/output/StereoFinisher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// A tenth of a second at 48 kHz, and exactly 75 runs of 64 frames.
constexpr std::size_t blockSize = 4800;

// All eleven slots carry independent noise, as when every layer and return plays.
std::vector<zunor::StageFrame> noiseFrames()
{
    std::vector<zunor::StageFrame> frames (blockSize);
    std::uint32_t seed = 7419u;

    for (auto& frame : frames)
        for (auto& pair : frame.pairs)
            for (auto& v : pair)
            {
                // A xorshift step: the state must start nonzero, since zero would stay zero
                // forever. The fixed seed gives every case the same noise.
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // The top 24 bits fit a float exactly and scale to 0 up to 1, then to about -0.1
                // to 0.1; 8388608, for instance, becomes 0.5 and lands at about 0.
                v = static_cast<float> (seed >> 8) * (1.0f / 16777216.0f) * 0.2f - 0.1f;
            }

    return frames;
}

zunor::MasterSettings busyMaster()
{
    zunor::MasterSettings s;
    s.enabled = true;
    s.lowcut = 40.0f;
    s.body = 3.0f;
    s.presence = -2.0f;
    s.air = 4.0f;
    s.threshold = -30.0f;
    s.ratio = 2.5f;
    s.mix = 0.6f;
    s.makeup = 6.0f;
    s.ceiling = -1.0f;
    return s;
}

zunor::StereoSettings busyStereo()
{
    zunor::StereoSettings s;
    s.enabled = true;
    s.centerBass = true;
    s.centerHz = 120.0f;
    s.midBody = 2.0f;
    s.midAir = 1.5f;
    s.sideBody = -3.0f;
    s.sideAir = 4.0f;
    s.sideGain = 1.5f;
    return s;
}

void reportPerFrame (benchmark::State& state)
{
    const auto frames = static_cast<double> (state.iterations()) * static_cast<double> (blockSize);
    state.SetItemsProcessed (static_cast<std::int64_t> (frames));
    // Rate and invert together give elapsed time divided by frames. Ten iterations in 0.02 s are
    // 48000 frames, so about 0.42 microseconds per frame and an x_realtime of 50.
    state.counters["time_per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

template <typename Finisher, typename Settings>
void runFinisher (benchmark::State& state, const Settings& settings)
{
    Finisher finisher;
    finisher.prepare (sampleRate);
    finisher.reset (settings);
    const auto input = noiseFrames();
    float out[2] {};

    for (auto _ : state)
    {
        for (const auto& source : input)
        {
            // Work on a copy keeps the input the same for every iteration; the copying is part of
            // the measured time.
            auto frame = source;
            finisher.process (out, frame, settings);
            benchmark::DoNotOptimize (out);
            benchmark::DoNotOptimize (frame);
        }
    }

    reportPerFrame (state);
}

// The same frames handed over in runs of 64, as the engine renders them.
template <typename Finisher, typename Settings>
void runFinisherInRuns (benchmark::State& state, const Settings& settings)
{
    constexpr std::size_t runFrames = 64;
    Finisher finisher;
    finisher.prepare (sampleRate);
    finisher.reset (settings);
    const auto input = noiseFrames();
    std::vector<zunor::StageFrame> frames (runFrames);
    std::vector<float> mix (2 * runFrames);

    for (auto _ : state)
    {
        for (std::size_t start = 0; start < input.size(); start += runFrames)
        {
            // Always 64 with the present block size; a block of 4810 frames would end in a run of
            // 10.
            const auto count = std::min (runFrames, input.size() - start);
            std::copy_n (input.begin() + static_cast<std::ptrdiff_t> (start), count, frames.begin());
            finisher.processRun (mix.data(), frames.data(), count, settings);
            benchmark::DoNotOptimize (mix.data());
            benchmark::DoNotOptimize (frames.data());
            // Makes the compiler treat the buffers' contents as read, so the writes behind the two
            // pointers are kept.
            benchmark::ClobberMemory();
        }
    }

    reportPerFrame (state);
}

void MasterFinisherRun (benchmark::State& state)
{
    runFinisherInRuns<zunor::MasterFinisher> (state, busyMaster());
}

void StereoFinisherRun (benchmark::State& state)
{
    runFinisherInRuns<zunor::StereoFinisher> (state, busyStereo());
}

void MasterFinisherFrame (benchmark::State& state)
{
    runFinisher<zunor::MasterFinisher> (state, busyMaster());
}

void StereoFinisherFrame (benchmark::State& state)
{
    runFinisher<zunor::StereoFinisher> (state, busyStereo());
}

// A settings change every block keeps the glide and the coefficient updates running.
void MasterFinisherFrameWhileGliding (benchmark::State& state)
{
    zunor::MasterFinisher finisher;
    finisher.prepare (sampleRate);
    auto settings = busyMaster();
    finisher.reset (settings);
    const auto input = noiseFrames();
    float out[2] {};
    bool flip = false;

    for (auto _ : state)
    {
        // The first iteration flips to true, which repeats the values given to reset; the settings
        // first change in the second iteration.
        flip = ! flip;
        settings.lowcut = flip ? 40.0f : 120.0f;
        settings.air = flip ? 4.0f : -4.0f;

        for (const auto& source : input)
        {
            auto frame = source;
            finisher.process (out, frame, settings);
            benchmark::DoNotOptimize (out);
            benchmark::DoNotOptimize (frame);
        }
    }

    reportPerFrame (state);
}
} // namespace

BENCHMARK (MasterFinisherFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (MasterFinisherFrameWhileGliding)->Unit (benchmark::kMillisecond);
BENCHMARK (StereoFinisherFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (MasterFinisherRun)->Unit (benchmark::kMillisecond);
BENCHMARK (StereoFinisherRun)->Unit (benchmark::kMillisecond);
