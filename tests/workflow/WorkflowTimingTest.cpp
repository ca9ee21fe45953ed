/*
 * Checks the "timing" and "render.request" commands against both workspaces of a real processor.
 * Each test notes some state first (settings digest, timing record or requested render
 * generation), dispatches JSON, then compares that state again. In workspace 0 a timing change
 * queues a render and is undone with undo(); in workspace 1 it goes into the Shepard scene, which
 * has its own history and queues none. Refused commands must leave all of the noted state as it
 * was.
 */
#include "records/RenderSettingsDigest.h"
#include "settings/JsonReader.h"
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
// Success is asserted by message and not by the ok flag, so a failing test prints the refusal
// sentence it got instead.
constexpr const char* ok = "Native workflow completed";

juce::var parsed (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// Tests compare this number before and after a command: a larger one means a render was requested,
// an equal one means none was. It is read through text as a 64-bit integer.
std::uint64_t requestedGeneration (ZunorAudioProcessor& processor)
{
    return static_cast<std::uint64_t> (processor.getRenderStatus()["requested_generation"].toString().getLargeIntValue());
}

// Compares exactly, with no tolerance, because an untouched or restored record must hold the very
// same values. A field added to TimingSettings has to be added here as well, or a change to it
// goes unnoticed.
bool sameTiming (const TimingSettings& a, const TimingSettings& b)
{
    return a.tempoEnabled == b.tempoEnabled && a.tempoFollowHost == b.tempoFollowHost && a.tempoBpm == b.tempoBpm
        && a.tempoBars == b.tempoBars && a.tempoBeatsPerBar == b.tempoBeatsPerBar && a.tempoBeatUnit == b.tempoBeatUnit;
}

using WorkflowTimingTest = WorkflowTest;
} // namespace

TEST_F (WorkflowTimingTest, ZunorSecondsLeaveBarsAndTheHostAndAreOneUndoStep)
{
    // Starts with bars off and the host followed, so that the cleared follow flag checked below
    // can only come from the command.
    auto record = processor.getTimingRequest();
    record.tempoEnabled = false;
    record.tempoFollowHost = true;
    processor.setTimingSettings (record);
    // Taken after the set-up call, because this is the state that the last undo must bring back.
    const auto before = computeRenderSettingsDigest (processor.getRenderSettings());
    const auto recordBefore = processor.getTimingRequest();
    const auto generation = requestedGeneration (processor);

    const auto answer = impl->dispatch (parsed (R"({"command": "timing", "workspace": 0, "duration": 14, "hardCutoff": true})"));
    ASSERT_EQ (answer["message"].toString(), ok);
    EXPECT_DOUBLE_EQ (static_cast<double> (answer["data"]["duration"]), 14.0);
    // The payload gave no tempo, yet the answer still reports one as a number.
    EXPECT_TRUE (answer["data"]["tempo"].isDouble());
    EXPECT_EQ (answer["data"]["scope"].toString(), "Zunor timing");
    EXPECT_FALSE (static_cast<bool> (answer["data"]["barsEnabled"]));
    EXPECT_FALSE (static_cast<bool> (answer["data"]["followHost"]));

    EXPECT_DOUBLE_EQ (processor.getRenderSettings().duration, 14.0);
    EXPECT_TRUE (processor.getRenderSettings().hardCutoff);
    // The payload never names followHost: giving a duration in seconds is enough to switch it off.
    EXPECT_FALSE (processor.getTimingRequest().tempoFollowHost);
    EXPECT_GT (requestedGeneration (processor), generation);

    // A tempo alone is the sound's tempo at once.
    const auto tempo = impl->dispatch (parsed (R"({"command": "timing", "workspace": 0, "tempo": 128})"));
    ASSERT_EQ (tempo["message"].toString(), ok);
    EXPECT_DOUBLE_EQ (static_cast<double> (tempo["data"]["tempo"]), 128.0);
    EXPECT_DOUBLE_EQ (processor.getTimingRequest().tempoBpm, 128.0);
    // Removes the tempo step first, so that the label read next belongs to the duration command.
    ASSERT_TRUE (processor.undo().wasOk());

    // The processor's own "Change timing" step is inside the command's one step.
    EXPECT_EQ (processor.getUndoLabel(), "Portal timing");
    ASSERT_TRUE (processor.undo().wasOk());
    // The duration and the timing record are separate state, so both are compared after a single
    // undo.
    EXPECT_EQ (computeRenderSettingsDigest (processor.getRenderSettings()), before);
    EXPECT_TRUE (sameTiming (processor.getTimingRequest(), recordBefore));
}

TEST_F (WorkflowTimingTest, NoKeysKeepTheRecordAndBarsOwnTheDuration)
{
    auto record = processor.getTimingRequest();
    record.tempoEnabled = true;
    record.tempoFollowHost = true;
    record.tempoBars = 2.0;
    processor.setTimingSettings (record);
    // Read back from the processor, so later checks compare with what it stored and not with what
    // was passed in.
    const auto kept = processor.getTimingRequest();

    const auto answer = impl->dispatch (parsed (R"({"command": "timing", "workspace": 0})"));
    ASSERT_EQ (answer["message"].toString(), ok);
    EXPECT_TRUE (sameTiming (processor.getTimingRequest(), kept));
    EXPECT_TRUE (answer["data"]["duration"].isDouble());
    EXPECT_TRUE (static_cast<bool> (answer["data"]["barsEnabled"]));

    const auto before = computeRenderSettingsDigest (processor.getRenderSettings());
    // The bars in this payload are valid by themselves, but the command is refused as a whole: the
    // record must keep its 2 bars and not take the 4.
    const auto refused = impl->dispatch (parsed (R"({"command": "timing", "workspace": 0, "bars": 4, "barsEnabled": true, "duration": 9})"));
    EXPECT_EQ (refused["message"].toString(), "Musical bars determine duration; turn bars off before editing seconds");
    EXPECT_TRUE (sameTiming (processor.getTimingRequest(), kept));
    EXPECT_EQ (computeRenderSettingsDigest (processor.getRenderSettings()), before);
}

TEST_F (WorkflowTimingTest, RefusalsChangeNothingInEitherWorkspace)
{
    // The literals passed in are split right after the dash. A hex escape takes in every hex digit
    // that follows it, so \x93 written directly before 120 would be read as one oversized escape.
    const auto dash = [] (const char* text) { return juce::String::fromUTF8 (text); };
    const auto vedazarBars = "Vedazar has native cycle/tempo controls; independent musical-bar timing is not available";

    struct Case
    {
        int workspace;
        const char* keys;
        juce::String message;
    };

    // The upper duration limit depends on the workspace: 121 is refused in workspace 0 and 31
    // already in workspace 1. The bar keys are refused in workspace 1 for being there at all, so
    // even "barsEnabled": false fails. Flags must be real booleans, so 1 and "yes" are not
    // accepted.
    const Case cases[] {
        { 1, R"("hardCutoff": true)", "Climax cutoff is a boolean Zunor option" },
        { 0, R"("hardCutoff": 1)", "Climax cutoff is a boolean Zunor option" },
        { 0, R"("duration": 121)", dash ("Use 1\xe2\x80\x93" "120 seconds and 20\xe2\x80\x93" "300 BPM") },
        { 1, R"("duration": 31)", dash ("Use 1\xe2\x80\x93" "30 seconds and 20\xe2\x80\x93" "300 BPM") },
        { 0, R"("tempo": 19)", dash ("Use 1\xe2\x80\x93" "120 seconds and 20\xe2\x80\x93" "300 BPM") },
        { 1, R"("barsEnabled": false)", vedazarBars },
        { 1, R"("followHost": true)", vedazarBars },
        { 1, R"("bars": 4)", vedazarBars },
        { 1, R"("beatsPerBar": 3)", vedazarBars },
        { 1, R"("beatUnit": 8)", vedazarBars },
        { 0, R"("bars": 0.2)", dash ("Use .25\xe2\x80\x93" "32 bars, 1\xe2\x80\x93" "16 beats per bar and beat units 1\xe2\x80\x93" "32") },
        { 0, R"("beatsPerBar": 2.5)", dash ("Use .25\xe2\x80\x93" "32 bars, 1\xe2\x80\x93" "16 beats per bar and beat units 1\xe2\x80\x93" "32") },
        { 0, R"("followHost": "yes")", "Timing enable/follow-host flags must be booleans" },
    };

    for (const auto& c : cases)
    {
        // Noted again for each row, so a row that changes something is the one reported and the
        // rows after it start from a fresh comparison.
        const auto zunor = computeRenderSettingsDigest (processor.getRenderSettings());
        const auto vedazar = computeRenderSettingsDigest (processor.snapshotShepardScene());
        const auto record = processor.getTimingRequest();

        // The row's keys are spliced into a whole object, for example {"command": "timing",
        // "workspace": 1, "duration": 31}.
        const auto answer = impl->dispatch (parsed ("{\"command\": \"timing\", \"workspace\": " + juce::String (c.workspace)
                                                    + ", " + c.keys + "}"));
        EXPECT_EQ (answer["message"].toString(), c.message) << c.keys;
        EXPECT_FALSE (static_cast<bool> (answer["ok"])) << c.keys;
        EXPECT_EQ (computeRenderSettingsDigest (processor.getRenderSettings()), zunor) << c.keys;
        EXPECT_EQ (computeRenderSettingsDigest (processor.snapshotShepardScene()), vedazar) << c.keys;
        EXPECT_TRUE (sameTiming (processor.getTimingRequest(), record)) << c.keys;
    }

    // A morph owns the length.
    auto settings = processor.getRenderSettings();
    // Switched on only after the table, whose rows need an unmorphed sound. The 5 seconds sent
    // next are within range, so the morph is the only ground for refusal.
    settings.sceneMorph.enabled = true;
    processor.setRenderSettings (settings);
    EXPECT_EQ (impl->dispatch (parsed (R"({"command": "timing", "workspace": 0, "duration": 5})"))["message"].toString(),
               "Recall a scene before editing morph-owned duration/tempo");
}

TEST_F (WorkflowTimingTest, AVedazarLengthScalesEveryLayerAndIsOneHistoryStep)
{
    auto scene = processor.snapshotShepardScene();
    scene.duration = 8.0;

    // All layers get the same times, so one set of expected values can check every layer
    // afterwards.
    for (auto& layer : scene.layers)
    {
        layer.startSeconds = 1.0f;
        layer.endSeconds = 3.0f;
        layer.exitFadeSeconds = 0.5f;
    }

    processor.commitShepardScene (scene);
    // Read after the scene is committed, so it covers the command alone.
    const auto generation = requestedGeneration (processor);

    const auto answer = impl->dispatch (parsed (R"({"command": "timing", "workspace": 1, "duration": 16, "tempo": 90})"));
    ASSERT_EQ (answer["message"].toString(), ok);
    EXPECT_DOUBLE_EQ (static_cast<double> (answer["data"]["duration"]), 16.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (answer["data"]["tempo"]), 90.0);
    // Equal, and not greater as in workspace 0: a change to this scene queues no render.
    EXPECT_EQ (requestedGeneration (processor), generation);

    const auto after = processor.snapshotShepardScene();

    for (const auto& layer : after.layers)
    {
        // From 8 to 16 seconds the ratio is 2, so a start of 1 becomes 2, an end of 3 becomes 6
        // and a fade of 0.5 becomes 1. The tempo sent along has no part in it.
        EXPECT_FLOAT_EQ (layer.startSeconds, 2.0f);
        EXPECT_FLOAT_EQ (layer.endSeconds, 6.0f);
        EXPECT_FLOAT_EQ (layer.exitFadeSeconds, 1.0f);
    }

    // Passing false steps back. A single step must restore the length and the layer times
    // together, and must land on the 8 second scene committed above.
    processor.undoRedoShepardScene (false);
    EXPECT_DOUBLE_EQ (processor.snapshotShepardScene().duration, 8.0);
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().layers[0].startSeconds, 1.0f);
}

TEST_F (WorkflowTimingTest, RenderRequestsAreZunorOnly)
{
    const auto generation = requestedGeneration (processor);

    const auto zunor = impl->dispatch (parsed (R"({"command": "render.request", "workspace": 0})"));
    EXPECT_TRUE (static_cast<bool> (zunor["ok"]));
    EXPECT_EQ (zunor["message"].toString(), "Native Zunor render queued; read actual processor progress");
    // The answer carries no data; the only sign of the queued render is the raised generation.
    EXPECT_TRUE (zunor["data"].isVoid());
    EXPECT_GT (requestedGeneration (processor), generation);

    // The same command in workspace 1 is refused with a sentence that points to the export request
    // instead.
    const auto vedazar = impl->dispatch (parsed (R"({"command": "render.request", "workspace": 1})"));
    EXPECT_FALSE (static_cast<bool> (vedazar["ok"]));
    EXPECT_EQ (vedazar["message"].toString(), "Vedazar renders through a duration/passage export request");
}
} // namespace zunor::workflowtest
