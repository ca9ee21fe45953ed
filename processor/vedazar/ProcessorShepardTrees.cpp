/*
 * Writes Vedazar scenes to project trees and reads them back, together with the frozen pair of
 * scenes that an active morph plays between. The writer stores both endpoints in a context node
 * beside the scene, and the reader accepts that node only if it agrees with the scene's morph.
 * Reading rebuilds the pair into a runtime of its own, so the morph does not depend on what the
 * scene slots hold now. Each endpoint is a full scene that may not contain an enabled morph
 * itself.
 */
#include "processor/ZunorAudioProcessor.h"

#include "records/ShepardMediaTally.h"
#include "settings/TreeNumbers.h"
#include "state/PooledMediaTable.h"
#include "state/SceneAnchorsTree.h"
#include "state/ShepardSceneTreeCodec.h"
#include "state/ShepardSourceSharing.h"

#include <algorithm>
#include <type_traits>

// The header's own name for the media table must be the same type as the codec's, since pointers
// to it are passed straight through.
static_assert (std::is_same_v<ZunorAudioProcessor::PooledMediaTable, zunor::PooledMediaTable>);

namespace
{
const juce::Identifier contextType ("SHEPARD_CURRENT_CONTEXT");
const juce::Identifier fromType ("FROM");
const juce::Identifier toType ("TO");
const juce::Identifier sceneType ("SHEPARD_SCENE");
const juce::Identifier loudnessMatchKey ("shepardLoudnessMatch");
const juce::Identifier schemaKey ("schema");

constexpr int contextVersion = 1;
constexpr int contextSchema = 32;
constexpr int sceneNameLength = 128;
constexpr std::uint64_t frozenPreparedMemoryLimit = 536870912; // 512 MiB

constexpr const char* missingPairText = "The recalled comparison is missing its frozen morph pair.";
constexpr const char* invalidContextText = "Invalid frozen Vedazar comparison context.";
constexpr const char* mismatchText = "Frozen Vedazar comparison endpoints do not match the current morph.";
constexpr const char* invalidEndpointText = "Invalid frozen comparison endpoint.";
constexpr const char* recursiveText = "A frozen comparison endpoint cannot recursively reference a morph.";
constexpr const char* curveBudgetText = "The frozen comparison pair exceeds the native curve budget.";
constexpr const char* memoryBudgetText = "Frozen comparison preparation exceeds the memory budget.";

bool isSceneSlot (int slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}

// The result is a bare pointer owned by the runtime, valid only while that lives. A null runtime,
// a slot out of range and an empty pair all give null.
const zunor::ScenePair* shepardPairOf (const zunor::SceneRuntime* runtime, int from, int to)
{
    if (runtime == nullptr || ! isSceneSlot (from) || ! isSceneSlot (to))
        return nullptr;

    return runtime->pairs[1][static_cast<std::size_t> (from)][static_cast<std::size_t> (to)].get();
}

// Strict about the stored type: a missing property fails, and so does a number kept as text.
bool isIntProperty (const juce::ValueTree& tree, const juce::Identifier& key)
{
    const auto* value = tree.getPropertyPointer (key);
    return value != nullptr && value->isInt();
}

// Returns the last match, or an invalid tree if there is none. The count lets the caller refuse
// duplicates, which the returned tree alone would not show.
juce::ValueTree countContexts (const juce::ValueTree& root, int& count)
{
    juce::ValueTree found;
    count = 0;

    for (const auto& child : root)
    {
        if (child.hasType (contextType))
        {
            ++count;
            found = child;
        }
    }

    return found;
}

bool isWellFormedContext (const juce::ValueTree& root, const juce::ValueTree& context, int count)
{
    double schema = 0.0;

    // The count is tested first, so the context is not looked into unless exactly one was found.
    return count == 1 && zunor::readTreeNumber (root, schemaKey, schema, false) && schema >= contextSchema
        && isIntProperty (context, "version") && static_cast<int> (context.getProperty ("version")) == contextVersion
        && context.getNumChildren() == 2 && isIntProperty (context, "from") && isIntProperty (context, "to");
}
} // namespace

//==============================================================================
juce::ValueTree ZunorAudioProcessor::writeShepardScene (const zunor::ShepardScene* scene, PooledMediaTable* media) const
{
    // A null scene stands for the current design, which is built at the time of the call.
    if (scene != nullptr)
        return zunor::writeShepardSceneTree (*scene, media);

    return zunor::writeShepardSceneTree (currentShepardDesign(), media);
}

juce::Result ZunorAudioProcessor::readShepardScene (const juce::ValueTree& project, zunor::ShepardScene& scene)
{
    return zunor::readShepardSceneTree (project, scene);
}

void ZunorAudioProcessor::readShepardScene (juce::Result& result, const juce::ValueTree& project, zunor::ShepardScene& scene)
{
    result = readShepardScene (project, scene);
}

bool ZunorAudioProcessor::sceneMediaWithinBudget (const zunor::ShepardScene& scene) const
{
    const auto* contextRuntime = vedazarState.shepardPlaybackContext != nullptr ? vedazarState.shepardPlaybackContext->runtime.get() : nullptr;

    // Both tests must pass: the scene's measured bytes against the portable limit, and the wider
    // check that also takes in the runtime playing now.
    return measureSceneMedia (nullptr, &scene, nullptr) <= zunor::shepardPortableMediaLimit
        && measureShepardMedia (&scene, nullptr, contextRuntime, nullptr, nullptr);
}

//==============================================================================
juce::Result ZunorAudioProcessor::writeShepardComparisons (juce::ValueTree& root, PooledMediaTable* media) const
{
    if (vedazarState.shepardLoudnessMatch.load())
        root.setProperty (loudnessMatchKey, true, nullptr);
    else
        root.removeProperty (loudnessMatchKey, nullptr);

    const auto* runtime = vedazarState.shepardPlaybackContext != nullptr ? vedazarState.shepardPlaybackContext->runtime.get() : nullptr;

    if (runtime == nullptr)
        return juce::Result::ok();

    // The morph as the scene tree beside this context stores it, host values
    // included, so that the reader finds the two in agreement.
    const auto morph = currentShepardDesign().sceneMorph;

    if (! morph.enabled)
        return juce::Result::ok();

    const auto* pair = shepardPairOf (runtime, morph.from, morph.to);

    if (pair == nullptr || pair->fromScene == nullptr || pair->toScene == nullptr)
        return juce::Result::fail (missingPairText);

    juce::ValueTree context (contextType);
    context.setProperty ("version", contextVersion, nullptr);
    context.setProperty ("from", static_cast<int> (morph.from), nullptr);
    context.setProperty ("to", static_cast<int> (morph.to), nullptr);

    // The endpoints come from the pair and not from the scene slots, so the file keeps the scenes
    // that the morph really uses.
    for (const auto& [type, anchor] : { std::pair { fromType, pair->fromScene.get() }, std::pair { toType, pair->toScene.get() } })
    {
        juce::ValueTree endpoint (type);
        endpoint.setProperty ("name", anchor->name, nullptr);
        endpoint.appendChild (writeShepardScene (&anchor->shepardScene, media), nullptr);
        context.appendChild (endpoint, nullptr);
    }

    root.appendChild (context, nullptr);
    // Raises the schema to the lowest one the reader accepts for a context, and never lowers it:
    // 30 becomes 32, and 35 stays.
    root.setProperty (schemaKey, std::max (static_cast<int> (root.getProperty (schemaKey, 0)), contextSchema), nullptr);
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::readShepardComparisons (const juce::ValueTree& root, const zunor::ShepardScene& scene,
                                                          const zunor::SceneTable* table,
                                                          std::shared_ptr<SceneRuntime>& runtime)
{
    // Cleared first and set only at the very end, so that each failure, and a state without a
    // context, leaves the caller with null.
    runtime = nullptr;

    int count = 0;
    countContexts (root, count);

    if (count == 0)
        return juce::Result::ok();

    // A saved state keeps the endpoints' recordings in its scene media pool,
    // beside the stored scenes; they are read from a copy with them restored.
    auto loaded = root;
    zunor::SceneAnchorTrees anchors;
    zunor::SceneAnchorNames names;

    if (auto restored = zunor::readSceneAnchors (loaded, anchors, names); restored.failed())
        return restored;

    // Looked up again in the tree that now has its recordings restored, as the first pass only
    // decided whether there was a context at all.
    const auto context = countContexts (loaded, count);

    if (! isWellFormedContext (loaded, context, count))
        return juce::Result::fail (invalidContextText);

    const int from = context.getProperty ("from");
    const int to = context.getProperty ("to");
    const auto& morph = scene.sceneMorph;

    // The context must name the same two slots as the scene's enabled morph; otherwise the pair
    // would belong to another comparison.
    if (! isSceneSlot (from) || ! isSceneSlot (to) || ! morph.enabled || morph.from != from || morph.to != to)
        return juce::Result::fail (mismatchText);

    zunor::SceneTable endpoints {};
    const zunor::ShepardScene* placed = nullptr;
    bool fromSeen = false, toSeen = false;

    for (const auto& child : context)
    {
        const auto isFrom = child.hasType (fromType);
        const auto isTo = child.hasType (toType);
        const auto* name = child.getPropertyPointer ("name");

        // The context has exactly two children, so refusing other types and repeats guarantees one
        // of each endpoint.
        if (! (isFrom || isTo) || (isFrom && fromSeen) || (isTo && toSeen) || child.getNumChildren() != 1
            || ! child.getChild (0).hasType (sceneType) || name == nullptr || ! name->isString())
            return juce::Result::fail (invalidEndpointText);

        (isFrom ? fromSeen : toSeen) = true;

        auto anchor = std::make_shared<SceneAnchor>();
        anchor->isShepard = true;
        anchor->name = name->toString().substring (0, sceneNameLength);

        juce::ValueTree project ("ZUNORIUM_PRESET");
        project.setProperty (schemaKey, contextSchema, nullptr);
        // The scene reader expects a project around the scene. The node is copied because a tree
        // node can have only one parent and this one belongs to the context.
        project.appendChild (child.getChild (0).createCopy(), nullptr);

        if (auto read = readShepardScene (project, anchor->shepardScene); read.failed())
            return read;

        // An endpoint with its own enabled morph would need a further pair, and that one perhaps
        // another.
        if (anchor->shepardScene.sceneMorph.enabled)
            return juce::Result::fail (recursiveText);

        // One copy in memory of every source the loaded state already holds.
        zunor::shareMatchingShepardSources (anchor->shepardScene, scene);

        if (placed != nullptr)
            zunor::shareMatchingShepardSources (anchor->shepardScene, *placed);

        if (table != nullptr)
            for (const auto& stored : (*table)[1])
                if (stored != nullptr && stored->isShepard)
                    zunor::shareMatchingShepardSources (anchor->shepardScene, stored->shepardScene);

        auto& slot = endpoints[1][static_cast<std::size_t> (isFrom ? from : to)];
        slot = std::move (anchor);
        // Points into the anchor that the endpoint table now owns, so the second endpoint can
        // share sources with the first.
        placed = &slot->shepardScene;
    }

    // The table holds nothing but the endpoints, so the runtime is built for this comparison
    // alone. A pair that is absent afterwards is reported as over the curve budget.
    auto frozen = buildSceneRuntime (endpoints);

    if (shepardPairOf (frozen.get(), from, to) == nullptr)
        return juce::Result::fail (curveBudgetText);

    if (measureScenePreparedMemory (endpoints) > frozenPreparedMemoryLimit)
        return juce::Result::fail (memoryBudgetText);

    runtime = std::move (frozen);
    return juce::Result::ok();
}
