/*
 * Checks NamedLock, a lock identified by a root folder and a name and backed by a file, between
 * threads, against a foreign lock on that file, and between processes. NamedLockTest gives each
 * test a scratch folder of its own. For the cross-process tests ChildHolder runs this same program
 * again with a filter that selects one disabled test; parent and child then talk through files,
 * "held" from the child and "release" from the parent. The other tests cover lock names, waiting
 * times, folder permissions and the refusal of links and odd file types.
 */
#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it is the environment that ChildHolder copies.
extern char** environ;

namespace zunor::platform
{
namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* lockName = "ZunorStartupSound-1d6fc7d84458818";

// The child's side of the cross-process tests; it runs only when the parent
// names its folders, and skips in an ordinary run.
constexpr const char* childFolderVariable = "ZUNOR_LOCK_TEST_FOLDER";
constexpr const char* childSignalsVariable = "ZUNOR_LOCK_TEST_SIGNALS";
// Has to match the suite and test name below exactly. After a rename the filter would select
// nothing, and the child would exit without ever holding the lock.
constexpr const char* childTestName = "NamedLockChildProcess.DISABLED_HoldsTheLockUntilToldToRelease";

// Polls every 5 ms and asks the condition before the clock, so it is checked at least once even
// with a limit of zero.
bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    for (const auto end = Clock::now() + limit; ! condition();)
    {
        if (Clock::now() >= end)
            return false;

        std::this_thread::sleep_for (5ms);
    }

    return true;
}

// The lock root lies inside scratch, so deleting scratch removes the lock folder, the link targets
// and the signal files together.
class NamedLockTest : public ::testing::Test
{
protected:
    ~NamedLockTest() override { scratch.deleteRecursively(); }

    // Writes to the shared error member, so only the test's own thread may use it; other threads
    // call NamedLock::acquire with a string of their own.
    std::unique_ptr<NamedLock> acquire (int timeoutMs, const juce::String& name = lockName)
    {
        return NamedLock::acquire (root, name, timeoutMs, error);
    }

    juce::File lockFile (const juce::String& name = lockName) const
    {
        return root.getChildFile (lockFolderName).getChildFile (name);
    }

    // Named after the process, as test processes run side by side; the root
    // inside is not created here, the lock makes it when missing.
    juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("zunor-lock-test-" + juce::String (::getpid()), {}, false);
    // Built from scratch, so it has to be declared after it.
    juce::File root = scratch.getChildFile ("Zunorium");
    juce::String error;
};

// A holder that is not in this process's registry: what another process
// holding the lock file looks like from here.
class ForeignHolder
{
public:
    // Opens without creating, so the lock file must exist already. On a failed open or a refused
    // lock, locked stays false and the caller has to check it.
    explicit ForeignHolder (const juce::File& file)
        : descriptor (::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC))
    {
        // Zeroed start and length cover the whole file, and this kind of lock requires the zero
        // process id.
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        // An open file description lock belongs to this open() and not to the process, so it
        // conflicts with other locks even inside one process. An ordinary fcntl lock would not
        // conflict with its own process. F_OFD_SETLK returns at once when the file is taken.
        locked = descriptor >= 0 && ::fcntl (descriptor, F_OFD_SETLK, &region) == 0;
    }

    ~ForeignHolder()
    {
        // Closing the only descriptor also gives up the lock.
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool locked = false;

private:
    int descriptor;
};

// This test program run again as a second process that holds the lock until
// the parent leaves a "release" file; it is killed when it outlives the test.
class ChildHolder
{
public:
    ChildHolder (const juce::File& folder, const juce::File& signalsToUse) : signals (signalsToUse)
    {
        // Must exist before the spawn, as the child's log is opened inside it.
        signals.createDirectory();

        std::vector<std::string> environment;

        // Without the parent's test flags: a shard or output setting would
        // keep the child from running its one test or overwrite the report.
        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (std::string_view (*entry).rfind ("GTEST_", 0) != 0)
                environment.emplace_back (*entry);

        environment.push_back (std::string (childFolderVariable) + "=" + folder.getFullPathName().toStdString());
        environment.push_back (std::string (childSignalsVariable) + "=" + signals.getFullPathName().toStdString());

        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        // The child's test is disabled, so the filter alone would not run it.
        std::vector<std::string> arguments { program,
                                             std::string ("--gtest_filter=") + childTestName,
                                             "--gtest_also_run_disabled_tests" };

        // Builds the null-terminated array that posix_spawn expects. The pointers lead into the
        // strings themselves, so both vectors must stay alive and unchanged until the spawn.
        const auto pointers = [] (std::vector<std::string>& strings) {
            std::vector<char*> result;
            for (auto& s : strings)
                result.push_back (s.data());
            result.push_back (nullptr);
            return result;
        };

        auto argv = pointers (arguments);
        auto envp = pointers (environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard output goes to the log first; the next action then copies it to standard error,
        // so the order matters.
        posix_spawn_file_actions_addopen (&actions, 1, log().getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        // A failed spawn leaves no usable process id, and -1 is what the other methods take to
        // mean no child.
        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    // Waits after the kill so that no zombie is left and the child no longer uses the scratch
    // folder when it is deleted.
    ~ChildHolder()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    // True until the child has been reaped, so it is asked right after construction.
    bool started() const { return pid > 0; }

    // Also stops when the child exits, so a failed start doesn't cost the full 30 seconds. The
    // second check tells the two endings apart.
    bool waitUntilHeld()
    {
        return waitUntil ([this] { return heldSignal().exists() || hasExited(); }, 30000ms) && heldSignal().exists();
    }

    void tellToRelease() { signals.getChildFile ("release").create(); }

    // Meant for a child that is still running. The wait makes sure it has ended, and its locks
    // with it, before this returns; -1 then keeps the destructor from signalling an id that may
    // have been reused.
    void kill()
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        pid = -1;
    }

    // True when the child ended by itself, in time, with success.
    bool finishedCleanly()
    {
        if (! waitUntil ([this] { return hasExited(); }, 30000ms))
            return false;

        // status starts as -1, which does not count as a normal exit, so a child that never
        // started gives false.
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    juce::String output() const { return log().loadFileAsString(); }

private:
    juce::File heldSignal() const { return signals.getChildFile ("held"); }
    juce::File log() const { return signals.getChildFile ("child.log"); }

    // Reaps the child at most once: the call that finds it ended stores the status and clears pid,
    // and later calls answer from that. A child that never started counts as exited.
    bool hasExited()
    {
        if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
            pid = -1;

        return pid <= 0;
    }

    juce::File signals;
    pid_t pid = -1;
    int status = -1;
};

// The disabled prefix keeps this test out of ordinary runs, and the check of both variables skips
// it when someone runs the disabled tests by hand.
TEST (NamedLockChildProcess, DISABLED_HoldsTheLockUntilToldToRelease)
{
    const auto* folder = std::getenv (childFolderVariable);
    const auto* signals = std::getenv (childSignalsVariable);

    if (folder == nullptr || signals == nullptr)
        GTEST_SKIP() << "Runs only as the child of a cross-process test.";

    const juce::File signalFolder (signals);
    juce::String error;
    auto lock = NamedLock::acquire (juce::File (folder), lockName, 10000, error);
    ASSERT_NE (lock, nullptr) << error;

    // Created only once the lock is held, as the parent relies on that when it sees the file.
    signalFolder.getChildFile ("held").create();
    // The lock is released when the test returns. If the parent stays silent for 30 seconds, the
    // failure gives a non-zero exit status, which finishedCleanly reports.
    ASSERT_TRUE (waitUntil ([&] { return signalFolder.getChildFile ("release").exists(); }, 30000ms));
}

// For "/a" the hash is 47, then 47 x 101 + 97 = 4844, which is 12ec in hex.
TEST (NamedLockName, IsThePrefixAndTheUnsignedLowerCaseHexHashOfTheFullPath)
{
    // The second hash has its top bit set and would be negative if signed. The third path holds a
    // character of two UTF-8 bytes that counts as one code point, and its 15 digits show that no
    // zero is put in front.
    struct Case
    {
        const char* prefix;
        juce::String path;
        const char* name;
    };

    // The hashes are worked out independently: h = h x 101 + code point, wrapping.
    for (const auto& c : { Case { "ZunoriumPresets-", "/a", "ZunoriumPresets-12ec" },
                           Case { "ZunorStandalone-", "/home/user/.config/Zunorium", "ZunorStandalone-d0131c2ad6ba1ce1" },
                           Case { "ZunorStartupSound-",
                                  juce::String (juce::CharPointer_UTF8 ("/tmp/Z\xc3\xbcnorium/Presets")),
                                  "ZunorStartupSound-1d6fc7d84458818" } })
        EXPECT_EQ (lockNameFor (c.prefix, juce::File (c.path)), juce::String (c.name)) << c.path;
}

TEST_F (NamedLockTest, MakesAnOwnerOnlyLockFolderAndLeavesTheLockFileBehind)
{
    // The returned lock is a temporary and is released by the end of this check, so what follows
    // looks at what remains afterwards.
    ASSERT_NE (acquire (0), nullptr) << error;

    struct stat info {};
    // lstat does not follow links, so a link to a folder would not pass as one.
    ASSERT_EQ (::lstat (root.getChildFile (lockFolderName).getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_TRUE (lockFile().existsAsFile());
}

TEST_F (NamedLockTest, ASecondHolderInThisProcessWaitsForTheFirstToRelease)
{
    auto first = acquire (0);
    ASSERT_NE (first, nullptr) << error;

    // With a timeout of 0 this thread can ask for a lock it holds itself without getting stuck.
    EXPECT_EQ (acquire (0), nullptr);
    EXPECT_EQ (error, "The lock \"" + juce::String (lockName) + "\" is held elsewhere.");
    EXPECT_EQ (acquire (50), nullptr);

    // Other names are other locks.
    EXPECT_NE (acquire (0, "ZunoriumPresets-12ec"), nullptr) << error;

    first.reset();
    EXPECT_NE (acquire (0), nullptr) << error;
}

TEST_F (NamedLockTest, AWaitingThreadGetsTheLockOnlyAfterTheHolderReleases)
{
    auto holder = acquire (0);
    ASSERT_NE (holder, nullptr) << error;

    std::atomic<bool> released { false };
    bool gotIt = false;
    bool releasedBeforeGettingIt = false;
    // The waiter has its own string, as error belongs to the main thread.
    juce::String waiterError;

    std::thread waiter ([&] {
        auto lock = NamedLock::acquire (root, lockName, 20000, waiterError);
        gotIt = lock != nullptr;
        releasedBeforeGettingIt = released.load();
    });

    // Gives the waiter time to start waiting; the checks below hold even if it starts late.
    std::this_thread::sleep_for (100ms);
    // Set before the release. The other way round, the waiter could get the lock and still read
    // false.
    released = true;
    holder.reset();
    // The plain bools may be read only after this.
    waiter.join();

    EXPECT_TRUE (gotIt) << waiterError;
    EXPECT_TRUE (releasedBeforeGettingIt);
}

// Four threads take the lock 50 times each. inside counts those holding it at one moment, and
// mostInside must never pass 1.
TEST_F (NamedLockTest, ThreadsNeverHoldItTogether)
{
    std::atomic<int> inside { 0 };
    std::atomic<int> mostInside { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 50; ++i)
            {
                juce::String threadError;

                if (auto lock = NamedLock::acquire (root, lockName, 20000, threadError))
                {
                    const auto now = ++inside;
                    mostInside = std::max (mostInside.load(), now);
                    // Gives the other threads a chance to run while the lock is held, which makes
                    // an overlap more likely to show.
                    std::this_thread::yield();
                    --inside;
                }
                else
                {
                    ++failures;
                }
            }
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures, 0);
    EXPECT_EQ (mostInside, 1);
}

TEST_F (NamedLockTest, WaitsTheWholeTimeoutForAHolderHereOrElsewhereAndThenGivesUp)
{
    // ForeignHolder does not create the file, so it has to be there first.
    ASSERT_NE (acquire (0), nullptr) << error; // makes the lock file

    struct Case
    {
        const char* holder;
        // shared_ptr<void> lets one table carry both kinds of holder, each still destroyed as its
        // own type.
        std::function<std::shared_ptr<void>()> hold;
    };

    for (const auto& c : { Case { "in this process", [this] { return std::shared_ptr<void> (acquire (0)); } },
                           Case { "in the lock file only",
                                  [this]() -> std::shared_ptr<void> {
                                      auto holder = std::make_shared<ForeignHolder> (lockFile());
                                      return holder->locked ? holder : nullptr;
                                  } } })
    {
        SCOPED_TRACE (c.holder);
        // Lives until the end of this round, so the second holder finds the lock free again.
        const auto held = c.hold();
        ASSERT_NE (held, nullptr);

        // Zero and negative timeouts both mean one attempt with no waiting. The generous 5 seconds
        // allow for a slow machine.
        for (const auto timeoutMs : { 0, -5 })
        {
            const auto start = Clock::now();
            EXPECT_EQ (acquire (timeoutMs), nullptr);
            EXPECT_LT (Clock::now() - start, 5s) << "one attempt waited";
        }

        const auto start = Clock::now();
        EXPECT_EQ (acquire (300), nullptr);
        const auto waited = Clock::now() - start;
        // The lower bound shows that it did not give up early, the upper one that it does give up.
        EXPECT_GE (waited, 300ms);
        EXPECT_LT (waited, 10s);
        EXPECT_TRUE (error.endsWith ("is held elsewhere.")) << error;
    }
}

TEST_F (NamedLockTest, RefusesAnythingButItsOwnFolderAndFileAndNeverSucceedsInstead)
{
    // make puts the obstacle in place, name is the lock asked for, and errorEnd is how the message
    // must end.
    struct Case
    {
        const char* what;
        std::function<void()> make;
        juce::String name;
        const char* errorEnd;
    };

    const auto elsewhere = scratch.getChildFile ("elsewhere");
    const auto replaceLockFile = [this] (const std::function<void (const juce::File&)>& with) {
        ASSERT_NE (acquire (0), nullptr) << error;
        // The new entry takes the same path, and createSymbolicLink is told not to overwrite, so
        // the real file has to go first.
        ASSERT_TRUE (lockFile().deleteFile());
        with (lockFile());
    };
    // Creates only the root: the lock folder must not exist yet, as something else is about to
    // take its place.
    const auto replaceLockFolder = [this] (const std::function<void (const juce::File&)>& with) {
        root.createDirectory();
        with (root.getChildFile (lockFolderName));
    };

    const std::vector<Case> cases {
        { "a lock file linked to a file",
          [&] {
              elsewhere.replaceWithText ("keep");
              replaceLockFile ([&] (const juce::File& f) { ASSERT_TRUE (elsewhere.createSymbolicLink (f, false)); });
          },
          lockName,
          "is a symbolic link, so it is not used." },
        { "a lock file linked to nothing",
          [&] { replaceLockFile ([&] (const juce::File& f) { ASSERT_TRUE (elsewhere.createSymbolicLink (f, false)); }); },
          lockName,
          "is a symbolic link, so it is not used." },
        { "a folder as the lock file",
          [&] { replaceLockFile ([] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); }); },
          lockName,
          "could not be opened: is a directory." },
        { "a pipe as the lock file",
          [&] { replaceLockFile ([] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }); },
          lockName,
          "is not a regular file." },
        { "a lock folder linked to a folder",
          [&] {
              elsewhere.createDirectory();
              replaceLockFolder ([&] (const juce::File& f) { ASSERT_TRUE (elsewhere.createSymbolicLink (f, false)); });
          },
          lockName,
          "is a symbolic link, so it is not used." },
        { "a file as the lock folder",
          [&] { replaceLockFolder ([] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText ("")); }); },
          lockName,
          "is not a folder." },
        { "a name with a folder part", [] {}, "../ZunoriumPresets-12ec", "cannot name a lock file." },
        { "an empty name", [] {}, "", "cannot name a lock file." },
        { "a dot-dot name", [] {}, "..", "cannot name a lock file." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty scratch folder, so no link or file of the one before is
        // left over.
        scratch.deleteRecursively();
        scratch.createDirectory();
        c.make();

        EXPECT_EQ (acquire (0, c.name), nullptr);
        EXPECT_TRUE (error.endsWith (c.errorEnd)) << error;

        // A link's target is neither created nor changed.
        EXPECT_TRUE (! elsewhere.existsAsFile() || elsewhere.loadFileAsString() == "keep");
        // For the linked folder, a lock file in its target would mean that the link was followed.
        EXPECT_FALSE (elsewhere.isDirectory() && elsewhere.getChildFile (lockName).exists());
    }

    juce::String noFolderError;
    // An empty root path is refused with a message too.
    EXPECT_EQ (NamedLock::acquire (juce::File(), lockName, 0, noFolderError), nullptr);
    EXPECT_FALSE (noFolderError.isEmpty());
}

TEST_F (NamedLockTest, ASecondProcessWaitsUntilTheFirstReleases)
{
    ChildHolder child (root, scratch.getChildFile ("signals"));
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.waitUntilHeld()) << child.output();

    EXPECT_EQ (acquire (0), nullptr);
    // Waiting does not help while the child still holds the lock.
    EXPECT_EQ (acquire (100), nullptr);

    child.tellToRelease();
    // Allows for the child, which polls for the release file and then has to let the lock go.
    EXPECT_NE (acquire (20000), nullptr) << error;
    EXPECT_TRUE (child.finishedCleanly()) << child.output();
}

TEST_F (NamedLockTest, ALockEndsWithTheProcessThatHeldIt)
{
    ChildHolder child (root, scratch.getChildFile ("signals"));
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.waitUntilHeld()) << child.output();
    // Shows that the child really holds the lock, so getting it below is due to the kill.
    ASSERT_EQ (acquire (0), nullptr);

    child.kill();
    // No timeout is needed, as kill() returns only after the child has ended.
    EXPECT_NE (acquire (0), nullptr) << error;
}
} // namespace
} // namespace zunor::platform
