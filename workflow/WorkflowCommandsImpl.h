#pragma once

#include "settings/RenderSettings.h"
#include "workflow/WorkspaceEdits.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace juce
{
class FileChooser;
}

namespace zunor
{
class LibraryOrganisation;
class PresetLibrary;
class StorageManager;
struct FactoryRecipePack;

namespace cloud
{
class Client;
}
} // namespace zunor

// The workflow command set's state and operations, one subject per source
// file: the job runner (WorkflowJobRunner.cpp), the status document
// (WorkflowStatus.cpp), workspace edits (WorkflowWorkspaceEdits.cpp), the
// dispatcher (WorkflowDispatcher.cpp) and the command families it routes to,
// each in a file of its own.
//
// Everything runs on the message thread except a job's worker, which reaches
// this object only through the atomics, the stage texts under the stage
// mutex, the cancellable flag under the cancel mutex and `publication`. The
// processor is read and written through its own locked accessors only; no
// code here holds its state mutex.
struct ZunorPortalWorkflowCommands::Impl
{
    using Options = ZunorPortalWorkflowCommands::Options;
    using Worker = std::function<juce::var()>;
    using ChooserContinuation = std::function<juce::var (const juce::File&, juce::int64 jobId)>;

    Impl (ZunorAudioProcessor& processorToUse, Options optionsToUse);

    // Cancels the job and waits for its worker; a chooser answering later does nothing.
    ~Impl();

    Impl (const Impl&) = delete;
    Impl& operator= (const Impl&) = delete;

    //==========================================================================
    // The job runner (WorkflowJobRunner.cpp).

    // Starts `worker` as the one job (job id 0: the next id) or refuses.
    juce::var start (const juce::String& commandName, Worker worker, juce::int64 id, bool canCancel);

    // Opens a native file chooser as the job; the continuation runs with the
    // chosen file and the chooser's job id and may start the job proper.
    juce::var choose (const juce::String& commandName, const juce::String& title, const juce::String& patterns,
                      bool saveMode, bool folderMode, ChooserContinuation continuation);

    // Publishes a finished job; nothing otherwise; never blocks.
    void poll();

    // A chooser open, or a job not yet published.
    bool isActive() const;

    juce::var pendingResult (const juce::String& commandName, bool chooserPending) const;

    // What an agent worker of the running job is handed.
    AgentWorkerContext agentContext();

    // Any thread: the commit marker, after which "task.cancel" leaves the job alone.
    void beginCommit();

    // Any thread: the stage text shown while the job runs.
    void setStage (const juce::String& text);

    //==========================================================================
    // The status document and the layer selection (WorkflowStatus.cpp).
    // Workspaces: 0 Zunor, 1 Vedazar; a negative value means the current one.

    juce::var status (int workspace);
    int currentWorkspace() const;

    // Prunes the stored selection of out-of-range and disabled layers in
    // place, selects the lowest enabled layer when none is left, and returns it.
    std::vector<int> selectedLayers (int workspace);
    juce::var selectionJson (int workspace);
    juce::var timingJson (int workspace);
    juce::var mainSourceJson() const;

    // Slots A to D of the workspace: {"slot", "name", "present"} each.
    juce::var sceneSlotsJson (int workspace) const;
    juce::var startupJson() const;

    //==========================================================================
    // Workspace edits (WorkflowWorkspaceEdits.cpp).

    // Workspace 0 the processor's settings, 1 those of the current Vedazar scene.
    zunor::RenderSettings workspaceSettings (int workspace) const;
    bool isMorphOwned (int workspace) const;

    // One undo step: a labelled gesture and a render request in the Zunor
    // workspace, one history entry of an edit batch in the Vedazar workspace.
    void applyEdit (int workspace, const juce::String& undoLabel, const zunor::WorkspaceEdit& edit);

    // The payload's "layers" or "layer", or the selection; no list unless
    // every layer named exists and is enabled.
    std::optional<std::vector<int>> editTargets (const juce::var& payload, int workspace);

    //==========================================================================
    // The libraries and storage every command and worker of a workspace
    // shares, each made on first use from the Options or the normal places
    // (WorkflowLibraries.cpp). Message thread, or the job's worker while it
    // runs; never both at once.
    zunor::PresetLibrary& presetLibrary (int workspace);
    zunor::LibraryOrganisation& organisation (int workspace);
    // The pack of the workspace's resolved recipe folder, reloaded only when
    // that folder changes; a failed load stays held with its status.
    const zunor::FactoryRecipePack& recipePack (int workspace);
    zunor::StorageManager& storageManager();
    zunor::cloud::Client& cloudClient();

    //==========================================================================
    // The dispatcher (WorkflowDispatcher.cpp).
    juce::var dispatch (const juce::var& payload);

    //==========================================================================
    // Command families, each in its own file. `command` is the canonical
    // name; the dispatcher gives answers made at once the name as sent.

    // Before the workspace is checked.
    juce::var updatesCommand (const juce::var& payload, const juce::String& command);

    juce::var cloudCommand (const juce::var& payload, const juce::String& command, int workspace);
    juce::var startupCommand (const juce::String& command, int workspace);
    juce::var production (const juce::var& payload, const juce::String& command, int workspace);
    juce::var curveCommand (const juce::var& payload, const juce::String& command, int workspace);
    juce::var sceneCommand (const juce::var& payload, const juce::String& command, int workspace);
    juce::var comparisonCommand (const juce::var& payload, const juce::String& command, int workspace);
    juce::var exportDrag (const juce::var& payload, int workspace);
    juce::var exportCommand (const juce::var& payload, const juce::String& command, int workspace);
    juce::var presetCommand (const juce::var& payload, const juce::String& command, int workspace);
    juce::var timingCommand (const juce::var& payload, const juce::String& command, int workspace);

    // "layer.select" and "layer.selectAll", answered while a job runs.
    juce::var layerSelectionCommand (const juce::var& payload, const juce::String& command, int workspace);

    // "layer.add", "layer.duplicate", "synth.patch" and "synth.style".
    juce::var layerCommand (const juce::var& payload, const juce::String& command, int workspace);

    // Commands on the resolved selection: "layer.remove", "layer.lock",
    // "layer.reverbStyle", "layer.timing", "layer.engine".
    juce::var selectedLayerCommand (const juce::var& payload, const juce::String& command, int workspace,
                                    const std::vector<int>& layers);

    juce::var sourceList (const juce::var& payload, int workspace, bool mainTarget);
    juce::var sourceAddLayer (const juce::var& payload, const juce::String& command, int workspace);
    juce::var mainSourceCommand (const juce::var& payload, const juce::String& command);
    juce::var layerSourceCommand (const juce::var& payload, const juce::String& command, int workspace,
                                  const std::vector<int>& layers);

    // "source.inspect", "source.edit" and the "sustain." commands.
    juce::var sampleCommand (const juce::var& payload, const juce::String& command, int workspace,
                             const std::vector<int>& layers);

    // Job launchers: each checks its arguments and starts its job.
    juce::var presetList (int workspace, const juce::var& payload);
    juce::var presetLoad (int workspace, const juce::String& key);
    juce::var save (int workspace, const juce::File& target, juce::int64 id);
    juce::var import (int workspace, int layer, const juce::File& file, bool createLayer, juce::int64 id,
                      bool handOn);
    juce::var exportTo (int workspace, const juce::var& payload, const juce::File& target, juce::int64 id);

    // "shepard.transfer" (WorkflowShepardTransfer.cpp).
    juce::var shepardTransfer (const juce::var& payload);

    // "takeBuilder.build": the delivery's parent folder from a chooser or a
    // payload path, then the batch job (WorkflowTakeBuilder.cpp).
    juce::var takeBuilderCommand (const juce::var& payload, int workspace);
    juce::var buildTakes (int workspace, const juce::var& payload, const juce::File& parent, juce::int64 id);

    //==========================================================================
    // Preset workers, each run as the job's body: browsing
    // (WorkflowPresetBrowsing.cpp) and saving (WorkflowPresetSave.cpp).
    // Each answers the envelope of its command.

    // What "preset.save" hands its worker once the payload was checked.
    struct PresetSaveRequest
    {
        juce::String name; // trimmed, 1 to 128 characters
        juce::String overwriteKey, overwriteVersion, overwriteSha256;
        bool fromAgent = false;
        juce::var metadata; // {"category", "tags": joined with line feeds}
    };

    juce::var listPresets (int workspace, const juce::var& payload);
    juce::var loadPreset (int workspace, const juce::String& key);
    juce::var openPreset (int workspace, const juce::File& file);
    juce::var changePresetFolder (int workspace, const juce::File& folder);
    juce::var changePresetCategory (int workspace, const juce::var& payload);
    juce::var changePresetFavourite (int workspace, const juce::var& payload);
    juce::var initialisePreset();
    juce::var describeSave (int workspace);
    juce::var savePreset (int workspace, const PresetSaveRequest& request);
    juce::var savePresetTo (int workspace, const juce::File& file);

    // Production workers (WorkflowProduction.cpp): the compatibility verdict
    // or duplicate scan of user presets (no keys: all of them), and a move
    // ("storage.relocate") or reconnection ("storage.recover") of a storage
    // kind.
    juce::var judgePresets (int workspace, const juce::String& command, const juce::StringArray& keys);
    juce::var moveStorage (const juce::String& command, int kind, const juce::File& folder);

    // The current preset's key: the processor's in the Zunor workspace, the
    // current scene's in the Vedazar one.
    juce::String currentPresetKey (int workspace) const;

    //==========================================================================
    ZunorAudioProcessor& processor;
    Options options;

    std::map<juce::int64, juce::var> agentJobResults; // the 8 newest
    bool agentFlag = false;
    bool jobStartedByAgent = false;

    std::array<std::vector<juce::String>, 2> presetKeys; // of the last "preset.list" per workspace
    std::array<std::vector<int>, 2> selections;          // the last index is the focused layer

    std::future<juce::var> job;
    std::atomic<bool> cancelFlag { false };
    std::atomic<float> progress { 0.0f };
    juce::String jobCommand; // of the current or last job
    juce::String statusWord { "idle" };
    juce::var lastResult;
    juce::int64 jobId = 0;
    std::atomic<int> completed { 0 }, total { 0 };
    std::atomic<float> currentRenderProgress { 0.0f };

    std::mutex stageMutex;  // guards stage and takeName
    std::mutex cancelMutex; // orders "task.cancel" against the commit marker
    juce::String stage;
    juce::String takeName;

    Worker publication; // left by a worker for poll

    std::unique_ptr<juce::FileChooser> chooser;
    bool chooserOpen = false;
    std::atomic<bool> cancellable { true };

    // Chooser answers hold a weak copy: expired once this object is gone.
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    std::array<std::shared_ptr<zunor::PresetLibrary>, 2> presetLibraries;
    std::array<std::shared_ptr<zunor::LibraryOrganisation>, 2> organisations;
    std::array<std::shared_ptr<const zunor::FactoryRecipePack>, 2> recipePacks;
    std::array<juce::File, 2> recipePackFolders; // the resolved folder each held pack came from
    std::shared_ptr<zunor::StorageManager> storage;
    std::shared_ptr<zunor::cloud::Client> cloud;

    juce::String startupName;
    juce::String startupFile;
    juce::Result startupNotice = juce::Result::ok();

private:
    void answerChooser (const juce::File& chosen, juce::int64 chooserJobId, const ChooserContinuation& continuation);
    void launchChooser (const juce::String& title, const juce::String& patterns, bool saveMode, bool folderMode,
                        std::function<void (const juce::File&)> answer);
    void readStartupPreference();
    void publishCreatedLayer();

    // Status pieces made from one copy of the workspace's settings.
    std::vector<int> selectedLayersOf (int workspace, const zunor::RenderSettings& settings);
    juce::var timingJsonOf (int workspace, const zunor::RenderSettings& settings) const;

    // The payload's explicit "layers" or "layer": empty optional when neither
    // names layers 0..7 properly; an empty list when both are absent.
    static std::optional<std::vector<int>> namedLayers (const juce::var& payload, bool& absent);

    juce::var route (const juce::var& payload, const juce::String& command, int workspace);
    juce::var routeLayerWork (const juce::var& payload, const juce::String& command, int workspace, bool mainTarget);
    juce::var cancelJob (const juce::String& sentCommand);
    juce::var sceneStatus (const juce::String& sentCommand, int workspace) const;
};
