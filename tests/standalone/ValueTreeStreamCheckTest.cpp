/*
 * Tests a checker that walks a serialised ValueTree as raw bytes, and a gate that judges whole
 * session snapshots. The streams come from the framework's own writer or from a small builder that
 * can also spell malformed ones. A fresh checker starts at depth 0, and its verdict, stopping
 * position and counts are compared with worked figures. For accepted streams the framework then
 * reads the same bytes and must stop at the same place, so the two readers cannot drift apart
 * unnoticed.
 */
#include "standalone/ValueTreeStreamCheck.h"

#include "support/AllocationCounter.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zunor
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// Streams in the framework's layout, for what its writer will not make.
struct Stream
{
    // The methods return the stream itself, so a chain can end in `.bytes`, which copies the
    // result out of the temporary.
    Bytes bytes;

    Stream& name (const std::string& text)
    {
        // The zero byte ends the name and no length goes before it, so a zero inside `text` would
        // make it read back shorter.
        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back (0);
        return *this;
    }

    Stream& count (int value)
    {
        // The framework encodes the number: a length byte, then that many bytes of the magnitude,
        // least significant first, with the top bit of the length byte set for a negative. So 0 is
        // 00, 256 is 02 00 01 and -1 is 81 01. Property, child and element counts use this form,
        // and so do value lengths.
        juce::MemoryOutputStream out;
        out.writeCompressedInt (value);
        const auto* first = static_cast<const std::uint8_t*> (out.getData());
        bytes.insert (bytes.end(), first, first + out.getDataSize());
        return *this;
    }

    Stream& raw (std::initializer_list<int> values)
    {
        // Nothing is encoded here, which lets a test spell a length byte or marker that count()
        // would not write.
        for (auto value : values)
            bytes.push_back (static_cast<std::uint8_t> (value));

        return *this;
    }

    Stream& append (const Bytes& more)
    {
        // Inserting a vector's own range into itself is undefined, so `more` must not be this
        // stream's `bytes`.
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    Stream& repeat (const Bytes& part, int times)
    {
        for (int i = 0; i < times; ++i)
            append (part);

        return *this;
    }
};

Bytes written (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* first = static_cast<const std::uint8_t*> (out.getData());
    // Copies the bytes, since the memory behind getData() goes away with `out`.
    return { first, first + out.getDataSize() };
}

// A node with no properties and no children, in the four bytes 63 00 00 00. The node count test
// repeats it to reach its limit cheaply.
const Bytes leaf = Stream().name ("c").count (0).count (0).bytes;

// A node "n" with one property "p" holding the given value bytes.
Bytes nodeHolding (const Bytes& value)
{
    // The last count is the node's child count. It follows the value directly, so a value
    // misjudged by one byte also spoils what is read as the child count.
    return Stream().name ("n").count (1).name ("p").append (value).count (0).bytes;
}

struct Outcome
{
    bool passed = false;
    std::uint64_t position = 0;
    std::uint64_t nodeCount = 0;
    std::uint64_t valueCount = 0;
};

Outcome runCheck (const Bytes& bytes)
{
    // Position and counts live in the checker and grow as it walks, so a used one cannot start
    // again on another stream. It reads through a pointer into `bytes`, and checkNode() is given
    // the depth of the root.
    ValueTreeStreamCheck check;
    check.data = bytes.data();
    check.size = bytes.size();
    const auto passed = check.checkNode (0);
    return { passed, check.position, check.nodeCount, check.valueCount };
}

bool accepted (const Bytes& bytes)
{
    // Passing means the tree is well formed; reaching the end means nothing follows it. The walk
    // alone promises just the first.
    const auto outcome = runCheck (bytes);
    return outcome.passed && outcome.position == bytes.size();
}

// What the check accepts, the framework must read as one valid tree that ends
// where the check stopped.
void expectFrameworkReadsTheSame (const Bytes& bytes, const std::string& label)
{
    const auto outcome = runCheck (bytes);
    // A failed ASSERT returns from this helper but not from the test that called it, so a refused
    // stream is never given to the framework here, while later cases still run.
    ASSERT_TRUE (outcome.passed) << label;

    // `false` makes the stream read `bytes` in place. Its end is compared with the checker's
    // position and not with the size, as a caller may pass a stream with bytes after the tree.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    const auto tree = juce::ValueTree::readFromStream (in);
    EXPECT_TRUE (tree.isValid()) << label;
    EXPECT_EQ (static_cast<std::uint64_t> (in.getPosition()), outcome.position) << label;
}

// A refused stream must fail in the check itself, not merely stop short of
// its end: a fault that loses its place could otherwise pass by luck.
void expectVerdict (const Bytes& bytes, bool shouldPass, const std::string& label)
{
    // For a refused stream the verdict is the whole test: position and counts are not looked at.
    const auto outcome = runCheck (bytes);
    EXPECT_EQ (outcome.passed, shouldPass) << label;

    if (shouldPass)
    {
        EXPECT_EQ (outcome.position, bytes.size()) << label;
        expectFrameworkReadsTheSame (bytes, label);
    }
}

juce::ValueTree everyKindTree()
{
    // 300 bytes and a marker make a length of 301, which no longer fits in one value byte. The
    // pattern wraps at 256, so bytes with the top bit set occur too.
    juce::MemoryBlock binary (300);

    for (size_t i = 0; i < binary.getSize(); ++i)
        binary[i] = static_cast<char> (i * 7);

    // Three elements, the last an array of two more, which makes five elements over two levels.
    juce::Array<juce::var> list { 1, "x", juce::var (juce::Array<juce::var> { true, 2.5 }) };

    juce::ValueTree root ("ZUNORIUM_PRESET");
    root.setProperty ("schema", 31, nullptr);
    // The cast picks the 64-bit kind of var, and the value needs more than 32 bits.
    root.setProperty ("seed", static_cast<juce::int64> (0x123456789abLL), nullptr);
    root.setProperty ("negative", -70000, nullptr);
    root.setProperty ("on", true, nullptr);
    root.setProperty ("off", false, nullptr);
    root.setProperty ("tempoBpm", 123.5, nullptr);
    root.setProperty ("engine", "zunor-native-1", nullptr);
    root.setProperty ("presetName", juce::String(), nullptr);
    root.setProperty ("sourceAudio", binary, nullptr);
    root.setProperty ("emptyBlock", juce::MemoryBlock(), nullptr);
    root.setProperty ("list", list, nullptr);
    // A void is the single byte 00 and an undefined is 01 01 09. Both are still properties and
    // count as one value each.
    root.setProperty ("nothing", juce::var(), nullptr);
    root.setProperty ("undefined", juce::var::undefined(), nullptr);

    juce::ValueTree layer ("LAYER");
    layer.setProperty ("gain", -6.0, nullptr);
    // POINT lies at depth 3, so the walk must climb back through CURVE and LAYER before it meets
    // FINISH. As FINISH is last and has no children, the stream's final byte is its child count of
    // zero.
    juce::ValueTree curve ("CURVE");
    curve.appendChild (juce::ValueTree ("POINT"), nullptr);
    layer.appendChild (curve, nullptr);
    root.appendChild (layer, nullptr);
    root.appendChild (juce::ValueTree ("FINISH"), nullptr);
    return root;
}

TEST (ValueTreeStreamCheck, AcceptsWhatTheFrameworkWritesAndRefusesEveryCutOfIt)
{
    const auto bytes = written (everyKindTree());
    const auto outcome = runCheck (bytes);

    EXPECT_TRUE (outcome.passed);
    EXPECT_EQ (outcome.position, bytes.size());
    EXPECT_EQ (outcome.nodeCount, 5u);
    EXPECT_EQ (outcome.valueCount, 19u); // 14 properties, 5 array elements
    expectFrameworkReadsTheSame (bytes, "every kind");

    // The tree is complete only with the child count of its last node, so even a cut of one byte
    // must fail. Cut 0 is the empty stream.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE (runCheck (Bytes (bytes.begin(), bytes.begin() + (std::ptrdiff_t) cut)).passed) << "cut at " << cut;
}

TEST (ValueTreeStreamCheck, NeverAllocates)
{
    const auto bytes = written (everyKindTree());
    ValueTreeStreamCheck check;
    check.data = bytes.data();
    check.size = bytes.size();

    // The tree is built and written before the counter exists, so those allocations stay out of
    // the count.
    test::AllocationCounter counter;
    EXPECT_TRUE (check.checkNode (0));
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ValueTreeStreamCheck, ReadsCompressedIntegersAsTheFrameworkDoes)
{
    // Marks a case that may read to the end of its own bytes. Other bounds are offsets from the
    // start, one past the last byte that may be read.
    constexpr std::int64_t wholeStream = -1;

    struct Case
    {
        const char* label;
        Bytes bytes;
        std::int64_t bound;
        bool ok;
        int value;
    };

    // The low seven bits of the length byte give the number of value bytes, at most four, and the
    // top bit negates. For 04 00 00 04 00 the value is 4 << 16 = 262144. For 84 ff ff ff ff the
    // magnitude wraps to -1 as an int, and negating it gives 1. Lengths above four are refused
    // even though five bytes are there.
    const Case cases[] = {
        { "zero length byte", { 0x00 }, wholeStream, true, 0 },
        { "negative zero", { 0x80 }, wholeStream, true, 0 },
        { "one byte", { 0x01, 0x2a }, wholeStream, true, 42 },
        { "negative", { 0x81, 0x2a }, wholeStream, true, -42 },
        { "two bytes, least significant first", { 0x02, 0x00, 0x01 }, wholeStream, true, 256 },
        { "four bytes", { 0x04, 0x00, 0x00, 0x04, 0x00 }, wholeStream, true, 262144 },
        { "largest", { 0x04, 0xff, 0xff, 0xff, 0x7f }, wholeStream, true, INT_MAX },
        { "magnitude wraps to negative", { 0x04, 0x00, 0x00, 0x00, 0x80 }, wholeStream, true, INT_MIN },
        { "negated wrapped magnitude", { 0x84, 0xff, 0xff, 0xff, 0xff }, wholeStream, true, 1 },
        { "length byte 0x05", { 0x05, 1, 2, 3, 4, 5 }, wholeStream, false, 0 },
        { "length byte 0x85", { 0x85, 1, 2, 3, 4, 5 }, wholeStream, false, 0 },
        { "length byte 0x7f", { 0x7f, 1, 2, 3, 4, 5 }, wholeStream, false, 0 },
        { "value bytes missing", { 0x02, 0x01 }, wholeStream, false, 0 },
        { "value byte past the bound", { 0x02, 0x01, 0x01 }, 2, false, 0 },
        { "length byte at the bound", { 0x01, 0x05 }, 0, false, 0 },
    };

    for (const auto& c : cases)
    {
        ValueTreeStreamCheck check;
        check.data = c.bytes.data();
        check.size = c.bytes.size();
        int value = 0;
        // In two cases the needed byte exists but lies outside the bound: 02 01 01 takes three
        // bytes and may use two, and a bound of 0 forbids even the length byte.
        const auto bound = c.bound == wholeStream ? check.size : static_cast<std::uint64_t> (c.bound);

        ASSERT_EQ (check.readCompressedInt (bound, value), c.ok) << c.label;

        if (! c.ok)
            continue;

        juce::MemoryInputStream in (c.bytes.data(), c.bytes.size(), false);
        EXPECT_EQ (value, c.value) << c.label;
        // The framework confirms the table's value, so a mistake in the table would show too. The
        // position must agree as well, because the next field is read from there.
        EXPECT_EQ (in.readCompressedInt(), value) << c.label;
        EXPECT_EQ (static_cast<std::uint64_t> (in.getPosition()), check.position) << c.label;
    }
}

juce::ValueTree chainOfDepth (int levels)
{
    juce::ValueTree root ("LEVEL");
    // ValueTree is a handle to a shared node, so assigning to `deepest` moves the handle and
    // leaves the tree alone. The loop starts at 1 because the root is the first level: 33 levels
    // put the last node at depth 32.
    auto deepest = root;

    for (int i = 1; i < levels; ++i)
    {
        juce::ValueTree child ("LEVEL");
        deepest.appendChild (child, nullptr);
        deepest = child;
    }

    return root;
}

juce::ValueTree withProperties (int count)
{
    juce::ValueTree tree ("MANY");

    // The names p0, p1 and so on are distinct, so a refusal cannot come from a repeated name.
    for (int i = 0; i < count; ++i)
        tree.setProperty (juce::Identifier ("p" + juce::String (i)), i, nullptr);

    return tree;
}

TEST (ValueTreeStreamCheck, NodeLimits)
{
    // The length leaves out the ending zero: 511 letters take 512 bytes in the stream.
    const auto longName = [] (int length) { return std::string (static_cast<size_t> (length), 't'); };

    struct Case
    {
        const char* label;
        Bytes bytes;
        bool accepted;
    };

    // In the hand-made rows, count (0) after a property name is its value, a void, and the count
    // (0) that ends a node is its child count. A cut sequence has a lead byte without its
    // continuation bytes, such as d3 before v. Names are compared whole and within one node: b,
    // ab, b holds a repeat, while ab, a, abc does not.
    const Case cases[] = {
        { "type name of 511 bytes", written (juce::ValueTree (juce::String (longName (511)))), true },
        { "type name of 512 bytes", written (juce::ValueTree (juce::String (longName (512)))), false },
        { "empty type name", Stream().name ("").count (0).count (0).bytes, false },
        { "type name without its zero", Stream().raw ({ 't', 't' }).bytes, false },
        { "type name of two-byte UTF-8", Stream().name ("\xc3\xa9t\xc3\xa9").count (0).count (0).bytes, true },
        { "type name with a cut two-byte sequence", Stream().name ("KIND\xd3v").count (0).count (0).bytes, false },
        { "type name with a lone continuation byte", Stream().name ("a\x80").count (0).count (0).bytes, false },
        { "type name with an overlong encoding", Stream().name ("\xc0\xaf").count (0).count (0).bytes, false },
        { "type name with an encoded surrogate", Stream().name ("\xed\xa0\x80").count (0).count (0).bytes, false },
        { "property name with a cut four-byte sequence", Stream().name ("n").count (1).name ("p\xf0\x9b\xce").count (0).count (0).bytes, false },
        { "property name of 511 bytes", Stream().name ("n").count (1).name (longName (511)).count (0).count (0).bytes, true },
        { "property name of 512 bytes", Stream().name ("n").count (1).name (longName (512)).count (0).count (0).bytes, false },
        { "empty property name", Stream().name ("n").count (1).name ("").count (0).count (0).bytes, false },
        { "256 properties", written (withProperties (256)), true },
        { "257 properties", written (withProperties (257)), false },
        { "negative property count", Stream().name ("n").count (-1).count (0).bytes, false },
        { "one property name twice, empty blocks (15 bytes)",
          Stream().name ("n").count (2).name ("a").raw ({ 0x01, 0x01, 0x08 }).name ("a").raw ({ 0x01, 0x01, 0x08 }).count (0).bytes,
          false },
        { "one property name twice, apart", Stream().name ("n").count (3).name ("b").count (0).name ("ab").count (0).name ("b").count (0).count (0).bytes, false },
        { "names that share a start", Stream().name ("n").count (3).name ("ab").count (0).name ("a").count (0).name ("abc").count (0).count (0).bytes, true },
        { "one name on a node and its child", Stream().name ("n").count (1).name ("a").count (0).count (1).name ("c").count (1).name ("a").count (0).count (0).bytes, true },
        { "33 levels of nodes (depths 0 to 32)", written (chainOfDepth (33)), true },
        { "34 levels of nodes", written (chainOfDepth (34)), false },
        { "children missing", Stream().name ("n").count (0).count (2).append (leaf).bytes, false },
        { "negative child count", Stream().name ("n").count (0).count (-1).bytes, false },
    };

    for (const auto& c : cases)
    {
        expectVerdict (c.bytes, c.accepted, c.label);
    }
}

TEST (ValueTreeStreamCheck, NodeCountStopsAt262144)
{
    // The root and 262,143 leaves make 262,144 nodes. The second stream has one leaf more and is
    // otherwise complete, so only its number of nodes can get it refused.
    const auto atLimit = Stream().name ("r").count (0).count (262143).repeat (leaf, 262143).bytes;
    const auto overLimit = Stream().name ("r").count (0).count (262144).repeat (leaf, 262144).bytes;

    const auto outcome = runCheck (atLimit);
    EXPECT_TRUE (outcome.passed);
    EXPECT_EQ (outcome.position, atLimit.size());
    EXPECT_EQ (outcome.nodeCount, 262144u);
    expectFrameworkReadsTheSame (atLimit, "262,144 nodes");

    EXPECT_FALSE (runCheck (overLimit).passed);
}

TEST (ValueTreeStreamCheck, TrailingBytesAreLeftForTheCallerToRefuse)
{
    auto bytes = written (everyKindTree());
    const auto treeSize = bytes.size();
    // This byte belongs to no node, so the walk passes and stops one byte short of the end. A
    // caller has to compare the position with the size, as accepted() does.
    bytes.push_back (0);

    const auto outcome = runCheck (bytes);
    EXPECT_TRUE (outcome.passed);
    EXPECT_EQ (outcome.position, treeSize);
    EXPECT_FALSE (accepted (bytes));
    expectFrameworkReadsTheSame (bytes, "trailing byte");
}

// An array value: length, marker 7, then the payload (count and elements).
Bytes arrayValue (const Bytes& payload)
{
    // The length includes the marker, hence the + 1. An empty array has the payload 00 and becomes
    // 01 02 07 00; with no payload it is 01 01 07 and lacks even its count.
    return Stream().count (static_cast<int> (payload.size()) + 1).raw ({ 7 }).append (payload).bytes;
}

TEST (ValueTreeStreamCheck, ValueKinds)
{
    const Bytes binary300 = Stream().count (301).raw ({ 8 }).repeat ({ 0xab }, 300).bytes;
    const Bytes intElement = { 0x01, 0x05, 0x01, 1, 0, 0, 0 };
    const Bytes stringElement = { 0x01, 0x03, 0x05, 'x', 0 };

    struct Case
    {
        const char* label;
        Bytes value;
        bool accepted;
    };

    // L counts the marker too, so a four-byte int has L = 5 and an eight-byte double has L = 9.
    // Rows with a wrong L for a fixed kind carry as many bytes as L claims, so only the mismatch
    // can fail. In the array whose element runs past its end, L = 5 covers 07 01 01 01 05 and the
    // element's own bytes come after. They are in the stream, so the element must be held to the
    // array's end.
    const Case cases[] = {
        { "void", { 0x00 }, true },
        { "int, L = 5", intElement, true },
        { "int, L = 6", { 0x01, 0x06, 0x01, 1, 0, 0, 0, 0 }, false },
        { "int, L = 4", { 0x01, 0x04, 0x01, 1, 0, 0 }, false },
        { "true, L = 1", { 0x01, 0x01, 0x02 }, true },
        { "true, L = 2", { 0x01, 0x02, 0x02, 0x00 }, false },
        { "false, L = 1", { 0x01, 0x01, 0x03 }, true },
        { "false, L = 2", { 0x01, 0x02, 0x03, 0x00 }, false },
        { "double, L = 9", { 0x01, 0x09, 0x04, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f }, true },
        { "double, L = 8", { 0x01, 0x08, 0x04, 0, 0, 0, 0, 0, 0, 0xf0 }, false },
        { "int64, L = 9", { 0x01, 0x09, 0x06, 1, 2, 3, 4, 5, 6, 7, 8 }, true },
        { "int64, L = 5", { 0x01, 0x05, 0x06, 1, 2, 3, 4 }, false },
        { "empty string, L = 2", { 0x01, 0x02, 0x05, 0x00 }, true },
        { "string", stringElement, true },
        { "string without its zero", { 0x01, 0x03, 0x05, 'a', 'b' }, false },
        { "string, L = 1", { 0x01, 0x01, 0x05 }, false },
        { "empty binary block", { 0x01, 0x01, 0x08 }, true },
        { "binary block of 3 bytes", { 0x01, 0x04, 0x08, 0, 0, 0 }, true },
        { "binary block of 300 bytes", binary300, true },
        { "undefined, L = 1", { 0x01, 0x01, 0x09 }, true },
        { "undefined, L = 2", { 0x01, 0x02, 0x09, 0x00 }, false },
        { "marker 0", { 0x01, 0x01, 0x00 }, false },
        { "marker 10", { 0x01, 0x01, 0x0a }, false },
        { "marker 255", { 0x01, 0x02, 0xff, 0x00 }, false },
        { "length byte 0x05", { 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03 }, false },
        { "length byte 0x85", { 0x85, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03 }, false },
        { "negative length", { 0x81, 0x01, 0x02 }, false },
        { "length past the stream", { 0x01, 0x40, 0x08, 0x00 }, false },
        { "array of an int and a string", arrayValue (Stream().count (2).append (intElement).append (stringElement).bytes), true },
        { "empty array", arrayValue (Stream().count (0).bytes), true },
        { "array with payload left after its elements", arrayValue (Stream().count (1).append (intElement).raw ({ 0 }).bytes), false },
        { "array whose element runs past its end", Stream().count (5).raw ({ 7, 0x01, 0x01, 0x01, 0x05 }).raw ({ 1, 1, 0, 0, 0 }).bytes, false },
        { "array with elements missing", arrayValue (Stream().count (3).append (intElement).bytes), false },
        { "array with a negative count", arrayValue (Stream().count (-1).bytes), false },
        { "array without a count", arrayValue ({}), false },
    };

    for (const auto& c : cases)
    {
        expectVerdict (nodeHolding (c.value), c.accepted, c.label);
    }
}

TEST (ValueTreeStreamCheck, ArrayElementLimit)
{
    // A void takes one byte, the cheapest element. The larger array makes 262,146 values with
    // itself included, far below the limit of 1,048,576, so its refusal comes from the element
    // limit.
    const auto voids = [] (int count) { return arrayValue (Stream().count (count).repeat ({ 0x00 }, count).bytes); };

    expectVerdict (nodeHolding (voids (262144)), true, "262,144 elements");
    expectVerdict (nodeHolding (voids (262145)), false, "262,145 elements");
}

juce::var nestedArrays (int levels)
{
    juce::var value (1);

    // Wraps the value so far in an array of one element, so the int ends up `levels` arrays deep.
    for (int i = 0; i < levels; ++i)
        value = juce::Array<juce::var> { value };

    return value;
}

TEST (ValueTreeStreamCheck, ValueDepthLimit)
{
    // The property value is at depth 0, so 32 arrays put the int at depth 32.
    juce::ValueTree deepest ("n");
    deepest.setProperty ("p", nestedArrays (32), nullptr);
    expectVerdict (written (deepest), true, "value at depth 32");

    juce::ValueTree tooDeep ("n");
    // The 33 arrays take depths 0 to 32, which are allowed, and the int inside them is what lies
    // too deep.
    tooDeep.setProperty ("p", nestedArrays (33), nullptr);
    expectVerdict (written (tooDeep), false, "value at depth 33");
}

TEST (ValueTreeStreamCheck, VoidValuesCountTowardsTheValueLimit)
{
    // Four arrays of 262,143 voids are 1,048,576 values in all.
    const auto voids = arrayValue (Stream().count (262143).repeat ({ 0x00 }, 262143).bytes);
    // An array counts as a value along with its elements: 4 x (1 + 262,143) = 1,048,576. With
    // 262,143 elements no array reaches the element limit of 262,144. `stream` is a copy, returned
    // so that the caller can add what follows.
    auto properties = [&] (Stream stream)
    {
        for (const auto* name : { "a", "b", "c", "d" })
            stream.name (name).append (voids);

        return stream;
    };

    const auto atLimit = properties (Stream().name ("n").count (4)).count (0).bytes;
    const auto outcome = runCheck (atLimit);
    EXPECT_TRUE (outcome.passed);
    EXPECT_EQ (outcome.position, atLimit.size());
    EXPECT_EQ (outcome.valueCount, 1048576u);
    expectFrameworkReadsTheSame (atLimit, "1,048,576 values");

    // The void in the fifth property is value 1,048,577. It has no payload, yet it must be enough
    // to refuse the stream.
    const auto overLimit = properties (Stream().name ("n").count (5)).name ("e").raw ({ 0x00 }).count (0).bytes;
    EXPECT_FALSE (runCheck (overLimit).passed);
}

juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

TEST (SessionSnapshotGate, AcceptsOnlyCompletePortableProjects)
{
    const juce::String sizeSentence ("The session exceeds the supported size.");
    const juce::String portableSentence ("The session snapshot is not a portable Zunor project.");

    const auto project = everyKindTree();
    // createCopy() is deep, so the added child stays out of `project`, which later cases still
    // write. The copy is well formed, and its refusal rests on what it contains.
    auto hostState = project.createCopy();
    hostState.appendChild (juce::ValueTree ("HOST_PREPARED_MIX"), nullptr);

    // The final byte is the length byte of FINISH's child count. A 0x03 there promises three value
    // bytes, and the stream ends before the first.
    auto damaged = blockOf (project);
    damaged[damaged.getSize() - 1] = 0x03; // the last node claims three children it lacks

    auto trailing = blockOf (project);
    trailing.append ("\0", 1);

    struct Case
    {
        const char* label;
        juce::MemoryBlock block;
        juce::String failure; // empty: passes
    };

    // 160 MiB is 167,772,160 bytes. The block one byte larger is filled with zeros and holds no
    // tree, so the size sentence shows that size is judged before content. A passing result has an
    // empty message, so `failure` serves both comparisons.
    const Case cases[] = {
        { "empty block", juce::MemoryBlock(), sizeSentence },
        { "one byte over 160 MiB", juce::MemoryBlock (167772161, true), sizeSentence },
        { "portable project", blockOf (project), {} },
        { "host state with its prepared mix", blockOf (hostState), portableSentence },
        { "another root type", blockOf (juce::ValueTree ("HOST_STATE")), portableSentence },
        { "damaged stream", damaged, portableSentence },
        { "trailing byte", trailing, portableSentence },
    };

    for (const auto& c : cases)
    {
        const auto result = validateSessionSnapshot (c.block);
        EXPECT_EQ (result.wasOk(), c.failure.isEmpty()) << c.label;
        EXPECT_EQ (result.getErrorMessage(), c.failure) << c.label;
    }
}
} // namespace
} // namespace zunor
