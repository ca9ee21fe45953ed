#pragma once

#include "settings/LayerSettings.h"

#include <juce_core/juce_core.h>

// One layer of a factory recipe, read key by key over a default layer.
namespace zunor
{
// Throws InvalidRecipe; an absent "resamplerRevision" becomes 1.
LayerSettings readFactoryLayer (const juce::var& layer);

// {"amount", "modulation", "leftDb", "rightDb", "modulationCurve"}.
EffectSettings readFactoryEffect (const juce::var& effect);

// A required fade shape member: a name (blanks removed) or a number 0 to 4.
FadeShape readFactoryFadeShape (const juce::var& object, const juce::String& key);
} // namespace zunor
