/*
 * Checks the storage report, both as a struct and as the JSON made from it by toVar. The tests set
 * up storage through a manager, change files or settings behind its back, and then ask for a
 * report, which looks at the disk again and does not rely on what the manager loaded. Trouble with
 * a single location appears as that location's `error` while the call itself succeeds; a cancel
 * makes the call fail but still leaves a partly filled report.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "storage/StorageMetadata.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace zunor::storagetest;
using zunor::StorageManager;

const juce::String notInitialised = "Managed storage has not been initialised. Installed content and in-memory rendering remain available.";

// Lists the property names in the order they were added. StringArray compares element by element,
// so the tests below fail on a changed order as well as on a missing key. The argument must be an
// object, as the pointer is not checked.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    return keys;
}

class StorageReportTest : public ::testing::Test
{
protected:
    // Declared before `resources`, which is built from it.
    TemporaryHome home;
    juce::File resources = home.scratch.getChildFile ("Resources");
};

TEST_F (StorageReportTest, KeysComeInOrderAndTheFixedAnswersAlwaysStand)
{
    // 300 and 700 bytes, so the bundled total must be exactly 1000 while the textures folder alone
    // shows 700. ShepardRecipes is not installed.
    writeBytes (resources.getChildFile ("FactoryRecipes").getChildFile ("index.json"), 300);
    writeBytes (resources.getChildFile ("DesignedTextures").getChildFile ("a.vqtx"), 700);

    auto manager = StorageManager ({}, locationsWithResources (resources));
    // Turning the cache on also sets up its folder, which is why a file can be written into its
    // root on the next line.
    ASSERT_TRUE (manager.setCacheEnabled (true).wasOk());
    writeBytes (manager.root (StorageManager::renderCache).root.getChildFile ("notes.txt"), 50);

    StorageManager::Report report;
    std::vector<float> told;
    ASSERT_TRUE (manager.report (report, nullptr, [&] (float v) { told.push_back (v); }).wasOk());
    EXPECT_EQ (told.back(), 1.0f);

    const auto json = report.toVar();
    EXPECT_EQ (keysOf (json), juce::StringArray ({ "locations", "bundledContent", "cancelled", "cacheEnabled", "cacheFormat",
                                                   "automaticCleanup", "oldFoldersRetained" }));
    EXPECT_EQ (json["cacheFormat"].toString(), "processedPreview");
    // The type is checked apart from the value, because a missing key would also convert to false.
    EXPECT_TRUE (json["automaticCleanup"].isBool() && ! static_cast<bool> (json["automaticCleanup"]));
    EXPECT_TRUE (json["oldFoldersRetained"].isBool() && static_cast<bool> (json["oldFoldersRetained"]));
    EXPECT_TRUE (static_cast<bool> (json["cacheEnabled"]));

    const auto statusKeys = juce::StringArray ({ "kind", "root", "available", "managed", "bytes", "freeBytes", "files", "error" });
    // Positions are fixed: optional content is at 0 and the render cache at 1.
    const auto& cache = json["locations"][1];
    EXPECT_EQ (keysOf (cache), statusKeys);
    EXPECT_EQ (cache["kind"].toString(), "renderCache");
    EXPECT_TRUE (static_cast<bool> (cache["available"]) && static_cast<bool> (cache["managed"]));

    // Types are not enforced here: the foreign file is counted.
    EXPECT_EQ (static_cast<int> (cache["files"]), 2);
    EXPECT_GT (static_cast<juce::int64> (cache["bytes"]), 50);
    EXPECT_GT (static_cast<juce::int64> (cache["freeBytes"]), 0);

    // Optional content was never set up. It still gets a full entry, with an error and zero files,
    // rather than being left out.
    const auto& content = json["locations"][0];
    EXPECT_EQ (content["error"].toString(), notInitialised);
    EXPECT_FALSE (static_cast<bool> (content["available"]));
    EXPECT_EQ (static_cast<int> (content["files"]), 0);
    EXPECT_GT (static_cast<juce::int64> (content["freeBytes"]), 0); // the parent's volume

    // Bundled content repeats the ordinary status keys and appends its own, so a key added to the
    // common status shows up in these lists too.
    auto bundledKeys = statusKeys;
    bundledKeys.addArray ({ "source", "readOnly", "folders" });
    const auto& bundled = json["bundledContent"];
    EXPECT_EQ (keysOf (bundled), bundledKeys);
    EXPECT_EQ (static_cast<juce::int64> (bundled["bytes"]), 1000);
    EXPECT_EQ (static_cast<int> (bundled["files"]), 2);
    EXPECT_EQ (bundled["root"].toString(), resources.getFullPathName());

    auto folderKeys = statusKeys;
    folderKeys.addArray ({ "name", "readOnly" });
    const auto& folders = *bundled["folders"].getArray();
    // An installed folder that is missing keeps its place with an error. The order is
    // FactoryRecipes, ShepardRecipes, DesignedTextures, so index 2 is the one with 700 bytes.
    ASSERT_EQ (folders.size(), 3);
    EXPECT_EQ (keysOf (folders[0]), folderKeys);
    EXPECT_EQ (folders[1]["name"].toString(), "ShepardRecipes");
    EXPECT_EQ (folders[1]["error"].toString(), "Installed content folder is unavailable in this build.");
    EXPECT_EQ (static_cast<juce::int64> (folders[2]["bytes"]), 700);
    EXPECT_FALSE (static_cast<bool> (folders[2]["managed"]));
}

TEST_F (StorageReportTest, ADamagedFileMarksBothPlacesAndTheCacheOff)
{
    auto manager = StorageManager ({}, locationsWithResources (resources));
    ASSERT_TRUE (manager.setCacheEnabled (true).wasOk());

    // Damaged after the manager read it: the report reads it afresh.
    juce::var saved;
    ASSERT_TRUE (zunor::readJsonFile (home.locationsFile, saved, 16384).wasOk());
    // Only the schema number changes; the file remains valid JSON, so it is the version check that
    // has to reject it.
    saved.getDynamicObject()->setProperty ("schema", 7);
    ASSERT_TRUE (zunor::writeJsonFileAtomically (home.locationsFile, saved).wasOk());

    StorageManager::Report report;
    // Damaged settings do not fail the call. They are reported on both locations, and the cache
    // counts as off.
    ASSERT_TRUE (manager.report (report, nullptr, {}).wasOk());
    EXPECT_FALSE (report.cacheEnabled);

    for (const auto& location : report.locations)
    {
        EXPECT_EQ (location.error, "Storage settings are damaged or use an unsupported version.");
        EXPECT_FALSE (location.available);
    }

    // Reporting leaves the manager as it was: it keeps the setting it loaded and gains no load
    // error, so here it disagrees with the report on purpose.
    EXPECT_TRUE (manager.isCacheEnabled());
    EXPECT_TRUE (manager.getLoadError().isEmpty());
}

TEST_F (StorageReportTest, NoResourcesAMissingDriveAndACancel)
{
    auto noResources = StorageManager::defaultLocations();
    noResources.resourceFolder = juce::File();
    noResources.installedFolders = {};
    auto manager = StorageManager ({}, noResources);
    ASSERT_TRUE (manager.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    // Deleting the folder while its record remains stands in for a disconnected drive.
    ASSERT_TRUE (manager.root (StorageManager::renderCache).root.deleteRecursively());

    StorageManager::Report report;
    ASSERT_TRUE (manager.report (report, nullptr, {}).wasOk());
    EXPECT_EQ (report.installedContent.error, "No installed content directory was resolved in this build.");
    EXPECT_FALSE (report.installedContent.available);

    // With no resource folder at all, the folder entries are still present, each with its own
    // error.
    for (const auto& folder : report.installedFolders)
        EXPECT_EQ (folder.error, "Installed content folder is unavailable in this build.");

    EXPECT_EQ (report.locations[1].error, "Configured storage is unavailable. Reconnect its drive; existing local data remains protected.");

    std::atomic<bool> cancel { true };
    // The same report object is passed in again, so the checks below also show that the previous
    // results do not linger in it.
    EXPECT_EQ (manager.report (report, &cancel, {}).getErrorMessage(),
               "Storage operation cancelled; original data and configured location retained.");
    EXPECT_TRUE (report.cancelled);
    // The cancel is noticed after the first location's root was filled in but before its error
    // was. The second location was not reached and keeps an empty root.
    EXPECT_EQ (report.locations[0].root, manager.root (StorageManager::optionalContent).root);
    EXPECT_TRUE (report.locations[0].error.isEmpty());
    EXPECT_EQ (report.locations[1].root, juce::File());
    EXPECT_TRUE (static_cast<bool> (report.toVar()["cancelled"]));
}
} // namespace
