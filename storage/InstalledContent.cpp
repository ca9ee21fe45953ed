/*
 * Chooses between an installed content folder and its managed copy under the optional content
 * root. The choice starts from the installed folder and returns it as soon as one condition for
 * the managed copy is not met; the revisions in the two index files are compared last.
 */
#include "storage/InstalledContent.h"

#include "storage/ApplicationFolders.h"
#include "storage/FactoryRecipeFiles.h"
#include "storage/StorageManager.h"
#include "storage/StorageMetadata.h"

#include <algorithm>

namespace zunor
{
namespace
{
constexpr juce::int64 largestContentIndex = 2097152;
} // namespace

juce::File resolveInstalledContentFolder (const juce::File& installedFolder, const juce::File& locationsFile)
{
    const auto name = installedFolder.getFileName();
    const auto known = std::find_if (installedContentFolderNames.begin(), installedContentFolderNames.end(),
                                     [&] (const char* folderName) { return name == folderName; });

    if (known == installedContentFolderNames.end())
        return installedFolder;

    const StorageManager manager (locationsFile);
    const auto& content = manager.root (StorageManager::optionalContent);

    // The root is used only if the locations loaded without error, it is configured and its owner
    // marker verifies.
    if (manager.getLoadError().isNotEmpty() || ! content.configured
        || manager.verifyOwnerMarker (StorageManager::optionalContent, content).failed())
        return installedFolder;

    const auto managed = content.root.getChildFile (name);

    if (! isUnlinkedDirectory (managed) || ! isUnlinkedRegularFile (managed.getChildFile ("index.json")))
        return installedFolder;

    // Designed textures carry no revision: a managed copy always serves.
    if (name == installedContentFolderNames[2])
        return managed;

    const auto installedRevision = readContentRevision (installedFolder.getChildFile ("index.json"));
    const auto managedRevision = readContentRevision (managed.getChildFile ("index.json"));
    // A tie goes to the managed copy: 3 against 3 gives managed, 4 against 3 installed. Two
    // unreadable revisions are both 0 and so give managed as well.
    return installedRevision > managedRevision ? installedFolder : managed;
}

juce::int64 readContentRevision (const juce::File& indexFile)
{
    juce::var index;

    if (readJsonFile (indexFile, index, largestContentIndex).failed())
        return 0;

    const auto& revision = index.getProperty ("contentRevision", {});

    // A revision written as 2.0 or as text is no integer here and counts as 0.
    if (! revision.isInt() && ! revision.isInt64())
        return 0;

    return std::max<juce::int64> (0, static_cast<juce::int64> (revision));
}
} // namespace zunor
