#pragma once

#include "settings/Curves.h"
#include "settings/LayerSettings.h"

#include <juce_data_structures/juce_data_structures.h>

// The project tree's nodes that carry a curve: POINT lists, VOLUME and
// MODULATION. The Vedazar scene tree has codecs of its own for the same
// node types, with other keys and rules; the two are kept apart on purpose.
namespace zunor
{
// One POINT child per point, in order: "x" and "y", plus "shape" and
// "tension" only when either differs from 0.
void writeCurvePoints (juce::ValueTree& parent, const CurvePoints& points);

// The parent's POINT children in order, other children skipped, at most the
// first 1,024. Nothing is checked: the project reader validates every POINT
// before and sanitises the curves after.
CurvePoints readCurvePoints (const juce::ValueTree& parent);

// Appends VOLUME with the envelope as held, its points as POINT children.
void writeVolumeEnvelope (juce::ValueTree& parent, const VolumeEnvelope& envelope);

// The parent's first VOLUME child, sanitised; the default envelope when there
// is none. Its point list replaces the default points even when empty, which
// the sanitiser then repairs.
VolumeEnvelope readVolumeEnvelope (const juce::ValueTree& parent);

// Takes the first MODULATION child whose "id" is `id`: its "linked" (absent:
// true) and its points replace the target's. Without one the target is left
// untouched; later children with the same id are ignored.
void readModulationChild (const juce::ValueTree& parent, const juce::String& id, CurveLane& target);
void readModulationChild (const juce::ValueTree& parent, const juce::String& id, EffectSettings& target);
} // namespace zunor
