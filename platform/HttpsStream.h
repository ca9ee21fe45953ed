#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

// Our HTTPS client for the update feed, installer downloads and the cloud
// preset service, on libcurl: the framework's web stream cannot be told to
// trust a test authority, and its cancel cannot end a read that waits on a
// silent server.
namespace zunor::platform
{
struct HttpsRequest
{
    juce::String url;
    juce::String method { "GET" };

    // Complete header lines without their CR LF, such as "Accept: application/json".
    juce::StringArray headers;

    // Sent with the method when set; GET and DELETE usually carry none.
    bool hasBody = false;
    juce::MemoryBlock body;

    // How long connecting may take, and how long the answer may then stay
    // silent before the transfer fails.
    int timeoutMs = 10000;

    // Admits plain HTTP to 127.0.0.1 (a loopback test service). Every other
    // address must be HTTPS.
    bool allowLoopbackHttp = false;

    // A PEM file holding the only authority trusted for this request instead
    // of the system's. Only tests set it, for a server with a certificate
    // made on the spot.
    juce::File testAuthority;
};

// One request and its answer, read as a stream. Redirects are never
// followed: a redirect is an answer like any other. All members but cancel
// belong to one thread at a time; cancel may come from any thread.
class HttpsStream
{
public:
    explicit HttpsStream (HttpsRequest request);
    ~HttpsStream();

    HttpsStream (const HttpsStream&) = delete;
    HttpsStream& operator= (const HttpsStream&) = delete;

    // Sends the request and waits for the status line and headers. False
    // when the address is not an HTTPS one (or admitted loopback HTTP), or
    // when no answer came: refused, timed out, an untrusted certificate,
    // cancelled.
    bool connect();

    // The answer's status, 0 before one arrived.
    int getStatusCode() const noexcept { return statusCode; }

    // The length the server announced, or -1 when it announced none.
    juce::int64 getContentLength() const noexcept { return contentLength; }

    // Up to `count` bytes of the body, waiting for at least one: 0 at the
    // end, -1 when the transfer failed or was cancelled (after every byte
    // that did arrive was handed out).
    int read (void* destination, int count);

    // Every byte of the body was handed out, or the transfer ended.
    bool isExhausted() const noexcept;

    // Whether the transfer ended with an error (a connection cut short, a
    // length not met, a stall, a cancel).
    bool failed() const noexcept { return transferFailed; }

    // Why the transfer failed, for diagnosis; empty otherwise.
    juce::String getErrorText() const { return errorText; }

    // Ends the transfer from any thread; a read or connect waiting in
    // another thread returns at once, and every later call fails.
    void cancel() noexcept;

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    struct Transfer;

    // One round of the transfer: false once it is over.
    bool pump();
    void finish (bool failure, const juce::String& why);

    static std::size_t receiveBody (char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t receiveHeader (char* data, std::size_t size, std::size_t count, void* self);

    HttpsRequest request;
    std::unique_ptr<Transfer> transfer;
    std::atomic<bool> cancelled { false };

    // Body bytes received but not yet read, from `readOffset` on.
    std::vector<char> pending;
    std::size_t readOffset = 0;
    bool paused = false;

    bool started = false;
    bool headersComplete = false;
    bool finished = false;
    bool transferFailed = false;
    int statusCode = 0;
    juce::int64 contentLength = -1;
    juce::String errorText;
};

// Reads the rest of the body, but never more than `limit` + 1 bytes, so that
// an answer over the limit shows as one byte too many. False when the
// transfer failed before it ended or reached that count.
bool readBodyUpTo (HttpsStream& stream, std::size_t limit, juce::MemoryBlock& body);
} // namespace zunor::platform
