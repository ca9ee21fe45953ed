#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "settings/RenderSettings.h"

#include <atomic>
#include <functional>
#include <memory>

namespace zunor
{
// Renders one finite zunor offline: the mix, the eight layer stems, the
// measured levels and the settings actually used. Layer i reads sources[i]
// (each may be null). `cancel` may be null; `progress` may be empty and
// receives non-decreasing fractions 0..1 on this thread. Passing the previous
// result's preparedLayers skips generation when the preparation inputs did
// not change. Never throws for a bad request: refusals land in `message`.
// Runs entirely on the calling thread and is reentrant.
RenderResult render (const LayerSourcePointers& sources,
                     const RenderSettings& settings,
                     const std::atomic<bool>* cancel,
                     const std::function<void (float)>& progress,
                     std::shared_ptr<const PreparedLayers> prepared);

// render() with the same source (or null) for all eight layers and nothing
// prepared.
RenderResult renderSingleSource (const SourceAudio* source,
                                 const RenderSettings& settings,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void (float)>& progress);
} // namespace zunor
