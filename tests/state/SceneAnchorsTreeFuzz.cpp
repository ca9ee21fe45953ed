/*
 * Feeds raw bytes through readCheckedTree and holds readSceneAnchors and writeSceneAnchors to
 * their contract on whatever tree comes out. The entry point stops early when the bytes give no
 * tree, ends after the refusal checks when the reader says no, and otherwise writes, streams and
 * reads once more before it compares. The helpers walk trees and names with the same two indices
 * and compare serialised bytes. seedInputs supplies the starting inputs, with and without anchors.
 */
#include "state/ProjectTreeWriter.h"
#include "state/SceneAnchorsTree.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

// Any bytes that pass the stream check, read as a project tree with stored
// scenes and pooled media. A refused tree is left as it was with no anchors
// handed back; an accepted one, with its anchors written again, reads back
// to the same tree, anchors and names.
namespace zunor::fuzz
{
namespace
{
bool noAnchors (const SceneAnchorTrees& trees, const SceneAnchorNames& names)
{
    // Either half of a slot is enough to fail: a name left without its tree still counts as
    // something handed back.
    for (std::size_t w = 0; w < trees.size(); ++w)
        for (std::size_t s = 0; s < trees[w].size(); ++s)
            if (trees[w][s].isValid() || names[w][s].isNotEmpty())
                return false;

    return true;
}

// Byte for byte: kinds of values and NaNs count, which equivalence ignores.
bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // Validity is compared first, so an empty slot cannot pass for a filled one, whatever bytes an
    // empty tree gives.
    return a.isValid() == b.isValid() && bytesOf (a) == bytesOf (b);
}

bool sameAnchors (const SceneAnchorTrees& a, const SceneAnchorNames& aNames, const SceneAnchorTrees& b, const SceneAnchorNames& bNames)
{
    for (std::size_t w = 0; w < a.size(); ++w)
        for (std::size_t s = 0; s < a[w].size(); ++s)
            if (! sameTree (a[w][s], b[w][s]) || aNames[w][s] != bNames[w][s])
                return false;

    return true;
}

juce::ValueTree throughStream (const juce::ValueTree& tree)
{
    const auto bytes = bytesOf (tree);
    return readCheckedTree (bytes.data(), bytes.size());
}

juce::ValueTree projectOf (const Recipe& recipe)
{
    return writeProjectTree (recipe, ExportFormat(), false, nullptr, 0);
}
} // namespace

std::vector<Input> seedInputs()
{
    Recipe current;
    current.mainSource = importedSourceSlot ("Current");

    Recipe stored = current;
    stored.layerSources[1] = importedSourceSlot ("Stored", 120);
    stored.settings.duration = 3.0;

    juce::ValueTree shepard ("ZUNORIUM_PRESET");
    shepard.setProperty ("schema", 31, nullptr);
    shepard.setProperty ("workspace", "shepard", nullptr);
    juce::ValueTree scene ("SHEPARD_SCENE");
    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", 0, nullptr);
    // Embeds the bytes of the stored layer once more, this time in the nested layout.
    source.setProperty ("audio", *stored.layerSources[1]->fileBytes, nullptr);
    scene.appendChild (source, nullptr);
    shepard.appendChild (scene, nullptr);

    SceneAnchorTrees trees;
    SceneAnchorNames names;
    trees[0][0] = projectOf (stored);
    names[0][0] = "Build";
    trees[0][2] = projectOf (current);
    names[0][2] = "Drop";
    trees[1][1] = shepard;
    names[1][1] = "Drone";

    auto tree = projectOf (current);
    std::vector<Input> seeds;

    if (writeSceneAnchors (tree, trees, names).wasOk())
        seeds.push_back (bytesOf (tree));

    // Built anew because tree may hold the tables by now. This seed goes in even when the write
    // above is refused.
    seeds.push_back (bytesOf (projectOf (current)));
    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;
    using namespace zunor::fuzz;

    auto tree = readCheckedTree (data, size);

    if (! tree.isValid())
        return 0;

    // A deep copy, because ValueTree handles share their node and a plain copy would change along
    // with tree.
    const auto original = tree.createCopy();
    SceneAnchorTrees trees;
    SceneAnchorNames names;
    const auto result = readSceneAnchors (tree, trees, names);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (sameTree (tree, original) && noAnchors (trees, names));
        return 0;
    }

    // Writes into a copy, so that tree stays as the first read left it for the last comparison.
    auto rewritten = tree.createCopy();
    ZUNOR_FUZZ_EXPECT (writeSceneAnchors (rewritten, trees, names).wasOk());

    auto reread = throughStream (rewritten);
    SceneAnchorTrees againTrees;
    SceneAnchorNames againNames;
    ZUNOR_FUZZ_EXPECT (readSceneAnchors (reread, againTrees, againNames).wasOk());
    ZUNOR_FUZZ_EXPECT (sameTree (reread, tree) && sameAnchors (trees, names, againTrees, againNames));
    return 0;
}
