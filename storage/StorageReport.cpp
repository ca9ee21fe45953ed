/*
 * Collects the state of both managed kinds and of the installed content, and turns the result into
 * JSON values. The gathering works on a copy of the manager, so reloading the locations leaves the
 * caller's object alone. A problem with one place becomes that place's error text and the
 * remaining places are still examined; cancelling ends the report early with what was counted so
 * far.
 */
#include "storage/StorageManager.h"

#include "engine/CancelFlag.h"
#include "platform/FileStatus.h"
#include "storage/ApplicationFolders.h"
#include "storage/StorageInventory.h"
#include "storage/StorageProgress.h"

namespace zunor
{
namespace
{
juce::DynamicObject* objectIn (const juce::var& value)
{
    // The pointer belongs to the var and is valid while a var still holds the object. The callers
    // here pass results of Status::toVar, which are objects, so they use it without a null test.
    return value.getDynamicObject();
}

// Counts what a walk found, also when it stopped early.
void countWalk (const Inventory& walked, StorageManager::Status& status)
{
    // report calls this before it looks at the walk's result, so a failed or cancelled walk still
    // shows its partial totals.
    status.bytes = walked.totalBytes;
    status.files = static_cast<int> (walked.entries.size());
}
} // namespace

juce::var StorageManager::Status::toVar() const
{
    // The object is reference-counted: the var returned below takes hold of it, and it is freed
    // with the last var that refers to it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("kind", kindName (kind));
    object->setProperty ("root", root == juce::File() ? juce::String() : root.getFullPathName());
    object->setProperty ("available", available);
    object->setProperty ("managed", managed);
    object->setProperty ("bytes", bytes);
    object->setProperty ("freeBytes", freeBytes);
    object->setProperty ("files", files);
    object->setProperty ("error", error);
    return juce::var (object);
}

juce::var StorageManager::Report::toVar() const
{
    juce::Array<juce::var> places;

    for (const auto& location : locations)
        places.add (location.toVar());

    juce::Array<juce::var> folders;

    for (std::size_t i = 0; i < installedFolders.size(); ++i)
    {
        auto folder = installedFolders[i].toVar();
        // Setting a property through the pointer changes the object that `folder` shares, so the
        // additions are part of what goes into the array.
        objectIn (folder)->setProperty ("name", installedContentFolderNames[i]);
        objectIn (folder)->setProperty ("readOnly", true);
        folders.add (folder);
    }

    auto bundled = installedContent.toVar();
    objectIn (bundled)->setProperty ("source", "installedContent");
    objectIn (bundled)->setProperty ("readOnly", true);
    objectIn (bundled)->setProperty ("folders", folders);

    auto* object = new juce::DynamicObject();
    object->setProperty ("locations", places);
    object->setProperty ("bundledContent", bundled);
    object->setProperty ("cancelled", cancelled);
    object->setProperty ("cacheEnabled", cacheEnabled);
    // This value and the two after it are constants, not findings of the walk.
    object->setProperty ("cacheFormat", "processedPreview");
    object->setProperty ("automaticCleanup", false);
    object->setProperty ("oldFoldersRetained", true);
    return juce::var (object);
}

juce::Result StorageManager::report (Report& out, const std::atomic<bool>* cancel, std::function<void (float)> progress) const
{
    // A private copy shows the locations file as it is now.
    auto now = *this;

    // A failed load keeps the roots known before, so each managed place still shows a path next to
    // the load error, and the installed content is listed as usual.
    if (const auto loaded = now.loadLocations(); loaded.failed())
        now.loadError = loaded.getErrorMessage();

    out = Report {};
    // The cache counts as off while the locations cannot be read, whatever the copied switch says.
    out.cacheEnabled = now.loadError.isEmpty() && now.cacheEnabled;

    for (const auto kind : { optionalContent, renderCache })
    {
        auto& status = out.locations[static_cast<std::size_t> (kind)];
        const auto& place = now.roots[static_cast<std::size_t> (kind)];
        status.kind = kind;
        status.root = place.root;

        if (isFlagSet (cancel))
        {
            out.cancelled = true;
            return storageCancelledResult();
        }

        if (now.loadError.isNotEmpty())
        {
            status.error = now.loadError;
        }
        else if (! place.configured)
        {
            status.error = "Managed storage has not been initialised. Installed content and in-memory rendering remain available.";
        }
        else if (const auto owned = now.verifyOwnerMarker (kind, place); owned.failed())
        {
            status.error = owned.getErrorMessage();
        }
        else
        {
            status.available = true;
            status.managed = true;
            // The marker has been verified at this point, so the place stays available and managed
            // even if the walk below fails.
            status.freeBytes = platform::freeBytesOnVolume (place.root);

            Inventory walked;
            const auto collected = collectInventory (place.root, walked, cancel, false, kind);
            countWalk (walked, status);

            if (collected.failed())
            {
                status.error = collected.getErrorMessage();

                // The flag tells a cancelled walk from one that failed for another reason: the
                // first ends the report, the second leaves its message and the loop goes on.
                if (isFlagSet (cancel))
                {
                    out.cancelled = true;
                    return collected;
                }
            }
        }

        // A place not in use may have no folder yet, so its parent's volume is measured instead.
        // Without a parent directory, freeBytes stays at -1.
        if (! status.available && place.root.getParentDirectory().isDirectory())
            status.freeBytes = platform::freeBytesOnVolume (place.root.getParentDirectory());

        // The kinds are numbered 0 and 1, giving one third and two thirds; the installed folders
        // take the rest.
        tellProgress (progress, static_cast<float> (kind + 1) / 3.0f);
    }

    auto& installed = out.installedContent;
    installed.root = now.locations.resourceFolder;

    for (std::size_t index = 0; index < out.installedFolders.size(); ++index)
    {
        auto& folder = out.installedFolders[index];

        folder.root = now.locations.installedFolder (index);

        if (folder.root == juce::File() || platform::statusWithoutFollowing (folder.root).type != platform::FileStatus::Type::directory)
        {
            folder.error = "Installed content folder is unavailable in this build.";
            continue;
        }

        folder.available = true;
        folder.freeBytes = platform::freeBytesOnVolume (folder.root);
        // Free space is overwritten rather than added, since folders on one volume would count the
        // same room repeatedly. Bytes and files below are sums: folders of 10 and 5 files give 15.
        installed.freeBytes = folder.freeBytes;
        installed.available = true;

        Inventory walked;
        const auto collected = collectInventory (folder.root, walked, cancel, false, optionalContent);
        countWalk (walked, folder);
        installed.bytes += folder.bytes;
        installed.files += folder.files;

        if (collected.failed())
        {
            folder.error = collected.getErrorMessage();
            // The summary keeps the message of the last folder whose walk failed, while each
            // folder keeps its own.
            installed.error = collected.getErrorMessage();

            if (isFlagSet (cancel))
            {
                out.cancelled = true;
                return collected;
            }
        }
    }

    // One usable folder is enough to make the installed content available; this message is for the
    // case where none was found.
    if (! installed.available)
        installed.error = "No installed content directory was resolved in this build.";

    tellProgress (progress, 1.0f);
    return juce::Result::ok();
}
} // namespace zunor
