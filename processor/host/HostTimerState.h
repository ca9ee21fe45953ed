#pragma once

#include "processor/host/AutomationBridge.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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

// The processor's side of the host: the bridge (made once the parameters
// exist, kept until destruction), the timer's state, the automation change
// count (with the authored change count, the state revision) and the trigger
// mode (workspace * 2 + source, 0..3), both read from any thread.
struct HostState
{
    std::unique_ptr<AutomationBridge> automationBridge;
    HostTimerState timer;
    std::atomic<std::uint64_t> automationChangeCount { 0 };
    std::atomic<std::int32_t> triggerMode { 0 };
};
} // namespace zunor
