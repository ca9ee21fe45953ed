#pragma once

#include "engine/PreparedLayers.h"
#include "engine/render/LiveLayerVoice.h"
#include "processor/playback/LayerVoiceBank.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How the layers of a scene morph play both of their scenes: live on the
// audio thread and in an offline passage alike, so the two sound the same.
namespace zunor
{
// The two ends of a morph as the layer voices play them. Side 0 is the from
// scene, side 1 the to scene; a scene without prepared layers plays its
// material engines silent.
struct SceneMorphEnds
{
    std::array<const RenderSettings*, 2> sides {};
    std::array<const PreparedLayers*, 2> material {};
};

// Each side is the morphed sound with the layer fields no morph can blend
// (synth waveforms and voices, enabled, engine, reverse) taken from its own
// scene. Allocation-free when the sides' curve lists have room.
void buildMorphSideSettings (const RenderSettings& morphed, const RenderSettings& from, const RenderSettings& to,
                             RenderSettings& fromSide, RenderSettings& toSide);

// The morphed tone slots with each scene's own tone waveform.
void buildMorphSideTones (const ShepardToneArray& morphed, const ShepardToneArray& from, const ShepardToneArray& to,
                          ShepardToneArray& fromSide, ShepardToneArray& toSide) noexcept;

// Between the ends of a morph a layer present in either scene sounds.
void enableLayersOfEitherScene (RenderSettings& morphed, const RenderSettings& from, const RenderSettings& to) noexcept;

// The voice back at the start of `layer` as one side plays it, seeded as the render seeds that layer.
void resetToSide (LiveLayerVoice& voice, const SceneMorphEnds& ends, std::uint8_t side, int layer) noexcept;

// One source frame of `layer` as one side plays it, `timeSeconds` after the
// sound's start; silence when that side's layer is off.
void renderSceneLayer (std::array<float, 2>& out, LiveLayerVoice& voice, const SceneMorphEnds& ends, std::uint8_t side,
                       std::size_t layer, double timeSeconds, float semitones) noexcept;

// One source frame of a layer at its crossfade weight (0 the from end, 1 the
// to end). At an end the layer's own voice plays that end; between them the
// bank's spare plays the other end and both are blended. A voice that
// already plays the end reached carries on without a restart.
void renderMorphedSource (std::array<float, 2>& out, LayerVoiceBank& bank, const SceneMorphEnds& ends, int layer,
                          float weight, double timeSeconds, float semitones) noexcept;
} // namespace zunor
