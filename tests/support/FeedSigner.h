/*
 * Builds signed update envelopes and the matching configuration for tests. A FeedRelease becomes
 * JSON payload text, whose bytes are signed behind the signing context and wrapped, base64url
 * encoded, in an envelope; configuration() lists the public key under the same key id that
 * envelopes carry. Fields are public, so a test can change one between these steps to make the two
 * sides disagree.
 */
#pragma once

#include "storage/UpdateFeed.h"

#include <juce_core/juce_core.h>

#include <sodium.h>

#include <algorithm>
#include <iterator>

// The update feed's signer as the tests play it: a key pair made for the
// run, payloads built from a few fields and envelopes signed over the shared
// signing context.
namespace zunor::test
{
inline juce::String base64Url (const void* data, std::size_t size)
{
    // The length includes a closing zero: 32 bytes give 43 characters and so 44 here. Building the
    // result from c_str() drops that zero again.
    std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64 (text.data(), text.size(), static_cast<const unsigned char*> (data), size,
                       sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return juce::String (text.c_str());
}

inline juce::String base64Url (const juce::String& text)
{
    return base64Url (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The defaults describe a release that is newer than the 1.2.0 configuration() reports as
// installed, and for the same platform.
struct FeedRelease
{
    juce::String version { "1.3.0" };
    juce::int64 publishedAt = 1700000000;
    juce::String url { "https://updates.example/Zunorium-1.3.0-linux.tar.gz" };
    // Gives 64 hexadecimal digits, the length of a SHA-256 digest.
    juce::String sha256 { juce::String::repeatedString ("ab", 32) };
    juce::String filename { "Zunorium-1.3.0-linux.tar.gz" };
    juce::String notes { "Faster renders." };
    juce::String requirements { "Debian 12" };
    juce::String platform { "linux" };
};

inline juce::String payloadFor (const FeedRelease& release)
{
    // Reference counted: the var made from it further down takes over ownership, so nothing
    // deletes it by hand.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("url", release.url);
    entry->setProperty ("sha256", release.sha256);
    entry->setProperty ("filename", release.filename);
    entry->setProperty ("requirements", release.requirements);

    auto* downloads = new juce::DynamicObject();
    // The platform is the key of the entry, so changing it in the release leaves no download under
    // linux.
    downloads->setProperty (release.platform, juce::var (entry));

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("product", "zunorium");
    payload->setProperty ("channel", "stable");
    payload->setProperty ("version", release.version);
    payload->setProperty ("published_at", release.publishedAt);
    payload->setProperty ("notes", release.notes);
    payload->setProperty ("downloads", juce::var (downloads));
    // Written on one line. The signature covers exactly this text, so it must not be formatted
    // again before signing.
    return juce::JSON::toString (juce::var (payload), true);
}

struct FeedSigner
{
    juce::String keyId { "test-key-0000000000001" };
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES] {};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES] {};

    // A key pair of its own for the run.
    FeedSigner()
    {
        // Has to run before the library's other calls; calling it again in a later signer does no
        // harm.
        [[maybe_unused]] const auto ready = sodium_init();
        crypto_sign_keypair (publicKey, secretKey);
    }

    // The same key pair every time, for inputs kept across runs.
    explicit FeedSigner (unsigned char seedByte)
    {
        [[maybe_unused]] const auto ready = sodium_init();
        unsigned char seed[crypto_sign_SEEDBYTES];
        // Every seed byte gets the same value, so two signers made with 7 hold equal keys and
        // accept each other's envelopes.
        std::fill (std::begin (seed), std::end (seed), seedByte);
        crypto_sign_seed_keypair (publicKey, secretKey, seed);
    }

    // A configuration that trusts this signer, for the given feed address.
    updates::Configuration configuration (const juce::String& manifestUrl = {}) const
    {
        updates::Configuration c;
        c.manifestUrl = manifestUrl;
        c.installedVersion = "1.2.0";
        c.platform = "linux";
        c.publicKeys[keyId] = base64Url (publicKey, sizeof (publicKey));
        return c;
    }

    juce::MemoryBlock signatureOf (const juce::MemoryBlock& payload) const
    {
        // The context goes in front of the payload, so a signature over the payload alone does not
        // match.
        juce::MemoryBlock message (updates::signingContext, sizeof (updates::signingContext));
        message.append (payload.getData(), payload.getSize());
        // A detached signature has a fixed size, so the buffer is allocated in full and no length
        // is asked for.
        juce::MemoryBlock signature (crypto_sign_BYTES);
        crypto_sign_detached (static_cast<unsigned char*> (signature.getData()), nullptr,
                              static_cast<const unsigned char*> (message.getData()), message.getSize(), secretKey);
        return signature;
    }

    // An envelope of the payload text, signed, with fields replaceable for
    // the cases that need a broken one.
    juce::String envelope (const juce::String& payloadText) const
    {
        // The same bytes are signed and then encoded, without a terminating zero, so what a reader
        // decodes is exactly what was signed.
        const juce::MemoryBlock payload (payloadText.toRawUTF8(), payloadText.getNumBytesAsUTF8());
        const auto signature = signatureOf (payload);
        auto* object = new juce::DynamicObject();
        object->setProperty ("schema", 1);
        object->setProperty ("key_id", keyId);
        object->setProperty ("payload", base64Url (payload.getData(), payload.getSize()));
        object->setProperty ("signature", base64Url (signature.getData(), signature.getSize()));
        return juce::JSON::toString (juce::var (object), true);
    }

    juce::String envelope (const FeedRelease& release) const { return envelope (payloadFor (release)); }
};
} // namespace zunor::test
