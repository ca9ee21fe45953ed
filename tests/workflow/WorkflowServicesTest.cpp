/*
 * Checks the commands that pass on to the update service and to the cloud client. Update commands
 * are answered straight from dispatch(), even while a worker is held, whereas cloud commands run
 * as jobs whose result is published by poll(). The fixture points its Impl at a Cloud folder in
 * the test data and records the files it is asked to reveal. The cloud test writes an account into
 * that folder first, then talks to a local HTTPS server through the one client that the Impl
 * keeps.
 */
#include "workflow/LibraryCommandsFixture.h"

#include "storage/CloudClient.h"
#include "storage/UpdateService.h"
#include "support/LoopbackServer.h"

namespace zunor::workflowtest
{
class WorkflowServicesTest : public LibraryCommandsTest
{
protected:
    WorkflowServicesTest()
    {
        auto options = libraryOptions (true);
        options.cloudFolder = data.file ("Cloud");
        // Collecting the paths keeps the desktop out of the test and lets it prove that nothing
        // was revealed.
        options.revealFile = [this] (const juce::File& file) { revealed.add (file.getFullPathName()); };
        impl = std::make_unique<Impl> (processor, options);
    }

    juce::StringArray revealed;
};

TEST_F (WorkflowServicesTest, UpdateCommandsAnswerAtOnceWithTheServiceStatusEvenWhileAJobRuns)
{
    // The job holds a reference to this gate, so the test has to release it and wait for the
    // worker before the gate goes out of scope.
    Gate gate;
    impl->start ("preset.list", [&gate] { gate.wait(); return okAnswer ("preset.list"); }, 0, true);

    // Workspace 9 does not exist, yet the command succeeds: the update status does not depend on a
    // workspace.
    const auto status = impl->dispatch (parsed (R"({"command": "updates.status", "workspace": 9})"));
    EXPECT_TRUE (static_cast<bool> (status["ok"]));
    EXPECT_EQ (status["data"]["updates"]["installedVersion"].toString(),
               updates::sharedUpdateService()->getStatus().installedVersion);

    // The number 1 is not taken for true, and the refusal carries no status data, unlike the
    // failures of reveal and download below.
    const auto notBoolean = impl->dispatch (parsed (R"({"command": "updates.automatic", "value": 1})"));
    EXPECT_EQ (message (notBoolean), "Choose whether automatic update checks are enabled");
    EXPECT_FALSE (notBoolean.getDynamicObject()->hasProperty ("data"));

    const auto kept = impl->dispatch (parsed (R"({"command": "updates.automatic", "value": true})"));
    EXPECT_TRUE (static_cast<bool> (kept["ok"])) << message (kept);
    EXPECT_TRUE (static_cast<bool> (kept["data"]["updates"]["automatic"]));

    const auto unknown = impl->dispatch (parsed (R"({"command": "updates.install"})"));
    EXPECT_EQ (message (unknown), "Unknown update command");
    EXPECT_FALSE (unknown.getDynamicObject()->hasProperty ("data"));

    // Nothing was downloaded: nothing is shown, and the status comes along.
    const auto reveal = impl->dispatch (parsed (R"({"command": "updates.reveal"})"));
    EXPECT_EQ (message (reveal), "The downloaded installer could not be verified. Download it again.");
    EXPECT_TRUE (reveal["data"]["updates"].isObject());
    EXPECT_TRUE (revealed.isEmpty());

    const auto download = impl->dispatch (parsed (R"({"command": "updates.download"})"));
    EXPECT_FALSE (static_cast<bool> (download["ok"]));
    EXPECT_TRUE (download["data"]["updates"].isObject());

    gate.release();
    ASSERT_TRUE (waitForWorker (*impl));
}

TEST_F (WorkflowServicesTest, OneCloudClientServesEveryCloudCommandThroughTheJob)
{
    const auto server = test::LoopbackServer::start();
    ASSERT_NE (server, nullptr);

    // The object is reference counted: the var that wraps it below takes ownership, so it needs no
    // delete.
    auto* account = new juce::DynamicObject();
    account->setProperty ("token", "workflow-test-token-0123456789abcdefghij");
    account->setProperty ("endpoint", server->httpsBase());
    ASSERT_TRUE (data.file ("Cloud").createDirectory().wasOk());
    ASSERT_TRUE (data.file ("Cloud/account.json").replaceWithText (juce::JSON::toString (juce::var (account))));

    auto& client = impl->cloudClient();
    // The loopback server's certificate comes from its own test authority, which the client has to
    // accept before an HTTPS request can succeed.
    client.useTestAuthority (server->trusted());

    const auto status = run (R"({"command": "cloud.status"})");
    ASSERT_TRUE (static_cast<bool> (status["ok"])) << message (status);
    EXPECT_EQ (status["data"]["cloud"]["action"].toString(), "cloud.status");
    // The job is over, but the flag still tells how it was started: status can be cancelled,
    // publish below cannot.
    EXPECT_TRUE (impl->cancellable.load());

    const auto listed = run (R"({"command": "cloud.list"})");
    ASSERT_TRUE (static_cast<bool> (listed["ok"])) << message (listed);
    EXPECT_EQ (listed["data"]["cloud"]["action"].toString(), "cloud.list");
    // The same address means that the test authority set above still holds for later commands.
    EXPECT_EQ (&impl->cloudClient(), &client);

    // Sharing cannot be interrupted once it started; its failure is the
    // client's own sentence.
    const auto publish = impl->dispatch (parsed (R"({"command": "cloud.publish"})"));
    ASSERT_TRUE (isPendingResult (publish));
    EXPECT_FALSE (impl->cancellable.load());
    ASSERT_TRUE (waitForWorker (*impl));
    impl->poll();
    EXPECT_FALSE (static_cast<bool> (impl->lastResult["ok"]));
    EXPECT_EQ (impl->lastResult["command"].toString(), "cloud.publish");
    // The message reaches the page, so the account's token must not appear in it.
    EXPECT_FALSE (message (impl->lastResult).contains ("workflow-test-token"));
}
} // namespace zunor::workflowtest
