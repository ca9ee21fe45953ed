#pragma once

#include "records/ProcessorRecords.h"
#include "state/PooledMediaTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

namespace zunor
{
// The "ZUNORIUM_PRESET" tree of one zunor sound: master values, layers,
// curves, sections, timing, export format, preset texts and its sources, each
// distinct source once with the bytes of imported audio and designed textures
// embedded. Schema 33 for a sound longer than 30 s or with a hard cutoff, else
// 31. Values are written as the recipe holds them except FINISH, which is
// written sanitised. A block already in `pool` is embedded from its pooled
// value and a new one is added, so the trees of one state built with one pool
// share their media; with no pool the tree is written on its own. Never fails.
juce::ValueTree writeProjectTree (const Recipe& recipe,
                                  const ExportFormat& exportFormat,
                                  bool loudnessMatch,
                                  PooledMediaTable* pool,
                                  std::int32_t triggerMode);

// The index of `slot`'s source in the table, appending it when no entry holds
// the same source: the same audio object; or designed palettes equal in
// palette, seed and generation; or the same stored bytes under the same name.
int findOrAddPooledSource (std::vector<SourceSlot>& table, const SourceSlot& slot);
} // namespace zunor
