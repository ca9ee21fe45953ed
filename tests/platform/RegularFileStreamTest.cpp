/*
 * Checks that opening accepts regular files only and that streams over one opened file read
 * independently. The fixture writes ten digits, so each byte equals its own offset and a wrong
 * position shows up in the text read. The streams are built from the result of the open, which
 * carries a descriptor and a size. The last test shortens the file between the open and the read.
 */
#include "platform/RegularFileStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zunor::platform
{
namespace
{
class RegularFileStreamTest : public ::testing::Test
{
protected:
    RegularFileStreamTest()
    {
        root.createDirectory();
        file.replaceWithText ("0123456789");
    }

    ~RegularFileStreamTest() override { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zunor-regular-stream-test-" + juce::Uuid().toString());
    juce::File file = root.getChildFile ("file.txt");
};

TEST_F (RegularFileStreamTest, OnlyARegularFileOpens)
{
    const auto pipe = root.getChildFile ("pipe");
    // A pipe with no writer makes an ordinary blocking open for reading wait, so this case would
    // also hang if the open were not prepared for it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = root.getChildFile ("link");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const struct
    {
        const char* what;
        juce::File file;
        RegularFileOpen answer;
    } cases[] = {
        { "a regular file", file, RegularFileOpen::opened },
        { "a link to a regular file", link, RegularFileOpen::opened },
        { "a missing file", root.getChildFile ("gone"), RegularFileOpen::notOpened },
        { "a pipe", pipe, RegularFileOpen::notRegular },
        { "a folder", root, RegularFileOpen::notRegular },
        { "a device", juce::File ("/dev/null"), RegularFileOpen::notRegular },
    };

    for (const auto& c : cases)
    {
        // Fresh for each case, so a refused open is seen to leave no descriptor and a size of 0.
        RegularFile opened;
        EXPECT_EQ (openRegularFile (c.file, opened), c.answer) << c.what;
        EXPECT_EQ (opened.descriptor != nullptr, c.answer == RegularFileOpen::opened) << c.what;
        EXPECT_EQ (opened.size, c.answer == RegularFileOpen::opened ? 10 : 0) << c.what;
    }
}

TEST_F (RegularFileStreamTest, StreamsOfOneFileReadFromTheirOwnPositions)
{
    RegularFile opened;
    ASSERT_EQ (openRegularFile (file, opened), RegularFileOpen::opened);

    RegularFileStream first (opened);
    // Both streams come from the same opened file. If they relied on the descriptor's shared
    // offset, the reads of one would move the other.
    RegularFileStream second (opened);
    char bytes[16] {};

    EXPECT_EQ (first.getTotalLength(), 10);
    EXPECT_EQ (first.read (bytes, 4), 4);
    EXPECT_EQ (juce::String (bytes, 4), "0123");

    ASSERT_TRUE (second.setPosition (7));
    // From position 7 of 10 only three bytes remain, so a request for 16 returns 3, and the next
    // one returns 0.
    EXPECT_EQ (second.read (bytes, 16), 3);
    EXPECT_EQ (juce::String (bytes, 3), "789");
    EXPECT_TRUE (second.isExhausted());
    EXPECT_EQ (second.read (bytes, 16), 0);

    // The second stream has run to the end meanwhile, yet this one still stands at 4 and goes on
    // with "45".
    EXPECT_EQ (first.getPosition(), 4);
    EXPECT_FALSE (first.isExhausted());
    EXPECT_EQ (first.read (bytes, 2), 2);
    EXPECT_EQ (juce::String (bytes, 2), "45");

    // Positions out of range are clamped and still reported as success: -5 becomes 0, and 50
    // becomes the length, 10.
    ASSERT_TRUE (first.setPosition (-5));
    EXPECT_EQ (first.getPosition(), 0);
    ASSERT_TRUE (first.setPosition (50));
    EXPECT_EQ (first.getPosition(), 10);
}

TEST_F (RegularFileStreamTest, AFileCutShortAfterTheOpenEndsTheStreamWhereItEnds)
{
    RegularFile opened;
    ASSERT_EQ (openRegularFile (file, opened), RegularFileOpen::opened);
    // The size was taken at the open, so it still says 10 while the file now holds 6 bytes.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 6), 0);

    RegularFileStream stream (opened);
    char bytes[16] {};

    EXPECT_EQ (stream.read (bytes, 16), 6);
    EXPECT_TRUE (stream.isExhausted());
    // Asked after the read that met the early end: the length is now the 6 bytes really there, not
    // the 10 recorded at the open.
    EXPECT_EQ (stream.getTotalLength(), 6);
}
} // namespace
} // namespace zunor::platform
