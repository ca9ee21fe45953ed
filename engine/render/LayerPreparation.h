#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "settings/RenderSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zunor
{
enum class LayerPreparationOutcome
{
    prepared,      // `prepared` holds the generated layers
    silent,        // every render-enabled layer's material is silent
    cancelled,     // the result is marked cancelled
    sustainFailed  // the result carries the sustain message
};

// The preparation half of an offline render: reads each render-enabled
// layer's source material, builds the curve tables and lanes and runs the
// layer's generator into its own buffer. The generated buffers are moved
// into a new PreparedLayers under `key`. Layers whose material is silent are
// cleared from `renderEnabled`. A layer with its own curve table gets its
// `curve` replaced by the sanitised copy in the working settings. Reports
// progress 0.01..0.72. Throws std::bad_alloc when memory runs out.
LayerPreparationOutcome prepareRenderLayers (RenderResult& result,
                                             const LayerSourcePointers& sources,
                                             RenderSettings& workingSettings,
                                             std::int64_t finiteSamples,
                                             std::array<bool, preparedLayerCount>& renderEnabled,
                                             std::uint64_t key,
                                             const std::atomic<bool>* cancel,
                                             const std::function<void (float)>& progress,
                                             std::shared_ptr<const PreparedLayers>& prepared);
} // namespace zunor
