/*
 * Renders one frame of one layer during a scene morph. For an amount strictly between 0 and 1, the
 * layer's own voice and the spare voice each render one side through the same helper, and the two
 * samples are mixed by linear weights. At 0 or 1 one voice plays alone. Which side each voice
 * holds persists between frames in layerSides, spareOwner and spareSide, so a voice keeps its
 * running state however the amount moves.
 */
#include "engine/vedazar/ShepardEngine.h"
#include "engine/vedazar/ShepardEngineShared.h"

#include <cmath>

// A scene morph: a layer between two scenes plays both through its voice and
// the engine's spare one and crossfades them; at either end the voice that
// already plays that side carries on.
namespace zunor
{
namespace
{
    using shepardEngine::isTextured;

    // Works on a copy, so the voice's own components keep their unweighted values.
    ShepardComponentView weighted (ShepardComponentView view, float weight) noexcept
    {
        view.envelope *= weight;
        view.left *= weight;
        view.right *= weight;
        return view;
    }
} // namespace

// Returns whether the voice rendered. A disabled layer, or a textured mode with no texture, gives
// silence and false; the voice has then taken its tone and targets but renderSample has not run.
bool ShepardEngine::renderSide (ShepardVoice& voice,
                                const MorphSide& side,
                                std::size_t layer,
                                float pitchTarget,
                                double forcedPosition,
                                float cyclePosition,
                                std::pair<float, float>& sample) noexcept
{
    const auto& settings = *side.settings;
    const auto& l = settings.layers[layer];

    voice.setTone ((*side.tones)[layer]);
    voice.pitchTarget = pitchTarget;
    voice.forcedPosition = forcedPosition;

    const auto mode = side.scene->modes[layer];
    const auto* texture = isTextured (mode) ? side.scene->textures[layer].get() : nullptr;

    if (! l.enabled || (isTextured (mode) && texture == nullptr))
    {
        sample = { 0.0f, 0.0f };
        return false;
    }

    // renderVoiceFrame loads this counter from the frame's tally before the morph and stores it
    // back after, so a mixed layer can add two.
    ++voicesThisFrame;
    voice.renderSample (sample, texture, &l, &settings, cyclePosition, mode == ShepardSourceMode::Spectral);
    return true;
}

std::pair<float, float> ShepardEngine::morphLayer (std::size_t layer,
                                                   const ShepardMorphContext& morph,
                                                   const MorphSide& from,
                                                   const MorphSide& to,
                                                   float pitchSemitones,
                                                   float pitchTarget,
                                                   double forcedPosition,
                                                   float cyclePosition) noexcept
{
    auto amount = morph.amounts[layer];

    // A NaN or infinite amount plays the from side.
    if (! std::isfinite (amount))
        amount = 0.0f;

    const auto sideOf = [&] (bool toSide) -> const MorphSide& { return toSide ? to : from; };
    const auto owner = static_cast<std::int32_t> (layer);
    auto& voice = voices[layer];
    std::pair<float, float> sample { 0.0f, 0.0f };
    bool counted = false;

    // With the main voice on from and the spare on to, reaching 1 swaps the spare's state into the
    // main voice, while falling back to 0 leaves the main voice as it is.
    if (amount <= 0.0f || amount >= 1.0f)
    {
        const auto end = amount >= 1.0f;

        if (spareOwner == owner)
        {
            // The voice that already plays the reached side carries on.
            if (spareSide == end)
                voice.swapState (spareVoice);

            spareOwner = -1;
            layerSides[layer] = end;
        }
        else if (layerSides[layer] != end)
        {
            // The amount went from one end to the other with no mixed frame between, so no voice
            // is playing the new side and the main one restarts on it.
            layerSides[layer] = end;
            const auto& side = sideOf (end);
            voice.reset ((*side.tones)[layer], side.settings->layers[layer].variationSeed, pitchSemitones);

            if (tailActive)
                voice.beginTail();
        }

        counted = renderSide (voice, sideOf (layerSides[layer]), layer, pitchTarget, forcedPosition, cyclePosition, sample);
    }
    else
    {
        // Only the first mixed frame resets the spare voice, on the side the main voice is not
        // playing; later frames continue it.
        if (spareOwner != owner)
        {
            spareOwner = owner;
            spareSide = ! layerSides[layer];
            const auto& side = sideOf (spareSide);
            spareVoice.reset ((*side.tones)[layer], side.settings->layers[layer].variationSeed, pitchSemitones);

            // A voice started during the release has to join it as well.
            if (tailActive)
                spareVoice.beginTail();
        }

        std::pair<float, float> mainSample, spareSample;
        const auto mainCounted = renderSide (voice, sideOf (layerSides[layer]), layer, pitchTarget, forcedPosition,
                                             cyclePosition, mainSample);
        const auto spareCounted = renderSide (spareVoice, sideOf (spareSide), layer, pitchTarget, forcedPosition,
                                              cyclePosition, spareSample);
        counted = mainCounted || spareCounted;

        // The weights follow the side, not the voice, and sum to 1: at 0.25 the from side gets
        // 0.75, whichever voice plays it.
        const auto mainWeight = layerSides[layer] ? amount : 1.0f - amount;
        const auto spareWeight = spareSide ? amount : 1.0f - amount;
        sample = { mainWeight * mainSample.first + spareWeight * spareSample.first,
                   mainWeight * mainSample.second + spareWeight * spareSample.second };

        auto& view = morphViews[layer];

        for (std::size_t k = 0; k < view.components.size(); ++k)
        {
            view.components[k] = weighted (voice.components[k], mainWeight);
            view.spareComponents[k] = weighted (spareVoice.components[k], spareWeight);
        }

        view.centre = spareVoice.liveCentre;
        view.range = spareVoice.liveRange;
        view.pitch = spareVoice.livePitch;
        view.direction = spareVoice.liveDirection;
        view.secondsPerOctave = spareVoice.liveSecondsPerOctave;
        view.phase = spareVoice.livePhase;
        view.hasTexture = spareVoice.liveHasTexture;
        view.morphAmount = amount;
        // frameControl clears this flag at the start of each frame, so it stays set only while the
        // layer is mixing.
        view.morphing = true;
    }

    renderedLayers[layer] = counted;
    return sample;
}
} // namespace zunor
