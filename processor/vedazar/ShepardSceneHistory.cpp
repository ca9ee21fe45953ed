/*
 * Bounds what the undo and redo lists keep in memory, first by entry count and then by media
 * bytes. Measuring runs in a fixed order: the current scene is marked without being counted, then
 * both lists are counted, so media shared with the current scene drop out. Trimming repeats the
 * whole measurement after each removal, because an erased entry frees only what no remaining entry
 * uses.
 */
#include "processor/vedazar/ShepardSceneHistory.h"

#include "engine/SourceAudio.h"
#include "engine/vedazar/ShepardTexture.h"

namespace zunor
{
namespace
{
std::uint64_t bufferBytes (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Both factors are widened before multiplying, so a long buffer cannot overflow int; 2
    // channels of 48000 samples give 384000 bytes.
    return static_cast<std::uint64_t> (buffer.getNumChannels()) * static_cast<std::uint64_t> (buffer.getNumSamples())
           * sizeof (float);
}

std::uint64_t textureBytes (const ShepardTexture& texture) noexcept
{
    std::uint64_t bytes = 0;

    for (const auto* levels : { &texture.levels, &texture.spectralLevels })
        for (const auto& level : *levels)
            bytes += bufferBytes (level);

    return bytes;
}
} // namespace

void MediaByteCounter::add (const ShepardScene& scene, bool count)
{
    const auto note = [this, count] (std::unordered_set<const void*>& seen, const void* object, auto bytesOf)
    {
        // The insert comes before the count test because it must run even when nothing is counted:
        // that is how the current scene's objects get marked.
        if (object != nullptr && seen.insert (object).second && count)
            total += bytesOf();
    };

    for (std::size_t slot = 0; slot < scene.sources.size(); ++slot)
    {
        const auto* source = scene.sources[slot].get();
        const auto* texture = scene.textures[slot].get();
        const auto* block = scene.sourceMedia[slot].get();

        note (audio, source, [source] { return bufferBytes (source->buffer); });
        note (textures, texture, [texture] { return textureBytes (*texture); });
        note (data, block, [block] { return static_cast<std::uint64_t> (block->getSize()); });
    }
}

std::uint64_t measureShepardHistoryMedia (const ShepardScene* current, const ShepardSceneHistory& undo,
                                          const ShepardSceneHistory& redo)
{
    MediaByteCounter counter;

    if (current != nullptr)
        counter.add (*current, false);

    for (const auto* list : { &undo, &redo })
        for (const auto& entry : *list)
            if (entry != nullptr)
                counter.add (*entry, true);

    return counter.total;
}

void trimShepardHistory (const ShepardScene* current, ShepardSceneHistory& undo, ShepardSceneHistory& redo,
                         std::uint64_t budget)
{
    // The size check also guards the iterator arithmetic, as end() - 24 would lie before begin()
    // in a shorter list. A list of 30 loses its first 6.
    for (auto* list : { &undo, &redo })
        if (list->size() > shepardHistoryEntryLimit)
            list->erase (list->begin(), list->end() - static_cast<std::ptrdiff_t> (shepardHistoryEntryLimit));

    while (measureShepardHistoryMedia (current, undo, redo) > budget)
    {
        // Without the final break, two lists of at most one entry that are still over budget would
        // loop forever.
        if (undo.size() > 1)
            undo.erase (undo.begin());
        else if (redo.size() > 1)
            redo.erase (redo.begin());
        else
            break;
    }
}
} // namespace zunor
