/*
 * Checks the strict JSON readers at three levels: whole files, single values and curves. Most
 * checks are rows of a table that run one reader through failureOf(), which turns the outcome into
 * a string: either the word held in accepted or the sentence of the InvalidRecipe that was thrown.
 * Comparing sentences rather than just success shows which rule refused the input. File cases
 * write raw bytes into a scratch folder made and removed around each test; the other cases parse
 * short JSON texts in memory.
 */
#include "storage/FactoryRecipeJson.h"

#include "settings/JsonReader.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
const juce::String accepted = "accepted";
const juce::String missingOrLinked = "A factory recipe file is missing or linked.";
const juce::String badSize = "A factory recipe is empty or exceeds its size limit.";
const juce::String invalidJson = "The factory recipe contains invalid JSON.";
const juce::String badCurveSize = "A factory curve must contain 2 to 1,024 points, or be empty while linked.";
const juce::String unordered = "Factory curve points must be ordered and distinct.";
const juce::String unanchored = "Factory curves must start at zero and end at one.";

juce::String outOfRange (const juce::String& key) { return "Factory value " + key + " is outside its supported range."; }

juce::var parse (const juce::String& text)
{
    juce::var value;
    // A text that does not parse is reported here with its content, so a typing mistake in a test
    // is not mistaken for a refusal by the reader under test.
    EXPECT_TRUE (zunor::readJsonText (text, value).wasOk()) << text;
    return value;
}

// Only InvalidRecipe is turned into a sentence. Any other exception leaves this function and fails
// the test, and an EXPECT inside the callback reports on its own even when the result is accepted.
juce::String failureOf (const std::function<void()>& read)
{
    try
    {
        read();
        return accepted;
    }
    catch (const zunor::InvalidRecipe& invalid)
    {
        return invalid.sentence();
    }
}

class FactoryJsonFileTest : public testing::Test
{
protected:
    // createTempFile only chooses an unused name, so the folder itself has to be made here before
    // a test can write into it.
    void SetUp() override { ASSERT_TRUE (scratch.createDirectory().wasOk()); }
    void TearDown() override { scratch.deleteRecursively(); }

    // replaceWithData deletes the file for no bytes, so an empty one is created.
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        const auto file = scratch.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        if (bytes.isEmpty())
            EXPECT_TRUE (file.create().wasOk());

        return file;
    }

    // Takes std::string and passes its size along, so zero bytes and invalid UTF-8 reach the disk
    // unchanged. A C string would stop at the first zero byte.
    juce::File writeText (const juce::String& name, const std::string& text) const
    {
        return write (name, juce::MemoryBlock (text.data(), text.size()));
    }

    const juce::File scratch = juce::File::createTempFile ("zunor-factory-json");
};

// {"pad": "xxx..."} of exactly `size` bytes.
std::string objectOfSize (std::size_t size)
{
    // Head and tail take 9 + 2 = 11 bytes, so size must be at least 11; below that the unsigned
    // subtraction wraps to a huge length.
    const std::string head = "{\"pad\": \"";
    const std::string tail = "\"}";
    return head + std::string (size - head.size() - tail.size(), 'x') + tail;
}
} // namespace

TEST_F (FactoryJsonFileTest, ReadsOneBoundedObjectAndRefusesEverythingElse)
{
    // 524288 bytes is the largest size accepted, and the text inside is 11 characters shorter
    // because of the braces, key and quotes. The first row of the table adds one byte and is
    // refused.
    const auto valid = writeText ("valid.json", objectOfSize (524288));
    EXPECT_EQ (zunor::readFactoryJsonFile (valid)["pad"].toString().length(), 524288 - 11);

    struct Case { const char* what; std::string text; juce::String expected; };
    // The zero-byte row gives its length, 14, explicitly: 8 bytes of valid object, the zero and 5
    // bytes of trailing text. Without the length the string would end at the zero and the row
    // would hold a valid document. In the UTF-8 row, C3 announces a two-byte character but 28
    // cannot continue one.
    const Case cases[] {
        { "524,289 bytes", objectOfSize (524289), badSize },
        { "empty", "", badSize },
        { "an array at the top", "[1, 2]", invalidJson },
        { "a number at the top", "7", invalidJson },
        { "text after the object", "{\"a\": 1} x", invalidJson },
        { "a single-quoted string", "{'a': 1}", invalidJson },
        { "a byte order mark", "\xEF\xBB\xBF{\"a\": 1}", invalidJson },
        { "invalid UTF-8", "{\"a\": \"\xC3\x28\"}", invalidJson },
        { "a zero byte hiding trailing text", std::string ("{\"a\": 1}\0 junk", 14), invalidJson },
    };

    for (const auto& c : cases)
    {
        // Each row overwrites the same file, so the rows need no names of their own and leave
        // nothing behind for the next.
        const auto file = writeText ("case.json", c.text);
        EXPECT_EQ (failureOf ([&] { zunor::readFactoryJsonFile (file); }), c.expected) << c.what;
    }
}

TEST_F (FactoryJsonFileTest, RefusesMissingFilesFoldersAndLinksEvenToAValidDocument)
{
    const auto target = writeText ("target.json", "{\"a\": 1}");
    // The link points to a document that would be read without complaint, so its refusal can only
    // come from being a link.
    const auto link = scratch.getChildFile ("link.json");
    ASSERT_TRUE (target.createSymbolicLink (link, false));
    const auto folder = scratch.getChildFile ("folder.json");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const auto& file : { link, folder, scratch.getChildFile ("absent.json"), juce::File() })
        EXPECT_EQ (failureOf ([&] { zunor::readFactoryJsonFile (file); }), missingOrLinked) << file.getFullPathName();
}

TEST (FactoryJsonValues, EachReaderRefusesWithItsSentenceNamingTheKey)
{
    // One object serves all rows, and the callbacks capture it by reference. 4294967295 is the
    // largest unsigned 32-bit value and does not fit an int, so it shows that integers are read at
    // 64 bits.
    const auto object = parse (R"({"text": "abc", "empty": "", "number": 2.5, "whole": 3, "big": 4294967295,
                                   "flag": true, "one": 1, "nothing": null, "word": "1", "list": [1]})");

    struct Case { const char* what; std::function<void()> read; juce::String expected; };
    // Limits include both ends: a three-character text passes a limit of 3, and 2.5 passes the
    // range 2.5 to 2.5. Types are not converted either, so the text "1" is no number, true is no
    // number and 1 is no boolean.
    const Case cases[] {
        { "text", [&] { EXPECT_EQ (zunor::readFactoryText (object, "text", 3), "abc"); }, accepted },
        { "text too long", [&] { zunor::readFactoryText (object, "text", 2); }, "Factory text text is empty or too long." },
        { "empty text", [&] { zunor::readFactoryText (object, "empty", 5); }, "Factory text empty is empty or too long." },
        { "number as text", [&] { zunor::readFactoryText (object, "number", 5); }, "Factory value number must be text." },
        { "missing text", [&] { zunor::readFactoryText (object, "absent", 5); }, "The factory recipe is missing absent." },
        { "null counts as present", [&] { zunor::readFactoryText (object, "nothing", 5); }, "Factory value nothing must be text." },
        { "a value that is no object has no keys", [&] { zunor::readFactoryText (object["list"], "text", 5); },
          "The factory recipe is missing text." },
        { "number within", [&] { EXPECT_EQ (zunor::readFactoryNumber (object, "number", 2.5, 2.5, false), 2.5); }, accepted },
        { "number above", [&] { zunor::readFactoryNumber (object, "number", 0.0, 2.4, false); }, outOfRange ("number") },
        { "fraction where whole", [&] { zunor::readFactoryNumber (object, "number", 0.0, 9.0, true); }, outOfRange ("number") },
        { "largest seed", [&] { EXPECT_EQ (zunor::readFactoryInteger (object, "big", 0, 4294967295LL), 4294967295LL); }, accepted },
        { "quoted number", [&] { zunor::readFactoryNumber (object, "word", 0.0, 9.0, false); }, "Factory value word must be numeric." },
        { "boolean as number", [&] { zunor::readFactoryNumber (object, "flag", 0.0, 9.0, false); }, "Factory value flag must be numeric." },
        { "boolean", [&] { EXPECT_TRUE (zunor::readFactoryBool (object, "flag")); }, accepted },
        { "one as boolean", [&] { zunor::readFactoryBool (object, "one"); }, "Factory value one must be true or false." },
        { "integer as float", [&] { EXPECT_EQ (zunor::readFactoryFloat (object, "whole", 0.0, 3.0), 3.0f); }, accepted },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.read), c.expected) << c.what;
}

TEST (FactoryJsonValues, SinglePrecisionLimitsRefuseADecimalAFloatCannotHold)
{
    // 0.2f is 0.200000003, so the decimal 0.2 lies below it; 0.21 does not.
    EXPECT_EQ (failureOf ([] { zunor::readFactorySingleFloat (parse (R"({"v": 0.2})"), "v", 0.2f, 12.0f); }), outOfRange ("v"));
    EXPECT_EQ (failureOf ([] { zunor::readFactorySingleFloat (parse (R"({"v": 0.21})"), "v", 0.2f, 12.0f); }), accepted);
    // Here the limit is the double 0.2, equal to the parsed decimal, so the same text that the
    // single-precision reader refuses is accepted.
    EXPECT_EQ (failureOf ([] { zunor::readFactoryFloat (parse (R"({"v": 0.2})"), "v", 0.2, 12.0); }), accepted);
}

TEST (FactoryCurves, ReadsOrderedAnchoredPointsAndRefusesTheRest)
{
    // Adds the brackets, so an empty list text becomes an empty array instead of invalid JSON.
    const auto points = [] (const juce::String& list) { return parse ("[" + list + "]"); };

    // Only the middle point gives shape and tension. The first and last leave them out, and the
    // check on read[2] shows that an absent shape reads as 0.
    const auto read = zunor::readFactoryCurve (points (R"({"x": 0, "y": 0.25}, {"x": 0.5, "y": 1, "shape": 2, "tension": -0.5}, {"x": 1, "y": 0})"), false);
    ASSERT_EQ (read.size(), 3u);
    EXPECT_EQ (read[1].x, 0.5f);
    EXPECT_EQ (read[1].shape, 2);
    EXPECT_EQ (read[1].tension, -0.5f);
    EXPECT_EQ (read[2].shape, 0);

    juce::String many;

    // The points run from 0/1024 to 1024/1024 in steps of about 0.00098, so they are ordered,
    // distinct and anchored at both ends. The count of 1,025 is then the only rule broken.
    for (int i = 0; i < 1025; ++i)
        many << (i > 0 ? ", " : "") << "{\"x\": " << juce::String (i / 1024.0, 10) << ", \"y\": 0}";

    struct Case { const char* what; juce::var curve; bool emptyAllowed; juce::String expected; };
    // emptyAllowed excuses exactly zero points: the single point and the value that is no array
    // are refused although the flag is true.
    const Case cases[] {
        { "one point", points (R"({"x": 0, "y": 0})"), true, badCurveSize },
        { "no point while linked", points (""), true, accepted },
        { "no point unlinked", points (""), false, badCurveSize },
        { "1,025 points", points (many), false, badCurveSize },
        { "not an array", parse (R"({"x": 0})"), true, badCurveSize },
        { "points closer than the gap", points (R"({"x": 0, "y": 0}, {"x": 0.000005, "y": 0}, {"x": 1, "y": 0})"), false, unordered },
        { "points going back", points (R"({"x": 0, "y": 0}, {"x": 0.6, "y": 0}, {"x": 0.4, "y": 0}, {"x": 1, "y": 0})"), false, unordered },
        { "ends before one", points (R"({"x": 0, "y": 0}, {"x": 0.99, "y": 1})"), false, unanchored },
        { "starts after zero", points (R"({"x": 0.01, "y": 0}, {"x": 1, "y": 1})"), false, unanchored },
        { "y above one", points (R"({"x": 0, "y": 1.5}, {"x": 1, "y": 1})"), false, outOfRange ("y") },
        { "shape 4", points (R"({"x": 0, "y": 0, "shape": 4}, {"x": 1, "y": 1})"), false, outOfRange ("shape") },
        { "point without y", points (R"({"x": 0}, {"x": 1, "y": 1})"), false, "The factory recipe is missing y." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf ([&] { zunor::readFactoryCurve (c.curve, c.emptyAllowed); }), c.expected) << c.what;
}

TEST (FactoryCurves, ALinkedCurveMayBeEmptyOnlyWhileLinked)
{
    const auto linked = zunor::readFactoryLinkedCurve (parse (R"({"linked": true, "curve": []})"));
    EXPECT_TRUE (linked.linked);
    EXPECT_TRUE (linked.curve.empty());

    // The curve's linked value decides whether emptiness is allowed; the caller passes no flag.
    EXPECT_EQ (failureOf ([] { zunor::readFactoryLinkedCurve (parse (R"({"linked": false, "curve": []})")); }), badCurveSize);
    EXPECT_EQ (failureOf ([] { zunor::readFactoryLinkedCurve (parse (R"({"linked": 1, "curve": []})")); }),
               "Factory value linked must be true or false.");
    // Being linked excuses an empty list but not an absent one, so the key must be there in both
    // states.
    EXPECT_EQ (failureOf ([] { zunor::readFactoryLinkedCurve (parse (R"({"linked": true})")); }), "The factory recipe is missing curve.");
}
