/*
 * Saves a finished render to a checksummed cache file and loads it back. Writing goes to a
 * temporary file beside the target: header, twelve buffers, then the digest of those bytes, and
 * only a complete file replaces the old one. Reading goes the other way: it checks the digest
 * first, then parses into a local RenderResult that reaches the caller only if every check passes.
 * Both directions rely on the same limits and on buffersOf for the order of the buffers, so a
 * change to either affects writer and reader together. The writer holds the storage lock; the
 * reader takes none and instead compares the file's size and time before and after.
 */
#include "storage/StorageManager.h"

#include "engine/CancelFlag.h"
#include "engine/RenderResult.h"
#include "platform/FileStatus.h"
#include "platform/NamedLock.h"
#include "storage/HashStream.h"
#include "storage/StorageProgress.h"

#include <cmath>
#include <cstring>
#include <vector>

// The processed-preview cache file, all numbers little-endian:
//   0  "VQCACHE1"            8  format version (int32, 1)
//   12 sample rate (double)  20 duration (double)   28 tail (double)
//   36 playback gain (float) 40 source seed (int32) 44 buffer count (int32, 12)
//   48 twelve buffers (mix, eight layer stems, three returns), each a channel
//      count and a sample count (int32) and the samples channel by channel
//   the SHA-256 of everything before it as 64 lower-case hexadecimal digits.
namespace zunor
{
namespace
{
constexpr char cacheMagic[] = "VQCACHE1";
// Leaves out the terminating zero of the array above, which is not part of the file.
constexpr int magicBytes = 8;
// The sum of the fields listed above: 8 + 4 + 8 + 8 + 8 + 4 + 4 + 4.
constexpr int headerBytes = 48;
constexpr int bufferCount = 12;
constexpr int dimensionBytes = 8;
constexpr int digestBytes = 64;
constexpr juce::int64 largestCacheFile = 268435456; // 256 MiB
// A full block is 4096 × 4 = 16384 bytes. It is also the step at which cancellation is checked and
// progress reported.
constexpr int blockSamples = 4096;
constexpr int stagingBufferBytes = 32768;
constexpr int longestCacheName = 80;
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 192000.0;
constexpr double longestSeconds = 120.0;
// Equals the longest duration plus the longest tail, 120 seconds each. At 48000 Hz that allows
// 11520000 frames.
constexpr double mixSecondsLimit = 240.0;

const char* const invalidName = "Use a cache name containing only letters, digits, dash or underscore.";

// The twelve buffers in file order; const or not as the render is.
template <typename Render>
auto buffersOf (Render& render)
{
    // The pointers refer into `render`, so it must stay alive and in place while they are used.
    // The count has to match 1 mix, 8 layers and 3 returns: further stems would be written past
    // the end of the array. Returns land at 9, 10 and 11.
    std::array<decltype (&render.mix), bufferCount> buffers {};
    buffers[0] = &render.mix;

    for (std::size_t i = 0; i < render.layers.size(); ++i)
        buffers[1 + i] = &render.layers[i];

    for (std::size_t i = 0; i < render.returns.size(); ++i)
        buffers[1 + render.layers.size() + i] = &render.returns[i];

    return buffers;
}

bool isEmptyBuffer (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0;
}

// Upper-case digits are refused as well.
bool isLowerHex (const char* text, int count)
{
    for (int i = 0; i < count; ++i)
        if (! ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;

    return true;
}

// A regular, unlinked file of 8 bytes to the size limit that starts with the
// magic: the only kind of file a cache write may replace.
bool isRenderCacheFile (const juce::File& file)
{
    // The status is that of the path itself, so a symbolic link is not regular and is refused,
    // even when it leads to a real cache file.
    const auto status = platform::statusWithoutFollowing (file);

    if (status.type != platform::FileStatus::Type::regular || status.size < magicBytes || status.size > largestCacheFile)
        return false;

    juce::FileInputStream in (file);
    char magic[magicBytes] {};
    return in.openedOk() && in.read (magic, magicBytes) == magicBytes && std::memcmp (magic, cacheMagic, magicBytes) == 0;
}

// Copies the bit pattern instead of converting the number: 1.0f gives 0x3F800000, stored in the
// file as 00 00 80 3F.
juce::uint32 bitsOf (float value) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatOf (juce::uint32 bits) noexcept
{
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// Writes one buffer's samples a block at a time through `block`.
juce::Result writeSamples (juce::OutputStream& out,
                           const juce::AudioBuffer<float>& buffer,
                           std::vector<juce::uint32>& block,
                           juce::int64& written,
                           juce::int64 total,
                           const std::atomic<bool>* cancel,
                           const std::function<void (float)>& progress)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int start = 0; start < buffer.getNumSamples(); start += blockSamples)
        {
            // Checked once per block, so a cancel takes effect within 4096 samples of one channel.
            if (isFlagSet (cancel))
                return storageCancelledResult();

            // The last block of a channel may be short: 10000 samples are written as 4096, 4096
            // and 1808.
            const auto count = juce::jmin (blockSamples, buffer.getNumSamples() - start);

            for (int i = 0; i < count; ++i)
            {
                // The reader refuses NaN and infinity, so a file holding one could not be loaded
                // again. Only the staging file has been touched at this point.
                if (! std::isfinite (samples[start + i]))
                    return juce::Result::fail ("Processed audio contains a non-finite sample; previous cache retained.");

                block[static_cast<std::size_t> (i)] = juce::ByteOrder::swapIfBigEndian (bitsOf (samples[start + i]));
            }

            if (! out.write (block.data(), static_cast<std::size_t> (count) * sizeof (juce::uint32)))
                return juce::Result::fail ("Could not write processed cache audio.");

            // Counts from the start of the file, header and dimensions included, so that it can be
            // compared with `total`. Audio takes the first 0.8 of the progress range.
            written += static_cast<juce::int64> (count) * 4;
            tellProgress (progress, 0.8 * static_cast<double> (written) / static_cast<double> (total));
        }
    }

    return juce::Result::ok();
}
} // namespace

juce::Result StorageManager::writeRenderCache (const juce::String& name,
                                               const RenderResult& render,
                                               const std::atomic<bool>* cancel,
                                               std::function<void (float)> progress)
{
    std::unique_ptr<platform::NamedLock> lock;

    // The lock is a local, held until the method returns; it covers the checks, the staging and
    // the replacement.
    if (const auto locked = takeStorageLock (lock); locked.failed())
        return locked;

    // Comes before `cacheEnabled`, `loadError` and `roots` are looked at, so that they are read
    // after the load and under the lock.
    if (const auto loaded = loadLocations(); loaded.failed())
        return loaded;

    if (! cacheEnabled)
        return juce::Result::fail ("Processed preview cache is disabled; the successful in-memory render remains available.");

    const auto trimmed = name.trim();
    // The filtered name serves only for comparison: anything it changes is refused, not silently
    // renamed. "my mix" would become "mymix" and is rejected, as is a name of 81 characters cut to
    // 80. Spaces around the name are simply dropped.
    const auto kept = trimmed.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
                          .substring (0, longestCacheName);

    if (kept.isEmpty() || kept != trimmed)
        return juce::Result::fail (invalidName);

    const auto rate = render.sampleRate;
    const auto duration = render.lengthSeconds;
    const auto tail = render.tailSeconds;

    // The finite tests are needed beside the range tests, because every comparison with NaN is
    // false and NaN would pass as being inside the range.
    if (! render.succeeded() || ! std::isfinite (rate) || rate < lowestRate || rate > highestRate || ! std::isfinite (duration)
        || duration <= 0.0 || duration > longestSeconds || ! std::isfinite (tail) || tail < 0.0 || tail > longestSeconds
        || ! std::isfinite (render.outputGain))
        return juce::Result::fail ("Only successful bounded processed renders can be cached.");

    const auto frames = render.mix.getNumSamples();

    if (render.mix.getNumChannels() != 2 || frames < 1 || static_cast<double> (frames) > rate * mixSecondsLimit)
        return juce::Result::fail ("Processed render dimensions are invalid.");

    const auto buffers = buffersOf (render);
    juce::int64 samples = 0;

    // Empty buffers add nothing to the sample count; the others must be stereo and as long as the
    // mix, because the reader accepts no other shape.
    for (const auto* buffer : buffers)
    {
        if (isEmptyBuffer (*buffer))
            continue;

        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != frames)
            return juce::Result::fail ("Processed stems must be empty or aligned stereo buffers.");

        samples += 2 * static_cast<juce::int64> (frames);
    }

    // The exact size of the finished file, used for the size limit, the free space, the progress
    // and the last check before the swap. One second of mix at 48000 Hz with no stems gives 48 +
    // 96 + 4 × 96000 + 64 = 384208 bytes.
    const auto total = headerBytes + bufferCount * dimensionBytes + 4 * samples + digestBytes;

    // With all twelve buffers filled at 48000 Hz a second takes 4608000 bytes, so about 58 seconds
    // fit.
    if (total > largestCacheFile)
        return juce::Result::fail ("Processed preview exceeds the 256 MB per-file cache limit; in-memory render retained.");

    if (loadError.isNotEmpty())
        return juce::Result::fail (loadError);

    const auto& folder = roots[renderCache].root;

    if (const auto owned = verifyOwnerMarker (renderCache, roots[renderCache]); owned.failed())
        return owned;

    if (! folder.hasWriteAccess())
        return juce::Result::fail ("Managed storage is read-only.");

    // Asked before the staging file is made, for the whole file and with the reserve passed along.
    if (const auto room = checkFreeSpace (folder, total, storageSafetyReserve); room.failed())
        return room;

    const auto target = folder.getChildFile (kept + ".vqcache");

    // A link whose target is gone does not count as existing, so links are tested separately.
    // isRenderCacheFile then turns any link down.
    if ((target.exists() || target.isSymbolicLink()) && ! isRenderCacheFile (target))
        return juce::Result::fail ("Existing non-cache data will not be overwritten.");

    // Lies in the target's folder, and its destructor deletes the staging file, so each early
    // return below leaves the old cache in place and no partial file behind.
    const juce::TemporaryFile staging (target, juce::TemporaryFile::useHiddenFile);

    {
        // The inner block closes this stream before the file is hashed and reopened.
        juce::FileOutputStream out (staging.getFile(), stagingBufferBytes);

        if (! out.openedOk())
            return juce::Result::fail ("Could not create processed preview cache staging.");

        // The order and widths must match the reads in readRenderCache. The unsigned seed is
        // stored through a signed int and cast back there: 4294967295 is written as -1 and returns
        // as 4294967295.
        if (! out.write (cacheMagic, magicBytes) || ! out.writeInt (1) || ! out.writeDouble (rate) || ! out.writeDouble (duration)
            || ! out.writeDouble (tail) || ! out.writeFloat (render.outputGain)
            || ! out.writeInt (static_cast<int> (render.settings.seed)) || ! out.writeInt (bufferCount))
            return juce::Result::fail ("Could not write processed preview metadata.");

        std::vector<juce::uint32> block (static_cast<std::size_t> (blockSamples));
        juce::int64 written = headerBytes;

        for (const auto* buffer : buffers)
        {
            const auto empty = isEmptyBuffer (*buffer);

            // An empty buffer still gets its two zeros, because the reader expects dimensions for
            // all twelve.
            if (! out.writeInt (empty ? 0 : 2) || ! out.writeInt (empty ? 0 : frames))
                return juce::Result::fail ("Could not write cache dimensions.");

            written += dimensionBytes;

            if (empty)
                continue;

            if (const auto wrote = writeSamples (out, *buffer, block, written, total, cancel, progress); wrote.failed())
                return wrote;
        }

        // Output is buffered, so a failed write, such as on a full disk, may show only now in the
        // status.
        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail ("Processed preview cache could not be flushed; previous cache retained.");
    }

    // The digest covers everything before itself and is not in the file yet. Hashing moves
    // progress from 0.8 to 0.99.
    const auto hashedLength = total - digestBytes;
    juce::String digest;

    if (const auto hashed = hashFilePrefix (staging.getFile(), hashedLength, digest, cancel, [&] (juce::int64 bytes) {
            tellProgress (progress, 0.8 + 0.19 * static_cast<double> (bytes) / static_cast<double> (hashedLength));
        });
        hashed.failed())
        return hashed;

    {
        juce::FileOutputStream out (staging.getFile());

        // Opening an existing file this way does not truncate it; the position is set explicitly
        // so that the digest follows the hashed bytes.
        if (! out.openedOk() || ! out.setPosition (hashedLength) || ! out.write (digest.toRawUTF8(), digestBytes))
            return juce::Result::fail ("Processed cache checksum could not be written; previous cache retained.");

        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail ("Processed cache checksum could not be flushed.");
    }

    // The last point at which a cancel has an effect; after this the target is replaced.
    if (isFlagSet (cancel))
        return storageCancelledResult();

    // The size is compared first, so a staging file that is too short or too long never replaces a
    // good cache.
    if (staging.getFile().getSize() != total || ! staging.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Processed preview cache could not be committed; previous cache retained.");

    tellProgress (progress, 1.0);
    return juce::Result::ok();
}

juce::Result StorageManager::readRenderCache (const juce::File& file,
                                              RenderResult& render,
                                              const std::atomic<bool>* cancel,
                                              std::function<void (float)> progress) const
{
    const auto& folder = roots[renderCache].root;

    // The file must lie directly in the cache folder, not in a subfolder, and the extension is
    // compared with its case. The magic is checked here too, which is why it is skipped further
    // down.
    if (file.getParentDirectory() != folder || file.getFileExtension() != ".vqcache" || ! isRenderCacheFile (file))
        return juce::Result::fail ("Choose a valid processed preview cache in the configured folder.");

    if (const auto owned = verifyOwnerMarker (renderCache, roots[renderCache]); owned.failed())
        return owned;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return juce::Result::fail ("Processed preview cache is unreadable.");

    // Kept for comparison with the status taken after the last read.
    const auto noted = platform::statusWithoutFollowing (file);
    const auto hashedLength = noted.size - digestBytes;

    // An 8-byte file passes the magic test but gives 8 - 64 = -56 here, so the length is tested
    // before it is used as a position.
    if (hashedLength < headerBytes || ! in.setPosition (hashedLength))
        return juce::Result::fail ("Processed cache checksum is missing.");

    char stored[digestBytes] {};

    if (in.read (stored, digestBytes) != digestBytes)
        return juce::Result::fail ("Processed cache checksum is truncated.");

    if (! isLowerHex (stored, digestBytes))
        return juce::Result::fail ("Processed cache checksum is invalid.");

    juce::String digest;

    // The whole content is hashed before any field is parsed; this takes the first quarter of the
    // progress.
    if (const auto hashed = hashFilePrefix (file, hashedLength, digest, cancel, [&] (juce::int64 bytes) {
            tellProgress (progress, 0.25 * static_cast<double> (bytes) / static_cast<double> (hashedLength));
        });
        hashed.failed())
        return hashed;

    // A match shows only that the bytes agree with their own checksum, so metadata and dimensions
    // are still checked below.
    if (digest != juce::String (stored, static_cast<std::size_t> (digestBytes)))
        return juce::Result::fail ("Processed cache integrity check failed; current sound retained.");

    in.setPosition (magicBytes);

    if (in.readInt() != 1)
        return juce::Result::fail ("Unsupported processed preview cache format.");

    // Filled in place of the caller's `render`, which is assigned only at the end and so survives
    // any failure.
    RenderResult read;
    read.sampleRate = in.readDouble();
    read.lengthSeconds = in.readDouble();
    read.tailSeconds = in.readDouble();
    read.outputGain = in.readFloat();
    const auto seed = in.readInt();
    const auto count = in.readInt();

    if (count != bufferCount || ! std::isfinite (read.sampleRate) || read.sampleRate < lowestRate || read.sampleRate > highestRate
        || ! std::isfinite (read.lengthSeconds) || read.lengthSeconds <= 0.0 || read.lengthSeconds > longestSeconds
        || ! std::isfinite (read.tailSeconds) || read.tailSeconds < 0.0 || read.tailSeconds > longestSeconds
        || ! std::isfinite (read.outputGain))
        return juce::Result::fail ("Processed cache metadata is invalid; current sound retained.");

    const char* const badDimensions = "Processed cache audio dimensions are invalid; current sound retained.";
    // Points into `read`, so filling these buffers fills the result; `read` must not be moved
    // before the loop is done.
    const auto buffers = buffersOf (read);

    std::vector<juce::uint32> block (static_cast<std::size_t> (blockSamples));
    const auto longestMix = read.sampleRate * mixSecondsLimit;
    int mixFrames = 0;

    for (std::size_t index = 0; index < buffers.size(); ++index)
    {
        if (isFlagSet (cancel))
            return storageCancelledResult();

        // The eight bytes of dimensions and the 64 of the digest must still fit, so the two reads
        // below cannot run past the end.
        if (in.getPosition() + dimensionBytes + digestBytes > noted.size)
            return juce::Result::fail ("Processed cache dimensions are truncated.");

        const auto channels = in.readInt();
        const auto frames = in.readInt();

        // The first buffer must be stereo with at least one frame; each later one must be 0 by 0
        // or match it. After a mix of 48000 frames, 2 by 47999 is refused. The size test comes
        // before setSize, so a count larger than the file can hold never leads to an allocation,
        // and its product is computed in 64 bits.
        if ((channels != 0 && channels != 2) || frames < 0 || static_cast<double> (frames) > longestMix
            || (channels == 0 && frames != 0) || (index == 0 && (channels != 2 || frames < 1))
            || (index > 0 && channels == 2 && frames != mixFrames)
            || in.getPosition() + 4 * static_cast<juce::int64> (channels) * frames > hashedLength)
            return juce::Result::fail (badDimensions);

        if (index == 0)
            mixFrames = frames;

        // The buffer keeps its default empty state.
        if (channels == 0)
            continue;

        auto& buffer = *buffers[index];
        // The new samples are not cleared; the loops below either set each one or fail and drop
        // `read`.
        buffer.setSize (channels, frames);

        for (int channel = 0; channel < channels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int start = 0; start < frames; start += blockSamples)
            {
                if (isFlagSet (cancel))
                    return storageCancelledResult();

                const auto wanted = juce::jmin (blockSamples, frames - start);
                const auto bytes = wanted * static_cast<int> (sizeof (juce::uint32));

                if (in.read (block.data(), bytes) != bytes)
                    return juce::Result::fail ("Processed cache audio is truncated.");

                for (int i = 0; i < wanted; ++i)
                {
                    const auto value = floatOf (juce::ByteOrder::swapIfBigEndian (block[static_cast<std::size_t> (i)]));

                    if (! std::isfinite (value))
                        return juce::Result::fail ("Processed cache audio is non-finite; current sound retained.");

                    samples[start + i] = value;
                }

                // Runs from 0.25 to 0.99, reached when the position arrives at the digest; 1 is
                // kept for success.
                tellProgress (progress, 0.25 + 0.74 * static_cast<double> (in.getPosition()) / static_cast<double> (hashedLength));
            }
        }
    }

    const auto now = platform::statusWithoutFollowing (file);

    // The position must end exactly at the digest, which refuses extra bytes after the last
    // buffer. The size and time catch a file altered between the hashing and the end of reading.
    if (in.getPosition() != hashedLength || now.size != noted.size || now.modified != noted.modified)
        return juce::Result::fail ("Processed cache changed while being read; current sound retained.");

    if (isFlagSet (cancel))
        return storageCancelledResult();

    // Peaks are not stored in the file, so they are worked out again from the samples; empty stems
    // keep their default peak.
    read.visualMixPeak = read.mix.getMagnitude (0, read.mix.getNumSamples());

    for (std::size_t i = 0; i < read.layers.size(); ++i)
        if (read.layers[i].getNumSamples() > 0)
            read.layerPeaks[i] = read.layers[i].getMagnitude (0, read.layers[i].getNumSamples());

    for (std::size_t i = 0; i < read.returns.size(); ++i)
        if (read.returns[i].getNumSamples() > 0)
            read.returnPeaks[i] = read.returns[i].getMagnitude (0, read.returns[i].getNumSamples());

    // Of the render's settings only these three are restored from the file; the others keep their
    // defaults.
    read.settings.sampleRate = read.sampleRate;
    read.settings.duration = read.lengthSeconds;
    read.settings.seed = static_cast<std::uint32_t> (seed);
    render = std::move (read);
    tellProgress (progress, 1.0);
    return juce::Result::ok();
}
} // namespace zunor
