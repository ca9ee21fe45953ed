/*
 * Moves the project between the processor and the session folder, one restore at the start and one
 * save at the quit. The restore tries its sources in a fixed order and copies an unreadable file
 * aside before it goes on. It leaves two flags in StandaloneSession: lastSessionTrusted decides
 * whether the next save makes a backup, and mayWriteSession turns false when a copy failed. The
 * save does not test mayWriteSession itself, so its caller has to. Session files are written
 * through replaceFileContents, and the profile is saved after them.
 */
#include "standalone/StandaloneSessionFiles.h"

#include "platform/FileStatus.h"
#include "platform/ProcessTemporaryFiles.h"
#include "processor/ZunorAudioProcessor.h"
#include "standalone/ValueTreeStreamCheck.h"

#include <exception>

namespace zunor
{
namespace
{
constexpr const char* sessionSavePrefix = ".zunor-session-save-";
constexpr juce::int64 largestSessionBytes = 167772160; // 160 MiB, the snapshot check's limit
constexpr int deferRender = 1;

constexpr const char* previousRestoredText =
    "The last session was unreadable. Its original file was preserved and the previous session was restored.";
constexpr const char* lastNotRestoredText =
    "The last session could not be restored. Its original file was preserved. Open a saved preset to continue.";
constexpr const char* lastMissingText = "The last session file was missing. The previous session was restored.";
constexpr const char* legacyUnreadableText = "The previous app's saved state is unreadable. Open a saved preset to continue.";
constexpr const char* legacyNotPreservedText =
    "The previous app settings could not be preserved. Save a preset elsewhere before closing.";
constexpr const char* previousNotPreservedText =
    "The previous recovery file could not be preserved. Save a preset elsewhere before closing.";
constexpr const char* settingsNoticeText =
    "Previous app settings were unreadable. Their original file was preserved; audio settings use defaults.";
constexpr const char* sessionNotPreservedText =
    "The unreadable session could not be preserved. Save your sound to another location before closing.";
constexpr const char* settingsNotPreservedText =
    "The unreadable app settings could not be preserved. Save a preset elsewhere before closing.";
constexpr const char* folderUnavailableText =
    "The session folder is unavailable. Reconnect its drive or save a preset elsewhere.";
constexpr const char* backupUnreadableText = "The previous session could not be read for backup.";
constexpr const char* profileNotSavedText = "Your sound was saved, but the audio settings could not be written.";
constexpr const char* tooLargeText = "The session exceeds the supported size.";

bool isRegularFile (const juce::File& file)
{
    return platform::statusWithoutFollowing (file).type == platform::FileStatus::Type::regular;
}

// Only a regular file is copied: reading a pipe or a device put in a session
// file's place could wait for ever. A copy that comes out short is removed
// and counts as failed, so no "Unreadable" file ever holds half a file.
bool copyWhole (const juce::File& source, const juce::File& target)
{
    if (! isRegularFile (source))
        return false;

    // Taken before the copy, so the target is compared with what the source held at the start.
    const auto size = source.getSize();

    if (source.copyFileTo (target) && isRegularFile (target) && target.getSize() == size)
        return true;

    // The target must be a name nothing uses yet, because a failed copy deletes whatever stands
    // there.
    target.deleteFile();
    return false;
}

// The whole file, read only when its size is one a snapshot may have, so a
// file swapped for something huge is never pulled into memory.
juce::Result loadForBackup (const juce::File& file, juce::MemoryBlock& bytes)
{
    const auto size = file.getSize();

    if (size < 1 || size > largestSessionBytes)
        return juce::Result::fail (tooLargeText);

    juce::FileInputStream in (file);

    // The open stream must still have the size checked above and must end exactly there, so a file
    // that shrank or grew in between is refused instead of being backed up in part.
    if (! in.openedOk() || in.getTotalLength() != size
        || static_cast<juce::int64> (in.readIntoMemoryBlock (bytes, static_cast<ssize_t> (size))) != size
        || ! in.isExhausted())
        return juce::Result::fail (backupUnreadableText);

    return juce::Result::ok();
}

// Runs a task body and turns a std::exception, such as a failed allocation, into a failed result,
// so it does not escape the task's thread. Flags the body set before the throw keep their new
// values.
template <typename Body>
juce::Result failureFromExceptions (Body&& body)
{
    try
    {
        return body();
    }
    catch (const std::exception& failure)
    {
        return juce::Result::fail (failure.what());
    }
}
} // namespace

// This merges: a key that exists only in `to` keeps its value.
void copyAllProperties (juce::PropertySet& from, juce::PropertySet& to)
{
    juce::StringPairArray values;

    {
        const juce::ScopedLock lock (from.getLock());
        values = from.getAllProperties();
    }

    for (int i = 0; i < values.size(); ++i)
        to.setValue (values.getAllKeys()[i], values.getAllValues()[i]);
}

// A default-constructed File means the settings were readable. A result that already failed passes
// unchanged, so the notice never hides a more serious message.
juce::Result applySettingsNotice (const juce::File& unreadableSettingsFile, juce::Result result)
{
    if (result.wasOk() && unreadableSettingsFile != juce::File())
        return juce::Result::fail (settingsNoticeText);

    return result;
}

juce::Result replaceFileContents (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto failure = juce::Result::fail ("Could not save " + target.getFileName() + ". Check the drive and available space.");

    // Clears what a killed save left behind, then writes under a hidden
    // name of this process, which the temporary file removes when it ends.
    const auto folder = target.getParentDirectory();
    platform::removeAbandonedTemporaries (folder, sessionSavePrefix);
    juce::TemporaryFile temporary (target, platform::processTemporaryChild (folder, sessionSavePrefix, target.getFileExtension()));

    {
        // The stream lives in its own block so that the file is closed before it is moved; Windows
        // may refuse to move an open file. An early return leaves the target untouched.
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return failure;

        out.flush();

        // The stream buffers its output, so an error such as a full disk may show only after the
        // flush.
        if (out.getStatus().failed())
            return failure;
    }

    return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failure;
}

// With A as the last session, Z as the previous one and B as the snapshot, a backed-up save ends
// with previous = A and last = B. Without a backup, previous stays Z and only last becomes B.
juce::Result writeSessionFile (const juce::File& folder, const juce::MemoryBlock& snapshot, bool backUp)
{
    // Checked before any file is touched, so a bad snapshot costs neither the last session nor its
    // backup.
    if (auto checked = validateSessionSnapshot (snapshot); checked.failed())
        return checked;

    if (! folder.isDirectory())
        return juce::Result::fail (folderUnavailableText);

    const auto last = folder.getChildFile (lastSessionFileName);

    if (backUp && last.existsAsFile())
    {
        juce::MemoryBlock former;

        if (auto loaded = loadForBackup (last, former); loaded.failed())
            return loaded;

        // A trusted last session that no longer passes is someone else's
        // file now: it is neither backed up nor replaced.
        if (auto checked = validateSessionSnapshot (former); checked.failed())
            return checked;

        // The backup comes first: if the program stops between the two writes, both files hold the
        // former session and nothing but the new snapshot is lost. A failed backup also ends the
        // save, leaving the last session as it was.
        if (auto written = replaceFileContents (folder.getChildFile (previousSessionFileName), former); written.failed())
            return written;
    }

    return replaceFileContents (last, snapshot);
}

juce::Result preserveUnreadableSession (const juce::File& folder)
{
    const auto last = folder.getChildFile (lastSessionFileName);

    // Tests for anything under that name, not just a file: a missing session needs no copy, while
    // a folder in its place goes on to copyWhole and fails there.
    if (! last.exists())
        return juce::Result::ok();

    if (! copyWhole (last, folder.getNonexistentChildFile ("Unreadable session", ".zunor", false)))
        return juce::Result::fail (sessionNotPreservedText);

    return juce::Result::ok();
}

juce::Result preserveUnreadableSettings (const juce::File& folder, const juce::File& settingsFile)
{
    // Starting again with the same unreadable settings makes no further copy. Only the first name
    // is compared; different contents get the next free name. Both must be regular files before
    // their contents are read.
    if (const auto earlier = folder.getChildFile ("Unreadable app settings.settings");
        isRegularFile (earlier) && isRegularFile (settingsFile) && earlier.hasIdenticalContentTo (settingsFile))
        return juce::Result::ok();

    if (! copyWhole (settingsFile, folder.getNonexistentChildFile ("Unreadable app settings", ".settings", false)))
        return juce::Result::fail (settingsNotPreservedText);

    return juce::Result::ok();
}

// A failed result means the previous session did not open, whether or not its copy succeeded;
// mayWriteSession tells the two apart.
juce::Result restorePreviousSession (StandaloneSession& session, ZunorAudioProcessor& processor)
{
    const auto previous = session.folder.getChildFile (previousSessionFileName);
    auto opened = processor.openPresetFile (previous, true, deferRender);

    if (opened.wasOk())
        return opened;

    if (! copyWhole (previous, session.folder.getNonexistentChildFile ("Unreadable previous session", ".zunor", false)))
    {
        // A later save could write its backup over this file, the only copy of those bytes.
        session.mayWriteSession = false;
        return juce::Result::fail (previousNotPreservedText);
    }

    return opened;
}

juce::Result restoreStandaloneSession (StandaloneSession& session, ZunorAudioProcessor& processor,
                                       const juce::String& legacyProjectText, const juce::File& unreadableSettingsFile)
{
    return failureFromExceptions ([&]
    {
        // Comes before any session is opened, because the quit's save writes the profile too. If
        // the copy fails, no sound is restored at all.
        if (unreadableSettingsFile != juce::File())
        {
            if (auto preserved = preserveUnreadableSettings (session.folder, unreadableSettingsFile); preserved.failed())
            {
                session.mayWriteSession = false;
                return preserved;
            }
        }

        const auto last = session.folder.getChildFile (lastSessionFileName);
        const auto previous = session.folder.getChildFile (previousSessionFileName);

        if (last.existsAsFile())
        {
            if (auto opened = processor.openPresetFile (last, true, deferRender); opened.wasOk())
            {
                session.lastSessionTrusted = true;
                return applySettingsNotice (unreadableSettingsFile, opened);
            }

            // The copy has to exist before a later save can replace the unreadable file.
            if (auto preserved = preserveUnreadableSession (session.folder); preserved.failed())
            {
                session.mayWriteSession = false;
                return preserved;
            }

            // The next save then replaces the unreadable file without backing it up, so the
            // previous session survives. With true, writeSessionFile would check the unreadable
            // file first, and fail the save if it did not pass.
            session.lastSessionTrusted = false;

            // A failure in here is reported with the general text below, but a failed copy still
            // leaves mayWriteSession false.
            if (previous.existsAsFile() && restorePreviousSession (session, processor).wasOk())
                return juce::Result::fail (previousRestoredText);

            return juce::Result::fail (lastNotRestoredText);
        }

        if (previous.existsAsFile())
        {
            auto restored = restorePreviousSession (session, processor);
            // A successful restore is still returned as a failure, because the result's message is
            // the only way to carry the notice.
            return restored.wasOk() ? juce::Result::fail (lastMissingText) : restored;
        }

        if (legacyProjectText.isNotEmpty())
        {
            const auto profileFile = session.profile != nullptr ? session.profile->getFile() : juce::File();
            auto legacyCopy = session.folder.getChildFile ("Legacy settings.settings");

            // An identical copy from an earlier start is reused: this test leaves the name alone
            // and the next one skips the copying. Anything else under that name is kept, and the
            // copy gets a numbered name.
            if (legacyCopy.exists() && ! (isRegularFile (legacyCopy) && legacyCopy.hasIdenticalContentTo (profileFile)))
                legacyCopy = session.folder.getNonexistentChildFile ("Legacy settings", ".settings", false);

            if (! legacyCopy.exists() && ! copyWhole (profileFile, legacyCopy))
            {
                session.mayWriteSession = false;
                return juce::Result::fail (legacyNotPreservedText);
            }

            juce::MemoryBlock bytes;

            // JUCE's encoding starts with the byte count, so "0." decodes without error to an
            // empty block; the size test refuses that too. Saving stays allowed, since the profile
            // was copied above.
            if (! bytes.fromBase64Encoding (legacyProjectText) || bytes.getSize() == 0)
                return juce::Result::fail (legacyUnreadableText);

            return applySettingsNotice (unreadableSettingsFile, processor.restoreProjectState (bytes, deferRender));
        }

        return applySettingsNotice (unreadableSettingsFile, processor.restoreStartupSound());
    });
}

juce::Result saveStandaloneSession (StandaloneSession& session, ZunorAudioProcessor& processor)
{
    return failureFromExceptions ([&]
    {
        // Read before the write, while it still describes the file now on disk.
        const auto backUp = session.lastSessionTrusted;
        const auto snapshot = processor.saveProjectStateToMemory();

        if (auto written = writeSessionFile (session.folder, snapshot, backUp); written.failed())
            return written;

        // Set only once the new file is in place, and before the profile is written: a failed
        // profile save does not change that the session is good, and the next save may back it up.
        session.lastSessionTrusted = true;

        if (session.profile != nullptr)
        {
            // Reached only after the session is on disk; a failed session write returns earlier
            // and leaves the profile unchanged.
            session.profile->removeValue ("filterState");

            if (session.appProperties != nullptr)
                copyAllProperties (*session.appProperties, *session.profile);

            // Setting a property to the value it already has does not mark the profile as changed,
            // so an unchanged profile is not written.
            if (session.profile->needsToBeSaved() && ! session.profile->save())
                return juce::Result::fail (profileNotSavedText);
        }

        return juce::Result::ok();
    });
}
} // namespace zunor
