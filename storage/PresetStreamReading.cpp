#include "storage/PresetStreamReading.h"

#include <array>
#include <cstring>

namespace zunor
{
bool readCompressedStreamInt (juce::InputStream& stream, juce::int64& value)
{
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

    for (int i = count; --i >= 0;)
        magnitude = (magnitude << 8) | bytes[i];

    value = (lengthByte & 0x80) != 0 ? -magnitude : magnitude;
    return true;
}

bool readStreamName (juce::InputStream& stream, int longest, juce::String& name)
{
    std::array<juce::juce_wchar, 513> characters {};
    jassert (longest < static_cast<int> (characters.size()));

    for (int length = 0;; ++length)
    {
        if (stream.isExhausted())
            return false;

        const auto byte = static_cast<std::uint8_t> (stream.readByte());

        if (byte == 0)
        {
            if (length == 0)
                return false;

            name = juce::String (juce::CharPointer_UTF32 (characters.data()), static_cast<size_t> (length));
            return true;
        }

        if (length == longest)
            return false;

        characters[static_cast<size_t> (length)] = byte;
    }
}

PresetFileStream::PresetFileStream (const juce::File& file, int bufferBytes)
    : source (file), buffer (static_cast<size_t> (bufferBytes)), bufferSize (bufferBytes)
{
    if (source.openedOk())
        length = juce::jmax (juce::int64 { 0 }, source.getTotalLength());
}

bool PresetFileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0 || newPosition > length)
        return false;

    position = newPosition;
    return true;
}

int PresetFileStream::read (void* destination, int maximumBytes)
{
    auto* out = static_cast<char*> (destination);
    int total = 0;

    while (total < maximumBytes && position < length)
    {
        const auto offset = position - bufferStart;

        if (offset < 0 || offset >= bufferFilled)
        {
            if (! source.setPosition (position))
                break;

            bufferStart = position;
            bufferFilled = juce::jmax (0, source.read (buffer.get(), bufferSize));
            fetched += bufferFilled;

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
