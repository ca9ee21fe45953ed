#pragma once

#include "engine/layer/LayerProcessor.h"
#include "engine/output/MasterFinisher.h"
#include "engine/output/SharedSpaceProcessor.h"
#include "engine/output/StereoFinisher.h"
#include "engine/render/LiveLayerVoice.h"
#include "processor/playback/LayerVoiceBank.h"
#include "processor/playback/PitchTimeReader.h"
#include "settings/RenderSettings.h"

#include <array>

namespace zunor
{
// Everything one render plays through on the audio thread. The processor has
// two, so that a replaced render can fade out on its own chain while the new
// one starts on the other with fresh state.
//
// Construction allocates every stage and prepare() sizes them for a rate;
// both run while the audio thread is stopped. Everything else done with a
// chain is allocation-free.
struct PlaybackChain
{
    PlaybackChain();

    PlaybackChain (const PlaybackChain&) = delete;
    PlaybackChain& operator= (const PlaybackChain&) = delete;

    void prepare (double sampleRate);

    // Whether a switched-off finisher or space is still fading out, so it
    // must keep running until it is silent.
    bool stereoRings() const noexcept;
    bool masterRings() const noexcept;
    bool spaceRings() const noexcept;

    std::array<LayerProcessor::Handle, layerSlotCount> layers;
    SharedSpaceProcessor space;
    MasterFinisher master;
    StereoFinisher stereo;

    // Live renders without a scene morph play their layers through these.
    std::array<LiveLayerVoice, layerSlotCount> voices;
    LayerVoiceBank voiceBank;

    // Transposing or stretching readers, one per layer; the first also
    // serves a whole buffered render.
    std::array<PitchTimeReader, layerSlotCount> readers;

    float levelTrim = 1.0f;
    bool useRenderedBuffer = false;
    float pitchRatio = 1.0f;
};
} // namespace zunor
