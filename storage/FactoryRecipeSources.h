#pragma once

#include "settings/LayerSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// The source of one layer slot of a factory recipe: a sealed designed
// texture, a WAV file bundled in the pack, or a family of generated sound,
// each checked for integrity before anything is trusted.
namespace zunor
{
// The palette of a slot without a source or with a bundled WAV, and of a slot
// playing a designed texture; 0 to 11 name a designed family.
inline constexpr int factorySlotUnsourced = -1;
inline constexpr int factorySlotProtected = -2;

struct FactorySlotSource
{
    int palette = factorySlotUnsourced;
    juce::File file;
    juce::String provenance;
    std::shared_ptr<const juce::MemoryBlock> bytes; // a designed texture's bytes as its check read them
};

// The names of the designed families, by palette.
juce::StringArray factorySourceFamilies();

// Validates source (null or an object) for a slot whose layer was just read.
// settingsSeed is the recipe's seed, which a generated source must repeat.
// Throws InvalidRecipe.
FactorySlotSource readFactorySlotSource (const juce::var& source,
                                         const LayerSettings& layer,
                                         std::uint32_t settingsSeed,
                                         const juce::File& packRoot);
} // namespace zunor
