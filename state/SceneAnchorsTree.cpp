/*
 * Stores the states of scene anchors inside a project tree and reads them back, keeping each
 * distinct source payload once. Writing copies the tree and the anchored states through one
 * SceneMediaPool, which swaps the payloads of SOURCE nodes for indices, and then appends an anchor
 * table and a media table. Reading checks both tables, fills a pool from the media table and puts
 * the payloads back while marking those it used. Both directions work on copies and replace the
 * caller's tree only at the end, so a failure leaves it unchanged; a failed read also empties the
 * anchor and name outputs.
 */
#include "state/SceneAnchorsTree.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <optional>
#include <utility>

namespace zunor
{
namespace
{
// An Identifier interns its text, so with these built once, type and property lookups compare
// pointers instead of characters.
const juce::Identifier presetType { "ZUNORIUM_PRESET" };
const juce::Identifier anchorsType { "SCENE_ANCHORS" };
const juce::Identifier mediaType { "ANCHOR_MEDIA" };
const juce::Identifier anchorType { "ANCHOR" };
const juce::Identifier blobType { "BLOB" };
const juce::Identifier sourceType { "SOURCE" };
const juce::Identifier contextType { "SHEPARD_CURRENT_CONTEXT" };

const juce::Identifier schemaKey { "schema" };
const juce::Identifier versionKey { "version" };
const juce::Identifier workspaceKey { "workspace" };
const juce::Identifier slotKey { "slot" };
const juce::Identifier nameKey { "name" };
const juce::Identifier idKey { "id" };
const juce::Identifier dataKey { "data" };

// Each payload property of a SOURCE node, and the reference that stands for it.
struct PayloadKeys
{
    juce::Identifier payload;
    juce::Identifier reference;
};

const std::array<PayloadKeys, 2> payloadKeys { { { "sourceAudio", "sourceAudioRef" }, { "audio", "audioRef" } } };

// Longer names are cut to this many characters, both when written and when read.
constexpr int anchorNameLength = 128;
constexpr int extendedSchema = 32; // from this schema on a tree may carry a Vedazar context
// Stamped on both tables; the reader accepts no other number.
constexpr int tableVersion = 1;

constexpr const char* nestedTablesText = "Nested scene-anchor tables are unsupported.";
constexpr const char* treeMediaText = "Scene source payloads exceed the combined budget or contain invalid media.";
constexpr const char* anchorMediaText = "Anchored media exceed the combined portable budget.";
constexpr const char* invalidAnchorText = "Invalid nested scene anchor.";

constexpr const char* oversizedTableText = "Unsupported or oversized scene-anchor table.";
constexpr const char* missingMediaText = "A current source refers to missing pooled media.";
constexpr const char* poolBudgetText = "Pooled scene sources exceed the portable budget.";
constexpr const char* invalidPayloadText = "Invalid pooled source payload.";
constexpr const char* invalidBlobText = "Invalid pooled source record.";
constexpr const char* anchorReferencesText = "An anchored state has invalid source references.";
constexpr const char* anchorSlotText = "Duplicate or invalid scene anchor slot.";
constexpr const char* anchorRecordText = "Invalid scene anchor record.";
constexpr const char* unusedMediaText = "The scene media pool contains unused payloads.";
constexpr const char* tablesText = "Invalid scene-anchor/media tables.";

// Doubles and strings are turned away, so neither 1.0 nor the text "1" passes as an index, a
// version or a slot.
bool isInteger (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64();
}

bool isTable (const juce::ValueTree& node) noexcept
{
    return node.hasType (anchorsType) || node.hasType (mediaType);
}

// Looks at direct children only; a table deeper in the tree is not found.
bool hasTables (const juce::ValueTree& tree) noexcept
{
    return tree.getChildWithName (anchorsType).isValid() || tree.getChildWithName (mediaType).isValid();
}

// A state an anchor may hold: a project tree with no tables of its own.
bool isAnchorState (const juce::ValueTree& tree) noexcept
{
    return tree.hasType (presetType) && ! hasTables (tree);
}

// The size test comes first, so memcmp cannot read past the shorter block.
bool samePayload (const juce::MemoryBlock& a, const juce::MemoryBlock& b) noexcept
{
    return a.getSize() == b.getSize() && std::memcmp (a.getData(), b.getData(), a.getSize()) == 0;
}

// The index of a payload, pooling it when its content is new. A content
// already pooled is found by comparing bytes, so only distinct contents are
// hashed; a new content whose digest is taken by a different one refuses.
std::optional<int> poolPayload (const juce::var& value, SceneMediaPool& pool)
{
    const auto* bytes = value.getBinaryData();

    // An empty block is refused here because readTables accepts no empty payload, and the saved
    // tree would not open again.
    if (! value.isBinaryData() || bytes == nullptr || bytes->getSize() == 0)
        return std::nullopt;

    // Only blocks of equal size can match, which spares comparing bytes with the rest of the pool.
    const auto [first, last] = pool.indicesBySize.equal_range (bytes->getSize());

    for (auto entry = first; entry != last; ++entry)
        if (samePayload (*pool.payloads[static_cast<std::size_t> (entry->second)], *bytes))
            return entry->second;

    // The next index is the number of payloads so far, which suits a pool that grows from empty.
    // readTables sizes its list in advance and fills it by id instead.
    const auto index = static_cast<int> (pool.payloads.size());

    if (index >= pool.indexLimit || pool.totalBytes + bytes->getSize() > scenePoolByteLimit)
        return std::nullopt;

    auto digest = juce::SHA256 (bytes->getData(), bytes->getSize()).toHexString();

    if (pool.indexByDigest.count (digest) != 0)
        return std::nullopt;

    // Made on demand for a caller that brings a bare pool; writeSceneAnchors sets up the node
    // beforehand to give it a version.
    if (! pool.media.isValid())
        pool.media = juce::ValueTree (mediaType);

    juce::ValueTree blob (blobType);
    blob.setProperty (idKey, index, nullptr);
    blob.setProperty (dataKey, value, nullptr);
    pool.media.appendChild (blob, nullptr);

    // Points at the block inside the stored node, not at the one passed in, whose tree may go away
    // sooner. It stays valid while pool.media keeps the blob and its data property is not
    // replaced.
    pool.payloads.push_back (blob.getProperty (dataKey).getBinaryData());
    pool.used.push_back (false);
    pool.indexByDigest.emplace (std::move (digest), index);
    pool.indicesBySize.emplace (bytes->getSize(), index);
    pool.totalBytes += bytes->getSize();
    return index;
}

// Copies node by node so that no payload is duplicated only to be dropped.
bool copyPooled (const juce::ValueTree& source, juce::ValueTree& copy, SceneMediaPool& pool)
{
    copy = juce::ValueTree (source.getType());
    const auto isSource = source.hasType (sourceType);

    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto name = source.getPropertyName (i);
        // The payload names count only on SOURCE nodes; the same name on another node is copied as
        // an ordinary property.
        const auto isPayload = isSource && (name == payloadKeys[0].payload || name == payloadKeys[1].payload);

        if (! isPayload)
            copy.setProperty (name, source.getProperty (name), nullptr);
    }

    if (isSource)
        for (const auto& keys : payloadKeys)
            if (const auto* payload = source.getPropertyPointer (keys.payload))
            {
                const auto index = poolPayload (*payload, pool);

                if (! index.has_value())
                    return false;

                // The pooled index takes over from a reference that came along with the payload.
                // Removing that one first puts the new reference at the end of the properties
                // instead of in the old place.
                copy.removeProperty (keys.reference, nullptr);
                copy.setProperty (keys.reference, *index, nullptr);
            }

    for (const auto& child : source)
    {
        juce::ValueTree pooledChild;

        if (! copyPooled (child, pooledChild, pool))
            return false;

        copy.appendChild (pooledChild, nullptr);
    }

    return true;
}

// `keepTables` false leaves the tables out of the copy where the reader
// drops them anyway, so their payloads are not copied in vain.
bool copyResolved (const juce::ValueTree& source, juce::ValueTree& copy, SceneMediaPool& pool, bool keepTables)
{
    copy = juce::ValueTree (source.getType());
    copy.copyPropertiesFrom (source, nullptr);

    if (source.hasType (sourceType))
        for (const auto& keys : payloadKeys)
            if (const auto* reference = source.getPropertyPointer (keys.reference))
            {
                // A node with both a payload and a reference would leave open which of them
                // counts, so it is refused.
                if (source.hasProperty (keys.payload) || ! isInteger (*reference))
                    return false;

                // The range is checked as int64 before narrowing: 4294967296 cut to 32 bits would
                // pass as index 0.
                const auto index = static_cast<juce::int64> (*reference);

                if (index < 0 || index >= pool.indexLimit || index >= static_cast<juce::int64> (pool.payloads.size()))
                    return false;

                const auto* payload = pool.payloads[static_cast<std::size_t> (index)];

                // An index within range can still be a gap that no BLOB filled.
                if (payload == nullptr)
                    return false;

                copy.removeProperty (keys.reference, nullptr);
                copy.setProperty (keys.payload, *payload, nullptr);
                // Lets readTables find payloads that nothing refers to.
                pool.used[static_cast<std::size_t> (index)] = true;
            }

    for (const auto& child : source)
    {
        // A table met on the way is never resolved: it is either copied unchanged or left out.
        if (isTable (child))
        {
            if (keepTables)
                copy.appendChild (child.createCopy(), nullptr);

            continue;
        }

        juce::ValueTree resolvedChild;

        // Passing true limits the dropping of tables to the direct children of the starting node.
        if (! copyResolved (child, resolvedChild, pool, true))
            return false;

        copy.appendChild (resolvedChild, nullptr);
    }

    return true;
}

void clearOutputs (SceneAnchorTrees& anchors, SceneAnchorNames& names)
{
    for (auto& workspace : anchors)
        workspace.fill (juce::ValueTree());

    for (auto& workspace : names)
        workspace.fill (juce::String());
}

juce::Result readTables (juce::ValueTree& tree, SceneAnchorTrees& anchors, SceneAnchorNames& names)
{
    int anchorTables = 0;
    int mediaTables = 0;

    for (const auto& child : tree)
    {
        anchorTables += child.hasType (anchorsType) ? 1 : 0;
        mediaTables += child.hasType (mediaType) ? 1 : 0;
    }

    // A tree with neither table is an ordinary project and passes unchanged, with no anchors. One
    // table without the other, or two of a kind, is refused below.
    if (anchorTables == 0 && mediaTables == 0)
        return juce::Result::ok();

    if (anchorTables != 1 || mediaTables != 1)
        return juce::Result::fail (tablesText);

    const auto anchorTable = tree.getChildWithName (anchorsType);
    const auto mediaTable = tree.getChildWithName (mediaType);
    const auto extended = isExtendedSceneTree (tree);
    const auto isVersionOne = [] (const juce::ValueTree& table) {
        const auto& version = table.getProperty (versionKey);
        return isInteger (version) && static_cast<juce::int64> (version) == tableVersion;
    };

    const auto anchorCount = anchorTable.getNumChildren();
    const auto poolSize = extended ? extendedScenePoolSize : plainScenePoolSize;

    // The limits depend on the kind of tree: an extended one may bring an empty anchor table,
    // while a plain one needs at least one anchor.
    if (! isVersionOne (anchorTable) || ! isVersionOne (mediaTable) || anchorCount > sceneWorkspaceCount * sceneSlotCount
        || anchorCount < (extended ? 0 : 1) || mediaTable.getNumChildren() > poolSize)
        return juce::Result::fail (oversizedTableText);

    SceneMediaPool pool;
    pool.indexLimit = poolSize;
    // All places start as null, so BLOB nodes may come in any order and leave gaps, and a repeated
    // id shows by its place being taken.
    pool.payloads.assign (static_cast<std::size_t> (poolSize), nullptr);
    pool.used.assign (static_cast<std::size_t> (poolSize), false);

    for (const auto& blob : mediaTable)
    {
        const auto& id = blob.getProperty (idKey);

        if (! blob.hasType (blobType) || ! isInteger (id) || blob.getNumChildren() != 0)
            return juce::Result::fail (invalidBlobText);

        const auto index = static_cast<juce::int64> (id);
        const auto& data = blob.getProperty (dataKey);
        const auto* bytes = data.getBinaryData();

        if (index < 0 || index >= poolSize || ! data.isBinaryData() || bytes == nullptr || bytes->getSize() == 0
            || pool.payloads[static_cast<std::size_t> (index)] != nullptr)
            return juce::Result::fail (invalidPayloadText);

        pool.totalBytes += bytes->getSize();

        if (pool.totalBytes > scenePoolByteLimit)
            return juce::Result::fail (poolBudgetText);

        // Borrowed from the media table, which mediaTable keeps alive while the payloads are
        // copied into the resolved trees.
        pool.payloads[static_cast<std::size_t> (index)] = bytes;
    }

    // Kept apart from the caller's tree until the last check has passed. Resolving it also marks
    // the payloads that the current sources use.
    juce::ValueTree resolved;

    if (! copyResolved (tree, resolved, pool, false))
        return juce::Result::fail (missingMediaText);

    for (const auto& anchor : anchorTable)
    {
        const auto& workspace = anchor.getProperty (workspaceKey);
        const auto& slot = anchor.getProperty (slotKey);
        const auto& name = anchor.getProperty (nameKey);

        if (! anchor.hasType (anchorType) || ! isInteger (workspace) || ! isInteger (slot) || anchor.getNumChildren() != 1
            || ! name.isString())
            return juce::Result::fail (anchorRecordText);

        const auto w = static_cast<juce::int64> (workspace);
        const auto s = static_cast<juce::int64> (slot);

        if (w < 0 || w >= sceneWorkspaceCount || s < 0 || s >= sceneSlotCount)
            return juce::Result::fail (anchorSlotText);

        auto& target = anchors[static_cast<std::size_t> (w)][static_cast<std::size_t> (s)];

        // A duplicate is recognised by the output itself, which works only because
        // readSceneAnchors has cleared the outputs beforehand.
        if (target.isValid())
            return juce::Result::fail (anchorSlotText);

        const auto state = anchor.getChild (0);
        juce::ValueTree resolvedState;

        if (! isAnchorState (state) || ! copyResolved (state, resolvedState, pool, true))
            return juce::Result::fail (anchorReferencesText);

        target = resolvedState;
        names[static_cast<std::size_t> (w)][static_cast<std::size_t> (s)] = name.toString().substring (0, anchorNameLength);
    }

    // Has to follow the current tree and all the anchors, since a payload may be used by just the
    // last of them.
    for (std::size_t i = 0; i < pool.payloads.size(); ++i)
        if (pool.payloads[i] != nullptr && ! pool.used[i])
            return juce::Result::fail (unusedMediaText);

    tree = resolved;
    return juce::Result::ok();
}
} // namespace

// Both signs are required: a tree of schema 33 without the context node still counts as plain and
// gets the plain limits.
bool isExtendedSceneTree (const juce::ValueTree& tree)
{
    const auto& schema = tree.getProperty (schemaKey);
    return isInteger (schema) && static_cast<juce::int64> (schema) >= extendedSchema
        && tree.getChildWithName (contextType).isValid();
}

// An invalid tree signals failure. The pool is not rolled back then and may hold payloads from the
// part already copied.
juce::ValueTree poolSceneMedia (const juce::ValueTree& tree, SceneMediaPool& pool)
{
    juce::ValueTree copy;
    return copyPooled (tree, copy, pool) ? copy : juce::ValueTree();
}

// The pool must already hold the payloads the tree refers to; a missing one gives an invalid tree.
// Tables inside the tree are copied without being resolved.
juce::ValueTree resolvePooledMedia (const juce::ValueTree& tree, SceneMediaPool& pool)
{
    juce::ValueTree copy;
    return copyResolved (tree, copy, pool, true) ? copy : juce::ValueTree();
}

juce::Result writeSceneAnchors (juce::ValueTree& tree, const SceneAnchorTrees& anchors, const SceneAnchorNames& names)
{
    auto anyAnchor = false;

    for (const auto& workspace : anchors)
        for (const auto& anchor : workspace)
            anyAnchor = anyAnchor || anchor.isValid();

    // Without anchors only an extended tree may carry the tables: an empty
    // anchor table anywhere else would not open again.
    if (! anyAnchor && ! isExtendedSceneTree (tree))
        return juce::Result::ok();

    if (hasTables (tree))
        return juce::Result::fail (nestedTablesText);

    SceneMediaPool pool;
    pool.media = juce::ValueTree (mediaType);
    pool.media.setProperty (versionKey, tableVersion, nullptr);

    juce::ValueTree anchorTable (anchorsType);
    anchorTable.setProperty (versionKey, tableVersion, nullptr);

    // The current tree goes first and so gets the lowest indices. If it uses payloads A and B and
    // an anchor uses B and C, the pool holds A, B, C and the anchor refers to 1 and 2.
    auto copy = poolSceneMedia (tree, pool);

    if (! copy.isValid())
        return juce::Result::fail (treeMediaText);

    for (int w = 0; w < sceneWorkspaceCount; ++w)
        for (int s = 0; s < sceneSlotCount; ++s)
        {
            const auto& anchor = anchors[static_cast<std::size_t> (w)][static_cast<std::size_t> (s)];

            // Empty slots get no record, which is why each record carries its workspace and slot
            // numbers instead of relying on its position.
            if (! anchor.isValid())
                continue;

            if (! isAnchorState (anchor))
                return juce::Result::fail (invalidAnchorText);

            auto state = poolSceneMedia (anchor, pool);

            if (! state.isValid())
                return juce::Result::fail (anchorMediaText);

            juce::ValueTree record (anchorType);
            record.setProperty (workspaceKey, w, nullptr);
            record.setProperty (slotKey, s, nullptr);
            record.setProperty (nameKey, names[static_cast<std::size_t> (w)][static_cast<std::size_t> (s)]
                                             .substring (0, anchorNameLength),
                                nullptr);
            record.appendChild (state, nullptr);
            anchorTable.appendChild (record, nullptr);
        }

    // A tree without a Vedazar context is read with fewer pool indices than
    // the writer may give; a save past them would not open again.
    if (! isExtendedSceneTree (tree) && static_cast<int> (pool.payloads.size()) > plainScenePoolSize)
        return juce::Result::fail (treeMediaText);

    copy.appendChild (anchorTable, nullptr);
    // Appended even when nothing was pooled, because the reader demands both tables or neither.
    copy.appendChild (pool.media, nullptr);
    tree = copy;
    return juce::Result::ok();
}

juce::Result readSceneAnchors (juce::ValueTree& tree, SceneAnchorTrees& anchors, SceneAnchorNames& names)
{
    clearOutputs (anchors, names);
    auto result = readTables (tree, anchors, names);

    // Anchors read before the failing one are already in the outputs, so they are cleared again to
    // keep a caller from seeing part of a set.
    if (result.failed())
        clearOutputs (anchors, names);

    return result;
}
} // namespace zunor
