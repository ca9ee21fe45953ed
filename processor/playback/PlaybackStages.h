#pragma once

#include "engine/output/StereoFinisher.h"
#include "processor/playback/PlaybackChain.h"
#include "processor/playback/PlaybackMeters.h"
#include "processor/playback/PlaybackResampler.h"
#include "processor/playback/PlaybackState.h"

#include <array>

namespace zunor
{
// One piece of a live render, up to pieceFrames frames: the frames' render
// times, each layer's source and chain output (made a layer at a time), the
// shared returns and finisher slots, and the finished mix.
struct LayerPiece
{
    static constexpr int pieceFrames = 64;

    std::array<double, pieceFrames> times {};
    std::array<float, 2 * pieceFrames> source {};
    std::array<float, 2 * pieceFrames> processed {};
    std::array<std::array<std::array<float, 2>, layerSlotCount>, pieceFrames> layers {};
    std::array<SharedReturns, pieceFrames> returns {};
    std::array<bool, pieceFrames> returnsRan {};
    std::array<StageFrame, pieceFrames> stages {};
    std::array<float, 2 * pieceFrames> mix {};
};

// The audio thread's large objects, made once with the processor so that the
// audio thread never allocates and the processor's header needs none of
// their headers.
struct AudioThreadStages
{
    std::array<PlaybackChain, 2> chains;
    PlaybackResamplerTable resampler;

    ScopeRing outputScope;
    ScopeRing liveScope;

    // Workspace 0 zunor, 1 Vedazar.
    std::array<WorkspaceMeters, 2> meters;
    std::array<CorrelationAccumulator, 2> correlation;
    LiveTelemetryWords telemetry;

    // The current and the fading render's piece, and the live Vedazar's
    // frames, rendered up to one of the engine's runs ahead of the pieces.
    LayerPiece currentPiece;
    LayerPiece fadingPiece;
    std::array<std::array<float, ShepardEngine::blockFrames>, 2> shepardPiece {};
};
} // namespace zunor
