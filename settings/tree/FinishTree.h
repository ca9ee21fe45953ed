#pragma once

#include "settings/MasterSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// The parent's FINISH child, every value limited to its range; the defaults
// with finishing off when there is none. Never fails.
MasterSettings readFinishSettings (const juce::ValueTree& parent);
} // namespace zunor
