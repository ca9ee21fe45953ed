#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Helpers of the tests of every tree writer and reader (settings sections,
// the Vedazar scene tree and the project-state readers).
namespace zunor::test
{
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
