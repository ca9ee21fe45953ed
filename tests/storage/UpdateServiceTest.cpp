/*
 * Runs UpdateService against a local HTTPS server that hands out signed feeds and installers, and
 * watches its status, its settings file, its installer folder and the server's request log. The
 * service works on threads of its own, so tests start an action and poll the status until it is
 * over. The usual order is publish a release, make a service, check, then download, because a
 * download needs a release found by a check. Most timing rests on a clock the fixture controls.
 */
#include "storage/UpdateService.h"

#include "support/FeedSigner.h"
#include "support/LoopbackServer.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace zunor::updates
{
namespace
{
using namespace std::chrono_literals;

// The framework's threads are detached: the system thread may outlive the
// join by a moment.
long threadsLeftAfterSettling (const std::set<long>& before)
{
    // Waits at most 500 times 10 ms, about five seconds, and then returns whatever count is left
    // for the caller to judge.
    for (int i = 0; i < 500 && test::threadsStartedSince (before) != 0; ++i)
        std::this_thread::sleep_for (10ms);

    return test::threadsStartedSince (before);
}

// Tests the condition before looking at the time, so it runs at least once whatever the limit. It
// is called on the test's thread while the service works, so it may only read what is meant to be
// shared between threads.
bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (5ms);
    }

    return true;
}

// A service against the loopback server: the feed is the server's file
// "stable.json", the settings live in a scratch folder, and the clock is the
// test's unless it gives none.
class UpdateServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        server = test::LoopbackServer::start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // server without checking it.
        ASSERT_NE (server, nullptr) << "The loopback server did not start.";
        // A new name for each test keeps settings and installers of one test away from the next,
        // though the server's folder holds them all.
        scratch = server->folder().getChildFile ("updates-" + juce::Uuid().toString());
        settings = scratch.getChildFile ("Updates").getChildFile ("settings.json");
    }

    // Builds a service without starting it. Empty functions leave the service to its own means:
    // fetches then go to the server, and without the injected clock it reads the real time.
    std::unique_ptr<UpdateService> makeService (bool injectedClock = true, UpdateService::DownloadFunction download = {})
    {
        UpdateService::ClockFunction clock;

        if (injectedClock)
            clock = [this]
            {
                // Called from the service's thread too, hence the atomic counters. The lambda
                // holds the fixture's pointer, so a service must not outlive its test.
                ++clockCalls;
                return clockNow.load();
            };

        auto service = std::make_unique<UpdateService> (signer.configuration (server->httpsBase() + "/files/stable.json"),
                                                        settings, UpdateService::FetchFunction {}, clock, download);
        // Must come before the first check, which would otherwise meet a certificate the service
        // has not been told to trust.
        service->useTestAuthority (server->trusted());
        return service;
    }

    void publish (const test::FeedRelease& release) const
    {
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_TRUE (server->filesFolder().getChildFile ("stable.json").replaceWithText (signer.envelope (release)));
    }

    // Sets the address and the digest the feed promises and serves nothing itself. Passing other
    // bytes than those served makes a release whose digest does not match.
    test::FeedRelease releaseServing (const juce::String& path, const juce::MemoryBlock& expected) const
    {
        test::FeedRelease release;
        release.url = server->httpsBase() + path;
        release.sha256 = test::sha256Hex (expected);
        return release;
    }

    // Counts requests for the feed alone, so downloads do not disturb the number.
    int feedRequests() const
    {
        int n = 0;

        for (const auto& r : server->requests())
            n += r.path == "/files/stable.json" ? 1 : 0;

        return n;
    }

    // Checks at once and waits until the check is over.
    static UpdateService::Status checked (UpdateService& service)
    {
        // The wait counts on `checking` being set by the time checkNow returns; if it were set
        // later, the wait could end before the check began.
        service.checkNow();
        EXPECT_TRUE (waitFor ([&] { return ! service.getStatus().checking; }));
        return service.getStatus();
    }

    static UpdateService::Status downloaded (UpdateService& service)
    {
        // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
        EXPECT_TRUE (service.startDownload().wasOk());
        EXPECT_TRUE (waitFor ([&] { return ! service.getStatus().downloading; }));
        return service.getStatus();
    }

    // A folder that was never made gives an empty list.
    juce::StringArray installerFolderNames() const
    {
        juce::StringArray names;

        // Hidden files too: a staged download must not stay behind.
        for (const auto& f : settings.getParentDirectory().getChildFile ("Installers").findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        return names;
    }

    std::unique_ptr<test::LoopbackServer> server;
    test::FeedSigner signer;
    juce::File scratch, settings;
    std::atomic<juce::int64> clockNow { 1800000000 };
    std::atomic<int> clockCalls { 0 };
};

TEST (UpdateServiceShared, ProcessSharesOneServiceWhileAnyHolderLives)
{
    auto first = sharedUpdateService();
    auto second = sharedUpdateService();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);

    // A weak pointer watches the service without counting as a holder.
    const std::weak_ptr<UpdateService> watched = first;
    first.reset();
    EXPECT_FALSE (watched.expired());
    EXPECT_EQ (sharedUpdateService(), second);

    second.reset();
    // Shows that sharedUpdateService keeps no owning reference of its own; with one, the service
    // would live until the process ends.
    EXPECT_TRUE (watched.expired());

    const auto fresh = sharedUpdateService();
    ASSERT_NE (fresh, nullptr);
    // Holds even if the new service lands at the old address, because a weak pointer follows the
    // ownership and not the address.
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (sharedUpdateService(), fresh);
}

TEST (UpdateServiceShared, StartsOneThreadOnceAndJoinsItWhenDestroyed)
{
    if (! test::threadIdsOfThisProcess().has_value())
        GTEST_SKIP() << "The system lists no threads of this process.";

    // The thread sanitizer's runtime starts a helper thread of its own with
    // the first thread of the process; one started and joined here first
    // keeps it out of what the service is held to.
    std::thread ([] {}).join();
    // Taken before the service is built, so that only threads started from here on are counted.
    const auto before = test::threadIdsOfThisProcess().value_or (std::set<long>());

    // A scratch settings file: this build has no feed, so nothing is fetched.
    const auto scratch = juce::File::createTempFile ("zunor-update-settings");
    auto service = std::make_unique<UpdateService> (defaultConfiguration(), scratch.getChildFile ("settings.json"));
    // Building the service starts nothing; the thread begins with ensureStarted.
    EXPECT_FALSE (service->isThreadRunning());
    EXPECT_EQ (service->getThreadName(), "Zunor update check");

    service->ensureStarted();
    ASSERT_TRUE (service->isThreadRunning());
    const auto threadId = service->getThreadId();

    service->ensureStarted();
    EXPECT_TRUE (service->isThreadRunning());
    // The same thread id and a count of one show that the second call neither restarted the thread
    // nor added another.
    EXPECT_EQ (service->getThreadId(), threadId);
    EXPECT_EQ (test::threadsStartedSince (before), 1);

    // The destructor has to end the thread, or the count below would stay at one.
    service.reset();
    EXPECT_EQ (threadsLeftAfterSettling (before), 0);
    scratch.deleteRecursively();
}

TEST_F (UpdateServiceTest, AutomaticChecksWaitADayAfterTheLastOne)
{
    test::FeedRelease release;
    publish (release);

    // A day is 86400 seconds: at 86399 the check must still wait, at 86400 it is due.
    for (const auto ago : { juce::int64 { 86399 }, juce::int64 { 86400 } })
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("automatic", true);
        object->setProperty ("checkedAt", clockNow.load() - ago);
        // The envelope is stored as well, so the service knows a release without fetching the
        // feed.
        object->setProperty ("envelope", signer.envelope (release));
        ASSERT_TRUE (settings.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (settings.replaceWithText (juce::JSON::toString (juce::var (object), true)));

        const auto requestsBefore = feedRequests();
        // Reset before the service exists, because the wait below counts the readings of this
        // service alone.
        clockCalls = 0;
        auto service = makeService();
        service->ensureStarted();

        // Loading twice and taking the time for the decision: three readings.
        ASSERT_TRUE (waitFor ([&] { return clockCalls.load() >= 3; }));

        if (ago == 86400)
        {
            EXPECT_TRUE (waitFor ([&] { return feedRequests() == requestsBefore + 1; }));
            EXPECT_TRUE (waitFor ([&] { return service->getStatus().checkedAt == clockNow.load(); }));
        }
        else
        {
            // A request that must not come cannot be waited for, so the service gets 300 ms in
            // which it could wrongly send one.
            std::this_thread::sleep_for (300ms);
            EXPECT_EQ (feedRequests(), requestsBefore);
            EXPECT_EQ (service->getStatus().checkedAt, clockNow.load() - ago);
            // A release loaded from the settings is announced without its version; the check
            // further down names it.
            EXPECT_EQ (service->getStatus().message, "An update is available.");

            // The user's own check does not wait.
            const auto status = checked (*service);
            EXPECT_EQ (feedRequests(), requestsBefore + 1);
            EXPECT_EQ (status.message, "Zunorium 1.3.0 is available.");
        }
    }
}

TEST_F (UpdateServiceTest, ChecksKeepTheNewestVerifiedReleaseAndSaveOneLine)
{
    auto service = makeService();
    EXPECT_EQ (service->getStatus().message, "Updates have not been checked yet.");
    // No release is known yet, so there is nothing to download.
    EXPECT_EQ (service->startDownload().getErrorMessage(), "Check for an available update first.");

    // Nothing served yet: a failed check, nothing known, nothing saved.
    auto status = checked (*service);
    EXPECT_EQ (status.message, "Could not check for updates. Try again when you are online.");
    EXPECT_FALSE (status.checked);
    // A failed check must not write the file, or a later start would find a check that never
    // succeeded.
    EXPECT_FALSE (settings.exists());

    test::FeedRelease newer;
    publish (newer);
    status = checked (*service);
    EXPECT_EQ (status.message, "Zunorium 1.3.0 is available.");
    EXPECT_TRUE (status.available);
    EXPECT_EQ (status.checkedAt, clockNow.load());

    // The thread saves just after it reports the check.
    ASSERT_TRUE (waitFor ([&] { return juce::JSON::parse (settings.loadFileAsString())["envelope"].toString() == signer.envelope (newer); }));
    const auto saved = settings.loadFileAsString();
    EXPECT_FALSE (saved.containsAnyOf ("\r\n"));
    juce::var document;
    ASSERT_TRUE (juce::JSON::parse (saved, document).wasOk());
    const auto& properties = document.getDynamicObject()->getProperties();
    // Exactly these three, in this order: a new setting has to be added here too.
    ASSERT_EQ (properties.size(), 3);
    EXPECT_EQ (properties.getName (0).toString(), "automatic");
    EXPECT_EQ (properties.getName (1).toString(), "checkedAt");
    EXPECT_EQ (properties.getName (2).toString(), "envelope");
    EXPECT_EQ (document["envelope"].toString(), signer.envelope (newer));
    EXPECT_EQ (static_cast<juce::int64> (document["checkedAt"]), clockNow.load());

    // An older version, or the same one published earlier, is refused.
    for (const auto& older : { [] { test::FeedRelease r; r.version = "1.2.9"; return r; }(),
                               [] { test::FeedRelease r; r.publishedAt -= 1; return r; }() })
    {
        publish (older);
        clockNow += 10;
        status = checked (*service);
        EXPECT_EQ (status.message, "An older update feed was received. Previous verified release information was kept.");
        EXPECT_EQ (status.version, "1.3.0");
        EXPECT_EQ (status.publishedAt, newer.publishedAt);
        // The file must keep the newer envelope as well, otherwise a restart would bring the older
        // one back.
        EXPECT_EQ (juce::JSON::parse (settings.loadFileAsString())["envelope"].toString(), signer.envelope (newer));
    }

    // A fresh service takes the stored release again, and the same older
    // feed on a fresh installation is accepted.
    auto reloaded = makeService();
    reloaded->ensureStarted();
    ASSERT_TRUE (waitFor ([&] { return reloaded->getStatus().checked; }));
    EXPECT_EQ (reloaded->getStatus().version, "1.3.0");
    // Ended before the file is deleted, so that its thread cannot write the file again afterwards.
    reloaded.reset();
    settings.deleteFile();
    auto fresh = makeService();
    test::FeedRelease older;
    // With no stored release to compare, 1.2.9 is judged only against the installed 1.2.0 and
    // counts as an update.
    older.version = "1.2.9";
    publish (older);
    status = checked (*fresh);
    EXPECT_EQ (status.message, "Zunorium 1.2.9 is available.");
    EXPECT_EQ (status.version, "1.2.9");

    // No newer release than this build's own, on another fresh installation.
    fresh.reset();
    ASSERT_TRUE (settings.deleteFile());
    fresh = makeService();
    // Equal to the installed version, which is not enough to be offered.
    older.version = "1.2.0";
    publish (older);
    status = checked (*fresh);
    EXPECT_EQ (status.message, "You have the latest available version.");
    EXPECT_FALSE (status.available);

    const auto json = status.toVar();
    juce::StringArray keys;

    for (const auto& p : json.getDynamicObject()->getProperties())
        keys.add (p.name.toString());

    // Fixes both the names and the order of the status keys, so a field added to toVar changes
    // this text.
    EXPECT_EQ (keys.joinIntoString (","), "automatic,checking,available,checked,installedVersion,message,checkedAt,"
                                          "downloading,downloadReady,downloadProgress,version,notes,filename,requirements");
}

TEST_F (UpdateServiceTest, TwoProcessesSharingTheSettingsKeepBothTheirChanges)
{
    // The real clock here: the peer process reads it too.
    test::FeedRelease first;
    // Published 100 seconds ago by the real clock. The second release comes one second later, so
    // it is newer than this one and still in the past.
    first.publishedAt = juce::Time::currentTimeMillis() / 1000 - 100;
    publish (first);
    auto service = makeService (false);
    ASSERT_EQ (checked (*service).version, "1.3.0");
    // The file must exist before the peer starts, so that the peer changes saved settings instead
    // of making new ones.
    ASSERT_TRUE (waitFor ([&] { return settings.existsAsFile(); }));

    // Another process turns automatic checks off in the same file.
    juce::ChildProcess peer;
    // The peer gets the settings path, the key id and the public key as its arguments.
    ASSERT_TRUE (peer.start (juce::StringArray { juce::String (ZUNORIUM_UPDATE_SETTINGS_PEER), settings.getFullPathName(), signer.keyId,
                                                 signer.configuration().publicKeys.begin()->second }));
    ASSERT_TRUE (peer.waitForProcessToFinish (30000));
    EXPECT_EQ (peer.getExitCode(), 0u) << peer.readAllProcessOutput();

    // This process then verifies a newer release and saves it.
    test::FeedRelease second;
    second.version = "1.4.0";
    second.publishedAt = first.publishedAt + 1;
    publish (second);
    const auto status = checked (*service);
    EXPECT_EQ (status.version, "1.4.0");
    // This process never set the preference itself, so false can only have come from the file.
    // Saving its old values over the file would switch automatic checks on again.
    EXPECT_FALSE (status.automatic);

    ASSERT_TRUE (waitFor ([&] { return juce::JSON::parse (settings.loadFileAsString())["envelope"].toString() == signer.envelope (second); }));
    const auto document = juce::JSON::parse (settings.loadFileAsString());
    EXPECT_FALSE (static_cast<bool> (document["automatic"]));
    EXPECT_EQ (document["envelope"].toString(), signer.envelope (second));
}

TEST_F (UpdateServiceTest, DownloadsAreVerifiedBeforeTheyAreKept)
{
    // Running the script would create this file, so its absence at the end shows that the
    // installer was only stored.
    const auto marker = scratch.getChildFile ("installer-ran");
    const auto script = "#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n";
    const juce::MemoryBlock installer (script.toRawUTF8(), script.getNumBytesAsUTF8());
    const auto name = juce::String ("Zunorium-1.3.0-linux.tar.gz");
    ASSERT_TRUE (server->filesFolder().getChildFile (name).replaceWithData (installer.getData(), installer.getSize()));
    ASSERT_TRUE (server->filesFolder().getChildFile ("empty.tar.gz").create().wasOk());

    struct Case
    {
        const char* path;
        bool rightDigest;
        const char* message;
    };

    // The announced size, 536870913, is one byte more than 512 MiB. A connection closed early and
    // an empty file share one sentence, as do a redirect and a missing file. Only the first row
    // ends with an installer.
    const Case cases[] {
        { "/files/Zunorium-1.3.0-linux.tar.gz", true, "Download verified. Show the installer, close Zunorium and your DAW, then run it." },
        { "/files/Zunorium-1.3.0-linux.tar.gz", false, "The installer failed its integrity check. It was not made available to install." },
        { "/mode/announce/536870913", true, "The installer is unavailable or exceeds the download limit." },
        { "/mode/early-close/Zunorium-1.3.0-linux.tar.gz", true, "The installer download is incomplete. Please try again." },
        { "/files/empty.tar.gz", true, "The installer download is incomplete. Please try again." },
        { "/mode/redirect/Zunorium-1.3.0-linux.tar.gz", true, "The installer could not be downloaded. Try again when you are online." },
        { "/files/missing.tar.gz", true, "The installer could not be downloaded. Try again when you are online." },
    };

    for (const auto& c : cases)
    {
        // Removes the saved release and any installer of the previous case, so each row starts
        // like a fresh installation.
        settings.getParentDirectory().deleteRecursively();
        // A wrong digest is made from five other bytes: the file then arrives whole and fails only
        // the comparison.
        auto release = releaseServing (c.path, c.rightDigest ? installer : juce::MemoryBlock ("other", 5));
        // The same name in every row: the installer is kept under the name in the feed, whatever
        // the address ends with.
        release.filename = name;
        publish (release);

        auto service = makeService();
        ASSERT_TRUE (checked (*service).available) << c.path;
        // Counted after the check, so the difference below holds the download's requests only.
        const auto before = server->requests().size();
        const auto status = downloaded (*service);
        const auto ok = juce::String (c.message).startsWith ("Download verified");

        EXPECT_EQ (status.message, c.message) << c.path;
        EXPECT_EQ (status.downloadReady, ok) << c.path;
        EXPECT_EQ (status.downloadProgress, ok ? 1.0 : 0.0) << c.path;
        EXPECT_EQ (service->getInstallerFolder().getChildFile (name).existsAsFile(), ok) << c.path;
        EXPECT_EQ (service->verifiedInstaller(), ok ? service->getInstallerFolder().getChildFile (name) : juce::File()) << c.path;
        // One entry after a success and none after a failure: partly loaded files must be gone as
        // well.
        EXPECT_EQ (installerFolderNames().size(), ok ? 1 : 0) << c.path << ": " << installerFolderNames().joinIntoString (", ");

        // One request per download: a redirect is never followed.
        const auto logged = server->requests();
        // Fatal, so that back() below is not called on an empty log.
        ASSERT_EQ (logged.size(), before + 1) << c.path;
        EXPECT_EQ (logged.back().headers["accept"], "application/octet-stream");
        EXPECT_EQ (logged.back().headers["user-agent"], "Zunorium-Updater/1.0");

        if (ok)
        {
            // Changed after the download, the installer is no longer offered.
            service->getInstallerFolder().getChildFile (name).appendText ("tampered");
            // verifiedInstaller judges the file as it is at the call and does not repeat the
            // result of the download.
            EXPECT_EQ (service->verifiedInstaller(), juce::File());
        }
    }

    EXPECT_FALSE (marker.exists()); // nothing ever ran the installer
}

TEST_F (UpdateServiceTest, CancelAndDestructionEndABlockedDownload)
{
    // One MiB, large enough to show progress before the server stalls.
    juce::MemoryBlock large (1 << 20);

    for (size_t i = 0; i < large.getSize(); ++i)
        large[i] = static_cast<char> (i * 7);

    ASSERT_TRUE (server->filesFolder().getChildFile ("large.tar.gz").replaceWithData (large.getData(), large.getSize()));
    auto release = releaseServing ("/mode/stall/large.tar.gz", large);
    publish (release);

    auto service = makeService();
    ASSERT_TRUE (checked (*service).available);
    ASSERT_TRUE (service->startDownload().wasOk());
    EXPECT_EQ (service->startDownload().getErrorMessage(), "An installer is already downloading.");
    // Progress above zero means that bytes have arrived, so the cancel meets a download in the
    // middle of its transfer and not one about to start.
    ASSERT_TRUE (waitFor ([&] { return service->getStatus().downloadProgress > 0.0; }));

    service->cancelDownload();
    // A shorter limit than usual: the cancel itself has to end the blocked read, as the server
    // sends nothing more.
    ASSERT_TRUE (waitFor ([&] { return ! service->getStatus().downloading; }, 5s));
    EXPECT_EQ (service->getStatus().message, "Update download cancelled. Your installed version is unchanged.");
    EXPECT_EQ (service->getStatus().downloadProgress, 0.0);
    EXPECT_TRUE (installerFolderNames().isEmpty()) << installerFolderNames().joinIntoString (", ");

    // Started again, then the last holder goes while the read is blocked.
    ASSERT_TRUE (service->startDownload().wasOk());
    // Back at zero before the next wait, which would otherwise be met by the progress of the
    // cancelled download.
    EXPECT_EQ (service->getStatus().downloadProgress, 0.0);
    ASSERT_TRUE (waitFor ([&] { return service->getStatus().downloadProgress > 0.0; }));
    const auto start = std::chrono::steady_clock::now();
    service.reset();
    // The destructor has to break off the read and join the thread; the steady clock keeps changes
    // of the system time out of the measurement.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 12s);
    EXPECT_TRUE (installerFolderNames().isEmpty()) << installerFolderNames().joinIntoString (", ");
}

TEST_F (UpdateServiceTest, PreferencesAreSavedAndAFailedSaveSaysSo)
{
    auto service = makeService();
    service->setAutomatic (false);
    // The save happens on the service's thread, so the file may appear only after setAutomatic has
    // returned.
    ASSERT_TRUE (waitFor ([&] { return settings.existsAsFile(); }));
    EXPECT_FALSE (static_cast<bool> (juce::JSON::parse (settings.loadFileAsString())["automatic"]));

    // A folder where the settings file's folder should be cannot be made.
    service.reset();
    settings.getParentDirectory().deleteRecursively();
    // With a plain file at this path, the settings folder cannot be created and the save has to
    // fail.
    ASSERT_TRUE (settings.getParentDirectory().replaceWithText ("a file"));
    service = makeService();
    service->setAutomatic (false);
    // The failure reaches the user through the status message alone, so that is what the test
    // waits for.
    EXPECT_TRUE (waitFor ([&] {
        return service->getStatus().message == "The update preference could not be saved. Check folder permissions and try again.";
    }));
}
} // namespace
} // namespace zunor::updates
