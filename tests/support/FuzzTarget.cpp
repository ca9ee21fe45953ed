/*
 * Supplies what fuzz targets share: turning values into input bytes, reading trees behind a check,
 * judging JSON values and reporting a broken expectation by aborting. The JSON helpers walk a
 * value through its arrays and objects; sameJsonValue() compares two such walks in step. The
 * release list is state that lasts between inputs: targets add to it as they make objects, and
 * releaseKeptObjects() empties it once no more inputs will run.
 */
#include "support/FuzzTarget.h"

#include "standalone/ValueTreeStreamCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace zunor::fuzz
{
Input bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return bytesOf (out.getMemoryBlock());
}

Input bytesOf (const juce::String& text)
{
    const auto* first = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    // The byte count leaves out the terminating zero, so the input ends with the text's last
    // character.
    return { first, first + text.getNumBytesAsUTF8() };
}

Input bytesOf (const juce::MemoryBlock& block)
{
    const auto* first = static_cast<const std::uint8_t*> (block.getData());
    return { first, first + block.getSize() };
}

juce::ValueTree readCheckedTree (const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    ValueTreeStreamCheck check;
    check.data = data;
    check.size = size;

    // The position test refuses trailing bytes: if the root node ends at byte 40 of a 41-byte
    // input, the result is an invalid tree.
    if (! check.checkNode (0) || check.position != check.size)
        return {};

    return juce::ValueTree::readFromData (data, size);
}

// Each entry pairs a value with the number of containers around it. For [1, [2]] the root enters
// at 0 and raises the result to 1; its elements enter at 1, and the inner array raises the result
// to 2. An empty array or object still counts as one level.
int jsonDepth (const juce::var& value)
{
    // An explicit stack: a fuzzed value may nest deeper than the reader allows.
    std::vector<std::pair<const juce::var*, int>> open { { &value, 0 } };
    int deepest = 0;

    while (! open.empty())
    {
        // Copied out rather than bound by reference, because pop_back() destroys the entry. The
        // pointer inside stays good, as it points into the caller's value and not into the stack.
        const auto [current, depth] = open.back();
        open.pop_back();

        if (auto* array = current->getArray())
        {
            deepest = std::max (deepest, depth + 1);

            for (const auto& element : *array)
                open.emplace_back (&element, depth + 1);
        }
        else if (auto* object = current->getDynamicObject())
        {
            deepest = std::max (deepest, depth + 1);

            for (const auto& property : object->getProperties())
                open.emplace_back (&property.value, depth + 1);
        }
    }

    return deepest;
}

// The kind of `value` picks the rule, so the arguments can't be swapped: the double 3.0 may come
// back as the integer 3, but the integer 3 may not come back as 3.0.
bool sameJsonValue (const juce::var& value, const juce::var& reread)
{
    if (value.isDouble())
    {
        if (! (reread.isDouble() || reread.isInt() || reread.isInt64()))
            return false;

        const auto a = static_cast<double> (value);
        const auto b = static_cast<double> (reread);
        // The tolerance is relative to the larger magnitude, about 1e-12 for values near 1000. The
        // smallest normal double is added because the relative part underflows to zero for values
        // near that limit. A NaN matches nothing, not even another NaN.
        return std::abs (a - b) <= 1.0e-15 * std::max (std::abs (a), std::abs (b)) + std::numeric_limits<double>::min();
    }

    // Both widths are compared as 64-bit, since the same number may be held as an int on one side
    // and an int64 on the other.
    if (value.isInt() || value.isInt64())
        return (reread.isInt() || reread.isInt64()) && static_cast<juce::int64> (value) == static_cast<juce::int64> (reread);

    if (value.isString())
        return reread.isString() && value.toString() == reread.toString();

    if (value.isBool())
        return reread.isBool() && static_cast<bool> (value) == static_cast<bool> (reread);

    if (value.isVoid())
        return reread.isVoid();

    if (auto* array = value.getArray())
    {
        auto* other = reread.getArray();

        if (other == nullptr || other->size() != array->size())
            return false;

        for (int i = 0; i < array->size(); ++i)
            if (! sameJsonValue (array->getReference (i), other->getReference (i)))
                return false;

        return true;
    }

    if (auto* object = value.getDynamicObject())
    {
        auto* other = reread.getDynamicObject();

        if (other == nullptr || other->getProperties().size() != object->getProperties().size())
            return false;

        // Properties are compared by position, so the same keys in another order count as a
        // difference.
        for (int i = 0; i < object->getProperties().size(); ++i)
        {
            if (object->getProperties().getName (i) != other->getProperties().getName (i)
                || ! sameJsonValue (object->getProperties().getValueAt (i), other->getProperties().getValueAt (i)))
                return false;
        }

        return true;
    }

    // Kinds not handled above, such as binary data, never compare equal.
    return false;
}

// Stops at the first hit. Infinities count as huge, while a NaN doesn't, since its comparison is
// false.
bool holdsHugeDouble (const juce::var& value)
{
    if (value.isDouble())
        return std::abs (static_cast<double> (value)) >= 1.0e308;

    if (auto* array = value.getArray())
        return std::any_of (array->begin(), array->end(), [] (const juce::var& element) { return holdsHugeDouble (element); });

    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (holdsHugeDouble (property.value))
                return true;

    return false;
}

void fail (const char* condition, const char* file, int line)
{
    std::fprintf (stderr, "%s:%d: broken: %s\n", file, line, condition);
    std::fflush (stderr);
    std::abort();
}

namespace
{
// A local static is built on first call, so an object may register its release at any time, even
// during static initialisation.
std::vector<std::function<void()>>& releases()
{
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

void releaseAtReplayEnd (std::function<void()> release)
{
    releases().push_back (std::move (release));
}

// keptAcrossInputs() goes on returning the same pointer after its object is deleted here, so no
// input may be fed afterwards.
void releaseKeptObjects()
{
    auto& list = releases();

    while (! list.empty())
    {
        // Taken off the list before it runs, so a release that registers another doesn't disturb
        // the one running, and the loop still reaches the new one.
        auto release = std::move (list.back());
        list.pop_back();
        release();
    }
}
} // namespace zunor::fuzz
