#pragma once

#include "records/ProcessorRecords.h"
#include "settings/ShepardScene.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zunor
{
struct ShepardTexture;

// Sources an instance already holds, offered to the readers of a state it
// restores. A stored designed source is only its palette, seed and
// generation, made again on reading, and a Vedazar source is read into a
// texture too, both at a cost; a held source of the same description is the
// same audio, so the reader takes it (with its texture) instead. What is
// embedded is read as before. A sustained slot's texture is taken only when
// it records being made from the same source content and settings.
struct HeldSources
{
    std::vector<SourceSlot> zunorSlots;
    std::shared_ptr<const ShepardScene> vedazarScene;

    // A held zunor source generated from exactly this description, or nullptr.
    std::shared_ptr<const SourceAudio> designedSource (std::int32_t palette, double sampleRate, std::uint32_t seed,
                                                       std::int32_t generation) const;

    // A held Vedazar source generated from this description, with the plain
    // texture it plays (not one of sustained material); false when none.
    bool designedVedazarSource (std::int32_t palette, double sampleRate, std::uint32_t seed, std::int32_t generation,
                                std::shared_ptr<SourceAudio>& source,
                                std::shared_ptr<const ShepardTexture>& texture) const;

    // A held Vedazar source stored as these bytes that reads as `read`, with
    // its bytes and its plain texture; false when none.
    bool embeddedVedazarSource (std::int32_t palette, const juce::MemoryBlock& bytes, const SourceAudio& read,
                                std::shared_ptr<SourceAudio>& source, std::shared_ptr<const juce::MemoryBlock>& heldBytes,
                                std::shared_ptr<const ShepardTexture>& texture) const;

    // A held texture of sustained material that preparing `source` for
    // `layer` would make again, and that none of `inUse` is (each restored
    // slot keeps a texture of its own, as preparing gives it); nullptr when
    // none.
    std::shared_ptr<const ShepardTexture> sustainedVedazarTexture (
        const SourceAudio& source, const LayerSettings& layer,
        const std::array<std::shared_ptr<const ShepardTexture>, layerSlotCount>& inUse) const;

private:
    template <typename Matches>
    int plainVedazarSlot (Matches&& matches) const;
};
} // namespace zunor
