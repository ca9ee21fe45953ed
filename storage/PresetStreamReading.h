#pragma once

#include "platform/RegularFileStream.h"

#include <juce_core/juce_core.h>

#include <memory>

#include <string_view>

// Reading the framework's binary value-tree stream of preset files piece by
// piece, so that no count from a file is trusted before it is checked. Each
// reader keeps its own limits; these are the parts they share.
namespace zunor
{
// A length byte (low seven bits: 0 to 4 magnitude bytes, top bit: negative)
// and its little-endian magnitude bytes, all of which must be there. The
// stream must not be at its end.
bool readCompressedStreamInt (juce::InputStream& stream, juce::int64& value);

// The longest name any reader takes, in bytes before the zero.
inline constexpr int longestStreamName = 511;

// A name's bytes before its zero byte, as read.
struct StreamName
{
    char bytes[longestStreamName + 1];
    int length = 0;

    bool is (std::string_view text) const noexcept
    {
        return text.size() == static_cast<std::size_t> (length) && text.compare (0, text.size(), bytes, text.size()) == 0;
    }

    // Each byte taken as one character.
    juce::String toString() const;
};

// Bytes up to a zero byte. False when the stream ends first, when more than
// `longest` (at most longestStreamName) bytes come before the zero, or when
// the name is empty.
bool readStreamName (juce::InputStream& stream, int longest, StreamName& name);
bool readStreamName (juce::InputStream& stream, int longest, juce::String& name);

// A preset file read through one buffer, opened only when it is a regular
// file (never waiting on a pipe swapped into its place), with its length
// taken once at the open. A seek only moves the position, so skipped values
// are never read. One thread.
class PresetFileStream : public juce::InputStream
{
public:
    explicit PresetFileStream (const juce::File& file, int bufferBytes = 4096);

    bool openedOk() const noexcept { return source != nullptr; }

    // Bytes fetched from the file so far.
    juce::int64 getBytesFetched() const noexcept { return fetched; }

    juce::int64 getTotalLength() override { return length; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= length; }
    char readByte() override;
    // False, moving nothing, outside 0 to the length.
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destination, int maximumBytes) override;

private:
    std::unique_ptr<platform::RegularFileStream> source;
    juce::int64 length = 0;
    juce::HeapBlock<char> buffer;
    int bufferSize;
    juce::int64 bufferStart = 0;
    int bufferFilled = 0;
    juce::int64 position = 0;
    juce::int64 fetched = 0;
};
} // namespace zunor
