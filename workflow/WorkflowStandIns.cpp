#include "workflow/WorkflowCommandsImpl.h"

#include "workflow/WorkflowResult.h"

// The command families not built yet answer here, changing nothing. Each
// family takes its functions out of this file into one of its own.
namespace
{
juce::var notBuilt (const juce::String& command)
{
    return zunor::workflowError (command, zunor::workflowNotImplementedText);
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;


juce::var Impl::sourceList (const juce::var&, int, bool) { return notBuilt ("source.list"); }
juce::var Impl::sourceAddLayer (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::mainSourceCommand (const juce::var&, const juce::String& command) { return notBuilt (command); }

juce::var Impl::layerSourceCommand (const juce::var&, const juce::String& command, int, const std::vector<int>&)
{
    return notBuilt (command);
}

juce::var Impl::sampleCommand (const juce::var&, const juce::String& command, int, const std::vector<int>&)
{
    return notBuilt (command);
}

juce::var Impl::import (int, int, const juce::File&, bool, juce::int64, bool) { return notBuilt ("source.import"); }
