/*
 * Computes SHA-256 digests with libsodium, either from memory in one update or from a file in
 * pieces of 1 MiB through a single open descriptor. Both ways end in hexOf, and both return an
 * empty string when libsodium cannot be initialised, so an empty result means there is no digest.
 */
#include "storage/FileSha256.h"

#include "platform/UnlinkedFileRead.h"

#include <sodium.h>

namespace zunor
{
namespace
{
constexpr std::size_t chunkSize = 1 << 20;

// Finishes the state, which must be initialised again before further use. Group size 0 keeps
// spaces out of the digits.
juce::String hexOf (crypto_hash_sha256_state& state)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, sizeof (digest), 0);
}
} // namespace

juce::String sha256Hex (const void* data, std::size_t size)
{
    if (sodium_init() < 0)
        return {};

    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    crypto_hash_sha256_update (&state, static_cast<const unsigned char*> (data), size);
    return hexOf (state);
}

juce::String sha256Hex (const juce::MemoryBlock& bytes)
{
    return sha256Hex (bytes.getData(), bytes.getSize());
}

juce::String sha256OfFile (const juce::File& file)
{
    const auto descriptor = platform::openUnlinked (file);

    if (! descriptor.isOpen() || platform::regularFileSize (descriptor) < 0 || sodium_init() < 0)
        return {};

    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    juce::HeapBlock<unsigned char> chunk (chunkSize);

    for (;;)
    {
        std::size_t total = 0;

        if (! platform::readUpTo (descriptor, chunk.get(), chunkSize, total))
            return {};

        crypto_hash_sha256_update (&state, chunk.get(), total);

        // A short piece marks the end. A file of exactly 1 MiB takes a second round that adds 0
        // bytes.
        if (total < chunkSize)
            return hexOf (state);
    }
}
} // namespace zunor
