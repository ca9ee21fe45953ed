#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// host/: what faces the host. The parameter layout turns the automation
// catalogue into host parameters (HostParameterLayout); the automation bridge
// keeps those parameters, learned MIDI controllers and both workspaces'
// settings in step (AutomationBridge); the processor's 20 Hz timer
// (ProcessorTimer.cpp) polls the workflow commands, flushes the bridge to the
// host, follows the host's tempo and turns automation that has come to rest
// into authored edits and a render.
//
// Threads: the timer runs on the message thread and owns the state below.
// The bridge is written by the host's automation thread, the audio thread and
// the message thread through atomics only; the audio thread publishes the
// host's tempo in atomic words the timer reads.
namespace zunor
{
// What the timer keeps between ticks; message thread only.
struct HostTimerState
{
    std::int32_t ticks = 0;

    // Host automation that has not yet become an authored edit.
    std::uint64_t lastCommittedChangeCount = 0;
    double renderDeadlineMs = 0.0;
    bool renderPending = false;

    // The host's tempo and time signature as the last tick saw them.
    double lastSeenHostTempo = 0.0;
    std::int32_t lastSeenBeatsPerBar = 4;
    std::int32_t lastSeenBeatUnit = 4;

    // Milliseconds of the high-resolution counter; tests replace it.
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };
};
} // namespace zunor
