/*
 * Turns a payload into a sealed container and back, in one fixed layout: 8 bytes of magic, 24 of
 * nonce, the ciphertext, then a 16-byte tag. Both directions start sodium, rebuild the same key
 * from the asset id and pass the id's bytes as additional data, so label and id must match on both
 * sides. Each builds its result in a local block and moves it out at the end, which leaves the
 * caller's block untouched on failure.
 */
#include "storage/TextureContainer.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace zunor
{
namespace
{
constexpr char containerMagic[] = "VQATEX01";
// Leaves out the closing zero of the literal, which is not stored.
constexpr std::size_t magicSize = 8;
constexpr std::size_t nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t headerSize = magicSize + nonceSize;

using TextureKey = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// The key is derived from nothing but the asset id and this public label, so
// anyone can rebuild it: sealing binds an asset to its id and detects damage,
// it keeps nothing secret.
TextureKey keyForAsset (const juce::String& assetId)
{
    // Used as the hash key, without its closing zero. Containers already sealed open only while
    // these bytes stay the same.
    static constexpr char label[] = "Zunorium designed texture key v1";
    static_assert (sizeof (label) - 1 >= crypto_generichash_KEYBYTES_MIN && sizeof (label) - 1 <= crypto_generichash_KEYBYTES_MAX);

    const auto id = assetId.toStdString();
    TextureKey key {};
    crypto_generichash (key.data(), key.size(), reinterpret_cast<const unsigned char*> (id.data()), id.size(),
                        reinterpret_cast<const unsigned char*> (label), sizeof (label) - 1);
    return key;
}

bool sodiumReady() noexcept
{
    return sodium_init() >= 0;
}
} // namespace

juce::Result sealTextureContainer (const juce::MemoryBlock& payload, const juce::String& assetId, juce::MemoryBlock& container)
{
    if (! sodiumReady())
        return juce::Result::fail ("The cryptographic library could not be started.");

    const auto key = keyForAsset (assetId);
    const auto id = assetId.toStdString();

    juce::MemoryBlock sealed (headerSize + payload.getSize() + tagSize);
    auto* out = static_cast<unsigned char*> (sealed.getData());
    std::memcpy (out, containerMagic, magicSize);
    // An asset has the same key each time it is sealed, so a fresh nonce is what keeps two seals
    // from sharing a key and nonce pair.
    randombytes_buf (out + magicSize, nonceSize);

    unsigned long long cipherSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt (out + headerSize, &cipherSize,
                                                static_cast<const unsigned char*> (payload.getData()), payload.getSize(),
                                                reinterpret_cast<const unsigned char*> (id.data()), id.size(),
                                                nullptr, out + magicSize, key.data());

    container = std::move (sealed);
    return juce::Result::ok();
}

juce::Result openTextureContainer (const juce::MemoryBlock& container, const juce::String& assetId, juce::MemoryBlock& payload)
{
    const auto* in = static_cast<const unsigned char*> (container.getData());

    // The size test comes first so that memcmp stays within the block.
    if (container.getSize() < magicSize || std::memcmp (in, containerMagic, magicSize) != 0 || ! sodiumReady())
        return juce::Result::fail ("Unsupported protected texture.");

    const auto integrityFailure = juce::Result::fail ("Texture integrity check failed. Previous sound kept.");

    // At least 32 + 16 = 48 bytes, the size of a sealed empty payload. A 40-byte container would
    // make cipherSize 8, and 8 - 16 below would wrap to a huge unsigned size.
    if (container.getSize() < headerSize + tagSize)
        return integrityFailure;

    const auto key = keyForAsset (assetId);
    const auto id = assetId.toStdString();
    const auto cipherSize = container.getSize() - headerSize;

    // A 1,048-byte container has 1,016 bytes of ciphertext and tag, hence 1,000 of payload.
    juce::MemoryBlock opened (cipherSize - tagSize);
    unsigned long long openedSize = 0;

    if (crypto_aead_xchacha20poly1305_ietf_decrypt (static_cast<unsigned char*> (opened.getData()), &openedSize, nullptr,
                                                    in + headerSize, cipherSize,
                                                    reinterpret_cast<const unsigned char*> (id.data()), id.size(),
                                                    in + magicSize, key.data())
        != 0)
        return integrityFailure;

    payload = std::move (opened);
    return juce::Result::ok();
}
} // namespace zunor
