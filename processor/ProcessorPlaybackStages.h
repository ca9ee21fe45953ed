#pragma once

#include "engine/output/StereoFinisher.h"
#include "processor/PlaybackChain.h"
#include "processor/PlaybackMeters.h"
#include "processor/PlaybackResampler.h"
#include "processor/ZunorAudioProcessor.h"

#include <array>

// One piece of a live render, up to pieceFrames frames: the frames' render
// times, each layer's source and chain output (made a layer at a time), the
// shared returns and finisher slots, and the finished mix.
struct ZunorAudioProcessor::LayerPiece
{
    static constexpr int pieceFrames = 64;

    std::array<double, pieceFrames> times {};
    std::array<float, 2 * pieceFrames> source {};
    std::array<float, 2 * pieceFrames> processed {};
    std::array<std::array<std::array<float, 2>, zunor::layerSlotCount>, pieceFrames> layers {};
    std::array<zunor::SharedReturns, pieceFrames> returns {};
    std::array<bool, pieceFrames> returnsRan {};
    std::array<zunor::StageFrame, pieceFrames> stages {};
    std::array<float, 2 * pieceFrames> mix {};
};

// The audio thread's large objects, made once with the processor so that the
// audio thread never allocates and the processor's header needs none of
// their headers.
struct ZunorAudioProcessor::AudioThreadStages
{
    std::array<zunor::PlaybackChain, 2> chains;
    zunor::PlaybackResamplerTable resampler;

    zunor::ScopeRing outputScope;
    zunor::ScopeRing liveScope;

    // Workspace 0 zunor, 1 Vedazar.
    std::array<zunor::WorkspaceMeters, 2> meters;
    std::array<zunor::CorrelationAccumulator, 2> correlation;
    zunor::LiveTelemetryWords telemetry;

    // The current and the fading render's piece, and the live Vedazar's.
    LayerPiece currentPiece;
    LayerPiece fadingPiece;
    std::array<std::array<float, LayerPiece::pieceFrames>, 2> shepardPiece {};
};
