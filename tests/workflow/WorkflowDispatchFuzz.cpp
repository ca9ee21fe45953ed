/*
 * Turns fuzzer bytes into a JSON payload, dispatches it and checks the answer's shape, then stops
 * any job the payload started. Bytes that are not valid UTF-8 or not readable JSON are dropped
 * before the command set is reached. The command set is kept between inputs, so settings changed
 * by one payload are still in force for the next. The seeds hold one payload for each command
 * name, with useful keys where the table has them, and a few odd shapes.
 */
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "storage/ApplicationFolders.h"
#include "support/FuzzTarget.h"
#include "workflow/WorkflowResult.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>

// Any bytes as a JSON command payload, dispatched to one command set of one
// processor whose files live in a folder of the fuzzer's own. Every answer is
// one envelope naming the command as sent (or the canonical name of a job
// it started); a started job is cancelled and waited for, so that the next
// input meets an idle command set. Choosers are dismissed at once.
namespace zunor::fuzz
{
namespace
{
// Members are destroyed in reverse order of declaration, so the JUCE initialiser comes first in
// order to outlive everything that uses JUCE.
struct Dispatcher
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile data, resources;
    // The overrides in force before this object was built, handed back by the destructor.
    PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::unique_ptr<ZunorPortalWorkflowCommands> commands;

    Dispatcher()
    {
        // A juce::TemporaryFile only picks an unused name, so both folders have to be created
        // here.
        data.getFile().createDirectory();
        resources.getFile().createDirectory();
        // The folders are redirected before the processor is constructed, so that paths looked up
        // during its construction already lead here.
        saved = setPathOverrides (data.getFile(), resources.getFile());
        processor = std::make_unique<ZunorAudioProcessor>();

        ZunorPortalWorkflowCommands::Options options;
        // Calls back with an empty File before chooseFile itself returns, so no input leaves a
        // chooser open.
        options.chooseFile = [] (const juce::String&, const juce::String&, bool, bool,
                                 std::function<void (const juce::File&)> answer) { answer ({}); };
        commands = std::make_unique<ZunorPortalWorkflowCommands> (*processor, std::move (options));
    }

    ~Dispatcher()
    {
        // The commands were built on a reference to the processor and must go first. The path
        // overrides stay until the processor is gone too.
        commands.reset();
        processor.reset();
        restorePathOverrides (saved);
    }
};

Dispatcher& dispatcher()
{
    return keptAcrossInputs<Dispatcher>();
}

bool isBusy (ZunorPortalWorkflowCommands& commands)
{
    return static_cast<bool> (commands.status (-1)["busy"]);
}

void waitUntilIdle (ZunorPortalWorkflowCommands& commands)
{
    // A job that never ends becomes a failed expectation after two minutes instead of a hang. The
    // steady clock keeps changes of the system time out of the limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (2);

    while (isBusy (commands))
    {
        ZUNOR_FUZZ_EXPECT (std::chrono::steady_clock::now() < until);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void checkEnvelope (const juce::var& answer)
{
    // The types are tested on the raw values, because toString() or a cast to bool would turn a
    // missing property into empty text or false and so hide it.
    ZUNOR_FUZZ_EXPECT (answer.getDynamicObject() != nullptr);
    ZUNOR_FUZZ_EXPECT (answer["command"].isString());
    ZUNOR_FUZZ_EXPECT (answer["ok"].isBool());
    ZUNOR_FUZZ_EXPECT (answer["message"].isString() && answer["message"].toString().isNotEmpty());
}

void dispatch (const std::uint8_t* bytes, std::size_t size)
{
    juce::String text;
    juce::var payload;

    if (! textOfUtf8Bytes (reinterpret_cast<const char*> (bytes), size, text) || readJsonText (text, payload).failed())
        return;

    auto& commands = *dispatcher().commands;
    const auto answer = commands.dispatch (payload);
    checkEnvelope (answer);

    if (! isPendingResult (answer))
    {
        // The expected name is converted the same way as the answered one, so a numeric command 12
        // is echoed as "12". A payload that is not an object, such as an array holding a command,
        // has no name and must be answered with an empty one.
        const auto sent = payload.getDynamicObject() != nullptr ? payload["command"].toString() : juce::String();
        ZUNOR_FUZZ_EXPECT (answer["command"].toString() == sent);
        return;
    }

    ZUNOR_FUZZ_EXPECT (static_cast<bool> (answer["ok"]));
    ZUNOR_FUZZ_EXPECT (answer["jobId"] == answer["data"]["jobId"]);
    // A started job may answer under another name than the one sent, as "delivery.export" does
    // with "export", so the name only has to be a known one.
    ZUNOR_FUZZ_EXPECT (ZunorPortalWorkflowCommands::isKnownCommand (answer["command"].toString()));

    auto cancel = makeJsonObject();
    cancel.getDynamicObject()->setProperty ("command", "task.cancel");
    // Only the envelope is checked: the job may already be over or may not allow cancelling, and a
    // refusal is then a proper answer.
    checkEnvelope (commands.dispatch (cancel));
    waitUntilIdle (commands);

    const auto finished = commands.status (-1);
    const auto status = finished["status"].toString();
    // The cancel races with the job, so each of the three endings is possible. The job number
    // shows that the status belongs to the job started above.
    ZUNOR_FUZZ_EXPECT (status == "completed" || status == "cancelled" || status == "failed");
    ZUNOR_FUZZ_EXPECT (finished["jobId"] == answer["jobId"]);
}

// Keys a command's payload may carry besides its name, so that every route
// is entered with values it reads.
const std::map<juce::String, const char*>& extraKeys()
{
    // The values are JSON fragments without braces, which seedInputs splices in after the command
    // name. A command with no entry here is seeded with its name alone.
    static const std::map<juce::String, const char*> keys {
        { "cloud.list", R"("query": "rise", "page": 1)" },
        { "cloud.download", R"("id": "preset-1")" },
        { "updates.automatic", R"("value": true)" },
        { "source.list", R"("target": "main")" },
        { "source.inspect", R"("layer": 0)" },
        { "source.edit", R"("layer": 1, "trimStart": 0.1, "trimEnd": 0.9)" },
        { "source.choose", R"("id": 3, "layer": 0)" },
        { "source.factory", R"("id": "texture:aurora", "target": "main")" },
        { "source.import", R"("add": true, "treatment": "rawSampler")" },
        { "source.link", R"("layers": [1])" },
        { "source.preview", R"("target": "main")" },
        { "source.mode", R"("mode": 1, "layer": 0, "workspace": 1)" },
        { "sustain.find", R"("layer": 0)" },
        { "sustain.apply", R"("layer": 0, "start": 0.2, "end": 0.8)" },
        { "sustain.revert", R"("layers": [0, 0])" },
        { "sustain.preview", R"("layer": 2)" },
        { "curve.load", R"("requestToken": "view-1")" },
        { "curve.save", R"("requestToken": "view-1", "text": "[]")" },
        { "preset.list", R"("query": "", "favourites": false)" },
        { "preset.load", R"("key": "factory:redline-charge")" },
        { "preset.save", R"("name": "My rise", "category": "User", "tags": ["bright", " long "])" },
        { "preset.folder", R"("reset": true)" },
        { "preset.category", R"("key": "user:a", "category": "Risers", "member": true)" },
        { "preset.favourite", R"("key": "factory:redline-charge", "value": true)" },
        { "preset.tag", R"("keys": ["user:a"], "tags": ["x"], "member": true)" },
        { "preset.collection", R"("keys": ["user:a"], "collection": "Set", "member": false)" },
        { "compare.store", R"("slot": 0)" },
        { "compare.recall", R"("slot": 1)" },
        { "compare.match", R"("value": true)" },
        { "comparison.store", R"("slot": 1, "workspace": 1)" },
        { "layer.add", R"("engine": 5)" },
        { "layer.duplicate", R"("layer": 0, "engine": 2)" },
        { "layer.remove", R"("layers": [2])" },
        { "layer.select", R"("layers": [0, 1], "extend": true)" },
        { "layer.engine", R"("layer": 1, "engine": 3)" },
        { "layer.lock", R"("layers": [0, 1], "value": true)" },
        { "layer.reverbStyle", R"("layer": 0, "value": 6)" },
        { "layer.timing", R"("layer": 1, "start": 0.5, "end": 4, "exitFade": 1, "exitShape": 2)" },
        { "timing", R"("duration": 12, "tempo": 128, "hardCutoff": false)" },
        { "synth.patch", R"("layers": [0], "patch": 3)" },
        { "synth.style", R"("layer": 0, "waveA": 6, "voices": 7)" },
        { "scene.store", R"("slot": 0, "name": "A")" },
        { "scene.recall", R"("slot": 0)" },
        { "scene.clear", R"("slot": 3, "workspace": 1)" },
        { "shepard.transfer", R"("mode": "newScene", "seconds": 2)" },
        { "export", R"("mode": "stems", "sampleRate": 96000, "bits": 32)" },
        { "passage.export", R"("seconds": 8, "transitionMs": 250, "workspace": 1)" },
        { "export.drag", R"("layer": -1)" },
        { "delivery.export", R"("mode": "layer", "layer": 10)" },
        { "takeBuilder.build", R"("durations": [1], "seeds": [7], "mix": true)" },
        { "storage.relocate", R"("kind": "cache")" },
        { "storage.cacheEnabled", R"("value": false)" },
        { "task.cancel", R"("workspace": 7)" },
    };

    return keys;
}
} // namespace

std::vector<Input> seedInputs()
{
    std::vector<Input> seeds;
    const auto names = ZunorPortalWorkflowCommands::commandNames();

    for (const auto& name : names)
    {
        // The object stays open until the brace is added below, which leaves room for the extra
        // keys. "source.inspect" becomes {"command": "source.inspect", "layer": 0}.
        auto text = "{\"command\": " + writeJsonLine (name);
        const auto extra = extraKeys().find (name);

        if (extra != extraKeys().end())
            text << ", " << extra->second;

        seeds.push_back (bytesOf (text + "}"));
    }

    // Shapes the table cannot give: a command inside an array, a bare string, a fractional
    // workspace, one layer index repeated nine times and an object without a command.
    for (const auto* text : { R"([{"command": "task.poll"}])", R"("timing")", R"({"command": "timing", "workspace": 0.5})",
                              R"({"command": "layer.lock", "layers": [1, 1, 1, 1, 1, 1, 1, 1, 1]})", R"({})" })
        seeds.push_back (bytesOf (juce::String (text)));

    return seeds;
}
} // namespace zunor::fuzz

// The entry point libFuzzer calls for each input. It returns 0 for dropped inputs as well.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::dispatch (data, size);
    return 0;
}
