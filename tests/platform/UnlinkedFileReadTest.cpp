/*
 * Checks opening files and folders without following a link in the last step of the path, sizing
 * what was opened, and reading it into a bounded buffer. Most tests are tables of openers: each
 * row returns a descriptor, and the loop below asks it whether it is open, whether the name was
 * missing, or what size it has. Names are opened either by full path or relative to a folder that
 * is already open. The later tests change the disk between opening, sizing and reading, to show
 * that the descriptor and not the path decides what is read.
 */
#include "platform/UnlinkedFileRead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zunor::platform
{
namespace
{
using Opener = std::function<FileDescriptor()>;

// Each test starts with a ten-byte file, an empty folder and one link to each of them, all under a
// scratch folder of its own.
class UnlinkedFileReadTest : public ::testing::Test
{
protected:
    UnlinkedFileReadTest()
    {
        root.createDirectory();
        folder.createDirectory();
        file.replaceWithText ("0123456789");
        link (file, "link.txt");
        link (folder, "linked folder");
    }

    ~UnlinkedFileReadTest() override { root.deleteRecursively(); }

    void link (const juce::File& target, const char* name) const
    {
        EXPECT_EQ (::symlink (target.getFullPathName().toRawUTF8(), root.getChildFile (name).getFullPathName().toRawUTF8()), 0);
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zunor-unlinked-read-test-" + juce::Uuid().toString());
    // The path must be initialized after the root, and the constructor must create the folder
    // before anything is written into it.
    juce::File folder = root.getChildFile ("folder");
    juce::File file = root.getChildFile ("file.txt");
};

struct Opened
{
    bool open = false;
    // Differs from -1, the answer for something without a size, so a value that was never filled
    // in cannot pass for a real answer.
    juce::int64 size = -2;
};

// Opens and sizes on a thread of its own. Should the open wait for a writer
// of the pipe, one is opened to release it, so that the fault fails the test
// rather than stalling it.
Opened openWithoutWaiting (const Opener& open, const juce::File& pipe, bool& waited)
{
    std::promise<Opened> done;
    auto answer = done.get_future();
    std::thread reader ([&] {
        const auto descriptor = open();
        done.set_value ({ descriptor.isOpen(), regularFileSize (descriptor) });
    });

    // Ten seconds is only the limit for a faulty open; one that does not wait answers at once and
    // the test goes on.
    waited = answer.wait_for (std::chrono::seconds (10)) != std::future_status::ready;
    // Opening the write end lets a blocked reader through. It stays open until the join, so the
    // reader's open is sure to have returned before it is closed.
    const int writer = waited ? ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC) : -1;
    reader.join();

    if (writer >= 0)
        ::close (writer);

    return answer.get();
}

TEST_F (UnlinkedFileReadTest, ALinkInTheLastStepIsRefusedAndNotTakenForMissing)
{
    const auto inside = openFolder (root);
    ASSERT_TRUE (inside.isOpen());

    const struct
    {
        const char* what;
        Opener open;
    } cases[] = {
        { "a link to a file, by path", [&] { return openUnlinked (root.getChildFile ("link.txt")); } },
        { "a link to a file, inside a folder", [&] { return openUnlinkedInside (inside, "link.txt"); } },
        { "a link to a folder, opened as a folder inside one", [&] { return openUnlinkedFolderInside (inside, "linked folder"); } },
    };

    for (const auto& c : cases)
    {
        const auto descriptor = c.open();
        EXPECT_FALSE (descriptor.isOpen()) << c.what;
        // A refused link must not look like an absent name, or a caller could treat an occupied
        // name as free.
        EXPECT_FALSE (descriptor.wasMissing()) << c.what;
    }

    // Links before the last step are followed: only the name itself is held.
    root.getChildFile ("linked folder").getChildFile ("inner.txt").replaceWithText ("abc");
    EXPECT_EQ (regularFileSize (openUnlinked (root.getChildFile ("linked folder").getChildFile ("inner.txt"))), 3);
    // Opening a folder by path follows a link even in the last step, unlike opening a folder
    // inside another, which refuses the same link above.
    EXPECT_TRUE (openFolder (root.getChildFile ("linked folder")).isOpen());
}

TEST_F (UnlinkedFileReadTest, APipeInTheFilesPlaceOpensWithoutWaitingAndHasNoSize)
{
    const auto pipe = root.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto inside = openFolder (root);

    const struct
    {
        const char* what;
        Opener open;
    } cases[] = {
        { "by path", [&] { return openUnlinked (pipe); } },
        { "inside a folder", [&] { return openUnlinkedInside (inside, "pipe"); } },
    };

    for (const auto& c : cases)
    {
        bool waited = false;
        const auto opened = openWithoutWaiting (c.open, pipe, waited);

        EXPECT_FALSE (waited) << c.what;
        // The pipe is not refused at the open. Only the size of -1 tells a caller that it is no
        // regular file, so the size has to be asked before reading.
        EXPECT_TRUE (opened.open) << c.what;
        EXPECT_EQ (opened.size, -1) << c.what;
    }
}

TEST_F (UnlinkedFileReadTest, OnlyARegularFileHasASize)
{
    const auto inside = openFolder (root);
    root.getChildFile ("empty.txt").create();

    // An empty file has size 0 while everything that is not a regular file gives -1, so callers
    // must compare with -1 and not test for zero.
    const struct
    {
        const char* what;
        Opener open;
        juce::int64 size;
    } cases[] = {
        { "a file", [&] { return openUnlinked (file); }, 10 },
        { "an empty file", [&] { return openUnlinked (root.getChildFile ("empty.txt")); }, 0 },
        { "a file inside a folder", [&] { return openUnlinkedInside (inside, "file.txt"); }, 10 },
        { "a folder", [&] { return openUnlinked (folder); }, -1 },
        { "a folder inside a folder", [&] { return openUnlinkedInside (inside, "folder"); }, -1 },
        { "a device", [] { return openUnlinked (juce::File ("/dev/null")); }, -1 },
        { "nothing opened", [&] { return openUnlinked (root.getChildFile ("absent")); }, -1 },
    };

    // The temporary descriptor lives until the end of the full expression, so it is still open
    // while its size is taken.
    for (const auto& c : cases)
        EXPECT_EQ (regularFileSize (c.open()), c.size) << c.what;

    // The same name that has no size when opened as a file is a valid folder when opened as one.
    EXPECT_TRUE (openUnlinkedFolderInside (inside, "folder").isOpen());
}

TEST_F (UnlinkedFileReadTest, AMissingFileIsToldApartFromOneThatCannotBeOpened)
{
    const auto inside = openFolder (root);

    // Missing covers more than an absent last name: an absent folder on the way, or a file
    // standing where a folder is needed, counts too. A link in that same place does not, because
    // something is there and was refused. The overlong name fails for a reason that says nothing
    // about whether a file exists, so it is not missing either.
    const struct
    {
        const char* what;
        Opener open;
        bool missing;
    } cases[] = {
        { "an absent name", [&] { return openUnlinked (root.getChildFile ("absent")); }, true },
        { "an absent name inside a folder", [&] { return openUnlinkedInside (inside, "absent"); }, true },
        { "an absent folder on the way", [&] { return openUnlinked (root.getChildFile ("absent/file.txt")); }, true },
        { "a file on the way", [&] { return openUnlinked (file.getChildFile ("child")); }, true },
        { "an absent folder", [&] { return openFolder (root.getChildFile ("absent")); }, true },
        { "a file as the folder", [&] { return openFolder (file); }, true },
        { "a file where a folder is asked for", [&] { return openUnlinkedFolderInside (inside, "file.txt"); }, true },
        { "a link where a folder is asked for", [&] { return openUnlinkedFolderInside (inside, "linked folder"); }, false },
        { "a link", [&] { return openUnlinked (root.getChildFile ("link.txt")); }, false },
        { "a name too long to be a file", [&] { return openUnlinkedInside (inside, std::string (4096, 'a').c_str()); }, false },
    };

    for (const auto& c : cases)
    {
        const auto descriptor = c.open();
        EXPECT_FALSE (descriptor.isOpen()) << c.what;
        EXPECT_EQ (descriptor.wasMissing(), c.missing) << c.what;
    }

    // The superuser may open any file, so this case tells only under another user.
    const auto locked = root.getChildFile ("locked.txt");
    locked.replaceWithText ("secret");
    // Takes away every permission on the file itself. The fixture can still delete it, since that
    // depends on the folder's permissions.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    const auto refused = openUnlinked (locked);

    if (refused.isOpen())
        return;

    EXPECT_FALSE (refused.wasMissing());
}

TEST_F (UnlinkedFileReadTest, TheReadStopsAtTheCapacityOrTheEndAndNeverWritesBeyond)
{
    // The capacities lie around the file's ten bytes: none, fewer, exactly as many, one more, and
    // far more. Reaching the end early is a success with a smaller total, not a failure.
    const struct
    {
        std::size_t capacity;
        const char* expected;
    } cases[] = { { 0, "" }, { 4, "0123" }, { 10, "0123456789" }, { 11, "0123456789" }, { 64, "0123456789" } };

    for (const auto& c : cases)
    {
        const auto descriptor = openUnlinked (file);
        // Eight marker bytes follow the usable part, so a write past the capacity changes them.
        // With capacity 0 the buffer consists of markers alone.
        std::vector<char> bytes (c.capacity + 8, '#');
        // Starts at a wrong value so that a read which never sets the total is noticed, above all
        // at capacity 0.
        std::size_t total = 99;

        ASSERT_TRUE (readUpTo (descriptor, bytes.data(), c.capacity, total)) << c.capacity;
        EXPECT_EQ (std::string (bytes.data(), total), c.expected) << c.capacity;
        EXPECT_EQ (std::string (bytes.data() + c.capacity, 8), "########") << c.capacity;
    }

    std::size_t total = 0;
    char byte = 0;
    // A folder opens without trouble, as the size table shows, so the failure here comes from the
    // read itself.
    EXPECT_FALSE (readUpTo (openUnlinked (folder), &byte, 1, total));
}

TEST_F (UnlinkedFileReadTest, OneByteMoreThanTheSizeCatchesAFileThatChangedAfterItWasSized)
{
    const struct
    {
        const char* what;
        std::function<void()> change;
        std::size_t read;
    } cases[] = {
        { "grown", [&] { file.appendText ("abc"); }, 11 },
        { "shrunk", [&] { EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 4), 0); }, 4 },
        { "unchanged", [] {}, 10 },
    };

    for (const auto& c : cases)
    {
        // Restores the ten bytes before the open, because the previous case changed the file.
        file.replaceWithText ("0123456789");
        const auto descriptor = openUnlinked (file);
        // The cast is sound only for a regular file: a size of -1 would turn into a huge unsigned
        // number and then into the buffer's length.
        const auto size = static_cast<std::size_t> (regularFileSize (descriptor));
        c.change();

        // The spare byte is what reveals growth. The file grows from 10 to 13 bytes and the read
        // fills all 11, more than the size; with a buffer of 10 it would look just like the
        // unchanged file.
        std::vector<char> bytes (size + 1);
        std::size_t total = 0;

        ASSERT_TRUE (readUpTo (descriptor, bytes.data(), bytes.size(), total)) << c.what;
        EXPECT_EQ (total, c.read) << c.what;
    }
}

TEST_F (UnlinkedFileReadTest, ANameInsideAnOpenFolderStaysInThatFolderWhenItsPathIsTakenOver)
{
    folder.getChildFile ("name.txt").replaceWithText ("first");
    const auto inside = openFolder (folder);

    // The open descriptor follows the folder to its new name, while the old path is then given to
    // a new folder with a file of the same name.
    ASSERT_TRUE (folder.moveFileTo (root.getChildFile ("moved")));
    folder.createDirectory();
    folder.getChildFile ("name.txt").replaceWithText ("second!");

    // The size tells which folder answered: "first" has 5 bytes, "second!" has 7.
    EXPECT_EQ (regularFileSize (openUnlinkedInside (inside, "name.txt")), 5);
}

TEST_F (UnlinkedFileReadTest, TheDescriptorIsClosedWhenItGoes)
{
    // Kept outside the block so that the bare number can be examined after its owner is gone.
    int number = -1;

    {
        const auto descriptor = openUnlinked (file);
        number = descriptor.get();
        ASSERT_TRUE (descriptor.isOpen());
        EXPECT_FALSE (descriptor.wasMissing());
        EXPECT_NE (::fcntl (number, F_GETFD), -1);
    }

    errno = 0;
    // The kernel may hand out a closed number again, so nothing that opens a file may come between
    // the end of the block and this check.
    EXPECT_EQ (::fcntl (number, F_GETFD), -1);
    EXPECT_EQ (errno, EBADF);
}
} // namespace
} // namespace zunor::platform
