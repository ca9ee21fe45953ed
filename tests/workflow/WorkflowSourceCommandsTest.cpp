/*
 * Checks the commands that choose, import, list and switch sound sources in both workspaces.
 * Characters and source modes are set directly by dispatch(); palettes, textures, lists and
 * imports run as jobs and reach the processor when poll() publishes them. An import without a path
 * stays pending until the recorded file chooser is answered, while a page drop arrives in chunks
 * and hands its staged copy to the job. The fixture begins with layers 0 and 1 enabled in each
 * workspace, and the expected layer numbers follow from that.
 */
#include "engine/SourceAudio.h"
#include "portal/PortalDropTransfer.h"
#include "settings/JsonReader.h"
#include "settings/ShepardScene.h"
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
// Comparing this text instead of the "ok" flag makes a failing test print the reason for the
// refusal.
constexpr const char* ok = "Native workflow completed";

juce::var parsed (const juce::String& json)
{
    juce::var payload;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// A short zunor sound of two Spectral layers and a Vedazar scene of two layers.
void shortSounds (ZunorAudioProcessor& processor)
{
    auto settings = processor.getRenderSettings();
    settings.duration = 1.0;

    // All layers are switched off and given engine 0 first, so that nothing of the default sound
    // is left in the two that are switched on again.
    for (auto& layer : settings.layers)
    {
        layer.enabled = false;
        layer.engine = 0;
    }

    settings.layers[0].enabled = settings.layers[1].enabled = true;
    processor.setRenderSettings (settings);
    enableOnly (processor, 1, { 0, 1 });
}

class WorkflowSourceCommandsTest : public WorkflowTest
{
protected:
    // The base fixture is complete by now, so the processor already exists when the short sounds
    // are set.
    WorkflowSourceCommandsTest() { shortSounds (processor); }

    // Waits for the worker and then publishes through poll(), since lastResult would otherwise
    // still hold the result of an earlier job. Where a file chooser is open, it has to be answered
    // before this is called.
    juce::var finished()
    {
        EXPECT_TRUE (waitForWorker (*impl));
        impl->poll();
        return impl->lastResult;
    }

    // 72000 samples at 48000 Hz make 1.5 s, a little longer than the 1 s zunor.
    juce::File tone (const juce::String& name)
    {
        const auto file = files.file (name);
        EXPECT_TRUE (testaudio::writeAudioFile (file, testaudio::tone (2, 72000, 0.4f), 48000.0, 24));
        return file;
    }

    TemporaryFolder files;
};
} // namespace

// The cases share one processor and one impl, so a refusal that left a job or a change behind
// would also show in the checks after the loop.
TEST_F (WorkflowSourceCommandsTest, RefusalsAreAnsweredAtOnceAndChangeNothing)
{
    struct Case
    {
        const char* payload;
        const char* message;
    };

    const auto sceneBefore = processor.snapshotShepardScene();
    // The seed stands for the Zunor recipe and the slot ids for the Vedazar scene; both are
    // compared again after all the refusals.
    const auto recipeSeed = processor.getRenderSettings().seed;

    for (const auto& c : {
             // Ten tones exist, numbered 0 to 9, so "tone:10" is the first beyond the range;
             // "tone:" and "tone:3a" show that the whole rest must be a number. In the same way
             // the twelve palettes end at 11, which makes 12 invalid. Wrong types are not
             // converted either: 2.5, "yes", and an "asSampler" of 1 are refused. The rows with a
             // path fix the rule that a page cannot name a file on disk.
             Case { R"({"command": "source.choose", "id": "tone:10", "layer": 0, "workspace": 1})", "Choose a native Vedazar character" },
             Case { R"({"command": "source.choose", "id": "tone:", "layer": 0, "workspace": 1})", "Choose a native Vedazar character" },
             Case { R"({"command": "source.choose", "id": "tone:3a", "layer": 0, "workspace": 1})", "Choose a native Vedazar character" },
             Case { R"({"command": "source.choose", "id": "tone:3", "layer": 0, "workspace": 0})", "Choose a native Vedazar character" },
             Case { R"({"command": "source.choose", "id": 3, "mode": 0, "layer": 0, "workspace": 1})",
                    "Source choice prepares a sustained spectral body; change the native source mode afterward" },
             Case { R"({"command": "source.choose", "id": 3, "mode": 3, "layer": 0, "workspace": 1})",
                    "Vedazar source mode must be Tone 0 / Granular 1 / Spectral 2" },
             Case { R"({"command": "source.choose", "id": 12, "layer": 0})", "Choose an actual procedural source or sealed texture identity" },
             Case { R"({"command": "source.choose", "id": 2.5, "layer": 0})", "Choose an actual procedural source or sealed texture identity" },
             Case { R"({"command": "source.choose", "id": 12, "target": "main"})", "Choose a native Zunor main palette/texture" },
             Case { R"({"command": "source.choose", "add": true, "id": "3"})", "Choose a native source palette" },
             Case { R"({"command": "source.choose", "add": "yes", "id": 3})", "Add layer must be a boolean" },
             Case { R"({"command": "source.import", "add": true, "target": "main"})", "A new sample layer cannot replace the shared main source" },
             Case { R"({"command": "source.import", "add": true, "treatment": "raw"})", "Choose prepared sustain or original sample treatment" },
             Case { R"({"command": "source.import", "add": true, "asSampler": 1})", "Sample treatment must be a boolean" },
             Case { R"({"command": "source.import", "add": true, "path": "/tmp/a.wav"})", "Browser paths are not accepted; use the native chooser" },
             Case { R"({"command": "source.import", "target": "main", "path": "/tmp/a.wav"})", "Use the native main-source chooser or native drop" },
             Case { R"({"command": "source.import", "layer": 1, "path": "/tmp/a.wav"})",
                    "Browser paths are not accepted; use the native chooser or native file drop" },
             Case { R"({"command": "source.mode", "mode": 1, "layer": 0, "workspace": 1})",
                    "Choose a prepared source before selecting granular or spectral mode" },
             Case { R"({"command": "source.mode", "mode": 0.5, "layer": 0, "workspace": 1})", "Choose Tone 0, Granular 1 or Spectral 2" },
             Case { R"({"command": "source.mode", "mode": 1, "layer": 0})", "Source modes belong to Vedazar; choose a Zunor engine instead" },
             Case { R"({"command": "source.link", "layers": [0, 1]})", "Select one native layer for source preparation" },
             Case { R"({"command": "source.link", "layer": 0, "workspace": 1})",
                    "Vedazar voices own independent sources; main-source linkage applies to Zunor" },
         })
    {
        const auto answer = impl->dispatch (parsed (c.payload));
        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
        EXPECT_FALSE (static_cast<bool> (answer["ok"])) << c.payload;
        // An active job here would mean that the payload was checked too late, after work had
        // begun.
        EXPECT_FALSE (impl->isActive()) << c.payload;
    }

    EXPECT_TRUE (choosers.requests.empty());
    // A slot gets a new id when its source is replaced, so equal ids show that no source was
    // exchanged.
    EXPECT_EQ (processor.snapshotShepardScene().slotIds, sceneBefore.slotIds);
    EXPECT_EQ (processor.getRenderSettings().seed, recipeSeed);

    // Eight layers in use: no chooser opens for a new one.
    enableOnly (processor, 0, { 0, 1, 2, 3, 4, 5, 6, 7 });
    // The layer count is checked before the chooser opens, so the user does not pick a file that
    // has no place to go.
    const auto full = impl->dispatch (parsed (R"({"command": "source.import", "add": true})"));
    EXPECT_EQ (full["message"].toString(), "All eight layers are in use. Choose a layer and replace its source instead.");
    EXPECT_TRUE (choosers.requests.empty());
}

TEST_F (WorkflowSourceCommandsTest, ACharacterAndASourceModeAreSetAtOnce)
{
    const auto before = processor.snapshotShepardScene();
    const auto answer = impl->dispatch (parsed (R"({"command": "source.choose", "id": "tone:3", "layer": 1, "workspace": 1})"));
    EXPECT_EQ (answer["message"].toString(), ok);

    const auto after = processor.snapshotShepardScene();
    // Choosing a character also puts the slot into Tone mode; no separate "source.mode" is needed.
    EXPECT_EQ (after.modes[1], ShepardSourceMode::Tone);
    EXPECT_EQ (after.tones[1].timbre, 3);
    // Slot 1 has a new id because its source changed, while slot 0 keeps its own.
    EXPECT_NE (after.slotIds[1], before.slotIds[1]);
    EXPECT_EQ (after.slotIds[0], before.slotIds[0]);

    // Tone mode needs no prepared source, so layer 0 accepts it as it stands, although modes 1 and
    // 2 would be refused there.
    EXPECT_EQ (impl->dispatch (parsed (R"({"command": "source.mode", "mode": 0, "layer": 0, "workspace": 1})"))["message"].toString(), ok);
    EXPECT_EQ (processor.snapshotShepardScene().modes[0], ShepardSourceMode::Tone);
}

TEST_F (WorkflowSourceCommandsTest, APaletteJobAnswersUnderItsCanonicalNameAndCanBeModeSwitchedAfterwards)
{
    const auto started = impl->dispatch (parsed (R"({"command": "source.factory", "id": 3, "layer": 1, "workspace": 1})"));
    ASSERT_TRUE (isPendingResult (started)) << started["message"].toString();
    // "source.factory" is another name for "source.choose", and both the pending and the final
    // answer use the latter. Whoever matches answers to commands has to expect that name.
    EXPECT_EQ (started["command"].toString(), "source.choose");

    const auto result = finished();
    EXPECT_EQ (result["command"].toString(), "source.choose");
    EXPECT_EQ (result["message"].toString(), ok);
    // The job reports the layer named in the payload, here 1, even though that layer existed
    // before.
    EXPECT_EQ (static_cast<int> (result["data"]["createdLayer"]), 1);
    EXPECT_EQ (processor.snapshotShepardScene().factories[1], 3);

    // A prepared slot may play granularly.
    EXPECT_EQ (impl->dispatch (parsed (R"({"command": "source.mode", "mode": 1, "layer": 1, "workspace": 1})"))["message"].toString(), ok);
    EXPECT_EQ (processor.snapshotShepardScene().modes[1], ShepardSourceMode::Granular);

    // A texture that is not installed is the job's own failure.
    ASSERT_TRUE (isPendingResult (impl->dispatch (parsed (R"({"command": "source.choose", "id": "texture:aurora", "target": "main"})"))));
    // The id is well formed, so dispatch() accepts it, and its absence is found only when the job
    // looks for the texture. This differs from palette 12, which is refused before a job starts.
    EXPECT_EQ (finished()["message"].toString(), "That designed texture is unavailable; previous source retained.");
}

TEST_F (WorkflowSourceCommandsTest, TheListHasPalettesTexturesAndInVedazarTones)
{
    for (const auto workspace : { 0, 1 })
    {
        // Names the workspace in the output of a failure inside this loop.
        SCOPED_TRACE (workspace);
        const auto target = workspace == 0 ? "main" : "layer";
        ASSERT_TRUE (isPendingResult (impl->dispatch (parsed ("{\"command\": \"source.list\", \"target\": \"" + juce::String (target)
                                                              + "\", \"workspace\": " + juce::String (workspace) + "}"))));
        const auto result = finished();
        ASSERT_EQ (result["message"].toString(), ok);
        const auto* sources = result["data"]["sources"].getArray();
        // getArray() gives null when the var is not an array, and the loop below dereferences the
        // pointer.
        ASSERT_NE (sources, nullptr);

        auto palettes = 0, tones = 0;

        for (const auto& source : *sources)
        {
            palettes += source["kind"].toString() == "procedural" ? 1 : 0;

            if (source["kind"].toString() == "tone")
            {
                EXPECT_EQ (source["engine"].toString(), "Tone");
                ++tones;
            }
        }

        EXPECT_EQ (palettes, 12);
        // The ten tones are the ids "tone:0" to "tone:9" that "source.choose" accepts in Vedazar;
        // Zunor lists none.
        EXPECT_EQ (tones, workspace == 1 ? 10 : 0);
        EXPECT_EQ ((*sources)[0]["label"].toString(), "Alloy");
        EXPECT_EQ (result["data"]["target"].toString(), target);
        // Linkage to a shared main source belongs to Zunor, so the Vedazar list has no such
        // object, and a missing property is not an object either.
        EXPECT_EQ (result["data"]["mainSource"].isObject(), workspace == 0);
    }
}

TEST_F (WorkflowSourceCommandsTest, AChosenFileBecomesTheMainSourceOrANewLayer)
{
    ASSERT_TRUE (isPendingResult (impl->dispatch (parsed (R"({"command": "source.import", "target": "main"})"))));
    // The command is already pending while the chooser is open; the import itself has no file
    // until answerLast() delivers one.
    ASSERT_EQ (choosers.requests.size(), 1u);
    EXPECT_EQ (choosers.requests[0].title, "Import shared Zunor main source");
    EXPECT_EQ (choosers.requests[0].patterns, "*.wav;*.aif;*.aiff;*.flac");
    choosers.answerLast (tone ("Viola.aiff"));

    auto result = finished();
    EXPECT_EQ (result["message"].toString(), ok);
    EXPECT_EQ (result["data"]["target"].toString(), "main");
    EXPECT_EQ (result["data"]["sourceName"].toString(), "Viola.aiff");
    // No treatment was sent, so this is the one a main source gets by default.
    EXPECT_EQ (result["data"]["treatment"].toString(), "zunor");
    EXPECT_EQ (processor.getMainSourceName(), "Viola.aiff");

    ASSERT_TRUE (isPendingResult (impl->dispatch (parsed (R"({"command": "source.import", "add": true, "treatment": "rawSampler"})"))));
    EXPECT_EQ (choosers.requests.back().title, "Choose a sample for your new layer");
    choosers.answerLast (tone ("Horn.wav"));

    result = finished();
    EXPECT_EQ (result["message"].toString(), ok);
    // Layers 0 and 1 are in use, so the new layer takes the lowest free place, 2.
    EXPECT_EQ (static_cast<int> (result["data"]["createdLayer"]), 2);
    EXPECT_EQ (result["data"]["treatment"].toString(), "rawSampler");
    EXPECT_EQ (processor.getRenderSettings().layers[2].engine, 4);
    // The new layer replaces the selection, so that further commands apply to it.
    EXPECT_EQ (impl->selectedLayers (0), std::vector<int> { 2 });
}

TEST_F (WorkflowSourceCommandsTest, APageDropIsImportedByItsJobWhichLetsTheStagedCopyGo)
{
    // This test goes through the outer Commands object instead of the fixture's impl, and the
    // transfer shares its processor.
    Commands commands (processor);
    PortalDropTransfer transfer (processor, files.file (""));

    const auto wav = tone ("Drop.wav");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));

    // The size is announced before any data, and the target layer is fixed here too, since the
    // later commands carry just the token.
    const auto begun = transfer.command (object ({ { "command", "drop.begin" }, { "name", "Drop.wav" },
                                                   { "size", static_cast<juce::int64> (bytes.getSize()) },
                                                   { "workspace", 1 }, { "layer", 1 }, { "createLayer", false } }));
    ASSERT_TRUE (static_cast<bool> (begun["ok"])) << begun["message"].toString();
    const auto token = begun["data"]["token"];
    for (std::size_t offset = 0; offset < bytes.getSize(); offset += PortalDropTransfer::chunkBytes)
    {
        // The last chunk is usually shorter, so the length is cut to what is left of the file.
        const auto length = std::min (bytes.getSize() - offset, static_cast<std::size_t> (PortalDropTransfer::chunkBytes));
        const auto text = juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + offset, length);
        ASSERT_TRUE (static_cast<bool> (transfer.command (object ({ { "command", "drop.chunk" }, { "token", token },
                                                                    { "offset", static_cast<juce::int64> (offset) },
                                                                    { "bytes", text } }))["ok"]));
    }

    ASSERT_TRUE (static_cast<bool> (transfer.command (object ({ { "command", "drop.finish" }, { "token", token } }))["ok"]));

    // The path is copied now because the next step gives the finished drop away, and it is needed
    // at the end to see that the folder is gone.
    const auto folder = transfer.completed->stagingFolder;
    ASSERT_TRUE (folder.isDirectory());
    // std::exchange hands the drop over and leaves the transfer with null, so nothing but the
    // import holds it from here on.
    ASSERT_TRUE (isPendingResult (commands.importDroppedAudio (std::exchange (transfer.completed, nullptr))));

    ASSERT_TRUE (waitUntil ([&commands]
    {
        // Polling has to happen inside the wait: the result is published on this thread, and
        // without it "busy" might not clear.
        commands.poll();
        return ! static_cast<bool> (commands.status (1)["busy"]);
    }));

    const auto status = commands.status (1);
    EXPECT_EQ (status["result"]["message"].toString(), ok);
    EXPECT_EQ (static_cast<int> (status["result"]["data"]["layer"]), 1);
    EXPECT_EQ (status["result"]["data"]["sourceName"].toString(), "Drop.wav");
    // The staged copy goes with the job, so it must be gone once the job is no longer busy.
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (processor.snapshotShepardScene().modes[1], ShepardSourceMode::Spectral);

    // A null drop gets an ordinary refusal, so a caller may pass on a transfer that has nothing
    // completed.
    EXPECT_EQ (commands.importDroppedAudio (nullptr)["message"].toString(), "The audio-drop target is unavailable.");
}
} // namespace zunor::workflowtest
