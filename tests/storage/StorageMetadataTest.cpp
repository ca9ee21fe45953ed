/*
 * Pins down which files the metadata reader accepts and what the writer leaves behind when it
 * fails. Reading has two kinds of refusal: "missing" for a file of the wrong size or type, and
 * "damaged" for content that does not hold up. The fixture writes a text and reads it back in one
 * step; special files such as links, pipes and folders are passed to the reader directly.
 */
#include "storage/StorageMetadata.h"

#include "StorageTestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using namespace zunor::storagetest;

const juce::String missing = "Storage metadata is missing, oversized or is not a regular file.";
const juce::String damaged = "Storage metadata is damaged; choose the location again.";

class StorageMetadataTest : public ::testing::Test
{
protected:
    // Writes the text without a byte order mark and without changing line endings, so the size the
    // reader sees is the size of the text.
    juce::Result read (const juce::String& text, juce::int64 limit = 16384)
    {
        file.replaceWithText (text, false, false, nullptr);
        return zunor::readJsonFile (file, value, limit);
    }

    // Must stay ahead of the file member, which is initialised from it.
    TemporaryHome home;
    juce::File file = home.scratch.getChildFile ("meta.json");
    juce::var value;
};

TEST_F (StorageMetadataTest, TheLimitIsInclusiveAndEmptyOrLinkedFilesAreMissing)
{
    // {"a":"xxx…"} padded to exactly the limit.
    const auto exactly = "{\"a\":\"" + juce::String::repeatedString ("x", 16384 - 8) + "\"}";
    // The frame around the padding takes 8 bytes, six before it and two after, so 16376 letters
    // give exactly 16384.
    ASSERT_EQ (exactly.getNumBytesAsUTF8(), 16384u);
    EXPECT_TRUE (read (exactly).wasOk());
    EXPECT_EQ (value.getProperty ("a", {}).toString().length(), 16384 - 8);

    const auto oneMore = "{\"a\":\"" + juce::String::repeatedString ("x", 16384 - 7) + "\"}";
    EXPECT_EQ (read (oneMore).getErrorMessage(), missing);
    EXPECT_EQ (read ({}).getErrorMessage(), missing);

    const auto target = home.scratch.getChildFile ("target.json");
    ASSERT_TRUE (target.replaceWithText ("{}"));
    const auto link = home.scratch.getChildFile ("link.json");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    // The link's target is a valid document, so the refusal is due to the link alone.
    EXPECT_EQ (zunor::readJsonFile (link, value, 16384).getErrorMessage(), missing);
    EXPECT_EQ (zunor::readJsonFile (home.scratch, value, 16384).getErrorMessage(), missing);
    EXPECT_EQ (zunor::readJsonFile (home.scratch.getChildFile ("absent.json"), value, 16384).getErrorMessage(), missing);

    // Opening a pipe that has no writer would block, so the reader has to refuse it by its type
    // before opening it.
    ASSERT_EQ (::mkfifo (home.scratch.getChildFile ("pipe.json").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (zunor::readJsonFile (home.scratch.getChildFile ("pipe.json"), value, 16384).getErrorMessage(), missing);
}

TEST_F (StorageMetadataTest, DamagedDocumentsAreRefusedBeforeOrByTheParser)
{
    // The outer object counts as one level: a depth of 32 is the object and 31 arrays, which is
    // still accepted, while 33 is not.
    const auto nested = [] (int depth) {
        return "{\"a\":" + juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1) + "}";
    };

    struct Case
    {
        juce::String text;
        bool ok;
    };

    // In the fifth case the brackets stand inside a string, behind an escaped quote. Counting them
    // would refuse a valid document.
    for (const auto& c : { Case { nested (32), true },
                           Case { nested (33), false },
                           Case { "[]", false },
                           Case { "\"text\"", false },
                           Case { "{\"a\":\"]]]}}} \\\" [[[\"}", true },
                           Case { "{\"a\":1", false },
                           Case { "{\"a\":1} x", false },
                           Case { "{'a':1}", false } })
    {
        const auto result = read (c.text);
        EXPECT_EQ (result.wasOk(), c.ok) << c.text;

        if (! c.ok)
            EXPECT_EQ (result.getErrorMessage(), damaged) << c.text;
    }

    // Bytes that are not UTF-8 are damaged too.
    const char invalid[] = { '{', '"', 'a', '"', ':', '"', '\xff', '"', '}' };
    // The byte 0xff cannot occur in UTF-8. The array has no closing zero, so its size is exactly
    // the nine bytes shown.
    ASSERT_TRUE (file.replaceWithData (invalid, sizeof (invalid)));
    EXPECT_EQ (zunor::readJsonFile (file, value, 16384).getErrorMessage(), damaged);
}

TEST_F (StorageMetadataTest, WritesOneLineAndAFailedWriteKeepsThePreviousFile)
{
    // Neither "deep" nor "er" exists, so the writer has to create the parent folders.
    const auto target = home.scratch.getChildFile ("deep").getChildFile ("er").getChildFile ("settings.json");
    ASSERT_TRUE (zunor::writeJsonFileAtomically (target, jsonObject ({ { "schema", 1 }, { "x", 0.125 } })).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "{\"schema\": 1, \"x\": 0.125}");

    // A folder with files in the target's place cannot be replaced: it stays.
    const auto blocked = home.scratch.getChildFile ("blocked.json");
    ASSERT_TRUE (blocked.getChildFile ("inside").create().wasOk());
    EXPECT_EQ (zunor::writeJsonFileAtomically (blocked, jsonObject ({ { "schema", 2 } })).getErrorMessage(),
               "Could not save storage preferences; previous location retained.");
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    // The failed write must not leave a temporary file beside its target either.
    EXPECT_EQ (home.scratch.findChildFiles (juce::File::findFilesAndDirectories, false, "*temp*").size(), 0);

    // A link is refused before anything is made.
    const auto link = home.scratch.getChildFile ("new").getChildFile ("link.json");
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    EXPECT_EQ (zunor::writeJsonFileAtomically (link, jsonObject ({ { "schema", 3 } })).getErrorMessage(),
               "Storage metadata must be a regular file.");
    // Writing through the link would have put schema 3 here.
    EXPECT_EQ (target.loadFileAsString(), "{\"schema\": 1, \"x\": 0.125}");
    EXPECT_TRUE (zunor::readJsonFile (target, value, 16384).wasOk());
}
} // namespace
