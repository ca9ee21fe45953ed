/*
 * Keeps tags and collections as one JSON record, held in memory and stored in a file in the
 * library folder. Lookups such as tagsFor and toVar read the record in memory and do not touch the
 * disk. Each change hands a lambda to update, which takes the folder's lock, loads the file again,
 * lets the lambda edit that fresh copy, checks the limits, replaces the file and only then adopts
 * the copy. What load reads from a file has to pass checkRecord first, so the lambdas can rely on
 * the shapes tested there. Names are checked before the lock is taken, preset keys and existing
 * collections under it.
 */
#include "storage/LibraryOrganisation.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "storage/FactoryRecipeFiles.h"
#include "storage/LibraryFiles.h"

namespace zunor
{
namespace
{
constexpr const char* fileName = ".zunor-production-organisation.json";
constexpr const char* lockPrefix = "ZunoriumProductionLibrary-";

// Shared by load and update, so a change that outgrows the limit is refused before the file is
// replaced.
constexpr juce::int64 largestFileBytes = 1048576;
constexpr int mostCollections = 128;
constexpr int mostTags = 64;
// Entries whose lists have become empty count too, since none of the changes below deletes an
// entry.
constexpr int mostEntries = 1200;
constexpr int mostKeys = 1200;

const char* const unavailable = "The preset library is unavailable. Reconnect its drive or choose its folder.";
const char* const unreadable = "Library organisation is unreadable or exceeds its size limit.";
const char* const nestedTooDeeply = "Library organisation is nested too deeply.";
const char* const damaged = "Library organisation is damaged or uses an unsupported version.";
const char* const tooManyEntries = "Library organisation contains too many entries.";
const char* const invalidAssignment = "Library organisation contains an invalid tag or collection assignment.";
const char* const busy = "Library organisation is busy in another window. Try again.";
const char* const entryLimit = "Library organisation has reached its entry limit.";
const char* const linkedFile = "Library organisation must be a regular file.";
const char* const sizeLimit = "Library organisation has reached its metadata size limit.";
const char* const notSaved = "Could not save library organisation; previous metadata retained.";
const char* const wrongKeyCount = "Select between 1 and 1,200 preset keys.";
const char* const notActualKeys = "Select actual factory or user preset keys.";
const char* const unavailablePreset = "A selected user preset is unavailable; no assignments were changed.";
const char* const wrongTagCount = "Choose between 1 and 64 tags.";
const char* const badTagName = "Use tag names of 1 to 64 characters without control characters.";
const char* const tooManyTags = "A selected preset would exceed 64 tags; no assignments were changed.";
const char* const badCollectionName = "Use a collection name of 1 to 64 characters.";
const char* const collectionExists = "A collection with that name already exists.";
const char* const fullOfCollections = "This library already contains 128 collections.";
const char* const noSuchCollection = "Choose an existing collection.";

juce::var newList() { return juce::Array<juce::var>(); }

// Takes its argument by value, so the caller's list keeps its order.
juce::StringArray sortedIgnoringCase (juce::StringArray names)
{
    names.sort (true);
    return names;
}

// The type is tested before the value because a juce::var converts freely: the text "1", the flag
// true and the double 1.0 would all turn into 1, and all are refused.
bool holdsSchemaOne (const juce::var& document)
{
    const auto schema = document.getProperty ("schema", {});
    return (schema.isInt() || schema.isInt64()) && static_cast<juce::int64> (schema) == 1;
}

// Checks from the outside in: schema and collection names first, then the number of entries, then
// each entry. The order matters, as the assignments can only be judged against a collection list
// that has itself passed.
juce::Result checkRecord (const juce::var& document)
{
    if (! document.isObject() || ! holdsSchemaOne (document)
        || ! isValidNameList (document.getProperty ("collections", {}), mostCollections))
        return juce::Result::fail (damaged);

    auto* entries = document.getProperty ("entries", {}).getDynamicObject();

    if (entries == nullptr || entries->getProperties().size() > mostEntries)
        return juce::Result::fail (tooManyEntries);

    // Handed to isValidNameList as the allowed names, so an entry cannot point to a collection
    // that the record does not list.
    const auto collections = stringArrayFromVar (document.getProperty ("collections", {}));

    for (const auto& entry : entries->getProperties())
    {
        // Both lists must be present, even if empty: a missing one arrives as a void var, which is
        // no array and fails. Code that creates an entry therefore has to write "tags" and
        // "collections" alike.
        if (! isValidOrganisationKey (entry.name.toString()) || ! entry.value.isObject()
            || ! isValidNameList (entry.value.getProperty ("tags", {}), mostTags)
            || ! isValidNameList (entry.value.getProperty ("collections", {}), mostCollections, &collections))
            return juce::Result::fail (invalidAssignment);
    }

    return juce::Result::ok();
}

// The key's entry in the record, or a new one holding `otherList` empty.
juce::var entryFor (juce::DynamicObject& entries, const juce::String& key, const char* otherList)
{
    // An existing entry comes back as the same reference-counted object, so edits to it reach the
    // record at once. A new one belongs to nothing until the caller stores it under the key, and
    // it still lacks the list the caller is about to set.
    auto entry = entries.getProperty (key);

    if (entry.isObject())
        return entry;

    auto* made = new juce::DynamicObject();
    made->setProperty (otherList, newList());
    return made;
}
} // namespace

// The search for a colon starts at character 5, behind the prefix's own: "user:a:b.zunor" is
// refused because of the colon after "a".
bool isValidOrganisationKey (const juce::String& key)
{
    // The library's rule, stricter by ":", which no Windows file name holds.
    return isValidPresetKey (key) && ! (key.startsWith ("user:") && key.substring (5).containsChar (':'));
}

bool isValidNameList (const juce::var& value, int maximum, const juce::StringArray* allowed)
{
    // A missing property has no array and fails here, while an empty array passes. Testing the
    // size first also bounds the pairwise comparison below.
    const auto* elements = value.getArray();

    if (elements == nullptr || elements->size() > maximum)
        return false;

    juce::StringArray seen;

    for (const auto& element : *elements)
    {
        if (! element.isString())
            return false;

        const auto name = element.toString();

        // Duplicates are found ignoring case but allowed names are matched with it: ["Bass",
        // "bass"] fails as a repeat, and "bass" fails when only "Bass" is allowed.
        if (! isValidLibraryName (name) || seen.contains (name, true) || (allowed != nullptr && ! allowed->contains (name)))
            return false;

        seen.add (name);
    }

    return true;
}

// The folder is dropped, so a key has meaning only together with its library folder; files of the
// same name in two folders get the same key. validatePresetKeys goes the other way by cutting off
// the five characters of the prefix.
juce::String userPresetKey (const juce::File& file)
{
    return "user:" + file.getFileName();
}

LibraryOrganisation::LibraryOrganisation (const juce::File& libraryFolder)
    : folder (libraryFolder), organisation (defaultRecord())
{
    // The result is not kept here; a caller who needs the reason for a failure calls reload
    // itself.
    reload();
}

// Builds new objects on every call. A juce::var shares its DynamicObject when copied, so one
// common default would carry the edits of one record into the next.
juce::var LibraryOrganisation::defaultRecord()
{
    auto* record = new juce::DynamicObject();
    record->setProperty ("schema", 1);
    record->setProperty ("collections", newList());
    record->setProperty ("entries", juce::var (new juce::DynamicObject()));
    return record;
}

juce::Result LibraryOrganisation::reload()
{
    // Loaded into a local because load may already have put the default record there when it
    // fails; loading straight into the member would lose the tags in memory.
    juce::var record;
    const auto result = load (record);

    if (result.wasOk())
        organisation = record;

    return result;
}

juce::Result LibraryOrganisation::load (juce::var& record) const
{
    // Has to come before the test for an absent file, or a disconnected drive would pass for a
    // library without any tags.
    if (folder == juce::File() || folder.isSymbolicLink() || ! isReadableFolder (folder))
        return juce::Result::fail (unavailable);

    // The output holds the default until the very end, so after a failure it contains no part of
    // the file and only the result tells the two cases apart.
    record = defaultRecord();
    const auto file = folder.getChildFile (fileName);

    // exists() follows links and is false for one whose target is gone. The second test sends such
    // a link on to the read instead of treating it as no file.
    if (! file.exists() && ! file.isSymbolicLink())
        return juce::Result::ok();

    juce::MemoryBlock bytes;

    if (readUnlinkedFile (file, 1, largestFileBytes, bytes) != FactoryFileRead::ok)
        return juce::Result::fail (unreadable);

    juce::String text;

    if (! textOfUtf8Bytes (static_cast<const char*> (bytes.getData()), bytes.getSize(), text))
        return juce::Result::fail (damaged);

    // Runs ahead of the parser. Text without characters skips this test and is left to the parse
    // and checkRecord.
    if (text.isNotEmpty() && ! isWellFormedJsonText (text))
        return juce::Result::fail (nestedTooDeeply);

    juce::var document;

    if (readJsonText (text, document).failed())
        return juce::Result::fail (damaged);

    if (const auto checked = checkRecord (document); checked.failed())
        return checked;

    record = document;
    return juce::Result::ok();
}

juce::Result LibraryOrganisation::update (const std::function<juce::Result (juce::DynamicObject&)>& step)
{
    // Kept in a local until the function returns, so reading, changing and writing happen under
    // one hold and a change saved by another window in between is not overwritten.
    const auto lock = lockLibraryFolder (lockPrefix, folder);

    if (lock == nullptr)
        return juce::Result::fail (busy);

    juce::var record;

    // Starts from the file, not from the record in memory, which may be older than another
    // window's last save. A failed load ends the update, so a file that could not be read is not
    // replaced by an edit.
    if (const auto loaded = load (record); loaded.failed())
        return loaded;

    // The step edits the local record only. If it fails halfway, its partial edits vanish with
    // that local, which is what makes the bulk changes all or nothing.
    if (const auto changed = step (*record.getDynamicObject()); changed.failed())
        return changed;

    // Counted again because a step can add entries: 1,000 existing ones and 300 new keys make
    // 1,300, and nothing is saved.
    auto* entries = record.getProperty ("entries", {}).getDynamicObject();

    if (entries == nullptr || entries->getProperties().size() > mostEntries)
        return juce::Result::fail (entryLimit);

    const auto file = folder.getChildFile (fileName);

    if (file.isSymbolicLink())
        return juce::Result::fail (linkedFile);

    const auto text = writeJsonLine (record);

    // Measured in UTF-8 bytes, as the file is, not in characters: an "é" counts as two.
    if (static_cast<juce::int64> (text.getNumBytesAsUTF8()) > largestFileBytes)
        return juce::Result::fail (sizeLimit);

    if (! replaceFileWithText (file, text))
        return juce::Result::fail (notSaved);

    // Memory follows the disk. Adopting the record before the file is replaced would show changes
    // that a failed save never kept.
    organisation = record;
    return juce::Result::ok();
}

juce::Result LibraryOrganisation::validatePresetKeys (const juce::StringArray& keys) const
{
    if (keys.isEmpty() || keys.size() > mostKeys)
        return juce::Result::fail (wrongKeyCount);

    // All keys are checked for form before the first file is looked up. The second loop turns the
    // key's tail into a path, and only a checked key is known to hold no "/" or "\" that would
    // lead out of the folder. Factory keys are judged by form alone.
    for (const auto& key : keys)
        if (! isValidOrganisationKey (key))
            return juce::Result::fail (notActualKeys);

    for (const auto& key : keys)
        if (key.startsWith ("user:") && ! isUnlinkedRegularFile (folder.getChildFile (key.substring (5))))
            return juce::Result::fail (unavailablePreset);

    return juce::Result::ok();
}

juce::StringArray LibraryOrganisation::entryList (const juce::String& key, const char* list) const
{
    // getProperty on a void var gives its default, so an unknown key or list needs no test of its
    // own. The key becomes a juce::Identifier, which must not be empty.
    return stringArrayFromVar (organisation.getProperty ("entries", {}).getProperty (key, {}).getProperty (list, {}));
}

juce::StringArray LibraryOrganisation::tagsFor (const juce::String& key) const
{
    return entryList (key, "tags");
}

juce::StringArray LibraryOrganisation::collectionsFor (const juce::String& key) const
{
    return entryList (key, "collections");
}

juce::StringArray LibraryOrganisation::collections() const
{
    return stringArrayFromVar (organisation.getProperty ("collections", {}));
}

juce::StringArray LibraryOrganisation::allTags() const
{
    // Gathered anew on each call; a tag has no life of its own and disappears from the result once
    // its last preset loses it.
    juce::StringArray tags;

    if (auto* entries = organisation.getProperty ("entries", {}).getDynamicObject())
        for (const auto& entry : entries->getProperties())
            for (const auto& tag : stringArrayFromVar (entry.value.getProperty ("tags", {})))
                if (! tags.contains (tag, true))
                    tags.add (tag);

    return sortedIgnoringCase (tags);
}

juce::var LibraryOrganisation::toVar() const
{
    // A deep copy. Setting "root" and "tags" on a plain copy of the var would add them to the
    // record in memory, as both would share one object.
    auto copy = organisation.clone();

    if (auto* members = copy.getDynamicObject())
    {
        members->setProperty ("root", folder.getFullPathName());
        members->setProperty ("tags", varFromStringArray (allTags()));
    }

    return copy;
}

juce::Result LibraryOrganisation::bulkTag (const juce::StringArray& keys, const juce::StringArray& tags, bool add)
{
    if (tags.isEmpty() || tags.size() > mostTags)
        return juce::Result::fail (wrongTagCount);

    juce::StringArray wanted;

    for (const auto& given : tags)
    {
        juce::String tag;

        if (! trimmedLibraryName (given, tag))
            return juce::Result::fail (badTagName);

        // Compared after trimming and ignoring case, so "Bass" and "bass" become one tag in the
        // spelling given first. The limit of 64 above counts the list before this folding.
        if (! wanted.contains (tag, true))
            wanted.add (tag);
    }

    return update ([&] (juce::DynamicObject& record)
    {
        if (const auto valid = validatePresetKeys (keys); valid.failed())
            return valid;

        auto& entries = objectMember (record, "entries");

        for (const auto& key : keys)
        {
            // A key given twice does no harm: the second round finds the entry stored by the
            // first. Removing tags from a preset without an entry still creates one, with both
            // lists empty.
            auto entry = entryFor (entries, key, "collections");
            auto entryTags = stringArrayFromVar (entry.getProperty ("tags", {}));

            for (const auto& tag : wanted)
            {
                // Matches ignoring case both ways: adding "bass" to a preset tagged "Bass" keeps
                // "Bass", and removing "bass" takes "Bass" away.
                if (! add)
                    entryTags.removeString (tag, true);
                else if (! entryTags.contains (tag, true))
                    entryTags.add (tag);
            }

            // Tested after merging, so tags already present are not counted twice: 60 tags and 5
            // new ones make 65 and fail. Keys handled earlier in the loop are undone because
            // update drops the record.
            if (entryTags.size() > mostTags)
                return juce::Result::fail (tooManyTags);

            entry.getDynamicObject()->setProperty ("tags", varFromStringArray (sortedIgnoringCase (entryTags)));
            entries.setProperty (key, entry);
        }

        return juce::Result::ok();
    });
}

juce::Result LibraryOrganisation::createCollection (const juce::String& name)
{
    juce::String collection;

    if (! trimmedLibraryName (name, collection))
        return juce::Result::fail (badCollectionName);

    return update ([&] (juce::DynamicObject& record)
    {
        auto names = stringArrayFromVar (record.getProperty ("collections"));

        // Comes before the count, so a repeated name is reported as such even when the library is
        // full.
        if (names.contains (collection, true))
            return juce::Result::fail (collectionExists);

        if (names.size() >= mostCollections)
            return juce::Result::fail (fullOfCollections);

        names.add (collection);
        record.setProperty ("collections", varFromStringArray (sortedIgnoringCase (names)));
        return juce::Result::ok();
    });
}

juce::Result LibraryOrganisation::renameCollection (const juce::String& oldName, const juce::String& newName)
{
    juce::String renamed;

    if (! trimmedLibraryName (newName, renamed))
        return juce::Result::fail (badCollectionName);

    return update ([&] (juce::DynamicObject& record)
    {
        auto names = stringArrayFromVar (record.getProperty ("collections"));

        // The old name is matched exactly, case included and without trimming.
        if (! names.contains (oldName))
            return juce::Result::fail (noSuchCollection);

        // Taken out before the clash test, which ignores case; otherwise renaming "bass" to "Bass"
        // would collide with itself.
        names.removeString (oldName);

        if (names.contains (renamed, true))
            return juce::Result::fail (collectionExists);

        names.add (renamed);
        record.setProperty ("collections", varFromStringArray (sortedIgnoringCase (names)));

        // The assignments must follow the new name, or checkRecord would refuse the file at the
        // next load. Only the objects inside the entries are changed, not the set being iterated,
        // so the loop stays valid.
        for (const auto& entry : objectMember (record, "entries").getProperties())
        {
            auto members = stringArrayFromVar (entry.value.getProperty ("collections", {}));

            if (! members.contains (oldName))
                continue;

            members.removeString (oldName);
            // Cannot create a duplicate: the new name was just shown to match no other collection,
            // and an entry lists only existing ones.
            members.add (renamed);

            if (auto* object = entry.value.getDynamicObject())
                object->setProperty ("collections", varFromStringArray (sortedIgnoringCase (members)));
        }

        return juce::Result::ok();
    });
}

juce::Result LibraryOrganisation::removeCollection (const juce::String& name)
{
    return update ([&] (juce::DynamicObject& record)
    {
        auto names = stringArrayFromVar (record.getProperty ("collections"));

        if (! names.contains (name))
            return juce::Result::fail (noSuchCollection);

        names.removeString (name);
        // Needs no new sort, since removing a name leaves the others in order.
        record.setProperty ("collections", varFromStringArray (names));

        for (const auto& entry : objectMember (record, "entries").getProperties())
        {
            auto members = stringArrayFromVar (entry.value.getProperty ("collections", {}));
            // Every entry has to let go of the name, as one leftover assignment would make the
            // whole record fail its check. An entry left without collections stays in place.
            members.removeString (name);

            if (auto* object = entry.value.getDynamicObject())
                object->setProperty ("collections", varFromStringArray (members));
        }

        return juce::Result::ok();
    });
}

juce::Result LibraryOrganisation::bulkCollection (const juce::StringArray& keys, const juce::String& collection, bool add)
{
    return update ([&] (juce::DynamicObject& record)
    {
        if (const auto valid = validatePresetKeys (keys); valid.failed())
            return valid;

        if (! stringArrayFromVar (record.getProperty ("collections")).contains (collection))
            return juce::Result::fail (noSuchCollection);

        auto& entries = objectMember (record, "entries");

        for (const auto& key : keys)
        {
            auto entry = entryFor (entries, key, "tags");
            auto members = stringArrayFromVar (entry.getProperty ("collections", {}));

            // Compares with case, unlike tags, because an assignment must equal the collection's
            // name exactly. The list needs no limit of its own: it can only hold existing
            // collections, at most 128.
            if (! add)
                members.removeString (collection);
            else if (! members.contains (collection))
                members.add (collection);

            entry.getDynamicObject()->setProperty ("collections", varFromStringArray (sortedIgnoringCase (members)));
            entries.setProperty (key, entry);
        }

        return juce::Result::ok();
    });
}
} // namespace zunor
