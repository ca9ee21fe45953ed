/*
 * Turns raw MIDI messages into note, pitch and expression state on the audio thread, and starts or
 * stops playback from it. handleMidiEvent decodes a message and passes notes and controllers to
 * their handlers, which track one held note plus counts, pedal, wheel and pressure per channel. A
 * note-on stores the note, its transposition and its expression before it asks for sound;
 * note-offs and pedal releases both end in stopHeldNoteWhenReleased. Notes are ignored in trigger
 * modes 1 and 3, and modes from 2 up address the Vedazar workspace instead of the Zunor one.
 */
#include "processor/playback/AudioThread.h"

#include "processor/playback/PlaybackStages.h"
#include "settings/AutomationCatalog.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int gateMode = 0;
constexpr int latchMode = 2;

constexpr int modWheelController = 1;
constexpr int sustainController = 64;
constexpr int lastLearnableController = 119;
constexpr int allSoundOff = 120;
constexpr int allNotesOff = 123;

// Made before the audio thread starts, so reading it never initialises anything.
const zunor::PerformanceSettings defaultPerformance {};
} // namespace

// Picks the performance settings that rule the current block. The defaults stand in while the
// matching scene or settings pointer is null, so callers get a valid reference even before
// anything is published.
const zunor::PerformanceSettings& ZunorAudioProcessor::AudioThread::activePerformance() const noexcept
{
    if (hostState.triggerMode.load() >= 2)
        return player.blockScene != nullptr ? player.workingSettings[3].performance : defaultPerformance;

    return player.blockSettings != nullptr ? player.blockSettings->performance : defaultPerformance;
}

void ZunorAudioProcessor::AudioThread::resetHeldNotes() noexcept
{
    for (auto& channel : player.noteCounts)
        channel.fill (0);

    player.heldNote = -1;
    player.heldChannel = -1;
    player.sustainDown.fill (false);
    player.pitchBend.fill (0.0f);
    player.modWheel.fill (0.0f);
    // Clearing the seen flags matters as much as the zeros: applySeenExpression skips a controller
    // that was not seen, so the next note is not forced to wheel 0.
    player.modWheelSeen.fill (false);
    player.channelPressure.fill (0.0f);
    player.pressureSeen.fill (false);
}

void ZunorAudioProcessor::AudioThread::updateTransposition() noexcept
{
    const auto& performance = activePerformance();
    const auto bend = performance.bendOn && player.heldChannel >= 0
                        ? player.pitchBend[static_cast<std::size_t> (player.heldChannel)] * performance.bendRange
                        : 0.0f;
    const auto semitones = static_cast<float> (player.heldNote - performance.root) + bend;

    // Twelve semitones double the ratio: note 72 over root 60 without bend gives 12, and exp2 (1)
    // is 2. Only the current chain takes the new ratio, so a render fading out on the other chain
    // keeps its pitch.
    player.notePitchRatio = std::exp2 (semitones / 12.0f);
    player.stages->chains[static_cast<std::size_t> (player.currentChain)].pitchRatio = player.notePitchRatio;
    player.shepardTranspose = semitones;
}

//==============================================================================
void ZunorAudioProcessor::AudioThread::handleMidiEvent (const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return;

    const int status = data[0];
    const int channel = status & 15;
    const int first = size > 1 ? data[1] & 0x7f : 0;
    const int second = size > 2 ? data[2] & 0x7f : 0;
    const auto workspace = hostState.triggerMode.load() > 1 ? zunor::vedazarWorkspace : zunor::zunorWorkspace;

    // The stop message is tested on the whole status byte, because the mask below would fold it
    // into 0xf0 together with the other system messages.
    if (status == 0xfc)
    {
        handOff.cancelPreview();
        resetHeldNotes();
        stopPlayback (false);
        return;
    }

    switch (status & 0xf0)
    {
        case 0xd0:
        {
            if (size < 2)
                return;

            player.channelPressure[static_cast<std::size_t> (channel)] = static_cast<float> (first) / 127.0f;
            player.pressureSeen[static_cast<std::size_t> (channel)] = true;

            // With no channel held yet, pressure from any channel applies; afterwards only the
            // held channel counts. The value is stored either way, so a later note on this channel
            // can pick it up.
            if ((player.heldChannel < 0 || channel == player.heldChannel)
                && hostState.automationBridge->applyExpression (
                    workspace, activePerformance().pressure,
                    player.channelPressure[static_cast<std::size_t> (channel)]))
                refreshBlockSettings();

            return;
        }

        case 0x90:
            if (size < 3)
                return;

            // A note-on with velocity 0 is a note-off in MIDI.
            if (second > 0)
                handleNoteOn (channel, first, second);
            else
                handleNoteOff (channel, first);

            return;

        case 0x80:
            if (size >= 3)
                handleNoteOff (channel, first);

            return;

        case 0xb0:
            if (size >= 3)
                handleControlChange (channel, first, second);

            return;

        case 0xe0:
        {
            if (size < 3)
                return;

            const auto value = second * 128 + first;
            // The 14-bit value rests at 8192 and has one step more below than above, hence two
            // divisors: 0 gives -1, 8192 gives 0 and 16383 gives exactly 1.
            player.pitchBend[static_cast<std::size_t> (channel)] = static_cast<float> (value - 8192)
                                                          / (value < 8192 ? 8192.0f : 8191.0f);

            if (player.noteState == 1 && player.heldNote >= 0 && channel == player.heldChannel)
                updateTransposition();

            return;
        }

        case 0xa0:
        {
            if (size < 3 || channel != player.heldChannel || first != player.heldNote)
                return;

            // Key pressure shares the slot of channel pressure, so whichever message came last
            // wins.
            player.channelPressure[static_cast<std::size_t> (channel)] = static_cast<float> (second) / 127.0f;
            player.pressureSeen[static_cast<std::size_t> (channel)] = true;

            if (hostState.automationBridge->applyExpression (
                    workspace, activePerformance().pressure,
                    player.channelPressure[static_cast<std::size_t> (channel)]))
                refreshBlockSettings();

            return;
        }

        default:
            return;
    }
}

void ZunorAudioProcessor::AudioThread::handleNoteOn (int channel, int note, int velocity) noexcept
{
    const auto mode = hostState.triggerMode.load();

    if (mode == 1 || mode == 3)
        return;

    handOff.cancelPreview();
    auto& count = player.noteCounts[static_cast<std::size_t> (channel)][static_cast<std::size_t> (note)];
    const auto somethingPlays = handOff.playing.load() != 0 || player.shepardPlaying.load() != 0
                                || handOff.waitingForRender.load() != 0;

    // In latch mode a repeat of the sounding note stops it. Without the check that something
    // plays, a repeat after the sound had ended by itself would stop silence instead of starting
    // again.
    if (activePerformance().mode == latchMode && player.noteState == 1 && note == player.heldNote
        && channel == player.heldChannel && somethingPlays)
    {
        handOff.waitingForRender.store (0);
        count = 0;
        player.heldNote = -1;
        stopPlayback (false);
        return;
    }

    // Repeated note-ons of one key add up and need as many note-offs; the cap keeps the count
    // within range.
    count = std::min (count + 1, 127);
    player.heldNote = note;
    player.heldChannel = channel;
    player.noteState = 1;
    updateTransposition();
    // Wheel and pressure moved before the note reach the settings here, ahead of the start below.
    applySeenExpression (channel);

    player.velocityGain = static_cast<float> (velocity) / 127.0f;
    player.pendingStartFraction = 0.0f;

    if (mode == 2)
        startShepardFromTrigger();
    else
        startNewestRender();
}

void ZunorAudioProcessor::AudioThread::applySeenExpression (int channel) noexcept
{
    const auto index = static_cast<std::size_t> (channel);
    const auto& performance = activePerformance();
    const auto workspace = hostState.triggerMode.load() > 1 ? zunor::vedazarWorkspace : zunor::zunorWorkspace;
    auto changed = false;

    if (player.modWheelSeen[index])
        changed = hostState.automationBridge->applyExpression (workspace, performance.wheel, player.modWheel[index])
                  || changed;

    // The call stands left of the || so that it runs even when the wheel has already changed
    // something.
    if (player.pressureSeen[index])
        changed = hostState.automationBridge->applyExpression (workspace, performance.pressure,
                                                               player.channelPressure[index])
                  || changed;

    if (changed)
        refreshBlockSettings();
}

void ZunorAudioProcessor::AudioThread::handleNoteOff (int channel, int note) noexcept
{
    const auto mode = hostState.triggerMode.load();

    if (mode == 1 || mode == 3)
        return;

    auto& count = player.noteCounts[static_cast<std::size_t> (channel)][static_cast<std::size_t> (note)];
    // The floor at 0 keeps a note-off without its note-on from cancelling a later press.
    count = std::max (count - 1, 0);

    if (note == player.heldNote && channel == player.heldChannel)
        stopHeldNoteWhenReleased();
}

void ZunorAudioProcessor::AudioThread::stopHeldNoteWhenReleased() noexcept
{
    if (player.noteState != 1 || player.heldNote < 0 || player.heldChannel < 0)
        return;

    const auto channel = static_cast<std::size_t> (player.heldChannel);

    // A note stops only when its key count is 0, the pedal is up and the mode is gate. Latch and
    // one-shot sounds play on after the key is released.
    if (player.noteCounts[channel][static_cast<std::size_t> (player.heldNote)] != 0 || player.sustainDown[channel]
        || activePerformance().mode != gateMode)
        return;

    handOff.waitingForRender.store (0);
    // The channel stays set while the note is cleared: wheel and pressure still shape the release,
    // but pitch bend, which asks for a held note, no longer moves it.
    player.heldNote = -1;
    stopPlayback (false);
}

void ZunorAudioProcessor::AudioThread::handleControlChange (int channel, int controller, int value) noexcept
{
    const auto index = static_cast<std::size_t> (channel);

    if (controller == sustainController)
    {
        player.sustainDown[index] = value > 63;

        // Lifting the pedal makes up for a note-off that came while it was down; a key still
        // pressed has a count above 0 and plays on.
        if (! player.sustainDown[index] && channel == player.heldChannel)
            stopHeldNoteWhenReleased();

        return;
    }

    if (controller <= lastLearnableController)
    {
        auto changed = hostState.automationBridge->handleControlChange (channel, controller, value);

        if (controller == modWheelController)
        {
            player.modWheel[index] = static_cast<float> (value) / 127.0f;
            player.modWheelSeen[index] = true;
            const auto workspace = hostState.triggerMode.load() > 1 ? zunor::vedazarWorkspace : zunor::zunorWorkspace;

            // The wheel works twice: as a controller handed to the bridge above like any other,
            // and as the performance wheel of the active workspace. Either may change the
            // settings, and one refresh covers both.
            if (player.heldChannel < 0 || channel == player.heldChannel)
                changed = hostState.automationBridge->applyExpression (workspace, activePerformance().wheel,
                                                                       player.modWheel[index])
                          || changed;
        }

        if (changed)
            refreshBlockSettings();

        return;
    }

    if (controller != allSoundOff && controller != allNotesOff)
        return;

    // Dropping this channel's counts and pedal comes before the check below, so its keys are
    // forgotten even when another channel's note keeps sounding.
    player.noteCounts[index].fill (0);
    player.sustainDown[index] = false;

    // A note still held on another channel keeps playing.
    if (player.noteState == 1 && player.heldNote >= 0 && player.heldChannel >= 0 && player.heldChannel != channel)
        return;

    handOff.cancelPreview();
    resetHeldNotes();

    if (controller == allNotesOff)
    {
        stopPlayback (false);
    }
    else
    {
        // All sound off cuts playback at once, so the declick has to be set up before
        // clearPlayback. All notes off goes through the normal stop instead.
        beginDeclick();
        clearPlayback();
    }
}
