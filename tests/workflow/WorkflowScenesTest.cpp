/*
 * Exercises scene storage, A/B comparison and the transfer of Vedazar sound into Zunor layers, all
 * through dispatch(). A bad payload gets its final answer at once; an accepted long command comes
 * back pending, its worker prepares the result, and publication on the test's own thread commits
 * it. publishedAnswer() takes a pending answer through to that end, while waitForWorker() followed
 * by poll() splits it, so that a test can act between preparation and commit. Each test sets the
 * durations and enabled layers it relies on before it dispatches, because the checks compare
 * against the processor's current settings.
 */
#include "workflow/WorkflowJobTestSupport.h"

#include <mutex>

namespace zunor::workflowtest
{
namespace
{
constexpr const char* comparisonSlot = "A/B slot must be 0 or 1";
constexpr const char* matchBoolean = "Match requires a boolean value";
constexpr const char* scenePreparationCancelled = "Scene preparation cancelled";
constexpr const char* transferMode = "Choose selected, appendScene or newScene transfer";
constexpr const char* vedazarLayer = "Choose one Vedazar layer";
constexpr const char* selectedDuration = "Selected-layer transfer must match the current Zunor duration";
constexpr const char* captureCancelled = "Capture cancelled; previous Zunor retained";

// The en dash is spelled as its UTF-8 bytes and decoded through CharPointer_UTF8, since
// juce::String expects ASCII from a plain char pointer. The literal is split before the 3 because
// a hex escape swallows all hex digits after it: "\x933" would be one escape, too large for a
// char.
const juce::String& sceneSlot()
{
    static const juce::String text (juce::CharPointer_UTF8 ("Choose an A-D scene slot 0\xe2\x80\x93" "3"));
    return text;
}

const juce::String& transferSeconds()
{
    static const juce::String text (juce::CharPointer_UTF8 ("Choose a finite 1\xe2\x80\x93" "30 second transfer"));
    return text;
}

// Entries are found by position, so this relies on the array being in slot order. A missing entry
// or property reads as a void var, which converts to false.
bool slotPresent (Impl& impl, int workspace, int slot)
{
    return static_cast<bool> (impl.sceneSlotsJson (workspace)[slot]["present"]);
}

// Gathers the flags in a std::array so that two states compare with a single EXPECT_EQ. A changed
// gain or engine does not show up in it.
std::array<bool, layerSlotCount> enabledLayers (const RenderSettings& settings)
{
    std::array<bool, layerSlotCount> enabled {};

    for (std::size_t i = 0; i < enabled.size(); ++i)
        enabled[i] = settings.layers[i].enabled;

    return enabled;
}

// Writes back the whole settings it has just read, so the fields other than the duration keep
// their values.
void setZunorDuration (ZunorAudioProcessor& processor, double seconds)
{
    auto settings = processor.getRenderSettings();
    settings.duration = seconds;
    processor.setRenderSettings (settings);
}

using WorkflowScenesTest = WorkflowTest;
} // namespace

// The 45 s zunor is longer than the 30 s a transfer may last. An appendScene without "seconds"
// takes the zunor's length and is refused for it, and a selected transfer of 8 s cannot match it.
TEST_F (WorkflowScenesTest, SlotsModesAndLengthsAreCheckedBeforeAnyJob)
{
    setZunorDuration (processor, 45.0);

    struct Case
    {
        const char* payload;
        // A juce::String rather than a char pointer, because two of the expected texts hold a
        // non-ASCII dash.
        juce::String message;
    };

    // Slots are neither rounded nor parsed: 1.5 and "2" are refused just like 4, -1 or a missing
    // slot. The transfer rows also fix the order of the checks. Mode "all" is reported although
    // the default 45 s would fail too, and a missing layer or layer 8 is reported before the
    // mismatch of 8 s with 45 s.
    const Case cases[] {
        { R"({"command": "scene.store", "slot": 4})", sceneSlot() },
        { R"({"command": "scene.store", "slot": 1.5})", sceneSlot() },
        { R"({"command": "scene.store"})", sceneSlot() },
        { R"({"command": "scene.recall", "slot": -1, "workspace": 1})", sceneSlot() },
        { R"({"command": "scene.clear", "slot": "2"})", sceneSlot() },
        { R"({"command": "compare.store", "slot": 2})", comparisonSlot },
        { R"({"command": "comparison.recall", "workspace": 1})", comparisonSlot },
        { R"({"command": "compare.match", "value": 1})", matchBoolean },
        { R"({"command": "shepard.transfer", "mode": "all"})", transferMode },
        { R"({"command": "shepard.transfer", "mode": "appendScene"})", transferSeconds() },
        { R"({"command": "shepard.transfer", "mode": "newScene", "seconds": 31})", transferSeconds() },
        { R"({"command": "shepard.transfer", "mode": "selected", "seconds": 8})", vedazarLayer },
        { R"({"command": "shepard.transfer", "mode": "selected", "seconds": 8, "layer": 8})", vedazarLayer },
        { R"({"command": "shepard.transfer", "mode": "selected", "seconds": 8, "layer": 0})", selectedDuration },
    };

    for (const auto& c : cases)
    {
        const auto answer = impl->dispatch (parsedPayload (c.payload));
        EXPECT_EQ (answer["message"].toString(), c.message) << c.payload;
        // A pending answer here would mean that a job had been started for a bad payload.
        EXPECT_FALSE (isPendingResult (answer)) << c.payload;
    }

    // A new scene's default length is the scene's capture length (8 s), not the 45 s zunor.
    const auto newScene = impl->dispatch (parsedPayload (R"({"command": "shepard.transfer", "mode": "newScene"})"));
    EXPECT_TRUE (isPendingResult (newScene)) << newScene["message"].toString();
    // The accepted capture is cancelled and its answer collected, so that no job is left running
    // when the fixture goes away.
    impl->dispatch (cancelCommand());
    publishedAnswer (*impl, newScene);
}

TEST_F (WorkflowScenesTest, AStoredSceneIsCommittedByThePublicationAndACancelKeepsTheSlot)
{
    const auto stored = publishedAnswer (*impl, impl->dispatch (parsedPayload (
                                                    R"({"command": "scene.store", "slot": 1, "workspace": 1})")));
    ASSERT_TRUE (static_cast<bool> (stored["ok"])) << stored["message"].toString();
    EXPECT_EQ (stored["command"].toString(), "scene.store");
    EXPECT_TRUE (slotPresent (*impl, 1, 1));
    // Recall is answered by dispatch() itself, so its "ok" can be read without waiting for a
    // worker.
    EXPECT_TRUE (static_cast<bool> (impl->dispatch (parsedPayload (
        R"({"command": "scene.recall", "slot": 1, "workspace": 1})"))["ok"]));

    // Held at the state mutex, the preparation meets the cancel wherever it
    // is. "task.cancel" itself reads the status, which takes that mutex, so
    // the flag is raised as it would raise it.
    juce::var pending;
    {
        const std::lock_guard lock (processor.getStateMutex());
        pending = impl->dispatch (parsedPayload (R"({"command": "scene.store", "slot": 2, "workspace": 1})"));
        ASSERT_TRUE (isPendingResult (pending));
        // Raising the flag by hand skips whatever "task.cancel" checks first, so the test confirms
        // here that the job allows a cancel.
        ASSERT_TRUE (impl->cancellable.load());
        impl->cancelFlag.store (true);
    }

    // The lock has to be released before this wait: the preparation needs the state mutex, and
    // waiting inside the block would hold the worker there.
    const auto cancelled = publishedAnswer (*impl, pending);
    EXPECT_EQ (cancelled["message"].toString(), scenePreparationCancelled);
    EXPECT_EQ (impl->statusWord, "cancelled");
    EXPECT_FALSE (slotPresent (*impl, 1, 2));
    // Slot 1 was filled by the earlier store, so it shows that the cancel touched nothing but the
    // slot being prepared.
    EXPECT_TRUE (slotPresent (*impl, 1, 1));

    // Cleared, then back by undo.
    EXPECT_TRUE (static_cast<bool> (impl->dispatch (parsedPayload (
        R"({"command": "scene.clear", "slot": 1, "workspace": 1})"))["ok"]));
    EXPECT_FALSE (slotPresent (*impl, 1, 1));
    EXPECT_TRUE (static_cast<bool> (impl->dispatch (parsedPayload (R"({"command": "scene.undo"})"))["ok"]));
    EXPECT_TRUE (slotPresent (*impl, 1, 1));
}

TEST_F (WorkflowScenesTest, AZunorComparisonIsStoredAtOnceAndAVedazarOneByACancellableJob)
{
    // The Zunor store below has to succeed without a job, so there must already be a rendered
    // sound for it to take.
    ASSERT_TRUE (renderZunorSound (processor, 1.0));

    const auto zunor = impl->dispatch (parsedPayload (R"({"command": "comparison.store", "slot": 0})"));
    EXPECT_FALSE (isPendingResult (zunor));
    EXPECT_TRUE (static_cast<bool> (zunor["ok"])) << zunor["message"].toString();
    // Both spellings, "comparison.store" here and "compare.store" below, are answered under the
    // name that was sent.
    EXPECT_EQ (zunor["command"].toString(), "comparison.store");
    EXPECT_TRUE (static_cast<bool> (impl->status (0)["hasA"]));

    const auto vedazar = impl->dispatch (parsedPayload (R"({"command": "compare.store", "slot": 1, "workspace": 1})"));
    ASSERT_TRUE (isPendingResult (vedazar));
    EXPECT_EQ (vedazar["command"].toString(), "compare.store");
    EXPECT_TRUE (impl->cancellable.load());
    const auto stored = publishedAnswer (*impl, vedazar);
    EXPECT_TRUE (static_cast<bool> (stored["ok"])) << stored["message"].toString();
    EXPECT_TRUE (static_cast<bool> (impl->dispatch (parsedPayload (
        R"({"command": "compare.recall", "slot": 1, "workspace": 1})"))["ok"]));
}

TEST_F (WorkflowScenesTest, ACancelledLayerTransferChangesNoZunorLayer)
{
    setZunorDuration (processor, 10.0);
    const auto before = enabledLayers (processor.getRenderSettings());

    // 12 s against the zunor's 10 s is refused at once, so no job stands in the way of the valid
    // transfer that follows.
    EXPECT_EQ (impl->dispatch (parsedPayload (R"({"command": "shepard.transfer", "mode": "selected", "layer": 0,
                                                 "seconds": 12})"))["message"].toString(),
               selectedDuration);

    // Without "seconds" the zunor's own 10 s pass the duration check.
    const auto pending = impl->dispatch (parsedPayload (R"({"command": "shepard.transfer", "mode": "selected", "layer": 0})"));
    ASSERT_TRUE (isPendingResult (pending)) << pending["message"].toString();
    EXPECT_TRUE (static_cast<bool> (impl->dispatch (cancelCommand())["ok"]));

    const auto cancelled = publishedAnswer (*impl, pending);
    EXPECT_EQ (cancelled["message"].toString(), captureCancelled);
    // The comparison covers all layer flags, so a layer switched on by the cancelled transfer
    // would show wherever it had landed.
    EXPECT_EQ (enabledLayers (processor.getRenderSettings()), before);
}

// With Zunor layer 0 alone enabled, layers 1 to 7 are free and the transfer takes 7. The "layer"
// in the payload is the Vedazar layer to copy from, not the destination.
TEST_F (WorkflowScenesTest, ALayerTransferFillsTheHighestFreeZunorLayer)
{
    setZunorDuration (processor, 2.0);
    enableOnly (processor, 0, { 0 });

    const auto answer = publishedAnswer (*impl, impl->dispatch (parsedPayload (
                                                    R"({"command": "shepard.transfer", "mode": "selected", "layer": 0})")));
    ASSERT_TRUE (static_cast<bool> (answer["ok"])) << answer["message"].toString();
    EXPECT_EQ (static_cast<int> (answer["data"]["firstLayer"]), 7);
    EXPECT_TRUE (processor.getRenderSettings().layers[7].enabled);
}

TEST_F (WorkflowScenesTest, AWholeSceneTransferReportsItsFirstLayerEvenWhenItsCommitFails)
{
    setZunorDuration (processor, 2.0);
    enableOnly (processor, 0, { 0 });

    const auto pending = impl->dispatch (parsedPayload (R"({"command": "shepard.transfer", "mode": "appendScene"})"));
    ASSERT_TRUE (isPendingResult (pending)) << pending["message"].toString();
    // This ends the preparation but publishes nothing: the commit waits for poll(), which leaves
    // room for the change below.
    ASSERT_TRUE (waitForWorker (*impl));

    // The zunor sound changes between preparation and publication.
    auto changed = processor.getRenderSettings();
    // The gain differs from the one the transfer was prepared against, which is enough for the
    // commit to be refused.
    changed.layers[0].gain -= 3.0f;
    processor.setRenderSettings (changed);
    const auto layersBefore = enabledLayers (processor.getRenderSettings());

    impl->poll();
    const auto answer = impl->lastResult;
    EXPECT_FALSE (static_cast<bool> (answer["ok"]));
    EXPECT_EQ (answer["command"].toString(), "shepard.transfer");
    // A missing value would convert to 0 without complaint, so the type is checked before the
    // number is read.
    ASSERT_TRUE (answer["data"]["firstLayer"].isInt()) << juce::JSON::toString (answer, true);
    // Layer 0 is in use, so the first layer planned for the scene must be 1 or higher.
    EXPECT_GE (static_cast<int> (answer["data"]["firstLayer"]), 1);
    EXPECT_EQ (enabledLayers (processor.getRenderSettings()), layersBefore);
}
} // namespace zunor::workflowtest
