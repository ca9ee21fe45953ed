#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/AutomationBridge.h"
#include "processor/ProcessorRecords.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
// The member functions live in files by subject: construction and framework
// overrides here, render requests and the worker in ProcessorRenderWorker.cpp,
// authoring and undo in ProcessorAuthoring.cpp, playback preparation and
// publication in ProcessorPlaybackPreparation.cpp, the audio thread in
// ProcessorPlayback.cpp and ProcessorPlaybackRendering.cpp, transport controls
// in ProcessorTransport.cpp.
class ZunorAudioProcessor final : public juce::AudioProcessor,
                                  private juce::Timer,
                                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    using Recipe = zunor::Recipe;
    using RenderedTake = zunor::RenderedTake;
    using ExportFormat = zunor::ExportFormat;
    using PlaybackSnapshot = zunor::PlaybackSnapshot;

    // The one pending render: the sound as it was when the render was asked for.
    struct RenderRequest
    {
        Recipe recipe;
        std::uint64_t generation = 0;
        std::uint64_t automationChangeCount = 0;
        std::shared_ptr<const zunor::PreparedLayers> preparedLayers; // may be reused; may be empty
    };

    // A render that was replaced but may still be playing.
    struct RetiredTake
    {
        RenderedTake take;
        std::int32_t layer = -1;
    };

    // mode = workspace * 2 + source: workspace 0 zunor, 1 Vedazar; source 0
    // MIDI notes, 1 the host transport.
    static constexpr std::int32_t triggerModeCount = 4;

    ZunorAudioProcessor();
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

    // Brings back the user's startup sound; with none, renders the current sound.
    juce::Result restoreStartupSound();

    std::mutex& getStateMutex() const noexcept { return stateMutex; }

    // Authored plus automation changes: moves whenever the sound does.
    std::uint64_t getStateRevision() const noexcept { return authoredChangeCount.load() + automationChangeCount.load(); }
    std::uint64_t getAutomationChangeCount() const noexcept { return automationChangeCount.load(); }
    std::int32_t getSelectedComparisonSlot() const noexcept { return selectedComparisonSlot.load(); }

    // The current Vedazar scene; never empty after construction.
    std::shared_ptr<const zunor::ShepardScene> getShepardScene() const;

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

    // <<< authoring: public

    //==========================================================================
    // Transport controls and playback queries (ProcessorTransport.cpp).
    // >>> transport: public
    // <<< transport: public

private:
    void timerCallback() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    void initialiseShepardScene (const zunor::ShepardSettings& tone);
    void installShepardScene (zunor::ShepardScene scene);
    void prepareFirstShepardRecipe();
    void stopRenderWorker();

    // >>> render worker: private
    void renderLoop();
    // <<< render worker: private

    // >>> authoring: private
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
    // <<< playback preparation: private

    // >>> audio thread: private
    // <<< audio thread: private

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<zunor::AutomationBridge> automationBridge;
    std::shared_ptr<zunor::updates::UpdateService> updateService;
    std::int32_t timerTicks = 0;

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
    // What crosses between the message thread, the render worker and the
    // audio thread. Published words are written by the publisher; in-use
    // words only by the audio thread.

    // The render to play: the preset audition's when one is up, else the
    // current render; and a prepared source preview.
    std::atomic<const zunor::RenderResult*> publishedRender { nullptr };
    std::atomic<const zunor::RenderResult*> publishedPreviewRender { nullptr };
    std::atomic<const zunor::RenderResult*> currentRenderInUse { nullptr };
    std::atomic<const zunor::RenderResult*> previousRenderInUse { nullptr };

    // The zunor playback settings, and the settings of the block in progress
    // and of a playing live render.
    std::atomic<const zunor::RenderSettings*> publishedSettings { nullptr };
    std::atomic<const zunor::RenderSettings*> blockSettingsInUse { nullptr };
    std::atomic<const zunor::RenderSettings*> liveRenderSettingsInUse { nullptr };

    // One-shot flags the audio thread consumes by exchanging them with 0.
    std::atomic<std::uint8_t> renderPublishedFlag { 0 }; // switch, keeping the position where compatible
    std::atomic<std::uint8_t> soundInstalledFlag { 0 };  // switch to a sound installed directly
    std::atomic<std::uint8_t> presetAuditionFlag { 0 };  // restart on the audition with a crossfade
    std::atomic<std::uint8_t> previewPending { 0 };
    std::atomic<std::uint8_t> previewCancelled { 0 };
    std::atomic<std::uint8_t> previewReady { 0 };

    // Playback state the audio thread publishes.
    std::atomic<std::uint8_t> playing { 0 };
    std::atomic<std::uint8_t> waitingForRender { 0 };
    std::atomic<std::uint8_t> previewMode { 0 };
    std::atomic<float> playbackProgress { 0.0f };
    std::atomic<double> effectiveDuration { 0.0 };
    std::atomic<float> effectiveTempo { 120.0f };

    // Transport: at most one command per block (1 play, 2 stop, 3 cue, 5 start
    // and 6 stop the live Vedazar, 7 stop unless a note or the host holds
    // playback), and the positions the commands carry.
    std::atomic<std::int32_t> transportCommand { 0 };
    std::atomic<float> requestedStartFraction { 0.0f };
    std::atomic<float> cuePosition { 0.0f };
    std::atomic<std::uint8_t> playOnCue { 0 };

    // Renders that were replaced but may still be playing; guarded by the
    // state mutex, released by releaseRetiredTakes.
    std::vector<RetiredTake> retiredTakes;

    // A prepared preset audition plays instead of the current render; guarded
    // by the state mutex.
    std::shared_ptr<const zunor::RenderResult> presetAuditionRender;
    std::optional<Recipe> presetAuditionRecipe;

    // Comparison takes A and B: the renders and loudness-matching gains the
    // audio thread applies while level matching is on.
    std::array<std::atomic<const zunor::RenderResult*>, 2> comparisonRenders { nullptr, nullptr };
    std::array<std::atomic<float>, 2> comparisonMatchGains { 1.0f, 1.0f };
    std::atomic<std::uint8_t> comparisonLevelMatch { 0 };

    // The host's tempo (0: none) and time signature, as the last block saw them.
    std::atomic<double> hostTempoBpm { 0.0 };
    std::atomic<std::int32_t> hostBeatsPerBar { 4 };
    std::atomic<std::int32_t> hostBeatUnit { 4 };

    //==========================================================================
    // >>> render worker: members
    std::optional<RenderRequest> renderRequest;
    std::uint64_t requestedGeneration = 0;
    std::uint64_t renderedGeneration = 0;
    std::thread renderWorker;
    bool stopWorker = false;
    std::atomic<bool> cancelFlag { false };
    std::atomic<bool> rendering { false };
    std::atomic<float> renderProgress { 0.0f };
    std::shared_ptr<const zunor::RenderResult> currentRender;
    std::optional<Recipe> currentRecipe;
    // <<< render worker: members

    // >>> authoring: members
    std::optional<RenderedTake> undoBaseline;
    // <<< authoring: members

    // >>> playback preparation: members
    // Copies the audio thread works on; their curves are reserved up front so
    // that copying settings into them never allocates.
    std::array<zunor::RenderSettings, 5> audioThreadSettings;
    // <<< playback preparation: members

    // >>> audio thread: members
    // <<< audio thread: members

    zunor::ShepardEngine shepardEngine;

    // The Vedazar scene the audio thread reads through its published address.
    std::shared_ptr<const zunor::ShepardScene> shepardScene;
    std::atomic<const zunor::ShepardScene*> publishedShepardScene { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunorAudioProcessor)
};
