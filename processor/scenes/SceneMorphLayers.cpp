/*
 * Turns a weight per layer into sound from two scenes. Settings and tones for each side start as
 * copies of the morph and take back the fields that cannot be blended. For one frame,
 * renderMorphedSource decides which voice plays which end, lending the bank's spare voice to a
 * layer while that layer lies between the ends. The bank carries this state from call to call.
 */
#include "processor/scenes/SceneMorphLayers.h"

#include "engine/LayerUtilities.h"

#include <cmath>

namespace zunor
{
namespace
{
void takeUnblendedFields (LayerSettings& side, const LayerSettings& scene) noexcept
{
    side.synth.waveA = scene.synth.waveA;
    side.synth.waveB = scene.synth.waveB;
    side.synth.voices = scene.synth.voices;
    side.enabled = scene.enabled;
    side.engine = scene.engine;
    side.reverse = scene.reverse;
}
} // namespace

void resetToSide (LiveLayerVoice& voice, const SceneMorphEnds& ends, std::uint8_t side, int layer) noexcept
{
    const auto& settings = *ends.sides[side];
    voice.reset (settings.layers[static_cast<std::size_t> (layer)], layerSeed (settings, layer));
}

void buildMorphSideSettings (const RenderSettings& morphed, const RenderSettings& from, const RenderSettings& to,
                             RenderSettings& fromSide, RenderSettings& toSide)
{
    fromSide = morphed;
    toSide = morphed;

    for (std::size_t k = 0; k < fromSide.layers.size(); ++k)
    {
        takeUnblendedFields (fromSide.layers[k], from.layers[k]);
        takeUnblendedFields (toSide.layers[k], to.layers[k]);
    }
}

void buildMorphSideTones (const ShepardToneArray& morphed, const ShepardToneArray& from, const ShepardToneArray& to,
                          ShepardToneArray& fromSide, ShepardToneArray& toSide) noexcept
{
    fromSide = morphed;
    toSide = morphed;

    for (std::size_t k = 0; k < fromSide.size(); ++k)
    {
        fromSide[k].timbre = from[k].timbre;
        toSide[k].timbre = to[k].timbre;
    }
}

void enableLayersOfEitherScene (RenderSettings& morphed, const RenderSettings& from, const RenderSettings& to) noexcept
{
    for (std::size_t k = 0; k < morphed.layers.size(); ++k)
        morphed.layers[k].enabled = from.layers[k].enabled || to.layers[k].enabled;
}

void renderSceneLayer (std::array<float, 2>& out, LiveLayerVoice& voice, const SceneMorphEnds& ends, std::uint8_t side,
                       std::size_t layer, double timeSeconds, float semitones) noexcept
{
    const auto& settings = *ends.sides[side];
    const auto& layerSettings = settings.layers[layer];

    if (! layerSettings.enabled)
    {
        out = {};
        return;
    }

    const auto* prepared = ends.material[side];
    const auto* material = prepared != nullptr ? prepared->materials[layer].get() : nullptr;
    // The voice gets time counted from the layer's own start: at 1.5 s, a start of 2 s gives -0.5.
    voice.renderBlock (out, material, settings, layer, timeSeconds - static_cast<double> (layerSettings.startSeconds),
                       semitones);
}

void renderMorphedSource (std::array<float, 2>& out, LayerVoiceBank& bank, const SceneMorphEnds& ends, int layer,
                          float weight, double timeSeconds, float semitones) noexcept
{
    const auto index = static_cast<std::size_t> (layer);
    // NaN fails both comparisons below and would reach the blend, so it counts as the from end.
    const auto w = std::isnan (weight) ? 0.0f : weight;

    if (w <= 0.0f || w >= 1.0f)
    {
        const std::uint8_t end = w >= 1.0f ? 1 : 0;

        if (bank.spareLayer() == layer)
        {
            // After a move from 0 to 1 the spare already plays end 1 and takes over in mid-sound;
            // after a return to 0 the layer's own voice has been playing that end, so the spare is
            // just given back.
            if (bank.spareEnd() == end)
                bank.swapSpareWith (layer);

            bank.releaseSpare();
            bank.setLayerEnd (layer, end);
        }
        else if (bank.layerEnd (layer) != end)
        {
            // A jump from one end to the other with no frame between them has no running voice for
            // the new end, so this one starts over.
            resetToSide (bank.layerVoice (layer), ends, end, layer);
            bank.setLayerEnd (layer, end);
        }

        renderSceneLayer (out, bank.layerVoice (layer), ends, end, index, timeSeconds, semitones);
        return;
    }

    // The spare is restarted only when it is newly lent; on later frames it must run on, or the
    // far end would begin again at every frame.
    if (bank.spareLayer() != layer)
    {
        const std::uint8_t opposite = bank.layerEnd (layer) != 0 ? 0 : 1;
        bank.lendSpare (layer, opposite);
        resetToSide (bank.spareVoice(), ends, opposite, layer);
    }

    const auto ownEnd = bank.layerEnd (layer);
    const auto spareEnd = bank.spareEnd();
    std::array<float, 2> own {};
    std::array<float, 2> spare {};
    renderSceneLayer (own, bank.layerVoice (layer), ends, ownEnd, index, timeSeconds, semitones);
    renderSceneLayer (spare, bank.spareVoice(), ends, spareEnd, index, timeSeconds, semitones);

    // The shares add up to 1 whichever voice holds which end. At w = 0.25 the voice on end 1 gets
    // 0.25 and the other 0.75.
    const auto ownShare = ownEnd != 0 ? w : 1.0f - w;
    const auto spareShare = spareEnd != 0 ? w : 1.0f - w;
    out = { own[0] * ownShare + spare[0] * spareShare, own[1] * ownShare + spare[1] * spareShare };
    bank.markSpareUsed();
}
} // namespace zunor
