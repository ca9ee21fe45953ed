#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>
#include <vector>

// The loopback HTTPS server of the online-service tests and benchmarks
// (loopback_https_server.py) with certificates made for it on the spot.
namespace zunor::test
{
// A certificate authority and a leaf for 127.0.0.1 it signed, made with
// openssl in `folder`.
struct TestAuthority
{
    juce::File authority; // the authority's certificate (PEM), what a client trusts
    juce::File leaf;
    juce::File leafKey;

    static TestAuthority make (const juce::File& folder, const juce::String& name);
};

struct LoggedRequest
{
    juce::String listener; // "tls0", "tls1" or "plain"
    juce::String method;
    juce::String path;
    juce::StringPairArray headers; // names in lower case, Authorization left out
    juce::String authorizationSha256;
    juce::MemoryBlock body;
};

// Two HTTPS listeners, the first with a leaf of `trusted()`, the second with
// a leaf of another authority, and one plain HTTP listener. Stopped (by its
// pid) and its folder removed when destroyed.
class LoopbackServer
{
public:
    // Fails the calling test (and answers null) when the server cannot start.
    static std::unique_ptr<LoopbackServer> start();
    ~LoopbackServer();

    juce::File trusted() const { return authorityA.authority; }
    juce::File filesFolder() const { return state.getChildFile ("files"); }

    // "https://127.0.0.1:port" of the trusted listener (0) or the other (1).
    juce::String httpsBase (int listener = 0) const;
    juce::String plainBase() const;

    // Every request so far, oldest first.
    std::vector<LoggedRequest> requests() const;

    // Stores a preset in the cloud stand-in as given (see the script).
    juce::String addCloudPreset (const juce::var& fields) const;

    // The scratch folder holding the certificates, the log and the bodies.
    juce::File folder() const { return root; }

private:
    LoopbackServer() = default;

    juce::File root, state;
    TestAuthority authorityA, authorityB;
    pid_t pid = -1;
    std::vector<int> tlsPorts;
    int plainPort = 0;
};

// The SHA-256 of text's UTF-8 form as lower-case hexadecimal.
juce::String sha256Hex (const juce::String& text);
juce::String sha256Hex (const juce::MemoryBlock& bytes);
} // namespace zunor::test
