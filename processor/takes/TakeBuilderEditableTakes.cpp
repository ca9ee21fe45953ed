/*
 * Saves the source project and the takes as project files that can be edited again. Both are
 * serialised into memory first, so the size limit is checked before a file is touched.
 * writeEditableTake builds a tree from the base or from the take's recipe, puts in the two ends of
 * a morph, adds the scene anchors and export settings, then writes and hashes the file and records
 * it in the take's metadata. The order matters, as the anchors must hold the morph ends before
 * they are written into the tree.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "state/ProjectTreeWriter.h"
#include "state/ShepardSceneTreeCodec.h"
#include "processor/takes/TakeBuilderDelivery.h"

#include <utility>

namespace
{
const juce::Identifier presetType ("ZUNORIUM_PRESET");
const juce::Identifier sceneType ("SHEPARD_SCENE");
const juce::Identifier contextType ("SHEPARD_CURRENT_CONTEXT");
const juce::Identifier midiMapType ("MIDI_MAP");
const juce::Identifier fromType ("FROM");
const juce::Identifier toType ("TO");
const juce::Identifier schemaKey ("schema");
const juce::Identifier workspaceKey ("workspace");
const juce::Identifier loudnessMatchKey ("shepardLoudnessMatch");

constexpr const char* editableFileName = "Editable take.zunor";
constexpr const char* sourceProjectFileName = "Source project.zunor";
constexpr const char* shepardWorkspace = "shepard";
constexpr int contextSchema = 32;
constexpr int shepardAnchorSchema = 31;
constexpr std::size_t portableLimit = 167772160; // 160 MiB, inclusive

constexpr const char* sourceTooLargeText = "The editable source project exceeds its portable limit.";
constexpr const char* sourceNotWrittenText = "Could not write the editable source project.";
constexpr const char* takeTooLargeText = "An editable take exceeds the native portable budget.";
constexpr const char* takeNotWrittenText = "Could not write an editable native take.";

bool writeBytes (const juce::File& file, const juce::MemoryOutputStream& bytes)
{
    juce::FileOutputStream stream (file);

    // JUCE opens an existing file at its end, so the rewind and the truncation must come before
    // the write, or old bytes would remain in the file.
    if (! stream.openedOk() || ! stream.setPosition (0) || stream.truncate().failed()
        || ! stream.write (bytes.getData(), bytes.getDataSize()))
        return false;

    stream.flush();
    return stream.getStatus().wasOk();
}

void removeChildrenOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    // Runs backwards because a removal shifts the later children down; going forwards would skip
    // the child after each removed one. With no children the loop body does not run.
    for (auto i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
            tree.removeChild (i, nullptr);
}

// The zunor sound of the take, reopened with the timing it was rendered at
// rather than whatever the host plays later.
juce::ValueTree writeZunorTake (const ZunorTakeBuilder::Take& take, const zunor::ExportFormat& format,
                                const juce::ValueTree& base, zunor::PooledMediaTable& pool)
{
    auto recipe = take.recipe;
    recipe.presetName = take.name;
    recipe.presetKey = {};
    // The settings that were rendered replace those of the recipe. This must come before the tempo
    // is read from them below.
    recipe.settings = take.result.settings;
    recipe.timing.tempoEnabled = false;
    recipe.timing.tempoFollowHost = false;
    recipe.timing.tempoBpm = static_cast<double> (recipe.settings.renderTempoBpm);

    auto tree = zunor::writeProjectTree (recipe, format, false, &pool, 0);

    // A ValueTree node can have only one parent, so the children are copied rather than taken out
    // of the base, which stays as it was. Types that the base lacks are skipped.
    for (const auto& type : { midiMapType, sceneType, contextType })
        if (const auto child = base.getChildWithName (type); child.isValid())
            tree.appendChild (child.createCopy(), nullptr);

    if (base.hasProperty (loudnessMatchKey))
        tree.setProperty (loudnessMatchKey, base.getProperty (loudnessMatchKey), nullptr);

    // The schema changes only when a context was carried over; otherwise the tree keeps what
    // writeProjectTree gave it.
    if (tree.getChildWithName (contextType).isValid())
        tree.setProperty (schemaKey, contextSchema, nullptr);

    return tree;
}

// An anchor takes one of two shapes: a full project tree made from its recipe, or, for the
// workspace, a small preset that holds just its scene.
juce::ValueTree writeAnchorPreset (const zunor::SceneAnchor& anchor, bool workspace, const zunor::ExportFormat& format,
                                   zunor::PooledMediaTable& pool)
{
    if (! workspace)
        return zunor::writeProjectTree (anchor.recipe, format, false, &pool, 0);

    juce::ValueTree preset (presetType);
    preset.setProperty (schemaKey, shepardAnchorSchema, nullptr);
    preset.setProperty (workspaceKey, shepardWorkspace, nullptr);
    preset.appendChild (zunor::writeShepardSceneTree (anchor.shepardScene, &pool), nullptr);
    return preset;
}
} // namespace

juce::Result ZunorTakeBuilder::writeSourceProject (const Snapshot& snapshot, const juce::File& folder)
{
    juce::MemoryOutputStream bytes;
    snapshot.projectTree.writeToStream (bytes);

    // Exactly 167772160 bytes still pass. A larger project fails before the file is opened.
    if (bytes.getDataSize() > portableLimit)
        return juce::Result::fail (sourceTooLargeText);

    if (! writeBytes (folder.getChildFile (sourceProjectFileName), bytes))
        return juce::Result::fail (sourceNotWrittenText);

    return juce::Result::ok();
}

// The metadata is touched only after the file is written and hashed, so a failed take leaves no
// entry that points to an unusable file.
juce::Result ZunorTakeBuilder::writeEditableTake (const Snapshot& snapshot, const Request& request, const juce::ValueTree& base,
                                                  const zunor::SceneAnchorTrees& anchors,
                                                  const zunor::SceneAnchorNames& names, const Take& take,
                                                  const juce::File& takeFolder, juce::DynamicObject& metadata)
{
    const auto workspace = snapshot.workspace;
    const zunor::ExportFormat format { request.sampleRate, request.bitsPerSample };
    // The anchors are replaced, never changed, so the take may share them.
    auto takeAnchors = anchors;
    const auto& takeNames = names;
    // One table serves the whole take: each recipe and scene writer below gets the same one.
    zunor::PooledMediaTable pool;
    juce::ValueTree tree;

    if (workspace)
    {
        auto scene = take.scene;
        scene.presetName = take.name;
        scene.presetKey = {};
        // Assigning base itself would share its nodes, and the edits below would then show in the
        // caller's tree as well.
        tree = base.createCopy();
        // The base's scene has to go before the take's is appended, or the tree would hold two.
        removeChildrenOfType (tree, sceneType);
        tree.appendChild (zunor::writeShepardSceneTree (scene, &pool), nullptr);
        tree.setProperty (workspaceKey, shepardWorkspace, nullptr);
    }
    else
    {
        // A new tree with deep copies of the parts it keeps from the base.
        tree = writeZunorTake (take, format, base, pool);
    }

    // Without a morph pair, or with either end absent, the anchors are written just as they were
    // passed in.
    if (snapshot.morphPair != nullptr && take.from != nullptr && take.to != nullptr)
    {
        const std::pair<const juce::Identifier*, const zunor::SceneAnchor*> ends[] { { &fromType, take.from.get() },
                                                                                      { &toType, take.to.get() } };

        // The context is used only in the workspace. If it is absent there, or outside the
        // workspace, the ends go into the anchor slots instead.
        if (auto context = tree.getChildWithName (contextType); workspace && context.isValid())
        {
            // The context's endpoints are what a reopened take morphs between.
            for (const auto& [type, anchor] : ends)
            {
                if (auto endpoint = context.getChildWithName (*type); endpoint.isValid())
                {
                    // Only the children are exchanged; the endpoint keeps its own properties.
                    endpoint.removeAllChildren (nullptr);
                    endpoint.appendChild (zunor::writeShepardSceneTree (anchor->shepardScene, &pool), nullptr);
                }
            }
        }
        else
        {
            const auto w = static_cast<std::size_t> (workspace ? 1 : 0);
            const auto fromSlot = static_cast<std::size_t> (snapshot.sceneMorph.from);
            const auto toSlot = static_cast<std::size_t> (snapshot.sceneMorph.to);
            // The assignment swaps the handle in the local array, so the caller's anchors and the
            // remaining slots do not change. A workspace morph from slot 0 to slot 2 replaces
            // [1][0] and [1][2].
            takeAnchors[w][fromSlot] = writeAnchorPreset (*take.from, workspace, format, pool);
            takeAnchors[w][toSlot] = writeAnchorPreset (*take.to, workspace, format, pool);
        }
    }

    if (auto written = zunor::writeSceneAnchors (tree, takeAnchors, takeNames); written.failed())
        return written;

    tree.setProperty ("exportRate", request.sampleRate, nullptr);
    tree.setProperty ("exportBits", static_cast<int> (request.bitsPerSample), nullptr);
    tree.setProperty ("libraryCategory", "User", nullptr);
    tree.setProperty ("libraryTags", "Take Builder", nullptr);

    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);

    // Measured on the finished tree, so the anchors and the export properties count towards the
    // limit.
    if (bytes.getDataSize() > portableLimit)
        return juce::Result::fail (takeTooLargeText);

    const auto file = takeFolder.getChildFile (editableFileName);

    if (! writeBytes (file, bytes))
        return juce::Result::fail (takeNotWrittenText);

    const auto digest = zunor::sha256OfFile (file);

    if (digest.isEmpty())
        return juce::Result::fail (takeNotWrittenText);

    metadata.setProperty ("editablePreset", editableFileName);
    metadata.setProperty ("editablePresetSha256", digest);
    return juce::Result::ok();
}
