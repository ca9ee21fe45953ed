/*
 * Follows an export from the processor's state to files on disk. A request captures scene, length,
 * transition and format; rendering turns it into a snapshot, and the writers turn the snapshot
 * into one WAV file or a folder of stems. The first two fixtures feed the writers made-up
 * snapshots, so that files, loop marks, cancelling and cleaning up are checked without a render;
 * the last one renders short real scenes. Throughout, a failed or cancelled export must leave what
 * was on disk as it was.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/vedazar/ShepardExportFiles.h"
#include "processor/vedazar/ShepardExportRequestJson.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

// Reaches the writers' seams, the stored scenes and the worker.
struct ShepardExportTestAccess
{
    using Processor = ZunorAudioProcessor;
    using Snapshot = Processor::ShepardExportSnapshot;

    static void haltWorker (Processor& p) { p.stopRenderWorker(); }

    // Takes a question in place of a flag, so a test can count how often the writer asks and say
    // yes at an exact point.
    static juce::Result writeWith (const juce::File& file, const Snapshot& snapshot, int index,
                                   const std::function<bool()>& cancelled)
    {
        return zunor::writeShepardWavWith (file, snapshot, index, cancelled);
    }

    // The writer of single files is passed in, which lets a test fail, cancel or interfere at a
    // chosen file of the set.
    static juce::Result stemsWith (const juce::File& folder, const Snapshot& snapshot, bool includeMix,
                                   const std::atomic<bool>* cancel, std::atomic<float>* progress,
                                   const zunor::ShepardStemWriter& writeOne)
    {
        return zunor::writeShepardStemsWith (folder, snapshot, includeMix, cancel, progress, writeOne);
    }

    static void storeScenes (Processor& p, const zunor::SceneTable& table)
    {
        // Built before the lock is taken, which keeps the work under the mutex short. Table and
        // runtime are then replaced under the same lock, so other holders of the mutex do not see
        // one without the other.
        auto runtime = Processor::buildSceneRuntime (table);
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
        p.publishSceneRuntime (std::move (runtime));
    }

    // Row 1 holds the pairs of this scene kind, matching table[1] in the morph test. The returned
    // pointer owns nothing and is meant for comparing identity: it can dangle once a new runtime
    // is published.
    static const zunor::ScenePair* shepardPair (Processor& p, int from, int to)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.morphState.sceneRuntime->pairs[1][static_cast<std::size_t> (from)][static_cast<std::size_t> (to)].get();
    }
};

namespace
{
using Access = ShepardExportTestAccess;
using Processor = ZunorAudioProcessor;
using Snapshot = Processor::ShepardExportSnapshot;
using Format = Processor::ExportFormat;
using zunor::testaudio::TemporaryFolder;

// Whole messages are compared, so a change of wording in the writers has to be repeated here.
constexpr const char* exportCancelled = "Vedazar export cancelled. Existing file kept.";
constexpr const char* chooseNewFolder = "Choose a new stem folder. Existing exports kept.";
constexpr const char* notPromoted = "The export folder already exists or could not be moved into place. Existing files kept.";
constexpr const char* invalidPassage = "Choose 1-30 seconds and a 50-2000 ms transition no longer than a quarter of the passage.";
constexpr const char* finiteLayer
    = "A seamless passage needs endless layers. Remove finite layer end points or export the normal take with its tail.";

// Hidden entries too: a temporary file or folder left behind is a fault.
std::set<juce::String> namesIn (const juce::File& folder)
{
    std::set<juce::String> names;

    // Does not descend into subfolders, so a leftover folder shows up as a single name.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.insert (entry.getFile().getFileName());

    return names;
}

struct WavReading
{
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    unsigned int bits = 0;
    bool floatingPoint = false;
    juce::StringPairArray metadata;
    juce::AudioBuffer<float> audio;
};

// An unreadable file yields the zeroed reading, so a test that expects frames or metadata fails on
// its comparison and not on a null reader.
WavReading readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    // The reader takes over the released stream; the last argument has the stream deleted if no
    // reader can be made from it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    WavReading reading;

    if (reader == nullptr)
        return reading;

    reading.sampleRate = reader->sampleRate;
    reading.frames = reader->lengthInSamples;
    reading.bits = reader->bitsPerSample;
    reading.floatingPoint = reader->usesFloatingPointData;
    reading.metadata = reader->metadataValues;
    // Sized before reading, since the reader fills the buffer it is given and does not enlarge it.
    reading.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&reading.audio, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    return reading;
}

// Layers 1 and 3 enabled (a tone and the recording "Rain/Take 1"), each
// buffer a tone of its own at 48 kHz.
Snapshot madeSnapshot (int frames, bool passage, bool sharedSpace = false)
{
    // The peaks differ (0.5 for the mix, 0.25 and 0.125 for the layers, 0.1 for the returns), so a
    // writer that picks the wrong buffer is noticed when samples are compared.
    Snapshot snapshot;
    auto& scene = snapshot.scene;

    for (auto& layer : scene.layers)
        layer.enabled = false;

    scene.presetName = "Night Rise";
    scene.layers[0].enabled = true;
    scene.layers[2].enabled = true;
    scene.modes[2] = zunor::ShepardSourceMode::Granular;
    scene.sources[2] = std::make_shared<zunor::SourceAudio>();
    scene.sources[2]->sourceName = "Rain/Take 1";
    scene.sharedSpaceEnabled = sharedSpace;

    auto& result = snapshot.result;
    result.mix = zunor::testaudio::tone (2, frames, 0.5f);
    result.layers[0] = zunor::testaudio::tone (2, frames, 0.25f);
    result.layers[2] = zunor::testaudio::tone (2, frames, 0.125f);

    // Without the shared space the returns keep their empty buffers, which one refusal case below
    // depends on.
    if (sharedSpace)
        for (auto& ret : result.returns)
            ret = zunor::testaudio::tone (2, frames, 0.1f);

    if (passage)
    {
        snapshot.alignmentPresent = true;
        // Derived from the buffer, so loop and audio agree: 1000 frames give about 0.0208 s. The
        // window limits for requests are not applied to such a ready-made snapshot.
        snapshot.alignment.loopSeconds = frames / 48000.0;
        snapshot.alignment.transitionMs = 50.0;
        snapshot.alignment.warmupSeconds = 2.0;
    }

    return snapshot;
}

//==============================================================================
class ShepardExportWavTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so tests do not see one another's files.
    TemporaryFolder folder;
};

// The loop is read back from the WAV metadata. Its end is the last frame played, hence 999 for
// 1000 frames; type 0 is a forward loop and a play count of 0 means without end. A take has to say
// 0 loops, or a sampler would repeat its tail.
TEST_F (ShepardExportWavTest, APassageIsMarkedAsOneEndlessLoopAndATakeAsNone)
{
    struct Case
    {
        const char* what;
        bool passage;
        const char* loops;
    };

    for (const auto& c : { Case { "take", false, "0" }, Case { "passage", true, "1" } })
    {
        const auto snapshot = madeSnapshot (1000, c.passage);
        const auto file = folder.file (juce::String (c.what) + ".wav");

        ASSERT_TRUE (Processor::writeShepardExportWav (file, snapshot, -1).wasOk()) << c.what;

        // Reads the finished file back, so the checks cover what another program would find on
        // disk.
        const auto reading = readWav (file);
        EXPECT_EQ (reading.frames, 1000) << c.what;
        EXPECT_EQ (reading.metadata["NumSampleLoops"], c.loops) << c.what;
        EXPECT_EQ (reading.metadata["ISFT"], "Zunorium") << c.what;
        EXPECT_EQ (reading.metadata["ICMT"], zunor::shepardExportComment (snapshot, -1)) << c.what;

        if (c.passage)
        {
            EXPECT_EQ (reading.metadata["Loop0Start"], "0");
            EXPECT_EQ (reading.metadata["Loop0End"], "999");
            EXPECT_EQ (reading.metadata["Loop0Type"], "0");
            EXPECT_EQ (reading.metadata["Loop0PlayCount"], "0");
        }
    }
}

TEST_F (ShepardExportWavTest, ThirtyTwoBitsAreFloatAndTwentyFourBitsPcm)
{
    struct Case
    {
        int bits;
        bool floatingPoint;
        float tolerance;
    };

    // Float samples have to come back bit for bit. A 24-bit step is 1/8388608, about 1.2e-7, so a
    // tolerance of 1e-6 allows for a few steps of rounding but would not hide a wrong level.
    for (const auto& c : { Case { 32, true, 0.0f }, Case { 24, false, 1.0e-6f } })
    {
        auto snapshot = madeSnapshot (500, false);
        snapshot.format = { 44100.0, c.bits };
        // Set to the format's rate so that no resampling takes place; otherwise the samples could
        // not be compared one by one.
        snapshot.result.sampleRate = 44100.0;
        const auto file = folder.file ("bits" + juce::String (c.bits) + ".wav");

        ASSERT_TRUE (Processor::writeShepardExportWav (file, snapshot, 2).wasOk()) << c.bits;

        const auto reading = readWav (file);
        EXPECT_EQ (reading.bits, static_cast<unsigned int> (c.bits));
        EXPECT_EQ (reading.floatingPoint, c.floatingPoint) << c.bits;
        EXPECT_EQ (reading.sampleRate, 44100.0);

        // The layer's own stem, not the mix.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 500; i += 37)
                EXPECT_NEAR (reading.audio.getSample (ch, i), snapshot.result.layers[2].getSample (ch, i), c.tolerance)
                    << c.bits;
    }
}

// Expected lengths are the 4800 rendered frames times the ratio of the rates: 4800 x 96000 / 48000
// = 9600 and 4800 x 44100 / 48000 = 4410. The rate in the last case is off by 0.005 Hz, below the
// threshold of 0.01, so its frames pass through unchanged.
TEST_F (ShepardExportWavTest, OnlyARateThatDiffersByMoreThanAHundredthOfAHertzIsResampled)
{
    struct Case
    {
        const char* what;
        double renderRate;
        double formatRate;
        bool passage;
        juce::int64 frames;
    };

    for (const auto& c : { Case { "96 kHz from 48 kHz", 48000.0, 96000.0, false, 9600 },
                           Case { "a 96 kHz passage keeps its loop whole", 48000.0, 96000.0, true, 9600 },
                           Case { "44.1 kHz from 48 kHz", 48000.0, 44100.0, false, 4410 },
                           Case { "48 kHz from 48000.005 Hz", 48000.005, 48000.0, false, 4800 } })
    {
        auto snapshot = madeSnapshot (4800, c.passage);
        snapshot.result.sampleRate = c.renderRate;
        snapshot.format = { c.formatRate, 32 };
        const auto file = folder.file ("rate.wav");

        ASSERT_TRUE (Processor::writeShepardExportWav (file, snapshot, -1).wasOk()) << c.what;

        const auto reading = readWav (file);
        EXPECT_EQ (reading.sampleRate, c.formatRate) << c.what;
        EXPECT_EQ (reading.frames, c.frames) << c.what;

        // The loop mark has to follow the resampled length: 9600 frames end at 9599, not at the
        // 4799 of the render.
        if (c.passage)
            EXPECT_EQ (reading.metadata["Loop0End"], juce::String (c.frames - 1)) << c.what;

        // Of the cases above just the last one gets here. Exact equality shows that the samples
        // were copied, as even a resampler with a ratio close to 1 would alter them.
        if (c.renderRate == c.formatRate || std::abs (c.renderRate - c.formatRate) <= 0.01)
            for (int i = 0; i < 4800; i += 101)
                EXPECT_EQ (reading.audio.getSample (0, i), snapshot.result.mix.getSample (0, i)) << c.what;
    }
}

TEST_F (ShepardExportWavTest, AnUnavailablePartIsRefusedAndTheFileKept)
{
    struct Case
    {
        const char* what;
        int index;
        std::function<void (Snapshot&)> spoil;
        const char* message;
    };

    const auto chooseIndex = "Choose the mix, an enabled Vedazar layer or a shared return.";

    // Valid indexes run from -1 to 10, so -2 and 11 are the nearest wrong ones. A stem must match
    // the mix in length and have two channels; 999 frames against 1000 is already incomplete. In
    // the case of the return never rendered, the shared space is switched on after the buffers
    // were made, so the routing check passes and the empty buffer is what gets refused.
    for (const auto& c : {
             Case { "below the mix", -2, [] (Snapshot&) {}, chooseIndex },
             Case { "beyond the echo", 11, [] (Snapshot&) {}, chooseIndex },
             Case { "a disabled layer", 1, [] (Snapshot&) {}, "That Vedazar layer is disabled." },
             Case { "a return while the shared space is off", 9, [] (Snapshot&) {}, "Shared spatial routing is bypassed." },
             Case { "a stem shorter than the mix", 2, [] (Snapshot& s) { s.result.layers[2].setSize (2, 999); },
                    "The selected stem is missing or incomplete." },
             Case { "a mono stem", 0, [] (Snapshot& s) { s.result.layers[0].setSize (1, 1000); },
                    "The selected stem is missing or incomplete." },
             Case { "a return never rendered", 10, [] (Snapshot& s) { s.scene.sharedSpaceEnabled = true; },
                    "The selected stem is missing or incomplete." },
             Case { "a cancelled render", -1, [] (Snapshot& s) { s.result.cancelled = true; }, "Vedazar export was cancelled." },
             Case { "an unsupported format", -1, [] (Snapshot& s) { s.format = { 88200.0, 24 }; },
                    "Choose 44.1, 48 or 96 kHz and 24-bit PCM or 32-bit float." },
         })
    {
        auto snapshot = madeSnapshot (1000, false);
        c.spoil (snapshot);

        const auto file = folder.file ("kept.wav");
        // Written anew for each case, so that the content check below tells a kept file from a
        // replaced one.
        ASSERT_TRUE (file.replaceWithText ("older export"));

        EXPECT_EQ (Processor::writeShepardExportWav (file, snapshot, c.index).getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (file.loadFileAsString(), "older export") << c.what;
        // One entry in the folder also rules out a temporary file left beside the old export.
        EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "kept.wav" }) << c.what;
    }
}

TEST_F (ShepardExportWavTest, ACompleteFileReplacesTheOldOne)
{
    const auto file = folder.file ("mix.wav");
    ASSERT_TRUE (file.replaceWithText ("older export"));

    // Unlike the refusals, success has to swap the file in under the same name and leave nothing
    // else behind.
    ASSERT_TRUE (Processor::writeShepardExportWav (file, madeSnapshot (1000, false), -1).wasOk());
    EXPECT_EQ (readWav (file).frames, 1000);
    EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "mix.wav" });
}

TEST_F (ShepardExportWavTest, CancellingLeavesNoPartialFileAndThePreviousFileIntact)
{
    // Three blocks of 8192 frames; the question is asked once before
    // writing, before each block and once after the last one.
    struct Case
    {
        const char* what;
        int stopAtQuestion;
    };

    // With 20000 frames the blocks hold 8192, 8192 and 3616. Question 1 comes before writing, 2 to
    // 4 before the blocks and 5 after the last, so stopping at 3 leaves one block written and
    // stopping at 5 a finished but unused file.
    for (const auto& c : { Case { "before writing", 1 }, Case { "between the first blocks", 3 },
                           Case { "before the last block", 4 }, Case { "after the last block", 5 } })
    {
        const auto file = folder.file ("passage.wav");
        ASSERT_TRUE (file.replaceWithText ("older export"));

        int questions = 0;
        // Says yes from the chosen question on. The exact count checked below shows that the
        // writer gives up at the first yes and asks no further.
        const auto result = Access::writeWith (file, madeSnapshot (20000, true), -1,
                                               [&] { return ++questions >= c.stopAtQuestion; });

        EXPECT_EQ (result.getErrorMessage(), exportCancelled) << c.what;
        EXPECT_EQ (questions, c.stopAtQuestion) << c.what;
        EXPECT_EQ (file.loadFileAsString(), "older export") << c.what;
        EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "passage.wav" }) << c.what;
    }

    // The public writer takes an atomic flag instead. Here no earlier file exists, so a cancelled
    // export must not create one either.
    std::atomic<bool> cancel { true };
    EXPECT_EQ (Processor::writeShepardExportWav (folder.file ("new.wav"), madeSnapshot (100, false), -1, &cancel)
                   .getErrorMessage(),
               exportCancelled);
    EXPECT_FALSE (folder.file ("new.wav").exists());
}

//==============================================================================
class ShepardExportStemsTest : public ::testing::Test
{
protected:
    TemporaryFolder folder;
};

TEST_F (ShepardExportStemsTest, AFolderHoldsTheMixEachEnabledLayerAndWithTheSharedSpaceItsReturns)
{
    struct Case
    {
        const char* what;
        bool sharedSpace;
        bool includeMix;
        std::set<juce::String> files;
    };

    // Dropping the slash from "Pure / classic" leaves both spaces around it, hence the double
    // space in the expected name. Mix and returns come and go with their switches; the two layer
    // files are there in each case.
    for (const auto& c : {
             Case { "mix, no shared space", false, true, { "Mix.wav", "01-Internal Pure  classic.wav", "03-RainTake 1.wav" } },
             Case { "no mix", false, false, { "01-Internal Pure  classic.wav", "03-RainTake 1.wav" } },
             Case { "shared space",
                    true,
                    true,
                    { "Mix.wav", "01-Internal Pure  classic.wav", "03-RainTake 1.wav", "FX-Close-room.wav",
                      "FX-Large-hall.wav", "FX-Echo.wav" } },
         })
    {
        const auto snapshot = madeSnapshot (1000, true, c.sharedSpace);
        const auto stems = folder.file (c.what);
        // Starts outside the range 0 to 1, so that a writer which left it alone would be noticed.
        std::atomic<float> progress { -1.0f };

        ASSERT_TRUE (Processor::writeShepardExportStems (stems, snapshot, c.includeMix, nullptr, &progress).wasOk())
            << c.what;
        EXPECT_EQ (namesIn (stems), c.files) << c.what;
        EXPECT_EQ (progress.load(), 1.0f) << c.what;

        // Each stem of a passage carries the loop mark, not just the mix, so that the parts repeat
        // together.
        for (const auto& name : c.files)
            EXPECT_EQ (readWav (stems.getChildFile (name)).metadata["NumSampleLoops"], "1") << c.what << " " << name;

        stems.deleteRecursively();
        // Once the result is deleted the parent must be empty; a working folder left beside it
        // would show here.
        EXPECT_TRUE (namesIn (folder.file ("")).empty()) << c.what;
    }
}

// Mix and two layers make three files, so progress moves in quarters: 0, 0.25 and 0.5 as each file
// begins. Full progress is kept back until the whole export has succeeded, so 1.0 can be read as
// done.
TEST_F (ShepardExportStemsTest, ProgressCountsFinishedFilesOutOfOneMoreThanThereAre)
{
    const auto snapshot = madeSnapshot (100, false);
    std::atomic<float> progress { -1.0f };
    std::vector<float> seen;

    ASSERT_TRUE (Access::stemsWith (folder.file ("Stems"), snapshot, true, nullptr, &progress,
                                    [&] (const juce::File& file, int index)
                                    {
                                        // Sampled on entry, before this file is written, so it
                                        // shows the count of files already finished.
                                        seen.push_back (progress.load());
                                        return Processor::writeShepardExportWav (file, snapshot, index);
                                    })
                     .wasOk());

    EXPECT_EQ (seen, (std::vector<float> { 0.0f, 0.25f, 0.5f }));
    EXPECT_EQ (progress.load(), 1.0f);
}

TEST_F (ShepardExportStemsTest, NothingToExportFailsBeforeAnythingIsWritten)
{
    auto snapshot = madeSnapshot (100, false);

    // With the mix left out as well and the shared space off, the list of files is empty.
    for (auto& layer : snapshot.scene.layers)
        layer.enabled = false;

    int writes = 0;
    EXPECT_EQ (Access::stemsWith (folder.file ("Stems"), snapshot, false, nullptr, nullptr,
                                  [&] (const juce::File&, int) { ++writes; return juce::Result::ok(); })
                   .getErrorMessage(),
               "Enable at least one Vedazar layer before exporting stems.");
    // The write counter and the empty parent folder together show that the refusal comes before
    // any work on disk.
    EXPECT_EQ (writes, 0);
    EXPECT_TRUE (namesIn (folder.file ("")).empty());
}

TEST_F (ShepardExportStemsTest, AnExistingFolderOrFileIsNeverTouched)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };

    // Even an empty folder counts as taken, so the export does not merge into a folder or reuse
    // it. In the second case create() also makes the missing parent folder.
    for (const auto& c : { Case { "an empty folder", [] (const juce::File& f) { f.createDirectory(); } },
                           Case { "a folder of earlier stems", [] (const juce::File& f) { f.getChildFile ("Mix.wav").create(); } },
                           Case { "a file", [] (const juce::File& f) { f.replaceWithText ("older"); } } })
    {
        const auto stems = folder.file ("Stems");
        // Clears what the previous case made; it removes a plain file as well as a folder.
        stems.deleteRecursively();
        c.make (stems);
        // Taken before the export, so that the comparison afterwards would show an added or a
        // removed file.
        const auto before = stems.isDirectory() ? namesIn (stems) : std::set<juce::String> {};

        EXPECT_EQ (Processor::writeShepardExportStems (stems, madeSnapshot (100, false), true).getErrorMessage(),
                   chooseNewFolder)
            << c.what;

        if (stems.isDirectory())
            EXPECT_EQ (namesIn (stems), before) << c.what;
        else
            EXPECT_EQ (stems.loadFileAsString(), "older") << c.what;

        EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "Stems" }) << c.what;
    }
}

// The name is free when the export starts and taken when it ends. That is possible because the
// stems are collected elsewhere and moved into place as the last step, and that move must not
// overwrite what is there now.
TEST_F (ShepardExportStemsTest, AFolderThatAppearsWhileExportingIsLeftAsItIs)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };

    for (const auto& c : { Case { "an empty folder", [] (const juce::File& f) { f.createDirectory(); } },
                           Case { "a file", [] (const juce::File& f) { f.replaceWithText ("someone else's"); } } })
    {
        const auto snapshot = madeSnapshot (100, false);
        const auto stems = folder.file ("Stems");
        stems.deleteRecursively();
        int writes = 0;

        // The export has three files (mix and two layers), so the name is taken during the third
        // write, after the check at the start has passed.
        const auto result = Access::stemsWith (stems, snapshot, true, nullptr, nullptr,
                                               [&] (const juce::File& file, int index)
                                               {
                                                   // Someone else takes the name before the last file is done.
                                                   if (++writes == 3)
                                                       c.make (stems);

                                                   return Processor::writeShepardExportWav (file, snapshot, index);
                                               });

        EXPECT_EQ (result.getErrorMessage(), notPromoted) << c.what;
        EXPECT_EQ (writes, 3) << c.what;

        // The newcomer's folder must still be empty: no stem may have been moved or copied into
        // it.
        if (stems.isDirectory())
            EXPECT_TRUE (namesIn (stems).empty()) << c.what;
        else
            EXPECT_EQ (stems.loadFileAsString(), "someone else's") << c.what;

        // The collected stems are thrown away when the move fails, so just the newcomer's entry is
        // left.
        EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "Stems" }) << c.what;
    }
}

TEST_F (ShepardExportStemsTest, AFailureOrCancellationLeavesNoFolder)
{
    struct Case
    {
        const char* what;
        std::function<Snapshot()> snapshot;
        int failAt;     // the write that fails; 0 none
        bool cancelLate; // cancelled once every file is written
        const char* message;
    };

    // The cases stop the export at different points: at the second file with one already written,
    // after the third and last file, or before the first because the render itself is unusable. A
    // cancelled render is worded differently from a cancellation during delivery.
    for (const auto& c : {
             Case { "a failing file", [] { return madeSnapshot (100, false); }, 2, false, "The disk is full." },
             Case { "cancelled after the last file", [] { return madeSnapshot (100, false); }, 0, true,
                    "Vedazar delivery cancelled. Existing exports kept." },
             Case { "a cancelled render",
                    []
                    {
                        auto s = madeSnapshot (100, false);
                        s.result.cancelled = true;
                        return s;
                    },
                    0, false, "Vedazar delivery cancelled." },
             Case { "a refused render",
                    []
                    {
                        auto s = madeSnapshot (100, false);
                        s.result.message = "The render failed.";
                        return s;
                    },
                    0, false, "The render failed." },
         })
    {
        const auto snapshot = c.snapshot();
        std::atomic<bool> cancel { false };
        int writes = 0;

        const auto result = Access::stemsWith (folder.file ("Stems"), snapshot, true, &cancel, nullptr,
                                               [&] (const juce::File& file, int index)
                                               {
                                                   // Fails without writing, so the first file is the
                                                   // one that has to be cleaned up.
                                                   if (++writes == c.failAt)
                                                       return juce::Result::fail ("The disk is full.");

                                                   auto written = Processor::writeShepardExportWav (file, snapshot, index);

                                                   // Raised once the third file is complete, so the
                                                   // single-file writer cannot notice it. The stem
                                                   // writer has to look at the flag once more before it
                                                   // puts the folder in place.
                                                   if (c.cancelLate && writes == 3)
                                                       cancel = true;

                                                   return written;
                                               });

        EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;

        // The export must stop at the failing file. The other cases set no failing write and are
        // judged by message and folder alone.
        if (c.failAt > 0)
            EXPECT_EQ (writes, c.failAt) << c.what;

        EXPECT_TRUE (namesIn (folder.file ("")).empty()) << c.what;
    }

    // A flag raised before the export stops at the first file.
    std::atomic<bool> cancel { true };
    // The message is the one of the single-file writer, passed on unchanged by the stem writer,
    // and not the delivery message expected above.
    EXPECT_EQ (Processor::writeShepardExportStems (folder.file ("Stems"), madeSnapshot (100, false), true, &cancel)
                   .getErrorMessage(),
               exportCancelled);
    EXPECT_TRUE (namesIn (folder.file ("")).empty());
}

//==============================================================================
// Renders are kept short: a scene cycle of 1.5 s (so a 3 s warm-up) and one
// tone layer without a reverb send, so without an effect tail.
class ShepardExportRenderTest : public ::testing::Test
{
protected:
    ShepardExportRenderTest()
    {
        // Stopped before the scene is edited, so that no background render runs beside the ones
        // the tests start themselves.
        Access::haltWorker (processor);
        editScene ([] (zunor::ShepardScene& s)
        {
            for (auto& layer : s.layers)
                layer.enabled = false;

            s.layers[0].enabled = true;
            s.layers[0].spaceLinked = false;
            s.layers[0].space.amount = 0.0f;
            // The warm-up takes two cycles, so 1.5 s here gives the 3.0 s checked in the passage
            // test; a longer cycle would slow down each passage rendered below.
            s.duration = 1.5;
        });
    }

    // Works on a copy and commits it whole. Each commit that changes the scene moves the state
    // revision on, which the test for stale requests relies on.
    void editScene (const std::function<void (zunor::ShepardScene&)>& edit)
    {
        auto scene = processor.snapshotShepardScene();
        edit (scene);
        processor.commitShepardScene (std::move (scene));
    }

    // A transition of 0 asks for a take with its tail, one above 0 for a looping passage. The
    // revision 0 passed to the capture accepts whatever state is current.
    Snapshot render (double seconds, double transitionMs, Format format = {}, const std::atomic<bool>* cancel = nullptr,
                     std::atomic<float>* progress = nullptr)
    {
        return Processor::renderShepardExportRequest (processor.captureShepardExportRequest (seconds, transitionMs, format, 0),
                                                      cancel, progress);
    }

    // Declared before the processor, so JUCE is initialised first and shut down last; members are
    // destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI juce;
    Processor processor;
};

// A caller can state the revision it last saw. If the scene has changed since, the capture returns
// null and does not export something the caller has not seen; 0 switches this check off.
TEST_F (ShepardExportRenderTest, AStaleExpectedRevisionCapturesNothing)
{
    editScene ([] (zunor::ShepardScene& s) { s.master = -4.0f; });
    const auto revision = processor.getStateRevision();

    const auto request = processor.captureShepardExportRequest (8.0, 250.0, { 96000.0, 32 }, revision);
    ASSERT_NE (request, nullptr);
    EXPECT_EQ (request->stateRevision, revision);
    EXPECT_FLOAT_EQ (request->scene.master, -4.0f);
    EXPECT_EQ (request->seconds, 8.0);
    EXPECT_EQ (request->transitionMs, 250.0);
    EXPECT_EQ (request->format.sampleRate, 96000.0);
    // With the morph off there is no pair of scenes to hold on to.
    EXPECT_EQ (request->scenePair, nullptr);

    // Moves the revision past the one remembered above, so the same call that succeeded before now
    // has to return null.
    editScene ([] (zunor::ShepardScene& s) { s.master = -5.0f; });
    EXPECT_EQ (processor.captureShepardExportRequest (8.0, 250.0, {}, revision), nullptr);

    const auto any = processor.captureShepardExportRequest (8.0, 250.0, {}, 0);
    ASSERT_NE (any, nullptr);
    EXPECT_GT (any->stateRevision, revision);
    EXPECT_FLOAT_EQ (any->scene.master, -5.0f);
}

TEST_F (ShepardExportRenderTest, ARequestIsReportedWithItsRevisionAsText)
{
    const auto request = processor.captureShepardExportRequest (8.0, 250.0, { 44100.0, 32 }, 0);
    const auto json = zunor::shepardExportRequestToJson (request);

    EXPECT_EQ (json["state_revision"], juce::var (juce::String (request->stateRevision)));
    EXPECT_EQ (static_cast<double> (json["sample_rate"]), 44100.0);
    EXPECT_EQ (static_cast<int> (json["bits"]), 32);
    EXPECT_EQ (static_cast<double> (json["seconds"]), 8.0);
    EXPECT_EQ (static_cast<double> (json["transition_ms"]), 250.0);

    // A null request gives an empty object, not an empty value, so a caller can look up properties
    // without a special case. The object is asserted first because the next line dereferences it.
    const auto none = zunor::shepardExportRequestToJson (nullptr);
    ASSERT_NE (none.getDynamicObject(), nullptr);
    EXPECT_EQ (none.getDynamicObject()->getProperties().size(), 0);
}

TEST_F (ShepardExportRenderTest, RequestsThatCannotRenderAreRefusedWithoutRendering)
{
    struct Case
    {
        const char* what;
        std::function<void (zunor::ShepardScene&)> edit;
        double seconds;
        double transitionMs;
        Format format;
        const char* message;
    };

    // Gives a window that passes a quick way to show it: an end point is refused after the window
    // check, so the finite-layer message means that the window was accepted, and no time is spent
    // on a render.
    const auto withEnd = [] (zunor::ShepardScene& s) { s.layers[0].endSeconds = 1.0f; };
    const auto nothing = [] (zunor::ShepardScene&) {};
    // Comparisons with it are false, so a check written only as "too small or too large" would let
    // it through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto unsupported = "Choose a supported passage WAV format.";

    // The transition may take a quarter of the passage at most: 8 s allows 2000 ms, 1 s allows 250
    // ms, so 2001 and 300 fail. A transition of -100 is refused and not treated as a take, which
    // is what exactly 0 means. The unsupported format gives the same message for a passage and a
    // take, so it is checked before the two part ways; a missing source is worded differently for
    // each.
    for (const auto& c : {
             Case { "88.2 kHz", nothing, 8.0, 250.0, { 88200.0, 24 }, unsupported },
             Case { "16 bits", nothing, 8.0, 0.0, { 48000.0, 16 }, unsupported },
             // A window that passes reaches the layer checks.
             Case { "8 s with 2000 ms", withEnd, 8.0, 2000.0, {}, finiteLayer },
             Case { "8 s with 2001 ms", withEnd, 8.0, 2001.0, {}, invalidPassage },
             Case { "1 s with 300 ms", withEnd, 1.0, 300.0, {}, invalidPassage },
             Case { "1 s with 250 ms", withEnd, 1.0, 250.0, {}, finiteLayer },
             Case { "8 s with 49 ms", withEnd, 8.0, 49.0, {}, invalidPassage },
             Case { "0.9 s", withEnd, 0.9, 100.0, {}, invalidPassage },
             Case { "31 s", withEnd, 31.0, 2000.0, {}, invalidPassage },
             Case { "seconds not a number", withEnd, nan, 100.0, {}, invalidPassage },
             Case { "transition not a number", withEnd, 8.0, nan, {}, invalidPassage },
             Case { "a negative transition", withEnd, 8.0, -100.0, {}, invalidPassage },
             Case { "no enabled layer", [] (zunor::ShepardScene& s) { s.layers[0].enabled = false; }, 8.0, 250.0, {},
                    "Enable at least one Vedazar layer before exporting a passage." },
             Case { "a granular layer without its source",
                    [] (zunor::ShepardScene& s)
                    {
                        s.layers[1].enabled = true;
                        s.modes[1] = zunor::ShepardSourceMode::Granular;
                    },
                    8.0, 250.0, {}, "A passage source is unavailable. Choose or import it before exporting." },
             Case { "a take of a granular layer without its source",
                    [] (zunor::ShepardScene& s)
                    {
                        s.layers[1].enabled = true;
                        s.modes[1] = zunor::ShepardSourceMode::Granular;
                    },
                    8.0, 0.0, {}, "Vedazar layer 2 source is unavailable. Choose or import its source again." },
             Case { "a morph take without prepared scenes", [] (zunor::ShepardScene& s) { s.sceneMorph.enabled = true; },
                    8.0, 0.0, {}, "The selected morph scenes are not prepared." },
             Case { "a morph passage without prepared scenes",
                    [] (zunor::ShepardScene& s) { s.sceneMorph.enabled = true; }, 8.0, 250.0, {},
                    "The selected morph scenes are not prepared. Recall or store the pair before exporting a passage." },
         })
    {
        auto scene = processor.snapshotShepardScene();
        c.edit (scene);
        // Made by hand instead of captured, so its values reach the renderer as they are and the
        // scene pair stays null. The two morph cases need that null pair.
        auto request = std::make_shared<Processor::ShepardExportRequest>();
        request->scene = zunor::sanitiseShepardScene (scene);
        request->seconds = c.seconds;
        request->transitionMs = c.transitionMs;
        request->format = c.format;

        const auto snapshot = Processor::renderShepardExportRequest (request, nullptr, nullptr);
        EXPECT_EQ (snapshot.result.message, c.message) << c.what;
        EXPECT_FALSE (snapshot.alignmentPresent) << c.what;
        // An empty mix and no alignment show that the request was turned down, not rendered and
        // then rejected.
        EXPECT_EQ (snapshot.result.mix.getNumSamples(), 0) << c.what;
    }

    // The capture returns null for a stale revision, so the renderer has to accept null and answer
    // with a message.
    EXPECT_EQ (Processor::renderShepardExportRequest (nullptr, nullptr, nullptr).result.message,
               "The export request is unavailable.");
}

TEST_F (ShepardExportRenderTest, AToneOnlyScenePassageIsASeamlessLoopWithoutAnySource)
{
    std::atomic<float> progress { -1.0f };
    // Rendered at the format's own rate, so 1 s gives exactly 44100 frames for the mix and for the
    // layer, with no tail added.
    const auto snapshot = render (1.0, 100.0, { 44100.0, 24 }, nullptr, &progress);

    ASSERT_TRUE (snapshot.result.succeeded()) << snapshot.result.message;
    ASSERT_TRUE (snapshot.alignmentPresent);
    EXPECT_EQ (snapshot.result.mix.getNumSamples(), 44100);
    EXPECT_EQ (snapshot.result.layers[0].getNumSamples(), 44100);
    EXPECT_DOUBLE_EQ (snapshot.alignment.loopSeconds, 1.0);
    // Compared with a small tolerance, unlike the loop length, which has to be exact for the loop
    // to close.
    EXPECT_NEAR (snapshot.alignment.transitionMs, 100.0, 0.01);
    EXPECT_DOUBLE_EQ (snapshot.alignment.warmupSeconds, 3.0); // twice the scene cycle
    EXPECT_EQ (progress.load(), 1.0f);
    EXPECT_EQ (snapshot.format.sampleRate, 44100.0);
    // A silent buffer would loop without a seam as well, so the audio has to be shown to be there.
    EXPECT_GT (snapshot.result.mix.getMagnitude (0, 44100), 0.0f);
}

// A layer that stops cannot come round again, so it rules out a loop; a take simply plays to its
// end. The take is at least 48000 frames long, 1 s at the default 48 kHz, and may be longer by its
// tail.
TEST_F (ShepardExportRenderTest, ALayerEndPointRefusesAPassageButNotATake)
{
    editScene ([] (zunor::ShepardScene& s) { s.layers[0].endSeconds = 1.0f; });

    EXPECT_EQ (render (1.0, 100.0).result.message, finiteLayer);

    const auto take = processor.renderShepardExportForSeconds (1.0, {}, nullptr, nullptr);
    ASSERT_TRUE (take.result.succeeded()) << take.result.message;
    EXPECT_FALSE (take.alignmentPresent);
    EXPECT_GE (take.result.mix.getNumSamples(), 48000);
    EXPECT_EQ (take.result.sampleRate, 48000.0);
}

TEST_F (ShepardExportRenderTest, ACancelledRenderReturnsItsOwnSnapshotWithoutLoop)
{
    const std::atomic<bool> cancel { true };

    // Covers both ways through the renderer, the passage first and then the take, with the flag
    // raised before either starts.
    for (const auto transitionMs : { 100.0, 0.0 })
    {
        const auto snapshot = render (1.0, transitionMs, {}, &cancel);
        EXPECT_TRUE (snapshot.result.cancelled) << transitionMs;
        EXPECT_FALSE (snapshot.alignmentPresent) << transitionMs;
        // The file given has no path. It is not needed, because the writer refuses a cancelled
        // snapshot before it turns to the file.
        EXPECT_EQ (Processor::writeShepardExportWav (juce::File(), snapshot, -1).getErrorMessage(),
                   "Vedazar export was cancelled.");
    }
}

// Stores two scenes, morphs halfway between them and exports the result both as a take and as a
// passage. The stored pair has to be in place first, since a morph without prepared scenes is
// refused. The two scenes differ in master level and in layer 2, which gives one blended value and
// one switch to check.
TEST_F (ShepardExportRenderTest, AMorphingSceneExportsTheMorphBetweenItsStoredScenes)
{
    auto dawn = processor.snapshotShepardScene();
    dawn.master = 0.0f;
    // Cleared so that the stored scenes are plain end points and do not ask for a morph
    // themselves.
    dawn.sceneMorph = {};
    auto dusk = dawn;
    dusk.master = -12.0f;
    dusk.layers[1].enabled = true;

    // Cleans the scene before storing it and hands it out as const, so the anchor stays unchanged
    // while it is shared.
    const auto anchor = [] (const zunor::ShepardScene& scene, const juce::String& name)
    {
        auto made = std::make_shared<zunor::SceneAnchor>();
        made->isShepard = true;
        made->shepardScene = zunor::sanitiseShepardScene (scene);
        made->name = name;
        return std::shared_ptr<const zunor::SceneAnchor> (std::move (made));
    };

    zunor::SceneTable table {};
    // Slots 0 and 2 are the two ends named in the morph setting below and in the lookup of the
    // pair.
    table[1][0] = anchor (dawn, "Dawn");
    table[1][2] = anchor (dusk, "Dusk");
    Access::storeScenes (processor, table);
    ASSERT_TRUE (processor.setSceneMorph (true, { true, 0, 2, 0.5f, 80.0f }).wasOk());

    const auto request = processor.captureShepardExportRequest (1.0, 0.0, {}, 0);
    ASSERT_NE (request, nullptr);
    // Compares addresses: the request shares the pair prepared with the runtime and has not built
    // its own. Sharing ownership also keeps the pair alive for the render if other scenes are
    // stored meanwhile.
    EXPECT_EQ (request->scenePair.get(), Access::shepardPair (processor, 0, 2));

    const auto take = Processor::renderShepardExportRequest (request, nullptr, nullptr);
    ASSERT_TRUE (take.result.succeeded()) << take.result.message;
    EXPECT_EQ (take.scene.presetName, "Morph / Dawn + Dusk");
    // Halfway between 0 and -12 is -6. The snapshot carries the blended scene, so names and
    // comments derived from it describe what is heard.
    EXPECT_NEAR (take.scene.master, -6.0f, 0.01f);

    const auto passage = render (1.0, 100.0);
    ASSERT_TRUE (passage.result.succeeded()) << passage.result.message;
    ASSERT_TRUE (passage.alignmentPresent);
    EXPECT_EQ (passage.scene.presetName, "Morph / Dawn + Dusk");
    // A passage of 1 s at the default 48 kHz, exact as in the test without a morph.
    EXPECT_EQ (passage.result.mix.getNumSamples(), 48000);

    // Halfway, a layer of either scene plays.
    EXPECT_TRUE (passage.scene.layers[1].enabled);
}
} // namespace
