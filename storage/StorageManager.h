#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zunor
{
struct RenderResult;

namespace platform
{
class NamedLock;
}

// The one answer of every storage operation that noticed its cancel flag.
juce::Result storageCancelledResult();

// The owner marker that lies directly in every managed folder.
inline constexpr const char* ownerMarkerName = ".zunor-managed-storage.json";

// The room every writer of managed data leaves free on the volume.
inline constexpr juce::int64 storageSafetyReserve = 67108864; // 64 MiB

inline constexpr const char* invalidStorageKind = "Invalid storage kind.";

// Where the managed Optional Content (a relocatable copy of the installed
// content) and Render Cache (processed previews) live, whether each is set
// up, and whether finished renders are cached. Kept in the locations file;
// every managed folder carries an owner marker. A copyable value used by one
// thread at a time; changes are serialised across processes by the storage
// lock named after the locations file.
//
// Long operations take a cancel flag (null: never cancelled) and a progress
// function (empty: none) reporting 0 to 1, and answer failures with a
// sentence that says what was kept.
class StorageManager
{
public:
    enum Kind : int
    {
        optionalContent = 0,
        renderCache = 1
    };

    // "optionalContent", "renderCache", or "invalid" for any other value.
    static juce::String kindName (Kind kind);
    static bool isKind (Kind kind) noexcept { return kind == optionalContent || kind == renderCache; }
    static std::size_t indexOf (Kind kind) noexcept { return static_cast<std::size_t> (kind); }

    struct Root
    {
        juce::File root;
        juce::String identity; // what the folder's owner marker must carry
        bool configured = false;
    };

    using Roots = std::array<Root, 2>;

    // The fixed places a manager is built with.
    struct Locations
    {
        std::array<juce::File, 2> defaultRoots;
        // A managed folder must neither be, lie inside nor contain one of these.
        std::vector<juce::File> protectedFolders;
        juce::File resourceFolder; // may be empty
        // "FactoryRecipes", "ShepardRecipes", "DesignedTextures"; each may be empty.
        std::array<juce::File, 3> installedFolders;

        // The installed folder given, else the resource folder's child of its
        // name; empty when neither is known.
        juce::File installedFolder (std::size_t index) const;
    };

    // One place in a report.
    struct Status
    {
        Kind kind = optionalContent;
        juce::File root;
        bool available = false;
        bool managed = false;
        juce::int64 bytes = 0;
        juce::int64 freeBytes = -1; // -1: unknown
        int files = 0;
        juce::String error;

        juce::var toVar() const;
    };

    struct Report
    {
        std::array<Status, 2> locations;
        Status installedContent;
        std::array<Status, 3> installedFolders;
        bool cancelled = false;
        bool cacheEnabled = false;

        juce::var toVar() const;
    };

    // An empty locations file means "storage-locations.json" in the
    // application-data folder. Reads it; a failure is kept as loadError.
    StorageManager (juce::File locationsFile, Locations locations);
    explicit StorageManager (juce::File locationsFile);

    // The default folders under the application-data root, the protected
    // presets, sessions, exports and library roots, and the installed content.
    static Locations defaultLocations();

    // Takes the saved roots and cache switch when the file reads well; a
    // missing file changes nothing, a failure leaves the manager as it was.
    juce::Result loadLocations();

    // Writes the locations file; the manager is not changed.
    juce::Result saveLocations (const Roots& rootsToSave, bool cacheEnabledToSave) const;

    juce::Result verifyOwnerMarker (Kind kind, const Root& rootToCheck) const;
    juce::Result checkFolderAllowed (const juce::File& folder) const;

    // Points a kind at a folder that already carries its marker and identity.
    juce::Result adopt (Kind kind, const juce::File& folder);

    // Switching on sets up the Render Cache first when needed; switching off
    // deletes nothing.
    juce::Result setCacheEnabled (bool enabled);

    // Whether the kind's folder is usable and has room for `bytes` plus
    // `reserve`. Neither locks nor reads the locations file again.
    juce::Result preflight (Kind kind, juce::int64 bytes, juce::int64 reserve) const;

    // Sets up the kind's folder at its configured place (Optional Content as
    // a verified copy of the installed content); a configured kind is only
    // checked.
    juce::Result initialise (Kind kind, const std::atomic<bool>* cancel, std::function<void (float)> progress);

    // Copies the kind's folder, verified, to a new folder in
    // `destinationParent` and switches to it; the old folder stays.
    juce::Result relocate (Kind kind,
                           const juce::File& destinationParent,
                           const std::atomic<bool>* cancel,
                           std::function<void (float)> progress);

    // Where each kind and the installed content live, and how much they hold.
    // Only reads; fails only when cancelled.
    juce::Result report (Report& out, const std::atomic<bool>* cancel, std::function<void (float)> progress) const;

    // Stores a successful render as `name`.vqcache in the Render Cache,
    // replacing an earlier cache file of that name.
    juce::Result writeRenderCache (const juce::String& name,
                                   const RenderResult& render,
                                   const std::atomic<bool>* cancel,
                                   std::function<void (float)> progress);

    // Reads a cache file of the configured Render Cache; `render` changes only
    // on success.
    juce::Result readRenderCache (const juce::File& file,
                                  RenderResult& render,
                                  const std::atomic<bool>* cancel,
                                  std::function<void (float)> progress) const;

    // The Root of Optional Content for a kind outside the two.
    const Root& root (Kind kind) const noexcept;
    const juce::File& getLocationsFile() const noexcept { return locationsFile; }
    const Locations& getLocations() const noexcept { return locations; }
    const juce::String& getLoadError() const noexcept { return loadError; }
    bool isCacheEnabled() const noexcept { return cacheEnabled; }

private:
    // Takes the storage lock into `held`, or answers the busy sentence when
    // another process or window holds it for over 1000 ms.
    juce::Result takeStorageLock (std::unique_ptr<platform::NamedLock>& held) const;

    Roots roots;
    juce::File locationsFile;
    Locations locations;
    juce::String loadError;
    bool cacheEnabled = false;
};

// Writes the owner marker of `kind` and `identity` into `folder`.
juce::Result writeOwnerMarker (const juce::File& folder, StorageManager::Kind kind, const juce::String& identity);

// Whether two paths are the same or one lies inside the other, after both
// are made canonical; false when either is empty.
bool pathsOverlap (const juce::File& a, const juce::File& b);

// The existing leading part resolved through links, the rest normalised; the
// path unchanged when that fails.
juce::File canonicalPath (const juce::File& file);

// Whether the folder's volume has room for `bytes` plus `reserve`.
juce::Result checkFreeSpace (const juce::File& folder, juce::int64 bytes, juce::int64 reserve);

// Deletes its folder (without following links inside) when it leaves scope
// still armed: a staging folder that did not make it into use.
class StagingFolderGuard
{
public:
    explicit StagingFolderGuard (juce::File folderToGuard) : folder (std::move (folderToGuard)) {}
    ~StagingFolderGuard();

    StagingFolderGuard (const StagingFolderGuard&) = delete;
    StagingFolderGuard& operator= (const StagingFolderGuard&) = delete;

    void repoint (const juce::File& promoted) { folder = promoted; }
    void disarm() noexcept { armed = false; }

private:
    juce::File folder;
    bool armed = true;
};
} // namespace zunor
