/*
 * Turns the stored sources of a project tree into one main slot and optional layer slots. Older
 * trees describe a single source on the root; later ones carry SOURCE children, which are first
 * read into a table indexed by id and then looked up through the main and layer references. The
 * result is built in a local and moved into the caller's object as the last step, so a failure at
 * any point leaves that object as it was.
 */
#include "state/ProjectTreeSources.h"

#include "state/ProjectTreeKeys.h"
#include "state/ProjectTreeValues.h"
#include "state/SourceEntryReader.h"

#include <optional>

namespace zunor
{
namespace
{
using namespace projecttree;

constexpr const char* invalidTable = "The preset contains an invalid source table.";
constexpr const char* overBudget = "The combined sources exceed the 150 MB preset limit.";
constexpr const char* mainMissing = "The preset's main source is missing.";
constexpr const char* layerMissing = "A layer's source is missing from this preset.";

constexpr int sourceTableSchema = 2;

using SourceTable = std::array<std::optional<SourceSlot>, sourceTableSize>;

// Gives null for an index outside the part of the table in use, -1 included, and for an id that no
// SOURCE took. The pointer aims into the table, so callers copy the slot.
const SourceSlot* entryAt (const SourceTable& table, int tableSize, int index)
{
    if (index < 0 || index >= tableSize || ! table[static_cast<std::size_t> (index)].has_value())
        return nullptr;

    return &*table[static_cast<std::size_t> (index)];
}
} // namespace

juce::Result readProjectSources (const juce::ValueTree& tree, int schema, const RenderSettings& settings,
                                 const std::array<int, layerSlotCount>& layerSourceRefs, ProjectSources& sources,
                                 const HeldSources* held)
{
    if (schema < sourceTableSchema)
    {
        ProjectSources read;

        if (auto result = readSourceEntry (settings, tree, read.mainSource, held); result.failed())
            return result;

        sources = std::move (read);
        return juce::Result::ok();
    }

    const bool eightLayers = schema >= eightLayerSchema;
    const int tableSize = eightLayers ? sourceTableSize : legacySourceTableSize;
    // The marker counts only from the eight-layer schema on; older trees get the larger budget
    // without it.
    const bool legacyMarked = eightLayers && readBool (tree, "legacySourceBudget", false);
    const auto budget = ! eightLayers || legacyMarked ? legacySourceBudgetBytes : sourceBudgetBytes;

    SourceTable table;
    std::int64_t storedBytes = 0;

    for (const auto& child : tree)
    {
        if (! child.hasType ("SOURCE"))
            continue;

        const auto id = readInt (child, "id", -1);

        // A missing id reads as -1 and fails the range test; a repeated one finds its place taken.
        if (id < 0 || id >= tableSize || table[static_cast<std::size_t> (id)].has_value())
            return juce::Result::fail (invalidTable);

        SourceSlot slot;

        if (auto result = readSourceEntry (settings, child, slot, held); result.failed())
            return result;

        // Counted per table entry, so a source that several layers refer to is charged once.
        if (slot.fileBytes != nullptr)
            storedBytes += static_cast<std::int64_t> (slot.fileBytes->getSize());

        if (storedBytes > budget)
            return juce::Result::fail (overBudget);

        table[static_cast<std::size_t> (id)] = std::move (slot);
    }

    ProjectSources read;
    // Follows from the bytes found, not from the marker: a marked tree holding 100 MiB reads back
    // as false.
    read.legacySourceBudget = storedBytes > sourceBudgetBytes;

    const auto* main = entryAt (table, tableSize, readInt (tree, "mainSourceRef", -1));

    if (main == nullptr)
        return juce::Result::fail (mainMissing);

    read.mainSource = *main;

    for (std::size_t i = 0; i < layerSourceRefs.size(); ++i)
    {
        if (layerSourceRefs[i] == -1)
            continue;

        const auto* entry = entryAt (table, tableSize, layerSourceRefs[i]);

        if (entry == nullptr)
            return juce::Result::fail (layerMissing);

        read.layerSources[i] = *entry;
    }

    sources = std::move (read);
    return juce::Result::ok();
}
} // namespace zunor
