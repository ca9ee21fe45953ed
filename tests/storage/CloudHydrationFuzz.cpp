/*
 * Pushes fuzzer bytes through readCheckedTree into cloud::Client::hydrate and, when hydration
 * succeeds, checks the tree it leaves behind. seedInputs supplies two well-formed starting trees,
 * one for each place sources may sit: directly under the root, or inside a SHEPARD_SCENE. A
 * refused input ends the run early, so the expectations bind accepted trees alone.
 */
#include "storage/CloudClient.h"

#include "support/FuzzTarget.h"

// Any bytes as a downloaded cloud preset, read as every loader of ours reads
// outside bytes and then hydrated. What passes is a cloud preset tree within
// the portable limits with every texture reference resolved.
namespace zunor::fuzz
{
std::vector<Input> seedInputs()
{
    juce::ValueTree zunor ("ZUNORIUM_PRESET");
    zunor.setProperty ("schema", 31, nullptr);
    zunor.setProperty ("cloudFormat", 1, nullptr);
    zunor.setProperty ("mainSourceRef", 0, nullptr);
    juce::ValueTree layer ("LAYER");
    layer.setProperty ("engine", 1, nullptr);
    layer.setProperty ("sourceRef", 0, nullptr);
    zunor.appendChild (layer, nullptr);
    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", 0, nullptr);
    source.setProperty ("factory", -1, nullptr);
    source.setProperty ("sourceAudio", juce::MemoryBlock (32, true), nullptr);
    zunor.appendChild (source, nullptr);

    juce::ValueTree shepard ("ZUNORIUM_PRESET");
    shepard.setProperty ("schema", 31, nullptr);
    shepard.setProperty ("workspace", "shepard", nullptr);
    shepard.setProperty ("cloudFormat", 1, nullptr);
    juce::ValueTree scene ("SHEPARD_SCENE");
    juce::ValueTree reference ("SOURCE");
    // This source carries no audio, just an asset id and the reference flag, so the seed leads
    // into the texture lookup rather than past it.
    reference.setProperty ("factory", -2, nullptr);
    reference.setProperty ("protectedAssetId", "glass", nullptr);
    reference.setProperty ("cloudProtectedReference", true, nullptr);
    scene.appendChild (reference, nullptr);
    shepard.appendChild (scene, nullptr);

    return { bytesOf (zunor), bytesOf (shepard) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;

    auto tree = fuzz::readCheckedTree (data, size);

    if (cloud::Client::hydrate (tree).failed())
        return 0;

    ZUNOR_FUZZ_EXPECT (tree.hasType ("ZUNORIUM_PRESET"));
    ZUNOR_FUZZ_EXPECT (static_cast<int> (tree["cloudFormat"]) == 1);

    const auto isShepard = tree["workspace"].toString() == "shepard";
    // getChildWithName gives an invalid tree when the scene is absent, which the next check
    // catches. Without it the loop would see no children and pass.
    const auto scope = isShepard ? tree.getChildWithName ("SHEPARD_SCENE") : tree;
    ZUNOR_FUZZ_EXPECT (scope.isValid());
    int sources = 0;

    for (const auto& child : scope)
    {
        if (child.hasType ("SOURCE"))
        {
            ++sources;
            ZUNOR_FUZZ_EXPECT (! static_cast<bool> (child["cloudProtectedReference"]));
        }
    }

    // Counts direct children of the scope: a scene may hold 8 sources, a plain root 9.
    ZUNOR_FUZZ_EXPECT (sources <= (isShepard ? 8 : 9));
    return 0;
}
