/*
 * Copies the sources, settings, timing and preset labels of the current sound into one Recipe.
 */
#include "processor/ZunorAudioProcessor.h"

ZunorAudioProcessor::Recipe ZunorAudioProcessor::captureRecipe (std::uint64_t* automationCount) const
{
    // Read before the copying starts, so a change counted during the copy makes the returned count
    // out of date.
    if (automationCount != nullptr)
        *automationCount = automationChangeCount.load();

    Recipe recipe;
    recipe.mainSource = mainSource;
    recipe.layerSources = layerSources;
    recipe.settings = zunorSettings;
    recipe.legacySourceBudget = legacySourceBudget;
    recipe.timing = timing;
    recipe.presetName = presetName;
    recipe.presetKey = presetKey;
    recipe.libraryCategory = libraryCategory;
    recipe.libraryTags = libraryTags;
    return recipe;
}
