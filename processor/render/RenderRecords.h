#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "records/ProcessorRecords.h"
#include "records/SceneRecords.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// render/: the authored zunor sound and what turns it into audio. The render
// worker (ProcessorRenderWorker.cpp) takes the one pending request, renders it
// on its own thread and publishes the result; authoring and undo
// (ProcessorAuthoring.cpp), source previews (ProcessorPreviews.cpp), WAV
// exports (ProcessorExport.cpp) and the comparison takes
// (ProcessorTakes.cpp) run on the message thread or a job under the state
// mutex. The audio thread sees none of this but the published renders.
namespace zunor
{
// The one pending render: the sound as it was when the render was asked for.
struct RenderRequest
{
    Recipe recipe;
    std::uint64_t generation = 0;
    std::uint64_t automationChangeCount = 0;
    std::shared_ptr<const PreparedLayers> preparedLayers; // may be reused; may be empty
    std::shared_ptr<const ScenePair> scenePair;          // set while the recipe's scene morph runs
};

// The one pending preview. It names exactly one of a prepared source, a
// file or a layer 0..7 (layer -1 for the other two).
struct SourcePreviewRequest
{
    Recipe recipe; // the sound when the preview was asked for
    std::int32_t layer = -1;
    std::uint64_t id = 0;
    float startFraction = 0.0f; // 0..1
    juce::File file;
    std::shared_ptr<const SourceAudio> preparedSource;
    bool loop = false; // looping previews get no edge fades
};

// A prepared preview: its start fraction and loop flag travel in the
// render's preview fields.
using PreparedSourceResult = RenderResult;

// What the worker made of a preview request: the clip and the recipe it
// plays with, or why there is none.
struct PreparedPreview
{
    std::shared_ptr<const PreparedSourceResult> result;
    Recipe recipe;
    juce::String failure;
};

// A comparison take (A or B) and the layer it was stored from.
struct ComparisonTake
{
    RenderedTake take;
    std::int32_t layer = -1;
};
} // namespace zunor
