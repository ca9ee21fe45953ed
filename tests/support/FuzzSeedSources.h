#pragma once

#include "records/ProcessorRecords.h"

// Sources for the seeds of the state readers' fuzz targets, made as the
// program makes them: imported audio embedded as its WAV, and a designed
// palette generated from its seed.
namespace zunor::fuzz
{
// A short stereo tone imported under `name`, with its provenance.
SourceSlot importedSourceSlot (const juce::String& name, int frames = 240);

SourceSlot designedSourceSlot (int palette, std::uint32_t seed, int generation);
} // namespace zunor::fuzz
