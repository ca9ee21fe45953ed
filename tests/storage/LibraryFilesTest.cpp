/*
 * Checks the bounded JSON reader and writer for library metadata, and the rules for preset keys
 * and library names. The fixture tests put real files in a scratch folder, call readLibraryFile or
 * writeLibraryFile, and compare the result's message with an expected sentence. After a refusal
 * they look at the caller's value or at the bytes on disk, since a failed call must leave these as
 * they were. The key and name tests touch no files and run through plain tables.
 */
#include "storage/LibraryFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// The tests compare whole sentences, so a change of wording in the reader has to be made here too.
const juce::String missingOrOversized = "Library metadata is missing, oversized, or is not a regular file.";
const juce::String nestedTooDeeply = "Library metadata is nested too deeply.";
const juce::String damaged = "Library metadata is damaged or uses an unsupported version.";

class LibraryFilesTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (scratch.createDirectory().wasOk()); }
    void TearDown() override { scratch.deleteRecursively(); }

    // With no UTF-16, no byte order mark and no changed line endings, the file holds just the
    // UTF-8 bytes of the text, which the size cases rely on. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    juce::File write (const juce::String& name, const juce::String& text) const
    {
        const auto file = scratch.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    // Test programs run side by side: a unique name, never the next free one.
    juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("zunor-library-files-" + juce::Uuid().toString());
};

// Spaces take one byte each and may follow the JSON value, so only the size changes: {"schema": 1}
// is 13 bytes, and a total of 262144 adds 262131 spaces.
juce::String padded (const juce::String& json, int totalBytes)
{
    return json + juce::String::repeatedString (" ", totalBytes - json.getNumBytesAsUTF8());
}

TEST_F (LibraryFilesTest, ReadsOnlyBoundedWellFormedVersionOneObjects)
{
    const auto deep = juce::String::repeatedString ("[", 33) + juce::String::repeatedString ("]", 33);
    // The case below cuts one bracket from each end, which leaves 31 arrays; the object around
    // them makes 32 levels, the deepest that is read. The 33 arrays above reach 34 levels with
    // their object.
    const auto deepest = juce::String::repeatedString ("[", 32) + juce::String::repeatedString ("]", 32);

    struct Case
    {
        const char* what;
        juce::String text;
        juce::String failure; // empty: read
    };

    // The text "1" and the flag true both convert to the integer 1, so their rows would fail if
    // the version were merely cast. A whole double such as 1.0 does count as version one.
    const Case cases[] {
        { "version one", R"({"schema": 1, "favourites": []})", {} },
        { "at the size limit", padded (R"({"schema": 1})", 262144), {} },
        { "one byte over the size limit", padded (R"({"schema": 1})", 262145), missingOrOversized },
        { "empty", "", missingOrOversized },
        { "33 levels, before any parse", "{\"schema\": 1, \"x\": " + deep + "}", nestedTooDeeply },
        { "an unclosed string", R"({"schema": 1, "x": "open})", nestedTooDeeply },
        { "32 levels", "{\"schema\": 1, \"x\": " + deepest.substring (1, deepest.length() - 1) + "}", {} },
        { "version two", R"({"schema": 2})", damaged },
        { "no version", R"({"root": "/x"})", damaged },
        { "version as text", R"({"schema": "1"})", damaged },
        { "version as a whole double", R"({"schema": 1.0})", {} },
        { "version beyond any integer", R"({"schema": 1e90})", damaged },
        { "version as a flag", R"({"schema": true})", damaged },
        { "not an object", "[1]", damaged },
        { "text after the value", R"({"schema": 1} x)", damaged },
    };

    for (const auto& c : cases)
    {
        const auto file = write ("library.json", c.text);
        // Set anew for each case, so that a refusal which touched the caller's value would show.
        juce::var value ("kept");
        const auto result = zunor::readLibraryFile (file, value);

        // A successful result has an empty message, so one comparison covers both outcomes.
        EXPECT_EQ (result.getErrorMessage(), c.failure) << c.what;

        if (c.failure.isNotEmpty())
            EXPECT_EQ (value, juce::var ("kept")) << c.what;
        else
            EXPECT_EQ (static_cast<int> (value["schema"]), 1) << c.what;
    }
}

TEST_F (LibraryFilesTest, RefusesLinksFoldersAndMissingFiles)
{
    const auto real = write ("real.json", R"({"schema": 1})");
    // The link leads to a readable version-one file, so the refusal can only come from its being a
    // link.
    const auto link = scratch.getChildFile ("link.json");
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that opened
    // it before looking at its type would hang here.
    ASSERT_EQ (::mkfifo (scratch.getChildFile ("pipe.json").getFullPathName().toRawUTF8(), 0600), 0);

    juce::var value;

    for (const auto* name : { "link.json", "missing.json", "pipe.json" })
        EXPECT_EQ (zunor::readLibraryFile (scratch.getChildFile (name), value).getErrorMessage(), missingOrOversized) << name;

    EXPECT_EQ (zunor::readLibraryFile (scratch, value).getErrorMessage(), missingOrOversized);
}

TEST_F (LibraryFilesTest, WritesOneLineThatReplacesTheFileWhole)
{
    const auto file = scratch.getChildFile ("favourites.json");
    auto* record = new juce::DynamicObject();
    record->setProperty ("schema", 1);
    record->setProperty ("favourites", zunor::varFromStringArray ({ "b.zunor", "a.zunor" }));
    record->setProperty ("bell", juce::String::charToString (7));

    // The bare pointer becomes a temporary juce::var that shares ownership of the object, so
    // record must not be used after this call.
    ASSERT_TRUE (zunor::writeLibraryFile (file, record).wasOk());

    const auto text = file.loadFileAsString();
    EXPECT_EQ (text, R"({"schema": 1, "favourites": ["b.zunor", "a.zunor"], "bell": "\u0007"})");

    juce::var read;
    ASSERT_TRUE (zunor::readLibraryFile (file, read).wasOk());
    EXPECT_EQ (zunor::stringArrayFromVar (read["favourites"]).joinIntoString ("|"), "b.zunor|a.zunor");

    // Nothing but the file is left behind.
    EXPECT_EQ (scratch.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (LibraryFilesTest, AFailedWriteKeepsThePreviousFile)
{
    const auto real = write ("real.json", R"({"schema": 1})");
    const auto link = scratch.getChildFile ("link.json");
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    EXPECT_EQ (zunor::writeLibraryFile (link, juce::var (new juce::DynamicObject())).getErrorMessage(),
               "The library metadata must be a regular file.");
    // Read from the target, where a write that had followed the link would show.
    EXPECT_EQ (real.loadFileAsString(), R"({"schema": 1})");

    // Names outside ASCII are written as escapes: a thousand long ones would
    // make a file no read takes, so the previous file stays.
    auto* huge = new juce::DynamicObject();
    huge->setProperty ("schema", 1);
    juce::StringArray names;

    for (int i = 0; i < 1000; ++i)
        names.add (juce::String (i) + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 160) + ".zunor");

    huge->setProperty ("favourites", zunor::varFromStringArray (names));
    EXPECT_EQ (zunor::writeLibraryFile (real, huge).getErrorMessage(),
               "Could not save library metadata in " + scratch.getFullPathName());
    EXPECT_EQ (real.loadFileAsString(), R"({"schema": 1})");

    // This folder is never created: the writer has to fail rather than make it, and its sentence
    // names the folder, not the file.
    const auto missingFolder = scratch.getChildFile ("gone");
    EXPECT_EQ (zunor::writeLibraryFile (missingFolder.getChildFile ("x.json"), juce::var (new juce::DynamicObject()))
                   .getErrorMessage(),
               "Could not save library metadata in " + missingFolder.getFullPathName());
}

TEST (PresetKeys, FollowTheFactoryAndUserRules)
{
    // A user file name may have 180 characters with its extension: 174 letters and the six of
    // ".zunor" pass, one more letter fails. The extension may be in either case, but the prefix
    // may not.
    const std::pair<juce::String, bool> cases[] {
        { "factory:rise-01", true },
        { "factory:" + juce::String::repeatedString ("a", 80), true },
        { "factory:" + juce::String::repeatedString ("a", 81), false },
        { "factory:Rise", false },
        { "factory:", false },
        { "factory:rise_01", false },
        { "user:Rise.zunor", true },
        { "user:Rise.ZUNOR", true },
        { "user:.hidden.zunor", false },
        { "user:a/b.zunor", false },
        { "user:a\\b.zunor", false },
        { "user:Rise.wav", false },
        { "user:" + juce::String::repeatedString ("r", 174) + ".zunor", true },
        { "user:" + juce::String::repeatedString ("r", 175) + ".zunor", false },
        { "Rise.zunor", false },
        { "User:Rise.zunor", false },
    };

    for (const auto& [key, valid] : cases)
        EXPECT_EQ (zunor::isValidPresetKey (key), valid) << key;
}

TEST (LibraryNames, AreTrimmedShortAndFreeOfControlCharacters)
{
    // The check refuses outer spaces instead of trimming them, so a caller has to trim first. The
    // last literal is split because a hex escape takes in all hex digits that follow, and the "e"
    // would otherwise join \x9f.
    const std::pair<juce::String, bool> cases[] {
        { "Drums", true },
        { juce::String::repeatedString ("d", 64), true },
        { juce::String::repeatedString ("d", 65), false },
        { "", false },
        { " Drums", false },
        { "Drums ", false },
        { "Dr\tums", false },
        { "Dr" + juce::String::charToString (127) + "ums", false },
        { juce::String::fromUTF8 ("Gro\xc3\x9f" "e Tr\xc3\xa4ume"), true },
    };

    for (const auto& [name, valid] : cases)
        EXPECT_EQ (zunor::isValidLibraryName (name), valid) << name;
}
} // namespace
