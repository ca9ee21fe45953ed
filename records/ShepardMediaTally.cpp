/*
 * Adds up media over any number of calls into two totals: nativeBytes counts distinct objects in
 * memory, portableBytes distinct file contents. One set of addresses covers all kinds of object,
 * so a source reached through a scene, a slot and an anchor counts once. The larger add methods
 * only walk their records and leave the counting to those for audio, files, textures and renders.
 */
#include "records/ShepardMediaTally.h"

#include "engine/vedazar/ShepardTexture.h"
#include "records/MediaDigests.h"

namespace zunor
{
namespace
{
std::uint64_t bufferBytes (const juce::AudioBuffer<float>& buffer) noexcept
{
    return static_cast<std::uint64_t> (buffer.getNumChannels()) * static_cast<std::uint64_t> (buffer.getNumSamples())
           * sizeof (float);
}
} // namespace

bool ShepardMediaTally::isNew (const void* object)
{
    // False for null as well, so callers may dereference after true. The set holds bare addresses,
    // so counted objects must stay alive until the tally is done: a new object at a reused address
    // would be taken for a known one.
    return object != nullptr && objects.insert (object).second;
}

void ShepardMediaTally::addAudio (const SourceAudio* audio)
{
    if (isNew (audio))
        nativeBytes += bufferBytes (audio->buffer);
}

void ShepardMediaTally::addFile (const std::shared_ptr<const juce::MemoryBlock>& file)
{
    if (! isNew (file.get()))
        return;

    const auto size = static_cast<std::uint64_t> (file->getSize());
    nativeBytes += size;

    // Two separate blocks with the same 1000 bytes add 2000 to nativeBytes but 1000 here. A block
    // without a kept digest is hashed by this call.
    if (contents.insert (mediaDigest (file)).second)
        portableBytes += size;
}

void ShepardMediaTally::addTexture (const ShepardTexture* texture)
{
    if (! isNew (texture))
        return;

    for (const auto* levels : { &texture->levels, &texture->spectralLevels })
        for (const auto& level : *levels)
            nativeBytes += bufferBytes (level);
}

void ShepardMediaTally::addRender (const RenderResult& render)
{
    if (isNew (&render))
    {
        nativeBytes += bufferBytes (render.mix);

        for (const auto& layer : render.layers)
            nativeBytes += bufferBytes (layer);

        for (const auto& send : render.returns)
            nativeBytes += bufferBytes (send);
    }

    // Checked apart from the render, since two renders may share one set of prepared layers; it
    // then counts once.
    const auto* prepared = render.preparedLayers.get();

    if (! isNew (prepared))
        return;

    for (const auto& layer : prepared->layerAudio)
        nativeBytes += bufferBytes (layer);

    for (const auto& material : prepared->materials)
        if (material != nullptr)
            addTexture (material->texture.get());
}

void ShepardMediaTally::addSourceSlot (const SourceSlot& slot)
{
    addAudio (slot.audio.get());
    addFile (slot.fileBytes);
}

void ShepardMediaTally::addZunorSources (const SourceSlot& mainSource, const LayerSourceSlots& layerSources)
{
    addSourceSlot (mainSource);

    // A disengaged slot plays the main source, which is already counted.
    for (const auto& slot : layerSources)
        if (slot.has_value())
            addSourceSlot (*slot);
}

void ShepardMediaTally::addShepardScene (const ShepardScene& scene)
{
    for (std::size_t i = 0; i < scene.sources.size(); ++i)
    {
        addAudio (scene.sources[i].get());
        addTexture (scene.textures[i].get());
        addFile (scene.sourceMedia[i]);
    }
}

void ShepardMediaTally::addSceneTable (const SceneTable& table)
{
    for (const auto& workspace : table)
        for (const auto& anchor : workspace)
        {
            // Passes over empty slots and an anchor already met in another slot.
            if (! isNew (anchor.get()))
                continue;

            if (anchor->isShepard)
            {
                addShepardScene (anchor->shepardScene);
                continue;
            }

            addZunorSources (anchor->recipe.mainSource, anchor->recipe.layerSources);

            if (anchor->preparedRender != nullptr)
                addRender (*anchor->preparedRender);
        }
}
} // namespace zunor
