/*
 * Keeps an in-memory index of one preset folder in step with the disk. Construction or a change of
 * folder settles the location and then runs refresh, which loads the organisation record and
 * favourites, walks the folder, checks each header, reads the metadata and sorts. Queries answer
 * from that cached index, so files added later appear only after another refresh. Changing
 * favourites, reserving a file and removing a reservation take the same inter-process lock and
 * look at the disk again while holding it. A location error blocks refreshing, favourites and
 * reservations until another folder is chosen.
 */
#include "storage/PresetLibrary.h"

#include "storage/ApplicationFolders.h"
#include "storage/FactoryRecipeFiles.h"
#include "storage/LibraryFiles.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zunor
{
namespace
{
// Counted in characters and applied to the stem alone; a number such as " (2)" and the extension
// are added afterwards.
constexpr int longestPresetName = 100;
// Shared by the index and by reservations, so a folder that reservations have filled can still be
// indexed whole.
constexpr int mostEntries = 1000;
constexpr int mostFavourites = 1000;
constexpr int mostCategories = 128;
constexpr int mostOrganisationEntries = 1200;
constexpr int mostNameCandidates = 10000;

constexpr const char* favouritesFileName = ".zunor-favourites.json";
constexpr const char* presetExtension = ".zunor";
constexpr const char* untitledName = "Untitled zunor";
constexpr const char* nameBreakers = "/\\:*?<>|\"";

const char* const damagedLocation = "The saved library location is damaged. Choose the library folder again.";
const char* const unavailableFolder = "The preset library folder is unavailable. Reconnect its drive or choose a folder.";
const char* const unusableRoot = "Choose an existing, readable library folder. An unavailable drive will not be replaced.";
const char* const truncatedIndex = "Showing the first 1,000 presets. Choose a smaller folder to see the rest.";
// Follows the number of files, hence the leading blank.
const char* const unsafeFiles = " preset file(s) could not be indexed safely. See their error details.";
const char* const damagedFavourites = "The favourites list is damaged or exceeds the library limit.";
const char* const invalidFavourite = "The favourites list contains an invalid preset name.";
const char* const notAPresetHere = "Choose a valid preset in the current library.";
const char* const busy = "The library is busy in another app window. Try again.";
const char* const tooManyFavourites = "The library supports up to 1,000 favourites.";
const char* const damagedOrganisation = "Library organisation is damaged or exceeds its limit.";
const char* const damagedCategories = "Library categories are damaged.";
const char* const invalidEntry = "Library organisation contains an invalid entry.";
const char* const invalidAssignment = "A preset has an invalid category assignment.";
const char* const notWritable = "The library folder is not writable.";
const char* const folderFull = "This folder already contains 1,000 presets. Choose another library folder before saving.";
const char* const nameTaken = "Too many presets already use this name. Choose another name.";
const char* const outsideLibrary = "This file is outside the current preset library.";
const char* const savedPreset = "A saved preset cannot be removed as an empty reservation.";
const char* const notRemoved = "The empty preset reservation could not be removed.";

// The extension matches in any case, so "Pad.ZUNOR" counts. A leading dot hides a file, including
// one named just ".zunor".
bool isVisiblePresetName (const juce::String& name)
{
    return name.endsWithIgnoreCase (presetExtension) && ! name.startsWithChar ('.');
}

// The folder's files in the order the walk yields them, links followed.
template <typename Visit>
void walkPresetFiles (const juce::File& folder, Visit&& visit)
{
    // Subfolders are not entered. The visitor returns false to end the walk early, and it sees
    // visible preset names only.
    for (const auto& found : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isVisiblePresetName (found.getFile().getFileName()) && ! visit (found.getFile()))
            return;
}

// Has the shape checkOrganisation demands, with "entries" as an object keyed by preset and not an
// array. The returned var takes ownership of the new object.
juce::var defaultOrganisation()
{
    auto* record = new juce::DynamicObject();
    record->setProperty ("schema", 1);
    record->setProperty ("categories", juce::Array<juce::var>());
    record->setProperty ("entries", juce::var (new juce::DynamicObject()));
    return record;
}

// Accepts or refuses the record as a whole: one bad category or entry fails it all. A document
// that is not an object yields void properties and so fails the first test.
juce::Result checkOrganisation (const juce::var& document)
{
    const auto* categoryList = document.getProperty ("categories", {}).getArray();
    auto* entries = document.getProperty ("entries", {}).getDynamicObject();

    if (categoryList == nullptr || categoryList->size() > mostCategories || entries == nullptr
        || entries->getProperties().size() > mostOrganisationEntries)
        return juce::Result::fail (damagedOrganisation);

    juce::StringArray known;

    for (const auto& category : *categoryList)
    {
        // Names must differ by more than case: after "Bass", a second category "bass" fails the
        // record.
        if (! category.isString() || ! isValidLibraryName (category.toString()) || known.contains (category.toString(), true))
            return juce::Result::fail (damagedCategories);

        known.add (category.toString());
    }

    for (const auto& entry : entries->getProperties())
    {
        const auto* assigned = entry.value.getProperty ("categories", {}).getArray();

        // The favourite flag has to be present, since a missing one reads as void, which is not a
        // bool.
        if (! isValidPresetKey (entry.name.toString()) || ! entry.value.isObject()
            || ! entry.value.getProperty ("favourite", {}).isBool() || assigned == nullptr
            || assigned->size() > mostCategories)
            return juce::Result::fail (invalidEntry);

        juce::StringArray seen;

        for (const auto& category : *assigned)
        {
            // Unlike the list above, this match is case-sensitive: with the category "Bass", an
            // assignment to "bass" is refused.
            if (! category.isString() || ! known.contains (category.toString()) || seen.contains (category.toString()))
                return juce::Result::fail (invalidAssignment);

            seen.add (category.toString());
        }
    }

    return juce::Result::ok();
}

// Created only when nothing, not even a link, has the name.
juce::Result createEmptyFile (const juce::File& file, bool& taken)
{
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot both create the file.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                    0644);

    if (descriptor < 0)
    {
        // Tells a name collision, which the caller answers with the next number, from other
        // failures. errno is read first, before another call can change it.
        taken = errno == EEXIST;
        return juce::Result::fail (juce::String (std::strerror (errno)));
    }

    ::close (descriptor);
    return juce::Result::ok();
}

// Natural order ignoring case puts "Pad 2" before "Pad 10". Equal display names fall back to the
// bytes of the file name, so the result does not depend on the order of the walk.
bool comesBefore (const PresetLibraryEntry& a, const PresetLibraryEntry& b)
{
    if (const auto order = a.name.compareNatural (b.name, false); order != 0)
        return order < 0;

    return std::strcmp (a.file.getFileName().toRawUTF8(), b.file.getFileName().toRawUTF8()) < 0;
}
} // namespace

juce::File defaultPresetFolder()
{
    return applicationDataFolder().getChildFile ("Presets");
}

// Traced example: "..Lead: 1/2. .zunor" loses its extension, becomes "..Lead_ 1_2. " in the loop
// and ends as "Lead_ 1_2".
juce::String sanitisePresetName (const juce::String& name)
{
    auto text = name.trim();

    if (text.endsWithIgnoreCase (presetExtension))
        text = text.dropLastCharacters (6);

    juce::String kept;

    for (const auto character : text)
    {
        if (character < 32 || character == 127)
            continue;

        kept << (juce::CharPointer_ASCII (nameBreakers).indexOf (character) >= 0 ? juce::juce_wchar ('_') : character);
    }

    // The cut comes before the dots and blanks are trimmed, because cutting at 100 can expose a
    // new one at the end. Trimming the start also keeps the saved file from being hidden from the
    // index.
    kept = kept.trim().substring (0, longestPresetName).trimCharactersAtStart (". ").trimCharactersAtEnd (". ");
    return kept.isEmpty() ? juce::String (untitledName) : kept;
}

PresetLibrary::PresetLibrary (const juce::File& givenFolder, const juce::File& rootRecord, bool shepard)
    : organisation (defaultOrganisation()), isShepard (shepard), rootRecordFile (rootRecord)
{
    // The link test catches a link whose target is gone, which exists() reports as missing. Such a
    // record counts as damaged and does not silently lead to the default folder.
    if (givenFolder == juce::File() && rootRecordFile != juce::File() && (rootRecordFile.exists() || rootRecordFile.isSymbolicLink()))
    {
        juce::var record;
        // A failed read and a record without a root both give a void value, which the next test
        // turns into the location error.
        const auto root = readLibraryFile (rootRecordFile, record).wasOk() ? record.getProperty ("root", {}) : juce::var();

        if (! root.isString() || ! juce::File::isAbsolutePath (root.toString()))
        {
            locationError = damagedLocation;
            return;
        }

        // Whether the folder can be reached is not tested here. On an unplugged drive, refresh
        // leaves the index empty and checkAvailable gives the reason.
        folder = juce::File (root.toString());
    }
    else if (givenFolder != juce::File())
    {
        folder = givenFolder;
    }
    else
    {
        folder = isShepard ? defaultPresetFolder().getChildFile ("Vedazar") : defaultPresetFolder();

        // Only the default folder is created when missing; a remembered or given one never is.
        if (! folder.isDirectory())
            if (const auto created = folder.createDirectory(); created.failed())
                locationError = created.getErrorMessage();
    }

    refresh();
}

juce::Result PresetLibrary::setRoot (const juce::File& newFolder)
{
    if (! isReadableFolder (newFolder))
        return juce::Result::fail (unusableRoot);

    // The record is written before any member changes, so a failed write leaves the old library in
    // use.
    if (const auto remembered = writeRootRecord (newFolder); remembered.failed())
        return remembered;

    folder = newFolder;
    locationError = {};
    // A failure from here comes after the switch: the new folder is already current and
    // remembered.
    return refresh();
}

juce::Result PresetLibrary::writeRootRecord (const juce::File& newFolder) const
{
    // Without a record file there is nothing to remember, which counts as success.
    if (rootRecordFile == juce::File())
        return juce::Result::ok();

    if (const auto made = rootRecordFile.getParentDirectory().createDirectory(); made.failed())
        return made;

    auto* record = new juce::DynamicObject();
    record->setProperty ("schema", 1);
    record->setProperty ("root", newFolder.getFullPathName());
    return writeLibraryFile (rootRecordFile, record);
}

juce::Result PresetLibrary::checkAvailable() const
{
    if (locationError.isNotEmpty())
        return juce::Result::fail (locationError);

    if (! isReadableFolder (folder))
        return juce::Result::fail (unavailableFolder);

    return juce::Result::ok();
}

// Problems with the records or with single files do not stop the indexing; they are held back and
// one is reported at the end. Only an unavailable folder returns early, with the index empty.
juce::Result PresetLibrary::refresh()
{
    entries.clear();

    if (const auto available = checkAvailable(); available.failed())
        return available;

    const auto organisationRead = loadOrganisation (organisation);
    juce::StringArray favourites;
    const auto favouritesRead = readFavourites (favourites);

    bool truncated = false;
    int unsafe = 0;

    walkPresetFiles (folder, [&] (const juce::File& file)
    {
        // Tested before adding, so exactly 1,000 presets pass and the 1,001st marks the index as
        // truncated. The entries kept are the first the walk met, not the first by name, because
        // sorting comes later.
        if (static_cast<int> (entries.size()) >= mostEntries)
        {
            truncated = true;
            return false;
        }

        PresetLibraryEntry entry;
        entry.file = file;
        entry.name = file.getFileNameWithoutExtension();
        entry.favourite = favourites.contains (file.getFileName());
        entry.error = checkPresetFileHeader (file);

        // Noted before the metadata is read, so the count covers header failures alone.
        const auto headerFailed = entry.error.isNotEmpty();
        entry.readMetadata (isShepard);
        entries.push_back (std::move (entry));

        if (headerFailed)
            ++unsafe;

        return true;
    });

    std::sort (entries.begin(), entries.end(), comesBefore);

    // One result is returned, so the order decides: favourites, organisation, truncation, then the
    // number of unusable files.
    if (favouritesRead.failed())
        return favouritesRead;

    if (organisationRead.failed())
        return organisationRead;

    if (truncated)
        return juce::Result::fail (truncatedIndex);

    if (unsafe > 0)
        return juce::Result::fail (juce::String (unsafe) + unsafeFiles);

    return juce::Result::ok();
}

std::vector<PresetLibraryEntry> PresetLibrary::query (const juce::String& search, bool favouritesOnly) const
{
    const auto wanted = search.trim();
    std::vector<PresetLibraryEntry> found;

    for (const auto& entry : entries)
        if ((! favouritesOnly || entry.favourite) && entry.name.containsIgnoreCase (wanted))
            found.push_back (entry);

    return found;
}

// A missing file is an empty list, not an error. The output is filled only once every name has
// passed, so a failure leaves it empty.
juce::Result PresetLibrary::readFavourites (juce::StringArray& favourites) const
{
    favourites.clear();
    const auto file = folder.getChildFile (favouritesFileName);

    if (! file.exists() && ! file.isSymbolicLink())
        return juce::Result::ok();

    juce::var document;

    if (const auto read = readLibraryFile (file, document); read.failed())
        return read;

    const auto* names = document.getProperty ("favourites", {}).getArray();

    if (names == nullptr || names->size() > mostFavourites)
        return juce::Result::fail (damagedFavourites);

    juce::StringArray read;

    for (const auto& name : *names)
    {
        if (! name.isString() || ! isValidPresetFileName (name.toString()))
            return juce::Result::fail (invalidFavourite);

        read.addIfNotAlreadyThere (name.toString());
    }

    favourites = read;
    return juce::Result::ok();
}

juce::Result PresetLibrary::writeFavourites (const juce::StringArray& favourites) const
{
    auto* record = new juce::DynamicObject();
    record->setProperty ("schema", 1);
    record->setProperty ("favourites", varFromStringArray (favourites));
    return writeLibraryFile (folder.getChildFile (favouritesFileName), record);
}

juce::Result PresetLibrary::setFavourite (const juce::File& file, bool favourite)
{
    if (const auto available = checkAvailable(); available.failed())
        return available;

    if (! isInsideLibrary (file) || ! file.existsAsFile() || checkPresetFileHeader (file).isNotEmpty())
        return juce::Result::fail (notAPresetHere);

    const auto lock = lockLibraryFolder (presetLibraryLockPrefix, folder);

    if (lock == nullptr)
        return juce::Result::fail (busy);

    juce::StringArray favourites;

    // Reading again under the lock keeps changes made by other instances. A damaged list stops the
    // change here, before it could be overwritten.
    if (const auto read = readFavourites (favourites); read.failed())
        return read;

    if (favourite)
        favourites.addIfNotAlreadyThere (file.getFileName());
    else
        favourites.removeString (file.getFileName());

    if (favourites.size() > mostFavourites)
        return juce::Result::fail (tooManyFavourites);

    if (const auto written = writeFavourites (favourites); written.failed())
        return written;

    // The index follows only after the write succeeded. It needs no new sort, since favourites
    // play no part in the order.
    for (auto& entry : entries)
        if (entry.file == file)
            entry.favourite = favourite;

    return juce::Result::ok();
}

// Direct children only: a preset in a subfolder is outside. Existence is not tested, so callers
// check it themselves.
bool PresetLibrary::isInsideLibrary (const juce::File& file) const
{
    return file != juce::File() && folder != juce::File() && file.getParentDirectory() == folder
           && file.getFileName().endsWithIgnoreCase (presetExtension) && ! file.isSymbolicLink();
}

juce::StringArray PresetLibrary::categories() const
{
    return stringArrayFromVar (organisation.getProperty ("categories", {}));
}

juce::StringArray PresetLibrary::categoriesFor (const juce::String& key) const
{
    return stringArrayFromVar (organisation.getProperty ("entries", {}).getProperty (key, {}).getProperty ("categories", {}));
}

bool PresetLibrary::isFactoryFavourite (const juce::String& factoryId) const
{
    // Factory presets share the entries object under keys with the prefix "factory:". An unknown
    // id falls through the void defaults and gives false.
    const auto flag = organisation.getProperty ("entries", {}).getProperty ("factory:" + factoryId, {}).getProperty ("favourite", {});
    return flag.isBool() && static_cast<bool> (flag);
}

juce::Result PresetLibrary::loadOrganisation (juce::var& record) const
{
    record = defaultOrganisation();
    const auto file = folder.getChildFile (organisationRecordFileName);

    if (! file.exists() && ! file.isSymbolicLink())
        return juce::Result::ok();

    juce::var document;

    if (const auto read = readLibraryFile (file, document); read.failed())
        return read;

    if (const auto checked = checkOrganisation (document); checked.failed())
        return checked;

    // Replaced only after the checks, so the cached record always has the shape that the accessors
    // above read.
    record = document;
    return juce::Result::ok();
}

juce::Result PresetLibrary::reservePresetFile (const juce::String& wantedName, juce::File& file)
{
    // Cleared first, so the caller holds no stale file after a failure.
    file = juce::File();

    if (const auto available = checkAvailable(); available.failed())
        return available;

    if (! folder.hasWriteAccess())
        return juce::Result::fail (notWritable);

    const auto lock = lockLibraryFolder (presetLibraryLockPrefix, folder);

    if (lock == nullptr)
        return juce::Result::fail (busy);

    int visible = 0;
    // Stops at the 1,000th visible preset, which is enough to know that the folder is full.
    walkPresetFiles (folder, [&] (const juce::File&) { return ++visible < mostEntries; });

    if (visible >= mostEntries)
        return juce::Result::fail (folderFull);

    const auto base = sanitisePresetName (wantedName);

    // The first candidate is the bare name; if "Pad.zunor" is taken, "Pad (2).zunor" follows.
    for (int n = 1; n <= mostNameCandidates; ++n)
    {
        const auto candidate = folder.getChildFile (n == 1 ? base + presetExtension
                                                           : base + " (" + juce::String (n) + ")" + presetExtension);

        if (candidate.exists() || candidate.isSymbolicLink())
            continue;

        bool taken = false;

        if (const auto created = createEmptyFile (candidate, taken); created.failed())
        {
            // A program that does not take the lock may have created the name since the test
            // above; only then is the next number tried. Other errors end the search.
            if (taken)
                continue;

            return created;
        }

        file = candidate;
        return juce::Result::ok();
    }

    return juce::Result::fail (nameTaken);
}

juce::Result PresetLibrary::removeEmptyReservation (const juce::File& file)
{
    if (! isInsideLibrary (file))
        return juce::Result::fail (outsideLibrary);

    const auto lock = lockLibraryFolder (presetLibraryLockPrefix, folder);

    if (lock == nullptr)
        return juce::Result::fail (busy);

    // A reservation that is already gone counts as removed, so a repeated call succeeds.
    if (! file.exists())
        return juce::Result::ok();

    // The size is read under the lock, just before deletion; a file with any content is refused.
    if (! isUnlinkedRegularFile (file) || file.getSize() != 0)
        return juce::Result::fail (savedPreset);

    if (! file.deleteFile())
        return juce::Result::fail (notRemoved);

    return juce::Result::ok();
}
} // namespace zunor
