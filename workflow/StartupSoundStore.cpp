/*
 * Stores or resets the sound new instances start with, as a snapshot file plus a small JSON
 * preference that names it. Both operations take the lock, read the old preference, write the new
 * one and only then delete the snapshot the old one named. That order matters: the old name is
 * lost once the preference is replaced, and the old file must stay until nothing points to it.
 * Failures come back as results whose texts are fixed here, except a folder creation error, which
 * is passed on.
 */
#include "workflow/StartupSoundStore.h"

#include "platform/FileStatus.h"
#include "platform/NamedLock.h"
#include "settings/JsonWriter.h"
#include "state/StartupSoundName.h"
#include "storage/LibraryFiles.h"

namespace zunor
{
namespace
{
constexpr int longestName = 128;
constexpr const char* customName = "Custom startup sound";

constexpr const char* cannotStoreText = "The current sound cannot be stored as a startup sound.";
constexpr const char* folderUnavailableText =
    "The startup sound folder is unavailable. Your previous startup choice was kept.";
constexpr const char* lockedText = "Another Zunorium instance is changing the startup sound. Try again shortly.";
constexpr const char* snapshotNotSavedText =
    "The startup sound could not be saved. Your previous startup choice was kept.";
constexpr const char* preferenceFolderText =
    "The startup preference folder is unavailable. Your previous startup choice was kept.";
constexpr const char* preferenceNotSavedText =
    "The startup preference could not be saved. Your previous startup choice was kept.";

// Asks about the entry itself; following it would report the type of the target and hide the link.
bool isLink (const juce::File& file)
{
    return platform::statusWithoutFollowing (file).type == platform::FileStatus::Type::link;
}

// Null means the lock was not obtained in time. The reason in `error` is dropped, and callers
// answer with their own text. The lock lasts as long as the returned pointer.
std::unique_ptr<platform::NamedLock> lockStartupSound (const juce::File& root)
{
    juce::String error;
    return platform::NamedLock::acquire (root, platform::lockNameFor (startupSoundLockPrefix, root),
                                         startupSoundLockTimeoutMs, error);
}

juce::var snapshotPreference (const juce::String& name, const juce::String& file)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("schema", 1);
    object->setProperty ("mode", "snapshot");
    object->setProperty ("name", name);
    object->setProperty ("file", file);
    return juce::var (object);
}

juce::var factoryPreference()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("schema", 1);
    object->setProperty ("mode", "factory");
    object->setProperty ("id", "redline-charge");
    return juce::var (object);
}
} // namespace

juce::String cleanStartupSoundName (const juce::String& name)
{
    // Characters are swapped by position, so the two strings must stay equally long. "\tDeep\nHit
    // " becomes "Deep Hit", and a name of blanks alone becomes empty and gets the default.
    const auto cleaned = name.replaceCharacters ("\r\n\t", "   ").trim().substring (0, longestName);
    return cleaned.isEmpty() ? juce::String (customName) : cleaned;
}

juce::Result storeStartupSound (const juce::File& root, const juce::MemoryBlock& bytes, const juce::String& name)
{
    if (bytes.getSize() == 0 || bytes.getSize() > static_cast<std::size_t> (largestStartupSnapshotBytes))
        return juce::Result::fail (cannotStoreText);

    const auto folder = root.getChildFile (startupSoundsFolderName);

    if (isLink (root) || isLink (folder))
        return juce::Result::fail (folderUnavailableText);

    const auto soundName = cleanStartupSoundName (name);
    // Held until the function returns, so reading the old choice, writing the new one and deleting
    // the old snapshot are one step to other writers.
    const auto lock = lockStartupSound (root);

    if (lock == nullptr)
        return juce::Result::fail (lockedText);

    const auto previous = readStartupPreference (root);
    // A fresh name each time keeps the new snapshot from overwriting the one the current
    // preference still points to.
    const auto fileName = "sound-" + juce::Uuid().toString() + ".zunor";
    const auto snapshot = folder.getChildFile (fileName);

    if (const auto created = folder.createDirectory(); created.failed())
        return created;

    // The folder is checked again now that it exists: a link put there since
    // would carry the snapshot elsewhere. The snapshot is written beside its
    // place and renamed into it.
    if (isLink (folder) || ! replaceFileWithData (snapshot, bytes.getData(), bytes.getSize()))
        return juce::Result::fail (snapshotNotSavedText);

    // Written after the snapshot, so the preference never names a file that is not there yet.
    const auto written = writeStartupPreference (root, snapshotPreference (soundName, fileName));

    // Whichever snapshot the preference does not name is removed: the new one after a failure, the
    // previous one after a success.
    if (written.failed())
        snapshot.deleteFile();
    else
        deleteReplacedStartupSound (root, previous, fileName);

    return written;
}

juce::Result resetStartupSound (const juce::File& root)
{
    const auto lock = lockStartupSound (root);

    if (lock == nullptr)
        return juce::Result::fail (lockedText);

    const auto previous = readStartupPreference (root);
    const auto written = writeStartupPreference (root, factoryPreference());

    if (written.wasOk())
        deleteReplacedStartupSound (root, previous, {});

    return written;
}

// Takes no lock itself; the caller must hold it, as both functions above do.
juce::Result writeStartupPreference (const juce::File& root, const juce::var& preference)
{
    const auto file = root.getChildFile (startupPreferenceFileName);

    // The root is created first, which also succeeds when it already exists, and the link tests
    // then look at what is really there.
    if (root.createDirectory().failed() || isLink (root) || isLink (file))
        return juce::Result::fail (preferenceFolderText);

    if (! replaceFileWithText (file, writeJsonLine (preference)))
        return juce::Result::fail (preferenceNotSavedText);

    return juce::Result::ok();
}

void deleteReplacedStartupSound (const juce::File& root, const StartupSoundPreference& previous,
                                 const juce::String& newFile)
{
    const auto folder = root.getChildFile (startupSoundsFolderName);

    // The previous name was read from disk, so it must pass the name rule before it becomes a
    // path: getChildFile would follow a ".." out of the folder.
    if (isLink (folder) || previous.file.isEmpty() || previous.file == newFile
        || ! isValidStartupSoundFileName (previous.file))
        return;

    const auto replaced = folder.getChildFile (previous.file);

    if (! isLink (replaced))
        replaced.deleteFile();
}
} // namespace zunor
