/*
 * Copies an inventory's files to a new place in two passes. The first writes each target and
 * checks that its source kept the size and time recorded in the inventory; the second hashes
 * source and copy from disk and compares them. The passes share one byte total for progress and
 * one cancel flag, and the first failure or cancellation ends the run with its result.
 */
#include "storage/VerifiedCopy.h"

#include "engine/CancelFlag.h"
#include "platform/FileStatus.h"
#include "storage/HashStream.h"
#include "storage/StorageProgress.h"

#include <vector>

namespace zunor
{
namespace
{
constexpr int copyOutputBufferBytes = 32768;

// The status is taken without following links, so a link put in the file's place fails the type
// check even if it leads to an identical file.
bool changedSince (const Inventory::Entry& entry)
{
    const auto now = platform::statusWithoutFollowing (entry.file);
    return now.type != platform::FileStatus::Type::regular || now.size != entry.size || now.modified != entry.modified;
}

juce::Result copyEntry (const Inventory::Entry& entry,
                        const juce::File& target,
                        std::vector<char>& buffer,
                        const std::atomic<bool>* cancel,
                        const std::function<void (juce::int64)>& copied)
{
    // A dangling link does not count as existing, hence the separate link test. An existing file
    // must be refused because juce::FileOutputStream would append to it.
    if (target.exists() || target.isSymbolicLink() || target.getParentDirectory().createDirectory().failed())
        return juce::Result::fail ("The storage destination changed; original data retained.");

    {
        // The inner block closes both streams before the source's status is compared.
        juce::FileInputStream in (entry.file);
        juce::FileOutputStream out (target, copyOutputBufferBytes);

        if (! in.openedOk() || ! out.openedOk())
            return juce::Result::fail ("Could not copy managed storage; original data retained.");

        for (juce::int64 done = 0; done < entry.size;)
        {
            if (isFlagSet (cancel))
                return storageCancelledResult();

            // The last piece is cut to what remains: a 100-byte buffer and a 250-byte entry give
            // 100, 100 and 50. A source that shrank gives a short read and fails, and bytes past
            // the recorded size are not copied.
            const auto piece = static_cast<int> (juce::jmin<juce::int64> (static_cast<juce::int64> (buffer.size()), entry.size - done));

            if (in.read (buffer.data(), piece) != piece || ! out.write (buffer.data(), static_cast<std::size_t> (piece)))
                return juce::Result::fail ("Managed storage copy failed; previous location retained.");

            done += piece;
            copied (piece);
        }

        // Buffered bytes may meet a full disk only here, so the status is read after the flush.
        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail ("Storage copy could not be flushed; previous location retained.");
    }

    if (changedSince (entry))
        return juce::Result::fail ("Managed storage changed during the copy; previous location retained.");

    return juce::Result::ok();
}
} // namespace

juce::Result copyVerified (const Inventory& inventory,
                           const juce::File& destination,
                           const std::atomic<bool>* cancel,
                           std::function<void (float)> progress)
{
    // At least 1, so an inventory without bytes does not divide by zero.
    const auto total = static_cast<double> (juce::jmax<juce::int64> (1, inventory.totalBytes));

    // One buffer for the whole run, however many gigabytes pass through it.
    std::vector<char> buffer (static_cast<std::size_t> (hashReadBytes));
    juce::int64 copiedBytes = 0;

    for (const auto& entry : inventory.entries)
    {
        // An empty file never enters the piece loop, so the flag is also read between entries.
        if (isFlagSet (cancel))
            return storageCancelledResult();

        const auto copied = copyEntry (entry, destination.getChildFile (entry.relativePath), buffer, cancel, [&] (juce::int64 piece) {
            copiedBytes += piece;
            tellProgress (progress, 0.6 * static_cast<double> (copiedBytes) / total);
        });

        if (copied.failed())
            return copied;
    }

    juce::int64 verifiedBytes = 0;

    for (const auto& entry : inventory.entries)
    {
        juce::String sourceHash, copyHash;

        // Hashing the source reports no progress; otherwise its bytes would be counted on top of
        // the copy's.
        if (const auto hashed = hashFilePrefix (entry.file, entry.size, sourceHash, cancel, {}); hashed.failed())
            return hashed;

        // With 200 bytes in total and 100 verified this reports 0.6 + 0.39 * 0.5 = 0.795.
        const auto copyProgress = [&] (juce::int64 bytes) {
            tellProgress (progress, 0.6 + 0.39 * static_cast<double> (verifiedBytes + bytes) / total);
        };

        const auto copy = destination.getChildFile (entry.relativePath);

        if (const auto hashed = hashFilePrefix (copy, entry.size, copyHash, cancel, progress ? ByteProgress (copyProgress) : ByteProgress {});
            hashed.failed())
            return hashed;

        // The time is compared again because the source may have been rewritten after its copy was
        // made.
        if (sourceHash != copyHash || platform::statusWithoutFollowing (entry.file).modified != entry.modified)
            return juce::Result::fail ("Storage verification failed; previous location retained.");

        verifiedBytes += entry.size;
    }

    // A cancel that arrives during the last comparison still wins over success.
    return isFlagSet (cancel) ? storageCancelledResult() : juce::Result::ok();
}
} // namespace zunor
