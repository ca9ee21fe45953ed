/*
 * Runs the preset commands against temporary folders and checks the answers together with what is
 * on disk and which preset is current. Refusals of a malformed save come straight from the
 * dispatcher, while accepted work goes to a worker whose result arrives through polling; the
 * fixture's run hides that wait. The cached key list ties the tests together: listing fills it,
 * stepping walks it and a folder change empties it. A disabled test doubles as a second process
 * that holds a lock.
 */
#include "workflow/LibraryCommandsFixture.h"

#include "storage/LibraryOrganisation.h"

#include <juce_cryptography/juce_cryptography.h>

namespace zunor::workflowtest
{
namespace
{
// The wrapper makes juce::String decode the bytes as UTF-8, which the dashes in the expected
// messages need.
juce::String utf8 (const char* text)
{
    return juce::CharPointer_UTF8 (text);
}

// Keeps the order of the page. An answer without a presets array gives an empty list, the same as
// a page with no rows.
juce::StringArray keysOf (const juce::var& answer)
{
    juce::StringArray keys;

    if (const auto* presets = answer["data"]["presets"].getArray())
        for (const auto& preset : *presets)
            keys.add (preset["key"].toString());

    return keys;
}

juce::StringArray textsOf (const juce::var& list)
{
    juce::StringArray texts;

    if (const auto* array = list.getArray())
        for (const auto& entry : *array)
            texts.add (entry.toString());

    return texts;
}

// Looks at one level only and leaves out hidden entries. Directory iteration promises no order, so
// the names are sorted, with case counting, before they are compared.
juce::StringArray folderContents (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}
} // namespace

// The holder of the cross-process lock cases: runs only when a test starts
// this program again and names the lock.
TEST (WorkflowLockHolder, DISABLED_HoldsTheNamedLock)
{
    const auto* root = std::getenv ("ZUNOR_WORKFLOW_LOCK_ROOT");
    const auto* name = std::getenv ("ZUNOR_WORKFLOW_LOCK_NAME");
    const auto* signals = std::getenv ("ZUNOR_WORKFLOW_LOCK_SIGNALS");

    // GoogleTest passes over tests with the DISABLED_ prefix unless asked for them. Should someone
    // run them all, the absent variables end this one at once rather than letting it take a lock.
    if (root == nullptr || name == nullptr || signals == nullptr)
        GTEST_SKIP() << "Runs only as the holder of a cross-process test.";

    juce::String error;
    // The lock belongs to this local, so it is held until the function returns, which includes the
    // whole wait below.
    const auto lock = platform::NamedLock::acquire (juce::File (root), name, 10000, error);
    ASSERT_NE (lock, nullptr) << error;

    const juce::File signalFolder (signals);
    // Created only after the lock is held, so whoever waits for this file can rely on the lock
    // being taken.
    signalFolder.getChildFile ("held").create();
    // The limit of 60 seconds lets this process end even when the one that started it never writes
    // the release file.
    EXPECT_TRUE (test::waitUntil ([&] { return signalFolder.getChildFile ("release").exists(); }, std::chrono::seconds (60)));
}

using WorkflowPresetsTest = LibraryCommandsTest;

// Goes through the payload checks first, then through one accepted save whose trimmed name and
// tags are read back with preset.saveInfo, and last through saving to an explicit path.
TEST_F (WorkflowPresetsTest, SaveChecksItsPayloadAndStoresTrimmedUniqueTags)
{
    const auto longName = juce::String::repeatedString ("n", 129);
    // Builds a JSON array of 33 different tags, one more than is allowed, so that removing
    // duplicates couldn't bring it under the limit.
    const auto manyTags = [] {
        juce::StringArray tags;
        for (int i = 0; i < 33; ++i)
            tags.add ("\"t" + juce::String (i) + "\"");
        return "[" + tags.joinIntoString (",") + "]";
    }();

    struct Case
    {
        juce::String payload;
        juce::String message;
    };

    // Lengths are tried one past the limit, with 129 characters for the name. In the raw strings,
    // \t and \n are JSON escapes, so the parsed name and category hold real control characters.
    // The tag of two spaces is empty once trimmed, and a name of spaces alone gets the request for
    // a name, not the length message.
    const Case cases[] {
        { R"({"command": "preset.save", "name": ")" + longName + "\"}", utf8 ("Use a preset name of 1\xe2\x80\x93" "128 characters") },
        { R"({"command": "preset.save", "name": "Two\tparts"})", utf8 ("Use a preset name of 1\xe2\x80\x93" "128 characters") },
        { R"({"command": "preset.save", "name": "Rise", "tags": )" + manyTags + "}", "Use up to 32 tags" },
        { R"({"command": "preset.save", "name": "Rise", "tags": "one"})", "Use up to 32 tags" },
        { R"({"command": "preset.save", "name": "Rise", "tags": ["ok", "  "]})", utf8 ("Use tags of 1\xe2\x80\x93" "64 characters") },
        { R"({"command": "preset.save", "name": "Rise", "category": "A\nB"})", utf8 ("Use a category of 1\xe2\x80\x93" "64 characters") },
        { R"({"command": "preset.save", "name": "  "})", "Name your sound in the Save preset window" },
    };

    for (const auto& c : cases)
    {
        const auto answer = impl->dispatch (parsed (c.payload));
        EXPECT_EQ (message (answer), c.message) << c.payload;
        // A refusal has to come back at once; a pending answer would mean that a job had been
        // started for a payload already known to be bad.
        EXPECT_FALSE (isPendingResult (answer)) << c.payload;
    }

    EXPECT_TRUE (folderContents (zunorFolder).isEmpty());

    // A padded name, a tag twice and a padded third, no category.
    const auto saved = run (R"({"command": "preset.save", "name": "  Wide rise ", "tags": ["air", "air", " wide "]})");
    ASSERT_TRUE (static_cast<bool> (saved["ok"])) << message (saved);
    EXPECT_EQ (saved["data"]["name"].toString(), "Wide rise");

    const auto info = run (R"({"command": "preset.saveInfo"})");
    // A user key is the prefix user: followed by the file name with its extension.
    EXPECT_EQ (info["data"]["currentKey"].toString(), "user:Wide rise.zunor");
    EXPECT_EQ (info["data"]["category"].toString(), "User");
    EXPECT_EQ (textsOf (info["data"]["currentTags"]), juce::StringArray ("air", "wide"));

    // An empty name with a path saves there only when paths are allowed.
    const auto target = data.file ("Chosen.zunor");
    // The same payload is sent three times. The first writes the file, the second finds it there
    // and refuses to replace it, and the third goes to an Impl that doesn't allow paths.
    const auto viaPath = R"({"command": "preset.save", "name": "", "path": ")" + target.getFullPathName() + "\"}";
    EXPECT_TRUE (static_cast<bool> (run (viaPath)["ok"]));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (message (run (viaPath)), "Choose a new preset filename; existing files are preserved");

    const auto strict = std::make_unique<Impl> (processor, libraryOptions (false));
    // With paths disallowed the payload counts as a save without a name, so the answer asks for
    // one and says nothing of the path.
    EXPECT_EQ (message (run (viaPath, strict.get())), "Name your sound in the Save preset window");
}

// An overwrite needs the key, version and SHA-256 that preset.saveInfo handed out, and the name
// must still be that of the current preset. Every successful write or change of time makes the
// version stale, which is why the info is read again between the steps.
TEST_F (WorkflowPresetsTest, GuardedOverwriteWritesOnlyTheUntouchedCurrentPresetOfTheSameName)
{
    ASSERT_TRUE (static_cast<bool> (run (R"({"command": "preset.save", "name": "Lift"})")["ok"]));
    const auto file = zunorFolder.getChildFile ("Lift.zunor");
    auto info = run (R"({"command": "preset.saveInfo"})")["data"];
    ASSERT_EQ (info["overwriteKey"].toString(), "user:Lift.zunor");

    // The key stays fixed on Lift, so that only the name, version and hash vary between the calls.
    const auto overwrite = [&] (const juce::String& name, const juce::String& version, const juce::String& sha)
    {
        return R"({"command": "preset.save", "name": ")" + name + R"(", "overwriteKey": "user:Lift.zunor", "overwriteVersion": ")"
               + version + R"(", "overwriteSha256": ")" + sha + "\"}";
    };

    // The SHA-256 is the file's own.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (info["overwriteSha256"].toString(), juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString());

    // Touched after Save opened: nothing is written.
    file.setLastModificationTime (file.getLastModificationTime() - juce::RelativeTime::seconds (30));
    // Only the file's time has moved and the hash is empty, so the version alone has to catch the
    // change.
    const auto touched = run (overwrite ("Lift", info["overwriteVersion"], {}));
    EXPECT_EQ (message (touched), "This preset changed since Save was opened. Reopen Save before overwriting.");
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, bytes);

    info = run (R"({"command": "preset.saveInfo"})")["data"];
    // The version is fresh here, so the changed name is the one reason left to refuse.
    EXPECT_EQ (message (run (overwrite ("Lifted", info["overwriteVersion"], {}))), "Save a new preset to change its name");

    // An empty SHA-256 passes from the editor, not from the agent.
    const auto agentAnswer = impl->dispatch (parsed (overwrite ("Lift", info["overwriteVersion"], {})));
    // This takes the plain dispatch, the editor's route: the answer is pending, the worker writes,
    // and poll then puts the outcome into lastResult.
    ASSERT_TRUE (isPendingResult (agentAnswer));
    ASSERT_TRUE (waitForWorker (*impl));
    impl->poll();
    EXPECT_TRUE (static_cast<bool> (impl->lastResult["ok"])) << message (impl->lastResult);

    // The overwrite just made changed the file, so the earlier version would now be refused for
    // being stale and hide the check of the hash.
    info = run (R"({"command": "preset.saveInfo"})")["data"];
    Commands commands (processor, libraryOptions (true));
    const auto viaAgent = commands.dispatchFromAgent (parsed (overwrite ("Lift", info["overwriteVersion"], {})));
    ASSERT_TRUE (isPendingResult (viaAgent));
    // The comma expression polls whenever no result is there yet and then yields false, so the
    // waiting itself moves the job forward.
    ASSERT_TRUE (waitUntil ([&] { return commands.jobResult (viaAgent["jobId"]).isObject() || (commands.poll(), false); }));
    EXPECT_EQ (commands.jobResult (viaAgent["jobId"])["message"].toString(),
               "The preset content identity changed; read Save info and its file hash before guarded overwrite.");

    // A factory preset and a preset outside the library offer no overwrite.
    for (const auto* key : { "factory:alpha-rise", "user:Elsewhere.zunor" })
    {
        // Changes only which preset is current; Lift.zunor stays on disk. The overwrite is
        // therefore refused because its key is no longer the current one, even though the file
        // exists.
        setCurrentKey ("x", key);
        const auto offered = run (R"({"command": "preset.saveInfo"})")["data"];
        EXPECT_FALSE (offered.getDynamicObject()->hasProperty ("overwriteKey")) << key;
        EXPECT_EQ (message (run (overwrite ("Lift", info["overwriteVersion"], {}))), "Only the current user preset can be overwritten");
    }
}

// A name already in use gets a number and the first file is left alone, so the second Climb
// becomes "Climb (2)" in both its name and its key.
TEST_F (WorkflowPresetsTest, NewSavesTakeTheNextFreeNameAndACancelLeavesNoReservation)
{
    ASSERT_TRUE (static_cast<bool> (run (R"({"command": "preset.save", "name": "Climb"})")["ok"]));
    const auto second = run (R"({"command": "preset.save", "name": "Climb"})");
    ASSERT_TRUE (static_cast<bool> (second["ok"]));
    EXPECT_EQ (second["data"]["name"].toString(), "Climb (2)");
    EXPECT_EQ (second["data"]["key"].toString(), "user:Climb (2).zunor");

    // Set before savePreset is called directly, so the save meets the cancel before it has written
    // anything.
    impl->cancelFlag.store (true);
    Impl::PresetSaveRequest request;
    request.name = "Never";
    request.metadata = makeJsonObject();
    const auto cancelled = impl->savePreset (0, request);
    EXPECT_EQ (message (cancelled), "Save cancelled before writing");
    // No file called Never appears. The numbered name sorts first because a space comes before a
    // full stop.
    EXPECT_EQ (folderContents (zunorFolder), juce::StringArray ("Climb (2).zunor", "Climb.zunor"));
}

TEST_F (WorkflowPresetsTest, ASaveWaitsOneSecondForAnotherProcessSavingIntoTheSameFolder)
{
    // The name is built from the prefix and the preset folder, so the holder blocks saves into
    // this folder; it must match the name the save itself uses, or nothing would be blocked.
    LockHolderProcess holder (data.file (""), platform::lockNameFor ("ZunoriumPresetSave-", zunorFolder),
                              data.file ("signals"));
    ASSERT_TRUE (holder.waitUntilHeld()) << holder.output();

    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (message (run (R"({"command": "preset.save", "name": "Blocked"})")), "Another instance is saving here. Try again.");
    // Asks for 900 ms rather than the full second to allow for timer tolerance, while still
    // failing if the save gave up at once.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - startedAt, 900.0);
    EXPECT_TRUE (folderContents (zunorFolder).isEmpty());
}

TEST_F (WorkflowPresetsTest, SaveInfoOfAnUnreadableFolderStillAnswersWithTheUserCategory)
{
    Commands::Options options = libraryOptions (true);
    // This folder is never created, so the library has no root to read.
    options.presetFolders[0] = data.file ("Missing");
    Impl missing (processor, options);

    const auto info = run (R"({"command": "preset.saveInfo"})", &missing);
    ASSERT_TRUE (static_cast<bool> (info["ok"]));
    // The command itself succeeds and reports the trouble in its data, so that a caller can still
    // show categories and tags.
    EXPECT_FALSE (static_cast<bool> (info["data"]["rootAvailable"]));
    EXPECT_TRUE (info["data"]["notice"].toString().isNotEmpty());
    EXPECT_TRUE (textsOf (info["data"]["categories"]).contains ("User"));
    // Bright is the tag of a factory preset, so the tags on offer don't depend on the user folder.
    EXPECT_TRUE (textsOf (info["data"]["tags"]).contains ("Bright"));
}

TEST_F (WorkflowPresetsTest, ListPagesFiltersAndCachesItsKeys)
{
    // A page holds 1 to 128 rows and offsets start at zero. A fraction or a number sent as text is
    // refused rather than converted.
    for (const auto* text : { R"({"command": "preset.list", "limit": 0})", R"({"command": "preset.list", "limit": 129})",
                              R"({"command": "preset.list", "limit": 2.5})", R"({"command": "preset.list", "offset": -1})",
                              R"({"command": "preset.list", "limit": "4"})" })
        EXPECT_EQ (message (run (text)), "Invalid native preset pagination") << text;

    // The padded numbers make name order the same as number order; without them, Take 10 could
    // sort before Take 2.
    for (int i = 0; i < 12; ++i)
        savePreset ("Take " + juce::String (i).paddedLeft ('0', 2), "Impacts", "Sweep");

    // Listed as two factory presets, then the user ones in name order.
    const auto paged = run (R"({"command": "preset.list", "offset": 10})");
    ASSERT_TRUE (static_cast<bool> (paged["ok"])) << message (paged);
    // The offset of 10 passes over the two factory presets and Take 00 to Take 07, which leaves
    // the last four.
    EXPECT_EQ (keysOf (paged), juce::StringArray ("user:Take 08.zunor", "user:Take 09.zunor", "user:Take 10.zunor", "user:Take 11.zunor"));
    // The total counts all matches and not the page: 2 factory presets and 12 takes. As 10 + 4
    // reaches 14, no next offset is offered.
    EXPECT_EQ (static_cast<int> (paged["data"]["total"]), 14);
    EXPECT_FALSE (paged["data"].getDynamicObject()->hasProperty ("next_offset"));
    const auto pagedKeys = keysOf (paged);
    // The cache takes over just the keys of the page, in their order, so stepping stays within
    // what was last listed.
    EXPECT_EQ (impl->presetKeys[0], std::vector<juce::String> (pagedKeys.begin(), pagedKeys.end()));

    const auto limited = run (R"({"command": "preset.list", "limit": 5, "offset": 2})");
    // The offset of 2 plus the 5 rows returned.
    EXPECT_EQ (static_cast<int> (limited["data"]["next_offset"]), 7);

    // A factory preset put in a custom category "User" joins every user preset.
    auto& library = impl->presetLibrary (0);
    ASSERT_TRUE (library.createCategory ("User").wasOk());
    ASSERT_TRUE (library.assignCategory ("factory:beta-rise", "User", true).wasOk());
    const auto users = keysOf (run (R"({"command": "preset.list", "category": "User"})"));
    // The 12 takes plus the one assigned factory preset.
    EXPECT_EQ (users.size(), 13);
    EXPECT_TRUE (users.contains ("factory:beta-rise"));
    EXPECT_FALSE (users.contains ("factory:alpha-rise"));

    // Tags and collections of the organisation; a query and a tag ignore case,
    // a collection does not.
    auto& organised = impl->organisation (0);
    ASSERT_TRUE (organised.createCollection ("Live Set").wasOk());
    ASSERT_TRUE (organised.bulkCollection ({ "user:Take 03.zunor" }, "Live Set", true).wasOk());
    ASSERT_TRUE (organised.bulkTag ({ "user:Take 04.zunor" }, { "Granite" }, true).wasOk());

    // The spaces around the query are trimmed, and the text is matched against collection names as
    // well.
    EXPECT_EQ (keysOf (run (R"({"command": "preset.list", "query": "  LIVE set "})")), juce::StringArray ("user:Take 03.zunor"));
    EXPECT_EQ (keysOf (run (R"({"command": "preset.list", "query": "granite"})")), juce::StringArray ("user:Take 04.zunor"));
    EXPECT_EQ (keysOf (run (R"({"command": "preset.list", "tag": "bright"})")), juce::StringArray ("factory:alpha-rise"));
    EXPECT_EQ (keysOf (run (R"({"command": "preset.list", "tag": "GRANITE"})")), juce::StringArray ("user:Take 04.zunor"));
    EXPECT_EQ (keysOf (run (R"({"command": "preset.list", "collection": "Live Set"})")), juce::StringArray ("user:Take 03.zunor"));
    EXPECT_TRUE (keysOf (run (R"({"command": "preset.list", "collection": "live set"})")).isEmpty());
    // An empty result replaces the cached keys too; the page listed before it doesn't linger for
    // stepping.
    EXPECT_EQ (impl->presetKeys[0].size(), 0u);
}

// Stepping finds the current key in the cached list and moves by one with wrap-around, while
// loading by key goes through the index of the library. The cache is filled by hand here, so its
// order is known.
TEST_F (WorkflowPresetsTest, SteppingWrapsThroughTheCachedKeysAndLoadsOnlyIndexedPresets)
{
    // Nothing has been listed yet, and an empty cache is refused instead of being filled on the
    // spot.
    EXPECT_EQ (message (run (R"({"command": "preset.next"})")), "Refresh the native preset list before stepping");

    const auto user = savePreset ("Only");
    impl->presetKeys[0] = { "factory:alpha-rise", "user:Only.zunor" };

    // The factory key current without its prefix steps to the user preset.
    setCurrentKey ("Alpha", "alpha-rise");
    // The bare alpha-rise has to match factory:alpha-rise at index 0. If it went unrecognised,
    // next would go to the first entry and load the factory preset again.
    const auto stepped = run (R"({"command": "preset.next"})");
    ASSERT_TRUE (static_cast<bool> (stepped["ok"])) << message (stepped);
    EXPECT_EQ (stepped["data"]["key"].toString(), "user:Only.zunor");
    EXPECT_EQ (processor.getPresetInfo().key, "user:Only.zunor");

    // From index 1, the last of two keys, next returns to index 0.
    const auto wrapped = run (R"({"command": "preset.next"})");
    EXPECT_EQ (wrapped["data"]["key"].toString(), "factory:alpha-rise") << message (wrapped);

    // A key not in the list: next steps to the first, previous to the last.
    for (const auto& [command, expected] : { std::pair { "preset.next", "factory:alpha-rise" },
                                             std::pair { "preset.previous", "user:Only.zunor" } })
    {
        // Set again in each round, because a successful step makes the loaded preset current.
        setCurrentKey ("Gone", "user:Gone.zunor");
        EXPECT_EQ (run (R"({"command": ")" + juce::String (command) + "\"}")["data"]["key"].toString(), expected) << command;
    }

    // A folder part, and a file of the folder that is not an indexed preset.
    user.copyFileTo (zunorFolder.getChildFile ("Inner.preset"));

    // A key with a folder part is refused for its form; Inner.preset really is in the folder but
    // has an extension the index doesn't take.
    EXPECT_EQ (message (run (R"({"command": "preset.load", "key": "user:sub/Inner.zunor"})")), "Invalid user preset identity");
    EXPECT_EQ (message (run (R"({"command": "preset.load", "key": "user:Inner.preset"})")),
               "The requested user preset is not indexed in this library");

    // A linked file is never opened: the library refuses to index its folder.
    ASSERT_TRUE (user.createSymbolicLink (zunorFolder.getChildFile ("Linked.zunor"), true));
    // A marker for the current preset: a refused load has to leave it in place.
    setCurrentKey ("Before", "user:Before.zunor");
    EXPECT_FALSE (static_cast<bool> (run (R"({"command": "preset.load", "key": "user:Linked.zunor"})")["ok"]));
    EXPECT_EQ (processor.getPresetInfo().key, "user:Before.zunor");
    // The file exists, but without its prefix the key is refused. Loading is stricter here than
    // stepping, which accepted a bare factory key as the current one.
    EXPECT_EQ (message (run (R"({"command": "preset.load", "key": "Only.zunor"})")), "Choose an actual native preset key");

    // A chosen file opens as the preset.
    const auto opening = impl->dispatch (parsed (R"({"command": "preset.open"})"));
    // The command returns as soon as the chooser is asked for; loading starts only after a file
    // has been chosen through answerLast.
    ASSERT_TRUE (static_cast<bool> (opening["chooser"]));
    EXPECT_EQ (choosers.requests.back().title, "Open Zunorium preset");
    EXPECT_EQ (choosers.requests.back().patterns, "*.zunor");
    choosers.answerLast (user);
    ASSERT_TRUE (waitForWorker (*impl));
    impl->poll();
    EXPECT_TRUE (static_cast<bool> (impl->lastResult["ok"])) << message (impl->lastResult);
    // A chosen file that lies in the library folder gets its ordinary user key, although the
    // folder still holds the link that stopped the indexed load.
    EXPECT_EQ (processor.getPresetInfo().key, "user:Only.zunor");
    EXPECT_EQ (message (run (R"({"command": "preset.init", "workspace": 1})")), "Init VCO patch belongs to the Zunor workspace");
}

TEST_F (WorkflowPresetsTest, FolderChangesRefuseLinksAndDropTheCachedKeys)
{
    const auto regular = data.file ("Other");
    regular.createDirectory();
    const auto link = data.file ("OtherLink");
    ASSERT_TRUE (regular.createSymbolicLink (link, true));
    // Seeds the cache so that the test can see which of the two folder changes clears it.
    impl->presetKeys[0] = { "factory:alpha-rise" };

    EXPECT_EQ (message (run (R"({"command": "preset.folder", "path": ")" + link.getFullPathName() + "\"}")),
               "Choose a regular preset folder");
    // The refused link leaves the cached list usable, as the library hasn't moved.
    EXPECT_EQ (impl->presetKeys[0].size(), 1u);

    const auto moved = run (R"({"command": "preset.folder", "path": ")" + regular.getFullPathName() + "\"}");
    ASSERT_TRUE (static_cast<bool> (moved["ok"])) << message (moved);
    EXPECT_TRUE (static_cast<bool> (moved["data"]["folderChanged"]));
    EXPECT_EQ (impl->presetLibrary (0).getFolder(), regular);
    // Keys from the old folder mean nothing in the new one, so stepping has to ask for a fresh
    // list.
    EXPECT_EQ (message (run (R"({"command": "preset.previous"})")), "Refresh the native preset list before stepping");

    // Reset makes the default folder before the job runs.
    const auto reset = run (R"({"command": "preset.folder", "reset": true, "workspace": 1})");
    ASSERT_TRUE (static_cast<bool> (reset["ok"])) << message (reset);
    EXPECT_TRUE (data.file ("Presets/Vedazar").isDirectory());
    // The Vedazar default is a subfolder of Presets, the folder that serves as the Zunor default.
    EXPECT_EQ (impl->presetLibrary (1).getFolder(), data.file ("Presets/Vedazar"));
}

// All keys are checked before the first one is assigned, so that a request with one bad key
// changes nothing.
TEST_F (WorkflowPresetsTest, CategoryAssignmentChecksEveryKeyBeforeAnyChange)
{
    savePreset ("Kept");
    ASSERT_TRUE (static_cast<bool> (run (R"({"command": "preset.category", "operation": "create", "category": "Drops"})")["ok"]));

    // The same valid key 1201 times, one over the limit, which shows that entries are counted
    // before duplicates are dropped.
    juce::StringArray many;
    for (int i = 0; i < 1201; ++i)
        many.add ("\"user:Kept.zunor\"");

    const auto tooMany = R"({"command": "preset.category", "operation": "assign", "category": "Drops", "keys": [)" + many.joinIntoString (",") + "]}";
    EXPECT_EQ (message (run (tooMany)), utf8 ("Select 1\xe2\x80\x93" "1200 presets"));
    // The good key comes first in both mixed requests; assigning while checking would leave that
    // key in Drops, which the two isEmpty checks below would catch.
    EXPECT_EQ (message (run (R"({"command": "preset.category", "operation": "assign", "category": "Drops", "keys": ["factory:alpha-rise", "user:Gone.zunor"]})")),
               "One saved preset is no longer available");
    EXPECT_EQ (message (run (R"({"command": "preset.category", "operation": "assign", "category": "Drops", "keys": ["user:Kept.zunor", "factory:nope"]})")),
               "One factory preset is no longer available");
    EXPECT_EQ (message (run (R"({"command": "preset.category", "operation": "spin"})")), "Use create, rename, remove or assign category operation");
    EXPECT_TRUE (impl->presetLibrary (0).categoriesFor ("factory:alpha-rise").isEmpty());
    EXPECT_TRUE (impl->presetLibrary (0).categoriesFor ("user:Kept.zunor").isEmpty());

    // Factory and user presets may share one request, and the same two keys that stayed unassigned
    // above now go through.
    ASSERT_TRUE (static_cast<bool> (run (R"({"command": "preset.category", "operation": "assign", "category": "Drops", "keys": ["factory:alpha-rise", "user:Kept.zunor"]})")["ok"]));
    EXPECT_EQ (impl->presetLibrary (0).categoriesFor ("user:Kept.zunor"), juce::StringArray ("Drops"));

    ASSERT_TRUE (static_cast<bool> (run (R"({"command": "preset.favourite", "key": "factory:beta-rise", "value": true})")["ok"]));
    // The library is asked with the bare factory id, without the prefix that the command's key
    // carries.
    EXPECT_TRUE (impl->presetLibrary (0).isFactoryFavourite ("beta-rise"));
    // A key that climbs out of the folder gets the general message for malformed keys, unlike
    // preset.load, which has its own text for a folder part.
    EXPECT_EQ (message (run (R"({"command": "preset.favourite", "key": "user:../x.zunor", "value": true})")), "Choose an actual native preset key");
}
} // namespace zunor::workflowtest
