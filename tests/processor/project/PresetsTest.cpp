/*
 * Drives saving, opening and restoring of presets and project state through a real
 * ZunorAudioProcessor, using a temporary folder made anew for each test. PresetsTestAccess reaches
 * private state under the processor's stateMutex, while two scoped guards narrow what the
 * operating system allows this thread or process to do with files and lift that when they go out
 * of scope. Many tests walk a table of cases: arrange files and state, call the processor, then
 * compare the error text, the bytes on disk, the four preset texts, the settings digest or the
 * undo history. The cases of a table share one processor and one folder, so whatever one case
 * leaves behind is there for the next unless it is reset or deleted.
 */
#include "processor/ZunorAudioProcessor.h"

#include "records/RenderSettingsDigest.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Reaches the preset texts, the undo baseline and the playback context of
// the Vedazar scene.
struct PresetsTestAccess
{
    using Processor = ZunorAudioProcessor;

    // The order is name, key, category, tags, the same as setPresetTexts() takes, so a result can
    // be compared with the array that was set.
    static std::array<juce::String, 4> presetTexts (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return { p.authoredSound.presetName, p.authoredSound.presetKey, p.authoredSound.libraryCategory, p.authoredSound.libraryTags };
    }

    static void setPresetTexts (Processor& p, const std::array<juce::String, 4>& texts)
    {
        const std::lock_guard lock (p.stateMutex);
        p.setPresetInfo (texts[0], texts[1], texts[2], texts[3]);
    }

    // Returned by value, so a test can look at it after the lock is released.
    static std::optional<Processor::RenderedTake> baseline (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoBaseline;
    }

    // Steps a second apart never merge.
    static void useSteppingClock (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // The counter lives inside the lambda, hence mutable: the first call gives 1000, the next
        // 2000. Edits made in the same instant therefore still count as separate undo steps.
        p.authoring.editClock = [now = 0.0]() mutable { return now += 1000.0; };
    }

    // The shared pointer keeps the result alive outside the lock, and lets a test ask whether two
    // places hold the very same render.
    static std::shared_ptr<const zunor::RenderResult> currentRender (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.currentRender;
    }

    // A Vedazar design that morphs through a runtime lacking the pair it
    // names: its comparison context cannot be written, so the state cannot
    // be captured.
    static void loseTheFrozenMorphPair (Processor& p)
    {
        auto design = p.snapshotShepardScene();
        design.sceneMorph.enabled = true;

        auto alone = std::make_shared<zunor::SceneAnchor>();
        alone->isShepard = true;
        alone->shepardScene = design;
        alone->name = "Alone";

        // Slot [1][0] alone receives an anchor; the other slots stay value-initialised. The
        // runtime built from this table thus knows one scene where the morph needs two.
        zunor::SceneTable table {};
        table[1][0] = std::move (alone);

        const std::lock_guard lock (p.stateMutex);
        // The anchor took its own copy of the design above, so the design itself can be moved in
        // here.
        p.installShepardScene (std::move (design), false, Processor::buildSceneRuntime (table), false, nullptr);
    }
};

namespace
{
using Access = PresetsTestAccess;

// These texts are compared in full, so a change of wording in the processor has to be repeated
// here.
constexpr const char* notSavedText = "The preset could not be saved to this location.";
constexpr const char* emptyOrTooLargeText = "This preset is empty or exceeds the 160 MB size limit.";
constexpr const char* notOpenedText = "The preset could not be opened.";

// 160 x 1024 x 1024 bytes. The limit is inclusive: a file of this size goes on to the loader, one
// byte more is refused.
constexpr juce::int64 presetLimit = 167772160;

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    tree.writeToStream (out);
    // The stream may grow the block beyond what was written, and flushing trims it to the written
    // size. The stream is still alive at the return, so this cannot be left to its destructor.
    out.flush();
    return bytes;
}

juce::ValueTree treeOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failed read the test carries on with whatever tree the bytes give.
    EXPECT_TRUE (file.loadFileAsData (bytes));
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

// Sets the length without writing data, so a file of 160 MiB is made quickly and, where the file
// system supports holes, takes hardly any disk space. Its content reads as zeros.
void writeSparse (const juce::File& file, juce::int64 size)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (descriptor, 0);
    EXPECT_EQ (::ftruncate (descriptor, static_cast<off_t> (size)), 0);
    ::close (descriptor);
}

// File access as an ordinary user for the calling thread, so that a
// permission refuses it even when the tests run as root.
class ScopedOrdinaryFileAccess
{
public:
    ScopedOrdinaryFileAccess()
    {
        // Root passes permission checks, so it alone has to switch. Moving the file system id away
        // from 0 also drops the capabilities that override file permissions.
        if (::geteuid() == 0)
        {
            ::setfsuid (nobody);
            // setfsuid() returns the previous id whether or not it succeeded. Asking for the
            // invalid id -1 changes nothing and returns the id now in force, which shows whether
            // the switch above took effect.
            switched = static_cast<uid_t> (::setfsuid (static_cast<uid_t> (-1))) == nobody;
        }
    }

    ~ScopedOrdinaryFileAccess()
    {
        // The switch is made only when the effective user is root, so 0 is the id to go back to.
        // The id belongs to the calling thread, so the guard must be destroyed on the thread that
        // created it.
        if (switched)
            ::setfsuid (0);
    }

    ScopedOrdinaryFileAccess (const ScopedOrdinaryFileAccess&) = delete;
    ScopedOrdinaryFileAccess& operator= (const ScopedOrdinaryFileAccess&) = delete;

    // False only when running as root and the switch was refused; a permission test would then
    // prove nothing.
    bool permissionsApply() const noexcept { return switched || ::geteuid() != 0; }

private:
    static constexpr uid_t nobody = 65534;
    bool switched = false;
};

// Files this process writes end at `bytes`: a write past it fails instead
// of raising the signal that would end the process.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        // The signal is ignored before the limit drops, and the destructor lifts the limit before
        // it brings the handler back. The other way round, a write past the limit in between could
        // end the process.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges. The limit holds for the whole process, other threads
        // included.
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
};

class PresetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works without
        // its folder.
        ASSERT_TRUE (folder.createDirectory().wasOk());
        // Installed ahead of the settings change below, so that edit is already timed by the
        // stepping clock.
        Access::useSteppingClock (processor);

        // Short sounds keep every render of these tests quick.
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
        processor.requestRender (false);
    }

    void TearDown() override
    {
        // A test that stops early can leave the folder at mode 0555, and an ordinary user could
        // not delete its entries then. Write access is given back first, down through the whole
        // folder.
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    // Stands in for comparing the render settings field by field: an equal digest is taken to mean
    // that the sound has not changed.
    std::uint64_t digest() const { return zunor::computeRenderSettingsDigest (processor.getRenderSettings()); }

    // Reads the whole settings, changes one value and sets them again, as an edit by the user
    // would. The history tests count on each such call adding an undo step labelled "Adjust
    // sound".
    void editMaster (float master)
    {
        auto settings = processor.getRenderSettings();
        settings.master = master;
        processor.setRenderSettings (settings);
    }

    // The current sound's project tree alone, as a plain or cloud preset
    // file holds it.
    juce::ValueTree projectTree()
    {
        // One lock covers both the capture and the building of the tree, so no edit can slip in
        // between them.
        const std::lock_guard lock (processor.getStateMutex());
        const auto recipe = processor.captureRecipe();
        return processor.buildStateTree (&recipe);
    }

    // Declared before the processor so that JUCE is initialised when the processor is constructed
    // and is shut down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("zunor-presets-" + juce::Uuid().toString());
};
} // namespace

//==============================================================================
TEST_F (PresetsTest, NamesThePresetAfterItsFile)
{
    struct Case
    {
        juce::String fileName;
        juce::String name;
    };

    // With its extension this makes a file name of 206 characters, which common file systems
    // accept, while the preset name is expected to be cut to 128.
    const auto longStem = juce::String::repeatedString ("r", 200);

    const Case cases[] {
        { "Night Ride.zunor", "Night Ride" },
        { longStem + ".zunor", longStem.substring (0, 128) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto target = folder.getChildFile (c.fileName);

        ASSERT_TRUE (processor.savePresetFile (target, {}).wasOk());

        // A save has to update both sides: the tree is read back from the disk here, and the
        // processor's own texts are checked further down.
        const auto tree = treeOf (target);
        EXPECT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));
        EXPECT_EQ (tree.getProperty ("engine").toString(), "zunor-native-1");
        EXPECT_EQ (tree.getProperty ("presetName").toString(), c.name);
        // The key keeps the full file name with its extension even where the preset name is cut:
        // for the long stem it is "user:" followed by all 206 characters.
        EXPECT_EQ (tree.getProperty ("presetKey").toString(), "user:" + c.fileName);

        const auto texts = Access::presetTexts (processor);
        EXPECT_EQ (texts[0], c.name);
        EXPECT_EQ (texts[1], "user:" + c.fileName);

        // Nothing half-written is left beside the preset.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
        // Counted again with hidden files included, since the temporary file of a save has a name
        // starting with a dot.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        // Removed so that the count of 1 holds for the next case too.
        target.deleteFile();
    }
}

// A save killed midway leaves its hidden file; the next save into the folder
// removes it, while the file of a save that another process is writing stays.
TEST_F (PresetsTest, ASaveRemovesWhatKilledSavesLeftAndNeverTouchesARunningOne)
{
    // The plain and the Vedazar save are separate entry points, and both must clean up in the same
    // way.
    const struct
    {
        const char* writer;
        std::function<juce::Result (const juce::File&)> save;
    } writers[] = {
        { "zunor preset", [this] (const juce::File& file) { return processor.savePresetFile (file, {}); } },
        { "Vedazar preset", [this] (const juce::File& file) { return processor.saveShepardPresetFile (file, {}); } },
    };

    // Another process writes its save and keeps going, as a save does.
    const std::string writing = "printf 'half' > \"$1/.zunor-preset-save-$$-1.zunor\" && exec sleep 60";

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.writer);
        // In the script $$ is the shell's process id, and exec puts sleep in its place under that
        // same id. The id in the file name is therefore that of a process which keeps running
        // until end() is called.
        zunor::test::OtherProcess killed (writing, folder.getFullPathName().toStdString());
        zunor::test::OtherProcess running (writing, folder.getFullPathName().toStdString());
        ASSERT_TRUE (killed.started() && running.started());

        const auto leftOf = [this] (const zunor::test::OtherProcess& p) {
            return folder.getChildFile (".zunor-preset-save-" + juce::String (p.id()) + "-1.zunor");
        };

        // Waits for both files, looking every 2 ms for at most 60 seconds. The assertion after the
        // loop tells success from a timeout.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;

        while ((! leftOf (killed).existsAsFile() || ! leftOf (running).existsAsFile())
               && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        ASSERT_TRUE (leftOf (killed).existsAsFile() && leftOf (running).existsAsFile());
        // Ended before the save, so that its id no longer belongs to a running process and its
        // file counts as left over. The other writer still runs.
        killed.end();

        // The earlier form of the name tells no writer; it is left alone.
        const auto oldForm = folder.getChildFile (".Night_temp1a2b3c4d.zunor");
        ASSERT_TRUE (oldForm.replaceWithText ("unknown writer"));

        ASSERT_TRUE (w.save (folder.getChildFile ("Night.zunor")).wasOk());
        EXPECT_FALSE (leftOf (killed).exists());
        // Checks the content and not just the existence: the running writer's file must be neither
        // removed nor rewritten.
        EXPECT_EQ (leftOf (running).loadFileAsString(), "half");
        EXPECT_TRUE (oldForm.existsAsFile());

        // With its writer gone, the file that was spared a moment ago is now a leftover, and the
        // next save has to remove it.
        running.end();
        ASSERT_TRUE (w.save (folder.getChildFile ("Other.zunor")).wasOk());
        EXPECT_FALSE (leftOf (running).exists());

        oldForm.deleteFile();
        // Night.zunor and Other.zunor, with hidden files counted as well.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        // The second writer must start from an empty folder, or its count of 2 would be wrong.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
}

TEST_F (PresetsTest, StoresTheCategoryAndTagsTheMetadataGives)
{
    auto metadata = std::make_unique<juce::DynamicObject>();
    metadata->setProperty ("category", "Risers");
    metadata->setProperty ("tags", "dark\nwide");

    struct Case
    {
        const char* what;
        juce::var metadata;
        juce::String category;
        juce::String tags;
    };

    // juce::var holds the object by reference count, so release() hands ownership over to it. The
    // void var of the second case stands for a save without metadata, which must keep the category
    // and tags already set.
    const Case cases[] {
        { "an object", juce::var (metadata.release()), "Risers", "dark\nwide" },
        { "no metadata", {}, "Old category", "old tag" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Set anew for each case; otherwise the second one would find "Risers" from the first
        // instead of "Old category".
        Access::setPresetTexts (processor, { "Old name", "user:Old name.zunor", "Old category", "old tag" });
        const auto target = folder.getChildFile ("Tagged.zunor");

        ASSERT_TRUE (processor.savePresetFile (target, c.metadata).wasOk());

        const auto tree = treeOf (target);
        EXPECT_EQ (tree.getProperty ("libraryCategory").toString(), c.category);
        EXPECT_EQ (tree.getProperty ("libraryTags").toString(), c.tags);

        const auto texts = Access::presetTexts (processor);
        EXPECT_EQ (texts, (std::array<juce::String, 4> { "Tagged", "user:Tagged.zunor", c.category, c.tags }));
    }
}

TEST_F (PresetsTest, AFailedSaveKeepsThePreviousFileAndPreset)
{
    // 15 is the length of the text without its terminating zero.
    const juce::MemoryBlock previous ("previous preset", 15);
    const std::array<juce::String, 4> texts { "Old name", "user:Old name.zunor", "Old category", "old tag" };
    const auto target = folder.getChildFile ("Night Ride.zunor");

    const auto writePrevious = [&] { ASSERT_TRUE (target.replaceWithData (previous.getData(), previous.getSize())); };

    const auto fileKept = [&] {
        juce::MemoryBlock bytes;
        return target.loadFileAsData (bytes) && bytes == previous;
    };

    const auto save = [&] { return processor.savePresetFile (target, {}); };

    // The save is part of the case so that a guard can surround that call alone, leaving the
    // arranging and the checks unrestricted.
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        std::function<juce::Result()> save;
        std::function<bool()> previousKept;
    };

    const Case cases[] {
        { "an unwritable folder",
          [&] {
              writePrevious();
              // Creating, renaming or deleting an entry needs write permission on the folder,
              // which 0555 takes from its owner too. The target itself stays readable for the
              // check.
              ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
          },
          [&] {
              const ScopedOrdinaryFileAccess ordinary;
              EXPECT_TRUE (ordinary.permissionsApply());
              return save();
          },
          fileKept },
        // A save written straight into the target would cut it short here.
        { "a write cut short", writePrevious,
          [&] {
              // Ends with this lambda, so files written later by the test are not cut at 64 bytes.
              const ScopedFileSizeLimit limit (64);
              return save();
          },
          fileKept },
        { "a folder in the target's place",
          [&] {
              ASSERT_TRUE (target.createDirectory().wasOk());
              // The inner file proves that the folder was neither emptied nor replaced.
              ASSERT_TRUE (target.getChildFile ("inside").replaceWithData (previous.getData(), previous.getSize()));
          },
          save,
          [&] {
              juce::MemoryBlock bytes;
              return target.isDirectory() && target.getChildFile ("inside").loadFileAsData (bytes) && bytes == previous;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Known texts are set first, so the comparison after the save shows that a failure changes
        // neither the file nor the names in memory.
        Access::setPresetTexts (processor, texts);
        c.arrange();

        EXPECT_EQ (c.save().getErrorMessage(), notSavedText);
        EXPECT_TRUE (c.previousKept());
        EXPECT_EQ (Access::presetTexts (processor), texts);

        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        // The single entry is the target itself, be it file or folder. Hidden files count, so a
        // temporary file that was not cleaned up would make it 2.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "a temporary file was left";
        // Handles the plain file as well as the folder of the last case. That case needs the name
        // to be free, as a folder cannot be created where a file stands.
        target.deleteRecursively();
    }
}

TEST_F (PresetsTest, AStateThatCannotBeCapturedIsNeitherSavedNorSerialised)
{
    const juce::MemoryBlock previous ("previous preset", 15);
    const auto target = folder.getChildFile ("Night Ride.zunor");
    ASSERT_TRUE (target.replaceWithData (previous.getData(), previous.getSize()));
    // Shows that the state can be captured beforehand, so the empty block at the end is due to the
    // lost pair.
    ASSERT_FALSE (processor.saveProjectStateToMemory().isEmpty());

    Access::loseTheFrozenMorphPair (processor);

    const auto result = processor.savePresetFile (target, {});
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().endsWith ("Existing files are kept.")) << result.getErrorMessage();

    juce::MemoryBlock bytes;
    EXPECT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (bytes, previous);
    // A state that cannot be captured gives an empty block, not a partial one.
    EXPECT_TRUE (processor.saveProjectStateToMemory().isEmpty());
}

//==============================================================================
TEST_F (PresetsTest, RefusesFilesTheLoaderMustNotSee)
{
    const auto file = folder.getChildFile ("Refused.zunor");

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        const char* expected;
    };

    // A missing file is expected to get the same answer as an empty one, while a folder gets a
    // text of its own.
    const Case cases[] {
        { "an empty file", [&] { ASSERT_TRUE (file.create().wasOk()); }, emptyOrTooLargeText },
        { "a missing file", [] {}, emptyOrTooLargeText },
        { "one byte over 160 MiB", [&] { writeSparse (file, presetLimit + 1); }, emptyOrTooLargeText },
        { "a folder",
          [&] {
              ASSERT_TRUE (file.createDirectory().wasOk());
              ASSERT_TRUE (file.getChildFile ("inside").replaceWithText ("inside"));
          },
          notOpenedText },
    };

    const auto before = digest();
    const auto texts = Access::presetTexts (processor);

    // Each case runs twice, as a preset and as a restore, and the answer must be the same both
    // times.
    for (const auto& c : cases)
        for (const auto restore : { false, true })
        {
            // A restore that reached the loader would answer with the host
            // state's limit instead.
            SCOPED_TRACE (juce::String (c.what) + (restore ? ", restoring" : ", as a preset"));
            // Clears the file or folder of the previous run. For the missing file, whose arrange
            // step does nothing, this is what makes it missing.
            file.deleteRecursively();
            c.arrange();

            EXPECT_EQ (processor.openPresetFile (file, restore, 0).getErrorMessage(), c.expected);
            EXPECT_EQ (digest(), before);
            EXPECT_EQ (Access::presetTexts (processor), texts);
        }
}

TEST_F (PresetsTest, AnUnreadableFileIsNotOpened)
{
    const auto file = folder.getChildFile ("Locked.zunor");
    ASSERT_TRUE (processor.savePresetFile (file, {}).wasOk());
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    // Taken only after the save and the chmod, since an ordinary user could neither write into a
    // folder owned by root nor change the mode of root's file.
    const ScopedOrdinaryFileAccess ordinary;

    // True when the tests run as root and the switch was refused. The file would then open in
    // spite of mode 0.
    if (! ordinary.permissionsApply())
        GTEST_SKIP() << "file permissions cannot be made to apply";

    EXPECT_EQ (processor.openPresetFile (file, false, 0).getErrorMessage(), notOpenedText);
}

TEST_F (PresetsTest, AFileOfExactly160MiBReachesTheLoader)
{
    const auto file = folder.getChildFile ("Large.zunor");
    writeSparse (file, presetLimit);

    // The file holds only zeros, so opening it has to fail. What matters is that the message is
    // neither of the two early refusals, which shows that the size check let it through.
    const auto result = processor.openPresetFile (file, false, 0);
    EXPECT_TRUE (result.failed());
    EXPECT_NE (result.getErrorMessage(), emptyOrTooLargeText);
    EXPECT_NE (result.getErrorMessage(), notOpenedText);
}

TEST_F (PresetsTest, OpensAPresetUnderItsFileNameUnlessTheCloudNamedIt)
{
    struct Case
    {
        const char* what;
        juce::var cloudFormat; // void: not set
        juce::String storedName;
        juce::String name;
    };

    // The stored name wins only when cloudFormat is 1 and the name is not empty. In the other
    // cases the file name without its extension is used, here "download-1".
    const Case cases[] {
        { "a cloud preset", 1, "Aurora", "Aurora" },
        { "a cloud preset without a name", 1, {}, "download-1" },
        { "a preset that is not from the cloud", {}, "Aurora", "download-1" },
        { "a cloud mark of 2", 2, "Aurora", "download-1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto tree = projectTree();
        tree.setProperty ("presetName", c.storedName, nullptr);
        tree.setProperty ("libraryCategory", "Pads", nullptr);
        tree.setProperty ("libraryTags", "airy", nullptr);

        // Without a mark the property is left out of the tree altogether, not written as a void
        // value.
        if (! c.cloudFormat.isVoid())
            tree.setProperty ("cloudFormat", c.cloudFormat, nullptr);

        const auto file = folder.getChildFile ("download-1.zunor");
        const auto bytes = bytesOf (tree);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto result = processor.openPresetFile (file, false, 0);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // The key follows the file name in all four cases, even where the cloud's name is shown.
        // Category and tags come from the tree whether or not it carries the mark.
        EXPECT_EQ (Access::presetTexts (processor),
                   (std::array<juce::String, 4> { c.name, "user:download-1.zunor", "Pads", "airy" }));
    }
}

//==============================================================================
TEST_F (PresetsTest, ARestoreStartsAFreshHistoryFromTheSavedSound)
{
    const auto target = folder.getChildFile ("Session.zunor");

    struct Case
    {
        const char* what;
        std::function<juce::Result (const juce::MemoryBlock&)> restore;
        // Matches the second argument in this table: with 0 the render must be there when the call
        // returns, with 1 the baseline's render is not checked.
        bool rendersAtOnce;
    };

    const Case cases[] {
        { "restoring bytes", [&] (const juce::MemoryBlock& saved) { return processor.restoreProjectState (saved, 0); }, true },
        { "restoring bytes, rendering later",
          [&] (const juce::MemoryBlock& saved) { return processor.restoreProjectState (saved, 1); }, false },
        { "reopening a session file",
          [&] (const juce::MemoryBlock& saved) {
              EXPECT_TRUE (target.replaceWithData (saved.getData(), saved.getSize()));
              return processor.openPresetFile (target, true, 1);
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editMaster (-7.0f);
        const auto saved = processor.saveProjectStateToMemory();
        const auto savedDigest = digest();

        // An undo and a redo entry to lose.
        editMaster (-9.0f);
        editMaster (-11.0f);
        // From -11 this goes back to -9, which leaves -11 to redo and the step to -7 to undo. The
        // restore has to drop both.
        ASSERT_TRUE (processor.undo().wasOk());
        ASSERT_TRUE (processor.canUndo());
        ASSERT_TRUE (processor.canRedo());

        const auto result = c.restore (saved);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        EXPECT_EQ (digest(), savedDigest);
        EXPECT_FALSE (processor.canUndo());
        EXPECT_FALSE (processor.canRedo());
        // canUndo() and undo() must agree: with an empty history the call fails with this text
        // instead of doing nothing silently.
        EXPECT_EQ (processor.undo().getErrorMessage(), "Nothing to undo.");

        const auto baseline = Access::baseline (processor);
        ASSERT_TRUE (baseline.has_value());
        EXPECT_EQ (baseline->label, "Restored project");

        // Rendered inside the restore, the sound is already the baseline's take.
        if (c.rendersAtOnce)
        {
            // Null is ruled out first because two null pointers would pass the comparison below.
            // That comparison asks for the same render object, not an equal one.
            EXPECT_NE (baseline->render, nullptr);
            EXPECT_EQ (baseline->render, Access::currentRender (processor));
        }

        // The first edit after the restore must be the only step: one undo leads from -3 back to
        // the saved -7, and nothing of the earlier history lies beneath it.
        editMaster (-3.0f);
        EXPECT_EQ (processor.getUndoLabel(), "Adjust sound");
        ASSERT_TRUE (processor.undo().wasOk());
        EXPECT_EQ (digest(), savedDigest);
        EXPECT_FALSE (processor.canUndo());
    }
}

TEST_F (PresetsTest, APresetOpenOrAFailedRestoreKeepsTheHistory)
{
    const auto preset = folder.getChildFile ("Night Ride.zunor");
    ASSERT_TRUE (processor.savePresetFile (preset, {}).wasOk());

    editMaster (-9.0f);
    ASSERT_TRUE (processor.canUndo());

    // With false as second argument the file is opened as a preset, which leaves earlier steps
    // undoable. With true, as in the session case above, the history starts afresh.
    const auto opened = processor.openPresetFile (preset, false, 0);
    ASSERT_TRUE (opened.wasOk()) << opened.getErrorMessage();
    EXPECT_TRUE (processor.canUndo());

    editMaster (-5.0f);
    const auto edited = digest();
    const juce::MemoryBlock garbage ("not a project", 13);

    // A restore must not clear anything before it knows that the data can be read: history, sound
    // and baseline all stay as the last edit left them.
    EXPECT_TRUE (processor.restoreProjectState (garbage, 0).failed());
    EXPECT_TRUE (processor.canUndo());
    EXPECT_EQ (digest(), edited);
    // Still the label of the last edit; "Restored project" here would mean that the failed restore
    // had replaced the baseline.
    EXPECT_EQ (Access::baseline (processor)->label, "Adjust sound");
}
