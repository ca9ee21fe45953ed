/*
 * Keeps one storage root per kind in a JSON locations file and accepts a folder as belonging to a
 * root when the owner marker inside it carries the same identity. The methods that change settings
 * here take a named lock, reload the file, check the result, write it, and update the members
 * last, so a failed write leaves memory as it was. A load that fails during construction is kept
 * in loadError, and adopting a folder, switching the cache and preflight all refuse while it is
 * set. Path checks compare resolved paths, so links in parent folders do not hide an overlap.
 */
#include "storage/StorageManager.h"

#include "platform/FileStatus.h"
#include "platform/NamedLock.h"
#include "storage/ApplicationFolders.h"
#include "storage/StorageMetadata.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace zunor
{
namespace
{
const char* const damagedSettings = "Storage settings are damaged or use an unsupported version.";
const char* const damagedLocation = "A saved storage location is damaged. Original folders were not changed.";
const char* const notOwned = "This folder is not the owned Zunorium storage location. No files were changed.";
const char* const mustStaySeparate = "Content and render cache folders must remain separate.";

constexpr int storageLockTimeoutMs = 1000;
constexpr int longestSavedPath = 4096;
constexpr int longestIdentity = 80;
constexpr const char* identityCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-";

juce::String freshIdentity()
{
    // The result is 32 lowercase hex digits, which fits the length and character rules of
    // isSavedIdentity when it is read back.
    return juce::Uuid().toString();
}

// A saved absolute path within the length limit. On this platform that is
// one beginning with "/": the framework would also take "~" for the home
// folder, which no writer of these files produces.
bool isSavedPath (const juce::var& value)
{
    const auto text = value.toString();
    return value.isString() && text.length() <= longestSavedPath && juce::File::isAbsolutePath (text)
           && text.startsWithChar ('/');
}

// The type test matters because toString also turns other values into text: a JSON number 12 would
// otherwise pass as the identity "12".
bool isSavedIdentity (const juce::var& value)
{
    const auto text = value.toString();
    return value.isString() && text.isNotEmpty() && text.length() <= longestIdentity
           && text.containsOnly (identityCharacters);
}

bool isJsonText (const juce::var& value, const juce::String& expected)
{
    return value.isString() && value.toString() == expected;
}

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // DynamicObject is reference counted; the var returned below takes it over and the last var
    // holding it frees it.
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : members)
        object->setProperty (key, value);

    return juce::var (object);
}

// A library folder named by a preset library's root record, when the
// record reads well.
juce::File libraryRootNamedBy (const juce::File& record)
{
    juce::var document;

    // A record that does not read gives an empty File, which defaultLocations leaves out. The
    // record file itself is protected either way.
    if (readJsonFile (record, document, storageMetadataBytes).failed())
        return {};

    const auto& root = document.getProperty ("root", {});

    if (! isJsonInteger (document.getProperty ("schema", {}), 1) || ! isSavedPath (root))
        return {};

    return juce::File (root.toString());
}
} // namespace

juce::Result storageCancelledResult()
{
    return juce::Result::fail ("Storage operation cancelled; original data and configured location retained.");
}

juce::String StorageManager::kindName (Kind kind)
{
    // These names are written into owner markers and compared by verifyOwnerMarker, so changing
    // one would make existing folders of that kind fail the check.
    switch (kind)
    {
        case optionalContent: return "optionalContent";
        case renderCache: return "renderCache";
    }

    return "invalid";
}

StorageManager::StorageManager (juce::File file, Locations locationsToUse)
    : locationsFile (file != juce::File() ? std::move (file) : applicationDataFolder().getChildFile ("storage-locations.json")),
      locations (std::move (locationsToUse))
{
    // Defaults go in first because loadLocations leaves roots untouched when there is no file or
    // it fails. Their identities are new for each manager until a save puts them on disk.
    for (std::size_t kind = 0; kind < roots.size(); ++kind)
        roots[kind] = { locations.defaultRoots[kind], freshIdentity(), false };

    // A constructor has no result to return, so the message is held for later calls to report.
    if (const auto loaded = loadLocations(); loaded.failed())
        loadError = loaded.getErrorMessage();
}

StorageManager::StorageManager (juce::File file) : StorageManager (std::move (file), defaultLocations()) {}

StorageManager::Locations StorageManager::defaultLocations()
{
    const auto data = applicationDataFolder();
    const auto resources = applicationResourceFolder();

    Locations made;
    // The constructor copies these by position and root() indexes by the numeric value of Kind, so
    // the order here has to follow that enum.
    made.defaultRoots = { data.getChildFile ("Optional Content"), data.getChildFile ("Render Cache") };
    made.resourceFolder = resources;

    if (resources != juce::File())
        for (std::size_t i = 0; i < made.installedFolders.size(); ++i)
            made.installedFolders[i] = resources.getChildFile (installedContentFolderNames[i]);

    for (const auto* name : { "Presets", "Vedazar Presets", "Sessions", "Standalone", "Last session.zunor",
                              "Previous session.zunor", "Drag Exports" })
        made.protectedFolders.push_back (data.getChildFile (name));

    // The drag folder stays in the real profile whatever the data root is.
    made.protectedFolders.push_back (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                         .getChildFile ("Zunorium")
                                         .getChildFile ("Drag Exports"));

    for (const auto* name : { "library-root.json", "shepard-library-root.json" })
    {
        const auto record = data.getChildFile (name);
        made.protectedFolders.push_back (record);

        // A library may lie outside the data folder, so the folder the record names is guarded as
        // well as the record.
        if (const auto library = libraryRootNamedBy (record); library != juce::File())
            made.protectedFolders.push_back (library);
    }

    if (resources != juce::File())
        made.protectedFolders.push_back (resources);

    for (const auto& folder : made.installedFolders)
        if (folder != juce::File())
            made.protectedFolders.push_back (folder);

    return made;
}

juce::File StorageManager::Locations::installedFolder (std::size_t index) const
{
    // A folder set explicitly wins over the one derived from the resource folder, and an empty
    // File means neither is known. The index is not checked, so it must be within
    // installedFolders.
    if (installedFolders[index] != juce::File())
        return installedFolders[index];

    if (resourceFolder != juce::File())
        return resourceFolder.getChildFile (installedContentFolderNames[index]);

    return {};
}

juce::Result StorageManager::loadLocations()
{
    // No file yet is a normal start and keeps the current roots. A link whose target is gone also
    // reports that it does not exist, so it is tested separately and goes on to be read instead of
    // passing as a first start.
    if (! locationsFile.exists() && ! locationsFile.isSymbolicLink())
        return juce::Result::ok();

    juce::var document;

    if (const auto read = readJsonFile (locationsFile, document, storageMetadataBytes); read.failed())
        return read;

    const auto& enabled = document.getProperty ("cacheEnabled", {});
    // The pointer outlives the temporary var because document still holds the same
    // reference-counted array; document must stay alive and unchanged while saved is used.
    const auto* saved = document.getProperty ("roots", {}).getArray();

    if (! isJsonInteger (document.getProperty ("schema", {}), 1) || ! enabled.isBool() || saved == nullptr
        || saved->size() != static_cast<int> (roots.size()))
        return juce::Result::fail (damagedSettings);

    // Entries are gathered in a local copy, so a bad second entry cannot leave the first one
    // already applied.
    Roots read;

    for (std::size_t kind = 0; kind < read.size(); ++kind)
    {
        const auto& element = saved->getReference (static_cast<int> (kind));
        const auto& path = element.getProperty ("root", {});
        const auto& identity = element.getProperty ("identity", {});
        const auto& configured = element.getProperty ("configured", {});

        if (! element.isObject() || ! isSavedPath (path) || ! isSavedIdentity (identity) || ! configured.isBool())
            return juce::Result::fail (damagedLocation);

        read[kind] = { juce::File (path.toString()), identity.toString(), static_cast<bool> (configured) };

        // A saved path meets the same rules as a newly chosen folder, so an edited settings file
        // cannot point storage at a protected one.
        if (const auto allowed = checkFolderAllowed (read[kind].root); allowed.failed())
            return allowed;
    }

    if (pathsOverlap (read[0].root, read[1].root))
        return juce::Result::fail ("Content and cache locations must remain separate.");

    roots = read;
    cacheEnabled = static_cast<bool> (enabled);
    loadError.clear();
    return juce::Result::ok();
}

juce::Result StorageManager::saveLocations (const Roots& rootsToSave, bool cacheEnabledToSave) const
{
    // The kind is not written, so an entry's position in this array is what ties it to its kind on
    // the next load. Values come in as arguments so that callers can save first and change their
    // members after success.
    juce::Array<juce::var> saved;

    for (const auto& entry : rootsToSave)
        saved.add (objectOf ({ { "root", entry.root.getFullPathName() },
                               { "identity", entry.identity },
                               { "configured", entry.configured } }));

    return writeJsonFileAtomically (locationsFile,
                                    objectOf ({ { "schema", 1 }, { "cacheEnabled", cacheEnabledToSave }, { "roots", saved } }));
}

juce::Result writeOwnerMarker (const juce::File& folder, StorageManager::Kind kind, const juce::String& identity)
{
    // verifyOwnerMarker tests these four fields one by one, so a change here needs the matching
    // change there.
    return writeJsonFileAtomically (folder.getChildFile (ownerMarkerName),
                                    objectOf ({ { "schema", 1 },
                                                { "kind", StorageManager::kindName (kind) },
                                                { "identity", identity },
                                                { "owner", "Zunorium" } }));
}

juce::Result StorageManager::verifyOwnerMarker (Kind kind, const Root& rootToCheck) const
{
    if (! StorageManager::isKind (kind))
        return juce::Result::fail (invalidStorageKind);

    if (const auto allowed = checkFolderAllowed (rootToCheck.root); allowed.failed())
        return allowed;

    // Testing the folder before its marker lets an unplugged drive give the reconnect message
    // instead of a file reading error.
    if (! rootToCheck.root.isDirectory() || ! rootToCheck.root.hasReadAccess())
        return juce::Result::fail ("Configured storage is unavailable. Reconnect its drive; existing local data remains protected.");

    juce::var marker;

    if (const auto read = readJsonFile (rootToCheck.root.getChildFile (ownerMarkerName), marker, storageMetadataBytes); read.failed())
        return read;

    // All four fields must match. The kind keeps a cache folder from serving as content, and the
    // identity tells this root's folder from another one with a valid marker.
    if (! isJsonInteger (marker.getProperty ("schema", {}), 1) || ! isJsonText (marker.getProperty ("kind", {}), kindName (kind))
        || ! isJsonText (marker.getProperty ("identity", {}), rootToCheck.identity)
        || ! isJsonText (marker.getProperty ("owner", {}), "Zunorium"))
        return juce::Result::fail (notOwned);

    return juce::Result::ok();
}

juce::Result StorageManager::checkFolderAllowed (const juce::File& folder) const
{
    // The parent of a filesystem root is that root itself, so the middle test refuses "/".
    if (folder == juce::File() || folder.getParentDirectory() == folder || folder.isSymbolicLink())
        return juce::Result::fail ("Choose a dedicated, unlinked Zunorium storage folder.");

    // With settings at /data/storage-locations.json, /data is refused because it contains the
    // file, while /data/Render Cache is a sibling and passes.
    if (pathsOverlap (folder, locationsFile))
        return juce::Result::fail ("Storage content cannot contain the application settings file.");

    for (const auto& guarded : locations.protectedFolders)
        if (pathsOverlap (folder, guarded))
            return juce::Result::fail ("That folder overlaps protected presets, sessions, exports or installed application resources.");

    return juce::Result::ok();
}

bool pathsOverlap (const juce::File& a, const juce::File& b)
{
    // An unset path overlaps nothing, so empty entries do not block a choice; checkFolderAllowed
    // refuses an empty folder on its own.
    if (a == juce::File() || b == juce::File())
        return false;

    // Both sides are resolved first. If /link leads to /data, then /link/x becomes /data/x and is
    // found to lie inside /data.
    const auto first = canonicalPath (a);
    const auto second = canonicalPath (b);
    return first == second || first.isAChildOf (second) || second.isAChildOf (first);
}

juce::File canonicalPath (const juce::File& file)
{
    std::error_code error;
    // The weak form resolves the part of the path that exists and normalises the rest, so it works
    // for a folder not yet created. With an error code it reports failure instead of throwing, and
    // the path is then used as given.
    const auto resolved = std::filesystem::weakly_canonical (std::filesystem::path (file.getFullPathName().toStdString()), error);

    if (error || ! resolved.is_absolute())
        return file;

    return juce::File (juce::String (resolved.string()));
}

juce::Result StorageManager::takeStorageLock (std::unique_ptr<platform::NamedLock>& held) const
{
    // The lock files lie beside the locations file, so every manager of one
    // locations file meets every other.
    juce::String error;
    // The lock is handed to the caller and lasts as long as the caller keeps the pointer.
    held = platform::NamedLock::acquire (locationsFile.getParentDirectory(),
                                         platform::lockNameFor ("ZunoriumStorage-", locationsFile),
                                         storageLockTimeoutMs,
                                         error);

    return held != nullptr ? juce::Result::ok() : juce::Result::fail ("Storage settings are busy in another window.");
}

juce::Result StorageManager::adopt (Kind kind, const juce::File& folder)
{
    if (! StorageManager::isKind (kind))
        return juce::Result::fail (invalidStorageKind);

    // Held until return, so the reload, the checks and the save form one step for other managers
    // of the same file.
    std::unique_ptr<platform::NamedLock> lock;

    if (const auto locked = takeStorageLock (lock); locked.failed())
        return locked;

    if (loadError.isNotEmpty())
        return juce::Result::fail (loadError);

    // Another window may have saved since this manager last read the file; without the reload, the
    // save below would write old values over its changes.
    if (const auto loaded = loadLocations(); loaded.failed())
        return loaded;

    if (pathsOverlap (folder, roots[indexOf (kind == optionalContent ? renderCache : optionalContent)].root))
        return juce::Result::fail (mustStaySeparate);

    // The folder must already carry this root's current identity. Adopting writes no marker, so an
    // unmarked folder is refused.
    if (const auto owned = verifyOwnerMarker (kind, { folder, roots[indexOf (kind)].identity, roots[indexOf (kind)].configured }); owned.failed())
        return owned;

    auto adopted = roots;
    adopted[indexOf (kind)] = { folder, roots[indexOf (kind)].identity, true };

    if (const auto saved = saveLocations (adopted, cacheEnabled); saved.failed())
        return saved;

    roots = adopted;
    return juce::Result::ok();
}

juce::Result StorageManager::setCacheEnabled (bool enabled)
{
    // An unconfigured cache root is initialised before it can be enabled. This is an early look
    // without the lock; the roots are read again below once it is held.
    if (enabled && ! roots[renderCache].configured)
        if (const auto made = initialise (renderCache, nullptr, {}); made.failed())
            return made;

    std::unique_ptr<platform::NamedLock> lock;

    if (const auto locked = takeStorageLock (lock); locked.failed())
        return locked;

    if (loadError.isNotEmpty())
        return juce::Result::fail (loadError);

    if (const auto loaded = loadLocations(); loaded.failed())
        return loaded;

    // Switching off skips the marker check, so the cache can be disabled while its drive is
    // disconnected.
    if (enabled)
        if (const auto owned = verifyOwnerMarker (renderCache, roots[renderCache]); owned.failed())
            return owned;

    if (const auto saved = saveLocations (roots, enabled); saved.failed())
        return saved;

    cacheEnabled = enabled;
    return juce::Result::ok();
}

juce::Result StorageManager::preflight (Kind kind, juce::int64 bytes, juce::int64 reserve) const
{
    if (! StorageManager::isKind (kind))
        return juce::Result::fail (invalidStorageKind);

    if (loadError.isNotEmpty())
        return juce::Result::fail (loadError);

    // No lock is taken and nothing is reloaded here, so the answer rests on the roots this manager
    // last held.
    if (const auto owned = verifyOwnerMarker (kind, roots[indexOf (kind)]); owned.failed())
        return owned;

    if (! roots[indexOf (kind)].root.hasWriteAccess())
        return juce::Result::fail ("Managed storage is read-only.");

    return checkFreeSpace (roots[indexOf (kind)].root, bytes, reserve);
}

juce::Result checkFreeSpace (const juce::File& folder, juce::int64 bytes, juce::int64 reserve)
{
    // Negative values are ruled out first so that the subtraction cannot overflow, and this test
    // in turn keeps bytes + reserve below within range.
    if (bytes < 0 || reserve < 0 || bytes > std::numeric_limits<juce::int64>::max() - reserve)
        return juce::Result::fail ("Invalid storage size requested.");

    const auto freeBytes = platform::freeBytesOnVolume (folder);

    // A volume reporting 0 ends here even for a request of 0 bytes. Past this point an exact fit
    // is enough: 100 bytes with a reserve of 50 pass with 150 free and fail with 149.
    if (freeBytes < 1)
        return juce::Result::fail ("Free space is unavailable; reconnect the drive before writing.");

    if (bytes + reserve > freeBytes)
        return juce::Result::fail ("Not enough free space for this operation and the requested safety reserve.");

    return juce::Result::ok();
}

const StorageManager::Root& StorageManager::root (Kind kind) const noexcept
{
    // An invalid kind falls back to the first root to keep the index in range, so callers that
    // must reject it test isKind themselves.
    return roots[StorageManager::isKind (kind) ? static_cast<std::size_t> (kind) : 0];
}

StagingFolderGuard::~StagingFolderGuard()
{
    // Passing false keeps the deletion from following links: a linked folder loses the link, not
    // its target's contents. The separate link test above catches links whose target is gone. To
    // keep the folder, armed must be cleared before the guard is destroyed.
    if (armed && (folder.exists() || folder.isSymbolicLink()))
        folder.deleteRecursively (false);
}
} // namespace zunor
