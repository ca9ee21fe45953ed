/*
 * Switches the audio thread between a render, a preview and the Shepard engine, and joins the new
 * sound to the old one. Two chains take turns: a crossfade leaves the old render on its chain and
 * sets up the other, while a hard stop or start records the last output for a declick and then
 * clears the playback state. That order matters in the start methods, because clearPlayback also
 * resets flags that they set afterwards. The InUse atomics name the renders this thread holds, so
 * they change together with playRender and fadingRender.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/LayerUtilities.h"
#include "processor/PlaybackHandOff.h"
#include "processor/PreviewRenders.h"
#include "processor/ProcessorPlaybackStages.h"
#include "processor/SceneMorphStages.h"

#include <algorithm>
#include <cmath>

void ZunorAudioProcessor::startNewestRender() noexcept
{
    beginDeclick();
    shepardPlaying.store (0);
    shepardTailing.store (0);
    dropPreviousRender();

    playRender = zunor::acquirePublished (publishedRender, currentRenderInUse);
    releasing = false;
    inTail.store (0);
    releaseStartSeconds = 0.0;
    limiterGain = 1.0f;

    // setUpChain leaves pitchRatio alone, so the note's ratio is written separately.
    stages->chains[static_cast<std::size_t> (currentChain)].pitchRatio = notePitchRatio;
    setUpChain (currentChain, playRender, 0.0);

    previewMode.store (0);
    waitingForRender.store (playRender == nullptr ? 1 : 0);
    // Turns the pending fraction into a sample position: 0.25 of a 2 second layered render at
    // 48000 Hz starts at 24000.
    playPosition = playRender != nullptr ? static_cast<double> (pendingStartFraction) * playbackLength (*playRender) : 0.0;
    fadeInRemaining = pendingStartFraction > 0.0f ? declickLength : 0;

    // The fraction is used up only when a render was there to start; otherwise it stays for a
    // later start, with waitingForRender set.
    if (playRender != nullptr)
        pendingStartFraction = 0.0f;

    playbackProgress.store (0.0f);
    playing.store (playRender != nullptr && playRender->mix.getNumSamples() >= 1 ? 1 : 0);
    currentGain = matchingGainFor (playRender);
}

void ZunorAudioProcessor::startPreviewRender() noexcept
{
    resetHeldNotes();
    noteState = 0;
    notePitchRatio = 1.0f;
    stages->chains[static_cast<std::size_t> (currentChain)].pitchRatio = 1.0f;

    beginDeclick();
    // Must come before the acquire and the stores below, since it empties currentRenderInUse and
    // zeroes previewMode, playing and fadeInRemaining.
    clearPlayback();
    limiterGain = 1.0f;

    playRender = zunor::acquirePublished (publishedPreviewRender, currentRenderInUse);
    playPosition = playRender != nullptr
                     ? std::max (static_cast<double> (playRender->mix.getNumSamples() - 1), 1.0)
                           * static_cast<double> (zunor::previewStartFraction (*playRender))
                     : 0.0;
    velocityGain = 1.0f;
    fadeInRemaining = declickLength;
    previewMode.store (1);
    waitingForRender.store (playRender == nullptr ? 1 : 0);
    playing.store (playRender != nullptr ? 1 : 0);
    playbackProgress.store (0.0f);
    currentGain = 1.0f;
}

void ZunorAudioProcessor::startShepardFromTrigger() noexcept
{
    beginDeclick();
    clearPlayback();

    if (blockScene != nullptr)
    {
        shepardLevel = velocityGain;
        // Converts the frequency ratio to semitones: 2 gives 12, 1 gives 0 and 0.5 gives -12.
        shepardTranspose = 12.0f * std::log2 (notePitchRatio);
        shepardEngine.reset (*blockScene, &audioThreadSettings[3], &blockTones, shepardTranspose);
        shepardOneShotSeconds = blockScene->captureSeconds;
    }

    // Offline the output gain goes straight to 1; in real time it keeps its present value here.
    if (isNonRealtime())
        shepardOutputGain = 1.0f;

    stages->liveScope.count.store (0);
    shepardPlaying.store (1);
    shepardTailing.store (0);
}

// Moves a playing render to the newest published one, keeping the time position unless fromStart
// is set. Does nothing when no render plays or the newest is already playing.
void ZunorAudioProcessor::switchToNewestRender (bool keepWhenCompatible, bool fromStart) noexcept
{
    if (playRender == nullptr || publishedRender.load() == playRender)
        return;

    previousGain = currentGain;
    // Read before fadingRender is cleared below, because both later decisions depend on whether a
    // fade was cut short.
    const auto wasCrossfading = fadingRender != nullptr && crossfadeRemaining > 0;
    const auto* old = playRender;
    const auto oldPosition = playPosition;

    // The old render is marked here before the acquire reuses currentRenderInUse, so that it stays
    // named while it may still be faded out.
    previousRenderInUse.store (old);
    fadingRender = nullptr;
    playRender = zunor::acquirePublished (publishedRender, currentRenderInUse);

    if (playRender == nullptr)
    {
        beginDeclick();
        clearPlayback();
        return;
    }

    previewMode.store (0);
    // Keeps the time, not the sample index: sample 48000 at 48000 Hz becomes 96000 at 96000 Hz.
    const auto position = fromStart ? 0.0 : oldPosition * playRender->sampleRate / old->sampleRate;

    const auto* oldLayers = old->preparedLayers.get();
    const auto* newLayers = playRender->preparedLayers.get();
    // Stays false when either render lacks prepared layers, which forces a crossfade.
    auto compatible = false;

    if (oldLayers != nullptr && newLayers != nullptr)
    {
        if (oldLayers->materialVersion == 1 && newLayers->materialVersion == 1)
        {
            compatible = oldLayers->materials == newLayers->materials;

            for (std::size_t layer = 0; layer < zunor::preparedLayerCount && compatible; ++layer)
                compatible = old->settings.layers[layer].engine == playRender->settings.layers[layer].engine;
        }
        else
        {
            // Unless both have material version 1, only the very same prepared layers object
            // counts as compatible.
            compatible = oldLayers == newLayers;
        }
    }

    playPosition = position;

    // A fade that was running rules this shortcut out, since dropping the fading render would cut
    // its sound off without a join.
    if (compatible && keepWhenCompatible && ! wasCrossfading)
    {
        // The chain's voices and effects keep running: nothing to hear.
        dropPreviousRender();
        return;
    }

    crossfadeFrom (old, oldPosition, position, wasCrossfading);

    // The new render may be shorter than the time already played: at 3 seconds, one with a 2
    // second body and a 0.5 second tail is already over.
    if (playPosition >= playbackEndPosition (*playRender, playRender->settings, releasing))
    {
        beginDeclick();
        clearPlayback();
    }
}

void ZunorAudioProcessor::crossfadeFrom (const zunor::RenderResult* old, double oldPosition, double position,
                                         bool wasCrossfading) noexcept
{
    // The same render again: nothing to fade; a fade that was running ends
    // where it stands, joined by an offset instead.
    if (playRender == old)
    {
        dropPreviousRender();

        if (wasCrossfading)
        {
            declickRemaining = 0;
            requestOffsetCapture();
        }

        return;
    }

    // The pitch is carried across by hand, so a held note keeps its tuning on the other chain.
    const auto pitch = stages->chains[static_cast<std::size_t> (currentChain)].pitchRatio;
    currentChain = 1 - currentChain;
    stages->chains[static_cast<std::size_t> (currentChain)].pitchRatio = pitch;
    setUpChain (currentChain, playRender, position);
    fadingRender = old;
    fadingPosition = oldPosition;
    crossfadeRemaining = crossfadeLength;
    declickRemaining = 0;

    // The chain just reset was still sounding the earlier fade, so its loss is covered by an
    // offset.
    if (wasCrossfading)
        requestOffsetCapture();
}

void ZunorAudioProcessor::restartOnPresetAudition() noexcept
{
    previousGain = currentGain;
    // Both tests are needed: starting from silence runs crossfadeFrom with a null old render,
    // which leaves crossfadeRemaining set with nothing fading.
    const auto wasCrossfading = fadingRender != nullptr && crossfadeRemaining > 0;
    const auto* old = playRender;
    const auto oldPosition = playPosition;

    previousRenderInUse.store (old);
    fadingRender = nullptr;
    playRender = zunor::acquirePublished (publishedRender, currentRenderInUse);
    previewMode.store (0);
    playPosition = 0.0;

    if (playRender == nullptr)
    {
        beginDeclick();
        clearPlayback();
        return;
    }

    crossfadeFrom (old, oldPosition, 0.0, wasCrossfading);

    if (playPosition >= playbackEndPosition (*playRender, settingsOfCurrentRender(), releasing))
    {
        beginDeclick();
        clearPlayback();
    }
}

// Stops in up to two stages: a first stop normally lets the effects ring out, and an immediate
// stop during that tail cuts to silence through a declick. A repeated gentle stop leaves a running
// release as it is. Previews, renders without prepared layers and a zero effect tail go straight
// to the declick.
void ZunorAudioProcessor::stopPlayback (bool immediate) noexcept
{
    if (shepardPlaying.load() != 0)
    {
        if ((immediate && shepardEngine.isTailActive()) || blockScene == nullptr)
        {
            beginDeclick();
            clearPlayback();
            return;
        }

        if (! shepardEngine.isTailActive())
            shepardEngine.beginTail (*blockScene, &audioThreadSettings[3]);

        shepardTailing.store (1);
        return;
    }

    const auto liveRender = playRender != nullptr && playRender->preparedLayers != nullptr && previewMode.load() == 0;

    if (liveRender && blockSettings != nullptr && blockEffectTail > 0.0)
    {
        if (! immediate && releasing)
            return;

        if (! releasing && (! immediate || inTail.load() == 0))
        {
            releasing = true;
            // This time later caps the body in playbackEndPosition: released at sample 72000 of
            // 48000 Hz, the body ends at 1.5 seconds and a 0.5 second tail takes the end to 96000.
            releaseStartSeconds = playPosition / playRender->sampleRate;
            inTail.store (1);
            auto& chain = stages->chains[static_cast<std::size_t> (currentChain)];

            // Leaving the rendered buffer changes the signal's source in mid-sound, so an offset
            // bridges the step.
            if (chain.useRenderedBuffer)
            {
                chain.useRenderedBuffer = false;
                requestOffsetCapture();
            }

            return;
        }
    }

    beginDeclick();
    clearPlayback();
}

// Leaves declickRemaining and declickReference untouched, so a declick begun just before still
// runs. A pending or running offset is dropped.
void ZunorAudioProcessor::clearPlayback() noexcept
{
    shepardPlaying.store (0);
    shepardTailing.store (0);
    playRender = nullptr;
    playPosition = 0.0;
    releasing = false;
    inTail.store (0);
    offsetCaptureRequested = false;
    offsetRemaining = 0;
    liveRenderSettingsInUse.store (nullptr);
    playing.store (0);
    waitingForRender.store (0);
    previewMode.store (0);
    fadeInRemaining = 0;
    playbackProgress.store (0.0f);
    // Released after playRender is null, so the mark is not lifted while this thread still holds
    // the pointer.
    currentRenderInUse.store (nullptr);
    dropPreviousRender();
}

void ZunorAudioProcessor::beginDeclick() noexcept
{
    declickReference = lastOutput;
    declickRemaining = declickLength;
}

// Only the old level can be stored now; the capture is left as a request because the new sound has
// no output yet.
void ZunorAudioProcessor::requestOffsetCapture() noexcept
{
    offsetReference = lastOutput;
    offsetCaptureRequested = true;
}

void ZunorAudioProcessor::dropPreviousRender() noexcept
{
    fadingRender = nullptr;
    crossfadeRemaining = 0;
    previousRenderInUse.store (nullptr);
}

void ZunorAudioProcessor::cancelPreview() noexcept
{
    previewCancelled.store (1);
    previewPending.store (0);
    previewReady.store (0);
}

//==============================================================================
void ZunorAudioProcessor::setUpChain (int chainIndex, const zunor::RenderResult* render, double position) noexcept
{
    auto& chain = stages->chains[static_cast<std::size_t> (chainIndex)];
    // The block's settings win over the render's own. The pointer is null only when both are
    // missing, so a non-null render guarantees settings for the code below.
    const auto* settings = blockSettings != nullptr ? blockSettings : (render != nullptr ? &render->settings : nullptr);

    chain.master.reset (settings != nullptr ? settings->finish : zunor::MasterSettings {});
    chain.space.reset();
    chain.stereo.reset (settings != nullptr ? settings->stereo : zunor::StereoSettings {});

    // The layer processors keep no time of their own: every sample names it.
    juce::ignoreUnused (position);

    for (auto& layer : chain.layers)
        layer->reset();

    for (auto& reader : chain.readers)
        reader.unprime();

    chain.levelTrim = render != nullptr ? levelTrimTarget (*render, *settings) : 1.0f;
    chain.useRenderedBuffer = selectedComparisonSlot.load() >= 0;

    if (blockMorphPair[0] != nullptr)
        chain.voiceBank.resetFromScenes (morphStages->zunorSides[0], morphStages->zunorSides[1], smoothedMorphPosition[0]);

    // Without a render the settings may be null too, so the voices keep their state.
    if (render == nullptr)
        return;

    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        chain.voices[static_cast<std::size_t> (layer)].reset (settings->layers[static_cast<std::size_t> (layer)],
                                                              zunor::layerSeed (*settings, layer));
}

double ZunorAudioProcessor::playbackEndPosition (const zunor::RenderResult& render, const zunor::RenderSettings& settings,
                                                 bool isReleasing) const noexcept
{
    if (render.preparedLayers == nullptr)
        return static_cast<double> (render.mix.getNumSamples());

    // Compares addresses, not contents: the duration override and the block's effect tail apply
    // only when the caller passes the blockSettings object itself.
    const auto isBlock = &settings == blockSettings;
    auto body = isBlock && durationOverride > 0.0 ? durationOverride : settings.duration;
    const auto tail = isBlock ? blockEffectTail : render.tailSeconds;

    // A release after the body's end cannot lengthen it.
    if (isReleasing)
        body = std::min (releaseStartSeconds, body);

    const auto rate = render.sampleRate;
    // The body rounds to the nearest sample and the tail rounds up: at 44100 Hz a 0.0001 second
    // tail is 4.41 samples and counts as 5.
    return std::nearbyint (rate * body) + std::ceil (rate * tail);
}

double ZunorAudioProcessor::playbackLength (const zunor::RenderResult& render) const noexcept
{
    if (render.preparedLayers != nullptr)
        return render.lengthSeconds * render.sampleRate;

    // An empty or one-sample mix gives 1 instead of -1 or 0.
    return std::max (static_cast<double> (render.mix.getNumSamples() - 1), 1.0);
}

float ZunorAudioProcessor::levelTrimTarget (const zunor::RenderResult& render, const zunor::RenderSettings& settings) const noexcept
{
    // Under a scene morph the layers play the from scene's material, so its render sets the level.
    const auto* pair = &settings == blockSettings ? blockMorphPair[0] : nullptr;
    const auto& reference = pair != nullptr && pair->fromScene->preparedRender != nullptr ? *pair->fromScene->preparedRender
                                                                                          : render;
    // The reference's gain already includes its own master level, so only the difference in
    // decibels is applied: 6 dB lower multiplies outputGain by about 0.5.
    const auto difference = settings.master - reference.settings.master;

    // Written as a negated comparison so that a NaN difference also gives silence.
    if (! (difference > -100.0f))
        return 0.0f;

    return reference.outputGain * std::pow (10.0f, difference / 20.0f);
}

float ZunorAudioProcessor::matchingGainFor (const zunor::RenderResult* render) const noexcept
{
    if (render == nullptr || comparisonLevelMatch.load() == 0)
        return 1.0f;

    // The first slot holding this render decides the gain; a render in no slot plays at 1.
    for (std::size_t take = 0; take < comparisonRenders.size(); ++take)
        if (comparisonRenders[take].load() == render)
            return comparisonMatchGains[take].load();

    return 1.0f;
}

// Needs a non-null playRender whenever the block has no settings.
const zunor::RenderSettings& ZunorAudioProcessor::settingsOfCurrentRender() const noexcept
{
    return blockSettings != nullptr ? *blockSettings : playRender->settings;
}
