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

juce::var Impl::updatesCommand (const juce::var&, const juce::String& command) { return notBuilt (command); }
juce::var Impl::cloudCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::startupCommand (const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::production (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::curveCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::sceneCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::comparisonCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::exportDrag (const juce::var&, int) { return notBuilt ("export.drag"); }
juce::var Impl::exportCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::presetCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::timingCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }

juce::var Impl::layerSelectionCommand (const juce::var&, const juce::String& command, int)
{
    return notBuilt (command);
}

juce::var Impl::layerCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }

juce::var Impl::selectedLayerCommand (const juce::var&, const juce::String& command, int, const std::vector<int>&)
{
    return notBuilt (command);
}


juce::var Impl::presetList (int, const juce::var&) { return notBuilt ("preset.list"); }
juce::var Impl::presetLoad (int, const juce::String&) { return notBuilt ("preset.load"); }
juce::var Impl::save (int, const juce::File&, juce::int64) { return notBuilt ("preset.save"); }
juce::var Impl::exportTo (int, const juce::var&, const juce::File&, juce::int64) { return notBuilt ("export"); }
