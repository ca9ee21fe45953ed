/*
 * Creates a managed folder for the first time and moves an existing one to a new parent. Both
 * operations take the storage lock, reload the saved locations, fill a staging folder and rename
 * it into place. The locations file is saved before the roots in memory change, so a failed save
 * leaves this manager on its former roots. A guard owns the new folder until then and removes it
 * on an early return.
 */
#include "storage/StorageManager.h"

#include "engine/CancelFlag.h"
#include "platform/FileStatus.h"
#include "platform/NamedLock.h"
#include "platform/NoReplaceRename.h"
#include "storage/ApplicationFolders.h"
#include "storage/StorageInventory.h"
#include "storage/StorageProgress.h"
#include "storage/VerifiedCopy.h"

namespace zunor
{
namespace
{
StorageManager::Kind otherKind (StorageManager::Kind kind) noexcept
{
    return kind == StorageManager::optionalContent ? StorageManager::renderCache : StorageManager::optionalContent;
}

// A new, empty staging folder of that name; false when something is already
// there or it cannot be made.
bool createStaging (const juce::File& staging)
{
    // The link test catches a dangling link, for which exists() answers false. createDirectory()
    // also succeeds on a directory that is already there, so the earlier tests are what make the
    // folder a new one.
    return ! staging.exists() && ! staging.isSymbolicLink() && staging.createDirectory().wasOk()
           && platform::statusWithoutFollowing (staging).type == platform::FileStatus::Type::directory;
}

// The installed content folders as one inventory, each entry's path starting
// with its folder's name.
juce::Result collectInstalledContent (const StorageManager::Locations& locations,
                                      Inventory& combined,
                                      const std::atomic<bool>* cancel)
{
    for (std::size_t index = 0; index < installedContentFolderNames.size(); ++index)
    {
        const auto folder = locations.installedFolder (index);

        // An absent folder is skipped rather than refused, so the combined inventory can cover
        // fewer folders or be empty.
        if (folder == juce::File() || ! folder.exists())
            continue;

        Inventory walked;

        if (const auto collected = collectInventory (folder, walked, cancel, true, StorageManager::optionalContent); collected.failed())
            return collected;

        for (auto& entry : walked.entries)
        {
            // The prefix keeps equal names from different folders apart: "a/b.json" under
            // "FactoryRecipes" becomes "FactoryRecipes/a/b.json", which is also its place in the
            // copy.
            entry.relativePath = juce::String (installedContentFolderNames[index]) + "/" + entry.relativePath;
            combined.entries.push_back (std::move (entry));
        }

        combined.totalBytes += walked.totalBytes;
        combined.directoriesVisited += walked.directoriesVisited;

        // The limits are applied to the running sum, because folders that fit one by one can
        // exceed them together.
        if (static_cast<int> (combined.entries.size()) > inventoryFileLimit || combined.totalBytes > inventoryByteLimit)
            return juce::Result::fail ("Installed optional content exceeds the managed-storage copy limit.");
    }

    return juce::Result::ok();
}

juce::String stagingName (const char* prefix)
{
    // The random part keeps a staging folder left by an interrupted run from blocking the next
    // one.
    return juce::String (prefix) + juce::Uuid().toString();
}
} // namespace

juce::Result StorageManager::initialise (Kind kind, const std::atomic<bool>* cancel, std::function<void (float)> progress)
{
    if (! StorageManager::isKind (kind))
        return juce::Result::fail (invalidStorageKind);

    std::unique_ptr<platform::NamedLock> lock;

    if (const auto locked = takeStorageLock (lock); locked.failed())
        return locked;

    if (loadError.isNotEmpty())
        return juce::Result::fail (loadError);

    // Another process may have set up or moved a folder since this manager last read the file, so
    // the roots are read again while the lock is held.
    if (const auto loaded = loadLocations(); loaded.failed())
        return loaded;

    const auto current = roots[indexOf (kind)];

    if (current.configured)
        return verifyOwnerMarker (kind, current);

    if (isFlagSet (cancel))
        return storageCancelledResult();

    if (const auto allowed = checkFolderAllowed (current.root); allowed.failed())
        return allowed;

    // The other kind's place counts even when that kind is not configured yet, since it may be set
    // up there later.
    if (pathsOverlap (current.root, roots[indexOf (otherKind (kind))].root))
        return juce::Result::fail ("Content and render cache folders must remain separate.");

    // An empty folder is refused as well, because existence alone is tested; the link test adds
    // dangling links.
    if (current.root.exists() || current.root.isSymbolicLink())
        return juce::Result::fail ("The default storage folder already contains data and will not be adopted automatically.");

    if (const auto made = current.root.getParentDirectory().createDirectory(); made.failed())
        return made;

    // The first set-up records the identities before anything is built: a
    // folder promoted just before the process ended then carries a saved
    // identity and can be recovered with adopt instead of blocking the place.
    if (! locationsFile.exists() && ! locationsFile.isSymbolicLink())
        if (const auto saved = saveLocations (roots, cacheEnabled); saved.failed())
            return saved;

    // Staging lies beside its target so that the final step can be a rename within one parent
    // folder instead of another copy.
    const auto staging = current.root.getSiblingFile (stagingName (".zunor-storage-"));

    if (! createStaging (staging))
        return juce::Result::fail ("Could not create managed storage staging.");

    StagingFolderGuard guard (staging);

    // A Render Cache skips this block and starts with nothing but its owner marker.
    if (kind == optionalContent)
    {
        Inventory combined;

        if (const auto collected = collectInstalledContent (locations, combined, cancel); collected.failed())
            return collected;

        if (const auto room = checkFreeSpace (staging, combined.totalBytes, storageSafetyReserve); room.failed())
            return room;

        if (const auto copied = copyVerified (combined, staging, cancel, progress); copied.failed())
            return copied;
    }

    if (isFlagSet (cancel))
        return storageCancelledResult();

    // The marker is written after the verified copy, so a set-up cut short during copying leaves a
    // staging folder without one.
    if (const auto marked = writeOwnerMarker (staging, kind, current.identity); marked.failed())
        return marked;

    // The first test answers the plain case; the rename that does not replace covers a folder
    // appearing between the test and the move.
    if (current.root.exists() || platform::renameWithoutReplacing (staging, current.root).failed())
        return juce::Result::fail ("Could not install the managed storage directory.");

    // The staging path is gone after the rename, so the guard must follow the folder. If the save
    // below fails, the promoted folder is deleted and the place is free for another try.
    guard.repoint (current.root);

    // The change is made on a copy, which replaces the member roots after the file has been saved.
    auto made = roots;
    made[indexOf (kind)].configured = true;

    if (const auto saved = saveLocations (made, cacheEnabled); saved.failed())
        return saved;

    roots = made;
    guard.disarm();
    tellProgress (progress, 1.0f);
    return juce::Result::ok();
}

juce::Result StorageManager::relocate (Kind kind,
                                       const juce::File& destinationParent,
                                       const std::atomic<bool>* cancel,
                                       std::function<void (float)> progress)
{
    if (! StorageManager::isKind (kind))
        return juce::Result::fail (invalidStorageKind);

    // initialise takes and releases the storage lock itself, so it runs before the lock is taken
    // here. Its progress fills the first tenth: 0.5 is passed on as 0.05. Another process can step
    // in between the two locks, hence the reload below.
    if (! roots[indexOf (kind)].configured)
        if (const auto made = initialise (kind, cancel, scaledProgress (progress, 0.0f, 0.1f)); made.failed())
            return made;

    std::unique_ptr<platform::NamedLock> lock;

    if (const auto locked = takeStorageLock (lock); locked.failed())
        return locked;

    if (const auto loaded = loadLocations(); loaded.failed())
        return loaded;

    if (loadError.isNotEmpty())
        return juce::Result::fail (loadError);

    const auto source = roots[indexOf (kind)];

    if (const auto owned = verifyOwnerMarker (kind, source); owned.failed())
        return owned;

    // The status is taken without following links, so a link to a folder is refused as a parent.
    if (platform::statusWithoutFollowing (destinationParent).type != platform::FileStatus::Type::directory
        || ! destinationParent.hasWriteAccess())
        return juce::Result::fail ("Choose an existing writable parent folder on a connected drive.");

    // A taken name gets a number appended without brackets, starting at 2, so an earlier folder in
    // the same parent is not reused.
    const auto destination = destinationParent.getNonexistentChildFile (kind == optionalContent ? "Zunorium Optional Content"
                                                                                                : "Zunorium Render Cache",
                                                                        {},
                                                                        false);

    if (const auto allowed = checkFolderAllowed (destination); allowed.failed())
        return allowed;

    // A destination inside the source would put the staging folder into the very tree being
    // copied.
    if (pathsOverlap (destination, source.root) || pathsOverlap (destination, roots[indexOf (otherKind (kind))].root))
        return juce::Result::fail ("Choose a separate destination outside current content and cache folders.");

    Inventory before;

    if (const auto collected = collectInventory (source.root, before, cancel, true, kind); collected.failed())
        return collected;

    if (const auto room = checkFreeSpace (destinationParent, before.totalBytes, storageSafetyReserve); room.failed())
        return room;

    const auto staging = destinationParent.getChildFile (stagingName (".zunor-relocate-"));

    if (! createStaging (staging))
        return juce::Result::fail ("Could not create storage relocation staging.");

    StagingFolderGuard guard (staging);

    // Maps the copy onto 0.1 to 0.99, so half of it shows as 0.545; 1 is reported once the new
    // location is saved.
    if (const auto copied = copyVerified (before, staging, cancel, scaledProgress (progress, 0.1f, 0.89f)); copied.failed())
        return copied;

    Inventory after;

    // The source is listed again after the copy, because a file changed meanwhile would leave the
    // copy out of step with it. Comparing both lists turns that into a failure before the switch.
    if (const auto collected = collectInventory (source.root, after, cancel, true, kind); collected.failed())
        return collected;

    if (! sameInventory (before, after))
        return juce::Result::fail ("Managed storage changed before relocation finished; original location retained.");

    // This is the last look at the cancel flag. Once the folder is renamed, the move either
    // completes or is undone by the guard.
    if (isFlagSet (cancel))
        return storageCancelledResult();

    if (destination.exists() || platform::renameWithoutReplacing (staging, destination).failed())
        return juce::Result::fail ("Destination changed before storage promotion; previous location retained.");

    guard.repoint (destination);

    auto moved = roots;
    // Only the path changes; the identity and the configured flag carry over, so the new folder
    // must answer to the same marker identity.
    moved[indexOf (kind)].root = destination;

    if (const auto saved = saveLocations (moved, cacheEnabled); saved.failed())
        return saved;

    roots = moved;
    guard.disarm();
    tellProgress (progress, 1.0f);
    return juce::Result::ok();
}
} // namespace zunor
