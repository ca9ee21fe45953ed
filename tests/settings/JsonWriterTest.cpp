/*
 * Writes values as one line of JSON, reads them back and writes them again, expecting the same
 * text both times. The cases are those where a writer easily loses something: control characters,
 * extreme numbers and the sign of zero. Numbers that JSON cannot express are checked apart, as
 * they do not survive the trip.
 */
#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
juce::var objectWith (const juce::Identifier& key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership at once, so the new object is never left without an owner.
    const juce::var holder (object);
    object->setProperty (key, value);
    return holder;
}

// Numeric code points keep control characters and those beyond 16 bits independent of the encoding
// of the source.
juce::String chars (std::initializer_list<juce::juce_wchar> codePoints)
{
    juce::String text;

    for (const auto c : codePoints)
        text += juce::String::charToString (c);

    return text;
}

TEST (JsonWriter, WritesTheBellSoThatItReadsBack)
{
    const auto bell = chars ({ 0x07 });

    struct Case { juce::var value; juce::String written; };
    const Case cases[] {
        { objectWith ("k", bell), "{\"k\": \"\\u0007\"}" },
        { objectWith ("k" + bell, 1), "{\"k\\u0007\": 1}" },
        { objectWith ("k", "\\a"), "{\"k\": \"\\\\a\"}" }, // a backslash then an a: no bell
        { objectWith ("k", "\\" + bell + "a"), "{\"k\": \"\\\\\\u0007a\"}" },
        { objectWith ("k", 1.5), "{\"k\": 1.5}" },
    };

    for (const auto& c : cases)
    {
        const auto written = writeJsonLine (c.value);
        EXPECT_EQ (written, c.written);

        juce::var reread;
        // Fatal, because a failed read leaves nothing worth writing again.
        ASSERT_TRUE (readJsonText (written, reread).wasOk()) << written;
        EXPECT_EQ (writeJsonLine (reread), written);
    }
}

TEST (JsonWriter, EveryValueItWritesReadsBackTheSame)
{
    juce::String controls;

    // Starts at 1 because the reader refuses U+0000, and ends at 31, the last control character
    // before the space.
    for (juce::juce_wchar c = 1; c < 32; ++c)
        controls += juce::String::charToString (c);

    const juce::var cases[] {
        objectWith ("controls", controls + chars ({ 0x7f })),
        objectWith ("beyond the basic plane", chars ({ 0x1f3b5, 0x10ffff })),
        objectWith ("quote and slash", "\"\\/"),
        objectWith ("negative zero", -0.0),
        objectWith ("subnormal", 1.0e-320),
        objectWith ("fifteen decimals", 0.123456789012345),
        objectWith ("more than fifteen decimals", 3.14159265358979323846),
        objectWith ("large", 1.2345678901234567e19),
        objectWith ("int64", std::numeric_limits<juce::int64>::min()),
        objectWith ("array", juce::Array<juce::var> { 1, "two", juce::var(), true }),
    };

    for (const auto& value : cases)
    {
        const auto written = writeJsonLine (value);
        juce::var reread;
        ASSERT_TRUE (readJsonText (written, reread).wasOk()) << written;
        // The texts are compared, not the values, since the value read back is a different object
        // from the one written.
        EXPECT_EQ (writeJsonLine (reread), written);
    }
}

TEST (JsonWriter, NonFiniteNumbersAreWrittenAsNull)
{
    for (const auto number : { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        const auto written = writeJsonLine (objectWith ("n", number));
        EXPECT_EQ (written, "{\"n\": null}");

        juce::var reread;
        // Only success is checked: the number comes back as null.
        EXPECT_TRUE (readJsonText (written, reread).wasOk());
    }
}
} // namespace
} // namespace zunor
