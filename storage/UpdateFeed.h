#pragma once

#include <juce_core/juce_core.h>

#include <map>

// The signed update feed: the records the update service works with and the
// rules that decide whether a feed envelope is trusted.
namespace zunor::updates
{
// The 22 characters (and a closing zero) signed in front of every payload,
// shared with the feed's signer, so that a signature made for anything else
// never verifies as a feed.
inline constexpr char signingContext[] = "Zunorium update feed 1";
static_assert (sizeof (signingContext) == 23);

struct Configuration
{
    juce::String manifestUrl;
    juce::String installedVersion;
    juce::String platform;

    // Key id -> Ed25519 public key as unpadded URL-safe Base64.
    std::map<juce::String, juce::String> publicKeys;
};

// This build's configuration. The feed's host and the signing key are
// deployment settings of the build; a build without them has no feed
// address and no key, so it contacts nothing and trusts nothing.
Configuration defaultConfiguration();

struct Response
{
    int statusCode = 0;
    juce::String body;
};

struct Release
{
    juce::String version, notes, url, sha256, filename, requirements;
    juce::int64 publishedAt = 0;
};

// Three dot-separated parts of 1 to 5 digits, none of two or more digits
// starting with "0".
bool isValidVersion (const juce::String& version);

// 1 when `a` is newer, -1 older, 0 equal or when either is not valid.
int compareVersions (const juce::String& a, const juce::String& b);

// "https://", a host without a user part, no white space or backslash, at
// most 4,096 characters.
bool isSafeHttpsUrl (const juce::String& url);

// Unpadded URL-safe Base64 of at most `limit` bytes; `out` holds the bytes.
bool decodeBase64Url (const juce::String& text, std::size_t limit, juce::MemoryBlock& out);

// The installer extension a feed names for a platform key (".exe" for
// "windows", ".pkg" for "mac", ".tar.gz" for "linux"); empty for others.
juce::String installerExtensionFor (const juce::String& platform);

// Checks an envelope as it came from the feed or the settings file against
// the configured keys, at `nowSeconds`; `release` is filled only on success.
juce::Result verifyEnvelope (const juce::String& envelope, const Configuration& configuration,
                             juce::int64 nowSeconds, Release& release);
} // namespace zunor::updates
