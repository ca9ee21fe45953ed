#include "processor/vedazar/ShepardSceneEquivalence.h"

#include "state/ShepardSceneTreeCodec.h"

namespace zunor
{
namespace
{
// Called only once both scenes hold the same encoded blocks, so each block may
// stand in the trees as a small marker instead of a copy of its bytes.
juce::ValueTree writtenWithoutPresetTexts (const ShepardScene& scene)
{
    PooledMediaTable markers;

    for (const auto& block : scene.sourceMedia)
        if (block != nullptr)
            markers.emplace (block.get(), juce::var (static_cast<juce::int64> (block->getSize())));

    auto tree = writeShepardSceneTree (scene, &markers);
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

    return writtenWithoutPresetTexts (a).isEquivalentTo (writtenWithoutPresetTexts (b));
}
} // namespace zunor
