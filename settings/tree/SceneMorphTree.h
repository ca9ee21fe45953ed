#pragma once

#include "settings/SceneMorphSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// Appends a SCENE_MORPH child unless every value is at its default; values are
// written as stored, the reader checks them.
void writeSceneMorph (juce::ValueTree& parent, const SceneMorphSettings& settings);

// The target first becomes the defaults. A parent without SCENE_MORPH is valid;
// on false the target keeps the defaults.
bool readSceneMorph (const juce::ValueTree& parent, SceneMorphSettings& target);
} // namespace zunor
