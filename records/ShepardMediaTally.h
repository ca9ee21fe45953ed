#pragma once

#include "records/ProcessorRecords.h"
#include "records/SceneRecords.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace zunor
{
struct ShepardTexture;

// The Vedazar workspace may hold at most this much: encoded source files as a
// preset would embed them, and everything the sources, renders and prepared
// material keep in memory. Both inclusive.
inline constexpr std::uint64_t shepardPortableMediaLimit = 156237824; // 149 MiB
inline constexpr std::uint64_t shepardNativeMemoryLimit = 536870912;  // 512 MiB

// Adds up what a set of sounds holds, each object once however many sounds
// share it. Encoded files also count towards the portable total, once per
// distinct content (SHA-256, kept with each file object: see mediaDigest).
struct ShepardMediaTally
{
    std::unordered_set<const void*> objects;
    std::uint64_t nativeBytes = 0;
    std::unordered_set<juce::String> contents;
    std::uint64_t portableBytes = 0;

    void addSourceSlot (const SourceSlot& slot);

    // The main slot, then each engaged layer slot.
    void addZunorSources (const SourceSlot& mainSource, const LayerSourceSlots& layerSources);

    // The eight tone slots' source audio, prepared texture and encoded file.
    void addShepardScene (const ShepardScene& scene);

    // Each stored scene once: a Vedazar scene through its tone slots, a zunor
    // scene through its sources and its stored render with that render's
    // prepared material.
    void addSceneTable (const SceneTable& table);

    bool withinBudgets() const noexcept
    {
        return portableBytes <= shepardPortableMediaLimit && nativeBytes <= shepardNativeMemoryLimit;
    }

private:
    bool isNew (const void* object);
    void addAudio (const SourceAudio* audio);
    void addFile (const std::shared_ptr<const juce::MemoryBlock>& file);
    void addTexture (const ShepardTexture* texture);
    void addRender (const RenderResult& render);
};
} // namespace zunor
