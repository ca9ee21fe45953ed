#pragma once

#include "settings/ShepardScene.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace zunor
{
// The SHEPARD_SCENE tree, always written whole. Its "version" is the lowest
// format that holds every feature the scene uses (1 to 14). The scene's SOURCE
// children and library metadata are stored beside it by the project writer.
juce::ValueTree shepardSceneToValueTree (const ShepardScene& scene);

// Never fails and checks neither type nor version: missing or unreadable parts
// keep the default scene's values. The result is sanitised and marked edited
// when the tree is valid. Validation with messages is the caller's.
ShepardScene shepardSceneFromValueTree (const juce::ValueTree& tree);

// The first 1,024 POINT children, cleaned; empty when there are none, so the
// owner's own sanitiser picks its fallback.
CurvePoints readShepardPointList (const juce::ValueTree& tree);

// Reads the tree's VOLUME child; without one the envelope is left as it is.
void readShepardVolume (const juce::ValueTree& tree, VolumeEnvelope& envelope);

// The sixteen numbers of a tone slot under the keys its trees store them
// with, in their order; the leading timbre is not among them.
struct ShepardToneKey
{
    const char* key;
    float ShepardSettings::*member;
};

extern const std::array<ShepardToneKey, 16> shepardToneKeys;

// One POINT child per point; "shape" and "tension" only for a shaped point.
void writeShepardPointList (juce::ValueTree& tree, const CurvePoints& points);

// Appends VOLUME: "in", "out", the three shapes, then the points.
void writeShepardVolume (juce::ValueTree& tree, const VolumeEnvelope& envelope);

// Appends LINKED_CYCLES unless the settings are at their defaults.
void writeLinkedCycles (juce::ValueTree& tree, const LinkedCycleSettings& settings);

// True when the tree or any node below it is a POINT with a shape or tension.
bool treeHasShapedPoint (const juce::ValueTree& tree);
} // namespace zunor
