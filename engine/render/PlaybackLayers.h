#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "settings/RenderSettings.h"

#include <atomic>
#include <functional>
#include <memory>

namespace zunor
{
// Prepares the live source material of all eight layers of a sound into one
// new PreparedLayers, sharing every material of `previous` (or of an earlier
// layer) that still serves its layer. When nothing changed, the result holds
// `previous` itself, so callers comparing pointers see no change.
//
// Resets `result`, then fills its `preparedLayers`, the sanitised settings
// (before the performance routes), rate, length, tail, output gain and a
// one-sample silent mix. A cancel leaves `cancelled` set and no message; a
// material that cannot be made leaves "Could not prepare the live source.".
// Progress climbs to 0.25. `previous` is taken by value, so it may be the
// result's own pointer. Runs on the calling thread; allocates.
void preparePlaybackLayers (RenderResult& result,
                            const LayerSourcePointers& sources,
                            const RenderSettings& settings,
                            const std::atomic<bool>* cancel,
                            const std::function<void (float)>& progress,
                            std::shared_ptr<const PreparedLayers> previous);
} // namespace zunor
