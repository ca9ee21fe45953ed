/*
 * Runs whole batches into temporary folders and checks the files, the records about them and the
 * progress reports. Snapshots are made by hand in quickSnapshot, without a processor, and
 * quickRequest supplies a small valid request that a test then alters. The local build wraps
 * Builder::build and keeps its reports in a Run; a test can hook into those reports to cancel or
 * to interfere at a known stage. Tests of failure end by listing the parent folder, since a batch
 * that isn't published must leave nothing of its own there.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "settings/JsonReader.h"
#include "state/ProjectTreeWriter.h"
#include "state/TestAudioFiles.h"
#include "support/OtherProcess.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
using Builder = ZunorTakeBuilder;
using zunor::testaudio::TemporaryFolder;

constexpr const char* cancelledText = "Take Builder cancelled. Existing deliveries kept.";
constexpr const char* notPublishedText
    = "The delivery folder already exists or could not be published. Existing files kept.";

// A quick zunor sound: Sub layers in slots 1, 3 and 8, cut off at its end so
// that no effect tail lengthens the takes.
std::shared_ptr<Builder::Snapshot> quickSnapshot()
{
    // Returned as non-const so that a test can still alter the project tree; build takes it as a
    // pointer to const.
    auto snapshot = std::make_shared<Builder::Snapshot>();
    auto& recipe = snapshot->recipe;
    recipe.presetName = "Night Rise";
    auto& settings = recipe.settings;
    settings.duration = 1.0;
    settings.hardCutoff = true;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        auto& layer = settings.layers[i];
        // Indices 0, 2 and 7 are slots 1, 3 and 8, which later show up as stems 01, 03 and 08. The
        // gaps reveal a stem numbered by its position among the enabled layers instead of by its
        // slot.
        layer.enabled = i == 0 || i == 2 || i == 7;
        layer.engine = 3;
        // Gives the three enabled layers 40, 60 and 110 Hz, so their stems differ from one
        // another.
        layer.subFrequency = 40.0f + 10.0f * static_cast<float> (i);
    }

    snapshot->name = recipe.presetName;
    // Written last, because the tree is made from the recipe as it stands; settings changed after
    // this line would not be in it.
    snapshot->projectTree = zunor::writeProjectTree (recipe, {}, false, nullptr, 0);
    return snapshot;
}

// The fields left alone keep their defaults, which the tests rely on: one intensity of 0.5, one
// seed of 8191, and mix, stems and source project all included. A single take named
// 001__Set__100ms__I050__Original__V8191 is the result.
Builder::Request quickRequest (const juce::File& folder)
{
    Builder::Request request;
    request.folder = folder;
    request.name = "Set";
    request.durations = { 0.1 };
    return request;
}

struct Run
{
    Builder::Delivery delivery;
    std::vector<Builder::Progress> reports;
};

Run build (const std::shared_ptr<const Builder::Snapshot>& snapshot, const Builder::Request& request,
           const std::atomic<bool>* cancel = nullptr,
           const std::function<void (const Builder::Progress&)>& alsoOnReport = {})
{
    Run run;
    // Handed over so that the build runs with a live render progress target; its value isn't
    // checked.
    std::atomic<float> renderProgress { -1.0f };
    // The callback refers to locals of this function, so the build must make its last report
    // before it returns.
    run.delivery = Builder::build (snapshot, request, cancel,
                                   [&] (const Builder::Progress& p)
                                   {
                                       // Recorded before the test's own hook runs, so a report
                                       // that triggers a cancel is still in the list.
                                       run.reports.push_back (p);

                                       // Calling an empty std::function throws, and most callers
                                       // pass none.
                                       if (alsoOnReport)
                                           alsoOnReport (p);
                                   },
                                   &renderProgress);
    return run;
}

juce::var readJsonFile (const juce::File& file)
{
    juce::var value;
    const auto read = zunor::readJsonText (file.loadFileAsString(), value);
    EXPECT_TRUE (read.wasOk()) << file.getFullPathName() << ": " << read.getErrorMessage();
    return value;
}

// Hidden entries too: a temporary folder left behind is a fault.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Lists direct entries only. The flags leave out the one for ignoring hidden files, which is
    // what lets a leftover working folder show up. The order of a directory listing isn't defined,
    // so the names are sorted, with case counted; expected lists have to be in that order too.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

//==============================================================================
TEST (TakeBuilderBuildTest, RendersEveryCombinationInOrderWithLengthsOutermostAndSeedsInnermost)
{
    TemporaryFolder parent;
    auto request = quickRequest (parent.file ("Delivery"));
    // Two lengths, two intensities, one space and two seeds make 2 x 2 x 1 x 2 = 8 takes.
    request.durations = { 0.1, 0.2 };
    request.intensities = { 0.2f, 0.8f };
    request.seeds = { 1u, 2u };
    request.stems = false;
    request.includeSourceProject = false;

    const auto run = build (quickSnapshot(), request);
    ASSERT_TRUE (run.delivery.result.wasOk()) << run.delivery.result.getErrorMessage();
    EXPECT_EQ (run.delivery.completed, 8);
    EXPECT_EQ (run.delivery.total, 8);
    EXPECT_EQ (run.delivery.folder, request.folder);
    EXPECT_FALSE (run.delivery.cancelled);

    // For example, index 5 is take 006: 5 / 4 picks the second length, 0.2 s; the remainder 1
    // picks the first intensity, 0.2, and the second seed, 2.
    const juce::StringArray expected {
        "001__Set__100ms__I020__Original__V1", "002__Set__100ms__I020__Original__V2",
        "003__Set__100ms__I080__Original__V1", "004__Set__100ms__I080__Original__V2",
        "005__Set__200ms__I020__Original__V1", "006__Set__200ms__I020__Original__V2",
        "007__Set__200ms__I080__Original__V1", "008__Set__200ms__I080__Original__V2",
    };

    juce::StringArray completed;

    // The completion reports give the order in which takes were really made, which the sorted
    // folder listing below can't show.
    for (const auto& report : run.reports)
        if (report.stage == "Take complete")
            completed.add (report.takeName);

    EXPECT_EQ (completed, expected);

    const auto manifest = readJsonFile (request.folder.getChildFile ("manifest.json"));
    ASSERT_EQ (manifest["takes"].size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& take = manifest["takes"][i];
        EXPECT_EQ (take["folder"].toString(), expected[i]);
        // Compared exactly, so a length must survive being written to JSON and read back without
        // rounding.
        EXPECT_EQ (static_cast<double> (take["durationSeconds"]), i < 4 ? 0.1 : 0.2) << i;
        EXPECT_EQ (static_cast<int> (take["variationSeed"]), i % 2 == 0 ? 1 : 2) << i;
        // At 48000 frames a second, 0.1 s is 4800 and 0.2 s is 9600. Equality holds because the
        // hard cutoff allows no tail.
        EXPECT_EQ (static_cast<int> (take["frames"]), i < 4 ? 4800 : 9600) << i;
    }

    EXPECT_EQ (static_cast<int> (manifest["completed"]), 8);
    EXPECT_EQ (static_cast<int> (manifest["total"]), 8);

    auto folders = expected;
    folders.add ("manifest.json");
    folders.sort (false);
    EXPECT_EQ (namesIn (request.folder), folders);
    // The empty name stands for the temporary folder itself. Only the delivery may be in it, so
    // the working folder must be gone after publishing.
    EXPECT_EQ (namesIn (parent.file ({})), juce::StringArray ({ "Delivery" }));
}

TEST (TakeBuilderBuildTest, EveryRecordedSizeAndFingerprintMatchesTheFilesOnDisk)
{
    TemporaryFolder parent;
    const auto request = quickRequest (parent.file ("Delivery"));
    const auto snapshot = quickSnapshot();

    const auto run = build (snapshot, request);
    ASSERT_TRUE (run.delivery.result.wasOk()) << run.delivery.result.getErrorMessage();

    const auto takeFolder = request.folder.getChildFile ("001__Set__100ms__I050__Original__V8191");
    const auto take = readJsonFile (takeFolder.getChildFile ("take.json"));
    const auto manifest = readJsonFile (request.folder.getChildFile ("manifest.json"));

    // The manifest repeats each take's record in full. Both are compared as one-line text, so the
    // order of the properties counts as well.
    EXPECT_EQ (juce::JSON::toString (manifest["takes"][0], true), juce::JSON::toString (take, true));
    EXPECT_EQ (manifest["sourcePreset"].toString(), "Night Rise");

    juce::StringArray files;
    std::int64_t recordedBytes = 0;

    for (const auto& entry : *take["files"].getArray())
    {
        const auto file = takeFolder.getChildFile (entry["file"].toString());
        // Separators are unified for the comparison alone; the file itself is opened by the path
        // as recorded.
        files.add (entry["file"].toString().replace (juce::File::getSeparatorString(), "/"));
        EXPECT_EQ (static_cast<juce::int64> (entry["bytes"]), file.getSize()) << file.getFullPathName();
        // Size and hash are taken again from the published file, so a record made before the last
        // write to it would fail here.
        EXPECT_EQ (entry["sha256"].toString(), juce::SHA256 (file).toHexString()) << file.getFullPathName();
        recordedBytes += file.getSize();
    }

    EXPECT_EQ (files, juce::StringArray ({ "Mix/Mix.wav", "Stems/01-Layer.wav", "Stems/03-Layer.wav", "Stems/08-Layer.wav" }));
    EXPECT_EQ (namesIn (takeFolder.getChildFile ("Stems")),
               juce::StringArray ({ "01-Layer.wav", "03-Layer.wav", "08-Layer.wav" }));
    EXPECT_FALSE (takeFolder.getChildFile ("Returns").exists());

    const auto editable = takeFolder.getChildFile ("Editable take.zunor");
    EXPECT_EQ (take["editablePreset"].toString(), "Editable take.zunor");
    EXPECT_EQ (take["editablePresetSha256"].toString(), juce::SHA256 (editable).toHexString());

    // The source project is the captured tree as it stands.
    juce::MemoryOutputStream captured;
    snapshot->projectTree.writeToStream (captured);
    juce::MemoryBlock written;
    ASSERT_TRUE (request.folder.getChildFile ("Source project.zunor").loadFileAsData (written));
    EXPECT_TRUE (written == captured.getMemoryBlock());

    // The files listed in take.json are the audio only. The editable take, take.json itself, the
    // manifest and the source project have to be added to reach the delivery's total. A new kind
    // of file in a delivery must be added here too.
    const auto everyFile = recordedBytes + editable.getSize() + takeFolder.getChildFile ("take.json").getSize()
                         + request.folder.getChildFile ("manifest.json").getSize() + static_cast<std::int64_t> (written.getSize());
    EXPECT_EQ (run.delivery.bytes, everyFile);
}

TEST (TakeBuilderBuildTest, ReportsProgressFromPreparationToTheReadyDelivery)
{
    TemporaryFolder parent;
    auto request = quickRequest (parent.file ("Delivery"));
    request.seeds = { 1u, 2u };

    const auto run = build (quickSnapshot(), request);
    ASSERT_TRUE (run.delivery.result.wasOk()) << run.delivery.result.getErrorMessage();
    // Fatal, because front and back of an empty vector are undefined.
    ASSERT_GE (run.reports.size(), 4u);

    EXPECT_EQ (run.reports.front().stage, "Preparing delivery");
    EXPECT_EQ (run.reports.front().fraction, 0.0f);
    EXPECT_TRUE (run.reports.front().takeName.isEmpty());
    EXPECT_EQ (run.reports.back().stage, "Delivery ready");
    EXPECT_EQ (run.reports.back().fraction, 1.0f);
    EXPECT_EQ (run.reports.back().completed, 2);

    int writes = 0;
    float previous = 0.0f;

    for (const auto& report : run.reports)
    {
        // The fraction may stand still but not fall, apart from a millionth for float rounding.
        EXPECT_GE (report.fraction, previous - 1.0e-6f) << report.stage;
        EXPECT_EQ (report.total, 2);
        previous = report.fraction;

        if (report.stage == "Writing aligned audio")
            ++writes;
    }

    // Four files a take: the mix and three stems.
    EXPECT_EQ (writes, 8);

    // Finds the first take's completion, which is half of a batch of two.
    const auto lastOfFirstTake = std::find_if (run.reports.begin(), run.reports.end(),
                                               [] (const auto& r) { return r.stage == "Take complete"; });
    ASSERT_NE (lastOfFirstTake, run.reports.end());
    EXPECT_FLOAT_EQ (lastOfFirstTake->fraction, 0.5f);
    // The report just before it stands at 0.19 + 0.8 = 0.99 of the first take, so at 0.495 of the
    // batch. Stepping back is valid because the list opens with a report of another stage.
    EXPECT_FLOAT_EQ (std::prev (lastOfFirstTake)->fraction, (0.19f + 0.8f) / 2.0f);
}

TEST (TakeBuilderBuildTest, ACancelDuringARenderLeavesNothingBehind)
{
    TemporaryFolder parent;
    const auto request = quickRequest (parent.file ("Delivery"));
    std::atomic<bool> cancel { false };

    const auto run = build (quickSnapshot(), request, &cancel,
                            [&] (const Builder::Progress& p)
                            {
                                // Cancels from inside the build once a render has been announced,
                                // so the working folder already has to be cleaned up.
                                if (p.stage == "Rendering")
                                    cancel = true;
                            });

    EXPECT_EQ (run.delivery.result.getErrorMessage(), cancelledText);
    EXPECT_TRUE (run.delivery.cancelled);
    EXPECT_EQ (run.delivery.folder, juce::File());
    EXPECT_EQ (run.delivery.bytes, 0);
    EXPECT_EQ (run.delivery.completed, 0);
    // The total is known once the request is accepted, so it stays 1 here even though no take was
    // completed; a refused request reports 0.
    EXPECT_EQ (run.delivery.total, 1);
    EXPECT_TRUE (namesIn (parent.file ({})).isEmpty());
}

TEST (TakeBuilderBuildTest, AFolderMadeMeanwhileIsNeverReplaced)
{
    TemporaryFolder parent;
    const auto request = quickRequest (parent.file ("Delivery"));

    const auto run = build (quickSnapshot(), request, nullptr,
                            [&] (const Builder::Progress& p)
                            {
                                // Makes the folder after the take is finished and before the
                                // delivery is published. A check at the start alone would miss it,
                                // so publishing has to refuse an existing folder too.
                                if (p.stage == "Take complete")
                                    request.folder.createDirectory();
                            });

    EXPECT_EQ (run.delivery.result.getErrorMessage(), notPublishedText);
    EXPECT_FALSE (run.delivery.cancelled);
    // Counts rendered takes, not published ones: the take was completed although the delivery was
    // refused.
    EXPECT_EQ (run.delivery.completed, 1);
    EXPECT_EQ (run.delivery.folder, juce::File());
    EXPECT_EQ (namesIn (parent.file ({})), juce::StringArray ({ "Delivery" }));
    // The folder made by the callback stays as it was, empty, with nothing moved into it.
    EXPECT_TRUE (namesIn (request.folder).isEmpty());
}

// A build killed midway leaves its hidden working folder; the next build
// beside it removes that, and never the folder another process builds in now.
TEST (TakeBuilderBuildTest, ABuildRemovesWhatKilledBuildsLeftAndNeverTouchesARunningOne)
{
    TemporaryFolder parent;
    const auto folder = parent.file ({});
    // $1 is the parent folder and $$ the shell's process id, which becomes part of the folder's
    // name. The exec replaces the shell with sleep under the same id, so the id in the name stays
    // alive until the process is ended. The sleep also bounds how long a forgotten process can
    // last.
    const std::string working = "mkdir \"$1/.zunor-take-builder-$$-1\" && printf 'half' > \"$1/.zunor-take-builder-$$-1/take.wav\" "
                                "&& exec sleep 60";
    zunor::test::OtherProcess killed (working, folder.getFullPathName().toStdString());
    zunor::test::OtherProcess running (working, folder.getFullPathName().toStdString());
    ASSERT_TRUE (killed.started() && running.started());

    const auto workingFolderOf = [&] (const zunor::test::OtherProcess& p) {
        // Must follow the name made by the shell command above: the prefix, the process id and
        // then -1.
        return folder.getChildFile (".zunor-take-builder-" + juce::String (p.id()) + "-1");
    };
    const auto written = [&] (const zunor::test::OtherProcess& p) {
        return workingFolderOf (p).getChildFile ("take.wav").existsAsFile();
    };

    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    // A started process may not have made its folder yet, so this waits for the file itself. The
    // deadline of 60 seconds turns a command that failed into a failed assertion instead of an
    // endless loop.
    while ((! written (killed) || ! written (running)) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);

    ASSERT_TRUE (written (killed) && written (running));
    // Ended before the build, so its id no longer belongs to a running process while the other one
    // still does. That difference alone decides which folder goes.
    killed.end();

    // Delivered into the same parent, because the cleanup covers the folder a delivery is made in.
    ASSERT_TRUE (build (quickSnapshot(), quickRequest (parent.file ("First"))).delivery.result.wasOk());
    EXPECT_FALSE (workingFolderOf (killed).exists());
    EXPECT_EQ (workingFolderOf (running).getChildFile ("take.wav").loadFileAsString(), "half");

    // With its owner gone, the second folder counts as abandoned too, and the next build removes
    // it. The final listing includes hidden entries, so it proves both are gone.
    running.end();
    ASSERT_TRUE (build (quickSnapshot(), quickRequest (parent.file ("Second"))).delivery.result.wasOk());
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "First", "Second" }));
}

TEST (TakeBuilderBuildTest, RefusesToStartWithoutASnapshotOrWithABadRequest)
{
    TemporaryFolder parent;
    auto request = quickRequest (parent.file ("Delivery"));

    EXPECT_EQ (build (nullptr, request).delivery.result.getErrorMessage(), "Capture a native take before starting the batch.");

    // With neither mix nor stems there would be no audio to write, so the request is refused
    // before the first report and before takes are counted.
    request.mix = request.stems = false;
    const auto refused = build (quickSnapshot(), request);
    EXPECT_EQ (refused.delivery.result.getErrorMessage(), "Include the stereo mix, aligned stems, or both.");
    EXPECT_EQ (refused.delivery.total, 0);
    EXPECT_TRUE (refused.reports.empty());

    // Makes the request valid again, so the flag that is already set is the one reason left for
    // stopping.
    request.mix = true;
    const std::atomic<bool> cancel { true };
    const auto cancelled = build (quickSnapshot(), request, &cancel);
    EXPECT_EQ (cancelled.delivery.result.getErrorMessage(), cancelledText);
    EXPECT_TRUE (cancelled.delivery.cancelled);
    EXPECT_TRUE (namesIn (parent.file ({})).isEmpty());
}

TEST (TakeBuilderBuildTest, AnOversizedSourceProjectEndsTheBatchBeforeAnyRender)
{
    TemporaryFolder parent;
    const auto request = quickRequest (parent.file ("Delivery"));
    auto snapshot = quickSnapshot();

    // 160 x 1,048,576 is 167,772,160, so the payload alone is one byte over 160 MiB, before the
    // rest of the tree is counted.
    juce::MemoryBlock payload (167772160 + 1, true);
    // Only the project tree grows. The recipe is untouched, so the takes could still be rendered
    // and the refusal must come from the source project.
    snapshot->projectTree.setProperty ("oversized", juce::var (std::move (payload)), nullptr);

    const auto run = build (snapshot, request);
    EXPECT_EQ (run.delivery.result.getErrorMessage(), "The editable source project exceeds its portable limit.");
    EXPECT_EQ (run.delivery.completed, 0);
    // The source project is dealt with before the first take, so an oversized one costs no
    // rendering time.
    EXPECT_TRUE (std::none_of (run.reports.begin(), run.reports.end(), [] (const auto& r) { return r.stage == "Rendering"; }));
    EXPECT_TRUE (namesIn (parent.file ({})).isEmpty());

    // Without the source project nothing of that size is written.
    auto withoutSource = request;
    // The copy keeps the same delivery folder, which is still free because the refused batch
    // published nothing.
    withoutSource.includeSourceProject = false;
    snapshot->projectTree.removeProperty ("oversized", nullptr);
    EXPECT_TRUE (build (snapshot, withoutSource).delivery.result.wasOk());
    EXPECT_FALSE (withoutSource.folder.getChildFile ("Source project.zunor").exists());
}
} // namespace
