#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "state/ProjectTreeWriter.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

#include <memory>

// What the project-load fuzz targets share: one processor loaded again and
// again, the checks of every load and seeds of quick sounds. Included by
// exactly one file of each target.
//
// The processor's render worker is stopped. It would render each loaded
// sound in the background, which makes a fuzzer crawl, and its coverage would
// count for whichever input runs next. (Each fuzz program is its own program;
// the project-load tests define this access struct in theirs.)
struct ProjectLoadTestAccess
{
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
        p.renderWorker.renderRequest.reset();
    }
};

namespace zunor::fuzz
{
struct Loader
{
    Loader() { ProjectLoadTestAccess::haltWorker (processor); }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

inline ZunorAudioProcessor& loadingProcessor()
{
    static const auto loader = std::make_unique<Loader>();
    return loader->processor;
}

inline juce::MemoryBlock stateBytes()
{
    juce::MemoryOutputStream out;
    loadingProcessor().copyStateTree().writeToStream (out);
    return out.getMemoryBlock();
}

// A refused load leaves the processor's state exactly as it was and says why
// in a sentence. Answers whether the load was accepted.
inline bool loadAndCheck (const std::uint8_t* data, std::size_t size, bool restore, int deferRender)
{
    const auto before = stateBytes();
    const auto result = loadingProcessor().loadProjectState (data, size, restore, deferRender);

    if (result.wasOk())
        return true;

    ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
    ZUNOR_FUZZ_EXPECT (stateBytes() == before);
    return false;
}

// An accepted load is a state that saves, and what it saves loads again.
inline void expectSavedStateLoads()
{
    const auto saved = stateBytes();
    ZUNOR_FUZZ_EXPECT (loadingProcessor().loadProjectState (saved.getData(), saved.getSize(), false, 1).wasOk());
}

// A second of sound from a short imported recording. No layer uses the
// Spectral engine, whose preparation renders eight seconds of the source:
// loads from these seeds prepare in a moment, and inputs the fuzzer turns
// spectral stay the exception.
inline Recipe quickRecipe (const juce::String& presetName)
{
    static constexpr std::int32_t engines[] = { 1, 3, 4, 5, 2, 1, 3, 4 };

    Recipe recipe;
    recipe.mainSource = importedSourceSlot ("Field recording");
    recipe.presetName = presetName;
    recipe.settings.duration = 1.0;

    for (std::size_t i = 0; i < recipe.settings.layers.size(); ++i)
    {
        auto& layer = recipe.settings.layers[i];
        layer.engine = engines[i];
        layer.enabled = i < 4;
    }

    return recipe;
}

inline Input projectTreeOf (const Recipe& recipe)
{
    return bytesOf (writeProjectTree (recipe, ExportFormat(), false, nullptr, 0));
}

// A preset file's project, one with a layer of its own source, and the whole
// state as a host blob carries it (without the blob's rendered mix, which
// would make every input megabytes long).
inline std::vector<Input> quickSeeds()
{
    const auto preset = projectTreeOf (quickRecipe ("Imported"));

    auto layered = quickRecipe ("Layered");
    layered.layerSources[2] = importedSourceSlot ("Layer take", 120);
    layered.settings.layers[2].enabled = true;

    // The host blob holds whatever the processor holds: first the quick sound.
    loadingProcessor().loadProjectState (preset.data(), preset.size(), true, 1);
    return { preset, projectTreeOf (layered), bytesOf (stateBytes()) };
}

// Both targets start from the same seeds. Not inline: the replay program's
// main calls it from a file of its own; each target includes this once.
std::vector<Input> seedInputs()
{
    return quickSeeds();
}
} // namespace zunor::fuzz
