/*
 * Plays one audio block: it takes the published settings, scene and morph objects, derives the
 * values to play with, decides what starts, stops or switches, renders between MIDI events,
 * publishes readings and gives the objects back. Working slots 0 and 2 hold the values the
 * automation bridge writes for the two workspaces, and slots 1 and 3 hold the routed copies made
 * from them. Settings must be derived before edit detection and commands run, because both read
 * them. Requests from other threads arrive through atomics, and the transport command and switch
 * flags are taken with exchange, so one request is not acted on twice.
 */
#include "processor/playback/AudioThread.h"

#include "engine/output/EffectTail.h"
#include "processor/playback/PlaybackHandOff.h"
#include "processor/playback/PlaybackStages.h"
#include "settings/AutomationCatalog.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lowestHostTempo = 20.0;
constexpr double highestHostTempo = 300.0;
constexpr double jumpSeconds = 0.002;

// Length of some bars in seconds, held between 1 and 120. The factor 4 / beatUnit turns beats into
// quarter notes: 2 bars of 6/8 at 120 BPM are 6 * 2 * 4 / 8 = 6 quarters, or 3 seconds. A zero
// tempo or beat unit gives a value that isn't finite, and the result is then 0.0, which callers
// treat as no imposed length.
double barSeconds (int beatsPerBar, double bars, int beatUnit, double tempo) noexcept
{
    const auto seconds = static_cast<double> (beatsPerBar) * bars * 4.0 / static_cast<double> (beatUnit) * 60.0 / tempo;
    return std::isfinite (seconds) ? std::clamp (seconds, 1.0, 120.0) : 0.0;
}

// Keeps the host's signature at 1 or more, so it can't bring a zero beat unit into barSeconds.
int clampSignature (int value) noexcept
{
    return std::clamp (value, 1, 32);
}

} // namespace

//==============================================================================
void ZunorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    AudioThread { *this }.runBlock (buffer, midi);
}

void ZunorAudioProcessor::AudioThread::runBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! player.prepared)
    {
        // A host that plays before preparing gets silence; posted commands wait.
        buffer.clear();
        midi.clear();
        return;
    }

    const auto host = readHostTransport();
    buffer.clear();
    player.blockPeak = 0.0f;
    player.blockLength = buffer.getNumSamples();
    player.blockHostTempo = host.tempoBpm;

    // Each acquire names an in-use slot that releaseBlock sets back to null. A return added
    // between here and the end of the block would leave these slots set.
    morphState.blockRuntime = zunor::acquirePublished (morphState.publishedSceneRuntime, morphState.sceneRuntimeInUse);
    player.acquiredSettings = zunor::acquirePublished (handOff.publishedSettings, handOff.blockSettingsInUse);
    deriveBlockSettings();

    // stopUnlessHeldCommand becomes a plain stop when noteState is 0 and no command otherwise.
    // fromEditorClose remembers where that stop came from, since the preview is then not
    // cancelled.
    auto command = handOff.transportCommand.exchange (0);
    const auto fromEditorClose = command == stopUnlessHeldCommand;

    if (fromEditorClose)
        command = player.noteState == 0 ? stopCommand : 0;

    player.blockContext = zunor::acquirePublished (vedazarState.publishedShepardContext,
                                                   vedazarState.shepardContextInUse);
    player.blockScene = player.blockContext != nullptr ? player.blockContext->scene.get() : nullptr;
    deriveShepardBlockSettings();
    advanceSceneMorphs (true);
    forgetMorphedBlockSettings();

    const auto mode = hostState.triggerMode.load();
    const auto modeChanged = mode != player.lastTriggerMode;

    if (modeChanged)
    {
        resetHeldNotes();
        stopPlayback (false);
        player.lastTriggerMode = mode;
    }

    if (player.noteState == 1 && player.heldNote >= 0 && player.heldChannel >= 0)
        updateTransposition();

    // The exchange stands first so the flag is cleared even in silence. Nothing is lost by that,
    // as startShepardFromCommand resets the engine from the current working settings.
    if (vedazarState.shepardSettingsChanged.exchange (0) != 0 && player.shepardPlaying.load() != 0
        && player.blockScene != nullptr)
    {
        player.shepardEngine.updateSettings (*player.blockScene, player.workingSettings[3], player.blockTones,
                                             player.shepardTranspose);
        requestOffsetCapture();
    }

    // Runs with or without a command, because it also tracks the position expected next. A host
    // stop is carried out inside it, ahead of the posted command, so a play command in the same
    // block still takes effect.
    const auto transportStart = followHostTransport (host, modeChanged);

    if (command != 0)
    {
        resetHeldNotes();

        if (command != stopCommand && command != stopShepardCommand)
        {
            player.noteState = 0;
            player.notePitchRatio = 1.0f;
            player.stages->chains[static_cast<std::size_t> (player.currentChain)].pitchRatio = 1.0f;
        }
    }

    // Must come before switchRenders, which clears the flags that detectEdits only looks at.
    detectEdits (command);
    runTransportCommand (command, fromEditorClose);

    // Follows the posted command, so the transport start has the last word when both arrive in one
    // block.
    if (transportStart)
    {
        resetHeldNotes();
        player.noteState = 2;
        player.notePitchRatio = 1.0f;
        player.velocityGain = 1.0f;
        player.pendingStartFraction = 0.0f;
        handOff.cancelPreview();

        if (mode == 3)
            startShepardFromTrigger();
        else
            startNewestRender();
    }

    // A start that was waiting goes ahead once a render is published. In preview mode this just
    // marks the preview as available, and the start is left to the code below, which also checks
    // for a cancel.
    if (command == 0 && handOff.waitingForRender.load() != 0)
    {
        if (handOff.previewMode.load() == 0)
        {
            if (handOff.publishedRender.load() != nullptr)
                startNewestRender();
        }
        else if (handOff.publishedPreviewRender.load() != nullptr)
        {
            player.previewAvailable = true;
        }
    }

    switchRenders();

    // previewReady is cleared even when the preview was cancelled, and previewAvailable lasts for
    // this block alone, so neither can start a preview in a later block.
    const auto previewJustReady = handOff.previewReady.exchange (0) != 0;

    if ((previewJustReady || player.previewAvailable) && handOff.previewCancelled.load() == 0)
        startPreviewRender();

    player.previewAvailable = false;

    auto& chain = player.stages->chains[static_cast<std::size_t> (player.currentChain)];

    if (chain.useRenderedBuffer && (authoring.selectedComparisonSlot.load() < 0 || player.releasing))
    {
        chain.useRenderedBuffer = false;
        requestOffsetCapture();
    }

    auto rendered = 0;

    // Audio is rendered up to an event before the event is handled, so a note takes effect at its
    // own sample. With 512 samples and events at 100, 100 and 300, the spans are 0 to 100, 100 to
    // 300 and 300 to 512; the second event at 100 renders nothing. An event past the end is
    // clamped and handled after the whole block is rendered.
    for (const auto event : midi)
    {
        const auto position = std::clamp (event.samplePosition, 0, player.blockLength);

        if (position > rendered)
        {
            renderPlaybackSpan (buffer, rendered, position);
            rendered = position;
        }

        handleMidiEvent (event.data, event.numBytes);
    }

    if (rendered < player.blockLength)
        renderPlaybackSpan (buffer, rendered, player.blockLength);

    midi.clear();

    if (player.blockSettings != nullptr)
        hostState.automationBridge->publishMovedEffectiveValues (
            player.workingSettings[0], player.blockScene != nullptr ? &player.workingSettings[2] : nullptr,
            player.blockScene != nullptr ? player.toneTable.data() : nullptr);

    publishBlockMeters (buffer);

    // releaseBlock doesn't clear this slot, so it still names the settings between blocks.
    if (player.playRender != nullptr && player.playRender->preparedLayers != nullptr && handOff.previewMode.load() == 0)
        handOff.liveRenderSettingsInUse.store (player.acquiredSettings);

    handOff.effectiveDuration.store (player.durationOverride > 0.0
                                         ? player.durationOverride
                                         : (player.blockSettings != nullptr ? player.blockSettings->duration : 0.0));
    handOff.effectiveTempo.store (
        player.usedHostTempo > 0.0 ? static_cast<float> (player.usedHostTempo)
                                   : (player.blockSettings != nullptr ? player.blockSettings->renderTempoBpm : 120.0f));

    releaseBlock();
}

// Undoes the acquires made at the top of runBlock, so whatever reads blockSettings or blockScene
// has to run earlier. acquiredSettings, blockContext and blockRuntime are each cleared before
// their in-use slot, so a slot doesn't go null while its pointer is still held here.
void ZunorAudioProcessor::AudioThread::releaseBlock() noexcept
{
    player.acquiredSettings = nullptr;
    player.blockSettings = nullptr;
    handOff.blockSettingsInUse.store (nullptr);
    player.blockScene = nullptr;
    player.blockContext = nullptr;
    vedazarState.shepardContextInUse.store (nullptr);
    morphState.blockRuntime = nullptr;
    morphState.sceneRuntimeInUse.store (nullptr);
    morphState.blockMorphPair = {};
}

//==============================================================================
zunor::HostReading ZunorAudioProcessor::AudioThread::readHostTransport() noexcept
{
    HostReading reading;
    auto* head = processor.getPlayHead();

    if (head == nullptr)
        return reading;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return reading;

    reading.hasInformation = true;

    // Sample time is preferred and converted with the device rate: 96000 samples at 48000 Hz are 2
    // seconds. An unusable position later turns off the jump test, while starts and stops still
    // follow the playing flag.
    if (const auto samples = position->getTimeInSamples())
    {
        reading.seconds = static_cast<double> (*samples) / player.deviceRate;
        reading.positionKnown = true;
    }
    else if (const auto seconds = position->getTimeInSeconds())
    {
        reading.seconds = *seconds;
        reading.positionKnown = true;
    }

    reading.positionKnown = reading.positionKnown && std::isfinite (reading.seconds);
    reading.playing = position->getIsPlaying();

    // A tempo outside 20 to 300 BPM is ignored, and the reading keeps its default.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm >= lowestHostTempo
                                             && *bpm <= highestHostTempo)
        reading.tempoBpm = *bpm;

    if (const auto signature = position->getTimeSignature())
    {
        handOff.hostBeatsPerBar.store (clampSignature (signature->numerator));
        handOff.hostBeatUnit.store (clampSignature (signature->denominator));
    }

    handOff.hostTempoBpm.store (reading.tempoBpm);
    return reading;
}

bool ZunorAudioProcessor::AudioThread::followHostTransport (const HostReading& host, bool modeChanged) noexcept
{
    // A jump is a distance from the expected position of more than 2 ms or two samples, whichever
    // is longer. After 480 samples at 48000 Hz from 10.0 s, the next block is expected at 10.01 s,
    // so 10.011 s is normal and 12.0 s is a jump. This test and the stop test need hostWasPlaying
    // from the previous block, so they come before it is updated.
    const auto tolerance = std::max (2.0 / player.deviceRate, jumpSeconds);
    const auto jumped = host.hasInformation && host.playing && player.hostWasPlaying && host.positionKnown
                     && player.expectedPositionValid && std::abs (host.seconds - player.expectedPosition) > tolerance;

    if (host.hasInformation && player.hostWasPlaying && ! host.playing)
    {
        resetHeldNotes();
        handOff.cancelPreview();
        stopPlayback (false);
    }

    const auto mode = hostState.triggerMode.load();
    const auto start = (mode == 1 || mode == 3) && host.hasInformation && host.playing
                    && (! player.hostWasPlaying || jumped || modeChanged);

    if (host.hasInformation)
    {
        player.hostWasPlaying = host.playing;
        player.expectedPositionValid = host.playing && host.positionKnown;

        if (player.expectedPositionValid)
            player.expectedPosition = host.seconds + static_cast<double> (player.blockLength) / player.deviceRate;
    }
    else
    {
        // The old expected position is dropped so that a gap in host information isn't taken for a
        // jump.
        player.expectedPositionValid = false;
    }

    return start;
}

//==============================================================================
zunor::BlockWrite ZunorAudioProcessor::AudioThread::copyWithHostValues (zunor::RenderSettings& work) noexcept
{
    // The bridge keeps what it wrote into the work copy and writes only what
    // moved since; times carried to an imposed length must be made afresh.
    const auto written = hostState.automationBridge->writeBlockSettings (*player.acquiredSettings,
                                                                         handOff.settingsPublications.load(),
                                                                         zunor::zunorWorkspace, work, nullptr, nullptr,
                                                                         player.routedDuration > 0.0);

    // A recall changes the performance values after the bridge wrote its copy, so the host values
    // are applied again on top. The bridge must then forget what it wrote, and rewritten makes the
    // caller rebuild the routed copy.
    if (! hostState.automationBridge->applySnapshotRecall (zunor::zunorWorkspace, work.performance))
        return written;

    hostState.automationBridge->applyToSettings (work, zunor::zunorWorkspace, nullptr);
    hostState.automationBridge->forgetBlockSettings (zunor::zunorWorkspace);
    return zunor::BlockWrite::rewritten;
}

void ZunorAudioProcessor::AudioThread::routeBlockSettings (zunor::BlockWrite written) noexcept
{
    auto& work = player.workingSettings[0];
    auto& routed = player.workingSettings[1];

    // Another imposed length needs the times as the bridge wrote them.
    if (player.durationOverride != player.routedDuration && written != zunor::BlockWrite::rewritten)
    {
        hostState.automationBridge->forgetBlockSettings (zunor::zunorWorkspace);
        written = copyWithHostValues (work);
    }

    // The routed copy from an earlier block still holds, but releaseBlock cleared the pointer to
    // it, so it is set again.
    if (written == zunor::BlockWrite::unchanged)
    {
        player.blockSettings = &routed;
        return;
    }

    if (player.durationOverride > 0.0)
    {
        // The rescale needs both lengths: for a sound of 8 s with 4 s imposed, it is passed 8
        // while duration is already 4.
        const auto oldDuration = work.duration;
        work.duration = player.durationOverride;
        work.rescaleLayerTimes (oldDuration);
    }

    // Routes are applied to a copy, so work keeps its unrouted values and a later block doesn't
    // route them twice. routedDuration records the length this copy was made for, which the test
    // at the top compares.
    routed = work;
    zunor::applyPerformanceRoutes (routed);
    player.blockSettings = &routed;
    player.blockEffectTail = zunor::effectTailSeconds (routed);
    player.routedDuration = player.durationOverride;
}

void ZunorAudioProcessor::AudioThread::deriveBlockSettings() noexcept
{
    player.durationOverride = 0.0;
    player.usedHostTempo = 0.0;

    if (player.acquiredSettings == nullptr)
    {
        player.blockSettings = nullptr;
        player.blockEffectTail = 0.0;
        hostState.automationBridge->forgetBlockSettings (zunor::zunorWorkspace);
        return;
    }

    auto& work = player.workingSettings[0];
    const auto written = copyWithHostValues (work);

    // A comparison take plays as it was captured, in its own tempo and length.
    if (authoring.selectedComparisonSlot.load() < 0)
    {
        // Following the host sets usedHostTempo by itself, but the length changes only with
        // tempoEnabled. The tempo and signature then come from the host and the bar count from the
        // sound: 4 bars of 4/4 at 90 BPM impose about 10.67 seconds.
        const auto following = work.tempoFollowHost && player.blockHostTempo > 0.0;

        if (following)
            player.usedHostTempo = player.blockHostTempo;

        if (work.tempoEnabled)
            player.durationOverride = following ? barSeconds (handOff.hostBeatsPerBar.load(), work.tempoBars,
                                                              handOff.hostBeatUnit.load(), player.blockHostTempo)
                                                : barSeconds (work.tempoBeatsPerBar, work.tempoBars, work.tempoBeatUnit,
                                                              static_cast<double> (work.renderTempoBpm));
    }

    routeBlockSettings (written);
}

void ZunorAudioProcessor::AudioThread::deriveShepardBlockSettings() noexcept
{
    if (player.blockScene == nullptr)
    {
        hostState.automationBridge->forgetBlockSettings (zunor::vedazarWorkspace);
        return;
    }

    auto& work = player.workingSettings[2];
    auto& routed = player.workingSettings[3];
    auto written = hostState.automationBridge->writeBlockSettings (
        *player.blockScene, handOff.shepardContextPublications.load(), zunor::vedazarWorkspace, work,
        player.toneTable.data(), &player.blockScene->tones, false);

    if (hostState.automationBridge->applySnapshotRecall (zunor::vedazarWorkspace, work.performance))
    {
        hostState.automationBridge->applyToSettings (work, zunor::vedazarWorkspace, player.toneTable.data());
        hostState.automationBridge->forgetBlockSettings (zunor::vedazarWorkspace);
        written = zunor::BlockWrite::rewritten;
    }

    if (written == zunor::BlockWrite::unchanged)
        return;

    // The scene's own tones come first, then the table that was handed to the bridge is laid over
    // them.
    player.blockTones = player.blockScene->tones;
    zunor::tableToToneSlots (player.toneTable.data(), player.blockTones);
    routed = work;
    zunor::applyPerformanceRoutes (routed);
}

// Derives the settings again without resetting durationOverride or usedHostTempo. A length imposed
// from the host tempo stays as the block began, while one from the sound's own tempo is worked out
// again, because that tempo may have moved.
void ZunorAudioProcessor::AudioThread::refreshBlockSettings() noexcept
{
    if (player.acquiredSettings != nullptr)
    {
        auto& work = player.workingSettings[0];
        const auto written = copyWithHostValues (work);

        if (work.tempoEnabled && player.usedHostTempo <= 0.0 && authoring.selectedComparisonSlot.load() < 0)
            player.durationOverride = barSeconds (work.tempoBeatsPerBar, work.tempoBars, work.tempoBeatUnit,
                                                  static_cast<double> (work.renderTempoBpm));

        routeBlockSettings (written);
    }

    deriveShepardBlockSettings();
    advanceSceneMorphs (false);
    forgetMorphedBlockSettings();
}

// A scene morph writes the work copies itself.
void ZunorAudioProcessor::AudioThread::forgetMorphedBlockSettings() noexcept
{
    // The index is also the workspace number given to the bridge. Without this, the bridge could
    // report unchanged next time and leave morphed values standing as if it had written them.
    for (std::size_t w = 0; w < morphState.blockMorphPair.size(); ++w)
        if (morphState.blockMorphPair[w] != nullptr)
            hostState.automationBridge->forgetBlockSettings (static_cast<int> (w));
}

//==============================================================================
void ZunorAudioProcessor::AudioThread::detectEdits (int command) noexcept
{
    if (player.blockSettings == nullptr)
        return;

    const auto isPlaying = handOff.playing.load() != 0;
    const auto inPreview = handOff.previewMode.load() != 0;
    const auto installPending = handOff.soundInstalledFlag.load() != 0;
    auto changed = false;

    // A running scene morph moves the duration and the layer starts itself,
    // every block: following it is not an edit, and resetting the layers or
    // joining the output again each block would be heard.
    const auto morphing = morphState.blockMorphPair[0] != nullptr;

    // The last values are updated even when no action follows, so a change made during a preview
    // or morph isn't taken for a fresh edit later.
    if (player.blockSettings->duration != player.lastBlockDuration)
    {
        player.lastBlockDuration = player.blockSettings->duration;
        changed = true;
    }

    auto& chain = player.stages->chains[static_cast<std::size_t> (player.currentChain)];

    for (std::size_t layer = 0; layer < player.lastLayerStarts.size(); ++layer)
    {
        const auto start = player.blockSettings->layers[layer].startSeconds;

        if (start == player.lastLayerStarts[layer])
            continue;

        player.lastLayerStarts[layer] = start;
        changed = true;

        // A layer that now starts elsewhere begins again with quiet effects.
        if (isPlaying && ! inPreview && ! installPending && ! morphing)
            chain.layers[layer]->reset();
    }

    // The join is skipped when a command, a pending switch or a running declick already deals with
    // the change in output.
    const auto switchPending = installPending || handOff.renderPublishedFlag.load() != 0
                               || handOff.presetAuditionFlag.load() != 0;

    if (changed && ! morphing && command == 0 && isPlaying && ! inPreview && ! switchPending
        && player.declickRemaining == 0)
        requestOffsetCapture();
}

void ZunorAudioProcessor::AudioThread::runTransportCommand (int command, bool fromEditorClose) noexcept
{
    switch (command)
    {
        case playCommand:
            player.velocityGain = 1.0f;
            player.pendingStartFraction = handOff.requestedStartFraction.load();
            startNewestRender();
            break;

        case stopCommand:
            if (! fromEditorClose)
                handOff.cancelPreview();

            stopPlayback (true);
            break;

        case cueCommand:
        {
            const auto fraction = handOff.requestedStartFraction.load();

            // With no render to move in, the place is kept for the next start, which happens at
            // once just when playOnCue is set.
            if (player.playRender == nullptr)
            {
                player.pendingStartFraction = fraction;

                if (handOff.playOnCue.load() != 0)
                    startNewestRender();

                break;
            }

            // The fraction is scaled by the playback length, so 0.25 of 400000 is 100000. The
            // declick begins before the position and chain change, and the new place fades in over
            // declickLength.
            beginDeclick();
            dropPreviousRender();
            player.playPosition = static_cast<double> (fraction) * playbackLength (*player.playRender);
            player.releasing = false;
            player.inTail.store (0);
            setUpChain (player.currentChain, player.playRender, player.playPosition);
            player.fadeInRemaining = player.declickLength;
            break;
        }

        case startShepardCommand:
            startShepardFromCommand();
            break;

        case stopShepardCommand:
            if (player.shepardPlaying.load() != 0)
                stopPlayback (true);

            break;

        default:
            break;
    }
}

// The declick begins before clearPlayback removes what was playing. shepardPlaying is set last,
// after the engine and levels are ready, and an offline render goes straight to full output gain.
void ZunorAudioProcessor::AudioThread::startShepardFromCommand() noexcept
{
    beginDeclick();
    clearPlayback();
    player.limiterGain = 1.0f;

    if (player.blockScene != nullptr)
    {
        player.shepardLevel = 1.0f;
        player.shepardTranspose = 0.0f;
        player.shepardEngine.reset (*player.blockScene, &player.workingSettings[3], &player.blockTones, 0.0f);
    }

    if (processor.isNonRealtime())
        player.shepardOutputGain = 1.0f;

    player.stages->liveScope.count.store (0);
    player.shepardPlaying.store (1);
}

// Each flag is cleared before the other conditions are tested, so one raised while nothing plays
// is dropped, not kept. An installed sound is handled whether or not anything plays, and it comes
// last, so it has the final say when several flags are set.
void ZunorAudioProcessor::AudioThread::switchRenders() noexcept
{
    if (handOff.presetAuditionFlag.exchange (0) != 0 && handOff.playing.load() != 0 && player.playRender != nullptr)
        restartOnPresetAudition();

    if (handOff.renderPublishedFlag.exchange (0) != 0 && handOff.playing.load() != 0 && handOff.previewMode.load() == 0)
        switchToNewestRender (true, false);

    if (handOff.soundInstalledFlag.exchange (0) != 0)
        switchToNewestRender (false, false);
}
