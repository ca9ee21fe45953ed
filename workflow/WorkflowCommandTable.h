#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// The workflow command names in table order, made once and shared: what
// commandNames copies and the status document publishes as capabilities.
const juce::StringArray& workflowCommandTable();

// The name an alias stands for ("source.factory" is "source.choose"); any
// other name is its own.
juce::String canonicalWorkflowCommand (const juce::String& name);
} // namespace zunor
