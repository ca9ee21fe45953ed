/*
 * Checks the JSON text form of a curve from both sides. Points go through writeCurvePatternJson
 * and back through parseCurvePattern, and must return exactly as they were, or as sanitiseCurve
 * leaves them when they break the rules. Hand-written texts, mostly built by patternWith, go to
 * the parser alone to pin down optional keys, the message for each refusal and the size limit.
 * Refused texts are parsed into a copy of untouched, which must come back unchanged.
 */
#include "state/CurvePattern.h"

#include "state/CurvePatternBuiltIns.h"
#include "state/CurvePatternTestPoints.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
using testcurves::samePoints;
using testcurves::untouched;

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Supplies a valid kind and version, so that a refusal can be put down to the points given.
juce::String patternWith (const juce::String& points)
{
    return "{\"kind\": \"zunor-curve\", \"version\": 1, \"points\": [" + points + "]}";
}

// Spaces x evenly from 0 to 1, so that the number of points is the one rule a long list breaks.
// With 1,025 points the step is 1/1024, and 17 decimals keep neighbours apart. The count must be
// at least 2, since the division is by count - 1.
juce::String evenPoints (int count)
{
    juce::StringArray points;

    for (int i = 0; i < count; ++i)
        points.add ("{\"x\": " + juce::String (static_cast<double> (i) / (count - 1), 17) + ", \"y\": 0.5}");

    return points.joinIntoString (", ");
}

TEST (CurvePattern, IsOneLineInTheKeyOrderOfTheFormat)
{
    EXPECT_EQ (writeCurvePatternJson ({ { 0.0f, 0.0f, 2, -0.5f }, { 1.0f, 1.0f, 0, 0.0f } }),
               "{\"kind\": \"zunor-curve\", \"version\": 1, \"points\": ["
               "{\"x\": 0.0, \"y\": 0.0, \"shape\": 2, \"tension\": -0.5}, "
               "{\"x\": 1.0, \"y\": 1.0, \"shape\": 0, \"tension\": 0.0}]}");
}

TEST (CurvePattern, WrittenPointsParseBackBitForBit)
{
    // These values lose digits easily: 0.99999994f is the largest float below 1, 1.0e-7f needs
    // many decimals or an exponent, and 0.1f and 0.10002f must stay in order after rounding.
    CurvePoints awkward { { 0.0f, 1.0e-7f, 3, -1.0f },
                          { 0.1f, 0.3333333f, 2, 1.0f },
                          { 0.10002f, 0.99999994f, 1, 1.0e-6f },
                          { 0.7f, 0.0f, 2, -0.123456789f },
                          { 1.0f, 0.2f, 0, 0.0f } };

    CurvePoints most;

    // Fills the largest list allowed with values inside the rules: x ends at 1023/1023 = 1, y runs
    // from 0 to 1, shape from 0 to 3 and tension from -1 to 1. For i = 3, y is 111 % 101 = 10, so
    // 0.1, shape is 3 and tension is (3 - 10) / 10 = -0.7.
    for (int i = 0; i < 1024; ++i)
        most.push_back ({ static_cast<float> (i) / 1023.0f, static_cast<float> ((i * 37) % 101) / 100.0f, i % 4,
                          static_cast<float> (i % 21 - 10) / 10.0f });

    struct Case
    {
        const char* what;
        CurvePoints points;
    };

    const Case cases[] = {
        { "awkward floats", awkward },
        { "1,024 points", most },
        { "breathing detail", builtInCurvePattern (5) },
    };

    for (const auto& c : cases)
    {
        CurvePoints parsed;
        const auto result = parseCurvePattern (writeCurvePatternJson (c.points), parsed);

        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        EXPECT_TRUE (samePoints (parsed, c.points)) << c.what;
    }
}

TEST (CurvePattern, TheWriterCleansAnyCurveIntoOneTheReaderAccepts)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        CurvePoints points;
    };

    // Each of these breaks a point rule that the parser enforces, so the test passes only if the
    // writer repairs the curve before writing it. The repaired form is not spelled out here: the
    // parsed points are compared with what sanitiseCurve gives for the same input.
    const Case cases[] = {
        { "empty", {} },
        { "one inner point", { { 0.5f, 0.25f, 1, 0.0f } } },
        { "unordered and out of range", { { 0.9f, 2.0f, 7, 3.0f }, { -0.5f, -1.0f, -1, -4.0f }, { 0.3f, 0.5f, 2, 0.5f } } },
        { "not finite", { { 0.0f, nan, 0, 0.0f }, { nan, 0.5f, 0, 0.0f }, { 1.0f, 1.0f, 0, nan } } },
        { "repeated x", { { 0.0f, 0.0f, 0, 0.0f }, { 0.5f, 0.2f, 0, 0.0f }, { 0.5f, 0.8f, 3, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        CurvePoints parsed;
        const auto result = parseCurvePattern (writeCurvePatternJson (c.points), parsed);

        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        EXPECT_TRUE (samePoints (parsed, sanitiseCurve (c.points))) << c.what;
    }
}

TEST (CurvePattern, AbsentShapeAndTensionAreZeroAndAWholeShapeMayBeWrittenAsADecimal)
{
    CurvePoints parsed;
    // The two points differ in what they leave out: the first has no tension, the second has no
    // shape and puts y before x.
    ASSERT_TRUE (parseCurvePattern (patternWith ("{\"x\": 0, \"y\": 0.25, \"shape\": 2.0}, {\"y\": 1, \"x\": 1, \"tension\": -1}"),
                                    parsed)
                     .wasOk());

    EXPECT_TRUE (samePoints (parsed, { { 0.0f, 0.25f, 2, 0.0f }, { 1.0f, 1.0f, 0, -1.0f } }));
}

TEST (CurvePattern, RefusalsNameTheBrokenRuleAndKeepThePoints)
{
    const auto notSupported = "This is not a supported Zunor curve pattern.";
    const auto wrongCount = testcurves::wrongCountMessage();
    const auto incomplete = "Curve pattern point is incomplete.";
    const auto unsafe = "Curve pattern has unsafe or unordered points.";
    const auto openEnded = "Curve patterns must start at zero and end at one.";
    const auto ends = juce::String ("{\"x\": 0, \"y\": 0}, {\"x\": 1, \"y\": 1}");

    struct Case
    {
        const char* what;
        juce::String text;
        juce::String message;
    };

    // The expected messages also fix which check wins when a text breaks two rules. "x 1.2"
    // neither stays in range nor ends at one, and is reported as unsafe. "starting at 0.1" is in
    // range and in order, so only the check of the ends can refuse it. In "x apart only beyond a
    // float", 0.50000000001 rounds to 0.5f, because floats near 0.5 lie about 6e-8 apart; order
    // must therefore be judged after the conversion to float.
    const Case cases[] = {
        { "over 256 KB", patternWith (ends) + juce::String::repeatedString (" ", largestCurvePatternBytes), "Curve pattern exceeds 256 KB." },
        { "not JSON", "{\"kind\": \"zunor-curve\",", notSupported },
        { "empty", "", notSupported },
        { "a JSON array", "[" + ends + "]", notSupported },
        { "single quotes", "{'kind': 'zunor-curve', 'version': 1, 'points': []}", notSupported },
        { "another kind", "{\"kind\": \"zunor-curves\", \"version\": 1, \"points\": [" + ends + "]}", notSupported },
        { "no kind", "{\"version\": 1, \"points\": [" + ends + "]}", notSupported },
        { "version 2", "{\"kind\": \"zunor-curve\", \"version\": 2, \"points\": [" + ends + "]}", notSupported },
        { "version as text", "{\"kind\": \"zunor-curve\", \"version\": \"1\", \"points\": [" + ends + "]}", notSupported },
        { "no points", "{\"kind\": \"zunor-curve\", \"version\": 1}", wrongCount },
        { "points as an object", "{\"kind\": \"zunor-curve\", \"version\": 1, \"points\": {\"x\": 0}}", wrongCount },
        { "no point", patternWith (""), wrongCount },
        { "one point", patternWith ("{\"x\": 0, \"y\": 0}"), wrongCount },
        { "1,025 points", patternWith (evenPoints (1025)), wrongCount },
        { "a number as a point", patternWith ("0, {\"x\": 1, \"y\": 1}"), incomplete },
        { "no y", patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 1}"), incomplete },
        { "no x", patternWith ("{\"y\": 0}, {\"x\": 1, \"y\": 1}"), incomplete },
        { "shape 1.5", patternWith ("{\"x\": 0, \"y\": 0, \"shape\": 1.5}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "shape 4", patternWith ("{\"x\": 0, \"y\": 0, \"shape\": 4}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "shape -1", patternWith ("{\"x\": 0, \"y\": 0, \"shape\": -1}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "shape as text", patternWith ("{\"x\": 0, \"y\": 0, \"shape\": \"1\"}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "tension 2", patternWith ("{\"x\": 0, \"y\": 0, \"tension\": 2}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "tension -1.5", patternWith ("{\"x\": 0, \"y\": 0, \"tension\": -1.5}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "x 1.2", patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 1.2, \"y\": 1}"), unsafe },
        { "y below 0", patternWith ("{\"x\": 0, \"y\": -0.1}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "x null", patternWith ("{\"x\": null, \"y\": 0}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "y true", patternWith ("{\"x\": 0, \"y\": true}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "repeated x", patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 0.5, \"y\": 0}, {\"x\": 0.5, \"y\": 1}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "falling x", patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 0.6, \"y\": 0}, {\"x\": 0.4, \"y\": 1}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "x apart only beyond a float", patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 0.5, \"y\": 0}, {\"x\": 0.50000000001, \"y\": 1}, {\"x\": 1, \"y\": 1}"), unsafe },
        { "starting at 0.1", patternWith ("{\"x\": 0.1, \"y\": 0}, {\"x\": 1, \"y\": 1}"), openEnded },
        { "ending at 0.9", patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 0.9, \"y\": 1}"), openEnded },
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case, so that points changed by one refusal cannot affect the
        // next.
        auto points = untouched;
        const auto result = parseCurvePattern (c.text, points);

        // A successful result has an empty message, so a text accepted by mistake fails here too.
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;
        EXPECT_TRUE (samePoints (points, untouched)) << c.what;
    }
}

TEST (CurvePattern, TheSizeLimitCountsUtf8BytesUpTo256KiB)
{
    const auto pattern = patternWith ("{\"x\": 0, \"y\": 0}, {\"x\": 1, \"y\": 1}");
    // The bytes left under the limit. Trailing spaces are valid JSON and take one byte each, so
    // filling the room exactly gives a text of the largest size that must still be accepted.
    const auto room = largestCurvePatternBytes - static_cast<int> (pattern.getNumBytesAsUTF8());

    CurvePoints points;
    EXPECT_TRUE (parseCurvePattern (pattern + juce::String::repeatedString (" ", room), points).wasOk());

    // Two bytes each: the same number of characters is too many bytes.
    const auto padding = utf8 ("\xc3\xa9");
    // Puts a note in front of the other keys; substring (1) drops the pattern's own opening brace,
    // as the new prefix brings one. The room / 2 letters fill the room in bytes, or all but one
    // byte of it, and the note's key and quotes add 12 more, which takes the text over the limit.
    const auto padded = "{\"note\": \"" + juce::String::repeatedString (padding, room / 2) + "\", " + pattern.substring (1);
    // Makes sure that a limit counted in characters would let this text through, so that the
    // refusal below can only come from counting bytes.
    ASSERT_LE (padded.length(), largestCurvePatternBytes);
    EXPECT_EQ (parseCurvePattern (padded, points).getErrorMessage(), "Curve pattern exceeds 256 KB.");
}
} // namespace
} // namespace zunor
