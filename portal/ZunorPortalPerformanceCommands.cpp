#include "portal/ZunorPortalPerformanceCommands.h"

#include "portal/ZunorPortalSession.h"
#include "workflow/WorkflowResult.h"

ZunorPortalPerformanceCommands::ZunorPortalPerformanceCommands (ZunorAudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

juce::StringArray ZunorPortalPerformanceCommands::commandNames()
{
    return { "midi.learn",
             "midi.cancel",
             "midi.unmap",
             "midi.map",
             "midi.clear",
             "midi.status",
             "performance.enable",
             "performance.macro",
             "performance.route",
             "performance.removeRoute",
             "performance.group",
             "performance.membership",
             "performance.snapshot.store",
             "performance.snapshot.recall",
             "performance.snapshot.clear",
             "performance.midi",
             "variation.configure",
             "variation.apply",
             "pulse.pattern",
             "pulse.editStep",
             "pulse.reset",
             "pulse.regions" };
}

bool ZunorPortalPerformanceCommands::isKnownCommand (const juce::String& name)
{
    static const auto names = commandNames();
    return names.contains (name);
}

juce::var ZunorPortalPerformanceCommands::command (const juce::var& payload)
{
    return ZunorPortalSession::pendingBindingAnswer (payload);
}

juce::var ZunorPortalPerformanceCommands::stateJson()
{
    return zunor::makeJsonObject();
}
