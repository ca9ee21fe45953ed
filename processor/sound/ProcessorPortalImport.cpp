/*
 * Brings a dropped file, an imported file, a generated palette or a designed texture into a layer
 * or the main source. Each path pairs a captured copy of the sound with a loaded source and passes
 * both to preparePortalSourceChoice, which checks the target, finds the sustained region and picks
 * a finishing method. The finishing methods prepare the audio without holding stateMutex, then
 * take it to compare the live sound with the captured copy and install the result. A failure, a
 * cancel or an edit made meanwhile yields a message, and nothing is installed.
 */
#include "processor/sound/PortalImportJob.h"

#include "engine/CancelFlag.h"
#include "engine/generators/DesignedSources.h"
#include "engine/generators/SustainSuggestion.h"
#include "engine/render/OfflineRender.h"
#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/SustainedTexture.h"
#include "processor/vedazar/ShepardSceneEquivalence.h"
#include "records/ShepardMediaTally.h"
#include "settings/JsonWriter.h"
#include "storage/DesignedTextures.h"
#include "settings/AutomationCatalog.h"

#include <algorithm>
#include <exception>

namespace
{
using zunor::vedazarWorkspace;
// Inclusive: preparePortalPaletteSource accepts palettes 0 to 11.
constexpr int highestPalette = 11;

constexpr std::int32_t spectralEngine = 0;
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t samplerEngine = 4;
constexpr std::int32_t synthEngine = 5;
constexpr std::int32_t spectralSustain = 1;

constexpr double designedRate = 48000.0;
constexpr std::int32_t designedGeneration = 3;

// A layer a drop adds sits below the -6 dB of a default layer, with a seed
// of its own per slot.
constexpr float droppedLayerGainDb = -9.0f;
constexpr std::uint32_t droppedLayerSeed = 7419u;
constexpr std::uint32_t droppedLayerSeedStep = 1973u;

constexpr const char* chooseWorkspaceText = "Choose the Zunor or Vedazar workspace.";
constexpr const char* morphOwnedDropText = "Recall a scene before dropping new audio.";
constexpr const char* layersFullText = "All eight layers are in use. Drop onto a layer to replace its source.";
constexpr const char* chooseExistingLayerText = "Choose an existing layer.";
constexpr const char* layerUnavailableText = "That layer is no longer available.";

constexpr const char* dropTargetGoneText = "The drop target is no longer available.";
constexpr const char* changedWhileTransferringText =
    "The sound changed while audio was transferring. Drop it again on the intended layer.";
constexpr const char* chooseFileTargetText = "Choose an existing native layer or the Zunor main source.";
constexpr const char* choosePaletteTargetText = "Choose an actual native palette and source target.";
constexpr const char* chooseTextureTargetText = "Choose a native layer or Zunor main source.";
constexpr const char* choiceCancelledText = "Source choice cancelled; previous source retained.";
constexpr const char* textureUnavailableText = "That designed texture is unavailable; previous source retained.";

constexpr const char* slotTakenText = "The new-layer slot is no longer empty. Your existing sound was kept.";
constexpr const char* layerDisabledText = "The selected layer is disabled. Its source was kept.";
constexpr const char* morphOwnedSourceText = "Recall a scene before changing a morph-owned source.";
constexpr const char* importCancelledText = "Import cancelled; previous source retained.";
constexpr const char* preparationCancelledText = "Import preparation cancelled; previous source retained.";
constexpr const char* noSustainText = "No useful sustained material was found; previous source retained.";
constexpr const char* sustainFailedText = "Source sustain could not be prepared; previous source retained.";
constexpr const char* textureFailedText = "Source texture could not be prepared; previous source retained.";
constexpr const char* vedazarChangedText =
    "Vedazar controls or sources changed during import; the newer sound was retained.";
constexpr const char* overBudgetText =
    "Imported audio and stored scenes exceed the portable preset budget. Previous source retained.";
constexpr const char* renderFailedText = "Import preparation failed; previous source retained.";
constexpr const char* renderFailedWithText = "Import preparation failed; previous source retained: ";
constexpr const char* noAudioText = "The imported sound could not be prepared; previous source retained.";
constexpr const char* zunorChangedText = "Zunor controls or sources changed during import; the newer sound was retained.";
constexpr const char* budgetChangedText = "Stored scenes changed the portable media budget; previous source retained.";

bool isLayerIndex (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

// A layer of either workspace, or the main source of the zunor workspace.
bool isSourceTarget (int workspace, int layer) noexcept
{
    // Layer -1 stands for the main source and passes only with workspace 0. A vedazar layer that
    // got through here is therefore a valid array index and is cast without a further check.
    return (workspace == 0 || workspace == vedazarWorkspace) && (isLayerIndex (layer) || (layer == -1 && workspace == 0));
}

// Progress is optional: a caller that passes null simply gets no updates.
void report (std::atomic<float>* progress, double value) noexcept
{
    if (progress != nullptr)
        progress->store (static_cast<float> (value));
}

// These engines read no source, so a target layer is moved off them when it receives one, and a
// new main source leaves such layers alone.
bool makesOwnSound (std::int32_t engine) noexcept
{
    return engine == subEngine || engine == synthEngine;
}

// The whole source as it is, or the sustained region through the spectral sustain.
void applySourceRegion (zunor::LayerSettings& layer, bool original, float regionStart, float regionEnd) noexcept
{
    // The reset comes first so that no trim, reverse or sustain of the previous source carries
    // over. The sustained case then sets its own values on top; sustainMethod keeps its old value
    // when the whole source is used.
    layer.trimStart = 0.0f;
    layer.trimEnd = 1.0f;
    layer.reverse = false;
    layer.sustainEnabled = false;

    if (! original)
    {
        layer.trimStart = regionStart;
        layer.trimEnd = regionEnd;
        layer.sustainEnabled = true;
        layer.sustainMethod = spectralSustain;
    }
}

// A new layer wins over the other two flags, so its label is the same whether the source is
// original or sustained.
const char* zunorUndoLabel (bool mainTarget, bool original, bool createLayer) noexcept
{
    if (createLayer)
        return "Add dropped audio layer";

    if (mainTarget)
        return original ? "Import original main source" : "Prepare sustained main source";

    return original ? "Import original sampler source" : "Import sustained zunor source";
}

// What a drop records of itself when the caller gives no provenance; the
// path of a staged copy means nothing to anyone and is never kept.
juce::String dropProvenance (const juce::String& name)
{
    // The var built from this pointer in the last line takes over the reference-counted object, so
    // it needs no delete.
    auto* record = new juce::DynamicObject();
    record->setProperty ("name", name);
    record->setProperty ("import_file_name", name);
    record->setProperty ("import_transport", "native file drop");
    record->setProperty ("import_file_path", juce::String());
    return zunor::writeJsonLine (juce::var (record));
}
} // namespace

// A result of -1 means there is no request. Successful requests always hold a real layer index,
// and for a new layer that is the slot which was picked, not the argument passed in.
int portalImportTargetLayer (const std::shared_ptr<const ZunorAudioProcessor::PortalImportRequest>& request) noexcept
{
    return request != nullptr ? request->layer : -1;
}

// Takes stateMutex itself and fills both outputs under one lock, so they describe the same moment.
// For the zunor workspace the scene is left as the caller made it, and nothing later on that path
// reads it for the result.
void ZunorAudioProcessor::capturePortalSound (int workspace, Recipe& recipe, zunor::ShepardScene& scene) const
{
    const std::lock_guard lock (stateMutex);
    recipe = captureRecipe();

    if (workspace == vedazarWorkspace)
        scene = currentShepardDesign();
}

// Runs the hook if one is set. Both finishing methods call this with stateMutex released.
void ZunorAudioProcessor::PortalImportJob::reachPortalImportStep (PortalImportStep step) const
{
    if (authoredSound.portalImportStepHook)
        authoredSound.portalImportStepHook (step);
}

//==============================================================================
std::shared_ptr<const ZunorAudioProcessor::PortalImportRequest> ZunorAudioProcessor::createPortalImportRequest (
    int workspace, int layer, bool createLayer, juce::String& message) const
{
    // Cleared first, so that a message left from an earlier call can't be mistaken for a failure
    // of this one.
    message.clear();

    if (workspace != 0 && workspace != vedazarWorkspace)
    {
        message = chooseWorkspaceText;
        return nullptr;
    }

    // Filled in through a non-const pointer and handed out as pointer to const, so the captured
    // sound stays fixed while the audio is being transferred.
    auto request = std::make_shared<PortalImportRequest>();
    request->workspace = workspace;
    request->layer = layer;
    request->createLayer = createLayer;

    {
        // Recipe and scene are captured whatever the workspace is, under a single lock.
        // importPortalDroppedAudio later compares the one that belongs to the workspace with the
        // live sound.
        const std::lock_guard lock (stateMutex);
        request->recipe = captureRecipe();
        request->scene = currentShepardDesign();
    }

    // The scene is viewed through its RenderSettings part, so the morph and layer checks below
    // serve both workspaces.
    const zunor::RenderSettings& settings = workspace == vedazarWorkspace ? request->scene : request->recipe.settings;

    if (settings.sceneMorph.enabled)
    {
        message = morphOwnedDropText;
        return nullptr;
    }

    if (createLayer)
    {
        // The layer argument is ignored for a new layer. With layers 0 and 1 enabled and 2
        // disabled, the search sets 2 and stops, since the loop only runs while no slot has been
        // found.
        request->layer = -1;

        for (int i = 0; i < zunor::layerSlotCount && request->layer < 0; ++i)
            if (! settings.layers[static_cast<std::size_t> (i)].enabled)
                request->layer = i;

        if (request->layer < 0)
        {
            message = layersFullText;
            return nullptr;
        }
    }
    else if (! isLayerIndex (layer))
    {
        // A request needs a real layer: -1, which the other entry points accept as the main
        // source, is refused here.
        message = chooseExistingLayerText;
        return nullptr;
    }
    else if (! settings.layers[static_cast<std::size_t> (layer)].enabled)
    {
        message = layerUnavailableText;
        return nullptr;
    }

    // The slot is not reserved. Whether it is still free is settled by comparing the whole sound
    // again when the audio arrives and once more before it is installed.
    return request;
}

// Second half of a drop, run once the file is there. The request carries the sound as it was when
// the drop began, and everything after this is measured against that copy.
juce::Result ZunorAudioProcessor::importPortalDroppedAudio (std::shared_ptr<const PortalImportRequest> request,
                                                            const juce::File& file, const juce::String& name,
                                                            const std::atomic<bool>* cancel,
                                                            std::atomic<float>* progress,
                                                            const juce::String& provenanceText)
{
    if (request == nullptr)
        return juce::Result::fail (dropTargetGoneText);

    report (progress, 0.01);

    {
        // An early comparison, so that no file is decoded for a sound that has already moved on.
        // The lock is released before loading because loadSourceFromFile takes it too.
        const std::lock_guard lock (stateMutex);

        const auto unchanged = request->workspace == vedazarWorkspace
                                 ? zunor::shepardScenesEquivalent (currentShepardDesign(), request->scene)
                                 : zunor::recipesMatch (captureRecipe(), request->recipe);

        if (! unchanged)
            return juce::Result::fail (changedWhileTransferringText);
    }

    SourceChoice choice;

    if (auto result = loadSourceFromFile (file, choice.source,
                                          provenanceText.isNotEmpty() ? provenanceText : dropProvenance (name));
        result.failed())
        return result;

    // The request's own copies are passed on instead of a fresh capture, so an edit made while the
    // file was loading is still noticed at the final comparison. A drop always takes the sustained
    // path, hence the false.
    return preparePortalSourceChoice (request->workspace, request->layer, choice, request->recipe, request->scene, false,
                                      cancel, progress, request->createLayer);
}

// Imports without a request: the sound is captured here, at the start of the call. With
// createLayer set, the caller names the slot itself, and preparePortalSourceChoice insists that it
// is a disabled one.
juce::Result ZunorAudioProcessor::importPortalSourceFile (int workspace, int layer, const juce::File& file,
                                                          bool importOriginal, const std::atomic<bool>* cancel,
                                                          std::atomic<float>* progress,
                                                          const juce::String& provenanceText, bool createLayer)
{
    if (! isSourceTarget (workspace, layer))
        return juce::Result::fail (chooseFileTargetText);

    Recipe recipe;
    zunor::ShepardScene scene;
    // Captured before the file is read. Captured afterwards, an edit made during loading would
    // become part of the copy and the final comparison could not see it.
    capturePortalSound (workspace, recipe, scene);

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (importCancelledText);

    report (progress, 0.01);
    SourceChoice choice;

    if (auto result = loadSourceFromFile (file, choice.source, provenanceText); result.failed())
        return result;

    return preparePortalSourceChoice (workspace, layer, choice, recipe, scene, importOriginal, cancel, progress,
                                      createLayer);
}

// Generates the source instead of loading one, then joins the same path as a file import.
// Generating happens after the capture and without the lock, so the sound can be edited meanwhile
// and the final comparison decides.
juce::Result ZunorAudioProcessor::preparePortalPaletteSource (int workspace, int layer, int palette,
                                                              const std::atomic<bool>* cancel,
                                                              std::atomic<float>* progress, bool createLayer)
{
    if (! isSourceTarget (workspace, layer) || palette < 0 || palette > highestPalette)
        return juce::Result::fail (choosePaletteTargetText);

    Recipe recipe;
    zunor::ShepardScene scene;
    capturePortalSound (workspace, recipe, scene);

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (choiceCancelledText);

    report (progress, 0.01);

    // In the vedazar workspace the seed belongs to the layer, in the zunor workspace to the whole
    // sound. Indexing by layer is valid because isSourceTarget has ruled out -1 for vedazar.
    const auto seed = workspace == vedazarWorkspace ? scene.layers[static_cast<std::size_t> (layer)].variationSeed
                                                    : recipe.settings.seed;

    SourceChoice choice;
    choice.kind = 3;
    choice.source.audio = zunor::makeSharedSourceAudio (
        zunor::generateDesignedSource (palette, designedRate, seed, designedGeneration));
    // These are the same arguments the generator was called with. They must stay in step with the
    // audio, since the vedazar path copies them into the scene beside it.
    choice.source.palette = palette;
    choice.source.seed = seed;
    choice.source.generation = designedGeneration;

    return preparePortalSourceChoice (workspace, layer, choice, recipe, scene, false, cancel, progress, createLayer);
}

// Looks the texture up by its id and loads its file like any other source. It works on existing
// layers or the main source only, as createLayer is passed on as false.
juce::Result ZunorAudioProcessor::preparePortalTextureSource (int workspace, int layer, const juce::String& textureId,
                                                              const std::atomic<bool>* cancel,
                                                              std::atomic<float>* progress)
{
    if (! isSourceTarget (workspace, layer))
        return juce::Result::fail (chooseTextureTargetText);

    Recipe recipe;
    zunor::ShepardScene scene;
    capturePortalSound (workspace, recipe, scene);

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (choiceCancelledText);

    const auto textures = zunor::listDesignedTextures();
    // The iterator points into the local list, which therefore has to live until the file has been
    // loaded.
    const auto found = std::find_if (textures.begin(), textures.end(),
                                     [&textureId] (const zunor::DesignedTexture& texture) { return texture.id == textureId; });

    if (found == textures.end())
        return juce::Result::fail (textureUnavailableText);

    report (progress, 0.01);
    SourceChoice choice;

    // No provenance is given, so a protected texture takes its display name from the texture
    // index.
    if (auto result = loadSourceFromFile (found->file, choice.source, {}); result.failed())
        return result;

    return preparePortalSourceChoice (workspace, layer, choice, recipe, scene, false, cancel, progress, false);
}

//==============================================================================
juce::Result ZunorAudioProcessor::preparePortalSourceChoice (int workspace, int layer, const SourceChoice& choice,
                                                             const Recipe& capturedRecipe,
                                                             const zunor::ShepardScene& capturedScene,
                                                             bool importOriginal, const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress, bool createLayer)
{
    // Every import meets here. The target is checked again, and audio must be present because the
    // region search and the texture preparation dereference it.
    if (! isSourceTarget (workspace, layer) || choice.source.audio == nullptr)
        return juce::Result::fail (chooseFileTargetText);

    const auto vedazar = workspace == vedazarWorkspace;
    const auto mainTarget = layer < 0;
    // For the main source the index falls back to 0 only so that the code below has a layer to
    // refer to. The settings derived from it are not used: finishZunorPortalImport ignores them
    // for a main target.
    const auto index = static_cast<std::size_t> (mainTarget ? 0 : layer);
    const zunor::RenderSettings& captured = vedazar ? capturedScene : capturedRecipe.settings;
    const auto& targetLayer = captured.layers[index];

    // The two enabled checks mirror each other: a new layer needs a disabled slot, a replacement
    // needs an enabled one. The main source is exempt from the second and can't be combined with
    // the first.
    if (createLayer && (mainTarget || targetLayer.enabled))
        return juce::Result::fail (slotTakenText);

    if (! mainTarget && ! createLayer && ! targetLayer.enabled)
        return juce::Result::fail (layerDisabledText);

    // Repeated from createPortalImportRequest, because file, palette and texture imports get here
    // without a request.
    if (captured.sceneMorph.enabled)
        return juce::Result::fail (morphOwnedSourceText);

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (importCancelledText);

    report (progress, 0.08);
    auto regionStart = 0.0f;
    auto regionEnd = 1.0f;

    if (! importOriginal)
    {
        // The search covers progress from 0.08 to 0.22: halfway through, p is 0.5 and 0.08 + 0.14
        // * 0.5 gives 0.15. The finishing methods carry on from 0.22.
        const auto region = zunor::suggestSustainRegion (*choice.source.audio, cancel,
                                                         [progress] (float p) { report (progress, 0.08 + 0.14 * p); });

        // No region can mean a cancel or unsuitable material, and the message tells the two apart.
        // The flag is read as well, in case it was raised just as the search ended.
        if (! region.found)
            return juce::Result::fail (region.cancelled || zunor::isFlagSet (cancel) ? preparationCancelledText
                                                                                     : noSustainText);

        regionStart = region.trimStart;
        regionEnd = region.trimEnd;
    }

    auto layerSettings = targetLayer;

    if (createLayer)
    {
        // A disabled slot may still hold settings from earlier use, so a new layer starts from
        // defaults and not from the copy made above.
        layerSettings = zunor::LayerSettings {};
        layerSettings.enabled = true;
        layerSettings.gain = droppedLayerGainDb;
        // Slot 0 gets 7419 and slot 2 gets 7419 + 1973 * 2 = 11365, so no two slots share a seed.
        layerSettings.variationSeed = droppedLayerSeed + droppedLayerSeedStep * static_cast<std::uint32_t> (index);
    }

    applySourceRegion (layerSettings, importOriginal, regionStart, regionEnd);

    if (! mainTarget)
    {
        // An original import always plays through the sampler. A sustained one keeps the layer's
        // engine, unless that engine reads no source and would leave the import unheard; then it
        // becomes spectral.
        if (importOriginal)
        {
            layerSettings.engine = samplerEngine;
            layerSettings.resamplerRevision = 2;
        }
        else if (makesOwnSound (layerSettings.engine))
        {
            layerSettings.engine = spectralEngine;
        }
    }

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (preparationCancelledText);

    // The job works on this processor by reference and lives only for this call.
    PortalImportJob job { *this };

    // The region isn't passed along here because layerSettings already carries it. The zunor path
    // also needs the bare values, for the layers that follow a new main source.
    if (vedazar)
        return job.finishShepardPortalImport (layer, choice, layerSettings, capturedScene, importOriginal, createLayer,
                                              cancel, progress);

    return job.finishZunorPortalImport (layer, choice, layerSettings, capturedRecipe, importOriginal, createLayer,
                                        regionStart, regionEnd, cancel, progress);
}

// Builds the new scene on a copy, prepares its texture without the lock and installs it in one
// locked step. The untouched capturedScene is what the live design is compared with.
juce::Result ZunorAudioProcessor::PortalImportJob::finishShepardPortalImport (int layer, const SourceChoice& choice,
                                                                              const zunor::LayerSettings& layerSettings,
                                                                              const zunor::ShepardScene& capturedScene,
                                                                              bool importOriginal, bool createLayer,
                                                                              const std::atomic<bool>* cancel,
                                                                              std::atomic<float>* progress)
{
    const auto index = static_cast<std::size_t> (layer);
    auto scene = capturedScene;

    // A new layer also gets default tone settings, for the same reason as its layer settings: the
    // slot may hold old ones.
    if (createLayer)
        scene.tones[index] = zunor::ShepardSettings {};

    // Shared sources are never changed, whatever the pointer's type says.
    scene.sources[index] = std::const_pointer_cast<zunor::SourceAudio> (choice.source.audio);
    // The media, palette, seed and generation all come from the same choice as the audio, so no
    // value of the replaced source is left in this slot.
    scene.sourceMedia[index] = choice.source.fileBytes;
    scene.factories[index] = choice.source.palette;
    scene.sourceSeeds[index] = choice.source.seed;
    scene.sourceRevisions[index] = choice.source.generation;
    scene.layers[index] = layerSettings;
    scene.modes[index] = importOriginal ? zunor::ShepardSourceMode::Granular : zunor::ShepardSourceMode::Spectral;
    // The slot gets a new id with every import, even if the same audio is imported again.
    scene.slotIds[index] = static_cast<std::uint64_t> (zunor::nextSourceId());
    scene.edited = true;

    std::shared_ptr<const zunor::ShepardTexture> texture;

    if (layerSettings.sustainEnabled)
    {
        // Takes progress from 0.22 to 0.50. After that it stays put until 0.92, which is reported
        // once the texture is in the scene.
        auto sustained = zunor::prepareSustainedTexture (choice.source.audio, layerSettings, cancel,
                                                         [progress] (float p) { report (progress, 0.22 + 0.28 * p); });

        if (sustained.material == nullptr)
            return juce::Result::fail (zunor::isFlagSet (cancel) ? preparationCancelledText : sustainFailedText);

        texture = std::move (sustained.texture);
    }
    else
    {
        texture = zunor::prepareShepardTexture (*choice.source.audio, cancel, nullptr, true, false, false);
    }

    // Covers both branches. The flag is checked even when a texture came back, so a late cancel
    // still stops the import.
    if (texture == nullptr || zunor::isFlagSet (cancel))
        return juce::Result::fail (zunor::isFlagSet (cancel) ? preparationCancelledText : textureFailedText);

    scene.textures[index] = std::move (texture);
    report (progress, 0.92);
    reachPortalImportStep (PortalImportStep::commit);

    {
        // Comparison, cancel check, budget and installation share one lock. If it were released in
        // between, an edit could slip in after the comparison and be overwritten.
        const std::lock_guard lock (stateMutex);

        if (! zunor::shepardScenesEquivalent (processor.currentShepardDesign(), capturedScene))
            return juce::Result::fail (vedazarChangedText);

        if (zunor::isFlagSet (cancel))
            return juce::Result::fail (importCancelledText);

        // Measured on the new scene, and before the move below, which gives the scene away.
        if (! processor.sceneMediaWithinBudget (scene))
            return juce::Result::fail (overBudgetText);

        processor.installShepardScene (std::move (scene), true, nullptr, true, nullptr);
    }

    report (progress, 1.0);
    return juce::Result::ok();
}

// Builds the new recipe, renders it without the lock and installs recipe and render together. A
// negative layer means the main source, in which case layerSettings is ignored and the region
// values are used.
juce::Result ZunorAudioProcessor::PortalImportJob::finishZunorPortalImport (int layer, const SourceChoice& choice,
                                                                            const zunor::LayerSettings& layerSettings,
                                                                            const Recipe& capturedRecipe,
                                                                            bool importOriginal, bool createLayer,
                                                                            float regionStart, float regionEnd,
                                                                            const std::atomic<bool>* cancel,
                                                                            std::atomic<float>* progress)
{
    const auto mainTarget = layer < 0;
    zunor::SceneAnchor sound;
    // A reference into the anchor, not a copy: every change made through recipe is seen by
    // measureSceneMedia, which takes the anchor.
    auto& recipe = sound.recipe;
    recipe = capturedRecipe;

    if (mainTarget)
    {
        recipe.mainSource = choice.source;

        // Layers that follow the main source take it the way it was meant:
        // whole, or sustained over its region.
        for (std::size_t i = 0; i < recipe.layerSources.size(); ++i)
            if (! recipe.layerSources[i].has_value() && ! makesOwnSound (recipe.settings.layers[i].engine))
                applySourceRegion (recipe.settings.layers[i], importOriginal, regionStart, regionEnd);
    }
    else
    {
        // A source of its own separates the layer from the main source. The other layers and the
        // main source stay as captured.
        const auto index = static_cast<std::size_t> (layer);
        recipe.layerSources[index] = choice.source;
        recipe.settings.layers[index] = layerSettings;
    }

    {
        // An early budget check that spares a render which could not be installed anyway. It is
        // not final, because the lock is given up during the render and stored scenes can change.
        const std::lock_guard lock (stateMutex);

        if (processor.measureSceneMedia (&sound) > zunor::shepardPortableMediaLimit)
            return juce::Result::fail (overBudgetText);
    }

    reachPortalImportStep (PortalImportStep::render);
    zunor::RenderResult rendered;

    // Exceptions become messages here. Nothing has been written to authoredSound yet, so returning
    // is enough to keep the previous source.
    try
    {
        // Rendering spans 0.22 to 0.92: at p = 0.5 the value is 0.22 + 0.70 * 0.5 = 0.57.
        rendered = zunor::render (zunor::layerSourcesOf (recipe), recipe.settings, cancel,
                                  [progress] (float p) { report (progress, 0.22 + 0.70 * p); }, {});
    }
    catch (const std::exception& failure)
    {
        return juce::Result::fail (renderFailedWithText + juce::String::fromUTF8 (failure.what()));
    }
    catch (...)
    {
        return juce::Result::fail (renderFailedText);
    }

    // Cancel is tested before the message and the audio, so that a cancelled render is reported as
    // cancelled and not as a failed one.
    if (zunor::isFlagSet (cancel) || rendered.cancelled)
        return juce::Result::fail (preparationCancelledText);

    if (rendered.message.isNotEmpty())
        return juce::Result::fail (rendered.message);

    if (rendered.mix.getNumChannels() == 0 || rendered.mix.getNumSamples() == 0)
        return juce::Result::fail (noAudioText);

    // The result is moved into shared, constant storage; rendered must not be read after this.
    auto render = std::make_shared<const zunor::RenderResult> (std::move (rendered));
    reachPortalImportStep (PortalImportStep::commit);

    {
        const std::lock_guard lock (stateMutex);

        // The comparison uses capturedRecipe, since recipe already contains the import and would
        // never match the live sound.
        if (! zunor::recipesMatch (processor.captureRecipe(), capturedRecipe))
            return juce::Result::fail (zunorChangedText);

        if (zunor::isFlagSet (cancel))
            return juce::Result::fail (importCancelledText);

        // The same measurement as before the render, repeated because stored scenes may have grown
        // since. The separate message says so.
        if (processor.measureSceneMedia (&sound) > zunor::shepardPortableMediaLimit)
            return juce::Result::fail (budgetChangedText);

        // All three parts are written before the undo step is recorded and before captureRecipe is
        // called below, so the recipe installed with the render is the one that was rendered.
        authoredSound.zunorSettings = recipe.settings;
        authoredSound.mainSource = recipe.mainSource;
        authoredSound.layerSources = recipe.layerSources;
        processor.notifyAutomationOfSettings (authoredSound.zunorSettings);

        // A comparison take no longer plays once another sound is installed.
        authoring.selectedComparisonSlot.store (-1);
        processor.recordUndoStep (zunorUndoLabel (mainTarget, importOriginal, createLayer), false);

        // The prepared render is the sound: nothing is rendered for it.
        processor.installCurrentSound (processor.captureRecipe(), std::move (render));
    }

    // Notified after the lock is released, so a woken thread doesn't have to wait for stateMutex
    // straight away.
    renderWorker.renderCondition.notify_one();
    report (progress, 1.0);
    return juce::Result::ok();
}
