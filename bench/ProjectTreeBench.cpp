/*
 * Measures how fast a sound with large embedded recordings becomes a project tree and bytes, and
 * how fast it comes back. One project is built on first use and then kept: its recipe feeds the
 * two writing benchmarks, its byte stream and its tree the two reading ones. One of each two
 * covers the whole way and the other the tree step alone, so their difference is the cost of the
 * binary stream. Reading also takes a processor, created once after JUCE has been started.
 */
#include "engine/generators/DesignedSources.h"
#include "processor/ZunorAudioProcessor.h"
#include "state/ProjectTreeReader.h"
#include "state/ProjectTreeWriter.h"
#include "state/SourceImport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// Saving and opening a project whose imported sources fill the 149 MiB
// budget: the project tree alone, without the stored scenes a state tree may
// add. "MBps" is stored source bytes per second.
namespace
{
// 149 * 1024 * 1024 bytes.
constexpr std::int64_t sourceBudgetBytes = 156'237'824;
constexpr double sourceRate = 96000.0;
constexpr int fullSourceFrames = 30 * 96000;

juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

ZunorAudioProcessor& processor()
{
    // Starting JUCE first also makes it outlast the processor, since function statics are
    // destroyed in the reverse order of their construction.
    juceRuntime();
    static ZunorAudioProcessor instance;
    return instance;
}

zunor::SourceSlot importedSource (int frames, int index)
{
    zunor::SourceAudio audio;
    audio.buffer.setSize (2, frames);
    audio.sampleRate = sourceRate;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = audio.buffer.getWritePointer (channel);

        // The index sets the pitch, about 153 Hz for the first recording and 1070 Hz for the
        // seventh, so no two recordings hold the same samples. The second channel runs one radian
        // ahead of the first.
        for (int i = 0; i < frames; ++i)
            samples[i] = 0.4f * static_cast<float> (std::sin (0.01 * (index + 1) * i + channel));
    }

    juce::MemoryBlock wav;
    // Encoding has to come before the audio is moved into the shared source below. The slot then
    // holds both forms of the recording, decoded samples and WAV bytes.
    zunor::encodeSourceWav (audio, wav);
    audio.sourceName = "Recording " + juce::String (index + 1);
    audio.provenanceJson = "{\"name\": \"" + audio.sourceName + "\"}";

    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (std::move (audio));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    slot.palette = zunor::importedAudioPalette;
    return slot;
}

// A designed main source and seven 96 kHz stereo recordings on the layers,
// the last one as long as the budget still allows.
struct FullProject
{
    FullProject()
    {
        recipe.mainSource.palette = 2;
        recipe.mainSource.generation = 3;
        recipe.mainSource.audio = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (2, 48000.0, 7419u, 3));

        for (int i = 0; i < 7; ++i)
        {
            const auto left = sourceBudgetBytes - storedBytes;
            // A stereo frame takes 8 bytes. Six full recordings use 6 * 23,040,000 = 138,240,000
            // bytes and their headers, which leaves the seventh just under 2,249,712 frames, about
            // 23 seconds. The 128 bytes are set aside for what its file holds besides samples.
            const auto frames = i < 6 ? fullSourceFrames : static_cast<int> ((left - 128) / 8);
            auto slot = importedSource (frames, i);
            // Counted before the slot is moved away; the next pass works out the remaining budget
            // from this sum.
            storedBytes += static_cast<std::int64_t> (slot.fileBytes->getSize());
            recipe.settings.layers[static_cast<std::size_t> (i)].enabled = true;
            recipe.settings.layers[static_cast<std::size_t> (i)].engine = 4;
            recipe.layerSources[static_cast<std::size_t> (i)] = std::move (slot);
        }

        tree = zunor::writeProjectTree (recipe, {}, false, nullptr, 0);
        // The stream writes into the member block and is destroyed when the constructor ends,
        // which trims the block to the bytes written.
        juce::MemoryOutputStream out (stream, false);
        tree.writeToStream (out);
    }

    zunor::Recipe recipe;
    // WAV bytes of the seven recordings; the designed main source is not counted.
    std::int64_t storedBytes = 0;
    juce::ValueTree tree;
    juce::MemoryBlock stream;
};

// Built once for the whole run. The benchmarks fetch it ahead of their timed loops, so encoding
// the recordings stays out of the results.
const FullProject& fullProject()
{
    static FullProject project;
    return project;
}

void reportThroughput (benchmark::State& state)
{
    // Call this after the loop, when the iteration count is final. The rate uses decimal
    // megabytes: ten passes over 156.2 MB in two seconds give 781. The size below is in binary
    // units, so the same bytes show as about 149.
    state.counters["MBps"] = benchmark::Counter (static_cast<double> (fullProject().storedBytes) * state.iterations() / 1.0e6,
                                                 benchmark::Counter::kIsRate);
    state.counters["storedMiB"] = static_cast<double> (fullProject().storedBytes) / (1024.0 * 1024.0);
}

// The recipe to stored bytes: the tree, then its binary stream.
void ProjectTreeSave (benchmark::State& state)
{
    const auto& project = fullProject();

    for (auto _ : state)
    {
        // A new stream on each pass, so growing its buffer from nothing is part of the time.
        juce::MemoryOutputStream out;
        zunor::writeProjectTree (project.recipe, {}, false, nullptr, 0).writeToStream (out);
        benchmark::DoNotOptimize (out.getDataSize());
    }

    reportThroughput (state);
}

// The tree step of a save, without the binary stream.
void ProjectTreeWriteOnly (benchmark::State& state)
{
    const auto& project = fullProject();

    for (auto _ : state)
    {
        auto tree = zunor::writeProjectTree (project.recipe, {}, false, nullptr, 0);
        benchmark::DoNotOptimize (tree.getNumChildren());
    }

    reportThroughput (state);
}

// Stored bytes to a recipe: parsing the stream, then reading the tree, which
// decodes and checks every embedded WAV and generates the designed source.
void ProjectTreeOpen (benchmark::State& state)
{
    const auto& project = fullProject();
    auto& owner = processor();

    for (auto _ : state)
    {
        const auto tree = juce::ValueTree::readFromData (project.stream.getData(), project.stream.getSize());
        zunor::Recipe recipe;
        zunor::ExportFormat format;

        if (zunor::readProjectTree (owner, tree, recipe, format).failed())
            state.SkipWithError ("The project could not be read.");

        benchmark::DoNotOptimize (recipe.layerSources[6]->audio.get());
    }

    reportThroughput (state);
}

// Reads the tree that was kept in memory, so parsing the byte stream is left out.
void ProjectTreeReadOnly (benchmark::State& state)
{
    const auto& project = fullProject();
    auto& owner = processor();

    for (auto _ : state)
    {
        zunor::Recipe recipe;
        zunor::ExportFormat format;

        if (zunor::readProjectTree (owner, project.tree, recipe, format).failed())
            state.SkipWithError ("The project could not be read.");

        benchmark::DoNotOptimize (recipe.layerSources[6]->audio.get());
    }

    reportThroughput (state);
}
} // namespace

// Wall-clock time is what the throughput counters divide by, here and in the three below.
BENCHMARK (ProjectTreeSave)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (ProjectTreeWriteOnly)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (ProjectTreeOpen)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (ProjectTreeReadOnly)->Unit (benchmark::kMillisecond)->UseRealTime();
