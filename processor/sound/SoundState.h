#pragma once

#include "records/ProcessorRecords.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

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
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - setEvolutionCurve, chooseMainPalette, importMainSource, chooseLayerPalette:
//   The sources the layers play and the curves (ProcessorSources.cpp); the layer
//   slots and their variation (ProcessorLayers.cpp). Message thread. Each edit
//   is one undo step and asks for a render that takes over running playback.
//   Edits without a result ignore a layer outside 0..7, and a layer palette
//   outside 0..11.
// - importLayerSource, linkLayerSource, setLayerCurve: With adaptLayer the layer
//   also becomes an audible Sampler fit for a recording, and the import is
//   refused when the layer's source or its enabled state changed while the file
//   was loading.
// - linkLayerCurve: A layer unlinked without a curve of its own starts from the
//   evolution curve.
// - loadSourceFromFile: Any thread but the audio thread, without the state
//   mutex. Decodes an audio file into `slot`, filled only on success; a file the
//   sound holds already (same name, provenance and bytes) shares that source
//   instead.
// - measureMediaWithSource: Whether the sound with `slot` as its main source
//   (negative layer) or as layer 0..7's source stays within the portable media
//   limits. The caller holds the state mutex.
// - addLayer, duplicateLayer, removeLayer, setLayerEngine, getLayerDisplayName,
//   countEnabledLayers: Message thread. A layer slot is free while its layer is
//   disabled; newIndex is the slot used, -1 on failure.
// - setLayerVariationLock: A locked layer keeps its current take through new
//   variations.
// - makeNewVariation: A new sound seed for every unlocked layer; nothing when no
//   layer would change.
// - applyConstrainedVariation: Varies the zunor sound, or with `shepard` the
//   Vedazar scene, as one undo step.
// - addShepardCaptureLayer: A stereo Vedazar capture as large as the sound
//   becomes the source of a new Sampler layer shaped by the tone slot, which is
//   cleaned in place.
// - PortalImportRequest: New source material from the web editor and its jobs:
//   dropped and chosen audio files, designed palettes and designed textures,
//   into a layer of either workspace or the zunor main source
//   (ProcessorPortalImport.cpp). Layer -1 is the zunor main source; the Vedazar
//   workspace has none. A drop target checked when the drop began, and the sound
//   as it was then: the import is refused once either workspace's sound has
//   moved on.
// - SourceChoice: A source on its way into a slot: a loaded file or texture
//   (kind 1) or a designed palette source (kind 3).
// - createPortalImportRequest: Message thread. The target of a new drop with the
//   sound captured, or nothing and the sentence that refuses it. With
//   createLayer the target is the first disabled layer.
// - importPortalDroppedAudio: A job's thread, never with the state mutex held;
//   `cancel` and `progress` may be null. Each prepares without the state mutex,
//   renders (zunor) or builds the texture (Vedazar), and commits one undo step
//   only while the sound is still the one it started from. Every failure keeps
//   the previous sound and says so. A dropped file, sustained, into the
//   request's target; `name` is what the user dropped (the file may be a staged
//   copy, whose path is never kept).
// - importPortalSourceFile: A chosen file: the original sample into a Sampler,
//   or a sustained body.
// - preparePortalPaletteSource: Designed palette 0..11, made with the target
//   layer's variation seed (Vedazar) or the sound's seed (zunor).
// - preparePortalTextureSource: An installed designed texture by its asset id.
// - preparePortalSourceChoice: What the four above share: the choice into the
//   target of the captured sound, prepared and committed.
// - foldCurrentSettings: Host automation becomes authored before an edit
//   rearranges layers, so that nothing the host moved snaps back. The caller
//   holds the state mutex.
// - describeZunorLayerSource, describeShepardLayerSource:
//   getLayerSourceDescription and shepardLayerSourceName, for a caller that
//   holds the state mutex.
// - The two endings of preparePortalSourceChoice on the job's thread are
//   members of ZunorAudioProcessor::PortalImportJob (PortalImportJob.h).
// - capturePortalSound: The sound an import starts from: the recipe, and in the
//   Vedazar workspace the scene with host automation written in.
// - PortalImportStep: Where a test steps into a running import, on the job's
//   thread without the state mutex: before the offline render, and before the
//   commit.
namespace zunor
{
// Where a test steps into a running portal import, on the job's thread
// without the state mutex: before the offline render, and before the commit.
enum class PortalImportStep
{
    render,
    commit
};

// A drop target checked when the drop began, and the sound as it was then:
// the import is refused once either workspace's sound has moved on. Layer -1
// is the zunor main source; the Vedazar workspace has none.
struct PortalImportRequest
{
    int workspace = 0; // 0 zunor, 1 Vedazar
    int layer = 0;     // 0..7
    bool createLayer = false;
    Recipe recipe;
    ShepardScene scene; // host automation written in
};

// A source on its way into a slot: a loaded file or texture (kind 1) or a
// designed palette source (kind 3).
struct SourceChoice
{
    SourceSlot source;
    std::int32_t kind = 1;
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
