#include "processor/ZunorAudioProcessor.h"

#include "engine/render/OfflineRender.h"
#include "processor/scenes/ScenePassage.h"
#include "settings/AutomationCatalog.h"
#include "settings/MacroRoutes.h"
#include "state/RenderSettingsSanitiser.h"
#include "storage/StorageManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace
{
// The worker also drops unheld retired takes on every wake, so it never
// sleeps longer than this.
constexpr auto workerWakeInterval = std::chrono::milliseconds (250);

constexpr std::int32_t synthEngine = 5;

constexpr const char* cancelledBeforeStartText = "Render cancelled; previous successful audio retained.";

juce::String readyStatus (const zunor::RenderResult& render)
{
    return "Ready / " + juce::String (render.lengthSeconds, 1) + " s / "
         + juce::String (render.renderMilliseconds / 1000.0, 2) + " s render";
}

bool hasFrames (const zunor::RenderResult& render) noexcept
{
    return render.mix.getNumChannels() > 0 && render.mix.getNumSamples() > 0;
}

double barLengthSeconds (const zunor::TimingSettings& timing)
{
    return timing.tempoBars * timing.tempoBeatsPerBar * 4.0 / timing.tempoBeatUnit * 60.0 / timing.tempoBpm;
}

// The Init sound: a single plain synth layer, with the designed first source
// kept as its main source.
ZunorAudioProcessor::Recipe makeInitRecipe (const zunor::SourceSlot& mainSource)
{
    ZunorAudioProcessor::Recipe recipe;
    recipe.mainSource = mainSource;

    auto& settings = recipe.settings;
    settings = zunor::RenderSettings {};
    settings.duration = 8.0;
    settings.liveSourceVersion = 1;
    settings.motion = 0.0f;
    settings.space = 0.0f;
    settings.width = 0.0f;
    settings.master = -6.0f;
    settings.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    for (auto& layer : settings.layers)
    {
        layer = zunor::LayerSettings {};
        layer.engine = synthEngine;
        layer.enabled = false;
        layer.space.amount = 0.0f;
        layer.width.amount = 0.0f;
    }

    auto& first = settings.layers[0];
    first.enabled = true;
    first.gain = -6.0f;
    first.synth.waveA = 2;
    first.synth.waveB = 2;
    first.synth.voices = 1;
    first.synth.blend = 0.0f;
    first.synth.detune = 0.0f;
    first.synth.noise = 0.0f;
    first.synth.resonance = 0.0f;
    first.synth.cutoff = 20000.0f;

    recipe.timing = zunor::TimingSettings {};
    recipe.legacySourceBudget = false;
    recipe.presetName = "Init VCO zunor";
    recipe.presetKey = "init:vco";
    return recipe;
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::requestRender (bool playWhenReady)
{
    {
        const std::lock_guard lock (stateMutex);
        recordUndoStep ("Edit sound", true);

        std::uint64_t automationCount = 0;
        auto recipe = captureRecipe (&automationCount);
        publishPlaybackSettings (recipe.settings);

        const auto generation = ++requestedGeneration;
        const auto& playingRender = handOff.presetAuditionRender != nullptr ? handOff.presetAuditionRender : currentRender;
        auto prepared = playingRender != nullptr ? playingRender->preparedLayers : nullptr;

        // The status tells whether the engine can skip preparing the layers.
        const auto* published = handOff.publishedSettings.load();
        auto playback = published != nullptr ? *published : zunor::sanitiseRenderSettings (recipe.settings);
        zunor::applyPerformanceRoutes (playback);
        const auto reusable = prepared != nullptr
                           && prepared->key == zunor::hashLayerPreparation (zunor::layerSourcesOf (recipe), playback);

        // Every older request is called off below: a save waiting for one
        // renders on its own thread at once.
        stateRenderShare.settle (generation - 1);
        stateRenderShare.announce (generation, recipe);
        renderRequest = RenderRequest { std::move (recipe), generation, automationCount, std::move (prepared), {} };

        // A running zunor morph renders as a passage between its two scenes.
        if (const auto& morph = renderRequest->recipe.settings.sceneMorph;
            morph.enabled && sceneRuntime != nullptr && morph.from >= 0 && morph.from < zunor::sceneSlotCount
            && morph.to >= 0 && morph.to < zunor::sceneSlotCount)
            renderRequest->scenePair = sceneRuntime->pairs[0][static_cast<std::size_t> (morph.from)]
                                                          [static_cast<std::size_t> (morph.to)];
        playWhenReadyGeneration = playWhenReady && handOff.playing.load() != 0 && handOff.previewMode.load() == 0 ? generation : 0;
        selectedComparisonSlot.store (-1);
        requestedAutomationChangeCount.store (automationCount);

        cancelFlag.store (true);
        rendering.store (true);
        renderProgress.store (0.0f);
        statusText = reusable ? "Ready to play / updating waveform..." : "Preparing source layers...";
    }

    renderCondition.notify_one();
}

bool ZunorAudioProcessor::cancelRender (std::uint64_t generation)
{
    const std::lock_guard lock (stateMutex);

    if (generation != requestedGeneration || ! rendering.load())
        return false;

    cancelFlag.store (true);
    renderRequest.reset();
    stateRenderShare.settle (generation);

    if (generationInProgress == 0)
    {
        rendering.store (false);
        statusText = cancelledBeforeStartText;
    }

    return true;
}

juce::var ZunorAudioProcessor::getRenderStatus() const
{
    const std::lock_guard lock (stateMutex);

    auto* status = new juce::DynamicObject();
    status->setProperty ("requested_generation", juce::String (static_cast<juce::uint64> (requestedGeneration)));
    status->setProperty ("rendered_generation", juce::String (static_cast<juce::uint64> (renderedGeneration)));
    status->setProperty ("worker_active", generationInProgress != 0);
    status->setProperty ("rendering", rendering.load());
    status->setProperty ("progress", renderProgress.load());
    status->setProperty ("status", statusText);
    status->setProperty ("state_revision", juce::String (static_cast<juce::uint64> (getStateRevision())));
    return juce::var (status);
}

juce::String ZunorAudioProcessor::getStatusText() const
{
    const std::lock_guard lock (stateMutex);

    if (handOff.previewPending.load() != 0)
        return "Preparing source preview...";

    if (handOff.waitingForRender.load() != 0)
        return "Preparing sound / playback trigger queued...";

    if (timing.tempoEnabled)
    {
        const auto length = barLengthSeconds (timing);

        if (length > 120.0)
            return statusText + " / Length limited to 120 s.";

        if (length < 1.0)
            return statusText + " / Length limited to 1 s.";
    }

    return statusText;
}

std::shared_ptr<const zunor::RenderResult> ZunorAudioProcessor::getLatestRender() const
{
    const std::lock_guard lock (stateMutex);
    return currentRender;
}

//==============================================================================
void ZunorAudioProcessor::renderLoop()
{
    // Held by this thread alone: the prepared layers of its last render.
    std::shared_ptr<const zunor::PreparedLayers> lastPrepared;

    for (;;)
    {
        std::optional<RenderRequest> job;
        std::optional<SourcePreviewRequest> preview;

        {
            std::unique_lock lock (stateMutex);
            renderCondition.wait_for (lock, workerWakeInterval, [this]
            {
                return stopWorker || renderRequest.has_value() || previewRequest.has_value();
            });
            releaseRetiredTakes();

            if (stopWorker)
                return;

            // A preview is short and asked for to be heard now, so it goes first.
            preview = std::exchange (previewRequest, std::nullopt);

            if (! preview.has_value())
                job = takeRenderRequest();
        }

        if (preview.has_value())
        {
            auto prepared = prepareSourcePreview (*preview);
            const std::lock_guard lock (stateMutex);

            if (stopWorker)
                return;

            publishSourcePreview (*preview, std::move (prepared));
            continue;
        }

        if (! job.has_value())
            continue;

        auto result = renderRequestedSound (*job, lastPrepared);
        stateRenderShare.post (job->generation, result);

        if (result->preparedLayers != nullptr)
            lastPrepared = result->preparedLayers;

        bool published = false;

        {
            const std::lock_guard lock (stateMutex);

            // The processor is going away: whatever came back is discarded.
            if (stopWorker)
                return;

            published = publishRender (*job, result);
        }

        if (published)
            cachePublishedRender (*result);
    }
}

std::optional<ZunorAudioProcessor::RenderRequest> ZunorAudioProcessor::takeRenderRequest()
{
    if (! renderRequest.has_value())
        return std::nullopt;

    std::optional<RenderRequest> job (std::move (renderRequest));
    renderRequest.reset();
    generationInProgress = job->generation;
    cancelFlag.store (false);
    return job;
}

std::shared_ptr<const zunor::RenderResult> ZunorAudioProcessor::renderRequestedSound (
    const RenderRequest& request, const std::shared_ptr<const zunor::PreparedLayers>& lastPrepared)
{
    auto result = std::make_shared<zunor::RenderResult>();
    const auto& recipe = request.recipe;

    if (recipe.mainSource.audio == nullptr && request.scenePair == nullptr)
    {
        result->message = "No source audio is loaded.";
        return result;
    }

    const auto generation = request.generation;
    const std::function<void (float)> progress = [this, generation] (float value)
    {
        const std::lock_guard lock (stateMutex);

        // A newer request owns the progress value.
        if (requestedGeneration == generation && std::isfinite (value))
            renderProgress.store (std::clamp (value, 0.0f, 1.0f));
    };

    try
    {
        if (request.scenePair != nullptr)
            *result = zunor::renderScenePassage (*request.scenePair, false, recipe.settings.sceneMorph,
                                                 recipe.settings.duration, recipe.settings.sampleRate, &cancelFlag,
                                                 progress, false, 0.0);
        else
            *result = zunor::render (zunor::layerSourcesOf (recipe), recipe.settings, &cancelFlag, progress,
                                     request.preparedLayers != nullptr ? request.preparedLayers : lastPrepared);
    }
    catch (const std::exception& error)
    {
        *result = zunor::RenderResult {};
        result->message = "Render failed: " + juce::String (error.what());
    }
    catch (...)
    {
        *result = zunor::RenderResult {};
        result->message = "Render failed unexpectedly.";
    }

    return result;
}

bool ZunorAudioProcessor::publishRender (const RenderRequest& request, std::shared_ptr<const zunor::RenderResult> result)
{
    generationInProgress = 0;

    if (request.generation != requestedGeneration)
    {
        // A cancellation that left nothing to render ends the rendering state.
        if (! renderRequest.has_value() && cancelFlag.load() && rendering.load())
        {
            rendering.store (false);
            statusText = cancelledBeforeStartText;
        }

        return false;
    }

    rendering.store (false);

    if (result == nullptr || result->cancelled || result->message.isNotEmpty() || ! hasFrames (*result))
    {
        statusText = result != nullptr && result->message.isNotEmpty() ? result->message : juce::String ("Render cancelled.");

        if (currentRender != nullptr)
            statusText << " Previous audio kept.";

        return false;
    }

    auto oldRender = std::exchange (currentRender, std::move (result));
    auto oldRecipe = std::exchange (currentRecipe, request.recipe);
    currentAutomationChangeCount = request.automationChangeCount;
    renderedGeneration = request.generation;
    handOff.publishedRender.store (currentRender.get());

    if (handOff.presetAuditionRender != nullptr)
    {
        retireTake (handOff.presetAuditionRecipe.value_or (*currentRecipe), std::exchange (handOff.presetAuditionRender, nullptr),
                    "Prepared preset audition", -1);
        handOff.presetAuditionRecipe.reset();
    }

    if (oldRender != nullptr && ! isRetired (oldRender.get()))
        retireTake (oldRecipe.value_or (*currentRecipe), std::move (oldRender), "Previous take", -1);

    releaseRetiredTakes();
    adoptBaselineRender();

    renderProgress.store (1.0f);

    if (request.generation == playWhenReadyGeneration)
        handOff.renderPublishedFlag.store (1);

    statusText = readyStatus (*currentRender);
    return true;
}

void ZunorAudioProcessor::cachePublishedRender (const zunor::RenderResult& result)
{
    // A raised flag means a newer request or the destructor: the render is no
    // longer worth keeping. With the cache switched off nothing is written and
    // the status stays.
    if (cancelFlag.load())
        return;

    zunor::StorageManager storage ({});

    if (! storage.isCacheEnabled())
        return;

    const auto written = storage.writeRenderCache (previewCacheName, result, &cancelFlag, {});
    const std::lock_guard lock (stateMutex);

    // Once the flag is raised the status is the newer request's.
    if (! cancelFlag.load())
    {
        renderCacheStatus = written.wasOk() ? juce::String ("Processed preview cached") : written.getErrorMessage();
        statusText = renderCacheStatus;
    }
}

juce::String ZunorAudioProcessor::getRenderCacheStatus() const
{
    const std::lock_guard lock (stateMutex);
    return renderCacheStatus;
}

void ZunorAudioProcessor::retireTake (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render,
                                      const juce::String& label, std::int32_t layer)
{
    handOff.retiredTakes.push_back (RetiredTake { RenderedTake { std::move (recipe), std::move (render), label }, layer });
}

bool ZunorAudioProcessor::isRetired (const zunor::RenderResult* render) const noexcept
{
    return std::any_of (handOff.retiredTakes.begin(), handOff.retiredTakes.end(),
                        [render] (const RetiredTake& retired) { return retired.take.render.get() == render; });
}

//==============================================================================
juce::Result ZunorAudioProcessor::initialiseZunor (const std::atomic<bool>* cancel, std::atomic<float>* progress)
{
    Recipe before;
    zunor::SourceSlot initSource;

    {
        const std::lock_guard lock (stateMutex);
        before = captureRecipe();
        initSource = initialDesignedSource;
    }

    auto init = makeInitRecipe (initSource);

    const std::function<void (float)> reportProgress = [progress] (float value)
    {
        if (progress != nullptr)
            progress->store (value);
    };

    zunor::RenderResult result;

    try
    {
        result = zunor::render (zunor::LayerSourcePointers {}, init.settings, cancel, reportProgress, {});
    }
    catch (const std::exception& error)
    {
        result = zunor::RenderResult {};
        result.message = "Render failed: " + juce::String (error.what());
    }
    catch (...)
    {
        result = zunor::RenderResult {};
        result.message = "Render failed unexpectedly.";
    }

    const auto cancelled = result.cancelled || (cancel != nullptr && cancel->load());

    if (cancelled || result.message.isNotEmpty() || result.preparedLayers == nullptr)
        return juce::Result::fail (result.message.isNotEmpty() ? result.message
                                                               : juce::String ("Init cancelled. Previous sound kept."));

    {
        const std::lock_guard lock (stateMutex);

        if (! zunor::recipesMatch (captureRecipe(), before))
            return juce::Result::fail ("The sound changed while preparing Init. Your newer sound was kept.");

        init.settings = zunor::sanitiseRenderSettings (init.settings);
        storeAuthoredSound (init);

        automationBridge->captureSettings (zunorSettings, zunor::zunorWorkspace, nullptr, gestureOpen);
        automationChangeCount.fetch_add (1);
        selectedComparisonSlot.store (-1);

        // Playback goes back to the start and stops; a source preview ends.
        handOff.requestedStartFraction.store (0.0f);
        handOff.cuePosition.store (0.0f);
        handOff.previewCancelled.store (1);
        handOff.previewPending.store (0);
        handOff.previewReady.store (0);
        handOff.transportCommand.store (stopCommand);

        recordUndoStep ("Init VCO zunor", false);
        installCurrentSound (captureRecipe(), std::make_shared<const zunor::RenderResult> (std::move (result)));
    }

    if (progress != nullptr)
        progress->store (1.0f);

    return juce::Result::ok();
}
