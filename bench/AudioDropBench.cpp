/*
 * Both benchmarks point the application's folders at a temporary directory before they make a
 * processor. The drop benchmark drives the transfer with begin, chunk and finish commands tied
 * together by a token, and reads resident memory from /proc around each drop. The import benchmark
 * writes its own recording first, then imports it repeatedly into the same processor. A refused
 * chunk, finish or import ends the run with an error instead of a time.
 */
#include "portal/PortalDropTransfer.h"
#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

// A page drop of the largest file in page-sized chunks, and a 30-second
// stereo recording imported into an eight-layer sound from the job's start
// to its commit.
namespace
{
constexpr std::int64_t largestDrop = 134217728;

// Folders of the benchmark's own for the application data and the drops.
struct BenchFolders
{
    BenchFolders() : saved (zunor::setPathOverrides (folder ("data"), folder ("resources"))) {}
    ~BenchFolders()
    {
        // The overrides are lifted first, so the application's paths no longer lead into the
        // folder when it is deleted.
        zunor::restorePathOverrides (saved);
        root.deleteRecursively();
    }

    juce::File folder (const juce::String& name) const
    {
        const auto made = root.getChildFile (name);
        made.createDirectory();
        return made;
    }

    // Declared before saved because members are built in this order and the constructor's calls to
    // folder already need root. The Uuid keeps simultaneous runs apart.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zunor-drop-bench-" + juce::Uuid().toString());
    zunor::PathOverrides saved;
};

// The peak resident memory since the last reset, in kB; -1 when unknown.
long residentPeakKb()
{
    // The line looks like "VmHWM: 12345 kB": the text from index 6 starts after the colon, and
    // stol skips the blanks and stops at the unit.
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));

    return -1;
}

long residentNowKb()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));

    return -1;
}

void resetResidentPeak()
{
    // Writing 5 here makes Linux set the peak back to the current resident size, so the next peak
    // reading covers only what follows.
    std::ofstream ("/proc/self/clear_refs") << "5";
}

juce::var command (const char* name, const juce::String& token)
{
    auto* made = new juce::DynamicObject();
    made->setProperty ("command", name);
    made->setProperty ("token", token);
    return juce::var (made);
}

void dropLargestFile (benchmark::State& state)
{
    // Declared before the processor, so the temporary folders are in place when it starts and are
    // removed only after it is destroyed.
    const BenchFolders folders;
    ZunorAudioProcessor processor;
    PortalDropTransfer transfer (processor, folders.folder ("drops"));

    juce::MemoryBlock chunk (PortalDropTransfer::chunkBytes);

    // The factor 131 is odd, so the bytes run through all 256 values before they repeat: 7, 138,
    // 13 and so on.
    for (std::size_t i = 0; i < chunk.getSize(); ++i)
        chunk[i] = static_cast<char> ((i * 131 + 7) & 0xff);

    const auto text = juce::Base64::toBase64 (chunk.getData(), chunk.getSize());
    // The processor's own start-up work may still hold memory in the first
    // drop; the least any drop added is what the transfer itself needs.
    long peakKb = -1;

    for (auto _ : state)
    {
        resetResidentPeak();
        const auto baseline = residentNowKb();

        auto begin = command ("drop.begin", {});
        begin.getDynamicObject()->setProperty ("name", "Long.wav");
        begin.getDynamicObject()->setProperty ("size", static_cast<juce::int64> (largestDrop));
        const auto token = transfer.command (begin)["data"]["token"].toString();

        // The same full chunk is sent each time, so the total matches the announced size only
        // while chunkBytes divides 134217728 evenly.
        for (std::int64_t offset = 0; offset < largestDrop; offset += PortalDropTransfer::chunkBytes)
        {
            auto next = command ("drop.chunk", token);
            next.getDynamicObject()->setProperty ("offset", static_cast<juce::int64> (offset));
            next.getDynamicObject()->setProperty ("bytes", text);

            if (! static_cast<bool> (transfer.command (next)["ok"]))
            {
                state.SkipWithError ("A chunk was refused");
                return;
            }
        }

        if (! static_cast<bool> (transfer.command (command ("drop.finish", token))["ok"]))
        {
            state.SkipWithError ("The drop did not finish");
            return;
        }

        const auto added = residentPeakKb() - baseline;
        // A negative peakKb means no drop has been measured yet; the first one sets it and later
        // ones can only lower it, so 900, 300 and 320 kB leave 300.
        peakKb = peakKb < 0 ? added : std::min (peakKb, added);

        state.PauseTiming();
        // Cleared with the clock stopped, after the peak is read and before the next baseline is
        // taken.
        transfer.completed.reset();
        state.ResumeTiming();
    }

    state.SetBytesProcessed (state.iterations() * largestDrop);
    state.counters["peakMemMB"] = static_cast<double> (peakKb) / 1024.0;
}

// A 30-second stereo recording with an even body, as a 24-bit WAV.
juce::File writeRecording (const juce::File& file)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> audio (2, static_cast<int> (30.0 * rate));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (channel, i,
                             0.4f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi
                                                                  * (220.0 + 55.0 * channel) * i / rate)));

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));

    if (writer != nullptr)
    {
        // A writer that was made owns the stream and deletes it, so the unique_ptr must let go; if
        // none was made, the unique_ptr still frees it.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // The writer's destructor completes the WAV header. It runs on return, before the caller can
    // open the file.
    return file;
}

void importIntoEightLayers (benchmark::State& state)
{
    const BenchFolders folders;
    ZunorAudioProcessor processor;
    const auto recording = writeRecording (folders.folder ("files").getChildFile ("Recording.wav"));

    auto settings = processor.getRenderSettings();

    for (auto& layer : settings.layers)
    {
        layer.enabled = true;
        layer.engine = 0;
    }

    processor.setRenderSettings (settings);

    for (auto _ : state)
    {
        std::atomic<float> progress { 0.0f };
        const auto result = processor.importPortalSourceFile (0, 3, recording, false, nullptr, &progress, {}, false);

        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }

    state.counters["layers"] = 8;
    state.counters["soundSeconds"] = settings.duration;
}

BENCHMARK (dropLargestFile)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (importIntoEightLayers)->Unit (benchmark::kSecond)->Iterations (2);
} // namespace
