/*
 * Runs copyVerified on a small real folder tree and compares the result on disk, the progress told
 * and the exact error sentence. The fixture writes a source tree and walks it into an inventory,
 * which each copy then takes to a staging folder that starts out absent. One test covers a clean
 * copy, the other a table of disturbances made between the walk and the copy or from inside the
 * progress callback. That callback is the only hook into a running copy, so its values decide when
 * a disturbance strikes.
 */
#include "storage/VerifiedCopy.h"

#include "StorageTestHome.h"
#include "storage/HashStream.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace zunor::storagetest;
using zunor::Inventory;
using zunor::StorageManager;

const juce::String cancelled = "Storage operation cancelled; original data and configured location retained.";

class VerifiedCopyTest : public ::testing::Test
{
protected:
    // Also called by hand for each row of the table test, so it must be able to rebuild the whole
    // tree.
    void SetUp() override
    {
        writeBytes (source.getChildFile ("a").getChildFile ("big.vqcontent"), 300000, 1);
        writeBytes (source.getChildFile ("index.json"), 1000, 2);
        // An entry of size 0 has no bytes to read, yet its file must still appear in the copy.
        ASSERT_TRUE (source.getChildFile ("b").getChildFile ("empty.vqtx").create().wasOk());
        ASSERT_TRUE (zunor::collectInventory (source, inventory, nullptr, true, StorageManager::optionalContent).wasOk());
    }

    // Passes the address of the fixture's flag, so a progress callback can cancel the copy that is
    // calling it.
    juce::Result copy (std::function<void (float)> progress = {})
    {
        return zunor::copyVerified (inventory, destination, &cancel, std::move (progress));
    }

    // Must stay the first member: source and destination are initialised from its scratch folder.
    TemporaryHome home;
    juce::File source = home.scratch.getChildFile ("Source");
    juce::File destination = home.scratch.getChildFile ("Staging");
    Inventory inventory;
    std::atomic<bool> cancel { false };
};

TEST_F (VerifiedCopyTest, CopiesEveryEntryByteForByteWithProgressInItsTwoPhases)
{
    std::vector<float> told;
    ASSERT_TRUE (copy ([&] (float value) { told.push_back (value); }).wasOk());

    for (const auto& entry : inventory.entries)
    {
        const auto copied = destination.getChildFile (entry.relativePath);
        EXPECT_EQ (copied.getSize(), entry.size) << entry.relativePath;
        EXPECT_TRUE (copied.hasIdenticalContentTo (entry.file)) << entry.relativePath;
    }

    ASSERT_FALSE (told.empty());
    // The copy itself stops at 0.99 and does not tell 1.0.
    EXPECT_NEAR (told.back(), 0.99f, 1.0e-6f);
    EXPECT_TRUE (std::is_sorted (told.begin(), told.end()));
    // A value near 0.6 must be told, because that is where copying ends and reading back begins;
    // the table test times its changes by it.
    EXPECT_TRUE (std::any_of (told.begin(), told.end(), [] (float v) { return v > 0.59f && v < 0.61f; }));
    // Bounds the callbacks for about 301,000 bytes, so progress comes in coarse steps.
    EXPECT_LE (told.size(), 20u);

    // An empty inventory copies nothing, and answers a raised flag.
    const Inventory nothing;
    EXPECT_TRUE (zunor::copyVerified (nothing, home.scratch.getChildFile ("none"), nullptr, {}).wasOk());
    cancel = true;
    EXPECT_EQ (zunor::copyVerified (nothing, home.scratch.getChildFile ("none"), &cancel, {}).getErrorMessage(), cancelled);
}

TEST_F (VerifiedCopyTest, ChangedSourcesAlteredCopiesAndTakenTargetsAreRefused)
{
    struct Case
    {
        const char* what;
        std::function<void()> meddle;  // before the copy
        std::function<void (float)> during;
        juce::String sentence;
    };

    const auto big = source.getChildFile ("a").getChildFile ("big.vqcontent");
    const auto copyOfBig = destination.getChildFile ("a").getChildFile ("big.vqcontent");
    bool altered = false;

    const std::vector<Case> cases {
        { "source touched after the walk", [&] { big.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)); }, {},
          "Managed storage changed during the copy; previous location retained." },
        { "source grown after the walk", [&] { writeBytes (big, 300001, 1); }, {},
          "Managed storage changed during the copy; previous location retained." },
        { "target already there", [&] { writeBytes (copyOfBig, 5); }, {},
          "The storage destination changed; original data retained." },
        // The copy is altered once copying is done, before it is read back.
        { "copy altered before its check", {}, [&] (float value) {
              // Progress is told several times past 0.6; the flag lets only the first of them
              // alter the file.
              if (value >= 0.6f && ! altered)
              {
                  altered = true;
                  juce::FileOutputStream out (copyOfBig);
                  // The stream opens the existing file without emptying it, so one byte at 1234 is
                  // overwritten and the size stays 300000. Only the content can give the change
                  // away.
                  out.setPosition (1234);
                  out.writeByte (static_cast<char> (0x5a));
              }
          },
          "Storage verification failed; previous location retained." },
        { "copy truncated before its check", {}, [&] (float value) {
              if (value >= 0.6f && ! altered)
              {
                  altered = true;
                  juce::FileOutputStream out (copyOfBig);
                  out.setPosition (100);
                  // Cuts the file to 100 bytes, a change of size, which is refused with another
                  // sentence than changed content.
                  out.truncate();
              }
          },
          "Managed file changed during verification; original location retained." },
        { "cancelled while hashing", {}, [&] (float value) { if (value > 0.65f) cancel = true; }, cancelled },
        { "cancelled while copying", {}, [&] (float value) { if (value > 0.1f) cancel = true; }, cancelled },
    };

    for (const auto& c : cases)
    {
        // A row may have grown the source, filled the target or raised the flag, so everything is
        // rebuilt before the next one. The walk has to come before the row's meddling, or the
        // inventory would already describe the changed file.
        source.deleteRecursively();
        destination.deleteRecursively();
        inventory = {};
        SetUp();
        altered = false;
        // The row cancelled while hashing leaves this raised, and the next copy would begin
        // cancelled.
        cancel = false;

        if (c.meddle)
            c.meddle();

        EXPECT_EQ (copy (c.during).getErrorMessage(), c.sentence) << c.what;
    }
}
} // namespace
