#pragma once

#include "settings/RenderSettings.h"
#include "storage/FactoryRecipeJson.h"
#include "storage/FactoryRecipePack.h"
#include "storage/FactoryRecipeSources.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

// One factory recipe: a complete zunor read strictly from its recipe file
// against its catalogue entry, with one checked source per layer slot.
namespace zunor
{
struct FactoryRecipe
{
    FactoryRecipe();

    RenderSettings settings;
    std::array<int, layerSlotCount> slotPalette;              // factorySlotUnsourced, factorySlotProtected or a family
    std::array<juce::File, layerSlotCount> slotFile;          // texture or WAV file; empty otherwise
    std::array<juce::String, layerSlotCount> slotProvenance;  // single-line JSON of a file source
    std::array<std::shared_ptr<const juce::MemoryBlock>, layerSlotCount> slotBytes; // a texture's checked bytes, else null
    bool tempoGiven = false;
    int sourceRevision = 1;
};

// Reads a document from readFactoryJsonFile against its catalogue entry;
// packRoot locates bundled sources and the texture bank. Throws InvalidRecipe
// with the first problem; nothing is written anywhere.
FactoryRecipe parseFactoryRecipe (const juce::var& document, const FactoryRecipeEntry& entry, const juce::File& packRoot);
} // namespace zunor
