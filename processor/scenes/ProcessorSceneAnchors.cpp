/*
 * Converts the table of stored scenes to and from project state trees, one slot per workspace and
 * scene number. Writing turns each occupied slot into a state tree of its own, hands them all to
 * the tree codec and raises the host tree's schema to the highest one among them. Reading decodes
 * the project's own sound first and the anchors after it, passing every source through one pool so
 * that equal sources share memory. Zunor anchors are also rendered while they are read, so a table
 * that is returned already holds their prepared layers. If one step fails the whole read fails and
 * the table comes back empty.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/render/OfflineRender.h"
#include "records/MediaDigests.h"
#include "state/ProjectTreeReader.h"
#include "state/ProjectTreeValues.h"
#include "state/SceneAnchorsTree.h"
#include "state/ShepardSceneTreeCodec.h"

#include <algorithm>
#include <exception>
#include <map>
#include <unordered_map>
#include <utility>

namespace
{
const juce::Identifier presetType ("ZUNORIUM_PRESET");
const juce::Identifier shepardSceneType ("SHEPARD_SCENE");
const juce::Identifier anchorsType ("SCENE_ANCHORS");
const juce::Identifier schemaKey ("schema");
const juce::Identifier workspaceKey ("workspace");

constexpr const char* shepardWorkspace = "shepard";
// Stamped on each Vedazar anchor tree written here. It has to stay within the two bounds below, or
// the reader would refuse what the writer produced.
constexpr int shepardAnchorSchema = 31;
constexpr int oldestAnchorSchema = 3;
constexpr int newestAnchorSchema = 33;
constexpr std::uint64_t preparedMemoryLimit = 536870912; // 512 MiB, inclusive

constexpr const char* versionText = "Unsupported anchored preset version.";
constexpr const char* zunorAnchorText = "Invalid Zunor scene anchor.";
constexpr const char* recursiveText = "A stored anchor cannot recursively reference its morph bank.";
constexpr const char* preparationText = "An anchored Zunor source could not be prepared.";
constexpr const char* shepardAnchorText = "Invalid Vedazar scene anchor.";
constexpr const char* memoryText = "Prepared scene anchors exceed the 512 MiB memory budget.";

// Equal sources read from the project and from every stored scene become one
// decoded source, one blob and, for Vedazar slots without sustain, one
// prepared texture, so the read state costs what one copy of each costs.
class SceneSourcePool
{
public:
    // Replaces the slot's contents with those of the first equal slot seen, or remembers this slot
    // as the first. Call order therefore decides whose copy survives.
    void shareSlot (zunor::SourceSlot& slot)
    {
        // sourceKey reads through the audio pointer, so a slot without audio must not get past
        // this point.
        if (slot.audio == nullptr)
            return;

        // May already repoint slot.fileBytes at a pooled blob. Two slots with the same file but
        // different seeds thus share the bytes even though their keys differ.
        const auto digest = shareBlob (slot.fileBytes);
        const auto key = sourceKey (digest, slot);

        if (const auto pooled = slots.find (key); pooled != slots.end())
        {
            // Palette, seed and generation are part of the key, so what really changes hands here
            // is the decoded audio and the blob.
            slot.audio = pooled->second.audio;
            slot.fileBytes = pooled->second.fileBytes;
            slot.palette = pooled->second.palette;
            slot.seed = pooled->second.seed;
            slot.generation = pooled->second.generation;
            return;
        }

        slots.emplace (key, slot);
    }

    // A scene keeps its sources as parallel arrays. Each index is gathered into a temporary slot,
    // run through shareSlot and written back, so the arrays stay in step.
    void shareShepardScene (zunor::ShepardScene& scene)
    {
        for (std::size_t i = 0; i < scene.sources.size(); ++i)
        {
            if (scene.sources[i] == nullptr)
                continue;

            zunor::SourceSlot slot;
            slot.audio = scene.sources[i];
            slot.fileBytes = scene.sourceMedia[i];
            slot.palette = scene.factories[i];
            slot.seed = scene.sourceSeeds[i];
            slot.generation = scene.sourceRevisions[i];
            shareSlot (slot);

            // No one writes through a scene's source pointer: scenes are
            // complete before they are shared, so a source the zunor
            // workspace holds as const can serve a Vedazar slot too.
            scene.sources[i] = std::const_pointer_cast<zunor::SourceAudio> (slot.audio);
            scene.sourceMedia[i] = slot.fileBytes;
            scene.factories[i] = slot.palette;
            scene.sourceSeeds[i] = slot.seed;
            scene.sourceRevisions[i] = slot.generation;

            // A sustained layer's texture is made from its own sustain region.
            if (scene.layers[i].sustainEnabled || scene.textures[i] == nullptr)
                continue;

            // Keyed by the address of the audio, so this has to follow shareSlot: only then do
            // equal sources have the same address. The pool's slots keep that audio alive, so an
            // address cannot be reused for another source while the pool exists.
            const auto [texture, isNew] = textures.emplace (slot.audio.get(), scene.textures[i]);

            if (! isNew)
                scene.textures[i] = texture->second;
        }
    }

private:
    // The digest of the (now shared) blob; empty without one. Equal content
    // is found by comparing bytes, so each distinct blob is hashed once.
    juce::String shareBlob (std::shared_ptr<const juce::MemoryBlock>& blob)
    {
        if (blob == nullptr)
            return {};

        // Blobs of different length cannot be equal, so bytes are compared only among those of the
        // same size.
        const auto [first, last] = blobsBySize.equal_range (blob->getSize());

        for (auto entry = first; entry != last; ++entry)
        {
            const auto& pooled = blobs.at (entry->second);

            if (pooled == blob || *pooled == *blob)
            {
                blob = pooled;
                return entry->second;
            }
        }

        auto digest = zunor::mediaDigest (blob);

        // The size index gets an entry only when the digest is new to the blob table. Both stay in
        // step that way, and the at() above, which throws on an unknown key, finds each digest it
        // is given.
        if (blobs.emplace (digest, blob).second)
            blobsBySize.emplace (blob->getSize(), digest);

        return digest;
    }

    // Equal bytes alone do not make two sources equal; name, provenance and the three numbers must
    // match too. Without file bytes, palette 2, seed 7 and generation 1 give a key that starts
    // with factory/2/7/1/.
    static juce::String sourceKey (const juce::String& digest, const zunor::SourceSlot& slot)
    {
        return (digest.isNotEmpty() ? digest : juce::String ("factory")) + "/" + juce::String (slot.palette) + "/"
             + juce::String (slot.seed) + "/" + juce::String (slot.generation) + "/" + slot.audio->sourceName + "/"
             + slot.audio->provenanceJson;
    }

    std::map<juce::String, std::shared_ptr<const juce::MemoryBlock>> blobs;
    std::unordered_multimap<std::size_t, juce::String> blobsBySize;
    std::map<juce::String, zunor::SourceSlot> slots;
    std::map<const zunor::SourceAudio*, std::shared_ptr<const zunor::ShepardTexture>> textures;
};

// An empty layer slot stays empty, since that is what marks a layer that falls back to the main
// source.
void shareRecipe (SceneSourcePool& pool, zunor::Recipe& recipe)
{
    pool.shareSlot (recipe.mainSource);

    for (auto& slot : recipe.layerSources)
        if (slot.has_value())
            pool.shareSlot (*slot);
}

// Saturating: an anchored tree's schema may be any number a file holds.
int schemaOf (const juce::ValueTree& tree)
{
    return zunor::projecttree::readInt (tree, schemaKey, 0);
}

// A tree without the property reads as an empty string and so counts as a Zunor tree.
bool isShepardTree (const juce::ValueTree& tree)
{
    return tree.getProperty (workspaceKey).toString() == shepardWorkspace;
}

// A null recipe or scene is simply not read, and a null format is replaced by a local one. The
// table is filled slot by slot, so after a failure it may be partly filled; the caller clears it.
juce::Result readAnchorTable (const ZunorAudioProcessor& processor, const juce::ValueTree& tree,
                              zunor::SceneTable& table, zunor::Recipe* recipe, zunor::ShepardScene* scene,
                              zunor::ExportFormat* format, const zunor::HeldSources* held)
{
    // The codec replaces this handle, never the caller's tree.
    auto resolved = tree;
    zunor::SceneAnchorTrees anchors;
    zunor::SceneAnchorNames names;

    // Runs before the project and the scene are read, because both decode from the handle that
    // this call may replace.
    if (auto result = zunor::readSceneAnchors (resolved, anchors, names); result.failed())
        return result;

    if (recipe != nullptr)
    {
        zunor::ExportFormat localFormat;

        if (auto result = zunor::readProjectTree (processor, resolved, *recipe, format != nullptr ? *format : localFormat,
                                                  held);
            result.failed())
            return result;
    }

    if (scene != nullptr)
        if (auto result = zunor::readShepardSceneTree (resolved, *scene, held); result.failed())
            return result;

    // The project's own sources enter the pool first, so anchors adopt those copies. The pool ends
    // with this call; what it shared lives on through the slots' own pointers.
    SceneSourcePool pool;

    if (recipe != nullptr)
        shareRecipe (pool, *recipe);

    if (scene != nullptr)
        pool.shareShepardScene (*scene);

    // The prepared layers of the latest anchor render, handed on to the next one; null for the
    // first.
    std::shared_ptr<const zunor::PreparedLayers> reusable;

    for (std::size_t w = 0; w < zunor::sceneWorkspaceCount; ++w)
        for (std::size_t s = 0; s < zunor::sceneSlotCount; ++s)
        {
            const auto& state = anchors[w][s];

            if (! state.isValid())
                continue;

            auto anchor = std::make_shared<zunor::SceneAnchor>();
            anchor->isShepard = w == 1;
            anchor->name = names[w][s];

            // Both bounds are inclusive: 3 and 33 pass, 2 and 34 fail. A tree without a schema
            // reads as 0 and fails as well.
            if (const auto schema = schemaOf (state); schema < oldestAnchorSchema || schema > newestAnchorSchema)
                return juce::Result::fail (versionText);

            if (anchor->isShepard)
            {
                // The workspace mark and the scene child are both required, so a Zunor tree in a
                // Vedazar slot stops here. The other branch refuses the opposite mix-up.
                if (! isShepardTree (state) || ! state.getChildWithName (shepardSceneType).isValid())
                    return juce::Result::fail (shepardAnchorText);

                if (auto result = ZunorAudioProcessor::readShepardScene (state, anchor->shepardScene); result.failed())
                    return result;

                pool.shareShepardScene (anchor->shepardScene);
            }
            else
            {
                if (isShepardTree (state))
                    return juce::Result::fail (zunorAnchorText);

                zunor::ExportFormat anchorFormat;

                if (auto result = zunor::readProjectTree (processor, state, anchor->recipe, anchorFormat); result.failed())
                    return result;

                // Anchors are the ends of a morph. One whose own morph is switched on would depend
                // on the very table being built here.
                if (anchor->recipe.settings.sceneMorph.enabled)
                    return juce::Result::fail (recursiveText);

                // Sharing comes before the render so that layers are prepared from the pooled
                // audio and not from a duplicate.
                shareRecipe (pool, anchor->recipe);

                try
                {
                    auto render = zunor::render (zunor::layerSourcesOf (anchor->recipe), anchor->recipe.settings, nullptr,
                                                 {}, reusable);

                    if (render.cancelled || render.message.isNotEmpty() || render.preparedLayers == nullptr)
                        return juce::Result::fail (preparationText);

                    // Copied before the next line moves the render away.
                    reusable = render.preparedLayers;
                    anchor->preparedRender = std::make_shared<const zunor::RenderResult> (std::move (render));
                }
                catch (const std::exception&)
                {
                    return juce::Result::fail (preparationText);
                }
            }

            table[w][s] = std::move (anchor);
        }

    // Measured on the finished table, so the limit applies to all anchors together.
    if (ZunorAudioProcessor::measureScenePreparedMemory (table) > preparedMemoryLimit)
        return juce::Result::fail (memoryText);

    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::Result ZunorAudioProcessor::writeSceneAnchors (juce::ValueTree& tree, bool vedazarOnly, PooledMediaTable& pool) const
{
    zunor::SceneAnchorTrees anchors;
    zunor::SceneAnchorNames names;
    // Starts at the host tree's schema and can only rise. A tree at 20 with a Vedazar anchor at 31
    // ends at 31, while a tree at 32 stays at 32.
    auto schema = schemaOf (tree);

    // vedazarOnly starts at workspace 1, which leaves the Zunor row of trees invalid, the same as
    // empty slots.
    for (std::size_t w = vedazarOnly ? 1u : 0u; w < zunor::sceneWorkspaceCount; ++w)
        for (std::size_t s = 0; s < zunor::sceneSlotCount; ++s)
        {
            const auto& anchor = sceneStore.sceneTable[w][s];

            if (anchor == nullptr)
                continue;

            juce::ValueTree state;

            if (w == 1)
            {
                state = juce::ValueTree (presetType);
                state.setProperty (schemaKey, shepardAnchorSchema, nullptr);
                state.setProperty (workspaceKey, shepardWorkspace, nullptr);
                state.appendChild (writeShepardScene (&anchor->shepardScene, &pool), nullptr);
            }
            else
            {
                state = buildStateTree (&anchor->recipe, &pool);
            }

            schema = std::max (schema, schemaOf (state));
            anchors[w][s] = std::move (state);
            names[w][s] = anchor->name;
        }

    // The raised schema decides how many pooled payloads the tree may hold,
    // so it is set before the codec runs and taken back when that fails (the
    // codec itself leaves a tree it refuses as it was).
    const auto previousSchema = tree.getProperty (schemaKey);

    if (schema > schemaOf (tree))
        tree.setProperty (schemaKey, schema, nullptr);

    auto result = zunor::writeSceneAnchors (tree, anchors, names);

    if (result.failed() && tree.getProperty (schemaKey) != previousSchema)
    {
        // A void value means the tree had no schema property. Setting void would leave an empty
        // property behind, so it is removed instead.
        if (previousSchema.isVoid())
            tree.removeProperty (schemaKey, nullptr);
        else
            tree.setProperty (schemaKey, previousSchema, nullptr);
    }

    return result;
}

// The table is cleared before reading and again after a failure, so the caller gets a complete
// table or one full of nulls. Recipe, scene and format are not rolled back and may hold part of
// what was read.
juce::Result ZunorAudioProcessor::readSceneAnchors (const juce::ValueTree& tree, zunor::SceneTable& table,
                                                    bool& anchorsPresent, Recipe* recipe, zunor::ShepardScene* scene,
                                                    ExportFormat* format, const zunor::HeldSources* held) const
{
    // Taken from the caller's tree and set even when the read then fails. A missing child gives an
    // invalid tree with no children, hence false.
    anchorsPresent = tree.getChildWithName (anchorsType).getNumChildren() > 0;

    for (auto& workspace : table)
        workspace.fill (nullptr);

    auto result = readAnchorTable (*this, tree, table, recipe, scene, format, held);

    if (result.failed())
        for (auto& workspace : table)
            workspace.fill (nullptr);

    return result;
}
