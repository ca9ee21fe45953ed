/*
 * Sets up known audio state in the processor and checks the JSON that session.telemetryJson()
 * builds from it. The fixture waits for a first render and halts the worker, after which the tests
 * supply renders, scope frames, peaks and meters themselves through Access. Reading telemetry is
 * not neutral: a read uses up the new scope audio and may make waveform summaries that later reads
 * reuse. The number and order of telemetryJson() calls is therefore part of what each test checks.
 */
#include "portal/PortalSessionFixture.h"

#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "processor/playback/PlaybackTestAccess.h"

namespace zunor::portaltest
{
namespace
{
using Access = PlaybackTestAccess;

class Telemetry : public PortalSessionTest
{
protected:
    void SetUp() override
    {
        // The wait has to come before the halt, so that the tests start from a finished render
        // rather than from a worker stopped halfway to it.
        waitForFirstRender();
        Access::haltWorker (processor);
    }

    // A render whose mix is silent but for one frame of both channels.
    static std::shared_ptr<RenderResult> renderWithSpike (double seconds, int spikeFrame)
    {
        auto render = std::make_shared<RenderResult>();
        render->sampleRate = 48000.0;
        render->lengthSeconds = seconds;
        // The frame count follows from the length: 0.5 s at 48 kHz gives 24,000 frames, and
        // spikeFrame must lie below that. setSize does not promise silent contents, hence the
        // clear that follows.
        render->mix.setSize (2, static_cast<int> (seconds * render->sampleRate));
        render->mix.clear();
        render->mix.setSample (0, spikeFrame, 0.5f);
        render->mix.setSample (1, spikeFrame, 0.5f);
        // No renderer fills in this peak here, so it is set by hand to the spike's own level.
        render->visualMixPeak = 0.5f;
        render->tailSeconds = 1.25;
        return render;
    }

    void onlyLayers (std::initializer_list<std::pair<int, int>> layersAndEngines)
    {
        auto settings = processor.getRenderSettings();

        // Every layer is switched off first, so layers left on by the default settings cannot add
        // entries to the telemetry.
        for (auto& layer : settings.layers)
            layer.enabled = false;

        for (const auto& [layer, engine] : layersAndEngines)
        {
            settings.layers[static_cast<std::size_t> (layer)].enabled = true;
            settings.layers[static_cast<std::size_t> (layer)].engine = engine;
        }

        processor.setRenderSettings (std::move (settings));
    }

    static int countNonZero (const juce::var& values)
    {
        int count = 0;

        // getArray() gives null for a var that is not an array, so callers must pass an array.
        for (const auto& value : *values.getArray())
            count += static_cast<double> (value) != 0.0 ? 1 : 0;

        return count;
    }
};

TEST_F (Telemetry, BeforeAnyAudioTheScopeIsSilent)
{
    for (const auto mode : { 0, 2 })
    {
        processor.setTriggerMode (mode);
        const auto document = session.telemetryJson();
        EXPECT_EQ (static_cast<juce::int64> (document["frames"]), 0) << mode;
        EXPECT_FALSE (static_cast<bool> (document["audible"])) << mode;
        EXPECT_EQ (static_cast<double> (document["peakDb"]), -100.0) << mode;
        ASSERT_EQ (document["pcm"].size(), 512) << mode;
        EXPECT_EQ (countNonZero (document["pcm"]), 0) << mode;
        ASSERT_EQ (document["waveform"].size(), 512) << mode;
        EXPECT_EQ (static_cast<bool> (document["continuous"]), mode == 2);
    }
}

TEST_F (Telemetry, OnlyNewAudioReachesTheScope)
{
    Access::setOutputPeak (processor, -20.0f);

    // 600 frames overfill the 512 points of the scope, so the oldest 88 drop out while "frames"
    // still counts them all. Point 511 is frame 599 (odd, right channel -0.25, average 0) and
    // point 510 is frame 598 (even, average (0.25 + 0.75) / 2 = 0.5).
    for (int frame = 0; frame < 600; ++frame)
        Access::writeScope (processor, 0.25f, frame % 2 == 0 ? 0.75f : -0.25f);

    const auto first = session.telemetryJson();
    EXPECT_EQ (static_cast<juce::int64> (first["frames"]), 600);
    EXPECT_TRUE (static_cast<bool> (first["audible"]));
    EXPECT_FLOAT_EQ (static_cast<float> (first["pcm"][511]), 0.0f) << "the newest frame: (0.25 - 0.25) / 2";
    EXPECT_FLOAT_EQ (static_cast<float> (first["pcm"][510]), 0.5f);

    // Nothing was written since the first read. The output peak still stands at -20 dB, so a loud
    // peak alone does not make the scope audible.
    const auto second = session.telemetryJson();
    EXPECT_FALSE (static_cast<bool> (second["audible"]));
    EXPECT_EQ (countNonZero (second["pcm"]), 0);

    Access::writeScope (processor, 0.5f, 0.5f);
    Access::setOutputPeak (processor, -97.0f);
    const auto quiet = session.telemetryJson();
    EXPECT_FALSE (static_cast<bool> (quiet["audible"])) << "new audio at -97 dB is not audible";
    EXPECT_GT (countNonZero (quiet["pcm"]), 0);
}

TEST_F (Telemetry, RenderWaveformsAreMadeOncePerRender)
{
    onlyLayers ({ { 0, 0 } });
    // 24,000 frames fall into 512 bins, and the last starts at 511 * 24,000 / 512 = 23,953 rounded
    // down. The spike sits on the first frame of that bin, so an error of one frame would leave it
    // dark.
    Access::publishRender (processor, renderWithSpike (0.5, 23953));

    const auto first = session.telemetryJson();
    // Taken after the first read, because the count includes what that read summarised; the checks
    // below compare against it.
    const auto made = session.getWaveformSummaryCount();
    const auto& waveforms = first["waveforms"];
    juce::StringArray keys;

    // Properties keep the order in which they were added, so the joined text checks the order of
    // the keys as well as their names.
    for (const auto& property : waveforms.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys.joinIntoString (","), "master,0,1,2,3,4,5,6,7,return0,return1,return2");
    EXPECT_GT (static_cast<double> (waveforms["master"][511]), 0.0) << "the last bin starts at frame 23,953";
    EXPECT_EQ (static_cast<double> (waveforms["master"][510]), 0.0);
    EXPECT_GT (static_cast<double> (first["waveform"][511]), 0.0);
    EXPECT_EQ (countNonZero (first["waveform"]), 1);
    EXPECT_EQ (static_cast<double> (first["tailSeconds"]), 1.25);
    EXPECT_EQ (first["waveformKind"].toString(), "prepared native render");
    EXPECT_FALSE (static_cast<bool> (first["waveformPending"]));

    session.telemetryJson();
    EXPECT_EQ (session.getWaveformSummaryCount(), made) << "nothing new, nothing summarised";

    // The spike moves to frame 100, which lies in bin 2 (from frame 93), so a summary kept from
    // the old render would still show bin 511 lit. The twelve buffers are the master, eight layers
    // and three returns.
    Access::publishRender (processor, renderWithSpike (0.5, 100));
    const auto next = session.telemetryJson();
    EXPECT_EQ (session.getWaveformSummaryCount(), made + 12) << "a new render: its twelve buffers only";
    EXPECT_EQ (static_cast<double> (next["waveforms"]["master"][511]), 0.0);

    // Ridezir Ade shows the live output instead, once.
    processor.setTriggerMode (2);
    const auto live = session.telemetryJson();
    EXPECT_EQ (live["waveforms"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (live["waveformKind"].toString(), "live output scope");
    EXPECT_EQ (static_cast<double> (live["tailSeconds"]), 0.0);
    // The switch to live output may itself cost a summary, so the count is taken again after the
    // first live read; the second read must add nothing.
    const auto afterSwitch = session.getWaveformSummaryCount();
    session.telemetryJson();
    EXPECT_EQ (session.getWaveformSummaryCount(), afterSwitch);
}

TEST_F (Telemetry, SelfGeneratingLayersHaveNoSource)
{
    onlyLayers ({ { 0, 3 }, { 1, 5 }, { 3, 0 } });
    const auto document = session.telemetryJson();
    const auto& sources = document["sourceWaveforms"];
    // There is one entry for each enabled layer, keyed by its index from zero, even where the
    // engine has no source to show.
    ASSERT_EQ (sources.getDynamicObject()->getProperties().size(), 3);

    for (const auto* key : { "0", "1" })
    {
        EXPECT_EQ (sources[key]["waveform"].size(), 0) << key;
        EXPECT_EQ (static_cast<double> (sources[key]["duration"]), 0.0) << key;
        EXPECT_EQ (sources[key]["sourceIdentity"].toString(), "") << key;
        EXPECT_EQ (sources[key]["kind"].toString(), "authoring source") << key;
    }

    const auto source = processor.getLayerSourceAudio (3);
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (sources["3"]["waveform"].size(), 512);
    EXPECT_EQ (sources["3"]["sourceIdentity"].toString(), juce::String (static_cast<juce::uint64> (source->id)));
    EXPECT_EQ (document["layers"].size(), 3);
    // The layer list holds just the enabled layers, so position 2 is layer index 3, and ids count
    // from one.
    EXPECT_EQ (static_cast<int> (document["layers"][2]["id"]), 4);
}

TEST_F (Telemetry, ZunorLayerLevelsComeFromTheirMeters)
{
    onlyLayers ({ { 0, 0 }, { 1, 0 }, { 2, 0 } });
    // Meters are set in dB and reported as linear gain: 0 dB gives 1 and -20 dB gives 10^(-20/20)
    // = 0.1. At -100 dB the level is exactly 0, not the 0.00001 that the formula would give.
    Access::setLayerMeter (processor, 0, 0, 0.0f);
    Access::setLayerMeter (processor, 0, 1, -100.0f);
    Access::setLayerMeter (processor, 0, 2, -20.0f);

    const auto layers = session.telemetryJson()["layers"];
    EXPECT_FLOAT_EQ (static_cast<float> (layers[0]["level"]), 1.0f);
    EXPECT_FLOAT_EQ (static_cast<float> (layers[1]["level"]), 0.0f);
    EXPECT_NEAR (static_cast<float> (layers[2]["level"]), 0.1f, 1.0e-6f);
    EXPECT_EQ (layers[0]["weightKind"].toString(), "normalized instantaneous weighted-bank energy; not loudness");
    EXPECT_EQ (static_cast<double> (layers[0]["primaryWeight"]), 0.0) << "a silent engine has no bank energy";
}
} // namespace
} // namespace zunor::portaltest
