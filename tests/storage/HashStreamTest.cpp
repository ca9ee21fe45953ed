/*
 * Checks zunor::hashFilePrefix and the HashStream class against files of known size: the digest,
 * the progress reports, cancelling, and refusal of short or absent files. The fixture gives each
 * test its own temporary folder, and JUCE's SHA256 supplies the expected digests. A test has to
 * create the folder before it calls fileOf(). The cancel flag belongs to the fixture and starts
 * out false for each test.
 */
#include "storage/HashStream.h"

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <unistd.h>
#include <vector>

namespace
{
const juce::String changed = "Managed file changed during verification; original location retained.";
const juce::String cancelled = "Storage operation cancelled; original data and configured location retained.";

class HashStreamTest : public ::testing::Test
{
protected:
    // Runs after each test, including one that an ASSERT ended early, so the files do not pile up
    // in the temporary directory.
    ~HashStreamTest() override { folder.deleteRecursively(); }

    // Bytes that differ at every position, so a skipped or repeated block shows.
    juce::File fileOf (int size)
    {
        juce::MemoryBlock bytes (static_cast<std::size_t> (size));
        // Seeding with the size makes the content repeatable: the same size gives the same bytes
        // on each run, so a failing digest can be reproduced.
        juce::Random random (size);

        for (int i = 0; i < size; ++i)
            static_cast<char*> (bytes.getData())[i] = static_cast<char> (random.nextInt (256));

        auto file = folder.getChildFile ("f" + juce::String (size) + ".bin");
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    static juce::String frameworkDigest (const juce::File& file, juce::int64 length)
    {
        juce::FileInputStream in (file);
        return juce::SHA256 (in, static_cast<std::size_t> (length)).toHexString();
    }

    // The process id keeps parallel test runs apart. This only picks a free name; nothing exists
    // on disk until createDirectory() is called.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zunor-hash-test-" + juce::String (::getpid()), {}, false);
    std::atomic<bool> cancel { false };
};

TEST_F (HashStreamTest, DigestsMatchTheFrameworkForEveryPrefixAroundTheReadSize)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = fileOf (200000);

    // The lengths straddle 65536 and include its double, 131072, where a block ends exactly at the
    // prefix. 0 covers the empty digest, and 199999 stops one byte before the end of the file.
    for (const juce::int64 length : { 0, 1, 65535, 65536, 65537, 131072, 199999, 200000 })
    {
        juce::String hex;
        ASSERT_TRUE (zunor::hashFilePrefix (file, length, hex, nullptr, {}).wasOk()) << length;
        EXPECT_EQ (hex, frameworkDigest (file, length)) << length;
    }

    // A known answer, independent of both implementations.
    const auto abc = folder.getChildFile ("abc");
    ASSERT_TRUE (abc.replaceWithText ("abc"));
    juce::String hex;
    ASSERT_TRUE (zunor::hashFilePrefix (abc, 3, hex, nullptr, {}).wasOk());
    EXPECT_EQ (hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F (HashStreamTest, ProgressIsToldAboutOncePerReadSizeAndEndsAtTheLength)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = fileOf (1000000);
    std::vector<juce::int64> told;

    juce::String hex;
    ASSERT_TRUE (zunor::hashFilePrefix (file, 1000000, hex, nullptr, [&] (juce::int64 bytes) { told.push_back (bytes); }).wasOk());

    ASSERT_FALSE (told.empty());
    EXPECT_EQ (told.back(), 1000000);
    // 1000000 / 65536 is 15 in whole numbers, and the remaining 16960 bytes take a sixteenth read.
    // The limit of 17 leaves room for one extra report.
    EXPECT_LE (told.size(), 1000000u / 65536u + 2u);

    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_GE (told[i], told[i - 1]);
}

TEST_F (HashStreamTest, ACancelWhileHashingStopsTheNextReadAndAnswersCancelled)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = fileOf (2000000);
    juce::int64 last = 0;

    // The starting text shows that a cancelled hash leaves the output argument untouched.
    juce::String hex = "kept";
    const auto result = zunor::hashFilePrefix (file, 2000000, hex, &cancel, [&] (juce::int64 bytes) {
        last = bytes;
        if (bytes >= 300000)
            cancel.store (true);
    });

    EXPECT_EQ (result.getErrorMessage(), cancelled);
    EXPECT_EQ (hex, "kept");
    // The flag is raised at the first report of 300000 bytes or more, so at most about one further
    // read may be reported before the stop.
    EXPECT_LT (last, 300000 + 2 * zunor::hashReadBytes);

    // A raised flag makes the stream look exhausted and read nothing.
    zunor::HashStream stream (std::make_unique<juce::FileInputStream> (file), &cancel, {});
    char byte = 0;
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (&byte, 1), 0);
}

TEST_F (HashStreamTest, AShortOrMissingFileIsRefused)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = fileOf (1000);
    juce::String hex;

    // One byte more than the file holds counts as a change to the file, while a file that cannot
    // be opened gets its own sentence.
    EXPECT_EQ (zunor::hashFilePrefix (file, 1001, hex, nullptr, {}).getErrorMessage(), changed);
    EXPECT_EQ (zunor::hashFilePrefix (folder.getChildFile ("absent"), 1, hex, nullptr, {}).getErrorMessage(),
               "Managed file became unreadable during verification.");

    // Bytes after the length do not count.
    ASSERT_TRUE (zunor::hashFilePrefix (file, 600, hex, nullptr, {}).wasOk());
    EXPECT_EQ (hex, frameworkDigest (file, 600));
}
} // namespace
