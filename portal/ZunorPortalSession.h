#pragma once

#include "workflow/ZunorPortalWorkflowCommands.h"

class ZunorAudioProcessor;

// The processor-owned session between the web editor, the workflow commands
// and the performance commands. Created on first use, destroyed with the
// processor before its render worker stops.
class ZunorPortalSession final
{
public:
    explicit ZunorPortalSession (ZunorAudioProcessor& processor);
    ~ZunorPortalSession();

    ZunorPortalSession (const ZunorPortalSession&) = delete;
    ZunorPortalSession& operator= (const ZunorPortalSession&) = delete;

    ZunorPortalWorkflowCommands& getWorkflowCommands() noexcept { return workflow; }

private:
    ZunorPortalWorkflowCommands workflow;
};
