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
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - commitParameterEdits, followHostTempo, requestDeferredRender: Host
//   automation since the last tick becomes published settings, the Vedazar
//   scene's parameter values and one "Adjust controls" step; a render follows
//   once automation has been still for 80 ms.
//
// The processor as a whole (ZunorAudioProcessor.cpp, ProcessorWorkspaceReadouts.cpp):
// - triggerModeCount: mode = workspace * 2 + source: workspace 0 zunor, 1
//   Vedazar; source 0 MIDI notes, 1 the host transport.
// - WithoutUpdateService: A processor of its own that checks a downloaded preset
//   on a job's thread and is destroyed there: it takes no update service and
//   starts no timer, so no timer callback can race its destruction.
// - getAutomationBridge: MIDI learn and the learned map; see AutomationBridge
//   for its threads.
// - getPortalSession: Message thread. Created on the first call, kept until
//   destruction.
// - setTriggerMode: Clamped to 0..3; a change marks the host's project as
//   modified.
// - setPresetInfo: Stores the preset texts into the authored sound and into the
//   baseline, the current recipe and the pending request where they still
//   describe it. No undo step, no render. The caller holds the state mutex.
// - restoreStartupSound: Brings back the user's startup sound, or Vidarud Ezidiv
//   when it cannot.
// - getStateRevision: Authored plus automation changes: moves whenever the sound
//   does.
// - getHostTempoBpm: What the workflow status reads of either workspace (0
//   zunor, 1 Vedazar; ProcessorWorkspaceReadouts.cpp). Any thread but the audio
//   thread; each takes the state mutex itself where it needs it.
// - getSceneMorphStatus: 0 no scene morph, 1 morphing between its prepared pair,
//   2 the pair is unavailable and the retained take plays.
// - isCreatedByWrapper: Whether a wrapper (standalone or plug-in format) made
//   this processor, and whether that wrapper is a plug-in format.
// - createCloudSnapshot: Cloud sharing (ProcessorCloudSnapshot.cpp). The current
//   sound of one workspace as a tree to share: the zunor project tree, or a
//   Vedazar root holding only the current scene. Built under the state mutex;
//   throws std::runtime_error with the sentence to show while a scene morph owns
//   the sound.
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
