/*
 * Builds and tears down the processor and answers the host's basic questions about it.
 * Construction fills in the first sound, starts the render worker, then restores a startup sound
 * or asks for a render; destruction cuts the callbacks first and joins the worker last. Parameter
 * changes arrive by two routes, the listener here and the automation bridge, and both raise the
 * same change counter and clear the comparison choice.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "portal/ZunorPortalEditor.h"
#include "portal/ZunorPortalSession.h"
#include "processor/host/HostParameterLayout.h"
#include "processor/render/RenderThread.h"
#include "storage/UpdateService.h"

#include <algorithm>

namespace
{
constexpr std::int32_t initialSourcePalette = 0;
constexpr double initialSourceRate = 48000.0;
constexpr std::uint32_t initialSourceSeed = 7419u;
constexpr std::int32_t initialSourceGeneration = 3;
constexpr int timerIntervalMs = 50;

// The zunor workspace's master parameters; the processor listens to these
// itself, every other parameter reaches the sound through the bridge.
constexpr std::array<const char*, 10> listenedMasterParameters {
    "duration", "pitch", "grain", "density", "texture", "brightness", "motion", "space", "width", "master"
};
} // namespace

ZunorAudioProcessor::ZunorAudioProcessor() : ZunorAudioProcessor (true)
{
}

// The tag's type alone picks this constructor; it leaves the update service null and the timer
// stopped.
ZunorAudioProcessor::ZunorAudioProcessor (WithoutUpdateService) : ZunorAudioProcessor (false)
{
}

// The order in the body matters: the worker reads this object from its own thread, so the source,
// scene and undo baseline are in place before it starts.
ZunorAudioProcessor::ZunorAudioProcessor (bool withServices)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      updateService (withServices ? zunor::updates::sharedUpdateService() : nullptr)
{
    authoredSound.formatManager.registerBasicFormats();

    hostState.automationBridge = std::make_unique<zunor::AutomationBridge> (parameters);
    // The callback captures this, so the destructor clears it before the members it touches are
    // gone.
    hostState.automationBridge->setChangeCallback ([this]
    {
        hostState.automationChangeCount.fetch_add (1);
        // -1 means no slot: after a change the sound is no longer the take that was recalled.
        authoring.selectedComparisonSlot.store (-1);
    });

    // Done before playback can begin, because the audio thread must not allocate when it works
    // with these settings.
    for (auto& settings : player.workingSettings)
        zunor::reserveCurveCapacity (settings);

    authoredSound.zunorSettings.liveSourceVersion = 1;

    // Locks stateMutex itself, so it must be called while the mutex is free.
    initialiseShepardScene (zunor::ShepardSettings {});

    authoredSound.mainSource.audio = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (
        initialSourcePalette, initialSourceRate, initialSourceSeed, initialSourceGeneration));
    authoredSound.mainSource.palette = initialSourcePalette;
    authoredSound.mainSource.seed = initialSourceSeed;
    authoredSound.mainSource.generation = initialSourceGeneration;
    // Copied only once palette, seed and generation are set, so the copy describes the first
    // source in full.
    authoredSound.initialDesignedSource = authoredSound.mainSource;

    for (auto* id : listenedMasterParameters)
        parameters.addParameterListener (id, this);

    {
        // captureRecipe expects the mutex to be held. The baseline has no render yet, hence the
        // null pointer.
        const std::lock_guard lock (stateMutex);
        authoring.undoBaseline = RenderedTake { captureRecipe(), nullptr, "Initial sound" };
    }

    // std::thread reports a thread it cannot start as std::system_error
    // (resource unavailable), which ends construction.
    renderWorker.thread = std::thread ([this] { RenderThread { *this }.renderLoop(); });

    try
    {
        if (isCreatedByWrapper())
            prepareFirstShepardRecipe();

        // Reached without the mutex, which requestRender takes for itself. The standalone program
        // and a processor made without a wrapper both take the second branch.
        if (isRunningAsPlugin())
            restoreStartupSound();
        else
            requestRender (false);
    }
    catch (...)
    {
        // No destructor runs for a half-built processor: the worker must not
        // outlive it.
        for (auto* id : listenedMasterParameters)
            parameters.removeParameterListener (id, this);

        // Must come before the rethrow: destroying a std::thread that is still joinable ends the
        // program through std::terminate.
        stopRenderWorker();
        throw;
    }

    // Started last, so no tick meets a half-built processor; 50 ms gives 20 ticks a second.
    if (withServices)
        startTimer (timerIntervalMs);
}

ZunorAudioProcessor::~ZunorAudioProcessor()
{
    // First, so that no tick runs while the members below are being taken apart.
    stopTimer();

    if (portalSession != nullptr)
    {
        // Moved out before it is destroyed, so portalSession is already null if the session's
        // teardown looks at it.
        auto session = std::move (portalSession);
        session.reset();
    }

    if (hostState.automationBridge != nullptr)
    {
        // Open gestures are ended while the bridge and the parameters still exist, and before the
        // change callback is removed.
        hostState.automationBridge->endAllGestures();
        hostState.automationBridge->setChangeCallback ({});
    }

    for (auto* id : listenedMasterParameters)
        parameters.removeParameterListener (id, this);

    stopRenderWorker();
}

void ZunorAudioProcessor::stopRenderWorker()
{
    {
        // The flag changes under the mutex that the worker's wait uses. Set without it, the change
        // could fall between the worker's test and its sleep, and the wake-up would be lost.
        const std::lock_guard lock (stateMutex);
        renderWorker.stopWorker = true;
        renderWorker.cancelFlag.store (true);
    }

    renderWorker.stateRenderShare.close();

    renderWorker.renderCondition.notify_all();

    // False once the thread has been joined or if it never started, so a second call skips the
    // join.
    if (renderWorker.thread.joinable())
    {
        // Joining from the worker itself would deadlock.
        jassert (renderWorker.thread.get_id() != std::this_thread::get_id());
        renderWorker.thread.join();
    }
}

//==============================================================================
const juce::String ZunorAudioProcessor::getName() const { return "Zunorium"; }

double ZunorAudioProcessor::getTailLengthSeconds() const { return 45.0; }
bool ZunorAudioProcessor::acceptsMidi() const { return true; }
bool ZunorAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* ZunorAudioProcessor::createEditor()
{
    // The caller takes ownership and deletes the editor, as JUCE requires.
    return new ZunorPortalEditor (*this);
}

bool ZunorAudioProcessor::hasEditor() const { return true; }
// JUCE asks for at least one program even where programs are not used, so a single fixed one is
// reported.
int ZunorAudioProcessor::getNumPrograms() { return 1; }
int ZunorAudioProcessor::getCurrentProgram() { return 0; }
void ZunorAudioProcessor::setCurrentProgram (int) {}
const juce::String ZunorAudioProcessor::getProgramName (int) { return "Current zunor"; }
void ZunorAudioProcessor::changeProgramName (int, const juce::String&) {}


bool ZunorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Accepts stereo output with no main input; mono output, or any enabled main input, is
    // refused.
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().isDisabled();
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout ZunorAudioProcessor::createParameterLayout()
{
    return zunor::createHostParameterLayout();
}

ZunorPortalSession& ZunorAudioProcessor::getPortalSession()
{
    // The test and the creation are not locked, so calls belong on the message thread alone.
    if (portalSession == nullptr)
        portalSession = std::make_unique<ZunorPortalSession> (*this);

    return *portalSession;
}

void ZunorAudioProcessor::setTriggerMode (std::int32_t mode)
{
    // With four modes the range is 0 to 3: 7 becomes 3 and -2 becomes 0.
    const auto clamped = std::clamp (mode, 0, triggerModeCount - 1);

    // exchange returns the previous mode, so the host hears of a change only when the stored mode
    // really differs.
    if (hostState.triggerMode.exchange (clamped) != clamped)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void ZunorAudioProcessor::setPresetInfo (juce::String newPresetName, juce::String newPresetKey,
                                         juce::String newLibraryCategory, juce::String newLibraryTags)
{
    authoredSound.presetName = std::move (newPresetName);
    authoredSound.presetKey = std::move (newPresetKey);
    authoredSound.libraryCategory = std::move (newLibraryCategory);
    authoredSound.libraryTags = std::move (newLibraryTags);

    // Captured after the four texts are stored. The mutex must already be held, both for this call
    // and for the recipes changed below.
    const auto current = captureRecipe();

    const auto copyTexts = [this, &current] (Recipe& recipe)
    {
        // A stored recipe of another sound keeps its own name, key, category and tags.
        if (! zunor::recipesMatch (recipe, current))
            return;

        recipe.presetName = authoredSound.presetName;
        recipe.presetKey = authoredSound.presetKey;
        recipe.libraryCategory = authoredSound.libraryCategory;
        recipe.libraryTags = authoredSound.libraryTags;
    };

    // The undo baseline, the current recipe and a waiting request may each be absent; those
    // present are updated in place, without a new render.
    if (authoring.undoBaseline.has_value())
        copyTexts (authoring.undoBaseline->recipe);

    if (renderWorker.currentRecipe.has_value())
        copyTexts (*renderWorker.currentRecipe);

    if (renderWorker.renderRequest.has_value())
        copyTexts (renderWorker.renderRequest->recipe);
}

//==============================================================================
void ZunorAudioProcessor::parameterChanged (const juce::String&, float)
{
    // Counts a change to one of the ten listened parameters; both steps are atomic, so no lock is
    // needed on whichever thread the change arrives.
    hostState.automationChangeCount.fetch_add (1);
    authoring.selectedComparisonSlot.store (-1);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // A host may make the instance on a thread of its own while the plug-in's
    // message thread runs (on Linux the VST3 wrapper runs one of its own).
    // The parameter state starts its timer before it holds its parameters,
    // and the timer reads them on the message thread: keep that thread still
    // until the instance is whole. On the message thread this takes nothing.
    const juce::MessageManagerLock messageThreadHeld;
    return new ZunorAudioProcessor();
}
