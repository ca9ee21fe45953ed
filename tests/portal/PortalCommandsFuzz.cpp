/*
 * Feeds one fuzz input at a time through JSON parsing into a portal session that belongs to a real
 * processor. dispatch turns the bytes into a payload, send picks out the session's own commands
 * and checks each answer, and stateBytes supplies the state comparison. The processor lives in one
 * shared Session, so the clean-up at the end of dispatch matters to the next input.
 */
#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "support/FuzzTarget.h"
#include "support/ScratchProfile.h"

#include <chrono>
#include <memory>
#include <thread>

// Any bytes as a JSON command payload for the portal session's own commands,
// or an array of up to eight of them sent in turn, so that a drag can be
// begun, stepped and refused. Every answer is the session's envelope echoing
// the command and its id; every refusal leaves the state tree byte for byte
// and the open gestures as they were. After each input the drags are closed
// as an editor's closing does.
namespace zunor::fuzz
{
namespace
{
// Members are built in declaration order: the JUCE runtime first, then the scratch profile, then
// the processor that runs on top of both. Moving the processor up would build it before the
// profile exists.
struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    test::ScratchProfile profile { "PortalCommandsFuzz" };
    std::unique_ptr<ZunorAudioProcessor> processor = std::make_unique<ZunorAudioProcessor>();

    Session()
    {
        // The first render lands before any command, not between two reads.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (2);

        // Both conditions are needed: no render has landed yet, or one has landed while another is
        // still running. The two-minute limit stops a stalled render from hanging the run, and the
        // constructor then returns without a render.
        while ((processor->getLatestRender() == nullptr || processor->isRendering()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // The processor goes while the profile and the JUCE runtime are still alive.
    ~Session() { processor.reset(); }
};

Session& session()
{
    return keptAcrossInputs<Session>();
}

// Serialises a copy of the state tree, so that two moments can be compared by content. The
// returned block is its own copy and outlives the stream.
juce::MemoryBlock stateBytes (ZunorAudioProcessor& processor)
{
    juce::MemoryOutputStream stream;
    processor.copyStateTree().writeToStream (stream);
    return stream.getMemoryBlock();
}

void send (ZunorAudioProcessor& processor, const juce::var& payload)
{
    static const auto own = ZunorPortalSession::ownCommands();
    // getProperty falls back to an empty value when the payload is not an object, so a bare string
    // such as the last seed reads as an empty command name.
    const auto command = payload.getProperty ("command", {}).toString();

    // Workflow jobs and the unbound commands are fuzzed elsewhere.
    if (! own.contains (command))
        return;

    auto& portal = processor.getPortalSession();
    // Both readings have to come before handleCommand, because they are what a refusal is measured
    // against.
    const auto before = stateBytes (processor);
    const auto wasOpen = portal.hasOpenGesture();
    const auto answer = portal.handleCommand (payload);

    ZUNOR_FUZZ_EXPECT (answer.getDynamicObject() != nullptr);
    ZUNOR_FUZZ_EXPECT (answer["command"].toString() == command);
    // Compared as a var and not as text, so the id keeps its type. A request without an id
    // compares as void here.
    ZUNOR_FUZZ_EXPECT (answer["id"] == payload.getProperty ("id", {}));
    // Checked before the cast below, which would also turn a missing or non-boolean value into a
    // plain true or false.
    ZUNOR_FUZZ_EXPECT (answer["ok"].isBool());
    ZUNOR_FUZZ_EXPECT (answer["message"].isString() && answer["message"].toString().isNotEmpty());

    if (! static_cast<bool> (answer["ok"]))
    {
        ZUNOR_FUZZ_EXPECT (stateBytes (processor) == before);
        ZUNOR_FUZZ_EXPECT (portal.hasOpenGesture() == wasOpen);
    }
}

void dispatch (const std::uint8_t* bytes, std::size_t size)
{
    juce::String text;
    juce::var payload;

    // Text that is not UTF-8 or not JSON is dropped before session() is called, so such input does
    // not start the processor.
    if (! textOfUtf8Bytes (reinterpret_cast<const char*> (bytes), size, text) || readJsonText (text, payload).failed())
        return;

    auto& processor = *session().processor;

    if (const auto* list = payload.getArray())
    {
        // Entries after the eighth are ignored. An entry that is itself an array is not unpacked;
        // send reads it as a payload without a command.
        for (int i = 0; i < juce::jmin (8, list->size()); ++i)
            send (processor, (*list)[i]);
    }
    else
    {
        send (processor, payload);
    }

    processor.getPortalSession().editorClosed();
    // The trigger command can pick another mode, as the seed with value 4 tries to, so the mode
    // goes back to 0 before the next input.
    processor.setTriggerMode (0);
}
} // namespace

std::vector<Input> seedInputs()
{
    std::vector<Input> seeds;

    // Whole drags are given as arrays, since a begin sent alone is closed at the end of its input.
    // Several put an unfit step between good ones: the texture drag sends 9 between 0.9 and the
    // end, which exercises a refusal while a gesture is open. The last entries cover wrong types
    // and an unknown key.
    for (const auto* text : {
             R"({"command": "refresh", "id": 1})",
             R"({"command": "workspace", "value": 1})",
             R"({"command": "trigger", "value": 4})",
             R"({"command": "play", "start": 0.5})",
             R"({"command": "seek", "value": 0.25, "workspace": 0})",
             R"({"command": "undo", "workspace": 1})",
             R"({"command": "redo"})",
             R"({"command": "stop"})",
             R"([{"command": "parameter", "id": "z1.gain", "phase": "begin"},
                 {"command": "parameter", "id": "z1.gain", "phase": "change", "value": -9},
                 {"command": "parameter", "id": "z1.gain", "phase": "change", "value": 900},
                 {"command": "parameter", "id": "z1.gain", "phase": "cancel"}])",
             R"({"command": "parameter", "id": "s2.tune", "value": 3})",
             R"([{"command": "curve", "owner": 0, "lane": "Gain", "phase": "begin"},
                 {"command": "curve", "owner": 0, "lane": "Gain", "phase": "change", "points": [[0, 0, 1, 0.5], [0.5, 1], [1, 0]]},
                 {"command": "curve", "owner": 0, "lane": "Gain", "phase": "change", "points": [[0, 0], [0.5, 1], [0.5, 0], [1, 0]]},
                 {"command": "curve", "owner": 0, "lane": "Gain", "phase": "end", "points": [[0, 0], [1, 1]]}])",
             R"({"command": "curve", "workspace": 1, "owner": "master", "points": [[0, 0], [0.999, 1]]})",
             R"({"command": "curve.link", "owner": 2, "lane": "Echo", "value": true})",
             R"([{"command": "volume", "owner": 1, "phase": "begin"},
                 {"command": "volume", "owner": 1, "phase": "change", "fadeIn": 0.25, "inShape": 3},
                 {"command": "volume", "owner": 1, "phase": "change", "fadeOut": 1.5},
                 {"command": "volume", "owner": 1, "phase": "end", "points": [[0, 1], [0.5, 0.2], [1, 1]]}])",
             R"([{"command": "groupTune", "phase": "begin"}, {"command": "groupTune", "phase": "change", "value": 30},
                 {"command": "groupTune", "phase": "change", "value": -4}, {"command": "groupTune", "phase": "cancel"}])",
             R"([{"command": "character", "key": "texture", "phase": "begin", "value": 0.5, "workspace": 0},
                 {"command": "character", "key": "texture", "phase": "change", "value": 0.9, "workspace": 0},
                 {"command": "character", "key": "texture", "phase": "change", "value": 9, "workspace": 0},
                 {"command": "character", "key": "texture", "phase": "end", "value": 0.9, "workspace": 0}])",
             R"({"command": "character", "key": "pitch", "phase": "change", "value": -30, "workspace": 1})",
             R"({"command": "character", "key": "loud", "value": 1})",
             R"({"command": "parameter", "id": 5, "value": null})",
             R"("curve")" })
        seeds.push_back (bytesOf (juce::String (text)));

    return seeds;
}
} // namespace zunor::fuzz

// The entry point libFuzzer calls for each input. A broken expectation is reported by
// ZUNOR_FUZZ_EXPECT and not by the return value.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::dispatch (data, size);
    return 0;
}
