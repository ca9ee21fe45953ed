/*
 * Checks how the saved startup choice is read and how the chosen snapshot is loaded, using real
 * files in a temporary folder. The fixture gives each test a fresh root, and its helpers put the
 * preference and the snapshots below it. Some tests call readStartupPreference alone and look at
 * the result, name and file it returns; others call loadStartupSound, which also fills a block of
 * bytes and answers with a result of its own. A test arranges its files before it calls the
 * loader, and failures are told apart by their exact message.
 */
#include "state/StartupSound.h"

#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zunor
{
namespace
{
// The messages are spelled out again here, so a change of wording in the loader has to be made
// here too. This one arrives in the preference's own result, while the two below are the answer of
// loadStartupSound itself.
const juce::String unreadableMessage =
    "The saved startup preference is unreadable. Vidarud Ezidiv will be used for new instances.";
const juce::String unavailableMessage =
    "The saved startup sound is unavailable. Vidarud Ezidiv will be used for this new instance.";
const juce::String lockedMessage =
    "The startup sound is being saved by another Zunorium instance. Try opening again shortly.";

// JSON::toString adds the quotes and escapes, so callers pass plain text. An empty name becomes ""
// and its key stays in the object; rows that need a key missing or of another type write their
// JSON by hand.
juce::String snapshotPreference (const juce::String& name, const juce::String& file)
{
    return "{\"schema\": 1, \"mode\": \"snapshot\", \"name\": " + juce::JSON::toString (name)
           + ", \"file\": " + juce::JSON::toString (file) + "}";
}

// A text of exactly `bytes` bytes: the document, then blanks.
juce::String paddedTo (const juce::String& document, int bytes)
{
    // Blanks after the object are legal JSON, so a padded text can be refused for its size alone.
    // The factory text is 56 bytes, so padding it to 8,193 adds 8,137 blanks. The count is in
    // UTF-8 bytes, not characters, and must not be smaller than the document.
    return document + juce::String::repeatedString (" ", bytes - static_cast<int> (document.getNumBytesAsUTF8()));
}

// The lock name worked out here from the rule itself, not through the
// platform helper, so that every process that follows the rule meets the
// loader on the same lock.
juce::String lockNameByTheRule (const juce::File& root)
{
    // Unsigned, so a long path wraps around without undefined behaviour. For the path "/a" the
    // steps are 47, then 47 * 101 + 97 = 4844, which gives the lock name "ZunorStartupSound-12ec".
    std::uint64_t hash = 0;

    // Steps through whole characters, not UTF-8 bytes: a letter beyond ASCII adds one term to the
    // hash.
    for (auto c = root.getFullPathName().getCharPointer(); ! c.isEmpty();)
        hash = hash * 101u + static_cast<std::uint64_t> (c.getAndAdvance());

    return "ZunorStartupSound-" + juce::String::toHexString (static_cast<juce::int64> (hash));
}

// Google Test builds a new fixture object for each test, so no files carry over from one test to
// the next.
class StartupSoundTest : public ::testing::Test
{
protected:
    // Removes the unique folder above root, not just root, because some tests place files beside
    // root, such as "elsewhere.json" and "outside".
    ~StartupSoundTest() override { root.getParentDirectory().deleteRecursively(); }

    juce::File preferenceFile() const { return root.getChildFile ("startup-sound.json"); }
    juce::File snapshots() const { return root.getChildFile ("Startup Sounds"); }

    void writePreference (const juce::String& text) const
    {
        // Plain UTF-8 without a byte order mark and with line endings left alone, so the file has
        // exactly the bytes that paddedTo counted. A failed ASSERT leaves this helper but not the
        // test that called it.
        ASSERT_TRUE (preferenceFile().replaceWithText (text, false, false, nullptr));
    }

    // Takes raw bytes for contents a juce::String cannot carry, such as a zero byte in the middle.
    // In the empty branch deleteFile also succeeds when there is no file, so it works on a first
    // write as well as on a later one.
    void writePreferenceBytes (const void* data, std::size_t size) const
    {
        // The framework deletes a file it is asked to fill with nothing.
        if (size == 0)
            ASSERT_TRUE (preferenceFile().deleteFile() && preferenceFile().create().wasOk());
        else
            ASSERT_TRUE (preferenceFile().replaceWithData (data, size));
    }

    // Makes the snapshot folder on demand, so a test that never calls this has no such folder.
    // Empty bytes take the same detour as in writePreferenceBytes and leave a file of length zero.
    void writeSnapshot (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        ASSERT_TRUE (snapshots().createDirectory().wasOk());
        const auto file = snapshots().getChildFile (name);

        if (bytes.isEmpty())
            ASSERT_TRUE (file.deleteFile() && file.create().wasOk());
        else
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // A file of `size` bytes that takes no room on disk.
    void writeSparseSnapshot (const juce::String& name, juce::int64 size) const
    {
        ASSERT_TRUE (snapshots().createDirectory().wasOk());
        const auto path = snapshots().getChildFile (name).getFullPathName();
        const auto descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE (descriptor, 0);
        // Extending the file this way leaves a hole that reads as zeros. The check is an EXPECT so
        // that the descriptor is still closed when it fails.
        EXPECT_EQ (::ftruncate (descriptor, static_cast<off_t> (size)), 0);
        ::close (descriptor);
    }

    static void link (const juce::File& target, const juce::File& linkFile)
    {
        // The link stores the target's absolute path, so it works from whichever folder holds it.
        // symlink fails if something already exists at linkFile, so callers must clear that place
        // first.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), linkFile.getFullPathName().toRawUTF8()), 0);
    }

    // Root lies one level below the unique folder, which gives tests a place outside root that is
    // still cleaned up. The Uuid keeps test programs that run side by side apart.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zunor-startup-" + juce::Uuid().toString())
                                .getChildFile ("Application Data");

    // Google Test's ASSERT macros need a function that returns void, so the folder is made here
    // and not in a constructor. createDirectory makes the missing parent too.
    void SetUp() override { ASSERT_TRUE (root.createDirectory().wasOk()); }
};

TEST_F (StartupSoundTest, ReadsOnlyWellFormedChoices)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool readable;
        juce::String name;
        juce::String file;
    };

    const auto factory = juce::String ("{\"schema\": 1, \"mode\": \"factory\", \"id\": \"redline-charge\"}");
    const auto name128 = juce::String::repeatedString ("n", 128);
    const auto name129 = juce::String::repeatedString ("n", 129);

    // The name limit counts characters: 128 letters of two UTF-8 bytes each pass at 256 bytes,
    // while 129 ASCII letters fail. The file size limit counts bytes, with 8,192 accepted and
    // 8,193 refused. In refused rows the name and file columns are not used.
    const Case cases[] {
        { "the factory sound", factory, true, "Vidarud Ezidiv", {} },
        { "a snapshot", snapshotPreference ("Night Ride", "sound-a1.zunor"), true, "Night Ride", "sound-a1.zunor" },
        { "a dated snapshot", snapshotPreference ("Dawn", "sound-2024-05-01.zunor"), true, "Dawn", "sound-2024-05-01.zunor" },
        { "a 128-character name", snapshotPreference (name128, "sound-a1.zunor"), true, name128, "sound-a1.zunor" },
        { "a name of 128 characters beyond ASCII", snapshotPreference (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128), "sound-a1.zunor"),
          true, juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128), "sound-a1.zunor" },
        { "exactly 8,192 bytes", paddedTo (snapshotPreference ("Night Ride", "sound-a1.zunor"), 8192), true, "Night Ride", "sound-a1.zunor" },
        { "8,193 bytes", paddedTo (factory, 8193), false, {}, {} },
        { "a 129-character name", snapshotPreference (name129, "sound-a1.zunor"), false, {}, {} },
        { "an empty name", snapshotPreference ({}, "sound-a1.zunor"), false, {}, {} },
        { "a capital in the file", snapshotPreference ("A", "Sound-a1.zunor"), false, {}, {} },
        { "a folder part", snapshotPreference ("A", "sub/sound-a1.zunor"), false, {}, {} },
        { "a climb out of the folder", snapshotPreference ("A", "../sound-a1.zunor"), false, {}, {} },
        { "an underscore", snapshotPreference ("A", "sound_a1.zunor"), false, {}, {} },
        { "a capital extension", snapshotPreference ("A", "sound-a1.ZUNOR"), false, {}, {} },
        { "a snapshot without a file", "{\"schema\": 1, \"mode\": \"snapshot\", \"name\": \"A\"}", false, {}, {} },
        { "a name that is not text", "{\"schema\": 1, \"mode\": \"snapshot\", \"name\": 5, \"file\": \"sound-a1.zunor\"}", false, {}, {} },
        { "schema 2", "{\"schema\": 2, \"mode\": \"factory\", \"id\": \"redline-charge\"}", false, {}, {} },
        { "schema as text", "{\"schema\": \"1\", \"mode\": \"factory\", \"id\": \"redline-charge\"}", false, {}, {} },
        { "schema 1.5", "{\"schema\": 1.5, \"mode\": \"factory\", \"id\": \"redline-charge\"}", false, {}, {} },
        { "no schema", "{\"mode\": \"factory\", \"id\": \"redline-charge\"}", false, {}, {} },
        { "another factory id", "{\"schema\": 1, \"mode\": \"factory\", \"id\": \"other-sound\"}", false, {}, {} },
        { "a factory without an id", "{\"schema\": 1, \"mode\": \"factory\"}", false, {}, {} },
        { "another mode", "{\"schema\": 1, \"mode\": \"cloud\", \"id\": \"redline-charge\"}", false, {}, {} },
        { "an array", "[1]", false, {}, {} },
        { "a number", "1", false, {}, {} },
        { "text after the object", factory + " {}", false, {}, {} },
        { "single quotes", "{'schema': 1, 'mode': 'factory', 'id': 'redline-charge'}", false, {}, {} },
        { "not JSON", "startup", false, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writePreference (c.text);

        const auto preference = readStartupPreference (root);

        if (c.readable)
        {
            EXPECT_TRUE (preference.result.wasOk()) << preference.result.getErrorMessage();
            EXPECT_EQ (preference.name, c.name);
            EXPECT_EQ (preference.file, c.file);
        }
        else
        {
            // A refused text still gives a usable choice, the factory name with no file. Nothing
            // from the refused text comes through: the rows named "A" must not return that name.
            EXPECT_EQ (preference.result.getErrorMessage(), unreadableMessage);
            EXPECT_EQ (preference.name, "Vidarud Ezidiv");
            EXPECT_TRUE (preference.file.isEmpty());
        }
    }
}

TEST_F (StartupSoundTest, RefusesBytesThatAreNotAPreferenceText)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };

    const juce::String factory ("{\"schema\": 1, \"mode\": \"factory\", \"id\": \"redline-charge\"}");
    juce::MemoryBlock hiddenTail (factory.toRawUTF8(), factory.getNumBytesAsUTF8());
    // The text before the zero byte is a valid factory choice, so a reader that stopped at the
    // zero would accept it. The length 2 is given because this literal counts as empty when
    // measured as a C string.
    hiddenTail.append ("\0{", 2);
    // The byte 0xff never occurs in UTF-8. The rest of the text is a well-formed snapshot choice,
    // so that byte is the sole reason to refuse it.
    const char* const badUtf8Text = "{\"schema\": 1, \"mode\": \"snapshot\", \"name\": \"\xff\", \"file\": \"sound-a1.zunor\"}";
    const juce::MemoryBlock badUtf8 (badUtf8Text, std::strlen (badUtf8Text));

    const Case cases[] {
        { "an empty file", {} },
        { "a zero byte before more text", hiddenTail },
        { "invalid UTF-8", badUtf8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writePreferenceBytes (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (readStartupPreference (root).result.getErrorMessage(), unreadableMessage);
    }
}

TEST_F (StartupSoundTest, TakesOnlyARegularFileAsThePreference)
{
    const auto elsewhere = root.getSiblingFile ("elsewhere.json");
    ASSERT_TRUE (elsewhere.replaceWithText (snapshotPreference ("Linked", "sound-a1.zunor")));

    // The target is a valid preference, so it is the link that gets refused, not what it leads to.
    link (elsewhere, preferenceFile());
    EXPECT_EQ (readStartupPreference (root).result.getErrorMessage(), unreadableMessage) << "a symbolic link";
    // Deletes the link and leaves its target. The path has to be free again, as mkfifo fails on an
    // existing name and the folder below needs the same place.
    ASSERT_TRUE (preferenceFile().deleteFile());

    // A pipe must be refused, not waited on.
    ASSERT_EQ (::mkfifo (preferenceFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (readStartupPreference (root).result.getErrorMessage(), unreadableMessage) << "a pipe";
    ASSERT_TRUE (preferenceFile().deleteFile());

    ASSERT_TRUE (preferenceFile().createDirectory().wasOk());
    EXPECT_EQ (readStartupPreference (root).result.getErrorMessage(), unreadableMessage) << "a folder";
}

TEST_F (StartupSoundTest, AMissingPreferenceIsTheFactorySound)
{
    // An existing root without the file and a root that does not exist both count as no choice
    // made, which is not an error. A file that exists but is empty is unreadable instead.
    for (const auto& folder : { root, root.getChildFile ("never made") })
    {
        const auto preference = readStartupPreference (folder);
        EXPECT_TRUE (preference.result.wasOk());
        EXPECT_EQ (preference.name, "Vidarud Ezidiv");
        EXPECT_TRUE (preference.file.isEmpty());
    }
}

TEST_F (StartupSoundTest, LoadsTheChosenSnapshot)
{
    // Arbitrary text is enough here: the loader hands the bytes on as they are and does not judge
    // their content.
    const juce::MemoryBlock snapshot ("project bytes", 13);
    writePreference (snapshotPreference ("Night Ride", "sound-a1.zunor"));
    writeSnapshot ("sound-a1.zunor", snapshot);

    StartupSoundPreference preference;
    juce::MemoryBlock bytes;
    const auto result = loadStartupSound (root, preference, bytes);

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (preference.result.wasOk());
    EXPECT_EQ (preference.name, "Night Ride");
    EXPECT_EQ (preference.file, "sound-a1.zunor");
    EXPECT_EQ (bytes, snapshot);
}

TEST_F (StartupSoundTest, LoadsNoBytesForTheFactorySound)
{
    struct Case
    {
        const char* what;
        juce::String text; // empty: no preference file
        bool preferenceReadable;
    };

    const Case cases[] {
        { "no preference", {}, true },
        { "the factory choice", "{\"schema\": 1, \"mode\": \"factory\", \"id\": \"redline-charge\"}", true },
        { "an unreadable preference", "{\"schema\": 2}", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears what the previous row wrote, since a row with empty text must run with no
        // preference file at all.
        preferenceFile().deleteFile();

        if (c.text.isNotEmpty())
            writePreference (c.text);

        StartupSoundPreference preference;
        // Starting values that show what the loader writes: the name must be replaced, while the
        // bytes must stay as they were. A caller therefore learns from an empty preference.file,
        // not from the block, that there is no snapshot to use.
        preference.name = "stale";
        juce::MemoryBlock bytes ("kept", 4);

        // An unreadable preference travels in the preference, not the answer.
        EXPECT_TRUE (loadStartupSound (root, preference, bytes).wasOk());
        EXPECT_EQ (preference.result.wasOk(), c.preferenceReadable);
        EXPECT_EQ (preference.name, "Vidarud Ezidiv");
        EXPECT_TRUE (preference.file.isEmpty());
        EXPECT_EQ (bytes, juce::MemoryBlock ("kept", 4));
    }
}

TEST_F (StartupSoundTest, ReportsASnapshotThatCannotBeUsed)
{
    const juce::MemoryBlock snapshot ("project bytes", 13);
    const auto outside = root.getSiblingFile ("outside");
    ASSERT_TRUE (outside.createDirectory().wasOk());
    // The file behind the links holds good bytes under the right name, so the two link rows can
    // fail only because of the link.
    ASSERT_TRUE (outside.getChildFile ("sound-a1.zunor").replaceWithData (snapshot.getData(), snapshot.getSize()));

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
    };

    // Each arrange function sets up one obstacle in a cleared snapshot folder. The size row is one
    // byte over the limit: 160 * 1024 * 1024 = 167,772,160. An ASSERT that fails inside a lambda
    // leaves the lambda and not the test.
    const Case cases[] {
        { "a deleted snapshot", [&] { writeSnapshot ("sound-other.zunor", snapshot); } },
        { "no snapshot folder", [] {} },
        { "an empty snapshot", [&] { writeSnapshot ("sound-a1.zunor", {}); } },
        { "a snapshot over 160 MiB", [&] { writeSparseSnapshot ("sound-a1.zunor", 167772161); } },
        { "a snapshot that is a link", [&] {
             ASSERT_TRUE (snapshots().createDirectory().wasOk());
             link (outside.getChildFile ("sound-a1.zunor"), snapshots().getChildFile ("sound-a1.zunor"));
         } },
        { "a snapshot folder that is a link", [&] { link (outside, snapshots()); } },
        { "a snapshot that is a folder", [&] {
             ASSERT_TRUE (snapshots().getChildFile ("sound-a1.zunor").createDirectory().wasOk());
         } },
        { "a snapshot that is a pipe", [&] {
             ASSERT_TRUE (snapshots().createDirectory().wasOk());
             ASSERT_EQ (::mkfifo (snapshots().getChildFile ("sound-a1.zunor").getFullPathName().toRawUTF8(), 0600), 0);
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // After the row that links the folder itself, just the link is removed, and the outside
        // folder stays as it is.
        if (snapshots().isSymbolicLink())
            snapshots().deleteFile();
        else
            snapshots().deleteRecursively();

        c.arrange();
        writePreference (snapshotPreference ("Night Ride", "sound-a1.zunor"));

        StartupSoundPreference preference;
        juce::MemoryBlock bytes ("kept", 4);
        const auto result = loadStartupSound (root, preference, bytes);

        // Unlike an unreadable preference, a bad snapshot is reported by the loader's answer. The
        // preference still names what was chosen, and the caller's bytes are not touched.
        EXPECT_EQ (result.getErrorMessage(), unavailableMessage);
        EXPECT_EQ (preference.name, "Night Ride");
        EXPECT_EQ (preference.file, "sound-a1.zunor");
        EXPECT_EQ (bytes, juce::MemoryBlock ("kept", 4));
    }
}

TEST_F (StartupSoundTest, LoadsASnapshotOfExactlyTheLargestSize)
{
    writePreference (snapshotPreference ("Large", "sound-large.zunor"));
    // The limit is inclusive, so this is the accepted neighbour of the row that is one byte
    // larger. The file takes no disk room, but loading it fills 160 MiB of memory.
    writeSparseSnapshot ("sound-large.zunor", 167772160);

    StartupSoundPreference preference;
    juce::MemoryBlock bytes;

    EXPECT_TRUE (loadStartupSound (root, preference, bytes).wasOk());
    EXPECT_EQ (bytes.getSize(), 167772160u);
}

TEST_F (StartupSoundTest, WaitsForAWriterThatHoldsTheLockAndThenGivesUp)
{
    // Both files are valid, so without the held lock this load would succeed.
    writePreference (snapshotPreference ("Night Ride", "sound-a1.zunor"));
    writeSnapshot ("sound-a1.zunor", juce::MemoryBlock ("project bytes", 13));

    juce::String error;
    // The lock stays in scope until after the load. Writer and loader share one process here, so
    // the lock has to shut out a second holder within a process as well as between processes.
    const auto writer = platform::NamedLock::acquire (root, lockNameByTheRule (root), 0, error);
    ASSERT_NE (writer, nullptr) << error;

    StartupSoundPreference preference;
    preference.name = "untouched";
    juce::MemoryBlock bytes ("kept", 4);

    EXPECT_EQ (loadStartupSound (root, preference, bytes).getErrorMessage(), lockedMessage);
    // A load that never gets the lock changes nothing, not even the preference. This differs from
    // the other failures, which do fill in the name.
    EXPECT_EQ (preference.name, "untouched");
    EXPECT_TRUE (preference.file.isEmpty());
    EXPECT_EQ (bytes, juce::MemoryBlock ("kept", 4));
}
} // namespace
} // namespace zunor
