#include "storage/CloudClient.h"

#include "platform/HttpsStream.h"
#include "settings/JsonWriter.h"
#include "storage/CloudFiles.h"
#include "storage/DeploymentSettings.h"

#include <stdexcept>

// The one way the client talks to the service: which endpoint and token,
// the endpoint's rules, the bounded answer and the sentence of a failure.
namespace zunor::cloud
{
namespace
{
constexpr int requestTimeoutMs = 60000;

const char* const unavailable = "Cloud is unavailable. Your local sound is unchanged; try Refresh.";

[[noreturn]] void fail (const juce::String& sentence)
{
    throw std::runtime_error (sentence.toStdString());
}

// No account can sign in to the service in this build: asked for a token,
// it answers with this.
constexpr bool accountSignedIn = false;

juce::String accountToken()
{
    fail ("No Cloud account is signed in.");
}

bool isValidToken (const juce::String& token)
{
    return token.length() >= 32 && token.length() <= 128
        && token.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
}

bool isValidEndpoint (const juce::String& endpoint, bool allowLoopback)
{
    juce::String rest;

    if (endpoint.startsWith ("https://"))
        rest = endpoint.substring (8);
    else if (allowLoopback && endpoint.startsWith ("http://127.0.0.1:"))
        rest = endpoint.substring (7);
    else
        return false;

    const auto host = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf (":", false, false);
    return host.isNotEmpty() && ! endpoint.containsAnyOf ("@?") && ! endpoint.endsWithChar ('/');
}
} // namespace

juce::MemoryBlock Client::request (const juce::String& method, const juce::String& path, const juce::var& body,
                                   std::size_t limit) const
{
    auto endpoint = deployment::cloudEndpoint();
    juce::String token;

    const auto credentials = allowLoopback || ! accountSignedIn
                                 ? readSmallJsonFile (folder.getChildFile ("account.json"))
                                 : juce::var();

    const auto& useAccount = credentials["useAccount"];

    if (credentials["token"].isString() && ! (useAccount.isBool() && static_cast<bool> (useAccount)))
    {
        // The file's own token goes only to the file's own endpoint.
        endpoint = credentials["endpoint"].isString() ? credentials["endpoint"].toString() : juce::String();
        token = credentials["token"].toString();

        if (! isValidToken (token))
            fail ("Test Cloud credentials are unavailable");
    }
    else
    {
        // An account's token is never sent to an endpoint the file names.
        token = accountToken();
    }

    if (! isValidEndpoint (endpoint, allowLoopback))
        fail ("Invalid Cloud service configuration");

    platform::HttpsRequest exchange;
    exchange.url = endpoint + path;
    exchange.method = method;
    exchange.timeoutMs = requestTimeoutMs;
    exchange.allowLoopbackHttp = allowLoopback;
    exchange.testAuthority = testAuthority;
    exchange.headers = { "Authorization: Bearer " + token, "Content-Type: application/json" };

    if (! body.isVoid())
    {
        const auto text = writeJsonLine (body);
        exchange.hasBody = true;
        exchange.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    platform::HttpsStream stream (std::move (exchange));

    if (! stream.connect())
        fail (unavailable);

    juce::MemoryBlock answer;

    if (! platform::readBodyUpTo (stream, limit, answer))
        fail (unavailable);

    if (answer.getSize() > limit)
        fail ("Cloud response exceeds the safety limit");

    if (stream.getStatusCode() == 200)
        return answer;

    const auto error = parseJsonBytes (answer)["error"];

    if (error.isString() && error.toString().isNotEmpty())
        fail (error.toString());

    fail ("Cloud request failed. Try again.");
}
} // namespace zunor::cloud
