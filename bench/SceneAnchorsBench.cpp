#include "processor/ZunorAudioProcessor.h"

#include "state/PooledMediaTable.h"
#include "state/ProjectTreeWriter.h"
#include "state/SceneAnchorsTree.h"
#include "state/SourceImport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Saving and opening a state that carries all eight stored scenes, with
// distinct recordings adding up to the 149 MiB portable source limit: the
// current sound plays nine of them, its four zunor scenes (level variants) the
// first four of those, and each Vedazar scene one of its own plus one they
// share. Writing pools every payload of the sound and the scenes into one
// media table and serialises the tree; reading parses the bytes, restores the
// payloads, decodes every source, prepares the Vedazar textures and renders
// each two-second zunor scene again, within the 512 MiB the stored scenes may
// hold prepared. Both run on a job thread while the user waits, so their time
// is the wait for a save or a load.

// Fills the scene store as a commit would.
struct SceneAnchorsTestAccess
{
    static void haltWorker (ZunorAudioProcessor& p) { p.stopRenderWorker(); }

    static void setTable (ZunorAudioProcessor& p, const zunor::SceneTable& table)
    {
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
    }
};

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int recordingCount = 14;
constexpr double fullSeconds = 29.5; // within the 30 s a source may last

zunor::SourceSlot recording (int index, int frames)
{
    zunor::SourceAudio audio;
    audio.buffer.setSize (2, frames);
    audio.sampleRate = sampleRate;
    audio.sourceName = "Recording " + juce::String (index + 1);

    const auto step = 2.0 * 3.141592653589793 * (110.0 + 37.0 * index) / sampleRate;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = audio.buffer.getWritePointer (channel);

        for (int n = 0; n < frames; ++n)
            samples[n] = static_cast<float> (0.4 * std::sin (step * n + channel));
    }

    juce::MemoryBlock wav;
    zunor::encodeSourceWav (audio, wav);

    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (std::move (audio));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    slot.palette = zunor::importedAudioPalette;
    return slot;
}

// Full recordings, and a last one as long as the limit leaves room for.
std::vector<zunor::SourceSlot> recordingsToTheLimit()
{
    std::vector<zunor::SourceSlot> recordings;
    std::uint64_t total = 0;
    const auto fullFrames = static_cast<int> (fullSeconds * sampleRate);

    for (int i = 0; i + 1 < recordingCount; ++i)
    {
        recordings.push_back (recording (i, fullFrames));
        total += recordings.back().fileBytes->getSize();
    }

    const auto header = recordings.front().fileBytes->getSize() - static_cast<std::size_t> (fullFrames) * 8u;
    const auto room = zunor::scenePoolByteLimit - total - header;
    recordings.push_back (recording (recordingCount - 1, static_cast<int> (room / 8u)));
    return recordings;
}

// The main source, then one source of its own for each of the first layers.
zunor::Recipe sound (const std::vector<zunor::SourceSlot>& recordings, std::size_t layers, int variant)
{
    zunor::Recipe recipe;
    recipe.mainSource = recordings[0];
    recipe.settings.duration = 2.0;
    recipe.settings.master = -2.0f - static_cast<float> (variant);

    for (std::size_t layer = 0; layer < layers; ++layer)
        recipe.layerSources[layer] = recordings[layer + 1];

    return recipe;
}

zunor::ShepardScene shepardScene (const zunor::SourceSlot& own, const zunor::SourceSlot& shared, int variant)
{
    zunor::ShepardScene scene;

    for (const auto& [slot, source] : { std::pair<std::size_t, const zunor::SourceSlot*> { 0, &own }, { 1, &shared } })
    {
        scene.sources[slot] = std::const_pointer_cast<zunor::SourceAudio> (source->audio);
        scene.sourceMedia[slot] = source->fileBytes;
        scene.factories[slot] = zunor::importedAudioPalette;
        scene.modes[slot] = zunor::ShepardSourceMode::Granular;
        scene.layers[slot].enabled = true;
    }

    scene.tones[2].centre = 220.0f + 55.0f * static_cast<float> (variant);
    scene.layers[2].enabled = true;
    return zunor::sanitiseShepardScene (scene);
}

struct AnchoredState
{
    AnchoredState()
    {
        SceneAnchorsTestAccess::haltWorker (processor);
        recordings = recordingsToTheLimit();
        current = sound (recordings, zunor::layerSlotCount, 0);

        zunor::SceneTable table {};

        for (std::size_t slot = 0; slot < zunor::sceneSlotCount; ++slot)
        {
            const auto variant = static_cast<int> (slot) + 1;
            auto zunorScene = std::make_shared<zunor::SceneAnchor>();
            zunorScene->recipe = sound (recordings, 3, variant);
            zunorScene->name = "Zunor " + juce::String (variant);
            table[0][slot] = std::move (zunorScene);

            auto vedazarScene = std::make_shared<zunor::SceneAnchor>();
            vedazarScene->isShepard = true;
            vedazarScene->shepardScene = shepardScene (recordings[9 + slot], recordings.back(), variant);
            vedazarScene->name = "Vedazar " + juce::String (variant);
            table[1][slot] = std::move (vedazarScene);
        }

        SceneAnchorsTestAccess::setTable (processor, table);

        for (const auto& slot : recordings)
            sourceBytes += static_cast<double> (slot.fileBytes->getSize());
    }

    juce::MemoryBlock write()
    {
        zunor::PooledMediaTable pool;
        auto tree = zunor::writeProjectTree (current, {}, false, &pool, 0);

        {
            const std::lock_guard lock (processor.getStateMutex());

            if (processor.writeSceneAnchors (tree, false, pool).failed())
                return {};
        }

        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    std::vector<zunor::SourceSlot> recordings;
    zunor::Recipe current;
    double sourceBytes = 0.0;
};

void reportSizes (benchmark::State& state, const AnchoredState& anchored, std::size_t written)
{
    state.counters["source_MiB"] = anchored.sourceBytes / 1048576.0;
    state.counters["file_MiB"] = static_cast<double> (written) / 1048576.0;
}

void BM_WriteAnchoredState (benchmark::State& state)
{
    AnchoredState anchored;
    std::size_t written = 0;

    for (auto _ : state)
    {
        const auto bytes = anchored.write();

        if (bytes.isEmpty())
        {
            state.SkipWithError ("The scenes could not be written.");
            return;
        }

        written = bytes.getSize();
        benchmark::DoNotOptimize (bytes.getData());
    }

    reportSizes (state, anchored, written);
}

void BM_ReadAnchoredState (benchmark::State& state)
{
    AnchoredState anchored;
    const auto bytes = anchored.write();

    if (bytes.isEmpty())
    {
        state.SkipWithError ("The scenes could not be written.");
        return;
    }

    std::size_t scenes = 0;

    for (auto _ : state)
    {
        const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        zunor::SceneTable table;
        bool present = false;
        zunor::Recipe recipe;
        zunor::ShepardScene scene;
        zunor::ExportFormat format;

        if (const auto result = anchored.processor.readSceneAnchors (tree, table, present, &recipe, &scene, &format);
            result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }

        scenes = 0;

        for (const auto& workspace : table)
            for (const auto& anchor : workspace)
                scenes += anchor != nullptr ? 1 : 0;

        benchmark::DoNotOptimize (table.data());
    }

    state.counters["scenes"] = static_cast<double> (scenes);
    reportSizes (state, anchored, bytes.getSize());
}
} // namespace

BENCHMARK (BM_WriteAnchoredState)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_ReadAnchoredState)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
