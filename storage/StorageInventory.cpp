/*
 * Walks a folder tree with its own stack of waiting folders, recording each regular file until the
 * tree is done or a link, an unreadable item, a limit or the cancel flag ends the walk. The limits
 * are checked against the counts held in the caller's Inventory, so one passed in again carries on
 * from its earlier totals. Two such records can then be compared by path, size and time; file
 * contents are not read.
 */
#include "storage/StorageInventory.h"

#include "engine/CancelFlag.h"
#include "platform/FileStatus.h"

#include <map>
#include <utility>

namespace zunor
{
namespace
{
const char* const folderLimit = "Storage usage exceeds the bounded directory limit.";

bool isManagedType (const juce::File& file, StorageManager::Kind kind)
{
    if (file.getFileName() == ownerMarkerName)
        return true;

    // The leading dot is cut off first, so "a.JSON" is compared as "JSON" without regard to case.
    // A name with no extension gives an empty string, which matches no type.
    const auto extension = file.getFileExtension().fromFirstOccurrenceOf (".", false, false);

    if (kind == StorageManager::renderCache)
        return extension.equalsIgnoreCase ("vqcache");

    return extension.equalsIgnoreCase ("json") || extension.equalsIgnoreCase ("vqtx")
           || extension.equalsIgnoreCase ("vqcontent");
}
} // namespace

juce::Result collectInventory (const juce::File& folder,
                               Inventory& out,
                               const std::atomic<bool>* cancel,
                               bool requireManagedTypes,
                               StorageManager::Kind kind)
{
    using Type = platform::FileStatus::Type;

    // The status is taken without following links, so a starting folder that is itself a link is
    // refused too.
    if (platform::statusWithoutFollowing (folder).type != Type::directory || ! folder.hasReadAccess())
        return juce::Result::fail ("Storage folder is unavailable or linked. Reconnect its drive.");

    // Each waiting folder with its path relative to the walked one.
    std::vector<std::pair<juce::File, juce::String>> waiting { { folder, {} } };

    while (! waiting.empty())
    {
        if (isFlagSet (cancel))
            return storageCancelledResult();

        // The pair is moved out before pop_back destroys the element it came from.
        const auto [current, prefix] = std::move (waiting.back());
        waiting.pop_back();

        // The starting folder counts as well: a fresh inventory allows it and 19,999 folders below
        // it.
        if (++out.directoriesVisited > inventoryFolderLimit)
            return juce::Result::fail (folderLimit);

        for (const auto& child : juce::RangedDirectoryIterator (current, false, "*", juce::File::findFilesAndDirectories))
        {
            if (isFlagSet (cancel))
                return storageCancelledResult();

            const auto& file = child.getFile();
            const auto status = platform::statusWithoutFollowing (file);
            const auto relativePath = prefix.isEmpty() ? file.getFileName() : prefix + "/" + file.getFileName();

            if (status.type == Type::link)
                return juce::Result::fail ("Linked files are not managed; their original locations were retained.");

            if (status.type == Type::directory)
            {
                // A folder the walk cannot list would silently be left out
                // of a copy, so it is refused like an unreadable file.
                if (! file.hasReadAccess())
                    return juce::Result::fail ("A managed file could not be read.");

                // Counting waiting folders stops the stack growing past the limit. With 1 visited,
                // 19,998 may wait and one more is accepted; with 19,999 waiting it is refused.
                if (out.directoriesVisited + static_cast<int> (waiting.size()) > inventoryFolderLimit - 1)
                    return juce::Result::fail (folderLimit);

                waiting.emplace_back (file, relativePath);
                continue;
            }

            if (status.type != Type::regular || ! file.hasReadAccess())
                return juce::Result::fail ("A managed file could not be read.");

            if (requireManagedTypes && ! isManagedType (file, kind))
                return juce::Result::fail ("The managed folder contains media, presets or unrelated files. "
                                           "Move those originals explicitly before relocating this folder.");

            // Subtracting from the limit avoids a sum that could overflow. With 60 GiB recorded, a
            // 4 GiB file still fits and one byte more does not.
            if (static_cast<int> (out.entries.size()) >= inventoryFileLimit || status.size > inventoryByteLimit - out.totalBytes)
                return juce::Result::fail ("Storage usage exceeds the bounded 20,000-file / 64 GB limit.");

            out.entries.push_back ({ file, relativePath, status.size, status.modified });
            out.totalBytes += status.size;
        }
    }

    return juce::Result::ok();
}

bool sameInventory (const Inventory& a, const Inventory& b)
{
    if (a.totalBytes != b.totalBytes || a.entries.size() != b.entries.size())
        return false;

    // Entries are matched by path because two walks may list the same folder in different orders.
    // Paths within one walk are unique, so with equal counts a one-way search is enough.
    std::map<juce::String, const Inventory::Entry*> byPath;

    for (const auto& entry : b.entries)
        byPath.emplace (entry.relativePath, &entry);

    for (const auto& entry : a.entries)
    {
        const auto found = byPath.find (entry.relativePath);

        if (found == byPath.end() || found->second->size != entry.size || found->second->modified != entry.modified)
            return false;
    }

    return true;
}
} // namespace zunor
