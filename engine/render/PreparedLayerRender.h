#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "settings/RenderSettings.h"

#include <atomic>
#include <functional>
#include <memory>

namespace zunor
{
// Renders a finite sound that uses the live-source features by playing
// prepared live source material through live layer voices, with the shared
// space and the stereo and master finishers as live playback runs them.
// The offline render hands such sounds here; `prepared` is taken over and
// reused material by material where its inputs did not change.
void renderWithPreparedLayers (RenderResult& result,
                               const LayerSourcePointers& sources,
                               const RenderSettings& settings,
                               const std::atomic<bool>* cancel,
                               const std::function<void (float)>& progress,
                               std::shared_ptr<const PreparedLayers> prepared);
} // namespace zunor
