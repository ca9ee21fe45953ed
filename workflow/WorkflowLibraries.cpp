#include "workflow/WorkflowCommandsImpl.h"

#include "storage/ApplicationFolders.h"
#include "storage/CloudClient.h"
#include "storage/FactoryRecipePack.h"
#include "storage/LibraryOrganisation.h"
#include "storage/PresetLibrary.h"
#include "storage/StorageManager.h"

#include <algorithm>

// The objects the command set shares between its commands and workers, one
// per workspace where the workspace matters. Each is made once and kept, so
// that a library's folder change or a storage move is seen by every command.
namespace
{
std::size_t slotOf (int workspace)
{
    return workspace == 1 ? 1u : 0u;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

zunor::PresetLibrary& Impl::presetLibrary (int workspace)
{
    const auto w = slotOf (workspace);
    auto& library = presetLibraries[w];

    if (library == nullptr)
    {
        auto rootFile = options.libraryRootFiles[w];

        if (rootFile == juce::File())
            rootFile = zunor::applicationDataFolder().getChildFile (w == 0 ? "library-root.json"
                                                                          : "shepard-library-root.json");

        library = std::make_shared<zunor::PresetLibrary> (options.presetFolders[w], rootFile, w != 0);
    }

    return *library;
}

zunor::LibraryOrganisation& Impl::organisation (int workspace)
{
    const auto w = slotOf (workspace);
    auto& held = organisations[w];

    if (held == nullptr)
        held = std::make_shared<zunor::LibraryOrganisation> (presetLibrary (workspace).getFolder());

    return *held;
}

const zunor::FactoryRecipePack& Impl::recipePack (int workspace)
{
    const auto w = slotOf (workspace);
    auto folder = options.recipeFolders[w];

    if (folder == juce::File())
        folder = zunor::factoryRecipeFolder (w != 0);

    auto& pack = recipePacks[w];

    if (pack != nullptr && recipePackFolders[w] != folder)
        pack.reset();

    // Held whatever its status: a failed load is reported again, not retried,
    // until the folder it came from changes.
    if (pack == nullptr)
    {
        pack = std::make_shared<const zunor::FactoryRecipePack> (zunor::loadFactoryRecipePack (static_cast<int> (w), folder));
        recipePackFolders[w] = folder;
    }

    return *pack;
}

zunor::StorageManager& Impl::storageManager()
{
    if (storage != nullptr)
        return *storage;

    auto locations = zunor::StorageManager::defaultLocations();

    for (std::size_t kind = 0; kind < options.contentFolders.size(); ++kind)
        if (options.contentFolders[kind] != juce::File())
            locations.defaultRoots[kind] = options.contentFolders[kind];

    if (options.resourceFolder != juce::File())
    {
        locations.resourceFolder = options.resourceFolder;

        for (std::size_t i = 0; i < locations.installedFolders.size(); ++i)
            locations.installedFolders[i] = options.resourceFolder.getChildFile (zunor::installedContentFolderNames[i]);
    }

    for (std::size_t i = 0; i < options.installedContentFolders.size(); ++i)
        if (options.installedContentFolders[i] != juce::File())
            locations.installedFolders[i] = options.installedContentFolders[i];

    auto& protectedFolders = locations.protectedFolders;
    protectedFolders.insert (protectedFolders.end(), options.extraProtectedFolders.begin(),
                             options.extraProtectedFolders.end());

    // Managed storage may never be moved over or into either preset library,
    // whether or not a preset command has run yet.
    for (const auto w : { 0, 1 })
        protectedFolders.push_back (presetLibrary (w).getFolder());

    storage = std::make_shared<zunor::StorageManager> (options.storageLocationsFile, std::move (locations));
    return *storage;
}

zunor::cloud::Client& Impl::cloudClient()
{
    if (cloud == nullptr)
        cloud = std::make_shared<zunor::cloud::Client> (processor, options.cloudFolder, options.allowPayloadPaths);

    return *cloud;
}
