/*
 * Checks how the processor stores, recalls and level-matches two Vedazar comparisons, and how long
 * it keeps the data that the audio thread may still be reading. A comparison is prepared into a
 * snapshot, committed to slot 0 or 1 if nothing relevant changed meanwhile, and then recalled as
 * the current design. The access struct reads processor state under its mutex and can write the
 * in-use words, so most lifetime tests play the audio thread's part without starting one. The
 * fixture begins each test with silent layers and no render worker; the last test runs a real
 * audio thread against recalls, edits and undos.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/vedazar/ShepardTexture.h"
#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

// Reaches the comparison slots, the playback contexts and the audio thread's
// in-use word.
struct ShepardComparisonTestAccess
{
    using Processor = ZunorAudioProcessor;
    using State = zunor::ShepardComparisonState;
    using Context = zunor::ShepardPlaybackContext;

    // Nothing here needs the worker's renders.
    static void haltWorker (Processor& p) { p.stopRenderWorker(); }

    // Puts a comparison straight into a slot, without preparing or measuring it; null empties the
    // slot. The gain update runs under the same lock because replacing a slot can also end the
    // selection and change the match gain.
    static void store (Processor& p, int slot, std::shared_ptr<const State> state)
    {
        const std::lock_guard lock (p.stateMutex);
        p.vedazarState.shepardComparisons[static_cast<std::size_t> (slot)] = std::move (state);
        p.updateComparisonGain();
    }

    static std::shared_ptr<const State> slot (Processor& p, int slot)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardComparisons[static_cast<std::size_t> (slot)];
    }

    static int selected (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.selectedShepardComparison;
    }

    // Reads an atomic, so it takes no lock.
    static float matchGain (Processor& p) { return p.vedazarState.shepardMatchGain.load(); }
    // Reads and clears the flag in one step. Call it once before the action under test to discard
    // what earlier commits left, then again to see what the action itself set.
    static bool takeSettingsChanged (Processor& p) { return p.vedazarState.shepardSettingsChanged.exchange (0) != 0; }

    static std::shared_ptr<const Context> context (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardPlaybackContext;
    }

    // Counts the contexts kept for live scenes: the current one and those in the undo and redo
    // lists. The map is keyed by the scene's address.
    static std::size_t retainedCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.retainedShepardContexts.size();
    }

    // Counts the contexts whose scene is no longer live but which an in-use word still names. They
    // leave the list on a later commit, not at the moment the word is cleared.
    static std::size_t retiredCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.retiredShepardContexts.size();
    }

    // Returns null when the scene has no entry, which is how a test sees that a context has left
    // the map.
    static std::shared_ptr<const Context> retainedFor (Processor& p, const zunor::ShepardScene* scene)
    {
        const std::lock_guard lock (p.stateMutex);
        const auto entry = p.vedazarState.retainedShepardContexts.find (scene);
        return entry != p.vedazarState.retainedShepardContexts.end() ? entry->second : nullptr;
    }

    static std::size_t undoCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardUndoList.size();
    }

    // Names a context as in use, as the audio thread would. The word is a raw pointer and owns
    // nothing, so the processor has to keep the context alive itself.
    static void holdContext (Processor& p, const Context* context) { p.vedazarState.shepardContextInUse.store (context); }

    // As the audio thread does while its Vedazar morph plays a context's pair.
    static void holdMorphRuntime (Processor& p, const zunor::SceneRuntime* runtime) { p.morphState.morphRuntimeInUse[1].store (runtime); }

    static void publishRuntime (Processor& p, std::shared_ptr<zunor::SceneRuntime> runtime)
    {
        const std::lock_guard lock (p.stateMutex);
        p.publishSceneRuntime (std::move (runtime));
    }

    // Gives the runtime the current design plays through: a recalled comparison's frozen one where
    // that applies, otherwise the published one.
    static std::shared_ptr<zunor::SceneRuntime> shepardRuntime (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.getShepardSceneRuntime();
    }

    // An empty result means that a measured sample was not finite; silence still gives a number.
    static std::optional<float> loudness (const juce::AudioBuffer<float>& mix)
    {
        return Processor::measureComparisonLoudness (mix);
    }
};

namespace
{
using Access = ShepardComparisonTestAccess;
using State = zunor::ShepardComparisonState;
using Snapshot = ZunorAudioProcessor::ShepardComparisonSnapshot;

// Several tests compare against these texts word for word, so a change of wording in the processor
// has to be made here too.
constexpr const char* chooseSlotText = "Choose Vedazar comparison A or B.";
constexpr const char* storeAgainText = "The current design, morph bank or comparison slot changed during preparation. "
                                       "Store again.";

// A texture whose pages are never touched: it costs address space only.
std::shared_ptr<const zunor::ShepardTexture> textureOfMebibytes (int mebibytes)
{
    auto texture = std::make_shared<zunor::ShepardTexture>();
    // Two channels of four-byte floats make 128 * 1024 frames exactly 1 MiB. For 300 MiB that is
    // 39,321,600 frames in each channel, well within an int.
    texture->levels.emplace_back (2, mebibytes * 128 * 1024);
    return texture;
}

// Builds a runtime with one Vedazar scene in row 1, slot 0, and no pairs. The scene is copied into
// the anchor, so the runtime keeps that scene's textures alive by itself.
std::shared_ptr<zunor::SceneRuntime> runtimeHolding (const zunor::ShepardScene& scene)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->isShepard = true;
    anchor->shepardScene = scene;
    anchor->name = "Held";

    auto runtime = std::make_shared<zunor::SceneRuntime>();
    runtime->scenes[1][0] = anchor;
    return runtime;
}

class ShepardComparisonTest : public ::testing::Test
{
protected:
    // Silent designs render their six seconds quickly.
    ShepardComparisonTest()
    {
        Access::haltWorker (processor);
        // The snapshot is a copy: changes to it reach the processor only through a commit. This
        // commit also gives each test a current playback context to start from.
        auto scene = processor.snapshotShepardScene();

        for (auto& layer : scene.layers)
            layer.enabled = false;

        processor.commitShepardScene (std::move (scene));
    }

    // Makes an ordinary edit. Pass a value that differs from the current master, because a commit
    // that leaves the design as it was does not end a selected comparison.
    void commitMaster (float master)
    {
        auto scene = processor.snapshotShepardScene();
        scene.master = master;
        processor.commitShepardScene (std::move (scene));
    }

    // A stored comparison of the current design, measured at `loudnessDb`.
    std::shared_ptr<const State> storedAt (int slot, float loudnessDb, float master = -6.0f)
    {
        // The scene is the current design with another master, so recalling the result changes
        // something audible. No runtime is attached and the loudness is simply what the caller
        // says, which lets the gain tests pick exact levels.
        auto design = processor.snapshotShepardScene();
        design.master = master;

        auto state = std::make_shared<State>();
        state->slot = slot;
        state->label = slot == 0 ? "A" : "B";
        state->scene = std::make_shared<const zunor::ShepardScene> (design);
        state->loudnessDb = loudnessDb;
        return state;
    }

    // Prepares without a cancel flag or a progress value; both pointers may be null. The result
    // must still be committed before the slot holds anything.
    Snapshot prepare (int slot, const juce::String& label = {})
    {
        return processor.prepareShepardComparison (slot, label, nullptr, nullptr);
    }

    // Declared before the processor so that JUCE is initialised first and shut down last, after
    // the processor is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (ShepardComparisonTest, RefusesSlotsOtherThanAAndBAndTouchesNothing)
{
    // Taken before the refused calls and compared after them: an equal revision and the same
    // context pointer show that a refusal changed neither.
    const auto revision = processor.getStateRevision();
    const auto context = Access::context (processor);

    // The nearest values on either side of the valid slots 0 and 1.
    for (const auto slot : { -1, 2 })
    {
        const auto snapshot = prepare (slot);
        EXPECT_EQ (snapshot.error, chooseSlotText) << slot;
        EXPECT_EQ (snapshot.state, nullptr);
        EXPECT_FALSE (snapshot.cancelled);

        EXPECT_EQ (processor.recallShepardComparison (slot).getErrorMessage(), chooseSlotText);
        EXPECT_FALSE (processor.hasShepardComparison (slot));
        EXPECT_TRUE (processor.getShepardComparisonLabel (slot).isEmpty());
    }

    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (Access::context (processor), context);

    // The flag is already set when preparation starts, so the snapshot comes back cancelled and
    // without a state. Committing it reports the cancellation, while an empty snapshot, which is
    // neither cancelled nor failed, is told to prepare first.
    std::atomic<bool> cancel { true };
    std::atomic<float> progress { 0.5f };
    const auto cancelled = processor.prepareShepardComparison (0, "A", &cancel, &progress);
    EXPECT_TRUE (cancelled.cancelled);
    EXPECT_EQ (cancelled.state, nullptr);
    EXPECT_EQ (processor.commitShepardComparison (cancelled).getErrorMessage(),
               "Comparison storage cancelled. Previous comparisons kept.");
    EXPECT_EQ (processor.commitShepardComparison ({}).getErrorMessage(), "Prepare the Vedazar comparison first.");
    EXPECT_EQ (processor.recallShepardComparison (1).getErrorMessage(),
               "Store this Vedazar comparison before recalling it.");
}

TEST_F (ShepardComparisonTest, LabelsComeFromTheTextThePresetNameOrTheSlot)
{
    struct Case
    {
        int slot;
        juce::String label;
        juce::String presetName;
        juce::String expected;
    };

    const auto longLabel = juce::String::repeatedString ("x", 200);

    // The given text wins once trimmed, then the preset name, then the slot's letter. So "  Mine
    // " becomes "Mine" although a preset is named, while " \t" counts as empty and falls back to
    // "Night Rise". The 200-character label is cut to its first 128.
    for (const auto& c : { Case { 1, "   ", {}, "B / Vedazar" }, Case { 0, {}, {}, "A / Vedazar" },
                           Case { 0, " \t", "Night Rise", "Night Rise" }, Case { 1, "  Mine  ", "Night Rise", "Mine" },
                           Case { 0, longLabel, {}, longLabel.substring (0, 128) } })
    {
        auto scene = processor.snapshotShepardScene();
        scene.presetName = c.presetName;
        processor.commitShepardScene (std::move (scene));

        // Starts at a value other than 1 so that the check below proves preparation wrote the
        // final progress.
        std::atomic<float> progress { 0.5f };
        const auto snapshot = processor.prepareShepardComparison (c.slot, c.label, nullptr, &progress);
        ASSERT_NE (snapshot.state, nullptr) << snapshot.error;
        EXPECT_EQ (snapshot.state->label, c.expected);
        EXPECT_EQ (progress.load(), 1.0f);

        ASSERT_TRUE (processor.commitShepardComparison (snapshot).wasOk());
        EXPECT_EQ (processor.getShepardComparisonLabel (c.slot), c.expected);
        EXPECT_TRUE (processor.hasShepardComparison (c.slot));
    }
}

TEST_F (ShepardComparisonTest, MeasuresASoundingDesignAndStoresNothingOfItsPreparation)
{
    // One enabled layer is enough to lift the result off the -100 dB that silence measures, so the
    // bounds below tell a real render from an empty one.
    auto scene = processor.snapshotShepardScene();
    scene.layers[0].enabled = true;
    processor.commitShepardScene (std::move (scene));
    const auto context = Access::context (processor);
    const auto revision = processor.getStateRevision();

    const auto snapshot = prepare (1, "Bright");
    ASSERT_NE (snapshot.state, nullptr) << snapshot.error;
    const auto& prepared = *snapshot.state;
    EXPECT_EQ (prepared.contextAtPreparation, context);
    EXPECT_EQ (prepared.slotAtPreparation, nullptr);
    EXPECT_EQ (prepared.frozenRuntime, nullptr) << "no morph";
    EXPECT_TRUE (std::isfinite (prepared.loudnessDb));
    EXPECT_GT (prepared.loudnessDb, -90.0f);
    EXPECT_LT (prepared.loudnessDb, 0.0f);
    // The highest sample of a sounding passage lies above its average level.
    EXPECT_GT (prepared.peakDb, prepared.loudnessDb);
    EXPECT_EQ (processor.getStateRevision(), revision) << "preparation never changes the processor";
    EXPECT_FALSE (processor.hasShepardComparison (1));

    ASSERT_TRUE (processor.commitShepardComparison (snapshot).wasOk());
    EXPECT_GT (processor.getStateRevision(), revision);

    // The commit stores a new state object that shares the measured scene but drops the context,
    // slot and source runtime. Those three serve only to detect changes between preparation and
    // commit.
    const auto stored = Access::slot (processor, 1);
    ASSERT_NE (stored, nullptr);
    EXPECT_NE (stored, snapshot.state);
    EXPECT_EQ (stored->scene, prepared.scene);
    EXPECT_EQ (stored->loudnessDb, prepared.loudnessDb);
    EXPECT_EQ (stored->peakDb, prepared.peakDb);
    EXPECT_EQ (stored->label, "Bright");
    EXPECT_EQ (stored->contextAtPreparation, nullptr);
    EXPECT_EQ (stored->slotAtPreparation, nullptr);
    EXPECT_EQ (stored->sourceRuntime, nullptr);
}

TEST_F (ShepardComparisonTest, LoudnessSkipsTheFirstHalfSecondAndEndsAtSixSeconds)
{
    struct Case
    {
        const char* what;
        int frames;
        float settleValue; // the first 24,000 frames
        float value;       // frames 24,000 to 287,999
        float laterValue;  // from 288,000 on
        float expectedDb;
    };

    const float nan = std::nanf ("");

    // A steady value v should measure 20 * log10(v): 0.5 gives -6.02 dB and 0.1 gives -20 dB. The
    // floor is -100 dB, so 1.0e-6, which would be -120 dB, reads as -100. With 24,000 frames
    // nothing is left to measure and the floor is returned too; with 48,000 only the second half
    // counts. Values outside the measured range may even be NaN without spoiling the result.
    for (const auto& c : { Case { "a steady half", 300000, 0.5f, 0.5f, 0.5f, -6.0206f },
                           Case { "a loud start and a loud tail", 300000, 1.0f, 0.1f, 1.0f, -20.0f },
                           Case { "only the first half second", 24000, 1.0f, 1.0f, 1.0f, -100.0f },
                           Case { "a short render", 48000, 1.0f, 0.1f, 0.1f, -20.0f },
                           Case { "silence", 300000, 0.0f, 0.0f, 0.0f, -100.0f },
                           Case { "a faint hum", 300000, 0.0f, 1.0e-6f, 0.0f, -100.0f },
                           Case { "a broken start", 300000, nan, 0.1f, nan, -20.0f } })
    {
        juce::AudioBuffer<float> mix (2, c.frames);

        // Both channels get the same value, so the expected figure is the level of one channel,
        // not their sum, which would read 3 dB higher.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < c.frames; ++i)
                mix.setSample (channel, i, i < 24000 ? c.settleValue : (i < 288000 ? c.value : c.laterValue));

        const auto loudness = Access::loudness (mix);
        ASSERT_TRUE (loudness.has_value()) << c.what;
        EXPECT_NEAR (*loudness, c.expectedDb, 0.01f) << c.what;
    }

    juce::AudioBuffer<float> broken (2, 288000);
    broken.clear();
    // One bad sample in the second channel, inside the measured range, is enough to reject the
    // whole render. The caller gets no value instead of an infinite loudness.
    broken.setSample (1, 100000, std::numeric_limits<float>::infinity());
    EXPECT_FALSE (Access::loudness (broken).has_value()) << "a measured sample that is not finite";
}

TEST_F (ShepardComparisonTest, ACommitRefusesWhatChangedSincePreparation)
{
    // The other slot stored meanwhile: still fine.
    const auto forA = prepare (0);
    // Both are prepared before either is committed. Storing B must therefore leave the playback
    // context and slot A as they were, or the commit of A would be refused.
    const auto forB = prepare (1);
    ASSERT_TRUE (processor.commitShepardComparison (forB).wasOk());
    ASSERT_TRUE (processor.commitShepardComparison (forA).wasOk());

    // The target slot stored meanwhile.
    const auto first = prepare (0);
    // Both snapshots saw the same content in slot A. The first commit replaces it, so the second
    // no longer matches and must not overwrite the newer comparison.
    const auto second = prepare (0);
    ASSERT_TRUE (processor.commitShepardComparison (first).wasOk());
    const auto storedA = Access::slot (processor, 0);
    EXPECT_EQ (processor.commitShepardComparison (second).getErrorMessage(), storeAgainText);
    EXPECT_EQ (Access::slot (processor, 0), storedA);

    // A new design (a new playback context).
    const auto beforeEdit = prepare (1);
    // Slot B is untouched here; the new context alone makes the snapshot stale.
    commitMaster (-12.0f);
    EXPECT_EQ (processor.commitShepardComparison (beforeEdit).getErrorMessage(), storeAgainText);

    // Host automation moved a control, but nothing was committed.
    const auto beforeAutomation = prepare (1);
    const auto* gain = zunor::findAutomationSpec ("s2.gain");
    ASSERT_NE (gain, nullptr);
    auto* parameter = processor.getParameters().getParameter (gain->id);
    // Jumps to the far side of the middle, so the value really changes whatever it was. The
    // context stays the same, since no design was committed, and the refusal therefore carries its
    // own message.
    parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.1f : 0.9f);
    EXPECT_EQ (processor.commitShepardComparison (beforeAutomation).getErrorMessage(),
               "Vedazar controls changed during measurement. Previous comparisons kept.");

    // A failed preparation passes its error on.
    Snapshot failed;
    failed.error = "Rendering failed.";
    EXPECT_EQ (processor.commitShepardComparison (failed).getErrorMessage(), "Rendering failed.");
}

TEST_F (ShepardComparisonTest, TheLouderRecalledComparisonIsTurnedDownToTheQuieterOne)
{
    struct Case
    {
        float loudnessA;
        float loudnessB;
        bool match;
        float gainA;
        float gainB;
    };

    // The gain is 10^((quieter - louder) / 20) for the louder slot and 1 for the other: 6 dB apart
    // gives 10^(-6/20) = 0.501187. The cut stops at 24 dB, so 30 dB apart gives 10^(-24/20) =
    // 0.0630957. If either side measures -90 dB or less, or matching is off, both play at full
    // level.
    for (const auto c : { Case { -20.0f, -14.0f, true, 1.0f, 0.501187f },
                          Case { -14.0f, -20.0f, true, 0.501187f, 1.0f },
                          Case { -10.0f, -40.0f, true, 0.0630957f, 1.0f },
                          Case { -20.0f, -95.0f, true, 1.0f, 1.0f },
                          Case { -90.0f, -10.0f, true, 1.0f, 1.0f },
                          Case { -20.0f, -14.0f, false, 1.0f, 1.0f } })
    {
        processor.setShepardLoudnessMatch (c.match);
        // From the second case on, a slot is still selected from the case before. Storing over it
        // clears the selection, which the two checks below rely on.
        Access::store (processor, 0, storedAt (0, c.loudnessA, -3.0f));
        Access::store (processor, 1, storedAt (1, c.loudnessB, -9.0f));
        EXPECT_EQ (Access::selected (processor), -1);
        EXPECT_EQ (Access::matchGain (processor), 1.0f) << "nothing is recalled yet";

        for (const auto slot : { 0, 1 })
        {
            ASSERT_TRUE (processor.recallShepardComparison (slot).wasOk());
            EXPECT_EQ (Access::selected (processor), slot);
            EXPECT_NEAR (Access::matchGain (processor), slot == 0 ? c.gainA : c.gainB, 1.0e-5f)
                << c.loudnessA << " and " << c.loudnessB << " dB, recalling " << slot;
        }
    }

    // The switch follows at once; only a change counts as an edit.
    const auto revision = processor.getStateRevision();
    // The last case left matching off and B recalled, at -14 dB against -20 dB. This call
    // therefore changes nothing, and switching on afterwards has to turn B down by 6 dB.
    processor.setShepardLoudnessMatch (false);
    EXPECT_EQ (processor.getStateRevision(), revision);
    processor.setShepardLoudnessMatch (true);
    EXPECT_EQ (processor.getStateRevision(), revision + 1);
    EXPECT_NEAR (Access::matchGain (processor), 0.501187f, 1.0e-5f);
    processor.setShepardLoudnessMatch (false);
    EXPECT_EQ (Access::matchGain (processor), 1.0f);
}

TEST_F (ShepardComparisonTest, ARecallKeepsThePlayersMidiOptionsAndIsOneUndoStep)
{
    // Root, mode and master all differ between the current design and the stored one, so each
    // check after the recall shows which side the value came from.
    auto current = processor.snapshotShepardScene();
    current.performance.root = 72;
    current.performance.mode = 1;
    current.master = -20.0f;
    processor.commitShepardScene (current);

    auto stored = std::make_shared<State>();
    auto design = processor.snapshotShepardScene();
    design.performance.root = 48;
    design.performance.mode = 2;
    design.master = -4.0f;
    stored->scene = std::make_shared<const zunor::ShepardScene> (design);
    Access::store (processor, 0, stored);

    const auto undoSteps = Access::undoCount (processor);
    // Clears what the commit above may have set, so that the later check sees the recall's own
    // signal.
    Access::takeSettingsChanged (processor);
    ASSERT_TRUE (processor.recallShepardComparison (0).wasOk());

    const auto recalled = processor.getShepardScene();
    EXPECT_EQ (recalled->master, -4.0f) << "the design is the comparison's";
    EXPECT_EQ (recalled->performance.root, 72);
    EXPECT_EQ (recalled->performance.mode, 1);
    EXPECT_EQ (Access::undoCount (processor), undoSteps + 1);
    EXPECT_TRUE (Access::takeSettingsChanged (processor));
    // The context refers to the very comparison that was recalled, which ties the selection to
    // that object.
    EXPECT_EQ (Access::context (processor)->comparison, stored);

    // Undoing the recall brings back the earlier design and ends the selection with it.
    processor.undoRedoShepardScene (false);
    EXPECT_EQ (processor.getShepardScene()->master, -20.0f);
    EXPECT_EQ (Access::selected (processor), -1);
}

TEST_F (ShepardComparisonTest, OnlyARealChangeOfTheDesignEndsTheSelectedComparison)
{
    processor.setShepardLoudnessMatch (true);
    Access::store (processor, 0, storedAt (0, -14.0f));
    Access::store (processor, 1, storedAt (1, -20.0f));
    ASSERT_TRUE (processor.recallShepardComparison (0).wasOk());
    const auto louder = Access::matchGain (processor);
    // Makes sure the gain is really reduced, at about 0.501. At 1.0 the checks below could not
    // tell a kept selection from a lost one.
    ASSERT_LT (louder, 0.6f);

    // The preset's name and key are not part of the sound, so this commit must keep both the
    // selection and its gain.
    auto renamed = processor.snapshotShepardScene();
    renamed.presetName = "Renamed";
    renamed.presetKey = "user:renamed";
    processor.commitShepardScene (renamed);
    EXPECT_EQ (Access::selected (processor), 0);
    EXPECT_EQ (Access::matchGain (processor), louder);

    commitMaster (-1.0f);
    EXPECT_EQ (Access::selected (processor), -1);
    EXPECT_EQ (Access::matchGain (processor), 1.0f);
    EXPECT_EQ (Access::context (processor)->comparison, nullptr);

    // A comparison replaced in its slot is no longer the selected one.
    ASSERT_TRUE (processor.recallShepardComparison (1).wasOk());
    EXPECT_EQ (Access::selected (processor), 1);
    // The new comparison has the same loudness and master as the old, yet the selection ends: it
    // follows the object in the slot, not equal content.
    Access::store (processor, 1, storedAt (1, -20.0f));
    EXPECT_EQ (Access::selected (processor), -1);
}

TEST_F (ShepardComparisonTest, AnActiveMorphIsFrozenIntoTheComparison)
{
    auto design = processor.snapshotShepardScene();
    design.sceneMorph.enabled = true;
    design.sceneMorph.from = 0;
    design.sceneMorph.to = 1;
    processor.commitShepardScene (design);

    // The morph is on, but no runtime holds its pair yet, so there is nothing to freeze and
    // preparation refuses.
    EXPECT_EQ (prepare (0).error, "Restore the active Vedazar morph pair before storing a comparison.");

    // A runtime with the pair A to B, and slot C holding a scene the
    // comparison does not need.
    auto runtime = std::make_shared<zunor::SceneRuntime>();
    auto pair = std::make_shared<zunor::ScenePair>();

    for (const auto slot : { 0, 1, 2 })
    {
        auto anchor = std::make_shared<zunor::SceneAnchor>();
        anchor->isShepard = true;
        anchor->name = juce::String (slot);

        for (auto& layer : anchor->shepardScene.layers)
            layer.enabled = false;

        runtime->scenes[1][static_cast<std::size_t> (slot)] = anchor;
    }

    // The pair points at the same anchors as the bank, and it sits at row 1, from 0, to 1,
    // matching the endpoints set in the design above.
    pair->fromScene = runtime->scenes[1][0];
    pair->toScene = runtime->scenes[1][1];
    runtime->pairs[1][0][1] = pair;
    Access::publishRuntime (processor, runtime);
    ASSERT_EQ (Access::shepardRuntime (processor), runtime);

    const auto snapshot = prepare (0);
    ASSERT_NE (snapshot.state, nullptr) << snapshot.error;
    EXPECT_EQ (snapshot.state->sourceRuntime, runtime);
    // The frozen runtime is a separate object that shares the two endpoint anchors. Slot C stays
    // empty, so a comparison does not keep scenes alive that its morph never plays.
    const auto frozen = snapshot.state->frozenRuntime;
    ASSERT_NE (frozen, nullptr);
    EXPECT_NE (frozen, runtime);
    EXPECT_EQ (frozen->scenes[1][0], pair->fromScene);
    EXPECT_EQ (frozen->scenes[1][1], pair->toScene);
    EXPECT_EQ (frozen->scenes[1][2], nullptr);
    EXPECT_NE (frozen->pairs[1][0][1], nullptr) << "the passage measured is the frozen pair's";

    // The morph bank changed meanwhile.
    Access::publishRuntime (processor, std::make_shared<zunor::SceneRuntime> (*runtime));
    EXPECT_EQ (processor.commitShepardComparison (snapshot).getErrorMessage(), storeAgainText);

    Access::publishRuntime (processor, runtime);
    const auto again = prepare (0);
    ASSERT_TRUE (processor.commitShepardComparison (again).wasOk());
    const auto storedFrozen = Access::slot (processor, 0)->frozenRuntime;
    ASSERT_NE (storedFrozen, nullptr);

    // A recall plays through the frozen runtime, which an edit that keeps the
    // morph's endpoints carries over.
    ASSERT_TRUE (processor.recallShepardComparison (0).wasOk());
    EXPECT_EQ (Access::shepardRuntime (processor), storedFrozen);
    commitMaster (-2.0f);
    EXPECT_EQ (Access::shepardRuntime (processor), storedFrozen);

    // The frozen runtime has no pair from A to C, so a change of endpoint falls back to the
    // published bank.
    auto otherPair = processor.snapshotShepardScene();
    otherPair.sceneMorph.to = 2;
    processor.commitShepardScene (otherPair);
    EXPECT_EQ (Access::shepardRuntime (processor), runtime);
}

TEST_F (ShepardComparisonTest, ComparisonsMustFitTheNativeBudget)
{
    // Two designs of 300 MiB each do not fit 512 MiB together.
    auto big = [this] (int slot, float loudness)
    {
        auto design = processor.snapshotShepardScene();
        design.textures[3] = textureOfMebibytes (300);
        auto state = std::make_shared<State>();
        state->slot = slot;
        state->scene = std::make_shared<const zunor::ShepardScene> (design);
        state->loudnessDb = loudness;
        return state;
    };

    Access::store (processor, 0, big (0, -20.0f));
    Access::store (processor, 1, big (1, -20.0f));
    const auto current = processor.getShepardScene();
    EXPECT_EQ (processor.recallShepardComparison (0).getErrorMessage(),
               "Comparison recall exceeds the native source budget. Current sound kept.");
    // The same pointer as before, so the refused recall did not even republish an equal scene.
    EXPECT_EQ (processor.getShepardScene(), current);

    // Storing the current design beside one of them refuses too, once the
    // current design is as large.
    Access::store (processor, 1, nullptr);
    auto design = processor.snapshotShepardScene();
    design.textures[5] = textureOfMebibytes (300);
    processor.commitShepardScene (design);
    EXPECT_EQ (prepare (1).error, "Vedazar comparison storage exceeds the 149 MiB media or 512 MiB prepared-memory "
                                  "budget. Shorten sources or replace an unused comparison.");
    EXPECT_FALSE (processor.hasShepardComparison (1));
}

//==============================================================================
TEST_F (ShepardComparisonTest, KeepsAContextForEveryLiveSceneAndWhatTheAudioThreadHolds)
{
    // Thirty different master values make thirty real edits, more than the history's limit of 24
    // steps, so the oldest scenes fall out. Their contexts must go too, and none may wait in the
    // retired list while nothing is in use.
    for (int i = 0; i < 30; ++i)
        commitMaster (-1.0f - static_cast<float> (i));

    EXPECT_EQ (Access::undoCount (processor), 24u);
    EXPECT_EQ (Access::retainedCount (processor), 25u) << "the current scene and 24 undo steps";
    EXPECT_EQ (Access::retiredCount (processor), 0u);

    // The audio thread holds the current context while its scene leaves the
    // history: undone, then dropped from the redo list by a new edit.
    std::weak_ptr<const zunor::ShepardPlaybackContext> watched = Access::context (processor);
    const auto* held = watched.lock().get();
    const auto* heldScene = watched.lock()->scene.get();
    Access::holdContext (processor, held);
    processor.undoRedoShepardScene (false);
    EXPECT_NE (Access::retainedFor (processor, heldScene), nullptr) << "a redo step keeps its context";
    commitMaster (-50.0f);

    EXPECT_FALSE (watched.expired());
    EXPECT_EQ (Access::retainedFor (processor, heldScene), nullptr);
    EXPECT_EQ (Access::retiredCount (processor), 1u);

    // Clearing the word frees nothing by itself; the next commit sweeps the retired list.
    Access::holdContext (processor, nullptr);
    commitMaster (-51.0f);
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (Access::retiredCount (processor), 0u);
}

TEST_F (ShepardComparisonTest, AContextStaysWhileTheAudioThreadMorphsWithItsRuntime)
{
    auto state = std::make_shared<State>();
    state->scene = std::make_shared<const zunor::ShepardScene> (processor.snapshotShepardScene());
    state->frozenRuntime = runtimeHolding (*state->scene);
    // Taken before the state is moved away, and weak so that only the processor's own references
    // count.
    std::weak_ptr<zunor::SceneRuntime> runtime = state->frozenRuntime;
    Access::store (processor, 0, std::move (state));

    ASSERT_TRUE (processor.recallShepardComparison (0).wasOk());
    // Marks just the runtime as in use, not the context. The processor has to find the context
    // that owns this runtime and keep it for that reason alone.
    Access::holdMorphRuntime (processor, runtime.lock().get());
    Access::store (processor, 0, nullptr);

    // The recalled scene leaves the history: undone, then its redo step dropped.
    processor.undoRedoShepardScene (false);
    commitMaster (-30.0f);
    EXPECT_FALSE (runtime.expired()) << "the audio thread's morph still plays a pair of it";

    // As with a held context, the release shows after the next commit.
    Access::holdMorphRuntime (processor, nullptr);
    commitMaster (-31.0f);
    EXPECT_TRUE (runtime.expired());
}

TEST_F (ShepardComparisonTest, TheHistoryKeepsAtMost256MiBOfRuntimesThatOnlyItHolds)
{
    // Recalls two comparisons whose frozen runtimes hold 150 MiB each; once
    // the comparisons are replaced and the design edited, only the history
    // keeps those runtimes, and both together exceed 256 MiB.
    std::vector<std::weak_ptr<zunor::SceneRuntime>> runtimes;

    for (const auto master : { -3.0f, -5.0f })
    {
        // The heavy texture goes into the frozen runtime only; the comparison's scene is the light
        // current design. One runtime of 150 MiB fits the limit, and the second brings the total
        // to 300 MiB.
        auto heavy = processor.snapshotShepardScene();
        heavy.textures[1] = textureOfMebibytes (150);

        auto state = std::make_shared<State>();
        state->scene = std::make_shared<const zunor::ShepardScene> (processor.snapshotShepardScene());
        state->frozenRuntime = runtimeHolding (heavy);
        runtimes.push_back (state->frozenRuntime);
        Access::store (processor, 0, state);

        ASSERT_TRUE (processor.recallShepardComparison (0).wasOk());
        EXPECT_EQ (Access::shepardRuntime (processor), runtimes.back().lock());
        Access::store (processor, 0, storedAt (0, -20.0f));
        commitMaster (master);
    }

    EXPECT_TRUE (runtimes[0].expired()) << "the oldest steps went, and the first runtime with them";
    EXPECT_FALSE (runtimes[1].expired());
    // Trimming stops once the limit is met: it drops the oldest steps and does not empty the
    // history.
    EXPECT_GE (Access::undoCount (processor), 2u);
}

TEST_F (ShepardComparisonTest, PublishingWhileTheAudioThreadPlaysNeverFreesWhatItHolds)
{
    auto scene = processor.snapshotShepardScene();
    scene.layers[0].enabled = true;
    processor.commitShepardScene (std::move (scene));

    // Matching is on and the two levels differ, so switching between A and B also changes the gain
    // while audio runs.
    processor.setShepardLoudnessMatch (true);
    Access::store (processor, 0, storedAt (0, -14.0f, -3.0f));
    Access::store (processor, 1, storedAt (1, -20.0f, -9.0f));

    processor.prepareToPlay (48000.0, 64);
    processor.startShepardPlayback();

    std::atomic<bool> done { false };
    // Runs blocks without a pause, so that publishing can fall at any point of a block. The
    // expectations stay on the main thread.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! done.load())
            processor.processBlock (buffer, midi);
    });

    // Alternates A and B, edits after each recall, undoes every third round and switches matching
    // on or off every fifth. Scenes thus keep entering and leaving the history, and contexts keep
    // being retired, while blocks are rendered.
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_TRUE (processor.recallShepardComparison (i % 2).wasOk());
        commitMaster (-1.0f - static_cast<float> (i % 7));

        if (i % 3 == 0)
            processor.undoRedoShepardScene (false);

        if (i % 5 == 0)
            processor.setShepardLoudnessMatch (i % 10 == 0);
    }

    // The thread must have ended before resources are released, or a block could still be running.
    done.store (true);
    audio.join();
    processor.releaseResources();

    // No edit in the loop used -8 dB, so this is a real change, and its commit sweeps what was
    // retired during playback.
    commitMaster (-8.0f);
    EXPECT_EQ (Access::retiredCount (processor), 0u) << "nothing is held once the audio thread stopped";
}
