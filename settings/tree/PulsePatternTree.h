#pragma once

#include "settings/LayerSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// True when the pattern differs from the default: enabled, a count other than
// 8, any swing, or a step whose level, ratchets or mode is not the default.
bool pulsePatternIsCustom (const PulsePattern& pattern) noexcept;

// Appends a PULSE_PATTERN child holding a sanitised copy with all sixteen
// steps, or nothing for a default pattern.
void writePulsePattern (juce::ValueTree& layer, const PulsePattern& pattern);

// A layer without PULSE_PATTERN gives the default pattern; a valid child gives
// the sanitised pattern read from it; on false the target is left unchanged.
bool readPulsePattern (const juce::ValueTree& layer, PulsePattern& target);
} // namespace zunor
