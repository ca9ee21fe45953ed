/*
 * Refuses portal workflow commands through one shared helper, so each refusal has the same shape:
 * a workflow error holding the command's name and a fixed text. Payload, workspace and layer
 * arguments are left unnamed where nothing reads them. The production dispatcher is the exception:
 * it passes one command on to the Take Builder and sends the rest to the same helper.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "workflow/WorkflowResult.h"

// The command families not built yet answer here, changing nothing. Each
// family takes its functions out of this file into one of its own.
namespace
{
// The command name goes into the error, so a caller can match the refusal to what it sent.
juce::var notBuilt (const juce::String& command)
{
    return zunor::workflowError (command, zunor::workflowNotImplementedText);
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::updatesCommand (const juce::var&, const juce::String& command) { return notBuilt (command); }
juce::var Impl::cloudCommand (const juce::var&, const juce::String& command, int) { return notBuilt (command); }
juce::var Impl::startupCommand (const juce::String& command, int) { return notBuilt (command); }

// The Take Builder's launcher is built; the library and storage commands are not.
juce::var Impl::production (const juce::var& payload, const juce::String& command, int workspace)
{
    // The match is exact and case-sensitive; a name that differs in any letter falls through to
    // the refusal.
    if (command == "takeBuilder.build")
        return takeBuilderCommand (payload, workspace);

    return notBuilt (command);
}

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

// No command string arrives here, so the name in the error is written out by hand.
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

juce::var Impl::presetList (int, const juce::var&) { return notBuilt ("preset.list"); }
juce::var Impl::presetLoad (int, const juce::String&) { return notBuilt ("preset.load"); }
juce::var Impl::save (int, const juce::File&, juce::int64) { return notBuilt ("preset.save"); }
juce::var Impl::import (int, int, const juce::File&, bool, juce::int64, bool) { return notBuilt ("source.import"); }
