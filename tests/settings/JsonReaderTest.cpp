/*
 * Feeds the JSON reader texts at the edges of the grammar, the nesting limit and the number and
 * string types, then checks either the value or the refusal. Reads go through a helper that first
 * puts a marker in the output, which shows whether a refused read left it alone. Deep texts are
 * generated, and one kind is built to get past the structural check, so the reader's own refusal
 * is tested too. Accepted values are checked for their kind as well as their content.
 */
#include "settings/JsonReader.h"
#include "settings/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zunor
{
namespace
{
// All brackets open before the first one closes, so nested (2) is [[]] and the depth equals the
// argument.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

// Single quotes hide the brackets from a check that only knows double quotes.
juce::String singleQuotedAroundBrackets (int depth)
{
    // For depth 1 this is {"a":'"',"b":[],"c":'"'}. A check that pairs double quotes takes the
    // lone quote after a: as an opening one, which the quote before b closes. The quote after b
    // then opens a string that runs over the brackets up to the quote before c. Only the outer
    // brace is counted.
    return "{\"a\":'\"',\"b\":" + nested (depth) + ",\"c\":'\"'}";
}

// Needed for bytes above 0x7f, since the framework's plain constructor from a C string expects
// ASCII.
juce::String utf8 (const char* bytes)
{
    return juce::String::fromUTF8 (bytes);
}

// A marker that a refused read must leave in place.
const juce::var untouched ("untouched");

// The marker is set again on every call, so tests may reuse one variable without an earlier result
// showing through.
juce::Result read (const juce::String& text, juce::var& out)
{
    out = untouched;
    return readJsonText (text, out);
}

TEST (JsonReader, ReadsEveryKindOfValue)
{
    struct Case { juce::String text; juce::String written; };
    const Case cases[] {
        { "{\"a\": [1, true, false, null, \"x\", 0.5], \"b\": {}}", "{\"a\": [1, true, false, null, \"x\", 0.5], \"b\": {}}" },
        { " \t\r\n[ ] \n", "[]" },
        { "\"top-level text\"", "\"top-level text\"" },
        { "42", "42" },
        { "null", "null" },
        { "{\"a\":1,\"b\":2,\"a\":3}", "{\"a\": 3, \"b\": 2}" }, // a repeated key keeps its last value
        { "{\"\\u0061\\n\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", "{\"a\\n\": \"\\\"\\\\/\\b\\f\\n\\r\\t\"}" },
    };

    for (const auto& c : cases)
    {
        juce::var value;
        const auto result = read (c.text, value);
        ASSERT_TRUE (result.wasOk()) << c.text << ": " << result.getErrorMessage();
        EXPECT_EQ (juce::JSON::toString (value, true), c.written) << c.text;
    }
}

TEST (JsonReader, RefusesWhatJsonRefusesAndLeavesTheOutput)
{
    struct Case { const char* what; juce::String text; };
    // The text with U+0001 is split into two literals because a \x escape takes every hex digit
    // that follows, and b is one. The text with the lone continuation byte gives its length of 7,
    // as its bytes are not valid UTF-8.
    const Case cases[] {
        { "empty text", "" },
        { "only white space", " \n\t" },
        { "single-quoted string", "{\"a\": 'b'}" },
        { "single-quoted key", "{'a': 1}" },
        { "text after the value", "{\"a\": 1} x" },
        { "two values", "{}{}" },
        { "trailing comma in an array", "[1, 2,]" },
        { "trailing comma in an object", "{\"a\": 1,}" },
        { "line comment", "// note\n{}" },
        { "block comment", "{/* note */}" },
        { "unquoted key", "{a: 1}" },
        { "missing colon", "{\"a\" 1}" },
        { "unknown escape", "[\"\\x\"]" },
        { "the framework's bell escape", "[\"\\a\"]" },
        { "short unicode escape", "[\"\\u12\"]" },
        { "bad hex digit", "[\"\\u12G4\"]" },
        { "lone high surrogate", "[\"\\ud800\"]" },
        { "lone low surrogate", "[\"\\udc00\"]" },
        { "high surrogate before a letter", "[\"\\ud800\\u0041\"]" },
        { "raw tab in a string", "[\"a\tb\"]" },
        { "raw line feed in a string", "[\"a\nb\"]" },
        { "raw U+0001 in a string", utf8 ("[\"a\x01" "b\"]") },
        { "surrogate encoded as UTF-8", utf8 ("[\"\xed\xa0\x80\"]") },
        { "code point past U+10FFFF", utf8 ("[\"\xf4\x90\x80\x80\"]") },
        { "byte order mark", juce::String::charToString (0xfeff) + "{}" },
        { "no-break space as white space", juce::String::charToString (0xa0) + "{}" },
        { "escaped U+0000", "[\"a\\u0000b\"]" },
        { "escaped U+0000 in a key", "{\"a\\u0000\": 1}" },
        { "empty key", "{\"\": 1}" },
        { "leading zero", "[01]" },
        { "plus sign", "[+1]" },
        { "bare fraction", "[.5]" },
        { "dot without digits", "[1.]" },
        { "hexadecimal", "[0x10]" },
        { "NaN", "[NaN]" },
        { "Infinity", "[-Infinity]" },
        { "unclosed array", "[1" },
        { "unclosed string", "[\"a" },
        { "mismatched brackets", "[}" },
        { "a lone continuation byte after the value", juce::String::createStringFromData ("40\x80\xf3:\x0b}", 7) },
        { "bad UTF-8 after the value", juce::String::fromUTF8 ("[1]\xf3") },
    };

    for (const auto& c : cases)
    {
        juce::var value;
        const auto result = read (c.text, value);
        EXPECT_TRUE (result.failed()) << c.what;
        // Messages are whole sentences, and the full stop is part of what a caller may expect.
        EXPECT_TRUE (result.getErrorMessage().endsWithChar ('.')) << c.what << ": " << result.getErrorMessage();
        EXPECT_EQ (value, untouched) << c.what;
    }
}

TEST (JsonReader, DeepTextIsRefusedWithoutRecursing)
{
    // The single-quoted text passes the structural check at depth 1.
    ASSERT_TRUE (isWellFormedJsonText (singleQuotedAroundBrackets (60000)));
    // 60000 brackets each way and 23 other characters make 120023 bytes.
    ASSERT_LT (singleQuotedAroundBrackets (60000).getNumBytesAsUTF8(), 131072u);

    // A reader that calls itself once per level could exhaust the stack on these, so it has to
    // stop once the limit is passed, without looking for the closing brackets first. The
    // single-quoted text of depth 1 is refused for its quotes alone.
    const juce::String cases[] {
        singleQuotedAroundBrackets (60000),
        singleQuotedAroundBrackets (1),
        nested (60000),
        juce::String::repeatedString ("{\"a\":", 60000) + "1" + juce::String::repeatedString ("}", 60000),
        juce::String::repeatedString ("[", 1000000),
    };

    for (const auto& text : cases)
    {
        juce::var value;
        // Only the first 40 characters go into a failure message, as the texts run to a million.
        EXPECT_TRUE (read (text, value).failed()) << text.substring (0, 40);
        EXPECT_EQ (value, untouched);
    }
}

TEST (JsonReader, NestingUpToThirtyTwoLevels)
{
    juce::var value;
    EXPECT_TRUE (read (nested (maximumJsonDepth), value).wasOk());
    EXPECT_TRUE (read (nested (maximumJsonDepth + 1), value).failed());

    // Objects and arrays count together, as in the structural check.
    const auto mixed = [] (int pairs) { return juce::String::repeatedString ("{\"a\":[", pairs) + juce::String::repeatedString ("]}", pairs); };
    // 16 pairs make 32 levels, just allowed; one more array around them makes 33. The 16 and the
    // message are written out, so a new maximumJsonDepth means changing them here.
    EXPECT_TRUE (read (mixed (16), value).wasOk());
    EXPECT_EQ (read ("[" + mixed (16) + "]", value).getErrorMessage(), "The JSON text nests arrays and objects deeper than 32 levels.");
}

TEST (JsonReader, ReadsNumbersWithoutWrappingOrLosingTheirKind)
{
    // The kind follows from the spelling and the size. Digits alone give an int, then an int64,
    // then a double once they no longer fit. A fraction or an exponent gives a double even for a
    // whole number such as 2.5E+3.
    enum class Kind { integer, integer64, real };
    struct Case { const char* text; Kind kind; double value; };
    const Case cases[] {
        { "0", Kind::integer, 0.0 },
        { "-0", Kind::integer, 0.0 },
        { "2147483647", Kind::integer, 2147483647.0 },
        { "-2147483648", Kind::integer, -2147483648.0 },
        { "2147483648", Kind::integer64, 2147483648.0 },
        { "9223372036854775807", Kind::integer64, 9223372036854775807.0 },
        { "-9223372036854775808", Kind::integer64, -9223372036854775808.0 },
        { "9223372036854775808", Kind::real, 9223372036854775808.0 },
        { "12345678901234567890", Kind::real, 12345678901234567890.0 },
        { "18446744073709551616", Kind::real, 18446744073709551616.0 },
        { "-123456789012345678901234567890", Kind::real, -1.2345678901234568e29 },
        { "1.0", Kind::real, 1.0 },
        { "2.5E+3", Kind::real, 2500.0 },
        { "0.1", Kind::real, 0.1 },
        { "1e308", Kind::real, 1e308 },
        { "-1.7976931348623157e308", Kind::real, -1.7976931348623157e308 },
        { "1e-320", Kind::real, 1e-320 },
        { "1e-400", Kind::real, 0.0 }, // below the smallest double: rounds to zero
    };

    for (const auto& c : cases)
    {
        juce::var value;
        ASSERT_TRUE (read (c.text, value).wasOk()) << c.text;
        EXPECT_EQ (value.isInt(), c.kind == Kind::integer) << c.text;
        EXPECT_EQ (value.isInt64(), c.kind == Kind::integer64) << c.text;
        EXPECT_EQ (value.isDouble(), c.kind == Kind::real) << c.text;

        // As doubles, 9223372036854775807 and 9223372036854775808 are the same number, so the
        // value cannot tell them apart; the kind checks above do. Going through int64 first would
        // show a wrapped result by its sign.
        if (c.kind == Kind::integer64)
            EXPECT_EQ (static_cast<double> (static_cast<juce::int64> (value)), c.value) << c.text;
        else
            EXPECT_EQ (static_cast<double> (value), c.value) << c.text;
    }

    juce::var value;
    ASSERT_TRUE (read ("1e-320", value).wasOk());
    // Values below about 2.2e-308 lose precision but must not be flushed to zero.
    EXPECT_EQ (std::fpclassify (static_cast<double> (value)), FP_SUBNORMAL);
    ASSERT_TRUE (read ("-0.0", value).wasOk());
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the sign was kept. The
    // integer spelling -0 becomes a plain int 0.
    EXPECT_TRUE (std::signbit (static_cast<double> (value)));
    ASSERT_TRUE (read ("{\"n\":12345678901234567890}", value).wasOk());
    EXPECT_DOUBLE_EQ (static_cast<double> (value["n"]), 1.2345678901234567e19);
}

TEST (JsonReader, RefusesNumbersBeyondADouble)
{
    // The largest double is about 1.7977e308, so 1.8e308 is just too big. The others have an
    // exponent too long for an integer type, or 401 digits and no exponent at all. Numbers too
    // small are treated differently: they round to zero.
    const juce::String cases[] {
        "1e999",
        "-1e999",
        "[1.8e308]",
        "{\"n\": 1e99999999999999999999}",
        "1" + juce::String::repeatedString ("0", 400),
    };

    for (const auto& text : cases)
    {
        juce::var value;
        EXPECT_EQ (read (text, value).getErrorMessage(), "The JSON text holds a number too large for a double.") << text.substring (0, 40);
        EXPECT_EQ (value, untouched);
    }
}

TEST (JsonReader, ReadsUnicodeEscapesAndUtf8)
{
    struct Case { const char* text; juce::String expected; };
    // The same character arrives as an escape and as raw bytes and must give the same string. The
    // pair d83c, dfb5 joins to 0x10000 + 0x3c * 0x400 + 0x3b5 = 0x1f3b5. U+FFFF is accepted,
    // unlike half of a surrogate pair.
    const Case cases[] {
        { "\"\\u00e9\"", utf8 ("\xc3\xa9") },
        { "\"\\u00E9\"", utf8 ("\xc3\xa9") },
        { "\"\xc3\xa9\"", utf8 ("\xc3\xa9") },
        { "\"\\ud83c\\udfb5\"", utf8 ("\xf0\x9f\x8e\xb5") },
        { "\"\xf0\x9f\x8e\xb5\"", utf8 ("\xf0\x9f\x8e\xb5") },
        { "\"\\u0007\\u001f\\u007f\"", juce::String::charToString (0x07) + juce::String::charToString (0x1f) + juce::String::charToString (0x7f) },
        { "\"\\uffff\"", juce::String::charToString (0xffff) },
    };

    for (const auto& c : cases)
    {
        juce::var value;
        ASSERT_TRUE (read (utf8 (c.text), value).wasOk()) << c.text;
        EXPECT_EQ (value.toString(), c.expected) << c.text;
    }
}
} // namespace
} // namespace zunor
