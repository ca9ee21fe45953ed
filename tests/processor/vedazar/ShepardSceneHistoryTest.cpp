/*
 * Tests the undo and redo history of scenes, first through the free functions that measure and
 * trim the media it holds, on lists built by hand, then through a processor that commits, batches,
 * undoes and redoes. Scenes and their media are shared by pointer, so many checks compare objects,
 * and memory is counted per object. Further tests cover snapshots, scenes retired while the audio
 * thread may still play them, and the live scope and meters. The test thread acts as the audio
 * thread by writing its atomics directly.
 */
#include "processor/vedazar/ShepardSceneHistory.h"

#include "processor/playback/PlaybackStages.h"
#include "processor/ZunorAudioProcessor.h"

#include "engine/SourceAudio.h"
#include "engine/vedazar/ShepardTexture.h"
#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

// Reaches into the Vedazar history, the retired scenes, the audio thread's
// in-use word and what the audio thread publishes.
struct ShepardSceneTestAccess
{
    using Scenes = std::vector<std::shared_ptr<const zunor::ShepardScene>>;

    // Nothing in these tests needs a render.
    static void haltWorker (ZunorAudioProcessor& p) { p.stopRenderWorker(); }

    // Returns a copy of the list taken under the lock. The copy holds shared pointers, so as long
    // as a test keeps it, its scenes stay alive even if the processor drops them.
    static Scenes undoList (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardUndoList;
    }

    static Scenes redoList (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardRedoList;
    }

    static Scenes retired (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.retiredShepardScenes;
    }

    static int batchDepth (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardBatchDepth;
    }

    // As the audio thread does when it takes the current playback context.
    static void holdCurrentContext (ZunorAudioProcessor& p)
    {
        // The in-use word is a raw pointer and keeps nothing alive. It only tells the processor
        // which context is being played, so that commits hold back the scene that goes with it.
        const std::lock_guard lock (p.stateMutex);
        p.vedazarState.shepardContextInUse.store (p.vedazarState.shepardPlaybackContext.get());
    }

    static void releaseContext (ZunorAudioProcessor& p) { p.vedazarState.shepardContextInUse.store (nullptr); }
    // Reading clears the flag. Tests also call this without using the result, to discard marks
    // left by earlier commits.
    static bool takeSettingsChanged (ZunorAudioProcessor& p) { return p.vedazarState.shepardSettingsChanged.exchange (0) != 0; }

    // Changed values go to the host inside gestures, as a batch's commits do.
    static void captureInsideGestures (ZunorAudioProcessor& p, const zunor::ShepardScene& scene)
    {
        const std::lock_guard lock (p.stateMutex);
        p.hostState.automationBridge->captureSettings (scene, zunor::vedazarWorkspace, nullptr, true);
    }

    static zunor::ScopeRing& liveScope (ZunorAudioProcessor& p) { return p.player.stages->liveScope; }
    static zunor::LiveTelemetryWords& telemetry (ZunorAudioProcessor& p) { return p.player.stages->telemetry; }
};

namespace
{
using Access = ShepardSceneTestAccess;
using zunor::ShepardScene;
using zunor::ShepardSceneHistory;

constexpr std::uint64_t mebibyte = 1024 * 1024;

// Counts what the processor tells its host. Changes of parameter values are ignored, so a state
// change is counted only when the processor reports one that is not about parameters.
struct HostListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestureEnds; }

    int stateChanges = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;
};

class ShepardSceneHistoryTest : public ::testing::Test
{
protected:
    ShepardSceneHistoryTest()
    {
        Access::haltWorker (processor);
        processor.addListener (&host);
    }

    // The listener is declared after the processor and so destroyed before it. Without this call
    // the processor would be left with a dangling pointer while it is torn down.
    ~ShepardSceneHistoryTest() override { processor.removeListener (&host); }

    // Commits the current scene with its master level changed, so that each
    // commit is told apart by that value.
    void commitMaster (float master)
    {
        // Dereferencing copies the scene, so the published one, which the history may hold, is not
        // modified.
        auto scene = *processor.getShepardScene();
        scene.master = master;
        processor.commitShepardScene (std::move (scene));
    }

    float currentMaster() const { return processor.getShepardScene()->master; }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    HostListener host;
};

// Media objects of known size: stereo audio and a two-level texture.
std::shared_ptr<zunor::SourceAudio> sourceOfFrames (int frames)
{
    // Stereo floats take 8 bytes a frame, so 500 frames are 4000 bytes.
    auto source = std::make_shared<zunor::SourceAudio>();
    source->buffer.setSize (2, frames);
    source->buffer.clear();
    return source;
}

// One ordinary and one spectral level, both stereo floats: 100 and 50 frames give 800 + 400 = 1200
// bytes.
std::shared_ptr<const zunor::ShepardTexture> textureOfFrames (int levelFrames, int spectralFrames)
{
    auto texture = std::make_shared<zunor::ShepardTexture>();
    texture->levels.emplace_back (2, levelFrames);
    texture->spectralLevels.emplace_back (2, spectralFrames);
    return texture;
}

// Puts the given media into a single slot and leaves the rest of the scene at its defaults. Null
// media are fine, which lets a case hold one kind alone.
std::shared_ptr<const ShepardScene> sceneWith (std::shared_ptr<zunor::SourceAudio> source,
                                               std::shared_ptr<const zunor::ShepardTexture> texture = {},
                                               std::shared_ptr<const juce::MemoryBlock> data = {}, int slot = 0)
{
    auto scene = std::make_shared<ShepardScene>();
    scene->sources[(std::size_t) slot] = std::move (source);
    scene->textures[(std::size_t) slot] = std::move (texture);
    scene->sourceMedia[(std::size_t) slot] = std::move (data);
    return scene;
}
} // namespace

//==============================================================================
TEST (ShepardSceneHistoryMedia, CountsMediaOnlyTheListsKeepAndEachObjectOnce)
{
    const auto audio = sourceOfFrames (500);            // 2 x 500 x 4 = 4000 bytes
    const auto otherAudio = sourceOfFrames (250);       // 2000 bytes
    const auto texture = textureOfFrames (100, 50);     // 800 + 400 bytes
    const auto data = std::make_shared<const juce::MemoryBlock> (300);

    struct Case
    {
        const char* what;
        std::shared_ptr<const ShepardScene> current;
        ShepardSceneHistory undo, redo;
        std::uint64_t bytes;
    };

    // The fourth case adds 4000 for the source, 1200 for the texture, 2000 for the other source
    // and 300 for the data: 7500. In the last one the current scene has the texture, so that is
    // free, and the source and the data each occur twice but count once: 2000 + 300. The data sits
    // in slots 3 and 5, so counting goes by object and not by slot.
    const Case cases[] {
        { "nothing", nullptr, {}, {}, 0 },
        { "a source two entries share counts once", nullptr, { sceneWith (audio), sceneWith (audio) }, {}, 4000 },
        { "a source the current scene uses counts nothing", sceneWith (audio), { sceneWith (audio) }, {}, 0 },
        { "every kind, over both lists", nullptr, { sceneWith (audio, texture) }, { sceneWith (otherAudio, {}, data) }, 7500 },
        { "shared between the lists and with the current scene", sceneWith (nullptr, texture),
          { sceneWith (otherAudio, texture), sceneWith (nullptr, {}, data, 3) }, { sceneWith (otherAudio, {}, data, 5) }, 2300 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::measureShepardHistoryMedia (c.current.get(), c.undo, c.redo), c.bytes) << c.what;
}

TEST (ShepardSceneHistoryMedia, TrimsOldestEntriesToTheBudgetAndKeepsOneInEachList)
{
    // Five entries of 4000 bytes of their own each: three undo, two redo.
    const auto history = []
    {
        // The entries share no media, so each one dropped lowers the total by exactly 4000 bytes.
        std::vector<std::shared_ptr<const ShepardScene>> entries;

        for (int i = 0; i < 5; ++i)
            entries.push_back (sceneWith (sourceOfFrames (500)));

        return entries;
    }();

    struct Case
    {
        std::uint64_t budget;
        std::size_t undoLeft, redoLeft;
    };

    // All five entries take 20000 bytes and just fit the first budget. For 12000 two must go, and
    // both come from the undo list, so undo is trimmed before redo. For 4000 redo loses one as
    // well, and trimming then stops at 8000 bytes, over budget, because each list keeps its newest
    // entry.
    for (const auto c : { Case { 20000, 3, 2 }, Case { 12000, 1, 2 }, Case { 4000, 1, 1 }, Case { 0, 1, 1 } })
    {
        // Lists run from oldest to newest. Each case starts from fresh copies, since trimming
        // changes them in place.
        ShepardSceneHistory undo (history.begin(), history.begin() + 3);
        ShepardSceneHistory redo (history.begin() + 3, history.end());
        zunor::trimShepardHistory (nullptr, undo, redo, c.budget);

        ASSERT_EQ (undo.size(), c.undoLeft) << "budget " << c.budget;
        ASSERT_EQ (redo.size(), c.redoLeft) << "budget " << c.budget;
        EXPECT_EQ (undo.back(), history[2]) << "the newest undo entry stays";
        EXPECT_EQ (redo.back(), history[4]) << "the newest redo entry stays";
    }

    // Above 24 entries the oldest go whatever the budget.
    ShepardSceneHistory undo, redo;

    // These scenes have no media, so the budget cannot be what shortens the lists; only the entry
    // limit is left to act.
    for (int i = 0; i < 30; ++i)
    {
        undo.push_back (std::make_shared<const ShepardScene>());
        redo.push_back (undo.back());
    }

    // 30 entries less 24 leaves six to drop, so index 6 is the first one kept.
    const auto firstKept = undo[6];
    zunor::trimShepardHistory (nullptr, undo, redo, zunor::shepardHistoryMediaBudget);
    EXPECT_EQ (undo.size(), 24u);
    EXPECT_EQ (redo.size(), 24u);
    EXPECT_EQ (undo.front(), firstKept);
}

//==============================================================================
TEST_F (ShepardSceneHistoryTest, KeepsTheNewest24StepsAndFreesOlderScenes)
{
    // Weak pointers, because strong ones would keep the old scenes alive and hide whether the
    // history frees them.
    std::vector<std::weak_ptr<const ShepardScene>> before;

    for (int i = 1; i <= 26; ++i)
    {
        // Taken before the commit, so before[i] is the scene that commit i + 1 pushes onto the
        // undo list. After 26 commits the entries 0 and 1 have been pushed out.
        before.push_back (processor.getShepardScene());
        commitMaster (-static_cast<float> (i));
    }

    const auto undo = Access::undoList (processor);
    ASSERT_EQ (undo.size(), 24u);
    EXPECT_TRUE (processor.canUndoShepard());
    EXPECT_FALSE (processor.canRedoShepard());
    EXPECT_TRUE (before[0].expired()) << "the two oldest scenes are gone";
    EXPECT_TRUE (before[1].expired());
    EXPECT_EQ (undo.front(), before[2].lock()) << "entries are the scenes themselves, not copies";
    // The current scene has -26 and is not in the undo list; the newest entry is the one before
    // it.
    EXPECT_EQ (undo.back()->master, -25.0f);
    EXPECT_TRUE (processor.getShepardScene()->edited);
}

TEST_F (ShepardSceneHistoryTest, CommitsInsideOneBatchAreOneStep)
{
    struct Case
    {
        const char* what;
        bool batched;
        std::size_t steps;
    };

    for (const auto c : { Case { "in one batch", true, 1 }, Case { "one by one", false, 10 } })
    {
        // The second round runs on the same processor, so master and step count are measured from
        // where the first one ended.
        const auto startMaster = currentMaster();
        const auto startSteps = Access::undoList (processor).size();

        if (c.batched)
            processor.beginShepardEditBatch();

        for (int i = 1; i <= 10; ++i)
            commitMaster (startMaster - static_cast<float> (i));

        if (c.batched)
        {
            EXPECT_TRUE (processor.isEditBatchOpen()) << c.what;
            processor.endShepardEditBatch();
        }

        EXPECT_FALSE (processor.isEditBatchOpen()) << c.what;
        EXPECT_EQ (Access::undoList (processor).size() - startSteps, c.steps) << c.what;

        // Undoing as many steps as were counted must lead back to the start: once for the batch,
        // ten times for single commits.
        for (std::size_t i = 0; i < c.steps; ++i)
            processor.undoRedoShepardScene (false);

        EXPECT_EQ (currentMaster(), startMaster) << c.what << ": undone back to before the first commit";
    }

    // Nested batches fold into the outermost one.
    const auto startSteps = Access::undoList (processor).size();
    // The inner end only lowers the depth from 2 to 1, so the commit of -3 still belongs to the
    // outer batch and all three commits make one step.
    processor.beginShepardEditBatch();
    commitMaster (-1.0f);
    processor.beginShepardEditBatch();
    commitMaster (-2.0f);
    processor.endShepardEditBatch();
    EXPECT_EQ (Access::batchDepth (processor), 1);
    commitMaster (-3.0f);
    processor.endShepardEditBatch();
    EXPECT_EQ (Access::undoList (processor).size(), startSteps + 1);

    // The agent's batch with a scene is one step of this history too.
    auto scene = processor.snapshotShepardScene();
    scene.master = -4.0f;
    // The batch is handed the revision and render settings as they are now, so the scene is the
    // only thing it changes.
    ASSERT_TRUE (processor.applyAgentEditBatch (processor.getStateRevision(), processor.getRenderSettings(), scene));
    EXPECT_EQ (Access::undoList (processor).size(), startSteps + 2);
    processor.undoRedoShepardScene (false);
    // The undo returns to -3, the last value of the nested batch, which shows that the two batches
    // were not merged into one step.
    EXPECT_EQ (currentMaster(), -3.0f);
}

TEST_F (ShepardSceneHistoryTest, UndoAndRedoStepBetweenTheListsAndNothingHappensAtTheEnds)
{
    const auto initial = processor.getShepardScene();
    const auto revision = processor.getStateRevision();
    // Clears any mark left from construction, so the check below sees only what the two empty
    // calls did.
    Access::takeSettingsChanged (processor);

    // Both lists are empty here, so either direction has to leave the very same scene object in
    // place, not an equal copy.
    for (const auto redo : { false, true })
    {
        processor.undoRedoShepardScene (redo);
        EXPECT_EQ (processor.getShepardScene(), initial) << "redo " << redo;
    }

    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (host.stateChanges, 0) << "nothing changed, so the host is not told";
    EXPECT_FALSE (Access::takeSettingsChanged (processor));

    commitMaster (-5.0f);
    commitMaster (-10.0f);
    // The two commits may have raised the flag. It is cleared so that the next reading can be put
    // down to the undo.
    Access::takeSettingsChanged (processor);

    processor.undoRedoShepardScene (false);
    EXPECT_EQ (currentMaster(), -5.0f);
    EXPECT_TRUE (processor.canRedoShepard());
    // One notification in all for two commits and an undo.
    EXPECT_EQ (host.stateChanges, 1);
    EXPECT_TRUE (Access::takeSettingsChanged (processor)) << "the audio thread hears the restored scene";
    EXPECT_GT (processor.getStateRevision(), revision);

    processor.undoRedoShepardScene (true);
    EXPECT_EQ (currentMaster(), -10.0f);
    EXPECT_FALSE (processor.canRedoShepard());
    // Redo puts the scene it replaces back onto the undo list, so both steps can be undone again
    // below.
    EXPECT_EQ (Access::undoList (processor).size(), 2u);

    processor.undoRedoShepardScene (false);
    processor.undoRedoShepardScene (false);
    EXPECT_EQ (processor.getShepardScene()->master, initial->master);
    EXPECT_FALSE (processor.canUndoShepard());
    EXPECT_EQ (Access::redoList (processor).size(), 2u);

    commitMaster (-20.0f);
    EXPECT_FALSE (processor.canRedoShepard()) << "a commit after an undo drops what could be redone";
    // The redo list is empty by now, so this call must leave -20 as it is.
    processor.undoRedoShepardScene (true);
    EXPECT_EQ (currentMaster(), -20.0f);
}

TEST_F (ShepardSceneHistoryTest, KeepsTheHistoryWithin256MiBOfMedia)
{
    // Two steps with a block each, then a step without: two blocks of 100 MiB
    // fit, two of 150 MiB do not, and only the newest step is left. The
    // blocks' pages are never touched, so they cost address space only.
    struct Case
    {
        // Only blocks in the lists count, not the current scene's. With 100 MiB blocks the lists
        // hold 200 MiB after the third commit and all three steps stay. With 150 MiB they would
        // hold 300: dropping the initial scene frees nothing, so the step with the first block
        // goes too, and one step is left.
        std::size_t blockBytes;
        std::size_t stepsLeft;
    };

    for (const auto c : { Case { 100 * mebibyte, 3 }, Case { 150 * mebibyte, 1 } })
    {
        // The third commit has no block, which moves the second block out of the current scene and
        // into the history, where it starts to count.
        for (const auto withBlock : { true, true, false })
        {
            auto scene = *processor.getShepardScene();
            // This constructor leaves the block's memory uninitialised, and nothing here reads or
            // fills it.
            scene.sourceMedia[0] = withBlock ? std::make_shared<const juce::MemoryBlock> (c.blockBytes) : nullptr;
            processor.commitShepardScene (std::move (scene));
        }

        const auto undo = Access::undoList (processor);
        EXPECT_EQ (undo.size(), c.stepsLeft) << c.blockBytes / mebibyte << " MiB blocks";
        EXPECT_LE (zunor::measureShepardHistoryMedia (processor.getShepardScene().get(), undo, {}), 256 * mebibyte);
        // The second round begins with the first round's steps still in the list. They are older,
        // so they are trimmed first, and the newest step is left with a 150 MiB block.
        EXPECT_NE (undo.back()->sourceMedia[0], nullptr) << "the newest step keeps its block";
    }
}

TEST_F (ShepardSceneHistoryTest, EndingABatchThatIsNotOpenClosesTheHostGestures)
{
    auto changed = processor.snapshotShepardScene();
    changed.layers[1].gain = -30.0f;

    // With no batch open, the depth has to stay at 0. A negative depth would make the next begin
    // fail to open a batch.
    processor.endShepardEditBatch();
    EXPECT_EQ (Access::batchDepth (processor), 0);
    EXPECT_FALSE (processor.isEditBatchOpen());

    // Opens gestures without opening a batch. The end call below must close them although the
    // depth is already 0, or the host would take the controls as still being held.
    Access::captureInsideGestures (processor, changed);
    ASSERT_GT (host.gestureBegins, 0);
    EXPECT_EQ (host.gestureEnds, 0);
    processor.endShepardEditBatch();
    EXPECT_EQ (host.gestureEnds, host.gestureBegins);
    EXPECT_EQ (Access::batchDepth (processor), 0);

    // Inside a batch the gestures stay open until its end.
    changed.layers[1].gain = -20.0f;
    // Gains a new value first, because only changed values open gestures. Up to here begins and
    // ends are equal, so this one number serves as the base for both counts.
    const auto begins = host.gestureBegins;
    processor.beginShepardEditBatch();
    processor.commitShepardScene (changed);
    EXPECT_GT (host.gestureBegins, begins);
    // Still the old count: the commit has opened further gestures but closed none of them.
    EXPECT_EQ (host.gestureEnds, begins);
    processor.endShepardEditBatch();
    EXPECT_EQ (host.gestureEnds, host.gestureBegins);
}

TEST_F (ShepardSceneHistoryTest, SnapshotsCarryHostAutomation)
{
    // Parameter ids count layers from 1 and the scene's array from 0, so "s2.gain" belongs to
    // layers[1].
    const auto* gain = zunor::findAutomationSpec ("s2.gain");
    const zunor::AutomationSpec* speed = nullptr;

    // The speed is looked up by layer and tone field rather than by id: field 0 of layer 0 is what
    // the snapshot shows as tones[0].speed.
    for (const auto& spec : zunor::automationCatalog())
        if (spec.workspace == zunor::vedazarWorkspace && spec.layer == 0 && spec.toneField == 0)
            speed = &spec;

    ASSERT_NE (gain, nullptr);
    ASSERT_NE (speed, nullptr);

    const auto setHostValue = [this] (const zunor::AutomationSpec& spec, float value)
    {
        auto* parameter = processor.getParameters().getParameter (spec.id);
        // The host works in normalised values from 0 to 1, so the real value is converted on the
        // way in.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    // Taking the values from 0.3 and 0.7 of each range keeps them inside its limits without
    // writing the limits here.
    const auto gainValue = gain->range.convertFrom0to1 (0.3f);
    const auto speedValue = speed->range.convertFrom0to1 (0.7f);
    setHostValue (*gain, gainValue);
    setHostValue (*speed, speedValue);

    const auto snapshot = processor.snapshotShepardScene();
    // Compared with a tolerance, as the value goes through the normalised form and back.
    EXPECT_NEAR (snapshot.layers[1].gain, gainValue, 0.01f);
    EXPECT_NEAR (snapshot.tones[0].speed, speedValue, 0.01f);
    EXPECT_NE (processor.getShepardScene()->layers[1].gain, snapshot.layers[1].gain) << "a snapshot commits nothing";
}

TEST_F (ShepardSceneHistoryTest, RetiredScenesWaitUntilTheAudioThreadLetsGo)
{
    const auto first = processor.getShepardScene();
    // Marks the context of the first scene as being played, so replacing that scene must not let
    // go of it.
    Access::holdCurrentContext (processor);

    commitMaster (-1.0f);
    const auto second = processor.getShepardScene();
    EXPECT_EQ (Access::retired (processor), Access::Scenes { first }) << "the audio thread still plays it";

    // The second scene was current only while the first was marked as in use. When it is replaced
    // it need not wait, and the first one still does.
    commitMaster (-2.0f);
    EXPECT_EQ (Access::retired (processor), Access::Scenes { first }) << "a scene nobody plays goes at once";

    // Letting go frees nothing by itself. The retired list is looked at again after the next
    // commit, which is when it has to be empty.
    Access::releaseContext (processor);
    const std::weak_ptr<const ShepardScene> secondWeak = second;
    commitMaster (-3.0f);
    EXPECT_TRUE (Access::retired (processor).empty());
    EXPECT_FALSE (secondWeak.expired()) << "the undo list still has it";
}

//==============================================================================
TEST_F (ShepardSceneHistoryTest, LiveScopeIsOldestFirstAndSilentBeforeFramesExist)
{
    auto& ring = Access::liveScope (processor);

    // Left and right get opposite signs, so swapped channels would show.
    for (int i = 1; i <= 100; ++i)
        ring.write (static_cast<float> (i), -static_cast<float> (i));

    auto& slots = Access::telemetry (processor).slots;

    // Each word gets a value of its own, layer * 10 + value: word 2 of layer 3 holds 32. A meter
    // read from the wrong layer or position would therefore not match.
    for (std::size_t layer = 0; layer < slots.size(); ++layer)
        for (std::size_t value = 0; value < slots[layer].size(); ++value)
            slots[layer][value].store (static_cast<float> (layer * 10 + value));

    const auto early = processor.copyLiveScope();

    // The view spans 512 frames and only 100 exist, so the first 512 - 100 = 412 are silence.
    for (std::size_t i = 0; i < 412; ++i)
        ASSERT_EQ (early.left[i], 0.0f) << i;

    // Index 412 holds frame 1 and index 511 holds frame 100, so the newest frame is at the end.
    for (std::size_t i = 412; i < 512; ++i)
    {
        ASSERT_EQ (early.left[i], static_cast<float> (i - 411)) << i;
        ASSERT_EQ (early.right[i], -static_cast<float> (i - 411)) << i;
    }

    for (std::size_t layer = 0; layer < 8; ++layer)
    {
        EXPECT_EQ (early.meterA[layer], static_cast<float> (layer * 10 + 0));
        EXPECT_EQ (early.meterB[layer], static_cast<float> (layer * 10 + 1));
        EXPECT_EQ (early.meterC[layer], static_cast<float> (layer * 10 + 2));
        EXPECT_EQ (early.meterD[layer], static_cast<float> (layer * 10 + 3));
    }

    // Brings the total to 600 frames, more than the view holds. It now starts at frame 600 - 512 +
    // 1 = 89, and no silence is left.
    for (int i = 101; i <= 600; ++i)
        ring.write (static_cast<float> (i), -static_cast<float> (i));

    const auto wrapped = processor.copyLiveScope();

    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_EQ (wrapped.left[i], static_cast<float> (i + 89)) << "frames 89 to 600, oldest first: " << i;
}

TEST_F (ShepardSceneHistoryTest, LiveLayerStateIsZeroUnlessReadWhole)
{
    auto& telemetry = Access::telemetry (processor);

    // Every word gets a value other than zero, so any zero returned below comes from the reader
    // and not from the stored data.
    for (auto& layer : telemetry.layers)
        for (auto& word : layer)
            word.store (0.75f);

    // An even sequence means that no write is under way, so the reader may accept the words it
    // copies.
    telemetry.sequence.store (2);
    EXPECT_EQ (processor.readLiveLayerState (3).summary[0], 0.75f);
    EXPECT_EQ (processor.readLiveLayerState (3).morph[8], 0.75f);

    // One below and one above the eight layers. The sequence is still even here, so the index
    // alone causes the zeros.
    for (const auto layer : { -1, 8 })
    {
        const auto state = processor.readLiveLayerState (layer);
        EXPECT_EQ (state.summary[0], 0.0f) << layer;
        EXPECT_EQ (state.morph[8], 0.0f) << layer;
    }

    // A writer that never finishes: the reader gives up with zeros.
    telemetry.sequence.store (3);
    // An odd sequence marks a write in progress, and here it does not change. The reader must
    // return after a limited number of tries, with all fields at zero rather than some of the 0.75
    // words it could have copied.
    const auto torn = processor.readLiveLayerState (3);
    EXPECT_EQ (torn.summary[0], 0.0f);
    EXPECT_EQ (torn.components[15][4], 0.0f);
    EXPECT_EQ (torn.morph[8], 0.0f);
}
