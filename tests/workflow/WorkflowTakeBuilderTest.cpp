/*
 * Drives the "takeBuilder.build" command through dispatch on a real processor and checks what
 * comes back and what lands on disk. A payload is either refused at once with a sentence or
 * becomes a pending job, whose final result the tests fetch with publishedAnswer. The fixture
 * gives each test its own empty parent folder, so counting that folder's entries shows whether a
 * refused, cancelled or finished batch left anything behind. Status is polled through impl->status
 * while a batch runs.
 */
#include "workflow/WorkflowJobTestSupport.h"

namespace zunor::workflowtest
{
namespace
{
constexpr const char* parentFolder = "Choose an existing parent folder for Take Builder delivery";
constexpr const char* durations = "Choose finite durations in seconds";
constexpr const char* seedsWhole = "Variation seeds must be integers";
constexpr const char* spaces = "Choose at least one native space variant";
constexpr const char* spaceObjects = "Space variants must be objects";
constexpr const char* spaceValues = "Invalid native space variant scale/style";
constexpr const char* format = "Choose 44.1/48/96 kHz and24-bit PCM/32-bit float";
constexpr const char* variationObject = "Variation options must be an object";
constexpr const char* aspectFlags = "Variation aspect flags must be booleans";
constexpr const char* deliveryFlags = "Delivery flags must be booleans";
constexpr const char* spatialRange = "A selected spatial variant is outside the supported range.";
constexpr const char* busy = "Finish or cancel the active native workflow before changing this sound";

// The dash is three UTF-8 bytes, so both parts go through CharPointer_UTF8; a plain char pointer
// is taken as ASCII by juce::String. With "0" and "1" the result reads 0–1.
juce::String dashed (const char* before, const char* after)
{
    return juce::String (juce::CharPointer_UTF8 (before)) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"))
         + after;
}

juce::var readJsonFile (const juce::File& file)
{
    juce::var value;
    // EXPECT and not ASSERT, because ASSERT macros need a function returning void. After a failed
    // parse the caller still gets a value, and its own checks then fail too.
    EXPECT_TRUE (readJsonText (file.loadFileAsString(), value).wasOk()) << file.getFullPathName();
    return value;
}

class WorkflowTakeBuilderTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        // With this set, build() can hand over the parent folder inside the payload. A payload
        // without a path still opens the folder chooser, which the cancel test relies on.
        impl->options.allowPayloadPaths = true;

        // Short takes keep every render quick.
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
    }

    // Returns dispatch's direct answer, which is either a refusal or a pending marker. Tests that
    // need the outcome of a started batch pass it on to publishedAnswer.
    juce::var build (const juce::String& json, const juce::File& parent)
    {
        return impl->dispatch (withPath (parsedPayload (json), parent));
    }

    // Counts direct children only, so one delivery folder is one entry however many files it
    // holds. Hidden entries count as well, since no flag excludes them.
    int entriesIn (const juce::File& folder) const
    {
        return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
    }

    // Being a member of the derived class, this is destroyed before the base fixture's impl and
    // processor.
    TemporaryFolder parent;
};
} // namespace

TEST_F (WorkflowTakeBuilderTest, EveryFieldIsCheckedWithItsOwnSentence)
{
    struct Case
    {
        const char* payload;
        juce::String message;
    };

    // Several rows sit just past a limit: 16777216 is one above the largest seed, and 1.5 fails as
    // a seed for not being whole. For the format, 44100 is a listed rate, so that row is refused
    // for its 16 bits, while 88200 is refused for the rate alone.
    const Case cases[] {
        { R"({"durations": [0.5]})", durations },
        { R"({"durations": []})", durations },
        { R"({"durations": ["4"]})", durations },
        { R"({"intensities": [1.5]})", dashed ("Choose intensity values 0", "1") },
        { R"({"seeds": [1.5]})", seedsWhole },
        { R"({"seeds": [-1]})", dashed ("Choose integer variation seeds 0", "16777215") },
        { R"({"seeds": [16777216]})", dashed ("Choose integer variation seeds 0", "16777215") },
        { R"({"spaces": []})", spaces },
        { R"({"spaces": [3]})", spaceObjects },
        { R"({"spaces": [{"sizeScale": 0.2}]})", spaceValues },
        { R"({"spaces": [{"reverbStyle": 2.5}]})", spaceValues },
        { R"({"sampleRate": 44100, "bits": 16})", format },
        { R"({"sampleRate": 88200})", format },
        { R"({"variation": true})", variationObject },
        { R"({"variation": {"amount": 2}})", dashed ("Variation amount must be0", "1") },
        { R"({"variation": {"tone": 1}})", aspectFlags },
        { R"({"mix": "yes"})", deliveryFlags },
        { R"({"scaleLayerTiming": 0})", deliveryFlags },
        // The first refusal wins.
        { R"({"durations": [0.5], "mix": "yes"})", durations },
    };

    for (const auto& c : cases)
    {
        auto payload = parsedPayload (c.payload);
        // The command is added here so that a row holds only the field under test. The parent
        // folder exists, so the folder sentence can't hide the one expected.
        payload.getDynamicObject()->setProperty ("command", "takeBuilder.build");
        const auto answer = impl->dispatch (withPath (payload, parent.file ("")));
        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
        EXPECT_EQ (answer["command"].toString(), "takeBuilder.build") << c.payload;
        // A refusal has to be the direct answer; a pending one would mean that work had started on
        // bad input.
        EXPECT_FALSE (isPendingResult (answer)) << c.payload;
    }

    // A missing parent is refused and not created, which the entry count after it confirms.
    EXPECT_EQ (build (R"({"command": "takeBuilder.build"})", parent.file ("missing"))["message"].toString(), parentFolder);
    EXPECT_EQ (entriesIn (parent.file ("")), 0);

    // Within this command's ranges, outside the build's.
    const auto answer = publishedAnswer (*impl, build (R"({"command": "takeBuilder.build", "durations": [1],
                                                          "spaces": [{"layerScale": 3.5}]})", parent.file ("")));
    // A layerScale of 3.5 gets past the field checks and is refused later with a different
    // sentence. That path must leave the folder empty too.
    EXPECT_EQ (answer["message"].toString(), spatialRange);
    EXPECT_EQ (entriesIn (parent.file ("")), 0);
}

TEST_F (WorkflowTakeBuilderTest, TheDefaultsStartThreeTakesAndACancelLeavesNoDelivery)
{
    // No path is given, so the command can only ask for a folder; the batch starts once the
    // chooser is answered below.
    const auto pending = impl->dispatch (object ({ { "command", "takeBuilder.build" } }));
    ASSERT_TRUE (isPendingResult (pending));
    EXPECT_EQ (choosers.requests.back().title, "Choose Take Builder delivery folder");
    EXPECT_TRUE (choosers.requests.back().folderMode);
    choosers.answerLast (parent.file (""));

    ASSERT_TRUE (impl->isActive());
    // Also stops waiting when the job ends early, so a failed build shows up in the status checks
    // at once and not after the full time limit.
    ASSERT_TRUE (waitUntil ([this] { return impl->status (-1)["takeName"].toString().isNotEmpty() || ! impl->isActive(); }));

    // One snapshot serves all the checks below, because separate status calls could see different
    // moments of the running job.
    const auto running = impl->status (-1);
    EXPECT_EQ (running["status"].toString(), "running");
    EXPECT_EQ (static_cast<int> (running["total"]), 3);
    EXPECT_EQ (static_cast<int> (running["completed"]), 0);
    EXPECT_TRUE (running["stage"].toString().isNotEmpty());
    // Only the presence of the key is checked, since its value moves while the take renders.
    EXPECT_TRUE (running.getDynamicObject()->hasProperty ("currentRenderProgress"));

    // A second batch is refused and the first goes on.
    EXPECT_EQ (build (R"({"command": "takeBuilder.build", "durations": [1]})", parent.file (""))["message"].toString(), busy);
    EXPECT_EQ (impl->status (-1)["status"].toString(), "running");

    EXPECT_TRUE (static_cast<bool> (impl->dispatch (cancelCommand())["ok"]));
    // The cancel command's ok covers the cancel itself. The batch's outcome arrives on the
    // original pending request: not ok, marked cancelled, with the total still 3 and no path.
    const auto cancelled = publishedAnswer (*impl, pending);
    EXPECT_FALSE (static_cast<bool> (cancelled["ok"]));
    EXPECT_TRUE (static_cast<bool> (cancelled["data"]["cancelled"]));
    EXPECT_EQ (static_cast<int> (cancelled["data"]["total"]), 3);
    EXPECT_EQ (cancelled["data"]["path"].toString(), "");
    EXPECT_EQ (impl->statusWord, "cancelled");

    // Nothing at all is left in the parent, hidden work folders included.
    EXPECT_EQ (entriesIn (parent.file ("")), 0);
}

TEST_F (WorkflowTakeBuilderTest, DeliveriesGoIntoNewFoldersNamedAfterTheBatch)
{
    // The order matters: the first pass takes the plain name, so the same payload on the second
    // pass has to get the name with the 2.
    for (const auto* name : { "Zunor delivery", "Zunor delivery2" })
    {
        const auto answer = publishedAnswer (*impl, build (R"({"command": "takeBuilder.build", "durations": [1],
                                                              "stems": false, "includeSourceProject": false})",
                                                           parent.file ("")));
        // ASSERT, because the manifest read below needs the delivered folder.
        ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();

        const auto folder = parent.file (name);
        EXPECT_EQ (answer["data"]["path"].toString(), folder.getFullPathName());
        EXPECT_EQ (static_cast<int> (answer["data"]["completed"]), 1);
        EXPECT_EQ (static_cast<int> (answer["data"]["total"]), 1);
        EXPECT_GT (static_cast<juce::int64> (answer["data"]["bytes"]), 0);
        EXPECT_FALSE (static_cast<bool> (answer["data"]["cancelled"]));

        // The defaults the payload left alone.
        const auto manifest = readJsonFile (folder.getChildFile ("manifest.json"));
        const auto& take = manifest["takes"][0];
        EXPECT_DOUBLE_EQ (static_cast<double> (take["durationSeconds"]), 1.0) << name;
        EXPECT_DOUBLE_EQ (static_cast<double> (take["intensity"]), 0.5) << name;
        EXPECT_EQ (take["space"]["name"].toString(), "Original") << name;
        EXPECT_EQ (static_cast<int> (take["variationSeed"]), 8191) << name;
    }

    const auto status = impl->status (-1);
    EXPECT_EQ (status["status"].toString(), "completed");
    // The count belongs to the latest batch: two batches of one take have run, yet it is 1 and not
    // 2.
    EXPECT_EQ (static_cast<int> (status["completed"]), 1);
    EXPECT_EQ (entriesIn (parent.file ("")), 2);

    // A name is never a path: the delivery stays a child of the chosen folder.
    const auto escaped = publishedAnswer (*impl, build (R"({"command": "takeBuilder.build", "durations": [1],
                                                           "name": "../../Escape/Take", "stems": false,
                                                           "includeSourceProject": false})", parent.file ("")));
    ASSERT_TRUE (static_cast<bool> (escaped["ok"])) << escaped["message"].toString();
    // Joined as a path, this name would climb two levels above the chosen folder, so the delivered
    // folder's direct parent is what gets compared.
    EXPECT_EQ (juce::File (escaped["data"]["path"].toString()).getParentDirectory(), parent.file (""));
    EXPECT_EQ (entriesIn (parent.file ("")), 3);
}
} // namespace zunor::workflowtest
