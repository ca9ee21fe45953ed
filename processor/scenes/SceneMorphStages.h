#pragma once

#include "engine/vedazar/ShepardEngine.h"
#include "processor/playback/PlaybackStages.h"
#include "processor/scenes/LiveLayerRuns.h"
#include "processor/scenes/SceneStoreRecords.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstdint>

// What the audio thread builds for a running scene morph: both ends as the
// layer voices and the Vedazar engine play them, and one piece's sources.
// Made once with the processor, its settings reserved, so that building them
// every block never allocates.
struct zunor::SceneMorphStages
{
    SceneMorphStages();

    // The from end (0) and the to end (1) of each workspace.
    std::array<zunor::RenderSettings, 2> zunorSides;
    std::array<zunor::RenderSettings, 2> shepardSides;
    std::array<zunor::ShepardToneArray, 2> shepardSideTones {};
    zunor::ShepardMorphContext shepardMorph;

    // Every layer's morphed source over one piece of a live render.
    std::array<std::array<float, 2 * zunor::LayerPiece::pieceFrames>, zunor::layerSlotCount> sources {};
    static_assert (zunor::LayerPiece::pieceFrames <= zunor::MorphRunScratch::maxFrames);

    // How the live voices play a piece, with or without a morph; the frame
    // form, which also applies a morph afresh every block, is the reference
    // the benchmarks and tests hold the runs to.
    zunor::LiveVoiceForm voiceForm = zunor::LiveVoiceForm::runs;
    std::array<std::array<float, zunor::layerSlotCount>, zunor::LayerPiece::pieceFrames> weights {};
    zunor::MorphRunScratch runScratch;

    // The zunor morph's last applied settings: a morph held at one position
    // gives the same settings every block, so they are copied instead of
    // written value by value. Kept for the pair in use only.
    zunor::RenderSettings appliedZunorMorph;
    const zunor::PreparedSceneMorph* appliedMorph = nullptr;
    std::uint32_t appliedPositionBits = 0;
};
