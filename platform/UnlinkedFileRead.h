#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Reading files that must not be redirected: a file is opened without
// following a link in its last step and without waiting on a pipe put in its
// place, then judged through the descriptor, so nothing swapped in between a
// check and the read is trusted. Any thread.
namespace zunor::platform
{
// Owns a descriptor, closed when this goes, and keeps the errno of the open
// that made it before anything else can change it.
class FileDescriptor
{
public:
    // `openResult` is what the open answered; build this right after it.
    explicit FileDescriptor (int openResult) noexcept;
    ~FileDescriptor();

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    int get() const noexcept { return descriptor; }

    // Whether the open failed because nothing of the kind is there: the name
    // is absent, or it or something on the way to it is a file where a folder
    // is needed. A link, a refused permission or any other failure is not
    // "missing".
    bool wasMissing() const noexcept;

private:
    int descriptor;
    int openError;
};

// The folder itself, which may be reached through links (a data folder
// moved elsewhere and linked back); what is opened inside it is held to the
// unlinked rule.
FileDescriptor openFolder (const juce::File& folder);

// The file at `file`, for reading, not followed when its last step is a link.
FileDescriptor openUnlinked (const juce::File& file);

// The entry `name` of the open `folder`, for reading, not followed when it is
// a link; the second is refused unless it is a folder.
FileDescriptor openUnlinkedInside (const FileDescriptor& folder, const char* name);
FileDescriptor openUnlinkedFolderInside (const FileDescriptor& folder, const char* name);

// The size of the regular file behind `file`, or -1 when it is anything else
// (a folder, a pipe, a device) or cannot be examined.
juce::int64 regularFileSize (const FileDescriptor& file);

// Reads up to `capacity` bytes into `destination`, stopping early only at the
// end of the file; `total` is how many arrived. False on a read error. Asking
// one byte more than the size expected catches a file that grew meanwhile.
bool readUpTo (const FileDescriptor& file, void* destination, std::size_t capacity, std::size_t& total);
} // namespace zunor::platform
