#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/host/AutomationBridge.h"
#include "processor/host/HostTimerState.h"
#include "processor/playback/PlaybackState.h"
#include "processor/project/ProjectRecords.h"
#include "processor/render/RenderState.h"
#include "processor/render/StateRenderShare.h"
#include "processor/scenes/SceneStoreRecords.h"
#include "processor/sound/SoundState.h"
#include "processor/vedazar/ShepardRecords.h"
#include "records/ProcessorRecords.h"
#include "records/SceneRecords.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"
#include "settings/Variation.h"
#include "state/PooledMediaTable.h"
#include "state/ProjectTreeReader.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ZunorPortalSession;

namespace zunor::updates
{
class UpdateService;
}

// The instrument: one per plug-in instance, one in the standalone program. It
// owns the authored sound of both workspaces, the render worker, the live
// Vedazar engine and the host parameters with their bridge to the settings.
//
// Threads: the message thread edits and commands; one render worker renders
// requests; the audio thread plays. The audio thread never takes the state
// mutex, allocates or frees: everything it reads is published as a pointer in
// an atomic word, announced in an in-use word of its own before use, and freed
// by the publisher only once no in-use word names it.
//
// This header is the index. Each subject lives in its folder, and the top of
// the header named at its group below says what it owns, which threads touch
// it, and what each operation promises in full. "Mutex held" means the caller
// holds the state mutex; "not audio" means any thread but the audio thread.
// Construction and framework overrides are in ZunorAudioProcessor.cpp.
class ZunorAudioProcessor final : public juce::AudioProcessor,
                                  public zunor::MidiMapCheck,
                                  private juce::Timer,
                                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    using Recipe = zunor::Recipe;
    using RenderedTake = zunor::RenderedTake;
    using ExportFormat = zunor::ExportFormat;
    using PlaybackSnapshot = zunor::PlaybackSnapshot;
    using RenderRequest = zunor::RenderRequest;
    using RetiredTake = zunor::RetiredTake;
    static constexpr std::int32_t triggerModeCount = 4; // mode = workspace * 2 + source (0 MIDI, 1 transport)
    ZunorAudioProcessor();
    struct WithoutUpdateService {}; // for a job's own processor: no update service, no timer
    explicit ZunorAudioProcessor (WithoutUpdateService);
    ~ZunorAudioProcessor() override;

    //==========================================================================
    // Framework overrides (ZunorAudioProcessor.cpp).
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==========================================================================
    // Host parameters, services and the state revision (host/HostTimerState.h).
    // Readouts: ProcessorWorkspaceReadouts.cpp, workspace 0 zunor, 1 Vedazar; not audio.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    zunor::AutomationBridge& getAutomationBridge() noexcept { return *hostState.automationBridge; }
    ZunorPortalSession& getPortalSession(); // message thread; created on first use
    void setTriggerMode (std::int32_t mode); // clamped to 0..3; marks the project modified
    std::int32_t getTriggerMode() const noexcept { return hostState.triggerMode.load(); }
    void setPresetInfo (juce::String presetName, juce::String presetKey,
                        juce::String libraryCategory, juce::String libraryTags); // mutex held; no undo step, no render
    juce::Result restoreStartupSound(); // or Vidarud Ezidiv when it cannot
    std::mutex& getStateMutex() const noexcept { return stateMutex; }
    std::uint64_t getStateRevision() const noexcept; // authored plus automation changes
    std::uint64_t getAutomationChangeCount() const noexcept { return hostState.automationChangeCount.load(); }
    std::int32_t getSelectedComparisonSlot() const noexcept { return authoring.selectedComparisonSlot.load(); }
    double getHostTempoBpm() const noexcept;                      // 0 when the host reports none
    zunor::TimingSettings getTimingRequest() const;               // as stored, before host or limits apply
    std::shared_ptr<const zunor::SourceAudio> getMainSource() const;
    bool isComparisonMatched (int workspace) const;               // loudness matching of A and B
    std::int32_t getActiveComparisonSlot (int workspace) const;   // -1 none, 0 A, 1 B
    std::int32_t getSceneMorphStatus (int workspace) const; // 0 none, 1 morphing, 2 pair unavailable
    bool isCreatedByWrapper() const noexcept { return wrapperType != wrapperType_Undefined; }
    bool isRunningAsPlugin() const noexcept { return isCreatedByWrapper() && wrapperType != wrapperType_Standalone; }

    //==========================================================================
    // Render worker (render/RenderState.h). requestRender never with the mutex held.
    void requestRender (bool playWhenReady);
    bool cancelRender (std::uint64_t generation); // true when still the newest request
    juce::var getRenderStatus() const;
    juce::String getStatusText() const;
    std::shared_ptr<const zunor::RenderResult> getLatestRender() const;
    // Whole renders of the state made on a caller's thread (a save or a restore).
    std::uint64_t getSynchronousRenderCount() const noexcept;
    // On the calling job thread.
    juce::Result initialiseZunor (const std::atomic<bool>* cancel, std::atomic<float>* progress);

    //==========================================================================
    // Authoring, edit gestures and undo (render/RenderState.h). Message thread;
    // the operations from applyEditedSettings on need the mutex held.
    Recipe captureRecipe (std::uint64_t* automationCount = nullptr) const; // mutex held
    zunor::RenderSettings getRenderSettings() const;
    void setRenderSettings (zunor::RenderSettings settings); // refuses trims outside 0..1
    void refreshPlaybackSettings();
    void beginEditGesture (const juce::String& label);
    void endEditGesture();
    bool isEditBatchOpen() const;
    bool applyAgentEditBatch (std::uint64_t expectedRevision, zunor::RenderSettings settings,
                              std::optional<zunor::ShepardScene> scene); // refused unless the revision still matches
    bool canUndo() const;
    bool canRedo() const;
    juce::String getUndoLabel() const;
    juce::String getRedoLabel() const;
    juce::Result undo();
    juce::Result redo();
    juce::String getComparisonTakeLabel (int slot) const; // "Empty take" for an empty slot
    void applyEditedSettings (zunor::RenderSettings edited);
    void recordUndoStep (const juce::String& label, bool mayMerge);
    void applyRecipe (const Recipe& recipe);
    // No older render can replace it.
    void installCurrentSound (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render);
    void rememberPresetAudition (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render);
    void syncTempoParameter();
    void updateLevelMatchGains();

    //==========================================================================
    // Vedazar scene and its history (vedazar/ShepardRecords.h). Message thread.
    using SceneAnchor = zunor::SceneAnchor;
    using SceneRuntime = zunor::SceneRuntime;
    using ScenePair = zunor::ScenePair;
    using ShepardComparisonState = zunor::ShepardComparisonState;
    using ShepardPlaybackContext = zunor::ShepardPlaybackContext;
    using ShepardExportSnapshot = zunor::ShepardExportScene;
    std::shared_ptr<const zunor::ShepardScene> getShepardScene() const; // never empty
    zunor::ShepardScene snapshotShepardScene() const;
    void commitShepardScene (zunor::ShepardScene scene);
    void beginShepardEditBatch();
    void endShepardEditBatch();
    bool canUndoShepard() const;
    bool canRedoShepard() const;
    void undoRedoShepardScene (bool redo);

    //==========================================================================
    // Stored scenes A to D (scenes/SceneStoreRecords.h). Workspace false zunor, true
    // Vedazar; preparing is not audio, committing and recalling the message thread.
    using SceneStoreState = zunor::SceneStoreState;
    using SceneStoreSnapshot = zunor::SceneStoreSnapshot;
    // Not audio; cancel, progress may be null.
    SceneStoreSnapshot prepareSceneStore (bool workspace, int slot, const juce::String& name,
                                          const std::atomic<bool>* cancel, std::atomic<float>* progress);
    juce::Result commitSceneStore (const SceneStoreSnapshot& snapshot); // refused when a slot changed since
    juce::Result recallScene (bool workspace, int slot);
    bool hasScene (bool workspace, int slot) const;
    juce::String getSceneName (bool workspace, int slot) const; // empty for an empty or invalid slot
    void clearScene (bool workspace, int slot);
    void undoSceneChange (bool redo);
    std::uint64_t measureSceneMedia (const SceneAnchor* zunorScene = nullptr, const zunor::ShepardScene* scene = nullptr,
                                     const zunor::SceneTable* table = nullptr) const; // mutex held
    static std::uint64_t measureScenePreparedMemory (const zunor::SceneTable& table);

    //==========================================================================
    // Scene morph and passages (scenes/SceneStoreRecords.h). Message thread but
    // renderCurrentSceneMorph (not audio); refused when a control is out of range.
    juce::Result setSceneMorph (bool workspace, zunor::SceneMorphSettings controls); // one undo step
    // At the controls' target position.
    zunor::RenderSettings getMorphedSettings (bool workspace, zunor::ShepardToneArray* tones = nullptr) const;
    juce::String describeScenePair (int layer, bool workspace, const zunor::SceneMorphSettings& controls) const;
    static juce::String describeAnchorLayerSource (const SceneAnchor& anchor, int layer);
    zunor::RenderResult renderCurrentSceneMorph (bool workspace, double seconds, double sampleRate,
                                                 const std::atomic<bool>* cancel, std::atomic<float>* progress) const;

    //==========================================================================
    // Vedazar comparisons A and B (vedazar/ShepardRecords.h). Preparing is not
    // audio; commit and recall the message thread, refused when the source changed.
    using ShepardComparisonSnapshot = zunor::ShepardComparisonSnapshot;
    ShepardComparisonSnapshot prepareShepardComparison (int slot, juce::String label, const std::atomic<bool>* cancel,
                                                        std::atomic<float>* progress);
    juce::Result commitShepardComparison (const ShepardComparisonSnapshot& snapshot);
    juce::Result recallShepardComparison (int slot);
    bool hasShepardComparison (int slot) const;
    juce::String getShepardComparisonLabel (int slot) const; // empty for an empty or invalid slot
    void setShepardLoudnessMatch (bool on);

    //==========================================================================
    // Sources and layers (sound/SoundState.h). Message thread, one undo step and a
    // render per edit; edits without a result ignore layers outside 0..7.
    // loadSourceFromFile is not audio.
    void setEvolutionCurve (zunor::CurvePoints points);
    void chooseMainPalette (int palette); // clamped to 0..11
    juce::Result importMainSource (const juce::File& file);
    void chooseLayerPalette (int layer, int palette);
    juce::Result importLayerSource (int layer, const juce::File& file, const juce::String& provenanceText,
                                    bool adaptLayer); // refused when the layer changed while loading
    void linkLayerSource (int layer); // the layer plays the main source again
    void setLayerCurve (int layer, zunor::CurvePoints points);
    void linkLayerCurve (int layer, bool linked);
    bool isLayerSourceLinked (int layer) const;
    std::int32_t getLayerSourcePalette (int layer) const; // -1 outside 0..7
    std::shared_ptr<const zunor::SourceAudio> getLayerSourceAudio (int layer) const; // empty for Sub and Synth
    juce::String getLayerSourceDescription (int layer) const;
    juce::String getMainSourceName() const; // "No source" without one
    std::int32_t getMainSourcePalette() const;
    // A texture file's bytes already read and checked, when given, are opened instead of the file.
    juce::Result loadSourceFromFile (const juce::File& file, zunor::SourceSlot& slot, const juce::String& provenanceText,
                                     std::shared_ptr<const juce::MemoryBlock> checkedTexture = nullptr);
    bool measureMediaWithSource (const zunor::SourceSlot& slot, int layer) const;
    juce::Result addLayer (int engine, int& newIndex); // newIndex -1 on failure
    juce::Result duplicateLayer (int layer, int& newIndex);
    void removeLayer (int layer);
    void setLayerEngine (int layer, int engine);
    juce::String getLayerDisplayName (int layer) const; // "03 / Granular"
    int countEnabledLayers() const;
    void setLayerVariationLock (int layer, bool locked);
    void makeNewVariation(); // every unlocked layer
    juce::Result applyConstrainedVariation (zunor::VariationSettings request, bool shepard); // one undo step
    juce::Result addShepardCaptureLayer (std::shared_ptr<const zunor::SourceAudio> capture,
                                         zunor::ShepardSettings& toneSlot, int& newIndex);

    //==========================================================================
    // Portal imports of new material (sound/SoundState.h). A job's thread without
    // the mutex; refused, keeping the sound, once either workspace's sound moved on.
    using PortalImportRequest = zunor::PortalImportRequest;
    using SourceChoice = zunor::SourceChoice;
    // Message thread; null and the sentence when refused.
    std::shared_ptr<const PortalImportRequest> createPortalImportRequest (int workspace, int layer, bool createLayer,
                                                                          juce::String& message) const;
    juce::Result importPortalDroppedAudio (std::shared_ptr<const PortalImportRequest> request, const juce::File& file,
                                           const juce::String& name, const std::atomic<bool>* cancel,
                                           std::atomic<float>* progress, const juce::String& provenanceText = {});
    juce::Result importPortalSourceFile (int workspace, int layer, const juce::File& file, bool importOriginal,
                                         const std::atomic<bool>* cancel, std::atomic<float>* progress,
                                         const juce::String& provenanceText = {}, bool createLayer = false);
    juce::Result preparePortalPaletteSource (int workspace, int layer, int palette, const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress, bool createLayer = false);
    juce::Result preparePortalTextureSource (int workspace, int layer, const juce::String& textureId,
                                             const std::atomic<bool>* cancel, std::atomic<float>* progress);
    juce::Result preparePortalSourceChoice (int workspace, int layer, const SourceChoice& choice,
                                            const Recipe& capturedRecipe, const zunor::ShepardScene& capturedScene,
                                            bool importOriginal, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress, bool createLayer);

    //==========================================================================
    // Vedazar scene and comparison trees (vedazar/ShepardRecords.h).
    using PooledMediaTable = zunor::PooledMediaTable;
    // Mutex held without a scene.
    juce::ValueTree writeShepardScene (const zunor::ShepardScene* scene = nullptr, PooledMediaTable* media = nullptr) const;
    static juce::Result readShepardScene (const juce::ValueTree& project, zunor::ShepardScene& scene); // any thread
    static void readShepardScene (juce::Result& result, const juce::ValueTree& project, zunor::ShepardScene& scene);
    juce::Result writeShepardComparisons (juce::ValueTree& root, PooledMediaTable* media = nullptr) const; // mutex held
    // Without the mutex.
    static juce::Result readShepardComparisons (const juce::ValueTree& root, const zunor::ShepardScene& scene,
                                                const zunor::SceneTable* table, std::shared_ptr<SceneRuntime>& runtime);
    bool sceneMediaWithinBudget (const zunor::ShepardScene& scene) const; // mutex held

    //==========================================================================
    // State trees (project/ProjectRecords.h). Mutex held.
    juce::ValueTree buildStateTree (const Recipe* recipe = nullptr, PooledMediaTable* pool = nullptr) const;
    bool isValidMidiMap (const juce::ValueTree& map) const override; // any thread; applies nothing

    //==========================================================================
    // Stored scenes in project trees (scenes/ProcessorSceneAnchors.cpp). Writing with the mutex
    // held; reading on any thread without it.
    // A refused tree stays as it was.
    juce::Result writeSceneAnchors (juce::ValueTree& tree, bool vedazarOnly, PooledMediaTable& pool) const;
    juce::Result readSceneAnchors (const juce::ValueTree& tree, zunor::SceneTable& table, bool& anchorsPresent,
                                   Recipe* recipe = nullptr, zunor::ShepardScene* scene = nullptr,
                                   ExportFormat* format = nullptr,
                                   const zunor::HeldSources* held = nullptr) const; // long: renders every stored zunor scene

    //==========================================================================
    // WAV exports (render/RenderState.h). Message thread or a job; refused while
    // the render is not up to date. Target -1 mix, 0..7 layer, 8..10 returns.
    ExportFormat getExportFormat() const;
    void setExportFormat (ExportFormat format); // no undo step, no render
    juce::Result exportWav (const juce::File& file, int target);
    juce::Result exportWavWithFormat (const juce::File& file, int target, ExportFormat format);
    juce::Result exportStems (const juce::File& folder, bool includeMix);
    juce::Result createDragExportFile (juce::File& file, int target); // reused while render, target and format match
    juce::Result prepareExportTake (RenderedTake& take);
    static juce::Result writeNativeWav (const juce::File& file, const RenderedTake& take, int target,
                                        ExportFormat format); // any thread, no lock
    static juce::Result writeStemFolder (const juce::File& folder, const RenderedTake& take, ExportFormat format,
                                         bool includeMix);

    //==========================================================================
    // Source previews and sustain (render/RenderState.h). Message thread; the
    // sample-layer jobs on a job's thread.
    using SourcePreviewRequest = zunor::SourcePreviewRequest;
    using PreparedSourceResult = zunor::PreparedSourceResult;
    void previewLayerSource (int layer, float position);
    juce::Result previewAudioFile (const juce::File& file);
    juce::Result previewSustainSource (std::shared_ptr<const zunor::SourceAudio> source, bool loop);
    juce::String getPreviewMessage() const; // why the last preview failed
    std::shared_ptr<const zunor::SourceAudio> prepareSampleLayerPreview (
        int layer, bool shepard, std::shared_ptr<const zunor::SourceAudio> source, const zunor::LayerSettings& edited,
        int engine, const std::atomic<bool>* cancel, std::atomic<float>* progress, juce::String& error);
    // Refused when `expected` no longer describes the layer.
    juce::Result applySustain (int layer, bool shepard, std::shared_ptr<const zunor::SourceAudio> source,
                               const zunor::LayerSettings& edited, const std::atomic<bool>* cancel,
                               std::atomic<float>* progress, std::optional<int> engine = std::nullopt,
                               std::optional<zunor::LayerSettings> expected = std::nullopt,
                               std::optional<int> expectedEngine = std::nullopt);

    //==========================================================================
    // Factory recipes (project/ProjectRecords.h). Not audio, never with the mutex held.
    using PresetInfo = zunor::PresetInfo;
    juce::Result applyFactoryRecipe (const zunor::RenderSettings& settings,
                                     const std::array<int, zunor::layerSlotCount>& palettes,
                                     const std::array<juce::File, zunor::layerSlotCount>& files,
                                     const std::array<juce::String, zunor::layerSlotCount>& provenances,
                                     bool hasTempo, const juce::String& name, const juce::String& id,
                                     int sourceRevision, // a failure changes nothing
                                     // A texture slot's bytes as the recipe's check read them, opened instead of its file.
                                     const std::array<std::shared_ptr<const juce::MemoryBlock>, zunor::layerSlotCount>&
                                         checkedTextures = {});
    PresetInfo getPresetInfo() const;

    //==========================================================================
    // What a Take Builder snapshot copies (takes/ZunorTakeBuilder.h). Mutex held.
    zunor::ShepardScene copyShepardSceneForTakes (bool withHostValues) const;
    // Null when not prepared.
    std::shared_ptr<const ScenePair> findPreparedScenePair (bool workspace, const zunor::SceneMorphSettings& morph) const;
    juce::Result writeTakeProjectTree (const Recipe& recipe, const zunor::ShepardScene& scene,
                                       juce::ValueTree& tree) const;

    //==========================================================================
    // Project loads (project/ProjectRecords.h). Never the audio thread and never
    // with the mutex held; all or nothing.
    // A failure leaves everything as it was.
    juce::Result loadProjectState (const void* data, std::uint64_t size, bool restore, int deferRender);
    // Not audio, no mutex; never empty.
    std::shared_ptr<zunor::RenderResult> renderStateSynchronously (const Recipe& recipe) const;
    juce::ValueTree copyStateTree() const; // takes the mutex

    //==========================================================================
    // Preset files and project restore (project/ProjectRecords.h). Message thread
    // or a job, never with the mutex held; a failure keeps the previous sound.
    // A failed save leaves the target as it was.
    juce::Result savePresetFile (const juce::File& target, const juce::var& metadata);
    juce::Result openPresetFile (const juce::File& file, bool restoreMode, int loaderOption);
    juce::MemoryBlock saveProjectStateToMemory() const;
    juce::Result restoreProjectState (const juce::MemoryBlock& bytes, int loaderOption);

    //==========================================================================
    // Cloud sharing (project/ProjectRecords.h). Under the mutex; throws while a
    // scene morph owns the sound.
    juce::ValueTree createCloudSnapshot (bool isShepard) const;

    //==========================================================================
    // Frozen exports (project/ProjectRecords.h) and the Vedazar transfer into a
    // zunor take (vedazar/ShepardRecords.h).
    using FrozenZunorExport = zunor::FrozenZunorExport;
    // Not audio; empty with `error` when stale.
    std::shared_ptr<const FrozenZunorExport> captureFrozenExport (ExportFormat format, std::uint64_t expectedRevision,
                                                                  juce::String& error) const;
    static juce::Result exportFrozenWav (const juce::File& file, const std::shared_ptr<const FrozenZunorExport>& frozen,
                                         int target); // any thread, no lock
    static juce::Result exportFrozenStems (const juce::File& folder,
                                           const std::shared_ptr<const FrozenZunorExport>& frozen, bool includeMix);
    using ShepardTransferState = zunor::ShepardTransferState;
    using ShepardTransferSnapshot = zunor::ShepardTransferSnapshot;
    // Not audio; changes nothing.
    ShepardTransferSnapshot prepareShepardTransfer (const zunor::ShepardScene& scene, double seconds, bool newTake,
                                                    const std::atomic<bool>* cancel, std::atomic<float>* progress) const;
    // Message thread; refused when the sound changed.
    juce::Result commitShepardTransfer (const ShepardTransferSnapshot& snapshot, const std::atomic<bool>* cancel);

    //==========================================================================
    // Vedazar presets, layer sources and exports (vedazar/ShepardRecords.h).
    // Message thread or a job; renders and file writers take no lock.
    juce::Result saveShepardPresetFile (const juce::File& file, const juce::var& metadata);
    juce::Result openShepardPresetFile (const juce::File& file); // all or nothing, one undo step
    juce::String shepardLayerTitle (int layer) const;
    juce::String shepardLayerSourceName (int layer) const;
    zunor::ShepardSettings firstToneSlot() const;
    void setFirstToneSlot (zunor::ShepardSettings tone);
    // Not audio; refused when the slot changed.
    juce::Result importShepardLayerSource (int layer, int kind, const juce::File& file, const juce::String& provenance,
                                           zunor::ShepardSourceMode mode, const std::atomic<bool>* cancel = nullptr,
                                           std::atomic<float>* progress = nullptr);
    juce::Result captureShepardLayerToZunor (std::shared_ptr<const zunor::SourceAudio> captured,
                                             const zunor::ShepardScene& scene, int layer, int& slot);
    using ShepardExportRequest = zunor::ShepardExportRequest;
    // Empty when the revision moved on.
    std::shared_ptr<const ShepardExportRequest> captureShepardExportRequest (double seconds, double transitionMs,
                                                                             ExportFormat format,
                                                                             std::uint64_t expectedRevision);
    // Not audio, no locks, never throws.
    static ShepardExportSnapshot renderShepardExportRequest (std::shared_ptr<const ShepardExportRequest> request,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress);
    ShepardExportSnapshot renderShepardExport (double seconds, double transitionMs, ExportFormat format,
                                               const std::atomic<bool>* cancel, std::atomic<float>* progress);
    ShepardExportSnapshot renderShepardExportForSeconds (double seconds, ExportFormat format,
                                                         const std::atomic<bool>* cancel, std::atomic<float>* progress);
    // Any thread; no partial file left behind.
    static juce::Result writeShepardExportWav (const juce::File& file, const ShepardExportSnapshot& snapshot, int index,
                                               const std::atomic<bool>* cancel = nullptr);
    static juce::Result writeShepardExportStems (const juce::File& folder, const ShepardExportSnapshot& snapshot,
                                                 bool includeMix, const std::atomic<bool>* cancel = nullptr,
                                                 std::atomic<float>* progress = nullptr);

    //==========================================================================
    // Timing and comparison takes (render/RenderState.h). Message thread.
    zunor::TimingSettings getTimingSettings() const;
    void setTimingSettings (zunor::TimingSettings settings); // cleaned, never refused; renders
    juce::Result storeComparisonTake (int slot); // needs an up-to-date render
    juce::Result recallComparisonTake (int slot);
    bool hasComparisonTake (int slot) const;

    //==========================================================================
    // Transport and playback readouts (playback/PlaybackState.h). Commands from
    // the message thread; the readers are lock-free unless they say otherwise.
    static constexpr int scopeFrames = zunor::scopeFrames;
    using OutputScopeHistory = zunor::OutputScopeHistory;
    using LiveScope = zunor::LiveScope;
    using LiveLayerState = zunor::LiveLayerState;
    using MeterReadings = zunor::MeterReadings;
    void playFrom (float start);
    void seekAndPlay (float position, bool playWhenCued);
    void stopPreview();
    void stopForEditorClose();
    void startShepardPlayback();
    void stopShepardPlayback();
    void setComparisonLevelMatch (bool on);
    PlaybackSnapshot getPlaybackSnapshot() const; // takes the mutex
    OutputScopeHistory getOutputScopeHistory() const;
    LiveScope copyLiveScope() const;
    MeterReadings getMeterReadings (int workspace) const;
    float getOutputPeakDb() const noexcept { return player.outputPeakDb.load(); }
    bool isShepardPlaying() const noexcept { return player.shepardPlaying.load() != 0; }
    LiveLayerState readLiveLayerState (int layer) const; // zeros when not read whole
    bool isPlaybackPlaying() const noexcept { return handOff.playing.load() != 0; }
    bool isPlaybackTailing() const noexcept { return player.inTail.load() != 0; }
    bool isShepardTailing() const noexcept { return player.shepardTailing.load() != 0; }
    double getShepardElapsedSeconds() const noexcept;
    bool isRendering() const noexcept { return renderWorker.rendering.load(); }
    float getRenderProgress() const noexcept { return renderWorker.renderProgress.load(); }
    float getAuditionStart() const noexcept { return handOff.cuePosition.load(); }
    bool isSourcePreviewPending() const noexcept;
    juce::String getRenderCacheStatus() const; // takes the mutex
    // Null without services.
    const zunor::updates::UpdateService* getUpdateService() const noexcept { return updateService.get(); }

private:
    // With services: the process's update service and the 20 Hz timer.
    explicit ZunorAudioProcessor (bool withServices);
    void timerCallback() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void prepareFirstShepardRecipe();
    void stopRenderWorker();
    // Vedazar scene, comparisons and contexts (vedazar/ShepardRecords.h). Mutex held.
    void initialiseShepardScene (const zunor::ShepardSettings& tone);
    void installShepardScene (zunor::ShepardScene scene, bool recordHistory,
                              std::shared_ptr<SceneRuntime> runtime, bool carryOver,
                              std::shared_ptr<const ShepardComparisonState> comparison);
    void releaseRetiredShepardScenes();
    // Scene store and morph (scenes/SceneStoreRecords.h). Mutex held on the message
    // thread; the morph's own steps run on the audio thread (AudioThread below).
    void pushSceneUndo();
    void trimSceneHistory();
    std::uint64_t measureSceneHistoryMemory() const;
    static std::shared_ptr<SceneRuntime> buildSceneRuntime (const zunor::SceneTable& table); // any thread
    void publishSceneRuntime (std::shared_ptr<SceneRuntime> runtime); // message thread, mutex held
    using ShepardComparisonSlots = zunor::ShepardComparisonSlots;
    void publishShepardPlaybackContext (std::shared_ptr<SceneRuntime> runtime, bool carryOver,
                                        std::shared_ptr<const ShepardComparisonState> comparison);
    void pruneShepardPlaybackContexts();
    std::uint64_t measureHistoryContextMemory() const;
    std::shared_ptr<SceneRuntime> getShepardSceneRuntime() const;
    void updateComparisonGain();
    bool measureShepardMedia (const zunor::ShepardScene* scene = nullptr, const zunor::SceneTable* table = nullptr,
                              const SceneRuntime* extraRuntime = nullptr, const ShepardComparisonSlots* slots = nullptr,
                              const Recipe* recipe = nullptr) const;
    zunor::ShepardScene currentShepardDesign() const;
    static std::optional<float> measureComparisonLoudness (const juce::AudioBuffer<float>& mix); // dB, -100 silent
    // Sources, layers and portal imports (sound/SoundState.h).
    void foldCurrentSettings();
    juce::String describeZunorLayerSource (int layer) const;
    juce::String describeShepardLayerSource (int layer) const;
    void capturePortalSound (int workspace, Recipe& recipe, zunor::ShepardScene& scene) const; // automation in
    using PortalImportStep = zunor::PortalImportStep;
    struct PortalImportJob; // an import's endings on its job's thread (sound/PortalImportJob.h)
    // State trees, previews, project loads and presets (project/, render/). Mutex held
    // unless a line says otherwise.
    void appendShepardLab (juce::ValueTree& tree) const;
    juce::ValueTree buildCurrentStateTree (PooledMediaTable& media, juce::String* leftOut) const;
    // Wake the worker after unlocking.
    void queueSourcePreview (std::int32_t layer, float startFraction, juce::File file,
                             std::shared_ptr<const zunor::SourceAudio> preparedSource, bool loop);
    const zunor::SourceAudio* sourcePlayedByLayer (std::size_t layer, bool shepard) const;
    // Any thread, no lock.
    static void writeHostState (juce::ValueTree tree, const zunor::RenderResult* render, std::uint64_t settingsDigest,
                                std::int32_t mode, std::uint64_t byteLimit, juce::MemoryBlock& destination);
    void recordRestoredProjectTake();
    // Vedazar files (vedazar/ShepardRecords.h).
    using PreparedShepardLayerSource = zunor::PreparedShepardLayerSource;
    // Takes the mutex for its snapshot only.
    juce::Result prepareShepardLayerSource (int layer, int kind, const juce::File& file, const juce::String& provenance,
                                            zunor::ShepardSourceMode mode, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress, PreparedShepardLayerSource& prepared) const;
    juce::Result commitShepardLayerSource (const PreparedShepardLayerSource& prepared, const std::atomic<bool>* cancel);
    // Takes and the timer (render/RenderState.h, host/HostTimerState.h).
    void notifyAutomationOfSettings (const zunor::RenderSettings& settings);
    void commitParameterEdits(); // message thread (timer)
    bool followHostTempo();
    void requestDeferredRender (double now);
    // Render worker and authoring (render/RenderState.h). Mutex held unless said;
    // the worker thread's own steps are in render/RenderThread.h.
    struct RenderThread;
    void retireTake (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render, const juce::String& label,
                     std::int32_t layer);
    bool isRetired (const zunor::RenderResult* render) const noexcept;
    void storeAuthoredSound (const Recipe& recipe);
    juce::Result stepHistory (bool redo);
    void trimHistory();
    void adoptBaselineRender();
    void closeEditGesture();
    std::int64_t countRetainedTakeMediaBytes() const;
    double automationTempoBpm() const;
    // Playback preparation (playback/PlaybackState.h). Mutex held.
    void buildCurrentSettings (zunor::RenderSettings& out, std::uint64_t* automationCount) const;
    void publishPlaybackSettings (const zunor::RenderSettings& settings);
    void releaseRetiredTakes();
    // The audio thread's steps of processBlock (playback/AudioThread.h).
    struct AudioThread;
    using enum zunor::TransportCommand;
    // Test access, one per subject's tests.
    friend struct ShepardSceneTestAccess; friend struct SceneStoreTestAccess; friend struct SceneMorphTestAccess;
    friend struct LiveLayerRunsTestAccess; friend struct ShepardComparisonTestAccess; friend struct SourcesTestAccess;
    friend struct LayersTestAccess; friend struct PortalImportTestAccess; friend struct ShepardTreesTestAccess;
    friend struct SceneAnchorsTestAccess; friend struct ExportTestAccess; friend struct PreviewsTestAccess;
    friend struct FactoryRecipesTestAccess; friend struct TakeBuilderTestAccess; friend struct ProjectLoadTestAccess;
    friend struct HostStateTestAccess; friend struct PresetsTestAccess; friend struct FrozenExportTestAccess;
    friend struct ShepardTransferTestAccess; friend struct ShepardPresetsTestAccess; friend struct TimerTestAccess;
    friend struct ShepardLayerSourcesTestAccess; friend struct ShepardExportTestAccess; friend struct TakesTestAccess;
    friend struct RenderWorkerTestAccess; friend struct AuthoringTestAccess; friend struct PlaybackTestAccess;

    //==========================================================================
    // One member per subject; each type's header says what it holds and who may
    // touch it. Members are destroyed in reverse order: the destructor first
    // stops the timer and joins the render worker, and the automation bridge (in
    // hostState) goes before the parameters it holds.
    juce::AudioProcessorValueTreeState parameters;                // host/
    zunor::HostState hostState;                                   // host/HostTimerState.h
    std::shared_ptr<zunor::updates::UpdateService> updateService; // null without services
    mutable std::mutex stateMutex;
    zunor::AuthoredSound authoredSound;                           // sound/SoundState.h
    std::unique_ptr<ZunorPortalSession> portalSession;            // created on first use
    zunor::PlaybackHandOffState handOff;                          // playback/PlaybackState.h
    zunor::AudioThreadState player;                               // playback/PlaybackState.h
    zunor::RenderWorkerState renderWorker;                        // render/RenderState.h
    zunor::AuthoringState authoring;                              // render/RenderState.h
    zunor::PreviewState previewState;                             // render/RenderState.h
    zunor::VedazarState vedazarState;                             // vedazar/ShepardRecords.h
    zunor::SceneStoreTables sceneStore;                           // scenes/SceneStoreRecords.h
    zunor::SceneMorphState morphState;                            // scenes/SceneStoreRecords.h
    using ComparisonTake = zunor::ComparisonTake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunorAudioProcessor)
};

// The layer a drop request targets, -1 without a request.
int portalImportTargetLayer (const std::shared_ptr<const ZunorAudioProcessor::PortalImportRequest>& request) noexcept;
