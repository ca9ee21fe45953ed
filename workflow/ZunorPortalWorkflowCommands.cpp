#include "workflow/ZunorPortalWorkflowCommands.h"

// No command needs the processor yet.
ZunorPortalWorkflowCommands::ZunorPortalWorkflowCommands (ZunorAudioProcessor&)
{
}

ZunorPortalWorkflowCommands::~ZunorPortalWorkflowCommands() = default;

void ZunorPortalWorkflowCommands::poll()
{
}
