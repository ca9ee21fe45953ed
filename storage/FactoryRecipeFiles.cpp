/*
 * Reads whole files and tests path types without following a link in the last step. The read
 * judges one open descriptor throughout, while the two path tests describe only the moment of the
 * call.
 */
#include "storage/FactoryRecipeFiles.h"

#include "platform/UnlinkedFileRead.h"

#include <sys/stat.h>
#include <utility>

namespace zunor
{
namespace
{
bool pathHasMode (const juce::File& file, mode_t kind)
{
    if (file == juce::File())
        return false;

    struct stat info {};
    // The mask drops the permission bits, leaving the file type to compare. A path that lstat
    // cannot examine counts as no match.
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

    const auto descriptor = platform::openUnlinked (file);
    const auto size = platform::regularFileSize (descriptor);

    if (size < 0)
        return FactoryFileRead::missingOrLinked;

    if (size < minimumBytes || size > maximumBytes)
        return FactoryFileRead::wrongSize;

    // One byte more than fstat gave is asked for: a file that changed size
    // while it was read is refused rather than half trusted.
    const auto expected = static_cast<std::size_t> (size);
    // For a size of 100, 101 bytes are requested: a total of 100 passes, 101 means the file grew
    // and 60 that it shrank.
    juce::MemoryBlock read (expected + 1);
    std::size_t total = 0;

    if (! platform::readUpTo (descriptor, read.getData(), read.getSize(), total))
        return FactoryFileRead::unreadable;

    if (total != expected)
        return FactoryFileRead::unreadable;

    // Cuts off the spare byte before the caller gets the block.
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
