/*
 * Runs the socket to the browser helper on two threads: the writer sends queued frames, and the
 * reader cuts incoming bytes into frames and hands them to the callbacks. An object comes from
 * spawn(), which starts the helper, or from adopt(), which has a channel but no process. The queue
 * and the flags stopping, writeFailed and writerDone are shared under queueLock, with queueReady
 * signalling changes. shutdown() does its work once, in a fixed order: flush the queue, stop the
 * writer, cut the channel, reap the helper, join the reader, close the socket.
 */
#include "platform/EditorWebViewProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace
{
// The helper's environment: the editor's own, without a host's library path,
// on the X11 backend, and with WebKit's DMA-BUF renderer off unless the user
// asked for it (it draws blank views on some drivers).
std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> entries;
    bool dmabufSet = false;

    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);

        // rfind with position 0 can match only at the start, so this is a prefix test. The old
        // GDK_BACKEND is dropped so that the entry added below is the only one.
        if (text.rfind ("LD_LIBRARY_PATH=", 0) == 0 || text.rfind ("GDK_BACKEND=", 0) == 0)
            continue;

        // The user's own setting is passed on unchanged, whatever its value.
        dmabufSet = dmabufSet || text.rfind ("WEBKIT_DISABLE_DMABUF_RENDERER=", 0) == 0;
        entries.push_back (text);
    }

    entries.emplace_back ("GDK_BACKEND=x11");

    if (! dmabufSet)
        entries.emplace_back ("WEBKIT_DISABLE_DMABUF_RENDERER=1");

    return entries;
}

// A stream socket may take only part of the data: if 600 of 1000 bytes go out, the next round
// sends 400 from offset 600. MSG_NOSIGNAL turns a vanished peer into an error return, where
// SIGPIPE could end the whole host.
bool writeAll (int fd, const std::string& bytes)
{
    std::size_t written = 0;

    while (written < bytes.size())
    {
        const auto n = ::send (fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        written += static_cast<std::size_t> (n);
    }

    return true;
}
} // namespace

// Each null return sets error and leaves no descriptor of the channel open.
std::unique_ptr<EditorWebViewProcess> EditorWebViewProcess::spawn (const juce::File& helper, const juce::StringArray& arguments,
                                                                   Callbacks callbacks, juce::String& error)
{
    if (! juce::File::isAbsolutePath (helper.getFullPathName()) || ! helper.existsAsFile())
    {
        error = "The editor helper is missing: " + helper.getFullPathName();
        return nullptr;
    }

    int ends[2] = { -1, -1 };

    // Close-on-exec keeps other programs the host starts from inheriting an end. A stray copy of
    // the child's end would keep the reader from seeing the helper's exit.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        error = juce::String ("Could not open the editor helper's channel: ") + juce::String (std::strerror (errno));
        return nullptr;
    }

    // The child's end is moved above the fds it is copied onto, so both
    // copies come out without close-on-exec.
    int childEnd = ::fcntl (ends[1], F_DUPFD_CLOEXEC, 10);
    ::close (ends[1]);

    if (childEnd < 0)
    {
        ::close (ends[0]);
        error = "Could not prepare the editor helper's channel.";
        return nullptr;
    }

    // The actions run in the child in the order added. Standard output is joined to standard
    // error, and closing everything from 5 up comes last because it also closes childEnd, which is
    // 10 or higher.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, 3);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, 4);
    posix_spawn_file_actions_addclosefrom_np (&actions, 5);

    // Default signal handling in the child, whatever the host changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    // The action of these two signals cannot be changed, so they are left out of the set to reset.
    sigdelset (&all, SIGKILL);
    sigdelset (&all, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    // Without these flags both signal sets would be ignored.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = helper.getFullPathName().toStdString();
    std::vector<std::string> argumentTexts { path };

    for (const auto& argument : arguments)
        argumentTexts.push_back (argument.toStdString());

    // The pointers lead into argumentTexts, so that list must be complete before they are taken
    // and must outlive the posix_spawn call. The same holds for envp and environment.
    std::vector<char*> argv;

    for (auto& text : argumentTexts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    auto environment = helperEnvironment();
    std::vector<char*> envp;

    for (auto& text : environment)
        envp.push_back (text.data());

    envp.push_back (nullptr);

    pid_t child = -1;
    const auto spawned = posix_spawn (&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    // Released whether or not the start succeeded. The parent must also give up its copy of the
    // child's end, or the channel would never read as closed once the helper exits.
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (childEnd);

    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0)
    {
        ::close (ends[0]);
        error = juce::String ("Could not start the editor helper: ") + juce::String (std::strerror (spawned));
        return nullptr;
    }

    return std::unique_ptr<EditorWebViewProcess> (new EditorWebViewProcess (ends[0], child, std::move (callbacks)));
}

// The new object owns the socket and will close it. With a pid of -1, nothing is reaped or killed.
std::unique_ptr<EditorWebViewProcess> EditorWebViewProcess::adopt (int channelToUse, Callbacks callbacks)
{
    ::fcntl (channelToUse, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<EditorWebViewProcess> (new EditorWebViewProcess (channelToUse, -1, std::move (callbacks)));
}

EditorWebViewProcess::EditorWebViewProcess (int channelToUse, pid_t processToWatch, Callbacks callbacksToUse)
    : channel (channelToUse), pid (processToWatch), callbacks (std::move (callbacksToUse))
{
    // Callbacks may run on the reader thread before this constructor has returned.
    reader = std::thread ([this] { readLoop(); });
    writer = std::thread ([this] { writeLoop(); });
}

// Does nothing more if shutdown() has already run. It must not happen inside a callback, because
// the reader thread would then have to join itself.
EditorWebViewProcess::~EditorWebViewProcess()
{
    shutdown();
}

// True means queued, not delivered. False means the frame is invalid, shutdown has begun or an
// earlier write failed.
bool EditorWebViewProcess::send (const zunor::webview::Frame& frame, bool replaceable)
{
    auto bytes = zunor::webview::encodeFrame (frame.type, frame.arg, frame.payload);

    if (bytes.empty())
        return false;

    {
        const std::lock_guard lock (queueLock);

        if (stopping || writeFailed)
            return false;

        bool replaced = false;

        // A waiting frame is matched by this flag alone, and the new bytes keep its place: with A,
        // r1, B queued, sending r2 gives A, r2, B. A frame the writer has already taken out is no
        // longer replaced.
        if (replaceable)
        {
            for (auto& waiting : queue)
            {
                if (waiting.replaceable)
                {
                    waiting.bytes = std::move (bytes);
                    replaced = true;
                    break;
                }
            }
        }

        if (! replaced)
            queue.push_back ({ std::move (bytes), replaceable });
    }

    queueReady.notify_one();
    return true;
}

void EditorWebViewProcess::writeLoop()
{
    const auto finished = [this]
    {
        {
            const std::lock_guard lock (queueLock);
            writerDone = true;
        }

        // shutdown() waits for writerDone on this same condition.
        queueReady.notify_all();
    };

    for (;;)
    {
        Outgoing next;

        {
            std::unique_lock lock (queueLock);
            queueReady.wait (lock, [this] { return stopping || ! queue.empty(); });

            // An empty queue after the wait means stopping is set, so the writer leaves only once
            // everything queued has been taken.
            if (queue.empty())
                break;

            next = std::move (queue.front());
            queue.pop_front();
        }

        // Written without the lock, so a slow helper does not block callers of send().
        if (! writeAll (channel, next.bytes))
        {
            const std::lock_guard lock (queueLock);
            writeFailed = true;
            // What is still queued can no longer be delivered, and from here on send() refuses new
            // frames.
            queue.clear();
            break;
        }
    }

    finished();
}

void EditorWebViewProcess::readLoop()
{
    zunor::webview::FrameDecoder decoder;
    std::vector<char> buffer (65536);
    juce::String reason = "The editor helper closed its channel.";

    for (;;)
    {
        const auto n = ::read (channel, buffer.data(), buffer.size());

        if (n < 0 && errno == EINTR)
            continue;

        // Zero is the end of the stream and a negative count an error; both are reported as a
        // closed channel.
        if (n <= 0)
            break;

        decoder.append (buffer.data(), static_cast<std::size_t> (n));
        zunor::webview::Frame frame;
        auto result = decoder.next (frame);

        // One read may bring several frames, or only part of one, so all complete ones are handed
        // out before reading again.
        while (result == zunor::webview::FrameDecoder::Result::frame)
        {
            if (callbacks.frame)
                callbacks.frame (std::move (frame));

            frame = {};
            result = decoder.next (frame);
        }

        // The framing is lost, so the channel is cut both ways, which also makes a blocked write
        // fail.
        if (result == zunor::webview::FrameDecoder::Result::malformed)
        {
            reason = "The editor helper sent a malformed frame: " + juce::String (decoder.error());
            ::shutdown (channel, SHUT_RDWR);
            break;
        }
    }

    // The last thing this thread does, also when shutdown() itself cut the channel.
    if (callbacks.closed)
        callbacks.closed (reason);
}

// A child can be waited for only once, so the status is kept and later calls return it. While the
// helper runs, WNOHANG makes waitpid return 0 and the result stays empty.
std::optional<int> EditorWebViewProcess::reapIfExited()
{
    if (! waitStatus.has_value() && pid > 0)
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) == pid)
            waitStatus = status;
    }

    return waitStatus;
}

// To be called only after both threads are joined, since a closed descriptor number can be handed
// out again while they still use it.
void EditorWebViewProcess::closeChannel()
{
    if (channel >= 0)
    {
        ::close (channel);
        channel = -1;
    }
}

void EditorWebViewProcess::shutdown()
{
    std::call_once (shutdownOnce, [this]
    {
        // "quit" goes after everything already queued; the writer then stops.
        send ({ "quit", "0", {} });

        {
            std::unique_lock lock (queueLock);
            // Set after "quit" is queued, because send() refuses frames once this is true.
            stopping = true;
            queueReady.notify_all();

            // A helper that stopped reading gets a second; then the channel
            // is cut, which ends a blocked write.
            if (! queueReady.wait_for (lock, std::chrono::seconds (1), [this] { return writerDone; }))
                ::shutdown (channel, SHUT_RDWR);
        }

        // Joined before the channel is cut below, so that queued frames still get out.
        if (writer.joinable())
            writer.join();

        // Ending our side of the channel is the helper's other cue to exit,
        // and wakes the reader.
        ::shutdown (channel, SHUT_RDWR);

        if (pid > 0)
        {
            // Polls every 2 ms for up to a second before killing. If the status is already known,
            // the loop ends at once and no signal goes to a pid that may since belong to another
            // process.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);

            while (! reapIfExited().has_value() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));

            if (! waitStatus.has_value())
            {
                ::kill (pid, SIGKILL);
                int status = 0;

                // Waits without WNOHANG, so that the killed helper does not remain as a zombie.
                while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

                waitStatus = status;
            }
        }

        // Callbacks can still arrive until this join returns; none come after it.
        if (reader.joinable())
            reader.join();

        closeChannel();
    });
}
