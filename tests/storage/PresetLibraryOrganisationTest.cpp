/*
 * Exercises the categories, category assignments and factory favourites that a preset library
 * keeps in one JSON record beside its presets. Each test gets a scratch folder with one preset in
 * it and a library opened on that folder. It builds state through the library's own calls or
 * plants a record on disk, then checks the returned message, what the library answers, and often
 * the exact text of the record. Messages are compared word for word, so rewording one in the
 * library means changing it here too.
 */
#include "storage/PresetLibrary.h"

#include "settings/JsonWriter.h"
#include "storage/LibraryFiles.h"
#include "storage/PresetLibraryFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::librarytest;

const juce::String nameTaken = "A category with that name already exists.";
const juce::String noSuchCategory = "Choose an existing custom category.";
const juce::String organisationFull = "Library organisation is full.";

class PresetLibraryOrganisationTest : public testing::Test
{
protected:
    // The library member is constructed before this runs, so it opened an empty folder.
    // Assignments to user:Rise.zunor still pass without a refresh, because the preset only has to
    // exist on disk when the change is made.
    void SetUp() override { writeTree (folder.getChildFile ("Rise.zunor"), juce::ValueTree ("ZUNORIUM_PRESET")); }

    juce::File recordFile() const { return folder.getChildFile (".zunor-organisation.json"); }
    juce::String recordText() const { return recordFile().loadFileAsString(); }

    // A failed ASSERT leaves only this helper; the test body carries on with its next line.
    void writeRecord (const juce::var& record) const { ASSERT_TRUE (zunor::writeLibraryFile (recordFile(), record).wasOk()); }

    // A record of `count` factory entries, each in the categories given.
    static juce::var recordWith (const juce::StringArray& categories, int count, const juce::StringArray& assigned = {})
    {
        // The raw pointers need no delete: each object is reference counted and is owned by the
        // var it is wrapped in, either by setProperty or by the return.
        auto* entries = new juce::DynamicObject();

        for (int i = 0; i < count; ++i)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("favourite", false);
            entry->setProperty ("categories", zunor::varFromStringArray (assigned));
            entries->setProperty ("factory:entry-" + juce::String (i), entry);
        }

        auto* record = new juce::DynamicObject();
        record->setProperty ("schema", 1);
        record->setProperty ("categories", zunor::varFromStringArray (categories));
        record->setProperty ("entries", entries);
        return record;
    }

    // Order matters here: folder is made from roots and library from folder. Destruction runs the
    // other way, so the library is gone before the scratch folders' owner.
    ScratchRoots roots;
    juce::File folder = roots.folder ("Library");
    zunor::PresetLibrary library { folder, {}, false };
};

TEST_F (PresetLibraryOrganisationTest, CategoriesAreTrimmedDistinctIgnoringCaseAndSorted)
{
    ASSERT_TRUE (library.createCategory (" Drums ").wasOk());
    ASSERT_TRUE (library.createCategory ("ambient").wasOk());
    ASSERT_TRUE (library.createCategory ("Bass").wasOk());

    // The name was stored as "Drums", so this clash shows that the comparison ignores case.
    EXPECT_EQ (library.createCategory ("drums").getErrorMessage(), nameTaken);
    EXPECT_EQ (library.createCategory ("   ").getErrorMessage(), "Use a category name of 1 to 64 characters.");
    // 65 characters is one past the limit.
    EXPECT_EQ (library.createCategory (juce::String::repeatedString ("c", 65)).getErrorMessage(),
               "Use a category name of 1 to 64 characters.");
    // Trimming cannot remove a tab in the middle of a name, so the control character itself is
    // what gets refused.
    EXPECT_EQ (library.createCategory ("Tab\tbed").getErrorMessage(), "Use a category name of 1 to 64 characters.");

    // Sorting ignores case as well; plain byte order would put "Bass" and "Drums" before
    // "ambient".
    EXPECT_EQ (library.categories().joinIntoString ("|"), "ambient|Bass|Drums");
    EXPECT_EQ (recordText(), R"({"schema": 1, "categories": ["ambient", "Bass", "Drums"], "entries": {}})");
}

TEST_F (PresetLibraryOrganisationTest, TheHundredAndTwentyNinthCategoryIsRefusedAndNothingWritten)
{
    juce::StringArray names;

    for (int i = 0; i < 128; ++i)
        names.add ("Category " + juce::String (i).paddedLeft ('0', 3));

    // The record is planted behind the library's back, whose cache still has no categories. The
    // refusal below therefore depends on createCategory reading the file first.
    writeRecord (recordWith (names, 0));
    const auto before = recordText();

    EXPECT_EQ (library.createCategory ("One more").getErrorMessage(), "This library already contains 128 custom categories.");
    EXPECT_EQ (recordText(), before);
}

TEST_F (PresetLibraryOrganisationTest, RenamingMovesTheCategoryToTheEndOfEachPresetsList)
{
    for (const auto* name : { "Drums", "Pads", "Keys" })
        ASSERT_TRUE (library.createCategory (name).wasOk());

    ASSERT_TRUE (library.assignCategory ("user:Rise.zunor", "Drums", true).wasOk());
    ASSERT_TRUE (library.assignCategory ("user:Rise.zunor", "Pads", true).wasOk());
    ASSERT_TRUE (library.assignCategory ("factory:rise", "Keys", true).wasOk());

    // A rename that changes only the case is no clash with the category itself. In the preset's
    // list the old name is taken out and the new one appended, so Drums, Pads becomes Pads, drums.
    ASSERT_TRUE (library.renameCategory ("Drums", "drums").wasOk());
    EXPECT_EQ (library.categories().joinIntoString ("|"), "drums|Keys|Pads");
    EXPECT_EQ (library.categoriesFor ("user:Rise.zunor").joinIntoString ("|"), "Pads|drums");
    EXPECT_EQ (library.categoriesFor ("factory:rise").joinIntoString ("|"), "Keys");

    // New names are checked for clashes ignoring case, but the category to rename or remove must
    // be given in its exact case, as the next two checks show.
    EXPECT_EQ (library.renameCategory ("Keys", "pads").getErrorMessage(), nameTaken);
    EXPECT_EQ (library.renameCategory ("keys", "Organ").getErrorMessage(), noSuchCategory);
    EXPECT_EQ (library.removeCategory ("PADS").getErrorMessage(), noSuchCategory);

    // Removing a category also takes it out of each preset that had it.
    ASSERT_TRUE (library.removeCategory ("Pads").wasOk());
    EXPECT_EQ (library.categoriesFor ("user:Rise.zunor").joinIntoString ("|"), "drums");
    EXPECT_EQ (library.categories().joinIntoString ("|"), "drums|Keys");

    // Unassigning the last category keeps the entry.
    ASSERT_TRUE (library.assignCategory ("factory:rise", "Keys", false).wasOk());
    EXPECT_TRUE (juce::JSON::fromString (recordText())["entries"].hasProperty ("factory:rise"));
}

TEST_F (PresetLibraryOrganisationTest, AssignmentsNeedARealPresetAndAKnownCategory)
{
    ASSERT_TRUE (library.createCategory ("Drums").wasOk());
    // An empty file is a reservation that no save has filled yet, so it exists but does not count
    // as a saved preset.
    writeBytes (folder.getChildFile ("Reserved.zunor"), {});

    // The first two keys are well formed but have no usable file behind them. The other three fail
    // on the key itself: a hidden file name, a capital in a factory id, and no prefix at all.
    const std::pair<juce::String, juce::String> cases[] {
        { "user:Reserved.zunor", "Choose a valid saved preset in this library." },
        { "user:Missing.zunor", "Choose a valid saved preset in this library." },
        { "user:.hidden.zunor", "Choose a valid preset." },
        { "factory:Rise", "Choose a valid preset." },
        { "Rise.zunor", "Choose a valid preset." },
    };

    for (const auto& [key, failure] : cases)
        EXPECT_EQ (library.assignCategory (key, "Drums", true).getErrorMessage(), failure) << key;

    EXPECT_EQ (library.assignCategory ("user:Rise.zunor", "drums", true).getErrorMessage(), noSuchCategory);
    // This call takes the bare factory id without the "factory:" prefix, and the id follows the
    // same lower-case rule.
    EXPECT_EQ (library.setFactoryFavourite ("Rise", true).getErrorMessage(), "Choose a valid factory preset.");
}

TEST_F (PresetLibraryOrganisationTest, NewEntriesStartAsTheirOperationSays)
{
    ASSERT_TRUE (library.createCategory ("Drums").wasOk());
    ASSERT_TRUE (library.setFactoryFavourite ("quiet-rise", false).wasOk());
    ASSERT_TRUE (library.assignCategory ("user:Rise.zunor", "Drums", true).wasOk());
    ASSERT_TRUE (library.setFactoryFavourite ("loud-rise", true).wasOk());

    // Entries stand in the order they were created, and the property order inside each shows which
    // call made it: setFactoryFavourite puts categories first, assignCategory puts favourite
    // first. Setting a favourite to false still creates an entry.
    EXPECT_EQ (recordText(), "{\"schema\": 1, \"categories\": [\"Drums\"], \"entries\": {"
                             "\"factory:quiet-rise\": {\"categories\": [], \"favourite\": false}, "
                             "\"user:Rise.zunor\": {\"favourite\": false, \"categories\": [\"Drums\"]}, "
                             "\"factory:loud-rise\": {\"categories\": [], \"favourite\": true}}}");
    EXPECT_TRUE (library.isFactoryFavourite ("loud-rise"));
    EXPECT_FALSE (library.isFactoryFavourite ("quiet-rise"));
}

TEST_F (PresetLibraryOrganisationTest, AFullRecordTakesNoNewKeyButChangesOldOnes)
{
    // 1,200 entries fill the record. A key it lacks would be number 1,201 and is refused, while
    // entry-7 is already there and can change.
    writeRecord (recordWith ({ "Drums" }, 1200));

    EXPECT_EQ (library.assignCategory ("user:Rise.zunor", "Drums", true).getErrorMessage(), organisationFull);
    EXPECT_EQ (library.setFactoryFavourite ("new-one", true).getErrorMessage(), organisationFull);
    EXPECT_TRUE (library.assignCategory ("factory:entry-7", "Drums", true).wasOk());
    EXPECT_EQ (library.categoriesFor ("factory:entry-7").joinIntoString ("|"), "Drums");
}

TEST_F (PresetLibraryOrganisationTest, AChangePastTheSizeLimitOfTheMultiLineFormWritesNothing)
{
    // Long category names in many entries: the one-line file fits its read
    // limit, the multi-line form of the same record does not.
    juce::StringArray names;

    // Two digits and 62 letters make 64 characters, the longest name allowed.
    for (int i = 0; i < 30; ++i)
        names.add (juce::String (i).paddedLeft ('0', 2) + juce::String::repeatedString ("c", 62));

    // Ends as the largest entry count whose one-line form still fits in 262,144 bytes. With 30
    // names of 64 characters an entry takes about 2 KB, so that is a little over 120 entries, far
    // below the 1,200 limit.
    int count = 1;

    while (zunor::writeJsonLine (recordWith (names, count + 1, names)).getNumBytesAsUTF8() <= 262144)
        ++count;

    writeRecord (recordWith (names, count, names));
    // Checks the premise of the test: if the multi-line form fitted too, the refusal below would
    // prove nothing.
    ASSERT_GT (juce::JSON::toString (recordWith (names, count, names), false, 15).getNumBytesAsUTF8(), 262144u);
    // Reading the record succeeds, so it is the change that is refused and not the load.
    ASSERT_TRUE (library.refresh().wasOk());
    const auto before = recordText();

    EXPECT_EQ (library.setFactoryFavourite ("entry-0", true).getErrorMessage(), "Library organisation has reached its size limit.");
    EXPECT_EQ (recordText(), before);
    EXPECT_FALSE (library.isFactoryFavourite ("entry-0"));
}

TEST_F (PresetLibraryOrganisationTest, EveryChangeStartsFromTheFileAndADamagedFileBlocksThem)
{
    // A second library on the same folder stands for another window. It opens before "Drums"
    // exists, so its own change below must reread the file to keep that category.
    zunor::PresetLibrary other (folder, {}, false);
    ASSERT_TRUE (library.createCategory ("Drums").wasOk());
    ASSERT_TRUE (other.createCategory ("Pads").wasOk());

    // The other window's change is kept; this one's cache is stale until it
    // refreshes or changes something itself.
    EXPECT_EQ (library.categories().joinIntoString ("|"), "Drums");
    ASSERT_TRUE (library.refresh().wasOk());
    EXPECT_EQ (library.categories().joinIntoString ("|"), "Drums|Pads");

    // Two categories that differ only in case make the whole record invalid.
    ASSERT_TRUE (recordFile().replaceWithText (R"({"schema": 1, "categories": ["Drums", "drums"], "entries": {}})"));
    const auto damaged = recordText();
    EXPECT_EQ (library.createCategory ("Keys").getErrorMessage(), "Library categories are damaged.");
    EXPECT_EQ (recordText(), damaged);
    // The failed change leaves the cache as the last good refresh filled it.
    EXPECT_EQ (library.categories().joinIntoString ("|"), "Drums|Pads");
}
} // namespace
