#pragma once

#include "engine/RenderResult.h"
#include "engine/vedazar/ShepardPassage.h"
#include "records/ProcessorRecords.h"
#include "settings/ShepardScene.h"

#include <atomic>

namespace zunor
{
// A render-ready Vedazar scene with its rendered passage and the WAV format
// asked for; the Vedazar export fills in the loop alignment of a passage.
struct ShepardExportScene
{
    ShepardScene scene;
    RenderResult result;
    ExportFormat format;
    PassageLoopReport alignment;
    bool alignmentPresent = false;
};

// Renders the scene, sanitised, as a take of `seconds` with its tail at the
// format's rate. Refusals (an unsupported format, an enabled layer that
// needs a source it lacks) come back in the result's message. `cancel` and
// `progress` may be null. Never on the audio thread.
ShepardExportScene prepareShepardSceneForExport (const ShepardScene& scene,
                                                 double seconds,
                                                 ExportFormat format,
                                                 const std::atomic<bool>* cancel,
                                                 std::atomic<float>* progress);
} // namespace zunor
