#pragma once

#include "settings/ModulationSettings.h"
#include "settings/PerformanceSettings.h"

#include <juce_core/juce_core.h>

// The two sections of a recipe's settings that replace whole records: the
// motion matrix and the performance macros, groups and memberships. Each is
// read over a default record and sanitised; throws InvalidRecipe.
namespace zunor
{
ModulationSettings readFactoryModulation (const juce::var& modulation);
PerformanceSettings readFactoryPerformance (const juce::var& performance);
} // namespace zunor
