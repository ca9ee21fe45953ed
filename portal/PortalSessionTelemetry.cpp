/*
 * Builds one JSON document per call from the processor's playback, meter and scope readings, for
 * whichever of the two workspaces is current. telemetryJson drives it: the render goes through
 * refreshRenderCache and each enabled layer's audio through sourceWaveformsOf, and both summarise
 * again only when they are handed a different object. The session keeps the last scope count and
 * these summaries between calls, so a document depends on the calls before it. A second call
 * without new scope frames reports zeros.
 */
#include "portal/ZunorPortalSession.h"

#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "portal/PortalWaveformSummary.h"
#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"

#include <algorithm>
#include <cmath>

// The telemetry document, twenty a second: transport, output scope, waveform
// summaries of the render and the layer sources (made once per object and
// then reused), and the live voices of the Vedazar engine.
namespace
{
// The floor for the published peak; a layer meter at or below it reads as level 0.
constexpr float silentDb = -100.0f;
// Lies above silentDb, so a peak raised to that floor never counts as audible.
constexpr float audibleDb = -96.0f;
constexpr auto binCount = static_cast<int> (zunor::waveformBinCount);

juce::var zeros()
{
    // Built on the first call and then shared: copies of a var that holds an array refer to the
    // same array, so nobody may modify the list in place.
    static const juce::var list = zunor::waveformToVar ({});
    return list;
}

// Reduces one layer's live state to the page's entry. Energy is summed over both component banks,
// while the frequency and octave fields come from a single component of the primary bank, the one
// with the largest value at index 2.
juce::var layerEntry (int layer, const ZunorAudioProcessor::LiveLayerState& state, float level)
{
    auto primaryEnergy = 0.0;
    auto secondaryEnergy = 0.0;
    std::size_t dominant = 0;

    for (std::size_t k = 0; k < state.components.size(); ++k)
    {
        // Both banks are read with the same index, so spareComponents must have at least as many
        // entries as components.
        const auto& primary = state.components[k];
        const auto& secondary = state.spareComponents[k];
        primaryEnergy += primary[3] * primary[3] + primary[4] * primary[4];
        secondaryEnergy += secondary[3] * secondary[3] + secondary[4] * secondary[4];

        // The strict comparison keeps the lowest index on a tie, and index 0 when no component
        // stands out.
        if (primary[2] > state.components[dominant][2])
            dominant = k;
    }

    const auto total = primaryEnergy + secondaryEnergy;
    const auto& summary = state.summary;
    const auto& morph = state.morph;

    auto entry = zunor::makeJsonObject();
    auto* object = entry.getDynamicObject();
    // Published ids count from 1, but the keys of sourceWaveforms count from 0: layer 0 has id 1
    // here and key "0" there.
    object->setProperty ("id", layer + 1);
    object->setProperty ("phase", summary[3]);
    object->setProperty ("active", summary[7] > 0.0f);
    object->setProperty ("mixed", morph[8] > 0.5f);
    object->setProperty ("sourceBlend", morph[3]);
    // Energies of 3 and 1 give weights of 0.75 and 0.25. With no energy in either bank both
    // weights are 0, so they don't sum to 1 then.
    object->setProperty ("primaryWeight", total > 0.0 ? primaryEnergy / total : 0.0);
    object->setProperty ("secondaryWeight", total > 0.0 ? secondaryEnergy / total : 0.0);
    object->setProperty ("weightKind", "normalized instantaneous weighted-bank energy; not loudness");
    object->setProperty ("phaseOctaves", state.components[dominant][0]);
    object->setProperty ("relativeOctaves", state.components[dominant][0]);
    object->setProperty ("dominantFrequencyHz", state.components[dominant][1]);
    object->setProperty ("direction", summary[4]);
    object->setProperty ("speed", summary[5]);

    auto secondary = zunor::makeJsonObject();
    auto* view = secondary.getDynamicObject();
    view->setProperty ("phase", morph[6]);
    view->setProperty ("direction", morph[4]);
    view->setProperty ("speed", morph[5]);
    view->setProperty ("centre", morph[0]);
    view->setProperty ("range", morph[1]);
    view->setProperty ("source", morph[7] > 0.5f);
    object->setProperty ("secondary", secondary);

    object->setProperty ("centre", summary[0]);
    object->setProperty ("range", summary[1]);
    object->setProperty ("level", level);
    return entry;
}
} // namespace

juce::var ZunorPortalSession::telemetryJson()
{
    // Read once, so that every field of the document describes the same workspace even if the
    // current one changes meanwhile.
    const auto vedazar = currentIsVedazar();
    zunor::ShepardToneArray tones {};
    zunor::resetToneLayers (tones);
    const auto settings = processor.getMorphedSettings (vedazar, vedazar ? &tones : nullptr);
    const auto playback = processor.getPlaybackSnapshot();

    // A Vedazar voice that is only ringing out doesn't count as playing; tailActive reports it
    // instead.
    const auto playing = vedazar ? processor.isShepardPlaying() && ! processor.isShepardTailing()
                                 : processor.isPlaybackPlaying();
    // Playback progress is a fraction of the duration: 0.25 of 8 seconds gives 2 seconds elapsed.
    // Stopped playback gives 0.
    const auto elapsed = vedazar ? processor.getShepardElapsedSeconds()
                                 : (playback.playing ? static_cast<double> (playback.progress) : 0.0) * settings.duration;

    // Holding a share keeps the render alive until the document is finished, even if the processor
    // moves on to another. It stays null for Vedazar, which makes refreshRenderCache drop the
    // earlier waveforms.
    std::shared_ptr<const zunor::RenderResult> render;

    // The render in the playback snapshot comes first, so the waveform matches what is heard; the
    // latest one serves only when the snapshot has none.
    if (! vedazar)
        render = playback.render != nullptr ? playback.render : processor.getLatestRender();

    // The null check belongs to the flag, because the preview duration below dereferences the
    // render whenever this is true.
    const auto preview = playback.preview && playback.render != nullptr;
    const auto peakDb = std::max (processor.getOutputPeakDb(), silentDb);

    auto document = zunor::makeJsonObject();
    auto* out = document.getDynamicObject();
    out->setProperty ("sourcePreview", playback.playing && preview);
    out->setProperty ("sourcePreviewPending", processor.isSourcePreviewPending());
    out->setProperty ("sourcePlayhead", preview ? playback.progress : 0.0f);
    out->setProperty ("sourcePreviewDuration", preview ? playback.render->lengthSeconds : 0.0);
    out->setProperty ("sourcePreviewError", processor.getPreviewMessage());
    out->setProperty ("playing", playing);
    out->setProperty ("continuous", vedazar);
    out->setProperty ("elapsed", elapsed);
    out->setProperty ("duration", settings.duration);
    out->setProperty ("peakDb", peakDb);
    out->setProperty ("rendering", ! vedazar && processor.isRendering());
    out->setProperty ("progress", vedazar ? 0.0f : processor.getRenderProgress());
    // A mix of at most one sample counts as a render whose audio is still to come.
    out->setProperty ("waveformPending", render != nullptr && render->mix.getNumSamples() <= 1);

    const auto scope = processor.getOutputScopeHistory();
    // The comparison must precede the update of lastScopeFrames. Counts of 0, 4800 and 4800 on
    // successive calls give false, true and false.
    const auto newAudio = scope.count != 0 && scope.count != lastScopeFrames;
    lastScopeFrames = scope.count;

    out->setProperty ("frames", static_cast<juce::int64> (scope.count));
    out->setProperty ("tailActive", processor.isPlaybackTailing() || processor.isShepardTailing());
    out->setProperty ("audible", newAudio && peakDb > audibleDb);

    // Has to run before renderEnvelope and renderWaveforms are read below, or they would still
    // describe the previous render.
    refreshRenderCache (render);

    // Without new frames the scope history is stale, so zeros are sent rather than the old samples
    // again.
    if (newAudio)
    {
        juce::Array<juce::var> pcm;
        juce::Array<juce::var> waveform;
        pcm.ensureStorageAllocated (binCount);
        waveform.ensureStorageAllocated (binCount);

        for (std::size_t i = 0; i < zunor::waveformBinCount; ++i)
        {
            // The mean of both sides: 0.6 and -0.2 give 0.2. The pcm list keeps its sign and isn't
            // limited, while the Vedazar waveform takes the magnitude, at most 1.
            const auto value = (scope.left[i] + scope.right[i]) * 0.5f;
            pcm.add (value);

            if (vedazar)
                waveform.add (std::min (std::abs (value), 1.0f));
        }

        out->setProperty ("pcm", pcm);

        if (vedazar)
            out->setProperty ("waveform", waveform);
    }
    else
    {
        out->setProperty ("pcm", zeros());

        if (vedazar)
            out->setProperty ("waveform", zeros());
    }

    // This waveform belongs to the render, not to the scope, so it is sent whether or not new
    // audio has arrived.
    if (! vedazar)
        out->setProperty ("waveform", zunor::waveformToVar (renderEnvelope));

    out->setProperty ("waveforms", renderWaveforms);
    out->setProperty ("tailSeconds", render != nullptr ? render->tailSeconds : 0.0);
    out->setProperty ("waveformKind", vedazar ? "live output scope" : "prepared native render");
    // The scope holds one sample per bin, so at 48000 Hz it spans 512 / 48000, about 0.0107
    // seconds. The lower limit of 1 avoids dividing by a zero sample rate.
    out->setProperty ("waveformDuration", vedazar ? binCount / std::max (processor.getSampleRate(), 1.0) : settings.duration);

    // One snapshot serves the whole loop, so all layers' sources come from the same scene.
    const auto scene = vedazar ? std::optional<zunor::ShepardScene> (processor.snapshotShepardScene()) : std::nullopt;
    auto sources = zunor::makeJsonObject();
    juce::Array<juce::var> layers;
    const auto meters = vedazar ? ZunorAudioProcessor::MeterReadings {} : processor.getMeterReadings (0);
    const auto live = vedazar ? processor.copyLiveScope() : ZunorAudioProcessor::LiveScope {};

    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        const auto index = static_cast<std::size_t> (i);

        // Disabled layers are left out, so a position in the layers list isn't a layer number; the
        // entry's id is.
        if (! settings.layers[index].enabled)
            continue;

        std::shared_ptr<const zunor::SourceAudio> source = scene.has_value() ? scene->sources[index]
                                                                             : processor.getLayerSourceAudio (i);
        sources.getDynamicObject()->setProperty (juce::String (i), sourceWaveformsOf (i, std::move (source)));

        float level = 0.0f;

        // Vedazar levels are used as they are; the other meters are in decibels and become linear
        // gain, so -20 dB gives 0.1.
        if (vedazar)
            level = live.meterA[index];
        else if (const auto db = meters.layers[index][1]; db > silentDb)
            level = std::pow (10.0f, 0.05f * db);

        layers.add (layerEntry (i, processor.readLiveLayerState (i), level));
    }

    out->setProperty ("sourceWaveforms", sources);
    out->setProperty ("layers", layers);
    return document;
}

void ZunorPortalSession::refreshRenderCache (const std::shared_ptr<const zunor::RenderResult>& render)
{
    // An expired reference reads as no render, so a new render at the
    // address of a freed one is still a new render, and a released one
    // leaves no waveforms behind.
    const auto shown = displayedRender.lock();

    // A void value means that nothing was built yet. When the shown render has been freed and none
    // replaces it, both pointers are null, but renderDisplayed is still true, so the cache is
    // emptied once; the next such call returns here.
    if (! renderWaveforms.isVoid() && render == shown && (render != nullptr || ! renderDisplayed))
        return;

    // Cleared before the null return below, so that without a render the envelope is all zeros.
    renderEnvelope.fill (0.0f);
    displayedRender = render;
    renderDisplayed = render != nullptr;
    renderWaveforms = zunor::makeJsonObject();

    if (render == nullptr)
        return;

    // The render's nominal length sets the limit: 1.5 seconds at 44100 Hz give 66150 frames.
    // summariseWaveform lowers it again if the buffer is shorter.
    const auto frames = static_cast<std::int64_t> (std::llround (render->lengthSeconds * render->sampleRate));
    auto* waveforms = renderWaveforms.getDynamicObject();
    const auto summarise = [this, frames] (const juce::AudioBuffer<float>& buffer)
    {
        // Counts summaries really computed; a call answered from the cache leaves it unchanged.
        ++waveformSummaryCount;
        return zunor::waveformToVar (zunor::summariseWaveform (buffer, frames));
    };

    waveforms->setProperty ("master", summarise (render->mix));

    for (std::size_t layer = 0; layer < render->layers.size(); ++layer)
        waveforms->setProperty (juce::String (static_cast<int> (layer)), summarise (render->layers[layer]));

    // The prefix keeps the returns apart from the layers, whose keys are bare numbers: "return0"
    // beside "0".
    for (std::size_t shared = 0; shared < render->returns.size(); ++shared)
        waveforms->setProperty ("return" + juce::String (static_cast<int> (shared)), summarise (render->returns[shared]));

    if (render->mix.getNumSamples() >= 1)
        renderEnvelope = zunor::renderLevelEnvelope (render->mix, frames, render->visualMixPeak);
}

// Returns a reference into the session's cache. A change of source puts a new object in the slot
// instead of altering the old one, so documents already handed out keep their values.
const juce::var& ZunorPortalSession::sourceWaveformsOf (int layer, std::shared_ptr<const zunor::SourceAudio> source)
{
    const auto index = static_cast<std::size_t> (layer);
    auto& cached = sourceWaveforms[index];

    // The void check tells a slot never filled from one filled for a null source, which is cached
    // too.
    if (! cached.isVoid() && summarisedSources[index] == source)
        return cached;

    // The stored share keeps the source alive, so its address can't be reused by another source
    // and pass for this one in the comparison above.
    summarisedSources[index] = source;
    cached = zunor::makeJsonObject();
    auto* object = cached.getDynamicObject();

    if (source != nullptr)
    {
        ++waveformSummaryCount;
        object->setProperty ("waveform", zunor::waveformToVar (zunor::summariseWaveform (source->buffer, -1)));
        object->setProperty ("duration", source->sampleRate > 0.0 ? source->buffer.getNumSamples() / source->sampleRate : 0.0);
        object->setProperty ("sampleRate", source->sampleRate);
    }
    else
    {
        // A layer without a source gets an empty list, not 512 zeros.
        object->setProperty ("waveform", juce::Array<juce::var>());
        object->setProperty ("duration", 0.0);
        object->setProperty ("sampleRate", 0.0);
    }

    object->setProperty ("kind", "authoring source");
    // Sent as text because a reader that holds numbers as doubles is exact only up to 2^53, and a
    // 64-bit id may be larger.
    object->setProperty ("sourceIdentity", source != nullptr ? juce::String (static_cast<juce::uint64> (source->id)) : juce::String());
    return cached;
}
