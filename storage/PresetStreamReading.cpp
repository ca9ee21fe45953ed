/*
 * Decodes integers and zero-terminated names from a stream, and supplies a buffered file stream to
 * read them from. The decoders report bad or short input by returning false, with the stream left
 * wherever reading stopped. In PresetFileStream, `position` is the logical place and the buffer a
 * window on the file starting at `bufferStart`; read refills that window when the position lies
 * outside it.
 */
#include "storage/PresetStreamReading.h"

#include <array>
#include <cstring>

namespace zunor
{
bool readCompressedStreamInt (juce::InputStream& stream, juce::int64& value)
{
    // At the end readByte gives 0, which would pass for a valid length byte and decode as the
    // value 0.
    if (stream.isExhausted())
        return false;

    const auto lengthByte = static_cast<std::uint8_t> (stream.readByte());
    const auto count = lengthByte & 0x7f;

    if (count > 4)
        return false;

    std::uint8_t bytes[4] {};

    if (count > 0 && stream.read (bytes, count) != count)
        return false;

    juce::int64 magnitude = 0;

    // Starts from the last byte, the most significant. Bytes 82 10 27 (hex) mean two magnitude
    // bytes and a negative sign: 0x27, then 0x2710, giving -10000. Four bytes can reach
    // 4294967295, hence the 64-bit result.
    for (int i = count; --i >= 0;)
        magnitude = (magnitude << 8) | bytes[i];

    value = (lengthByte & 0x80) != 0 ? -magnitude : magnitude;
    return true;
}

juce::String StreamName::toString() const
{
    std::array<juce::juce_wchar, longestStreamName + 1> characters {};

    // The cast to unsigned keeps bytes above 127 positive: 0xE9 becomes character 233, not a
    // negative value.
    for (int i = 0; i < length; ++i)
        characters[static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (bytes[i]);

    return juce::String (juce::CharPointer_UTF32 (characters.data()), static_cast<size_t> (length));
}

bool readStreamName (juce::InputStream& stream, int longest, StreamName& name)
{
    jassert (longest <= longestStreamName);

    for (int length = 0;; ++length)
    {
        if (stream.isExhausted())
            return false;

        const auto byte = stream.readByte();

        if (byte == 0)
        {
            name.length = length;
            name.bytes[length] = 0;
            return length > 0;
        }

        // Tested after the zero, so a name of exactly `longest` bytes passes. With a limit of 3,
        // "abc" and its zero are accepted, while the "d" of "abcd" fails.
        if (length == longest)
            return false;

        name.bytes[length] = byte;
    }
}

bool readStreamName (juce::InputStream& stream, int longest, juce::String& name)
{
    StreamName read;

    if (! readStreamName (stream, longest, read))
        return false;

    name = read.toString();
    return true;
}

PresetFileStream::PresetFileStream (const juce::File& file, int bufferBytes)
    : buffer (static_cast<size_t> (bufferBytes)), bufferSize (bufferBytes)
{
    platform::RegularFile opened;

    // If the open fails, `length` stays 0 and the stream counts as exhausted from the start.
    if (platform::openRegularFile (file, opened) == platform::RegularFileOpen::opened)
    {
        length = opened.size;
        source = std::make_unique<platform::RegularFileStream> (std::move (opened));
    }
}

bool PresetFileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0 || newPosition > length)
        return false;

    position = newPosition;
    return true;
}

char PresetFileStream::readByte()
{
    // Names are read a byte at a time: most bytes come straight from the buffer.
    if (const auto offset = position - bufferStart; offset >= 0 && offset < bufferFilled && position < length)
    {
        // The base version, used below when the byte is not buffered, calls read for one byte and
        // so refills the buffer.
        ++position;
        return buffer[static_cast<size_t> (offset)];
    }

    return juce::InputStream::readByte();
}

int PresetFileStream::read (void* destination, int maximumBytes)
{
    auto* out = static_cast<char*> (destination);
    int total = 0;

    while (total < maximumBytes && position < length)
    {
        const auto offset = position - bufferStart;

        // Also true after a seek back to before the window. Reading 200 bytes at 4000 from a full
        // 4096-byte window copies 96, refills at 4096, then copies the other 104, if the file
        // holds that many.
        if (offset < 0 || offset >= bufferFilled)
        {
            if (source == nullptr || ! source->setPosition (position))
                break;

            bufferStart = position;
            bufferFilled = juce::jmax (0, source->read (buffer.get(), bufferSize));
            fetched += bufferFilled;

            // No bytes or a read error ends the loop, and the caller gets the shorter count.
            if (bufferFilled == 0)
                break;

            continue;
        }

        const auto count = juce::jmin (maximumBytes - total, bufferFilled - static_cast<int> (offset));
        std::memcpy (out + total, buffer.get() + offset, static_cast<size_t> (count));
        total += count;
        position += count;
    }

    return total;
}
} // namespace zunor
