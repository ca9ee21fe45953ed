#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zunor
{
// The face of an ember dial: a glowing well with three flame strands and up
// to 38 sparks, computed from the component's "emberVisualLevel" (0..1),
// "emberVisualPhase" (turns) and "emberVisualSurge" (0..1) alone, so equal
// properties always draw equal pixels. Draws nothing into an empty area.
void drawEmberDial (juce::Graphics& g, juce::Rectangle<float> area, juce::Component& component);
} // namespace zunor
