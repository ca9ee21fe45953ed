/*
 * Exercises the sample editor commands against a processor prepared with known sources. A test
 * inspects a layer to get its source identity and edit revision, sends them back with a draft, and
 * gets either a refusal at once or a pending result. For a pending one, the worker has to finish
 * and poll has to run before lastResult holds the outcome. The preview test uses the gap between
 * those two steps to swap the source.
 */
#include "engine/SourceAudio.h"
#include "settings/JsonReader.h"
#include "settings/ShepardScene.h"
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
// The text of a success. Comparing messages instead of the ok flag makes a failed expectation
// print the reason.
constexpr const char* ok = "Native workflow completed";

juce::var parsed (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// At 48000 Hz the 72000 frames used in these tests last 1.5 seconds. Each call makes a new source
// object, and a non-empty asset id marks it as an included texture.
std::shared_ptr<SourceAudio> sourceOf (juce::AudioBuffer<float> audio, const juce::String& asset = {})
{
    auto source = std::make_shared<SourceAudio>();
    source->buffer = std::move (audio);
    source->sampleRate = 48000.0;
    source->sourceName = "Body";
    source->protectedAssetId = asset;
    return source;
}

// A zunor sound of a Spectral layer 0 on the main source and a Synth layer
// 1; a Vedazar scene whose layer 0 plays a steady tone, layer 1 silence and
// layer 2 an included texture.
void sampleSounds (ZunorAudioProcessor& processor)
{
    auto settings = processor.getRenderSettings();
    settings.duration = 1.0;

    // Switches everything off first so that the enabled layers do not depend on the defaults.
    for (auto& layer : settings.layers)
        layer.enabled = false;

    settings.layers[0].enabled = settings.layers[1].enabled = true;
    settings.layers[0].engine = 0;
    settings.layers[1].engine = 5;
    processor.setRenderSettings (settings);

    auto scene = processor.snapshotShepardScene();

    for (auto& layer : scene.layers)
        layer.enabled = false;

    for (const auto layer : { 0, 1, 2 })
    {
        scene.layers[static_cast<std::size_t> (layer)].enabled = true;
        scene.modes[static_cast<std::size_t> (layer)] = ShepardSourceMode::Spectral;
    }

    // The three sources differ for a reason: the tone has a region worth sustaining, the silence
    // has none, and the asset id on the third bars its original from being auditioned.
    scene.sources[0] = sourceOf (testaudio::tone (2, 72000, 0.4f));
    scene.sources[1] = sourceOf (testaudio::filled (2, 72000, 0.0f));
    scene.sources[2] = sourceOf (testaudio::tone (2, 72000, 0.4f), "aurora");
    processor.commitShepardScene (std::move (scene));
}

// The constructor body runs once the base fixture exists, so the processor is ready to be filled.
// GoogleTest builds a new fixture for each test, so edits made in one do not reach the next.
class WorkflowSampleCommandsTest : public WorkflowTest
{
protected:
    WorkflowSampleCommandsTest() { sampleSounds (processor); }

    juce::var inspect (int workspace, int layer)
    {
        return impl->dispatch (parsed ("{\"command\": \"source.inspect\", \"requestToken\": \"t1\", \"workspace\": "
                                       + juce::String (workspace) + ", \"layer\": " + juce::String (layer) + "}"));
    }

    // The command with the inspected identity and revision, and `extra` keys.
    juce::var draft (const juce::String& command, int workspace, int layer, const juce::String& extra)
    {
        // Inspects afresh on every call, so the draft is current unless extra says otherwise.
        const auto opened = inspect (workspace, layer)["data"];
        // The revision is itself JSON text, so it goes through JSON::toString to be quoted and
        // escaped; the identity only needs plain quotes around it.
        auto text = "{\"command\": \"" + command + "\", \"workspace\": " + juce::String (workspace) + ", \"layer\": "
                    + juce::String (layer) + ", \"sourceIdentity\": \"" + opened["sourceIdentity"].toString()
                    + "\", \"editRevision\": " + juce::JSON::toString (opened["editRevision"]);

        // Added last, so that a key repeated in extra replaces the inspected value. The stale
        // identity and stale revision cases depend on this.
        if (extra.isNotEmpty())
            text << ", " << extra;

        return impl->dispatch (parsed (text + "}"));
    }

    // Waits before polling, because the outcome is read from lastResult only after poll has
    // collected it. Call it only after a pending answer; otherwise it may return the result of an
    // earlier job.
    juce::var finished()
    {
        EXPECT_TRUE (waitForWorker (*impl));
        impl->poll();
        return impl->lastResult;
    }
};
} // namespace

TEST_F (WorkflowSampleCommandsTest, TheDraftIsOpenedWithARevisionOfTheLayersSampleSettings)
{
    // Layer 1 of workspace 0 is the Synth layer and has no source to open.
    EXPECT_EQ (inspect (0, 1)["message"].toString(), "Choose a source before opening Sustain");

    const auto opened = inspect (1, 2);
    ASSERT_EQ (opened["message"].toString(), ok);
    const auto& data = opened["data"];
    EXPECT_EQ (data["requestToken"].toString(), "t1");
    // 72000 frames at 48000 Hz give 1.5 seconds.
    EXPECT_DOUBLE_EQ (static_cast<double> (data["duration"]), 1.5);
    EXPECT_EQ (static_cast<int> (data["channels"]), 2);
    EXPECT_EQ (static_cast<int> (data["playback"]), 2);
    // Layer 2 carries an asset id, so only its edited form may be heard; layer 0, without one, is
    // allowed both.
    EXPECT_FALSE (static_cast<bool> (data["originalAuditionAllowed"]));
    EXPECT_TRUE (static_cast<bool> (data["editedAuditionAllowed"]));
    // The revision is text holding an array of eight values, parsed here to look inside. Its last
    // entry equals the playback number reported above.
    const auto revision = juce::JSON::parse (data["editRevision"].toString());
    ASSERT_EQ (revision.size(), 8);
    EXPECT_EQ (static_cast<double> (revision[1]), 1.0);
    EXPECT_EQ (static_cast<double> (revision[6]), 80.0);
    EXPECT_EQ (static_cast<int> (revision[7]), 2);
    EXPECT_FALSE (data["editRevision"].toString().containsChar ('\n'));

    // Any value it covers changes it.
    auto scene = processor.snapshotShepardScene();
    scene.layers[2].sustainLoopMs = 81.0f;
    processor.commitShepardScene (std::move (scene));
    EXPECT_NE (inspect (1, 2)["data"]["editRevision"], data["editRevision"]);
}

TEST_F (WorkflowSampleCommandsTest, DraftsAreCheckedBeforeAnyJobStarts)
{
    // The extra text is added to a draft whose identity and revision are current, so the expected
    // message comes from that text alone.
    struct Case
    {
        const char* command;
        int workspace, layer;
        const char* extra;
        const char* message;
    };

    // Equal trims of 0.5 leave an empty region, and a method of 0.5 is not a whole number.
    // Playback numbers depend on the workspace: 2 is refused in workspace 0, although workspace 1
    // reports it for its Spectral layer. Switches take neither the text "true" nor the number 1.
    // For the included texture, edited mode with a blank revision gets the same answer as original
    // mode.
    for (const auto& c : {
             Case { "sustain.apply", 1, 0, R"("trimStart": 0.5, "trimEnd": 0.5)", "Invalid native Sustain draft" },
             Case { "sustain.apply", 1, 0, R"("loopMs": 4)", "Invalid native Sustain draft" },
             Case { "sustain.apply", 1, 0, R"("method": 0.5)", "Invalid native Sustain draft" },
             Case { "sustain.apply", 1, 0, R"("levelling": 1.5)", "Invalid native Sustain draft" },
             Case { "source.edit", 0, 0, R"("playback": 2)", "Choose a sample playback engine." },
             Case { "source.edit", 1, 0, R"("playback": 0)", "Choose a sample playback engine." },
             Case { "source.edit", 1, 0, R"("playback": "1")", "Choose a sample playback engine." },
             Case { "sustain.revert", 1, 0, R"("enabled": "true")", "Sample switches must be boolean." },
             Case { "sustain.apply", 1, 0, R"("reverse": 1)", "Sample switches must be boolean." },
             Case { "sustain.apply", 1, 0, R"("sourceIdentity": "1")",
                    "The source changed since this Sustain draft; reopen it before applying" },
             Case { "source.edit", 1, 0, R"("editRevision": "[0]")",
                    "Sample settings changed since this draft. Reopen the editor before applying." },
             Case { "sustain.preview", 1, 2, R"("mode": "original")",
                    "Open Sample Editor and choose Edited layer to preview an included texture." },
             Case { "sustain.preview", 1, 2, R"("mode": "edited", "editRevision": "")",
                    "Open Sample Editor and choose Edited layer to preview an included texture." },
             Case { "sustain.preview", 1, 0, R"("mode": "loop")", "Choose original sample or edited region playback" },
         })
    {
        SCOPED_TRACE (juce::String (c.command) + " " + c.extra);
        const auto answer = draft (c.command, c.workspace, c.layer, c.extra);
        EXPECT_EQ (answer["message"].toString(), c.message);
        // Also ensures that the next case starts from an idle state.
        EXPECT_FALSE (impl->isActive());
    }

    // Written by hand because draft sends both keys. With both missing, the revision is the one
    // reported, so it is checked first; once a valid revision is added below, the missing identity
    // gets its own message.
    const auto noRevision = impl->dispatch (parsed (R"({"command": "source.edit", "workspace": 1, "layer": 0})"));
    EXPECT_EQ (noRevision["message"].toString(), "Sample settings changed since this draft. Reopen the editor before applying.");

    const auto revision = inspect (1, 0)["data"]["editRevision"];
    auto noIdentity = parsed (R"({"command": "source.edit", "workspace": 1, "layer": 0})");
    noIdentity.getDynamicObject()->setProperty ("editRevision", revision);
    EXPECT_EQ (impl->dispatch (noIdentity)["message"].toString(), "Reopen the sample editor before applying.");

    // An edited preview that names neither identity nor revision is asked for an analysis first,
    // even on a layer that is not an included texture.
    const auto unanalysed = impl->dispatch (parsed (R"({"command": "sustain.preview", "mode": "edited", "workspace": 1, "layer": 0})"));
    EXPECT_EQ (unanalysed["message"].toString(), "Analyse the source before auditioning a Sustain draft");
}

TEST_F (WorkflowSampleCommandsTest, AnInspectedDraftIsAppliedAndAStaleOneIsRefusedByTheProcessor)
{
    // Fatal, because after a refusal there would be no new result for finished to collect.
    ASSERT_TRUE (isPendingResult (draft ("source.edit", 1, 0, R"("playback": 1, "trimStart": 0.1, "trimEnd": 0.9)")));
    auto result = finished();
    EXPECT_EQ (result["command"].toString(), "source.edit");
    EXPECT_EQ (result["message"].toString(), ok);
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().layers[0].trimStart, 0.1f);
    // Playback 1 in workspace 1 selects Granular, replacing the Spectral mode set up at the start.
    EXPECT_EQ (processor.snapshotShepardScene().modes[0], ShepardSourceMode::Granular);

    ASSERT_TRUE (isPendingResult (draft ("source.edit", 0, 0, R"("playback": 4)")));
    result = finished();
    EXPECT_EQ (result["message"].toString(), ok);
    // In workspace 0 the playback number ends up as the layer's engine, here changed from 0 to 4.
    EXPECT_EQ (processor.getRenderSettings().layers[0].engine, 4);
}

TEST_F (WorkflowSampleCommandsTest, FindingARegionReportsWhatItFound)
{
    // Silence passes the payload checks, so the job starts, and the failure only arrives with its
    // result.
    ASSERT_TRUE (isPendingResult (impl->dispatch (parsed (R"({"command": "sustain.find", "workspace": 1, "layer": 1, "requestToken": 4})"))));
    EXPECT_EQ (finished()["message"].toString(), "No usable sustain region found; current sound retained");

    ASSERT_TRUE (isPendingResult (impl->dispatch (parsed (R"({"command": "sustain.find", "workspace": 1, "layer": 0, "requestToken": 4})"))));
    const auto found = finished();
    ASSERT_EQ (found["message"].toString(), ok);
    EXPECT_LT (static_cast<double> (found["data"]["trimStart"]), static_cast<double> (found["data"]["trimEnd"]));
    // The token comes back with the value that was sent, a number here and text in the inspect
    // helper.
    EXPECT_EQ (static_cast<int> (found["data"]["requestToken"]), 4);
    EXPECT_TRUE (static_cast<bool> (found["data"]["originalAuditionAllowed"]));
    // The search reports the same identity as an inspection, so the region it found can be sent
    // back as a draft for that source.
    EXPECT_EQ (found["data"]["sourceIdentity"], inspect (1, 0)["data"]["sourceIdentity"]);
}

TEST_F (WorkflowSampleCommandsTest, APreviewPlaysOnlyWhileTheLayerKeepsItsSource)
{
    // The unchanged round runs first, because the other one leaves a different source in the
    // layer.
    for (const auto replaced : { false, true })
    {
        SCOPED_TRACE (replaced);
        ASSERT_TRUE (isPendingResult (draft ("sustain.preview", 1, 0, R"("mode": "original")")));
        // Waits without polling, unlike finished, so that the source can be replaced after the
        // preview is prepared but before its result is taken up.
        ASSERT_TRUE (waitForWorker (*impl));

        if (replaced)
        {
            auto scene = processor.snapshotShepardScene();
            // A new source object with the same name and length but a quieter tone.
            scene.sources[0] = sourceOf (testaudio::tone (2, 72000, 0.2f));
            processor.commitShepardScene (std::move (scene));
        }

        impl->poll();
        EXPECT_EQ (impl->lastResult["message"].toString(),
                   replaced ? "The source changed during preview preparation; reopen Sustain" : ok);
    }
}
} // namespace zunor::workflowtest
