/*
 * Checks which of two copies of optional content is used: the one installed with the program or
 * the managed one kept by StorageManager. The fixture points both the application-data root and
 * the resource root into a scratch home, and setUpManagedCopy() has the storage create the managed
 * copy when a test wants one. Recipe packs are chosen by revision, with a tie going to the managed
 * copy, while textures need only a managed folder with its index. The tests also go through the
 * loaders, to show that they read the folder that was chosen.
 */
#include "storage/InstalledContent.h"

#include "StorageTestHome.h"
#include "storage/DesignedTextures.h"
#include "storage/FactoryRecipePack.h"
#include "storage/StorageMetadata.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::storagetest;
using zunor::StorageManager;

// A one-recipe pack whose entry is named after `name`, at `revision`.
void writePack (const juce::File& folder, const juce::String& name, juce::var revision)
{
    // The name is what tells the copies apart later: the tests write "Installed" and "Managed"
    // packs and see which name the loader returns.
    const auto entry = jsonObject ({ { "id", "rise" }, { "name", name }, { "category", "Risers" },
                                     { "description", "A rising sound." }, { "file", "rise.json" } });
    ASSERT_TRUE (zunor::writeJsonFileAtomically (folder.getChildFile ("index.json"),
                                                 jsonObject ({ { "schema", "zunor.factory-recipe-pack.v1" },
                                                               { "contentRevision", revision },
                                                               { "count", 1 },
                                                               { "recipes", juce::Array<juce::var> { entry } } }))
                     .wasOk());
    // An empty object is enough here, because the tests list the pack's entries and do not parse
    // the recipe itself.
    ASSERT_TRUE (folder.getChildFile ("rise.json").replaceWithText ("{}"));
}

// Rewrites only contentRevision and keeps the rest of the index, so the pack's name survives.
// Passing a void var leaves the index without a usable revision.
void setRevision (const juce::File& folder, juce::var revision)
{
    juce::var index;
    ASSERT_TRUE (zunor::readJsonFile (folder.getChildFile ("index.json"), index, 2097152).wasOk());
    index.getDynamicObject()->setProperty ("contentRevision", revision);
    ASSERT_TRUE (zunor::writeJsonFileAtomically (folder.getChildFile ("index.json"), index).wasOk());
}

// The installed content lives in a resource folder of the test's own, so the
// application-data root moves beside it (both are path overrides).
class InstalledContentTest : public ::testing::Test
{
protected:
    // The installed pack starts at revision 4, the number the managed copies are measured against.
    // The overrides must be in place before a test touches storage, and the previous ones are kept
    // so that TearDown can put them back.
    void SetUp() override
    {
        ASSERT_TRUE (data.createDirectory().wasOk());
        writePack (installed, "Installed", 4);
        writeBytes (resources.getChildFile ("DesignedTextures").getChildFile ("index.json"), 20);
        previous = zunor::setPathOverrides (data, resources);
    }

    void TearDown() override { zunor::restorePathOverrides (previous); }

    // Initialising the storage is what produces the managed folders, as the last check confirms.
    // An ASSERT here leaves only this function, not the calling test.
    void setUpManagedCopy()
    {
        auto manager = StorageManager ({});
        ASSERT_TRUE (manager.initialise (StorageManager::optionalContent, nullptr, {}).wasOk());
        managed = manager.root (StorageManager::optionalContent).root.getChildFile ("FactoryRecipes");
        ASSERT_TRUE (managed.getChildFile ("index.json").existsAsFile());
    }

    // The order of these members matters: they are initialised from top to bottom, and the folders
    // below are built from home.scratch.
    TemporaryHome home;
    juce::File data = home.scratch.getChildFile ("Data");
    juce::File resources = home.scratch.getChildFile ("Resources");
    juce::File installed = resources.getChildFile ("FactoryRecipes");
    juce::File textures = resources.getChildFile ("DesignedTextures");
    juce::File managed;
    zunor::PathOverrides previous;
};

// Covers the cases that must fall back to the folder passed in: an unknown name, a name differing
// only in case, no storage set up, and storage that has disappeared. The first loop has to run
// before the managed copy exists.
TEST_F (InstalledContentTest, OtherNamesAndAnUnsetStorageGiveTheInstalledFolder)
{
    for (const auto& folder : { resources.getChildFile ("Presets"), resources.getChildFile ("factoryrecipes"), installed })
        EXPECT_EQ (zunor::resolveInstalledContentFolder (folder, {}), folder) << folder.getFullPathName();

    setUpManagedCopy();

    // Unknown names are never looked up, even with a managed copy present.
    const auto lowerCase = resources.getChildFile ("factoryrecipes");
    EXPECT_EQ (zunor::resolveInstalledContentFolder (lowerCase, {}), lowerCase);

    // The drive holding Optional Content is gone.
    ASSERT_TRUE (managed.getParentDirectory().moveFileTo (home.scratch.getChildFile ("unplugged")));
    EXPECT_EQ (zunor::resolveInstalledContentFolder (installed, {}), installed);
}

// Managed 3 against installed 4 gives the installed folder. Raising the managed copy to 4 makes a
// tie, and the managed folder wins.
TEST_F (InstalledContentTest, RecipePacksFollowTheNewerRevisionAndTheLoaderReadsTheChosenCopy)
{
    setUpManagedCopy();
    writePack (managed, "Managed", 3);

    EXPECT_EQ (zunor::resolveInstalledContentFolder (installed, {}), installed);
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, {}).entries.at (0).name, "Installed");

    setRevision (managed, 4);
    EXPECT_EQ (zunor::resolveInstalledContentFolder (installed, {}), managed);
    EXPECT_EQ (zunor::factoryRecipeFolder (false), managed);

    const auto pack = zunor::loadFactoryRecipePack (0, {});
    ASSERT_TRUE (pack.status.wasOk()) << pack.status.getErrorMessage();
    EXPECT_EQ (pack.root, managed);
    EXPECT_EQ (pack.entries.at (0).name, "Managed");

    // An index without a revision, or with a negative or text one, is revision 0.
    for (const auto& revision : { juce::var(), juce::var (-5), juce::var ("9") })
    {
        setRevision (installed, revision);
        EXPECT_EQ (zunor::readContentRevision (installed.getChildFile ("index.json")), 0);
        // With the installed revision read as 0, a managed revision of 0 is again a tie. Had the
        // text "9" been converted to a number, the installed copy would have won.
        setRevision (managed, 0);
        EXPECT_EQ (zunor::resolveInstalledContentFolder (installed, {}), managed);
    }

    EXPECT_EQ (zunor::readContentRevision (home.scratch.getChildFile ("absent.json")), 0);
    // 5000000000 does not fit in 32 bits. Cut down to that width it would become 705032704, which
    // still beats the managed 0, so only the exact comparison on the next line would notice.
    setRevision (installed, juce::var (static_cast<juce::int64> (5000000000)));
    EXPECT_EQ (zunor::readContentRevision (installed.getChildFile ("index.json")), 5000000000);
    EXPECT_EQ (zunor::resolveInstalledContentFolder (installed, {}), installed);
}

// No revision is involved for textures: the managed copy wins as soon as it is a real folder with
// an index.json inside.
TEST_F (InstalledContentTest, TexturesTakeAnyManagedCopyThatHasItsIndex)
{
    setUpManagedCopy();
    const auto managedTextures = managed.getSiblingFile ("DesignedTextures");
    EXPECT_EQ (zunor::resolveInstalledContentFolder (textures, {}), managedTextures);

    // Without its index, or as a link, the copy is ignored.
    ASSERT_TRUE (managedTextures.getChildFile ("index.json").deleteFile());
    EXPECT_EQ (zunor::resolveInstalledContentFolder (textures, {}), textures);

    // The folder has to go first, since the link takes over its path. The link leads to the
    // installed textures, which do have an index, so it is ignored for being a link and not for
    // lacking one.
    ASSERT_TRUE (managedTextures.deleteRecursively());
    ASSERT_TRUE (textures.createSymbolicLink (managedTextures, true));
    EXPECT_EQ (zunor::resolveInstalledContentFolder (textures, {}), textures);
}

TEST_F (InstalledContentTest, TheTextureListReadsTheManagedCopy)
{
    setUpManagedCopy();
    const auto managedTextures = managed.getSiblingFile ("DesignedTextures");
    const auto index = jsonObject ({ { "assets", juce::Array<juce::var> { jsonObject ({ { "id", "managed-air" }, { "name", "Managed air" } }) } } });
    // Replaces the index in the managed copy only, so finding "managed-air" proves which folder
    // was read.
    ASSERT_TRUE (zunor::writeJsonFileAtomically (managedTextures.getChildFile ("index.json"), index).wasOk());

    const auto listed = zunor::listDesignedTextures();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].id, "managed-air");
    // The path is formed from the id plus ".vqtx" in the chosen folder. The test never writes that
    // file, so an entry is listed without its data being present.
    EXPECT_EQ (listed[0].file, managedTextures.getChildFile ("managed-air.vqtx"));
}
} // namespace
