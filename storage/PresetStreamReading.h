#pragma once

#include <juce_core/juce_core.h>

// Reading the framework's binary value-tree stream of preset files piece by
// piece, so that no count from a file is trusted before it is checked. Each
// reader keeps its own limits; these are the parts they share.
namespace zunor
{
// A length byte (low seven bits: 0 to 4 magnitude bytes, top bit: negative)
// and its little-endian magnitude bytes, all of which must be there. The
// stream must not be at its end.
bool readCompressedStreamInt (juce::InputStream& stream, juce::int64& value);

// Bytes up to a zero byte, each taken as one character. False when the
// stream ends first, when more than `longest` bytes come before the zero, or
// when the name is empty.
bool readStreamName (juce::InputStream& stream, int longest, juce::String& name);

// A preset file read through one buffer, with its length taken once when it
// is opened: the framework's file stream asks the file system for the length
// on every question, and the readers ask it for every value they skip. A
// seek only moves the position, so skipped values are never read. One thread.
class PresetFileStream : public juce::InputStream
{
public:
    explicit PresetFileStream (const juce::File& file, int bufferBytes = 4096);

    bool openedOk() const noexcept { return source.openedOk(); }

    // Bytes fetched from the file so far.
    juce::int64 getBytesFetched() const noexcept { return fetched; }

    juce::int64 getTotalLength() override { return length; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= length; }
    // False, moving nothing, outside 0 to the length.
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destination, int maximumBytes) override;

private:
    juce::FileInputStream source;
    juce::int64 length = 0;
    juce::HeapBlock<char> buffer;
    int bufferSize;
    juce::int64 bufferStart = 0;
    int bufferFilled = 0;
    juce::int64 position = 0;
    juce::int64 fetched = 0;
};
} // namespace zunor
