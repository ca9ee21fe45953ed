/*
 * Freezes a finished render together with its recipe through the processor's export capture, then
 * checks the WAV files, the stems and the JSON made from that frozen take. The fixture halts the
 * processor's render worker, and the tests take each render request and publish a made-up render
 * for it, so they decide when the sound counts as rendered. A capture succeeds only in that order:
 * edit, request, take, publish, then capture with the revision read after the edit. The remaining
 * cases are refusals, each with its exact message, and calls without a frozen export.
 */
#include "processor/project/FrozenExportJson.h"

#include "processor/render/RenderThread.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

// Stands in for the render worker, as the export tests do, and moves the
// state revision to where a long-running instance would have it.
struct FrozenExportTestAccess
{
    using RenderThread = ZunorAudioProcessor::RenderThread;

    // The worker is stopped before the lock is taken. The generation it may have been part-way
    // through is then cleared, so that no render counts as running when a test begins to take
    // requests by hand.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
    }

    // The RenderThread is a temporary that lends its method to the calling thread. The result is
    // empty when there is no request to take.
    static std::optional<ZunorAudioProcessor::RenderRequest> take (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.takeRenderRequest();
    }

    // Takes a request that came from take() and tells whether the render was accepted for it. The
    // lock covers the whole step, as it does in take().
    static bool publish (ZunorAudioProcessor& p, const ZunorAudioProcessor::RenderRequest& request,
                         std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.publishRender (request, std::move (render));
    }

    static void setStateRevision (ZunorAudioProcessor& p, std::uint64_t revision)
    {
        // The revision read back is the sum of authored and automation changes, so the authored
        // count gets the difference: for a revision of 10 with 2 automation changes it is set to
        // 8.
        p.authoredSound.authoredChangeCount.store (revision - p.hostState.automationChangeCount.load());
    }
};

namespace
{
using Access = FrozenExportTestAccess;
using Frozen = std::shared_ptr<const ZunorAudioProcessor::FrozenZunorExport>;
using Render = std::shared_ptr<const zunor::RenderResult>;
using zunor::testaudio::TemporaryFolder;

// Stands where a layer index would, to ask for the whole mix; layer indices start at 0.
constexpr int mix = -1;
// These texts are compared whole with what the processor reports, so a change of wording there has
// to be made here too.
constexpr const char* unsupportedFormat = "Choose a supported native export rate and format.";
constexpr const char* stateConflict = "state_conflict: The authored state changed before export capture.";
constexpr const char* busy = "busy: Wait for the current authored state to finish rendering before export.";
constexpr const char* nothingFrozen = "No frozen native export was captured.";
constexpr const char* layerDisabled = "That layer slot is disabled. Choose an enabled layer to export.";

// A different level in every layer buffer, so that a file shows which one it holds.
std::shared_ptr<zunor::RenderResult> madeRender (int frames)
{
    auto render = std::make_shared<zunor::RenderResult>();
    // At the default rate of 48 kHz, 960 frames give 0.02 s.
    render->lengthSeconds = frames / render->sampleRate;
    render->mix = zunor::testaudio::tone (2, frames);

    for (std::size_t i = 0; i < render->layers.size(); ++i)
        render->layers[i] = zunor::testaudio::filled (2, frames, 0.01f * static_cast<float> (i + 1));

    // Negative, so that a return cannot pass for a layer: those are positive, with 0.04 in layer 3
    // for example.
    for (auto& buffer : render->returns)
        buffer = zunor::testaudio::filled (2, frames, -0.1f);

    return render;
}

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader owns the stream. The flag has the stream deleted as well when the file is no WAV,
    // in which case the result is null.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
}

// A processor whose worker stands still: the test publishes renders made to
// measure for its requests.
class FrozenExportTest : public ::testing::Test
{
protected:
    // Halted before a test body runs, so that the worker cannot take a request ahead of the test.
    FrozenExportTest() { Access::haltWorker (processor); }

    // Renders the current sound; the generation of the render comes back.
    std::uint64_t renderNow (int frames = 480)
    {
        // Returns 0 when there was no request to take or the render was refused, which is why
        // callers assert on a generation other than 0. The render stays in the fixture for
        // comparison by address.
        processor.requestRender (false);
        const auto job = Access::take (processor);

        if (! job.has_value())
            return 0;

        render = madeRender (frames);
        return Access::publish (processor, *job, render) ? job->generation : 0;
    }

    void setLayerEnabled (int layer, bool enabled)
    {
        // Writes all settings back with one flag changed and requests no render, so the state is
        // ahead of its render until renderNow() runs.
        auto settings = processor.getRenderSettings();
        settings.layers[static_cast<std::size_t> (layer)].enabled = enabled;
        processor.setRenderSettings (settings);
    }

    Frozen capture (ZunorAudioProcessor::ExportFormat format, std::uint64_t revision)
    {
        // Seeded so that a capture which leaves the text untouched is noticed: success has to
        // empty it.
        error = "not cleared";
        return processor.captureFrozenExport (format, revision, error);
    }

    // Declared first and therefore destroyed last: JUCE has to be up for as long as the processor
    // lives.
    juce::ScopedJuceInitialiser_GUI juce;
    TemporaryFolder folder;
    ZunorAudioProcessor processor;
    Render render;
    juce::String error;
};

TEST_F (FrozenExportTest, CaptureRefusesUnsupportedFormatsStaleRevisionsAndUnfinishedRenders)
{
    ASSERT_NE (renderNow(), 0u);
    const auto stale = processor.getStateRevision();
    setLayerEnabled (3, true); // an edit: the revision moves on, nothing is rendered yet

    // The first three cases carry the revision from before the edit. The last has the current one,
    // gets past that check and fails for want of a render.
    struct Case
    {
        const char* name;
        ZunorAudioProcessor::ExportFormat format;
        std::uint64_t revision;
        const char* message;
    };

    // The format is checked before the revision.
    for (const auto& c : { Case { "fractional rate", { 44100.5, 24 }, stale, unsupportedFormat },
                           Case { "16 bits", { 48000.0, 16 }, stale, unsupportedFormat },
                           Case { "stale revision", { 48000.0, 24 }, stale, stateConflict },
                           Case { "unrendered edit", { 96000.0, 32 }, processor.getStateRevision(), busy } })
    {
        EXPECT_EQ (capture (c.format, c.revision), nullptr) << c.name;
        EXPECT_EQ (error, c.message) << c.name;
    }

    // A running render keeps the capture busy although the revision matches.
    processor.requestRender (false);
    // Used for the refused and for the accepted capture, so that the two differ in nothing but the
    // publishing of the render in between.
    const auto current = processor.getStateRevision();
    EXPECT_EQ (capture ({ 48000.0, 24 }, current), nullptr);
    EXPECT_EQ (error, busy);

    const auto job = Access::take (processor);
    ASSERT_TRUE (job.has_value());
    ASSERT_TRUE (Access::publish (processor, *job, madeRender (480)));

    EXPECT_NE (capture ({ 48000.0, 24 }, current), nullptr);
    EXPECT_EQ (error, "");
}

TEST_F (FrozenExportTest, FrozenTakeIsWrittenAsCapturedWhateverIsEditedLater)
{
    const auto generation = renderNow (960);
    ASSERT_NE (generation, 0u);
    const auto revision = processor.getStateRevision();

    const auto frozen = capture ({ 44100.0, 32 }, revision);
    ASSERT_NE (frozen, nullptr) << error;
    // Compares addresses: the take shares the published render and holds no copy of it.
    EXPECT_EQ (frozen->take.render, render);
    EXPECT_EQ (frozen->take.label, "Frozen agent export");
    EXPECT_EQ (frozen->stateRevision, revision);
    EXPECT_EQ (frozen->renderGeneration, generation);
    EXPECT_FALSE (frozen->take.recipe.settings.layers[3].enabled);

    // Layer 3 comes on and a new render replaces the old one.
    setLayerEnabled (3, true);
    ASSERT_NE (renderNow (480), 0u);

    // Layer 3 is enabled in the processor by now, but the recipe captured with the take decides.
    EXPECT_EQ (ZunorAudioProcessor::exportFrozenWav (folder.file ("layer.wav"), frozen, 3).getErrorMessage(), layerDisabled);
    EXPECT_FALSE (folder.file ("layer.wav").exists());

    ASSERT_TRUE (ZunorAudioProcessor::exportFrozenWav (folder.file ("mix.wav"), frozen, mix).wasOk());
    const auto reader = readWav (folder.file ("mix.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // 960 × 44100 / 48000 = 882; the later render of 480 frames would have given 441.
    EXPECT_EQ (reader->lengthInSamples, 882); // 960 frames at 48 kHz

    const auto stems = folder.file ("Stems");
    ASSERT_TRUE (ZunorAudioProcessor::exportFrozenStems (stems, frozen, false).wasOk());
    EXPECT_EQ (stems.getNumberOfChildFiles (juce::File::findFiles), 3); // the three layers enabled at capture
    // File names count slots from one, so the stem of slot 3 would carry the number 04.
    EXPECT_FALSE (stems.getChildFile ("04-Sub.wav").exists());
}

TEST_F (FrozenExportTest, NothingIsWrittenWithoutAFrozenExport)
{
    EXPECT_EQ (ZunorAudioProcessor::exportFrozenWav (folder.file ("mix.wav"), nullptr, mix).getErrorMessage(), nothingFrozen);
    EXPECT_EQ (ZunorAudioProcessor::exportFrozenStems (folder.file ("Stems"), nullptr, true).getErrorMessage(), nothingFrozen);
    // Counts directories too, so an empty stems folder left behind would fail here.
    EXPECT_EQ (folder.file ("").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Without an export the result is an empty object; a void value would print as "null".
    EXPECT_EQ (juce::JSON::toString (zunor::frozenExportToJson (nullptr), true), "{}");
}

TEST_F (FrozenExportTest, JsonCarriesAllSixtyFourBitsOfTheRevision)
{
    ASSERT_NE (renderNow (480), 0u);
    constexpr auto highest = std::numeric_limits<std::uint64_t>::max();
    // A double is exact to 53 bits, and read as a signed 64-bit integer this value would be -1, so
    // a revision sent as a JSON number would not survive.
    Access::setStateRevision (processor, highest);
    ASSERT_EQ (processor.getStateRevision(), highest);

    const auto frozen = capture ({ 96000.0, 24 }, highest);
    ASSERT_NE (frozen, nullptr) << error;

    const auto json = zunor::frozenExportToJson (frozen);
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const juce::StringArray keys { "state_revision", "render_generation", "render_sample_rate", "render_frames",
                                   "duration_seconds", "sample_rate", "bits" };
    // The property set keeps the order of insertion, so comparing by index checks the order of the
    // keys along with their names.
    const auto& properties = object->getProperties();
    ASSERT_EQ (properties.size(), keys.size());

    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]) << i;

    EXPECT_TRUE (json["state_revision"].isString());
    EXPECT_EQ (json["state_revision"].toString(), "18446744073709551615");
    EXPECT_EQ (json["render_generation"].toString(), juce::String (static_cast<juce::uint64> (frozen->renderGeneration)));
    EXPECT_EQ (static_cast<double> (json["render_sample_rate"]), 48000.0);
    // Counts the frames of the render and not those of a file, which would have 960 at the
    // requested 96 kHz.
    EXPECT_EQ (static_cast<juce::int64> (json["render_frames"]), 480);
    // Taken from the duration setting of the captured recipe; the 480 made-up frames would come to
    // 0.01 s.
    EXPECT_EQ (static_cast<double> (json["duration_seconds"]), frozen->take.recipe.settings.duration);
    EXPECT_EQ (static_cast<double> (json["sample_rate"]), 96000.0);
    EXPECT_EQ (static_cast<int> (json["bits"]), 24);
}
} // namespace
