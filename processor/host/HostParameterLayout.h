#pragma once

#include "settings/AutomationCatalog.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

namespace zunor
{
// One automatable float per catalogue entry, in catalogue order, so the host
// sees the parameters in the order the catalogue fixes.
juce::AudioProcessorValueTreeState::ParameterLayout createHostParameterLayout();

// "Zunor 3 / Level", "Vedazar 1 / Level", "Vedazar / Master", or the bare
// display name of a Zunor master entry.
juce::String hostParameterName (const AutomationSpec& spec);

// The value with two decimals and the unit suffix; a percent entry shows its
// fraction times 100.
juce::String hostParameterText (const AutomationSpec& spec, float value);

// The text's leading number (0 when there is none). A percent entry accepts
// both "50" and "0.5" for one half: a number above 1 in magnitude, or any
// number written with "%", is taken as percent.
float hostParameterValue (const AutomationSpec& spec, const juce::String& text);
} // namespace zunor
