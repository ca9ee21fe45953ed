#pragma once

#include "platform/UnlinkedFileRead.h"

#include <juce_core/juce_core.h>

#include <memory>

// Reading a file a user named (chose, dropped or typed) only when it is a
// regular file. A pipe, device, socket or folder in its place is refused at
// once instead of blocking the reader in open() or feeding it endless bytes;
// the verdict is taken on the opened descriptor, so a file swapped in after a
// check is never read. Links are followed: a user's own link to a recording
// is a recording. Any thread.
namespace zunor::platform
{
enum class RegularFileOpen
{
    opened,
    notOpened,  // missing, or refused by the system
    notRegular, // something other than a regular file is there
};

// An opened regular file, shared by every stream read from it.
struct RegularFile
{
    std::shared_ptr<const FileDescriptor> descriptor;
    juce::int64 size = 0;
};

// `opened` is set only when the answer is RegularFileOpen::opened.
RegularFileOpen openRegularFile (const juce::File& file, RegularFile& opened);

// Reads an opened regular file by position: any number of these may share
// one file, each from its own position. The length is the size at the open.
class RegularFileStream final : public juce::InputStream
{
public:
    explicit RegularFileStream (RegularFile file) noexcept;

    juce::int64 getTotalLength() override { return file.size; }
    bool isExhausted() override { return position >= file.size; }
    int read (void* destination, int maximumBytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    RegularFile file;
    juce::int64 position = 0;
};
} // namespace zunor::platform
