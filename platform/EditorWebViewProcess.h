#pragma once

#include "platform/EditorWebViewFrames.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

// The browser helper as a process and a channel: spawning, the frame reader
// and writer threads, and ending the process. No window and no message
// thread here; EditorWebView puts a component on top.
//
// The channel is one Unix stream socket. The helper gets its end on fds 3 and
// 4 and nothing else above stderr; writes never raise SIGPIPE, so a dead
// helper only closes the channel.
class EditorWebViewProcess final
{
public:
    struct Callbacks
    {
        // Both run on the reader thread.
        std::function<void (zunor::webview::Frame&&)> frame;
        std::function<void (const juce::String& reason)> closed; // once, after the last frame
    };

    // Spawns the helper at this absolute path with these arguments. Null with
    // the reason when it can't be started.
    static std::unique_ptr<EditorWebViewProcess> spawn (const juce::File& helper, const juce::StringArray& arguments,
                                                        Callbacks callbacks, juce::String& error);

    // Uses an already connected channel (a socket the caller got from a
    // socketpair); there is no process to wait for.
    static std::unique_ptr<EditorWebViewProcess> adopt (int channel, Callbacks callbacks);

    // Ends the helper the way the destructor does.
    ~EditorWebViewProcess();

    EditorWebViewProcess (const EditorWebViewProcess&) = delete;
    EditorWebViewProcess& operator= (const EditorWebViewProcess&) = delete;

    // Queues a frame and returns at once. A replaceable frame takes the place
    // of a replaceable one that is still unsent (telemetry is only ever worth
    // its newest copy). False for a frame the codec refuses or a closed channel.
    bool send (const zunor::webview::Frame& frame, bool replaceable = false);

    // Sends "quit" after what is queued, gives a helper that does not read a
    // second before the channel is cut, gives the helper a second to exit,
    // then kills it, reaps it and stops both threads. Never waits longer.
    // Safe to call more than once.
    void shutdown();

    pid_t processId() const noexcept { return pid; }

    // The exit status once the process is reaped (a wait status), reaping it
    // without blocking when it has already exited.
    std::optional<int> reapIfExited();

private:
    EditorWebViewProcess (int channel, pid_t pid, Callbacks callbacks);

    void readLoop();
    void writeLoop();
    void closeChannel();

    struct Outgoing
    {
        std::string bytes;
        bool replaceable = false;
    };

    int channel = -1;
    pid_t pid = -1;
    std::optional<int> waitStatus;
    Callbacks callbacks;

    std::mutex queueLock;
    std::condition_variable queueReady;
    std::deque<Outgoing> queue;
    bool stopping = false;
    bool writeFailed = false;
    bool writerDone = false;

    std::thread reader;
    std::thread writer;
    std::once_flag shutdownOnce;
};
