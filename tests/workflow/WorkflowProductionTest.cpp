/*
 * Sends preset, collection and storage commands as JSON payloads and compares the answers, mostly
 * word for word. Malformed payloads are dispatched directly and must be answered without leaving
 * any work pending, while commands that are expected to work go through run and are judged by
 * their ok flag and data. The tests rely on the fixture's folders, chooser record and impl. Order
 * matters inside a test: a preset is saved before it is tagged, and recipe packs are read before
 * the storage under them moves.
 */
#include "workflow/LibraryCommandsFixture.h"

#include "storage/FactoryRecipePack.h"
#include "storage/LibraryOrganisation.h"
#include "storage/StorageManager.h"

namespace zunor::workflowtest
{
namespace
{
// Returns JSON text rather than a var, because callers splice it into a payload string. A count of
// 2 gives ["user:p0.zunor","user:p1.zunor"] and 0 gives []. The running number makes every key
// different, so a list cannot shrink by having repeats removed before its length is judged.
juce::String quotedKeys (int count)
{
    juce::StringArray keys;

    for (int i = 0; i < count; ++i)
        keys.add ("\"user:p" + juce::String (i) + ".zunor\"");

    return "[" + keys.joinIntoString (",") + "]";
}

// Gives an empty list when the answer has no collections array, so a malformed answer fails the
// comparison in the test instead of crashing it.
juce::StringArray textsOfCollections (const juce::var& answer)
{
    juce::StringArray names;

    if (const auto* list = answer["data"]["collections"].getArray())
        for (const auto& name : *list)
            names.add (name.toString());

    return names;
}
} // namespace

class WorkflowProductionTest : public LibraryCommandsTest
{
protected:
    // The checks answer at once and start nothing.
    void expectRefused (const juce::String& payload, const juce::String& expected)
    {
        // Dispatches without waiting, since the point is the immediate answer. The expectations
        // are non-fatal and print the payload, so one bad case does not hide the cases after it.
        const auto answer = impl->dispatch (parsed (payload));
        EXPECT_EQ (message (answer), expected) << payload;
        EXPECT_FALSE (isPendingResult (answer)) << payload;
        EXPECT_FALSE (impl->isActive()) << payload;
    }
};

TEST_F (WorkflowProductionTest, PayloadChecksAnswerAtOnce)
{
    // Same idea as quotedKeys, for tags: 65 gives "t0" to "t64", all different.
    const auto tags = [] (int count)
    {
        juce::StringArray list;
        for (int i = 0; i < count; ++i)
            list.add ("\"t" + juce::String (i) + "\"");
        return "[" + list.joinIntoString (",") + "]";
    };

    const juce::String tagText = "Choose preset keys, tags and a boolean membership value";
    const juce::String indexedText = "Compatibility and exact file duplicates operate on indexed user presets";
    const juce::String bytesText = "Required storage bytes must be a non-negative integer";

    // Each payload breaks one rule and is otherwise well formed, so the text can be traced to that
    // rule. The two generated lists, 1201 keys and 65 tags, fail on length alone. The storage rows
    // also fix the order of checks: storage.shrink without a kind is told to choose one, and only
    // with a valid kind does it get as far as being called an unknown operation.
    const std::pair<juce::String, juce::String> cases[] {
        { R"({"command": "preset.tag", "tags": ["a"], "member": true, "keys": )" + quotedKeys (1201) + "}", tagText },
        { R"({"command": "preset.tag", "keys": ["user:a.zunor"], "member": true, "tags": )" + tags (65) + "}", tagText },
        { R"({"command": "preset.tag", "keys": ["user:a.zunor", ""], "tags": ["a"], "member": true})", tagText },
        { R"({"command": "preset.tag", "keys": ["user:a.zunor"], "tags": ["a"], "member": "yes"})", tagText },
        { R"({"command": "preset.collection", "operation": "assign", "keys": [], "member": true})",
          "Choose preset keys and a boolean collection membership" },
        { R"({"command": "preset.compatibility", "key": "factory:alpha-rise"})", indexedText },
        { R"({"command": "preset.duplicates", "keys": ["user:a/b.zunor"]})", indexedText },
        { R"({"command": "preset.duplicates", "keys": "user:a.zunor"})", "Choose actual user preset keys" },
        { R"({"command": "storage.preflight", "kind": "renderCache", "requiredBytes": 1.5})", bytesText },
        { R"({"command": "storage.preflight", "kind": "renderCache", "requiredBytes": -1})", bytesText },
        { R"({"command": "storage.preflight", "kind": "renderCache"})", bytesText },
        { R"({"command": "storage.preflight", "requiredBytes": 1})", "Choose optionalContent or renderCache" },
        { R"({"command": "storage.shrink"})", "Choose optionalContent or renderCache" },
        { R"({"command": "storage.shrink", "kind": "renderCache"})", "Unknown native storage operation" },
        { R"({"command": "storage.cacheEnabled", "value": 1})", "Cache opt-in requires a boolean value" },
    };

    for (const auto& [payload, expected] : cases)
        expectRefused (payload, expected);

    // A browser path is refused unless paths are allowed.
    auto strict = std::make_unique<Impl> (processor, libraryOptions (false));
    const auto answer = strict->dispatch (parsed (R"({"command": "storage.relocate", "kind": "optionalContent", "path": "/tmp"})"));
    EXPECT_EQ (message (answer), "Choose a native storage folder; browser paths are not accepted");

    // Without a path the same strict object asks for a folder instead of refusing: the answer
    // carries the chooser flag, and the request recorded last must be in folder mode.
    const auto chooser = strict->dispatch (parsed (R"({"command": "storage.recover", "kind": "renderCache"})"));
    EXPECT_TRUE (static_cast<bool> (chooser["chooser"]));
    EXPECT_EQ (choosers.requests.back().title, "Reconnect existing Zunorium managed folder");
    EXPECT_TRUE (choosers.requests.back().folderMode);
}

TEST_F (WorkflowProductionTest, TagsDuplicatesAndCompatibilityWorkOnIndexedPresets)
{
    const auto first = savePreset ("Same");
    // A byte-for-byte copy under a second name is what the duplicate scan further down has to
    // find: one group holding two keys.
    ASSERT_TRUE (first.copyFileTo (zunorFolder.getChildFile ("Copy.zunor")));

    // The tag is sent twice on purpose; the organisation must keep it once.
    const auto tagged = run (R"({"command": "preset.tag", "keys": ["user:Same.zunor"], "tags": ["Deep", "Deep"], "member": true})");
    ASSERT_TRUE (static_cast<bool> (tagged["ok"])) << message (tagged);
    EXPECT_EQ (impl->organisation (0).tagsFor ("user:Same.zunor"), juce::StringArray ("Deep"));
    EXPECT_TRUE (tagged["data"]["tags"].isArray());

    const auto scan = run (R"({"command": "preset.duplicates"})");
    ASSERT_TRUE (static_cast<bool> (scan["ok"])) << message (scan);
    // Fatal, because the next line indexes group 0.
    ASSERT_EQ (scan["data"]["groups"].size(), 1);
    EXPECT_EQ (scan["data"]["groups"][0]["keys"].size(), 2);

    // One missing key refuses the whole scan, even though the other preset exists.
    EXPECT_EQ (message (run (R"({"command": "preset.duplicates", "keys": ["user:Same.zunor", "user:Gone.zunor"]})")),
               "One selected user preset is unavailable; no duplicate scan was claimed");

    const auto verdict = run (R"({"command": "preset.compatibility", "key": "user:Same.zunor"})");
    ASSERT_TRUE (static_cast<bool> (verdict["ok"])) << message (verdict);
    // A short sound is written in the schema before the current one.
    EXPECT_EQ (verdict["data"]["status"].toString(), "older");
    EXPECT_TRUE (static_cast<bool> (verdict["data"]["loadable"]));
    EXPECT_EQ (message (run (R"({"command": "preset.compatibility", "key": "user:Gone.zunor"})")), "That user preset is unavailable");

    // Creates a collection first so that the refused operation below has something to show. The
    // refusal must still carry the current list, and with no collection an empty list would look
    // the same as a missing one through textsOfCollections.
    const auto created = run (R"({"command": "preset.collection", "operation": "create", "name": "Set"})");
    ASSERT_TRUE (static_cast<bool> (created["ok"])) << message (created);
    const auto odd = run (R"({"command": "preset.collection", "operation": "spin"})");
    EXPECT_EQ (message (odd), "Use create, rename, remove or assign collection operation");
    EXPECT_EQ (textsOfCollections (odd), juce::StringArray ("Set"));
}

TEST_F (WorkflowProductionTest, RelocatingOptionalContentReadsTheFactoryPacksAgain)
{
    Commands::Options options = libraryOptions (true);
    // No recipe folders are given here; both packs are written under the resource folder, and the
    // locations file lives in the test's own data folder.
    options.recipeFolders = {};
    options.resourceFolder = resources.file ("");
    options.storageLocationsFile = data.file ("locations.json");
    writeTaggedPack (resources.file ("FactoryRecipes"), { { "alpha-rise", "Bright" } });
    writeTaggedPack (resources.file ("ShepardRecipes"), { { "gamma-rise", "Endless" } });
    resources.file ("DesignedTextures").createDirectory();
    impl = std::make_unique<Impl> (processor, options);

    // Storage never overlaps a preset library, whichever command came first.
    const auto& protectedFolders = impl->storageManager().getLocations().protectedFolders;
    for (const auto& folder : { zunorFolder, shepardFolder })
        EXPECT_NE (std::find (protectedFolders.begin(), protectedFolders.end(), folder), protectedFolders.end());

    // Both packs are read before the move, otherwise the null checks after it could pass without
    // anything having been dropped. The pointer is used only here, because relocation empties the
    // slots.
    const auto* before = &impl->recipePack (0);
    ASSERT_TRUE (before->status.wasOk()) << before->status.getErrorMessage();
    impl->recipePack (1);

    const auto initialised = run (R"({"command": "storage.initialise", "kind": "optionalContent"})");
    ASSERT_TRUE (static_cast<bool> (initialised["ok"])) << message (initialised);

    const auto parent = data.file ("Drive");
    parent.createDirectory();
    const auto moved = run (R"({"command": "storage.relocate", "kind": "optionalContent", "path": ")" + parent.getFullPathName() + "\"}");
    ASSERT_TRUE (static_cast<bool> (moved["ok"])) << message (moved);
    EXPECT_TRUE (moved["data"]["locations"].isArray());
    // Looks at the slots themselves: calling recipePack here could load a pack and hide whether
    // the old one was let go.
    EXPECT_EQ (impl->recipePacks[0], nullptr);
    EXPECT_EQ (impl->recipePacks[1], nullptr);

    // The preset folder is one of the protected folders checked above, so it cannot become a
    // storage parent. The refusal still returns the locations, as the successful move did.
    const auto refused = run (R"({"command": "storage.relocate", "kind": "optionalContent", "path": ")" + zunorFolder.getFullPathName() + "\"}");
    EXPECT_FALSE (static_cast<bool> (refused["ok"]));
    EXPECT_TRUE (refused["data"]["locations"].isArray());

    // Zero is the lowest accepted size, the counterpart of the -1 refused in the payload checks.
    const auto preflight = run (R"({"command": "storage.preflight", "kind": "optionalContent", "requiredBytes": 0})");
    EXPECT_TRUE (static_cast<bool> (preflight["ok"])) << message (preflight);
}
} // namespace zunor::workflowtest
