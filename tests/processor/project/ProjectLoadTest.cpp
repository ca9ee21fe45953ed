/*
 * Loads project trees into a live processor as a preset, a host restore or a deferred restore, and
 * checks what each way replaces, keeps or refuses. A typical test takes the processor's own tree
 * from project(), edits a property or child, sends it through load() as bytes and reads the
 * outcome back through Access. Refusals are checked by taking marks() before the load and
 * comparing them after it. The render worker keeps running here, so a test that looks for a
 * finished background render has to poll with waitUntil().
 */
#include "processor/ZunorAudioProcessor.h"

#include "records/RenderSettingsDigest.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

// Reaches what a load replaces: the learned map, the histories, the Vedazar
// comparisons, the host's tempo and the takes that play.
struct ProjectLoadTestAccess
{
    using Processor = ZunorAudioProcessor;

    // These are three separate stores, so call it before the load that is to read them, not
    // alongside one.
    static void setHostTempo (Processor& p, double bpm, int beatsPerBar, int beatUnit)
    {
        p.handOff.hostTempoBpm.store (bpm);
        p.handOff.hostBeatsPerBar.store (beatsPerBar);
        p.handOff.hostBeatUnit.store (beatUnit);
    }

    // Passes on the bridge's answer, so a test can assert that its map was taken before it loads a
    // project over it.
    static bool learnMap (Processor& p, const juce::ValueTree& map)
    {
        return p.hostState.automationBridge->readMidiMap (map, true);
    }

    // Counts by writing the map out as a tree and counting its children, so an empty map gives 0.
    static int learnedCount (Processor& p) { return p.hostState.automationBridge->writeMidiMap().getNumChildren(); }

    // A comparison of the current design, as a stored one would hold it.
    static void storeShepardComparison (Processor& p, int slot)
    {
        // The slot indexes the array unchecked, here and in hasShepardComparison, so callers must
        // pass a slot that exists.
        const std::lock_guard lock (p.stateMutex);
        auto state = std::make_shared<zunor::ShepardComparisonState>();
        state->slot = slot;
        state->label = "Kept";
        state->scene = p.vedazarState.shepardScene;
        p.vedazarState.shepardComparisons[static_cast<std::size_t> (slot)] = std::move (state);
    }

    static bool hasShepardComparison (Processor& p, int slot)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardComparisons[static_cast<std::size_t> (slot)] != nullptr;
    }

    // Adds both directions, so 0 means that neither undo nor redo is left, while an entry that
    // only moves from one stack to the other leaves the sum as it was.
    static std::size_t sceneHistorySize (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.sceneStore.sceneUndoStack.size() + p.sceneStore.sceneRedoStack.size();
    }

    static std::size_t shepardHistorySize (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardUndoList.size() + p.vedazarState.shepardRedoList.size();
    }

    static zunor::TimingSettings timing (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.timing;
    }

    static zunor::RenderSettings authored (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.zunorSettings;
    }

    // The lock is gone when this returns and the pointer owns nothing. Use it to compare identity,
    // not to read the audio.
    static const zunor::SourceAudio* mainSource (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.mainSource.audio.get();
    }

    static juce::String presetName (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.presetName;
    }

    // Hands out shared ownership, so the audition stays valid for the test even after the worker
    // has replaced it in the processor.
    static std::shared_ptr<const zunor::RenderResult> audition (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.handOff.presetAuditionRender;
    }

    // A bare pointer for comparing with a render the test itself holds. Holding that render keeps
    // its address from being reused meanwhile.
    static const zunor::RenderResult* published (Processor& p) { return p.handOff.publishedRender.load(); }
    static bool levelMatch (Processor& p) { return p.handOff.comparisonLevelMatch.load() != 0; }
    static int transportCommand (Processor& p) { return p.handOff.transportCommand.load(); }
    static int stopCommand() { return Processor::stopCommand; }

    // Whether the current render is the one a host save would store as it is.
    static bool currentRenderIsUpToDate (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // The order matters: the optional recipe is dereferenced only once it is known to hold a
        // value. The match is against a recipe captured now, so a setting changed since the render
        // makes this false. The mutex stays held throughout, so the render and the state compared
        // belong to one moment.
        return p.renderWorker.currentRender != nullptr && p.renderWorker.currentRecipe.has_value()
            && zunor::recipesMatch (*p.renderWorker.currentRecipe, p.captureRecipe());
    }
};

namespace
{
using Access = ProjectLoadTestAccess;

// The tests compare whole messages, so a reworded message in the processor has to be reworded here
// too.
constexpr const char* presetSizeText = "This preset is empty or exceeds the 160 MB size limit.";
constexpr const char* restoreSizeText = "Host state is empty or exceeds the 192 MB limit.";
constexpr const char* shepardTemplateText = "Open this template from the Vedazar workspace.";
constexpr const char* cloudContentText = "Cloud presets must contain only their shared workspace.";
constexpr const char* savedPairText = "The saved active morph is missing a prepared scene pair.";
constexpr const char* presetPairText = "The preset's morph pair could not be prepared. Previous sound kept.";

// A megabyte is 1048576 bytes here: 160 * 1048576 = 167772160 for presets and 192 * 1048576 =
// 201326592 for restores. Both limits are inclusive.
constexpr std::uint64_t presetLimit = 167772160;
constexpr std::uint64_t restoreLimit = 201326592;

// The three ways a project comes in.
struct Mode
{
    const char* name;
    bool restore;
    int deferRender;
};

// A deferRender of 0 does not make a preset render at once.
// PresetAndDeferredRestorePlayPreparedLayersUntilTheRender expects this mode to start with an
// audition, just like the deferred restore.
constexpr Mode presetMode { "preset", false, 0 };
constexpr Mode restoreMode { "restore", true, 0 };
constexpr Mode deferredMode { "deferred restore", true, 1 };

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    tree.writeToStream (out);
    // The stream grows the block ahead of need and trims it on flush. The result may be moved out
    // before the stream's destructor runs, so without this line spare bytes could stay at the end,
    // and a load refuses a project with even one trailing byte.
    out.flush();
    return bytes;
}

// Builds a map with a single entry, so a learned count of 1 after a load means one whole map is in
// place, not two merged.
juce::ValueTree midiMapOf (const char* parameter, int channel, int controller)
{
    juce::ValueTree map ("MIDI_MAP");
    map.setProperty ("version", 1, nullptr);

    juce::ValueTree entry ("CC");
    entry.setProperty ("parameter", parameter, nullptr);
    entry.setProperty ("channel", channel, nullptr);
    entry.setProperty ("number", controller, nullptr);
    map.appendChild (entry, nullptr);
    return map;
}

// Checks the condition before the deadline, so one that already holds returns at once. After 120
// seconds it gives up with false, which lets the caller's assertion fail instead of hanging the
// run. The steady clock keeps the limit independent of changes to the system time.
bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

// Zero pages that are only mapped, never touched: a blob as large as the
// limits costs address space, not memory.
class MappedBytes
{
public:
    // Anonymous private memory reads as zeros, and a page gets storage of its own only when
    // written. The tests write just the project at the front.
    explicit MappedBytes (std::size_t sizeToMap) : size (sizeToMap)
    {
        data = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }

    ~MappedBytes()
    {
        if (data != MAP_FAILED)
            munmap (data, size);
    }

    // A copy would unmap the same range a second time in its destructor.
    MappedBytes (const MappedBytes&) = delete;
    MappedBytes& operator= (const MappedBytes&) = delete;

    // mmap reports failure as MAP_FAILED, which is not null, so a null check would miss it.
    bool isValid() const noexcept { return data != MAP_FAILED; }
    std::uint8_t* bytes() const noexcept { return static_cast<std::uint8_t*> (data); }

private:
    std::size_t size;
    void* data = MAP_FAILED;
};

class ProjectLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Short sounds keep every render of these tests quick.
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
        processor.requestRender (false);
    }

    // Building the tree needs the state mutex held by the caller. The lock ends with the return,
    // and the tests then edit the tree without it.
    juce::ValueTree project()
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.buildStateTree();
    }

    // Goes through the serialised bytes rather than handing over the tree, so each load also
    // passes the size and stream checks.
    juce::Result load (const juce::ValueTree& tree, const Mode& mode)
    {
        const auto bytes = bytesOf (tree);
        return processor.loadProjectState (bytes.getData(), bytes.getSize(), mode.restore, mode.deferRender);
    }

    std::uint64_t digest()
    {
        return zunor::computeRenderSettingsDigest (processor.getRenderSettings());
    }

    // What a refused load must leave alone.
    struct Marks
    {
        std::uint64_t digest = 0;
        // The source and the scene are compared by address, not content: a refused load that
        // swapped in an equal copy would still be caught. The shared pointer to the scene also
        // keeps the old one alive, so a new scene cannot turn up at the same address.
        const zunor::SourceAudio* mainSource = nullptr;
        std::shared_ptr<const zunor::ShepardScene> shepardScene;
        std::int32_t triggerMode = 0;
        int learned = 0;
        bool comparison = false;
        juce::String presetName;

        // The defaulted comparison covers every member. A field added here must also be filled in
        // marks(), or both sides keep its default and compare equal whatever the load did.
        bool operator== (const Marks&) const = default;
    };

    // Reads the values one after another, not under one lock, so take marks only while nothing
    // else is changing the processor.
    Marks marks()
    {
        Marks m;
        m.digest = digest();
        m.mainSource = Access::mainSource (processor);
        m.shepardScene = processor.getShepardScene();
        m.triggerMode = processor.getTriggerMode();
        m.learned = Access::learnedCount (processor);
        m.comparison = Access::hasShepardComparison (processor, 0);
        m.presetName = Access::presetName (processor);
        return m;
    }

    // Declared before the processor because members are built in order and destroyed in reverse:
    // JUCE is then running for the processor's whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (ProjectLoadTest, EachModeBoundsItsSizeAndAcceptsExactlyItsLimit)
{
    // One mapping serves all the cases, each of which only tells the load a different size. It
    // must hold the largest of them, 201326592 + 1 bytes.
    MappedBytes blob (restoreLimit + 1);
    ASSERT_TRUE (blob.isValid());

    // A complete project at the start: whatever fails past the size step is
    // the zero padding behind it.
    const auto tree = bytesOf (project());
    std::memcpy (blob.bytes(), tree.getData(), tree.getSize());

    struct Case
    {
        const char* what;
        Mode mode;
        const void* data;
        std::uint64_t size;
        // Accepted means only that the load gets past the size check. It still fails later, with
        // another message.
        const char* sizeText; // null: the size is accepted
    };

    const Case cases[] {
        { "preset without bytes", presetMode, blob.bytes(), 0, presetSizeText },
        { "preset without a pointer", presetMode, nullptr, 100, presetSizeText },
        { "preset at its limit", presetMode, blob.bytes(), presetLimit, nullptr },
        { "preset one byte over", presetMode, blob.bytes(), presetLimit + 1, presetSizeText },
        { "restore without bytes", restoreMode, blob.bytes(), 0, restoreSizeText },
        { "restore at the preset's limit plus one", restoreMode, blob.bytes(), presetLimit + 1, nullptr },
        { "restore at its limit", restoreMode, blob.bytes(), restoreLimit, nullptr },
        { "restore one byte over", restoreMode, blob.bytes(), restoreLimit + 1, restoreSizeText },
        { "deferred restore one byte over", deferredMode, blob.bytes(), restoreLimit + 1, restoreSizeText },
    };

    const auto before = marks();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = processor.loadProjectState (c.data, c.size, c.mode.restore, c.mode.deferRender);
        ASSERT_TRUE (result.failed());

        // Every case fails, so the message is what tells a size refusal from a later one. A preset
        // of 167772160 bytes must fail for another reason than its size, while 167772161 bytes
        // must give the size text. That same larger size passes the size check as a restore, which
        // shows that the two limits are separate.
        if (c.sizeText != nullptr)
            EXPECT_EQ (result.getErrorMessage(), c.sizeText);
        else
            EXPECT_NE (result.getErrorMessage(), c.mode.restore ? restoreSizeText : presetSizeText);

        EXPECT_TRUE (marks() == before);
    }
}

TEST_F (ProjectLoadTest, OnlyACompleteStreamIsRead)
{
    auto tree = project();
    // The name marks this project, so the last check can tell that it really arrived.
    tree.setProperty ("presetName", "Streamed", nullptr);
    const auto whole = bytesOf (tree);

    auto trailing = whole;
    // The length is given explicitly because the literal, taken as a C string, would be empty and
    // add nothing.
    trailing.append ("\0", 1);

    juce::MemoryBlock cut (whole.getData(), whole.getSize() - 1);

    const auto before = marks();

    for (const juce::MemoryBlock* bytes : { &trailing, &cut })
    {
        SCOPED_TRACE (bytes == &cut ? "cut short" : "one byte trailing");
        const auto result = processor.loadProjectState (bytes->getData(), bytes->getSize(), true, 1);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (marks() == before);
    }

    // The same bytes, whole, load in the same mode, so the two refusals above come from the single
    // byte added or missing.
    EXPECT_TRUE (processor.loadProjectState (whole.getData(), whole.getSize(), true, 1).wasOk());
    EXPECT_EQ (Access::presetName (processor), "Streamed");
}

TEST_F (ProjectLoadTest, VedazarTemplatesAreRefusedInEveryMode)
{
    auto tree = project();
    // This one property on an otherwise complete project is enough for the refusal.
    tree.setProperty ("workspace", "shepard", nullptr);
    const auto before = marks();

    for (const auto& mode : { presetMode, restoreMode, deferredMode })
    {
        SCOPED_TRACE (mode.name);
        EXPECT_EQ (load (tree, mode).getErrorMessage(), shepardTemplateText);
        EXPECT_TRUE (marks() == before);
    }
}

TEST_F (ProjectLoadTest, CloudPresetsCarryOnlyTheirSharedWorkspace)
{
    auto cloud = project();
    // The processor writes a MIDI_MAP child of its own, and a cloud preset that carries one is
    // refused, so it has to go before the accepted load below can work.
    cloud.removeChild (cloud.getChildWithName ("MIDI_MAP"), nullptr);
    cloud.setProperty ("cloudFormat", 1, nullptr);
    cloud.setProperty ("presetName", "Aurora", nullptr);

    const auto before = marks();

    for (const auto* type : { "SHEPARD_SCENE", "SCENE_ANCHORS", "SHEPARD_CURRENT_CONTEXT", "MIDI_MAP" })
    {
        SCOPED_TRACE (type);
        // Tree handles share their data, so appending to cloud itself would leave the first type
        // in place, and the later types would never be tested alone. The child added is empty: its
        // presence is what gets the preset refused.
        auto tree = cloud.createCopy();
        tree.appendChild (juce::ValueTree (type), nullptr);
        EXPECT_EQ (load (tree, presetMode).getErrorMessage(), cloudContentText);
        EXPECT_TRUE (marks() == before);
    }

    // The Vedazar workspace is not the cloud preset's to replace.
    const auto shepardScene = processor.getShepardScene();
    ASSERT_TRUE (load (cloud, presetMode).wasOk());
    EXPECT_EQ (Access::presetName (processor), "Aurora");
    // Compares shared pointers, so the scene must be the very same object, not an equal one
    // rebuilt by the load.
    EXPECT_EQ (processor.getShepardScene(), shepardScene);

    // Only presets are cloud presets: a restore reads the same marks as any project.
    auto restored = cloud.createCopy();
    restored.appendChild (midiMapOf ("grain", 1, 20), nullptr);
    EXPECT_TRUE (load (restored, deferredMode).wasOk());
    EXPECT_EQ (Access::learnedCount (processor), 1);
}

TEST_F (ProjectLoadTest, PresetKeepsScenesComparisonsAndHistoriesThatARestoreReplaces)
{
    // Taken before a scene is stored, so this tree has no anchors. The rest of the test uses it as
    // the project that brings none.
    const auto withoutAnchors = project();

    const auto stored = processor.prepareSceneStore (true, 2, "High", nullptr, nullptr);
    ASSERT_TRUE (processor.commitSceneStore (stored).wasOk());
    Access::storeShepardComparison (processor, 0);

    auto scene = processor.snapshotShepardScene();
    scene.tones[0].speed = 5.0f;
    processor.commitShepardScene (scene);

    ASSERT_EQ (Access::sceneHistorySize (processor), 1u);
    // Only required to be above zero, as the check after the preset load is relative: one more
    // entry than this.
    const auto shepardHistory = Access::shepardHistorySize (processor);
    ASSERT_GT (shepardHistory, 0u);

    ASSERT_TRUE (load (withoutAnchors, presetMode).wasOk());
    EXPECT_TRUE (processor.hasScene (true, 2));
    EXPECT_EQ (Access::sceneHistorySize (processor), 1u);
    EXPECT_TRUE (Access::hasShepardComparison (processor, 0));
    EXPECT_EQ (Access::shepardHistorySize (processor), shepardHistory + 1) << "the Vedazar change is one undo step";

    // A preset that brings scenes of its own replaces the slots and their history.
    const auto stored2 = processor.prepareSceneStore (true, 1, "Low", nullptr, nullptr);
    ASSERT_TRUE (processor.commitSceneStore (stored2).wasOk());
    const auto withAnchors = project();
    // Slots 1 and 2 live on only in withAnchors now, and slot 3 only in the processor. After the
    // load, finding 1 and 2 but not 3 proves that the slots were replaced as a set, not merged.
    processor.clearScene (true, 1);
    processor.clearScene (true, 2);
    const auto stored3 = processor.prepareSceneStore (true, 3, "Other", nullptr, nullptr);
    ASSERT_TRUE (processor.commitSceneStore (stored3).wasOk());

    ASSERT_TRUE (load (withAnchors, presetMode).wasOk());
    EXPECT_TRUE (processor.hasScene (true, 1));
    EXPECT_TRUE (processor.hasScene (true, 2));
    EXPECT_FALSE (processor.hasScene (true, 3));
    EXPECT_EQ (processor.getSceneName (true, 1), "Low");
    EXPECT_EQ (Access::sceneHistorySize (processor), 0u);

    for (const auto& mode : { deferredMode, restoreMode })
    {
        SCOPED_TRACE (mode.name);
        // The first pass clears the comparisons and the history, so the second needs a new
        // comparison and a new scene change to have something to clear.
        Access::storeShepardComparison (processor, 1);
        processor.commitShepardScene (scene);

        ASSERT_TRUE (load (withoutAnchors, mode).wasOk());

        for (int slot = 0; slot < 4; ++slot)
            EXPECT_FALSE (processor.hasScene (true, slot)) << slot;

        EXPECT_EQ (Access::sceneHistorySize (processor), 0u);
        EXPECT_FALSE (Access::hasShepardComparison (processor, 0));
        EXPECT_FALSE (Access::hasShepardComparison (processor, 1));
        EXPECT_EQ (Access::shepardHistorySize (processor), 0u);
        EXPECT_FALSE (processor.canUndoShepard());
    }
}

TEST_F (ProjectLoadTest, LearnedMapIsKeptByPresetsWithoutOneAndClearedByRestores)
{
    const auto learned = midiMapOf ("grain", 2, 21);

    auto withoutMap = project();
    withoutMap.removeChild (withoutMap.getChildWithName ("MIDI_MAP"), nullptr);
    // Needs a real copy, since a second handle to withoutMap would put the map into both trees.
    auto withMap = withoutMap.createCopy();
    withMap.appendChild (midiMapOf ("density", 1, 22), nullptr);

    struct Case
    {
        Mode mode;
        const juce::ValueTree* tree;
        int learnedAfter;
    };

    // A preset with a map still ends at 1 because its map replaces the learned one. Merging the
    // two would give 2.
    const Case cases[] {
        { presetMode, &withoutMap, 1 },
        { presetMode, &withMap, 1 },
        { deferredMode, &withoutMap, 0 },
        { restoreMode, &withoutMap, 0 },
        { restoreMode, &withMap, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode.name) + (c.tree == &withMap ? " with a map" : " without a map"));
        // Learned anew in each round, as the restores clear it or replace it with the project's
        // map.
        ASSERT_TRUE (Access::learnMap (processor, learned));
        ASSERT_TRUE (load (*c.tree, c.mode).wasOk());

        const auto map = [this]
        {
            const std::lock_guard lock (processor.getStateMutex());
            return processor.buildStateTree().getChildWithName ("MIDI_MAP");
        }();

        ASSERT_EQ (map.getNumChildren(), c.learnedAfter);

        // The count is 1 whether the learned map was kept or replaced, so the parameter decides:
        // "density" came with the project, "grain" was learned before.
        if (c.learnedAfter > 0)
            EXPECT_EQ (map.getChild (0)["parameter"].toString(), c.tree == &withMap ? "density" : "grain");
    }
}

TEST_F (ProjectLoadTest, RestoreFollowsTheHostTempo)
{
    struct Case
    {
        const char* what;
        bool tempoEnabled;
        double bars;
        double hostBpm;
        int beatsPerBar;
        // Bars times beats per bar times 60 over the host's BPM, held between 1 and 120 seconds.
        // Two bars give 2 * 4 * 60 / 120 = 4 s. A quarter bar at 300 gives 0.2 s, raised to 1, and
        // 32 bars of 7 beats at 20 give 672 s, cut to 120. With the tempo disabled the saved 1 s
        // stays.
        double duration;
        // The host's BPM when the tempo is enabled, otherwise the saved 100.
        double timingBpm;
    };

    // The project is saved at 100 BPM in 4/4 with 1 s of sound.
    const Case cases[] {
        { "two bars at 120 in 4/4", true, 2.0, 120.0, 4, 4.0, 120.0 },
        { "shorter than a second", true, 0.25, 300.0, 4, 1.0, 300.0 },
        { "longer than two minutes", true, 32.0, 20.0, 7, 120.0, 20.0 },
        { "three bars at 90 in 3/4", true, 3.0, 90.0, 3, 6.0, 90.0 },
        { "no bars and nothing synced", false, 2.0, 140.0, 4, 1.0, 100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto tree = project();
        tree.setProperty ("tempoFollowHost", true, nullptr);
        tree.setProperty ("tempoEnabled", c.tempoEnabled, nullptr);
        tree.setProperty ("tempoBpm", 100.0, nullptr);
        tree.setProperty ("tempoBars", c.bars, nullptr);
        tree.setProperty ("tempoBeatsPerBar", 4, nullptr);
        tree.setProperty ("tempoBeatUnit", 4, nullptr);
        tree.setProperty ("duration", 1.0, nullptr);
        // Has to come before the load, which takes the host's tempo as it stands at that moment.
        Access::setHostTempo (processor, c.hostBpm, c.beatsPerBar, 4);

        ASSERT_TRUE (load (tree, deferredMode).wasOk());

        const auto settings = Access::authored (processor);
        const auto timing = Access::timing (processor);
        EXPECT_DOUBLE_EQ (settings.duration, c.duration);
        // The render tempo follows the host even in the disabled case: it becomes 140 while the
        // saved timing stays at 100.
        EXPECT_FLOAT_EQ (settings.renderTempoBpm, static_cast<float> (c.hostBpm));
        EXPECT_DOUBLE_EQ (timing.tempoBpm, c.timingBpm);
        EXPECT_EQ (timing.tempoBeatsPerBar, c.tempoEnabled ? c.beatsPerBar : 4);
    }
}

TEST_F (ProjectLoadTest, TriggerModeIsLimitedAndTheHostsCopyWinsInARestore)
{
    struct Case
    {
        const char* what;
        Mode mode;
        // There are three states to tell apart: no optional means no child, a void value means a
        // child without the property, and the rest is the property itself.
        std::optional<juce::var> performance; // absent: no PERFORMANCE child
        std::optional<juce::var> host;        // absent: no HOST_PERFORMANCE child
        std::int32_t expected;
    };

    const juce::var missing; // a child without the property

    // Values end up between 0 and 3: -4 becomes 0, 7 becomes 3 and 2.75 loses its fraction. NaN
    // and a child without a value both give 0, unlike a missing child, which leaves 1.
    const Case cases[] {
        { "below the range", presetMode, juce::var (-4), std::nullopt, 0 },
        { "above the range", deferredMode, juce::var (7), std::nullopt, 3 },
        { "a fraction", presetMode, juce::var (2.75), std::nullopt, 2 },
        { "not a number", presetMode, juce::var (std::numeric_limits<double>::quiet_NaN()), std::nullopt, 0 },
        { "no value in the child", presetMode, missing, std::nullopt, 0 },
        { "no child at all", presetMode, std::nullopt, std::nullopt, 1 },
        { "the host's copy in a restore", restoreMode, juce::var (1), juce::var (2), 2 },
        { "the host's copy limited", deferredMode, juce::var (1), juce::var (9), 3 },
        { "the host's copy ignored by a preset", presetMode, juce::var (3), juce::var (2), 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each round starts from 1, so no result can be left over from the round before.
        processor.setTriggerMode (1);

        auto tree = project();
        // project() already writes a PERFORMANCE child. Left in, it would stand beside the one
        // under test and spoil the cases that need none.
        tree.removeChild (tree.getChildWithName ("PERFORMANCE"), nullptr);

        const auto add = [&tree] (const char* type, const juce::var& value)
        {
            juce::ValueTree child (type);

            if (! value.isVoid())
                child.setProperty ("triggerMode", value, nullptr);

            tree.appendChild (child, nullptr);
        };

        if (c.performance.has_value())
            add ("PERFORMANCE", *c.performance);

        if (c.host.has_value())
            add ("HOST_PERFORMANCE", *c.host);

        ASSERT_TRUE (load (tree, c.mode).wasOk());
        EXPECT_EQ (processor.getTriggerMode(), c.expected);
    }
}

TEST_F (ProjectLoadTest, ActiveMorphNeedsItsPreparedPairEvenWhenDeferred)
{
    auto recipe = [this]
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.captureRecipe();
    }();

    // The morph is switched on in a copied recipe although scenes 0 and 1 were not stored, so no
    // prepared pair goes with it. The processor's own sound is not touched.
    recipe.settings.sceneMorph.enabled = true;
    recipe.settings.sceneMorph.from = 0;
    recipe.settings.sceneMorph.to = 1;

    const auto tree = [&]
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.buildStateTree (&recipe);
    }();

    // Makes sure the morph was really written. Without it the loads below would not be testing the
    // missing pair.
    ASSERT_TRUE (tree.getChildWithName ("SCENE_MORPH").isValid());
    const auto before = marks();

    const std::pair<Mode, const char*> cases[] {
        { restoreMode, savedPairText },
        { deferredMode, savedPairText },
        { presetMode, presetPairText },
    };

    for (const auto& [mode, text] : cases)
    {
        SCOPED_TRACE (mode.name);
        // A successful result has an empty message, so matching the text also proves that the load
        // failed.
        EXPECT_EQ (load (tree, mode).getErrorMessage(), text);
        EXPECT_TRUE (marks() == before);
    }
}

TEST_F (ProjectLoadTest, ComparisonLevelMatchIsReadFromSchemaFourOn)
{
    // The last schema without the setting, the first with it, and the 31 a fresh state is written
    // with.
    for (const auto schema : { 3, 4, 31 })
    {
        SCOPED_TRACE (schema);
        // Switched off first, so a true afterwards can only come from the project.
        processor.setComparisonLevelMatch (false);

        auto tree = project();
        tree.setProperty ("schema", schema, nullptr);
        tree.setProperty ("loudnessMatch", true, nullptr);

        ASSERT_TRUE (load (tree, deferredMode).wasOk());
        EXPECT_EQ (Access::levelMatch (processor), schema >= 4);
    }
}

TEST_F (ProjectLoadTest, RestoreRendersTheSoundBeforeItReturns)
{
    // Playback is asked for before the load, so the stop command expected below is not simply the
    // state the test began in.
    processor.playFrom (0.0f);

    auto tree = project();
    tree.setProperty ("presetName", "Night\tRide", nullptr);
    tree.setProperty ("duration", 1.5, nullptr);

    ASSERT_TRUE (load (tree, restoreMode).wasOk());

    const auto render = processor.getLatestRender();
    ASSERT_NE (render, nullptr);
    EXPECT_DOUBLE_EQ (render->settings.duration, 1.5);
    EXPECT_GT (render->mix.getNumSamples(), 0);
    EXPECT_EQ (Access::published (processor), render.get());
    // The finished render is already the published one, so there are no prepared layers left to
    // audition, unlike after a deferred load.
    EXPECT_EQ (Access::audition (processor), nullptr);
    EXPECT_TRUE (Access::currentRenderIsUpToDate (processor)) << "a host save after the restore renders nothing";

    EXPECT_FALSE (static_cast<bool> (processor.getRenderStatus()["rendering"]));
    EXPECT_EQ (processor.getStatusText(), "Ready / " + juce::String (render->lengthSeconds, 1) + " s");
    EXPECT_EQ (Access::transportCommand (processor), Access::stopCommand());
    // The tab in the saved name comes back as a space.
    EXPECT_EQ (Access::presetName (processor), "Night Ride");
    EXPECT_EQ (processor.getSelectedComparisonSlot(), -1);
}

TEST_F (ProjectLoadTest, PresetAndDeferredRestorePlayPreparedLayersUntilTheRender)
{
    for (const auto& mode : { presetMode, deferredMode })
    {
        SCOPED_TRACE (mode.name);
        // Lets a render from SetUp or from the pass before finish, so that what follows belongs to
        // this load.
        ASSERT_TRUE (waitUntil ([this] { return ! static_cast<bool> (processor.getRenderStatus()["rendering"]); }));

        auto tree = project();
        tree.setProperty ("duration", 1.25, nullptr);

        ASSERT_TRUE (load (tree, mode).wasOk());

        const auto audition = Access::audition (processor);
        ASSERT_NE (audition, nullptr);
        EXPECT_NE (audition->preparedLayers, nullptr);
        EXPECT_EQ (Access::published (processor), audition.get());

        // The full render follows on the worker and replaces the audition.
        ASSERT_TRUE (waitUntil ([this]
        {
            // Both conditions are needed. In the second pass the earlier render already lasts 1.25
            // s, so there only the vanished audition shows that the new one has arrived.
            const auto render = processor.getLatestRender();
            return Access::audition (processor) == nullptr && render != nullptr && render->settings.duration == 1.25;
        }));
        EXPECT_TRUE (Access::currentRenderIsUpToDate (processor));
    }
}

TEST_F (ProjectLoadTest, SynchronousRenderReportsFailureInsideItsResult)
{
    auto recipe = [this]
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.captureRecipe();
    }();

    struct Case
    {
        const char* what;
        std::function<void (zunor::Recipe&)> change;
        bool renders;
    };

    const Case cases[] {
        { "the sound as it is", [] (zunor::Recipe&) {}, true },
        { "a morph without a runtime renders the sound itself",
          [] (zunor::Recipe& r) { r.settings.sceneMorph.enabled = true; }, true },
        { "a length the engine refuses", [] (zunor::Recipe& r) { r.settings.duration = 0.01; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case changes its own copy, so one change does not leak into the next.
        auto changed = recipe;
        c.change (changed);

        const auto result = processor.renderStateSynchronously (changed);
        // A refused render still returns a result object. Callers must look at its message, which
        // is empty exactly when the mix has samples: a length of 0.01 s gives a message and no
        // samples.
        ASSERT_NE (result, nullptr);
        EXPECT_EQ (result->message.isEmpty(), c.renders) << result->message;
        EXPECT_EQ (result->mix.getNumSamples() > 0, c.renders);
    }
}
