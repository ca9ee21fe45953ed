/*
 * Answers preset requests for one workspace with JSON results, treating built-in recipes and files
 * in the user's folder as one set told apart by the key prefixes "factory:" and "user:". Apart
 * from factory loads, work on keys starts with a library refresh, and a failed refresh ends the
 * call with its own message. A user key is cut down to a bare file name before it is joined to the
 * library folder. The methods share the job's cancel flag and progress value, and workspace 1 goes
 * through the processor's Shepard calls. A folder change also drops the objects and keys cached
 * for the old folder.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "storage/FactoryRecipePack.h"
#include "storage/LibraryFiles.h"
#include "storage/LibraryOrganisation.h"
#include "storage/PresetLibrary.h"
#include "storage/RecipePreparation.h"
#include "workflow/WorkflowResult.h"

#include <algorithm>
#include <optional>

// The workers behind the preset browser: listing with filters and paging,
// loading by key, opening a chosen file, changing the library folder, custom
// categories, favourites and the initial sound. Each runs as the job.
namespace
{
constexpr const char* listCancelledText = "Library refresh cancelled";
constexpr const char* paginationText = "Invalid native preset pagination";
constexpr const char* userIdentityText = "Invalid user preset identity";
constexpr const char* notIndexedText = "The requested user preset is not indexed in this library";
constexpr const char* loadCancelledText = "Preset loading cancelled";
constexpr const char* openCancelledText = "Preset open cancelled";
constexpr const char* regularFolderText = "Choose a regular preset folder";
constexpr const char* categoryOperationText = "Use create, rename, remove or assign category operation";
constexpr const char* identitiesText = "Choose actual native preset identities";
constexpr const char* membershipText = "Category membership must be a boolean";
constexpr const char* factoryGoneText = "One factory preset is no longer available";
constexpr const char* savedGoneText = "One saved preset is no longer available";
constexpr const char* presetKeyText = "Choose an actual native preset key";

// Counts the list as it was sent, before duplicates are dropped. The same number is written out in
// selectionText, so the two have to change together.
constexpr int mostSelected = 1200;
// Handed over as the fallback page size, which matters when a request gives an offset but no
// limit.
constexpr int defaultPageSize = 64;
constexpr int largestPageSize = 128;
// With an offset of at most 1000000 and a limit of at most 128, the sum used for paging stays far
// inside an int.
constexpr int largestOffset = 1000000;

// The literal is split after the dash because a hex escape takes in every hex digit that follows,
// so an unbroken "\x931200" would no longer be the byte 93.
juce::String selectionText() { return juce::CharPointer_UTF8 ("Select 1\xe2\x80\x93" "1200 presets"); }

// The var must already hold a dynamic object, since the pointer is used without a test. Objects
// from makeJsonObject are what is passed here.
void set (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    object.getDynamicObject()->setProperty (name, value);
}

// The rest of a "user:" key when it names a file directly in a folder: not
// empty, no separator, not a step up or in place.
std::optional<juce::String> bareFileName (const juce::String& key)
{
    // Five is the length of "user:", and the prefix itself is not tested here, so callers must
    // have done that. "user:Pad.zunor" gives "Pad.zunor", while "user:../Pad.zunor" gives nothing
    // because of the slash.
    const auto name = key.substring (5);

    if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == "..")
        return std::nullopt;

    return name;
}

// Compares paths, not contents. An entry that carries an error text matches too, and both callers
// only ask whether the result is null.
const zunor::PresetLibraryEntry* findEntry (const zunor::PresetLibrary& library, const juce::File& file)
{
    for (const auto& entry : library.getEntries())
        if (entry.file == file)
            return &entry;

    return nullptr;
}

// The tag filter goes through here and ignores case, whereas the category and collection filters
// compare exactly.
bool containsIgnoringCase (const juce::StringArray& list, const juce::String& wanted)
{
    return list.contains (wanted, true);
}

// One preset on offer to the list, before the filters.
struct Offer
{
    // Saved presets leave the description empty and factory recipes leave the error empty. The
    // rows are filled by position, so the order of these fields must match the two calls to offer.
    juce::String key, name, category, description, error;
    bool favourite = false;
    double duration = 0.0;
    bool pulsed = false;
    juce::StringArray tags;
};

// An empty text or false switches a filter off. A preset has to pass every filter that is on.
struct ListFilters
{
    juce::String query, category, tag, collection;
    bool favouritesOnly = false;
};

// loadPreset attaches this to successes and failures alike, so the receiver can tell which key an
// answer belongs to.
juce::var keyData (const juce::String& key, int workspace)
{
    auto data = zunor::makeJsonObject();
    set (data, "key", key);
    set (data, "workspace", workspace);
    return data;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

// Gathers every preset that passes the filters, factory recipes first and then saved files, and
// only afterwards cuts out the page. The total therefore counts matches, not shown rows. The
// category, tag and collection choices are built from the unfiltered sources, so narrowing the
// list does not shrink the menus.
juce::var Impl::listPresets (int workspace, const juce::var& payload)
{
    const auto command = juce::String ("preset.list");
    auto& library = presetLibrary (workspace);

    if (const auto refreshed = library.refresh(); refreshed.failed())
        return zunor::workflowResult (command, refreshed);

    const auto& pack = recipePack (workspace);

    // The pack reports a load failure in its status, so this must be looked at before its entries
    // are used.
    if (pack.status.failed())
        return zunor::workflowResult (command, pack.status);

    auto& organised = organisation (workspace);

    if (const auto reloaded = organised.reload(); reloaded.failed())
        return zunor::workflowResult (command, reloaded);

    ListFilters filters;
    // Lower-cased here because the searched text is lower-cased too. The other filters keep their
    // spelling.
    filters.query = payload["query"].toString().trim().toLowerCase();
    filters.category = payload["category"].toString();
    filters.tag = payload["tag"].toString();
    filters.collection = payload["collection"].toString();
    // Only a real boolean switches this on. A text "true" or a number 1 is ignored, not converted.
    filters.favouritesOnly = payload["favouritesOnly"].isBool() && static_cast<bool> (payload["favouritesOnly"]);

    juce::Array<juce::var> passed;

    const auto offer = [&] (Offer preset)
    {
        const auto isUser = preset.key.startsWith ("user:");
        const auto assigned = library.categoriesFor (preset.key);

        if (filters.favouritesOnly && ! preset.favourite)
            return;

        // A category matches in three ways: as the preset's own, as "User" for any saved file, or
        // through an assignment. A saved preset in "Pads" that is also assigned to "Live" is found
        // under "Pads", "User" and "Live", but not under "Bass". "All" works like an empty filter.
        if (filters.category.isNotEmpty() && filters.category != "All" && preset.category != filters.category
            && ! (filters.category == "User" && isUser) && ! assigned.contains (filters.category))
            return;

        auto tags = preset.tags;

        // Tags kept by the organisation are merged with the preset's own. The comparison respects
        // case, so "Pad" and "pad" both remain.
        for (const auto& tag : organised.tagsFor (preset.key))
            tags.addIfNotAlreadyThere (tag);

        if (filters.tag.isNotEmpty() && ! containsIgnoringCase (tags, filters.tag))
            return;

        const auto collections = organised.collectionsFor (preset.key);

        if (filters.collection.isNotEmpty() && ! collections.contains (filters.collection))
            return;

        if (filters.query.isNotEmpty())
        {
            // The query is looked up as one piece, not word by word. As the fields are joined with
            // spaces, a match may cross from one to the next: name "Warm" with category "Pad" is
            // found by "warm pad".
            const auto text = juce::StringArray { preset.name, preset.category, preset.description,
                                                  tags.joinIntoString (" "), collections.joinIntoString (" ") }
                                  .joinIntoString (" ")
                                  .toLowerCase();

            if (! text.contains (filters.query))
                return;
        }

        juce::StringArray categories;

        // Saved presets are listed under "User" first, then under their own category unless that
        // is "User" itself, which would show it twice. A factory recipe gets only its assigned
        // categories here, and its own one travels in the "category" field.
        if (isUser)
        {
            categories.add ("User");

            if (preset.category != "User")
                categories.add (preset.category);
        }

        categories.addArray (assigned);

        auto listed = zunor::makeJsonObject();
        set (listed, "key", preset.key);
        set (listed, "name", preset.name);
        set (listed, "category", preset.category);
        set (listed, "description", preset.description);
        set (listed, "favourite", preset.favourite);
        set (listed, "duration", preset.duration);
        set (listed, "pulsed", preset.pulsed);
        set (listed, "error", preset.error);
        set (listed, "tags", zunor::varFromStringArray (tags));
        set (listed, "collections", zunor::varFromStringArray (collections));
        set (listed, "categories", zunor::varFromStringArray (categories));
        passed.add (listed);
    };

    for (const auto& recipe : pack.entries)
    {
        // A cancelled listing answers with the error alone and drops the rows gathered so far.
        if (cancelFlag.load())
            return zunor::workflowError (command, listCancelledText);

        offer ({ "factory:" + recipe.id, recipe.name, recipe.category, recipe.description, {},
                 library.isFactoryFavourite (recipe.id), recipe.duration, recipe.pulsed, recipe.tags });
    }

    // A file without a category is offered as "User", so the filter and the shown category agree.
    for (const auto& entry : library.getEntries())
        offer ({ zunor::userPresetKey (entry.file), entry.name,
                 entry.category.isNotEmpty() ? entry.category : juce::String ("User"), {}, entry.error,
                 entry.favourite, entry.seconds, entry.pulsed, entry.tags });

    const auto passedCount = passed.size();
    const auto* given = payload.getDynamicObject();
    // A limit or an offset alone is enough to ask for a page. With neither, every match is
    // returned, so callers that never page get the full list.
    const auto hasLimit = given != nullptr && given->hasProperty ("limit");
    const auto paged = hasLimit || (given != nullptr && given->hasProperty ("offset"));
    auto shown = passed;
    auto offset = 0;

    if (paged)
    {
        const auto limit = zunor::readPayloadInt (payload, "limit", 1, largestPageSize, defaultPageSize, false);
        const auto start = zunor::readPayloadInt (payload, "offset", 0, largestOffset, 0, false);

        if (! limit.has_value() || ! start.has_value())
            return zunor::workflowError (command, paginationText);

        offset = *start;
        // Empties the copy only. The matches stay in passed, from which the page is then filled.
        shown.clearQuick();

        // With 150 matches, offset 128 and limit 64, the loop runs from 128 to 149 and shows 22
        // rows. An offset at or past the end gives an empty page, not an error.
        for (auto i = offset; i < passedCount && i < offset + *limit; ++i)
            shown.add (passed.getReference (i));
    }

    juce::StringArray categories (library.categories());

    for (const auto& recipe : pack.entries)
        categories.addIfNotAlreadyThere (recipe.category);

    juce::StringArray tags (organised.allTags());

    for (const auto& entry : library.getEntries())
    {
        if (entry.category.isNotEmpty())
            categories.addIfNotAlreadyThere (entry.category);

        for (const auto& tag : entry.tags)
            tags.addIfNotAlreadyThere (tag);
    }

    auto data = zunor::makeJsonObject();
    set (data, "workspace", workspace);
    set (data, "presets", shown);
    set (data, "total", passedCount);

    // Present only when a limit was given and rows remain. With 150 matches, offset 0 and limit 64
    // it is 64; at offset 128 the 22 rows reach 150 and the field is left out, which tells the
    // caller to stop.
    if (hasLimit && offset + shown.size() < passedCount)
        set (data, "next_offset", offset + shown.size());

    set (data, "userCategories", zunor::varFromStringArray (library.categories()));
    set (data, "categories", zunor::varFromStringArray (categories));
    set (data, "tags", zunor::varFromStringArray (tags));
    set (data, "collections", zunor::varFromStringArray (organised.collections()));
    // Can be a constant, because a failed refresh has already returned above.
    set (data, "rootAvailable", true);

    progress.store (1.0f);
    return zunor::workflowResult (command, juce::Result::ok(), data);
}

// A factory key goes to the recipe preparation without touching the user library, so such a sound
// loads even when the user's folder cannot be read. Any other key is treated as a user key, which
// relies on presetLoad having let through only the two prefixes.
juce::var Impl::loadPreset (int workspace, const juce::String& key)
{
    const auto command = juce::String ("preset.load");
    const auto data = keyData (key, workspace);

    // Eight is the length of "factory:", so "factory:abc" passes on "abc". The preparation gets
    // the progress value and cancel flag and can be stopped while it works.
    if (key.startsWith ("factory:"))
        return zunor::workflowResult (command,
                                      zunor::prepareFactoryRecipe (recipePack (workspace), processor, key.substring (8),
                                                                   &progress, &cancelFlag),
                                      data);

    auto& library = presetLibrary (workspace);

    if (const auto refreshed = library.refresh(); refreshed.failed())
        return zunor::workflowResult (command, refreshed, data);

    const auto name = bareFileName (key);

    if (! name.has_value())
        return zunor::workflowResult (command, juce::Result::fail (userIdentityText), data);

    const auto file = library.getFolder().getChildFile (*name);

    // Being in the folder is not enough: the file must be among the entries of the refresh above.
    // That refresh also makes a file added since the last listing loadable.
    if (findEntry (library, file) == nullptr)
        return zunor::workflowResult (command, juce::Result::fail (notIndexedText), data);

    // The open calls below are not given the flag, so this is the last point at which a cancel
    // takes effect.
    if (cancelFlag.load())
        return zunor::workflowResult (command, juce::Result::fail (loadCancelledText), data);

    const auto opened = workspace == 1 ? processor.openShepardPresetFile (file) : processor.openPresetFile (file, false, 0);
    return zunor::workflowResult (command, opened, data);
}

// The path comes from the file chooser and not from a key, so it may lie outside the library
// folder and is not looked up in the index.
juce::var Impl::openPreset (int workspace, const juce::File& file)
{
    if (cancelFlag.load())
        return zunor::workflowError ("preset.open", openCancelledText);

    return zunor::workflowResult ("preset.open", workspace == 1 ? processor.openShepardPresetFile (file)
                                                                : processor.openPresetFile (file, false, 0));
}

juce::var Impl::changePresetFolder (int workspace, const juce::File& folder)
{
    const auto command = juce::String ("preset.folder");

    if (folder.isSymbolicLink())
        return zunor::workflowError (command, regularFolderText);

    const auto changed = presetLibrary (workspace).setRoot (folder);

    auto data = zunor::makeJsonObject();
    set (data, "workspace", workspace);
    set (data, "folderChanged", changed.wasOk());
    // Names the folder that was asked for, even if the library refused it. folderChanged tells
    // whether it was taken.
    set (data, "root", folder.getFullPathName());
    auto answer = zunor::workflowResult (command, changed, data);

    // What was built on the old folder is dropped on the message thread, the
    // only one that steps through the cached keys.
    if (changed.wasOk())
        publication = [this, workspace, answer]
        {
            // Runs after this method has returned, which is why the answer is captured by value.
            // The organisation and the keys are dropped for this workspace alone, while storage
            // has no index and goes whichever workspace changed.
            const auto w = static_cast<std::size_t> (workspace);
            organisations[w].reset();
            storage.reset();
            // With no keys left, preset.previous and preset.next ask for a list refresh instead of
            // stepping through files of the old folder.
            presetKeys[w].clear();
            return answer;
        };

    return answer;
}

juce::var Impl::changePresetCategory (int workspace, const juce::var& payload)
{
    const auto command = juce::String ("preset.category");
    auto& library = presetLibrary (workspace);

    if (const auto refreshed = library.refresh(); refreshed.failed())
        return zunor::workflowResult (command, refreshed);

    const auto operation = payload["operation"].toString();
    const auto category = payload["category"].toString();
    // Starts as a failure, so an unknown operation passes every branch and is reported by this
    // text.
    auto result = juce::Result::fail (categoryOperationText);

    if (operation == "create")
    {
        result = library.createCategory (category);
    }
    else if (operation == "rename")
    {
        result = library.renameCategory (category, payload["newName"].toString());
    }
    else if (operation == "remove")
    {
        result = library.removeCategory (category);
    }
    else if (operation == "assign")
    {
        juce::StringArray keys;

        if (const auto* list = payload["keys"].getArray())
        {
            // Refuses an empty selection as well as one above the limit, before any key is read.
            if (list->isEmpty() || list->size() > mostSelected)
                return zunor::workflowError (command, selectionText());

            for (const auto& key : *list)
            {
                if (! key.isString())
                    return zunor::workflowError (command, identitiesText);

                // A preset selected twice is assigned once.
                keys.addIfNotAlreadyThere (key.toString());
            }
        }
        else
        {
            // A request without a list may name one key. If that is missing too, the empty text
            // fits neither prefix and is refused in the loop below.
            keys.add (payload["key"].toString());
        }

        const auto& member = payload["member"];

        if (! member.isVoid() && ! member.isBool())
            return zunor::workflowError (command, membershipText);

        // Every key is checked before the first change, so a vanished preset
        // leaves every membership as it was.
        const auto& pack = recipePack (workspace);

        for (const auto& key : keys)
        {
            if (key.startsWith ("factory:"))
            {
                const auto id = key.substring (8);

                if (std::none_of (pack.entries.begin(), pack.entries.end(),
                                  [&id] (const auto& recipe) { return recipe.id == id; }))
                    return zunor::workflowError (command, factoryGoneText);
            }
            else if (key.startsWith ("user:"))
            {
                // Rejecting separators and dots before building the path keeps the lookup to files
                // directly in the folder.
                const auto name = bareFileName (key);

                if (! name.has_value() || findEntry (library, library.getFolder().getChildFile (*name)) == nullptr)
                    return zunor::workflowError (command, savedGoneText);
            }
            else
            {
                return zunor::workflowError (command, identitiesText);
            }
        }

        // Leaving out "member" means assign; only an explicit false takes the presets out of the
        // category.
        const auto assign = member.isVoid() || static_cast<bool> (member);
        result = juce::Result::ok();

        // Ends at the first failure and reports that one. Assignments already made in this loop
        // are not undone here.
        for (const auto& key : keys)
            if (result = library.assignCategory (key, category, assign); result.failed())
                break;
    }

    return zunor::workflowResult (command, result);
}

juce::var Impl::changePresetFavourite (int workspace, const juce::var& payload)
{
    const auto command = juce::String ("preset.favourite");
    auto& library = presetLibrary (workspace);

    if (const auto refreshed = library.refresh(); refreshed.failed())
        return zunor::workflowResult (command, refreshed);

    const auto key = payload["key"].toString();
    // A missing value converts to false and so clears the mark.
    const auto value = static_cast<bool> (payload["value"]);

    if (key.startsWith ("factory:"))
        return zunor::workflowResult (command, library.setFactoryFavourite (key.substring (8), value));

    // Factory marks are stored by recipe id and user marks by file. A user key without a usable
    // name falls through to the same error as a key with no known prefix.
    if (key.startsWith ("user:"))
        if (const auto name = bareFileName (key))
            return zunor::workflowResult (command, library.setFavourite (library.getFolder().getChildFile (*name), value));

    return zunor::workflowError (command, presetKeyText);
}

// The workspace is fixed at 0 because presetCommand turns this command away for workspace 1.
juce::var Impl::initialisePreset()
{
    auto data = zunor::makeJsonObject();
    set (data, "workspace", 0);
    set (data, "name", "Init VCO zunor");
    return zunor::workflowResult ("preset.init", processor.initialiseZunor (&cancelFlag, &progress), data);
}
