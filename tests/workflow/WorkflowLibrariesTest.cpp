/*
 * Checks where the two default preset libraries point and how long a recipe pack that failed to
 * load keeps its failure. Each case builds its own Impl over the shared processor, since folders
 * are read from the options or from record files in the data root.
 */
#include "workflow/LibraryCommandsFixture.h"

#include "storage/FactoryRecipePack.h"
#include "storage/StorageManager.h"

namespace zunor::workflowtest
{
using WorkflowLibrariesTest = LibraryCommandsTest;

TEST_F (WorkflowLibrariesTest, DefaultLibrariesFollowTheirRootRecordsInTheDataRoot)
{
    const auto remembered = data.file ("Remembered Vedazar");
    ASSERT_TRUE (remembered.createDirectory().wasOk());
    auto* record = new juce::DynamicObject();
    record->setProperty ("schema", 1);
    record->setProperty ("root", remembered.getFullPathName());
    // Must be written before the Impl below is built, which is to find the remembered folder
    // through this record.
    ASSERT_TRUE (data.file ("shepard-library-root.json").replaceWithText (juce::JSON::toString (juce::var (record))));

    Impl defaults (processor, chooserOptions());
    EXPECT_EQ (defaults.presetLibrary (1).getFolder(), remembered);
    EXPECT_TRUE (defaults.presetLibrary (1).isShepardLibrary());
    EXPECT_EQ (defaults.presetLibrary (0).getFolder(), data.file ("Presets"));
    // The same address twice shows that a library is made once and kept, so its state lasts
    // between commands.
    EXPECT_EQ (&defaults.presetLibrary (1), &defaults.presetLibrary (1));

    // Managed storage protects both libraries before any preset command ran.
    Impl fresh (processor, chooserOptions());
    const auto& protectedFolders = fresh.storageManager().getLocations().protectedFolders;
    EXPECT_NE (std::find (protectedFolders.begin(), protectedFolders.end(), remembered), protectedFolders.end());
    EXPECT_NE (std::find (protectedFolders.begin(), protectedFolders.end(), data.file ("Presets")), protectedFolders.end());
}

TEST_F (WorkflowLibrariesTest, AFailedRecipePackStaysHeldUntilItsFolderChanges)
{
    auto options = libraryOptions (true);
    options.recipeFolders[0] = resources.file ("Broken");
    ASSERT_TRUE (resources.file ("Broken").createDirectory().wasOk());
    ASSERT_TRUE (resources.file ("Broken/index.json").replaceWithText ("{}"));
    Impl broken (processor, options);

    const auto failure = broken.recipePack (0).status;
    ASSERT_TRUE (failure.failed());
    EXPECT_EQ (message (run (R"({"command": "preset.list"})", &broken)), failure.getErrorMessage());

    // Mended on disk, the held failure is still reported: nothing reloads it.
    writeTaggedPack (resources.file ("Broken"), { { "alpha-rise", "Bright" } });
    EXPECT_TRUE (broken.recipePack (0).status.failed());

    // A different folder is what ends the held failure: the next call to recipePack loads the pack
    // there and finds its two entries.
    broken.options.recipeFolders[0] = zunorPack;
    EXPECT_TRUE (broken.recipePack (0).status.wasOk());
    EXPECT_EQ (broken.recipePack (0).entries.size(), 2u);
}
} // namespace zunor::workflowtest
