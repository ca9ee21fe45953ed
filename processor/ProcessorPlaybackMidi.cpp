/*
 * Turns raw MIDI messages into one held note plus per-channel pedal, bend, wheel and pressure
 * values, and starts, retunes or stops playback from them. The newest note takes over the single
 * held slot, while press counts per channel and key decide when a release really ends it.
 * Expression values are stored even when they do not apply yet, so a later note on that channel
 * can pick them up. A setting changed by a controller leads to a refresh of the block's settings.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/ProcessorPlaybackStages.h"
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

const zunor::PerformanceSettings& ZunorAudioProcessor::activePerformance() const noexcept
{
    // Trigger modes 2 and 3 read slot 3 of audioThreadSettings, the others blockSettings. Defaults
    // stand in when the block has neither, so callers get a valid reference.
    if (triggerMode.load() >= 2)
        return blockScene != nullptr ? audioThreadSettings[3].performance : defaultPerformance;

    return blockSettings != nullptr ? blockSettings->performance : defaultPerformance;
}

void ZunorAudioProcessor::resetHeldNotes() noexcept
{
    for (auto& channel : noteCounts)
        channel.fill (0);

    heldNote = -1;
    heldChannel = -1;
    sustainDown.fill (false);
    pitchBend.fill (0.0f);
    modWheel.fill (0.0f);
    modWheelSeen.fill (false);
    channelPressure.fill (0.0f);
    pressureSeen.fill (false);
}

void ZunorAudioProcessor::updateTransposition() noexcept
{
    const auto& performance = activePerformance();
    // Bend is stored as -1 to 1 and scaled here to semitones. With note 64, root 60, half bend and
    // a range of 2, the sum is 4 + 1 = 5 semitones and the ratio 2^(5/12), about 1.335.
    const auto bend = performance.bendOn && heldChannel >= 0
                        ? pitchBend[static_cast<std::size_t> (heldChannel)] * performance.bendRange
                        : 0.0f;
    const auto semitones = static_cast<float> (heldNote - performance.root) + bend;

    notePitchRatio = std::exp2 (semitones / 12.0f);
    // Just the current chain is retuned; the chain of a render fading out keeps its own ratio.
    stages->chains[static_cast<std::size_t> (currentChain)].pitchRatio = notePitchRatio;
    shepardTranspose = semitones;
}

//==============================================================================
void ZunorAudioProcessor::handleMidiEvent (const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return;

    const int status = data[0];
    const int channel = status & 15;
    const int first = size > 1 ? data[1] & 0x7f : 0;
    const int second = size > 2 ? data[2] & 0x7f : 0;
    const auto workspace = triggerMode.load() > 1 ? zunor::vedazarWorkspace : zunor::zunorWorkspace;

    // Tested before the channel mask: 0xfc is the system Stop message, and its low four bits are
    // no channel. Inside the switch it would reach the default and be ignored.
    if (status == 0xfc)
    {
        cancelPreview();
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

            channelPressure[static_cast<std::size_t> (channel)] = static_cast<float> (first) / 127.0f;
            pressureSeen[static_cast<std::size_t> (channel)] = true;

            // While a channel is held, pressure from other channels is stored but not applied.
            if ((heldChannel < 0 || channel == heldChannel)
                && automationBridge->applyExpression (workspace, activePerformance().pressure,
                                                      channelPressure[static_cast<std::size_t> (channel)]))
                refreshBlockSettings();

            return;
        }

        case 0x90:
            if (size < 3)
                return;

            // MIDI allows a note-on with velocity 0 to stand for a note-off.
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
            // The 14-bit value rests at 8192. Two divisors make both ends exact: 0 gives
            // -8192/8192 = -1 and 16383 gives 8191/8191 = 1.
            pitchBend[static_cast<std::size_t> (channel)] = static_cast<float> (value - 8192)
                                                          / (value < 8192 ? 8192.0f : 8191.0f);

            if (noteState == 1 && heldNote >= 0 && channel == heldChannel)
                updateTransposition();

            return;
        }

        case 0xa0:
        {
            if (size < 3 || channel != heldChannel || first != heldNote)
                return;

            channelPressure[static_cast<std::size_t> (channel)] = static_cast<float> (second) / 127.0f;
            pressureSeen[static_cast<std::size_t> (channel)] = true;

            if (automationBridge->applyExpression (workspace, activePerformance().pressure,
                                                   channelPressure[static_cast<std::size_t> (channel)]))
                refreshBlockSettings();

            return;
        }

        default:
            return;
    }
}

void ZunorAudioProcessor::handleNoteOn (int channel, int note, int velocity) noexcept
{
    const auto mode = triggerMode.load();

    if (mode == 1 || mode == 3)
        return;

    cancelPreview();
    auto& count = noteCounts[static_cast<std::size_t> (channel)][static_cast<std::size_t> (note)];
    const auto somethingPlays = playing.load() != 0 || shepardPlaying.load() != 0 || waitingForRender.load() != 0;

    // In latch mode a second press of the sounding note stops it. The note-off that follows finds
    // a count of 0 and heldNote at -1, so it changes nothing.
    if (activePerformance().mode == latchMode && noteState == 1 && note == heldNote && channel == heldChannel && somethingPlays)
    {
        waitingForRender.store (0);
        count = 0;
        heldNote = -1;
        stopPlayback (false);
        return;
    }

    // Overlapping presses of one key need as many note-offs before the key counts as released.
    count = std::min (count + 1, 127);
    heldNote = note;
    heldChannel = channel;
    noteState = 1;
    // Needs heldNote and heldChannel from above. Pitch and expression go in before the start
    // below, so the sound begins with them.
    updateTransposition();
    applySeenExpression (channel);

    velocityGain = static_cast<float> (velocity) / 127.0f;
    pendingStartFraction = 0.0f;

    if (mode == 2)
        startShepardFromTrigger();
    else
        startNewestRender();
}

void ZunorAudioProcessor::applySeenExpression (int channel) noexcept
{
    const auto index = static_cast<std::size_t> (channel);
    const auto& performance = activePerformance();
    const auto workspace = triggerMode.load() > 1 ? zunor::vedazarWorkspace : zunor::zunorWorkspace;
    auto changed = false;

    // An unseen wheel or pressure is skipped, or its resting 0 would be applied as if played. The
    // calls stand left of ||, so an earlier change cannot short-circuit them.
    if (modWheelSeen[index])
        changed = automationBridge->applyExpression (workspace, performance.wheel, modWheel[index]) || changed;

    if (pressureSeen[index])
        changed = automationBridge->applyExpression (workspace, performance.pressure, channelPressure[index]) || changed;

    if (changed)
        refreshBlockSettings();
}

void ZunorAudioProcessor::handleNoteOff (int channel, int note) noexcept
{
    const auto mode = triggerMode.load();

    if (mode == 1 || mode == 3)
        return;

    auto& count = noteCounts[static_cast<std::size_t> (channel)][static_cast<std::size_t> (note)];
    count = std::max (count - 1, 0);

    if (note == heldNote && channel == heldChannel)
        stopHeldNoteWhenReleased();
}

void ZunorAudioProcessor::stopHeldNoteWhenReleased() noexcept
{
    if (noteState != 1 || heldNote < 0 || heldChannel < 0)
        return;

    const auto channel = static_cast<std::size_t> (heldChannel);

    // The note ends once its last press is gone, the pedal is up and the mode is gate. Note-off
    // and pedal-up both come through here, so either may happen last.
    if (noteCounts[channel][static_cast<std::size_t> (heldNote)] != 0 || sustainDown[channel]
        || activePerformance().mode != gateMode)
        return;

    waitingForRender.store (0);
    heldNote = -1;
    stopPlayback (false);
}

void ZunorAudioProcessor::handleControlChange (int channel, int controller, int value) noexcept
{
    const auto index = static_cast<std::size_t> (channel);

    if (controller == sustainController)
    {
        // Pedal values 64 to 127 mean down. Lifting the pedal ends a held note whose key was
        // released earlier.
        sustainDown[index] = value > 63;

        if (! sustainDown[index] && channel == heldChannel)
            stopHeldNoteWhenReleased();

        return;
    }

    if (controller <= lastLearnableController)
    {
        auto changed = automationBridge->handleControlChange (channel, controller, value);

        if (controller == modWheelController)
        {
            modWheel[index] = static_cast<float> (value) / 127.0f;
            modWheelSeen[index] = true;
            const auto workspace = triggerMode.load() > 1 ? zunor::vedazarWorkspace : zunor::zunorWorkspace;

            if (heldChannel < 0 || channel == heldChannel)
                changed = automationBridge->applyExpression (workspace, activePerformance().wheel, modWheel[index]) || changed;
        }

        if (changed)
            refreshBlockSettings();

        return;
    }

    if (controller != allSoundOff && controller != allNotesOff)
        return;

    noteCounts[index].fill (0);
    sustainDown[index] = false;

    // A note still held on another channel keeps playing.
    if (noteState == 1 && heldNote >= 0 && heldChannel >= 0 && heldChannel != channel)
        return;

    // With no note held on another channel, the reset covers all channels, not just the one
    // addressed.
    cancelPreview();
    resetHeldNotes();

    if (controller == allNotesOff)
    {
        stopPlayback (false);
    }
    else
    {
        // All-sound-off drops playback at once instead of going through stopPlayback. beginDeclick
        // comes first, while there is still output to fade from.
        beginDeclick();
        clearPlayback();
    }
}
