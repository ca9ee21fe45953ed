/*
 * Checks that a startup sound is kept as a snapshot file and a preference naming it, and that the
 * two still match after a store succeeds, fails or is refused. The first tests call the store
 * functions directly on a scratch root and then inspect the files and what the preference reads
 * back as. The last one goes through the command layer while another process holds the lock. Since
 * root ignores permission bits, a helper takes that privilege from the thread for the test that
 * needs a refused write.
 */
#include "workflow/StartupSoundStore.h"

#include "workflow/LibraryCommandsFixture.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zunor::workflowtest
{
namespace
{
// Leaves out the terminating zero, so that a snapshot read back as text equals the literal.
juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

juce::StringArray snapshotsIn (const juce::File& root)
{
    juce::StringArray names;

    // Folders are listed as well as files, so that anything a store leaves behind in the snapshot
    // folder shows up in the checks.
    for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile ("Startup Sounds"), false, "*",
                                                            juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    return names;
}

// File access as an ordinary user for this thread, so that a folder's
// permissions refuse a write even when the tests run as root.
class OrdinaryFileAccess
{
public:
    OrdinaryFileAccess()
    {
        // On Linux, moving the file-system user id away from 0 also takes the file-access
        // capabilities out of the thread's effective set, and that is what makes permission bits
        // count.
        if (::geteuid() == 0)
        {
            ::setfsuid (nobody);
            // setfsuid returns the previous id whether or not it worked. A call with -1, which is
            // no valid id, changes nothing and returns the id now in force, so it shows whether
            // the first call took effect.
            switched = static_cast<uid_t> (::setfsuid (static_cast<uid_t> (-1))) == nobody;
        }
    }

    ~OrdinaryFileAccess()
    {
        // This has to happen before the test restores the root folder's mode, since chmod on a
        // folder owned by root needs root's file access.
        if (switched)
            ::setfsuid (0);
    }

    // False only when the tests run as root and the switch failed; a refused write could not be
    // tested then.
    bool applies() const noexcept { return switched || ::geteuid() != 0; }

private:
    static constexpr uid_t nobody = 65534;
    bool switched = false;
};
} // namespace

class StartupSoundStoreTest : public WorkflowTest
{
protected:
    juce::File root = data.file ("");
};

TEST_F (StartupSoundStoreTest, EachStoreLeavesOneSnapshotNamedInAOneLinePreference)
{
    ASSERT_TRUE (storeStartupSound (root, bytesOf ("first"), "First").wasOk());
    // A name of nothing but white space is replaced by the default name expected below.
    ASSERT_TRUE (storeStartupSound (root, bytesOf ("second"), " \t\r\n ").wasOk());

    const auto snapshots = snapshotsIn (root);
    // The second store has to remove the first one's snapshot, as no preference names it any more.
    ASSERT_EQ (snapshots.size(), 1);
    EXPECT_EQ (snapshots[0].length(), 44);

    const auto preference = readStartupPreference (root);
    ASSERT_TRUE (preference.result.wasOk()) << preference.result.getErrorMessage();
    EXPECT_EQ (preference.name, "Custom startup sound");
    EXPECT_EQ (preference.file, snapshots[0]);

    // The raw text is checked because a JSON parser would accept line breaks and any order of
    // keys.
    const auto text = root.getChildFile ("startup-sound.json").loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.startsWith (R"({"schema": 1, "mode": "snapshot", "name": "Custom startup sound", "file": ")")) << text;

    EXPECT_EQ (cleanStartupSoundName (juce::String::repeatedString ("x", 300)).length(), 128);
    EXPECT_EQ (cleanStartupSoundName ("a\tb"), "a b");

    ASSERT_TRUE (resetStartupSound (root).wasOk());
    EXPECT_TRUE (snapshotsIn (root).isEmpty());
    // An empty file name with a successful result means that no custom sound is set, as opposed to
    // a preference that could not be read.
    EXPECT_EQ (readStartupPreference (root).file, "");
    EXPECT_TRUE (readStartupPreference (root).result.wasOk());
}

TEST_F (StartupSoundStoreTest, APreviousPreferenceNamingAnotherPlaceDeletesNothing)
{
    const auto outside = root.getChildFile ("x");
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    const auto inner = root.getChildFile ("Startup Sounds/sub/sound-a.zunor");
    ASSERT_TRUE (inner.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (inner.replaceWithText ("keep"));

    // Both names lead to files that exist: "../x" climbs from the snapshot folder to the root, and
    // the other goes one folder deeper. Only a direct child of the snapshot folder may be deleted.
    for (const auto* named : { "../x", "sub/sound-a.zunor" })
    {
        StartupSoundPreference previous;
        previous.file = named;
        deleteReplacedStartupSound (root, previous, {});
    }

    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (inner.existsAsFile());
}

TEST_F (StartupSoundStoreTest, APreferenceThatCannotBeWrittenKeepsThePreviousPair)
{
    ASSERT_TRUE (storeStartupSound (root, bytesOf ("old"), "Old").wasOk());
    const auto before = readStartupPreference (root);

    // The root refuses new files while the snapshot folder and the lock
    // still take them.
    const auto snapshots = root.getChildFile ("Startup Sounds");
    const auto locks = root.getChildFile ("Locks");
    // The first store has already made this lock file. Opening up its mode lets the switched
    // thread use it, so that the failure comes from the preference and not from the lock.
    const auto lockFile = locks.getChildFile (platform::lockNameFor ("ZunorStartupSound-", root));
    ASSERT_EQ (::chmod (snapshots.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chmod (locks.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chmod (lockFile.getFullPathName().toRawUTF8(), 0666), 0);
    // Mode 0555 lets the folder be read and entered, but no entry in it can be created, renamed or
    // removed.
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0555), 0);

    juce::Result stored = juce::Result::ok();

    {
        const OrdinaryFileAccess ordinary;
        ASSERT_TRUE (ordinary.applies());
        stored = storeStartupSound (root, bytesOf ("new"), "New");
    }

    ::chmod (root.getFullPathName().toRawUTF8(), 0755);

    EXPECT_EQ (stored.getErrorMessage(), "The startup preference could not be saved. Your previous startup choice was kept.");
    // The list has to be exactly the old snapshot: a leftover copy of the new sound would appear
    // as a second entry.
    EXPECT_EQ (snapshotsIn (root), juce::StringArray (before.file));
    EXPECT_EQ (readStartupPreference (root).name, "Old");
    EXPECT_EQ (snapshots.getChildFile (before.file).loadFileAsString(), "old");
}

TEST_F (StartupSoundStoreTest, LinksInPlaceOfTheFoldersAreRefused)
{
    const auto elsewhere = data.file ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    // The argument is the link and the object its target, so "Startup Sounds" in the root now
    // leads to `elsewhere`.
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("Startup Sounds"), true));

    EXPECT_EQ (storeStartupSound (root, bytesOf ("x"), "X").getErrorMessage(),
               "The startup sound folder is unavailable. Your previous startup choice was kept.");
    // The link is still in place, yet the message is about the sound: empty data is refused before
    // the folder is looked at.
    EXPECT_EQ (storeStartupSound (root, {}, "X").getErrorMessage(), "The current sound cannot be stored as a startup sound.");
    EXPECT_FALSE (root.getChildFile ("startup-sound.json").exists());
    // Nothing may have been written through the link.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

using WorkflowStartupTest = LibraryCommandsTest;

TEST_F (WorkflowStartupTest, CommandsStoreReportAndWaitForAnotherInstance)
{
    setCurrentKey ("Night climb", "user:Night climb.zunor");
    const auto stored = run (R"({"command": "startup.current"})");
    ASSERT_TRUE (static_cast<bool> (stored["ok"])) << message (stored);
    EXPECT_EQ (message (stored), "Startup sound saved for new instances: Night climb");
    EXPECT_TRUE (static_cast<bool> (stored["data"]["startup"]["custom"]));
    EXPECT_EQ (impl->startupName, "Night climb");

    const auto status = run (R"({"command": "startup.status"})");
    EXPECT_EQ (message (status), "Startup sound: Night climb");

    // Another process holds the lock past the two seconds a writer waits.
    {
        // The lock's name is derived from the root folder, so the holder must use the same root as
        // the commands to block them.
        LockHolderProcess holder (data.file (""), platform::lockNameFor ("ZunorStartupSound-", data.file ("")),
                                  data.file ("signals"));
        ASSERT_TRUE (holder.waitUntilHeld()) << holder.output();

        // A different current sound makes a change visible: had the refused command stored
        // anything, the answer would name "Other".
        setCurrentKey ("Other", "user:Other.zunor");
        const auto blocked = run (R"({"command": "startup.current"})");
        EXPECT_EQ (message (blocked), "Another Zunorium instance is changing the startup sound. Try again shortly.");
        EXPECT_EQ (blocked["data"]["startup"]["name"].toString(), "Night climb");
        EXPECT_EQ (message (run (R"({"command": "startup.reset"})")),
                   "Another Zunorium instance is changing the startup sound. Try again shortly.");
    }

    EXPECT_EQ (readStartupPreference (data.file ("")).name, "Night climb");
    EXPECT_EQ (snapshotsIn (data.file ("")).size(), 1);

    // This can succeed because leaving the scope above released the holder and its lock.
    const auto reset = run (R"({"command": "startup.reset"})");
    ASSERT_TRUE (static_cast<bool> (reset["ok"])) << message (reset);
    EXPECT_FALSE (static_cast<bool> (reset["data"]["startup"]["custom"]));
    EXPECT_TRUE (snapshotsIn (data.file ("")).isEmpty());
}
} // namespace zunor::workflowtest
