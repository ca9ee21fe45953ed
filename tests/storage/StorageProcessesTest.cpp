/*
 * Checks that storage survives other processes: changes wait for a lock held elsewhere and then
 * give up, and a change killed halfway leaves a usable folder or file. The parent test starts this
 * program again on one disabled test and passes it the home and the moment to stop through
 * environment variables. The two signal through empty files in a shared folder: the child creates
 * "held" or "reached", and the parent answers with "release" or kills it. Afterwards the parent
 * reads the same home as a user would at the next start.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "engine/RenderResult.h"
#include "platform/NamedLock.h"
#include "storage/StorageInventory.h"
#include "support/ChildTestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Storage across processes: a second process holding the storage lock, and
// storage changes killed with SIGKILL at chosen moments. The children are
// this test program again, running one of the disabled tests below.
namespace
{
using namespace zunor::storagetest;
using namespace std::chrono_literals;
using zunor::Inventory;
using zunor::StorageManager;
using zunor::test::ChildTestProcess;
using zunor::test::waitUntil;

// Parent and child agree on these names. The home variable also tells a test that it is running as
// a child; the other two are set just for children that are to be killed.
constexpr const char* homeVariable = "ZUNOR_STORAGE_CHILD_HOME";
constexpr const char* pauseVariable = "ZUNOR_STORAGE_CHILD_PAUSE_AT";
constexpr const char* stopVariable = "ZUNOR_STORAGE_CHILD_STOPS";
constexpr juce::int64 megabyte = 1048576;

const juce::String busy = "Storage settings are busy in another window.";

// Lies in the home's root, which both processes know, so a file created by one is seen by the
// other.
juce::File signalsIn (const juce::File& root)
{
    return root.getChildFile ("signals");
}

juce::File resourcesIn (const TemporaryHome& home)
{
    return home.scratch.getChildFile ("Resources");
}

// The child's progress: once it passes the moment the parent chose it says
// so, and, when asked to, stops there until it is killed.
std::function<void (float)> childProgress (const juce::File& signals)
{
    // Needs the pause variable to be set, since a null pointer must not reach atof. killAt sets it
    // for the children that use this callback.
    const auto moment = static_cast<float> (std::atof (std::getenv (pauseVariable)));
    const auto stops = std::getenv (stopVariable) != nullptr && std::string (std::getenv (stopVariable)) == "1";

    return [signals, moment, stops] (float value) {
        // The file doubles as a memory of having signalled. With a moment of 0.5, a report of 0.49
        // passes, the first one at or above 0.5 creates the file, and later ones return at once.
        if (value < moment || signals.getChildFile ("reached").exists())
            return;

        signals.getChildFile ("reached").create();

        // The callback runs inside the storage operation, so not returning holds the operation at
        // this point. When the child is to stop there is no way out of the loop but the kill.
        while (stops)
            std::this_thread::sleep_for (10ms);
    };
}

// A render of two minutes at 48 kHz with three stems: about 184 MB of file.
zunor::RenderResult longRender (float level)
{
    zunor::RenderResult render;
    render.sampleRate = 48000.0;
    render.lengthSeconds = 120.0;

    for (auto* buffer : { &render.mix, &render.layers[0], &render.layers[1], &render.returns[0] })
    {
        // 120 s x 48000 = 5760000 samples. Four buffers of two channels at 4 bytes a sample make
        // 184320000 bytes, enough for the write to pass through many progress steps.
        buffer->setSize (2, 5760000);
        buffer->clear();
        buffer->setSample (0, 1000, level);
    }

    return render;
}

// Relative paths and sizes: what a whole copy of a folder has (times differ).
std::vector<std::pair<juce::String, juce::int64>> shapeOf (const juce::File& folder, const juce::String& prefix = {})
{
    Inventory walked;
    EXPECT_TRUE (zunor::collectInventory (folder, walked, nullptr, false, StorageManager::optionalContent).wasOk())
        << folder.getFullPathName();

    std::vector<std::pair<juce::String, juce::int64>> shape;

    // The prefix lets the shapes of several source folders be joined into that of one target
    // folder.
    for (const auto& entry : walked.entries)
        shape.emplace_back (prefix + entry.relativePath, entry.size);

    // Sorted, so that two folders compare equal whatever order they were walked in.
    std::sort (shape.begin(), shape.end());
    return shape;
}

// Opens the parent's home from the child. The home must be declared first, because the signals
// folder is derived from it.
class ChildHome
{
public:
    ChildHome() : home (juce::File (std::getenv (homeVariable))) {}

    TemporaryHome home;
    juce::File signals = signalsIn (home.root);
};

bool isChild()
{
    return std::getenv (homeVariable) != nullptr;
}
} // namespace

// Takes the lock the way another window would and keeps it until the parent says so. The lock is a
// local value, so it is let go when the test ends.
TEST (StorageChildProcess, DISABLED_HoldsTheStorageLock)
{
    if (! isChild())
        GTEST_SKIP() << "Runs only as the child of a cross-process test.";

    const ChildHome child;
    juce::String error;
    // The name is derived from the locations file, so the child has to use the parent's home to
    // reach the same lock as the parent's manager.
    const auto lock = zunor::platform::NamedLock::acquire (child.home.data,
                                                           zunor::platform::lockNameFor ("ZunoriumStorage-", child.home.locationsFile),
                                                           10000,
                                                           error);
    ASSERT_NE (lock, nullptr) << error;
    // Created only once the lock is held, so the parent cannot begin its checks too early.
    child.signals.getChildFile ("held").create();
    // The time limit lets the child end by itself if the parent dies without releasing it.
    ASSERT_TRUE (waitUntil ([&] { return child.signals.getChildFile ("release").exists(); }, 120000ms));
}

// When told to stop, this test does not get past the relocate call. The expectation counts only in
// the run without a stop, and there only if the kill comes late.
TEST (StorageChildProcess, DISABLED_RelocatesTheRenderCache)
{
    if (! isChild())
        GTEST_SKIP() << "Runs only as the child of a cross-process test.";

    const ChildHome child;
    StorageManager manager ({});
    EXPECT_TRUE (manager.relocate (StorageManager::renderCache, child.home.scratch.getChildFile ("Drive"), nullptr,
                                   childProgress (child.signals))
                     .wasOk());
}

TEST (StorageChildProcess, DISABLED_InitialisesOptionalContent)
{
    if (! isChild())
        GTEST_SKIP() << "Runs only as the child of a cross-process test.";

    const ChildHome child;
    StorageManager manager ({}, locationsWithResources (resourcesIn (child.home)));
    EXPECT_TRUE (manager.initialise (StorageManager::optionalContent, nullptr, childProgress (child.signals)).wasOk());
}

// Uses the key "kept", the same as the parent's earlier file, so that this write would replace it.
TEST (StorageChildProcess, DISABLED_WritesTheRenderCache)
{
    if (! isChild())
        GTEST_SKIP() << "Runs only as the child of a cross-process test.";

    const ChildHome child;
    StorageManager manager ({});
    EXPECT_TRUE (manager.writeRenderCache ("kept", longRender (0.5f), nullptr, childProgress (child.signals)).wasOk());
}

namespace
{
class StorageProcessesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (signals.createDirectory().wasOk()); }

    // Starts a child and waits until it passed `moment` (stopping there when
    // `stops`), then kills it. False when it ended first.
    bool killAt (const char* test, float moment, bool stops)
    {
        // Clears the signals of the former child; a "reached" left over from it would trigger the
        // kill at once.
        signals.deleteRecursively();
        signals.createDirectory();

        ChildTestProcess child (test,
                                { { homeVariable, home.root.getFullPathName().toStdString() },
                                  { pauseVariable, juce::String (moment).toStdString() },
                                  { stopVariable, stops ? "1" : "0" } },
                                signals.getSiblingFile ("child-" + juce::String (++runs) + ".log"));

        // The wait also ends when the child exits, so a child that fails early does not cost the
        // full three minutes. The second look at the file then tells the two endings apart: a
        // child that passed the moment and finished still counts as reached.
        const auto reached = waitUntil ([&] { return signals.getChildFile ("reached").exists() || child.hasExited(); }, 180000ms)
                             && signals.getChildFile ("reached").exists();
        // Runs in both cases, so no child is left behind changing the home while the test goes on.
        child.kill();
        return reached;
    }

    TemporaryHome home;
    juce::File signals = signalsIn (home.root);
    int runs = 0;
};

TEST_F (StorageProcessesTest, WhileAnotherProcessHoldsTheLockChangesAreBusyAndTheReportAnswers)
{
    auto manager = StorageManager ({});
    // Has to come before the holder starts, as initialise needs the same lock.
    ASSERT_TRUE (manager.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    const auto drive = home.scratch.getChildFile ("Drive");
    ASSERT_TRUE (drive.createDirectory().wasOk());

    ChildTestProcess holder ("StorageChildProcess.DISABLED_HoldsTheStorageLock",
                             { { homeVariable, home.root.getFullPathName().toStdString() } },
                             home.root.getChildFile ("holder.log"));
    // Waits for the child to hold the lock or to end, then insists on the first; otherwise the
    // changes below would simply succeed.
    ASSERT_TRUE (waitUntil ([&] { return signals.getChildFile ("held").exists() || holder.hasExited(); }, 60000ms)
                 && signals.getChildFile ("held").exists())
        << holder.output();

    // Each entry changes storage or its settings, so each must take the lock. They run one after
    // another while the holder keeps it.
    const std::vector<std::pair<const char*, std::function<juce::Result()>>> changes {
        { "initialise", [&] { return manager.initialise (StorageManager::optionalContent, nullptr, {}); } },
        { "relocate", [&] { return manager.relocate (StorageManager::renderCache, drive, nullptr, {}); } },
        { "adopt", [&] { return manager.adopt (StorageManager::renderCache, manager.root (StorageManager::renderCache).root); } },
        { "setCacheEnabled", [&] { return manager.setCacheEnabled (false); } },
        { "writeRenderCache", [&] { return manager.writeRenderCache ("preview", zunor::RenderResult {}, nullptr, {}); } },
    };

    for (const auto& [what, change] : changes)
    {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ (change().getErrorMessage(), busy) << what;
        // Sets a lower bound: a change has to wait a while for the lock before it answers busy.
        // Giving up at once would refuse changes that merely met another window's short save.
        EXPECT_GE (std::chrono::steady_clock::now() - started, 900ms) << what;
    }

    StorageManager::Report report;
    // Reporting must not need the lock, so it still answers. Initialising optional content was
    // refused above, so the location available at index 1 is the cache.
    EXPECT_TRUE (manager.report (report, nullptr, {}).wasOk());
    EXPECT_TRUE (report.locations[1].available);

    signals.getChildFile ("release").create();
    EXPECT_TRUE (holder.finishedCleanly (30000ms)) << holder.output();
    // The same manager succeeds once the lock is free, so the busy answers left nothing stuck.
    EXPECT_TRUE (manager.setCacheEnabled (true).wasOk());
}

// The new folder must be whole before the saved location points to it. Whatever the moment of the
// kill, the next start then finds either the old cache or a complete new one.
TEST_F (StorageProcessesTest, ARelocationKilledAtAnyMomentLeavesAWholeFolderInUse)
{
    auto manager = StorageManager ({});
    ASSERT_TRUE (manager.initialise (StorageManager::renderCache, nullptr, {}).wasOk());
    const auto cacheFolder = manager.root (StorageManager::renderCache).root;

    // About 1 GB, most of it sparse so that it is made in a moment.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (writeSparse (cacheFolder.getChildFile ("big-" + juce::String (i) + ".vqcache"), 250 * megabyte));

    writeBytes (cacheFolder.getChildFile ("small.vqcache"), 70000);
    // Recorded before the first kill and including the owner marker, so every later folder is
    // measured against the untouched original.
    const auto source = shapeOf (cacheFolder);
    // Kept in order to undo a relocation that got as far as saving its new location.
    const auto saved = home.locationsFile.loadFileAsString();
    const auto drive = home.scratch.getChildFile ("Drive");

    struct Moment
    {
        float progress;
        bool stops;
    };

    // Copying, verifying, with everything verified, and once more without
    // stopping, so that the kill lands in the promotion or the final write.
    for (const auto& moment : { Moment { 0.12f, true }, Moment { 0.5f, true }, Moment { 0.8f, true }, Moment { 0.98f, true },
                                Moment { 0.98f, false } })
    {
        ASSERT_TRUE (drive.createDirectory().wasOk());
        ASSERT_TRUE (killAt ("StorageChildProcess.DISABLED_RelocatesTheRenderCache", moment.progress, moment.stops)) << moment.progress;

        // A new manager knows just what the killed process left on disk.
        const StorageManager after ({});
        EXPECT_TRUE (after.getLoadError().isEmpty()) << moment.progress << ": " << after.getLoadError();

        const auto& inUse = after.root (StorageManager::renderCache);
        // Either folder is right, because the kill may land before or after the save. What matters
        // is that the one in use has its marker and all its files.
        EXPECT_TRUE (inUse.root == cacheFolder || inUse.root == drive.getChildFile ("Zunorium Render Cache")) << inUse.root.getFullPathName();
        EXPECT_TRUE (after.verifyOwnerMarker (StorageManager::renderCache, inUse).wasOk()) << moment.progress;
        EXPECT_EQ (shapeOf (inUse.root), source) << moment.progress;

        // Clears partial copies and points the settings back at the original cache, so each moment
        // starts from the same state.
        ASSERT_TRUE (drive.deleteRecursively());
        ASSERT_TRUE (home.locationsFile.replaceWithText (saved));
    }
}

// Initialising copies the bundled resources into a new folder. A kill may leave nothing in place,
// a finished folder not yet recorded, or a recorded one, and the loop accepts all three as long as
// what is there is usable.
TEST_F (StorageProcessesTest, AnInitialisationKilledAtAnyMomentLeavesTheOldOrTheWholeNewSetup)
{
    const auto resources = resourcesIn (home);
    writeBytes (resources.getChildFile ("FactoryRecipes").getChildFile ("index.json"), 2000);
    ASSERT_TRUE (writeSparse (resources.getChildFile ("FactoryRecipes").getChildFile ("material.vqcontent"), 200 * megabyte));
    ASSERT_TRUE (writeSparse (resources.getChildFile ("DesignedTextures").getChildFile ("air.vqtx"), 100 * megabyte));

    // Both resource folders become subfolders of the one content folder, hence the prefixes. For
    // example, "index.json" is expected as "FactoryRecipes/index.json".
    auto expected = shapeOf (resources.getChildFile ("FactoryRecipes"), "FactoryRecipes/");
    const auto textures = shapeOf (resources.getChildFile ("DesignedTextures"), "DesignedTextures/");
    expected.insert (expected.end(), textures.begin(), textures.end());
    // The marker has no counterpart in the resources. It is listed with size 0, and the real size
    // is set to 0 before the comparison, so just its presence is checked.
    expected.emplace_back (".zunor-managed-storage.json", 0);
    // shapeOf returns sorted entries, so the joined list has to be sorted as a whole as well.
    std::sort (expected.begin(), expected.end());

    const auto folder = home.data.getChildFile ("Optional Content");

    struct Moment
    {
        float progress;
        bool stops;
    };

    for (const auto& moment : { Moment { 0.05f, true }, Moment { 0.7f, true }, Moment { 0.985f, true }, Moment { 0.985f, false } })
    {
        ASSERT_TRUE (killAt ("StorageChildProcess.DISABLED_InitialisesOptionalContent", moment.progress, moment.stops)) << moment.progress;

        const StorageManager after ({}, locationsWithResources (resources));
        EXPECT_TRUE (after.getLoadError().isEmpty()) << moment.progress << ": " << after.getLoadError();
        const auto& inUse = after.root (StorageManager::optionalContent);

        // Once the location is recorded as configured, a partial folder is not acceptable: marker,
        // paths and sizes must all match.
        if (inUse.configured)
        {
            EXPECT_EQ (inUse.root, folder);
            EXPECT_TRUE (after.verifyOwnerMarker (StorageManager::optionalContent, inUse).wasOk());
            auto shape = shapeOf (folder);

            for (auto& [path, size] : shape)
                if (path == ".zunor-managed-storage.json")
                    size = 0;

            EXPECT_EQ (shape, expected) << moment.progress;
        }
        else if (folder.exists())
        {
            // Promoted, not yet recorded: recovered as the user would.
            auto recovering = StorageManager ({}, locationsWithResources (resources));
            EXPECT_TRUE (recovering.adopt (StorageManager::optionalContent, folder).wasOk()) << moment.progress;
        }

        // Without removing the folder and the locations file, the next child would not start from
        // an empty setup. The staging folders are what a killed copy leaves beside them.
        folder.deleteRecursively();
        home.locationsFile.deleteFile();

        for (const auto& staging : home.data.findChildFiles (juce::File::findDirectories, false, ".zunor-storage-*"))
            staging.deleteRecursively();
    }
}

// A new render of the same name must not touch the old file until it is complete, so killing the
// writer costs the new render and not the old one.
TEST_F (StorageProcessesTest, AKilledCacheWriteLeavesTheFormerFileReadable)
{
    auto manager = StorageManager ({});
    ASSERT_TRUE (manager.setCacheEnabled (true).wasOk());
    auto former = zunor::RenderResult {};
    // Differs from the child's render in length, level and sample position: 48000 samples with
    // 0.25 at index 10, against 5760000 with 0.5 at index 1000. A mixed or replaced file would
    // therefore show.
    former.mix.setSize (2, 48000);
    former.mix.clear();
    former.mix.setSample (1, 10, 0.25f);
    former.lengthSeconds = 1.0;
    ASSERT_TRUE (manager.writeRenderCache ("kept", former, nullptr, {}).wasOk());
    const auto file = manager.root (StorageManager::renderCache).root.getChildFile ("kept.vqcache");

    // Writing the audio, then hashing it.
    for (const auto moment : { 0.3f, 0.9f })
    {
        ASSERT_TRUE (killAt ("StorageChildProcess.DISABLED_WritesTheRenderCache", moment, true)) << moment;

        zunor::RenderResult read;
        // Reading successfully is not enough, since a finished new file would read as well. The
        // length and the sample below show that it is the former render.
        ASSERT_TRUE (manager.readRenderCache (file, read, nullptr, {}).wasOk()) << moment;
        EXPECT_EQ (read.mix.getNumSamples(), 48000);
        EXPECT_EQ (read.mix.getSample (1, 10), 0.25f);
    }
}
} // namespace
