#pragma once

#include "records/ProcessorRecords.h"
#include "state/HeldSources.h"
#include "settings/RenderSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace zunor
{
// The sources a project tree names, as a recipe holds them.
struct ProjectSources
{
    SourceSlot mainSource;
    LayerSourceSlots layerSources;
    bool legacySourceBudget = false; // the stored bytes needed the larger legacy budget
};

// Reads the source table of a project tree of `schema` (the root itself in
// schema 1) and resolves "mainSourceRef" and the layers' references, -1
// meaning a layer without a source of its own. The stored bytes may add up
// to 149 MiB, or 149.5 MiB for trees before schema 3 and trees marked
// "legacySourceBudget"; reading stops at the first entry past the budget.
// `settings` gives a missing "sourceSeed"; designed sources that `held` has
// are taken from it. `sources` is filled only on success.
juce::Result readProjectSources (const juce::ValueTree& tree, int schema, const RenderSettings& settings,
                                 const std::array<int, layerSlotCount>& layerSourceRefs, ProjectSources& sources,
                                 const HeldSources* held = nullptr);
} // namespace zunor
