#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// What a path itself is (a link is not followed), with its size and time in
// one look, and how much room its volume has. Any thread.
namespace zunor::platform
{
struct FileStatus
{
    enum class Type
    {
        missing,
        regular,
        directory,
        link,
        other // a pipe, socket or device
    };

    Type type = Type::missing;
    juce::int64 size = 0;
    juce::Time modified;
};

FileStatus statusWithoutFollowing (const juce::File& file);

// Free bytes for this user on the volume holding `folder` or its nearest
// existing parent; 0 when that cannot be told.
juce::int64 freeBytesOnVolume (const juce::File& folder);

// Answers freeBytesOnVolume for the whole process until the returned query is
// put back (an empty one means the volume's own answer): how the tests stand
// in a full or disconnected drive.
using FreeSpaceQuery = std::function<juce::int64 (const juce::File&)>;
FreeSpaceQuery replaceFreeSpaceQuery (FreeSpaceQuery query);
} // namespace zunor::platform
