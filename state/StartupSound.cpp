/*
 * Finds the sound a new instance starts with. loadStartupSound takes a named lock, reads and
 * validates the small JSON preference, then reads the snapshot file it names, if it names one.
 * Both reads happen under the one lock, so a saver holding it cannot change the pair in between.
 * An unreadable preference does not fail the load: its message travels in the preference's own
 * result, while the returned result reports lock and snapshot failures.
 */
#include "state/StartupSound.h"

#include "platform/NamedLock.h"
#include "platform/UnlinkedFileRead.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "state/StartupSoundName.h"

#include <new>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
constexpr int longestSnapshotName = 128;

const char* const unreadablePreference =
    "The saved startup preference is unreadable. Vidarud Ezidiv will be used for new instances.";
const char* const unavailableSnapshot =
    "The saved startup sound is unavailable. Vidarud Ezidiv will be used for this new instance.";
const char* const lockedElsewhere =
    "The startup sound is being saved by another Zunorium instance. Try opening again shortly.";

// Missing is kept apart from unreadable because it is the normal state before anything was saved:
// it gives the default preference without a message.
enum class PreferenceFile
{
    missing,
    unreadable,
    read
};

// The preference file's text when it is a regular file of 1 to 8,192 bytes
// of valid UTF-8. A link or anything else in its place is unreadable.
PreferenceFile readPreferenceText (const juce::File& folder, juce::String& text)
{
    const auto root = platform::openFolder (folder);

    if (! root.isOpen())
        return root.wasMissing() ? PreferenceFile::missing : PreferenceFile::unreadable;

    // Opened relative to the folder handle, so the folder's path is not looked up a second time.
    const auto file = platform::openUnlinkedInside (root, startupPreferenceFileName);

    if (! file.isOpen())
        return file.wasMissing() ? PreferenceFile::missing : PreferenceFile::unreadable;

    const auto size = platform::regularFileSize (file);

    // The lower bound refuses an empty file and any negative size.
    if (size < 1 || size > largestStartupPreferenceBytes)
        return PreferenceFile::unreadable;

    // One byte more than allowed, so that a file that grew after the size
    // check is still caught.
    std::vector<char> bytes (static_cast<std::size_t> (largestStartupPreferenceBytes + 1));
    std::size_t total = 0;

    if (! platform::readUpTo (file, bytes.data(), bytes.size(), total))
        return PreferenceFile::unreadable;

    // A file of 8,192 bytes that has since grown fills all 8,193 bytes of the buffer and is
    // refused here, as is one that has become empty.
    if (total < 1 || total > static_cast<std::size_t> (largestStartupPreferenceBytes))
        return PreferenceFile::unreadable;

    return textOfUtf8Bytes (bytes.data(), total, text) ? PreferenceFile::read : PreferenceFile::unreadable;
}

// The type is tested first because a var converts freely: true, 1.0 and "1" would otherwise count
// as the integer 1.
bool isInteger (const juce::var& value, juce::int64 expected)
{
    return (value.isInt() || value.isInt64()) && static_cast<juce::int64> (value) == expected;
}

// Fills `preference` from the parsed document; false when it is unreadable.
bool readChoice (const juce::var& document, StartupSoundPreference& preference)
{
    const auto* object = document.getDynamicObject();

    // An absent "schema" reads as a void value, which isInteger refuses, so it needs no test of
    // its own.
    if (object == nullptr || ! isInteger (object->getProperty ("schema"), 1))
        return false;

    const auto& mode = object->getProperty ("mode");

    if (! mode.isString())
        return false;

    // The factory choice leaves the preference's name and file untouched, so loadStartupSound
    // finds no file named and reads no snapshot.
    if (mode.toString() == "factory")
    {
        const auto& id = object->getProperty ("id");
        return id.isString() && id.toString() == "redline-charge";
    }

    if (mode.toString() != "snapshot")
        return false;

    const auto& name = object->getProperty ("name");
    const auto& file = object->getProperty ("file");

    if (! name.isString() || ! file.isString())
        return false;

    const auto nameText = name.toString();
    const auto fileText = file.toString();

    // The file name comes from editable text, so its form is checked before readSnapshot uses it
    // to open anything. A display name of 128 characters passes and one of 129 does not.
    if (nameText.isEmpty() || nameText.length() > longestSnapshotName || ! isValidStartupSoundFileName (fileText))
        return false;

    preference.name = nameText;
    preference.file = fileText;
    return true;
}

// Starts from a new preference, so nothing from a half-read document reaches the caller.
StartupSoundPreference unreadable()
{
    StartupSoundPreference preference;
    preference.result = juce::Result::fail (unreadablePreference);
    return preference;
}

// The snapshot `name` in the "Startup Sounds" folder of `folder`, read whole.
bool readSnapshot (const juce::File& folder, const juce::String& name, juce::MemoryBlock& bytes)
{
    const auto root = platform::openFolder (folder);

    if (! root.isOpen())
        return false;

    // Each step opens inside the handle of the one before: the root, then the sounds folder, then
    // the file.
    const auto snapshots = platform::openUnlinkedFolderInside (root, startupSoundsFolderName);

    if (! snapshots.isOpen())
        return false;

    const auto file = platform::openUnlinkedInside (snapshots, name.toRawUTF8());

    if (! file.isOpen())
        return false;

    const auto size = platform::regularFileSize (file);

    if (size < 1 || size > largestStartupSnapshotBytes)
        return false;

    // The buffer's size follows the file's, so running out of memory is treated as an unreadable
    // snapshot instead of escaping as an exception.
    try
    {
        // One byte more than the size, so that a file that grew after the
        // size check is refused rather than read cut short.
        const auto expected = static_cast<std::size_t> (size);
        // For a file of 100 bytes, 101 are asked for and exactly 100 must arrive; 101 means it
        // grew and fewer means it shrank.
        juce::MemoryBlock read (expected + 1);
        std::size_t total = 0;

        if (! platform::readUpTo (file, read.getData(), read.getSize(), total) || total != expected)
            return false;

        // Drops the spare byte before the block is handed over, so `bytes` changes on success
        // alone.
        read.setSize (expected);
        bytes = std::move (read);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

StartupSoundPreference readStartupPreference (const juce::File& folder)
{
    // No folder means no stored preference, which is not an error.
    if (folder == juce::File())
        return {};

    juce::String text;
    const auto file = readPreferenceText (folder, text);

    if (file == PreferenceFile::missing)
        return {};

    juce::var document;
    StartupSoundPreference preference;

    // The order matters: the text is parsed once it has been read, and the document is examined
    // once it has parsed.
    if (file != PreferenceFile::read || readJsonText (text, document).failed() || ! readChoice (document, preference))
        return unreadable();

    return preference;
}

juce::Result loadStartupSound (const juce::File& folder, StartupSoundPreference& preference, juce::MemoryBlock& bytes)
{
    juce::String lockError;
    // Kept in a local so that the lock lasts through both reads below. If it cannot be taken in
    // time, the preference and bytes are left as they were.
    const auto lock = platform::NamedLock::acquire (folder,
                                                    platform::lockNameFor (startupSoundLockPrefix, folder),
                                                    startupSoundLockTimeoutMs,
                                                    lockError);

    if (lock == nullptr)
        return juce::Result::fail (lockedElsewhere);

    // readStartupPreference takes no lock itself; a caller using it directly reads without one.
    preference = readStartupPreference (folder);

    // On failure the preference still names the snapshot that could not be read, and `bytes` keeps
    // its old content.
    if (preference.file.isNotEmpty() && ! readSnapshot (folder, preference.file, bytes))
        return juce::Result::fail (unavailableSnapshot);

    return juce::Result::ok();
}
} // namespace zunor
