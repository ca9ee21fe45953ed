/*
 * Runs the audio callback: each block takes the published settings and scene, derives the values
 * to play, settles what starts, stops or switches, and then renders between MIDI events. Order
 * matters, since later steps read the block settings, scene and playback state that earlier ones
 * set. In audioThreadSettings, entries 0 and 1 hold the Zunor values before and after the
 * performance routes, and 2 and 3 hold the same pair for the Shepard scene. releaseBlock ends a
 * block by letting go of what was acquired.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/output/EffectTail.h"
#include "processor/PlaybackHandOff.h"
#include "processor/ProcessorPlaybackStages.h"
#include "settings/AutomationCatalog.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lowestHostTempo = 20.0;
constexpr double highestHostTempo = 300.0;
constexpr double jumpSeconds = 0.002;

// Counts quarter notes and multiplies by the seconds of each: 6 beats of unit 8 over 1 bar at 120
// BPM are 3 quarters, or 1.5 seconds. Results are held to 1..120 seconds. A result that is not
// finite, as from a tempo of 0, becomes 0, which callers read as no override.
double barSeconds (int beatsPerBar, double bars, int beatUnit, double tempo) noexcept
{
    const auto seconds = static_cast<double> (beatsPerBar) * bars * 4.0 / static_cast<double> (beatUnit) * 60.0 / tempo;
    return std::isfinite (seconds) ? std::clamp (seconds, 1.0, 120.0) : 0.0;
}

// Keeps the host's beat unit at 1 or more, because barSeconds divides by it.
int clampSignature (int value) noexcept
{
    return std::clamp (value, 1, 32);
}

} // namespace

//==============================================================================
void ZunorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! playbackPrepared)
    {
        // A host that plays before preparing gets silence; posted commands wait.
        buffer.clear();
        midi.clear();
        return;
    }

    const auto host = readHostTransport();
    buffer.clear();
    blockPeak = 0.0f;
    blockLength = buffer.getNumSamples();
    blockHostTempo = host.tempoBpm;

    // The in-use slot named in each acquire is set back to null by releaseBlock, so pointers into
    // these objects must not be kept beyond the block.
    blockRuntime = zunor::acquirePublished (publishedSceneRuntime, sceneRuntimeInUse);
    acquiredSettings = zunor::acquirePublished (publishedSettings, blockSettingsInUse);
    deriveBlockSettings();

    // The exchange leaves 0 behind, so a posted command runs in one block only.
    auto command = transportCommand.exchange (0);
    const auto fromEditorClose = command == stopUnlessHeldCommand;

    // A closing editor stops playback only when noteState is 0. With a held note or a start made
    // by the host the command is dropped and the sound goes on.
    if (fromEditorClose)
        command = noteState == 0 ? stopCommand : 0;

    blockContext = zunor::acquirePublished (publishedShepardContext, shepardContextInUse);
    blockScene = blockContext != nullptr ? blockContext->scene.get() : nullptr;
    deriveShepardBlockSettings();
    advanceSceneMorphs (true);

    const auto mode = triggerMode.load();
    const auto modeChanged = mode != lastTriggerMode;

    if (modeChanged)
    {
        resetHeldNotes();
        stopPlayback (false);
        lastTriggerMode = mode;
    }

    if (noteState == 1 && heldNote >= 0 && heldChannel >= 0)
        updateTransposition();

    // The flag is taken even when the Shepard engine is silent. Nothing is lost by that, because
    // startShepardFromCommand resets the engine with the block's current settings.
    if (shepardSettingsChanged.exchange (0) != 0 && shepardPlaying.load() != 0 && blockScene != nullptr)
    {
        shepardEngine.updateSettings (*blockScene, audioThreadSettings[3], blockTones, shepardTranspose);
        requestOffsetCapture();
    }

    // Comes before the command, so when the host stops in the same block as a play command, the
    // stop acts first and the new playback survives it.
    const auto transportStart = followHostTransport (host, modeChanged);

    if (command != 0)
    {
        resetHeldNotes();

        // A new start or cue returns to the untransposed pitch. A stop leaves the ratio alone, so
        // sound that is still fading is not retuned.
        if (command != stopCommand && command != stopShepardCommand)
        {
            noteState = 0;
            notePitchRatio = 1.0f;
            stages->chains[static_cast<std::size_t> (currentChain)].pitchRatio = 1.0f;
        }
    }

    detectEdits (command);
    runTransportCommand (command, fromEditorClose);

    if (transportStart)
    {
        resetHeldNotes();
        // State 2 marks a start by the host: updateTransposition, which needs 1, passes it over,
        // and an editor that closes does not end it.
        noteState = 2;
        notePitchRatio = 1.0f;
        velocityGain = 1.0f;
        pendingStartFraction = 0.0f;
        cancelPreview();

        if (mode == 3)
            startShepardFromTrigger();
        else
            startNewestRender();
    }

    // Serves a start that had to wait for a render. It is skipped when a command arrived, since
    // that command has just decided what plays.
    if (command == 0 && waitingForRender.load() != 0)
    {
        if (previewMode.load() == 0)
        {
            if (publishedRender.load() != nullptr)
                startNewestRender();
        }
        else if (publishedPreviewRender.load() != nullptr)
        {
            previewAvailable = true;
        }
    }

    switchRenders();

    // Taken before the cancel test, so the ready flag of a cancelled preview is used up and cannot
    // start it in a later block.
    const auto previewJustReady = previewReady.exchange (0) != 0;

    if ((previewJustReady || previewAvailable) && previewCancelled.load() == 0)
        startPreviewRender();

    previewAvailable = false;

    auto& chain = stages->chains[static_cast<std::size_t> (currentChain)];

    if (chain.useRenderedBuffer && (selectedComparisonSlot.load() < 0 || releasing))
    {
        chain.useRenderedBuffer = false;
        requestOffsetCapture();
    }

    auto rendered = 0;

    for (const auto event : midi)
    {
        // The block is cut at each event so that a note acts on its own sample. With 512 samples
        // and events at 100, 100 and 300, the spans are 0-100, 100-300 and 300-512, and both
        // events at 100 are handled between the first two. The clamp keeps a stray position inside
        // the buffer.
        const auto position = std::clamp (event.samplePosition, 0, blockLength);

        if (position > rendered)
        {
            renderPlaybackSpan (buffer, rendered, position);
            rendered = position;
        }

        handleMidiEvent (event.data, event.numBytes);
    }

    if (rendered < blockLength)
        renderPlaybackSpan (buffer, rendered, blockLength);

    // Emptied so that the incoming events are not passed on as the plug-in's MIDI output.
    midi.clear();

    if (blockSettings != nullptr)
        automationBridge->publishEffectiveValues (audioThreadSettings[0], blockScene != nullptr ? &audioThreadSettings[2] : nullptr,
                                                  blockScene != nullptr ? toneTable.data() : nullptr);

    publishBlockMeters (buffer);

    // Unlike the marks cleared by releaseBlock, this one stays set after the block.
    if (playRender != nullptr && playRender->preparedLayers != nullptr && previewMode.load() == 0)
        liveRenderSettingsInUse.store (acquiredSettings);

    effectiveDuration.store (durationOverride > 0.0 ? durationOverride
                                                    : (blockSettings != nullptr ? blockSettings->duration : 0.0));
    effectiveTempo.store (usedHostTempo > 0.0 ? static_cast<float> (usedHostTempo)
                                              : (blockSettings != nullptr ? blockSettings->renderTempoBpm : 120.0f));

    releaseBlock();
}

// The early return for an unprepared processor happens before anything is acquired, so this is
// needed only at the end of the full path.
void ZunorAudioProcessor::releaseBlock() noexcept
{
    acquiredSettings = nullptr;
    blockSettings = nullptr;
    blockSettingsInUse.store (nullptr);
    blockScene = nullptr;
    blockContext = nullptr;
    shepardContextInUse.store (nullptr);
    blockRuntime = nullptr;
    sceneRuntimeInUse.store (nullptr);
    blockMorphPair = {};
}

//==============================================================================
ZunorAudioProcessor::HostReading ZunorAudioProcessor::readHostTransport() noexcept
{
    HostReading reading;
    auto* head = getPlayHead();

    // On this and the next early return hostTempoBpm and the stored time signature keep their last
    // values.
    if (head == nullptr)
        return reading;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return reading;

    reading.hasInformation = true;

    // The sample count is preferred to the host's seconds: 96000 samples at a device rate of 48000
    // read as 2.0 seconds.
    if (const auto samples = position->getTimeInSamples())
    {
        reading.seconds = static_cast<double> (*samples) / deviceRate;
        reading.positionKnown = true;
    }
    else if (const auto seconds = position->getTimeInSeconds())
    {
        reading.seconds = *seconds;
        reading.positionKnown = true;
    }

    reading.positionKnown = reading.positionKnown && std::isfinite (reading.seconds);
    reading.playing = position->getIsPlaying();

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm >= lowestHostTempo
                                             && *bpm <= highestHostTempo)
        reading.tempoBpm = *bpm;

    if (const auto signature = position->getTimeSignature())
    {
        hostBeatsPerBar.store (clampSignature (signature->numerator));
        hostBeatUnit.store (clampSignature (signature->denominator));
    }

    hostTempoBpm.store (reading.tempoBpm);
    return reading;
}

bool ZunorAudioProcessor::followHostTransport (const HostReading& host, bool modeChanged) noexcept
{
    // At usual rates the 2 ms is the larger bound. A 480-sample block at 48000 Hz that began at
    // 5.00 expects 5.01 next: 5.011 still counts as continuous, while 5.02 is a jump.
    const auto tolerance = std::max (2.0 / deviceRate, jumpSeconds);
    const auto jumped = host.hasInformation && host.playing && hostWasPlaying && host.positionKnown
                     && expectedPositionValid && std::abs (host.seconds - expectedPosition) > tolerance;

    // Acts only on the change from playing to stopped, so sound started by hand while the host
    // stands still is not cut off in every block.
    if (host.hasInformation && hostWasPlaying && ! host.playing)
    {
        resetHeldNotes();
        cancelPreview();
        stopPlayback (false);
    }

    const auto mode = triggerMode.load();
    // Modes 1 and 3 follow the transport. They start when the host starts, when it jumps, or when
    // the mode is chosen while the host already runs.
    const auto start = (mode == 1 || mode == 3) && host.hasInformation && host.playing
                    && (! hostWasPlaying || jumped || modeChanged);

    if (host.hasInformation)
    {
        hostWasPlaying = host.playing;
        expectedPositionValid = host.playing && host.positionKnown;

        if (expectedPositionValid)
            expectedPosition = host.seconds + static_cast<double> (blockLength) / deviceRate;
    }
    else
    {
        // hostWasPlaying is left alone, so a block without host information does not look like a
        // stop, and without an expected position the next reading cannot count as a jump.
        expectedPositionValid = false;
    }

    return start;
}

//==============================================================================
void ZunorAudioProcessor::copyWithHostValues (zunor::RenderSettings& work) noexcept
{
    // Needs acquiredSettings to be set, which both callers check. After a snapshot recall the host
    // values are applied again, so they win over what the recall wrote.
    work = *acquiredSettings;
    automationBridge->applyToSettings (work, zunor::zunorWorkspace, nullptr);

    if (automationBridge->applySnapshotRecall (zunor::zunorWorkspace, work.performance))
        automationBridge->applyToSettings (work, zunor::zunorWorkspace, nullptr);
}

void ZunorAudioProcessor::routeBlockSettings() noexcept
{
    auto& work = audioThreadSettings[0];
    auto& routed = audioThreadSettings[1];

    if (durationOverride > 0.0)
    {
        // The old length is saved first because rescaleLayerTimes is called after the new one is
        // in place.
        const auto oldDuration = work.duration;
        work.duration = durationOverride;
        work.rescaleLayerTimes (oldDuration);
    }

    // Routes go into a second copy, so entry 0 keeps the values without them for
    // publishEffectiveValues.
    routed = work;
    zunor::applyPerformanceRoutes (routed);
    blockSettings = &routed;
    blockEffectTail = zunor::effectTailSeconds (routed);
}

void ZunorAudioProcessor::deriveBlockSettings() noexcept
{
    durationOverride = 0.0;
    usedHostTempo = 0.0;

    if (acquiredSettings == nullptr)
    {
        blockSettings = nullptr;
        blockEffectTail = 0.0;
        return;
    }

    auto& work = audioThreadSettings[0];
    copyWithHostValues (work);

    // A comparison take plays as it was captured, in its own tempo and length.
    if (selectedComparisonSlot.load() < 0)
    {
        const auto following = work.tempoFollowHost && blockHostTempo > 0.0;

        if (following)
            usedHostTempo = blockHostTempo;

        // Following the host without tempoEnabled sets the used tempo but leaves the length alone.
        if (work.tempoEnabled)
            durationOverride = following ? barSeconds (hostBeatsPerBar.load(), work.tempoBars, hostBeatUnit.load(), blockHostTempo)
                                         : barSeconds (work.tempoBeatsPerBar, work.tempoBars, work.tempoBeatUnit,
                                                       static_cast<double> (work.renderTempoBpm));
    }

    routeBlockSettings();
}

void ZunorAudioProcessor::deriveShepardBlockSettings() noexcept
{
    if (blockScene == nullptr)
        return;

    auto& work = audioThreadSettings[2];
    auto& routed = audioThreadSettings[3];
    // The cast copies only the RenderSettings part of the scene. The tones travel separately,
    // through the flat table that the bridge takes, and are turned back into slots afterwards.
    work = static_cast<const zunor::RenderSettings&> (*blockScene);
    blockTones = blockScene->tones;
    zunor::toneSlotsToTable (blockTones, toneTable.data());
    automationBridge->applyToSettings (work, zunor::vedazarWorkspace, toneTable.data());

    if (automationBridge->applySnapshotRecall (zunor::vedazarWorkspace, work.performance))
        automationBridge->applyToSettings (work, zunor::vedazarWorkspace, toneTable.data());

    zunor::tableToToneSlots (toneTable.data(), blockTones);
    routed = work;
    zunor::applyPerformanceRoutes (routed);
}

// Derives the values again from the objects the block already holds. While the host's tempo is in
// use, the length found at the start of the block stands; otherwise it is worked out anew, as the
// bridge may have altered the tempo fields.
void ZunorAudioProcessor::refreshBlockSettings() noexcept
{
    if (acquiredSettings != nullptr)
    {
        auto& work = audioThreadSettings[0];
        copyWithHostValues (work);

        if (work.tempoEnabled && usedHostTempo <= 0.0 && selectedComparisonSlot.load() < 0)
            durationOverride = barSeconds (work.tempoBeatsPerBar, work.tempoBars, work.tempoBeatUnit,
                                           static_cast<double> (work.renderTempoBpm));

        routeBlockSettings();
    }

    deriveShepardBlockSettings();
    advanceSceneMorphs (false);
}

//==============================================================================
void ZunorAudioProcessor::detectEdits (int command) noexcept
{
    if (blockSettings == nullptr)
        return;

    const auto isPlaying = playing.load() != 0;
    const auto inPreview = previewMode.load() != 0;
    const auto installPending = soundInstalledFlag.load() != 0;
    auto changed = false;

    // A running scene morph moves the duration and the layer starts itself,
    // every block: following it is not an edit, and resetting the layers or
    // joining the output again each block would be heard.
    const auto morphing = blockMorphPair[0] != nullptr;

    if (blockSettings->duration != lastBlockDuration)
    {
        lastBlockDuration = blockSettings->duration;
        changed = true;
    }

    auto& chain = stages->chains[static_cast<std::size_t> (currentChain)];

    for (std::size_t layer = 0; layer < lastLayerStarts.size(); ++layer)
    {
        const auto start = blockSettings->layers[layer].startSeconds;

        if (start == lastLayerStarts[layer])
            continue;

        // Recorded even when the reset below is held back, so the same move is not reported again
        // in the next block.
        lastLayerStarts[layer] = start;
        changed = true;

        // A layer that now starts elsewhere begins again with quiet effects.
        if (isPlaying && ! inPreview && ! installPending && ! morphing)
            chain.layers[layer]->reset();
    }

    const auto switchPending = installPending || renderPublishedFlag.load() != 0 || presetAuditionFlag.load() != 0;

    // Left out when a command, a pending switch or a running declick is about to deal with the
    // output anyway.
    if (changed && ! morphing && command == 0 && isPlaying && ! inPreview && ! switchPending && declickRemaining == 0)
        requestOffsetCapture();
}

void ZunorAudioProcessor::runTransportCommand (int command, bool fromEditorClose) noexcept
{
    switch (command)
    {
        case playCommand:
            velocityGain = 1.0f;
            pendingStartFraction = requestedStartFraction.load();
            startNewestRender();
            break;

        case stopCommand:
            // A stop from a closing editor leaves the preview uncancelled, though stopPlayback
            // runs for both kinds.
            if (! fromEditorClose)
                cancelPreview();

            stopPlayback (true);
            break;

        case cueCommand:
        {
            const auto fraction = requestedStartFraction.load();

            // With nothing loaded the cue is only remembered, and playback starts if playOnCue
            // asks for it.
            if (playRender == nullptr)
            {
                pendingStartFraction = fraction;

                if (playOnCue.load() != 0)
                    startNewestRender();

                break;
            }

            // The declick begins before the position moves, while the old state is still in place.
            // A fraction of 0.25 in a length of 8 then gives position 2, and clearing the release
            // and tail flags lets a fading sound play on from there.
            beginDeclick();
            dropPreviousRender();
            playPosition = static_cast<double> (fraction) * playbackLength (*playRender);
            releasing = false;
            inTail.store (0);
            setUpChain (currentChain, playRender, playPosition);
            fadeInRemaining = declickLength;
            break;
        }

        case startShepardCommand:
            startShepardFromCommand();
            break;

        case stopShepardCommand:
            // Without this test the command would also stop a render that plays while the Shepard
            // engine is silent.
            if (shepardPlaying.load() != 0)
                stopPlayback (true);

            break;

        default:
            break;
    }
}

void ZunorAudioProcessor::startShepardFromCommand() noexcept
{
    // Must come before clearPlayback, which drops the playback state that the declick starts from.
    beginDeclick();
    clearPlayback();
    limiterGain = 1.0f;

    if (blockScene != nullptr)
    {
        shepardLevel = 1.0f;
        shepardTranspose = 0.0f;
        shepardEngine.reset (*blockScene, &audioThreadSettings[3], &blockTones, 0.0f);
    }

    if (isNonRealtime())
        shepardOutputGain = 1.0f;

    stages->liveScope.count.store (0);
    shepardPlaying.store (1);
}

void ZunorAudioProcessor::switchRenders() noexcept
{
    // Each flag is taken first in its condition, so it is used up even when nothing plays and
    // cannot cause a late switch. The installed sound comes last and needs no running playback.
    if (presetAuditionFlag.exchange (0) != 0 && playing.load() != 0 && playRender != nullptr)
        restartOnPresetAudition();

    if (renderPublishedFlag.exchange (0) != 0 && playing.load() != 0 && previewMode.load() == 0)
        switchToNewestRender (true, false);

    if (soundInstalledFlag.exchange (0) != 0)
        switchToNewestRender (false, false);
}
