/*
 * Prepares short clips for auditioning sources and sample edits, and commits such edits to the
 * sound. Source previews are queued under the state lock with a rising id, prepared by
 * RenderThread from a snapshot, and published through atomics unless a newer request or a
 * cancellation has come in. Layer previews and applySustain run on the calling thread instead:
 * they copy state under the lock, render without it, and report progress through an atomic.
 * applySustain then takes the lock again and commits only if its starting point still holds.
 */
#include "processor/render/RenderThread.h"

#include "engine/CancelFlag.h"
#include "engine/generators/SustainSource.h"
#include "engine/render/OfflineRender.h"
#include "engine/vedazar/ShepardPassage.h"
#include "engine/vedazar/ShepardTexture.h"
#include "processor/render/SampleEditFields.h"
#include "settings/Clamp.h"
#include "state/OfflineResampler.h"
#include "state/RenderSettingsSanitiser.h"
#include "state/SourceImport.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace
{
constexpr double previewRate = 48000.0;
constexpr float previewPeakCeiling = 0.98f;
constexpr int previewFadeFrames = 144; // 3 ms at the preview rate

// Bounds in seconds for the preview of one edited layer, whatever the length of the sound itself.
constexpr double shortestLayerPreview = 1.0;
constexpr double longestLayerPreview = 12.0;

constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;

constexpr const char* designedLayerText = "Designed factory textures play through their layers. Use layer Solo to audition.";
constexpr const char* missingFileText = "The source preview file does not exist.";
constexpr const char* noPreviewSourceText = "No source audio to preview.";
constexpr const char* designedSourceText = "Designed textures play through their layers. Use Solo to audition.";
constexpr const char* unopenedFileText = "The source preview file could not be opened.";
constexpr const char* unpreparedText = "The source preview could not be prepared. The project is unchanged.";

constexpr const char* chooseSampleLayerText = "Choose a sample layer and playback engine.";
constexpr const char* sampleChangedText = "The sample changed. Reopen Sample Editor.";
constexpr const char* unpreparedRegionText = "Could not prepare the edited region.";
constexpr const char* unpreparedLayerText = "Could not prepare the edited layer.";
constexpr const char* layerPreviewCancelledText = "Edited-layer preview cancelled.";
constexpr const char* layerPreviewName = "Edited layer preview";
constexpr const char* layerPreviewProvenance = "{\"type\":\"processed-layer-preview\"}";

constexpr const char* chooseSourceLayerText = "Choose a source layer.";
constexpr const char* chooseEngineText = "Choose a sample playback engine.";
constexpr const char* layerChangedText = "The source layer changed. Previous audio kept.";
constexpr const char* draftOutdatedText = "Sample settings changed since this draft. Reopen the editor; previous audio kept.";
constexpr const char* sustainCancelledText = "Sustain preparation cancelled.";
constexpr const char* noUsableAudioText = "No usable audio in this region. Previous audio kept.";
constexpr const char* unpreparedSustainText = "Could not prepare sustain. Previous audio kept.";
constexpr const char* sampleEditCancelledText = "Sample edit preparation cancelled; previous audio kept.";
constexpr const char* soundChangedText = "Sound controls changed while applying. Your newer sound was kept.";
constexpr const char* sourceControlsChangedText = "Source controls changed during preparation. Previous audio kept.";

// The sustained Vedazar layer of the sustain tools is reported as the first
// 12 % of the work; its texture then reports on its own.
constexpr float sustainProgressShare = 0.12f;

// Needed before the index is cast to size_t, where a negative layer would turn into a huge one.
bool isLayerIndex (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

// Sample edits play through Spectral, Granular or Sampler in the zunor
// workspace and through the Granular or Spectral source mode in Vedazar.
bool isSampleEngine (int engine, bool shepard) noexcept
{
    // The same integer means different things on the two paths: a ShepardSourceMode here, an
    // engine number below. A value from one must not be passed on as the other.
    if (shepard)
        return engine == static_cast<int> (zunor::ShepardSourceMode::Granular)
            || engine == static_cast<int> (zunor::ShepardSourceMode::Spectral);

    return engine == 0 || engine == 1 || engine == 4;
}

bool hasFrames (const juce::AudioBuffer<float>& buffer) noexcept
{
    return buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0;
}

// Preparations end in a sentence for the user; it travels as the exception's text.
[[noreturn]] void refuse (const juce::String& sentence)
{
    // Needs an enclosing try. prepareSampleLayerPreview passes the sentence on to its caller,
    // while prepareSourcePreview replaces it with a general one.
    throw std::runtime_error (sentence.toStdString());
}

juce::String sentenceOf (const std::exception& failure, const char* fallback)
{
    // Reads the text back as UTF-8, the encoding toStdString wrote in refuse. An exception with an
    // empty text gets the fallback.
    const auto text = juce::String::fromUTF8 (failure.what());
    return text.isNotEmpty() ? text : juce::String (fallback);
}

std::function<void (float)> storingProgress (std::atomic<float>* progress, float scale = 1.0f)
{
    // Keeps the raw pointer, so the atomic must outlive the returned function; null simply turns
    // reporting off. With a scale of 0.12, a reported 0.5 is stored as 0.06.
    return [progress, scale] (float value)
    {
        if (progress != nullptr)
            progress->store (scale * value);
    };
}

float decibels (double level) noexcept
{
    // Silence, and NaN too, gives -100 because the comparison fails, which also keeps zero out of
    // the logarithm. A level of 0.5 gives about -6.02.
    return level > 0.0 ? static_cast<float> (std::max (20.0 * std::log10 (level), -100.0)) : -100.0f;
}

// A preview clip: the layer's trimmed region (reversed when asked) at the
// preview rate in stereo, kept below full scale and, unless it loops, faded
// in and out so that it starts and ends without a click.
juce::AudioBuffer<float> makePreviewClip (const zunor::SourceAudio& source, const zunor::LayerSettings& layer, bool loop)
{
    const auto& input = source.buffer;
    const auto n = input.getNumSamples();

    // Must come before the clamps below: with no frames their upper bound would be -1, under the
    // lower bound of 0, which std::clamp does not allow.
    if (n < 1 || input.getNumChannels() < 1)
        refuse (unpreparedText);

    const auto trimStart = static_cast<double> (zunor::clampOrFallback (layer.trimStart, 0.0f, 1.0f, 0.0f));
    const auto trimEnd = static_cast<double> (zunor::clampOrFallback (layer.trimEnd, 0.0f, 1.0f, 1.0f));
    // Rounding the start down and the end up keeps partly covered frames, and the lower bound of
    // the end leaves at least one frame. With 1000 frames, trims of 0.25 and 0.5 take frames 250
    // to 499; crossed trims of 0.8 and 0.2 take just frame 800.
    const auto start = static_cast<int> (std::clamp (std::floor (trimStart * n), 0.0, static_cast<double> (n - 1)));
    const auto end = static_cast<int> (std::clamp (std::ceil (trimEnd * n), static_cast<double> (start + 1),
                                                   static_cast<double> (n)));

    // A copy, because the source is const and may be shared, and the reversal below works in
    // place.
    juce::AudioBuffer<float> region (input.getNumChannels(), end - start);

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        region.copyFrom (channel, 0, input, channel, start, end - start);

    if (layer.reverse)
        region.reverse (0, region.getNumSamples());

    // Trimming and reversing come first, so the resampler sees only the frames that will play, and
    // its loop flag applies to the ends of that region.
    auto clip = zunor::resampleOffline (region, source.sampleRate, previewRate, loop);
    const auto frames = clip.getNumSamples();

    if (clip.getNumChannels() == 1)
    {
        // Mono goes to both sides at unchanged level, so the peak measured next is still that of
        // the source region after resampling.
        juce::AudioBuffer<float> stereo (2, frames);
        stereo.copyFrom (0, 0, clip, 0, 0, frames);
        stereo.copyFrom (1, 0, clip, 0, 0, frames);
        clip = std::move (stereo);
    }

    // One gain for all channels keeps their balance: a peak of 1.4 is scaled by 0.7. Quieter clips
    // are not raised. The fades that follow can only lower samples, so the ceiling still holds.
    if (const auto peak = clip.getMagnitude (0, frames); peak > previewPeakCeiling)
        clip.applyGain (previewPeakCeiling / peak);

    // At most half the clip, so that the two ramps never overlap: 100 frames get 50 in and 50 out.
    // A single frame gives 0, which skips the loop and its division.
    const auto fade = std::min (frames / 2, previewFadeFrames);

    if (! loop && fade >= 1)
    {
        for (int channel = 0; channel < clip.getNumChannels(); ++channel)
        {
            auto* samples = clip.getWritePointer (channel);

            for (int i = 0; i < fade; ++i)
            {
                // The fade-in starts at exactly zero. The fade-out starts at full gain and ends
                // one step above zero, at 1/144 for a full-length fade.
                samples[i] *= static_cast<float> (i) / static_cast<float> (fade);
                samples[frames - fade + i] *= static_cast<float> (fade - i) / static_cast<float> (fade);
            }
        }
    }

    return clip;
}

// Fills in the rate, length and levels from the mix, so the mix must be in place first. RMS is
// taken over the samples of all channels together, summed in double to limit rounding on long
// clips.
void measurePreview (zunor::RenderResult& preview)
{
    const auto& mix = preview.mix;
    const auto frames = mix.getNumSamples();
    double sumOfSquares = 0.0;

    for (int channel = 0; channel < mix.getNumChannels(); ++channel)
    {
        const auto* samples = mix.getReadPointer (channel);

        for (int i = 0; i < frames; ++i)
            sumOfSquares += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);
    }

    const auto count = static_cast<double> (frames) * static_cast<double> (mix.getNumChannels());

    preview.sampleRate = previewRate;
    preview.lengthSeconds = static_cast<double> (frames) / previewRate;
    preview.peakDb = decibels (static_cast<double> (mix.getMagnitude (0, frames)));
    // An empty mix has a count of zero and is reported as silence instead of dividing by it.
    preview.rmsDb = decibels (count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0);
}

// The texture a sample-edited Vedazar layer plays: the sustained region
// itself when sustain is on, else the source with the layer's trims applied
// as it plays.
std::shared_ptr<const zunor::ShepardTexture> prepareEditedTexture (const zunor::SourceAudio& source,
                                                                   const zunor::SourceAudio& sustained,
                                                                   const zunor::LayerSettings& edit,
                                                                   const std::atomic<bool>* cancel,
                                                                   std::atomic<float>* progress)
{
    // The sustained audio already covers just the trimmed region, so this call differs in its
    // flags from the one below, which receives the whole source.
    if (edit.sustainEnabled)
        return zunor::prepareShepardTexture (sustained, cancel, progress, true, true, edit.sustainMethod == 1);

    return zunor::prepareShepardTexture (source, cancel, progress, true, false, false);
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::previewLayerSource (int layer, float position)
{
    // An invalid index is ignored without a message, and the text of an earlier preview stays.
    if (! isLayerIndex (layer))
        return;

    {
        const std::lock_guard lock (stateMutex);
        previewState.previewMessage.clear();

        const auto index = static_cast<std::size_t> (layer);
        // An oscillator layer returns after the message has been cleared; nothing is queued, and a
        // preview already waiting is left alone.
        const auto engine = authoredSound.zunorSettings.layers[index].engine;

        // These engines make their own sound.
        if (engine == subEngine || engine == synthEngine)
            return;

        const auto& slot = authoredSound.layerSources[index].has_value() ? *authoredSound.layerSources[index]
                                                                         : authoredSound.mainSource;

        if (slot.palette == zunor::designedTexturePalette)
        {
            previewState.previewMessage = designedLayerText;
            return;
        }

        // A NaN or infinite position starts at the beginning, since clamping would let NaN
        // through; 1.7 becomes 1.
        queueSourcePreview (layer, std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : 0.0f, {}, nullptr,
                            false);
    }

    // Signalled after the block has released the lock, so the woken thread does not have to wait
    // for it.
    renderWorker.renderCondition.notify_one();
}

juce::Result ZunorAudioProcessor::previewAudioFile (const juce::File& file)
{
    // A folder or device named here is the decoder's to refuse, as in an import.
    const auto exists = file.exists();

    {
        // The file was looked up before this point, so the disk is not touched while the lock is
        // held.
        const std::lock_guard lock (stateMutex);
        previewState.previewMessage.clear();

        if (! exists)
        {
            previewState.previewMessage = missingFileText;
            return juce::Result::fail (missingFileText);
        }

        // Layer -1 marks a preview that belongs to no layer, so the file decides what is played.
        queueSourcePreview (-1, 0.0f, file, nullptr, false);
    }

    renderWorker.renderCondition.notify_one();
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::previewSustainSource (std::shared_ptr<const zunor::SourceAudio> source, bool loop)
{
    // Both refusals return before the lock is taken, so they neither clear the stored message nor
    // disturb a queued preview.
    if (source == nullptr || source->buffer.getNumSamples() < 2)
        return juce::Result::fail (noPreviewSourceText);

    if (source->protectedAssetId.isNotEmpty())
        return juce::Result::fail (designedSourceText);

    {
        const std::lock_guard lock (stateMutex);
        previewState.previewMessage.clear();
        queueSourcePreview (-1, 0.0f, {}, std::move (source), loop);
    }

    renderWorker.renderCondition.notify_one();
    return juce::Result::ok();
}

juce::String ZunorAudioProcessor::getPreviewMessage() const
{
    const std::lock_guard lock (stateMutex);
    return previewState.previewMessage;
}

// Call with stateMutex held: it captures the recipe and changes previewState. There is one request
// slot, so a new request overwrites one not yet started, and the raised id makes
// publishSourcePreview drop one still being prepared.
void ZunorAudioProcessor::queueSourcePreview (std::int32_t layer, float startFraction, juce::File file,
                                              std::shared_ptr<const zunor::SourceAudio> preparedSource, bool loop)
{
    previewState.previewRequest = SourcePreviewRequest { captureRecipe(), layer, ++previewState.previewId,
                                                         startFraction, std::move (file), std::move (preparedSource),
                                                         loop };
    // An earlier preview must no longer count as ready, and an earlier cancellation must not
    // discard this request. Pending is set last, so whoever sees it finds the other two already
    // cleared.
    handOff.previewReady.store (0);
    handOff.previewCancelled.store (0);
    handOff.previewPending.store (1);
}

//==============================================================================
zunor::PreparedPreview ZunorAudioProcessor::RenderThread::prepareSourcePreview (const SourcePreviewRequest& request)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    PreparedPreview prepared;

    try
    {
        std::shared_ptr<const zunor::SourceAudio> source;
        zunor::LayerSettings shape;
        // A prepared source takes precedence over a file, and a file over a layer. Only the layer
        // case has trims and a reversal to apply; the others play with a default-constructed
        // LayerSettings.
        const auto fromLayer = request.preparedSource == nullptr && request.file == juce::File() && isLayerIndex (request.layer);

        if (request.preparedSource != nullptr)
        {
            source = request.preparedSource;
        }
        else if (request.file != juce::File())
        {
            zunor::SourceAudio decoded;

            if (auto result = zunor::decodeSourceAudioFile (request.file, processor.authoredSound.formatManager,
                                                            unopenedFileText, decoded);
                result.failed())
            {
                // The decoder's own message is kept here, unlike a failure thrown below, which
                // ends in the general text.
                prepared.failure = result.getErrorMessage();
                return prepared;
            }

            decoded.sourceName = request.file.getFileName();
            source = zunor::makeSharedSourceAudio (std::move (decoded));
        }
        else if (fromLayer)
        {
            // Reads the recipe captured with the request, not the live sound, so edits made since
            // then do not leak into this preview.
            const auto index = static_cast<std::size_t> (request.layer);
            const auto& own = request.recipe.layerSources[index];
            source = own.has_value() ? own->audio : request.recipe.mainSource.audio;
            shape = request.recipe.settings.layers[index];
        }

        if (source == nullptr)
            refuse (unpreparedText);

        if (fromLayer)
        {
            prepared.recipe = request.recipe;
        }
        else
        {
            // Audio from outside the sound gets a recipe of its own with that audio as main
            // source, so the preview is not filed under settings it never used.
            prepared.recipe = Recipe {};
            prepared.recipe.mainSource.audio = source;
            prepared.recipe.mainSource.palette = zunor::importedAudioPalette;
            prepared.recipe.mainSource.seed = 7419u;
            prepared.recipe.mainSource.generation = 1;
        }

        auto preview = std::make_shared<PreparedSourceResult>();
        preview->previewStartFraction = request.startFraction;
        preview->previewLoops = request.loop;
        preview->mix = makePreviewClip (*source, shape, request.loop);
        measurePreview (*preview);
        // Counted from entry, so decoding a file is included.
        preview->renderMilliseconds = juce::Time::getMillisecondCounterHiRes() - startMs;
        prepared.result = std::move (preview);
    }
    catch (...)
    {
        // A null result is how publishSourcePreview recognises a failure, so nothing half-finished
        // may stay beside the message.
        prepared.result.reset();
        prepared.failure = unpreparedText;
    }

    return prepared;
}

// Takes no lock although it changes previewState, so the caller must hold stateMutex. If request 7
// finishes after 8 was queued, 7 is dropped and pending stays set, because 8 is still to come.
void ZunorAudioProcessor::RenderThread::publishSourcePreview (const SourcePreviewRequest& request,
                                                              PreparedPreview prepared)
{
    // A newer request or a cancellation owns the preview state now.
    if (request.id != previewState.previewId || handOff.previewCancelled.load() != 0)
        return;

    handOff.previewPending.store (0);

    if (prepared.result == nullptr)
    {
        // The previous preview's render stays in place, and previewReady keeps the 0 it got when
        // the request was queued.
        previewState.previewMessage = prepared.failure;
        renderWorker.statusText = prepared.failure;
        return;
    }

    // The audio thread may still be playing the previous preview.
    if (previewState.previewRender != nullptr)
        processor.retireTake (previewState.previewRecipe.value_or (prepared.recipe),
                              std::move (previewState.previewRender), "Source preview", previewState.previewLayer);

    // The order matters: the render is owned here before its raw pointer is published, and the
    // ready flag comes last. Whoever sees the flag therefore finds a pointer to a live render.
    previewState.previewRender = std::move (prepared.result);
    previewState.previewRecipe = std::move (prepared.recipe);
    previewState.previewLayer = request.layer;
    handOff.publishedPreviewRender.store (previewState.previewRender.get());
    handOff.previewReady.store (1);
    // Done after the new pointer is out, so the take just retired is no longer the one being
    // handed over.
    processor.releaseRetiredTakes();
}

//==============================================================================
const zunor::SourceAudio* ZunorAudioProcessor::sourcePlayedByLayer (std::size_t layer, bool shepard) const
{
    // Call with stateMutex held. The raw pointer serves to compare identity, not to keep the
    // audio. Null, as when there is no scene, matches no caller here, because both refuse a null
    // source first.
    if (shepard)
        return vedazarState.shepardScene != nullptr ? vedazarState.shepardScene->sources[layer].get() : nullptr;

    const auto& own = authoredSound.layerSources[layer];
    return (own.has_value() ? own->audio : authoredSound.mainSource.audio).get();
}

// Renders one edited layer into a clip on the calling thread and leaves the processor's state as
// it was. Failure returns null with the reason in `error`, which is not touched on success.
std::shared_ptr<const zunor::SourceAudio> ZunorAudioProcessor::prepareSampleLayerPreview (
    int layer, bool shepard, std::shared_ptr<const zunor::SourceAudio> source, const zunor::LayerSettings& edited,
    int engine, const std::atomic<bool>* cancel, std::atomic<float>* progress, juce::String& error)
{
    try
    {
        if (! isLayerIndex (layer) || source == nullptr || ! isSampleEngine (engine, shepard))
            refuse (chooseSampleLayerText);

        const auto index = static_cast<std::size_t> (layer);
        std::optional<Recipe> recipe;
        std::optional<zunor::ShepardScene> scene;

        {
            const std::lock_guard lock (stateMutex);

            // Comparing addresses is enough: `source` keeps its audio alive, so a different source
            // cannot have taken over the same address.
            if (sourcePlayedByLayer (index, shepard) != source.get())
                refuse (sampleChangedText);

            if (shepard)
                scene = currentShepardDesign();
            else
                recipe = captureRecipe();
        }

        // Refers to the local copy in use, so the changes below reach what is rendered but not the
        // live sound.
        zunor::RenderSettings& settings = shepard ? *scene : recipe->settings;
        // A sound of 30 seconds is previewed for 12, one of 0.4 for a full second.
        const auto length = zunor::clampOrFallback (shepard ? scene->captureSeconds : settings.duration,
                                                    shortestLayerPreview, longestLayerPreview, shortestLayerPreview);

        // The edited layer alone, from the start, for the preview's length.
        for (auto& other : settings.layers)
        {
            other.enabled = false;
            other.solo = false;
        }

        // The loop has switched this layer off as well, so it is enabled again after the edit is
        // copied in. Clearing mute lets a muted layer be heard, and the times make it last for the
        // whole clip.
        auto& target = settings.layers[index];
        target = edited;
        target.enabled = true;
        target.mute = false;
        target.solo = false;
        target.startSeconds = 0.0f;
        target.endSeconds = static_cast<float> (length);

        zunor::RenderResult rendered;

        if (shepard)
        {
            scene->modes[index] = static_cast<zunor::ShepardSourceMode> (engine);

            // Prepared even when sustain is off and prepareEditedTexture goes on to use the plain
            // source: a null result still refuses the region.
            const auto sustained = zunor::prepareSustainSource (*source, edited, cancel, {});

            if (sustained == nullptr)
                refuse (unpreparedRegionText);

            auto texture = prepareEditedTexture (*source, *sustained, edited, cancel, progress);

            if (texture == nullptr)
                refuse (unpreparedLayerText);

            scene->textures[index] = std::move (texture);
            rendered = zunor::renderShepardPassageAutoWarmup (*scene, length, previewRate, cancel, progress);
        }
        else
        {
            // The sound's own duration would run past the preview.
            settings.duration = length;
            // Has to follow the copy of `edited` above, which would otherwise bring in that
            // draft's engine.
            target.engine = engine;

            zunor::LayerSourcePointers sources {};
            // Only the edited layer gets a source; the other entries stay null, which fits because
            // their layers are disabled. The raw pointer stays valid through the `source`
            // argument.
            sources[index] = source.get();
            rendered = zunor::render (sources, settings, cancel, storingProgress (progress), {});
        }

        // The flag is read again because a cancellation may arrive just as the render completes. A
        // message from the renderer is preferred to the general text.
        if (rendered.cancelled || zunor::isFlagSet (cancel))
            refuse (rendered.message.isNotEmpty() ? rendered.message : juce::String (layerPreviewCancelledText));

        if (rendered.message.isNotEmpty())
            refuse (rendered.message);

        if (! hasFrames (rendered.mix))
            refuse (layerPreviewCancelledText);

        // Packed as source audio, the form previewSustainSource accepts for playback.
        zunor::SourceAudio preview;
        preview.buffer = std::move (rendered.mix);
        preview.sampleRate = rendered.sampleRate;
        preview.sourceName = layerPreviewName;
        preview.provenanceJson = layerPreviewProvenance;
        return zunor::makeSharedSourceAudio (std::move (preview));
    }
    catch (const std::runtime_error& failure)
    {
        error = sentenceOf (failure, unpreparedLayerText);
    }
    catch (...)
    {
        error = unpreparedLayerText;
    }

    return nullptr;
}

//==============================================================================
juce::Result ZunorAudioProcessor::applySustain (int layer, bool shepard, std::shared_ptr<const zunor::SourceAudio> source,
                                                const zunor::LayerSettings& edited, const std::atomic<bool>* cancel,
                                                std::atomic<float>* progress, std::optional<int> engine,
                                                std::optional<zunor::LayerSettings> expected,
                                                std::optional<int> expectedEngine)
{
    // Nothing is changed until the second locked block. Until then each refusal leaves the sound
    // as it was.
    if (! isLayerIndex (layer) || source == nullptr)
        return juce::Result::fail (chooseSourceLayerText);

    // An absent engine means that the layer keeps its own, which also relaxes the engine check at
    // commit and selects a different undo name.
    if (engine.has_value() && ! isSampleEngine (*engine, shepard))
        return juce::Result::fail (chooseEngineText);

    const auto index = static_cast<std::size_t> (layer);

    try
    {
        // What the edit starts from; the commit is refused unless it still holds.
        Recipe baselineRecipe;
        zunor::LayerSettings baselineLayer;
        auto baselineMode = zunor::ShepardSourceMode::Tone;

        {
            const std::lock_guard lock (stateMutex);

            if (shepard)
            {
                // Without a scene the baseline keeps its defaults, and the source check below
                // refuses, because sourcePlayedByLayer then returns null.
                if (vedazarState.shepardScene != nullptr)
                {
                    baselineLayer = vedazarState.shepardScene->layers[index];
                    baselineMode = vedazarState.shepardScene->modes[index];
                }
            }
            else
            {
                baselineRecipe = captureRecipe();
                baselineLayer = baselineRecipe.settings.layers[index];
            }

            if (sourcePlayedByLayer (index, shepard) != source.get() || ! baselineLayer.enabled)
                return juce::Result::fail (layerChangedText);

            // `expected` holds the settings a draft was opened with. Only the sample edit fields
            // and the engine are compared, so other changes to the layer do not outdate the draft.
            // In Vedazar the mode counts only when expectedEngine is given.
            if (expected.has_value())
            {
                const auto sameEngine = shepard ? ! expectedEngine.has_value() || *expectedEngine == static_cast<int> (baselineMode)
                                                : expected->engine == baselineLayer.engine;

                if (! zunor::sampleEditFieldsEqual (*expected, baselineLayer) || ! sameEngine)
                    return juce::Result::fail (draftOutdatedText);
            }
        }

        auto editedLayer = baselineLayer;
        // Takes over just the sample edit fields; everything else in the layer keeps its baseline
        // value, whatever `edited` contains.
        zunor::copySampleEditFields (editedLayer, edited);

        std::shared_ptr<const zunor::ShepardTexture> texture;
        Recipe editedRecipe;
        zunor::RenderResult rendered;

        if (shepard)
        {
            const auto sustained = zunor::prepareSustainSource (*source, editedLayer, cancel,
                                                                storingProgress (progress, sustainProgressShare));

            // Null means either a cancellation or a region without usable audio, and the flag
            // decides which one the user is told.
            if (sustained == nullptr)
                return juce::Result::fail (zunor::isFlagSet (cancel) ? sustainCancelledText : noUsableAudioText);

            texture = prepareEditedTexture (*source, *sustained, editedLayer, cancel, progress);

            if (texture == nullptr)
                return juce::Result::fail (zunor::isFlagSet (cancel) ? sustainCancelledText : unpreparedSustainText);
        }
        else
        {
            // Copied, not moved: the commit still compares the live sound with baselineRecipe.
            editedRecipe = baselineRecipe;
            auto& target = editedRecipe.settings.layers[index];
            zunor::copySampleEditFields (target, edited);

            if (engine.has_value())
                target.engine = *engine;

            // All layers need their sources here, since the result replaces the whole sound and
            // not just one layer. Oscillator layers keep a null entry. editedRecipe shares
            // ownership of the audio, so the raw pointers last through the render.
            zunor::LayerSourcePointers sources {};

            for (std::size_t i = 0; i < sources.size(); ++i)
            {
                const auto layerEngine = editedRecipe.settings.layers[i].engine;

                if (layerEngine != subEngine && layerEngine != synthEngine)
                {
                    const auto& own = editedRecipe.layerSources[i];
                    sources[i] = (own.has_value() ? own->audio : editedRecipe.mainSource.audio).get();
                }
            }

            rendered = zunor::render (sources, editedRecipe.settings, cancel, storingProgress (progress), {});

            // Stricter than the layer preview: this render becomes the current sound, so it must
            // also bring its prepared layers.
            if (rendered.cancelled || rendered.message.isNotEmpty() || rendered.preparedLayers == nullptr
                || ! hasFrames (rendered.mix))
                return juce::Result::fail (rendered.message.isNotEmpty() ? rendered.message
                                                                         : juce::String (sampleEditCancelledText));
        }

        // The last look at the flag; a cancellation raised after this no longer stops the commit.
        if (zunor::isFlagSet (cancel))
            return juce::Result::fail (sustainCancelledText);

        {
            const std::lock_guard lock (stateMutex);

            zunor::LayerSettings layerNow;
            auto modeNow = zunor::ShepardSourceMode::Tone;

            if (shepard)
            {
                if (vedazarState.shepardScene != nullptr)
                {
                    layerNow = vedazarState.shepardScene->layers[index];
                    modeNow = vedazarState.shepardScene->modes[index];
                }
            }
            else
            {
                const auto recipeNow = captureRecipe();

                // The render covers the complete sound, so a change anywhere in the recipe makes
                // it outdated. The Vedazar path compares only the edited layer, because it commits
                // nothing but that layer.
                if (! zunor::recipesMatch (recipeNow, baselineRecipe))
                    return juce::Result::fail (soundChangedText);

                layerNow = recipeNow.settings.layers[index];
            }

            // The engine has to be unchanged only when this edit is about to overwrite it. Without
            // a requested engine, one chosen during preparation is kept.
            const auto sameEngine = ! engine.has_value()
                                 || (shepard ? modeNow == baselineMode : layerNow.engine == baselineLayer.engine);

            if (sourcePlayedByLayer (index, shepard) != source.get() || ! layerNow.enabled
                || ! zunor::sampleEditFieldsEqual (layerNow, baselineLayer) || ! sameEngine)
                return juce::Result::fail (sourceControlsChangedText);

            if (shepard)
            {
                // Starts from the scene as it is now, not from the baseline, so changes made to
                // other layers during preparation survive the commit.
                auto scene = currentShepardDesign();
                zunor::copySampleEditFields (scene.layers[index], edited);

                if (engine.has_value())
                    scene.modes[index] = static_cast<zunor::ShepardSourceMode> (*engine);

                scene.textures[index] = std::move (texture);
                scene.edited = true;
                installShepardScene (std::move (scene), true, nullptr, true, nullptr);
            }
            else
            {
                // The settings are stored before captureRecipe runs below, so the recipe installed
                // with the render holds these sanitised values. The change count is raised before
                // the install too; prepareExportTake compares it with the count kept for the
                // current render.
                authoredSound.zunorSettings = zunor::sanitiseRenderSettings (editedRecipe.settings);
                notifyAutomationOfSettings (authoredSound.zunorSettings);
                hostState.automationChangeCount.fetch_add (1);
                authoring.selectedComparisonSlot.store (-1);
                recordUndoStep (engine.has_value() ? "Edit sample" : "Prepare source sustain", true);

                // The sound plays this render; nothing is requested.
                installCurrentSound (captureRecipe(), std::make_shared<const zunor::RenderResult> (std::move (rendered)));
            }
        }

        // Stored only once the edit is in place. After a refusal the value stays at the last
        // progress report.
        if (progress != nullptr)
            progress->store (1.0f);

        return juce::Result::ok();
    }
    catch (const std::runtime_error& failure)
    {
        return juce::Result::fail (sentenceOf (failure, unpreparedSustainText));
    }
    catch (...)
    {
        return juce::Result::fail (unpreparedSustainText);
    }
}
