#include "storage/FactoryRecipeFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zunor
{
namespace
{
class Descriptor
{
public:
    explicit Descriptor (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}
    ~Descriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int get() const noexcept { return descriptor; }

private:
    int descriptor;
};

bool pathHasMode (const juce::File& file, mode_t kind)
{
    if (file == juce::File())
        return false;

    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}
} // namespace

FactoryFileRead readUnlinkedFile (const juce::File& file,
                                  juce::int64 minimumBytes,
                                  juce::int64 maximumBytes,
                                  juce::MemoryBlock& bytes)
{
    if (file == juce::File())
        return FactoryFileRead::missingOrLinked;

    // O_NONBLOCK keeps a pipe put in the file's place from stalling the open.
    const Descriptor descriptor (::open (file.getFullPathName().toRawUTF8(),
                                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};

    if (descriptor.get() < 0 || ::fstat (descriptor.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return FactoryFileRead::missingOrLinked;

    if (info.st_size < minimumBytes || info.st_size > maximumBytes)
        return FactoryFileRead::wrongSize;

    // One byte more than fstat gave is asked for: a file that changed size
    // while it was read is refused rather than half trusted.
    const auto expected = static_cast<std::size_t> (info.st_size);
    juce::MemoryBlock read (expected + 1);
    std::size_t total = 0;

    while (total < read.getSize())
    {
        const auto count = ::read (descriptor.get(), static_cast<char*> (read.getData()) + total, read.getSize() - total);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return FactoryFileRead::unreadable;

        if (count == 0)
            break;

        total += static_cast<std::size_t> (count);
    }

    if (total != expected)
        return FactoryFileRead::unreadable;

    read.setSize (total);
    bytes = std::move (read);
    return FactoryFileRead::ok;
}

bool isUnlinkedRegularFile (const juce::File& file)
{
    return pathHasMode (file, S_IFREG);
}

bool isUnlinkedDirectory (const juce::File& folder)
{
    return pathHasMode (folder, S_IFDIR);
}
} // namespace zunor
