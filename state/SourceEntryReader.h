#pragma once

#include "records/ProcessorRecords.h"
#include "state/HeldSources.h"
#include "settings/RenderSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// Reads one entry of a project's source table (the root node itself in the
// oldest projects) into `target`: a designed palette is generated again from
// its palette, seed and revision; an imported source is decoded from its
// embedded WAV. A missing "sourceSeed" is the sound's seed from `settings`.
// A designed palette that `held` already has is taken from it. On failure
// the message says what is wrong and `target` is unchanged.
juce::Result readSourceEntry (const RenderSettings& settings, const juce::ValueTree& entry, SourceSlot& target,
                              const HeldSources* held = nullptr);
} // namespace zunor
