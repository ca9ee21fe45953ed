/*
 * Holds verifyEnvelope to its order of checks and to the sentence each one fails with, then tests
 * the smaller version, address and Base64 rules directly. Envelopes are made in two ways: signing
 * a changed release or payload reaches the later checks, while editing a finished envelope leaves
 * its signature as it was and reaches the earlier ones. The time is a constant, so the date limits
 * are exact.
 */
#include "storage/UpdateFeed.h"

#include "support/FeedSigner.h"

#include <gtest/gtest.h>

#include <functional>

namespace zunor::updates
{
namespace
{
constexpr juce::int64 now = 1800000000;

// Changes one field of a finished envelope without signing it again. The envelope must parse to an
// object, since its pointer is used unchecked.
juce::String replaced (const juce::String& envelope, const juce::String& key, const juce::var& value)
{
    auto parsed = juce::JSON::parse (envelope);
    parsed.getDynamicObject()->setProperty (key, value);
    return juce::JSON::toString (parsed, true);
}

// Brackets nested to the given depth: 3 gives [[[]]].
juce::String nested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

// Each case has one expected sentence, so a check that moves ahead of another shows up as the
// wrong sentence.
TEST (UpdateFeed, EnvelopesPassOnlyEveryCheckInTurn)
{
    const test::FeedSigner signer;
    const test::FeedSigner stranger;
    const auto configuration = signer.configuration();
    const test::FeedRelease good;

    // Changes a copy of the good release and then signs it, so the signature holds and only the
    // rule under test can refuse the envelope.
    const auto withRelease = [&] (std::function<void (test::FeedRelease&)> change)
    {
        auto release = good;
        change (release);
        return signer.envelope (release);
    };

    const auto valid = signer.envelope (good);
    const auto payloadOf = [&] (const juce::String& envelope) { return juce::JSON::parse (envelope)["payload"].toString(); };

    // Pads an envelope with white space after its object to `bytes` bytes.
    const auto paddedTo = [] (const juce::String& envelope, int bytes)
    {
        // Counts UTF-8 bytes, not characters, because the limit is in bytes. The envelope must be
        // shorter than the size asked for.
        return envelope + juce::String::repeatedString (" ", bytes - (int) envelope.getNumBytesAsUTF8());
    };

    struct Case
    {
        const char* label;
        juce::String envelope;
        juce::String failure; // empty: passes
    };

    // The rows follow the checks: size and JSON, publisher, signature, payload, product and
    // platform, version, date, download details, file type. Limits are tested on both sides:
    // 131,072 bytes pass and one more fails; 193 letters plus the 7 of ".tar.gz" make the 200
    // characters allowed, and 194 make 201. The date must be written as a plain integer, so an
    // exponent or quotes are refused, and it may lie at most 300 seconds ahead.
    const Case cases[] {
        { "signed release", valid, {} },
        { "131,072 bytes", paddedTo (valid, 131072), {} },
        { "131,073 bytes", paddedTo (valid, 131073), "Update information is invalid." },
        { "open string", valid.dropLastCharacters (2), "Update information is invalid." },
        { "not an object", "[1]", "Update publisher could not be verified." },
        // The publisher is judged before any Base64 is looked at.
        { "schema 2", replaced (replaced (valid, "schema", 2), "payload", "==="), "Update publisher could not be verified." },
        { "unknown key", replaced (replaced (valid, "key_id", "other-key-000000000001"), "signature", "+"),
          "Update publisher could not be verified." },
        { "63-byte signature", replaced (valid, "signature", test::base64Url (juce::MemoryBlock (63, true).getData(), 63)),
          "Update signature is invalid." },
        { "65-byte signature", replaced (valid, "signature", test::base64Url (juce::MemoryBlock (65, true).getData(), 65)),
          "Update signature is invalid." },
        { "padded payload", replaced (valid, "payload", payloadOf (valid) + "="), "Update signature is invalid." },
        { "plus in payload", replaced (valid, "payload", "+" + payloadOf (valid).substring (1)), "Update signature is invalid." },
        { "slash in payload", replaced (valid, "payload", "/" + payloadOf (valid).substring (1)), "Update signature is invalid." },
        { "another key's signature", stranger.envelope (good).replace (stranger.keyId, signer.keyId),
          "Update signature could not be verified." },
        { "payload 33 deep", signer.envelope (nested (33)), "Update information is malformed." },
        { "other product", signer.envelope (test::payloadFor (good).replace ("\"zunorium\"", "\"other\"")),
          "No compatible Zunorium update information was found." },
        { "no entry for this platform", withRelease ([] (auto& r) { r.platform = "windows"; }),
          "No compatible Zunorium update information was found." },
        { "four-part version", withRelease ([] (auto& r) { r.version = "1.3.0.1"; }),
          "No compatible Zunorium update information was found." },
        { "published as 1.5e9", signer.envelope (test::payloadFor (good).replace ("1700000000", "1.5e9")),
          "The update publication date is invalid." },
        { "published as text", signer.envelope (test::payloadFor (good).replace ("1700000000", "\"1700000000\"")),
          "The update publication date is invalid." },
        { "now + 300", withRelease ([] (auto& r) { r.publishedAt = now + 300; }), {} },
        { "now + 301", withRelease ([] (auto& r) { r.publishedAt = now + 301; }), "The update publication date is invalid." },
        { "user part in the URL", withRelease ([] (auto& r) { r.url = "https://me@updates.example/z.tar.gz"; }),
          "The update download information is invalid." },
        { "upper-case scheme", withRelease ([] (auto& r) { r.url = "HTTPS://updates.example/z.tar.gz"; }),
          "The update download information is invalid." },
        { "no host", withRelease ([] (auto& r) { r.url = "https:///z.tar.gz"; }), "The update download information is invalid." },
        { "blank", withRelease ([] (auto& r) { r.url = "https://updates.example/a b.tar.gz"; }),
          "The update download information is invalid." },
        { "backslash", withRelease ([] (auto& r) { r.url = "https://updates.example\\z.tar.gz"; }),
          "The update download information is invalid." },
        { "upper-case digest", withRelease ([] (auto& r) { r.sha256 = r.sha256.toUpperCase(); }),
          "The update download information is invalid." },
        { "200-character name", withRelease ([] (auto& r) { r.filename = juce::String::repeatedString ("z", 193) + ".tar.gz"; }), {} },
        { "201-character name", withRelease ([] (auto& r) { r.filename = juce::String::repeatedString ("z", 194) + ".tar.gz"; }),
          "The update download information is invalid." },
        { "colon in the name", withRelease ([] (auto& r) { r.filename = "c:Zunorium.tar.gz"; }),
          "The update download information is invalid." },
        { "wrong extension", withRelease ([] (auto& r) { r.filename = "Zunorium-1.3.0.exe"; }),
          "The update installer does not match this platform." },
        { "extension in upper case", withRelease ([] (auto& r) { r.filename = "Zunorium-1.3.0.TAR.GZ"; }),
          "The update installer does not match this platform." },
    };

    for (const auto& c : cases)
    {
        // A new object for each case, so a version left by an earlier success cannot hide a
        // failure.
        Release release;
        const auto result = verifyEnvelope (c.envelope, configuration, now, release);
        // A pass is compared as an empty text, which lets one column hold both outcomes.
        EXPECT_EQ (result.failed() ? result.getErrorMessage() : juce::String(), c.failure) << c.label;
        EXPECT_EQ (release.version.isNotEmpty(), c.failure.isEmpty()) << c.label; // filled only on success
    }

    Release release;
    ASSERT_TRUE (verifyEnvelope (valid, configuration, now, release).wasOk());
    EXPECT_EQ (release.version, "1.3.0");
    EXPECT_EQ (release.url, good.url);
    EXPECT_EQ (release.sha256, good.sha256);
    EXPECT_EQ (release.filename, good.filename);
    EXPECT_EQ (release.notes, good.notes);
    EXPECT_EQ (release.requirements, good.requirements);
    EXPECT_EQ (release.publishedAt, good.publishedAt);

    // A build without deployment values trusts no envelope at all.
    auto unconfigured = defaultConfiguration();
    // With no public key, no key id can match, so even the valid envelope stops at the publisher
    // check.
    EXPECT_TRUE (unconfigured.manifestUrl.isEmpty());
    EXPECT_TRUE (unconfigured.publicKeys.empty());
    EXPECT_EQ (unconfigured.installedVersion, "1.2.0");
    EXPECT_EQ (unconfigured.platform, "linux");
    EXPECT_EQ (verifyEnvelope (valid, unconfigured, now, release).getErrorMessage(), "Update publisher could not be verified.");
}

TEST (UpdateFeed, VersionsAndAddressesFollowTheirRules)
{
    // A part may have five digits, and a lone zero is fine.
    for (const auto* valid : { "1.2.0", "0.0.0", "99999.1.10" })
        EXPECT_TRUE (isValidVersion (valid)) << valid;

    // Refused here are a wrong number of parts, a leading zero, a letter, a six-digit part, an
    // empty part and a sign.
    for (const auto* invalid : { "1.2", "1.2.0.0", "1.02.0", "1.2a.0", "1.123456.0", "1..0", "", "-1.2.0" })
        EXPECT_FALSE (isValidVersion (invalid)) << invalid;

    // Parts are compared as numbers: 10 is above 9, while as text "1.10.0" would sort before
    // "1.9.9".
    EXPECT_EQ (compareVersions ("1.10.0", "1.9.9"), 1);
    EXPECT_EQ (compareVersions ("1.9.9", "1.10.0"), -1);
    EXPECT_EQ (compareVersions ("2.0.0", "2.0.0"), 0);
    // A version of two parts is not valid, and the comparison then gives 0. A result of 0
    // therefore means equal only when both versions are valid.
    EXPECT_EQ (compareVersions ("2.0", "1.0.0"), 0);

    EXPECT_TRUE (isSafeHttpsUrl ("https://updates.example/path"));
    EXPECT_TRUE (isSafeHttpsUrl ("https://updates.example"));
    EXPECT_FALSE (isSafeHttpsUrl ("http://updates.example/path"));
    // The same host passes with a short path above, so it is the length that is refused.
    EXPECT_FALSE (isSafeHttpsUrl ("https://updates.example/" + juce::String::repeatedString ("a", 4096)));

    juce::MemoryBlock bytes;
    // Four characters carry 24 bits, which is three bytes. With a size of 2 the same text is
    // refused.
    EXPECT_TRUE (decodeBase64Url ("AAEC", 3, bytes));
    EXPECT_EQ (bytes.getSize(), 3u);
    EXPECT_FALSE (decodeBase64Url ("AAEC", 2, bytes));
    EXPECT_FALSE (decodeBase64Url ("", 3, bytes));
    EXPECT_FALSE (decodeBase64Url ("AAE=", 3, bytes));
    // Three characters carry 18 bits and two bytes use 16. F is 5, binary 000101, so the two spare
    // bits are 01 and not zero.
    EXPECT_FALSE (decodeBase64Url ("AAF", 3, bytes)); // bits left over
}
} // namespace
} // namespace zunor::updates
