/*
 * Moves the audio thread between its playback states: a fresh start, a preview, the shepard
 * engine, a swap to a newer render, a release tail and silence. Renders come from published atomic
 * slots through acquirePublished, and the in-use slots in handOff name the ones this thread still
 * reads. Jumps in the sound are covered in one of three ways: a declick from the last output, a
 * crossfade between the two chains, or an offset joining old and new output. Stops and failed
 * swaps end in clearPlayback, which the preview and shepard starts also run first, so they write
 * their own state after it.
 */
#include "processor/playback/AudioThread.h"

#include "engine/LayerUtilities.h"
#include "processor/playback/PlaybackHandOff.h"
#include "processor/playback/PlaybackStages.h"
#include "processor/render/PreviewRenders.h"
#include "processor/scenes/SceneMorphStages.h"

#include <algorithm>
#include <cmath>

// Starts the published render for the current note. With no render yet it leaves waitingForRender
// at 1 and playing at 0.
void ZunorAudioProcessor::AudioThread::startNewestRender() noexcept
{
    beginDeclick();
    player.shepardPlaying.store (0);
    player.shepardTailing.store (0);
    dropPreviousRender();

    player.playRender = zunor::acquirePublished (handOff.publishedRender, handOff.currentRenderInUse);
    player.releasing = false;
    player.inTail.store (0);
    player.releaseStartSeconds = 0.0;
    player.limiterGain = 1.0f;

    // setUpChain leaves pitchRatio alone, so the note's pitch has to be written to the chain here.
    player.stages->chains[static_cast<std::size_t> (player.currentChain)].pitchRatio = player.notePitchRatio;
    setUpChain (player.currentChain, player.playRender, 0.0);

    handOff.previewMode.store (0);
    handOff.waitingForRender.store (player.playRender == nullptr ? 1 : 0);
    // The fraction is scaled to samples: 0.25 of a plain mix of 48001 samples starts at 0.25 *
    // 48000 = 12000. Only a start inside the sound gets a fade-in; a start at zero keeps its
    // attack.
    player.playPosition = player.playRender != nullptr ? static_cast<double> (player.pendingStartFraction) * playbackLength (*player.playRender) : 0.0;
    player.fadeInRemaining = player.pendingStartFraction > 0.0f ? player.declickLength : 0;

    // The start fraction is used up only once a render was there to apply it to; otherwise it
    // stays for a later start.
    if (player.playRender != nullptr)
        player.pendingStartFraction = 0.0f;

    handOff.playbackProgress.store (0.0f);
    // A render whose mix is empty is held but not reported as playing.
    handOff.playing.store (player.playRender != nullptr && player.playRender->mix.getNumSamples() >= 1 ? 1 : 0);
    player.currentGain = matchingGainFor (player.playRender);
}

void ZunorAudioProcessor::AudioThread::startPreviewRender() noexcept
{
    resetHeldNotes();
    player.noteState = 0;
    player.notePitchRatio = 1.0f;
    player.stages->chains[static_cast<std::size_t> (player.currentChain)].pitchRatio = 1.0f;

    beginDeclick();
    // Must come before the render is acquired: it nulls playRender and currentRenderInUse and
    // zeroes previewMode, all of which are set below.
    clearPlayback();
    player.limiterGain = 1.0f;

    player.playRender = zunor::acquirePublished (handOff.publishedPreviewRender, handOff.currentRenderInUse);
    player.playPosition = player.playRender != nullptr
                              ? std::max (static_cast<double> (player.playRender->mix.getNumSamples() - 1), 1.0)
                                    * static_cast<double> (zunor::previewStartFraction (*player.playRender))
                              : 0.0;
    player.velocityGain = 1.0f;
    player.fadeInRemaining = player.declickLength;
    // stopPlayback reads this flag and cuts a preview off with a declick instead of giving it a
    // release tail.
    handOff.previewMode.store (1);
    handOff.waitingForRender.store (player.playRender == nullptr ? 1 : 0);
    handOff.playing.store (player.playRender != nullptr ? 1 : 0);
    handOff.playbackProgress.store (0.0f);
    player.currentGain = 1.0f;
}

void ZunorAudioProcessor::AudioThread::startShepardFromTrigger() noexcept
{
    beginDeclick();
    clearPlayback();

    if (player.blockScene != nullptr)
    {
        player.shepardLevel = player.velocityGain;
        // Turns the pitch ratio into semitones: 2.0 gives 12, 1.0 gives 0 and 0.5 gives -12. The
        // ratio must be above zero.
        player.shepardTranspose = 12.0f * std::log2 (player.notePitchRatio);
        player.shepardEngine.reset (*player.blockScene, &player.workingSettings[3], &player.blockTones, player.shepardTranspose);
        player.shepardOneShotSeconds = player.blockScene->captureSeconds;
    }

    if (processor.isNonRealtime())
        player.shepardOutputGain = 1.0f;

    player.stages->liveScope.count.store (0);
    player.shepardPlaying.store (1);
    player.shepardTailing.store (0);
}

// Swaps the playing render for the newest published one. Does nothing when no render is playing or
// the newest is already the one in use.
void ZunorAudioProcessor::AudioThread::switchToNewestRender (bool keepWhenCompatible, bool fromStart) noexcept
{
    if (player.playRender == nullptr || handOff.publishedRender.load() == player.playRender)
        return;

    player.previousGain = player.currentGain;
    // Has to be read before fadingRender is cleared below, or a running fade would go unnoticed.
    const auto wasCrossfading = player.fadingRender != nullptr && player.crossfadeRemaining > 0;
    const auto* old = player.playRender;
    const auto oldPosition = player.playPosition;

    // The old render is named in the previous slot before the current slot is handed over, because
    // its sample rate, layers and settings are still read below.
    handOff.previousRenderInUse.store (old);
    player.fadingRender = nullptr;
    player.playRender = zunor::acquirePublished (handOff.publishedRender, handOff.currentRenderInUse);

    if (player.playRender == nullptr)
    {
        beginDeclick();
        clearPlayback();
        return;
    }

    handOff.previewMode.store (0);
    // Keeps the same time in seconds across sample rates: position 44100 at 44100 Hz becomes 48000
    // at 48000 Hz.
    const auto position = fromStart ? 0.0 : oldPosition * player.playRender->sampleRate / old->sampleRate;

    const auto* oldLayers = old->preparedLayers.get();
    const auto* newLayers = player.playRender->preparedLayers.get();
    auto compatible = false;

    if (oldLayers != nullptr && newLayers != nullptr)
    {
        // When both sides have material version 1, equal materials and the same engine in each
        // layer are enough. Any other pairing counts as compatible only if both renders share the
        // very same prepared layers object.
        if (oldLayers->materialVersion == 1 && newLayers->materialVersion == 1)
        {
            compatible = oldLayers->materials == newLayers->materials;

            for (std::size_t layer = 0; layer < zunor::preparedLayerCount && compatible; ++layer)
                compatible = old->settings.layers[layer].engine == player.playRender->settings.layers[layer].engine;
        }
        else
        {
            compatible = oldLayers == newLayers;
        }
    }

    player.playPosition = position;

    // A swap during a crossfade can't take this path: that fade was already cut above, so
    // crossfadeFrom must join the sound.
    if (compatible && keepWhenCompatible && ! wasCrossfading)
    {
        // The chain's voices and effects keep running: nothing to hear.
        dropPreviousRender();
        return;
    }

    crossfadeFrom (old, oldPosition, position, wasCrossfading);

    // The new render may be shorter than the old one, so the carried-over position can already lie
    // at or past its end.
    if (player.playPosition >= playbackEndPosition (*player.playRender, player.playRender->settings, player.releasing))
    {
        beginDeclick();
        clearPlayback();
    }
}

void ZunorAudioProcessor::AudioThread::crossfadeFrom (const zunor::RenderResult* old, double oldPosition, double position,
                                                      bool wasCrossfading) noexcept
{
    // The same render again: nothing to fade; a fade that was running ends
    // where it stands, joined by an offset instead.
    if (player.playRender == old)
    {
        dropPreviousRender();

        if (wasCrossfading)
        {
            player.declickRemaining = 0;
            requestOffsetCapture();
        }

        return;
    }

    // The old render keeps sounding from its own chain, with its effect state intact, while the
    // other chain is reset for the new one. The index flips between 0 and 1, and the pitch is
    // carried across because setUpChain doesn't set it.
    const auto pitch = player.stages->chains[static_cast<std::size_t> (player.currentChain)].pitchRatio;
    player.currentChain = 1 - player.currentChain;
    player.stages->chains[static_cast<std::size_t> (player.currentChain)].pitchRatio = pitch;
    setUpChain (player.currentChain, player.playRender, position);
    player.fadingRender = old;
    player.fadingPosition = oldPosition;
    player.crossfadeRemaining = player.crossfadeLength;
    player.declickRemaining = 0;

    // The chain just reset was still carrying the older side of the interrupted fade. Its sudden
    // loss would be a step in the output, which the offset bridges.
    if (wasCrossfading)
        requestOffsetCapture();
}

// Swaps to the published render like switchToNewestRender, but always from position zero and
// without testing whether the running voices could be kept.
void ZunorAudioProcessor::AudioThread::restartOnPresetAudition() noexcept
{
    player.previousGain = player.currentGain;
    const auto wasCrossfading = player.fadingRender != nullptr && player.crossfadeRemaining > 0;
    const auto* old = player.playRender;
    const auto oldPosition = player.playPosition;

    handOff.previousRenderInUse.store (old);
    player.fadingRender = nullptr;
    player.playRender = zunor::acquirePublished (handOff.publishedRender, handOff.currentRenderInUse);
    handOff.previewMode.store (0);
    player.playPosition = 0.0;

    if (player.playRender == nullptr)
    {
        beginDeclick();
        clearPlayback();
        return;
    }

    crossfadeFrom (old, oldPosition, 0.0, wasCrossfading);

    if (player.playPosition >= playbackEndPosition (*player.playRender, settingsOfCurrentRender(), player.releasing))
    {
        beginDeclick();
        clearPlayback();
    }
}

// Ends playback in up to two stages. A first stop normally lets the sound ring out; an immediate
// stop during the tail cuts it with a declick. A repeated stop that isn't immediate leaves a
// running release alone.
void ZunorAudioProcessor::AudioThread::stopPlayback (bool immediate) noexcept
{
    if (player.shepardPlaying.load() != 0)
    {
        // Even an immediate stop starts the tail first; only a second one cuts it. Without a scene
        // no tail can be started, so playback is cleared at once.
        if ((immediate && player.shepardEngine.isTailActive()) || player.blockScene == nullptr)
        {
            beginDeclick();
            clearPlayback();
            return;
        }

        if (! player.shepardEngine.isTailActive())
            player.shepardEngine.beginTail (*player.blockScene, &player.workingSettings[3]);

        player.shepardTailing.store (1);
        return;
    }

    const auto liveRender = player.playRender != nullptr && player.playRender->preparedLayers != nullptr
                            && handOff.previewMode.load() == 0;

    if (liveRender && player.blockSettings != nullptr && player.blockEffectTail > 0.0)
    {
        if (! immediate && player.releasing)
            return;

        // An immediate stop starts a release only before the tail. If the sound has already
        // reached its tail, it falls through to the cut below.
        if (! player.releasing && (! immediate || player.inTail.load() == 0))
        {
            player.releasing = true;
            // Stored in seconds, since playbackEndPosition shortens the body to it: position 72000
            // at 48000 Hz gives 1.5, so a 2 second body ends at 1.5 and the effect tail follows.
            player.releaseStartSeconds = player.playPosition / player.playRender->sampleRate;
            player.inTail.store (1);
            auto& chain = player.stages->chains[static_cast<std::size_t> (player.currentChain)];

            // Leaving the rendered buffer changes the source in the middle of the sound, so an
            // offset is requested to join the two.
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

// Returns to silence and gives up both render slots. It leaves the declick fields untouched, so a
// beginDeclick made just before still plays out, while a pending offset is cancelled.
void ZunorAudioProcessor::AudioThread::clearPlayback() noexcept
{
    player.shepardPlaying.store (0);
    player.shepardTailing.store (0);
    player.playRender = nullptr;
    player.playPosition = 0.0;
    player.releasing = false;
    player.inTail.store (0);
    player.offsetCaptureRequested = false;
    player.offsetRemaining = 0;
    handOff.liveRenderSettingsInUse.store (nullptr);
    handOff.playing.store (0);
    handOff.waitingForRender.store (0);
    handOff.previewMode.store (0);
    player.fadeInRemaining = 0;
    handOff.playbackProgress.store (0.0f);
    // Emptied only after playRender is null, so this thread holds no pointer to a render it no
    // longer names as in use.
    handOff.currentRenderInUse.store (nullptr);
    dropPreviousRender();
}

// Calling this during a running declick restarts it at full length from the newest output.
void ZunorAudioProcessor::AudioThread::beginDeclick() noexcept
{
    player.declickReference = player.lastOutput;
    player.declickRemaining = player.declickLength;
}

// Only the reference level and a flag are set here, because the new source has not produced a
// sample to measure against yet.
void ZunorAudioProcessor::AudioThread::requestOffsetCapture() noexcept
{
    player.offsetReference = player.lastOutput;
    player.offsetCaptureRequested = true;
}

void ZunorAudioProcessor::AudioThread::dropPreviousRender() noexcept
{
    player.fadingRender = nullptr;
    player.crossfadeRemaining = 0;
    handOff.previousRenderInUse.store (nullptr);
}

//==============================================================================
void ZunorAudioProcessor::AudioThread::setUpChain (int chainIndex, const zunor::RenderResult* render, double position) noexcept
{
    // Resets one chain for a render. The block's settings win over the render's own; with neither,
    // the effects get default settings. A null render still resets the effects, but the voices are
    // left as they are.
    auto& chain = player.stages->chains[static_cast<std::size_t> (chainIndex)];
    const auto* settings = player.blockSettings != nullptr ? player.blockSettings
                                                           : (render != nullptr ? &render->settings : nullptr);

    chain.master.reset (settings != nullptr ? settings->finish : zunor::MasterSettings {});
    chain.space.reset();
    chain.stereo.reset (settings != nullptr ? settings->stereo : zunor::StereoSettings {});

    // The layer processors keep no time of their own: every sample names it.
    juce::ignoreUnused (position);

    for (auto& layer : chain.layers)
        layer->reset();

    for (auto& reader : chain.readers)
        reader.unprime();

    // Dereferencing settings is fine here: a non-null render guarantees that one of the two
    // sources above was found.
    chain.levelTrim = render != nullptr ? levelTrimTarget (*render, *settings) : 1.0f;
    chain.useRenderedBuffer = authoring.selectedComparisonSlot.load() >= 0;

    if (morphState.blockMorphPair[0] != nullptr)
        chain.voiceBank.resetFromScenes (morphState.morphStages->zunorSides[0], morphState.morphStages->zunorSides[1],
                                         morphState.smoothedMorphPosition[0]);

    if (render == nullptr)
        return;

    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        chain.voices[static_cast<std::size_t> (layer)].reset (settings->layers[static_cast<std::size_t> (layer)],
                                                              zunor::layerSeed (*settings, layer));
}

// Gives the end in samples. A render without prepared layers ends with its mix; otherwise it is
// body plus tail: 1.0 s and 0.25 s at 48000 Hz give 48000 + 12000 = 60000.
double ZunorAudioProcessor::AudioThread::playbackEndPosition (const zunor::RenderResult& render, const zunor::RenderSettings& settings,
                                                              bool isReleasing) const noexcept
{
    if (render.preparedLayers == nullptr)
        return static_cast<double> (render.mix.getNumSamples());

    // Compares addresses, not contents: the duration override and the live effect tail apply only
    // when the caller passes the block's own settings object.
    const auto isBlock = &settings == player.blockSettings;
    auto body = isBlock && player.durationOverride > 0.0 ? player.durationOverride : settings.duration;
    const auto tail = isBlock ? player.blockEffectTail : render.tailSeconds;

    if (isReleasing)
        body = std::min (player.releaseStartSeconds, body);

    const auto rate = render.sampleRate;
    // The tail is rounded up so that its last partial sample is still played.
    return std::nearbyint (rate * body) + std::ceil (rate * tail);
}

double ZunorAudioProcessor::AudioThread::playbackLength (const zunor::RenderResult& render) const noexcept
{
    if (render.preparedLayers != nullptr)
        return render.lengthSeconds * render.sampleRate;

    // The last sample index, held at 1 or more so that an empty or one-sample mix still has a
    // usable length.
    return std::max (static_cast<double> (render.mix.getNumSamples() - 1), 1.0);
}

float ZunorAudioProcessor::AudioThread::levelTrimTarget (const zunor::RenderResult& render, const zunor::RenderSettings& settings) const noexcept
{
    // Under a scene morph the layers play the from scene's material, so its render sets the level.
    const auto* pair = &settings == player.blockSettings ? morphState.blockMorphPair[0] : nullptr;
    const auto& reference = pair != nullptr && pair->fromScene->preparedRender != nullptr
                                ? *pair->fromScene->preparedRender
                                : render;
    // outputGain already belongs to the reference's own master level, so only the change is
    // applied: 6 dB lower turns a gain of 0.8 into about 0.4.
    const auto difference = settings.master - reference.settings.master;

    // Written as a negated test so that a NaN difference also gives silence, as does anything at
    // or below -100 dB.
    if (! (difference > -100.0f))
        return 0.0f;

    return reference.outputGain * std::pow (10.0f, difference / 20.0f);
}

float ZunorAudioProcessor::AudioThread::matchingGainFor (const zunor::RenderResult* render) const noexcept
{
    if (render == nullptr || handOff.comparisonLevelMatch.load() == 0)
        return 1.0f;

    // Matches by pointer without reading the render. A render in no comparison slot plays at unity
    // gain.
    for (std::size_t take = 0; take < handOff.comparisonRenders.size(); ++take)
        if (handOff.comparisonRenders[take].load() == render)
            return handOff.comparisonMatchGains[take].load();

    return 1.0f;
}

const zunor::RenderSettings& ZunorAudioProcessor::AudioThread::settingsOfCurrentRender() const noexcept
{
    // Needs playRender to be set whenever the block has no settings.
    return player.blockSettings != nullptr ? *player.blockSettings : player.playRender->settings;
}
