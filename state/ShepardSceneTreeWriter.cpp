/*
 * Builds the saved tree of a Shepard scene: shepardSceneToValueTree supplies the LAYER children,
 * and this code adds the library fields, a "sourceRef" on the layers and one SOURCE child per
 * distinct source object. The first loop gathers the distinct sources in firstUsers and the second
 * writes them out. A source's position in that list is both the layers' "sourceRef" and the SOURCE
 * node's "id", so both loops must use the list in the same order.
 */
#include "state/ShepardSceneTreeCodec.h"

#include "engine/SourceAudio.h"
#include "records/ProcessorRecords.h"
#include "settings/ShepardSceneTree.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace zunor
{
namespace
{
const juce::Identifier layerType ("LAYER");
const juce::Identifier sourceType ("SOURCE");

// The codec writes every LAYER with its "index"; a tree without one falls
// back to the slot's position among the LAYER children.
juce::ValueTree layerChildFor (const juce::ValueTree& tree, int slot)
{
    juce::ValueTree byPosition;
    int position = 0;

    for (const auto& child : tree)
    {
        if (! child.hasType (layerType))
            continue;

        // A match on "index" wins over position wherever it stands. The default of -1 equals no
        // slot, so an unnumbered layer can be found by position alone.
        if (child.getProperty ("index", -1) == juce::var (slot))
            return child;

        if (position++ == slot)
            byPosition = child;
    }

    return byPosition;
}

// The table is keyed by the block's address, not its content: slots sharing one block share one
// copied var, while equal bytes in two blocks make two entries. Blocks must outlive a table that
// is reused, as the key does not own them.
const juce::var& pooledAudio (PooledMediaTable& media, const std::shared_ptr<const juce::MemoryBlock>& data)
{
    auto entry = media.find (data.get());

    if (entry == media.end())
        entry = media.emplace (data.get(), juce::var (*data)).first;

    return entry->second;
}

juce::ValueTree writeSource (const ShepardScene& scene, std::size_t slot, int position, PooledMediaTable& media)
{
    // The slot must hold a source; firstUsers lists no empty slot, which makes this dereference
    // valid.
    const auto& source = *scene.sources[slot];
    const auto factory = scene.factories[slot];

    juce::ValueTree node (sourceType);
    node.setProperty ("id", position, nullptr);
    node.setProperty ("factory", static_cast<int> (factory), nullptr);
    node.setProperty ("sourceRevision", static_cast<int> (scene.sourceRevisions[slot]), nullptr);
    // Widened to 64 bits so that a seed above 2147483647 is not stored as a negative number.
    node.setProperty ("seed", static_cast<juce::int64> (scene.sourceSeeds[slot]), nullptr);
    node.setProperty ("name", source.sourceName, nullptr);

    if (factory == designedTexturePalette)
        node.setProperty ("protectedAssetId", source.protectedAssetId, nullptr);

    node.setProperty ("provenance", source.provenanceJson, nullptr);

    // A source without file bytes gets no "audio" property at all.
    if (const auto& data = scene.sourceMedia[slot]; data != nullptr)
        node.setProperty ("audio", pooledAudio (media, data), nullptr);

    return node;
}
} // namespace

juce::ValueTree writeShepardSceneTree (const ShepardScene& scene, PooledMediaTable* media)
{
    // Used when the caller passes no table, so blocks are then pooled within this one tree.
    PooledMediaTable localMedia;
    auto& pool = media != nullptr ? *media : localMedia;

    auto tree = shepardSceneToValueTree (scene);
    tree.setProperty ("libraryCategory", scene.libraryCategory, nullptr);
    tree.setProperty ("libraryTags", scene.libraryTags, nullptr);

    // Sources are distinct by object: the slot that first used each one.
    std::vector<std::size_t> firstUsers;

    for (std::size_t slot = 0; slot < scene.sources.size(); ++slot)
    {
        // Stays -1 for an empty slot, which marks its layer as having no source.
        int reference = -1;

        if (const auto& source = scene.sources[slot]; source != nullptr)
        {
            // With sources A, none, B, A the list becomes slots 0 and 2, and the references are 0,
            // -1, 1, 0.
            auto found = std::find_if (firstUsers.begin(), firstUsers.end(),
                                       [&] (std::size_t user) { return scene.sources[user] == source; });

            if (found == firstUsers.end())
            {
                firstUsers.push_back (slot);
                found = std::prev (firstUsers.end());
            }

            reference = static_cast<int> (std::distance (firstUsers.begin(), found));
        }

        if (auto layer = layerChildFor (tree, static_cast<int> (slot)); layer.isValid())
            layer.setProperty ("sourceRef", reference, nullptr);
    }

    // Factory, revision, seed and media are taken from the first slot that used the source.
    for (std::size_t position = 0; position < firstUsers.size(); ++position)
        tree.appendChild (writeSource (scene, firstUsers[position], static_cast<int> (position), pool), nullptr);

    return tree;
}
} // namespace zunor
