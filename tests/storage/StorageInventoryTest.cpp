/*
 * Builds real folder trees and checks how collectInventory counts, types and refuses what it
 * finds, and how sameInventory compares two walks. The tests reach the walk mostly through the
 * fixture's helper, which fixes the folder and passes no cancel flag. Failures are told apart by
 * their exact sentences. The limits on files and bytes are each tried at the last accepted value
 * and one past it.
 */
#include "storage/StorageInventory.h"

#include "StorageTestHome.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace zunor::storagetest;
using zunor::Inventory;
using zunor::StorageManager;

const juce::String overLimit = "Storage usage exceeds the bounded 20,000-file / 64 GB limit.";
const juce::String unrelated = "The managed folder contains media, presets or unrelated files. Move those originals explicitly before relocating this folder.";
const juce::String linked = "Linked files are not managed; their original locations were retained.";

class StorageInventoryTest : public ::testing::Test
{
protected:
    // With requireTypes false, files of foreign types are counted instead of refused; links and
    // unreadable entries are still refused.
    juce::Result walk (Inventory& out, bool requireTypes = true, StorageManager::Kind kind = StorageManager::optionalContent)
    {
        return zunor::collectInventory (folder, out, nullptr, requireTypes, kind);
    }

    TemporaryHome home;
    // Built from home.scratch, so it has to stay declared after home. The folder itself is not
    // created here.
    juce::File folder = home.scratch.getChildFile ("Walked");
};

TEST_F (StorageInventoryTest, TwentyThousandFilesWalkAndOneMoreIsRefused)
{
    // Spread over folders, as a real content folder is.
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE (folder.getChildFile ("f" + juce::String (i / 1000)).getChildFile (juce::String (i) + ".vqtx").create().wasOk());

    // Files 0 to 19,999 divided by 1000 give folders f0 to f19. With the top folder that makes 21
    // visited. All files are empty, so the byte limit plays no part.
    Inventory all;
    ASSERT_TRUE (walk (all).wasOk());
    EXPECT_EQ (all.entries.size(), 20000u);
    EXPECT_EQ (all.directoriesVisited, 21);
    EXPECT_EQ (all.totalBytes, 0);

    ASSERT_TRUE (folder.getChildFile ("one-more.json").create().wasOk());
    Inventory over;
    EXPECT_EQ (walk (over).getErrorMessage(), overLimit);
    // The refusal comes before the extra file is added, and the entries gathered so far stay in
    // the output. A caller must look at the result, not at the entries, to know whether the walk
    // is complete.
    EXPECT_EQ (over.entries.size(), 20000u);
}

TEST_F (StorageInventoryTest, SixtyFourGibibytesWalkAndOneByteMoreIsRefused)
{
    constexpr juce::int64 gib = 1073741824;

    // Four files of 16 GiB add up to exactly 64 GiB, or 68,719,476,736 bytes, which is still
    // accepted.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (writeSparse (folder.getChildFile ("part" + juce::String (i) + ".vqcontent"), 16 * gib));

    Inventory exactly;
    ASSERT_TRUE (walk (exactly).wasOk());
    EXPECT_EQ (exactly.totalBytes, 64 * gib);

    // The extra byte sits in a subfolder, so the total has to carry across folders.
    ASSERT_TRUE (writeSparse (folder.getChildFile ("sub").getChildFile ("byte.vqcontent"), 1));
    Inventory over;
    EXPECT_EQ (walk (over).getErrorMessage(), overLimit);
}

TEST_F (StorageInventoryTest, TypesLinksAndUnreadableEntries)
{
    struct Case
    {
        const char* file;
        StorageManager::Kind kind;
        bool managed;
    };

    // Extensions match whatever their case, and each kind has its own list: .vqcache is managed in
    // the render cache but not in optional content. A render cache takes
    // .zunor-managed-storage.json by its full name, while another .json such as index.json is
    // unrelated there.
    for (const auto& c : { Case { "a.JSON", StorageManager::optionalContent, true },
                           Case { "a.vqtx", StorageManager::optionalContent, true },
                           Case { "a.vqcontent", StorageManager::optionalContent, true },
                           Case { ".zunor-managed-storage.json", StorageManager::renderCache, true },
                           Case { "a.VQCACHE", StorageManager::renderCache, true },
                           Case { "take.wav", StorageManager::optionalContent, false },
                           Case { "sound.zunor", StorageManager::optionalContent, false },
                           Case { "a.vqcache", StorageManager::optionalContent, false },
                           Case { "index.json", StorageManager::renderCache, false },
                           Case { "noextension", StorageManager::renderCache, false } })
    {
        // Leaves one file per round, which the count of 1 below depends on.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.getChildFile ("deeper").getChildFile (c.file).create().wasOk());

        Inventory typed, counted;
        const auto result = walk (typed, true, c.kind);
        EXPECT_EQ (result.getErrorMessage(), c.managed ? juce::String() : unrelated) << c.file;
        EXPECT_TRUE (walk (counted, false, c.kind).wasOk()) << c.file;
        EXPECT_EQ (counted.entries.size(), 1u) << c.file;
        // Relative paths include the subfolder and use a forward slash.
        EXPECT_EQ (counted.entries.front().relativePath, juce::String ("deeper/") + c.file);
    }

    folder.deleteRecursively();
    const auto outside = home.scratch.getChildFile ("outside");
    ASSERT_TRUE (outside.getChildFile ("x.json").create().wasOk());

    for (const auto* name : { "linked-folder", "sub/linked.json" })
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.getChildFile ("sub").createDirectory().wasOk());
        // The name picks the target: a folder link points at the outside directory, the other at a
        // file in it. Each is a kind the walk would otherwise accept, so the link alone causes the
        // refusal.
        const auto target = juce::String (name).contains ("folder") ? outside : outside.getChildFile ("x.json");
        ASSERT_TRUE (target.createSymbolicLink (folder.getChildFile (name), true));

        Inventory walked;
        EXPECT_EQ (walk (walked, false).getErrorMessage(), linked) << name;
    }

    // The folder handed to the walk may not be a link either, and a missing one gets the same
    // sentence.
    ASSERT_TRUE (outside.createSymbolicLink (home.scratch.getChildFile ("top-link"), true));
    Inventory top;
    EXPECT_EQ (zunor::collectInventory (home.scratch.getChildFile ("top-link"), top, nullptr, false, StorageManager::optionalContent)
                   .getErrorMessage(),
               "Storage folder is unavailable or linked. Reconnect its drive.");
    EXPECT_EQ (zunor::collectInventory (home.scratch.getChildFile ("absent"), top, nullptr, false, StorageManager::optionalContent)
                   .getErrorMessage(),
               "Storage folder is unavailable or linked. Reconnect its drive.");

    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // A named pipe is not a regular file, and opening one to read can block until a writer
    // appears. The .json name rules out its type as the reason for the refusal.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe.json").getFullPathName().toRawUTF8(), 0600), 0);
    Inventory piped;
    EXPECT_EQ (walk (piped, false).getErrorMessage(), "A managed file could not be read.");

    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    Inventory empty;
    ASSERT_TRUE (walk (empty).wasOk());
    EXPECT_TRUE (empty.entries.empty());
    EXPECT_EQ (empty.totalBytes, 0);

    // The flag is raised before the call and the folder is empty, so the cancel must be noticed
    // even when there is nothing to walk.
    std::atomic<bool> cancel { true };
    EXPECT_EQ (zunor::collectInventory (folder, empty, &cancel, false, StorageManager::optionalContent).getErrorMessage(),
               zunor::storageCancelledResult().getErrorMessage());
}

TEST_F (StorageInventoryTest, SameInventoryNoticesTimesSizesAndMoves)
{
    writeBytes (folder.getChildFile ("a").getChildFile ("one.json"), 100);
    writeBytes (folder.getChildFile ("two.vqtx"), 200);
    const auto one = folder.getChildFile ("a").getChildFile ("one.json");

    Inventory first, again;
    ASSERT_TRUE (walk (first).wasOk());
    ASSERT_TRUE (walk (again).wasOk());
    EXPECT_TRUE (zunor::sameInventory (first, again));

    // Kept so the time can be put back twice: after the touch, and again after the move.
    const auto time = one.getLastModificationTime();
    ASSERT_TRUE (one.setLastModificationTime (time + juce::RelativeTime::seconds (5)));
    Inventory touched;
    ASSERT_TRUE (walk (touched).wasOk());
    EXPECT_FALSE (zunor::sameInventory (first, touched));
    ASSERT_TRUE (one.setLastModificationTime (time));

    ASSERT_TRUE (one.moveFileTo (folder.getChildFile ("one.json")));
    // With the old time restored and the total still 300 bytes, the relative path is what differs:
    // one.json instead of a/one.json.
    ASSERT_TRUE (folder.getChildFile ("one.json").setLastModificationTime (time));
    Inventory moved;
    ASSERT_TRUE (walk (moved).wasOk());
    EXPECT_EQ (moved.totalBytes, first.totalBytes);
    EXPECT_FALSE (zunor::sameInventory (first, moved));
}
} // namespace
