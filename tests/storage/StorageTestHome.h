/*
 * Puts test storage in a place of its own by changing state the whole process shares, and puts
 * that state back when the scope ends. TemporaryHome swaps two environment variables and
 * FreeSpaceOf swaps the platform's free-space query; both keep the old value and restore it in
 * their destructors, so nested ones must end in reverse order. The free functions build locations,
 * JSON objects and files inside such a home. Create the home before asking for default locations.
 */
#pragma once

#include "platform/FileStatus.h"
#include "storage/ApplicationFolders.h"
#include "storage/StorageManager.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

// A temporary HOME for storage tests: the application-data root becomes
// <home>/.config/Zunorium, so nothing touches the real profile, and child
// processes started meanwhile inherit the same home.
namespace zunor::storagetest
{
class TemporaryHome
{
public:
    TemporaryHome() : TemporaryHome (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getNonexistentChildFile ("zunor-storage-" + juce::String (::getpid()), {}, false))
    {
        // Runs after the delegated constructor is done. The folder constructor leaves this false,
        // so a child process using its parent's folder does not delete it on exit.
        owned = true;
    }

    // Uses an existing folder (a child process takes its parent's).
    explicit TemporaryHome (const juce::File& folder) : root (folder)
    {
        // Creates the missing parents as well, so the root and home folders appear here.
        home.getChildFile (".config").createDirectory();
        scratch.createDirectory();
        swap ("HOME", home.getFullPathName().toStdString(), previousHome);
        swap ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString(), previousConfig);
    }

    ~TemporaryHome()
    {
        // The variables go back before the folder is removed, so HOME does not name a deleted
        // folder.
        restore ("HOME", previousHome);
        restore ("XDG_CONFIG_HOME", previousConfig);

        if (owned)
            root.deleteRecursively();
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

    // Declaration order matters: each path below is derived from one declared above it.
    juce::File root;
    juce::File home = root.getChildFile ("home");
    juce::File data = home.getChildFile (".config").getChildFile ("Zunorium");
    juce::File locationsFile = data.getChildFile ("storage-locations.json");
    // Outside the profile: other drives, installed resources.
    juce::File scratch = root.getChildFile ("scratch");

private:
    static void swap (const char* name, const std::string& value, std::optional<std::string>& previous)
    {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // unset variable leaves `previous` empty, and restore then unsets it again instead of
        // setting an empty text.
        if (const auto* old = std::getenv (name))
            previous = old;

        ::setenv (name, value.c_str(), 1);
    }

    static void restore (const char* name, const std::optional<std::string>& previous)
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    bool owned = false;
    std::optional<std::string> previousHome, previousConfig;
};

// Stands in for a drive with `free` bytes left while it lives.
class FreeSpaceOf
{
public:
    // The query ignores the file it is asked about, so every folder reports the same number.
    explicit FreeSpaceOf (juce::int64 free)
        : previous (platform::replaceFreeSpaceQuery ([free] (const juce::File&) { return free; }))
    {
    }

    ~FreeSpaceOf() { platform::replaceFreeSpaceQuery (previous); }

    FreeSpaceOf (const FreeSpaceOf&) = delete;
    FreeSpaceOf& operator= (const FreeSpaceOf&) = delete;

private:
    platform::FreeSpaceQuery previous;
};

// The default locations with the installed content in `resources`.
inline StorageManager::Locations locationsWithResources (const juce::File& resources)
{
    auto locations = StorageManager::defaultLocations();
    locations.resourceFolder = resources;

    // Needs at least as many content folder names as installed folders. The default protected
    // folders stay in the list.
    for (std::size_t i = 0; i < locations.installedFolders.size(); ++i)
    {
        locations.installedFolders[i] = resources.getChildFile (installedContentFolderNames[i]);
        locations.protectedFolders.push_back (locations.installedFolders[i]);
    }

    locations.protectedFolders.push_back (resources);
    return locations;
}

inline juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The returned var takes shared ownership of the raw object.
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : members)
        object->setProperty (key, value);

    return juce::var (object);
}

// The same size and seed give the same bytes.
inline void writeBytes (const juce::File& file, int size, int seed = 1)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock bytes (static_cast<std::size_t> (size));
    juce::Random random (seed);

    for (int i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = static_cast<char> (random.nextInt (256));

    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// A file of `size` bytes that takes no room on disk.
inline bool writeSparse (const juce::File& file, juce::int64 size)
{
    file.getParentDirectory().createDirectory();
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (descriptor < 0)
        return false;

    // O_TRUNC has emptied the file, so ftruncate extends it from zero with a hole that reads as
    // zeros.
    const auto sized = ::ftruncate (descriptor, static_cast<off_t> (size)) == 0;
    ::close (descriptor);
    return sized;
}
} // namespace zunor::storagetest
