/*
 * Decides whether a downloaded tree is acceptable and completes it with local audio. hydrate
 * checks the format, picks the scope that holds the sources, and lets validateSharedTree walk the
 * whole tree before any texture is read. The walk's byte count carries over, so embedded audio and
 * installed textures share one budget of 160 MiB. Failures come back as results, which the
 * download turns into exceptions.
 */
#include "storage/CloudClient.h"

#include "storage/DesignedTextures.h"

#include <algorithm>

// The checks a downloaded preset passes before it is kept or played, and
// its hydration: each factory texture it refers to by asset id is replaced
// by the texture file installed here.
namespace zunor::cloud
{
namespace
{
constexpr juce::int64 portableMediaLimit = 167772160; // 160 MiB
constexpr int nodeLimit = 10000;
constexpr int depthLimit = 32;

const char* const onlySharedWorkspace = "Cloud presets must contain only their shared workspace";
const char* const textureUnavailable = "Required factory texture is unavailable or exceeds the portable limit";

bool readsAsInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}
} // namespace

juce::Result validateSharedTree (const juce::ValueTree& node, int depth, SharedTreeCheck& check)
{
    // Tested before going deeper, which bounds the recursion. The 10,000th node passes and the
    // next fails; with the root at depth 0, 33 levels are allowed.
    if (++check.nodes > nodeLimit || depth > depthLimit)
        return juce::Result::fail ("Cloud preset structure exceeds the safety limit");

    const auto type = node.getType().toString();

    // Trees compare by identity, so the one scene chosen as scope passes and a second scene, even
    // with equal content, does not.
    if (type == "SCENE_ANCHORS" || type == "MIDI_MAP" || type == "SHEPARD_CURRENT_CONTEXT"
        || (type == "SHEPARD_SCENE" && ! (check.isShepard && node == check.scope)))
        return juce::Result::fail (onlySharedWorkspace);

    if (type == "SOURCE")
    {
        // Sources must be childless and sit directly under the scope, where hydrate looks for
        // them. A ninth source passes in a zunor preset and fails in a shepard one.
        if (node.getParent() != check.scope || node.getNumChildren() > 0 || ++check.sources > (check.isShepard ? 8 : 9))
            return juce::Result::fail ("Cloud preset contains too many or misplaced sources");
    }

    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        if (const auto* block = node[node.getPropertyName (i)].getBinaryData())
        {
            const auto size = static_cast<juce::int64> (block->getSize());

            // With 150 MiB counted, a 10 MiB block fits and an 11 MiB block fails. Comparing with
            // the remainder keeps mediaBytes within the limit, so the remainder is not negative.
            if (size > portableMediaLimit - check.mediaBytes)
                return juce::Result::fail ("Cloud preset media exceed the portable limit");

            check.mediaBytes += size;
        }
    }

    for (const auto& child : node)
        if (const auto result = validateSharedTree (child, depth + 1, check); result.failed())
            return result;

    return juce::Result::ok();
}

juce::Result Client::hydrate (juce::ValueTree& tree)
{
    // A missing number reads as void and one stored as text is not an integer, so both are
    // refused. prepare writes cloudFormat as the integer 1.
    if (! tree.hasType ("ZUNORIUM_PRESET") || ! readsAsInteger (tree["schema"]) || static_cast<juce::int64> (tree["schema"]) > 33
        || ! readsAsInteger (tree["cloudFormat"]) || static_cast<juce::int64> (tree["cloudFormat"]) != 1)
        return juce::Result::fail ("This Cloud preset needs a newer compatible Zunorium");

    const auto workspace = tree["workspace"].toString();

    if (workspace.isNotEmpty() && workspace != "zunor" && workspace != "shepard")
        return juce::Result::fail ("Unknown Cloud preset workspace");

    SharedTreeCheck check;
    check.isShepard = workspace == "shepard";
    // An absent or empty workspace is treated as zunor, whose sources hang on the root itself.
    check.scope = check.isShepard ? tree.getChildWithName ("SHEPARD_SCENE") : tree;

    // Also catches a missing scene: scope is then invalid and equals no child the root may have.
    if (check.isShepard && (tree.getNumChildren() != 1 || tree.getChild (0) != check.scope))
        return juce::Result::fail (onlySharedWorkspace);

    if (const auto structure = validateSharedTree (tree, 0, check); structure.failed())
        return structure;

    const auto textures = listDesignedTextures();
    const juce::Identifier audioKey (check.isShepard ? "audio" : "sourceAudio");

    for (auto source : check.scope)
    {
        if (! source.hasType ("SOURCE") || ! static_cast<bool> (source["cloudProtectedReference"]))
            continue;

        const auto assetId = source["protectedAssetId"].toString();
        const auto entry = std::find_if (textures.begin(), textures.end(), [&] (const auto& t) { return t.id == assetId; });

        if (entry == textures.end())
            return juce::Result::fail ("Install the matching Zunor factory textures before loading this preset");

        // 100 MiB of embedded audio and a 40 MiB texture leave 20 MiB for the next texture.
        const auto budget = portableMediaLimit - check.mediaBytes;
        const auto size = entry->file.getSize();

        if (size < 1 || size > budget)
            return juce::Result::fail (textureUnavailable);

        juce::FileInputStream in (entry->file);

        if (! in.openedOk())
            return juce::Result::fail ("Required factory texture is unavailable");

        juce::MemoryBlock bytes;
        // Asks for one byte beyond the budget, so a file that has grown since getSize is noticed
        // instead of being cut short.
        const auto read = in.readIntoMemoryBlock (bytes, budget + 1);

        if (read == 0 || static_cast<juce::int64> (read) > budget || in.getStatus().failed())
            return juce::Result::fail (textureUnavailable);

        check.mediaBytes += static_cast<juce::int64> (read);
        source.setProperty (audioKey, juce::var (std::move (bytes)), nullptr);
        // The source now holds its audio, so the mark goes; protectedAssetId stays.
        source.removeProperty ("cloudProtectedReference", nullptr);
    }

    return juce::Result::ok();
}
} // namespace zunor::cloud
