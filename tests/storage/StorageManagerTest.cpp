/*
 * Checks how a storage manager loads, saves and guards its two storage locations, one for optional
 * content and one for the render cache. The tests work inside a temporary home: they write a
 * locations file, folders or owner markers there, build a manager and compare its answers with
 * exact sentences. State passes from one manager to the next through the locations file, so a
 * newly built manager shows what was really saved. Refused calls are also checked for what they
 * must leave alone, such as the file's text and the root in use.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "storage/StorageMetadata.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace zunor::storagetest;
using zunor::StorageManager;

// These sentences are compared for equality, so a changed word in the storage code fails the tests
// that expect it. Cases with no sentence expect success, because a successful juce::Result has an
// empty error message.
const juce::String damagedLocation = "A saved storage location is damaged. Original folders were not changed.";
const juce::String damagedSettings = "Storage settings are damaged or use an unsupported version.";
const juce::String separate = "Content and cache locations must remain separate.";
const juce::String protectedSentence = "That folder overlaps protected presets, sessions, exports or installed application resources.";
const juce::String notOwned = "This folder is not the owned Zunorium storage location. No files were changed.";
const juce::String unavailable = "Configured storage is unavailable. Reconnect its drive; existing local data remains protected.";
const juce::String dedicated = "Choose a dedicated, unlinked Zunorium storage folder.";
const juce::String tooLittle = "Not enough free space for this operation and the requested safety reserve.";
// Two different identities of 32 lower-case hexadecimal digits, the form a new manager makes for
// itself. Using one for each location lets a mix-up between them show.
const juce::String identityA = "0123456789abcdef0123456789abcdef";
const juce::String identityB = "fedcba9876543210fedcba9876543210";

// Lets JSON do the quoting and escaping, so that an expected text still matches when the temporary
// folder's path has a character that JSON must escape.
juce::String quoted (const juce::File& file)
{
    return juce::JSON::toString (juce::var (file.getFullPathName()));
}

// GoogleTest builds a new fixture for each test, so each one starts with its own home and no
// locations file from another.
class StorageManagerTest : public ::testing::Test
{
protected:
    // Takes the path as text and not as a juce::File, so that a relative path or one starting with
    // "~" reaches the file exactly as the case spells it.
    juce::var rootEntry (const juce::String& path, const juce::String& identity, bool configured = false)
    {
        return jsonObject ({ { "root", path }, { "identity", identity }, { "configured", configured } });
    }

    // The order of the roots matters: optional content comes first and the render cache second.
    // Schema and cache switch are vars so that a case can write a wrong type, such as the text "1"
    // in place of the number 1. A failed assertion here leaves this helper but not the test that
    // called it.
    void writeLocations (juce::var first, juce::var second, juce::var schema = 1, juce::var cache = false)
    {
        ASSERT_TRUE (zunor::writeJsonFileAtomically (home.locationsFile,
                                                     jsonObject ({ { "schema", schema },
                                                                   { "cacheEnabled", cache },
                                                                   { "roots", juce::Array<juce::var> { first, second } } }))
                         .wasOk());
    }

    juce::String contentPath() const { return home.scratch.getChildFile ("Content").getFullPathName(); }
    juce::String cachePath() const { return home.scratch.getChildFile ("Cache").getFullPathName(); }

    // Builds a new manager on each call. Calling it again after a change therefore tests the saved
    // file, not the memory of the manager that made the change.
    StorageManager manager() const { return StorageManager ({}); }

    TemporaryHome home;
};

// Without a file two managers disagree on the identities, since each makes its own. One initialise
// is enough to settle both, even though it sets up the cache alone.
TEST_F (StorageManagerTest, WithoutALocationsFileIdentitiesAreFreshUntilInitialiseSavesThem)
{
    const auto first = manager();
    const auto second = manager();

    for (const auto kind : { StorageManager::optionalContent, StorageManager::renderCache })
    {
        EXPECT_NE (first.root (kind).identity, second.root (kind).identity);
        EXPECT_EQ (first.root (kind).identity.length(), 32);
        EXPECT_TRUE (first.root (kind).identity.containsOnly ("0123456789abcdef"));
        EXPECT_FALSE (first.root (kind).configured);
    }

    EXPECT_EQ (first.getLocationsFile(), home.locationsFile);
    EXPECT_EQ (first.root (StorageManager::renderCache).root, home.data.getChildFile ("Render Cache"));
    // A kind out of range does not fail here: 7 gets the optional content location, while the name
    // of -1 is "invalid". The calls that change or check storage refuse such kinds instead, as
    // later tests show.
    EXPECT_EQ (first.root (static_cast<StorageManager::Kind> (7)).root, home.data.getChildFile ("Optional Content"));
    EXPECT_EQ (StorageManager::kindName (static_cast<StorageManager::Kind> (-1)), "invalid");
    EXPECT_TRUE (first.getLoadError().isEmpty());

    auto setUp = manager();
    ASSERT_TRUE (setUp.initialise (StorageManager::renderCache, nullptr, {}).wasOk());

    // Built after the save, so equal identities can come only from the file. The optional content
    // identity is compared too, because saving just the initialised location would give the other
    // one a new identity at the next start.
    const auto later = manager();
    EXPECT_EQ (later.root (StorageManager::renderCache).identity, setUp.root (StorageManager::renderCache).identity);
    EXPECT_EQ (later.root (StorageManager::optionalContent).identity, setUp.root (StorageManager::optionalContent).identity);
    EXPECT_TRUE (later.root (StorageManager::renderCache).configured);

    // One line, keys in order; the marker likewise.
    const auto cacheFolder = home.data.getChildFile ("Render Cache");
    // The whole text is compared, which fixes key order, spacing and the order of the two roots.
    // The identities are made at run time and so are taken from the manager. Optional content
    // stays "configured": false because it was not initialised.
    EXPECT_EQ (home.locationsFile.loadFileAsString(),
               "{\"schema\": 1, \"cacheEnabled\": false, \"roots\": [{\"root\": " + quoted (home.data.getChildFile ("Optional Content"))
                   + ", \"identity\": \"" + later.root (StorageManager::optionalContent).identity + "\", \"configured\": false}, {\"root\": "
                   + quoted (cacheFolder) + ", \"identity\": \"" + later.root (StorageManager::renderCache).identity
                   + "\", \"configured\": true}]}");
    // The marker in the folder repeats the identity of the locations file. That match is what
    // later ties a folder to its saved location.
    EXPECT_EQ (cacheFolder.getChildFile (".zunor-managed-storage.json").loadFileAsString(),
               "{\"schema\": 1, \"kind\": \"renderCache\", \"identity\": \"" + later.root (StorageManager::renderCache).identity
                   + "\", \"owner\": \"Zunorium\"}");
}

// Damage must neither stop the manager from being built nor be hidden: it falls back to the
// default folders, keeps the reason as its load error and gives that same reason when asked to
// preflight.
TEST_F (StorageManagerTest, ADamagedLocationsFileKeepsTheDefaultsAndIsAnsweredByPreflight)
{
    // The file is written by a function and not held as text, because one case writes broken JSON
    // directly and another needs three roots. The functions run later, inside the loop, once the
    // former file is gone.
    struct Case
    {
        const char* what;
        std::function<void()> write;
        juce::String sentence;
    };

    // Each value breaks one rule. The first differs from a good identity just in its letter case;
    // the second consists of an allowed character, so its length of 81 is what gets it refused.
    const auto upper = identityA.toUpperCase();
    const auto long81 = juce::String::repeatedString ("a", 81);

    // The sentence depends on where the fault lies. A bad identity, path or flag inside a root is
    // a damaged location; a wrong schema, switch type or number of roots is damaged settings.
    // Roots that are well formed can still break the folder rules, and text that does not parse is
    // reported as damaged metadata.
    const std::vector<Case> cases {
        { "upper-case identity", [&] { writeLocations (rootEntry (contentPath(), upper), rootEntry (cachePath(), identityB)); }, damagedLocation },
        { "81-character identity", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (cachePath(), long81)); }, damagedLocation },
        { "relative root", [&] { writeLocations (rootEntry ("Content", identityA), rootEntry (cachePath(), identityB)); }, damagedLocation },
        { "root in the home folder", [&] { writeLocations (rootEntry ("~/Content", identityA), rootEntry (cachePath(), identityB)); }, damagedLocation },
        { "root too long", [&] { writeLocations (rootEntry ("/" + juce::String::repeatedString ("d", 4096), identityA), rootEntry (cachePath(), identityB)); }, damagedLocation },
        { "configured not a boolean", [&] { writeLocations (jsonObject ({ { "root", contentPath() }, { "identity", identityA }, { "configured", 1 } }), rootEntry (cachePath(), identityB)); }, damagedLocation },
        { "schema 2", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (cachePath(), identityB), 2); }, damagedSettings },
        { "schema as text", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (cachePath(), identityB), "1"); }, damagedSettings },
        { "cacheEnabled as number", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (cachePath(), identityB), 1, 1); }, damagedSettings },
        { "a third root", [&] {
              // writeLocations takes exactly two roots, so the array of three is written directly.
              ASSERT_TRUE (zunor::writeJsonFileAtomically (home.locationsFile, jsonObject ({ { "schema", 1 }, { "cacheEnabled", false },
                  { "roots", juce::Array<juce::var> { rootEntry (contentPath(), identityA), rootEntry (cachePath(), identityB), rootEntry (cachePath() + "2", identityB) } } })).wasOk());
          }, damagedSettings },
        { "one folder for both", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (contentPath(), identityB)); }, separate },
        { "cache inside content", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (contentPath() + "/Cache", identityB)); }, separate },
        { "inside the presets", [&] { writeLocations (rootEntry (home.data.getChildFile ("Presets/Content").getFullPathName(), identityA), rootEntry (cachePath(), identityB)); }, protectedSentence },
        { "the standalone folder", [&] { writeLocations (rootEntry (contentPath(), identityA), rootEntry (home.data.getChildFile ("Standalone").getFullPathName(), identityB)); }, protectedSentence },
        { "the data root", [&] { writeLocations (rootEntry (home.data.getFullPathName(), identityA), rootEntry (cachePath(), identityB)); }, "Storage content cannot contain the application settings file." },
        { "the drive root", [&] { writeLocations (rootEntry ("/", identityA), rootEntry (cachePath(), identityB)); }, dedicated },
        { "not JSON", [&] { home.locationsFile.replaceWithText ("{\"schema\":1,"); }, "Storage metadata is damaged; choose the location again." },
    };

    for (const auto& c : cases)
    {
        // Removing the former file first keeps a case from passing on its predecessor's damage: if
        // the new file were not written, the manager would load without an error and the
        // comparison would fail.
        home.locationsFile.deleteFile();
        c.write();

        const auto loaded = manager();
        EXPECT_EQ (loaded.getLoadError(), c.sentence) << c.what;
        // The fallback covers both locations, even when one entry was good. With the 81-character
        // identity, for example, the content entry is valid, yet its saved folder is not used
        // either.
        EXPECT_EQ (loaded.root (StorageManager::optionalContent).root, home.data.getChildFile ("Optional Content")) << c.what;
        EXPECT_FALSE (loaded.root (StorageManager::renderCache).configured) << c.what;
        EXPECT_FALSE (loaded.isCacheEnabled()) << c.what;
        // Zero bytes and zero reserve ask nothing of the drive. A cache that was not set up would
        // answer that storage is unavailable, so getting the load error shows that it is reported
        // ahead of that.
        EXPECT_EQ (loaded.preflight (StorageManager::renderCache, 0, 0).getErrorMessage(), c.sentence) << c.what;
    }
}

// Loading does not ask for the folders to exist: this test creates neither of them, and the saved
// paths are still taken without an error.
TEST_F (StorageManagerTest, SavedRootsReadBackAndUnknownKeysAreIgnored)
{
    // With "-x" added the identity has 34 characters and a hyphen. It must be kept as it is, so
    // saved identities are not limited to the 32 hexadecimal digits of new ones.
    auto extra = rootEntry (cachePath(), identityB + "-x", true);
    extra.getDynamicObject()->setProperty ("later", "ignored");
    writeLocations (rootEntry (contentPath(), identityA), extra, 1, true);

    const auto loaded = manager();
    EXPECT_TRUE (loaded.getLoadError().isEmpty());
    EXPECT_EQ (loaded.root (StorageManager::optionalContent).root.getFullPathName(), contentPath());
    EXPECT_EQ (loaded.root (StorageManager::optionalContent).identity, identityA);
    EXPECT_EQ (loaded.root (StorageManager::renderCache).identity, identityB + "-x");
    EXPECT_TRUE (loaded.root (StorageManager::renderCache).configured);
    EXPECT_TRUE (loaded.isCacheEnabled());
}

// Protection works in both directions: a folder inside a protected place is refused, and so is a
// folder that contains one.
TEST_F (StorageManagerTest, FolderRulesRefuseLinksAndProtectedPlacesBothWays)
{
    const auto checked = manager();
    const auto real = home.scratch.getChildFile ("real");
    ASSERT_TRUE (real.createDirectory().wasOk());
    const auto link = home.scratch.getChildFile ("linked");
    // The call makes "linked" point at "real", not the other way round.
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    const auto viaLink = link.getChildFile ("inner");

    struct Case
    {
        juce::File folder;
        juce::String sentence;
    };

    // The link itself is refused but "inner" beneath it is allowed, as is the default content
    // folder inside the data folder. The data folder and its parent get a sentence of their own,
    // because either would contain the settings file.
    for (const auto& c : { Case { {}, dedicated },
                           Case { juce::File ("/"), dedicated },
                           Case { link, dedicated },
                           Case { home.data, "Storage content cannot contain the application settings file." },
                           Case { home.data.getParentDirectory(), "Storage content cannot contain the application settings file." },
                           Case { home.data.getChildFile ("Presets"), protectedSentence },
                           Case { home.data.getChildFile ("Sessions").getChildFile ("x"), protectedSentence },
                           Case { home.data.getChildFile ("library-root.json"), protectedSentence },
                           Case { home.data.getChildFile ("Optional Content"), {} },
                           Case { viaLink, {} } })
    {
        const auto result = checked.checkFolderAllowed (c.folder);
        EXPECT_EQ (result.getErrorMessage(), c.sentence) << c.folder.getFullPathName();
    }

    // A library root a preset library recorded is protected, also through a link to it.
    const auto library = home.scratch.getChildFile ("My Library");
    // The library folder is recorded before it exists. It has to be protected by its path alone,
    // so creating it comes after the first two checks.
    ASSERT_TRUE (zunor::writeJsonFileAtomically (home.data.getChildFile ("library-root.json"),
                                                 jsonObject ({ { "schema", 1 }, { "root", library.getFullPathName() } }))
                     .wasOk());
    const auto withLibrary = manager();
    EXPECT_EQ (withLibrary.checkFolderAllowed (library.getChildFile ("Cache")).getErrorMessage(), protectedSentence);
    // The scratch folder contains the library, so it is refused just like a folder inside the
    // library.
    EXPECT_EQ (withLibrary.checkFolderAllowed (home.scratch).getErrorMessage(), protectedSentence);
    ASSERT_TRUE (library.createDirectory().wasOk());
    ASSERT_TRUE (library.createSymbolicLink (home.scratch.getChildFile ("shortcut"), true));
    // "shortcut/x" and the library share no path text below the scratch folder; they overlap only
    // once the link is resolved.
    EXPECT_TRUE (zunor::pathsOverlap (home.scratch.getChildFile ("shortcut").getChildFile ("x"), library));
    // "My Library2" starts with the same letters as "My Library" but is a sibling. Comparing bare
    // text prefixes would wrongly call this an overlap.
    EXPECT_FALSE (zunor::pathsOverlap (home.scratch.getChildFile ("My Library2"), library));
    EXPECT_FALSE (zunor::pathsOverlap ({}, library));
}

// A marker counts only if its schema, kind, identity and owner all match what the locations file
// records, so a folder cannot be taken over just because it has a marker.
TEST_F (StorageManagerTest, AdoptTakesOnlyAFolderWithThisKindsRecordedMarker)
{
    auto owner = manager();
    // Initialising first puts an identity on record. The markers below are compared with it.
    ASSERT_TRUE (owner.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    const auto identity = owner.root (StorageManager::renderCache).identity;

    const auto folder = home.scratch.getChildFile ("Recovered");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    struct Case
    {
        const char* what;
        juce::var marker;
        juce::String sentence;
    };

    const auto marker = [&] (juce::var kind, juce::var id, juce::var ownerName, juce::var schema = 1) {
        return jsonObject ({ { "schema", schema }, { "kind", kind }, { "identity", id }, { "owner", ownerName } });
    };

    // Each refused marker differs from the recorded one in a single field, so that field alone
    // must cause the refusal. The good marker has to come last: it moves the saved root, after
    // which the default folder expected by the refused cases would no longer be in use.
    for (const auto& c : { Case { "another identity", marker ("renderCache", identityB, "Zunorium"), notOwned },
                           Case { "another kind", marker ("optionalContent", identity, "Zunorium"), notOwned },
                           Case { "another owner", marker ("renderCache", identity, "Someone"), notOwned },
                           Case { "schema 2", marker ("renderCache", identity, "Zunorium", 2), notOwned },
                           Case { "the recorded one", marker ("renderCache", identity, "Zunorium"), {} } })
    {
        ASSERT_TRUE (zunor::writeJsonFileAtomically (folder.getChildFile (".zunor-managed-storage.json"), c.marker).wasOk());
        const auto before = home.locationsFile.loadFileAsString();
        auto adopting = manager();
        const auto result = adopting.adopt (StorageManager::renderCache, folder);
        EXPECT_EQ (result.getErrorMessage(), c.sentence) << c.what;

        if (result.failed())
        {
            // A refusal must change neither the saved text nor the root held in memory.
            EXPECT_EQ (home.locationsFile.loadFileAsString(), before) << c.what;
            EXPECT_EQ (adopting.root (StorageManager::renderCache).root, home.data.getChildFile ("Render Cache")) << c.what;
        }
    }

    EXPECT_EQ (manager().root (StorageManager::renderCache).root, folder);

    // By now the cache is at "Recovered". Its subfolder "inner" is therefore refused for optional
    // content because the two would overlap, before its lack of a marker is reported.
    auto other = manager();
    EXPECT_EQ (other.adopt (StorageManager::renderCache, home.scratch.getChildFile ("absent")).getErrorMessage(), unavailable);
    EXPECT_EQ (other.adopt (StorageManager::optionalContent, folder.getChildFile ("inner")).getErrorMessage(),
               "Content and render cache folders must remain separate.");
    EXPECT_EQ (other.adopt (static_cast<StorageManager::Kind> (2), folder).getErrorMessage(), "Invalid storage kind.");
}

// The switch is also a way to set up the cache, while turning it off is just a saved setting: it
// neither creates nor removes the cache folder.
TEST_F (StorageManagerTest, TheCacheSwitchSetsUpTheCacheAndSwitchingOffDeletesNothing)
{
    auto switching = manager();
    // Switching off a cache that was not set up still saves the locations file, but must not
    // create the folder.
    ASSERT_TRUE (switching.setCacheEnabled (false).wasOk());
    EXPECT_FALSE (home.data.getChildFile ("Render Cache").exists());
    EXPECT_TRUE (home.locationsFile.existsAsFile());

    // There was no initialise call, so the marker checked below must come from the switch itself.
    ASSERT_TRUE (switching.setCacheEnabled (true).wasOk());
    EXPECT_TRUE (switching.isCacheEnabled());
    EXPECT_TRUE (manager().isCacheEnabled());
    EXPECT_TRUE (home.data.getChildFile ("Render Cache").getChildFile (".zunor-managed-storage.json").existsAsFile());

    ASSERT_TRUE (switching.setCacheEnabled (false).wasOk());
    EXPECT_FALSE (manager().isCacheEnabled());
    EXPECT_TRUE (home.data.getChildFile ("Render Cache").isDirectory());
}

// Preflight answers whether a write of a given size may start. The free space rule behind it is
// then tested by itself, with made-up drive figures.
TEST_F (StorageManagerTest, PreflightAndTheFreeSpaceCheck)
{
    auto checked = manager();
    EXPECT_EQ (checked.preflight (StorageManager::renderCache, 0, 0).getErrorMessage(),
               "Configured storage is unavailable. Reconnect its drive; existing local data remains protected.");
    ASSERT_TRUE (checked.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    // The reserve is 64 x 1048576 = 67108864 bytes, and free space is not replaced at this point,
    // so the test needs that much really free on the drive.
    EXPECT_TRUE (checked.preflight (StorageManager::renderCache, 0, 67108864).wasOk());
    EXPECT_EQ (checked.preflight (StorageManager::renderCache, -1, 0).getErrorMessage(), "Invalid storage size requested.");
    EXPECT_EQ (checked.preflight (static_cast<StorageManager::Kind> (5), 0, 0).getErrorMessage(), "Invalid storage kind.");

    const auto folder = checked.root (StorageManager::renderCache).root;
    constexpr auto most = std::numeric_limits<juce::int64>::max();

    struct Case
    {
        juce::int64 free, bytes, reserve;
        juce::String sentence;
    };

    // Free space must cover bytes plus reserve, with equality allowed: 60 + 40 = 100 fits in 100,
    // but 61 + 40 = 101 does not. Zero free counts as an unknown figure, even when nothing is
    // asked for. The largest value plus 1 would overflow 64 bits, so it is refused as an invalid
    // size and not wrapped to a negative sum.
    for (const auto& c : { Case { 67108864, 0, 67108864, {} },
                           Case { 67108863, 0, 67108864, tooLittle },
                           Case { 100, 60, 40, {} },
                           Case { 100, 61, 40, tooLittle },
                           Case { 0, 0, 0, "Free space is unavailable; reconnect the drive before writing." },
                           Case { most, most, 1, "Invalid storage size requested." },
                           Case { most, 1, -1, "Invalid storage size requested." } })
    {
        // Lives for one turn of the loop, so each case is measured against its own figure.
        const FreeSpaceOf drive (c.free);
        EXPECT_EQ (zunor::checkFreeSpace (folder, c.bytes, c.reserve).getErrorMessage(), c.sentence) << c.free << " " << c.bytes;
    }

    // The same 64 MiB reserve passed on the real drive above. Its refusal with 1000 bytes free
    // shows that preflight applies this free space rule.
    const FreeSpaceOf full (1000);
    EXPECT_EQ (checked.preflight (StorageManager::renderCache, 0, 67108864).getErrorMessage(), tooLittle);
}
} // namespace
