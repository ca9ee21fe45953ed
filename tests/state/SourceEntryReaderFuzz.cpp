#include "state/ProjectTreeWriter.h"
#include "state/SourceEntryReader.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

#include <cmath>

// Any bytes that pass the stream check, read as a tree whose root and children
// are each taken as an entry of a project's source table. An entry is refused
// with a sentence and the slot kept, or gives playable audio: one or two
// channels of finite samples at a usable rate.
namespace zunor::fuzz
{
namespace
{
void checkEntry (const juce::ValueTree& entry)
{
    SourceSlot slot;
    slot.palette = 4;
    slot.seed = 99u;
    slot.generation = 3;
    RenderSettings settings;
    const auto result = readSourceEntry (settings, entry, slot);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (slot.audio == nullptr && slot.fileBytes == nullptr && slot.palette == 4 && slot.seed == 99u
                           && slot.generation == 3);
        return;
    }

    ZUNOR_FUZZ_EXPECT (slot.audio != nullptr && isRenderableSource (*slot.audio));

    const auto& buffer = slot.audio->buffer;
    ZUNOR_FUZZ_EXPECT (buffer.getNumChannels() == 1 || buffer.getNumChannels() == 2);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ZUNOR_FUZZ_EXPECT (std::isfinite (buffer.getSample (channel, i)));
}
} // namespace

std::vector<Input> seedInputs()
{
    Recipe recipe;
    recipe.mainSource = importedSourceSlot ("Field recording");
    recipe.layerSources[1] = designedSourceSlot (5, 1234u, 2);
    std::vector<Input> seeds { bytesOf (writeProjectTree (recipe, ExportFormat(), false, nullptr, 0)) };

    juce::AudioBuffer<float> texture (2, 2400);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < texture.getNumSamples(); ++i)
            texture.setSample (channel, i, 0.25f * std::sin (0.01f * static_cast<float> ((channel + 2) * i)));

    juce::MemoryBlock sealed;

    if (sealTextureContainer (encodeTexturePayload (texture), "glass-shimmer", sealed).wasOk())
    {
        juce::ValueTree entry ("SOURCE");
        entry.setProperty ("factory", designedTexturePalette, nullptr);
        entry.setProperty ("sourceAudio", sealed, nullptr);
        entry.setProperty ("protectedAssetId", "glass-shimmer", nullptr);
        entry.setProperty ("sourceName", "Glass shimmer", nullptr);
        seeds.push_back (bytesOf (entry));
    }

    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = zunor::fuzz::readCheckedTree (data, size);

    if (! tree.isValid())
        return 0;

    zunor::fuzz::checkEntry (tree);

    for (const auto& child : tree)
        zunor::fuzz::checkEntry (child);

    return 0;
}
