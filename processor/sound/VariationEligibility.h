#pragma once

#include "settings/RenderSettings.h"

#include <juce_core/juce_core.h>

namespace zunor
{
// Empty when a new variation seed would change at least one layer of the
// sound; otherwise the sentence that tells the user why none would and what
// to change.
juce::String variationEligibilityMessage (const RenderSettings& settings);
} // namespace zunor
