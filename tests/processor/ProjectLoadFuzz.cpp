#include "processor/ZunorAudioProcessor.h"
#include "state/ProjectTreeWriter.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

#include <memory>

// Any bytes as a preset file's content and as a host state blob, loaded into
// one processor. A refused load leaves the processor's state exactly as it
// was; an accepted one is a state that saves, and what it saves loads again.
namespace zunor::fuzz
{
namespace
{
struct Loader
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

ZunorAudioProcessor& processor()
{
    static const auto loader = std::make_unique<Loader>();
    return loader->processor;
}

juce::MemoryBlock stateBytes()
{
    juce::MemoryOutputStream out;
    processor().copyStateTree().writeToStream (out);
    return out.getMemoryBlock();
}

void load (const std::uint8_t* data, std::size_t size, bool restore)
{
    const auto before = stateBytes();
    const auto result = processor().loadProjectState (data, size, restore, 1);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (stateBytes() == before);
        return;
    }

    const auto saved = stateBytes();
    ZUNOR_FUZZ_EXPECT (processor().loadProjectState (saved.getData(), saved.getSize(), false, 1).wasOk());
}
} // namespace

std::vector<Input> seedInputs()
{
    // The state as a host blob carries it, without the blob's rendered mix,
    // which would make every input megabytes long.
    std::vector<Input> seeds { bytesOf (stateBytes()) };

    Recipe recipe;
    recipe.mainSource = importedSourceSlot ("Field recording");
    recipe.settings.duration = 2.0;
    recipe.presetName = "Imported";
    seeds.push_back (bytesOf (writeProjectTree (recipe, ExportFormat(), false, nullptr, 0)));
    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::load (data, size, false);
    zunor::fuzz::load (data, size, true);
    return 0;
}
