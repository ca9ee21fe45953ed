/*
 * Renders each combination of duration, intensity, space and seed into a hidden working folder and
 * publishes the whole set with a single rename. The entry point validates the request and runs one
 * batch, which makes the takes one after another: shape the settings, render, write the audio,
 * then the editable take and its metadata. Takes run in sequence because they share the completed
 * count, the current variation and the progress base. Failures, thrown ones included, come back as
 * a result, and the working folder is removed if the batch had created it.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "engine/render/OfflineRender.h"
#include "platform/NoReplaceRename.h"
#include "platform/ProcessTemporaryFiles.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/ScenePassage.h"
#include "processor/vedazar/ShepardExportScene.h"
#include "processor/takes/TakeBuilderDelivery.h"
#include "processor/takes/TakeBuilderManifest.h"

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace
{
constexpr const char* noSnapshotText = "Capture a native take before starting the batch.";
constexpr const char* cancelledText = "Take Builder cancelled. Existing deliveries kept.";
constexpr const char* takeFolderText = "Could not create a take folder.";
constexpr const char* incompleteText = "Native rendering returned no complete take.";
constexpr const char* takeMetadataText = "Could not write take metadata.";
constexpr const char* manifestText = "Could not write delivery metadata.";
constexpr const char* notPublishedText
    = "The delivery folder already exists or could not be published. Existing files kept.";
constexpr const char* workingFolderTakenText = "The temporary delivery folder could not be created.";
constexpr const char* outOfMemoryText = "The Take Builder ran out of memory. Existing deliveries kept.";
constexpr const char* stoppedText = "The Take Builder stopped unexpectedly. Existing deliveries kept.";

// Used both to name a working folder and to find abandoned ones, so the two calls in build must
// keep the same prefix.
constexpr const char* temporaryPrefix = ".zunor-take-builder-";

using Builder = ZunorTakeBuilder;

bool isSet (const std::atomic<bool>* flag) noexcept
{
    // A null flag means that the caller offers no cancellation.
    return flag != nullptr && flag->load();
}

// One batch from its hidden folder to publication. Any failure is returned
// as it happens; the caller removes the hidden folder.
class Batch
{
public:
    Batch (const Builder::Snapshot& snapshotToUse, const Builder::Request& requestToUse, const std::atomic<bool>* cancelFlag,
           const Builder::ProgressCallback& progressCallback, std::atomic<float>& renderProgressValue,
           Builder::Delivery& deliveryToFill, juce::File workingFolder)
        : snapshot (snapshotToUse),
          request (requestToUse),
          cancel (cancelFlag),
          progress (progressCallback),
          renderProgress (renderProgressValue),
          delivery (deliveryToFill),
          temporary (std::move (workingFolder))
    {
    }

    juce::Result run()
    {
        if (isSet (cancel))
            return juce::Result::fail (cancelledText);

        // A folder that is there already does not belong to this batch. Failing before
        // createdTemporary is set keeps build from deleting it.
        if (temporary.exists())
            return juce::Result::fail (workingFolderTakenText);

        if (auto created = temporary.createDirectory(); created.failed())
            return created;

        // Set as soon as the folder exists, so that a failure or exception in any later step lets
        // build remove it.
        createdTemporary = true;
        report (0.0f, "Preparing delivery", {});

        auto manifest = zunor::openDeliveryManifest (snapshot, request);

        if (request.includeSourceProject)
            if (auto written = Builder::writeSourceProject (snapshot, temporary); written.failed())
                return written;

        // A ValueTree is a handle to shared data. The deep copy keeps changes to base out of the
        // snapshot's tree.
        base = snapshot.projectTree.createCopy();

        if (auto read = zunor::readSceneAnchors (base, anchors, names); read.failed())
            return read;

        // The seed changes fastest and the duration slowest, which also fixes the take numbers.
        // Two durations and three seeds, with one intensity and one space, give takes 1 to 3 for
        // the first duration and 4 to 6 for the second.
        for (const auto duration : request.durations)
            for (const auto intensity : request.intensities)
                for (const auto& space : request.spaces)
                    for (const auto seed : request.seeds)
                        if (auto made = makeTake (duration, intensity, space, seed); made.failed())
                            return made;

        zunor::closeDeliveryManifest (*manifest.getDynamicObject(), takes, delivery.completed, delivery.total);

        if (auto written = zunor::writeDeliveryJson (temporary.getChildFile ("manifest.json"), manifest, manifestText);
            written.failed())
            return written;

        // The last point at which cancelling still discards the batch; the flag is not read again
        // once the rename has succeeded.
        if (isSet (cancel))
            return juce::Result::fail (cancelledText);

        // Never a plain rename: a folder that appeared meanwhile, even an
        // empty one, stays as it is.
        if (zunor::platform::renameWithoutReplacing (temporary, request.folder).failed())
            return juce::Result::fail (notPublishedText);

        // The rename moved the folder, so nothing is left under the temporary name for build to
        // delete.
        createdTemporary = false;
        delivery.folder = request.folder;
        delivery.bytes = zunor::bytesBelow (request.folder);
        report (1.0f, "Delivery ready", {});
        return juce::Result::ok();
    }

    bool holdsTemporaryFolder() const noexcept { return createdTemporary; }

private:
    juce::Result makeTake (double duration, float intensity, const Builder::SpaceVariant& space, std::uint32_t seed)
    {
        if (isSet (cancel))
            return juce::Result::fail (cancelledText);

        Builder::Take take;
        // The count of finished takes plus one, so names are numbered from 1.
        take.name = Builder::takeName (delivery.completed + 1, request.name, duration, intensity, space.name, seed);
        take.duration = duration;
        take.intensity = intensity;
        take.space = space;
        take.seed = seed;

        const auto folder = temporary.getChildFile (take.name);

        if (folder.createDirectory().failed() || ! folder.isDirectory())
            return juce::Result::fail (takeFolderText);

        // Each take starts again from the snapshot's recipe and scene, so the shaping of one take
        // never adds up with that of the next.
        take.recipe = snapshot.recipe;
        take.scene = snapshot.scene;
        // Kept in a member because shapeAnchor applies the same variation, seed included, to both
        // scenes of a morph.
        variation = request.variation;
        variation.seed = seed;

        // The recipe and the Vedazar scene are both shaped, whichever of them is rendered. The
        // casts give the list one pointer type, since the scene is itself a RenderSettings.
        for (auto* settings : { static_cast<zunor::RenderSettings*> (&take.recipe.settings),
                                static_cast<zunor::RenderSettings*> (&take.scene) })
        {
            Builder::shapeTakeSettings (*settings, duration, intensity, space, variation, request.scaleLayerTiming);
            settings->sampleRate = request.sampleRate;
        }

        Builder::varyShepardTones (take.scene, variation);
        take.scene.captureSeconds = duration;

        renderProgress.store (0.0f);
        // The part of the batch that was finished before this take: 0.25 when 2 of 8 are complete.
        // Progress within the take is added on top of it.
        baseFraction = static_cast<float> (delivery.completed) / static_cast<float> (delivery.total);
        renderTake (take);

        const auto& result = take.result;

        // Tested before the message, so that a render stopped by the user is reported as cancelled
        // whatever text it left behind.
        if (result.cancelled || isSet (cancel))
            return juce::Result::fail (cancelledText);

        if (result.message.isNotEmpty())
            return juce::Result::fail (result.message);

        if (result.mix.getNumSamples() < 1)
            return juce::Result::fail (incompleteText);

        juce::Array<juce::var> files;
        const auto fileWritten = [this, &take] (int n, int count)
        {
            // Writing the files covers 0.8 to 0.99 of the take's share, after rendering has used
            // the first 0.8. With 4 takes, 1 complete and 2 of 4 files written, share is 0.895 and
            // the batch stands at 0.895 / 4 + 0.25, about 0.474.
            const auto share = 0.19f * static_cast<float> (n) / static_cast<float> (count) + 0.8f;
            report (share / static_cast<float> (delivery.total) + baseFraction, "Writing aligned audio", take.name);
        };

        if (auto written = zunor::writeTakeAudioFiles (snapshot, request, take, folder, cancel, fileWritten, files);
            written.failed())
            return written;

        auto metadata = zunor::describeTake (snapshot, take, files);

        // Gets the metadata object before take.json is written, so that entries added to it here
        // still reach that file.
        if (auto written = Builder::writeEditableTake (snapshot, request, base, anchors, names, take, folder,
                                                       *metadata.getDynamicObject());
            written.failed())
            return written;

        if (auto written = zunor::writeDeliveryJson (folder.getChildFile ("take.json"), metadata, takeMetadataText);
            written.failed())
            return written;

        takes.add (metadata);
        // Raised only when the audio, the editable take and take.json are all written. A take that
        // fails halfway is therefore not counted.
        ++delivery.completed;
        report (static_cast<float> (delivery.completed) / static_cast<float> (delivery.total), "Take complete", take.name);
        return juce::Result::ok();
    }

    // Leaves a refusal or a thrown failure in the result's message.
    void renderTake (Builder::Take& take)
    {
        // The renderer's own fraction goes unscaled into renderProgress, while the reported one is
        // fitted into the batch. Half a render with 4 takes and 1 complete reports 0.5 * 0.8 / 4 +
        // 0.25 = 0.35.
        const std::function<void (float)> rendered = [this, &take] (float x)
        {
            renderProgress.store (x);
            report (x * 0.8f / static_cast<float> (delivery.total) + baseFraction, "Rendering", take.name);
        };

        try
        {
            // A morph comes first because renderMorph handles both workspaces itself; the
            // workspace flag decides only when there is no pair.
            if (snapshot.morphPair != nullptr)
                renderMorph (take, rendered);
            else if (snapshot.workspace)
                renderShepard (take, rendered);
            else
                take.result = zunor::render (sourcesOf (take.recipe), take.recipe.settings, cancel, rendered, nullptr);
        }
        catch (const std::bad_alloc&)
        {
            // Drops whatever the render had filled in, so that only the message remains for
            // makeTake to find.
            take.result = {};
            take.result.message = outOfMemoryText;
        }
        catch (const std::exception& failure)
        {
            take.result = {};
            // An exception with an empty text needs a substitute, because makeTake takes an empty
            // message to mean that nothing went wrong.
            take.result.message = juce::String (failure.what()).isNotEmpty() ? juce::String (failure.what())
                                                                              : juce::String (stoppedText);
        }
    }

    static zunor::LayerSourcePointers sourcesOf (const zunor::Recipe& recipe) noexcept
    {
        zunor::LayerSourcePointers sources {};

        for (std::size_t i = 0; i < sources.size(); ++i)
        {
            const auto& own = recipe.layerSources[i];
            // A layer without audio of its own plays the main source, which may be null too. The
            // pointers are borrowed from the recipe, so the take must outlive the render.
            sources[i] = own.has_value() && own->audio != nullptr ? own->audio.get() : recipe.mainSource.audio.get();
        }

        return sources;
    }

    void renderShepard (Builder::Take& take, const std::function<void (float)>& rendered)
    {
        // The export call gets the atomic and not the callback. The batch fraction therefore stays
        // at the take's start while it runs, and moves to 0.8 of the take's share with the call
        // after it.
        report (baseFraction, "Rendering", take.name);
        auto prepared = zunor::prepareShepardSceneForExport (take.scene, take.duration,
                                                             { request.sampleRate, request.bitsPerSample }, cancel,
                                                             &renderProgress);
        take.result = std::move (prepared.result);
        rendered (1.0f);
    }

    void shapeAnchor (zunor::SceneAnchor& anchor, const Builder::Take& take) const
    {
        // Only the half of the anchor that belongs to the active workspace is shaped; the other
        // keeps its stored values.
        auto& settings = snapshot.workspace ? static_cast<zunor::RenderSettings&> (anchor.shepardScene)
                                            : anchor.recipe.settings;
        Builder::shapeTakeSettings (settings, take.duration, take.intensity, take.space, variation,
                                    request.scaleLayerTiming);

        if (snapshot.workspace)
            Builder::varyShepardTones (anchor.shepardScene, variation);

        settings.sampleRate = request.sampleRate;
    }

    // Both stored scenes take the take's shape and are morphed afresh, so the
    // passage and the editable take agree.
    void renderMorph (Builder::Take& take, const std::function<void (float)>& rendered)
    {
        const auto& pair = *snapshot.morphPair;
        // Copies, because the snapshot's pair serves all takes of the batch and each take shapes
        // the two scenes anew.
        auto from = std::make_shared<zunor::SceneAnchor> (*pair.fromScene);
        auto to = std::make_shared<zunor::SceneAnchor> (*pair.toScene);
        shapeAnchor (*from, take);
        shapeAnchor (*to, take);

        auto outcome = juce::Result::ok();
        const auto vedazar = snapshot.workspace;
        auto morph = vedazar ? zunor::PreparedSceneMorph::create (from->shepardScene, to->shepardScene,
                                                                  zunor::vedazarWorkspace, &from->shepardScene.tones,
                                                                  &to->shepardScene.tones, outcome)
                             : zunor::PreparedSceneMorph::create (from->recipe.settings, to->recipe.settings,
                                                                  zunor::zunorWorkspace, nullptr, nullptr, outcome);

        // The take keeps the shaped scenes, so writeEditableTake receives the ones that were
        // morphed here and not the stored ones.
        take.from = from;
        take.to = to;

        if (morph == nullptr)
        {
            // A null morph must leave some text even if the outcome reports no failure, since
            // makeTake recognises a refusal by its message.
            take.result.message = outcome.failed() ? outcome.getErrorMessage() : juce::String (stoppedText);
            return;
        }

        morph->assignLayerWindows (pair.layerDiffers);
        const zunor::ScenePair shaped { from, to, morph, pair.layerDiffers };
        take.result = zunor::renderScenePassage (shaped, vedazar, snapshot.sceneMorph, take.duration, request.sampleRate,
                                                 cancel, rendered, false, 0.0);

        // A Vedazar take also needs its scene to match the passage. The cast assigns only the
        // RenderSettings part of the result; apply then writes the scene and its tones at the
        // morph's position, so it has to come last.
        if (vedazar && take.result.succeeded())
        {
            static_cast<zunor::RenderSettings&> (take.scene) = take.result.settings;
            morph->reserveTarget (take.scene);
            morph->apply (take.scene, &take.scene.tones, snapshot.sceneMorph.position);
        }
    }

    void report (float fraction, const juce::String& stage, const juce::String& takeName) const
    {
        // Calling an empty std::function throws, so a batch without a listener skips the report.
        if (progress)
            progress ({ fraction, delivery.completed, delivery.total, stage, takeName });
    }

    // The references below point to objects held by build or its caller, and must stay valid for
    // as long as the batch lives.
    const Builder::Snapshot& snapshot;
    const Builder::Request& request;
    const std::atomic<bool>* cancel;
    const Builder::ProgressCallback& progress;
    std::atomic<float>& renderProgress;
    Builder::Delivery& delivery;
    const juce::File temporary;
    bool createdTemporary = false;

    // Filled once by run before the first take and then passed to writeEditableTake for each one.
    juce::ValueTree base;
    zunor::SceneAnchorTrees anchors;
    zunor::SceneAnchorNames names;
    juce::Array<juce::var> takes;
    zunor::VariationSettings variation;
    float baseFraction = 0.0f;
};
} // namespace

// Reports failure through the returned delivery. The batch writes its counts straight into that
// object, so they survive a run that stops early.
ZunorTakeBuilder::Delivery ZunorTakeBuilder::build (const std::shared_ptr<const Snapshot>& snapshot, const Request& request,
                                                    const std::atomic<bool>* cancel, const ProgressCallback& progress,
                                                    std::atomic<float>* renderProgress)
{
    Delivery delivery;

    if (snapshot == nullptr)
    {
        delivery.result = juce::Result::fail (noSnapshotText);
        return delivery;
    }

    int takeCount = 0;
    std::int64_t estimatedBytes = 0;

    if (auto checked = validateRequest (*snapshot, request, takeCount, estimatedBytes); checked.failed())
    {
        delivery.result = checked;
        return delivery;
    }

    // Set before the batch starts, because each progress fraction divides by it.
    delivery.total = takeCount;

    // Stands in when the caller passes no progress atomic, as the batch holds a reference and
    // cannot take null.
    std::atomic<float> localProgress { 0.0f };
    // Named for this process, so that a later build can clear the working
    // folders of builds that were killed and never those of one running now.
    const auto parent = request.folder.getParentDirectory();
    zunor::platform::removeAbandonedTemporaries (parent, temporaryPrefix);
    // Lies in the same parent as the delivery folder, so that publishing is a rename within one
    // directory and not a copy.
    const auto temporary = zunor::platform::processTemporaryChild (parent, temporaryPrefix, {});
    Batch batch (*snapshot, request, cancel, progress, renderProgress != nullptr ? *renderProgress : localProgress,
                 delivery, temporary);
    auto result = juce::Result::ok();

    // Catches what is thrown outside renderTake, for example while files are written. The batch is
    // declared before the try, so it can still be asked about its folder afterwards.
    try
    {
        result = batch.run();
    }
    catch (const std::bad_alloc&)
    {
        result = juce::Result::fail (outOfMemoryText);
    }
    catch (const std::exception&)
    {
        result = juce::Result::fail (stoppedText);
    }

    if (result.failed())
    {
        delivery.result = result;
        // Read from the flag and not from the message, so another failure also counts as cancelled
        // when the flag is set by then. The completed and total counts are left as they are and
        // show how far the batch got.
        delivery.cancelled = isSet (cancel);
        delivery.folder = juce::File();
        delivery.bytes = 0;

        // Only the folder this batch made; nothing published before is touched.
        if (batch.holdsTemporaryFolder())
            temporary.deleteRecursively();
    }

    return delivery;
}
