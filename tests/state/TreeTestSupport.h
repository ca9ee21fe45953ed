#pragma once

#include <juce_data_structures/juce_data_structures.h>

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
} // namespace zunor::test
