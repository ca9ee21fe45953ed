#pragma once

#include "settings/PerformanceSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// Appends a PERFORMANCE_CONTROLS child holding a sanitised copy, unless the
// settings are at their defaults.
void performanceToValueTree (juce::ValueTree& parent, const PerformanceSettings& settings);

// A parent without PERFORMANCE_CONTROLS yields the defaults. On false the
// target is left unchanged; the caller words the message.
bool performanceFromValueTree (const juce::ValueTree& parent, PerformanceSettings& target);
} // namespace zunor
