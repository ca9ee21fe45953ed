/*
 * Swapping and lending change only indices and small fields, while a reset restarts the layer
 * voices through whatever slot order earlier swaps left.
 */
#include "processor/playback/LayerVoiceBank.h"

#include "engine/LayerUtilities.h"

#include <algorithm>
#include <utility>

namespace zunor
{
void LayerVoiceBank::prepare (double sampleRate)
{
    for (auto& voice : voices)
        voice.prepare (sampleRate);

    const RenderSettings defaults;
    resetFromScenes (defaults, defaults, 0.0f);
}

void LayerVoiceBank::resetFromScenes (const RenderSettings& fromEnd, const RenderSettings& toEnd, float morphWeight) noexcept
{
    releaseSpare();
    // A weight of 0.99 still picks the from end for every layer, as does NaN, which fails the
    // comparison.
    const bool atTo = morphWeight >= 1.0f;
    const auto& end = atTo ? toEnd : fromEnd;

    for (int i = 0; i < layerSlotCount; ++i)
    {
        ends[static_cast<std::size_t> (i)] = atTo ? 1 : 0;
        layerVoice (i).reset (end.layers[static_cast<std::size_t> (i)], layerSeed (end, i));
    }

    spareEndPlayed = 0;
    spareUseCount = 0;
}

void LayerVoiceBank::swapSpareWith (int layer) noexcept
{
    // A reference taken earlier from layerVoice or spareVoice keeps naming the same voice, now in
    // the other role.
    std::swap (slots[static_cast<std::size_t> (layer)], slots[spareSlot]);
}

void LayerVoiceBank::lendSpare (int layer, std::uint8_t end) noexcept
{
    spareOwner = layer;
    spareEndPlayed = end;
}

void LayerVoiceBank::markSpareUsed() noexcept
{
    // Repeated calls leave the count at 1 until resetFromScenes clears it.
    spareUseCount = std::max (spareUseCount, 1);
}
} // namespace zunor
