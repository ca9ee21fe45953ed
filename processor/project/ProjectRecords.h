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
