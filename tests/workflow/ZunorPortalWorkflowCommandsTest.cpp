/*
 * Runs a command set against the fixture's processor and checks how it answers native file drops
 * and agent workflows. Both tests compare the message of an answer with a fixed text, and an
 * answer that passes isPendingResult stands for a job that has started. Such a job goes on in the
 * background, so a test waits until status no longer says busy before it relies on an idle set.
 * The agent test holds its jobs open with a gate or a cancel flag to look at the set while it is
 * busy.
 */
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
constexpr const char* invalidDrop = "Invalid native drop destination";
constexpr const char* started = "Native worker started; previous successful audio remains available";

// Until the command set's job is published.
void settle (Commands& commands)
{
    // On a timeout ASSERT_TRUE leaves only this helper, so the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE (waitUntil ([&commands]
    {
        commands.poll();
        return ! static_cast<bool> (commands.status (-1)["busy"]);
    }));
}
constexpr const char* morphOwnedSource = "Recall a scene before changing a morph-owned source";
constexpr const char* wrongThread = "Agent workflows require the native control thread.";
} // namespace

using ZunorPortalWorkflowCommandsTest = WorkflowTest;

TEST_F (ZunorPortalWorkflowCommandsTest, NativeDropsNeedAWorkspaceAndALayerOfIt)
{
    Commands commands (processor, chooserOptions());
    const auto file = data.file ("Drop.wav");

    struct Case
    {
        // The cases sit on both sides of each limit: in workspace 0, layer 7 starts and layer 8 is
        // refused, while workspaces 2 and -1 are refused even with layer 0.
        int workspace, layer;
        const char* message;
    };

    // Layer -1 is the shared main source, which only the Zunor workspace has.
    for (const auto& c : { Case { 1, -1, invalidDrop }, Case { 0, -1, started }, Case { 0, 7, started },
                           Case { 1, 0, started }, Case { 0, 8, invalidDrop }, Case { 1, -2, invalidDrop },
                           Case { 2, 0, invalidDrop }, Case { -1, 0, invalidDrop } })
    {
        const auto answer = commands.importNativeFile (file, c.workspace, c.layer, false);
        EXPECT_EQ (answer["command"].toString(), "source.import") << c.workspace << " " << c.layer;
        EXPECT_EQ (answer["message"].toString(), c.message) << c.workspace << " " << c.layer;
        // Compares addresses, not text: it works because the table stores the constant started
        // itself, not another literal with the same words.
        EXPECT_EQ (isPendingResult (answer), c.message == started);
        settle (commands);
    }

    auto scene = processor.snapshotShepardScene();
    scene.sceneMorph.enabled = true;
    processor.commitShepardScene (scene);
    EXPECT_EQ (commands.importNativeFile (file, 1, 2, true)["message"].toString(), morphOwnedSource);
    EXPECT_EQ (commands.importNativeFile (file, 0, 2, true)["message"].toString(), started);
    settle (commands);
}

TEST_F (ZunorPortalWorkflowCommandsTest, AgentWorkflowsRunOnlyFromTheMessageThread)
{
    Commands commands (processor, chooserOptions());
    auto ran = false;
    juce::var answer;

    std::thread elsewhere ([&]
    {
        answer = commands.runAgentWorkflow ("agent.export", [&ran] (Commands::AgentWorkerContext)
        {
            ran = true;
            return okAnswer ("agent.export");
        }, true);
    });
    // The join also makes the plain variables ran and answer readable here without a lock.
    elsewhere.join();

    EXPECT_EQ (answer["command"].toString(), "agent.export");
    EXPECT_EQ (answer["message"].toString(), wrongThread);
    EXPECT_FALSE (ran);
    EXPECT_EQ (commands.status (0)["status"].toString(), "idle");

    // On the message thread the agent job runs, and a second one waits its turn.
    Gate gate;
    // This local hides the message constant of the same name for the rest of the test.
    const auto started = commands.runAgentWorkflow ("agent.export", [&gate] (Commands::AgentWorkerContext)
    {
        gate.wait();
        return okAnswer ("agent.export");
    }, false);
    EXPECT_TRUE (isPendingResult (started));
    EXPECT_EQ (started["command"].toString(), "agent.export");

    const auto second = commands.runAgentWorkflow ("agent.render", [] (Commands::AgentWorkerContext) { return okAnswer ("agent.render"); }, true);
    EXPECT_EQ (second["message"].toString(), "A native workflow is already running; cancel it or wait for completion");

    const auto busy = commands.dispatchFromAgent (object ({ { "command", "timing" } }));
    EXPECT_EQ (busy["message"].toString(), "Finish or cancel the active native workflow before changing this sound");
    EXPECT_FALSE (static_cast<bool> (commands.status (0)["canCancel"]));

    // Has to come before the wait, as the job stays busy until the gate opens.
    gate.release();
    ASSERT_TRUE (waitUntil ([&commands] { return ! static_cast<bool> (commands.status (0)["busy"]); }));
    EXPECT_EQ (commands.jobResult (static_cast<juce::int64> (started["jobId"]))["native_status"].toString(), "completed");

    // Destroying the set while a job runs waits for the worker.
    std::atomic<bool> returned { false };
    auto doomed = std::make_unique<Commands> (processor, chooserOptions());
    doomed->runAgentWorkflow ("agent.render", [&returned] (Commands::AgentWorkerContext context)
    {
        // Ends only once the job is cancelled, so the destructor must request that itself or reset
        // would hang.
        while (! context.cancelled->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // The delay gives a destructor that doesn't wait time to return first, which would leave
        // the flag false at the check below.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        returned = true;
        return okAnswer ("agent.render");
    }, true);
    doomed.reset();
    EXPECT_TRUE (returned.load());
}
} // namespace zunor::workflowtest
