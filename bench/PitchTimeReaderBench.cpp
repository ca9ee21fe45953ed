/*
 * Times one PitchTimeReader over synthetic audio, frame by frame or in runs, at the pitch ratio,
 * stretch and device rate the arguments give. The audio and the resampler table are built before
 * the timed loop and must outlive it, because the reader's source is made with a pointer into the
 * table. Reader and stream position carry over between iterations, so a stream in progress is
 * timed, not a fresh start.
 */
#include "processor/playback/PitchTimeReader.h"

#include "BenchSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr double renderRate = 48000.0;
constexpr int blockSize = 4800;
// Has to divide blockSize and streamLength: 4800 / 64 is 75 whole runs, so both paths read equally
// many frames, and 240000 / 64 is 3750, so the stream restarts between runs, not inside one.
constexpr int runLength = 64;
constexpr std::int64_t streamLength = 5 * 48000;

// Ten seconds of two tones over quiet noise per channel, at the render rate.
juce::AudioBuffer<float> renderAudio()
{
    const auto length = static_cast<int> (10 * renderRate);
    const auto noise = zunor::bench::noiseFrames (static_cast<std::size_t> (length), 0.05f);
    juce::AudioBuffer<float> audio (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto t = static_cast<double> (i) / renderRate;
            const auto tones = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t)
                             + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t);
            audio.setSample (c, i, static_cast<float> (tones) + noise[(std::size_t) i][(std::size_t) c]);
        }

    return audio;
}

// The playback resampler table for a device rate (1024 phases × 32 taps).
std::vector<float> resamplerTable (double deviceRate)
{
    const auto pi = juce::MathConstants<double>::pi;
    // A device rate of 44100 gives 0.91875 × 0.94, about 0.864; from 48000 upwards it stays at
    // 0.94.
    const auto cutoff = std::min (deviceRate / 48000.0, 1.0) * 0.94;
    std::vector<float> table (1024 * 32);

    for (int p = 0; p < 1024; ++p)
    {
        double sum = 0.0;

        for (int k = 0; k < 32; ++k)
        {
            // Distance from the read point in samples, times pi. Tap 15 is the centre at phase 0;
            // at phase 512 taps 15 and 16 lie at -0.5 and +0.5.
            const auto g = pi * ((k - 15) - p / 1024.0);
            // Phase 0 puts tap 15 at g = 0, where the sinc formula would divide 0 by 0; its limit
            // there is cutoff.
            const auto s = std::abs (g * cutoff) < 1.0e-10 ? cutoff : cutoff * std::sin (g * cutoff) / (g * cutoff);
            // The raised cosine falls to 0 at 16 samples from the centre, so the taps fade out at
            // the ends of the row.
            const auto tap = static_cast<float> ((0.5 + 0.5 * std::cos (g * 0.0625)) * s);
            table[(std::size_t) (p * 32 + k)] = tap;
            sum += tap;
        }

        // Dividing by the sum gives each phase a gain of 1 for a constant signal; without it the
        // level would vary with the phase.
        for (int k = 0; k < 32; ++k)
            table[(std::size_t) (p * 32 + k)] = static_cast<float> (table[(std::size_t) (p * 32 + k)] / sum);
    }

    return table;
}

// One continuous stereo stream, read frame by frame (range(3) 0) or, as
// playback reads it, in runs of 64 frames (1); the stream starts again every
// five seconds of device time.
void readStream (benchmark::State& state)
{
    const auto inRuns = state.range (3) != 0;
    const auto ratio = static_cast<float> (state.range (0)) / 100.0f;
    const auto stretch = static_cast<double> (state.range (1)) / 100.0;
    const auto deviceRate = static_cast<double> (state.range (2));
    const auto audio = renderAudio();
    const auto table = resamplerTable (deviceRate);
    const auto source = zunor::PitchTimeReader::Source::of (audio, renderRate, table.data());
    auto reader = std::make_unique<zunor::PitchTimeReader>();
    std::int64_t index = 0;

    for (auto _ : state)
    {
        float sum = 0.0f;

        if (inRuns)
        {
            for (int i = 0; i < blockSize; i += runLength)
            {
                std::array<std::int64_t, runLength> indices;
                std::array<float, 2 * runLength> frames;

                for (auto& slot : indices)
                {
                    slot = index;
                    index = (index + 1) % streamLength;
                }

                reader->readRun (indices.data(), runLength, ratio, stretch, deviceRate, source, frames.data());

                for (const auto value : frames)
                    sum += value;
            }
        }
        else
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto frame = reader->read (index, ratio, stretch, deviceRate, source);
                sum += frame[0] + frame[1];
                index = (index + 1) % streamLength;
            }
        }

        benchmark::DoNotOptimize (sum);
    }

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<std::int64_t> (frames));
    // At 44100 one iteration is 4800 / 44100, about 0.109 s of audio, which the rate flag divides
    // by the time spent.
    state.counters["x_realtime"] = benchmark::Counter (frames / deviceRate, benchmark::Counter::kIsRate);
}
} // namespace

// Arguments: ratio × 100, stretch × 100, device rate (44.1 kHz reads the
// 48 kHz render through the resampler), runs.
BENCHMARK (readStream)
    ->Name ("BM_PitchTimeReaderStream")
    ->Args ({ 100, 100, 48000, 0 })
    ->Args ({ 150, 100, 48000, 0 })
    ->Args ({ 150, 125, 48000, 0 })
    ->Args ({ 150, 100, 44100, 0 })
    ->Args ({ 200, 100, 48000, 0 })
    ->Args ({ 200, 100, 48000, 1 })
    ->Args ({ 150, 100, 44100, 1 })
    ->Unit (benchmark::kMillisecond);
