#pragma once

#include "records/ProcessorRecords.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// project/: the processor's whole state as files and trees. The state tree
// (ProcessorStateTree.cpp), project loads (ProcessorProjectLoad.cpp), the
// host's state blob (ProcessorHostState.cpp), preset files
// (ProcessorPresets.cpp), factory recipes and the startup sound
// (ProcessorFactoryRecipes.cpp), frozen exports (ProcessorFrozenExport.cpp)
// and cloud snapshots (ProcessorCloudSnapshot.cpp) run on the message thread,
// a job or a host task, never on the audio thread; each builds under the
// state mutex and reads or renders without it.
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - buildStateTree: The state tree that host state, presets, sessions and takes
//   are saved from (ProcessorStateTree.cpp). With a recipe, its project tree
//   alone; without one, the project tree of the current sound followed by the
//   Vedazar lab values and scene, the MIDI map, the Vedazar comparison context
//   and the stored scenes. Both carry the processor's export format, loudness
//   matching and trigger mode. The trees of one save share `pool` (a pool of the
//   call's own without one). Invalid when the comparison context or the stored
//   scenes could not be written. The caller holds the state mutex.
// - isValidMidiMap: Any thread. Whether the automation bridge would accept a
//   MIDI_MAP tree (an invalid tree is no map and passes); nothing is applied.
// - PresetInfo: Factory recipes and the startup sound of a new instance
//   (ProcessorFactoryRecipes.cpp).
// - applyFactoryRecipe: Any thread but the audio thread, never with the state
//   mutex held. Builds a layer's source from its file (loaded with the
//   provenance text of the same layer), else from its designed palette 0..11,
//   else leaves the layer on the main source; prepares the layers for playback
//   and makes the recipe the current sound as the undo step "Factory recipe / "
//   + name, auditioned at once. A failure changes nothing.
// - loadProjectState: Project state load, the synchronous render and the host
//   state blob (ProcessorProjectLoad.cpp, ProcessorHostState.cpp). Message
//   thread, a job or a task; never the audio thread and never with the state
//   mutex held. Reads a serialised project into the current sound, all or
//   nothing: as a preset (restore false), or as a restore that renders at once
//   (deferRender 0) or prepares the layers and renders later (deferRender 1). A
//   failure leaves everything as it was.
// - renderStateSynchronously: Any thread but the audio thread, without the state
//   mutex. Renders the recipe on the calling thread, a running zunor morph as a
//   passage between the current runtime's two scenes. Never empty: a failure is
//   the result's message.
// - copyStateTree: The state tree of the current state, built under the state
//   mutex.
// - savePresetFile: Writes the current sound as a preset file through a hidden
//   temporary file beside `target`, so that a failed save leaves `target` as it
//   was. An object `metadata` supplies the "category" and "tags" to store. On
//   success the file is the current preset (name and key from its file name).
// - openPresetFile: Loads a preset file as a preset, or with `restoreMode` as a
//   restored project (`loaderOption` is the loader's deferRender) that starts a
//   fresh undo history. A failure keeps the previous sound.
// - saveProjectStateToMemory: The serialised state tree for session files and
//   startup snapshots; empty when the state could not be captured. No size limit
//   here.
// - restoreProjectState: Loads the bytes as a restored project and makes it the
//   start of a fresh undo history.
// - FrozenZunorExport: Frozen exports, take-builder records and the Vedazar
//   transfer into a zunor take (ProcessorFrozenExport.cpp,
//   ProcessorShepardTransfer.cpp).
// - captureFrozenExport: Any thread but the audio thread. The current take, only
//   while the state revision is still `expectedRevision` and the take is
//   rendered and up to date; otherwise empty with `error` set ("state_conflict:
//   " or "busy: " before the sentence for machine clients). Nothing changes.
// - exportFrozenWav, exportFrozenStems: Any thread, no lock: what later edits do
//   never reaches a frozen export.
// - appendShepardLab: Appends SHEPARD_LAB unless the current Vedazar scene's
//   first tone slot is a new slot's. The caller holds the state mutex.
// - buildCurrentStateTree: The state tree of the current sound. Without
//   `leftOut` it is invalid when the comparison context or the stored scenes
//   cannot be written; with it they are left out instead and `leftOut` says so
//   in sentences, for a host project that must always restore. The caller holds
//   the state mutex.
// - writeHostState: Completes a host state blob from the state tree:
//   "HOST_PREPARED_MIX" when the render is usable and the blob stays within
//   `byteLimit`, then "HOST_PERFORMANCE". Any thread, no lock.
// - recordRestoredProjectTake: Empties the undo history and makes the restored
//   sound its baseline.
namespace zunor
{
// The preset texts of the current sound.
struct PresetInfo
{
    juce::String name;
    juce::String key;
    juce::String category;
    juce::String tags;
};

// Exactly what a client saw when it asked for an export: the take, the
// format every file written from it uses, the state revision the client
// expected and the generation of the render. Shared and never changed.
struct FrozenZunorExport
{
    RenderedTake take;
    ExportFormat format;
    std::uint64_t stateRevision = 0;
    std::uint64_t renderGeneration = 0;
};
} // namespace zunor
