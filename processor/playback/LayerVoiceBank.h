#pragma once

#include "engine/render/LiveLayerVoice.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstdint>

namespace zunor
{
// The live layer voices of one playback chain while a scene morph plays: one
// voice per layer, each playing one end of the morph (0 the from end, 1 the
// to end), and a spare voice that a layer between the ends borrows to play
// the opposite end, so the two ends can be blended.
//
// prepare() may allocate; everything else runs on the audio thread and never
// allocates or locks.
class LayerVoiceBank
{
public:
    static constexpr int noLayer = -1;

    // Prepares all nine voices for the rate, then resets from two default sounds at the from end.
    void prepare (double sampleRate);

    // Every layer's voice restarts at the end the weight is at (the to end
    // only from 1 on), seeded as the render seeds that layer; the spare is
    // released and its use count cleared.
    void resetFromScenes (const RenderSettings& fromEnd, const RenderSettings& toEnd, float morphWeight) noexcept;

    LiveLayerVoice& layerVoice (int layer) noexcept { return voices[slots[static_cast<std::size_t> (layer)]]; }
    const LiveLayerVoice& layerVoice (int layer) const noexcept { return voices[slots[static_cast<std::size_t> (layer)]]; }
    LiveLayerVoice& spareVoice() noexcept { return voices[slots[spareSlot]]; }
    const LiveLayerVoice& spareVoice() const noexcept { return voices[slots[spareSlot]]; }

    // The spare's voice becomes the layer's own and the layer's becomes the
    // spare; both keep playing where they are. End bytes and the spare's
    // layer are left to the caller.
    void swapSpareWith (int layer) noexcept;

    std::uint8_t layerEnd (int layer) const noexcept { return ends[static_cast<std::size_t> (layer)]; }
    void setLayerEnd (int layer, std::uint8_t end) noexcept { ends[static_cast<std::size_t> (layer)] = end; }

    int spareLayer() const noexcept { return spareOwner; }
    std::uint8_t spareEnd() const noexcept { return spareEndPlayed; }
    int spareUses() const noexcept { return spareUseCount; }

    // Lends the spare to a layer to play `end`; the caller resets its voice.
    void lendSpare (int layer, std::uint8_t end) noexcept;
    void releaseSpare() noexcept { spareOwner = noLayer; }
    void markSpareUsed() noexcept;

private:
    static constexpr std::size_t spareSlot = layerSlotCount;

    std::array<LiveLayerVoice, layerSlotCount + 1> voices;
    // Which voice serves each layer (slots 0..7) and the spare (slot 8), so a swap moves no voice state.
    std::array<std::uint8_t, layerSlotCount + 1> slots { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    std::array<std::uint8_t, layerSlotCount> ends {};
    int spareOwner = noLayer;
    std::uint8_t spareEndPlayed = 0;
    int spareUseCount = 0;
};
} // namespace zunor
