#include "standalone/ValueTreeStreamCheck.h"

#include "state/ProjectTreeKeys.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zunor
{
namespace
{
constexpr int deepestLevel = 32; // of nodes and of values alike
constexpr std::uint64_t mostNodes = 262'144;
constexpr std::uint64_t mostValues = 1'048'576;
constexpr std::uint32_t mostProperties = 256;
constexpr std::uint32_t mostChildren = 262'144;
constexpr std::uint32_t mostElements = 262'144;
constexpr std::uint64_t longestNameWithZero = 512;
constexpr std::uint8_t widestCompressedInt = 4;

constexpr std::size_t largestSession = 167'772'160; // 160 MiB

enum Marker : std::uint8_t
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9
};

// A negative count is refused along with every count over the limit.
bool countWithin (int count, std::uint32_t limit) noexcept
{
    return static_cast<std::uint32_t> (count) <= limit;
}

bool isContinuation (std::uint8_t byte) noexcept
{
    return (byte & 0xc0) == 0x80;
}

// Shortest-form UTF-8 without surrogates (RFC 3629). The framework writes a
// name back with the byte count of its decoded characters, so a name in any
// other form would lose its terminating zero, and every byte after it its
// meaning, when the tree is saved again.
bool isWellFormedUtf8 (const std::uint8_t* text, std::uint64_t length) noexcept
{
    for (std::uint64_t i = 0; i < length;)
    {
        const auto lead = text[i];
        std::uint64_t extra = 0;
        std::uint8_t low = 0x80, high = 0xbf; // the range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else if (lead >= 0x80)
        {
            return false;
        }

        if (extra > length - i - 1)
            return false;

        if (extra > 0 && (text[i + 1] < low || text[i + 1] > high))
            return false;

        for (std::uint64_t k = 2; k <= extra; ++k)
            if (! isContinuation (text[i + k]))
                return false;

        i += extra + 1;
    }

    return true;
}
} // namespace

bool ValueTreeStreamCheck::readCompressedInt (std::uint64_t bound, int& value) noexcept
{
    bound = std::min (bound, size);

    if (data == nullptr || position >= bound)
        return false;

    const auto lengthByte = data[position++];
    const auto width = static_cast<std::uint8_t> (lengthByte & 0x7f);

    if (width > widestCompressedInt || width > bound - position)
        return false;

    std::uint32_t magnitude = 0;

    for (std::uint8_t i = 0; i < width; ++i)
        magnitude |= static_cast<std::uint32_t> (data[position++]) << (8 * i);

    // The framework takes the magnitude as a signed 32-bit number before it
    // negates it; the same wrap-around keeps both readers on the same count.
    value = static_cast<int> ((lengthByte & 0x80) != 0 ? 0u - magnitude : magnitude);
    return true;
}

bool ValueTreeStreamCheck::skipName() noexcept
{
    if (data == nullptr || position >= size)
        return false;

    const auto start = position;
    const auto end = start + std::min (longestNameWithZero, size - start);

    while (position < end)
        if (data[position++] == 0)
            return position - start > 1 && isWellFormedUtf8 (data + start, position - 1 - start);

    return false;
}

bool ValueTreeStreamCheck::checkNode (int depth) noexcept
{
    if (depth < 0 || depth > deepestLevel)
        return false;

    if (++nodeCount > mostNodes)
        return false;

    if (! skipName())
        return false;

    if (! checkProperties())
        return false;

    int children = 0;

    if (! readCompressedInt (size, children) || ! countWithin (children, mostChildren))
        return false;

    for (int i = 0; i < children; ++i)
        if (! checkNode (depth + 1))
            return false;

    return true;
}

bool ValueTreeStreamCheck::checkProperties() noexcept
{
    int properties = 0;

    if (! readCompressedInt (size, properties) || ! countWithin (properties, mostProperties))
        return false;

    // Where each name starts; a name's zero lies within the stream once
    // skipName has passed it.
    std::array<std::uint64_t, mostProperties> names;
    const auto count = static_cast<std::size_t> (properties);

    for (std::size_t i = 0; i < count; ++i)
    {
        names[i] = position;

        if (! skipName() || ! checkValue (size, 0))
            return false;
    }

    // The framework's writer never repeats a name in a node; its reader would
    // keep only one of them, comparing values it may not be able to compare.
    const auto* text = reinterpret_cast<const char*> (data);
    const auto before = [text] (std::uint64_t a, std::uint64_t b) noexcept { return std::strcmp (text + a, text + b) < 0; };
    std::sort (names.begin(), names.begin() + properties, before);

    for (std::size_t i = 1; i < count; ++i)
        if (std::strcmp (text + names[i - 1], text + names[i]) == 0)
            return false;

    return true;
}

bool ValueTreeStreamCheck::checkValue (std::uint64_t bound, int depth) noexcept
{
    if (depth < 0 || depth > deepestLevel)
        return false;

    if (++valueCount > mostValues)
        return false;

    bound = std::min (bound, size);
    int length = 0;

    if (! readCompressedInt (bound, length) || length < 0 || static_cast<std::uint64_t> (length) > bound - position)
        return false;

    if (length == 0)
        return true;

    const auto end = position + static_cast<std::uint64_t> (length);
    const auto payload = static_cast<std::uint64_t> (length) - 1;
    bool fits = false;

    switch (data[position++])
    {
        case intMarker:
            fits = payload == 4;
            break;
        case trueMarker:
        case falseMarker:
        case undefinedMarker:
            fits = payload == 0;
            break;
        case doubleMarker:
        case int64Marker:
            fits = payload == 8;
            break;
        case stringMarker:
            fits = payload >= 1 && data[end - 1] == 0;
            break;
        case binaryMarker:
            fits = true;
            break;
        case arrayMarker:
        {
            int elements = 0;

            if (! readCompressedInt (end, elements) || ! countWithin (elements, mostElements))
                return false;

            for (int i = 0; i < elements; ++i)
                if (! checkValue (end, depth + 1))
                    return false;

            return position == end;
        }
        default:
            return false;
    }

    if (! fits)
        return false;

    position = end;
    return true;
}

juce::Result validateSessionSnapshot (const juce::MemoryBlock& snapshot)
{
    // A host state blob carries this beside the project; it is not portable.
    static const juce::Identifier hostPreparedMixType ("HOST_PREPARED_MIX");

    if (snapshot.getSize() == 0 || snapshot.getSize() > largestSession)
        return juce::Result::fail ("The session exceeds the supported size.");

    ValueTreeStreamCheck check;
    check.data = static_cast<const std::uint8_t*> (snapshot.getData());
    check.size = snapshot.getSize();

    const auto complete = check.checkNode (0) && check.position == check.size;
    const auto tree = complete ? juce::ValueTree::readFromData (snapshot.getData(), snapshot.getSize())
                               : juce::ValueTree();

    if (tree.hasType (projecttree::rootType) && ! tree.getChildWithName (hostPreparedMixType).isValid())
        return juce::Result::ok();

    return juce::Result::fail ("The session snapshot is not a portable Zunor project.");
}
} // namespace zunor
