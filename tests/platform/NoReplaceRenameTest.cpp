/*
 * Checks a rename that must refuse rather than overwrite, using real files in a scratch folder
 * that each test creates and deletes. The fixture supplies a source folder holding one file and a
 * target path where nothing exists yet. Each test calls the rename and reads the disk afterwards,
 * so the returned result and what really happened are checked together. A refusal counts as
 * correct only if both sides keep their contents.
 */
#include "platform/NoReplaceRename.h"

#include <gtest/gtest.h>

namespace zunor::platform
{
namespace
{
// The quoted name is the last part of the fixture's target path, so changing that path means
// changing this text too.
constexpr const char* leftUntouched = "Something named \"target\" is already there and was left untouched.";

class NoReplaceRenameTest : public ::testing::Test
{
protected:
    NoReplaceRenameTest()
    {
        root.createDirectory();
        source.createDirectory();
        source.getChildFile ("Mix.wav").replaceWithText ("new export");
    }

    ~NoReplaceRenameTest() override { root.deleteRecursively(); }

    // Must stay declared before the two paths below, whose initializers use it. The random part of
    // the name keeps runs that overlap from sharing a folder.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zunor-rename-test-" + juce::Uuid().toString());
    juce::File source = root.getChildFile ("source");
    juce::File target = root.getChildFile ("target");
};

TEST_F (NoReplaceRenameTest, AFolderMovesWhereNothingIsNamedLikeTheTarget)
{
    const auto result = renameWithoutReplacing (source, target);

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (target.getChildFile ("Mix.wav").loadFileAsString(), "new export");
}

TEST_F (NoReplaceRenameTest, WhatIsAlreadyThereIsNeverReplaced)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        std::function<bool (const juce::File&)> unchanged;
    };

    for (const auto& c : { Case { "a file",
                                  [] (const juce::File& f) { f.replaceWithText ("older"); },
                                  [] (const juce::File& f) { return f.existsAsFile() && f.loadFileAsString() == "older"; } },
                           Case { "an empty folder",
                                  [] (const juce::File& f) { f.createDirectory(); },
                                  [] (const juce::File& f) {
                                      // A plain POSIX rename of a folder onto an empty folder
                                      // succeeds and replaces it, so this case catches an
                                      // implementation that relies on the system to refuse.
                                      return f.isDirectory() && f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0;
                                  } },
                           Case { "a full folder",
                                  [] (const juce::File& f) {
                                      f.createDirectory();
                                      f.getChildFile ("Mix.wav").replaceWithText ("older export");
                                  },
                                  [] (const juce::File& f) {
                                      return f.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1
                                          && f.getChildFile ("Mix.wav").loadFileAsString() == "older export";
                                  } } })
    {
        // Clears what the previous case made. The source is not rebuilt, because each refusal has
        // to leave it whole for the next case.
        target.deleteRecursively();
        c.make (target);

        const auto result = renameWithoutReplacing (source, target);

        EXPECT_EQ (result.getErrorMessage(), leftUntouched) << c.what;
        EXPECT_TRUE (c.unchanged (target)) << c.what;
        EXPECT_EQ (source.getChildFile ("Mix.wav").loadFileAsString(), "new export") << c.what;
    }
}

TEST_F (NoReplaceRenameTest, AFileMovesAndAMissingSourceFails)
{
    const auto file = source.getChildFile ("Mix.wav");
    const auto moved = root.getChildFile ("moved.wav");

    ASSERT_TRUE (renameWithoutReplacing (file, moved).wasOk());
    EXPECT_EQ (moved.loadFileAsString(), "new export");

    // The first rename took this file away, so the same path now serves as the missing source.
    const auto result = renameWithoutReplacing (file, root.getChildFile ("again.wav"));
    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (root.getChildFile ("again.wav").exists());
}

TEST_F (NoReplaceRenameTest, AFolderCannotMoveIntoItself)
{
    // Nothing is created at this path; it only has to lie below the folder being moved.
    const auto inside = source.getChildFile ("inner");
    const auto result = renameWithoutReplacing (source, inside);

    EXPECT_EQ (result.getErrorMessage(), "A folder cannot be moved into itself, so nothing was moved.");
    EXPECT_TRUE (source.getChildFile ("Mix.wav").existsAsFile());
}
} // namespace
} // namespace zunor::platform
