/*
 * Renders the current Vedazar design for export, either as a plain take or as a passage that loops
 * without a seam. The state is first captured under stateMutex into a request, and rendering then
 * works from that request alone, so later edits do not reach a running export. A transition of
 * exactly zero selects the take; other values go through the passage's checks, a warm-up and a
 * loop alignment. Refusals and caught exceptions come back as a message in the snapshot.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/CancelFlag.h"
#include "engine/output/EffectTail.h"
#include "engine/vedazar/ShepardPassage.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/ScenePassage.h"
#include "processor/vedazar/ShepardPassageFrames.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

namespace
{
constexpr double longestWarmupSeconds = 60.0;

constexpr const char* noRequest = "The export request is unavailable.";
constexpr const char* unsupportedFormat = "Choose a supported passage WAV format.";
constexpr const char* morphNotPrepared = "The selected morph scenes are not prepared.";
constexpr const char* passageMorphNotPrepared
    = "The selected morph scenes are not prepared. Recall or store the pair before exporting a passage.";
constexpr const char* invalidPassage
    = "Choose 1-30 seconds and a 50-2000 ms transition no longer than a quarter of the passage.";
constexpr const char* finiteLayer
    = "A seamless passage needs endless layers. Remove finite layer end points or export the normal take with its tail.";
constexpr const char* sourceUnavailable = "A passage source is unavailable. Choose or import it before exporting.";
constexpr const char* noEnabledLayer = "Enable at least one Vedazar layer before exporting a passage.";
constexpr const char* overBudget
    = "This passage exceeds the worker audio budget. Choose a shorter passage or lower sample rate.";
constexpr const char* outOfMemory
    = "There is not enough memory to render this Vedazar export. Choose a shorter length or a lower sample rate.";

using Request = ZunorAudioProcessor::ShepardExportRequest;
using Snapshot = ZunorAudioProcessor::ShepardExportSnapshot;

// The rates are compared exactly, which works because these whole numbers have exact
// floating-point values. A rate of 88200 or a depth of 16 bits is refused.
bool isPassageFormat (const zunor::ExportFormat& format) noexcept
{
    const auto rate = format.sampleRate;
    return (rate == 44100.0 || rate == 48000.0 || rate == 96000.0)
        && (format.bitsPerSample == 24 || format.bitsPerSample == 32);
}

bool isSceneSlot (int slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}

juce::String morphName (const zunor::ScenePair& pair)
{
    return "Morph / " + pair.fromScene->name + " + " + pair.toScene->name;
}

std::function<void (float)> progressScaledBy (std::atomic<float>* progress, float scale)
{
    // Without a progress target the result is an empty function, so no callback ever stores
    // through a null pointer. Otherwise the bare pointer is captured, and the atomic must outlive
    // the render.
    if (progress == nullptr)
        return {};

    return [progress, scale] (float value) { progress->store (scale * value); };
}

void renderTake (Snapshot& snapshot, const Request& request, const std::atomic<bool>* cancel,
                 std::atomic<float>* progress)
{
    const auto& morph = request.scene.sceneMorph;

    if (request.scenePair != nullptr)
    {
        const auto& pair = *request.scenePair;
        auto result = zunor::renderScenePassage (pair, true, morph, request.seconds, request.format.sampleRate, cancel,
                                                 progressScaledBy (progress, 1.0f), false, 0.0);

        // Assigning through the base class replaces only the RenderSettings part of the scene and
        // leaves the rest as copied from the request. It has to happen before the result is moved
        // into the snapshot below.
        static_cast<zunor::RenderSettings&> (snapshot.scene) = result.settings;
        snapshot.scene.presetName = morphName (pair);
        snapshot.result = std::move (result);
        return;
    }

    // Reached only without a pair. An enabled morph is refused here, so that the export does not
    // quietly contain the unmorphed design.
    if (morph.enabled)
    {
        snapshot.result.message = morphNotPrepared;
        return;
    }

    snapshot = zunor::prepareShepardSceneForExport (request.scene, request.seconds, request.format, cancel, progress);
}

void renderPassage (Snapshot& snapshot, const Request& request, const std::atomic<bool>* cancel,
                    std::atomic<float>* progress)
{
    const auto seconds = request.seconds;
    const auto transitionMs = request.transitionMs;

    // Values that are not a number need their own test, because every comparison with them is
    // false and would let them through. A passage of 4 s allows at most 1000 ms of transition;
    // from 8 s on, the limit of 2000 ms applies.
    if (! std::isfinite (seconds) || seconds < 1.0 || seconds > 30.0 || ! std::isfinite (transitionMs)
        || transitionMs < 50.0 || transitionMs > 2000.0 || transitionMs / 1000.0 > seconds * 0.25)
    {
        snapshot.result.message = invalidPassage;
        return;
    }

    // This is the snapshot's own copy, filled in by the caller, so the morph can be written into
    // it without changing the request.
    auto& scene = snapshot.scene;
    const auto* pair = request.scenePair.get();

    if (scene.sceneMorph.enabled && pair == nullptr)
    {
        snapshot.result.message = passageMorphNotPrepared;
        return;
    }

    if (pair != nullptr)
    {
        // The morph controls are saved before the blend is written into the scene and put back
        // after it, so the render below gets the position and slots that were requested.
        const auto position = scene.sceneMorph.position;
        const auto controls = scene.sceneMorph;
        zunor::reserveCurveCapacity (scene);
        pair->morph->apply (scene, &scene.tones, position);
        scene.sceneMorph = controls;

        // Between the ends both scenes sound, so a layer of either plays.
        if (position > 0.0f && position < 1.0f)
            for (std::size_t k = 0; k < scene.layers.size(); ++k)
                scene.layers[k].enabled = pair->fromScene->shepardScene.layers[k].enabled
                                       || pair->toScene->shepardScene.layers[k].enabled;

        scene.presetName = morphName (*pair);
    }

    bool anyEnabled = false;
    double latestStart = 0.0;

    // Only enabled layers are checked, so a disabled one may have an end point or lack its source.
    // For a morph the flags set above decide which layers count.
    for (std::size_t k = 0; k < scene.layers.size(); ++k)
    {
        const auto& layer = scene.layers[k];

        if (! layer.enabled)
            continue;

        // An end of zero means an endless layer. One that stops would leave the end of the passage
        // without the sound its start has, so the two could not be joined.
        if (layer.endSeconds > 0.0f)
        {
            snapshot.result.message = finiteLayer;
            return;
        }

        // Tone layers need no audio, while the other modes need both a source and a texture. The
        // test is left out for a morph, whose render works from the pair and not from this scene's
        // sources.
        if (pair == nullptr && scene.modes[k] != zunor::ShepardSourceMode::Tone
            && (scene.sources[k] == nullptr || scene.textures[k] == nullptr))
        {
            snapshot.result.message = sourceUnavailable;
            return;
        }

        anyEnabled = true;
        latestStart = std::max (latestStart, static_cast<double> (layer.startSeconds));
    }

    if (! anyEnabled)
    {
        snapshot.result.message = noEnabledLayer;
        return;
    }

    const auto rate = request.format.sampleRate;
    // The budget is checked before any audio is rendered, so a passage that is too long is refused
    // at once.
    const auto frames = zunor::shepardPassageFrames (seconds, transitionMs, rate);

    if (! frames.fitsWorkerBudget())
    {
        snapshot.result.message = overBudget;
        return;
    }

    const auto renderSeconds = static_cast<double> (frames.rendered()) / rate;
    // The warm-up lasts until the slowest part has settled. A duration of 10 s, a latest start of
    // 25 s and a tail of 4 s give the largest of 20, 25.1 and 4, so 25.1 s. A duration of 40 s
    // would ask for 80 s and is held to 60. For a morph these are the blended values, so this must
    // follow the blend.
    const auto warmup = std::min ({ std::max ({ 2.0 * scene.duration, latestStart + 0.1, zunor::effectTailSeconds (scene) }),
                                    longestWarmupSeconds });
    // Leaves the last tenth of the bar for the alignment. The value 1 is stored only once the
    // passage is complete.
    const auto reportRender = progressScaledBy (progress, 0.9f);

    snapshot.result = pair != nullptr
                        ? zunor::renderScenePassage (*pair, true, scene.sceneMorph, renderSeconds, rate, cancel,
                                                     reportRender, true, warmup)
                        : zunor::renderShepardPassageWithWarmup (scene, renderSeconds, rate, warmup, cancel, nullptr,
                                                                 reportRender);

    // The result already holds its message or cancelled flag, so there is nothing to add.
    if (! snapshot.result.succeeded())
        return;

    zunor::PassageLoopReport loop;
    const auto aligned = zunor::renderAlignedPassageStem (snapshot.result, static_cast<int> (frames.passage),
                                                          static_cast<int> (frames.transition),
                                                          static_cast<int> (frames.margin), loop, cancel);

    if (aligned.failed())
    {
        snapshot.result.message = aligned.getErrorMessage();
        // A failed alignment may simply have been cancelled. Reading the flag again lets the
        // caller tell that from a real error.
        snapshot.result.cancelled = zunor::isFlagSet (cancel);
        return;
    }

    // The report is attached only after the alignment has succeeded, so alignmentPresent is never
    // set here for a passage that failed.
    loop.warmupSeconds = warmup;
    snapshot.alignment = loop;
    snapshot.alignmentPresent = true;

    if (progress != nullptr)
        progress->store (1.0f);
}
} // namespace

//==============================================================================
std::shared_ptr<const ZunorAudioProcessor::ShepardExportRequest> ZunorAudioProcessor::captureShepardExportRequest (
    double seconds, double transitionMs, ExportFormat format, std::uint64_t expectedRevision)
{
    const std::lock_guard lock (stateMutex);
    const auto revision = getStateRevision();

    // Zero accepts any revision. With any other value, a state that has moved on gives a null
    // request, which the renderer reports as unavailable.
    if (expectedRevision != 0 && expectedRevision != revision)
        return {};

    auto request = std::make_shared<ShepardExportRequest>();
    request->stateRevision = revision;
    request->scene = currentShepardDesign();
    request->format = format;
    request->seconds = seconds;
    request->transitionMs = transitionMs;

    const auto& morph = request->scene.sceneMorph;

    // The pair stays null if a slot is out of range or there is no runtime, and the render
    // functions then refuse the morph with a message. A pair that is found is shared with the
    // request, so it outlives later changes to the scene slots.
    if (morph.enabled && isSceneSlot (morph.from) && isSceneSlot (morph.to))
        if (const auto runtime = getShepardSceneRuntime())
            request->scenePair = runtime->pairs[1][static_cast<std::size_t> (morph.from)][static_cast<std::size_t> (morph.to)];

    return request;
}

ZunorAudioProcessor::ShepardExportSnapshot ZunorAudioProcessor::renderShepardExportRequest (
    std::shared_ptr<const ShepardExportRequest> request, const std::atomic<bool>* cancel, std::atomic<float>* progress)
{
    ShepardExportSnapshot snapshot;

    if (request == nullptr)
    {
        snapshot.result.message = noRequest;
        return snapshot;
    }

    // Filled in before the first check, so a snapshot that carries a refusal still names the scene
    // and format it was meant for.
    snapshot.scene = request->scene;
    snapshot.format = request->format;

    if (progress != nullptr)
        progress->store (0.0f);

    if (! isPassageFormat (request->format))
    {
        snapshot.result.message = unsupportedFormat;
        return snapshot;
    }

    // A take at 96 kHz may ask for more than a gigabyte; running out of
    // memory is a refusal like any other.
    try
    {
        // Negative or non-finite transitions are not equal to zero, so they reach renderPassage
        // and are refused by its range check.
        if (request->transitionMs == 0.0)
            renderTake (snapshot, *request, cancel, progress);
        else
            renderPassage (snapshot, *request, cancel, progress);
    }
    catch (const std::bad_alloc&)
    {
        // Replacing the whole snapshot drops any audio and flags from the unfinished render. The
        // scene and format are lost with it and have to be set again. This handler must stand
        // before the general one, which would otherwise catch the same exception.
        snapshot = ShepardExportSnapshot {};
        snapshot.scene = request->scene;
        snapshot.format = request->format;
        snapshot.result.message = outOfMemory;
    }
    catch (const std::exception& error)
    {
        // Clears both flags, so an error is not taken for a cancel and no loop report is offered
        // with it.
        snapshot.result.cancelled = false;
        snapshot.alignmentPresent = false;
        snapshot.result.message = error.what();
    }

    return snapshot;
}

ZunorAudioProcessor::ShepardExportSnapshot ZunorAudioProcessor::renderShepardExport (double seconds, double transitionMs,
                                                                                     ExportFormat format,
                                                                                     const std::atomic<bool>* cancel,
                                                                                     std::atomic<float>* progress)
{
    // The expected revision of 0 means that whatever state is current gets captured. Capture
    // releases the lock before the rendering starts.
    return renderShepardExportRequest (captureShepardExportRequest (seconds, transitionMs, format, 0), cancel, progress);
}

ZunorAudioProcessor::ShepardExportSnapshot ZunorAudioProcessor::renderShepardExportForSeconds (
    double seconds, ExportFormat format, const std::atomic<bool>* cancel, std::atomic<float>* progress)
{
    // The transition of 0.0 is what selects the plain take.
    return renderShepardExportRequest (captureShepardExportRequest (seconds, 0.0, format, 0), cancel, progress);
}
