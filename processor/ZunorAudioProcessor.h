#pragma once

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

    // The authored zunor sound as a recipe. The caller holds the state mutex.
    Recipe captureRecipe() const;

    // Posts a render of the current sound; never with the state mutex held.
    void requestRender (bool playWhenReady);

    // Brings back the user's startup sound; with none, renders the current sound.
    juce::Result restoreStartupSound();

    std::mutex& getStateMutex() noexcept { return stateMutex; }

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

private:
    void timerCallback() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    void initialiseShepardScene (const zunor::ShepardSettings& tone);
    void installShepardScene (zunor::ShepardScene scene);
    void prepareFirstShepardRecipe();
    void renderLoop();
    void stopRenderWorker();

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<zunor::AutomationBridge> automationBridge;
    std::shared_ptr<zunor::updates::UpdateService> updateService;
    std::int32_t timerTicks = 0;

    mutable std::mutex stateMutex;
    std::condition_variable renderCondition;

    // The authored zunor sound.
    zunor::RenderSettings zunorSettings;
    zunor::SourceSlot mainSource;
    zunor::SourceSlot initialDesignedSource;
    zunor::LayerSourceSlots layerSources;
    bool legacySourceBudget = false;
    zunor::TimingSettings timing;
    ExportFormat exportFormat;
    juce::String presetName, presetKey, libraryCategory, libraryTags;

    std::optional<RenderedTake> undoBaseline;
    juce::String statusText { "Preparing first zunor..." };

    // The render worker.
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

    std::atomic<std::int32_t> selectedComparisonSlot { -1 };

    // Copies the audio thread works on; their curves are reserved up front so
    // that copying settings into them never allocates.
    std::array<zunor::RenderSettings, 5> audioThreadSettings;

    std::atomic<std::int32_t> triggerMode { 0 };

    std::unique_ptr<ZunorPortalSession> portalSession;

    std::atomic<std::uint64_t> authoredChangeCount { 1 };
    std::atomic<std::uint64_t> automationChangeCount { 0 };

    juce::AudioFormatManager formatManager;

    zunor::ShepardEngine shepardEngine;

    // The Vedazar scene the audio thread reads through its published address.
    std::shared_ptr<const zunor::ShepardScene> shepardScene;
    std::atomic<const zunor::ShepardScene*> publishedShepardScene { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunorAudioProcessor)
};
