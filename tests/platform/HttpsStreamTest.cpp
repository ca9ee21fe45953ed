/*
 * Tests HttpsStream against a loopback server that logs the requests it gets. Each test builds
 * requests with requestFor, connects, reads, and then often compares the server's log to show what
 * was or was not sent. The fixture starts a new server for each test, so the counts of logged
 * requests start from nothing. Covered are which addresses may connect, what is sent, how bodies
 * are bounded or cut short, and how another thread ends a blocked read.
 */
#include "platform/HttpsStream.h"

#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zunor::platform
{
namespace
{
class HttpsStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        server = test::LoopbackServer::start();
        // A fatal failure here keeps the test body from running with no server.
        ASSERT_NE (server, nullptr) << "The loopback server did not start.";

        juce::MemoryBlock bytes;

        // Takes the first byte in memory of each int. On a little-endian machine the values run 0
        // to 255 and start again, so 257 gives 1, and lost or shifted bytes show up in the
        // comparison.
        for (int i = 0; i < 200000; ++i)
            bytes.append (&i, 1);

        payload = bytes;
        ASSERT_TRUE (server->filesFolder().getChildFile ("payload.bin").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // Makes a request that trusts the server's test authority, so a refusal in a test comes from
    // what that test changed.
    HttpsRequest requestFor (const juce::String& url) const
    {
        HttpsRequest request;
        request.url = url;
        request.timeoutMs = 5000;
        request.testAuthority = server->trusted();
        return request;
    }

    std::unique_ptr<test::LoopbackServer> server;
    juce::MemoryBlock payload;
};

TEST_F (HttpsStreamTest, OnlyHttpsOrAdmittedLoopbackHttpConnects)
{
    // loopbackFlag is passed on as allowLoopbackHttp; connects is the expected answer.
    struct Case
    {
        juce::String url;
        bool loopbackFlag;
        bool connects;
    };

    // Rows two and three differ only in the flag. Row four takes the port from the plain address
    // but names the host localhost, which is refused even with the flag.
    const Case cases[] {
        { server->httpsBase() + "/files/payload.bin", false, true },
        { server->plainBase() + "/files/payload.bin", false, false },
        { server->plainBase() + "/files/payload.bin", true, true },
        { "http://localhost:" + server->plainBase().fromLastOccurrenceOf (":", false, false) + "/files/payload.bin", true, false },
        { "ftp://127.0.0.1/payload.bin", true, false },
        { "not an address", true, false },
        // A certificate from an authority the request does not trust.
        { server->httpsBase (1) + "/files/payload.bin", false, false },
    };

    for (const auto& c : cases)
    {
        auto request = requestFor (c.url);
        request.allowLoopbackHttp = c.loopbackFlag;
        HttpsStream stream (request);
        EXPECT_EQ (stream.connect(), c.connects) << c.url;

        if (c.connects)
        {
            juce::MemoryBlock body;
            EXPECT_EQ (stream.getStatusCode(), 200) << c.url;
            EXPECT_EQ (stream.getContentLength(), static_cast<juce::int64> (payload.getSize()));
            // The limit is the exact size, and a surplus byte would still be read and make the
            // comparison fail.
            ASSERT_TRUE (readBodyUpTo (stream, payload.getSize(), body));
            EXPECT_EQ (body, payload);
            EXPECT_TRUE (stream.isExhausted());
        }
    }

    // Refused addresses never reached the server; the untrusted listener saw
    // no request either, as the handshake failed first.
    for (const auto& logged : server->requests())
        EXPECT_TRUE (logged.listener == "tls0" || logged.listener == "plain") << logged.listener;

    // The first and third rows are the two that connect.
    EXPECT_EQ (server->requests().size(), 2u);
}

TEST_F (HttpsStreamTest, SendsMethodHeadersAndBodyAndFollowsNoRedirect)
{
    auto request = requestFor (server->httpsBase() + "/v1/profile");
    request.method = "PATCH";
    request.headers = { "Authorization: Bearer abc", "Content-Type: application/json" };
    request.hasBody = true;
    // The 20 bytes are the JSON text without its terminating zero.
    request.body.append ("{\"artistName\":\"Ada\"}", 20);
    HttpsStream patch (request);
    ASSERT_TRUE (patch.connect());
    EXPECT_EQ (patch.getStatusCode(), 200);

    auto deleteRequest = requestFor (server->httpsBase() + "/v1/presets/none");
    deleteRequest.method = "DELETE";
    HttpsStream remove (deleteRequest);
    // connect tells whether a response came, not whether it was a good one: 404 here and 302 below
    // both count as connected.
    ASSERT_TRUE (remove.connect());
    EXPECT_EQ (remove.getStatusCode(), 404);

    HttpsStream redirect (requestFor (server->httpsBase() + "/mode/redirect/payload.bin"));
    ASSERT_TRUE (redirect.connect());
    EXPECT_EQ (redirect.getStatusCode(), 302);
    juce::MemoryBlock body;
    EXPECT_TRUE (readBodyUpTo (redirect, 100, body));
    EXPECT_EQ (body.getSize(), 0u);

    const auto logged = server->requests();
    ASSERT_EQ (logged.size(), 3u); // the redirect's target was never asked for
    EXPECT_EQ (logged[0].method, "PATCH");
    EXPECT_EQ (logged[0].headers["content-type"], "application/json");
    // The log holds a hash of the header's value, so the expected value is hashed too, without the
    // header's name.
    EXPECT_EQ (logged[0].authorizationSha256, test::sha256Hex (juce::String ("Bearer abc")));
    EXPECT_EQ (logged[0].body.toString(), "{\"artistName\":\"Ada\"}");
    EXPECT_EQ (logged[1].method, "DELETE");
    EXPECT_EQ (logged[1].body.getSize(), 0u);
    EXPECT_EQ (logged[2].path, "/mode/redirect/payload.bin");
}

TEST_F (HttpsStreamTest, BoundedReadsShowOneByteTooManyAndShortBodiesFail)
{
    {
        HttpsStream stream (requestFor (server->httpsBase() + "/files/payload.bin"));
        ASSERT_TRUE (stream.connect());
        juce::MemoryBlock body;
        // Of the 200000 bytes, 1001 are taken and the call still succeeds. A caller learns that
        // the body is too long by finding more than its limit.
        ASSERT_TRUE (readBodyUpTo (stream, 1000, body));
        EXPECT_EQ (body.getSize(), 1001u);
    }

    // Announced but cut off halfway: what came is handed out, then the failure.
    HttpsStream early (requestFor (server->httpsBase() + "/mode/early-close/payload.bin"));
    ASSERT_TRUE (early.connect());
    EXPECT_EQ (early.getContentLength(), static_cast<juce::int64> (payload.getSize()));
    juce::MemoryBlock half;
    EXPECT_FALSE (readBodyUpTo (early, payload.getSize(), half));
    EXPECT_EQ (half.getSize(), payload.getSize() / 2);
    // A cut-off body is both failed and exhausted: a loop that runs until exhausted does end, but
    // has to ask failed() to know the data is incomplete.
    EXPECT_TRUE (early.failed());
    EXPECT_TRUE (early.isExhausted());

    HttpsStream announced (requestFor (server->httpsBase() + "/mode/announce/536870913"));
    ASSERT_TRUE (announced.connect());
    // The length is known from the response alone; no body is read here.
    EXPECT_EQ (announced.getContentLength(), 536870913);
}

TEST_F (HttpsStreamTest, CancelEndsAReadBlockedOnASilentServer)
{
    auto stream = std::make_shared<HttpsStream> (requestFor (server->httpsBase() + "/mode/stall/payload.bin"));
    ASSERT_TRUE (stream->connect());

    // The thread holds its own share of the stream, and the pause gives the read below time to
    // block.
    std::thread canceller ([stream]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        stream->cancel();
    });

    juce::HeapBlock<char> chunk (65536);
    juce::int64 received = 0;
    int n = 0;
    const auto start = std::chrono::steady_clock::now();

    // A positive count is data, and -1 is how the cancelled read ends. The server sends 65536
    // bytes and then falls silent, so the loop blocks after those.
    while ((n = stream->read (chunk.get(), 65536)) > 0)
        received += n;

    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the checks, as destroying a thread that was not joined ends the program.
    canceller.join();

    EXPECT_EQ (n, -1);
    EXPECT_EQ (received, 65536);
    EXPECT_TRUE (stream->isCancelled());
    // Well before the server would give up (60 s) or the stall limit (5 s).
    EXPECT_LT (waited, std::chrono::seconds (4));
    // Cancelling lasts: later reads fail as well.
    EXPECT_EQ (stream->read (chunk.get(), 10), -1);

    // Cancelled before it connects: no request at all.
    HttpsStream never (requestFor (server->httpsBase() + "/files/payload.bin"));
    never.cancel();
    EXPECT_FALSE (never.connect());
}
} // namespace
} // namespace zunor::platform
