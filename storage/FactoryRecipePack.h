#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Factory recipe packs: a folder with the catalogue "index.json" and one
// recipe file per sound, shipped once for each workspace.
namespace zunor
{
// One catalogue entry.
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

// One loaded catalogue: kind 0 is the zunor workspace pack, kind 1 the
// Ridezir Ade pack. A value: nothing changes it after loading. Entries are
// empty whenever status failed.
struct FactoryRecipePack
{
    int kind = 0;
    juce::File root;
    std::vector<FactoryRecipeEntry> entries;
    juce::Result status = juce::Result::ok();
};

// The installed (or managed) folder of the zunor pack "FactoryRecipes" or of
// the Vedazar pack "ShepardRecipes", or an empty file when there is no folder
// holding a regular "index.json".
juce::File factoryRecipeFolder (bool shepard);

// Reads the catalogue of folder (empty: the folder factoryRecipeFolder gives
// for the kind; kind 1 is the Vedazar pack). Never throws; the first problem
// ends the load and is the status, with no entries. Recipe files are only
// checked to exist as regular, unlinked files, never read.
FactoryRecipePack loadFactoryRecipePack (int kind, const juce::File& folder);
} // namespace zunor
