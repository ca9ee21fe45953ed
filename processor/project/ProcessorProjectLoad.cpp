/*
 * Turns serialized project bytes into the processor's current sound, for preset loads as well as
 * full restores. loadProjectState checks and parses the bytes into local copies, prepares or
 * renders audio from them, measures the media limits and only then installs the result under
 * stateMutex, so a refused project leaves the previous sound in place. Presets and deferred
 * restores install prepared audio and ask the worker for the render; other restores arrive with a
 * finished render, either one the instance already holds or one made on the calling thread. The
 * mutex is taken in short scopes and is not held while audio is prepared or rendered.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/render/OfflineRender.h"
#include "engine/render/PlaybackLayers.h"
#include "processor/project/RestoredSources.h"
#include "processor/scenes/ScenePassage.h"
#include "records/ShepardMediaTally.h"
#include "settings/TreeNumbers.h"
#include "standalone/ValueTreeStreamCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace
{
const juce::Identifier shepardSceneType ("SHEPARD_SCENE");
const juce::Identifier anchorsType ("SCENE_ANCHORS");
const juce::Identifier contextType ("SHEPARD_CURRENT_CONTEXT");
const juce::Identifier midiMapType ("MIDI_MAP");
const juce::Identifier performanceType ("PERFORMANCE");
const juce::Identifier hostPerformanceType ("HOST_PERFORMANCE");
const juce::Identifier triggerModeKey ("triggerMode");

constexpr std::uint64_t sizeLimitStep = 33554432; // 32 MiB: presets may hold 5 steps, restores 6
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;
constexpr int loudnessMatchSchema = 4;

constexpr const char* restoreSizeText = "Host state is empty or exceeds the 192 MB limit.";
constexpr const char* presetSizeText = "This preset is empty or exceeds the 160 MB size limit.";
constexpr const char* shepardTemplateText = "Open this template from the Vedazar workspace.";
constexpr const char* cloudContentText = "Cloud presets must contain only their shared workspace.";
constexpr const char* presetNotPreparedText = "Could not prepare this preset. Previous sound kept.";
constexpr const char* presetPairText = "The preset's morph pair could not be prepared. Previous sound kept.";
constexpr const char* presetMorphAudioText = "The preset's morph audio could not be prepared. Previous sound kept.";
constexpr const char* savedNotPreparedText = "The saved sound could not be prepared. Previous sound kept.";
constexpr const char* savedPairText = "The saved active morph is missing a prepared scene pair.";
constexpr const char* savedNotRenderedText = "The saved sound could not be prepared.";
constexpr const char* portableMediaText =
    "The combined current and anchored media exceed the portable limit. Previous project kept.";
constexpr const char* nativeBudgetText =
    "The restored Vedazar context exceeds the native memory/media budget. Previous project kept.";

// The framework's reader trusts every count in its input, so it only ever
// sees bytes the bounded check walked completely.
juce::ValueTree readCheckedTree (const void* data, std::uint64_t size)
{
    // The position must end exactly at size, so a well-formed tree followed by extra bytes is
    // refused too. A refusal gives an invalid tree, whose properties read as missing.
    zunor::ValueTreeStreamCheck check;
    check.data = static_cast<const std::uint8_t*> (data);
    check.size = size;

    if (! check.checkNode (0) || check.position != size)
        return {};

    return juce::ValueTree::readFromData (data, static_cast<std::size_t> (size));
}

bool isTreeNumberEqualTo (const juce::ValueTree& tree, const juce::Identifier& key, double expected)
{
    // A property that is missing or not numeric gives false even when expected is 0, because the
    // read itself has to succeed first.
    double value = 0.0;
    return zunor::readTreeNumber (tree, key, value) && value == expected;
}

bool readFlag (const juce::ValueTree& tree, const char* key)
{
    return static_cast<bool> (tree.getProperty (key, false));
}

// Missing or not a number reads as 0; read as a double first so that no
// outside value reaches an integer conversion out of range.
std::int32_t readTriggerMode (const juce::ValueTree& performance)
{
    // NaN needs its own test: std::clamp would hand it back unchanged, and converting it to an
    // integer is undefined. Other values are clamped first and then lose their fraction, so -3
    // gives 0 and 1.9 gives 1 where mode 1 exists.
    double value = 0.0;

    if (! zunor::readTreeNumber (performance, triggerModeKey, value) || std::isnan (value))
        return 0;

    const auto highest = static_cast<double> (ZunorAudioProcessor::triggerModeCount - 1);
    return static_cast<std::int32_t> (std::clamp (value, 0.0, highest));
}

// What each layer prepares from: Sub and Synth make their own sound; every
// other layer reads its own slot, else the main source.
zunor::LayerSourcePointers preparationSources (const zunor::Recipe& recipe)
{
    // Value-initialised, so the layers skipped below keep a null source. The pointers are borrowed
    // from the recipe, which has to stay alive and unchanged while they are in use.
    zunor::LayerSourcePointers sources {};

    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        const auto engine = recipe.settings.layers[i].engine;

        if (engine == subEngine || engine == synthEngine)
            continue;

        const auto& own = recipe.layerSources[i];
        sources[i] = own.has_value() ? own->audio.get() : recipe.mainSource.audio.get();
    }

    return sources;
}

std::shared_ptr<const zunor::ScenePair> zunorPairOf (const zunor::SceneRuntime* runtime,
                                                     const zunor::SceneMorphSettings& morph)
{
    // The slots come from loaded settings and index fixed arrays, so both are range-checked first.
    // A null result covers a missing runtime, a slot out of range and a pair that was not
    // prepared, and callers treat these alike.
    const auto isSlot = [] (int slot) { return slot >= 0 && slot < zunor::sceneSlotCount; };

    if (runtime == nullptr || ! isSlot (morph.from) || ! isSlot (morph.to))
        return nullptr;

    return runtime->pairs[0][static_cast<std::size_t> (morph.from)][static_cast<std::size_t> (morph.to)];
}

bool isPlayable (const zunor::RenderResult& result)
{
    // An empty message means that nothing failed. Prepared layers alone are enough to play, so a
    // result without a mix passes here; isRestorable adds the test for a mix.
    return ! result.cancelled && result.message.isEmpty() && result.preparedLayers != nullptr;
}

std::shared_ptr<const zunor::RenderResult> prepareLayers (const zunor::Recipe& recipe,
                                                          std::shared_ptr<const zunor::PreparedLayers> reusable)
{
    // Only the layers are prepared, not a full mix. The result must therefore be tested with
    // isPlayable, since isRestorable asks for mix samples as well.
    auto result = std::make_shared<zunor::RenderResult>();
    zunor::preparePlaybackLayers (*result, preparationSources (recipe), recipe.settings, nullptr, {},
                                  std::move (reusable));
    return result;
}

std::shared_ptr<const zunor::RenderResult> renderPassage (const zunor::ScenePair& pair,
                                                          const zunor::RenderSettings& settings)
{
    return std::make_shared<const zunor::RenderResult> (zunor::renderScenePassage (
        pair, false, settings.sceneMorph, settings.duration, settings.sampleRate, nullptr, {}, false, 0.0));
}

bool isRestorable (const zunor::RenderResult& result)
{
    return isPlayable (result) && result.mix.getNumSamples() > 0;
}

// What the processor holds that a restore may serve itself from: the
// published sound and the one the worker has been asked for.
struct HeldSounds
{
    std::optional<zunor::Recipe> publishedRecipe;
    std::shared_ptr<const zunor::RenderResult> published;
    std::optional<zunor::StateRenderShare::Pending> pending;
};

// The render of the restored sound when it is one the processor already has
// or is making: the recipe and the scene read with it then take the held
// sources, so that the render, the installed sound and the prepared material
// belong together. Anything else returns nullptr and changes nothing.
std::shared_ptr<const zunor::RenderResult> takeHeldRender (const HeldSounds& held, zunor::StateRenderShare& share,
                                                           zunor::Recipe& recipe, zunor::ShepardScene& scene)
{
    if (held.published != nullptr && held.publishedRecipe.has_value() && isRestorable (*held.published))
    {
        // The swap builds a candidate recipe beside the loaded one. Nothing is written back until
        // the sources are covered and the whole recipe matches, so a near miss leaves the caller's
        // recipe and scene as they were read.
        const zunor::HeldSourceSwap swap (recipe, *held.publishedRecipe);

        if (swap.coversAllSources() && zunor::recipesMatch (swap.recipe(), *held.publishedRecipe))
        {
            recipe = swap.recipe();
            swap.applyTo (scene);
            return held.published;
        }
    }

    if (! held.pending.has_value())
        return nullptr;

    const zunor::HeldSourceSwap swap (recipe, held.pending->recipe);

    if (! swap.coversAllSources() || ! zunor::recipesMatch (swap.recipe(), held.pending->recipe))
        return nullptr;

    // The sound is the same either way, so the held sources stay even when
    // the worker's render does not come and this thread renders it.
    recipe = swap.recipe();
    swap.applyTo (scene);

    // This blocks until the worker is done with that generation or gives up. The caller copies
    // HeldSounds under stateMutex and releases it before coming here, so the wait does not keep
    // others from the lock.
    auto render = share.waitFor (held.pending->generation);
    return render != nullptr && isRestorable (*render) ? render : nullptr;
}

// A restored sound takes the host's tempo when it follows it, and a length in
// bars becomes seconds at the tempo that now applies, as the processor's own
// tempo step computes it.
void adaptToHostTempo (zunor::Recipe& recipe, double hostBpm, std::int32_t beatsPerBar, std::int32_t beatUnit)
{
    // Three cases: a sound that ignores the host takes its tempo from its render settings, one
    // that follows a host with a known tempo takes the host's, and one that follows a host
    // reporting 0 falls back to its stored tempo. The order matters, because the length below is
    // computed from the tempo chosen here.
    auto& timing = recipe.timing;
    auto& settings = recipe.settings;

    if (! timing.tempoFollowHost)
    {
        timing.tempoBpm = settings.renderTempoBpm;
    }
    else if (hostBpm > 0.0)
    {
        settings.renderTempoBpm = static_cast<float> (hostBpm);

        // The signature and stored tempo change only when the sound depends on tempo; otherwise
        // just the render tempo follows the host.
        if (timing.tempoEnabled || settings.usesTempoSync())
        {
            timing.tempoBpm = hostBpm;
            timing.tempoBeatsPerBar = beatsPerBar;
            timing.tempoBeatUnit = beatUnit;
        }
    }
    else
    {
        settings.renderTempoBpm = static_cast<float> (timing.tempoBpm);
    }

    if (! timing.tempoEnabled)
        return;

    // Bars times beats gives beats, 4 / unit turns them into quarter notes, and 60 / bpm into
    // seconds. Three bars of 6/8 at 90 bpm: 3 * 6 * 4 / 8 = 9 quarters, 9 * 60 / 90 = 6 seconds.
    // The 4.0 stands before the division by the unit so that 4 / 8 is not cut to an integer. A
    // result of 200 seconds is clamped to 120.
    const auto length = timing.tempoBars * timing.tempoBeatsPerBar * 4.0 / timing.tempoBeatUnit * 60.0
                      / timing.tempoBpm;

    // A broken signature gives no length; the duration stays, as it does live.
    if (std::isfinite (length))
        settings.duration = std::clamp (length, 1.0, 120.0);
}
} // namespace

//==============================================================================
juce::Result ZunorAudioProcessor::loadProjectState (const void* data, std::uint64_t size, bool restore, int deferRender)
{
    // A restore may hold 6 * 33554432 = 201326592 bytes, the same number getStateInformation uses
    // as its limit when writing; a preset may hold 5 * 33554432 = 167772160, which matches the
    // limit in savePresetFile. Raising one side alone would let projects be written that cannot be
    // read back.
    const auto limit = (restore ? 6u : 5u) * sizeLimitStep;

    if (data == nullptr || size == 0 || size > limit)
        return juce::Result::fail (restore ? restoreSizeText : presetSizeText);

    Recipe recipe;
    ExportFormat format;
    zunor::ShepardScene scene;
    zunor::SceneTable table {};
    bool anchorsPresent = false;
    bool cloudFormat = false;
    bool deferred = false;
    juce::ValueTree tree;
    std::shared_ptr<SceneRuntime> runtime;
    std::shared_ptr<SceneRuntime> frozenRuntime;
    std::shared_ptr<const zunor::RenderResult> prepared;
    std::shared_ptr<const zunor::RenderResult> rendered;

    // Everything up to the install works on local copies. A host calls the
    // restore directly, so nothing thrown while reading or preparing (memory
    // above all) may leave this function.
    try
    {
        tree = readCheckedTree (data, size);

        if (tree.getProperty ("workspace").toString() == "shepard")
            return juce::Result::fail (shepardTemplateText);

        // The marker counts for presets only. A restore leaves cloudFormat false even when the
        // tree carries it, and so replaces the Vedazar workspace as well.
        if (! restore && isTreeNumberEqualTo (tree, "cloudFormat", 1.0))
        {
            cloudFormat = true;

            for (const auto* type : { &shepardSceneType, &anchorsType, &contextType, &midiMapType })
                if (tree.getChildWithName (*type).isValid())
                    return juce::Result::fail (cloudContentText);
        }

        // A host reopening its project mostly restores the sound it already
        // has: what this instance holds need not be made again.
        std::optional<zunor::HeldSources> held;

        if (restore)
        {
            // Offers the sources of the authored sound, the published render and the pending
            // render, which can differ while the worker is behind. The lock ends with this block,
            // before the project is read. Presets leave held empty and pass nullptr to the reader.
            held.emplace();
            const std::lock_guard lock (stateMutex);
            const auto offer = [&held] (const zunor::SourceSlot& main, const zunor::LayerSourceSlots& layers)
            {
                held->zunorSlots.push_back (main);

                for (const auto& slot : layers)
                    if (slot.has_value())
                        held->zunorSlots.push_back (*slot);
            };

            offer (authoredSound.mainSource, authoredSound.layerSources);

            if (const auto& current = renderWorker.currentRecipe; current.has_value())
                offer (current->mainSource, current->layerSources);

            if (const auto pending = renderWorker.stateRenderShare.pending(); pending.has_value())
                offer (pending->recipe.mainSource, pending->recipe.layerSources);

            held->vedazarScene = vedazarState.shepardScene;
        }

        if (auto read = readSceneAnchors (tree, table, anchorsPresent, &recipe, &scene, &format,
                                          held.has_value() ? &*held : nullptr);
            read.failed())
            return read;

        const auto& morph = recipe.settings.sceneMorph;
        // A deferred restore prepares the layers now and leaves the full render to the worker.
        // Only option 1 asks for it, and a project with an active morph takes the full route
        // regardless.
        deferred = restore && deferRender == 1 && ! morph.enabled;

        // A preset without anchors keeps runtime null, which later means that the present scenes
        // stay. A restore builds one even from an empty table, so that the old scenes are
        // replaced.
        if (anchorsPresent || restore)
            runtime = buildSceneRuntime (table);

        if (auto read = readShepardComparisons (tree, scene, &table, frozenRuntime); read.failed())
            return read;

        if (! restore && ! morph.enabled)
        {
            std::shared_ptr<const zunor::PreparedLayers> reusable;

            {
                const std::lock_guard lock (stateMutex);
                // The preset being auditioned is preferred over the current render because the
                // worker may not have caught up with it yet. Holding the shared layers keeps them
                // alive after the lock is released.
                const auto& audible = handOff.presetAuditionRender != nullptr ? handOff.presetAuditionRender : renderWorker.currentRender;

                if (audible != nullptr)
                    reusable = audible->preparedLayers;
            }

            prepared = prepareLayers (recipe, std::move (reusable));

            if (! isPlayable (*prepared))
                return juce::Result::fail (prepared->message.isNotEmpty() ? prepared->message
                                                                          : juce::String (presetNotPreparedText));
        }
        else if (! restore)
        {
            auto pairRuntime = runtime;

            // A preset that brings no scenes can still have its morph enabled. It then refers to
            // the scenes already in the processor, which the install below leaves in place.
            if (pairRuntime == nullptr)
            {
                const std::lock_guard lock (stateMutex);
                pairRuntime = morphState.sceneRuntime;
            }

            const auto pair = zunorPairOf (pairRuntime.get(), morph);

            if (pair == nullptr)
                return juce::Result::fail (presetPairText);

            prepared = renderPassage (*pair, recipe.settings);

            if (! isPlayable (*prepared))
                return juce::Result::fail (presetMorphAudioText);
        }
        else
        {
            // Must run before the held sounds are compared and before anything is rendered, so
            // that both use the adapted tempo and duration. Otherwise a project saved at 120 bpm
            // and opened at 140 could be given audio of the wrong length.
            adaptToHostTempo (recipe, handOff.hostTempoBpm.load(), handOff.hostBeatsPerBar.load(), handOff.hostBeatUnit.load());

            if (deferred)
            {
                prepared = prepareLayers (recipe, nullptr);

                if (! isPlayable (*prepared))
                    return juce::Result::fail (prepared->message.isNotEmpty() ? prepared->message
                                                                              : juce::String (savedNotPreparedText));
            }
            else
            {
                if (morph.enabled)
                {
                    // The pair comes from the runtime just built, as that is not published yet.
                    // renderStateSynchronously would look in morphState and find the scenes of the
                    // previous project.
                    const auto pair = zunorPairOf (runtime.get(), morph);

                    if (pair == nullptr)
                        return juce::Result::fail (savedPairText);

                    rendered = renderPassage (*pair, recipe.settings);
                }
                else
                {
                    // Other stored scenes and a comparison context share
                    // sources with the sound in ways the held sound does not
                    // know, so only a sound stored alone is served this way.
                    if (! anchorsPresent && frozenRuntime == nullptr)
                    {
                        HeldSounds sounds;

                        {
                            const std::lock_guard lock (stateMutex);
                            sounds.published = renderWorker.currentRender;
                            sounds.publishedRecipe = renderWorker.currentRecipe;
                            sounds.pending = renderWorker.stateRenderShare.pending();
                        }

                        rendered = takeHeldRender (sounds, renderWorker.stateRenderShare, recipe, scene);
                    }

                    if (rendered == nullptr)
                        rendered = renderStateSynchronously (recipe);
                }

                // renderStateSynchronously reports a failure through the message instead of
                // throwing, so its result is checked here. The message goes first because it names
                // the cause; a cancelled or empty render has only the general text.
                if (rendered->message.isNotEmpty())
                    return juce::Result::fail (rendered->message);

                if (! isPlayable (*rendered) || rendered->mix.getNumSamples() == 0)
                    return juce::Result::fail (savedNotRenderedText);
            }
        }
    }
    catch (const std::exception&)
    {
        // Running out of memory lands here too, since std::bad_alloc derives from std::exception.
        // Nothing has been installed at this point.
        return juce::Result::fail (restore ? savedNotPreparedText : presetNotPreparedText);
    }

    // Filled in the install scope and used in a later one. The render is thus paired with the
    // recipe as it was installed, even if the state changes while the mutex is free in between.
    Recipe installed;

    {
        const std::lock_guard lock (stateMutex);

        // The scenes that will be current after this load: the project's own, none for a restore
        // without anchors, or the present ones for a preset without anchors.
        const auto candidate = anchorsPresent ? table : (restore ? zunor::SceneTable {} : sceneStore.sceneTable);

        // The media limits count the sound that will be current, so the
        // loaded recipe stands in for the zunor sources.
        SceneAnchor sound;
        sound.recipe = recipe;

        // A recipe marked with legacySourceBudget may pass the portable limit, but the native
        // budget below still applies to it.
        if (measureSceneMedia (&sound, cloudFormat ? nullptr : &scene, &candidate) > zunor::shepardPortableMediaLimit
            && ! recipe.legacySourceBudget)
            return juce::Result::fail (portableMediaText);

        // A restore clears the comparisons further down, so it is measured with empty slots
        // instead of those about to go.
        const ShepardComparisonSlots noComparisons {};
        const auto contextRuntime = cloudFormat ? getShepardSceneRuntime() : frozenRuntime;

        if (! measureShepardMedia (cloudFormat ? nullptr : &scene, &candidate, contextRuntime.get(),
                                   restore ? &noComparisons : nullptr, &recipe))
            return juce::Result::fail (nativeBudgetText);

        // The first change to shared state. No failure is returned from here on, so any check that
        // can refuse the project belongs above this line; below it, a refusal would leave a
        // mixture of two projects.
        if (anchorsPresent || restore)
        {
            sceneStore.sceneTable = table;
            publishSceneRuntime (runtime);
            sceneStore.sceneUndoStack.clear();
            sceneStore.sceneRedoStack.clear();
        }

        authoredSound.mainSource = recipe.mainSource;
        authoredSound.layerSources = recipe.layerSources;
        authoredSound.legacySourceBudget = recipe.legacySourceBudget;
        authoredSound.zunorSettings = recipe.settings;

        if (restore)
            vedazarState.shepardComparisons = {};

        // A cloud preset carries the zunor workspace alone; the Vedazar
        // workspace stays as it is.
        if (! cloudFormat)
        {
            installShepardScene (scene, ! restore, frozenRuntime, false, nullptr);

            if (restore)
            {
                vedazarState.shepardUndoList.clear();
                vedazarState.shepardRedoList.clear();
                pruneShepardPlaybackContexts();
            }

            // A missing flag reads as false, so loading a project without it switches the match
            // off rather than keeping the earlier setting.
            vedazarState.shepardLoudnessMatch.store (readFlag (tree, "shepardLoudnessMatch"));
            updateComparisonGain();
        }

        authoredSound.presetName = recipe.presetName;
        authoredSound.presetKey = recipe.presetKey;
        authoredSound.libraryCategory = recipe.libraryCategory;
        authoredSound.libraryTags = recipe.libraryTags;

        authoring.selectedComparisonSlot.store (-1);
        authoredSound.timing = recipe.timing;
        authoredSound.exportFormat = format;

        // The flag counts from schema 4 on. A tree with schema 3, or with none, loads with level
        // matching off even if loudnessMatch is set.
        double schema = 0.0;
        const auto levelMatch = zunor::readTreeNumber (tree, "schema", schema) && schema >= loudnessMatchSchema
                             && readFlag (tree, "loudnessMatch");
        handOff.comparisonLevelMatch.store (levelMatch ? 1 : 0);

        // The recipe is captured last, so that installed includes whatever the tempo sync changes
        // in the authored state.
        notifyAutomationOfSettings (authoredSound.zunorSettings);
        syncTempoParameter();
        installed = captureRecipe();

        // Exactly one of prepared and rendered is set by now. Prepared audio is remembered with
        // its recipe for use until the worker delivers, while rendered audio is installed at the
        // end.
        if (prepared != nullptr)
            rememberPresetAudition (installed, prepared);
    }

    // The project reader has already refused a map the bridge would not take.
    if (const auto map = tree.getChildWithName (midiMapType); map.isValid() || restore)
        hostState.automationBridge->readMidiMap (map, true);

    // On a restore HOST_PERFORMANCE is read after PERFORMANCE and so wins when both exist. A
    // preset load ignores the host child, and with neither child present the current mode stays.
    if (const auto performance = tree.getChildWithName (performanceType); performance.isValid())
        hostState.triggerMode.store (readTriggerMode (performance));

    if (restore)
    {
        stopPreview();

        if (const auto host = tree.getChildWithName (hostPerformanceType); host.isValid())
            hostState.triggerMode.store (readTriggerMode (host));
    }

    if (rendered != nullptr)
    {
        {
            const std::lock_guard lock (stateMutex);
            installCurrentSound (std::move (installed), std::move (rendered));
        }

        // Notified after the lock scope has closed, so that a woken thread does not at once run
        // into the mutex still held here.
        renderWorker.renderCondition.notify_one();
        return juce::Result::ok();
    }

    // Presets and deferred restores get here with prepared audio only, so the worker is still
    // asked for the full render.
    requestRender (true);
    return juce::Result::ok();
}

//==============================================================================
std::shared_ptr<zunor::RenderResult> ZunorAudioProcessor::renderStateSynchronously (const Recipe& recipe) const
{
    const auto& settings = recipe.settings;
    std::shared_ptr<const ScenePair> pair;

    // The shared pointer is copied under the lock and keeps the pair alive if another runtime is
    // published during the render, which then runs without the mutex. An enabled morph without a
    // prepared pair falls through to the plain layer render.
    if (settings.sceneMorph.enabled)
    {
        const std::lock_guard lock (stateMutex);
        pair = zunorPairOf (morphState.sceneRuntime.get(), settings.sceneMorph);
    }

    auto result = std::make_shared<zunor::RenderResult>();
    renderWorker.stateRenderShare.countSynchronousRender();

    try
    {
        if (pair != nullptr)
            *result = zunor::renderScenePassage (*pair, false, settings.sceneMorph, settings.duration,
                                                 settings.sampleRate, nullptr, {}, false, 0.0);
        else
            *result = zunor::render (zunor::layerSourcesOf (recipe), settings, nullptr, {}, nullptr);
    }
    catch (...)
    {
        // Any exception becomes a message on the result. loadProjectState turns that into a failed
        // load, while getStateInformation finds the render unusable and writes the project without
        // a prepared mix.
        result->message = savedNotRenderedText;
    }

    return result;
}
