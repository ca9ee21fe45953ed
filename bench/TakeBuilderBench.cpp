#include "processor/ZunorAudioProcessor.h"
#include "processor/takes/TakeBuilderDelivery.h"
#include "processor/takes/ZunorTakeBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// A Take Builder batch as a user starts it: eight 8 s takes of the default
// zunor sound with stems at 48 kHz (two intensities by four seeds), each
// rendered, written as a mix, stems and an editable preset, fingerprinted and
// published. "s/take" is the wall time of one take; "xRealTime" is the
// delivered sound over that time. The fingerprint benchmark hashes files of a
// take's size as the manifest's fingerprints are made, from the written files.
namespace
{
using Clock = std::chrono::steady_clock;

// Removed with everything in it when the benchmark ends.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("zunor-take-bench-" + juce::Uuid().toString());
};

// Each benchmark holds the framework for its own run: one kept until the
// program's exit handlers would outlive the framework's own singletons.
void BM_TakeBuilderBatchOfEight (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    ZunorAudioProcessor processor;
    juce::String error;
    const auto snapshot = ZunorTakeBuilder::capture (processor, false, error, 0);

    if (snapshot == nullptr)
    {
        state.SkipWithError (error.toStdString().c_str());
        return;
    }

    ScratchFolder scratch;
    ZunorTakeBuilder::Request request;
    request.name = "Bench";
    request.durations = { 8.0 };
    request.intensities = { 0.25f, 0.75f };
    request.seeds = { 1u, 2u, 3u, 4u };
    request.sampleRate = 48000.0;
    request.stems = true;

    double seconds = 0.0;
    int takes = 0;
    std::int64_t bytes = 0;
    int batch = 0;

    for (auto _ : state)
    {
        request.folder = scratch.folder.getChildFile ("Delivery " + juce::String (++batch));

        const auto start = Clock::now();
        const auto delivery = ZunorTakeBuilder::build (snapshot, request, nullptr, {}, nullptr);
        const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();

        if (delivery.result.failed())
        {
            state.SkipWithError (delivery.result.getErrorMessage().toStdString().c_str());
            return;
        }

        state.SetIterationTime (elapsed);
        seconds += elapsed;
        takes += delivery.completed;
        bytes += delivery.bytes;
        request.folder.deleteRecursively();
    }

    state.counters["s/take"] = takes > 0 ? seconds / takes : 0.0;
    state.counters["xRealTime"] = seconds > 0.0 ? takes * 8.0 / seconds : 0.0;
    state.counters["MB/take"] = takes > 0 ? static_cast<double> (bytes) / takes / 1.0e6 : 0.0;
    state.SetLabel ("default sound, mix and stems, 24-bit");
}

// One take's audio files: a mix and three stems of 8 s with a 4 s tail,
// 24-bit at 48 kHz, read back from disk through SHA-256.
void BM_TakeFileFingerprints (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    ScratchFolder scratch;
    constexpr int frames = 12 * 48000;
    juce::AudioBuffer<float> audio (2, frames);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.5f * static_cast<float> (std::sin (0.01 * i * (c + 1))));

    std::vector<juce::File> files;

    for (int n = 0; n < 4; ++n)
    {
        files.push_back (scratch.folder.getChildFile (juce::String (n) + ".wav"));

        if (ZunorTakeBuilder::writeDeliveryWav (files.back(), audio, { 48000.0, 24 }, "Bench", nullptr).failed())
        {
            state.SkipWithError ("The fingerprinted files could not be written.");
            return;
        }
    }

    std::int64_t hashed = 0;

    for (auto _ : state)
    {
        for (const auto& file : files)
        {
            benchmark::DoNotOptimize (zunor::sha256OfFile (file));
            hashed += file.getSize();
        }
    }

    state.SetBytesProcessed (hashed);
}
} // namespace

BENCHMARK (BM_TakeBuilderBatchOfEight)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (2);
BENCHMARK (BM_TakeFileFingerprints)->Unit (benchmark::kMillisecond);
