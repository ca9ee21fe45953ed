#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/host/AutomationBridge.h"
#include "processor/host/HostTimerState.h"
#include "processor/playback/PlaybackState.h"
#include "processor/project/ProjectRecords.h"
#include "processor/render/RenderRecords.h"
#include "processor/render/StateRenderShare.h"
#include "processor/scenes/SceneStoreRecords.h"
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
// The member functions live in subject folders, each with its records and
// its files; the top of the folder's state or records header says what it
// owns and which threads touch it: host/ (HostTimerState.h: the parameters,
// the automation bridge and the timer), playback/ (PlaybackState.h: the audio
// thread), render/ (RenderRecords.h: the render worker, authoring and undo,
// previews, exports and comparison takes), sound/ (the sources and layers of
// the zunor sound; message thread, under the state mutex), scenes/
// (SceneStoreRecords.h: stored scenes, the morph and passages), vedazar/
// (ShepardRecords.h: the Vedazar workspace), project/ (ProjectRecords.h:
// state trees, loads, presets, factory recipes) and takes/ (ZunorTakeBuilder.h:
// the Take Builder). Construction and framework overrides are in
// ZunorAudioProcessor.cpp, the workflow status readouts in
// ProcessorWorkspaceReadouts.cpp.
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

    // mode = workspace * 2 + source: workspace 0 zunor, 1 Vedazar; source 0
    // MIDI notes, 1 the host transport.
    static constexpr std::int32_t triggerModeCount = 4;

    ZunorAudioProcessor();

    // A processor of its own that checks a downloaded preset on a job's
    // thread and is destroyed there: it takes no update service and starts
    // no timer, so no timer callback can race its destruction.
    struct WithoutUpdateService {};
    explicit ZunorAudioProcessor (WithoutUpdateService);

    ~ZunorAudioProcessor() override;

    //==========================================================================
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
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    // MIDI learn and the learned map; see AutomationBridge for its threads.
    zunor::AutomationBridge& getAutomationBridge() noexcept { return *automationBridge; }

    // Message thread. Created on the first call, kept until destruction.
    ZunorPortalSession& getPortalSession();

    // Clamped to 0..3; a change marks the host's project as modified.
    void setTriggerMode (std::int32_t mode);
    std::int32_t getTriggerMode() const noexcept { return triggerMode.load(); }

    // Stores the preset texts into the authored sound and into the baseline,
    // the current recipe and the pending request where they still describe
    // it. No undo step, no render. The caller holds the state mutex.
    void setPresetInfo (juce::String presetName, juce::String presetKey,
                        juce::String libraryCategory, juce::String libraryTags);

    // Brings back the user's startup sound, or Vidarud Ezidiv when it cannot.
    juce::Result restoreStartupSound();

    std::mutex& getStateMutex() const noexcept { return stateMutex; }

    // Authored plus automation changes: moves whenever the sound does.
    std::uint64_t getStateRevision() const noexcept { return authoredChangeCount.load() + automationChangeCount.load(); }
    std::uint64_t getAutomationChangeCount() const noexcept { return automationChangeCount.load(); }
    std::int32_t getSelectedComparisonSlot() const noexcept { return selectedComparisonSlot.load(); }

    // What the workflow status reads of either workspace (0 zunor, 1 Vedazar;
    // ProcessorWorkspaceReadouts.cpp). Any thread but the audio thread; each
    // takes the state mutex itself where it needs it.
    double getHostTempoBpm() const noexcept;                      // 0 when the host reports none
    zunor::TimingSettings getTimingRequest() const;               // as stored, before host or limits apply
    std::shared_ptr<const zunor::SourceAudio> getMainSource() const;
    bool isComparisonMatched (int workspace) const;               // loudness matching of A and B
    std::int32_t getActiveComparisonSlot (int workspace) const;   // -1 none, 0 A, 1 B
    // 0 no scene morph, 1 morphing between its prepared pair, 2 the pair is
    // unavailable and the retained take plays.
    std::int32_t getSceneMorphStatus (int workspace) const;


    // Whether a wrapper (standalone or plug-in format) made this processor,
    // and whether that wrapper is a plug-in format.
    bool isCreatedByWrapper() const noexcept { return wrapperType != wrapperType_Undefined; }
    bool isRunningAsPlugin() const noexcept { return isCreatedByWrapper() && wrapperType != wrapperType_Standalone; }

    //==========================================================================
    // Render requests and the render worker (ProcessorRenderWorker.cpp).
    // >>> render worker: public

    // Posts a render of the current sound; never with the state mutex held.
    void requestRender (bool playWhenReady);

    // True when `generation` is the newest request and still pending or rendering.
    bool cancelRender (std::uint64_t generation);

    juce::var getRenderStatus() const;
    juce::String getStatusText() const;
    std::shared_ptr<const zunor::RenderResult> getLatestRender() const;
    // Whole renders of the state made on a caller's thread (a save or a
    // restore) rather than taken from the worker or the stored state.
    std::uint64_t getSynchronousRenderCount() const noexcept { return stateRenderShare.synchronousRenderCount(); }

    // Renders the Init sound on the calling (job) thread and installs it.
    juce::Result initialiseZunor (const std::atomic<bool>* cancel, std::atomic<float>* progress);

    // <<< render worker: public

    //==========================================================================
    // Authored state, edit gestures and undo (ProcessorAuthoring.cpp).
    // >>> authoring: public

    // The authored zunor sound with host automation applied, as a recipe; the
    // automation change count it reflects goes to `automationCount`. The
    // caller holds the state mutex.
    Recipe captureRecipe (std::uint64_t* automationCount = nullptr) const;

    // The authored settings with host automation and the host tempo applied.
    zunor::RenderSettings getRenderSettings() const;

    // Refuses settings whose layer trims are not finite with
    // 0 <= start <= end <= 1 (status text only); requests no render.
    void setRenderSettings (zunor::RenderSettings settings);

    // Republishes the current settings to the audio thread.
    void refreshPlaybackSettings();

    // Every change inside the outermost gesture becomes at most one undo
    // step, labelled `label` ("Edit sound" when empty). Gestures nest.
    void beginEditGesture (const juce::String& label);
    void endEditGesture();
    bool isEditBatchOpen() const;

    // Applies the settings, or installs the Vedazar scene when one is given,
    // as one undo step; refused (false, nothing changed) unless the state
    // revision is still `expectedRevision` and no gesture or batch is open.
    bool applyAgentEditBatch (std::uint64_t expectedRevision, zunor::RenderSettings settings,
                              std::optional<zunor::ShepardScene> scene);

    bool canUndo() const;
    bool canRedo() const;
    juce::String getUndoLabel() const;
    juce::String getRedoLabel() const;
    juce::Result undo();
    juce::Result redo();

    // "Empty take" for an empty slot or any slot but 0 (A) and 1 (B).
    juce::String getComparisonTakeLabel (int slot) const;

    // The operations below require the caller to hold the state mutex.

    // Stores sanitised settings as authored (layer times follow a changed
    // duration unless the same edit set them) and records "Adjust sound".
    void applyEditedSettings (zunor::RenderSettings edited);

    // Records the change since the last step as an undo step; a step with the
    // label of the previous one within 500 ms merges with it when `mayMerge`.
    void recordUndoStep (const juce::String& label, bool mayMerge);

    // Makes the recipe the authored sound without recording a step.
    void applyRecipe (const Recipe& recipe);

    // Makes a rendered sound current at once; no older render can replace it.
    void installCurrentSound (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render);

    // Plays a prepared sound instead of the current one, leaving the
    // authored state, the current render and the history untouched.
    void rememberPresetAudition (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render);

    // Brings the render tempo, the timing and a bar-length duration in step
    // with the host or the "tempo" parameter.
    void syncTempoParameter();

    // Loudness-matching gains of the comparison takes for the audio thread.
    void updateLevelMatchGains();

    // <<< authoring: public

    //==========================================================================
    // Vedazar scene commits, history and publication (ProcessorShepardScene.cpp).
    // >>> vedazar scene: public

    // Defined with the scene runtime and the Vedazar comparisons; until then
    // scenes are installed without either.
    using SceneAnchor = zunor::SceneAnchor;
    using SceneRuntime = zunor::SceneRuntime;
    using ScenePair = zunor::ScenePair;
    using ShepardComparisonState = zunor::ShepardComparisonState;
    using ShepardPlaybackContext = zunor::ShepardPlaybackContext;
    using ShepardExportSnapshot = zunor::ShepardExportScene;

    // The current Vedazar scene; never empty after construction.
    std::shared_ptr<const zunor::ShepardScene> getShepardScene() const;

    // Editors take a snapshot (the current scene with host automation
    // applied), edit the copy and commit it back. A commit is one undo step;
    // all commits inside one outermost batch are one step together. An end
    // without a begin closes whatever is open.
    zunor::ShepardScene snapshotShepardScene() const;
    void commitShepardScene (zunor::ShepardScene scene);
    void beginShepardEditBatch();
    void endShepardEditBatch();

    bool canUndoShepard() const;
    bool canRedoShepard() const;

    // Steps the Vedazar history back or (redo) forward; nothing at either end.
    void undoRedoShepardScene (bool redo);

    // <<< vedazar scene: public

    //==========================================================================
    // Stored scenes A to D of both workspaces: store, recall, clear and scene
    // undo (ProcessorSceneStore.cpp).
    // >>> scene store: public
    using SceneStoreState = zunor::SceneStoreState;
    using SceneStoreSnapshot = zunor::SceneStoreSnapshot;

    // Workspaces: false zunor, true Vedazar; slots 0..3 are A to D.
    //
    // Any thread but the audio thread: copies the sound under the state
    // mutex, then renders a zunor scene and builds the runtime without it.
    // `cancel` and `progress` may be null.
    SceneStoreSnapshot prepareSceneStore (bool workspace, int slot, const juce::String& name,
                                          const std::atomic<bool>* cancel, std::atomic<float>* progress);

    // Message thread. Refused when any slot of either workspace changed since
    // preparation or a budget would be exceeded; then nothing changes.
    juce::Result commitSceneStore (const SceneStoreSnapshot& snapshot);

    // Message thread. A zunor scene becomes the current sound with its stored
    // render, nothing rendered; a Vedazar scene becomes the current scene.
    juce::Result recallScene (bool workspace, int slot);

    bool hasScene (bool workspace, int slot) const;
    juce::String getSceneName (bool workspace, int slot) const; // empty for an empty or invalid slot
    void clearScene (bool workspace, int slot);

    // One step of the scene history, which restores both workspaces' slots
    // together; nothing at either end.
    void undoSceneChange (bool redo);

    // Bytes of the distinct encoded source files of the current zunor sound,
    // the current Vedazar scene and the stored scenes, each content once.
    // Each argument given replaces the current one (a stored scene's recipe
    // for the zunor sources). The caller holds the state mutex.
    std::uint64_t measureSceneMedia (const SceneAnchor* zunorScene = nullptr, const zunor::ShepardScene* scene = nullptr,
                                     const zunor::SceneTable* table = nullptr) const;

    // Memory the table's scenes hold (sources, files, renders, prepared
    // material), each object once.
    static std::uint64_t measureScenePreparedMemory (const zunor::SceneTable& table);
    // <<< scene store: public

    //==========================================================================
    // Scene runtime, morph control and scene passages (ProcessorSceneMorph.cpp).
    // >>> scene morph: public
    // Workspaces: false zunor, true Vedazar.

    // Message thread. Sets the workspace's morph controls as an edit of its
    // sound (undo step "Scene morph" and a render for the zunor workspace, a
    // Vedazar history step otherwise). Refused with nothing changed when a
    // control is out of range or not a number, or when enabling a pair that
    // has no morph plan.
    juce::Result setSceneMorph (bool workspace, zunor::SceneMorphSettings controls);

    // Message thread. The workspace's current settings, host automation
    // included, morphed at the controls' target position (not the audio
    // thread's slewed one); the Vedazar workspace also fills `tones` when given.
    zunor::RenderSettings getMorphedSettings (bool workspace, zunor::ShepardToneArray* tones = nullptr) const;

    // Message thread. What a layer plays between the scenes these controls
    // name: one source, or "Scene sources / " with both joined by " to ";
    // with the controls off, the layer's source description.
    juce::String describeScenePair (int layer, bool workspace, const zunor::SceneMorphSettings& controls) const;

    // The source a stored scene's layer plays, in words.
    static juce::String describeAnchorLayerSource (const SceneAnchor& anchor, int layer);

    // Any thread but the audio thread: the workspace's current morph as a
    // passage (see renderScenePassage); takes the state mutex only to read
    // the settings and the pair. `cancel` and `progress` may be null.
    zunor::RenderResult renderCurrentSceneMorph (bool workspace, double seconds, double sampleRate,
                                                 const std::atomic<bool>* cancel, std::atomic<float>* progress) const;
    // <<< scene morph: public

    //==========================================================================
    // Vedazar comparison slots and the playback context (ProcessorShepardComparison.cpp).
    // >>> vedazar comparison: public
    using ShepardComparisonSnapshot = zunor::ShepardComparisonSnapshot;

    // Comparisons A (slot 0) and B (slot 1) of the Vedazar workspace. Storing
    // takes two steps so that the render never blocks the message thread:
    // preparation (any thread but the audio thread; `cancel` and `progress`
    // may be null) copies the design, freezes an active scene morph and
    // measures six rendered seconds; the commit (message thread) stores the
    // result unless what it was prepared from changed meanwhile.
    ShepardComparisonSnapshot prepareShepardComparison (int slot, juce::String label, const std::atomic<bool>* cancel,
                                                        std::atomic<float>* progress);
    juce::Result commitShepardComparison (const ShepardComparisonSnapshot& snapshot);

    // Message thread. The slot's design becomes the current Vedazar scene as
    // one undo step, keeping the current MIDI options.
    juce::Result recallShepardComparison (int slot);

    bool hasShepardComparison (int slot) const;
    juce::String getShepardComparisonLabel (int slot) const; // empty for an empty or invalid slot

    // With matching on, a recalled comparison louder than the other plays at
    // the quieter one's loudness.
    void setShepardLoudnessMatch (bool on);
    // <<< vedazar comparison: public

    //==========================================================================
    // The sources the layers play and the curves (ProcessorSources.cpp); the
    // layer slots and their variation (ProcessorLayers.cpp).
    // >>> sources and layers: public
    // Message thread. Each edit is one undo step and asks for a render that
    // takes over running playback. Edits without a result ignore a layer
    // outside 0..7, and a layer palette outside 0..11.
    void setEvolutionCurve (zunor::CurvePoints points);
    void chooseMainPalette (int palette); // clamped to 0..11
    juce::Result importMainSource (const juce::File& file);
    void chooseLayerPalette (int layer, int palette);

    // With adaptLayer the layer also becomes an audible Sampler fit for a
    // recording, and the import is refused when the layer's source or its
    // enabled state changed while the file was loading.
    juce::Result importLayerSource (int layer, const juce::File& file, const juce::String& provenanceText,
                                    bool adaptLayer);
    void linkLayerSource (int layer); // the layer plays the main source again
    void setLayerCurve (int layer, zunor::CurvePoints points);

    // A layer unlinked without a curve of its own starts from the evolution curve.
    void linkLayerCurve (int layer, bool linked);

    bool isLayerSourceLinked (int layer) const;
    std::int32_t getLayerSourcePalette (int layer) const; // -1 outside 0..7
    std::shared_ptr<const zunor::SourceAudio> getLayerSourceAudio (int layer) const; // empty for Sub and Synth
    juce::String getLayerSourceDescription (int layer) const;
    juce::String getMainSourceName() const; // "No source" without one
    std::int32_t getMainSourcePalette() const;

    // Any thread but the audio thread, without the state mutex. Decodes an
    // audio file into `slot`, filled only on success; a file the sound holds
    // already (same name, provenance and bytes) shares that source instead.
    juce::Result loadSourceFromFile (const juce::File& file, zunor::SourceSlot& slot, const juce::String& provenanceText);

    // Whether the sound with `slot` as its main source (negative layer) or as
    // layer 0..7's source stays within the portable media limits. The caller
    // holds the state mutex.
    bool measureMediaWithSource (const zunor::SourceSlot& slot, int layer) const;

    // Message thread. A layer slot is free while its layer is disabled;
    // newIndex is the slot used, -1 on failure.
    juce::Result addLayer (int engine, int& newIndex);
    juce::Result duplicateLayer (int layer, int& newIndex);
    void removeLayer (int layer);
    void setLayerEngine (int layer, int engine);
    juce::String getLayerDisplayName (int layer) const; // "03 / Granular"
    int countEnabledLayers() const;

    // A locked layer keeps its current take through new variations.
    void setLayerVariationLock (int layer, bool locked);

    // A new sound seed for every unlocked layer; nothing when no layer would change.
    void makeNewVariation();

    // Varies the zunor sound, or with `shepard` the Vedazar scene, as one undo step.
    juce::Result applyConstrainedVariation (zunor::VariationSettings request, bool shepard);

    // A stereo Vedazar capture as large as the sound becomes the source of a
    // new Sampler layer shaped by the tone slot, which is cleaned in place.
    juce::Result addShepardCaptureLayer (std::shared_ptr<const zunor::SourceAudio> capture,
                                         zunor::ShepardSettings& toneSlot, int& newIndex);
    // <<< sources and layers: public

    //==========================================================================
    // New source material from the web editor and its jobs: dropped and chosen
    // audio files, designed palettes and designed textures, into a layer of
    // either workspace or the zunor main source (ProcessorPortalImport.cpp).
    // >>> portal import: public
    // Layer -1 is the zunor main source; the Vedazar workspace has none.
    //
    // A drop target checked when the drop began, and the sound as it was
    // then: the import is refused once either workspace's sound has moved on.
    struct PortalImportRequest
    {
        int workspace = 0; // 0 zunor, 1 Vedazar
        int layer = 0;     // 0..7
        bool createLayer = false;
        Recipe recipe;
        zunor::ShepardScene scene; // host automation written in
    };

    // A source on its way into a slot: a loaded file or texture (kind 1) or
    // a designed palette source (kind 3).
    struct SourceChoice
    {
        zunor::SourceSlot source;
        std::int32_t kind = 1;
    };

    // Message thread. The target of a new drop with the sound captured, or
    // nothing and the sentence that refuses it. With createLayer the target
    // is the first disabled layer.
    std::shared_ptr<const PortalImportRequest> createPortalImportRequest (int workspace, int layer, bool createLayer,
                                                                          juce::String& message) const;

    // A job's thread, never with the state mutex held; `cancel` and
    // `progress` may be null. Each prepares without the state mutex, renders
    // (zunor) or builds the texture (Vedazar), and commits one undo step
    // only while the sound is still the one it started from. Every failure
    // keeps the previous sound and says so.
    //
    // A dropped file, sustained, into the request's target; `name` is what the
    // user dropped (the file may be a staged copy, whose path is never kept).
    juce::Result importPortalDroppedAudio (std::shared_ptr<const PortalImportRequest> request, const juce::File& file,
                                           const juce::String& name, const std::atomic<bool>* cancel,
                                           std::atomic<float>* progress, const juce::String& provenanceText = {});

    // A chosen file: the original sample into a Sampler, or a sustained body.
    juce::Result importPortalSourceFile (int workspace, int layer, const juce::File& file, bool importOriginal,
                                         const std::atomic<bool>* cancel, std::atomic<float>* progress,
                                         const juce::String& provenanceText = {}, bool createLayer = false);

    // Designed palette 0..11, made with the target layer's variation seed
    // (Vedazar) or the sound's seed (zunor).
    juce::Result preparePortalPaletteSource (int workspace, int layer, int palette, const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress, bool createLayer = false);

    // An installed designed texture by its asset id.
    juce::Result preparePortalTextureSource (int workspace, int layer, const juce::String& textureId,
                                             const std::atomic<bool>* cancel, std::atomic<float>* progress);

    // What the four above share: the choice into the target of the captured
    // sound, prepared and committed.
    juce::Result preparePortalSourceChoice (int workspace, int layer, const SourceChoice& choice,
                                            const Recipe& capturedRecipe, const zunor::ShepardScene& capturedScene,
                                            bool importOriginal, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress, bool createLayer);
    // <<< portal import: public

    //==========================================================================
    // The Vedazar scene and the frozen comparison context in project trees
    // (ProcessorShepardTrees.cpp).
    // >>> vedazar trees: public
    using PooledMediaTable = zunor::PooledMediaTable;

    // The SHEPARD_SCENE tree of `scene`, or without one of the current scene
    // with the host's parameter values written in; then the caller holds the
    // state mutex. The trees of one save pass one media pool.
    juce::ValueTree writeShepardScene (const zunor::ShepardScene* scene = nullptr, PooledMediaTable* media = nullptr) const;

    // Any thread. Reads a project tree's Vedazar scene into a fresh scene,
    // which is unusable after a failure.
    static juce::Result readShepardScene (const juce::ValueTree& project, zunor::ShepardScene& scene);
    static void readShepardScene (juce::Result& result, const juce::ValueTree& project, zunor::ShepardScene& scene);

    // Adds "shepardLoudnessMatch" and, while a recalled comparison's frozen
    // morph plays, "SHEPARD_CURRENT_CONTEXT" with the morph's two endpoint
    // scenes. Fails only when that morph's pair is missing. The caller holds
    // the state mutex.
    juce::Result writeShepardComparisons (juce::ValueTree& root, PooledMediaTable* media = nullptr) const;

    // Without the state mutex, before anything is installed: checks the
    // context of a project tree against the Vedazar scene read from it and
    // rebuilds the frozen runtime (empty without a context). The tree may be
    // the saved one, its payloads still in the scene media pool. `table` (the
    // stored scenes read from the tree) may be null.
    static juce::Result readShepardComparisons (const juce::ValueTree& root, const zunor::ShepardScene& scene,
                                                const zunor::SceneTable* table, std::shared_ptr<SceneRuntime>& runtime);

    // Whether the sound with `scene` as its Vedazar scene stays within the
    // portable and native media budgets. The caller holds the state mutex.
    bool sceneMediaWithinBudget (const zunor::ShepardScene& scene) const;
    // <<< vedazar trees: public

    //==========================================================================
    // The state tree that host state, presets, sessions and takes are saved
    // from (ProcessorStateTree.cpp).
    // >>> state tree: public
    // With a recipe, its project tree alone; without one, the project tree of
    // the current sound followed by the Vedazar lab values and scene, the MIDI
    // map, the Vedazar comparison context and the stored scenes. Both carry
    // the processor's export format, loudness matching and trigger mode. The
    // trees of one save share `pool` (a pool of the call's own without one).
    // Invalid when the comparison context or the stored scenes could not be
    // written. The caller holds the state mutex.
    juce::ValueTree buildStateTree (const Recipe* recipe = nullptr, PooledMediaTable* pool = nullptr) const;

    // Any thread. Whether the automation bridge would accept a MIDI_MAP tree
    // (an invalid tree is no map and passes); nothing is applied.
    bool isValidMidiMap (const juce::ValueTree& map) const override;
    // <<< state tree: public

    //==========================================================================
    // The stored scenes inside project trees (ProcessorSceneAnchors.cpp).
    // >>> scene anchors: public
    // Adds the stored scenes of both workspaces (with `vedazarOnly` only the
    // Vedazar ones) to a project tree, each as a complete tree of its own
    // written with `pool`, so that a source the scenes and the sound share is
    // stored once, and raises the tree's "schema" to the highest of theirs.
    // The caller holds the state mutex. A refused tree is left as it was.
    juce::Result writeSceneAnchors (juce::ValueTree& tree, bool vedazarOnly, PooledMediaTable& pool) const;

    // Any thread, without the state mutex; long, as it renders every stored
    // zunor scene. Rebuilds the stored scenes of a project tree into `table`
    // and reads the tree's sound into `recipe` and `format` and its Vedazar
    // scene into `scene` where they are given, with equal sources shared
    // between all of them. `anchorsPresent` tells whether the tree carries a
    // stored scene. After a failure the table is empty and whatever else was
    // filled must be discarded.
    juce::Result readSceneAnchors (const juce::ValueTree& tree, zunor::SceneTable& table, bool& anchorsPresent,
                                   Recipe* recipe = nullptr, zunor::ShepardScene* scene = nullptr,
                                   ExportFormat* format = nullptr) const;
    // <<< scene anchors: public

    //==========================================================================
    // WAV files, stem folders and drag exports of rendered takes (ProcessorExport.cpp).
    // >>> export: public
    // Export targets: -1 the mix, 0..7 a layer, 8..10 shared returns 0..2.
    //
    // The stored format; a rate other than 44.1 or 96 kHz is stored as 48 kHz,
    // bits other than 32 as 24. No undo step, no render.
    ExportFormat getExportFormat() const;
    void setExportFormat (ExportFormat format);

    // Message thread or a job thread. These write the current render as it
    // is and render nothing; they refuse while it is not up to date.
    juce::Result exportWav (const juce::File& file, int target);
    juce::Result exportWavWithFormat (const juce::File& file, int target, ExportFormat format);
    juce::Result exportStems (const juce::File& folder, bool includeMix);

    // A file of its own in "Drag Exports", reused while the render, the
    // target and the format are the ones it was written for.
    juce::Result createDragExportFile (juce::File& file, int target);

    // The current recipe and render as the take "Export".
    juce::Result prepareExportTake (RenderedTake& take);

    // Any thread, no lock: a take's render never changes. Existing files stay
    // untouched on failure; a file is replaced only once complete, a folder
    // is never replaced.
    static juce::Result writeNativeWav (const juce::File& file, const RenderedTake& take, int target,
                                        ExportFormat format);
    static juce::Result writeStemFolder (const juce::File& folder, const RenderedTake& take, ExportFormat format,
                                         bool includeMix);
    // <<< export: public

    //==========================================================================
    // Source previews, the sample-layer preview and sustain (ProcessorPreviews.cpp).
    // >>> previews: public
    using SourcePreviewRequest = zunor::SourcePreviewRequest;
    using PreparedSourceResult = zunor::PreparedSourceResult;

    // Message thread. Each queues a preview for the render worker, which
    // prepares it as a 48 kHz stereo clip that plays instead of the sound; a
    // newer preview replaces one still pending. A layer outside 0..7, or a
    // Sub or Synth layer, queues nothing.
    void previewLayerSource (int layer, float position);
    juce::Result previewAudioFile (const juce::File& file);
    juce::Result previewSustainSource (std::shared_ptr<const zunor::SourceAudio> source, bool loop);

    // Why the last preview was refused or failed; empty otherwise.
    juce::String getPreviewMessage() const;

    // A workflow job's thread (`cancel` and `progress` may be null). The
    // layer as it would sound alone with the edited sample settings through
    // `engine`, as a new source to audition; changes no state. Empty on
    // failure, with `error` set.
    std::shared_ptr<const zunor::SourceAudio> prepareSampleLayerPreview (
        int layer, bool shepard, std::shared_ptr<const zunor::SourceAudio> source, const zunor::LayerSettings& edited,
        int engine, const std::atomic<bool>* cancel, std::atomic<float>* progress, juce::String& error);

    // A workflow job's thread. Prepares the layer's edited sample settings
    // (and `engine` when given) without the state mutex and commits them as
    // one undo step: in the zunor workspace with the whole sound rendered, in
    // Vedazar with the layer's texture rebuilt. Refused with nothing changed
    // when `expected` (a draft, with `expectedEngine` for Vedazar) no longer
    // describes the layer, or when the sound changed during preparation.
    juce::Result applySustain (int layer, bool shepard, std::shared_ptr<const zunor::SourceAudio> source,
                               const zunor::LayerSettings& edited, const std::atomic<bool>* cancel,
                               std::atomic<float>* progress, std::optional<int> engine = std::nullopt,
                               std::optional<zunor::LayerSettings> expected = std::nullopt,
                               std::optional<int> expectedEngine = std::nullopt);
    // <<< previews: public

    //==========================================================================
    // Factory recipes and the startup sound of a new instance (ProcessorFactoryRecipes.cpp).
    // >>> factory recipes: public
    using PresetInfo = zunor::PresetInfo;

    // Any thread but the audio thread, never with the state mutex held.
    // Builds a layer's source from its file (loaded with the provenance text
    // of the same layer), else from its designed palette 0..11, else leaves
    // the layer on the main source; prepares the layers for playback and
    // makes the recipe the current sound as the undo step "Factory recipe / "
    // + name, auditioned at once. A failure changes nothing.
    juce::Result applyFactoryRecipe (const zunor::RenderSettings& settings,
                                     const std::array<int, zunor::layerSlotCount>& palettes,
                                     const std::array<juce::File, zunor::layerSlotCount>& files,
                                     const std::array<juce::String, zunor::layerSlotCount>& provenances,
                                     bool hasTempo, const juce::String& name, const juce::String& id,
                                     int sourceRevision);

    PresetInfo getPresetInfo() const;
    // <<< factory recipes: public

    //==========================================================================
    // What a Take Builder snapshot copies from the processor (ProcessorTakeBuilder.cpp).
    // >>> take builder: public
    // The caller holds the state mutex for all of these.

    // The current Vedazar scene (a default scene before there is one), with
    // the host's parameter values written in when `withHostValues`.
    zunor::ShepardScene copyShepardSceneForTakes (bool withHostValues) const;

    // The prepared pair the workspace's morph plays between (Vedazar: from
    // the playback context); null when a slot lies outside 0..3 or the pair
    // is not prepared.
    std::shared_ptr<const ScenePair> findPreparedScenePair (bool workspace, const zunor::SceneMorphSettings& morph) const;

    // The whole project as a preset stores it, with `recipe` and `scene` as
    // its sounds: the recipe's tree, the MIDI map, the scene, the Vedazar
    // comparison context and the stored scenes, sharing one media pool. On
    // failure `tree` is left as it was and the message is that step's own.
    juce::Result writeTakeProjectTree (const Recipe& recipe, const zunor::ShepardScene& scene,
                                       juce::ValueTree& tree) const;
    // <<< take builder: public

    //==========================================================================
    // Project state load, the synchronous render and the host state blob (ProcessorProjectLoad.cpp, ProcessorHostState.cpp).
    // >>> project load: public
    // Message thread, a job or a task; never the audio thread and never
    // with the state mutex held. Reads a serialised project into the current
    // sound, all or nothing: as a preset (restore false), or as a restore
    // that renders at once (deferRender 0) or prepares the layers and renders
    // later (deferRender 1). A failure leaves everything as it was.
    juce::Result loadProjectState (const void* data, std::uint64_t size, bool restore, int deferRender);

    // Any thread but the audio thread, without the state mutex. Renders the
    // recipe on the calling thread, a running zunor morph as a passage
    // between the current runtime's two scenes. Never empty: a failure is the
    // result's message.
    std::shared_ptr<zunor::RenderResult> renderStateSynchronously (const Recipe& recipe) const;

    // The state tree of the current state, built under the state mutex.
    juce::ValueTree copyStateTree() const;
    // <<< project load: public

    //==========================================================================
    // Preset files and project restore (ProcessorPresets.cpp).
    // >>> presets: public
    // Message thread or a job, never with the state mutex held.

    // Writes the current sound as a preset file through a hidden temporary
    // file beside `target`, so that a failed save leaves `target` as it was.
    // An object `metadata` supplies the "category" and "tags" to store. On
    // success the file is the current preset (name and key from its file name).
    juce::Result savePresetFile (const juce::File& target, const juce::var& metadata);

    // Loads a preset file as a preset, or with `restoreMode` as a restored
    // project (`loaderOption` is the loader's deferRender) that starts a fresh
    // undo history. A failure keeps the previous sound.
    juce::Result openPresetFile (const juce::File& file, bool restoreMode, int loaderOption);

    // The serialised state tree for session files and startup snapshots;
    // empty when the state could not be captured. No size limit here.
    juce::MemoryBlock saveProjectStateToMemory() const;

    // Loads the bytes as a restored project and makes it the start of a
    // fresh undo history.
    juce::Result restoreProjectState (const juce::MemoryBlock& bytes, int loaderOption);
    // <<< presets: public

    //==========================================================================
    // Cloud sharing (ProcessorCloudSnapshot.cpp).
    // The current sound of one workspace as a tree to share: the zunor
    // project tree, or a Vedazar root holding only the current scene. Built
    // under the state mutex; throws std::runtime_error with the sentence to
    // show while a scene morph owns the sound.
    juce::ValueTree createCloudSnapshot (bool isShepard) const;

    //==========================================================================
    // Frozen exports, take-builder records and the Vedazar transfer into a zunor take (ProcessorFrozenExport.cpp, ProcessorShepardTransfer.cpp).
    // >>> frozen export: public
    using FrozenZunorExport = zunor::FrozenZunorExport;

    // Any thread but the audio thread. The current take, only while the state
    // revision is still `expectedRevision` and the take is rendered and up to
    // date; otherwise empty with `error` set ("state_conflict: " or "busy: "
    // before the sentence for machine clients). Nothing changes.
    std::shared_ptr<const FrozenZunorExport> captureFrozenExport (ExportFormat format, std::uint64_t expectedRevision,
                                                                  juce::String& error) const;

    // Any thread, no lock: what later edits do never reaches a frozen export.
    static juce::Result exportFrozenWav (const juce::File& file, const std::shared_ptr<const FrozenZunorExport>& frozen,
                                         int target);
    static juce::Result exportFrozenStems (const juce::File& folder,
                                           const std::shared_ptr<const FrozenZunorExport>& frozen, bool includeMix);

    using ShepardTransferState = zunor::ShepardTransferState;
    using ShepardTransferSnapshot = zunor::ShepardTransferSnapshot;

    // Any thread but the audio thread; takes the state mutex only to copy the
    // sounds it starts from. Turns the scene (or, while its scene morph is
    // on, the morph at its position) into a take of 1..30 s whose layers play
    // the captured Vedazar layers: a new zunor sound, or with `newTake` false
    // added to the free layer slots of the current one. Changes nothing.
    // `cancel` and `progress` may be null.
    ShepardTransferSnapshot prepareShepardTransfer (const zunor::ShepardScene& scene, double seconds, bool newTake,
                                                    const std::atomic<bool>* cancel, std::atomic<float>* progress) const;

    // Message thread. Installs the prepared take with its render as one undo
    // step, unless the zunor sound changed since preparation or the media
    // budget no longer holds; a refusal changes nothing. `cancel` may be null.
    juce::Result commitShepardTransfer (const ShepardTransferSnapshot& snapshot, const std::atomic<bool>* cancel);
    // <<< frozen export: public

    //==========================================================================
    // Vedazar presets, layer sources and exports (ProcessorShepardPresets.cpp,
    // ProcessorShepardLayerSources.cpp, ProcessorShepardExport.cpp, ProcessorShepardExportFiles.cpp).
    // >>> vedazar files: public
    // Vedazar presets: ".zunor" files holding the Vedazar workspace alone.
    // Message thread or a job thread.
    //
    // Saves the current scene with host automation applied, the MIDI map, the
    // trigger mode, the comparison context and the stored Vedazar scenes; an
    // object `metadata` gives the library "category" and "tags". On success
    // the file is the scene's preset; on failure the previous file stays.
    juce::Result saveShepardPresetFile (const juce::File& file, const juce::var& metadata);

    // All or nothing: the preset becomes the current scene as one undo step,
    // with its MIDI map, trigger mode and comparison context and, when it
    // brings any, its stored Vedazar scenes.
    juce::Result openShepardPresetFile (const juce::File& file);

    // Vedazar layers 0..7: "03 / Granular", and the tone's or the source's
    // name; empty outside 0..7.
    juce::String shepardLayerTitle (int layer) const;
    juce::String shepardLayerSourceName (int layer) const;

    // The first tone slot as the first layer plays it, and setting it as one
    // undo step.
    zunor::ShepardSettings firstToneSlot() const;
    void setFirstToneSlot (zunor::ShepardSettings tone);

    // Any thread but the audio thread. Gives a layer a designed palette (kind
    // 0..11), an audio or texture file (kind above 11), or without a file its
    // own source again, played in `mode`, as one undo step. Prepares without
    // the state mutex and is refused, with nothing changed, when the layer's
    // slot changed meanwhile or the layer is disabled.
    juce::Result importShepardLayerSource (int layer, int kind, const juce::File& file, const juce::String& provenance,
                                           zunor::ShepardSourceMode mode, const std::atomic<bool>* cancel = nullptr,
                                           std::atomic<float>* progress = nullptr);

    // A capture of `layer` of `scene` becomes the highest-numbered free zunor
    // layer ("Capture Vedazar layer"); `slot` tells which, -1 when none.
    juce::Result captureShepardLayerToZunor (std::shared_ptr<const zunor::SourceAudio> captured,
                                             const zunor::ShepardScene& scene, int layer, int& slot);

    using ShepardExportRequest = zunor::ShepardExportRequest;

    // Empty when `expectedRevision` is not 0 and the state has moved on.
    std::shared_ptr<const ShepardExportRequest> captureShepardExportRequest (double seconds, double transitionMs,
                                                                             ExportFormat format,
                                                                             std::uint64_t expectedRevision);

    // Any thread but the audio thread, without locks; never throws. Refusals
    // and cancellation come back in the snapshot's result; only a finished
    // passage carries loop alignment. `cancel` and `progress` may be null.
    static ShepardExportSnapshot renderShepardExportRequest (std::shared_ptr<const ShepardExportRequest> request,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress);
    ShepardExportSnapshot renderShepardExport (double seconds, double transitionMs, ExportFormat format,
                                               const std::atomic<bool>* cancel, std::atomic<float>* progress);
    ShepardExportSnapshot renderShepardExportForSeconds (double seconds, ExportFormat format,
                                                         const std::atomic<bool>* cancel, std::atomic<float>* progress);

    // Any thread, no lock. Export indexes: -1 the mix, 0..7 a layer, 8..10
    // the shared returns. A file is replaced only once complete, a folder
    // never; a failure or cancellation leaves no partial file behind.
    static juce::Result writeShepardExportWav (const juce::File& file, const ShepardExportSnapshot& snapshot, int index,
                                               const std::atomic<bool>* cancel = nullptr);
    static juce::Result writeShepardExportStems (const juce::File& folder, const ShepardExportSnapshot& snapshot,
                                                 bool includeMix, const std::atomic<bool>* cancel = nullptr,
                                                 std::atomic<float>* progress = nullptr);
    // <<< vedazar files: public

    //==========================================================================
    // Timing and comparison takes (ProcessorTakes.cpp).
    // >>> takes: public
    // The timing as it applies now: the "tempo" parameter or the host's tempo
    // where they lead, with the bars limited so that the length stays within
    // 1..120 s (lengthLimited tells when they were).
    zunor::TimingSettings getTimingSettings() const;

    // Out-of-range values are cleaned, never refused; records "Change timing"
    // and requests a render.
    void setTimingSettings (zunor::TimingSettings settings);

    // Slot 0 is A, 1 is B. Storing takes the current render as it is, so the
    // sound must be rendered and up to date; recalling makes the take's
    // render current at once, with nothing rendered.
    juce::Result storeComparisonTake (int slot);
    juce::Result recallComparisonTake (int slot);
    bool hasComparisonTake (int slot) const;
    // <<< takes: public

    //==========================================================================
    // Transport controls and playback queries (ProcessorTransport.cpp).
    // >>> transport: public
    static constexpr int scopeFrames = zunor::scopeFrames;
    using OutputScopeHistory = zunor::OutputScopeHistory;
    using LiveScope = zunor::LiveScope;
    using LiveLayerState = zunor::LiveLayerState;
    using MeterReadings = zunor::MeterReadings;

    // Message thread. A position that is not finite or below 0 plays from 0,
    // above 1 from the end. Each posts one transport command; of commands
    // posted before the same audio block only the last runs.
    void playFrom (float start);
    void seekAndPlay (float position, bool playWhenCued);
    void stopPreview();
    void stopForEditorClose();
    void startShepardPlayback();
    void stopShepardPlayback();
    void setComparisonLevelMatch (bool on);

    // What is audible; takes the state mutex.
    PlaybackSnapshot getPlaybackSnapshot() const;

    // Lock-free readers of what the audio thread publishes; frames of two
    // blocks may sit side by side.
    OutputScopeHistory getOutputScopeHistory() const;
    LiveScope copyLiveScope() const;
    MeterReadings getMeterReadings (int workspace) const;
    float getOutputPeakDb() const noexcept { return player.outputPeakDb.load(); }
    bool isShepardPlaying() const noexcept { return player.shepardPlaying.load() != 0; }

    // One block's state of a Vedazar layer (0..7), or zeros when it could
    // not be read whole.
    LiveLayerState readLiveLayerState (int layer) const;

    // What the portal documents read besides: lock-free readers of the flags
    // and values the audio thread and the render worker publish, and the text
    // of the last render cache attempt (empty before the first; takes the
    // state mutex).
    bool isPlaybackPlaying() const noexcept { return handOff.playing.load() != 0; }
    bool isPlaybackTailing() const noexcept { return player.inTail.load() != 0; }
    bool isShepardTailing() const noexcept { return player.shepardTailing.load() != 0; }
    double getShepardElapsedSeconds() const noexcept;
    bool isRendering() const noexcept { return rendering.load(); }
    float getRenderProgress() const noexcept { return renderProgress.load(); }
    float getAuditionStart() const noexcept { return handOff.cuePosition.load(); }
    // A preview asked for, being prepared, or ready and waiting for the audio thread.
    bool isSourcePreviewPending() const noexcept { return handOff.previewPending.load() != 0 || handOff.previewReady.load() != 0; }
    juce::String getRenderCacheStatus() const;
    // Null for a processor made without services.
    const zunor::updates::UpdateService* getUpdateService() const noexcept { return updateService.get(); }
    // <<< transport: public

private:
    // With services: the process's update service and the 20 Hz timer.
    explicit ZunorAudioProcessor (bool withServices);

    void timerCallback() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    void prepareFirstShepardRecipe();
    void stopRenderWorker();

    // >>> vedazar scene: private
    void initialiseShepardScene (const zunor::ShepardSettings& tone);

    // Sanitises the scene, tells the automation bridge, makes it current for
    // the audio thread and keeps the history within its budget. With
    // `recordHistory` the scene it replaces becomes an undo step, once per
    // outermost batch. The runtime and the comparison are for the new
    // playback context, which with `carryOver` keeps the previous one's while
    // the scene still matches them. The caller holds the state mutex.
    void installShepardScene (zunor::ShepardScene scene, bool recordHistory,
                              std::shared_ptr<SceneRuntime> runtime, bool carryOver,
                              std::shared_ptr<const ShepardComparisonState> comparison);

    // Drops retired scenes except the one the audio thread holds through its
    // playback context. The caller holds the state mutex.
    void releaseRetiredShepardScenes();

    friend struct ShepardSceneTestAccess;
    // <<< vedazar scene: private

    // >>> scene store: private
    // The caller holds the state mutex for all of these.

    // Before a table change: the current table becomes an undo entry, the
    // redo stack empties and the scene revision moves.
    void pushSceneUndo();

    // After a table change: at most 16 entries per stack, and within 256 MiB
    // of prepared memory while each stack keeps its newest entry.
    void trimSceneHistory();

    // The prepared memory of every distinct scene the history names, each
    // measured alone.
    std::uint64_t measureSceneHistoryMemory() const;

    friend struct SceneStoreTestAccess;
    // <<< scene store: private

    // >>> scene morph: private
    // The morph pairs of a table (any thread), and making a runtime the one
    // the audio thread plays (message thread, state mutex held).
    static std::shared_ptr<SceneRuntime> buildSceneRuntime (const zunor::SceneTable& table);
    void publishSceneRuntime (std::shared_ptr<SceneRuntime> runtime);

    // Audio thread (ProcessorSceneMorphPlayback.cpp). Takes up each
    // workspace's pair, slews its position once per block (`advance`) and
    // morphs the block's working settings; run again without advancing when
    // the block's settings are derived anew.
    void advanceSceneMorphs (bool advance) noexcept;
    void advanceZunorMorph (bool advance) noexcept;
    void advanceShepardMorph (bool advance) noexcept;

    // The pair a workspace morphs with this block, or null; `changed` when it
    // is not the pair in use before.
    const ScenePair* takeMorphPair (int workspace, const zunor::SceneMorphSettings& controls,
                                    const SceneRuntime* runtime, bool advance, bool& changed) noexcept;
    void forgetMorphPair (int workspace) noexcept;

    // While a zunor pair is in use: every layer's morphed source for a piece
    // of a live render, frame by frame, into the morph stages. False when the
    // piece plays without the morph.
    bool renderMorphedSources (int chain, const zunor::RenderSettings& settings, const double* times,
                               bool isReleasing, float semitones, int frames) noexcept;

    // While a Vedazar pair is in use: slews the live position and hands the
    // engine its crossfade weights, shortening `run` to one frame while the
    // position moves. Null without a pair.
    const zunor::ShepardMorphContext* stepShepardMorph (int& run) noexcept;

    using SceneMorphStages = zunor::SceneMorphStages;
    using SceneMorphStagesDeleter = zunor::SceneMorphStagesDeleter;

    static SceneMorphStages* createSceneMorphStages();

    friend struct SceneMorphTestAccess;
    friend struct LiveLayerRunsTestAccess;
    // <<< scene morph: private

    // >>> vedazar comparison: private
    using ShepardComparisonSlots = zunor::ShepardComparisonSlots;

    // The caller holds the state mutex for all of these.

    // Hands the current Vedazar scene to the audio thread in a new playback
    // context with the runtime and comparison it plays with, and tells it
    // that the Vedazar settings changed. With `carryOver` an empty runtime or
    // comparison is taken from the previous context while the scene still
    // matches it. Only installShepardScene calls it.
    void publishShepardPlaybackContext (std::shared_ptr<SceneRuntime> runtime, bool carryOver,
                                        std::shared_ptr<const ShepardComparisonState> comparison);

    // Keeps the contexts of the current scene and the history, and those the
    // audio thread still names; trims the history by the prepared memory that
    // only its contexts keep alive.
    void pruneShepardPlaybackContexts();
    std::uint64_t measureHistoryContextMemory() const;

    // The current context's runtime when it has one, else the processor's
    // scene runtime.
    std::shared_ptr<SceneRuntime> getShepardSceneRuntime() const;

    // Which comparison the current context was recalled from, and the gain
    // that matches it to the other one.
    void updateComparisonGain();

    // True when the Vedazar workspace stays within both media budgets. Each
    // argument given replaces the current one (the recipe stands for the
    // zunor sources); an extra runtime adds its table.
    bool measureShepardMedia (const zunor::ShepardScene* scene = nullptr, const zunor::SceneTable* table = nullptr,
                              const SceneRuntime* extraRuntime = nullptr, const ShepardComparisonSlots* slots = nullptr,
                              const Recipe* recipe = nullptr) const;

    // The current Vedazar scene with the host's parameter values written in.
    zunor::ShepardScene currentShepardDesign() const;

    // Loudness in dB (-100 when silent) of a comparison render: both
    // channels from 0.5 s to 6 s at 48 kHz. Empty when a sample is not finite.
    static std::optional<float> measureComparisonLoudness (const juce::AudioBuffer<float>& mix);

    friend struct ShepardComparisonTestAccess;
    // <<< vedazar comparison: private

    // >>> sources and layers: private
    // Host automation becomes authored before an edit rearranges layers, so
    // that nothing the host moved snaps back. The caller holds the state mutex.
    void foldCurrentSettings();

    // getLayerSourceDescription and shepardLayerSourceName, for a caller that
    // holds the state mutex.
    juce::String describeZunorLayerSource (int layer) const;
    juce::String describeShepardLayerSource (int layer) const;

    friend struct SourcesTestAccess;
    friend struct LayersTestAccess;
    // <<< sources and layers: private

    // >>> portal import: private
    // The two endings of preparePortalSourceChoice, from the new layer
    // settings and the sustain region (0..1 for the original sample).
    juce::Result finishShepardPortalImport (int layer, const SourceChoice& choice, const zunor::LayerSettings& layerSettings,
                                            const zunor::ShepardScene& capturedScene, bool importOriginal,
                                            bool createLayer, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress);
    juce::Result finishZunorPortalImport (int layer, const SourceChoice& choice, const zunor::LayerSettings& layerSettings,
                                          const Recipe& capturedRecipe, bool importOriginal, bool createLayer,
                                          float regionStart, float regionEnd, const std::atomic<bool>* cancel,
                                          std::atomic<float>* progress);

    // The sound an import starts from: the recipe, and in the Vedazar
    // workspace the scene with host automation written in.
    void capturePortalSound (int workspace, Recipe& recipe, zunor::ShepardScene& scene) const;

    // Where a test steps into a running import, on the job's thread without
    // the state mutex: before the offline render, and before the commit.
    enum class PortalImportStep
    {
        render,
        commit
    };

    void reachPortalImportStep (PortalImportStep step) const;

    friend struct PortalImportTestAccess;
    // <<< portal import: private

    // >>> vedazar trees: private
    friend struct ShepardTreesTestAccess;
    // <<< vedazar trees: private

    // >>> state tree: private
    // Appends SHEPARD_LAB unless the current Vedazar scene's first tone slot
    // is a new slot's. The caller holds the state mutex.
    void appendShepardLab (juce::ValueTree& tree) const;

    // The state tree of the current sound. Without `leftOut` it is invalid
    // when the comparison context or the stored scenes cannot be written;
    // with it they are left out instead and `leftOut` says so in sentences,
    // for a host project that must always restore. The caller holds the
    // state mutex.
    juce::ValueTree buildCurrentStateTree (PooledMediaTable& media, juce::String* leftOut) const;
    // <<< state tree: private

    // >>> scene anchors: private
    friend struct SceneAnchorsTestAccess;
    // <<< scene anchors: private

    // >>> export: private
    friend struct ExportTestAccess;
    // <<< export: private

    // >>> previews: private
    using PreparedPreview = zunor::PreparedPreview;

    // The caller holds the state mutex, and wakes the worker after unlocking.
    void queueSourcePreview (std::int32_t layer, float startFraction, juce::File file,
                             std::shared_ptr<const zunor::SourceAudio> preparedSource, bool loop);

    // The render worker, without the state mutex.
    PreparedPreview prepareSourcePreview (const SourcePreviewRequest& request);

    // Makes the result the preview the audio thread plays, or its failure
    // the preview message, unless a newer request or a cancellation came
    // meanwhile. The caller holds the state mutex.
    void publishSourcePreview (const SourcePreviewRequest& request, PreparedPreview prepared);

    // The source a layer plays now, by identity. The caller holds the state mutex.
    const zunor::SourceAudio* sourcePlayedByLayer (std::size_t layer, bool shepard) const;

    friend struct PreviewsTestAccess;
    // <<< previews: private

    // >>> factory recipes: private
    friend struct FactoryRecipesTestAccess;
    // <<< factory recipes: private

    // >>> take builder: private
    friend struct TakeBuilderTestAccess;
    // <<< take builder: private

    // >>> project load: private
    // Completes a host state blob from the state tree: "HOST_PREPARED_MIX"
    // when the render is usable and the blob stays within `byteLimit`, then
    // "HOST_PERFORMANCE". Any thread, no lock.
    static void writeHostState (juce::ValueTree tree, const zunor::RenderResult* render, std::uint64_t settingsDigest,
                                std::int32_t mode, std::uint64_t byteLimit, juce::MemoryBlock& destination);

    friend struct ProjectLoadTestAccess;
    friend struct HostStateTestAccess;
    // <<< project load: private

    // >>> presets: private
    // Empties the undo history and makes the restored sound its baseline.
    void recordRestoredProjectTake();

    friend struct PresetsTestAccess;
    // <<< presets: private

    // >>> frozen export: private
    friend struct FrozenExportTestAccess;
    friend struct ShepardTransferTestAccess;
    // <<< frozen export: private

    // >>> vedazar files: private
    using PreparedShepardLayerSource = zunor::PreparedShepardLayerSource;

    // The two halves of importShepardLayerSource: the preparation takes the
    // state mutex only for its snapshot, the commit for all of its work.
    juce::Result prepareShepardLayerSource (int layer, int kind, const juce::File& file, const juce::String& provenance,
                                            zunor::ShepardSourceMode mode, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress, PreparedShepardLayerSource& prepared) const;
    juce::Result commitShepardLayerSource (const PreparedShepardLayerSource& prepared, const std::atomic<bool>* cancel);

    // writeShepardExportWav, asking `cancelled` before each step that may stop it.
    static juce::Result writeShepardWavWith (const juce::File& file, const ShepardExportSnapshot& snapshot, int index,
                                             const std::function<bool()>& cancelled);

    // A stem folder assembled by `writeOne`, which writes export index
    // `index` into `file`.
    using ShepardStemWriter = std::function<juce::Result (const juce::File& file, int index)>;
    static juce::Result writeShepardStemsWith (const juce::File& folder, const ShepardExportSnapshot& snapshot,
                                               bool includeMix, const std::atomic<bool>* cancel,
                                               std::atomic<float>* progress, const ShepardStemWriter& writeOne);

    friend struct ShepardPresetsTestAccess;
    friend struct ShepardLayerSourcesTestAccess;
    friend struct ShepardExportTestAccess;
    // <<< vedazar files: private

    // >>> takes: private
    // The host parameters follow the zunor settings. The caller holds the
    // state mutex.
    void notifyAutomationOfSettings (const zunor::RenderSettings& settings);

    friend struct TakesTestAccess;
    // <<< takes: private

    // >>> timer: private
    // Host automation since the last tick becomes published settings, the
    // Vedazar scene's parameter values and one "Adjust controls" step; a
    // render follows once automation has been still for 80 ms.
    void commitParameterEdits();
    bool followHostTempo();
    void requestDeferredRender (double now);

    friend struct TimerTestAccess;
    // <<< timer: private

    // >>> render worker: private
    void renderLoop();

    // Hands the pending request to the worker: its generation is now in
    // progress and the cancel flag is lowered. The caller holds the state mutex.
    std::optional<RenderRequest> takeRenderRequest();

    // Renders a request without the state mutex; `lastPrepared` serves a
    // request that brings no prepared layers.
    std::shared_ptr<const zunor::RenderResult> renderRequestedSound (
        const RenderRequest& request, const std::shared_ptr<const zunor::PreparedLayers>& lastPrepared);

    // Makes the result the current sound while its request is the newest;
    // true when it did. The caller holds the state mutex.
    bool publishRender (const RenderRequest& request, std::shared_ptr<const zunor::RenderResult> result);

    void cachePublishedRender (const zunor::RenderResult& result);

    // The caller holds the state mutex.
    void retireTake (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render, const juce::String& label,
                     std::int32_t layer);
    bool isRetired (const zunor::RenderResult* render) const noexcept;

    friend struct RenderWorkerTestAccess;
    // <<< render worker: private

    // >>> authoring: private
    // The caller holds the state mutex for all of these.

    // The recipe's sources, settings, timing and texts become the authored
    // sound as they are: the inverse of captureRecipe, with nothing else told.
    void storeAuthoredSound (const Recipe& recipe);

    juce::Result stepHistory (bool redo);
    void trimHistory();
    void adoptBaselineRender();
    void closeEditGesture();

    // Bytes of the source media that only the undo and redo lists keep alive.
    std::int64_t countRetainedTakeMediaBytes() const;

    // The "tempo" host parameter in BPM, 0 when there is none.
    double automationTempoBpm() const;

    friend struct AuthoringTestAccess;
    // <<< authoring: private

    // >>> playback preparation: private
    // The settings the next render and playback use: the authored settings
    // with host automation and the host tempo applied, sanitised. The caller
    // holds the state mutex; `automationCount` may be null.
    void buildCurrentSettings (zunor::RenderSettings& out, std::uint64_t* automationCount) const;

    // Hands a sanitised copy to the audio thread. The caller holds the state mutex.
    void publishPlaybackSettings (const zunor::RenderSettings& settings);

    // Frees retired takes whose render the audio thread no longer names. The
    // caller holds the state mutex.
    void releaseRetiredTakes();

    // What the Vedazar workspace plays from: the current scene first.
    // <<< playback preparation: private

    // >>> audio thread: private
    using HostReading = zunor::HostReading;
    using LayerPiece = zunor::LayerPiece;
    using enum zunor::TransportCommand;

    // Block steps (ProcessorPlayback.cpp).
    HostReading readHostTransport() noexcept;
    void deriveBlockSettings() noexcept;
    // The acquired settings with the host's parameter values (and a recalled
    // snapshot) written in; then, with the bar-length override, the routed
    // copy the block plays.
    zunor::BlockWrite copyWithHostValues (zunor::RenderSettings& work) noexcept;
    void routeBlockSettings (zunor::BlockWrite written = zunor::BlockWrite::rewritten) noexcept;
    void deriveShepardBlockSettings() noexcept;
    void refreshBlockSettings() noexcept;
    void forgetMorphedBlockSettings() noexcept;
    bool followHostTransport (const HostReading& host, bool modeChanged) noexcept;
    void detectEdits (int command) noexcept;
    void runTransportCommand (int command, bool fromEditorClose) noexcept;
    void startShepardFromCommand() noexcept;
    void switchRenders() noexcept;
    void releaseBlock() noexcept;

    // Triggers (ProcessorPlaybackMidi.cpp).
    void handleMidiEvent (const juce::uint8* data, int size) noexcept;
    void handleNoteOn (int channel, int note, int velocity) noexcept;
    void handleNoteOff (int channel, int note) noexcept;
    void handleControlChange (int channel, int controller, int value) noexcept;
    void applySeenExpression (int channel) noexcept;
    void stopHeldNoteWhenReleased() noexcept;
    void resetHeldNotes() noexcept;
    void updateTransposition() noexcept;
    const zunor::PerformanceSettings& activePerformance() const noexcept;

    // Starting, switching and stopping (ProcessorPlaybackSwitches.cpp).
    void startNewestRender() noexcept;
    void startPreviewRender() noexcept;
    void startShepardFromTrigger() noexcept;
    void switchToNewestRender (bool keepWhenCompatible, bool fromStart) noexcept;
    void restartOnPresetAudition() noexcept;

    // The new current render (playRender) takes over from `old`: on the other
    // chain with a crossfade, or, when it is the same render, in place.
    void crossfadeFrom (const zunor::RenderResult* old, double oldPosition, double position,
                        bool wasCrossfading) noexcept;
    void stopPlayback (bool immediate) noexcept;
    void clearPlayback() noexcept;
    void beginDeclick() noexcept;
    void requestOffsetCapture() noexcept;
    void dropPreviousRender() noexcept;
    void cancelPreview() noexcept;
    void setUpChain (int chain, const zunor::RenderResult* render, double position) noexcept;
    double playbackEndPosition (const zunor::RenderResult& render, const zunor::RenderSettings& settings,
                                bool isReleasing) const noexcept;
    double playbackLength (const zunor::RenderResult& render) const noexcept;
    float levelTrimTarget (const zunor::RenderResult& render, const zunor::RenderSettings& settings) const noexcept;
    float matchingGainFor (const zunor::RenderResult* render) const noexcept;
    const zunor::RenderSettings& settingsOfCurrentRender() const noexcept;

    // Samples between events, meters and telemetry (ProcessorPlaybackRendering.cpp).
    // A span is rendered in pieces: the layer chains and the live Vedazar
    // engine run a piece at a time, everything after them frame by frame.
    void renderPlaybackSpan (juce::AudioBuffer<float>& out, int from, int to) noexcept;
    void renderLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, double position, int chain,
                           const zunor::RenderSettings& settings, bool isReleasing, int frames) noexcept;
    void renderShepardPiece (int frames) noexcept;
    void finishLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, int chain,
                           const zunor::RenderSettings& settings, int frames) noexcept;
    void renderTakeFrame (float* out, const zunor::RenderResult& render, double position, int chain,
                          bool isReleasing, const LayerPiece& piece, int frame) noexcept;
    float readRenderSample (const zunor::RenderResult& render, double position, int channel) const noexcept;
    float readSourceSample (const juce::AudioBuffer<float>& source, double position, int channel,
                            double sourceRate) const noexcept;
    void takeShepardFrame (float* out, int frame, float slewStep) noexcept;
    void publishBlockMeters (const juce::AudioBuffer<float>& buffer) noexcept;
    void publishLiveTelemetry() noexcept;

    friend struct PlaybackTestAccess;
    // <<< audio thread: private

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<zunor::AutomationBridge> automationBridge;
    std::shared_ptr<zunor::updates::UpdateService> updateService;
    zunor::HostTimerState hostTimer;

    mutable std::mutex stateMutex;
    std::condition_variable renderCondition;

    // The authored zunor sound; guarded by the state mutex.
    zunor::RenderSettings zunorSettings;
    zunor::SourceSlot mainSource;
    zunor::SourceSlot initialDesignedSource;
    zunor::LayerSourceSlots layerSources;
    bool legacySourceBudget = false;
    zunor::TimingSettings timing;
    ExportFormat exportFormat;
    juce::String presetName, presetKey, libraryCategory, libraryTags;

    juce::String statusText { "Preparing first zunor..." };

    std::atomic<std::int32_t> selectedComparisonSlot { -1 };
    std::atomic<std::int32_t> triggerMode { 0 };

    std::unique_ptr<ZunorPortalSession> portalSession;

    // Their sum is the state revision.
    std::atomic<std::uint64_t> authoredChangeCount { 1 };
    std::atomic<std::uint64_t> automationChangeCount { 0 };

    juce::AudioFormatManager formatManager;

    //==========================================================================
    // Playback (playback/PlaybackState.h): what crosses between the threads,
    // and the audio thread's own state.
    zunor::PlaybackHandOffState handOff;
    zunor::AudioThreadState player;

    //==========================================================================
    // >>> render worker: members
    std::optional<RenderRequest> renderRequest;
    std::uint64_t requestedGeneration = 0;
    std::uint64_t renderedGeneration = 0;
    std::thread renderWorker;
    bool stopWorker = false;
    std::atomic<bool> cancelFlag { false };
    // Drawn once: each render replaces this processor's previous preview in
    // the render cache instead of leaving one more file behind.
    const juce::String previewCacheName { "Zunor-preview-" + juce::Uuid().toString() };
    std::atomic<bool> rendering { false };
    std::atomic<float> renderProgress { 0.0f };
    juce::String renderCacheStatus; // guarded by the state mutex
    std::shared_ptr<const zunor::RenderResult> currentRender;
    std::optional<Recipe> currentRecipe;
    std::uint64_t currentAutomationChangeCount = 0; // what the current render reflects
    std::uint64_t generationInProgress = 0;         // 0 while the worker is idle
    std::uint64_t playWhenReadyGeneration = 0;      // its render takes over running playback
    // The automation change count of the newest request or installed sound.
    std::atomic<std::uint64_t> requestedAutomationChangeCount { 0 };
    zunor::StateRenderShare stateRenderShare;
    // <<< render worker: members

    // >>> authoring: members
    // Oldest first. An undo entry is the sound before a change, a redo entry
    // the sound before an undo; both carry the label of that change.
    std::vector<RenderedTake> undoList;
    std::vector<RenderedTake> redoList;
    std::optional<RenderedTake> undoBaseline;
    bool historySuspended = false;
    int gestureDepth = 0;
    bool gestureOpen = false;
    bool gestureRecorded = false;
    juce::String gestureLabel;
    juce::String lastStepLabel;
    double lastStepTime = 0.0;

    // Milliseconds, for merging steps; tests replace it.
    std::function<double()> editClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    // Comparison takes A and B.
    using ComparisonTake = zunor::ComparisonTake;
    std::array<std::optional<ComparisonTake>, 2> comparisonTakes;
    // <<< authoring: members




    // >>> vedazar scene: members
    // The current Vedazar scene and its address. The audio thread reaches the
    // scene through its playback context, whose in-use word keeps it held.
    std::shared_ptr<const zunor::ShepardScene> shepardScene;
    std::atomic<const zunor::ShepardScene*> publishedShepardScene { nullptr };

    // Guarded by the state mutex. The lists are oldest first and share the
    // scene objects; retired scenes were current before and may still play.
    std::vector<std::shared_ptr<const zunor::ShepardScene>> shepardUndoList;
    std::vector<std::shared_ptr<const zunor::ShepardScene>> shepardRedoList;
    std::vector<std::shared_ptr<const zunor::ShepardScene>> retiredShepardScenes;
    int shepardBatchDepth = 0;
    bool shepardBatchRecorded = false;
    // <<< vedazar scene: members

    // >>> scene store: members
    zunor::SceneTable sceneTable; // guarded by the state mutex

    // Whole tables of both workspaces, oldest first, sharing their scenes;
    // guarded by the state mutex.
    std::vector<zunor::SceneTable> sceneUndoStack;
    std::vector<zunor::SceneTable> sceneRedoStack;
    // <<< scene store: members

    // >>> scene morph: members
    std::shared_ptr<SceneRuntime> sceneRuntime; // the current runtime; message thread

    // Replaced runtimes, kept while one of the audio thread's words below
    // names them; message thread, under the state mutex.
    std::vector<std::shared_ptr<SceneRuntime>> retiredSceneRuntimes;
    std::atomic<const SceneRuntime*> publishedSceneRuntime { nullptr };

    // Written by the audio thread: the runtime of the block in progress, and
    // per workspace the runtime the pair in use belongs to.
    std::atomic<const SceneRuntime*> sceneRuntimeInUse { nullptr };
    std::array<std::atomic<const SceneRuntime*>, zunor::sceneWorkspaceCount> morphRuntimeInUse { nullptr, nullptr };

    // Audio thread only. The pair in use outlives the block (its runtime's
    // word keeps it); the block's pairs are those morphing in this block.
    const SceneRuntime* blockRuntime = nullptr;
    std::array<const ScenePair*, zunor::sceneWorkspaceCount> morphPairInUse {};
    std::array<const SceneRuntime*, zunor::sceneWorkspaceCount> morphPairRuntime {};
    std::array<const ScenePair*, zunor::sceneWorkspaceCount> blockMorphPair {};
    // Slewed once per block for the settings, and per sample for the voices.
    std::array<float, zunor::sceneWorkspaceCount> smoothedMorphPosition {};
    std::array<float, zunor::sceneWorkspaceCount> liveMorphPosition {};
    std::unique_ptr<SceneMorphStages, SceneMorphStagesDeleter> morphStages { createSceneMorphStages() };
    // <<< scene morph: members

    // >>> vedazar comparison: members
    // The Vedazar playback context, published as the settings are; guarded by
    // the state mutex unless atomic. The map keeps the context of every scene
    // that is current or in the Vedazar history; every context replaced as
    // the published one is retired and kept while the audio thread names it
    // or its runtime. A context may be in both.
    std::shared_ptr<const ShepardPlaybackContext> shepardPlaybackContext;
    std::map<const zunor::ShepardScene*, std::shared_ptr<const ShepardPlaybackContext>> retainedShepardContexts;
    std::vector<std::shared_ptr<const ShepardPlaybackContext>> retiredShepardContexts;
    std::atomic<const ShepardPlaybackContext*> publishedShepardContext { nullptr };
    std::atomic<const ShepardPlaybackContext*> shepardContextInUse { nullptr };
    std::atomic<std::uint8_t> shepardSettingsChanged { 0 };

    // Comparisons A and B; the one the current context was recalled from (-1
    // none); and the matching gain the audio thread slews its Vedazar output to.
    ShepardComparisonSlots shepardComparisons;
    int selectedShepardComparison = -1;
    std::atomic<bool> shepardLoudnessMatch { false };
    std::atomic<float> shepardMatchGain { 1.0f };
    // <<< vedazar comparison: members

    // >>> sources and layers: members
    // The draw of a new variation seed; tests replace it.
    std::function<std::uint32_t()> variationDraw {
        [] { return static_cast<std::uint32_t> (juce::Random::getSystemRandom().nextInt()); }
    };
    // <<< sources and layers: members

    // >>> portal import: members
    // Empty but in tests; set before any import starts.
    std::function<void (PortalImportStep)> portalImportStepHook;
    // <<< portal import: members

    // >>> vedazar trees: members
    // <<< vedazar trees: members

    // >>> state tree: members
    // <<< state tree: members

    // >>> scene anchors: members
    // <<< scene anchors: members

    // >>> export: members
    // The last drag export; guarded by the state mutex. The render is held
    // weakly so that an old render is never kept alive for it.
    std::weak_ptr<const zunor::RenderResult> dragExportRender;
    juce::File dragExportFile;
    int dragExportTarget = -1;
    ExportFormat dragExportFormat;
    // <<< export: members

    // >>> previews: members
    // Guarded by the state mutex. The preview the audio thread plays
    // through publishedPreviewRender, and the recipe and layer it came from.
    std::optional<SourcePreviewRequest> previewRequest;
    std::uint64_t previewId = 0;
    std::shared_ptr<const PreparedSourceResult> previewRender;
    std::optional<Recipe> previewRecipe;
    std::int32_t previewLayer = -1;
    juce::String previewMessage;
    // <<< previews: members

    // >>> factory recipes: members
    // When the last factory load recorded its step, and the authored change
    // count it left: loading the same recipe again at once keeps one step.
    // Guarded by the state mutex.
    double factoryStepTime = 0.0;
    std::uint64_t factoryStepRevision = 0;
    // <<< factory recipes: members

    // >>> take builder: members
    // <<< take builder: members

    // >>> project load: members
    // <<< project load: members

    // >>> presets: members
    // <<< presets: members

    // >>> frozen export: members
    // <<< frozen export: members

    // >>> vedazar files: members
    // <<< vedazar files: members

    // >>> takes: members
    // <<< takes: members

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunorAudioProcessor)
};

// The layer a drop request targets, -1 without a request.
int portalImportTargetLayer (const std::shared_ptr<const ZunorAudioProcessor::PortalImportRequest>& request) noexcept;
