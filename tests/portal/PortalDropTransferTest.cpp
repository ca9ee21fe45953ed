/*
 * Drives the audio-drop transfer through its command interface, from begin through chunks to
 * finish or cancel, and checks the answers together with the folders left on disk. The fixture
 * wraps each operation in a helper and keeps the token of the latest begin, which later commands
 * must send back. A finished transfer leaves a record in transfer.completed, and the staged folder
 * lives as long as that record is held. The tests compare message texts word for word, so a
 * reworded answer has to be changed here too.
 */
#include "portal/PortalDropTransfer.h"

#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using zunor::testaudio::TemporaryFolder;

constexpr const char* outOfOrderText = "Audio transfer was incomplete or out of order. The current sound is unchanged.";
constexpr const char* expiredText = "This audio-drop transfer has expired.";

// Points the data and resource folders at temporary ones for its lifetime and puts the earlier
// overrides back at the end. Copying is deleted because a second copy would restore them twice.
class ScopedRoots
{
public:
    ScopedRoots (const TemporaryFolder& data, const TemporaryFolder& resources)
        : saved (zunor::setPathOverrides (data.file (""), resources.file ("")))
    {
    }

    ~ScopedRoots() { zunor::restorePathOverrides (saved); }

    ScopedRoots (const ScopedRoots&) = delete;
    ScopedRoots& operator= (const ScopedRoots&) = delete;

private:
    zunor::PathOverrides saved;
};

// Builds a JSON-like object from name and value pairs. The returned var takes shared ownership of
// the raw pointer, so nothing has to delete it. A name given twice would keep its last value.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* made = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        made->setProperty (name, value);

    return juce::var (made);
}

// Repeatable bytes that differ from their neighbours: 7, then 138, then 269 cut to 13. As 131 is
// odd, a run of 256 bytes holds every byte value once, so the Base64 text and the staged file meet
// the full range.
juce::MemoryBlock patternBytes (std::size_t size)
{
    juce::MemoryBlock bytes (size);

    for (std::size_t i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = static_cast<char> ((i * 131 + 7) & 0xff);

    return bytes;
}

juce::String base64 (const void* data, std::size_t size)
{
    return juce::Base64::toBase64 (data, size);
}

class PortalDropTransferTest : public ::testing::Test
{
protected:
    // Name and size are vars and not a string and a number, so a test can send the wrong type,
    // such as 12 for a name or "1000" for a size.
    juce::var begin (const juce::var& name, const juce::var& size, int workspace = 0, int layer = 0)
    {
        return transfer.command (object ({ { "command", "drop.begin" }, { "id", 7 }, { "name", name }, { "size", size },
                                           { "workspace", workspace }, { "layer", layer }, { "createLayer", false } }));
    }

    // An empty sentToken stands for the token kept by started; a test passes its own only to play
    // a stale sender. Offset and bytes are vars so that wrong types can be sent.
    juce::var chunk (const juce::var& offset, const juce::var& bytes, const juce::String& sentToken = {})
    {
        return transfer.command (object ({ { "command", "drop.chunk" },
                                           { "token", sentToken.isNotEmpty() ? sentToken : token },
                                           { "offset", offset },
                                           { "bytes", bytes } }));
    }

    juce::var simple (const char* command, const juce::String& sentToken = {})
    {
        return transfer.command (
            object ({ { "command", command }, { "token", sentToken.isNotEmpty() ? sentToken : token } }));
    }

    // Begins a transfer of `size` bytes and keeps its token.
    void started (std::int64_t size, const juce::String& name = "Cello.wav")
    {
        // The cast picks juce::int64, which var has a constructor for. std::int64_t may be a
        // different built-in type of the same width, and the conversion would then be ambiguous.
        const auto answer = begin (name, static_cast<juce::int64> (size));
        ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();
        token = answer["data"]["token"].toString();
        ASSERT_EQ (token.length(), 32);
        ASSERT_EQ (static_cast<int> (answer["data"]["chunkBytes"]), 262144);
    }

    juce::File drops() const { return staging.file ("Zunorium Drops"); }

    int stagedFolders() const
    {
        return drops().getNumberOfChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles);
    }

    // The order of these members is a rule. The JUCE runtime comes first, the path overrides must
    // be in force before the processor is built, and the transfer is built from the processor.
    // Destruction runs the other way, so the overrides are lifted and the folders removed after
    // the processor has gone.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TemporaryFolder data, resources, staging;
    ScopedRoots roots { data, resources };
    ZunorAudioProcessor processor;
    PortalDropTransfer transfer { processor, staging.file ("") };
    juce::String token;
};
} // namespace

TEST_F (PortalDropTransferTest, ABeginNeedsOneAudioFileOfAFitSize)
{
    struct Case
    {
        juce::var name, size;
        const char* message; // empty: accepted
    };

    const auto sizeText = "Choose an audio file under 128 MB and up to 30 seconds.";
    const auto nameText = "Drop one WAV, AIFF or FLAC file.";

    // The size limits are tested from both sides: 15 is refused and 16 accepted, 134217728 (128 *
    // 1024 * 1024) accepted and one more refused. The name limit is met the same way: 251 letters
    // plus ".aif" make 255 characters and pass, 252 make 256 and fail. Fractional and text sizes
    // are refused even where their value would fit.
    for (const auto& c : { Case { "a.wav", 15, sizeText }, Case { "a.wav", juce::int64 { 134217729 }, sizeText },
                           Case { "a.wav", 1000.5, sizeText }, Case { "a.wav", "1000", sizeText },
                           Case { "a.wav", 16, "" }, Case { "a.flac", juce::int64 { 134217728 }, "" },
                           Case { juce::String::repeatedString ("n", 251) + ".aif", 100, "" },
                           Case { juce::String::repeatedString ("n", 252) + ".aif", 100, nameText },
                           Case { "dir/a.wav", 100, nameText }, Case { "dir\\a.wav", 100, nameText },
                           Case { "noextension", 100, nameText }, Case { "a.mp3", 100, nameText },
                           Case { "", 100, nameText }, Case { 12, 100, nameText },
                           Case { "Take.AIFF", 100, "" } })
    {
        SCOPED_TRACE (c.name.toString() + " " + c.size.toString());
        const auto answer = begin (c.name, c.size);
        EXPECT_EQ (answer["command"].toString(), "drop.begin");
        EXPECT_EQ (static_cast<int> (answer["id"]), 7);
        EXPECT_EQ (static_cast<bool> (answer["ok"]), juce::String (c.message).isEmpty());
        // For an accepted case this also checks that the message is empty.
        EXPECT_EQ (answer["message"].toString(), c.message);
        // Ends an accepted transfer, since an open one would make the next begin fail with the
        // message about another drop.
        transfer.reset();
    }

    EXPECT_EQ (stagedFolders(), 0);

    // Workspaces are numbered 0 and 1, so 2 is the first number out of range.
    const auto refused = begin ("a.wav", 100, 2);
    EXPECT_EQ (refused["message"].toString(), "Choose the Zunor or Vedazar workspace.");
}

TEST_F (PortalDropTransferTest, TheStagedCopyHoldsTheSentBytesUntilTheLastHolderLetsGo)
{
    // Larger than one chunk, so the copy has to be put together from two: 262144 bytes and the
    // remaining 37856.
    const auto sent = patternBytes (300000);
    started (static_cast<std::int64_t> (sent.getSize()), "X.WAV");

    // A second drop waits for the first, which goes on.
    EXPECT_EQ (begin ("other.wav", 100)["message"].toString(), "Another audio drop is transferring. Wait for it to finish.");

    const auto* bytes = static_cast<const char*> (sent.getData());
    ASSERT_TRUE (static_cast<bool> (chunk (0, base64 (bytes, 262144))["ok"]));
    ASSERT_TRUE (static_cast<bool> (chunk (262144, base64 (bytes + 262144, sent.getSize() - 262144))["ok"]));
    ASSERT_TRUE (static_cast<bool> (simple ("drop.finish")["ok"]));

    ASSERT_NE (transfer.completed, nullptr);
    // Takes the record out and leaves completed null, so the test decides when the record is let
    // go.
    auto record = std::exchange (transfer.completed, nullptr);
    EXPECT_EQ (record->file.getFileName(), "source.wav");
    EXPECT_EQ (record->name, "X.WAV");
    EXPECT_EQ (record->file.getParentDirectory(), record->stagingFolder);
    EXPECT_EQ (record->stagingFolder.getFileName().length(), 32);
    EXPECT_TRUE (record->stagingFolder.getFileName().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (zunor::testaudio::bytesOf (record->file), sent);
    EXPECT_NE (record->request, nullptr);

    // The token is spent, and a new drop may begin.
    EXPECT_EQ (simple ("drop.chunk")["message"].toString(), expiredText);
    // Cancelled straight away, so that this transfer adds no folder to the count at the end of the
    // test.
    started (100);
    EXPECT_TRUE (static_cast<bool> (simple ("drop.cancel")["ok"]));

    // Only the staged copy's folder goes, and never through a link in it.
    const auto outside = staging.file ("outside.txt");
    ASSERT_TRUE (outside.replaceWithText ("kept"));
    // A deletion that followed the link would remove outside.txt, which lies in the staging root
    // but outside the record's folder.
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          record->stagingFolder.getChildFile ("link").getFullPathName().toRawUTF8()),
               0);
    // Copied now, because the record is moved into the thread below and can no longer be asked for
    // its folder.
    const auto folder = record->stagingFolder;
    // Lets the record go on another thread, so its clean-up must not depend on the message thread.
    // The lambda is mutable because reset changes the captured record.
    std::thread job ([held = std::move (record)]() mutable { held.reset(); });
    job.join();

    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (outside.loadFileAsString(), "kept");
    EXPECT_EQ (stagedFolders(), 0);
}

TEST_F (PortalDropTransferTest, AnyFaultyChunkEndsTheTransferAndTheNextIsExpired)
{
    const auto full = patternBytes (262145);
    const auto* bytes = static_cast<const char*> (full.getData());

    struct Case
    {
        const char* what;
        juce::var offset;
        juce::var text;
    };

    // Each case spoils one chunk of a fresh 1000-byte transfer. The offset "0" has the right value
    // but the wrong type, and 1001 bytes overrun the announced size by one. The texts of seven and
    // six characters do not fill Base64's groups of four, so they test that a short tail is
    // refused and not decoded as far as it goes.
    for (const auto& c : { Case { "offset one byte ahead", 1, base64 (bytes, 30) },
                           Case { "offset as text", "0", base64 (bytes, 30) },
                           Case { "empty bytes", 0, "" },
                           Case { "bytes as a number", 0, 1234 },
                           Case { "262,145 decoded bytes", 0, base64 (bytes, 262145) },
                           Case { "an overrun of the size", 0, base64 (bytes, 1001) },
                           Case { "a character outside the alphabet", 0, "QUJD-REVG" },
                           Case { "URL-safe alphabet", 0, "__8A" },
                           Case { "a misplaced padding", 0, "QU=DREVG" },
                           Case { "a partial group", 0, "QUJDREV" },
                           Case { "an unpadded tail", 0, "QUJDRA" },
                           Case { "whitespace", 0, "QUJD REVG" } })
    {
        SCOPED_TRACE (c.what);
        started (1000);
        // Looked up while the transfer is open, so that the last check of the loop can tell that
        // this very folder has gone.
        const auto staged = drops().findChildFiles (juce::File::findDirectories, false);
        ASSERT_EQ (staged.size(), 1);

        const auto answer = chunk (c.offset, c.text);
        EXPECT_FALSE (static_cast<bool> (answer["ok"]));
        EXPECT_EQ (answer["message"].toString(), outOfOrderText);
        // This chunk would be right for a new transfer of this size, so the expired answer shows
        // that the fault ended the transfer and did not merely reject one message.
        EXPECT_EQ (chunk (0, base64 (bytes, 10))["message"].toString(), expiredText);
        EXPECT_FALSE (staged.getFirst().exists());
    }

    // The largest chunk itself passes, and a stale token changes nothing.
    started (262144 + 10);
    EXPECT_EQ (chunk (0, base64 (bytes, 10), "0123")["message"].toString(), expiredText);
    EXPECT_TRUE (static_cast<bool> (chunk (0, base64 (bytes, 262144))["ok"]));
    // An unknown operation is refused without ending the transfer: the chunk at 262144 that
    // follows is still accepted.
    EXPECT_EQ (simple ("drop.rewind")["message"].toString(), "Unknown audio-drop operation.");
    EXPECT_TRUE (static_cast<bool> (chunk (262144, base64 (bytes, 10))["ok"]));
    EXPECT_TRUE (static_cast<bool> (simple ("drop.finish")["ok"]));
}

TEST_F (PortalDropTransferTest, AShortFinishEndsTheTransferWithoutARecord)
{
    started (100);
    const auto bytes = patternBytes (99);
    // 99 of the 100 announced bytes arrive, so the chunk itself is in order and only the finish
    // can notice the gap.
    ASSERT_TRUE (static_cast<bool> (chunk (0, base64 (bytes.getData(), 99))["ok"]));
    EXPECT_EQ (simple ("drop.finish")["message"].toString(),
               "The audio transfer was incomplete. The current sound is unchanged.");
    EXPECT_EQ (transfer.completed, nullptr);
    EXPECT_EQ (simple ("drop.finish")["message"].toString(), expiredText);
    EXPECT_EQ (stagedFolders(), 0);
}

TEST_F (PortalDropTransferTest, AStagingFolderThatIsALinkOrOpenToOthersIsNotUsedAsItStands)
{
    TemporaryFolder elsewhere;
    ASSERT_EQ (::symlink (elsewhere.file ("").getFullPathName().toRawUTF8(), drops().getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (begin ("a.wav", 100)["message"].toString(), "The temporary audio-drop folder is unavailable.");
    // Nothing may be written through the link, so the folder it points to must still be empty.
    EXPECT_EQ (elsewhere.file ("").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    ASSERT_TRUE (drops().deleteFile());
    ASSERT_TRUE (drops().createDirectory());
    // A separate chmod is needed because the process umask may strip bits from the mode a new
    // folder gets.
    ASSERT_EQ (::chmod (drops().getFullPathName().toRawUTF8(), 0777), 0);
    started (100);

    struct stat info {};
    // lstat describes the path itself, so a link put in the folder's place would not pass for it.
    // The open mode 0777 must have been narrowed to the owner.
    ASSERT_EQ (::lstat (drops().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}
