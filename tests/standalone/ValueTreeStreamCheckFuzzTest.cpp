/*
 * Damages valid ValueTree streams and holds ValueTreeStreamCheck to what JUCE's own reader does
 * with the same bytes. The test writes two seed trees, lets CountFinder locate their counts and
 * lengths, and passes 300 mutated copies of each to checkOne. There a copy is either refused or
 * read by JUCE, and then the end position and the heap growth are compared. A single seeded
 * generator drives all the choices, so adding or removing a random call changes every case after
 * it.
 */
#include "standalone/ValueTreeStreamCheck.h"

#include "state/ProjectTreeWriter.h"
#include "support/AllocationCounter.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

// Damaged copies of streams the project writes, made by a seeded generator so
// that every run meets the same cases. The check must refuse them without
// allocating, or accept bytes that the framework's reader takes in full, with
// memory in proportion to their size.
namespace zunor
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes written (const juce::ValueTree& tree)
{
    // The stream owns the buffer, so the bytes are copied into the vector before it goes out of
    // scope.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* first = static_cast<const std::uint8_t*> (out.getData());
    return { first, first + out.getDataSize() };
}

// Mixes ints, a string, an int64, both bools, doubles, a nested array and binary data with several
// levels of children, so that damage can land in many forms of value.
juce::ValueTree everyKindTree()
{
    // The block starts uninitialised, so the loop has to fill all of it to keep the seed the same
    // in every run. At 700 bytes plus a type byte, its stored length of 701 takes two bytes: 02 BD
    // 02.
    juce::MemoryBlock audio (700);

    for (size_t i = 0; i < audio.getSize(); ++i)
        audio[i] = static_cast<char> (i * 13 + 5);

    juce::ValueTree root ("ZUNORIUM_PRESET");
    root.setProperty ("schema", 31, nullptr);
    root.setProperty ("engine", "zunor-native-1", nullptr);
    root.setProperty ("seed", static_cast<juce::int64> (-0x1234567890LL), nullptr);
    root.setProperty ("tempoEnabled", false, nullptr);
    root.setProperty ("tempoFollowHost", true, nullptr);
    root.setProperty ("tempoBpm", 97.25, nullptr);
    root.setProperty ("list", juce::Array<juce::var> { 3, "three", juce::var (juce::Array<juce::var> { 1.5 }) }, nullptr);

    juce::ValueTree sources ("SOURCES");
    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", 0, nullptr);
    source.setProperty ("sourceName", "Recording", nullptr);
    source.setProperty ("sourceAudio", audio, nullptr);
    sources.appendChild (source, nullptr);
    root.appendChild (sources, nullptr);

    juce::ValueTree layers ("LAYERS");

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree layer ("LAYER");
        layer.setProperty ("index", i, nullptr);
        layer.setProperty ("gainDb", -3.0 * i, nullptr);
        juce::ValueTree curve ("CURVE");

        for (int p = 0; p < 3; ++p)
        {
            juce::ValueTree point ("POINT");
            point.setProperty ("x", p * 0.5, nullptr);
            point.setProperty ("shape", p, nullptr);
            curve.appendChild (point, nullptr);
        }

        layer.appendChild (curve, nullptr);
        layers.appendChild (layer, nullptr);
    }

    root.appendChild (layers, nullptr);
    return root;
}

// The offsets of every compressed integer (counts and value lengths) of a
// stream known to be valid.
struct CountFinder
{
    const Bytes& bytes;
    size_t position = 0;
    std::vector<size_t> offsets;

    // The low seven bits of the first byte say how many bytes follow, lowest first, and the top
    // bit makes the number negative. So 02 2C 01 is 300 and 81 03 is -3. The negation is done
    // unsigned, where 0x80000000 does not overflow.
    int compressed()
    {
        offsets.push_back (position);
        const auto lengthByte = bytes[position++];
        std::uint32_t magnitude = 0;

        for (int i = 0; i < (lengthByte & 0x7f); ++i)
            magnitude |= static_cast<std::uint32_t> (bytes[position++]) << (8 * i);

        return static_cast<int> ((lengthByte & 0x80) != 0 ? 0u - magnitude : magnitude);
    }

    void name()
    {
        // Steps past the closing zero too. There is no bounds check, which is why the stream must
        // be a valid one.
        while (bytes[position++] != 0) {}
    }

    void value()
    {
        const auto length = compressed();

        // An empty value has no type byte, so reading one here would take a byte of whatever comes
        // next.
        if (length == 0)
            return;

        // The length includes the type byte, so the end is fixed before that byte is read.
        const auto end = position + static_cast<size_t> (length);

        // Type 7 holds a count and further values. Going into them records their offsets as well;
        // other types are skipped by the jump to the end.
        if (bytes[position++] == 7)
            for (int i = compressed(); --i >= 0;)
                value();

        position = end;
    }

    // Follows the stream order: name, property count, properties, child count, children. Each
    // count is read once, when its loop starts.
    void node()
    {
        name();

        for (int i = compressed(); --i >= 0;)
        {
            name();
            value();
        }

        for (int i = compressed(); --i >= 0;)
            node();
    }
};

std::vector<size_t> countOffsets (const Bytes& bytes)
{
    CountFinder finder { bytes };
    finder.node();
    return finder.offsets;
}

// Replaces the compressed integer at `offset` with `encoded`.
void replaceCount (Bytes& bytes, size_t offset, const Bytes& encoded)
{
    const auto width = static_cast<size_t> (bytes[offset] & 0x7f);
    // The clamp keeps the erase inside the vector if the width byte promises more than is left.
    const auto end = std::min (bytes.size(), offset + 1 + width);
    bytes.erase (bytes.begin() + (std::ptrdiff_t) offset, bytes.begin() + (std::ptrdiff_t) end);
    bytes.insert (bytes.begin() + (std::ptrdiff_t) offset, encoded.begin(), encoded.end());
}

Bytes encoded (int value)
{
    juce::MemoryOutputStream out;
    out.writeCompressedInt (value);
    const auto* first = static_cast<const std::uint8_t*> (out.getData());
    return { first, first + out.getDataSize() };
}

Bytes awkwardCount (juce::Random& random, int size)
{
    // Small numbers, values at and just past 256 and 262144, the largest int and negative ones.
    static const int values[] = { 1, 2, 255, 256, 257, 4096, 262144, 262145, 1048577, 0x7fffffff, -1, -262144 };

    switch (random.nextInt (5))
    {
        case 0: return { 0x84, 0x00, 0x00, 0x00, 0x80 };        // the most negative number
        // Claims five bytes, one more than a 32-bit number has, with or without the sign bit.
        case 1: return { static_cast<std::uint8_t> (random.nextBool() ? 0x05 : 0x85), 1, 0, 0, 0, 0 };
        // For a stream of 900 bytes this gives 899, 900 or 901.
        case 2: return encoded (size + random.nextInt (3) - 1); // about the whole stream
        default: return encoded (values[random.nextInt ((int) std::size (values))]);
    }
}

Bytes mutated (const Bytes& seed, const std::vector<size_t>& counts, juce::Random& random)
{
    auto bytes = seed;
    const auto size = static_cast<int> (bytes.size());

    switch (random.nextInt (6))
    {
        case 0: // flips anywhere
            // The mask is 1 to 255 and never 0, so each step really changes the byte it hits.
            for (int n = 1 + random.nextInt (8); --n >= 0;)
                bytes[(size_t) random.nextInt (size)] ^= static_cast<std::uint8_t> (1 + random.nextInt (255));
            break;
        case 1: // cut
            // The new size is between 0 and size - 1, so the copy is always shorter and may be
            // empty.
            bytes.resize ((size_t) random.nextInt (size));
            break;
        case 2: // an inflated or broken count or length
        // Sharing the branch gives damaged counts two of the six draws.
        case 3:
            replaceCount (bytes, counts[(size_t) random.nextInt ((int) counts.size())], awkwardCount (random, size));
            break;
        case 4: // a stretch repeated or removed
        {
            const auto start = random.nextInt (size);
            // Stays within the stream: with 100 bytes and a start of 90, the length is 1 to 10.
            const auto length = 1 + random.nextInt (juce::jmin (64, size - start));
            // A separate copy, because a vector must not insert a range of its own elements.
            const Bytes stretch (bytes.begin() + start, bytes.begin() + start + length);

            if (random.nextBool())
                bytes.insert (bytes.begin() + start, stretch.begin(), stretch.end());
            else
                bytes.erase (bytes.begin() + start, bytes.begin() + start + length);

            break;
        }
        default: // bytes after the tree
            for (int n = 1 + random.nextInt (4); --n >= 0;)
                bytes.push_back (static_cast<std::uint8_t> (random.nextInt (256)));
            break;
    }

    return bytes;
}

std::size_t heapInUse()
{
   #if defined(__GLIBC__)
    const auto info = mallinfo2();
    // Large blocks that glibc maps directly are not part of uordblks, so they are added. On other
    // platforms the result is 0 and the memory bound in checkOne always holds.
    return info.uordblks + info.hblkhd;
   #else
    return 0;
   #endif
}

struct Tally
{
    int complete = 0;
    int prefixOnly = 0;
    int refused = 0;
};

void checkOne (const Bytes& bytes, const std::string& label, Tally& tally)
{
    ValueTreeStreamCheck check;
    check.data = bytes.data();
    check.size = bytes.size();
    bool passed = false;

    {
        // The scope is limited to the check, as the reading further down does allocate.
        test::AllocationCounter counter;
        passed = check.checkNode (0);
        ASSERT_EQ (counter.allocations(), 0u) << label;
    }

    if (! passed)
    {
        ++tally.refused;
        return;
    }

    ASSERT_LE (check.position, check.size) << label;
    ++(check.position == check.size ? tally.complete : tally.prefixOnly);

    // Passed bytes up to the position are a whole tree, also when the caller
    // would go on to refuse what follows it.
    const auto before = heapInUse();
    // The stream reads the bytes in place without copying them, so the growth measured is that of
    // the tree.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    const auto tree = juce::ValueTree::readFromStream (in);
    const auto after = heapInUse();
    // The minimum makes this 0 when the heap shrank, where a plain unsigned subtraction would wrap
    // to a huge number.
    const auto grown = after - std::min (before, after);

    ASSERT_TRUE (tree.isValid()) << label;
    ASSERT_EQ (static_cast<std::uint64_t> (in.getPosition()), check.position) << label;
    // For a stream of 1000 bytes the bound is 64000 + 262144 = 326144 bytes. The fixed part leaves
    // room for small streams.
    EXPECT_LE (grown, 64 * bytes.size() + (1u << 18)) << label;
}

TEST (ValueTreeStreamCheckFuzz, DamagedStreamsAreRefusedOrReadInFull)
{
    Recipe recipe;
    const Bytes seeds[] = {
        written (everyKindTree()),
        written (writeProjectTree (recipe, ExportFormat(), false, nullptr, 0)),
    };

    juce::Random random (0x5eed);
    Tally tally;

    for (size_t s = 0; s < std::size (seeds); ++s)
    {
        const auto& seed = seeds[s];
        const auto counts = countOffsets (seed);
        // The mutation draws an index below the number of counts, which needs at least one.
        ASSERT_FALSE (counts.empty());

        ValueTreeStreamCheck check;
        check.data = seed.data();
        check.size = seed.size();
        // The undamaged seed must pass to its last byte, otherwise a refusal of its copies would
        // prove nothing about the damage.
        ASSERT_TRUE (check.checkNode (0) && check.position == check.size) << "seed " << s;

        for (int i = 0; i < 300; ++i)
            checkOne (mutated (seed, counts, random), "seed " + std::to_string (s) + ", case " + std::to_string (i), tally);
    }

    // The cases reach every outcome, so the assertions above are not idle.
    EXPECT_GT (tally.complete, 2);
    EXPECT_GT (tally.prefixOnly, 0);
    // There are 600 cases in all, so more than half of them must be refused.
    EXPECT_GT (tally.refused, 300);
}
} // namespace
} // namespace zunor
