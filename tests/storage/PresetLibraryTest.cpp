/*
 * Checks how a preset library names, finds, lists and reserves preset files, and how it reads the
 * JSON records for its location, favourites and organisation. Tests prepare a scratch folder first
 * and then open a library on it, because opening already indexes the folder; later changes on disk
 * are picked up with refresh(). Problems come back as messages compared word for word, and in many
 * cases the presets are still listed beside the message. Damaged records are planted as raw text,
 * so each rule of the readers is met by a concrete file.
 */
#include "storage/PresetLibrary.h"

#include "storage/LibraryFiles.h"
#include "storage/PresetLibraryFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Both strings are UTF-8 bytes; the test converts them explicitly before comparing.
struct NameCase
{
    const char* wanted;
    const char* stored;
};

TEST (SanitisePresetName, GivesAFileNameStemEveryFileSystemTakes)
{
    // Characters a file system may refuse become underscores, while control characters vanish. One
    // .zunor suffix is dropped in either case, so "Rise.zunor.zunor" keeps one. Dots and spaces
    // are stripped from both ends, and a name with nothing left becomes "Untitled zunor". The
    // literal after \x7f is split because "be" would otherwise be read as more hex digits.
    const NameCase cases[] {
        { " My: Rise?.zunor ", "My_ Rise_" },
        { "Swell.ZUNOR", "Swell" },
        { "a/b\\c*d<e>f|g\"h", "a_b_c_d_e_f_g_h" },
        { "Tab\there\x7f" "bell\x01", "Tabherebell" },
        { " . .. . ", "Untitled zunor" },
        { "", "Untitled zunor" },
        { ".zunor", "Untitled zunor" },
        { "..hidden riser.", "hidden riser" },
        { "Rise.zunor.zunor", "Rise.zunor" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::sanitisePresetName (juce::String::fromUTF8 (c.wanted)), juce::String::fromUTF8 (c.stored))
            << c.wanted;
}

TEST (SanitisePresetName, KeepsTheFirstHundredCharactersBeforeStrippingTheEnds)
{
    // The letter takes two bytes in UTF-8, so 150 of them are 300 bytes. Keeping 100 whole letters
    // shows that the limit counts characters, not bytes.
    const auto long150 = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 150);
    EXPECT_EQ (zunor::sanitisePresetName (long150), long150.substring (0, 100));

    // The cut comes first, so a dot that ends up last is stripped afterwards.
    const auto dotAt100 = juce::String::repeatedString ("a", 99) + ".b";
    // 99 letters and the dot make 100 characters, so the cut drops only the "b". Stripping the dot
    // then leaves 99.
    EXPECT_EQ (zunor::sanitisePresetName (dotAt100), juce::String::repeatedString ("a", 99));
}
} // namespace

namespace
{
using namespace zunor::librarytest;

const juce::String damagedLocation = "The saved library location is damaged. Choose the library folder again.";
const juce::String unavailable = "The preset library folder is unavailable. Reconnect its drive or choose a folder.";
const juce::String truncated = "Showing the first 1,000 presets. Choose a smaller folder to see the rest.";
const juce::String damagedFavourites = "The favourites list is damaged or exceeds the library limit.";
const juce::String tooManyFavourites = "The library supports up to 1,000 favourites.";
const juce::String notAPresetHere = "Choose a valid preset in the current library.";
const juce::String folderFull = "This folder already contains 1,000 presets. Choose another library folder before saving.";
const juce::String savedPreset = "A saved preset cannot be removed as an empty reservation.";
const juce::String emptyFile = "This preset is empty or has not finished saving.";

// Has no library member, unlike a fixture with one fixed folder: tests open their own once the
// files they need are in place, and several open more than one on the same folder. An empty folder
// argument makes the library take its location from the root record, and a true last argument
// selects the Vedazar workspace.
class PresetLibraryTest : public testing::Test
{
protected:
    // Writes a preset with nothing but its root element, which is enough to be indexed without an
    // error outside the Vedazar workspace.
    juce::File preset (const juce::String& name) const
    {
        return writeTree (folder.getChildFile (name), juce::ValueTree ("ZUNORIUM_PRESET"));
    }

    // `count` presets named "Preset <n>.zunor", written as copies of one.
    void presets (int count) const
    {
        // The first preset is written even for a count of zero, so the helper is meant for one or
        // more.
        const auto first = preset ("Preset 0.zunor");

        for (int i = 1; i < count; ++i)
            ASSERT_TRUE (first.copyFileTo (folder.getChildFile ("Preset " + juce::String (i) + ".zunor")));
    }

    static juce::StringArray namesOf (const std::vector<zunor::PresetLibraryEntry>& entries)
    {
        juce::StringArray names;

        for (const auto& entry : entries)
            names.add (entry.name);

        return names;
    }

    // No byte order mark is written and line endings stay as given, so the file holds exactly the
    // text of the case.
    void writeJson (const juce::File& file, const juce::String& text) const
    {
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
    }

    juce::String favouritesText() const { return folder.getChildFile (".zunor-favourites.json").loadFileAsString(); }

    ScratchRoots roots;
    juce::File folder = roots.folder ("Library");
    // Only a path at this point; the file does not exist until a test writes it or a library's
    // root is set.
    juce::File rootRecord = roots.data.getChildFile ("library-root.json");
};

TEST_F (PresetLibraryTest, IndexesVisiblePresetsInNaturalOrder)
{
    // Covers a suffix in capitals, numbers of different length, two names that differ only in
    // case, and a hidden file. "Rise" and "rise" can exist side by side only on a file system that
    // tells case apart.
    for (const auto* name : { "B.zunor", "a.zunor", "a10.zunor", "a9.ZUNOR", "rise.zunor", "Rise.zunor", ".hidden.zunor" })
        preset (name);

    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not a preset"));
    ASSERT_TRUE (folder.getChildFile ("Sub").createDirectory().wasOk());
    preset ("Sub/Deeper.zunor");

    zunor::PresetLibrary library (folder, {}, false);

    // Case is ignored and digits compare as numbers, so a9 comes before a10 and both before B. The
    // hidden file, the text file and the preset in the subfolder are left out.
    EXPECT_EQ (namesOf (library.getEntries()).joinIntoString ("|"), "a|a9|a10|B|Rise|rise");
    EXPECT_EQ (library.getEntries()[4].file.getFileName(), "Rise.zunor"); // equal names: by file name bytes
    EXPECT_TRUE (library.refresh().wasOk());

    // The search text is trimmed and matched without regard to case: "  A1 " finds a10 but neither
    // a nor a9.
    EXPECT_EQ (namesOf (library.query ("  A1 ", false)).joinIntoString ("|"), "a10");
    EXPECT_EQ (namesOf (library.query ({}, true)).joinIntoString ("|"), "");
}

TEST_F (PresetLibraryTest, ListsAtMostOneThousandPresets)
{
    presets (1000);
    zunor::PresetLibrary library (folder, {}, false);
    EXPECT_TRUE (library.refresh().wasOk());
    EXPECT_EQ (library.getEntries().size(), 1000u);

    // This is the 1,001st visible preset. The refresh then reports a failure but still keeps 1,000
    // entries, so a caller must not read a failed refresh as an empty list.
    preset ("One more.zunor");
    preset (".not counted.zunor");
    EXPECT_EQ (library.refresh().getErrorMessage(), truncated);
    EXPECT_EQ (library.getEntries().size(), 1000u);
}

TEST_F (PresetLibraryTest, CountsFilesThatCannotBeIndexedSafely)
{
    presets (8);
    writeBytes (folder.getChildFile ("Reserved.zunor"), {});
    writeBytes (folder.getChildFile ("Unfinished.zunor"), {});

    zunor::PresetLibrary library (folder, {}, false);
    EXPECT_EQ (library.refresh().getErrorMessage(), "2 preset file(s) could not be indexed safely. See their error details.");
    // The two empty files are listed next to the eight good presets, so the count in the message
    // says nothing about entries being dropped.
    ASSERT_EQ (library.getEntries().size(), 10u);

    const auto reserved = library.query ("Reserved", false);
    ASSERT_EQ (reserved.size(), 1u);
    EXPECT_EQ (reserved[0].error, emptyFile);

    // A linked preset is listed with the link's error, and counts.
    ASSERT_TRUE (folder.getChildFile ("Preset 0.zunor").createSymbolicLink (folder.getChildFile ("Linked.zunor"), true));
    EXPECT_EQ (library.refresh().getErrorMessage(), "3 preset file(s) could not be indexed safely. See their error details.");

    // The Vedazar library's sceneless presets are listed with their error
    // but do not count.
    ASSERT_TRUE (folder.getChildFile ("Linked.zunor").deleteFile());
    // All eight presets lack a scene here, yet the message still counts only the two empty files.
    // The eight would have made it ten.
    zunor::PresetLibrary vedazar (folder, {}, true);
    EXPECT_EQ (vedazar.refresh().getErrorMessage(), "2 preset file(s) could not be indexed safely. See their error details.");
    EXPECT_EQ (vedazar.getEntries()[0].error, "This preset has no Vedazar scene.");
}

TEST_F (PresetLibraryTest, ADamagedRootRecordLeavesNoFolderUntilARootIsSet)
{
    // In turn: a relative path, an unsupported schema, a root that is not text, and JSON that
    // breaks off.
    const juce::String damagedRecords[] { R"({"schema": 1, "root": "relative/Presets"})",
                                          R"({"schema": 2, "root": "/tmp"})",
                                          R"({"schema": 1, "root": 7})",
                                          R"({"schema": 1)" };

    for (const auto& text : damagedRecords)
    {
        writeJson (rootRecord, text);
        zunor::PresetLibrary library ({}, rootRecord, false);

        // A damaged record does not fall back to the default folder. The library stays without
        // one, and the calls that need a folder give the same message.
        EXPECT_EQ (library.getFolder(), juce::File()) << text;
        EXPECT_EQ (library.refresh().getErrorMessage(), damagedLocation) << text;
        EXPECT_EQ (library.checkAvailable().getErrorMessage(), damagedLocation) << text;
        juce::File reserved;
        EXPECT_EQ (library.reservePresetFile ("Rise", reserved).getErrorMessage(), damagedLocation) << text;
    }

    preset ("Rise.zunor");
    zunor::PresetLibrary library ({}, rootRecord, false);
    // The record still holds the last damaged text from the loop, so setting a root must replace
    // it. The new folder is indexed at once, without a refresh.
    ASSERT_TRUE (library.setRoot (folder).wasOk());
    EXPECT_EQ (library.getEntries().size(), 1u);

    // Remembered for the next library made from the record.
    zunor::PresetLibrary next ({}, rootRecord, false);
    EXPECT_EQ (next.getFolder(), folder);
    EXPECT_EQ (next.getEntries().size(), 1u);

    // A refused root changes nothing: the library stays on the folder it had.
    EXPECT_EQ (next.setRoot (roots.root.getChildFile ("gone")).getErrorMessage(),
               "Choose an existing, readable library folder. An unavailable drive will not be replaced.");
    EXPECT_EQ (next.getFolder(), folder);
}

TEST_F (PresetLibraryTest, WithoutARecordEachWorkspaceMakesItsDefaultFolder)
{
    // Neither library gets a folder, and no root is recorded, so each falls back to its
    // workspace's default. The Vedazar folder lies inside the other one, which works because
    // subfolders are not indexed.
    zunor::PresetLibrary zunorLibrary ({}, rootRecord, false);
    zunor::PresetLibrary vedazarLibrary ({}, {}, true);

    EXPECT_EQ (zunorLibrary.getFolder(), roots.data.getChildFile ("Presets"));
    EXPECT_EQ (vedazarLibrary.getFolder(), roots.data.getChildFile ("Presets").getChildFile ("Vedazar"));
    EXPECT_TRUE (vedazarLibrary.getFolder().isDirectory());
    EXPECT_TRUE (vedazarLibrary.checkAvailable().wasOk());
    EXPECT_FALSE (rootRecord.exists()); // nothing is remembered until a root is set
}

TEST_F (PresetLibraryTest, ARememberedFolderThatIsGoneIsKeptUntilItReturns)
{
    const auto drive = roots.root.getChildFile ("Drive");
    // JSON::toString puts the path in quotes and escapes it, so the record stays valid whatever
    // the scratch path contains.
    writeJson (rootRecord, "{\"schema\": 1, \"root\": " + juce::JSON::toString (drive.getFullPathName()) + "}");

    zunor::PresetLibrary library ({}, rootRecord, false);
    // The library keeps pointing at the missing folder and does not create it. Making an empty one
    // would hide that the drive is absent.
    EXPECT_EQ (library.getFolder(), drive);
    EXPECT_FALSE (drive.exists());
    EXPECT_EQ (library.refresh().getErrorMessage(), unavailable);

    juce::File reserved;
    EXPECT_EQ (library.reservePresetFile ("Rise", reserved).getErrorMessage(), unavailable);
    EXPECT_EQ (library.createCategory ("Drums").getErrorMessage(), unavailable);

    // Once the folder is back, the same library object works again; it need not be reopened or
    // given its root anew.
    ASSERT_TRUE (drive.createDirectory().wasOk());
    EXPECT_TRUE (library.refresh().wasOk());
    EXPECT_TRUE (library.reservePresetFile ("Rise", reserved).wasOk());
}

TEST_F (PresetLibraryTest, ADamagedFavouritesListStillListsThePresets)
{
    presets (3);
    const auto favourites = folder.getChildFile (".zunor-favourites.json");

    juce::StringArray many;

    for (int i = 0; i < 1001; ++i)
        many.add ("Preset " + juce::String (i) + ".zunor");

    // The failures are 1,001 names, one past the limit, then text where a list belongs, a hidden
    // name, a wrong suffix and a number. A repeated name is no damage: it is accepted and counts
    // once.
    const std::pair<juce::String, juce::String> cases[] {
        { "{\"schema\": 1, \"favourites\": " + juce::JSON::toString (zunor::varFromStringArray (many), true) + "}",
          damagedFavourites },
        { R"({"schema": 1, "favourites": "Preset 0.zunor"})", damagedFavourites },
        { R"({"schema": 1, "favourites": [".hidden.zunor"]})", "The favourites list contains an invalid preset name." },
        { R"({"schema": 1, "favourites": ["Preset 0.wav"]})", "The favourites list contains an invalid preset name." },
        { R"({"schema": 1, "favourites": [3]})", "The favourites list contains an invalid preset name." },
        { R"({"schema": 1, "favourites": ["Preset 1.zunor", "Preset 1.zunor"]})", {} },
    };

    for (const auto& [text, failure] : cases)
    {
        writeJson (favourites, text);
        zunor::PresetLibrary library (folder, {}, false);

        // A successful result has an empty message, which is why the empty failure in the last
        // case stands for success.
        EXPECT_EQ (library.refresh().getErrorMessage(), failure) << text;
        EXPECT_EQ (library.getEntries().size(), 3u) << text;
        // A damaged list yields no favourites at all. The oversized one names all three presets
        // here, and still none of them is marked.
        EXPECT_EQ (library.query ({}, true).size(), failure.isEmpty() ? 1u : 0u) << text;
    }
}

TEST_F (PresetLibraryTest, FavouritesAreKeptBesideThePresets)
{
    presets (3);
    zunor::PresetLibrary library (folder, {}, false);
    const auto second = folder.getChildFile ("Preset 1.zunor");

    ASSERT_TRUE (library.setFavourite (second, true).wasOk());
    // Marking a favourite twice succeeds and must not add the name a second time.
    ASSERT_TRUE (library.setFavourite (second, true).wasOk());
    EXPECT_EQ (favouritesText(), R"({"schema": 1, "favourites": ["Preset 1.zunor"]})");
    EXPECT_EQ (namesOf (library.query ({}, true)).joinIntoString ("|"), "Preset 1");

    // A separate library object sees the favourite, so it comes from the file and not from memory
    // shared with the first.
    zunor::PresetLibrary other (folder, {}, false);
    EXPECT_EQ (namesOf (other.query ({}, true)).joinIntoString ("|"), "Preset 1");

    ASSERT_TRUE (library.setFavourite (second, false).wasOk());
    EXPECT_EQ (favouritesText(), R"({"schema": 1, "favourites": []})");
    EXPECT_TRUE (library.query ({}, true).empty());

    writeBytes (folder.getChildFile ("Reserved.zunor"), {});
    // An empty reservation, a file that does not exist, a path in another folder whose file name
    // matches a preset here, and the folder itself.
    const juce::File refused[] { folder.getChildFile ("Reserved.zunor"), folder.getChildFile ("Missing.zunor"),
                                 roots.folder ("Elsewhere").getChildFile ("Preset 0.zunor"), folder };

    for (const auto& file : refused)
        EXPECT_EQ (library.setFavourite (file, true).getErrorMessage(), notAPresetHere) << file.getFullPathName();
}

TEST_F (PresetLibraryTest, TheThousandAndFirstFavouriteIsRefused)
{
    preset ("Last.zunor");
    juce::StringArray names;

    // None of these files exists, yet their names fill the list: favourites of missing presets
    // still count towards the limit.
    for (int i = 0; i < 1000; ++i)
        names.add ("Gone " + juce::String (i) + ".zunor");

    writeJson (folder.getChildFile (".zunor-favourites.json"),
               "{\"schema\": 1, \"favourites\": " + juce::JSON::toString (zunor::varFromStringArray (names), true) + "}");
    const auto before = favouritesText();

    zunor::PresetLibrary library (folder, {}, false);
    EXPECT_EQ (library.setFavourite (folder.getChildFile ("Last.zunor"), true).getErrorMessage(), tooManyFavourites);
    EXPECT_EQ (favouritesText(), before);
    // Clearing a favourite that is not in the list adds nothing, so it succeeds even when the list
    // is full.
    EXPECT_TRUE (library.setFavourite (folder.getChildFile ("Last.zunor"), false).wasOk());
}

TEST_F (PresetLibraryTest, ReservationsAreNewEmptyFilesWithDistinctNames)
{
    zunor::PresetLibrary library (folder, {}, false);
    juce::File first, second, untitled;

    ASSERT_TRUE (library.reservePresetFile (" My: Rise?.zunor ", first).wasOk());
    // The same request again finds its name taken by the first reservation and gets " (2)" before
    // the suffix.
    ASSERT_TRUE (library.reservePresetFile (" My: Rise?.zunor ", second).wasOk());
    // Dots and spaces alone leave nothing of the name, so the default name is used.
    ASSERT_TRUE (library.reservePresetFile (". .. .", untitled).wasOk());

    EXPECT_EQ (first, folder.getChildFile ("My_ Rise_.zunor"));
    EXPECT_EQ (second, folder.getChildFile ("My_ Rise_ (2).zunor"));
    EXPECT_EQ (untitled, folder.getChildFile ("Untitled zunor.zunor"));
    EXPECT_TRUE (first.existsAsFile());
    EXPECT_EQ (first.getSize(), 0);

    // A dangling link holds its name too.
    ASSERT_TRUE (roots.root.getChildFile ("nowhere").createSymbolicLink (folder.getChildFile ("Held.zunor"), true));
    juce::File held;
    ASSERT_TRUE (library.reservePresetFile ("Held", held).wasOk());
    EXPECT_EQ (held.getFileName(), "Held (2).zunor");

    // Reservations are listed, unfinished, until a save fills them; the link
    // with its own error.
    EXPECT_EQ (library.refresh().getErrorMessage(), "5 preset file(s) could not be indexed safely. See their error details.");

    ASSERT_TRUE (library.removeEmptyReservation (second).wasOk());
    EXPECT_FALSE (second.exists());
    EXPECT_TRUE (library.removeEmptyReservation (second).wasOk()); // already gone

    // A single byte is enough to turn a reservation into a saved preset that may not be removed.
    ASSERT_TRUE (first.replaceWithText ("x"));
    EXPECT_EQ (library.removeEmptyReservation (first).getErrorMessage(), savedPreset);
    EXPECT_TRUE (first.existsAsFile());

    // Neither is a pipe in a reservation's place.
    ASSERT_TRUE (untitled.deleteFile());
    // A pipe holds no bytes and so could pass for an empty file. The check has to ask for a
    // regular file as well as for size zero.
    ASSERT_EQ (::mkfifo (untitled.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (library.removeEmptyReservation (untitled).getErrorMessage(), savedPreset);
    EXPECT_TRUE (untitled.exists());

    EXPECT_EQ (library.removeEmptyReservation (roots.folder ("Elsewhere").getChildFile ("x.zunor")).getErrorMessage(),
               "This file is outside the current preset library.");
    // The link's name lies in the folder, but it is refused with the same message as a file from
    // elsewhere.
    EXPECT_EQ (library.removeEmptyReservation (folder.getChildFile ("Held.zunor")).getErrorMessage(),
               "This file is outside the current preset library.");
}

TEST_F (PresetLibraryTest, AFullFolderTakesNoNewReservation)
{
    // With 999 visible presets one place is left. If the hidden file counted as well, the first
    // reservation below would already be refused.
    presets (999);
    preset (".hidden.zunor");
    zunor::PresetLibrary library (folder, {}, false);

    juce::File reserved;
    ASSERT_TRUE (library.reservePresetFile ("Last", reserved).wasOk());
    EXPECT_EQ (library.reservePresetFile ("One more", reserved).getErrorMessage(), folderFull);
    // The variable still held the file of the successful call before. A refused reservation clears
    // it, so a caller cannot go on with a stale path.
    EXPECT_EQ (reserved, juce::File());
    EXPECT_FALSE (folder.getChildFile ("One more.zunor").exists());
}

TEST_F (PresetLibraryTest, ADamagedOrganisationRecordIsReportedAndTheDefaultCached)
{
    preset ("Rise.zunor");
    const auto file = folder.getChildFile (".zunor-organisation.json");

    // The cases go from the outside in: wrong types for the two containers, categories that clash
    // or are not trimmed, entries with a hidden key, a number for a favourite or no category list,
    // then assignments in the wrong case or repeated. The last has an unsupported schema.
    const std::pair<const char*, const char*> cases[] {
        { R"({"schema": 1, "categories": "Drums", "entries": {}})", "Library organisation is damaged or exceeds its limit." },
        { R"({"schema": 1, "categories": [], "entries": []})", "Library organisation is damaged or exceeds its limit." },
        { R"({"schema": 1, "categories": ["Drums", "drums"], "entries": {}})", "Library categories are damaged." },
        { R"({"schema": 1, "categories": [" Drums"], "entries": {}})", "Library categories are damaged." },
        { R"({"schema": 1, "categories": ["Drums"], "entries": {"user:.x.zunor": {"favourite": false, "categories": []}}})",
          "Library organisation contains an invalid entry." },
        { R"({"schema": 1, "categories": ["Drums"], "entries": {"factory:rise": {"favourite": 1, "categories": []}}})",
          "Library organisation contains an invalid entry." },
        { R"({"schema": 1, "categories": ["Drums"], "entries": {"factory:rise": {"favourite": true}}})",
          "Library organisation contains an invalid entry." },
        { R"({"schema": 1, "categories": ["Drums"], "entries": {"factory:rise": {"favourite": true, "categories": ["drums"]}}})",
          "A preset has an invalid category assignment." },
        { R"({"schema": 1, "categories": ["Drums"], "entries": {"factory:rise": {"favourite": true, "categories": ["Drums", "Drums"]}}})",
          "A preset has an invalid category assignment." },
        { R"({"schema": 3, "categories": [], "entries": {}})", "Library metadata is damaged or uses an unsupported version." },
    };

    for (const auto& [text, failure] : cases)
    {
        writeJson (file, text);
        zunor::PresetLibrary library (folder, {}, false);

        EXPECT_EQ (library.refresh().getErrorMessage(), juce::String (failure)) << text;
        EXPECT_EQ (library.getEntries().size(), 1u) << text;
        // Even where the categories themselves are valid, as in the entry cases, one bad part
        // discards the whole record and nothing of it is cached.
        EXPECT_TRUE (library.categories().isEmpty()) << text;

        juce::var record;
        // The out value is filled even on failure, with an empty record of schema 1, so it has the
        // usual shape whatever the file contained.
        EXPECT_EQ (library.loadOrganisation (record).getErrorMessage(), juce::String (failure)) << text;
        EXPECT_EQ (juce::JSON::toString (record, true), R"({"schema": 1, "categories": [], "entries": {}})") << text;
    }

    // The counterpart to the damaged cases: the assignment repeats the category's exact case, and
    // the favourite is a real boolean.
    writeJson (file, R"({"schema": 1, "categories": ["Drums", "Pads"], "entries": {"factory:rise": {"favourite": true, "categories": ["Pads"]}}})");
    zunor::PresetLibrary library (folder, {}, false);
    EXPECT_TRUE (library.refresh().wasOk());
    EXPECT_EQ (library.categories().joinIntoString ("|"), "Drums|Pads");
    EXPECT_EQ (library.categoriesFor ("factory:rise").joinIntoString ("|"), "Pads");
    EXPECT_TRUE (library.isFactoryFavourite ("rise"));
    // A factory id that has no entry in the record is simply not a favourite.
    EXPECT_FALSE (library.isFactoryFavourite ("fall"));
}
} // namespace
