/*
 * Decides whether a feed envelope may be acted on and extracts its release. An envelope is JSON
 * that holds a schema, a key id, a Base64 payload and a signature; the payload is JSON itself.
 * verifyEnvelope goes from the outside in: size and syntax, publisher key, signature over the raw
 * payload bytes, and only then the payload's own fields. The predicates before it hold the rules
 * for single fields. Every failure returns before release is written.
 */
#include "storage/UpdateFeed.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "storage/DeploymentSettings.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace zunor::updates
{
namespace
{
// Counted in UTF-8 bytes. A payload of 65,536 bytes takes 87,382 Base64 characters, which leaves
// 43,690 bytes for the rest of the envelope.
constexpr std::size_t envelopeLimit = 131072;
constexpr std::size_t payloadLimit = 65536;
// How far a publication date may lie ahead of the given time: at 1000, a date of 1300 passes and
// 1301 does not.
constexpr juce::int64 clockSlackSeconds = 300;

const juce::String invalidInformation ("Update information is invalid.");
const juce::String unverifiedPublisher ("Update publisher could not be verified.");
const juce::String invalidSignature ("Update signature is invalid.");
const juce::String unverifiedSignature ("Update signature could not be verified.");
const juce::String malformedInformation ("Update information is malformed.");
const juce::String noCompatibleRelease ("No compatible Zunorium update information was found.");
const juce::String invalidPublicationDate ("The update publication date is invalid.");
const juce::String invalidDownload ("The update download information is invalid.");
const juce::String wrongPlatform ("The update installer does not match this platform.");

// The platform key of this build and its installer's extension.
#if JUCE_WINDOWS
constexpr const char* thisPlatform = "windows";
#elif JUCE_MAC
constexpr const char* thisPlatform = "mac";
#else
constexpr const char* thisPlatform = "linux";
#endif

bool isIntegral (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

bool isLowerHexDigest (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

// The name becomes a child of the installer folder, hence no separators or colon.
bool isPlainFileName (const juce::String& name)
{
    return name.length() >= 1 && name.length() <= 200 && ! name.containsAnyOf ("/\\:\r\n\t");
}

// Needs a version that passed isValidVersion: three parts then exist, and the largest, 99999, fits
// an int.
std::array<int, 3> versionParts (const juce::String& version)
{
    juce::StringArray parts;
    parts.addTokens (version, ".", {});
    return { parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue() };
}
} // namespace

Configuration defaultConfiguration()
{
    Configuration configuration;
    const auto host = deployment::updateFeedHost();

    // Without a host the address stays empty, and fetchManifest refuses it because it is not an
    // https URL.
    if (host.isNotEmpty())
        configuration.manifestUrl = "https://" + host + "/updates/stable.json";

    configuration.installedVersion = deployment::installedVersion();
    configuration.platform = thisPlatform;

    if (deployment::updateKeyId().isNotEmpty() && deployment::updatePublicKey().isNotEmpty())
        configuration.publicKeys[deployment::updateKeyId()] = deployment::updatePublicKey();

    return configuration;
}

bool isValidVersion (const juce::String& version)
{
    juce::StringArray parts;
    parts.addTokens (version, ".", {});

    // addTokens drops nothing, so "1..2" and "1.2." keep their empty parts.
    if (parts.size() != 3)
        return false;

    for (const auto& part : parts)
    {
        if (part.isEmpty() || part.length() > 5 || ! part.containsOnly ("0123456789"))
            return false;

        // Refuses "1.02.3" but keeps "0.9.0", so each version has one spelling only.
        if (part.length() > 1 && part.startsWithChar ('0'))
            return false;
    }

    return true;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    if (! isValidVersion (a) || ! isValidVersion (b))
        return 0;

    const auto x = versionParts (a);
    const auto y = versionParts (b);

    // Compares numbers, not text: 1.10.0 is newer than 1.9.0 because 10 > 9 in the second part.
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i])
            return x[i] > y[i] ? 1 : -1;

    return 0;
}

bool isSafeHttpsUrl (const juce::String& url)
{
    if (! url.startsWith ("https://") || url.length() > 4096 || url.containsAnyOf (" \t\r\n\\"))
        return false;

    const auto afterScheme = url.substring (8);
    // The text up to the first slash, or all of it when there is none, so an "@" is refused before
    // the path but allowed within it.
    const auto host = afterScheme.upToFirstOccurrenceOf ("/", false, false);
    return host.isNotEmpty() && ! host.containsChar ('@');
}

bool decodeBase64Url (const juce::String& text, std::size_t limit, juce::MemoryBlock& out)
{
    // The length test is a coarse first bound, as Base64 needs about 4 characters for 3 bytes; the
    // exact bound is the limit given to sodium below. The character test leaves ASCII only, so
    // characters and bytes count the same.
    if (text.isEmpty() || static_cast<std::size_t> (text.length()) > 2 * limit
        || ! text.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"))
        return false;

    if (sodium_init() < 0)
        return false;

    // At least one byte, so that a limit of 0 still gets a buffer.
    juce::MemoryBlock decoded (juce::jmax<std::size_t> (limit, 1));
    std::size_t length = 0;
    const auto* ascii = text.toRawUTF8();

    // With no end pointer, sodium fails unless it consumed the whole text.
    if (sodium_base642bin (static_cast<unsigned char*> (decoded.getData()), limit, ascii, std::strlen (ascii),
                           nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return false;

    decoded.setSize (length);
    out = std::move (decoded);
    return true;
}

juce::String installerExtensionFor (const juce::String& platform)
{
    if (platform == "windows")
        return ".exe";

    if (platform == "mac")
        return ".pkg";

    if (platform == "linux")
        return ".tar.gz";

    return {};
}

juce::Result verifyEnvelope (const juce::String& envelope, const Configuration& configuration,
                             juce::int64 nowSeconds, Release& release)
{
    if (sodium_init() < 0 || envelope.getNumBytesAsUTF8() > envelopeLimit || ! isWellFormedJsonText (envelope))
        return juce::Result::fail (invalidInformation);

    juce::var document;

    if (readJsonText (envelope, document).failed() || document.getDynamicObject() == nullptr)
        return juce::Result::fail (unverifiedPublisher);

    const auto& schema = document["schema"];
    const auto& keyId = document["key_id"];
    const auto key = keyId.isString() ? configuration.publicKeys.find (keyId.toString()) : configuration.publicKeys.end();

    // Accepts both 1 and 1.0. An unknown key id ends here too, so key can be dereferenced below.
    if (! (isIntegral (schema) || schema.isDouble()) || static_cast<double> (schema) != 1.0
        || key == configuration.publicKeys.end())
        return juce::Result::fail (unverifiedPublisher);

    juce::MemoryBlock payload, signature, publicKey;
    const auto& payloadText = document["payload"];
    const auto& signatureText = document["signature"];

    // decodeBase64Url only limits the sizes from above. The equality tests matter because the
    // verification reads exactly 64 signature bytes and 32 key bytes, whatever the blocks hold.
    if (! payloadText.isString() || ! signatureText.isString()
        || ! decodeBase64Url (payloadText.toString(), payloadLimit, payload)
        || ! decodeBase64Url (signatureText.toString(), crypto_sign_BYTES, signature)
        || signature.getSize() != crypto_sign_BYTES
        || ! decodeBase64Url (key->second, crypto_sign_PUBLICKEYBYTES, publicKey)
        || publicKey.getSize() != crypto_sign_PUBLICKEYBYTES)
        return juce::Result::fail (invalidSignature);

    // Includes the closing zero, so a payload of 100 bytes is verified as 23 + 100 = 123 bytes. A
    // signer that leaves out the zero does not match.
    juce::MemoryBlock message (signingContext, sizeof (signingContext));
    message.append (payload.getData(), payload.getSize());

    if (crypto_sign_verify_detached (static_cast<const unsigned char*> (signature.getData()),
                                     static_cast<const unsigned char*> (message.getData()), message.getSize(),
                                     static_cast<const unsigned char*> (publicKey.getData()))
        != 0)
        return juce::Result::fail (unverifiedSignature);

    // The payload is read as text only after its signature has held.
    juce::String text;
    juce::var parsed;

    if (! textOfUtf8Bytes (static_cast<const char*> (payload.getData()), payload.getSize(), text)
        || ! isWellFormedJsonText (text) || readJsonText (text, parsed).failed())
        return juce::Result::fail (malformedInformation);

    // Stays void when the feed has no entry for this platform, which ends below as no compatible
    // release.
    juce::var entry;

    if (auto* downloads = parsed["downloads"].getDynamicObject(); downloads != nullptr && configuration.platform.isNotEmpty())
        entry = downloads->getProperty (configuration.platform);

    const auto isText = [] (const juce::var& value, const char* expected)
    {
        return value.isString() && value.toString() == expected;
    };

    if (parsed.getDynamicObject() == nullptr || ! isText (parsed["product"], "zunorium")
        || ! isText (parsed["channel"], "stable") || ! parsed["version"].isString()
        || ! isValidVersion (parsed["version"].toString()) || entry.getDynamicObject() == nullptr)
        return juce::Result::fail (noCompatibleRelease);

    const auto& publishedAt = parsed["published_at"];

    // Unlike the schema, a date held as a double is refused.
    if (! isIntegral (publishedAt) || static_cast<juce::int64> (publishedAt) <= 0
        || static_cast<juce::int64> (publishedAt) > nowSeconds + clockSlackSeconds)
        return juce::Result::fail (invalidPublicationDate);

    const auto& url = entry["url"];
    const auto& sha256 = entry["sha256"];
    const auto& filename = entry["filename"];
    const auto& notes = parsed["notes"];
    const auto& requirements = entry["requirements"];

    if (! url.isString() || ! isSafeHttpsUrl (url.toString()) || ! sha256.isString()
        || ! isLowerHexDigest (sha256.toString()) || ! filename.isString() || ! isPlainFileName (filename.toString())
        || ! notes.isString() || notes.toString().length() > 6000 || ! requirements.isString()
        || requirements.toString().length() > 300)
        return juce::Result::fail (invalidDownload);

    const auto extension = installerExtensionFor (configuration.platform);

    // Case matters: a name ending in ".EXE" is refused for "windows".
    if (extension.isEmpty() || ! filename.toString().endsWith (extension))
        return juce::Result::fail (wrongPlatform);

    release.version = parsed["version"].toString();
    release.notes = notes.toString();
    release.url = url.toString();
    release.sha256 = sha256.toString();
    release.filename = filename.toString();
    release.requirements = requirements.toString();
    release.publishedAt = static_cast<juce::int64> (publishedAt);
    return juce::Result::ok();
}
} // namespace zunor::updates
