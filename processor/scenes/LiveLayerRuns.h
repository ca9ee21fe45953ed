#pragma once

#include "engine/PreparedLayers.h"
#include "engine/render/LiveLayerVoice.h"
#include "processor/playback/LayerVoiceBank.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The live layer voices over a piece of frames, each voice playing whole
// runs between the points where what it plays changes. A run gives sample
// for sample what frame-by-frame calls give, so the frame form stays as the
// reference the run form is held to.
namespace zunor
{
enum class LiveVoiceForm : std::uint8_t
{
    runs,
    frames
};

// One layer's voice over `count` frames, frame f at times[f] seconds after
// the sound's start into out[2f] (left) and out[2f + 1] (right); silence
// while releasing, when no voice moves.
void playLiveLayer (float* out, LiveLayerVoice& voice, const LiveSourceMaterial* material, const RenderSettings& settings,
                    std::size_t layer, const double* times, std::size_t count, float semitones, bool releasing,
                    LiveVoiceForm form) noexcept;

// What renderMorphedRun keeps between its frames: each layer's spare output
// and every frame's blend shares. Made once, never on the audio thread.
struct MorphRunScratch
{
    static constexpr std::size_t maxFrames = 64;

    std::array<std::array<float, 2 * maxFrames>, layerSlotCount> spare {};
    std::array<std::array<float, layerSlotCount>, maxFrames> ownShare {};
    std::array<std::array<float, layerSlotCount>, maxFrames> spareShare {};
    std::array<std::array<bool, layerSlotCount>, maxFrames> blended {};
};

// renderMorphedSource for `count` frames (at most MorphRunScratch::maxFrames)
// of every layer `enabled` names: frame f of layer k at weight
// weights[f * weightStride + k] and times[f], into sources[k][2f] and
// sources[k][2f + 1]. The bank's choices are made frame by frame in the same
// order, and each voice plays its frames in runs, so the sources are bit for
// bit the per-frame form's.
void renderMorphedRun (const std::array<float*, layerSlotCount>& sources, LayerVoiceBank& bank, const SceneMorphEnds& ends,
                       const std::array<bool, layerSlotCount>& enabled, const float* weights, std::size_t weightStride,
                       const double* times, std::size_t count, float semitones, MorphRunScratch& scratch) noexcept;
} // namespace zunor
