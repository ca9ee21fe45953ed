#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

// Tags on presets and named collections of presets, factory and user alike,
// kept in ".zunor-production-organisation.json" in the library folder under a
// lock of its own, apart from the library's categories and favourites.
namespace zunor
{
// "factory:" and 1 to 80 of a-z, 0-9 and "-"; or "user:" and a file name of
// 7 to 180 characters ending in ".zunor" (any case), without a leading dot
// and without "/", "\" or ":".
bool isValidOrganisationKey (const juce::String& key);

// An array of at most `maximum` valid library names, no two equal ignoring
// case, each equal (with case) to one of `allowed` when that is given.
bool isValidNameList (const juce::var& value, int maximum, const juce::StringArray* allowed = nullptr);

// "user:" and the file's name.
juce::String userPresetKey (const juce::File& file);

// One library folder's tags and collections. The record in memory changes
// only through a successful update or reload. Not locked: one thread at a
// time; across processes and windows every change is re-read and written
// under the named lock.
class LibraryOrganisation
{
public:
    // Loads the file; a failure keeps the default record.
    explicit LibraryOrganisation (const juce::File& libraryFolder);

    // {"schema": 1, "collections": [], "entries": {}}.
    static juce::var defaultRecord();

    juce::Result reload();

    juce::StringArray tagsFor (const juce::String& key) const;
    juce::StringArray collectionsFor (const juce::String& key) const;
    juce::StringArray collections() const;

    // Every tag in use once, the first spelling met in entry order, sorted
    // ignoring case.
    juce::StringArray allTags() const;

    // A copy of the record with "root" and "tags" added after its members.
    juce::var toVar() const;

    // All or nothing across the keys.
    juce::Result bulkTag (const juce::StringArray& keys, const juce::StringArray& tags, bool add);
    juce::Result createCollection (const juce::String& name);
    juce::Result renameCollection (const juce::String& oldName, const juce::String& newName);
    juce::Result removeCollection (const juce::String& name);
    juce::Result bulkCollection (const juce::StringArray& keys, const juce::String& collection, bool add);

    // The file as a checked record, or the default when there is none.
    juce::Result load (juce::var& record) const;

    // One change under the lock: the record is read afresh, changed by `step`
    // and written only when the step and every limit pass.
    juce::Result update (const std::function<juce::Result (juce::DynamicObject&)>& step);

    // 1 to 1,200 organisation keys whose user presets exist in the folder.
    juce::Result validatePresetKeys (const juce::StringArray& keys) const;

    const juce::File& getFolder() const noexcept { return folder; }

    // What a duplicate scan found; owned by the caller.
    struct DuplicateReport
    {
        // The files of one content, two or more.
        struct Group
        {
            juce::String digest; // SHA-256, 64 lower-case hexadecimal digits
            juce::int64 bytesPerFile = 0;
            juce::StringArray keys; // "user:" + file name, in the order the files were given
        };

        std::vector<Group> groups; // in ascending order of digest
        int checkedFiles = 0;
        juce::int64 checkedBytes = 0;
        bool cancelled = false;

        // {"groups", "checkedFiles", "checkedBytes", "cancelled",
        // "comparison": "exactBytes", "filesRemoved": 0}.
        juce::var toVar() const;
    };

    // Groups the given presets of this folder (at most 1,000) whose bytes are
    // identical, reading each once. Read-only: no file is changed, and the
    // scan stops when a file changes while it is read. `cancel` (may be
    // null) is read before and after each file and on every read; `progress`
    // (may be empty) runs on this thread from 0 to 1. On failure the report
    // has no groups and its counters show how far the scan came.
    juce::Result findDuplicates (const std::vector<juce::File>& files, DuplicateReport& report,
                                 const std::atomic<bool>* cancel, std::function<void (float)> progress) const;

private:
    juce::StringArray entryList (const juce::String& key, const char* list) const;

    juce::File folder;
    juce::var organisation;
};
} // namespace zunor
