/*
 * Opens files and folders into FileDescriptor objects, then examines and reads them through the
 * descriptor alone, never again by name. Each opening function passes the raw result of the system
 * call to the FileDescriptor constructor, which stores errno for wasMissing() to judge later. The
 * descriptor then goes to regularFileSize for the verdict and to readUpTo for the bytes.
 */
#include "platform/UnlinkedFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zunor::platform
{
namespace
{
// O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
constexpr int unlinkedReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
} // namespace

FileDescriptor::FileDescriptor (int openResult) noexcept
    : descriptor (openResult), openError (openResult < 0 ? errno : 0)
{
}

FileDescriptor::~FileDescriptor()
{
    // A failed open left a negative value here, so there is nothing to close.
    if (descriptor >= 0)
        ::close (descriptor);
}

bool FileDescriptor::wasMissing() const noexcept
{
    return openError == ENOENT || openError == ENOTDIR;
}

FileDescriptor openFolder (const juce::File& folder)
{
    return FileDescriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileDescriptor openUnlinked (const juce::File& file)
{
    return FileDescriptor (::open (file.getFullPathName().toRawUTF8(), unlinkedReadFlags));
}

FileDescriptor openUnlinkedInside (const FileDescriptor& folder, const char* name)
{
    return FileDescriptor (::openat (folder.get(), name, unlinkedReadFlags));
}

FileDescriptor openUnlinkedFolderInside (const FileDescriptor& folder, const char* name)
{
    const auto opened = ::openat (folder.get(), name, unlinkedReadFlags | O_DIRECTORY);

    // A link is answered here as a file is, "not a folder", which would read
    // as missing; a link is refused like a link anywhere else.
    if (opened < 0 && errno == ENOTDIR)
    {
        struct stat info {};
        // fstatat may change errno itself, so the verdict is written last: ELOOP keeps
        // wasMissing() false for a link, ENOTDIR makes it true for a plain file.
        errno = ::fstatat (folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (info.st_mode) ? ELOOP : ENOTDIR;
    }

    return FileDescriptor (opened);
}

juce::int64 regularFileSize (const FileDescriptor& file)
{
    struct stat info {};

    // A failed open ends here too, since fstat refuses a negative descriptor.
    if (::fstat (file.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return -1;

    return static_cast<juce::int64> (info.st_size);
}

bool readUpTo (const FileDescriptor& file, void* destination, std::size_t capacity, std::size_t& total)
{
    auto* const bytes = static_cast<char*> (destination);
    total = 0;

    while (total < capacity)
    {
        // One read may bring less than was asked, so each round continues behind the bytes already
        // there.
        const auto count = ::read (file.get(), bytes + total, capacity - total);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return false;

        if (count == 0)
            break;

        total += static_cast<std::size_t> (count);
    }

    return true;
}
} // namespace zunor::platform
