#include "workflow/ZunorPortalWorkflowCommands.h"

ZunorPortalWorkflowCommands::ZunorPortalWorkflowCommands (ZunorAudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

ZunorPortalWorkflowCommands::~ZunorPortalWorkflowCommands() = default;

void ZunorPortalWorkflowCommands::poll()
{
}
