/*
 * Tells whether two scenes are equal apart from their preset name and key. Members compared
 * directly come first, so the two trees are built only when those agree.
 */
#include "processor/ShepardSceneEquivalence.h"

#include "settings/ShepardSceneTree.h"

namespace zunor
{
namespace
{
juce::ValueTree writtenWithoutPresetTexts (const ShepardScene& scene)
{
    auto tree = shepardSceneToValueTree (scene);
    tree.removeProperty ("presetName", nullptr);
    tree.removeProperty ("presetKey", nullptr);
    return tree;
}
} // namespace

bool shepardScenesEquivalent (const ShepardScene& a, const ShepardScene& b)
{
    if (a.sources != b.sources || a.textures != b.textures || a.sourceMedia != b.sourceMedia)
        return false;

    if (a.slotIds != b.slotIds || a.modes != b.modes || a.factories != b.factories
        || a.sourceRevisions != b.sourceRevisions || a.sourceSeeds != b.sourceSeeds)
        return false;

    // Two scenes that differ in presetName alone therefore count as equivalent.
    return writtenWithoutPresetTexts (a).isEquivalentTo (writtenWithoutPresetTexts (b));
}
} // namespace zunor
