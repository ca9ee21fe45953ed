#pragma once

#include "settings/LayerSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <type_traits>
#include <vector>

// Helpers of the settings tests and of the tests of every tree writer and
// reader (settings sections, the Vedazar scene tree, the project-state readers).
namespace zunor::test
{
// Every point list of a layer in a fixed order: its curve, its envelope, the
// five lanes, the eight effects and the resonance, then the three sends.
// Pointers to const for a const layer.
template <typename Layer>
auto layerPointListsOf (Layer& layer)
{
    using List = std::conditional_t<std::is_const_v<Layer>, const CurvePoints, CurvePoints>;
    std::vector<List*> lists { &layer.curve, &layer.volume.points };

    for (auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve, &layer.pulseRateCurve })
        lists.push_back (&lane->curve);

    for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width, &layer.pulse, &layer.resonance })
        lists.push_back (&effect->curve);

    for (auto& send : layer.spatialSends)
        lists.push_back (&send.curve);

    return lists;
}

// A binary round trip keeps every property's type, which the readers check.
inline juce::ValueTree throughBinary (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    return juce::ValueTree::readFromStream (in);
}

// A POINT node with "x" and "y" only.
inline juce::ValueTree point (double x, double y)
{
    juce::ValueTree p ("POINT");
    p.setProperty ("x", x, nullptr);
    p.setProperty ("y", y, nullptr);
    return p;
}

// The child of `type` whose "index" is `index`; invalid when there is none.
inline juce::ValueTree childOf (const juce::ValueTree& tree, const char* type, int index)
{
    for (auto child : tree)
        if (child.hasType (type) && static_cast<int> (child["index"]) == index)
            return child;

    return {};
}

// A "PRESET" parent holding what a section writer appends for the settings.
template <typename Settings>
juce::ValueTree writtenParent (void (*write) (juce::ValueTree&, const Settings&), const Settings& settings)
{
    juce::ValueTree parent ("PRESET");
    write (parent, settings);
    return parent;
}
} // namespace zunor::test
