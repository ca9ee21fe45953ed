/*
 * Takes permissions away from folders and files and checks that storage changes are refused
 * without losing data, then gives them back and checks that the same changes succeed. All checks
 * are in one function, which the visible test calls directly for an ordinary user. For the
 * super-user it hands the temporary home to another user and starts this program again on a
 * disabled test, which finds the home through an environment variable and calls the same function.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "engine/RenderResult.h"
#include "storage/StorageInventory.h"
#include "storage/StorageMetadata.h"
#include "support/ChildTestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// Refusals that only permissions make: a read-only cache folder, a locations
// file that cannot be replaced, folders and files the user may not read. The
// super-user is refused nothing, so as root the checks run in a child
// process of an unprivileged user.
namespace
{
using namespace zunor::storagetest;
using namespace std::chrono_literals;
using zunor::StorageManager;

constexpr const char* homeVariable = "ZUNOR_STORAGE_PERMISSIONS_HOME";
// Must agree with the user and group numbers passed to setpriv below, or the child would not own
// the files it has to change.
constexpr uid_t unprivileged = 65534;

// A failed assertion leaves this helper only; the calling check goes on.
void setMode (const juce::File& file, mode_t mode)
{
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0) << file.getFullPathName();
}

// The steps build on each other: the cache set up first is the source of the later relocations.
// Each mode is restored before the next step, so a refusal comes from the one permission just
// removed.
void checkPermissionRefusals (const TemporaryHome& home)
{
    // Guards against a false result: as the super-user the calls would succeed despite the modes.
    ASSERT_NE (::geteuid(), 0u) << "The super-user is refused nothing.";

    auto manager = StorageManager ({});
    ASSERT_TRUE (manager.setCacheEnabled (true).wasOk());
    const auto cacheFolder = manager.root (StorageManager::renderCache).root;
    writeBytes (cacheFolder.getChildFile ("kept.vqcache"), 5000);

    zunor::RenderResult render;
    render.mix.setSize (2, 100);
    render.mix.clear();
    render.lengthSeconds = 0.5;

    // Without write permission on the folder no file can be created in it, though its files stay
    // readable.
    setMode (cacheFolder, 0555);
    EXPECT_EQ (manager.preflight (StorageManager::renderCache, 0, 0).getErrorMessage(), "Managed storage is read-only.");
    EXPECT_EQ (manager.writeRenderCache ("preview", render, nullptr, {}).getErrorMessage(), "Managed storage is read-only.");
    setMode (cacheFolder, 0755);
    EXPECT_TRUE (manager.writeRenderCache ("preview", render, nullptr, {}).wasOk());

    // The locations file's folder is read-only: the relocated copy is removed
    // again and the old file still reads.
    const auto drive = home.scratch.getChildFile ("Drive");
    ASSERT_TRUE (drive.createDirectory().wasOk());
    const auto saved = home.locationsFile.loadFileAsString();
    // The cache folder and the drive keep their own modes, so copying still works and the failure
    // comes at the save of the locations file.
    setMode (home.data, 0555);
    EXPECT_EQ (manager.relocate (StorageManager::renderCache, drive, nullptr, {}).getErrorMessage(),
               "Could not save storage preferences; previous location retained.");
    // Restored before the checks, since the final relocation has to save into this folder.
    setMode (home.data, 0755);

    EXPECT_EQ (drive.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);
    EXPECT_EQ (manager.root (StorageManager::renderCache).root, cacheFolder);
    EXPECT_EQ (home.locationsFile.loadFileAsString(), saved);
    juce::var reread;
    EXPECT_TRUE (zunor::readJsonFile (home.locationsFile, reread, zunor::storageMetadataBytes).wasOk());
    EXPECT_EQ (StorageManager ({}).root (StorageManager::renderCache).root, cacheFolder);

    // What the walk cannot read is refused, never left out of a copy.
    const auto hidden = cacheFolder.getChildFile ("private");
    writeBytes (hidden.getChildFile ("inside.vqcache"), 10);

    // One folder that cannot be listed and one file that cannot be opened. Skipping either would
    // make a copy that looks complete but lacks data.
    for (const auto& unreadable : { hidden, cacheFolder.getChildFile ("kept.vqcache") })
    {
        setMode (unreadable, 0);
        zunor::Inventory walked;
        EXPECT_EQ (zunor::collectInventory (cacheFolder, walked, nullptr, false, StorageManager::renderCache).getErrorMessage(),
                   "A managed file could not be read.")
            << unreadable.getFullPathName();
        EXPECT_EQ (manager.relocate (StorageManager::renderCache, drive, nullptr, {}).getErrorMessage(), "A managed file could not be read.");
        // Without this the next turn, and the relocation that must succeed at the end, would still
        // meet the unreadable entry.
        setMode (unreadable, unreadable.isDirectory() ? 0755 : 0644);
    }

    EXPECT_TRUE (manager.relocate (StorageManager::renderCache, drive, nullptr, {}).wasOk());
}

void giveToUnprivilegedUser (const juce::File& folder)
{
    // lchown changes a link itself and not the file it points to, so nothing outside the home
    // changes its owner.
    const auto own = [] (const std::filesystem::path& path) {
        ASSERT_EQ (::lchown (path.c_str(), unprivileged, unprivileged), 0) << path;
    };

    own (folder.getFullPathName().toStdString());

    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder.getFullPathName().toStdString()))
        own (entry.path());
}
} // namespace

// The prefix keeps GoogleTest from running it by default, and the skip covers a run in which
// disabled tests were asked for but no parent set the variable.
TEST (StoragePermissionsChild, DISABLED_RefusesWhatPermissionsForbid)
{
    const auto* root = std::getenv (homeVariable);

    if (root == nullptr)
        GTEST_SKIP() << "Runs only as the child of the permissions test.";

    const TemporaryHome home { juce::File (root) };
    checkPermissionRefusals (home);
}

TEST (StoragePermissions, WhatPermissionsForbidIsRefused)
{
    const TemporaryHome home;

    if (::geteuid() != 0)
    {
        checkPermissionRefusals (home);
        return;
    }

    ASSERT_TRUE (juce::File ("/usr/bin/setpriv").existsAsFile()) << "setpriv (util-linux) runs the checks unprivileged.";
    giveToUnprivilegedUser (home.root);

    // Kept outside the home that is given away; the process number keeps parallel runs apart.
    const auto log = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zunor-permissions-" + juce::String (::getpid()), ".log", false);
    {
        zunor::test::ChildTestProcess child ("StoragePermissionsChild.DISABLED_RefusesWhatPermissionsForbid",
                                             { { homeVariable, home.root.getFullPathName().toStdString() } },
                                             log,
                                             { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
        ASSERT_TRUE (child.started());
        EXPECT_TRUE (child.finishedCleanly (120000ms)) << child.output();
        // A clean exit is not enough, because a skipped test ends cleanly too. Just one passed
        // test proves that the checks ran.
        EXPECT_TRUE (child.output().contains ("[  PASSED  ] 1 test.")) << child.output();
    }

    log.deleteFile();
}
