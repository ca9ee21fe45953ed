#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/layer/LayerProcessor.h"
#include "settings/RenderSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace zunor
{
// Whether a volume envelope leaves the level alone: no fades and every point at
// exactly 1.
bool isNeutralEnvelope (const VolumeEnvelope& envelope) noexcept;

// Whether the render needs its second layer pass: some volume envelope, the
// master's or an enabled layer's, is not neutral.
bool needsEnvelopePass (const RenderSettings& workingSettings) noexcept;

// Where one layer pass sits in the render's progress.
struct PassProgress
{
    double base = 0.73;
    double span = 0.26;
};

// One pass of every enabled layer of the working settings through the chain
// (prepared for the settings' rate, reset here before each layer) into the
// layer's buffer of the result, which must hold two channels of
// `totalSamples`; the stems of layers that are off are cleared and the mix is
// left alone. Layer i reads its prepared audio from its start on. Polls
// `cancel` every 2048 frames; false when cancelled (the result then holds no
// audio).
bool runLayerStems (RenderResult& result,
                    const PreparedLayers& prepared,
                    const RenderSettings& workingSettings,
                    LayerProcessor& processor,
                    int totalSamples,
                    bool applyVolumeEnvelopes,
                    PassProgress pass,
                    const std::atomic<bool>* cancel,
                    const std::function<void (float)>& progress);

// runLayerStems, then the mix (two channels of `totalSamples`) as the sum of
// the stems.
bool runLayerPass (RenderResult& result,
                   const PreparedLayers& prepared,
                   const RenderSettings& workingSettings,
                   LayerProcessor& processor,
                   int totalSamples,
                   bool applyVolumeEnvelopes,
                   PassProgress pass,
                   const std::atomic<bool>* cancel,
                   const std::function<void (float)>& progress);

// The output half of an offline render: plays every enabled layer's
// prepared audio through its layer chain (twice when an envelope is not
// neutral), normalises, adds the effect tail, fades the end, mixes, runs the
// master finishing pass and measures. Expects `preparedLayers` and
// `settings` of the result already stored. Reports progress 0.73..0.99.
// False when cancelled (the result says so). Throws std::bad_alloc when memory
// runs out.
bool renderOutputHalf (RenderResult& result,
                       const PreparedLayers& prepared,
                       const RenderSettings& workingSettings,
                       std::int64_t finiteSamples,
                       const std::atomic<bool>* cancel,
                       const std::function<void (float)>& progress);
} // namespace zunor
