#include "processor/ZunorAudioProcessor.h"
#include "state/ProjectTreeReader.h"
#include "state/ProjectTreeWriter.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

#include <memory>

// Any bytes that pass the stream check, read as a project tree by the
// processor's project reader. A refused tree leaves the recipe and the export
// format exactly as they were; an accepted one, written again, reads back to
// a project that writes the same bytes.
namespace zunor::fuzz
{
namespace
{
struct Reader
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

const ZunorAudioProcessor& processor()
{
    return keptAcrossInputs<Reader>().processor;
}

juce::MemoryBlock written (const Recipe& recipe, const ExportFormat& format)
{
    juce::MemoryOutputStream out;
    writeProjectTree (recipe, format, false, nullptr, 0).writeToStream (out);
    return out.getMemoryBlock();
}

// A destination with a sound of its own, unlike any default.
Recipe keptRecipe()
{
    static const auto kept = [] {
        Recipe recipe;
        recipe.mainSource = designedSourceSlot (2, 55u, 1);
        recipe.settings.duration = 5.0;
        recipe.presetName = "Kept sound";
        recipe.timing.tempoBpm = 90.0;
        return recipe;
    }();

    return kept;
}
} // namespace

std::vector<Input> seedInputs()
{
    Recipe plain;

    Recipe rich;
    rich.mainSource = importedSourceSlot ("Field recording");
    // Designed palettes are generated again on every read, which takes seconds
    // under the sanitizers; the plain seed carries one.
    rich.layerSources[2] = importedSourceSlot ("Layer take", 120);
    rich.settings.duration = 40.0;
    rich.settings.hardCutoff = true;
    rich.settings.sharedSpaceEnabled = true;
    rich.settings.layers[2].enabled = true;
    rich.settings.layers[2].pulsePattern.enabled = true;
    rich.settings.layers[4].endSeconds = 20.0f;
    rich.settings.layers[4].volume.points = { { 0.0f, 0.2f, 0, 0.0f }, { 0.5f, 1.0f, 2, 0.4f }, { 1.0f, 0.0f, 0, 0.0f } };
    rich.settings.performance.enabled = true;
    rich.settings.sceneMorph.enabled = true;
    rich.timing.tempoEnabled = true;
    rich.timing.tempoBars = 8.0;
    rich.presetName = "Rich sound";
    rich.libraryCategory = "Risers";
    rich.libraryTags = "dark\nslow";

    ExportFormat format;
    format.sampleRate = 96000.0;
    format.bitsPerSample = 32;

    return { bytesOf (written (plain, {})), bytesOf (written (rich, format)) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;
    using namespace zunor::fuzz;

    const auto tree = readCheckedTree (data, size);
    auto recipe = keptRecipe();
    ExportFormat format;
    format.bitsPerSample = 16;
    const auto before = written (recipe, format);
    const auto result = readProjectTree (processor(), tree, recipe, format);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (written (recipe, format) == before && recipe.mainSource.audio == keptRecipe().mainSource.audio);
        return 0;
    }

    const auto once = written (recipe, format);
    auto again = keptRecipe();
    ExportFormat againFormat;
    const auto reread = readProjectTree (processor(), juce::ValueTree::readFromData (once.getData(), once.getSize()), again, againFormat);
    ZUNOR_FUZZ_EXPECT (reread.wasOk());
    ZUNOR_FUZZ_EXPECT (written (again, againFormat) == once);
    return 0;
}
