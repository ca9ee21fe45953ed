/*
 * Checks that the locks around the preset library and around its tags and collections work between
 * processes, not just between objects in one. Each test starts child processes on the scratch
 * folder and steers them through files: a "start" file lets two writers go together, while a lock
 * holder reports with "held" and waits for "release". The parent then checks the children's
 * output, the folder, or the answers of its own library objects.
 */
#include "storage/LibraryOrganisation.h"
#include "storage/PresetLibrary.h"

#include "storage/PresetLibraryFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

// The library as several windows meet it: other processes that change,
// reserve in and lock the same folder, run from the writer program.
namespace
{
using namespace zunor::librarytest;

// One run of the writer program. A failed launch is only recorded by the constructor, so it goes
// unnoticed unless finish() is called.
class Writer
{
public:
    Writer (const ScratchRoots& roots, const juce::File& library, const juce::StringArray& arguments)
    {
        // The child gets the parent's data and resource folders before the library folder, so both
        // sides work with the same roots. The command and its own arguments follow.
        juce::StringArray command { ZUNORIUM_PRESET_LIBRARY_WRITER, roots.data.getFullPathName(),
                                    roots.resources.getFullPathName(), library.getFullPathName() };
        command.addArray (arguments);
        started = process.start (command, juce::ChildProcess::wantStdOut);
    }

    // What it printed, once it has ended with exit code 0.
    juce::String finish()
    {
        EXPECT_TRUE (started);
        // Output is drained before the wait, since a child blocked on a full pipe would not end.
        // The exit code means something only once the process has finished.
        const auto output = process.readAllProcessOutput();
        EXPECT_TRUE (process.waitForProcessToFinish (60000));
        EXPECT_EQ (process.getExitCode(), 0u) << output;
        return output.trim();
    }

private:
    juce::ChildProcess process;
    bool started = false;
};

bool waitUntilExists (const juce::File& file)
{
    // Polls about once a millisecond, so it gives up after 20 seconds or a little more. The final
    // exists() also catches a file that appears during the last sleep.
    for (int i = 0; i < 20000 && ! file.exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return file.exists();
}

class PresetLibraryProcessesTest : public testing::Test
{
protected:
    juce::File signals (const juce::String& name) const { return roots.folder (name); }

    ScratchRoots roots;
    juce::File folder = roots.folder ("Library");
};

TEST_F (PresetLibraryProcessesTest, TwoProcessesChangingOneLibraryKeepEveryChange)
{
    // Both writers together make 80 categories. The library takes 128 at most, so count cannot go
    // above 64.
    constexpr int count = 40;
    const auto first = writeTree (folder.getChildFile ("A-0.zunor"), juce::ValueTree ("ZUNORIUM_PRESET"));

    // The very first copy is A-0 onto itself, which JUCE treats as already done.
    for (const auto* name : { "A", "B" })
        for (int i = 0; i < count; ++i)
            first.copyFileTo (folder.getChildFile (juce::String (name) + "-" + juce::String (i) + ".zunor"));

    const auto go = signals ("go");
    Writer a (roots, folder, { "write", "A", juce::String (count), go.getFullPathName() });
    Writer b (roots, folder, { "write", "B", juce::String (count), go.getFullPathName() });
    // Created after both launches so that the two runs can overlap; starting one at a time would
    // hardly test the lock.
    ASSERT_TRUE (go.getChildFile ("start").create().wasOk());
    a.finish();
    b.finish();

    zunor::PresetLibrary library (folder, {}, false);
    zunor::LibraryOrganisation organisation (folder);
    ASSERT_TRUE (library.refresh().wasOk());
    EXPECT_EQ (library.query ({}, true).size(), 2u * count);
    EXPECT_EQ (library.categories().size(), 2 * count);

    for (const auto* name : { "A", "B" })
    {
        for (int i = 0; i < count; ++i)
        {
            const auto stem = juce::String (name) + "-" + juce::String (i);
            const auto key = "user:" + stem + ".zunor";
            // Each preset has its own category and tag, such as "A 3" and "A-3 tag" for A-3, so a
            // change overwritten by the other process shows up under its key.
            EXPECT_EQ (library.categoriesFor (key).joinIntoString ("|"), juce::String (name) + " " + juce::String (i)) << key;
            EXPECT_EQ (organisation.tagsFor (key).joinIntoString ("|"), stem + " tag") << key;
        }
    }
}

TEST_F (PresetLibraryProcessesTest, TwoReservationsOfOneNameAtOnceGetDistinctFiles)
{
    for (int round = 0; round < 3; ++round)
    {
        const auto go = signals ("go " + juce::String (round));
        Writer a (roots, folder, { "reserve", "Rise", go.getFullPathName() });
        Writer b (roots, folder, { "reserve", "Rise", go.getFullPathName() });
        ASSERT_TRUE (go.getChildFile ("start").create().wasOk());

        // Either process may win, so the names are compared as a set. Two equal names would
        // collapse into one element and fail the comparison.
        const std::set<juce::String> names { a.finish(), b.finish() };
        // Numbers carry on over the rounds: round 0 gives Rise and Rise (2), round 1 gives (3) and
        // (4), round 2 gives (5) and (6).
        const std::set<juce::String> expected { round == 0 ? "Rise.zunor" : "Rise (" + juce::String (2 * round + 1) + ").zunor",
                                                "Rise (" + juce::String (2 * round + 2) + ").zunor" };
        EXPECT_EQ (names, expected) << round;
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.zunor"), 6);
}

TEST_F (PresetLibraryProcessesTest, WhileAnotherProcessHoldsALockEveryWriterAnswersItsBusySentence)
{
    const auto preset = writeTree (folder.getChildFile ("Rise.zunor"), juce::ValueTree ("ZUNORIUM_PRESET"));
    const auto reservation = writeBytes (folder.getChildFile ("Reserved.zunor"), {});
    zunor::PresetLibrary library (folder, {}, false);
    zunor::LibraryOrganisation organisation (folder);

    // The wording tells which kind of operation was refused: presets and favourites, categories,
    // or tags and collections. The first two share one lock, the third has another.
    const juce::String libraryBusy ("The library is busy in another app window. Try again.");
    const juce::String organisationBusy ("The library is busy in another window. Try again.");
    const juce::String tagsBusy ("Library organisation is busy in another window. Try again.");

    {
        const auto held = signals ("presets");
        Writer holder (roots, folder, { "hold", "ZunoriumPresets-", held.getFullPathName() });
        // Without this wait the calls below could take the lock before the holder does and
        // succeed.
        ASSERT_TRUE (waitUntilExists (held.getChildFile ("held")));

        juce::File reserved;
        EXPECT_EQ (library.setFavourite (preset, true).getErrorMessage(), libraryBusy);
        EXPECT_EQ (library.reservePresetFile ("Rise", reserved).getErrorMessage(), libraryBusy);
        EXPECT_EQ (library.removeEmptyReservation (reservation).getErrorMessage(), libraryBusy);
        EXPECT_EQ (library.createCategory ("Drums").getErrorMessage(), organisationBusy);

        // Tags and collections wait for a lock of their own.
        EXPECT_TRUE (organisation.createCollection ("Live").wasOk());

        // The release must come before finish(), which blocks until the holder ends.
        held.getChildFile ("release").create();
        holder.finish();
    }

    {
        const auto held = signals ("tags");
        Writer holder (roots, folder, { "hold", "ZunoriumProductionLibrary-", held.getFullPathName() });
        ASSERT_TRUE (waitUntilExists (held.getChildFile ("held")));

        EXPECT_EQ (organisation.bulkTag ({ "user:Rise.zunor" }, { "dark" }, true).getErrorMessage(), tagsBusy);
        EXPECT_EQ (organisation.createCollection ("Studio").getErrorMessage(), tagsBusy);
        // The same call was refused in the first block; the tag lock does not hold it up.
        EXPECT_TRUE (library.createCategory ("Drums").wasOk());

        held.getChildFile ("release").create();
        holder.finish();
    }

    EXPECT_TRUE (library.setFavourite (preset, true).wasOk());
    EXPECT_TRUE (organisation.bulkTag ({ "user:Rise.zunor" }, { "dark" }, true).wasOk());
    // "Studio" was refused outright and not queued for later, so only "Live" exists.
    EXPECT_EQ (organisation.collections().joinIntoString ("|"), "Live");
    EXPECT_TRUE (reservation.existsAsFile());
}
} // namespace
