/*
 * Hashes a file prefix through a buffered stream that watches a cancel flag and reports its
 * position. hashFilePrefix opens the file, wraps it in a HashStream and lets sha256OfStream pull
 * blocks until the length is reached or a read gives nothing. The digest loop knows nothing of
 * cancellation, so hashFilePrefix looks at the flag again before it judges the byte count.
 */
#include "storage/HashStream.h"

#include "engine/CancelFlag.h"
#include "storage/StorageManager.h"

#include <sodium.h>

#include <vector>

namespace zunor
{
// The buffered stream takes over the released pointer and deletes it. The cancel flag is only
// pointed to, so it must outlive this object.
HashStream::HashStream (std::unique_ptr<juce::InputStream> opened, const std::atomic<bool>* cancelFlag, ByteProgress progressToUse)
    : source (opened.release(), hashReadBytes, true), cancel (cancelFlag), progress (std::move (progressToUse))
{
}

HashStream::~HashStream() = default;

juce::int64 HashStream::getTotalLength()
{
    return source.getTotalLength();
}

bool HashStream::isExhausted()
{
    return isFlagSet (cancel) || source.isExhausted();
}

int HashStream::read (void* destination, int wanted)
{
    if (isFlagSet (cancel))
        return 0;

    // The cap brings the caller back to the flag test after at most 64 KiB, and a larger request
    // gets a short read.
    const auto got = source.read (destination, juce::jmin (wanted, hashReadBytes));

    if (progress)
    {
        const auto position = source.getPosition();

        // With reads of 1,000 bytes the first report comes at 66,000, the first position at least
        // 65,536 past 0.
        if (got <= 0 || position - lastReported >= hashReadBytes || source.isExhausted())
        {
            lastReported = position;
            progress (position);
        }
    }

    return got;
}

juce::int64 HashStream::getPosition()
{
    return source.getPosition();
}

bool HashStream::setPosition (juce::int64 newPosition)
{
    return source.setPosition (newPosition);
}

StreamDigest sha256OfStream (juce::InputStream& stream, juce::int64 length)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);

    std::vector<unsigned char> block (static_cast<std::size_t> (hashReadBytes));
    StreamDigest digest;

    while (digest.bytesRead < length)
    {
        // The minimum is taken in 64 bits before narrowing to int. A length of 100,000 is read as
        // 65,536 and then 34,464 bytes.
        const auto wanted = static_cast<int> (juce::jmin<juce::int64> (hashReadBytes, length - digest.bytesRead));
        const auto got = stream.read (block.data(), wanted);

        if (got <= 0)
            break;

        crypto_hash_sha256_update (&state, block.data(), static_cast<unsigned long long> (got));
        digest.bytesRead += got;
    }

    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, hash);

    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex (text, sizeof (text), hash, sizeof (hash));
    digest.hex = juce::String (text);
    return digest;
}

juce::Result hashFilePrefix (const juce::File& file,
                             juce::int64 length,
                             juce::String& hex,
                             const std::atomic<bool>* cancel,
                             ByteProgress progress)
{
    auto opened = std::make_unique<juce::FileInputStream> (file);

    if (! opened->openedOk())
        return juce::Result::fail ("Managed file became unreadable during verification.");

    HashStream stream (std::move (opened), cancel, std::move (progress));
    const auto digest = sha256OfStream (stream, length);

    // Must come before the length test: a cancelled read leaves too few bytes, which would
    // otherwise be reported as a changed file.
    if (isFlagSet (cancel))
        return storageCancelledResult();

    // The size is asked again because a file can be cut short after its bytes were read. The
    // caller's hex is left alone on every failure.
    if (digest.bytesRead != length || file.getSize() < length)
        return juce::Result::fail ("Managed file changed during verification; original location retained.");

    hex = digest.hex;
    return juce::Result::ok();
}
} // namespace zunor
