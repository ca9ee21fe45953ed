/*
 * Checks the request of a take batch before anything is made: its defaults, its copies, the
 * validation with its take count and byte estimate, and the JSON summary of a captured snapshot.
 * Validation returns one message for the first rule that is broken, and on success fills in the
 * number of takes and the estimated bytes. The fixture supplies a small valid request for a folder
 * that does not exist yet, and the tests change one part of it at a time or push it to the limits.
 * Refused requests must also leave the disk as it was.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using Request = ZunorTakeBuilder::Request;
using Snapshot = ZunorTakeBuilder::Snapshot;
using zunor::testaudio::TemporaryFolder;

// The defaults multiply to three takes: three durations, one intensity, one space and one seed.
// The variation amount of 0 leaves them unvaried although a seed is given.
TEST (TakeBuilderRequestTest, DefaultRequestIsOneUnvariedBatchOfThreeLengths)
{
    const Request request;

    // No folder is chosen yet, so a default request does not pass validation until one is set.
    EXPECT_EQ (request.folder, juce::File());
    EXPECT_EQ (request.name, "Zunor delivery");
    EXPECT_EQ (request.durations, (std::vector<double> { 4.0, 8.0, 12.0 }));
    EXPECT_EQ (request.intensities, (std::vector<float> { 0.5f }));
    EXPECT_EQ (request.seeds, (std::vector<std::uint32_t> { 8191u }));

    ASSERT_EQ (request.spaces.size(), 1u);
    const auto& space = request.spaces.front();
    EXPECT_EQ (space.name, "Original");
    EXPECT_EQ (space.layerScale, 1.0f);
    EXPECT_EQ (space.sendScale, 1.0f);
    EXPECT_EQ (space.sizeScale, 1.0f);
    EXPECT_EQ (space.decayScale, 1.0f);
    EXPECT_EQ (space.reverbStyle, -1);

    const auto& variation = request.variation;
    EXPECT_EQ (variation.amount, 0.0f);
    EXPECT_TRUE (variation.tone);
    EXPECT_TRUE (variation.effects);
    EXPECT_TRUE (variation.movement);
    EXPECT_FALSE (variation.balance);
    EXPECT_EQ (variation.targets, 0xFF);
    EXPECT_EQ (variation.protect, 0x00);
    EXPECT_EQ (variation.seed, 8191u);

    EXPECT_EQ (request.sampleRate, 48000.0);
    EXPECT_EQ (request.bitsPerSample, 24);
    EXPECT_TRUE (request.mix);
    EXPECT_TRUE (request.stems);
    EXPECT_TRUE (request.includeSourceProject);
    EXPECT_TRUE (request.scaleLayerTiming);
}

// The lists and the nested variation are held by value, so editing a copy may not reach back into
// the request it came from. Changing an existing element and appending one are both tried.
TEST (TakeBuilderRequestTest, CopyIsIndependentOfItsOriginal)
{
    Request original;
    original.folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Delivery");
    original.name = "Risers";
    original.spaces.push_back ({ "Wide", 1.5f, 2.0f, 1.25f, 0.5f, 3 });

    auto copy = original;
    copy.durations.push_back (20.0);
    copy.spaces[0].name = "Dry";
    copy.seeds[0] = 16777215u;
    copy.variation.amount = 0.7f;
    copy.name = "Copy";

    EXPECT_EQ (original.durations, (std::vector<double> { 4.0, 8.0, 12.0 }));
    EXPECT_EQ (original.spaces[0].name, "Original");
    EXPECT_EQ (original.seeds[0], 8191u);
    EXPECT_EQ (original.variation.amount, 0.0f);
    EXPECT_EQ (original.name, "Risers");
    EXPECT_EQ (copy.folder, original.folder);
    EXPECT_EQ (copy.spaces[1].name, "Wide");
    EXPECT_EQ (copy.spaces[1].reverbStyle, 3);
}

//==============================================================================
constexpr const char* newFolderText = "Choose a new delivery folder. Existing files are kept.";
constexpr const char* parentText = "The delivery drive or parent folder is unavailable. Choose an available location.";
constexpr const char* contentText = "Include the stereo mix, aligned stems, or both.";
constexpr const char* nameText = "Give the delivery a name of up to 128 characters.";
constexpr const char* formatText = "Choose 44.1, 48 or 96 kHz and PCM24 or float32.";
constexpr const char* listsText = "Choose durations, intensity, space and variation seeds.";
constexpr const char* batchText = "A batch supports up to 256 takes. Reduce the selected combinations.";
constexpr const char* intensityText = "Intensity must be from 0 to 100 percent.";
constexpr const char* spaceText = "A selected spatial variant is outside the supported range.";
constexpr const char* amountText = "Variation amount must be from 0 to 100 percent.";
constexpr const char* budgetText = "This batch exceeds the 32 GB delivery budget. Reduce duration, rates or combinations.";

// The dash is outside ASCII, so the text goes through CharPointer_UTF8. The literal is split after
// \x93 because a hex escape takes in all hex digits that follow, and the 30 would otherwise become
// part of it.
const juce::String durationText { juce::CharPointer_UTF8 ("Choose 1\xe2\x80\x93" "30 seconds for Vedazar, or up to 120 seconds for Zunor.") };

// 160 x 1048576 bytes, added once for the batch and not per take or per file.
constexpr std::int64_t metadataAllowance = 167772160;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Every name below the folder, hidden ones and links included.
juce::StringArray entriesBelow (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));

    // A directory is listed in no fixed order, so without sorting two listings of the same folder
    // could differ. Only names are compared, not what the files contain.
    names.sort (false);
    return names;
}

// Each test gets a temporary root of its own. validate turns the two output arguments into one
// value, and vedazar and morphing give the snapshots whose duration limits differ from the plain
// one.
class TakeBuilderValidationTest : public ::testing::Test
{
protected:
    // A small batch into a folder that does not exist yet.
    Request makeRequest() const
    {
        Request request;
        // The parent exists and the folder itself does not, which is what validation asks for.
        request.folder = root.file ("Delivery");
        // Two seconds lies within the limits of both workspaces and of a morph.
        request.durations = { 2.0 };
        return request;
    }

    struct Outcome
    {
        juce::Result result = juce::Result::ok();
        int takes = 0;
        std::int64_t bytes = 0;
    };

    static Outcome validate (const Snapshot& snapshot, const Request& request)
    {
        Outcome outcome;
        outcome.result = ZunorTakeBuilder::validateRequest (snapshot, request, outcome.takes, outcome.bytes);
        return outcome;
    }

    static Snapshot vedazar()
    {
        Snapshot snapshot;
        snapshot.workspace = true;
        return snapshot;
    }

    static Snapshot morphing()
    {
        Snapshot snapshot;
        // The pair is empty on purpose: its presence alone raises the shortest duration allowed,
        // so no anchors are needed.
        snapshot.morphPair = std::make_shared<zunor::ScenePair>();
        return snapshot;
    }

    TemporaryFolder root;
};

// Each case breaks a request that would otherwise pass. The list case with one empty and one
// oversized list expects the message about missing choices, which shows that empty lists are
// looked for before takes are counted.
TEST_F (TakeBuilderValidationTest, RefusesEachBadFieldWithItsOwnSentenceAndTouchesNothing)
{
    using Change = std::function<void (Request&, const TemporaryFolder&)>;

    struct Case
    {
        const char* what;
        // Gets the temporary folder too, since some cases have to put a file, a folder or a link
        // in place first.
        Change change;
        juce::String expected;
    };

    const std::vector<Case> cases {
        { "no folder", [] (Request& r, const TemporaryFolder&) { r.folder = juce::File(); }, newFolderText },
        { "an empty folder that exists", [] (Request& r, const TemporaryFolder&) { r.folder.createDirectory(); }, newFolderText },
        { "a file of that name", [] (Request& r, const TemporaryFolder&) { r.folder.replaceWithText ("kept"); }, newFolderText },
        { "a dangling link of that name",
          [] (Request& r, const TemporaryFolder& t) { t.file ("nowhere").createSymbolicLink (r.folder, false); },
          newFolderText },
        { "a missing parent", [] (Request& r, const TemporaryFolder& t) { r.folder = t.file ("Gone").getChildFile ("Delivery"); },
          parentText },
        { "neither mix nor stems", [] (Request& r, const TemporaryFolder&) { r.mix = r.stems = false; }, contentText },
        { "an empty name", [] (Request& r, const TemporaryFolder&) { r.name = {}; }, nameText },
        { "a name of 129 characters", [] (Request& r, const TemporaryFolder&) { r.name = juce::String::repeatedString ("n", 129); },
          nameText },
        { "22.05 kHz", [] (Request& r, const TemporaryFolder&) { r.sampleRate = 22050.0; }, formatText },
        { "a rate just off 48 kHz", [] (Request& r, const TemporaryFolder&) { r.sampleRate = 48000.5; }, formatText },
        { "16 bits", [] (Request& r, const TemporaryFolder&) { r.bitsPerSample = 16; }, formatText },
        { "no durations", [] (Request& r, const TemporaryFolder&) { r.durations.clear(); }, listsText },
        { "no intensities", [] (Request& r, const TemporaryFolder&) { r.intensities.clear(); }, listsText },
        { "no spaces", [] (Request& r, const TemporaryFolder&) { r.spaces.clear(); }, listsText },
        { "no seeds", [] (Request& r, const TemporaryFolder&) { r.seeds.clear(); }, listsText },
        { "an empty list beside a list of 257", [] (Request& r, const TemporaryFolder&)
          { r.seeds.assign (257, 1u); r.spaces.clear(); }, listsText },
        { "one list of 257", [] (Request& r, const TemporaryFolder&) { r.seeds.assign (257, 1u); }, batchText },
        { "one list of 257 beside short ones", [] (Request& r, const TemporaryFolder&)
          { r.intensities.assign (257, 0.5f); r.durations = { 1.0, 2.0 }; }, batchText },
        { "4 x 4 x 4 x 5 takes", [] (Request& r, const TemporaryFolder&)
          {
              // 4 x 4 x 4 x 5 = 320 takes: no list is long by itself, but the product is over 256.
              r.durations.assign (4, 1.0);
              r.intensities.assign (4, 0.5f);
              r.spaces.assign (4, { "Original" });
              r.seeds.assign (5, 1u);
          }, batchText },
        { "a duration that is not a number", [] (Request& r, const TemporaryFolder&) { r.durations = { 2.0, notANumber }; },
          durationText },
        { "an endless duration", [] (Request& r, const TemporaryFolder&) { r.durations = { std::numeric_limits<double>::infinity() }; },
          durationText },
        { "0.04 s", [] (Request& r, const TemporaryFolder&) { r.durations = { 0.04 }; }, durationText },
        { "120.5 s", [] (Request& r, const TemporaryFolder&) { r.durations = { 120.5 }; }, durationText },
        { "intensity below 0", [] (Request& r, const TemporaryFolder&) { r.intensities = { -0.01f }; }, intensityText },
        { "intensity above 1", [] (Request& r, const TemporaryFolder&) { r.intensities = { 1.01f }; }, intensityText },
        { "intensity not a number", [] (Request& r, const TemporaryFolder&) { r.intensities = { std::nanf ("") }; },
          intensityText },
        { "an unnamed space", [] (Request& r, const TemporaryFolder&) { r.spaces[0].name = {}; }, spaceText },
        { "a space name of 129 characters", [] (Request& r, const TemporaryFolder&)
          { r.spaces[0].name = juce::String::repeatedString ("s", 129); }, spaceText },
        { "layer scale 3.01", [] (Request& r, const TemporaryFolder&) { r.spaces[0].layerScale = 3.01f; }, spaceText },
        { "send scale below 0", [] (Request& r, const TemporaryFolder&) { r.spaces[0].sendScale = -0.1f; }, spaceText },
        { "size scale 0.24", [] (Request& r, const TemporaryFolder&) { r.spaces[0].sizeScale = 0.24f; }, spaceText },
        { "decay scale 4.1", [] (Request& r, const TemporaryFolder&) { r.spaces[0].decayScale = 4.1f; }, spaceText },
        { "decay scale not a number", [] (Request& r, const TemporaryFolder&) { r.spaces[0].decayScale = std::nanf (""); },
          spaceText },
        { "reverb style 7", [] (Request& r, const TemporaryFolder&) { r.spaces[0].reverbStyle = 7; }, spaceText },
        { "reverb style -2", [] (Request& r, const TemporaryFolder&) { r.spaces[0].reverbStyle = -2; }, spaceText },
        { "variation amount 1.5", [] (Request& r, const TemporaryFolder&) { r.variation.amount = 1.5f; }, amountText },
        { "variation amount not a number", [] (Request& r, const TemporaryFolder&) { r.variation.amount = std::nanf (""); },
          amountText },
        { "256 two-minute float takes at 96 kHz", [] (Request& r, const TemporaryFolder&)
          {
              // 256 takes are still allowed, so the size is what fails. One file is 4 bytes x 152
              // s x 96000 x 2 channels = 116736000 bytes; twelve files for each of 256 takes come
              // to about 359 GB.
              r.durations.assign (4, 120.0);
              r.intensities.assign (4, 0.5f);
              r.spaces.assign (4, { "Original" });
              r.seeds.assign (4, 1u);
              r.sampleRate = 96000.0;
              r.bitsPerSample = 32;
          }, budgetText },
    };

    for (const auto& c : cases)
    {
        // A new parent for each case, because some cases leave entries in it that would disturb
        // the next one.
        TemporaryFolder parent;
        auto request = makeRequest();
        request.folder = parent.file ("Delivery");
        c.change (request, parent);
        // Taken after the change, which may itself create something, so that a difference later
        // can come only from validation.
        const auto before = entriesBelow (parent.file ({}));

        const auto outcome = validate (Snapshot {}, request);
        // A result that is ok has an empty message, so a request accepted by mistake fails here as
        // well.
        EXPECT_EQ (outcome.result.getErrorMessage(), c.expected) << c.what;
        EXPECT_EQ (entriesBelow (parent.file ({})), before) << c.what;
    }
}

// Plain zunor sounds may last 0.05 to 120 seconds and Vedazar ones 1 to 30. A morph in zunor
// raises the lower limit to 1 second but keeps the upper one at 120. The limits themselves are
// allowed.
TEST_F (TakeBuilderValidationTest, DurationLimitsFollowTheWorkspaceAndTheMorph)
{
    struct Case
    {
        const char* what;
        Snapshot snapshot;
        double duration;
        bool passes;
    };

    const std::vector<Case> cases {
        { "zunor, 0.05 s", Snapshot {}, 0.05, true },
        { "zunor, 120 s", Snapshot {}, 120.0, true },
        { "Vedazar, 0.05 s", vedazar(), 0.05, false },
        { "Vedazar, 0.99 s", vedazar(), 0.99, false },
        { "Vedazar, 1 s", vedazar(), 1.0, true },
        { "Vedazar, 30 s", vedazar(), 30.0, true },
        { "Vedazar, 30.01 s", vedazar(), 30.01, false },
        { "Vedazar, 120 s", vedazar(), 120.0, false },
        { "zunor morph, 0.05 s", morphing(), 0.05, false },
        { "zunor morph, 1 s", morphing(), 1.0, true },
        { "zunor morph, 120 s", morphing(), 120.0, true },
    };

    for (const auto& c : cases)
    {
        auto request = makeRequest();
        request.durations = { c.duration };
        const auto outcome = validate (c.snapshot, request);

        if (c.passes)
            EXPECT_TRUE (outcome.result.wasOk()) << c.what << ": " << outcome.result.getErrorMessage();
        else
            EXPECT_EQ (outcome.result.getErrorMessage(), durationText) << c.what;
    }
}

TEST_F (TakeBuilderValidationTest, AcceptsTheEdgesOfEveryRange)
{
    auto request = makeRequest();
    request.name = juce::String::repeatedString ("n", 128);
    request.intensities = { 0.0f, 1.0f };
    // Layer and send scales run from 0 to 3, size and decay scales from 0.25 to 4, and styles from
    // -1 to 6. The two spaces put each scale at one end and then at the other.
    request.spaces = { { juce::String::repeatedString ("s", 128), 3.0f, 0.0f, 0.25f, 4.0f, 6 }, { "Dry", 0.0f, 3.0f, 4.0f, 0.25f, -1 } };
    request.variation.amount = 1.0f;
    request.sampleRate = 96000.0;
    request.bitsPerSample = 32;

    const auto outcome = validate (Snapshot {}, request);
    EXPECT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
    // One duration, two intensities, two spaces and one seed.
    EXPECT_EQ (outcome.takes, 4);
}

// 4 x 4 x 4 x 4 is exactly 256, the largest batch that passes.
TEST_F (TakeBuilderValidationTest, CountsUpToTwoHundredFiftySixTakes)
{
    auto request = makeRequest();
    request.durations = { 1.0, 2.0, 3.0, 4.0 };
    request.intensities = { 0.0f, 0.25f, 0.5f, 1.0f };
    request.spaces.assign (4, { "Original" });
    request.seeds = { 1u, 2u, 3u, 4u };
    // The mix alone takes about 2.65 GB here. With eleven stems beside it the audio would be
    // twelve times that, about 31.9 GB, and the budget rather than the take count could decide the
    // outcome.
    request.stems = false;

    const auto outcome = validate (Snapshot {}, request);
    ASSERT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
    EXPECT_EQ (outcome.takes, 256);
}

// The estimate is bytes per sample x (longest duration + 32 s of tail) x rate x 2 channels, times
// the files per take and the number of takes, plus the allowance. Shorter takes are counted at the
// longest length, so 4, 120 and 8 seconds cost the same as three takes of 120. A take has one mix
// file, eleven stems, or both.
TEST_F (TakeBuilderValidationTest, EstimatesTheLongestTakeWithItsTailPerFile)
{
    struct Case
    {
        const char* what;
        std::vector<double> durations;
        bool mix;
        bool stems;
        int bits;
        double rate;
        // Audio alone; the allowance is added in the check. The stems case uses 8 + 32 = 40
        // seconds, and the last one gives 3 x 32.051 x 44100 x 2 = 8480694.6, which must become
        // 8480695.
        std::int64_t audioBytes;
    };

    const std::vector<Case> cases {
        // 3 bytes x 152 s x 48000 x 2 channels
        { "one mix of 120 s", { 120.0 }, true, false, 24, 48000.0, 43776000 },
        // three takes of twelve files, each as long as the longest take
        { "mix and stems, longest of three", { 4.0, 120.0, 8.0 }, true, true, 24, 48000.0, 3 * 12 * 43776000LL },
        { "stems alone, float at 44.1 kHz", { 8.0 }, false, true, 32, 44100.0, 11LL * 4 * 40 * 44100 * 2 },
        { "a fraction of a byte rounds up", { 0.051 }, true, false, 24, 44100.0, 8480695 },
    };

    for (const auto& c : cases)
    {
        auto request = makeRequest();
        request.durations = c.durations;
        request.mix = c.mix;
        request.stems = c.stems;
        request.bitsPerSample = c.bits;
        request.sampleRate = c.rate;

        const auto outcome = validate (Snapshot {}, request);
        ASSERT_TRUE (outcome.result.wasOk()) << c.what << ": " << outcome.result.getErrorMessage();
        EXPECT_EQ (outcome.bytes, c.audioBytes + metadataAllowance) << c.what;
    }
}

//==============================================================================
TEST (TakeBuilderSnapshotSummaryTest, SummarisesTheCapturedWorkspace)
{
    // Without a snapshot the summary is an empty object, not null.
    EXPECT_EQ (juce::JSON::toString (ZunorTakeBuilder::snapshotToJson (nullptr), true), "{}");

    auto zunorTake = std::make_shared<Snapshot>();
    // The largest 64-bit unsigned value. It fits neither a signed 64-bit integer nor a double
    // exactly, which is why the summary writes the revision as a string.
    zunorTake->stateRevision = 18446744073709551615ull;
    zunorTake->name = "Zunor take";
    // The recipe and the scene get different durations, so the number in the summary shows which
    // of them was read.
    zunorTake->recipe.settings.duration = 12.5;
    zunorTake->scene.duration = 20.0;

    auto& layers = zunorTake->recipe.settings.layers;

    for (auto& layer : layers)
        layer.enabled = true;

    // Locked in the order 5, 1, 3, yet the summary has to list the layers in ascending order.
    layers[5].variationLocked = true;
    layers[1].variationLocked = true;
    layers[3].variationLocked = true;
    layers[3].enabled = false; // a silent layer is not reported as locked
    // Belongs to the other workspace and must not show up in the first summary; it is the one lock
    // expected in the second.
    zunorTake->scene.layers[0].enabled = true;
    zunorTake->scene.layers[0].variationLocked = true;

    const auto summary = ZunorTakeBuilder::snapshotToJson (zunorTake);
    EXPECT_EQ (juce::JSON::toString (summary, true),
               "{\"state_revision\": \"18446744073709551615\", \"workspace\": \"zunor\", \"sound_name\": \"Zunor take\", "
               "\"duration_seconds\": 12.5, \"locked_layers\": [1, 5]}");

    // Copies the whole snapshot and changes only the workspace and the name. The same data must
    // then give the duration and the locked layers of the scene instead of those of the recipe.
    auto shepard = std::make_shared<Snapshot> (*zunorTake);
    shepard->workspace = true;
    shepard->name = "Vedazar take";

    EXPECT_EQ (juce::JSON::toString (ZunorTakeBuilder::snapshotToJson (shepard), true),
               "{\"state_revision\": \"18446744073709551615\", \"workspace\": \"shepard\", \"sound_name\": \"Vedazar take\", "
               "\"duration_seconds\": 20.0, \"locked_layers\": [0]}");
}
} // namespace
