/*
 * Runs one HTTP request on a libcurl multi handle and hands the answer out as a blocking stream.
 * No thread is started: connect and read drive the transfer by calling pump, which lets libcurl
 * call receiveHeader and receiveBody on the same thread, so the buffer and the status fields need
 * no lock. connect must come first and stops once the headers are complete; read then pumps
 * whenever the buffer is empty. Only the atomic cancel flag and the multi handle are touched from
 * other threads.
 */
#include "platform/HttpsStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zunor::platform
{
namespace
{
// Body bytes held before the transfer is paused until the reader catches up:
// a download of any size costs about this much memory.
constexpr std::size_t pendingLimit = 256 * 1024;

// Upper bound for one wait in pump; socket activity or a cancel ends the wait sooner.
constexpr int pollIntervalMs = 1000;

void initialiseCurlOnce()
{
    // Global initialisation is not thread-safe in every libcurl build, and streams may be
    // constructed on several threads at once.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// The scheme rule, on libcurl's own reading of the address so that what is
// checked is what gets connected to: HTTPS, or plain HTTP to 127.0.0.1 when
// the request admits it. `loopbackHttp` tells which of the two it is.
bool isAdmittedAddress (const HttpsRequest& request, bool& loopbackHttp)
{
    auto* url = curl_url();

    if (url == nullptr)
        return false;

    auto admitted = false;
    char* scheme = nullptr;
    char* host = nullptr;

    if (curl_url_set (url, CURLUPART_URL, request.url.toRawUTF8(), 0) == CURLUE_OK
        && curl_url_get (url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get (url, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    {
        const juce::String schemeText (scheme), hostText (host);
        loopbackHttp = schemeText == "http" && request.allowLoopbackHttp && hostText == "127.0.0.1";
        admitted = (schemeText == "https" && hostText.isNotEmpty()) || loopbackHttp;
    }

    // Reached on success and failure alike; curl_free accepts the null left by a part that was not
    // fetched.
    curl_free (scheme);
    curl_free (host);
    curl_url_cleanup (url);
    return admitted;
}
} // namespace

// Owns the libcurl handles and takes them down in the order libcurl asks for: the easy handle
// leaves the multi handle before either is cleaned up, and the header list goes last because the
// easy handle refers to it without copying it.
struct HttpsStream::Transfer
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    // Set only after curl_multi_add_handle succeeded, so the destructor never removes a handle
    // that was not added.
    bool added = false;

    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        curl_slist_free_all (headers);
    }
};

HttpsStream::HttpsStream (HttpsRequest requestToSend)
    : request (std::move (requestToSend)), transfer (std::make_unique<Transfer>())
{
    initialiseCurlOnce();

    // The multi handle exists from the start, so that a cancel from another
    // thread always has something to wake.
    transfer->multi = curl_multi_init();
}

HttpsStream::~HttpsStream() = default;

// The flag is stored before the wakeup, so the thread that leaves curl_multi_poll is sure to see
// it. A wakeup sent while nobody is polling is remembered by libcurl and ends the next poll at
// once. The multi pointer can be read without a lock because it is set in the constructor and not
// changed afterwards.
void HttpsStream::cancel() noexcept
{
    cancelled.store (true);

    if (transfer->multi != nullptr)
        curl_multi_wakeup (transfer->multi);
}

bool HttpsStream::connect()
{
    // A stream carries one request; a repeated call sends nothing and reports whether the headers
    // arrived.
    if (started)
        return headersComplete;

    started = true;
    auto loopbackHttp = false;

    if (transfer->multi == nullptr || ! isAdmittedAddress (request, loopbackHttp))
    {
        finish (true, "address refused");
        return false;
    }

    auto* easy = transfer->easy = curl_easy_init();

    if (easy == nullptr)
    {
        finish (true, "no transfer");
        return false;
    }

    curl_easy_setopt (easy, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, loopbackHttp ? "http" : "https");
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a process with several
    // threads.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    // At least 1, since libcurl takes 0 as its own default connect timeout.
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (std::max (1, request.timeoutMs)));
    // Together these two fail a transfer that stays below 1 byte per second for the given time.
    // Whole seconds are needed: 10000 ms gives 10, and 500 ms would give 0, which turns the check
    // off, hence the minimum of 1.
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, static_cast<long> (std::max (1, request.timeoutMs / 1000)));
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &HttpsStream::receiveBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &HttpsStream::receiveHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);

    // A loopback service is never reached through a proxy.
    if (loopbackHttp || request.url.startsWith ("https://127.0.0.1"))
        curl_easy_setopt (easy, CURLOPT_NOPROXY, "*");

    if (request.testAuthority != juce::File())
    {
        curl_easy_setopt (easy, CURLOPT_CAINFO, request.testAuthority.getFullPathName().toRawUTF8());
        // Without this a default directory of system authorities could still vouch for a server
        // next to the given file.
        curl_easy_setopt (easy, CURLOPT_CAPATH, nullptr);
    }

    // No "Expect: 100-continue" pause before a large body.
    transfer->headers = curl_slist_append (transfer->headers, "Expect:");

    for (const auto& line : request.headers)
        transfer->headers = curl_slist_append (transfer->headers, line.toRawUTF8());

    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (request.hasBody)
    {
        // libcurl keeps the pointer and does not copy the body, which works because `request`
        // lives as long as the stream. The explicit size lets the body contain zero bytes.
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (request.body.getSize()));
        curl_easy_setopt (easy, CURLOPT_POSTFIELDS, request.body.getData());

        // Setting the post fields already makes the request a POST; any other method with a body
        // only replaces the verb.
        if (request.method != "POST")
            curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());
    }
    else if (request.method == "GET")
    {
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
    }
    else
    {
        curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());
    }

    if (curl_multi_add_handle (transfer->multi, easy) != CURLM_OK)
    {
        finish (true, "no transfer");
        return false;
    }

    transfer->added = true;

    // receiveHeader sets headersComplete from inside pump. The first body bytes may arrive in the
    // same round and wait in `pending` for read.
    while (! headersComplete && pump()) {}

    return headersComplete && ! cancelled.load();
}

// Does the work that is ready, collects the result if the transfer ended, and otherwise waits for
// activity. A cancel is checked before the work and again after the wait, so a woken thread leaves
// without another round.
bool HttpsStream::pump()
{
    if (cancelled.load())
        finish (true, "cancelled");

    if (finished)
        return false;

    auto running = 0;

    if (curl_multi_perform (transfer->multi, &running) != CURLM_OK)
    {
        finish (true, "transfer failed");
        return false;
    }

    auto left = 0;

    while (auto* message = curl_multi_info_read (transfer->multi, &left))
        if (message->msg == CURLMSG_DONE)
            finish (message->data.result != CURLE_OK, curl_easy_strerror (message->data.result));

    if (! finished && running == 0)
        finish (false, {});

    if (finished)
        return false;

    // Nothing can arrive while paused for the reader; it returns first.
    if (paused || (headersComplete && readOffset < pending.size()))
        return true;

    curl_multi_poll (transfer->multi, nullptr, 0, pollIntervalMs, nullptr);

    if (cancelled.load())
    {
        finish (true, "cancelled");
        return false;
    }

    return true;
}

// The first outcome sticks: a cancel that comes after a completed transfer does not turn it into a
// failure.
void HttpsStream::finish (bool failure, const juce::String& why)
{
    if (finished)
        return;

    finished = true;
    transferFailed = failure;
    errorText = failure ? why : juce::String();
}

int HttpsStream::read (void* destination, int count)
{
    if (count <= 0 || ! started)
        return 0;

    // Pumps only while there is nothing to hand out, so bytes already buffered are returned
    // without waiting for `count` to be filled.
    while (readOffset >= pending.size() && ! finished && ! cancelled.load())
    {
        if (paused)
        {
            // Cleared before resuming, because curl_easy_pause may deliver the held data through
            // receiveBody before it returns, and that call may pause again. The loop then looks at
            // the buffer afresh.
            paused = false;
            curl_easy_pause (transfer->easy, CURLPAUSE_CONT);
            continue;
        }

        pump();
    }

    if (cancelled.load())
    {
        finish (true, "cancelled");
        return -1;
    }

    const auto available = pending.size() - readOffset;

    // The loop ended with an empty buffer, so the transfer is over: 0 marks a clean end, -1 a
    // failure.
    if (available == 0)
        return transferFailed ? -1 : 0;

    const auto n = std::min (available, static_cast<std::size_t> (count));
    std::memcpy (destination, pending.data() + readOffset, n);
    readOffset += n;

    if (readOffset == pending.size())
    {
        pending.clear();
        readOffset = 0;
    }

    return static_cast<int> (n);
}

bool HttpsStream::isExhausted() const noexcept
{
    return finished && readOffset >= pending.size();
}

// libcurl's write callback. Returning a count other than the one offered makes libcurl fail the
// transfer.
std::size_t HttpsStream::receiveBody (char* data, std::size_t size, std::size_t count, void* self)
{
    auto& stream = *static_cast<HttpsStream*> (self);
    const auto bytes = size * count;

    if (stream.cancelled.load())
        return 0; // ends the transfer

    // Only the final answer's body counts; a 1xx answer has none.
    if (bytes == 0)
        return 0;

    // With 250000 bytes unread, a chunk of 16384 would make 266384, above 262144, so it is
    // refused. libcurl keeps a refused chunk and offers it again after the resume, so nothing is
    // lost. An empty buffer takes a chunk of any size; otherwise one larger than the limit would
    // pause forever.
    if (stream.pending.size() - stream.readOffset + bytes > pendingLimit && stream.readOffset < stream.pending.size())
    {
        stream.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }

    // Drops the part already read before appending, so the buffer does not grow with the length of
    // the download.
    if (stream.readOffset > 0)
    {
        stream.pending.erase (stream.pending.begin(), stream.pending.begin() + static_cast<std::ptrdiff_t> (stream.readOffset));
        stream.readOffset = 0;
    }

    stream.pending.insert (stream.pending.end(), data, data + bytes);
    return bytes;
}

// libcurl's header callback, called once per complete line. "HTTP/1.1 200 OK" yields 200 from the
// text after the first space.
std::size_t HttpsStream::receiveHeader (char* data, std::size_t size, std::size_t count, void* self)
{
    auto& stream = *static_cast<HttpsStream*> (self);
    const auto bytes = size * count;
    const auto line = juce::String::fromUTF8 (data, static_cast<int> (bytes)).trimEnd();

    if (line.startsWith ("HTTP/"))
    {
        // A new answer begins (after a 100 Continue, say): its own status.
        stream.statusCode = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        stream.contentLength = -1;
    }
    else if (line.isEmpty() && stream.statusCode >= 200)
    {
        // Stays -1 when the server announced no length.
        curl_off_t length = -1;

        if (curl_easy_getinfo (stream.transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            stream.contentLength = length;

        stream.headersComplete = true;
    }

    return bytes;
}

bool readBodyUpTo (HttpsStream& stream, std::size_t limit, juce::MemoryBlock& body)
{
    body.reset();
    // The extra byte tells a body that just fits from one that is too long: with a limit of 100, a
    // size of 100 is within it and 101 is over.
    const auto wanted = limit + 1;
    juce::HeapBlock<char> chunk (65536);

    while (body.getSize() < wanted)
    {
        const auto n = stream.read (chunk.get(), static_cast<int> (std::min<std::size_t> (65536, wanted - body.getSize())));

        if (n < 0)
            return false;

        if (n == 0)
            return ! stream.failed();

        body.append (chunk.get(), static_cast<std::size_t> (n));
    }

    // The count was reached, possibly with the transfer still running; the caller must compare the
    // size with its limit.
    return true;
}
} // namespace zunor::platform
