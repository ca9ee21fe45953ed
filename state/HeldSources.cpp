/*
 * Looks for source audio and textures that are already held, so that a match can be shared instead
 * of prepared again. There are two places to look: the Zunor slots and the Vedazar scene, which
 * may be absent. Each search returns the first match through shared pointers, which keep the data
 * alive for the caller, and changes nothing held here. A miss is a null pointer or false, with the
 * output arguments left untouched.
 */
#include "state/HeldSources.h"

#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/SustainedTexture.h"

#include <algorithm>

namespace zunor
{
std::shared_ptr<const SourceAudio> HeldSources::designedSource (std::int32_t palette, double sampleRate,
                                                                std::uint32_t seed, std::int32_t generation) const
{
    if (palette < 0)
        return nullptr;

    // Slots with file bytes are passed over, as their audio is not described by palette, seed and
    // generation alone. The sample rate must be exactly equal: audio held at 44100 does not serve
    // a request for 48000.
    for (const auto& slot : zunorSlots)
        if (slot.audio != nullptr && slot.fileBytes == nullptr && slot.palette == palette && slot.seed == seed
            && slot.generation == generation && slot.audio->sampleRate == sampleRate)
            return slot.audio;

    return nullptr;
}

// Returns the first slot that holds a plain texture and satisfies `matches`, or -1. The scene's
// lists run in parallel, so one slot number selects the source, texture, layer and media that
// belong together.
template <typename Matches>
int HeldSources::plainVedazarSlot (Matches&& matches) const
{
    if (vedazarScene == nullptr)
        return -1;

    const auto& scene = *vedazarScene;

    for (std::size_t slot = 0; slot < scene.sources.size(); ++slot)
    {
        const auto& texture = scene.textures[slot];

        // A sustained layer's texture is made from its sustain region, and
        // is marked as already trimmed; only the plain one is what reading
        // the source prepares.
        if (scene.sources[slot] == nullptr || texture == nullptr || scene.layers[slot].sustainEnabled
            || texture->ignoresLayerTrim || texture->circular || texture->spectralLevels.empty())
            continue;

        // Called only after the null checks above, which is why the callers' conditions may
        // dereference scene.sources[i] without testing it.
        if (matches (scene, slot))
            return static_cast<int> (slot);
    }

    return -1;
}

bool HeldSources::designedVedazarSource (std::int32_t palette, double sampleRate, std::uint32_t seed,
                                         std::int32_t generation, std::shared_ptr<SourceAudio>& source,
                                         std::shared_ptr<const ShepardTexture>& texture) const
{
    if (palette < 0)
        return false;

    const auto slot = plainVedazarSlot ([&] (const ShepardScene& scene, std::size_t i)
    {
        // Null media marks a source without embedded bytes; embeddedVedazarSource demands the
        // opposite, so no slot can satisfy both.
        return scene.sourceMedia[i] == nullptr && scene.factories[i] == palette && scene.sourceSeeds[i] == seed
            && scene.sourceRevisions[i] == generation && scene.sources[i]->sampleRate == sampleRate;
    });

    if (slot < 0)
        return false;

    source = vedazarScene->sources[static_cast<std::size_t> (slot)];
    texture = vedazarScene->textures[static_cast<std::size_t> (slot)];
    return true;
}

bool HeldSources::embeddedVedazarSource (std::int32_t palette, const juce::MemoryBlock& bytes, const SourceAudio& read,
                                         std::shared_ptr<SourceAudio>& source,
                                         std::shared_ptr<const juce::MemoryBlock>& heldBytes,
                                         std::shared_ptr<const ShepardTexture>& texture) const
{
    const auto slot = plainVedazarSlot ([&] (const ShepardScene& scene, std::size_t i)
    {
        const auto& media = scene.sourceMedia[i];
        // The address test spares comparing a block with itself byte by byte. Equal bytes are not
        // enough: the audio just read must also match what the slot holds, and that comparison
        // comes last, after the palette and the bytes have matched.
        return media != nullptr && scene.factories[i] == palette && (media.get() == &bytes || *media == bytes)
            && haveSameContent (*scene.sources[i], read);
    });

    if (slot < 0)
        return false;

    const auto index = static_cast<std::size_t> (slot);
    source = vedazarScene->sources[index];
    // Hands back the scene's own block, so the caller can hold that one in place of an equal copy.
    heldBytes = vedazarScene->sourceMedia[index];
    texture = vedazarScene->textures[index];
    return true;
}

// Searches the textures directly, because plainVedazarSlot skips layers with sustain enabled.
// Textures in `inUse` are passed over by pointer, not content: if A and B both fit and A is in
// use, B is returned; if only A fits, the result is null.
std::shared_ptr<const ShepardTexture> HeldSources::sustainedVedazarTexture (
    const SourceAudio& source, const LayerSettings& layer,
    const std::array<std::shared_ptr<const ShepardTexture>, layerSlotCount>& inUse) const
{
    if (vedazarScene == nullptr)
        return nullptr;

    for (const auto& texture : vedazarScene->textures)
        if (texture != nullptr && std::find (inUse.begin(), inUse.end(), texture) == inUse.end()
            && isSustainedTextureOf (*texture, source, layer))
            return texture;

    return nullptr;
}
} // namespace zunor
