#include "platform/RegularFileStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zunor::platform
{
namespace
{
bool isSomethingElse (const juce::File& file) noexcept
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode);
}
} // namespace

RegularFileOpen openRegularFile (const juce::File& file, RegularFile& opened)
{
    // Looked at first so that a device is never opened at all; a socket,
    // which no open() accepts, is told apart from a missing file here too.
    if (isSomethingElse (file))
        return RegularFileOpen::notRegular;

    // O_NONBLOCK: a pipe swapped in after the look would otherwise wait for
    // a writer. It changes nothing for a regular file.
    auto descriptor = std::make_shared<FileDescriptor> (
        ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));

    if (! descriptor->isOpen())
        return isSomethingElse (file) ? RegularFileOpen::notRegular : RegularFileOpen::notOpened;

    const auto size = regularFileSize (*descriptor);

    if (size < 0)
        return RegularFileOpen::notRegular;

    opened = { std::move (descriptor), size };
    return RegularFileOpen::opened;
}

RegularFileStream::RegularFileStream (RegularFile fileToRead) noexcept
    : file (std::move (fileToRead))
{
}

int RegularFileStream::read (void* destination, int maximumBytes)
{
    auto* const bytes = static_cast<char*> (destination);
    const auto wanted = std::min (static_cast<juce::int64> (std::max (maximumBytes, 0)), file.size - position);
    juce::int64 total = 0;

    while (total < wanted)
    {
        const auto count = ::pread (file.descriptor->get(), bytes + total, static_cast<std::size_t> (wanted - total),
                                    static_cast<off_t> (position + total));

        if (count < 0 && errno == EINTR)
            continue;

        // A read error or a file cut short meanwhile ends the stream here,
        // so that no reader waits for bytes that will not come.
        if (count <= 0)
        {
            file.size = position + total;
            break;
        }

        total += count;
    }

    position += total;
    return static_cast<int> (total);
}

bool RegularFileStream::setPosition (juce::int64 newPosition)
{
    position = std::clamp (newPosition, juce::int64 { 0 }, file.size);
    return true;
}
} // namespace zunor::platform
