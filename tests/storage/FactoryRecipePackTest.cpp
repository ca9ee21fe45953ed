/*
 * Checks loading a pack: finding its folder, reading index.json and confirming the file of each
 * entry. A load gives back a pack in both outcomes; on failure its status holds one sentence and
 * its entries are empty, while kind and root still say what was asked for. The fixture builds a
 * scratch pack, and tests damage either the catalogue value before it is written or the files
 * afterwards. Passing an empty folder instead makes the loader choose the installed pack by kind,
 * which the last test steers with path overrides.
 */
#include "storage/FactoryRecipePack.h"

#include "storage/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

TEST (FactoryRecipePack, LoadingFailsWithNoEntriesAndReplacesAnEarlierPack)
{
    // Nothing here creates this folder, and the expected sentence holds only while no pack exists
    // at that path.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("FactoryRecipes");

    for (const auto shepard : { false, true })
    {
        zunor::FactoryRecipePack pack;
        // An entry is put in first so that the empty list below proves the assignment replaced the
        // old contents instead of adding to them.
        pack.entries.push_back ({ "kept-from-before", "Earlier entry" });

        pack = zunor::loadFactoryRecipePack (shepard ? 1 : 0, folder);

        EXPECT_TRUE (pack.status.failed());
        EXPECT_EQ (pack.status.getErrorMessage(), "Factory recipes are not included in this build.");
        EXPECT_TRUE (pack.entries.empty());
        EXPECT_EQ (pack.kind, shepard ? 1 : 0);
        EXPECT_EQ (pack.root, folder);
    }
}

namespace
{
const juce::String badCount = "The factory recipe catalog count is invalid.";
const juce::String badIdentifier = "Factory recipe identifiers must be safe and unique.";
const juce::String badFileName = "Factory recipe filenames must remain inside their pack.";
const juce::String missingOrLinked = "A factory recipe file is missing or linked.";
const juce::String notIncluded = "Factory recipes are not included in this build.";

// The file name is the id with ".json" added, the one form the loader accepts. A case that changes
// only the id therefore breaks this match as well.
juce::var entryFor (const juce::String& id)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("id", id);
    entry->setProperty ("name", "Recipe " + id);
    entry->setProperty ("category", "Risers");
    entry->setProperty ("description", "A rising sound.");
    entry->setProperty ("file", id + ".json");
    return juce::var (entry);
}

// count and the list length agree, so an unchanged catalogue of 1 to 128 recipes loads. A value of
// 0 gives an empty list, which is refused.
juce::var catalogueOf (int recipes)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < recipes; ++i)
        list.add (entryFor ("recipe-" + juce::String (i)));

    auto* catalogue = new juce::DynamicObject();
    catalogue->setProperty ("schema", "zunor.factory-recipe-pack.v1");
    catalogue->setProperty ("count", recipes);
    catalogue->setProperty ("recipes", list);
    return juce::var (catalogue);
}

// Returns the object that the catalogue itself refers to, so edits reach it even through a const
// var. The index must name an existing entry that is an object.
juce::DynamicObject& entry (const juce::var& catalogue, int index)
{
    return *catalogue["recipes"][index].getDynamicObject();
}

// A scratch pack folder whose recipe files exist for every id the
// catalogue names; HOME moves so the override lies outside the real profile.
class FactoryRecipeCatalogueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the first ASSERT, because a failed ASSERT leaves SetUp early and TearDown
        // still restores HOME from this value.
        if (const char* home = std::getenv ("HOME"))
            savedHome = home;

        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory().wasOk());
        ASSERT_TRUE (scratch.getChildFile ("data").createDirectory().wasOk());
        ASSERT_TRUE (root.createDirectory().wasOk());
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // Overrides are set through a free function and outlive the fixture, so they are cleared
        // before the folder they point to is deleted.
        zunor::restorePathOverrides ({});

        // An absent HOME and an empty one are different states. The optional keeps them apart, so
        // a variable that was not set before is removed again.
        if (savedHome)
            setenv ("HOME", savedHome->c_str(), 1);
        else
            unsetenv ("HOME");

        scratch.deleteRecursively();
    }

    // The recipe files hold just an empty object, and such packs still load, so loading a pack
    // does not check the content of its recipes. ASSERT here ends only this helper, not the test
    // that called it.
    void writeCatalogue (const juce::var& catalogue, const juce::File& folder) const
    {
        ASSERT_TRUE (folder.getChildFile ("index.json").replaceWithText (juce::JSON::toString (catalogue)));

        if (const auto* recipes = catalogue["recipes"].getArray())
            for (const auto& element : *recipes)
                if (element["id"].isString() && element["id"].toString().containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-_"))
                    ASSERT_TRUE (folder.getChildFile (element["id"].toString() + ".json").replaceWithText ("{}"));
    }

    // Files from earlier calls stay in the folder while the index is replaced. Entries come from
    // the index, so such leftovers do not show up as recipes.
    zunor::FactoryRecipePack load (const juce::var& catalogue) const
    {
        writeCatalogue (catalogue, root);
        return zunor::loadFactoryRecipePack (0, root);
    }

    juce::String failureOf (const juce::var& catalogue) const
    {
        const auto pack = load (catalogue);
        // Ties the two outcomes together for each catalogue checked: a failure has no entries, and
        // a success has at least one.
        EXPECT_EQ (pack.entries.empty(), pack.status.failed());
        return pack.status.failed() ? pack.status.getErrorMessage() : juce::String ("loaded");
    }

    std::optional<std::string> savedHome;
    const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zunor-catalogue-" + juce::Uuid().toString());
    // Built from scratch, so it must be declared after it: members are initialised in order of
    // declaration.
    const juce::File root = scratch.getChildFile ("resources").getChildFile ("FactoryRecipes");
};
} // namespace

TEST_F (FactoryRecipeCatalogueTest, ReadsEveryEntryInFileOrderWithItsDefaults)
{
    auto catalogue = catalogueOf (3);
    auto& first = entry (catalogue, 0);
    // The empty second tag is kept as it is, so the list length in the pack equals that in the
    // file.
    first.setProperty ("tags", juce::Array<juce::var> { "riser", "" });
    first.setProperty ("duration", 12.5);
    first.setProperty ("pulsed", true);
    first.setProperty ("aiSource", true);
    // A key the loader does not know is no error, so a catalogue may carry additional information.
    catalogue.getDynamicObject()->setProperty ("contentRevision", "not read");

    const auto pack = load (catalogue);

    ASSERT_TRUE (pack.status.wasOk()) << pack.status.getErrorMessage();
    ASSERT_EQ (pack.entries.size(), 3u);
    EXPECT_EQ (pack.entries[0].id, "recipe-0");
    EXPECT_EQ (pack.entries[0].name, "Recipe recipe-0");
    EXPECT_EQ (pack.entries[0].category, "Risers");
    EXPECT_EQ (pack.entries[0].description, "A rising sound.");
    EXPECT_EQ (pack.entries[0].tags, juce::StringArray ({ "riser", "" }));
    EXPECT_EQ (pack.entries[0].duration, 12.5);
    EXPECT_TRUE (pack.entries[0].pulsed);
    EXPECT_TRUE (pack.entries[0].aiSource);
    EXPECT_EQ (pack.entries[2].id, "recipe-2");
    // The second entry has none of the optional keys set on the first, so it shows the values used
    // in their absence: 0.0, no tags and false.
    EXPECT_EQ (pack.entries[1].duration, 0.0);
    EXPECT_TRUE (pack.entries[1].tags.isEmpty());
    EXPECT_FALSE (pack.entries[1].pulsed);
    EXPECT_EQ (pack.root, root);
    EXPECT_EQ (pack.kind, 0);
}

TEST_F (FactoryRecipeCatalogueTest, TheFirstProblemFailsTheWholeCatalogue)
{
    using Change = std::function<void (const juce::var&)>;
    // The helpers return a function because the catalogue does not exist yet when the table is
    // built. Their arguments are captured by value, as the parameters are gone by the time it
    // runs.
    const auto set = [] (int index, const char* key, juce::var value) -> Change
    {
        return [=] (const juce::var& c) { entry (c, index).setProperty (key, value); };
    };
    const auto top = [] (const char* key, juce::var value) -> Change
    {
        return [=] (const juce::var& c) { c.getDynamicObject()->setProperty (key, value); };
    };

    struct Case { const char* what; int recipes; Change change; juce::String expected; };
    // The list is judged before count: an empty list with count 0 gives the catalogue sentence,
    // while count 0 beside one recipe gives the range sentence. Two rows damage the second entry,
    // so a valid first entry is lost with the rest. The row naming recipe-1.json uses a file that
    // exists inside the pack and is still refused, because it does not belong to the entry's own
    // id.
    const Case cases[] {
        { "count 3 with four recipes", 4, top ("count", 3), badCount },
        { "count 0", 1, top ("count", 0), "Factory value count is outside its supported range." },
        { "count as text", 1, top ("count", "1"), "Factory value count must be numeric." },
        { "no recipes", 0, {}, badCount },
        { "129 recipes", 129, top ("count", 128), badCount },
        { "128 recipes", 128, {}, "loaded" },
        { "recipes not an array", 1, top ("recipes", "all"), badCount },
        { "no recipes key", 1, [] (const juce::var& c) { c.getDynamicObject()->removeProperty ("recipes"); }, "The factory recipe is missing recipes." },
        { "no schema", 1, [] (const juce::var& c) { c.getDynamicObject()->removeProperty ("schema"); }, "The factory recipe is missing schema." },
        { "another schema", 1, top ("schema", "zunor.factory-recipe-pack.v2"), "Unsupported factory recipe pack version." },
        { "an upper-case id", 2, set (1, "id", "Loud-rise"), badIdentifier },
        { "an underscore in the id", 1, set (0, "id", "loud_rise"), badIdentifier },
        { "a repeated id", 2, set (1, "id", "recipe-0"), badIdentifier },
        { "an id of 81 characters", 1, set (0, "id", juce::String::repeatedString ("a", 81)), "Factory text id is empty or too long." },
        { "a file in the parent folder", 1, set (0, "file", "../x.json"), badFileName },
        { "another file of the pack", 2, set (0, "file", "recipe-1.json"), badFileName },
        { "no file", 1, [] (const juce::var& c) { entry (c, 0).removeProperty ("file"); }, "The factory recipe is missing file." },
        { "a 65-character tag", 1, set (0, "tags", juce::Array<juce::var> { juce::String::repeatedString ("t", 65) }), "Invalid factory tag." },
        { "a tag that is a number", 1, set (0, "tags", juce::Array<juce::var> { 7 }), "Invalid factory tag." },
        { "tags as text", 1, set (0, "tags", "riser"), "Invalid factory tags." },
        { "25 tags", 1, set (0, "tags", [] { juce::Array<juce::var> t; for (int i = 0; i < 25; ++i) t.add ("t"); return t; }()), "Invalid factory tags." },
        { "duration 0.5", 1, set (0, "duration", 0.5), "Factory value duration is outside its supported range." },
        { "pulsed as 1", 1, set (0, "pulsed", 1), "Factory value pulsed must be true or false." },
        { "a name of 101 characters", 1, set (0, "name", juce::String::repeatedString ("n", 101)), "Factory text name is empty or too long." },
        { "an entry that is no object", 1, [] (const juce::var& c) { c["recipes"].getArray()->set (0, 5); }, "The factory recipe is missing id." },
    };

    for (const auto& c : cases)
    {
        // Each row builds a new catalogue, since a change alters the shared objects inside it.
        const auto catalogue = catalogueOf (c.recipes);

        if (c.change)
            c.change (catalogue);

        EXPECT_EQ (failureOf (catalogue), c.expected) << c.what;
    }
}

TEST_F (FactoryRecipeCatalogueTest, RefusesOversizedCataloguesAndLinkedOrMissingFiles)
{
    auto catalogue = catalogueOf (2);
    writeCatalogue (catalogue, root);
    const auto text = juce::JSON::toString (catalogue, true);
    // Dropping the last brace and adding the pad key with a new ending costs 11 characters net, so
    // the total is 524289, one byte above the limit. The text is plain ASCII, so characters and
    // bytes are equal in number.
    const auto padded = text.dropLastCharacters (1) + ", \"pad\": \"" + juce::String::repeatedString ("x", 524289 - text.length() - 11) + "\"}";
    ASSERT_EQ (padded.getNumBytesAsUTF8(), 524289u);
    ASSERT_TRUE (root.getChildFile ("index.json").replaceWithText (padded));
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, root).status.getErrorMessage(), "A factory recipe is empty or exceeds its size limit.");

    // Puts the valid index back; otherwise the size limit would still be what fails below.
    writeCatalogue (catalogue, root);
    const auto elsewhere = scratch.getChildFile ("elsewhere.json");
    ASSERT_TRUE (elsewhere.replaceWithText ("{}"));
    // The real file has to go first, because the link is created without permission to overwrite.
    // The link leads to the same "{}" as before, so only the link itself can be the cause of the
    // refusal.
    ASSERT_TRUE (root.getChildFile ("recipe-1.json").deleteFile());
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("recipe-1.json"), false));
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, root).status.getErrorMessage(), missingOrLinked);

    // This removes the link and not its target, leaving no file of that name for the next load.
    ASSERT_TRUE (root.getChildFile ("recipe-1.json").deleteFile());
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, root).status.getErrorMessage(), missingOrLinked);

    ASSERT_TRUE (root.getChildFile ("recipe-1.json").createDirectory().wasOk());
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, root).status.getErrorMessage(), missingOrLinked);

    // recipe-1.json is still a folder at this point, but the index is parsed before any entry is
    // looked at, so the JSON sentence comes first.
    ASSERT_TRUE (root.getChildFile ("index.json").replaceWithText ("[]"));
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, root).status.getErrorMessage(), "The factory recipe contains invalid JSON.");
}

TEST_F (FactoryRecipeCatalogueTest, AMissingOrLinkedPackFolderIsNotIncludedAndKeepsKindAndRoot)
{
    writeCatalogue (catalogueOf (1), root);
    const auto linkedRoot = scratch.getChildFile ("LinkedRecipes");
    ASSERT_TRUE (root.createSymbolicLink (linkedRoot, false));
    // Loading the real folder first shows the pack is good, so the refusal of the link to it is
    // due to the link.
    ASSERT_TRUE (zunor::loadFactoryRecipePack (0, root).status.wasOk());

    // The last of the three is a regular file, so existing is not enough: the root must be a
    // folder.
    for (const auto& folder : { linkedRoot, scratch.getChildFile ("absent"), root.getChildFile ("index.json") })
    {
        const auto pack = zunor::loadFactoryRecipePack (1, folder);
        EXPECT_EQ (pack.status.getErrorMessage(), notIncluded) << folder.getFullPathName();
        EXPECT_EQ (pack.kind, 1);
        EXPECT_EQ (pack.root, folder);
        EXPECT_TRUE (pack.entries.empty());
    }
}

TEST_F (FactoryRecipeCatalogueTest, AnEmptyFolderMeansTheInstalledPackOfTheKind)
{
    const auto resources = root.getParentDirectory();
    const auto shepard = resources.getChildFile ("ShepardRecipes");
    ASSERT_TRUE (shepard.createDirectory().wasOk());

    // Before any catalogue is written neither folder holds an index.
    zunor::setPathOverrides (scratch.getChildFile ("data"), resources);
    // Both folders exist already, so this shows that a folder counts as a pack only once it holds
    // an index.
    EXPECT_EQ (zunor::factoryRecipeFolder (false), juce::File());
    EXPECT_EQ (zunor::loadFactoryRecipePack (0, {}).status.getErrorMessage(), notIncluded);

    writeCatalogue (catalogueOf (1), root);
    // Two recipes here against one in the other pack, so mixing up the two kinds would also show
    // in the entry counts.
    auto vedazar = catalogueOf (2);
    writeCatalogue (vedazar, shepard);

    EXPECT_EQ (zunor::factoryRecipeFolder (false), root);
    EXPECT_EQ (zunor::factoryRecipeFolder (true), shepard);

    // With {} as folder the kind alone chooses the pack: 0 takes FactoryRecipes and 1 takes
    // ShepardRecipes. root then holds the folder that was found, not the empty one passed in.
    const auto zunorPack = zunor::loadFactoryRecipePack (0, {});
    const auto vedazarPack = zunor::loadFactoryRecipePack (1, {});
    EXPECT_EQ (zunorPack.root, root);
    EXPECT_EQ (zunorPack.entries.size(), 1u);
    EXPECT_EQ (vedazarPack.root, shepard);
    EXPECT_EQ (vedazarPack.entries.size(), 2u);
}
