#pragma once

#include "storage/PresetFileMetadata.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The user's folder of saved presets for one workspace: where it is, an index
// of the ".zunor" files directly inside it, the favourites and the
// organisation record (custom categories and factory favourites) beside them,
// and collision-free names for new presets. Every file it writes is a small
// JSON file guarded by an inter-process lock, since the standalone program and
// any number of plug-in instances may share the folder.
namespace zunor
{
// The inter-process lock of a library folder's favourites, organisation
// record and reservations is this prefix and the folder's path hash.
inline constexpr const char* presetLibraryLockPrefix = "ZunoriumPresets-";

// The organisation record (custom categories and factory favourites) in the
// library folder.
inline constexpr const char* organisationRecordFileName = ".zunor-organisation.json";

// The "Presets" folder of the application-data root.
juce::File defaultPresetFolder();

// The file name stem a preset saved under `name` gets: without a trailing
// ".zunor", control characters dropped, characters no file system takes in a
// name replaced by "_", at most 100 characters, no dots or blanks at either
// end, and "Untitled zunor" when nothing is left. Any thread.
juce::String sanitisePresetName (const juce::String& name);

// Not locked: one thread at a time. Readers take no lock and rely on whole-file
// replacement; writers re-read their file under the lock.
class PresetLibrary
{
public:
    // An empty folder means the folder remembered in `rootRecordFile`, else
    // the default folder (created when missing). Indexes before returning;
    // a damaged location stays readable through checkAvailable and refresh.
    PresetLibrary (const juce::File& folder, const juce::File& rootRecordFile, bool isShepard);

    // Makes another existing folder the library and remembers it.
    juce::Result setRoot (const juce::File& newFolder);
    juce::Result checkAvailable() const;

    const juce::File& getFolder() const noexcept { return folder; }
    const std::vector<PresetLibraryEntry>& getEntries() const noexcept { return entries; }
    bool isShepardLibrary() const noexcept { return isShepard; }

    // Rebuilds the index (at most 1,000 entries, in natural name order); the
    // entries are rebuilt even when the answer is a failure.
    juce::Result refresh();

    // Copies of the entries whose name contains the trimmed search ignoring
    // case (an empty search matches all), favourites only when asked.
    std::vector<PresetLibraryEntry> query (const juce::String& search, bool favouritesOnly) const;

    juce::Result setFavourite (const juce::File& file, bool favourite);

    // The cached organisation record's custom categories, the categories of
    // one preset key and the favourite flag of a factory preset.
    juce::StringArray categories() const;
    juce::StringArray categoriesFor (const juce::String& key) const;
    bool isFactoryFavourite (const juce::String& factoryId) const;

    // The organisation record as a checked record, or the default when there
    // is none; on failure `record` holds the default.
    juce::Result loadOrganisation (juce::var& record) const;

    // Changes of the organisation record, each one transaction: the record is
    // read afresh under the lock, changed by `step` and written only when the
    // step and the size limit pass; then it replaces the cache.
    juce::Result updateOrganisation (const std::function<juce::Result (juce::DynamicObject&)>& step);
    juce::Result createCategory (const juce::String& name);
    juce::Result renameCategory (const juce::String& oldName, const juce::String& newName);
    juce::Result removeCategory (const juce::String& name);
    juce::Result assignCategory (const juce::String& key, const juce::String& category, bool assign);
    juce::Result setFactoryFavourite (const juce::String& factoryId, bool favourite);

    // Creates a new empty ".zunor" file for a save to fill, under the lock, so
    // that two saves of one name get different files.
    juce::Result reservePresetFile (const juce::String& wantedName, juce::File& file);
    // Deletes a reservation that a save never filled; a saved preset stays.
    juce::Result removeEmptyReservation (const juce::File& file);
    bool isInsideLibrary (const juce::File& file) const;

private:
    juce::Result readFavourites (juce::StringArray& favourites) const;
    juce::Result writeFavourites (const juce::StringArray& favourites) const;
    juce::Result writeRootRecord (const juce::File& newFolder) const;

    juce::var organisation;
    bool isShepard;
    juce::File folder;
    juce::File rootRecordFile;
    std::vector<PresetLibraryEntry> entries;
    juce::String locationError;
};
} // namespace zunor
