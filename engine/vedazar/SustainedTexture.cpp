#include "engine/vedazar/SustainedTexture.h"

#include "engine/generators/SustainSource.h"

#include <bit>

namespace zunor
{
namespace
{
// Bit for bit: a value that compares equal but is stored differently (a
// signed zero) is not taken as the same input.
bool sameValue (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

bool sameSettings (const SustainedTextureInputs& made, const LayerSettings& layer) noexcept
{
    const auto sustain = sourceSustainOf (layer);
    return sameValue (made.trimStart, layer.trimStart) && sameValue (made.trimEnd, layer.trimEnd)
        && made.reverse == layer.reverse && made.sustain.enabled == sustain.enabled
        && sameValue (made.sustain.levelling, sustain.levelling) && sameValue (made.sustain.loopMs, sustain.loopMs)
        && made.sustain.method == sustain.method;
}
} // namespace

SustainedTexture prepareSustainedTexture (const std::shared_ptr<const SourceAudio>& source,
                                          const LayerSettings& layer,
                                          const std::atomic<bool>* cancel,
                                          const std::function<void (float)>& materialProgress)
{
    SustainedTexture made;

    if (source == nullptr)
        return made;

    made.material = prepareSustainSource (*source, layer, cancel, materialProgress);

    if (made.material == nullptr)
        return made;

    auto inputs = std::make_shared<SustainedTextureInputs>();
    inputs->source = source;
    inputs->sourceId = source->id;
    inputs->trimStart = layer.trimStart;
    inputs->trimEnd = layer.trimEnd;
    inputs->reverse = layer.reverse;
    inputs->sustain = sourceSustainOf (layer);

    made.texture = prepareShepardTexture (*made.material, cancel, nullptr, true, true, layer.sustainMethod == 1,
                                          std::move (inputs));
    return made;
}

bool isSustainedTextureOf (const ShepardTexture& texture, const SourceAudio& source,
                           const LayerSettings& layer) noexcept
{
    const auto* made = texture.sustainedFrom.get();

    if (made == nullptr || ! sameSettings (*made, layer))
        return false;

    const auto from = made->source.lock();

    // A recorded source given new content since has a new id, and then
    // says nothing about what the texture was made from.
    if (from == nullptr || from->id != made->sourceId)
        return false;

    return &source == from.get() || haveSameContent (source, *from);
}
} // namespace zunor
