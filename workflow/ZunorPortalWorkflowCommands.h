#pragma once

class ZunorAudioProcessor;

// The web editor's workflow commands and their one background job. At this
// stage no command runs a job, so there is never a result to publish.
class ZunorPortalWorkflowCommands final
{
public:
    explicit ZunorPortalWorkflowCommands (ZunorAudioProcessor& processor);
    ~ZunorPortalWorkflowCommands();

    ZunorPortalWorkflowCommands (const ZunorPortalWorkflowCommands&) = delete;
    ZunorPortalWorkflowCommands& operator= (const ZunorPortalWorkflowCommands&) = delete;

    // Message thread: publishes a finished job's result to the page.
    void poll();

};
