/*
 * Checks the record of tags and collections that LibraryOrganisation keeps in one JSON file inside
 * a preset library folder. Tests either write that file directly and load it, or change the record
 * through the bulk and collection calls and then look at both the lists in memory and the text on
 * disk. The two views matter together: a refused change must leave both as they were, even when
 * only one key of a batch is at fault. The last test compares the key rule used here with the
 * general one for preset keys.
 */
#include "storage/LibraryOrganisation.h"

#include "settings/JsonWriter.h"
#include "storage/LibraryFiles.h"
#include "storage/PresetLibraryFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::librarytest;

const juce::String damaged = "Library organisation is damaged or uses an unsupported version.";
const juce::String invalidAssignment = "Library organisation contains an invalid tag or collection assignment.";
const juce::String entryLimit = "Library organisation has reached its entry limit.";
const juce::String noSuchCollection = "Choose an existing collection.";

// Holds a library folder with two user presets and an organisation opened on it. The JSON file
// does not exist until a test writes it or a change succeeds.
class LibraryOrganisationTest : public testing::Test
{
protected:
    // Bulk changes refuse a user key whose preset file is missing, so the user presets tagged
    // below need real files. Factory keys need none.
    void SetUp() override
    {
        for (const auto* name : { "Rise.zunor", "Fall.zunor" })
            writeTree (folder.getChildFile (name), juce::ValueTree ("ZUNORIUM_PRESET"));
    }

    juce::File file() const { return folder.getChildFile (".zunor-production-organisation.json"); }
    juce::String fileText() const { return file().loadFileAsString(); }
    // Goes past the organisation object, whose record in memory does not follow until it loads the
    // file again. A failed ASSERT leaves only this helper, not the test that called it.
    void writeFile (const juce::String& text) const { ASSERT_TRUE (file().replaceWithText (text, false, false, nullptr)); }

    // Gives count keys numbered from first: factoryKeys (2, 100) is factory:entry-100 and
    // factory:entry-101. A different first yields keys that are not yet in the record.
    static juce::StringArray factoryKeys (int count, int first = 0)
    {
        juce::StringArray keys;

        for (int i = first; i < first + count; ++i)
            keys.add ("factory:entry-" + juce::String (i));

        return keys;
    }

    // Members are built in the order of declaration, and each of these needs the one before it, so
    // the order must stay.
    ScratchRoots roots;
    juce::File folder = roots.folder ("Library");
    zunor::LibraryOrganisation organisation { folder };
};

TEST_F (LibraryOrganisationTest, LoadsOnlyACheckedRecord)
{
    const auto deep = juce::String::repeatedString ("[", 33) + juce::String::repeatedString ("]", 33);

    // The second value is the expected sentence, empty when the record loads. Unlike the plain
    // library reader, this loader refuses 1.0 as a version. A collection assigned to an entry must
    // match the record's list to the letter, so "live" fails against "Live", while two names that
    // differ only in case count as duplicates within a list. Missing entries get the sentence
    // about too many of them.
    const std::pair<juce::String, juce::String> cases[] {
        { R"({"schema": 1, "collections": ["Live"], "entries": {"user:Rise.zunor": {"tags": ["dark"], "collections": ["Live"]}}})", {} },
        { R"({"schema": "1", "collections": [], "entries": {}})", damaged },
        { R"({"schema": 1.5, "collections": [], "entries": {}})", damaged },
        { R"({"schema": 1.0, "collections": [], "entries": {}})", damaged },
        { R"({"collections": [], "entries": {}})", damaged },
        { R"({"schema": 1, "collections": ["Live", "live"], "entries": {}})", damaged },
        { R"({"schema": 1, "entries": {}})", damaged },
        { R"([1])", damaged },
        { R"({"schema": 1, "collections": []})", "Library organisation contains too many entries." },
        { R"({"schema": 1, "collections": [], "entries": {"user:a:b.zunor": {"tags": [], "collections": []}}})", invalidAssignment },
        { R"({"schema": 1, "collections": [], "entries": {"factory:rise": {"tags": []}}})", invalidAssignment },
        { R"({"schema": 1, "collections": [], "entries": {"factory:rise": {"tags": [], "collections": ["Live"]}}})", invalidAssignment },
        { R"({"schema": 1, "collections": ["Live"], "entries": {"factory:rise": {"tags": [], "collections": ["live"]}}})", invalidAssignment },
        { R"({"schema": 1, "collections": [], "entries": {"factory:rise": {"tags": ["dark", "Dark"], "collections": []}}})", invalidAssignment },
        { "{\"schema\": 1, \"x\": " + deep + ", \"collections\": [], \"entries\": {}}", "Library organisation is nested too deeply." },
        { "", "Library organisation is unreadable or exceeds its size limit." },
    };

    for (const auto& [text, failure] : cases)
    {
        writeFile (text);
        juce::var record;
        EXPECT_EQ (organisation.load (record).getErrorMessage(), failure) << text;
    }

    // An entry of 65 tags, and a file one byte past its limit.
    auto tags = juce::StringArray();

    // One more than the 64 tags an entry may hold.
    for (int i = 0; i < 65; ++i)
        tags.add ("tag " + juce::String (i));

    writeFile (R"({"schema": 1, "collections": [], "entries": {"factory:rise": {"collections": [], "tags": )"
               + zunor::writeJsonLine (zunor::varFromStringArray (tags)) + "}}}");
    juce::var record;
    EXPECT_EQ (organisation.load (record).getErrorMessage(), invalidAssignment);

    const juce::String small (R"({"schema": 1, "collections": [], "entries": {}})");
    // The text is plain ASCII, so its length is also its size in bytes. The limit of 1048576 bytes
    // is itself allowed: this file is one byte over, and the next one fits exactly.
    writeFile (small + juce::String::repeatedString (" ", 1048577 - small.length()));
    EXPECT_EQ (organisation.load (record).getErrorMessage(), "Library organisation is unreadable or exceeds its size limit.");
    writeFile (small + juce::String::repeatedString (" ", 1048576 - small.length()));
    EXPECT_TRUE (organisation.load (record).wasOk());
}

TEST_F (LibraryOrganisationTest, ADamagedFileKeepsTheRecordInMemoryAndBlocksChanges)
{
    ASSERT_TRUE (organisation.createCollection ("Live").wasOk());
    // Replaces the good file behind the object's back, so memory still holds "Live" while the disk
    // holds an unsupported version.
    writeFile (R"({"schema": 2, "collections": [], "entries": {}})");

    // A new object has no earlier record to fall back on, so it shows an empty one.
    zunor::LibraryOrganisation fresh (folder);
    EXPECT_TRUE (fresh.collections().isEmpty());

    EXPECT_EQ (organisation.reload().getErrorMessage(), damaged);
    EXPECT_EQ (organisation.collections().joinIntoString ("|"), "Live");
    // The change is refused with the file's own sentence. Saving the record from memory instead
    // would overwrite a file that could not be read.
    EXPECT_EQ (organisation.createCollection ("Studio").getErrorMessage(), damaged);
    EXPECT_EQ (fileText(), R"({"schema": 2, "collections": [], "entries": {}})");

    // A missing library folder is told apart from a damaged file and has its own sentence.
    zunor::LibraryOrganisation gone (roots.root.getChildFile ("gone"));
    EXPECT_EQ (gone.reload().getErrorMessage(), "The preset library is unavailable. Reconnect its drive or choose its folder.");
}

TEST_F (LibraryOrganisationTest, BulkTaggingChecksItsTagsAndKeys)
{
    juce::StringArray many;

    for (int i = 0; i < 65; ++i)
        many.add ("tag " + juce::String (i));

    const juce::StringArray someKeys { "user:Rise.zunor" };

    struct Case
    {
        juce::StringArray keys;
        juce::StringArray tags;
        juce::String failure;
    };

    // The two malformed user keys have no preset file either, yet they expect the sentence about
    // keys, so the form of a key is checked before the disk. In the last row a valid factory key
    // stands beside a missing preset, and the whole batch is refused.
    const Case cases[] {
        { someKeys, many, "Choose between 1 and 64 tags." },
        { someKeys, {}, "Choose between 1 and 64 tags." },
        { someKeys, { "dark", "   " }, "Use tag names of 1 to 64 characters without control characters." },
        { someKeys, { juce::String::repeatedString ("t", 65) }, "Use tag names of 1 to 64 characters without control characters." },
        { { "user:a:b.zunor" }, { "dark" }, "Select actual factory or user preset keys." },
        { { "user:.x.zunor" }, { "dark" }, "Select actual factory or user preset keys." },
        { {}, { "dark" }, "Select between 1 and 1,200 preset keys." },
        { factoryKeys (1201), { "dark" }, "Select between 1 and 1,200 preset keys." },
        { { "factory:rise", "user:Missing.zunor" }, { "dark" }, "A selected user preset is unavailable; no assignments were changed." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (organisation.bulkTag (c.keys, c.tags, true).getErrorMessage(), c.failure) << c.tags.joinIntoString (",");

    // No refused call may leave a file behind, not even an empty record.
    EXPECT_FALSE (file().exists());
}

TEST_F (LibraryOrganisationTest, TagsAreKeptOnceIgnoringCaseAndSorted)
{
    // Tags are trimmed first, then "DARK" is dropped as a repeat of "dark", whose spelling came
    // first, and the rest are sorted.
    ASSERT_TRUE (organisation.bulkTag ({ "user:Rise.zunor", "factory:rise" }, { " dark ", "Bright", "DARK" }, true).wasOk());
    EXPECT_EQ (organisation.tagsFor ("user:Rise.zunor").joinIntoString ("|"), "Bright|dark");

    // Adding a tag in another case keeps the spelling already stored.
    ASSERT_TRUE (organisation.bulkTag ({ "user:Rise.zunor" }, { "Dark" }, true).wasOk());
    EXPECT_EQ (organisation.tagsFor ("user:Rise.zunor").joinIntoString ("|"), "Bright|dark");

    // Removal ignores case too, so "DARK" takes away "dark".
    ASSERT_TRUE (organisation.bulkTag ({ "user:Rise.zunor" }, { "DARK" }, false).wasOk());
    EXPECT_EQ (organisation.tagsFor ("user:Rise.zunor").joinIntoString ("|"), "Bright");

    // A new entry starts without collections; members keep their order.
    EXPECT_EQ (fileText(), "{\"schema\": 1, \"collections\": [], \"entries\": {"
                           "\"user:Rise.zunor\": {\"collections\": [], \"tags\": [\"Bright\"]}, "
                           "\"factory:rise\": {\"collections\": [], \"tags\": [\"Bright\", \"dark\"]}}}");

    juce::StringArray sixtyFour;

    for (int i = 0; i < 64; ++i)
        sixtyFour.add ("tag " + juce::String (i));

    const auto before = fileText();
    // The 64 tags are a valid request and would just fit on factory:other, but user:Rise.zunor
    // already has "Bright" and would reach 65. The key that fits comes first, so a change applied
    // key by key would leave it tagged.
    EXPECT_EQ (organisation.bulkTag ({ "factory:other", "user:Rise.zunor" }, sixtyFour, true).getErrorMessage(),
               "A selected preset would exceed 64 tags; no assignments were changed.");
    EXPECT_EQ (fileText(), before);
    EXPECT_TRUE (organisation.tagsFor ("factory:other").isEmpty());
}

TEST_F (LibraryOrganisationTest, AllTagsTakeTheFirstSpellingAndSortIgnoringCase)
{
    ASSERT_TRUE (organisation.bulkTag ({ "factory:one" }, { "Dark", "bright" }, true).wasOk());
    ASSERT_TRUE (organisation.bulkTag ({ "factory:two" }, { "dark", "Air" }, true).wasOk());

    // "Dark" wins over "dark" because factory:one was added first. A sort that minded case would
    // put "Dark" before "bright".
    EXPECT_EQ (organisation.allTags().joinIntoString ("|"), "Air|bright|Dark");

    const auto shown = organisation.toVar();
    EXPECT_EQ (shown["root"].toString(), folder.getFullPathName());
    EXPECT_EQ (zunor::stringArrayFromVar (shown["tags"]).joinIntoString ("|"), "Air|bright|Dark");

    // The three members of the stored record come first, then root and tags, which are added for
    // display and are not in the file. This reference points into shown, which has to outlive it.
    const auto& members = shown.getDynamicObject()->getProperties();
    ASSERT_EQ (members.size(), 5);
    EXPECT_EQ (members.getName (3).toString(), "root");
    EXPECT_EQ (members.getName (4).toString(), "tags");

    // A copy: changing it leaves the record alone.
    shown["entries"]["factory:one"].getDynamicObject()->setProperty ("tags", juce::Array<juce::var>());
    EXPECT_EQ (organisation.tagsFor ("factory:one").joinIntoString ("|"), "bright|Dark");
}

TEST_F (LibraryOrganisationTest, CollectionsAreNamedOnceAndFollowedByTheirMembers)
{
    for (const auto* name : { " Live ", "studio", "Archive" })
        ASSERT_TRUE (organisation.createCollection (name).wasOk());

    // " Live " was trimmed before it was stored, and the list is sorted without regard to case.
    EXPECT_EQ (organisation.collections().joinIntoString ("|"), "Archive|Live|studio");
    EXPECT_EQ (organisation.createCollection ("LIVE").getErrorMessage(), "A collection with that name already exists.");
    EXPECT_EQ (organisation.createCollection (" ").getErrorMessage(), "Use a collection name of 1 to 64 characters.");

    ASSERT_TRUE (organisation.bulkCollection ({ "user:Rise.zunor", "factory:rise" }, "studio", true).wasOk());
    ASSERT_TRUE (organisation.bulkCollection ({ "user:Rise.zunor" }, "Live", true).wasOk());
    EXPECT_EQ (organisation.collectionsFor ("user:Rise.zunor").joinIntoString ("|"), "Live|studio");
    // Choosing a collection needs its exact spelling, although creating one treats "LIVE" as
    // already taken.
    EXPECT_EQ (organisation.bulkCollection ({ "user:Rise.zunor" }, "live", true).getErrorMessage(), noSuchCollection);

    // A renamed collection re-sorts each of its entries' lists.
    ASSERT_TRUE (organisation.renameCollection ("studio", "Attic").wasOk());
    // "studio" becomes "Attic" and moves ahead of "Live", both in the collection list and in the
    // entry that had "Live|studio".
    EXPECT_EQ (organisation.collections().joinIntoString ("|"), "Archive|Attic|Live");
    EXPECT_EQ (organisation.collectionsFor ("user:Rise.zunor").joinIntoString ("|"), "Attic|Live");
    EXPECT_EQ (organisation.collectionsFor ("factory:rise").joinIntoString ("|"), "Attic");
    EXPECT_EQ (organisation.renameCollection ("attic", "Loft").getErrorMessage(), noSuchCollection);
    EXPECT_EQ (organisation.renameCollection ("Attic", "live").getErrorMessage(), "A collection with that name already exists.");
    // Changing only the case of a name is allowed, so a collection must not clash with itself.
    EXPECT_TRUE (organisation.renameCollection ("Attic", "attic").wasOk());

    // Removing a collection also takes it out of the entries. An assignment left behind would name
    // an unlisted collection, which the loader refuses.
    ASSERT_TRUE (organisation.removeCollection ("Live").wasOk());
    EXPECT_EQ (organisation.collectionsFor ("user:Rise.zunor").joinIntoString ("|"), "attic");
    EXPECT_EQ (organisation.removeCollection ("Live").getErrorMessage(), noSuchCollection);

    // With false the keys leave the collection, while the collection itself stays.
    ASSERT_TRUE (organisation.bulkCollection ({ "factory:rise" }, "attic", false).wasOk());
    EXPECT_TRUE (organisation.collectionsFor ("factory:rise").isEmpty());
    EXPECT_EQ (organisation.tagsFor ("factory:rise").size(), 0);
}

TEST_F (LibraryOrganisationTest, LimitsOfTheWholeRecordWriteNothing)
{
    ASSERT_TRUE (organisation.createCollection ("Live").wasOk());
    // Fills entries 0 to 99, the base for the sums below.
    ASSERT_TRUE (organisation.bulkCollection (factoryKeys (100), "Live", true).wasOk());
    const auto before = fileText();

    // 1,200 keys are allowed in one call, but they are all new here and would bring the record to
    // 1,300 entries, so it is the total that refuses.
    EXPECT_EQ (organisation.bulkCollection (factoryKeys (1200, 100), "Live", true).getErrorMessage(), entryLimit);
    // 1,101 new keys and the 100 stored make 1,201, one too many. The last call of this test adds
    // 1,100 and reaches 1,200 exactly.
    EXPECT_EQ (organisation.bulkTag (factoryKeys (1101, 100), { "dark" }, true).getErrorMessage(), entryLimit);
    EXPECT_EQ (fileText(), before);
    EXPECT_TRUE (organisation.tagsFor ("factory:entry-100").isEmpty());

    // 64 long tags on 300 presets come to more than a megabyte.
    juce::StringArray longTags;

    // Two digits and 62 letters give 64 characters, the longest tag allowed. On 300 presets that
    // is 64 x 64 x 300 = 1,228,800 bytes before any quotes, above the limit of 1,048,576, while
    // the number of entries stays well within its own limit.
    for (int i = 0; i < 64; ++i)
        longTags.add (juce::String (i).paddedLeft ('0', 2) + juce::String::repeatedString ("t", 62));

    EXPECT_EQ (organisation.bulkTag (factoryKeys (300), longTags, true).getErrorMessage(),
               "Library organisation has reached its metadata size limit.");
    EXPECT_EQ (fileText(), before);

    // Up to the entry limit exactly.
    EXPECT_TRUE (organisation.bulkTag (factoryKeys (1100, 100), { "dark" }, true).wasOk());
}

TEST (OrganisationKeys, AreTheLibraryKeysWithoutAColonInFileNames)
{
    // The length limits match those of the preset keys: 174 letters and ".zunor" make 180
    // characters and pass, 181 do not.
    const std::pair<juce::String, bool> cases[] {
        { "factory:rise-01", true },
        { "factory:" + juce::String::repeatedString ("a", 81), false },
        { "factory:Rise", false },
        { "user:Rise.zunor", true },
        { "user:a.ZUNOR", true },
        { "user:.zunor", false },
        { "user:a:b.zunor", false },
        { "user:a/b.zunor", false },
        { "user:" + juce::String::repeatedString ("r", 174) + ".zunor", true },
        { "user:" + juce::String::repeatedString ("r", 175) + ".zunor", false },
    };

    for (const auto& [key, valid] : cases)
    {
        EXPECT_EQ (zunor::isValidOrganisationKey (key), valid) << key;

        // The library's rule differs only by the colon.
        EXPECT_EQ (zunor::isValidPresetKey (key), valid || key == "user:a:b.zunor") << key;
    }

    // Only the file name goes into the key, with its space and extension kept and the folder
    // dropped.
    EXPECT_EQ (zunor::userPresetKey (juce::File ("/presets/My Rise.zunor")), "user:My Rise.zunor");
}
} // namespace
