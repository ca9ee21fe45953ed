#pragma once

#include "portal/ZunorPortalPerformanceCommands.h"
#include "settings/Curves.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class PortalWorkspaceCopy;
class ZunorAudioProcessor;
struct PortalDroppedAudio;

namespace zunor
{
struct RenderResult;
struct SourceAudio;
} // namespace zunor

// The processor-owned session between the web editor, the workflow commands
// and the performance commands. Created on first use, destroyed with the
// processor before its render worker stops; editors come and go while it
// stays with the sound. It routes every page command the editor does not
// handle itself, turns each drag of a control into one undo step and one host
// gesture, moves the Character dials and builds the state and telemetry
// documents. Message thread only; it takes no lock of its own.
//
// The members live in files by subject: routing, the small commands and the
// gesture bookkeeping here, the edit commands with phases in
// PortalSessionEdits.cpp, the Character dials in PortalSessionCharacter.cpp,
// the state document in PortalSessionState.cpp and the telemetry document in
// PortalSessionTelemetry.cpp.
class ZunorPortalSession final
{
public:
    // Installed by the standalone program only, which clears them at shutdown:
    // the device settings (true opens its dialog; the answer carries
    // "midiInputs") and a running local agent service's command answers.
    std::function<juce::var (bool)> deviceSettingsHook;
    std::function<juce::var (const juce::var&)> agentHook;

    explicit ZunorPortalSession (ZunorAudioProcessor& processor);
    ~ZunorPortalSession();

    ZunorPortalSession (const ZunorPortalSession&) = delete;
    ZunorPortalSession& operator= (const ZunorPortalSession&) = delete;

    ZunorPortalWorkflowCommands& getWorkflowCommands() noexcept { return workflow; }
    ZunorPortalPerformanceCommands& getPerformanceCommands() noexcept { return performance; }

    // One page command that the editor does not handle itself. The session's
    // own answers are the envelope {command, id, ok, message, data}; the
    // workflow commands, the performance commands and the agent answer with
    // envelopes of their own.
    juce::var handleCommand (const juce::var& payload);

    // A drop whose target was checked when it began, imported by the
    // "source.import" job, which holds the drop until it ends.
    juce::var importDroppedAudio (std::shared_ptr<PortalDroppedAudio> drop);

    // A file given to the layer the workflow status focuses (at least layer
    // 0) of the current workspace, as the "source.import" job does it.
    juce::var importFileToFocusedLayer (const juce::File& file);

    // Whether the workflow job of the current workspace is running or waiting
    // for a chooser; the standalone program's quit waits on it.
    bool isWorkflowBusy();

    // The local agent service's worker, run as the one job of the command set.
    juce::var runAgentWorkflow (const juce::String& command,
                                std::function<juce::var (ZunorPortalWorkflowCommands::AgentWorkerContext)> worker,
                                bool cancellable);

    // A gesture groups the steps of one drag. Beginning an open key does
    // nothing; otherwise it remembers the workspace's eight manual-override
    // masks, opens an edit batch of that workspace and, for a host parameter
    // id, remembers the value and starts the host gesture. Ending closes what
    // beginning opened and forgets what it remembered; an unknown key does
    // nothing. Keys are parameter ids or the session's own, starting with "@".
    void beginGesture (const juce::String& key, bool vedazar);
    void endGesture (const juce::String& key);

    // Whether a page gesture is open, which holds back the periodic state.
    bool hasOpenGesture() const noexcept { return ! openGestures.empty(); }

    // An editor is going away: every open gesture ends, open Character drags
    // are dropped where they stand, and its file drags leave with it.
    void editorClosed();

    // The state document of a workspace (0, 1, or -1 for the current one),
    // with the parameter metadata only when asked for. Changes nothing.
    juce::var stateJson (bool includeMetadata, int workspace);

    // The telemetry document of the current workspace. Waveform summaries of
    // the render and of the layer sources are made once per render or source
    // object and reused afterwards.
    juce::var telemetryJson();

    // How many waveform summaries the telemetry has made so far, which tests
    // and benchmarks use to see that cached summaries are reused.
    std::uint64_t getWaveformSummaryCount() const noexcept { return waveformSummaryCount; }

    // The answer to a command nothing binds, which changes nothing.
    static juce::var pendingBindingAnswer (const juce::var& payload);

    // The session's own commands, as the state document lists them.
    static juce::StringArray ownCommands();

private:
    struct GestureRecord
    {
        bool vedazar = false;
        std::optional<float> startValue; // a host parameter's, in its own units
        std::optional<zunor::CurvePoints> curve;
        std::optional<bool> linked;
        std::optional<zunor::VolumeEnvelope> volume;
        std::optional<std::array<std::uint32_t, 8>> manualMasks;
    };

    struct CharacterTarget
    {
        float start = 0.0f;
        float factor = 1.0f;
    };

    struct CharacterGesture
    {
        bool vedazar = false;
        float start = 0.0f;
        std::map<juce::String, CharacterTarget> targets; // by host parameter id
    };

    bool resolveVedazar (const juce::var& payload) const;
    bool currentIsVedazar() const noexcept;
    void endAllGestures();
    void putBackManualMasks (bool vedazar, const std::array<std::uint32_t, 8>& masks);

    juce::Result switchWorkspace (const juce::var& payload);
    juce::Result setTrigger (const juce::var& payload);
    juce::Result play (const juce::var& payload);
    juce::Result seek (const juce::var& payload);
    juce::Result stepHistory (const juce::var& payload, bool redo);

    // PortalSessionEdits.cpp
    juce::Result editCurve (const juce::var& payload);
    juce::Result linkCurve (const juce::var& payload);
    juce::Result editVolume (const juce::var& payload);
    juce::Result editParameter (const juce::var& payload);
    juce::Result tuneGroup (const juce::var& payload);

    // PortalSessionCharacter.cpp
    juce::Result moveCharacter (const juce::var& payload);
    void openCharacterGesture (CharacterGesture& gesture, PortalWorkspaceCopy& copy, const juce::String& key,
                               const juce::String& gestureKey);

    // PortalSessionTelemetry.cpp
    void refreshRenderCache (const std::shared_ptr<const zunor::RenderResult>& render);
    const juce::var& sourceWaveformsOf (int layer, std::shared_ptr<const zunor::SourceAudio> source);

    ZunorAudioProcessor& processor;
    ZunorPortalWorkflowCommands workflow;
    ZunorPortalPerformanceCommands performance;

    std::set<juce::String> openGestures;
    std::map<juce::String, GestureRecord> gestureRecords;
    std::map<juce::String, CharacterGesture> characterGestures;
    std::array<float, 8> groupTuneStart {};

    // The telemetry caches.
    std::weak_ptr<const zunor::RenderResult> displayedRender;
    bool renderDisplayed = false; // whether displayedRender was given a render
    std::array<float, 512> renderEnvelope {};
    juce::var renderWaveforms;
    std::array<std::shared_ptr<const zunor::SourceAudio>, 8> summarisedSources {};
    std::array<juce::var, 8> sourceWaveforms {};
    std::uint64_t lastScopeFrames = 0;
    std::uint64_t waveformSummaryCount = 0;
};
