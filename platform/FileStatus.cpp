/*
 * Looks up what a path is with a single lstat, and reports the free room on a volume. The room
 * comes from the volume itself unless a process-wide substitute query, shared by all threads
 * behind one mutex, has been installed.
 */
#include "platform/FileStatus.h"

#include <mutex>
#include <sys/stat.h>

namespace zunor::platform
{
namespace
{
struct FreeSpaceOverride
{
    std::mutex mutex;
    FreeSpaceQuery query;
};

FreeSpaceOverride& freeSpaceOverride()
{
    static FreeSpaceOverride instance;
    return instance;
}
} // namespace

FileStatus statusWithoutFollowing (const juce::File& file)
{
    FileStatus status;
    struct stat info {};

    // A failed lstat, whatever its cause, leaves the defaults: type missing, size 0.
    if (file == juce::File() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return status;

    if (S_ISREG (info.st_mode))
        status.type = FileStatus::Type::regular;
    else if (S_ISDIR (info.st_mode))
        status.type = FileStatus::Type::directory;
    else if (S_ISLNK (info.st_mode))
        status.type = FileStatus::Type::link;
    else
        status.type = FileStatus::Type::other;

    status.size = static_cast<juce::int64> (info.st_size);
    // Milliseconds, rounded down: 12 s and 345678901 ns give 12000 + 345 = 12345.
    status.modified = juce::Time (static_cast<juce::int64> (info.st_mtim.tv_sec) * 1000
                                  + static_cast<juce::int64> (info.st_mtim.tv_nsec / 1000000));
    return status;
}

juce::int64 freeBytesOnVolume (const juce::File& folder)
{
    // Copied under the lock but called after its release, so a slow query blocks nobody and may
    // itself call replaceFreeSpaceQuery.
    FreeSpaceQuery query;

    {
        auto& state = freeSpaceOverride();
        const std::lock_guard lock (state.mutex);
        query = state.query;
    }

    return query ? query (folder) : folder.getBytesFreeOnVolume();
}

FreeSpaceQuery replaceFreeSpaceQuery (FreeSpaceQuery query)
{
    auto& state = freeSpaceOverride();
    const std::lock_guard lock (state.mutex);
    std::swap (state.query, query);
    return query;
}
} // namespace zunor::platform
