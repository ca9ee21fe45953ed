/*
 * Turns edits of the authored sound into finished renders on a background worker and swaps each
 * good result in for playback. A request is queued under stateMutex with a new generation number;
 * the worker takes it, renders with the mutex released, then takes the mutex again and publishes
 * the result only if that generation is still the newest. Raising cancelFlag tells the running
 * render to give up, and taking the next request clears it. Replaced renders move to a list of
 * retired takes that the worker clears out on its wakes. The Init sound takes a separate path: it
 * renders on the caller's own thread and is installed only if the sound did not change meanwhile.
 */
#include "processor/render/RenderThread.h"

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

// Shared by cancelRender and publishRender, since either may be the one that ends the rendering
// state after a cancellation.
constexpr const char* cancelledBeforeStartText = "Render cancelled; previous successful audio retained.";

// Gives the length to one decimal and the render time, converted from milliseconds, to two: 8
// seconds rendered in 1234 ms reads "Ready / 8.0 s / 1.23 s render".
juce::String readyStatus (const zunor::RenderResult& render)
{
    return "Ready / " + juce::String (render.lengthSeconds, 1) + " s / "
         + juce::String (render.renderMilliseconds / 1000.0, 2) + " s render";
}

// A render can come back without a message and still hold no audio; publishRender uses this to
// count such a result as a failure.
bool hasFrames (const zunor::RenderResult& render) noexcept
{
    return render.mix.getNumChannels() > 0 && render.mix.getNumSamples() > 0;
}

// Counts the beats, scales them to quarter notes and multiplies by the seconds per quarter. Two
// bars of 3/8 at 90 BPM give 2 * 3 * 4 / 8 = 3 quarters, and 3 * 60 / 90 = 2 seconds. The result
// is not limited here; getStatusText compares it with the 1 and 120 second limits.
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

    // Every layer is reset and switched off first, so the block below only has to turn on the
    // first one. The others already carry the synth engine should they be enabled later.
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
        // The undo step is recorded before the recipe is captured, and both happen under the same
        // lock, so no other holder of the mutex can change the sound between them.
        recordUndoStep ("Edit sound", true);

        // Read together with the recipe, so the count says which automation changes this render
        // includes. It travels with the request and becomes currentAutomationChangeCount on
        // publishing.
        std::uint64_t automationCount = 0;
        auto recipe = captureRecipe (&automationCount);
        publishPlaybackSettings (recipe.settings);

        const auto generation = ++renderWorker.requestedGeneration;
        // While a preset is being auditioned its render takes precedence over currentRender, so
        // the layers offered for reuse belong to what is playing.
        const auto& playingRender = handOff.presetAuditionRender != nullptr ? handOff.presetAuditionRender
                                                                            : renderWorker.currentRender;
        auto prepared = playingRender != nullptr ? playingRender->preparedLayers : nullptr;

        // The status tells whether the engine can skip preparing the layers.
        const auto* published = handOff.publishedSettings.load();
        // Falls back to the recipe's own settings when nothing has been published yet. The
        // performance routes are applied to this local copy only, so the recipe that gets rendered
        // does not contain them.
        auto playback = published != nullptr ? *published : zunor::sanitiseRenderSettings (recipe.settings);
        zunor::applyPerformanceRoutes (playback);
        // Decides nothing but the status text below. The prepared layers go along with the request
        // even when the keys differ.
        const auto reusable = prepared != nullptr
                           && prepared->key == zunor::hashLayerPreparation (zunor::layerSourcesOf (recipe), playback);

        // Every older request is called off below: a save waiting for one
        // renders on its own thread at once.
        renderWorker.stateRenderShare.settle (generation - 1);
        // Announcing and the reuse check above both read the recipe, so they must come before it
        // is moved into the request.
        renderWorker.stateRenderShare.announce (generation, recipe);
        // Overwrites any request still waiting, so at most one is queued and the newest wins.
        // scenePair starts empty and is filled below only when a morph is on, scenes exist and
        // both slot numbers are in range, because they serve as array indexes.
        renderWorker.renderRequest =
            RenderRequest { std::move (recipe), generation, automationCount, std::move (prepared), {} };

        // A running zunor morph renders as a passage between its two scenes.
        if (const auto& morph = renderWorker.renderRequest->recipe.settings.sceneMorph;
            morph.enabled && morphState.sceneRuntime != nullptr && morph.from >= 0 && morph.from < zunor::sceneSlotCount
            && morph.to >= 0 && morph.to < zunor::sceneSlotCount)
            renderWorker.renderRequest->scenePair
                = morphState.sceneRuntime->pairs[0][static_cast<std::size_t> (morph.from)]
                                                   [static_cast<std::size_t> (morph.to)];
        // Remembers which generation may start playback once published. It is 0 when the caller
        // did not ask for it, nothing is playing or a preview mode is on.
        renderWorker.playWhenReadyGeneration =
            playWhenReady && handOff.playing.load() != 0 && handOff.previewMode.load() == 0 ? generation : 0;
        authoring.selectedComparisonSlot.store (-1);
        renderWorker.requestedAutomationChangeCount.store (automationCount);

        // Stops a render of an older generation that is still running. The new request is not
        // harmed, because takeRenderRequest lowers the flag when it picks the request up.
        renderWorker.cancelFlag.store (true);
        renderWorker.rendering.store (true);
        renderWorker.renderProgress.store (0.0f);
        renderWorker.statusText = reusable ? "Ready to play / updating waveform..." : "Preparing source layers...";
    }

    // Notified after the lock is released, so the woken worker does not run straight into a mutex
    // that is still held.
    renderWorker.renderCondition.notify_one();
}

// Returns false when the generation is not the newest or nothing is rendering, so a late cancel
// cannot hit a newer request. True means the cancel was accepted, not that the worker has already
// stopped.
bool ZunorAudioProcessor::cancelRender (std::uint64_t generation)
{
    const std::lock_guard lock (stateMutex);

    if (generation != renderWorker.requestedGeneration || ! renderWorker.rendering.load())
        return false;

    renderWorker.cancelFlag.store (true);
    renderWorker.renderRequest.reset();
    renderWorker.stateRenderShare.settle (generation);

    // With no job in progress the worker will not report back, so the rendering state has to end
    // here. Otherwise it stays on until the job returns and publishRender ends it.
    if (renderWorker.generationInProgress == 0)
    {
        renderWorker.rendering.store (false);
        renderWorker.statusText = cancelledBeforeStartText;
    }

    return true;
}

juce::var ZunorAudioProcessor::getRenderStatus() const
{
    const std::lock_guard lock (stateMutex);

    // The var returned at the end takes a reference to this object and so owns it; no delete is
    // needed. The 64-bit counters go out as text because a juce::var has no unsigned 64-bit type.
    auto* status = new juce::DynamicObject();
    status->setProperty ("requested_generation",
                         juce::String (static_cast<juce::uint64> (renderWorker.requestedGeneration)));
    status->setProperty ("rendered_generation",
                         juce::String (static_cast<juce::uint64> (renderWorker.renderedGeneration)));
    status->setProperty ("worker_active", renderWorker.generationInProgress != 0);
    status->setProperty ("rendering", renderWorker.rendering.load());
    status->setProperty ("progress", renderWorker.renderProgress.load());
    status->setProperty ("status", renderWorker.statusText);
    status->setProperty ("state_revision", juce::String (static_cast<juce::uint64> (getStateRevision())));
    return juce::var (status);
}

juce::String ZunorAudioProcessor::getStatusText() const
{
    const std::lock_guard lock (stateMutex);

    // A pending source preview hides a queued playback trigger, and both hide the render status.
    if (handOff.previewPending.load() != 0)
        return "Preparing source preview...";

    if (handOff.waitingForRender.load() != 0)
        return "Preparing sound / playback trigger queued...";

    // Adds a note when the tempo asks for a length outside 1 to 120 seconds. 64 bars of 4/4 at 120
    // BPM come to 128 seconds and get the upper note; one bar at 300 BPM is 0.8 seconds and gets
    // the lower one.
    if (authoredSound.timing.tempoEnabled)
    {
        const auto length = barLengthSeconds (authoredSound.timing);

        if (length > 120.0)
            return renderWorker.statusText + " / Length limited to 120 s.";

        if (length < 1.0)
            return renderWorker.statusText + " / Length limited to 1 s.";
    }

    return renderWorker.statusText;
}

std::shared_ptr<const zunor::RenderResult> ZunorAudioProcessor::getLatestRender() const
{
    // The returned shared pointer keeps the render alive for the caller even if the worker
    // publishes another one right after.
    const std::lock_guard lock (stateMutex);
    return renderWorker.currentRender;
}

//==============================================================================
void ZunorAudioProcessor::RenderThread::renderLoop()
{
    // Held by this thread alone: the prepared layers of its last render.
    std::shared_ptr<const zunor::PreparedLayers> lastPrepared;

    // Each pass handles at most one piece of work: a preview or a render. Choosing and publishing
    // happen under stateMutex, while preparing and rendering do not, so other threads can queue,
    // cancel or read the status meanwhile.
    for (;;)
    {
        std::optional<RenderRequest> job;
        std::optional<SourcePreviewRequest> preview;

        {
            std::unique_lock lock (stateMutex);
            // The condition is tested before sleeping, so a request queued while the worker was
            // busy is picked up without another notification. A timeout falls through with neither
            // a preview nor a job, and the pass ends after the retired takes are released.
            renderWorker.renderCondition.wait_for (lock, workerWakeInterval, [this]
            {
                return renderWorker.stopWorker || renderWorker.renderRequest.has_value()
                    || previewState.previewRequest.has_value();
            });
            processor.releaseRetiredTakes();

            if (renderWorker.stopWorker)
                return;

            // A preview is short and asked for to be heard now, so it goes first.
            preview = std::exchange (previewState.previewRequest, std::nullopt);

            // When a preview was taken the render request stays queued, and the next pass finds it
            // at once.
            if (! preview.has_value())
                job = takeRenderRequest();
        }

        if (preview.has_value())
        {
            auto prepared = prepareSourcePreview (*preview);
            const std::lock_guard lock (stateMutex);

            // The stop flag may have been raised while the preview was being prepared, so it is
            // checked again under the lock before anything is published.
            if (renderWorker.stopWorker)
                return;

            publishSourcePreview (*preview, std::move (prepared));
            continue;
        }

        if (! job.has_value())
            continue;

        auto result = renderRequestedSound (*job, lastPrepared);
        // Posted ahead of the generation check, so failed, cancelled and superseded results reach
        // the share as well.
        renderWorker.stateRenderShare.post (job->generation, result);

        // A result without prepared layers, such as a failed one, leaves the earlier ones in place
        // for the next render. A superseded result still counts, because its layers may fit the
        // next request.
        if (result->preparedLayers != nullptr)
            lastPrepared = result->preparedLayers;

        bool published = false;

        {
            const std::lock_guard lock (stateMutex);

            // The processor is going away: whatever came back is discarded.
            if (renderWorker.stopWorker)
                return;

            published = publishRender (*job, result);
        }

        // Caching runs outside the lock; the local result pointer keeps the render alive even if
        // it is replaced meanwhile.
        if (published)
            cachePublishedRender (*result);
    }
}

// Must be called with stateMutex held, so that emptying the queue, marking the job as in progress
// and lowering the flag look like one step to requestRender and cancelRender.
std::optional<zunor::RenderRequest> ZunorAudioProcessor::RenderThread::takeRenderRequest()
{
    if (! renderWorker.renderRequest.has_value())
        return std::nullopt;

    std::optional<RenderRequest> job (std::move (renderWorker.renderRequest));
    // A moved-from optional still counts as holding a value; without this reset the worker would
    // take the emptied request again on its next pass.
    renderWorker.renderRequest.reset();
    renderWorker.generationInProgress = job->generation;
    // The flag is still up from requestRender, which raised it to stop older work, and would
    // cancel this job at its start. A cancel that comes after the lock is released raises it again
    // and reaches this job.
    renderWorker.cancelFlag.store (false);
    return job;
}

// Called without the lock and never returns null. Failures come back as a message in the result,
// which publishRender shows as the status.
std::shared_ptr<const zunor::RenderResult> ZunorAudioProcessor::RenderThread::renderRequestedSound (
    const RenderRequest& request, const std::shared_ptr<const zunor::PreparedLayers>& lastPrepared)
{
    auto result = std::make_shared<zunor::RenderResult>();
    const auto& recipe = request.recipe;

    // A scene passage renders from its scene pair, so only an ordinary render needs the main
    // source audio.
    if (recipe.mainSource.audio == nullptr && request.scenePair == nullptr)
    {
        result->message = "No source audio is loaded.";
        return result;
    }

    const auto generation = request.generation;
    // Non-finite values are dropped first because std::clamp would pass a NaN straight through. A
    // value of 1.2 is stored as 1.0.
    const std::function<void (float)> progress = [this, generation] (float value)
    {
        const std::lock_guard lock (stateMutex);

        // A newer request owns the progress value.
        if (renderWorker.requestedGeneration == generation && std::isfinite (value))
            renderWorker.renderProgress.store (std::clamp (value, 0.0f, 1.0f));
    };

    // An exception leaving the worker's thread would end the process. The handlers also replace
    // the result with a fresh one, so no half-filled render remains beside the message.
    try
    {
        // Only the ordinary render takes prepared layers: those sent with the request come first,
        // and the worker's own last ones fill in when the request has none.
        if (request.scenePair != nullptr)
            *result = zunor::renderScenePassage (*request.scenePair, false, recipe.settings.sceneMorph,
                                                 recipe.settings.duration, recipe.settings.sampleRate,
                                                 &renderWorker.cancelFlag, progress, false, 0.0);
        else
            *result = zunor::render (zunor::layerSourcesOf (recipe), recipe.settings, &renderWorker.cancelFlag,
                                     progress, request.preparedLayers != nullptr ? request.preparedLayers
                                                                                 : lastPrepared);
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

// Must be called with stateMutex held. Returns true only if the result became the current render;
// on every other path currentRender and its recipe stay as they were.
bool ZunorAudioProcessor::RenderThread::publishRender (const RenderRequest& request,
                                                       std::shared_ptr<const zunor::RenderResult> result)
{
    renderWorker.generationInProgress = 0;

    // Say 5 is running when 6 is queued and then cancelled: the queue is empty, the flag is up and
    // rendering is still on, so the return of 5 has to end that state. If 6 were still queued, the
    // state would belong to it and stay untouched.
    if (request.generation != renderWorker.requestedGeneration)
    {
        // A cancellation that left nothing to render ends the rendering state.
        if (! renderWorker.renderRequest.has_value() && renderWorker.cancelFlag.load() && renderWorker.rendering.load())
        {
            renderWorker.rendering.store (false);
            renderWorker.statusText = cancelledBeforeStartText;
        }

        return false;
    }

    renderWorker.rendering.store (false);

    if (result == nullptr || result->cancelled || result->message.isNotEmpty() || ! hasFrames (*result))
    {
        renderWorker.statusText = result != nullptr && result->message.isNotEmpty()
                                      ? result->message
                                      : juce::String ("Render cancelled.");

        if (renderWorker.currentRender != nullptr)
            renderWorker.statusText << " Previous audio kept.";

        return false;
    }

    // The old render is held in a local until it is retired below. Dropping it here could free
    // audio that playback still reaches through the raw pointer.
    auto oldRender = std::exchange (renderWorker.currentRender, std::move (result));
    auto oldRecipe = std::exchange (renderWorker.currentRecipe, request.recipe);
    renderWorker.currentAutomationChangeCount = request.automationChangeCount;
    renderWorker.renderedGeneration = request.generation;
    // This raw pointer owns nothing; currentRender keeps the audio alive. It is switched to the
    // new render before the old one is retired and the retired list is cleared out.
    handOff.publishedRender.store (renderWorker.currentRender.get());

    // A finished render ends a preset audition, whose take is retired with its own recipe, or with
    // the new current recipe if none was stored.
    if (handOff.presetAuditionRender != nullptr)
    {
        processor.retireTake (handOff.presetAuditionRecipe.value_or (*renderWorker.currentRecipe),
                              std::exchange (handOff.presetAuditionRender, nullptr), "Prepared preset audition", -1);
        handOff.presetAuditionRecipe.reset();
    }

    // Skips a render that is already on the retired list, so the same audio is not listed twice.
    if (oldRender != nullptr && ! processor.isRetired (oldRender.get()))
        processor.retireTake (oldRecipe.value_or (*renderWorker.currentRecipe), std::move (oldRender),
                              "Previous take", -1);

    processor.releaseRetiredTakes();
    processor.adoptBaselineRender();

    renderWorker.renderProgress.store (1.0f);

    // Raised only if requestRender marked this very generation for playback, so a later request
    // without that wish does not trigger it.
    if (request.generation == renderWorker.playWhenReadyGeneration)
        handOff.renderPublishedFlag.store (1);

    renderWorker.statusText = readyStatus (*renderWorker.currentRender);
    return true;
}

// Runs without stateMutex held and takes it only to store the outcome. On success the cache
// message replaces the "Ready" text that publishRender has just set; on failure the storage error
// does.
void ZunorAudioProcessor::RenderThread::cachePublishedRender (const zunor::RenderResult& result)
{
    // A raised flag means a newer request or the destructor: the render is no
    // longer worth keeping. With the cache switched off nothing is written and
    // the status stays.
    if (renderWorker.cancelFlag.load())
        return;

    zunor::StorageManager storage ({});

    if (! storage.isCacheEnabled())
        return;

    // The flag is passed along so a new request can be noticed during the write too, not just
    // before and after it.
    const auto written = storage.writeRenderCache (renderWorker.previewCacheName, result, &renderWorker.cancelFlag, {});
    const std::lock_guard lock (stateMutex);

    // Once the flag is raised the status is the newer request's.
    if (! renderWorker.cancelFlag.load())
    {
        renderWorker.renderCacheStatus = written.wasOk() ? juce::String ("Processed preview cached")
                                                         : written.getErrorMessage();
        renderWorker.statusText = renderWorker.renderCacheStatus;
    }
}

std::uint64_t ZunorAudioProcessor::getSynchronousRenderCount() const noexcept
{
    return renderWorker.stateRenderShare.synchronousRenderCount();
}

juce::String ZunorAudioProcessor::getRenderCacheStatus() const
{
    const std::lock_guard lock (stateMutex);
    return renderWorker.renderCacheStatus;
}

// Takes over the caller's share of the render and appends it to the list. publishRender passes -1
// as the layer, since it retires whole takes.
void ZunorAudioProcessor::retireTake (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render,
                                      const juce::String& label, std::int32_t layer)
{
    handOff.retiredTakes.push_back (
        RetiredTake { RenderedTake { std::move (recipe), std::move (render), label }, layer });
}

// Compares addresses, not audio content.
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
        // Kept to detect edits made during the render, which runs unlocked.
        before = captureRecipe();
        initSource = authoredSound.initialDesignedSource;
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

    // The caller's flag is read again because it may have been raised after the engine last looked
    // at it.
    const auto cancelled = result.cancelled || (cancel != nullptr && cancel->load());

    if (cancelled || result.message.isNotEmpty() || result.preparedLayers == nullptr)
        return juce::Result::fail (result.message.isNotEmpty() ? result.message
                                                               : juce::String ("Init cancelled. Previous sound kept."));

    {
        const std::lock_guard lock (stateMutex);

        // The check and the installation share one lock, so no edit made under the mutex can slip
        // in between and be overwritten.
        if (! zunor::recipesMatch (captureRecipe(), before))
            return juce::Result::fail ("The sound changed while preparing Init. Your newer sound was kept.");

        // Cleaned up before storing, so the authored sound holds the sanitised values.
        init.settings = zunor::sanitiseRenderSettings (init.settings);
        storeAuthoredSound (init);

        hostState.automationBridge->captureSettings (authoredSound.zunorSettings, zunor::zunorWorkspace, nullptr,
                                                     authoring.gestureOpen);
        hostState.automationChangeCount.fetch_add (1);
        authoring.selectedComparisonSlot.store (-1);

        // Playback goes back to the start and stops; a source preview ends.
        handOff.requestedStartFraction.store (0.0f);
        handOff.cuePosition.store (0.0f);
        handOff.previewCancelled.store (1);
        handOff.previewPending.store (0);
        handOff.previewReady.store (0);
        handOff.transportCommand.store (stopCommand);

        recordUndoStep ("Init VCO zunor", false);
        // The recipe is captured again from the stored state, so the render is installed with what
        // the processor now holds rather than with the local draft.
        installCurrentSound (captureRecipe(), std::make_shared<const zunor::RenderResult> (std::move (result)));
    }

    // Reports completion only once the sound is installed. The failure paths return earlier and
    // leave the last reported value.
    if (progress != nullptr)
        progress->store (1.0f);

    return juce::Result::ok();
}
