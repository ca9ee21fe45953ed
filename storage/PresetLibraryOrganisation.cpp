/*
 * Edits the organisation record kept in the library folder; each edit loads the whole record,
 * changes it and writes it back. The public methods check their arguments, then hand
 * updateOrganisation a step: a lambda that changes the loaded record or returns a failure.
 * updateOrganisation takes care of the lock, the load, the size limit, the write and the in-memory
 * copy, so a step deals only with the record's contents. Category names live in two places, the
 * record's own list and the list inside each preset's entry, so renaming or removing one has to
 * change both.
 */
#include "storage/PresetLibrary.h"

#include "storage/LibraryFiles.h"

// The write side of the organisation record: custom categories, the
// categories of each preset and the favourite flags of factory presets.
namespace zunor
{
namespace
{
constexpr juce::int64 largestRecordBytes = 262144;
constexpr int mostCategories = 128;
constexpr int mostEntries = 1200;

const char* const busy = "The library is busy in another window. Try again.";
const char* const sizeLimit = "Library organisation has reached its size limit.";
const char* const badName = "Use a category name of 1 to 64 characters.";
const char* const nameTaken = "A category with that name already exists.";
const char* const fullOfCategories = "This library already contains 128 custom categories.";
const char* const noSuchCategory = "Choose an existing custom category.";
const char* const notAPreset = "Choose a valid preset.";
const char* const notASavedPreset = "Choose a valid saved preset in this library.";
const char* const notAFactoryPreset = "Choose a valid factory preset.";
const char* const organisationFull = "Library organisation is full.";

juce::StringArray categoriesOf (const juce::DynamicObject& record)
{
    return stringArrayFromVar (record.getProperty ("categories"));
}

// Takes the names by value, so the sort, which ignores case, leaves the caller's list in its old
// order.
void storeSortedCategories (juce::DynamicObject& record, juce::StringArray names)
{
    names.sort (true);
    record.setProperty ("categories", varFromStringArray (names));
}

// The key's entry, or a new one starting with `first` when there is room.
juce::Result entryFor (juce::DynamicObject& entries, const juce::String& key, const char* first, const juce::var& value,
                       juce::var& entry)
{
    // An entry that exists comes back as another reference to the same counted object, so the
    // caller's changes reach the record directly. A new one is not part of `entries` until the
    // caller stores it under the key.
    entry = entries.getProperty (key);

    if (entry.isObject())
        return juce::Result::ok();

    // The limit stops new keys only: with 1200 entries stored, those 1200 can still be changed.
    if (entries.getProperties().size() >= mostEntries)
        return juce::Result::fail (organisationFull);

    auto* made = new juce::DynamicObject();
    made->setProperty (first, value);
    entry = made;
    return juce::Result::ok();
}
} // namespace

// Runs `step` once, before returning and with the lock held, so the lambdas may capture their
// caller's locals by reference.
juce::Result PresetLibrary::updateOrganisation (const std::function<juce::Result (juce::DynamicObject&)>& step)
{
    if (const auto available = checkAvailable(); available.failed())
        return available;

    // Held until the method returns, so load, change and write act as one. Without it, an edit
    // made by another window between the load and the write would be lost.
    const auto lock = lockLibraryFolder (presetLibraryLockPrefix, folder);

    if (lock == nullptr)
        return juce::Result::fail (busy);

    juce::var record;

    if (const auto loaded = loadOrganisation (record); loaded.failed())
        return loaded;

    // A failing step returns before the write, so it may stop at any point without the file being
    // touched.
    if (const auto changed = step (*record.getDynamicObject()); changed.failed())
        return changed;

    // Counted in UTF-8 bytes, not characters, since a name may hold characters of several bytes. A
    // record of exactly 262144 bytes still passes.
    if (static_cast<juce::int64> (juce::JSON::toString (record, false, 15).getNumBytesAsUTF8()) > largestRecordBytes)
        return juce::Result::fail (sizeLimit);

    if (const auto written = writeLibraryFile (folder.getChildFile (organisationRecordFileName), record); written.failed())
        return written;

    // Replaced only after the file is written, so a failed write leaves this member pointing at
    // the earlier record.
    organisation = record;
    return juce::Result::ok();
}

juce::Result PresetLibrary::createCategory (const juce::String& name)
{
    juce::String category;

    if (! trimmedLibraryName (name, category))
        return juce::Result::fail (badName);

    return updateOrganisation ([&] (juce::DynamicObject& record)
    {
        auto names = categoriesOf (record);

        // Case is ignored: "pads" is refused when "Pads" exists. This comes before the count, so a
        // duplicate in a full list is reported as a duplicate.
        if (names.contains (category, true))
            return juce::Result::fail (nameTaken);

        if (names.size() >= mostCategories)
            return juce::Result::fail (fullOfCategories);

        names.add (category);
        storeSortedCategories (record, names);
        return juce::Result::ok();
    });
}

juce::Result PresetLibrary::renameCategory (const juce::String& oldName, const juce::String& newName)
{
    juce::String renamed;

    if (! trimmedLibraryName (newName, renamed))
        return juce::Result::fail (badName);

    return updateOrganisation ([&] (juce::DynamicObject& record)
    {
        auto names = categoriesOf (record);

        if (! names.contains (oldName))
            return juce::Result::fail (noSuchCategory);

        // Taken out before the clash test, which ignores case; otherwise changing "pads" to "Pads"
        // would clash with itself.
        names.removeString (oldName);

        if (names.contains (renamed, true))
            return juce::Result::fail (nameTaken);

        names.add (renamed);
        storeSortedCategories (record, names);

        // A renamed category moves to the end of each preset's own list.
        for (const auto& entry : objectMember (record, "entries").getProperties())
        {
            auto assigned = stringArrayFromVar (entry.value.getProperty ("categories", {}));

            if (! assigned.contains (oldName))
                continue;

            assigned.removeString (oldName);
            assigned.add (renamed);

            // Changes the object that the entry refers to, not the set being walked, so the loop
            // stays valid.
            if (auto* object = entry.value.getDynamicObject())
                object->setProperty ("categories", varFromStringArray (assigned));
        }

        return juce::Result::ok();
    });
}

juce::Result PresetLibrary::removeCategory (const juce::String& name)
{
    return updateOrganisation ([&] (juce::DynamicObject& record)
    {
        auto names = categoriesOf (record);

        if (! names.contains (name))
            return juce::Result::fail (noSuchCategory);

        // Taking a name out cannot disturb the order of the rest, so the list is stored without
        // another sort.
        names.removeString (name);
        record.setProperty ("categories", varFromStringArray (names));

        for (const auto& entry : objectMember (record, "entries").getProperties())
        {
            // Entries lose the name but stay in the record, even when their list becomes empty,
            // because they also carry the favourite flag.
            auto assigned = stringArrayFromVar (entry.value.getProperty ("categories", {}));
            assigned.removeString (name);

            if (auto* object = entry.value.getDynamicObject())
                object->setProperty ("categories", varFromStringArray (assigned));
        }

        return juce::Result::ok();
    });
}

juce::Result PresetLibrary::assignCategory (const juce::String& key, const juce::String& category, bool assign)
{
    if (! isValidPresetKey (key))
        return juce::Result::fail (notAPreset);

    // For a saved preset the rest of the key names its file: "user:Pad" loses its five-character
    // prefix and "Pad" is looked up in the folder. Any text returned by the header check counts as
    // a refusal. Factory keys skip this step.
    if (key.startsWith ("user:") && checkPresetFileHeader (folder.getChildFile (key.substring (5))).isNotEmpty())
        return juce::Result::fail (notASavedPreset);

    return updateOrganisation ([&] (juce::DynamicObject& record)
    {
        if (! categoriesOf (record).contains (category))
            return juce::Result::fail (noSuchCategory);

        auto& keyed = objectMember (record, "entries");
        juce::var entry;

        if (const auto found = entryFor (keyed, key, "favourite", false, entry); found.failed())
            return found;

        auto assigned = stringArrayFromVar (entry.getProperty ("categories", {}));

        // Both directions can be repeated: a category already assigned is not added twice, and
        // removing one that is not there changes nothing.
        if (! assign)
            assigned.removeString (category);
        else if (! assigned.contains (category))
            assigned.add (category);

        entry.getDynamicObject()->setProperty ("categories", varFromStringArray (assigned));
        // Needed for an entry just made by entryFor, which is not yet in the record; for an
        // existing one it stores the same object again.
        keyed.setProperty (key, entry);
        return juce::Result::ok();
    });
}

juce::Result PresetLibrary::setFactoryFavourite (const juce::String& factoryId, bool favourite)
{
    const auto key = "factory:" + factoryId;

    if (! isValidPresetKey (key))
        return juce::Result::fail (notAFactoryPreset);

    return updateOrganisation ([&] (juce::DynamicObject& record)
    {
        auto& keyed = objectMember (record, "entries");
        juce::var entry;

        // A new entry starts with an empty category list, so it holds both properties whichever
        // method made it.
        if (const auto found = entryFor (keyed, key, "categories", juce::Array<juce::var>(), entry); found.failed())
            return found;

        entry.getDynamicObject()->setProperty ("favourite", favourite);
        keyed.setProperty (key, entry);
        return juce::Result::ok();
    });
}
} // namespace zunor
