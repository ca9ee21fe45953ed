/*
 * Drives the performance commands with whatever JSON the bytes happen to form, and checks the
 * answer's shape and the state after it. Bytes that are not text or not JSON are dropped before
 * the processor is touched. The processor outlives a single input, so what a command meets depends
 * on the inputs before it; the checks therefore compare with a text taken just before the command,
 * not with fixed values. Seeds are built from the names the command class itself reports, joined
 * with a table of keys those commands read.
 */
#include "portal/ZunorPortalPerformanceCommands.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/AutomationCatalog.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "storage/ApplicationFolders.h"
#include "support/FuzzTarget.h"

#include <map>
#include <memory>

// Any bytes as a JSON performance command, answered by the commands of one
// processor whose files live in a folder of the fuzzer's own. Every answer is
// one envelope {command, id, ok, message[, data]} with a non-empty message;
// a refusal carries no data and leaves both workspaces' sounds as they were;
// the state object stays complete after every command.
namespace zunor::fuzz
{
namespace
{
struct Performance
{
    // Declared first, so JUCE is up before the other members are built and goes down after them.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile data, resources;
    PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::unique_ptr<ZunorPortalPerformanceCommands> commands;

    Performance()
    {
        data.getFile().createDirectory();
        resources.getFile().createDirectory();
        // The overrides have to be in place before the processor is built, since it is meant to
        // find its files in these two folders. The returned value is what the destructor hands
        // back.
        saved = setPathOverrides (data.getFile(), resources.getFile());
        processor = std::make_unique<ZunorAudioProcessor>();
        commands = std::make_unique<ZunorPortalPerformanceCommands> (*processor);
    }

    ~Performance()
    {
        // The commands were built on the processor, so they go first; the paths are restored once
        // neither exists.
        commands.reset();
        processor.reset();
        restorePathOverrides (saved);
    }
};

Performance& performance()
{
    return keptAcrossInputs<Performance>();
}

juce::String soundsOf (ZunorAudioProcessor& processor)
{
    // The workspaces come from the shared commands and the durations from the argument, so the
    // argument has to be the shared processor for the text to describe one state.
    return writeJsonLine (performance().commands->stateJson()["workspaces"])
         + juce::String (processor.getRenderSettings().duration) + juce::String (processor.snapshotShepardScene().duration);
}

void command (const std::uint8_t* bytes, std::size_t size)
{
    juce::String text;
    juce::var payload;

    if (! textOfUtf8Bytes (reinterpret_cast<const char*> (bytes), size, text) || readJsonText (text, payload).failed())
        return;

    auto& shared = performance();
    const auto before = soundsOf (*shared.processor);
    const auto answer = shared.commands->command (payload);

    // Comes before the other checks because the refusal branch dereferences this object.
    ZUNOR_FUZZ_EXPECT (answer.getDynamicObject() != nullptr);
    ZUNOR_FUZZ_EXPECT (answer["command"].isString());
    ZUNOR_FUZZ_EXPECT (answer["ok"].isBool());
    ZUNOR_FUZZ_EXPECT (answer["message"].isString() && answer["message"].toString().isNotEmpty());

    if (! static_cast<bool> (answer["ok"]))
    {
        ZUNOR_FUZZ_EXPECT (! answer.getDynamicObject()->hasProperty ("data"));
        ZUNOR_FUZZ_EXPECT (soundsOf (*shared.processor) == before);
    }

    const auto state = shared.commands->stateJson();
    ZUNOR_FUZZ_EXPECT (state["workspaces"].size() == 2);
    ZUNOR_FUZZ_EXPECT (state["destinations"].size() == 18);

    for (int workspace = 0; workspace < 2; ++workspace)
        ZUNOR_FUZZ_EXPECT (state["workspaces"][workspace]["pulsePatterns"].size() == 8);
}

// Keys each command reads, so that every path is entered with values it uses.
const std::map<juce::String, juce::String>& extraKeys()
{
    // Built on the first call and kept. It needs a catalog of at least three entries, as it reads
    // the first and the third.
    static const std::map<juce::String, juce::String> keys {
        { "midi.learn", "\"parameterId\": \"" + automationCatalog().front().id + "\"" },
        { "midi.unmap", "\"parameterId\": \"" + automationCatalog().front().id + "\"" },
        { "midi.map", "\"parameterId\": \"" + automationCatalog()[2].id + "\", \"channel\": 16, \"cc\": 63" },
        { "performance.enable", R"("enabled": true)" },
        { "performance.macro", R"("macro": 2, "value": 0.4)" },
        { "performance.route", R"("macro": 1, "slot": 4, "destination": 15, "layerMask": 3, "low": 0, "high": 1)" },
        { "performance.removeRoute", R"("macro": 1, "slot": 4)" },
        { "performance.group", R"("group": 2, "gainDb": -6, "mute": true, "name": "Lift")" },
        { "performance.membership", R"("group": 2, "layerMask": 6)" },
        { "performance.snapshot.store", R"("slot": 3, "name": "Peak")" },
        { "performance.snapshot.recall", R"("slot": 3)" },
        { "performance.snapshot.clear", R"("slot": 3)" },
        { "performance.midi", R"("rootNote": 48, "bendRange": 12, "wheelMacro": 1, "pressureMacro": 2, "mode": 1, "bendEnabled": true)" },
        { "variation.configure", R"("amount": 0.6, "protect": 2, "seed": 99)" },
        { "variation.apply", R"("amount": 0.5, "targets": 1, "workspace": 1)" },
        { "pulse.pattern", R"("layerMask": 1, "count": 12, "swing": 0.2, "enabled": true)" },
        { "pulse.editStep", R"("layerMask": 1, "step": 3, "mode": 2, "ratchets": 4, "level": 1.2)" },
        { "pulse.reset", R"("layerMask": 1)" },
        { "pulse.regions", R"("layerMask": 1, "fadeMs": 40, "enable": true, "regions": [{"startSeconds": 0.5, "endSeconds": 2, "depth": 0.7}, {"startSeconds": 2, "endSeconds": 3}])" },
    };

    return keys;
}
} // namespace

std::vector<Input> seedInputs()
{
    std::vector<Input> seeds;

    for (const auto& name : ZunorPortalPerformanceCommands::commandNames())
    {
        // For pulse.reset this ends as {"command": "pulse.reset", "id": 1, "layerMask": 1}; a name
        // without an entry in the table gets just the command and the id.
        auto text = "{\"command\": " + writeJsonLine (name) + ", \"id\": 1";
        const auto extra = extraKeys().find (name);

        if (extra != extraKeys().end())
            text << ", " << extra->second;

        seeds.push_back (bytesOf (text + "}"));
    }

    // Shapes the table cannot give: an array around the command, a fractional workspace, a region
    // that ends before it starts, and an object with no command.
    for (const auto* text : { R"([{"command": "midi.status"}])", R"({"command": "performance.macro", "workspace": 0.5})",
                              R"({"command": "pulse.regions", "layerMask": 1, "regions": [{"startSeconds": 2, "endSeconds": 1}]})",
                              R"({})" })
        seeds.push_back (bytesOf (juce::String (text)));

    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::command (data, size);
    return 0;
}
