#include "records/MediaDigests.h"
#include "records/ShepardMediaTally.h"

#include <benchmark/benchmark.h>

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <memory>

// The media measurement each commit, import and scene store makes while it
// holds the state mutex, with the Vedazar workspace full: 149 MiB of encoded
// files in the eight tone slots of the scene and of eight stored scenes (the
// same file objects, as stored scenes share them). The time per iteration is
// the longest hold the measurement adds; it must stay under 10 ms.
// BM_MediaTallyHashingEveryFile is the same measurement hashing every file
// each time, as it did before each file object kept its digest.

namespace
{
zunor::ShepardScene fullScene()
{
    zunor::ShepardScene scene;
    const auto bytes = static_cast<std::size_t> (zunor::shepardPortableMediaLimit / zunor::layerSlotCount);

    for (std::size_t i = 0; i < scene.sourceMedia.size(); ++i)
    {
        auto file = std::make_shared<juce::MemoryBlock> (bytes);
        std::memset (file->getData(), static_cast<int> ('a' + i), bytes);
        scene.sourceMedia[i] = std::move (file);
    }

    return scene;
}

zunor::SceneTable storedScenes (const zunor::ShepardScene& scene)
{
    zunor::SceneTable table;

    for (auto& anchor : table[1])
    {
        auto stored = std::make_shared<zunor::SceneAnchor>();
        stored->isShepard = true;
        stored->shepardScene = scene;
        anchor = std::move (stored);
    }

    return table;
}

void BM_MediaTallyOfAFullWorkspace (benchmark::State& state)
{
    const auto scene = fullScene();
    const auto table = storedScenes (scene);

    // Each file was hashed once when it was made, before any lock.
    for (const auto& file : scene.sourceMedia)
        zunor::mediaDigest (file);

    for (auto _ : state)
    {
        zunor::ShepardMediaTally tally;
        tally.addShepardScene (scene);
        tally.addSceneTable (table);
        benchmark::DoNotOptimize (tally.portableBytes);
    }

    state.counters["hold_ms"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1.0e-3,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MediaTallyHashingEveryFile (benchmark::State& state)
{
    const auto scene = fullScene();

    for (auto _ : state)
    {
        std::uint64_t hashed = 0;

        for (const auto& file : scene.sourceMedia)
            hashed += static_cast<std::uint64_t> (juce::SHA256 (file->getData(), file->getSize()).toHexString().length());

        benchmark::DoNotOptimize (hashed);
    }

    state.counters["hold_ms"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1.0e-3,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_MediaTallyOfAFullWorkspace)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_MediaTallyHashingEveryFile)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
