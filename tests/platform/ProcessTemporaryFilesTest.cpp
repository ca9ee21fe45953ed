/*
 * Checks how temporary files are named after the process that makes them, and how those of ended
 * processes are cleared away. Two helper processes supply real ids, one ended before the first
 * removal and one still running, and files bearing those ids are placed next to names that do not
 * fit the pattern. The removal then runs twice over the same folder, with only the state of the
 * second process changed in between.
 */
#include "platform/ProcessTemporaryFiles.h"

#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zunor::platform
{
namespace
{
constexpr const char* prefix = ".zunor-test-save-";

class ProcessTemporaryFilesTest : public ::testing::Test
{
protected:
    ProcessTemporaryFilesTest() { root.createDirectory(); }
    ~ProcessTemporaryFilesTest() override { root.deleteRecursively(); }

    // Builds a name by hand in the expected pattern: process 4321 with "-1.zunor" gives
    // ".zunor-test-save-4321-1.zunor".
    juce::File named (int process, const char* rest) const
    {
        return root.getChildFile (prefix + juce::String (process) + rest);
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zunor-process-temporary-test-" + juce::Uuid().toString());
};

TEST_F (ProcessTemporaryFilesTest, ANameCarriesThisProcessAndIsNewEachTime)
{
    const auto first = processTemporaryChild (root, prefix, ".zunor");
    const auto second = processTemporaryChild (root, prefix, ".zunor");

    EXPECT_EQ (first.getParentDirectory(), root);
    EXPECT_TRUE (first.getFileName().startsWith (prefix + juce::String (::getpid()) + "-"));
    EXPECT_TRUE (first.getFileName().endsWith (".zunor"));
    EXPECT_NE (first, second);
    // Only a name is handed out; creating the file is left to the caller.
    EXPECT_FALSE (first.exists());
}

TEST_F (ProcessTemporaryFilesTest, OnlyTheLeftoversOfEndedProcessesAreRemoved)
{
    test::OtherProcess ended ("exec sleep 60", {});
    test::OtherProcess running ("exec sleep 60", {});
    ASSERT_TRUE (ended.started() && running.started());
    // Has to come before the removal, since the names made from this id count as leftovers only
    // once the process is gone.
    ended.end();

    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.getChildFile ("kept.txt").replaceWithText ("kept"));

    const auto endedFile = named (ended.id(), "-1.zunor");
    const auto endedFolder = named (ended.id(), "-2");
    // Bears an ended process's id but is a link to a folder with content. The removal must leave
    // the link in place and must not reach through it to kept.txt.
    const auto endedLink = named (ended.id(), "-3");
    const auto runningFile = named (running.id(), "-4.zunor");
    const auto ownFile = named (static_cast<int> (::getpid()), "-5.zunor");
    // Near misses, in order: another prefix, no prefix at all, a letter where the process id
    // belongs, and an ended process's id with nothing after it.
    const juce::File unrelated[] = { root.getChildFile (".Preset_temp1a2b3c4d.zunor"), root.getChildFile ("Preset.zunor"),
                                     root.getChildFile (juce::String (prefix) + "x-6"),
                                     root.getChildFile (juce::String (prefix) + juce::String (ended.id())) };

    ASSERT_TRUE (endedFile.replaceWithText ("half"));
    // Creates the folder above it as well, so the removal faces a nested tree and not just an
    // empty folder.
    ASSERT_TRUE (endedFolder.getChildFile ("take").createDirectory().wasOk());
    ASSERT_TRUE (endedFolder.getChildFile ("take").getChildFile ("take.wav").replaceWithText ("half"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (endedLink, false));
    ASSERT_TRUE (runningFile.replaceWithText ("being written"));
    ASSERT_TRUE (ownFile.replaceWithText ("being written"));

    for (const auto& file : unrelated)
        ASSERT_TRUE (file.replaceWithText ("someone's"));

    removeAbandonedTemporaries (root, prefix);

    EXPECT_FALSE (endedFile.exists());
    EXPECT_FALSE (endedFolder.exists());
    EXPECT_TRUE (endedLink.isSymbolicLink());
    EXPECT_TRUE (elsewhere.getChildFile ("kept.txt").existsAsFile());
    EXPECT_EQ (runningFile.loadFileAsString(), "being written");
    EXPECT_EQ (ownFile.loadFileAsString(), "being written");

    for (const auto& file : unrelated)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();

    // Once its process is killed, a running save's file is a leftover too.
    running.end();
    removeAbandonedTemporaries (root, prefix);
    EXPECT_FALSE (runningFile.exists());
    EXPECT_TRUE (ownFile.existsAsFile());
}
} // namespace
} // namespace zunor::platform
