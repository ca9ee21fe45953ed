/*
 * Tests the export, passage and drag commands from their parameter checks through to the WAV files
 * they write. A refused payload is answered at once, while an accepted one gives a pending result
 * and runs as a job whose outcome publishedAnswer fetches. Tables of payloads use answerAndSettle,
 * which ends each started job before the next row is sent. Other tests let the job finish, read
 * the file back and count what lies in the target folder, so that leftovers and replaced files
 * show up.
 */
#include "workflow/WorkflowJobTestSupport.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace zunor::workflowtest
{
namespace
{
constexpr const char* chooseMode = "Choose mix, layer or stems";
constexpr const char* unsupportedFormat = "Unsupported native export format or stem";
constexpr const char* tailNotCut = "Tail truncation is not implemented; native exports retain their full tails";
constexpr const char* invalidPassage = "Invalid Vedazar passage length/transition";
constexpr const char* existingAudio = "Choose a new output filename; existing audio is preserved";
constexpr const char* exportCancelled = "Export cancelled; existing files retained";
constexpr const char* passageInVedazar = "Circular passage export belongs to Ridezir Ade";
constexpr const char* noDragAdapter = "Native external-drag adapter is unavailable in this host";
constexpr const char* dragMode = "External drag supports an actual mix or layer WAV";
constexpr const char* dragLayer = "Choose a native layer/return";
constexpr const char* dragPassage = "Choose a valid native Vedazar passage";
constexpr const char* dragNotStarted = "The native host could not start an external drag";
constexpr const char* commitRunning = "This native commit cannot be interrupted; wait for its actual result";

const juce::String& circularPassage()
{
    // The literal is split after each dash because the digits 30 and 2000 would otherwise be read
    // as part of the hex escape before them.
    static const juce::String text (juce::CharPointer_UTF8 (
        "Circular passages use 1\xe2\x80\x93" "30 seconds and a 50\xe2\x80\x93" "2000 ms transition no longer than "
        "one quarter of the passage"));
    return text;
}

int filesIn (const juce::File& folder)
{
    // Counts files and folders directly inside the folder and does not descend, so a folder of
    // stems counts as one. Hidden files are left out.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*");
}

class WorkflowExportTest : public WorkflowTest
{
protected:
    // Lets a payload name its target, so most tests need no chooser. Tests about choosers switch
    // the option off again.
    void SetUp() override { impl->options.allowPayloadPaths = true; }

    // A started job is cancelled where it can be and waited for.
    juce::var answerAndSettle (const juce::var& payload)
    {
        const auto answer = impl->dispatch (payload);

        // A job left running would get the next payload refused as busy, so it has to be over
        // before this returns.
        if (isPendingResult (answer))
        {
            // The answer to the cancel is not looked at, since some exports cannot be interrupted.
            // In that case the next line simply waits for their normal end.
            impl->dispatch (cancelCommand());
            publishedAnswer (*impl, answer);
        }

        // The first answer is returned and not the job's result, because callers want to know
        // whether the payload was accepted.
        return answer;
    }

    juce::var exportedTo (const juce::String& json, const juce::File& target)
    {
        // For payloads expected to start a job: the return value is the job's final answer, not
        // the pending one.
        return publishedAnswer (*impl, impl->dispatch (withPath (parsedPayload (json), target)));
    }

    TemporaryFolder targets;
};
} // namespace

TEST_F (WorkflowExportTest, TheExportChecksRefuseBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* payload;
        juce::String message; // empty: the export starts
    };

    // Bits must be a number with a whole value: 24.0 starts, while 24.5 and the string "24" are
    // refused. Layer 10 is the highest accepted and 11 is refused. The row with 150 seconds names
    // no workspace and is still held to the passage limits.
    const Case cases[] {
        { R"({"command": "export", "sampleRate": 88200})", unsupportedFormat },
        { R"({"command": "export", "bits": 28})", unsupportedFormat },
        { R"({"command": "export", "bits": 24.5})", unsupportedFormat },
        { R"({"command": "export", "bits": "24"})", unsupportedFormat },
        { R"({"command": "export", "bits": 24.0})", {} },
        { R"({"command": "export", "mode": "layer", "layer": 11})", unsupportedFormat },
        { R"({"command": "export", "mode": "layer", "layer": 10})", {} },
        { R"({"command": "export", "mode": "x"})", chooseMode },
        { R"({"command": "export", "mode": 1})", chooseMode },
        { R"({"command": "export", "tail": "cut"})", tailNotCut },
        { R"({"command": "export", "tail": "keep"})", {} },
        { R"({"command": "export", "seconds": 150})", invalidPassage },
        { R"({"command": "export", "transitionMs": 2001, "workspace": 1})", invalidPassage },
        { R"({"command": "export", "seconds": 0.05, "workspace": 1})", invalidPassage },
        { R"({"command": "delivery.export", "sampleRate": 96000, "bits": 32})", {} },
    };

    auto n = 0;

    for (const auto& c : cases)
    {
        // Each row gets a file name of its own, so a file written by an earlier row cannot cause a
        // refusal in a later one.
        const auto target = targets.file ("case" + juce::String (n++) + ".wav");
        const auto answer = answerAndSettle (withPath (parsedPayload (c.payload), target));

        if (c.message.isEmpty())
        {
            EXPECT_TRUE (isPendingResult (answer)) << c.payload << ": " << answer["message"].toString();
            // "delivery.export" is answered as "export" too, so both names lead to the same job.
            EXPECT_EQ (answer["command"].toString(), "export") << c.payload;
            continue;
        }

        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
        EXPECT_FALSE (static_cast<bool> (answer["ok"])) << c.payload;
        EXPECT_FALSE (isPendingResult (answer)) << c.payload;
    }

    // Only the started exports could have written, and none of them is left half-done.
    for (const auto& entry : juce::RangedDirectoryIterator (targets.file (""), false, "*", juce::File::findFilesAndDirectories))
        EXPECT_TRUE (entry.getFile().getFileName().startsWith ("case")) << entry.getFile().getFullPathName();
}

TEST_F (WorkflowExportTest, AZunorExportWritesANewWavInItsFormatAndNeverReplacesOne)
{
    // The export writes a sound that has already been rendered, so there has to be one first.
    ASSERT_TRUE (renderZunorSound (processor, 1.0));
    impl->options.allowPayloadPaths = false;

    // A payload path is ignored without the option: the chooser decides.
    const auto pending = impl->dispatch (withPath (
        parsedPayload (R"({"command": "export", "sampleRate": 44100, "bits": 32})"), targets.file ("elsewhere.wav")));
    ASSERT_TRUE (isPendingResult (pending));
    ASSERT_EQ (choosers.requests.size(), 1u);
    EXPECT_EQ (choosers.requests[0].title, "Export Zunorium WAV");
    EXPECT_EQ (choosers.requests[0].patterns, "*.wav");
    EXPECT_TRUE (choosers.requests[0].saveMode);
    EXPECT_FALSE (choosers.requests[0].folderMode);

    // The chosen extension gives way to the real format: "take.aiff" is written as "take.wav".
    choosers.answerLast (targets.file ("take.aiff"));

    // It cannot be cancelled once it runs.
    EXPECT_FALSE (impl->cancellable.load());
    const auto refused = impl->dispatch (cancelCommand());

    // The export may finish before the cancel arrives, and the refusal then reads differently. If
    // the job is still active now, it was also active when the cancel was sent, so the message is
    // certain.
    if (impl->isActive())
        EXPECT_EQ (refused["message"].toString(), commitRunning);

    const auto answer = publishedAnswer (*impl, pending);
    const auto written = targets.file ("take.wav");
    ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();
    EXPECT_EQ (answer["data"]["path"].toString(), written.getFullPathName());
    EXPECT_EQ (static_cast<double> (answer["data"]["sampleRate"]), 44100.0);
    EXPECT_EQ (static_cast<int> (answer["data"]["bits"]), 32);
    EXPECT_EQ (answer["data"]["mode"].toString(), "mix");
    // Neither the path from the payload nor the name with the chosen extension may have been
    // created.
    EXPECT_FALSE (targets.file ("elsewhere.wav").exists());
    EXPECT_FALSE (targets.file ("take.aiff").exists());

    const auto read = readWavBack (written);
    EXPECT_EQ (read.rate, 44100.0);
    EXPECT_EQ (read.bits, 32u);
    EXPECT_TRUE (read.floating);
    // At 44100 Hz this is one second. The count is a lower limit because exports keep their tails.
    EXPECT_GE (read.frames, 44100);
    // The header is read a second time with sox, so the rate and the sample encoding do not rest
    // on one reader.
    EXPECT_EQ (soxInfo (written, "-r"), "44100");
    EXPECT_EQ (soxInfo (written, "-e"), "Floating Point PCM");

    // The same choice again meets the file and leaves it as it is.
    const auto bytes = written.loadFileAsString();
    // 24 bits are asked for where the file has 32, so replacing it would change its bytes.
    impl->dispatch (parsedPayload (R"({"command": "export", "bits": 24})"));
    choosers.answerLast (targets.file ("take.aiff"));
    EXPECT_EQ (impl->lastResult["message"].toString(), existingAudio);
    // A refusal after the chooser has been answered still ends the command as "failed".
    EXPECT_EQ (impl->statusWord, "failed");
    EXPECT_EQ (written.loadFileAsString(), bytes);
}

TEST_F (WorkflowExportTest, StemExportsGoIntoNewFoldersOfTheChosenOne)
{
    ASSERT_TRUE (renderZunorSound (processor, 1.0));
    impl->options.allowPayloadPaths = false;

    // The same folder is chosen both times. The second export finds the name taken and adds a 2 to
    // it instead of writing into the first folder.
    for (const auto* name : { "Zunorium stems", "Zunorium stems2" })
    {
        const auto pending = impl->dispatch (parsedPayload (R"({"command": "export", "mode": "stems"})"));
        ASSERT_TRUE (isPendingResult (pending));
        EXPECT_EQ (choosers.requests.back().title, "Choose stem destination folder");
        EXPECT_EQ (choosers.requests.back().patterns, "");
        EXPECT_TRUE (choosers.requests.back().folderMode);

        choosers.answerLast (targets.file (""));
        const auto answer = publishedAnswer (*impl, pending);
        ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();
        EXPECT_EQ (answer["data"]["path"].toString(), targets.file (name).getFullPathName());
        EXPECT_GE (filesIn (targets.file (name)), 2) << name; // the mix and a layer at least
    }

    // The two stem folders are all that was added; no stem was written beside them.
    EXPECT_EQ (filesIn (targets.file ("")), 2);
}

TEST_F (WorkflowExportTest, AVedazarExportWritesItsPassageAndACancelLeavesNoFile)
{
    // No sound is rendered beforehand, unlike in the tests above: the job renders the passage
    // itself.
    const auto loop = targets.file ("loop.wav");
    const auto answer = exportedTo (R"({"command": "passage.export", "workspace": 1, "seconds": 1, "bits": 32})", loop);
    ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();
    EXPECT_EQ (static_cast<int> (answer["data"]["workspace"]), 1);

    // Without "transitionMs" the passage gets 250 ms and is a seamless loop
    // of exactly its length.
    const auto read = readWavBack (loop);
    // One second gives exactly 48000 frames, so no tail is added that would break the loop. The
    // payload names no sample rate.
    EXPECT_EQ (read.frames, 48000);
    EXPECT_EQ (read.metadata["NumSampleLoops"], "1");
    EXPECT_EQ (soxInfo (loop, "-b"), "32");

    // Cancelled while the passage renders.
    const auto cancelled = targets.file ("cancelled.wav");
    // Thirty seconds, the longest circular passage, gives the cancel time to arrive during
    // rendering.
    const auto pending = impl->dispatch (withPath (parsedPayload (R"({"command": "export", "workspace": 1, "seconds": 30})"),
                                                   cancelled));
    ASSERT_TRUE (isPendingResult (pending));
    EXPECT_TRUE (impl->cancellable.load());
    // Waiting for progress makes sure that the cancel hits a job at work and not one yet to begin.
    // The second condition ends the wait if the job is over before any progress was seen.
    ASSERT_TRUE (waitUntil ([this]
    {
        // A wait of zero seconds only asks for the state of the future and does not block.
        return impl->progress.load() > 0.0f || impl->job.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
    }));
    EXPECT_TRUE (static_cast<bool> (impl->dispatch (cancelCommand())["ok"]));

    const auto result = publishedAnswer (*impl, pending);
    EXPECT_EQ (result["message"].toString(), exportCancelled);
    EXPECT_EQ (impl->statusWord, "cancelled");
    EXPECT_FALSE (cancelled.exists());
    // Only "loop.wav" is left, so the cancelled job has also removed any visible partial file.
    EXPECT_EQ (filesIn (targets.file ("")), 1);
}

TEST_F (WorkflowExportTest, ATargetMadeWhileTheExportRendersIsKept)
{
    const auto target = targets.file ("late.wav");
    const auto pending = impl->dispatch (withPath (parsedPayload (R"({"command": "export", "workspace": 1, "seconds": 12})"),
                                                   target));
    ASSERT_TRUE (isPendingResult (pending));
    // The name was free when the export was accepted, so the check at the start cannot catch this
    // file. The refusal has to come from the job, once it is ready to put its result in place.
    ASSERT_TRUE (target.replaceWithText ("someone else's file"));

    const auto answer = publishedAnswer (*impl, pending);
    EXPECT_EQ (answer["message"].toString(), existingAudio);
    EXPECT_EQ (target.loadFileAsString(), "someone else's file");
    // The rendered audio must not be left behind under another name.
    EXPECT_EQ (filesIn (targets.file ("")), 1);
}

TEST_F (WorkflowExportTest, PassageExportsKeepToTheCircularRules)
{
    struct Case
    {
        const char* payload;
        juce::String message; // empty: the export starts
    };

    // The transition may take up a quarter of the passage: 4 seconds allow 1000 ms, so 1000 starts
    // and 1001 is refused. A passage of 1 second would allow 250 ms, so 49 fails only for being
    // under the minimum of 50. "cycles" is refused as soon as the key is present, even with null,
    // and "seconds" has no default here.
    const Case cases[] {
        { R"({"command": "passage.export", "workspace": 0, "seconds": 4})", passageInVedazar },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 4, "transitionMs": 1000})", {} },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 4, "transitionMs": 1001})", circularPassage() },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 4, "cycles": 2})", circularPassage() },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 4, "cycles": null})", circularPassage() },
        { R"({"command": "passage.export", "workspace": 1})", circularPassage() },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 31})", circularPassage() },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 1, "transitionMs": 49})", circularPassage() },
        { R"({"command": "passage.export", "workspace": 1, "seconds": 0.9})", circularPassage() },
    };

    auto n = 0;

    for (const auto& c : cases)
    {
        const auto answer = answerAndSettle (withPath (parsedPayload (c.payload), targets.file (juce::String (n++) + ".wav")));

        if (c.message.isEmpty())
        {
            EXPECT_TRUE (isPendingResult (answer)) << c.payload << ": " << answer["message"].toString();
            continue;
        }

        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
        EXPECT_EQ (answer["command"].toString(), "passage.export") << c.payload;
    }
}

TEST_F (WorkflowExportTest, DragChecksComeInTheirOrder)
{
    // Without a drag handler nothing else is looked at.
    EXPECT_EQ (impl->dispatch (parsedPayload (R"({"command": "export.drag", "mode": "stems", "layer": 99})"))["message"]
                   .toString(),
               noDragAdapter);

    // With a handler in place the drag command goes on to its other checks, which the rows below
    // rely on.
    impl->options.fileDragHandler = [] (const juce::StringArray&) { return true; };
    // Drag files go to a folder inside the test's own, so nothing is written elsewhere by the
    // accepted row.
    impl->options.dragExportFolder = targets.file ("drags");

    struct Case
    {
        const char* payload;
        juce::String message; // empty: the drag starts
    };

    // A drag takes a mix or a single layer but no stems. As with exports, layer 10 is accepted and
    // 11 is not, and a layer of 1.5 is refused instead of being rounded.
    const Case cases[] {
        { R"({"command": "export.drag", "mode": "stems"})", dragMode },
        { R"({"command": "export.drag", "mode": 0})", dragMode },
        { R"({"command": "export.drag", "mode": "layer", "layer": 11})", dragLayer },
        { R"({"command": "export.drag", "mode": "layer", "layer": 1.5})", dragLayer },
        { R"({"command": "export.drag", "workspace": 1, "seconds": 0.5})", dragPassage },
        { R"({"command": "export.drag", "workspace": 1, "seconds": 2, "transitionMs": 2001})", dragPassage },
        { R"({"command": "export.drag", "workspace": 1, "mode": "layer", "layer": 10, "seconds": 1})", {} },
    };

    for (const auto& c : cases)
    {
        // No path is added, because a drag names its own file.
        const auto answer = answerAndSettle (parsedPayload (c.payload));

        if (c.message.isEmpty())
        {
            EXPECT_TRUE (isPendingResult (answer)) << c.payload << ": " << answer["message"].toString();
            continue;
        }

        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
    }
}

TEST_F (WorkflowExportTest, DragFilesAreWrittenThenHandedToTheHost)
{
    std::vector<juce::StringArray> handed;
    // The handler holds this by reference, so changing it later changes the reply of the handler
    // already installed.
    auto hostStarts = false;

    impl->options.fileDragHandler = [&handed, &hostStarts] (const juce::StringArray& paths)
    {
        // Paths are recorded before the reply, so drags that the host turns down are counted as
        // well.
        handed.push_back (paths);
        return hostStarts;
    };
    impl->options.dragExportFolder = targets.file ("drags");

    // A host that will not drag still gets the file written, and is told.
    const auto drag = parsedPayload (R"({"command": "export.drag", "workspace": 1, "seconds": 1})");
    const auto refused = publishedAnswer (*impl, impl->dispatch (drag));
    EXPECT_EQ (refused["message"].toString(), dragNotStarted);
    // The failed answer still carries the path, since the file was written before the host was
    // asked.
    const auto first = juce::File (refused["data"]["path"].toString());
    EXPECT_TRUE (first.existsAsFile());
    EXPECT_EQ (first.getParentDirectory(), targets.file ("drags"));
    ASSERT_EQ (handed.size(), 1u);
    EXPECT_EQ (handed[0], juce::StringArray (first.getFullPathName()));

    hostStarts = true;
    // The same payload is sent again. It must give a second file and leave the first alone, as a
    // host may still be using it.
    const auto started = publishedAnswer (*impl, impl->dispatch (drag));
    ASSERT_TRUE (static_cast<bool> (started["ok"])) << started["message"].toString();
    const auto second = juce::File (started["data"]["path"].toString());
    EXPECT_NE (second, first);
    EXPECT_TRUE (first.existsAsFile());

    for (const auto& file : { first, second })
    {
        EXPECT_TRUE (file.getFileName().startsWith ("Vedazar-")) << file.getFileName();
        // "Vedazar-" takes 8 characters and the part that makes the name unique takes 32.
        EXPECT_EQ (file.getFileNameWithoutExtension().length(), 8 + 32) << file.getFileName();
        // The payload names no sample rate, so the one from the processor's export format applies.
        EXPECT_EQ (readWavBack (file).rate, processor.getExportFormat().sampleRate);
    }

    // A zunor drag is the processor's file in the application data.
    ASSERT_TRUE (renderZunorSound (processor, 1.0));
    const auto zunorDrag = publishedAnswer (*impl, impl->dispatch (parsedPayload (R"({"command": "export.drag"})")));
    ASSERT_TRUE (static_cast<bool> (zunorDrag["ok"])) << zunorDrag["message"].toString();
    const auto zunorFile = juce::File (zunorDrag["data"]["path"].toString());
    // The dragExportFolder option set above has no effect on this drag.
    EXPECT_EQ (zunorFile.getParentDirectory(), applicationDataFolder().getChildFile ("Drag Exports"));
    EXPECT_GT (readWavBack (zunorFile).frames, 0);
    // One call for each drag: the one turned down, the one started and this one.
    EXPECT_EQ (handed.size(), 3u);
}
} // namespace zunor::workflowtest
