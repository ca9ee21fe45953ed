/*
 * Drives StorageManager through setting up, adopting and moving its managed folders, with real
 * files under a temporary home, and checks what is left behind when a step is refused, cancelled
 * or fails. The relocation tests mostly snapshot the locations file as `saved`, run the operation,
 * then compare the disk and a newly built manager with that snapshot. Progress callbacks double as
 * hooks: a test waits for a given fraction, then cancels, adds a file or blocks the save, so these
 * tests depend on which fractions are reported at which stage.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "storage/StorageInventory.h"
#include "storage/StorageMetadata.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace zunor::storagetest;
using zunor::Inventory;
using zunor::StorageManager;

// These sentences are matched in full by more than one test, so a change of wording in the storage
// code has to be repeated here.
const juce::String cancelled = "Storage operation cancelled; original data and configured location retained.";
const juce::String tooLittle = "Not enough free space for this operation and the requested safety reserve.";
const juce::String unrelated = "The managed folder contains media, presets or unrelated files. Move those originals explicitly before relocating this folder.";

// Gives each test its own home, with a resource folder and a second "drive" that are plain folders
// in its scratch area. None of the folders named here is created by the fixture; a test makes the
// ones it needs, since whether a folder exists is often the point being tested.
class StorageRelocationTest : public ::testing::Test
{
protected:
    // Builds a new manager on each call. An assertion made through manager() therefore sees what
    // reached the disk, while a named local such as `moving` also shows the state held in memory
    // after an operation.
    StorageManager manager() const { return StorageManager ({}, locationsWithResources (resources)); }

    // Everything directly in `folder` whose name starts with `prefix`.
    static int countNamed (const juce::File& folder, const juce::String& prefix)
    {
        // Looks at direct children only, and includes dot-names because the search does not ask
        // for hidden files to be ignored. That is what lets it find leftover working folders such
        // as ".zunor-storage-".
        return folder.findChildFiles (juce::File::findFilesAndDirectories, false, prefix + "*").size();
    }

    // Installs two of the three content folders. ShepardRecipes is left out on purpose, so that
    // copying also meets a source that does not exist.
    void installContent()
    {
        writeBytes (resources.getChildFile ("FactoryRecipes").getChildFile ("index.json"), 700, 1);
        writeBytes (resources.getChildFile ("FactoryRecipes").getChildFile ("rise.json"), 900, 2);
        writeBytes (resources.getChildFile ("DesignedTextures").getChildFile ("air.vqtx"), 150000, 3);
    }

    // Must stay the first member: the folders below are built from it in declaration order, and it
    // is destroyed after them.
    TemporaryHome home;
    juce::File resources = home.scratch.getChildFile ("Resources");
    juce::File drive = home.scratch.getChildFile ("Other Drive");
    juce::File contentFolder = home.data.getChildFile ("Optional Content");
    juce::File cacheFolder = home.data.getChildFile ("Render Cache");
};

TEST_F (StorageRelocationTest, InitialisingTheCacheMakesAMarkedFolderAndASecondCallOnlyVerifies)
{
    auto setUp = manager();
    std::vector<float> told;
    // With an empty cache there is nothing to copy, so the only progress reported is the final
    // 1.0.
    ASSERT_TRUE (setUp.initialise (StorageManager::renderCache, nullptr, [&] (float v) { told.push_back (v); }).wasOk());
    EXPECT_EQ (told, std::vector<float> { 1.0f });

    // The single entry is the marker file, so an otherwise empty cache folder still holds one
    // file.
    const auto children = cacheFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ (children.size(), 1);
    EXPECT_EQ (children[0].getFileName(), ".zunor-managed-storage.json");
    EXPECT_EQ (countNamed (home.data, ".zunor-storage-"), 0);
    EXPECT_TRUE (setUp.root (StorageManager::renderCache).configured);
    // Both managers here are new, so the marker is checked against the identity read back from the
    // locations file, not one remembered by `setUp`.
    EXPECT_TRUE (manager().verifyOwnerMarker (StorageManager::renderCache, manager().root (StorageManager::renderCache)).wasOk());

    const auto saved = home.locationsFile.loadFileAsString();
    // Calling again on a configured folder succeeds and leaves the locations text identical, so a
    // caller need not check `configured` first.
    ASSERT_TRUE (manager().initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    EXPECT_EQ (home.locationsFile.loadFileAsString(), saved);

    // A configured folder whose marker went is reported, not remade.
    cacheFolder.getChildFile (".zunor-managed-storage.json").deleteFile();
    EXPECT_EQ (manager().initialise (StorageManager::renderCache, nullptr, {}).getErrorMessage(),
               "Storage metadata is missing, oversized or is not a regular file.");
}

TEST_F (StorageRelocationTest, InitialisingContentCopiesTheInstalledFoldersOrNothing)
{
    // With no resource folder and no installed folders, content can still be set up; it then holds
    // just one entry, counted recursively.
    auto noResources = StorageManager::defaultLocations();
    noResources.resourceFolder = juce::File();
    noResources.installedFolders = {};
    auto bare = StorageManager ({}, noResources);
    ASSERT_TRUE (bare.initialise (StorageManager::optionalContent, nullptr, {}).wasOk());
    EXPECT_EQ (contentFolder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), 1);
    EXPECT_TRUE (StorageManager ({}).root (StorageManager::optionalContent).configured);

    // The folder and the record have to go together. A folder without a record is refused as
    // existing data, and a record without its folder is verified and reported as broken, so
    // neither would reach the copy again.
    contentFolder.deleteRecursively();
    home.locationsFile.deleteFile();
    installContent();
    auto copying = manager();
    ASSERT_TRUE (copying.initialise (StorageManager::optionalContent, nullptr, {}).wasOk());

    for (const auto* path : { "FactoryRecipes/index.json", "FactoryRecipes/rise.json", "DesignedTextures/air.vqtx" })
        EXPECT_TRUE (contentFolder.getChildFile (path).hasIdenticalContentTo (resources.getChildFile (path))) << path;

    // A source folder that is not installed is skipped, not created empty.
    EXPECT_FALSE (contentFolder.getChildFile ("ShepardRecipes").exists());
}

TEST_F (StorageRelocationTest, InitialiseRefusesAnExistingFolderUnrelatedFilesAndACancel)
{
    // The folder is empty, yet its existence alone is enough for the refusal.
    ASSERT_TRUE (contentFolder.createDirectory().wasOk());
    EXPECT_EQ (manager().initialise (StorageManager::optionalContent, nullptr, {}).getErrorMessage(),
               "The default storage folder already contains data and will not be adopted automatically.");
    // This refusal comes before anything is recorded. The later attempts get further and do leave
    // a locations file.
    EXPECT_FALSE (home.locationsFile.exists());
    ASSERT_TRUE (contentFolder.deleteRecursively());

    installContent();
    // One .wav among the installed textures refuses the whole copy; the valid files beside it are
    // not set up on their own.
    writeBytes (resources.getChildFile ("DesignedTextures").getChildFile ("take.wav"), 10);
    EXPECT_EQ (manager().initialise (StorageManager::optionalContent, nullptr, {}).getErrorMessage(), unrelated);
    EXPECT_EQ (countNamed (home.data, ".zunor-storage-"), 0);
    // Has to go before the next case, or the unrelated-file refusal could hide the free-space one.
    resources.getChildFile ("DesignedTextures").getChildFile ("take.wav").deleteFile();

    {
        // Lives in its own block so that the pretended shortage ends before the cancel case, which
        // must get past the space check. The installed files total 700 + 900 + 150000 = 151600
        // bytes.
        const FreeSpaceOf full (1000);
        EXPECT_EQ (manager().initialise (StorageManager::optionalContent, nullptr, {}).getErrorMessage(), tooLittle);
    }

    std::atomic<bool> cancel { false };
    // The flag starts false and is set from inside the progress callback once it passes 0.3, so
    // the operation has already begun when it notices the cancel.
    EXPECT_EQ (manager().initialise (StorageManager::optionalContent, &cancel, [&] (float v) { if (v > 0.3f) cancel = true; })
                   .getErrorMessage(),
               cancelled);

    // Checks for both the working folder and the final one, as a cancel may leave neither.
    for (const auto& left : { countNamed (home.data, ".zunor-storage-"), countNamed (home.data, "Optional Content") })
        EXPECT_EQ (left, 0);

    // Only the identities the first attempt drew are on record, nothing set up.
    const auto after = manager();
    EXPECT_FALSE (after.root (StorageManager::optionalContent).configured);
    EXPECT_FALSE (after.root (StorageManager::renderCache).configured);
    // The cast makes a value outside the known kinds; it has to come back as an error result and
    // not be used to look up a folder.
    EXPECT_EQ (manager().initialise (static_cast<StorageManager::Kind> (9), nullptr, {}).getErrorMessage(), "Invalid storage kind.");
}

TEST_F (StorageRelocationTest, AFolderPromotedBeforeTheFirstSetUpWasRecordedCanBeRecovered)
{
    // The first set-up stops after its identities are on record (here: at
    // its free-space check); a process that ended right after promoting its
    // folder leaves such a folder behind, marked with that identity.
    installContent();

    {
        const FreeSpaceOf full (1000);
        EXPECT_EQ (manager().initialise (StorageManager::optionalContent, nullptr, {}).getErrorMessage(), tooLittle);
    }

    // Built after the failed attempt, so it loads the identity that attempt recorded. The marker
    // written below carries the same identity, which is what makes the folder recognisable as this
    // one.
    auto recovering = manager();
    ASSERT_TRUE (home.locationsFile.existsAsFile());
    ASSERT_TRUE (contentFolder.createDirectory().wasOk());
    ASSERT_TRUE (zunor::writeOwnerMarker (contentFolder, StorageManager::optionalContent,
                                          recovering.root (StorageManager::optionalContent).identity)
                     .wasOk());

    // Even a matching marker does not make initialise take over an existing folder. Recovery needs
    // the explicit adopt call that follows.
    EXPECT_EQ (recovering.initialise (StorageManager::optionalContent, nullptr, {}).getErrorMessage(),
               "The default storage folder already contains data and will not be adopted automatically.");
    ASSERT_TRUE (recovering.adopt (StorageManager::optionalContent, contentFolder).wasOk());
    EXPECT_TRUE (manager().root (StorageManager::optionalContent).configured);
}

TEST_F (StorageRelocationTest, RelocatingTwiceIntoOneParentNumbersTheFolderAndKeepsEveryOldOne)
{
    ASSERT_TRUE (drive.createDirectory().wasOk());
    auto moving = manager();

    // Unconfigured: set up in place first, then moved.
    std::vector<float> told;
    // The cache has no record yet, so this one call both creates it in the default place and moves
    // it to the drive.
    ASSERT_TRUE (moving.relocate (StorageManager::renderCache, drive, nullptr, [&] (float v) { told.push_back (v); }).wasOk());
    const auto first = drive.getChildFile ("Zunorium Render Cache");
    EXPECT_EQ (moving.root (StorageManager::renderCache).root, first);
    // The folder made in the default place keeps its marker after the move; relocation copies and
    // leaves the source alone.
    EXPECT_TRUE (cacheFolder.getChildFile (".zunor-managed-storage.json").existsAsFile());
    ASSERT_FALSE (told.empty());
    // Initialising alone reports 1.0 straight away, as the first test shows. Here the first value
    // is 0.1, so the inner set-up's completion is not passed on as if the move were done.
    EXPECT_FLOAT_EQ (told.front(), 0.1f);
    EXPECT_FLOAT_EQ (told.back(), 1.0f);

    // Gives the second move a real file to copy, so the old and new folders can be compared.
    writeBytes (first.getChildFile ("Zunor-preview-1.vqcache"), 200000);
    const auto identity = moving.root (StorageManager::renderCache).identity;
    ASSERT_TRUE (moving.relocate (StorageManager::renderCache, drive, nullptr, {}).wasOk());

    // The plain name is taken by the first move, so the number 2 is appended directly, without a
    // space.
    const auto second = drive.getChildFile ("Zunorium Render Cache2");
    const auto reread = manager();
    EXPECT_EQ (reread.root (StorageManager::renderCache).root, second);
    // The identity belongs to the managed storage and not to its path: it stays the same across
    // moves, and the marker in the new folder must match it.
    EXPECT_EQ (reread.root (StorageManager::renderCache).identity, identity);
    EXPECT_TRUE (reread.verifyOwnerMarker (StorageManager::renderCache, reread.root (StorageManager::renderCache)).wasOk());
    EXPECT_TRUE (second.getChildFile ("Zunor-preview-1.vqcache").hasIdenticalContentTo (first.getChildFile ("Zunor-preview-1.vqcache")));
    EXPECT_TRUE (first.getChildFile ("Zunor-preview-1.vqcache").existsAsFile());
    // The working folder for a move has its own prefix and sits in the chosen parent, so it is
    // looked for on the drive and not in the data folder.
    EXPECT_EQ (countNamed (drive, ".zunor-relocate-"), 0);
}

TEST_F (StorageRelocationTest, RelocationRefusals)
{
    ASSERT_TRUE (drive.createDirectory().wasOk());
    auto moving = manager();
    // Set up first, because relocating an unconfigured cache would itself write the locations file
    // and `saved` would no longer be a fair baseline.
    ASSERT_TRUE (moving.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    const auto saved = home.locationsFile.loadFileAsString();

    struct Case
    {
        const char* what;
        juce::File parent;
        juce::String sentence;
    };

    for (const auto& c : { Case { "missing parent", drive.getChildFile ("absent"), "Choose an existing writable parent folder on a connected drive." },
                           Case { "inside the current folder", cacheFolder, "Choose a separate destination outside current content and cache folders." },
                           Case { "inside the presets", home.data.getChildFile ("Presets"), "That folder overlaps protected presets, sessions, exports or installed application resources." } })
    {
        // Creates the parents that should exist, so that those cases fail on their own rule and
        // not on the missing-folder one.
        if (c.parent != drive.getChildFile ("absent"))
            c.parent.createDirectory();

        EXPECT_EQ (moving.relocate (StorageManager::renderCache, c.parent, nullptr, {}).getErrorMessage(), c.sentence) << c.what;
        EXPECT_EQ (home.locationsFile.loadFileAsString(), saved) << c.what;
    }

    // For a move the rule applies to the current folder: one foreign file in the cache stops it.
    writeBytes (cacheFolder.getChildFile ("notes.txt"), 10);
    EXPECT_EQ (moving.relocate (StorageManager::renderCache, drive, nullptr, {}).getErrorMessage(), unrelated);
    cacheFolder.getChildFile ("notes.txt").deleteFile();

    {
        const FreeSpaceOf full (1000);
        EXPECT_EQ (moving.relocate (StorageManager::renderCache, drive, nullptr, {}).getErrorMessage(), tooLittle);
    }

    // Already set before the call, unlike the cancels elsewhere that arrive part way.
    std::atomic<bool> cancel { true };
    EXPECT_EQ (moving.relocate (StorageManager::renderCache, drive, &cancel, {}).getErrorMessage(), cancelled);
    // Covers the earlier refusals too: had one of them left a working or finished folder on the
    // drive, it would be counted here.
    EXPECT_EQ (drive.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);
    EXPECT_EQ (home.locationsFile.loadFileAsString(), saved);
}

TEST_F (StorageRelocationTest, ASourceTouchedDuringTheCopyOrACancelKeepsTheOriginal)
{
    ASSERT_TRUE (drive.createDirectory().wasOk());
    auto moving = manager();
    ASSERT_TRUE (moving.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    // Two files of 400000 bytes give the copy enough to do for progress to pass through the
    // fractions the callbacks below wait for.
    writeBytes (cacheFolder.getChildFile ("a.vqcache"), 400000, 1);
    writeBytes (cacheFolder.getChildFile ("b.vqcache"), 400000, 2);
    const auto saved = home.locationsFile.loadFileAsString();

    // Touched after its own copy was made and checked, before the second walk.
    bool touched = false;
    // Runs inside relocate, on its progress reports. The flag limits it to one write, at the first
    // value above 0.9.
    const auto touch = [&] (float value) {
        if (value > 0.9f && ! touched)
        {
            touched = true;
            writeBytes (cacheFolder.getChildFile ("late.vqcache"), 10);
        }
    };

    EXPECT_EQ (moving.relocate (StorageManager::renderCache, drive, nullptr, touch).getErrorMessage(),
               "Managed storage changed before relocation finished; original location retained.");
    // Restores the source, so that the next attempt can be stopped only by its cancel.
    cacheFolder.getChildFile ("late.vqcache").deleteFile();

    std::atomic<bool> cancel { false };
    EXPECT_EQ (moving.relocate (StorageManager::renderCache, drive, &cancel, [&] (float v) { if (v > 0.4f) cancel = true; })
                   .getErrorMessage(),
               cancelled);

    EXPECT_EQ (drive.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);
    EXPECT_EQ (home.locationsFile.loadFileAsString(), saved);
    EXPECT_EQ (manager().root (StorageManager::renderCache).root, cacheFolder);
}

TEST_F (StorageRelocationTest, ALocationsFileThatCannotBeWrittenRemovesThePromotedFolder)
{
    ASSERT_TRUE (drive.createDirectory().wasOk());
    auto moving = manager();
    ASSERT_TRUE (moving.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    writeBytes (cacheFolder.getChildFile ("a.vqcache"), 400000, 1);
    const auto saved = home.locationsFile.loadFileAsString();

    // Once everything is verified, a folder holding a file takes the locations
    // file's place: it cannot be replaced, as a file the user may not write
    // cannot.
    bool blocked = false;
    // The window leaves out 1.0, the final report: the locations file has to be blocked before
    // relocate tries to save it.
    const auto result = moving.relocate (StorageManager::renderCache, drive, nullptr, [&] (float value) {
        if (value > 0.97f && value < 1.0f && ! blocked)
        {
            blocked = true;
            home.locationsFile.deleteFile();
            // create() also makes the missing parent, so the locations file's path becomes a
            // folder with one file in it.
            home.locationsFile.getChildFile ("inside").create();
        }
    });

    // Guards the test itself. If the progress values changed and missed the window, the move would
    // succeed and the checks below would fail without showing why.
    EXPECT_TRUE (blocked);
    EXPECT_EQ (result.getErrorMessage(), "Could not save storage preferences; previous location retained.");
    // The finished copy is removed again when it cannot be recorded, leaving no folder on the
    // drive that the locations file does not mention.
    EXPECT_EQ (drive.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);
    // The manager in memory must still point to the old folder, not only the file on disk.
    EXPECT_EQ (moving.root (StorageManager::renderCache).root, cacheFolder);
    EXPECT_TRUE (cacheFolder.getChildFile ("a.vqcache").existsAsFile());

    // The path is a folder by now, so a plain delete would fail on its contents. The saved text is
    // put back to give the new manager something to load.
    home.locationsFile.deleteRecursively();
    ASSERT_TRUE (home.locationsFile.replaceWithText (saved));
    EXPECT_EQ (manager().root (StorageManager::renderCache).root, cacheFolder);
}
} // namespace
