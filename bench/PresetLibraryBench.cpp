/*
 * Builds two temporary folders of presets once, then times refreshing a PresetLibrary on each and
 * scanning one of them for duplicates. The folders are made on first use, before the timed loops
 * begin, and shared by the three benchmarks until the process ends. Each loop also checks its
 * result and reports an error when the count, category or grouping is not what the folders were
 * built to give.
 */
#include "processor/ZunorAudioProcessor.h"
#include "storage/LibraryOrganisation.h"
#include "storage/PresetLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Indexing a library folder of 1,000 presets written by the processor, and
// scanning 1,000 presets for duplicates. "KBReadPerFile" counts the bytes the
// process read from files (its read calls, whether or not the page cache
// held them) per preset; "MBps" is preset bytes hashed per second.
namespace
{
constexpr int presetCount = 1000;

juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    // Libraries calls this from its constructor, so the runtime is finished first and, as statics
    // are destroyed in reverse order, outlives the libraries.
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

// Bytes this process has read through read calls so far.
double bytesReadSoFar()
{
    // Linux lists name and value pairs here, for the whole process and not one thread. Where the
    // file cannot be opened the result is 0, and so is any difference taken from it.
    std::ifstream io ("/proc/self/io");

    for (std::string key; io >> key;)
    {
        double value = 0.0;
        io >> value;

        if (key == "rchar:")
            return value;
    }

    return 0.0;
}

juce::File writeRecording (const juce::File& file, int frames, int index)
{
    juce::AudioBuffer<float> audio (2, frames);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i, 0.3f * static_cast<float> (std::sin (0.002 * (index + 1) * i + channel)));

    // A FileOutputStream on an existing file appends to it, so an old recording has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed, which happens
    // before the caller goes on to import the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 96000.0, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

// Two folders of 1,000 presets each: copies of a typical preset the
// processor saved under their own names, and hard links to one preset whose
// five imported 96 kHz recordings come to about 100 MB.
struct Libraries
{
    Libraries()
    {
        juceRuntime();
        typical.createDirectory();
        linked.createDirectory();
        recordings.createDirectory();

        auto processor = std::make_unique<ZunorAudioProcessor>();
        auto settings = processor->getRenderSettings();
        settings.duration = 1.0;
        processor->setRenderSettings (settings);

        auto* metadata = new juce::DynamicObject();
        metadata->setProperty ("category", "Risers");
        metadata->setProperty ("tags", "dark\nslow");
        // The var takes a counted reference to the raw object and frees it, so nothing here
        // deletes metadata.
        const juce::var described (metadata);

        const auto first = typical.getChildFile ("Typical 0.zunor");
        processor->savePresetFile (first, described);

        for (int i = 1; i < presetCount; ++i)
            first.copyFileTo (typical.getChildFile ("Typical " + juce::String (i) + ".zunor"));

        for (int layer = 0; layer < 5; ++layer)
        {
            // Four recordings of 2,880,000 frames and one of 1,008,000 (10.5 s) at 8 bytes a
            // stereo frame: 4 × 23.04 MB + 8.06 MB, about 100.2 MB.
            const auto frames = layer < 4 ? 30 * 96000 : 105 * 9600;
            const auto wav = writeRecording (recordings.getChildFile ("Recording " + juce::String (layer) + ".wav"), frames, layer);
            processor->importLayerSource (layer, wav, {}, true);
        }

        const auto large = linked.getChildFile ("Large 0.zunor");
        processor->savePresetFile (large, described);
        largeBytes = large.getSize();

        // Every link names the same data, so the folder takes about 100 MB of disk where real
        // copies would take about 100 GB.
        for (int i = 1; i < presetCount; ++i)
            ::link (large.getFullPathName().toRawUTF8(),
                    linked.getChildFile ("Large " + juce::String (i) + ".zunor").getFullPathName().toRawUTF8());

        recordings.deleteRecursively();
    }

    ~Libraries() { root.deleteRecursively(); }

    // The process id keeps two runs at the same time out of each other's folder. Declared before
    // the folders below, which are initialised from it.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zunor-library-bench-" + juce::String (::getpid()));
    const juce::File typical = root.getChildFile ("Typical");
    const juce::File linked = root.getChildFile ("Linked");
    const juce::File recordings = root.getChildFile ("Recordings");
    juce::int64 largeBytes = 0;
};

const Libraries& libraries()
{
    static Libraries made;
    return made;
}

void refresh (benchmark::State& state, const juce::File& folder)
{
    zunor::PresetLibrary library (folder, {}, false);
    double read = 0.0;

    for (auto _ : state)
    {
        const auto before = bytesReadSoFar();
        const auto result = library.refresh();
        read += bytesReadSoFar() - before;

        // The size test comes before the look at entry 0, so an empty index reports an error
        // instead of reading past the end.
        if (result.failed() || library.getEntries().size() != presetCount || library.getEntries()[0].category != "Risers")
            state.SkipWithError ("The library did not index its presets.");
    }

    // A refresh that reads 4,096,000 bytes over the 1,000 presets shows as 4 KB per file.
    state.counters["KBReadPerFile"] = read / static_cast<double> (state.iterations()) / presetCount / 1024.0;
    state.counters["presetMB"] = static_cast<double> (folder.getChildFile (folder == libraries().linked ? "Large 0.zunor"
                                                                                                      : "Typical 0.zunor")
                                                          .getSize())
                                 / 1.0e6;
}

void PresetLibraryRefreshTypical (benchmark::State& state)
{
    refresh (state, libraries().typical);
}

void PresetLibraryRefreshHardLinkedLarge (benchmark::State& state)
{
    refresh (state, libraries().linked);
}

void PresetLibraryFindDuplicates (benchmark::State& state)
{
    const auto& folder = libraries().typical;
    zunor::LibraryOrganisation organisation (folder);
    std::vector<juce::File> files;

    for (int i = 0; i < presetCount; ++i)
        files.push_back (folder.getChildFile ("Typical " + juce::String (i) + ".zunor"));

    zunor::LibraryOrganisation::DuplicateReport report;
    double hashed = 0.0;

    for (auto _ : state)
    {
        // All files are copies of one preset, so a right scan finds exactly one group.
        if (organisation.findDuplicates (files, report, nullptr, {}).failed() || report.groups.size() != 1)
            state.SkipWithError ("The duplicate scan did not group the copies.");

        hashed += static_cast<double> (report.checkedBytes);
    }

    state.counters["MBps"] = benchmark::Counter (hashed / 1.0e6, benchmark::Counter::kIsRate);
    // Taken from the last scan alone, while MBps uses the sum over all iterations.
    state.counters["totalMB"] = static_cast<double> (report.checkedBytes) / 1.0e6;
}
} // namespace

// Wall time is used so that waiting for the disk counts as well as processor time.
BENCHMARK (PresetLibraryRefreshTypical)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (PresetLibraryRefreshHardLinkedLarge)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (PresetLibraryFindDuplicates)->Unit (benchmark::kMillisecond)->UseRealTime();
