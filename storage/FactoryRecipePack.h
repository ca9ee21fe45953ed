#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zunor
{
// One entry of a factory recipe catalogue.
struct FactoryRecipeEntry
{
    juce::String id;
    juce::String name;
    juce::String category;
    juce::String description;
    juce::StringArray tags;
    double duration = 0.0; // seconds; 0 when the catalogue gives none
    bool pulsed = false;
    bool aiSource = false;
};

// One loaded factory recipe catalogue: kind 0 is the zunor workspace pack,
// kind 1 the Ridezir Ade pack. Entries are empty whenever status failed.
struct FactoryRecipePack
{
    int kind = 0;
    juce::File root;
    std::vector<FactoryRecipeEntry> entries;
    juce::Result status = juce::Result::ok();
};

// Fills the pack from the catalogue in folder (empty: the installed pack of
// the kind; shepard selects the Ridezir Ade pack). Never throws; problems end
// up in the pack's status with no entries.
void loadFactoryRecipePack (FactoryRecipePack& pack, const juce::File& folder, bool shepard);
} // namespace zunor
