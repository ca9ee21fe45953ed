#pragma once

#include "records/ProcessorRecords.h"
#include "settings/RenderSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>

// sound/: the authored zunor sound, its sources and its layers. The sources
// the layers play and the curves (ProcessorSources.cpp), the layer slots and
// their variation (ProcessorLayers.cpp) and new material from the web editor
// (ProcessorPortalImport.cpp) run on the message thread or a job under the
// state mutex; decoding and rendering run without it, and a job's commit is
// refused when the sound moved on meanwhile. The audio thread reads the sound
// only as the settings and renders the processor publishes.
//
// Edits of sources and layers are one undo step each and ask for a render
// that takes over running playback; edits without a result ignore a layer
// outside 0..7 and a layer palette outside 0..11. A layer slot is free while
// its layer is disabled. Host automation becomes authored before an edit
// rearranges layers, so that nothing the host moved snaps back.
namespace zunor
{
// Where a test steps into a running portal import, on the job's thread
// without the state mutex: before the offline render, and before the commit.
enum class PortalImportStep
{
    render,
    commit
};

// The authored zunor sound; guarded by the state mutex unless atomic.
struct AuthoredSound
{
    RenderSettings zunorSettings;
    SourceSlot mainSource;
    SourceSlot initialDesignedSource;
    LayerSourceSlots layerSources;
    bool legacySourceBudget = false;
    TimingSettings timing;
    ExportFormat exportFormat;
    juce::String presetName, presetKey, libraryCategory, libraryTags;

    // With the host's automation change count, the state revision.
    std::atomic<std::uint64_t> authoredChangeCount { 1 };

    juce::AudioFormatManager formatManager;

    // The draw of a new variation seed; tests replace it.
    std::function<std::uint32_t()> variationDraw {
        [] { return static_cast<std::uint32_t> (juce::Random::getSystemRandom().nextInt()); }
    };

    // Empty but in tests; set before any import starts.
    std::function<void (PortalImportStep)> portalImportStepHook;
};
} // namespace zunor
