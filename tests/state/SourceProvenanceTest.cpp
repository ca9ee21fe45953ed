/*
 * Tests the JSON text that describes where a source came from, at two levels. parseProvenance
 * turns text into a value and answers void for what it refuses, while describeImportedFile also
 * derives a display name and stamps the file's name and path into the object. The helpers run the
 * latter on one fixed path with its outputs filled beforehand, so a refusal can be seen to leave
 * them alone. Stamped text is parsed again before its properties are compared.
 */
#include "state/SourceProvenance.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
// Just a path: the tests never create the file, since its name and location are all they compare.
juce::File recordingFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("Field trip")
        .getChildFile ("take 3.wav");
}

// The texts set here are markers. Finding them after a call shows that the outputs were not
// written.
struct Described
{
    juce::Result result = juce::Result::ok();
    juce::String name = "kept name";
    juce::String provenance = "kept provenance";
};

Described describe (const juce::String& provenanceText)
{
    Described described;
    described.result = describeImportedFile (recordingFile(), provenanceText, described.name, described.provenance);
    return described;
}

// Takes raw JSON, so a string must bring its own quotes. That lets a number, null or an object
// stand as the name too.
juce::String nameFrom (const juce::String& nameJson)
{
    return describe ("{\"name\": " + nameJson + "}").name;
}

TEST (SourceProvenance, ParsesOnlyWellFormedText)
{
    EXPECT_EQ (parseProvenance ("{\"type\": \"recording\", \"take\": 3}").getProperty ("take", {}), juce::var (3));
    // An array is acceptable at this level; describeImportedFile is the one that insists on an
    // object.
    EXPECT_TRUE (parseProvenance ("[1, 2]").isArray());

    const char* refused[] = {
        "",
        "{\"open\": 1",
        "{\"text\": \"unclosed}",
        "{\"a\": }",
        "not json",
    };

    for (const auto* text : refused)
        EXPECT_TRUE (parseProvenance (text).isVoid()) << text;
}

TEST (SourceProvenance, RefusesNestingDeeperThanThePreCheckAllows)
{
    const auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    // 32 levels is the deepest nesting accepted. The depth of 100000 stands for input that could
    // exhaust the stack of a recursive parser with no limit.
    EXPECT_TRUE (parseProvenance (nested (32)).isArray());
    EXPECT_TRUE (parseProvenance (nested (33)).isVoid());
    EXPECT_TRUE (parseProvenance (nested (100000)).isVoid());
}

TEST (SourceProvenance, RefusesWhatTheStrictReaderRefusesPastThePreCheck)
{
    // A scan that knows only double quotes takes the one inside '"' as opening a string. From
    // there its idea of inside and outside is reversed, so the 60000 brackets look like string
    // contents and are not counted. The strict reader must refuse the single quotes before it
    // descends.
    const auto deepQuoted = "{\"a\":'\"',\"b\":" + juce::String::repeatedString ("[", 60000) + juce::String::repeatedString ("]", 60000) + ",\"c\":'\"'}";

    const juce::String refused[] = {
        deepQuoted,
        "{\"a\": 'single'}",
        "{\"a\": 1} trailing",
        "{\"n\": 1e999}",
        "{\"a\": \"\\a\"}",
    };

    for (const auto& text : refused)
        EXPECT_TRUE (parseProvenance (text).isVoid()) << text.substring (0, 40);

    // Too large for a 64-bit integer but within the range of a double, so it is accepted with
    // rounding, unlike 1e999 above.
    EXPECT_DOUBLE_EQ (static_cast<double> (parseProvenance ("{\"n\": 12345678901234567890}")["n"]), 1.2345678901234567e19);
}

TEST (SourceProvenance, AStampedProvenanceWithControlCharactersStaysReadable)
{
    // The escape is decoded to a raw control character on reading. Writing must escape it again,
    // because strict JSON does not allow it bare inside a string.
    const auto described = describe ("{\"type\": \"recording\", \"note\": \"bell\\u0007here\"}");
    ASSERT_TRUE (described.result.wasOk()) << described.result.getErrorMessage();

    const auto stamped = parseProvenance (described.provenance);
    EXPECT_EQ (stamped.getProperty ("note", {}).toString(), "bell" + juce::String::charToString (0x07) + "here");
    EXPECT_EQ (stamped.getProperty ("import_file_name", {}), juce::var ("take 3.wav"));
}

TEST (SourceProvenance, TheProvenanceNameIsCleanedToOneLine)
{
    // 132 characters, so the cut at 128 keeps the 127 letters and just the "b".
    const juce::String longName = juce::String::repeatedString ("a", 127) + "bcdef";

    struct Case
    {
        juce::String nameJson;
        juce::String expected;
    };

    // Each control character becomes one space, so the inner "\r\n" leaves two. Blank names and
    // values that are not strings fall back to the file name.
    const Case cases[] = {
        { "\"  Field\\trecording\\n\"", "Field recording" },
        { "\"\\r\\nCave\\r\\ndrip\\t\"", "Cave  drip" },
        { "\"" + longName + "\"", longName.substring (0, 128) },
        { "\"   \\t\\n\"", "take 3.wav" },
        { "\"\"", "take 3.wav" },
        { "42", "take 3.wav" },
        { "null", "take 3.wav" },
        { "{\"first\": \"x\"}", "take 3.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (nameFrom (c.nameJson), c.expected) << c.nameJson;
}

TEST (SourceProvenance, LongNamesAreCutByCharactersNotBytes)
{
    // Each of the 130 characters takes two bytes in UTF-8. A cut at 128 bytes would leave 64 of
    // them.
    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 130);
    const auto name = nameFrom ("\"" + accented + "\"");

    EXPECT_EQ (name.length(), 128);
    EXPECT_EQ (name, accented.substring (0, 128));
}

TEST (SourceProvenance, ImportAddsTheFileNameAndPathWhereMissing)
{
    const auto described = describe ("{\"type\": \"recording\", \"gain\": 0.25}");
    ASSERT_TRUE (described.result.wasOk());
    EXPECT_EQ (described.name, "take 3.wav");

    const auto stamped = parseProvenance (described.provenance);
    EXPECT_EQ (stamped.getProperty ("type", {}), juce::var ("recording"));
    EXPECT_EQ (stamped.getProperty ("gain", {}), juce::var (0.25));
    EXPECT_EQ (stamped.getProperty ("import_file_name", {}), juce::var ("take 3.wav"));
    EXPECT_EQ (stamped.getProperty ("import_file_path", {}), juce::var (recordingFile().getFullPathName()));
    EXPECT_FALSE (described.provenance.containsAnyOf ("\r\n"));
}

TEST (SourceProvenance, ValuesAlreadyGivenAreKept)
{
    // Four backslashes in the source are two in the JSON and one in the value. The given path
    // stays, and the missing file name is still added.
    const auto keptPath = describe ("{\"import_file_path\": \"C:\\\\Sounds\\\\original.wav\"}");
    ASSERT_TRUE (keptPath.result.wasOk());

    const auto stamped = parseProvenance (keptPath.provenance);
    EXPECT_EQ (stamped.getProperty ("import_file_path", {}), juce::var ("C:\\Sounds\\original.wav"));
    EXPECT_EQ (stamped.getProperty ("import_file_name", {}), juce::var ("take 3.wav"));

    // Presence decides, not type: even a number counts as given and is not replaced.
    const auto keptName = describe ("{\"import_file_name\": 7}");
    ASSERT_TRUE (keptName.result.wasOk());
    EXPECT_EQ (parseProvenance (keptName.provenance).getProperty ("import_file_name", {}), juce::var (7));
}

TEST (SourceProvenance, AnEmptyProvenanceStaysEmpty)
{
    // The braces make an empty string, not the JSON text "{}". Empty text is accepted and gets no
    // stamp.
    const auto described = describe ({});

    ASSERT_TRUE (described.result.wasOk());
    EXPECT_TRUE (described.provenance.isEmpty());
    EXPECT_EQ (described.name, "take 3.wav");
}

TEST (SourceProvenance, RefusalsLeaveNameAndProvenanceAsTheyWere)
{
    // Fits the limit as given, but not once the path has been added.
    const auto nearlyFull = "{\"notes\": \"" + juce::String::repeatedString ("n", 131072 - 14) + "\"}";
    // The wrapping takes 13 bytes, so the text is 131071 bytes, one under the limit. Adding the
    // file name and path pushes it over, which shows that the limit also applies to the stamped
    // result.
    ASSERT_LE (nearlyFull.getNumBytesAsUTF8(), 131072u);

    struct Case
    {
        juce::String text;
        const char* message;
    };

    const Case cases[] = {
        { "[\"not\", \"an object\"]", "Source provenance must be a valid JSON object." },
        { "{\"name\": ", "Source provenance must be a valid JSON object." },
        { "\"text\"", "Source provenance must be a valid JSON object." },
        { "{\"notes\": \"" + juce::String::repeatedString ("n", 131072) + "\"}", "Source provenance exceeds the 128 KB limit." },
        { nearlyFull, "Source provenance exceeds the 128 KB limit." },
    };

    for (const auto& c : cases)
    {
        const auto described = describe (c.text);

        // Prints the first 40 characters only, as two of the texts run to about 128 KB.
        EXPECT_EQ (described.result.getErrorMessage(), c.message) << c.text.substring (0, 40);
        EXPECT_EQ (described.name, "kept name");
        EXPECT_EQ (described.provenance, "kept provenance");
    }
}
} // namespace
} // namespace zunor
