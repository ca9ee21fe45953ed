#include "platform/EditorWebView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The helper's process rules, with a stand-in that speaks its side of the
// channel and needs no display.
namespace
{
// Collects frames and the closing reason. The callbacks hold this object's address, so it has to
// outlive the process they are given to; the tests declare it first for that reason.
struct Received
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<zunor::webview::Frame> frames;
    std::optional<juce::String> closedReason;

    EditorWebViewProcess::Callbacks callbacks()
    {
        return { [this] (zunor::webview::Frame&& frame)
                 {
                     const std::lock_guard guard (lock);
                     frames.push_back (std::move (frame));
                     changed.notify_all();
                 },
                 [this] (const juce::String& reason)
                 {
                     const std::lock_guard guard (lock);
                     closedReason = reason;
                     changed.notify_all();
                 } };
    }

    // Evaluates the condition with the lock held, so it may read the members directly but must not
    // call payloadOf, which takes the same non-recursive mutex. Gives false when ten seconds pass
    // without it becoming true.
    bool waitFor (std::function<bool()> condition)
    {
        std::unique_lock guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (10), condition);
    }

    // Returns a copy of the first matching payload, which stays valid when more frames arrive
    // after the lock is let go.
    std::optional<std::string> payloadOf (const std::string& type)
    {
        const std::lock_guard guard (lock);

        for (const auto& frame : frames)
            if (frame.type == type)
                return frame.payload;

        return std::nullopt;
    }
};

// Sets the mode for the whole test process, so it has to be built before the spawn. The destructor
// removes the variable and does not restore an earlier value.
class ScopedMode
{
public:
    explicit ScopedMode (const char* mode) { setenv ("ZUNORIUM_STAND_IN_MODE", mode, 1); }
    ~ScopedMode() { unsetenv ("ZUNORIUM_STAND_IN_MODE"); }
};

// The stand-in copied into a folder whose name a shell would split and expand.
class AwkwardFolder
{
public:
    AwkwardFolder()
    {
        // This only picks an unused name; createDirectory below makes it together with the inner
        // folder.
        root = juce::File::createTempFile ("webview");
        folder = root.getChildFile ("a b $(x)");
        folder.createDirectory();
        helper = folder.getChildFile ("editor-webview-helper");
        juce::File (ZUNORIUM_WEBVIEW_STAND_IN).copyFileTo (helper);
        helper.setExecutePermission (true);
    }

    // Deletes from the root, since the helper lies one folder deeper.
    ~AwkwardFolder() { root.deleteRecursively(); }

    juce::File root, folder, helper;
};

// A child that has exited but was not waited for still answers signal 0, so true also means it was
// reaped. Any other failure than ESRCH counts as still there.
bool processIsGone (pid_t pid) { return ::kill (pid, 0) != 0 && errno == ESRCH; }

TEST (EditorWebViewProcess, StartsTheHelperWithItsArgumentsAndOnlyTheChannelOpen)
{
    const AwkwardFolder place;
    Received received;
    juce::String error;
    // The arguments hold a space, a command substitution and nothing at all: each would be changed
    // or lost if a shell took part.
    auto process = EditorWebViewProcess::spawn (place.helper, { "one two", "$(x)", "" }, received.callbacks(), error);
    ASSERT_NE (process, nullptr) << error;

    ASSERT_TRUE (received.waitFor ([&] { return received.frames.size() >= 2; }));
    const auto argv = received.payloadOf ("argv");
    ASSERT_TRUE (argv.has_value());
    // Each argument ends in a zero byte, the empty one too: 1 after the path, 8 for "one two", 5
    // for "$(x)" and 1 for the empty one make 15. Without the count the literal would stop at its
    // first byte.
    EXPECT_EQ (*argv, place.helper.getFullPathName().toStdString() + std::string ("\0one two\0$(x)\0\0", 15));
    // A descriptor of this test program that leaked into the helper would add a number to the
    // list.
    EXPECT_EQ (received.payloadOf ("fds"), std::optional<std::string> ("0 1 2 3 4"));

    const auto pid = process->processId();
    process->shutdown();
    const auto status = process->reapIfExited();
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0);
    EXPECT_TRUE (processIsGone (pid));
}

// The first two modes must end in a normal exit with status 0, the third by SIGKILL.
TEST (EditorWebViewProcess, EndsTheHelperByQuitByEndOfInputOrByKilling)
{
    const struct
    {
        const char* mode;
        bool killed;
    } cases[] = { { "", false }, { "keep-on-quit", false }, { "stubborn", true } };

    for (const auto& c : cases)
    {
        const ScopedMode mode (c.mode);
        const AwkwardFolder place;
        Received received;
        juce::String error;
        auto process = EditorWebViewProcess::spawn (place.helper, {}, received.callbacks(), error);
        ASSERT_NE (process, nullptr) << error;
        ASSERT_TRUE (received.waitFor ([&] { return received.frames.size() >= 2; }));

        const auto pid = process->processId();
        const auto started = std::chrono::steady_clock::now();
        process->shutdown();
        const auto took = std::chrono::steady_clock::now() - started;

        // Asked once, without waiting: the helper must already have ended when shutdown returns.
        const auto status = process->reapIfExited();
        ASSERT_TRUE (status.has_value()) << c.mode;
        EXPECT_TRUE (processIsGone (pid)) << c.mode;

        if (c.killed)
        {
            EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGKILL);
            // Set a little under the full second, to leave room for timing.
            EXPECT_GE (took, std::chrono::milliseconds (900)); // it had its second
        }
        else
        {
            EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << c.mode;
        }
    }
}

TEST (EditorWebViewProcess, WritingToADeadHelperNeitherSignalsNorBlocks)
{
    const ScopedMode mode ("exit");
    const AwkwardFolder place;
    Received received;
    juce::String error;
    auto process = EditorWebViewProcess::spawn (place.helper, {}, received.callbacks(), error);
    ASSERT_NE (process, nullptr) << error;
    // Waits for the channel to be seen closed, so that the sends below meet a dead reader.
    ASSERT_TRUE (received.waitFor ([&] { return received.closedReason.has_value(); }));

    // A dead reader makes the writes fail; SIGPIPE would end this test program.
    const std::string big (1 << 20, 'x');

    // Twenty sends of 1 MiB each would hang the test here if send waited for room.
    for (int i = 0; i < 20; ++i)
        process->send ({ "emit", "zunorTelemetry", big });

    process->shutdown();
    EXPECT_TRUE (process->reapIfExited().has_value());
}

// Reads one end of a channel to its end, in frames.
std::vector<zunor::webview::Frame> readAll (int fd)
{
    zunor::webview::FrameDecoder decoder;
    std::vector<zunor::webview::Frame> frames;
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n <= 0)
            return frames;

        decoder.append (buffer, static_cast<std::size_t> (n));
        zunor::webview::Frame frame;

        while (decoder.next (frame) == zunor::webview::FrameDecoder::Result::frame)
            frames.push_back (frame);
    }
}

// Needs no child process: the test holds the far end of the socket pair and decides when to read.
TEST (EditorWebViewProcess, UnsentTelemetryIsReplacedByTheNewest)
{
    int ends[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Received received;
    auto process = EditorWebViewProcess::adopt (ends[0], received.callbacks());

    // Nobody reads the other end yet, so the socket fills and frames queue.
    const std::string filler (4 << 20, 'f');
    process->send ({ "emit", "zunorState", filler });

    // The true marks a frame that a newer one may replace while it is still unsent. Fewer than 50
    // of them may arrive, and the last has to be "49".
    for (int i = 0; i < 50; ++i)
        process->send ({ "emit", "zunorTelemetry", std::to_string (i) }, true);

    process->send ({ "emit", "zunorCommandResult", "last" });

    std::vector<zunor::webview::Frame> frames;
    // Must run while shutdown flushes, as the full socket takes nothing more until someone reads.
    std::thread reader ([&frames, &ends] { frames = readAll (ends[1]); });
    process->shutdown(); // queues "quit" after them and flushes
    // Only after the join may frames be read here.
    reader.join();
    ::close (ends[1]);

    std::vector<std::string> telemetry;

    for (const auto& frame : frames)
        if (frame.arg == "zunorTelemetry")
            telemetry.push_back (frame.payload);

    ASSERT_FALSE (telemetry.empty());
    EXPECT_LT (telemetry.size(), 50u);
    EXPECT_EQ (telemetry.back(), "49");
    // Also keeps the size() - 2 below from wrapping round.
    ASSERT_GE (frames.size(), 3u);
    EXPECT_EQ (frames[frames.size() - 2].payload, "last"); // order kept around the replaced frame
    EXPECT_EQ (frames.back().type, "quit");
}

TEST (EditorWebViewProcess, AHelperThatStopsReadingCannotHoldTheEditor)
{
    int ends[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Received received;
    auto process = EditorWebViewProcess::adopt (ends[0], received.callbacks());

    // Queues 8 MiB that nobody will read, so shutdown can't finish its flush and has to give up on
    // it.
    for (int i = 0; i < 8; ++i)
        process->send ({ "emit", "zunorState", std::string (1 << 20, 's') });

    const auto started = std::chrono::steady_clock::now();
    process->shutdown();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (3));
    ::close (ends[1]);
}

TEST (EditorWebViewProcess, PendingEvaluationsEndEmptyWhenTheHelperGoes)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const ScopedMode mode ("no-eval");
    const AwkwardFolder place;

    EditorWebView::Options options;
    options.helper = place.helper;
    EditorWebView view (options);
    bool ended = false;
    // Starts as true so that only the callback can make it false.
    bool hadWindow = true;
    view.onHelperEnded = [&] (bool window, const juce::String&) { ended = true; hadWindow = window; };

    std::vector<std::optional<juce::String>> results;
    view.evaluateJavascript ("1", [&] (std::optional<juce::String> r) { results.push_back (r); });
    view.evaluateJavascript ("2", [&] (std::optional<juce::String> r) { results.push_back (r); });

    // Dispatches messages for up to 200 x 25 ms, five seconds, and stops once the end is reported.
    for (int i = 0; i < 200 && ! ended; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (25);

    ASSERT_TRUE (ended);
    EXPECT_FALSE (hadWindow);
    // Exactly two: each pending callback runs once.
    ASSERT_EQ (results.size(), 2u);
    EXPECT_FALSE (results[0].has_value());
    EXPECT_FALSE (results[1].has_value());

    // Later evaluations end at once, and empty.
    view.evaluateJavascript ("3", [&] (std::optional<juce::String> r) { results.push_back (r); });
    // No messages were dispatched since the call, so the callback ran inside it.
    ASSERT_EQ (results.size(), 3u);
    EXPECT_FALSE (results[2].has_value());
}
} // namespace
