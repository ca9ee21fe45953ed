/*
 * Tests the morph between two stored scenes, from building the pairs to the audio blocks that play
 * them. A scene table is turned into a runtime holding one pair per two stored scenes of a
 * workspace; the processor publishes that runtime, setSceneMorph selects a pair, and the audio
 * thread takes it up in its next blocks and glides towards the target position. The access struct
 * reads both sides of that hand-off, including the words by which the audio thread names the
 * runtimes it still uses. Most cases store a table first, because enabling a morph is refused
 * without its pair. The last cases drive the voice bank directly against reference voices.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include "engine/LayerUtilities.h"
#include "processor/playback/AudioThread.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "state/RenderSettingsSanitiser.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

// Fills the scene table as a store would and reads the scene morph's state
// on both sides of the hand-off.
struct SceneMorphTestAccess
{
    using Processor = ZunorAudioProcessor;

    // Builds a runtime without publishing it, so pairs can be examined without the processor
    // taking part.
    static std::shared_ptr<zunor::SceneRuntime> build (const zunor::SceneTable& table)
    {
        return Processor::buildSceneRuntime (table);
    }

    // One block's edit detection over `settings`, as if `pair` were morphing;
    // answers whether the output is to be joined again (an offset capture).
    static bool detectsEdit (Processor& p, const zunor::RenderSettings& settings, const zunor::ScenePair* pair)
    {
        // The processor only borrows the caller's settings and pair; both pointers are set back to
        // null before returning, so nothing is left pointing at a test's local settings.
        p.player.blockSettings = &settings;
        p.morphState.blockMorphPair[0] = pair;
        // Cleared first, so that the answer can only come from this one call and not from an
        // earlier block.
        p.player.offsetCaptureRequested = false;
        Processor::AudioThread { p }.detectEdits (0);
        const auto requested = p.player.offsetCaptureRequested;
        p.morphState.blockMorphPair[0] = nullptr;
        p.player.blockSettings = nullptr;
        return requested;
    }

    static void store (Processor& p, const zunor::SceneTable& table)
    {
        // The runtime is built before the lock is taken, which keeps the costly part out of it.
        // Table and runtime are then replaced under one lock, so a reader holding the mutex finds
        // them matching.
        auto runtime = Processor::buildSceneRuntime (table);
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
        p.publishSceneRuntime (std::move (runtime));
    }

    // Returns an owning copy made under the lock, so the caller can look into the runtime even if
    // another one is published meanwhile.
    static std::shared_ptr<zunor::SceneRuntime> current (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.morphState.sceneRuntime;
    }

    static std::size_t retiredCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.morphState.retiredSceneRuntimes.size();
    }

    // Every runtime an audio-thread word names is still owned by the processor.
    static bool heldRuntimesAlive (Processor& p)
    {
        // Publishing also happens under this mutex, so the current runtime and the retired list
        // cannot change during the check. The words themselves are atomics that the audio thread
        // may still rewrite, hence a single load of each.
        const std::lock_guard lock (p.stateMutex);

        // One word covers the runtime as a whole; the other two name the runtime that owns the
        // running pair of each workspace, which can be older than the current one.
        for (const auto* word : { &p.morphState.sceneRuntimeInUse, &p.morphState.morphRuntimeInUse[0], &p.morphState.morphRuntimeInUse[1] })
        {
            const auto* held = word->load();

            // A null word holds nothing, and the current runtime is owned by the processor itself;
            // anything else must be found among the retired ones.
            if (held == nullptr || held == p.morphState.sceneRuntime.get())
                continue;

            if (std::none_of (p.morphState.retiredSceneRuntimes.begin(), p.morphState.retiredSceneRuntimes.end(),
                              [held] (const auto& retired) { return retired.get() == held; }))
                return false;
        }

        return true;
    }

    // Gives the address for comparison, and takes no lock. The tests that use it run their blocks
    // without a second thread.
    static const zunor::ScenePair* pairInUse (Processor& p, int workspace) { return p.morphState.morphPairInUse[static_cast<std::size_t> (workspace)]; }
    static const zunor::SceneRuntime* pairRuntimeWord (Processor& p, int workspace)
    {
        return p.morphState.morphRuntimeInUse[static_cast<std::size_t> (workspace)].load();
    }
    // The position after smoothing, which moves in whole blocks; live, below, is the position the
    // voices have reached sample by sample and may trail it slightly.
    static float smoothed (Processor& p, int workspace) { return p.morphState.smoothedMorphPosition[static_cast<std::size_t> (workspace)]; }
    static float live (Processor& p, int workspace) { return p.morphState.liveMorphPosition[static_cast<std::size_t> (workspace)]; }
    static const zunor::LayerVoiceBank& bank (Processor& p, int chain) { return p.player.stages->chains[static_cast<std::size_t> (chain)].voiceBank; }

    static void setSources (Processor& p, zunor::SourceSlot main, zunor::LayerSourceSlots layers)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.mainSource = std::move (main);
        p.authoredSound.layerSources = std::move (layers);
    }

    // Null has two meanings here: no render is waiting, or the waiting one is a plain render
    // without a morph.
    static const zunor::ScenePair* pendingPair (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.renderRequest.has_value() ? p.renderWorker.renderRequest->scenePair.get() : nullptr;
    }
};

namespace
{
using namespace playbacktest;
using Access = SceneMorphTestAccess;
using Playback = PlaybackTestAccess;

constexpr std::int32_t granularEngine = 1;
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;

// Enabled controls; the slew is the time in milliseconds for the full way from 0 to 1, so 20 ms
// takes 960 samples at 48 kHz.
zunor::SceneMorphSettings morphing (std::int32_t from, std::int32_t to, float position, float slewMs = 80.0f)
{
    return { true, from, to, position, slewMs };
}

// A short live sound: a synth layer, a granular layer on the source and,
// when asked, a third synth layer.
zunor::RenderSettings sceneSound (float master, bool thirdLayer, std::int32_t firstWave = 2)
{
    zunor::RenderSettings sound;
    sound.liveSourceVersion = 1;
    sound.duration = 2.0;
    sound.master = master;

    // Puts all layers into one silent state first, so that two sounds from this helper differ only
    // in the master, the third layer's switch and the first waveform. Those are the differences
    // the pair tests count on.
    for (auto& layer : sound.layers)
    {
        layer.enabled = false;
        layer.engine = synthEngine;
        layer.gain = -12.0f;
    }

    sound.layers[0].enabled = true;
    sound.layers[0].synth.waveA = firstWave;
    sound.layers[0].synth.voices = 1;
    sound.layers[1].enabled = true;
    sound.layers[1].engine = granularEngine;
    sound.layers[2].enabled = thirdLayer;
    sound.layers[2].synth.waveA = 3;
    // Sanitised here as well, so the tests compare against values already brought into range.
    return zunor::sanitiseRenderSettings (sound);
}

// A stored zunor scene with its live render; `share` lends prepared
// material that still serves, as the store's renders reuse it.
std::shared_ptr<const zunor::SceneAnchor> zunorScene (const std::shared_ptr<const zunor::SourceAudio>& source,
                                                      const zunor::RenderSettings& settings, const juce::String& name,
                                                      std::shared_ptr<const zunor::PreparedLayers> share = {})
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->recipe.mainSource.audio = source;
    anchor->recipe.settings = settings;
    // A stored scene carries no morph of its own; the controls belong to the authored sound, not
    // to either end.
    anchor->recipe.settings.sceneMorph = {};
    anchor->name = name;

    zunor::LayerSourcePointers sources {};

    // Sub and synth layers make their own sound and get a null source. The others get the source
    // even when switched off, since the engine alone is checked.
    for (std::size_t k = 0; k < sources.size(); ++k)
        if (settings.layers[k].engine != subEngine && settings.layers[k].engine != synthEngine)
            sources[k] = source.get();

    auto render = std::make_shared<zunor::RenderResult>();
    // With share given, material that still fits is reused, and two scenes can then be recognised
    // as reading the same prepared layers. Without it a granular layer would count as changed even
    // over the same source.
    zunor::preparePlaybackLayers (*render, sources, anchor->recipe.settings, nullptr, {}, std::move (share));
    EXPECT_TRUE (render->succeeded()) << render->message;
    anchor->preparedRender = render;
    return anchor;
}

// The counterpart of zunorScene for the other workspace: no recipe source and no prepared render
// are needed, as the scene itself holds the tones and sources.
std::shared_ptr<const zunor::SceneAnchor> shepardScene (const zunor::ShepardScene& scene, const juce::String& name)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->shepardScene = zunor::sanitiseShepardScene (scene);
    anchor->shepardScene.sceneMorph = {};
    anchor->isShepard = true;
    anchor->name = name;
    return anchor;
}

// Varies two plain numbers and leaves the timbre alone, so two such scenes morph by value and have
// no crossfading layer.
zunor::ShepardScene toneScene (float range, float master)
{
    zunor::ShepardScene scene;
    scene.tones[0].range = range;
    scene.master = master;
    return scene;
}

// Supplies two stored scenes over one source and a runner with blocks of 480 samples, 10 ms at 48
// kHz. Scene B differs from A in its master, -1 against -7, and in a third layer that A has off.
// The members initialise in the order they are declared, and b reads a's prepared layers, so
// source, a and b must stay in this order.
class SceneMorphTest : public PlaybackFixture
{
protected:
    // Authored settings and a playing live render of scene A, morphing to B.
    void playZunorMorph (const zunor::SceneMorphSettings& controls)
    {
        // A table with the pair must have been stored before this, or setSceneMorph refuses and
        // the assertion ends the helper. The authored sound is A's, so with the morph off the
        // processor plays and reports scene A.
        Playback::setAuthored (processor, a->recipe.settings, {});
        ASSERT_TRUE (processor.setSceneMorph (false, controls).wasOk());
        auto render = makeLiveRender (*source, a->recipe.settings);
        keep.push_back (render);
        Playback::publishRender (processor, render);
        processor.playFrom (0.0f);
    }

    const std::shared_ptr<const zunor::SourceAudio> source = makeSource();
    const std::shared_ptr<const zunor::SceneAnchor> a = zunorScene (source, sceneSound (-7.0f, false), "A");
    // Lends A's prepared layers, so that the granular layer both scenes have is seen as shared and
    // does not crossfade.
    const std::shared_ptr<const zunor::SceneAnchor> b = zunorScene (source, sceneSound (-1.0f, true), "B",
                                                                    a->preparedRender->preparedLayers);
    BlockRunner runner { processor, 480 };
};
} // namespace

//==============================================================================
TEST_F (SceneMorphTest, RuntimeHoldsAPairForEveryTwoStoredScenesOfAWorkspace)
{
    // Slots 0 and 2 of the first workspace give four pairs, 0-0, 0-2, 2-0 and 2-2, and the lone
    // slot 3 of the second gives 3-3. The two directions are separate pairs, and a scene also
    // pairs with itself.
    const auto va = shepardScene (toneScene (5.0f, 0.0f), "VA");
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][2] = b;
    table[1][3] = va;

    const auto runtime = Access::build (table);
    EXPECT_EQ (runtime->scenes, table);

    for (int w = 0; w < 2; ++w)
        for (int from = 0; from < 4; ++from)
            for (int to = 0; to < 4; ++to)
            {
                const auto& pair = runtime->pairs[static_cast<std::size_t> (w)][static_cast<std::size_t> (from)][static_cast<std::size_t> (to)];
                // Both ends must be stored in the same workspace; scenes of different workspaces
                // are never paired.
                const auto stored = table[static_cast<std::size_t> (w)][static_cast<std::size_t> (from)] != nullptr
                                 && table[static_cast<std::size_t> (w)][static_cast<std::size_t> (to)] != nullptr;
                EXPECT_EQ (pair != nullptr, stored) << w << " " << from << " " << to;

                if (pair != nullptr)
                {
                    EXPECT_EQ (pair->fromScene, table[static_cast<std::size_t> (w)][static_cast<std::size_t> (from)]);
                    EXPECT_EQ (pair->toScene, table[static_cast<std::size_t> (w)][static_cast<std::size_t> (to)]);
                    EXPECT_NE (pair->morph, nullptr);
                }
            }
}

TEST_F (SceneMorphTest, LayersThatChangeSourceOrVoiceCrossfadeInTheirOwnWindows)
{
    // B shares A's prepared material; its first synth layer plays another waveform.
    const auto changed = zunorScene (source, sceneSound (-7.0f, true, 0), "B", a->preparedRender->preparedLayers);
    // A copy of A that lacks only its render, so whatever differs in its pair comes from the
    // missing render and not from the settings.
    auto unrendered = std::make_shared<zunor::SceneAnchor> (*a);
    unrendered->preparedRender = nullptr;

    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = changed;
    table[0][2] = unrendered;
    const auto runtime = Access::build (table);

    // A scene paired with itself has nothing to crossfade: no layer differs and no window is
    // handed out.
    const auto& same = *runtime->pairs[0][0][0];
    EXPECT_EQ (same.layerDiffers, (std::array<bool, 8> {}));
    EXPECT_EQ (same.morph->layerWindowCount(), 0u);

    // Layer 0 changes waveform, layer 2 is switched on; the granular layer reads the same material.
    const auto& ab = *runtime->pairs[0][0][1];
    EXPECT_EQ (ab.layerDiffers, (std::array<bool, 8> { true, false, true, false, false, false, false, false }));
    // Windows are numbered in layer order among the layers that differ: layer 0 takes the first,
    // and layer 2 the second, because layer 1 needs none.
    EXPECT_EQ (ab.morph->layerWindowOrder()[0], 0);
    EXPECT_EQ (ab.morph->layerWindowOrder()[2], 1);
    EXPECT_EQ (ab.morph->layerWindowCount(), 2u);
    // Two windows share the travel one after the other, so the first covers 0 to 0.5 and is half
    // done at 0.25, while the second has yet to begin at 0.5.
    EXPECT_FLOAT_EQ (ab.morph->layerWeight (0, 0.25f), 0.5f);
    EXPECT_FLOAT_EQ (ab.morph->layerWeight (1, 0.5f), 0.0f);

    // Without a stored render nothing can be shown to be shared.
    EXPECT_EQ (runtime->pairs[0][0][2]->layerDiffers, (std::array<bool, 8> { true, true, true, true, true, true, true, true }));

    // Vedazar: the tone waveform or the source object decides.
    auto otherTimbre = toneScene (5.0f, 0.0f);
    otherTimbre.tones[0].timbre = 3;
    zunor::SceneTable shepardTable {};
    shepardTable[1][0] = shepardScene (toneScene (5.0f, 0.0f), "VA");
    shepardTable[1][1] = shepardScene (toneScene (7.0f, -6.0f), "VB");
    shepardTable[1][2] = shepardScene (otherTimbre, "VC");
    const auto shepardRuntime = Access::build (shepardTable);
    // Range and master differ between these two scenes, yet both are plain values that can be
    // interpolated, so no layer needs a crossfade.
    EXPECT_EQ (shepardRuntime->pairs[1][0][1]->layerDiffers, (std::array<bool, 8> {}));
    EXPECT_TRUE (shepardRuntime->pairs[1][0][2]->layerDiffers[0]);
    EXPECT_FALSE (shepardRuntime->pairs[1][0][2]->layerDiffers[1]);
}

TEST_F (SceneMorphTest, APairOverTheCurveBudgetIsLeftOutAndTheRuntimeIsStillBuilt)
{
    // Two curves whose points never meet: 1200 distinct positions together.
    auto first = a->recipe.settings;
    auto second = a->recipe.settings;
    first.curve.clear();
    second.curve.clear();

    // Both curves keep the ends 0 and 1, but the inner points lie on different grids: for i = 1
    // the first is at 1/599, about 0.00167, and the second at 0.5/598, about 0.00084. A pair has
    // to hold the positions of both curves, which is what takes it over the budget.
    for (int i = 0; i < 600; ++i)
    {
        first.curve.push_back ({ static_cast<float> (i) / 599.0f, 0.5f, 0, 0.0f });
        second.curve.push_back ({ i == 0 ? 0.0f : (i == 599 ? 1.0f : (static_cast<float> (i) - 0.5f) / 598.0f), 0.25f, 0, 0.0f });
    }

    zunor::SceneTable table {};
    table[0][0] = zunorScene (source, first, "A", a->preparedRender->preparedLayers);
    table[0][1] = zunorScene (source, second, "B", a->preparedRender->preparedLayers);
    const auto runtime = Access::build (table);

    // Both directions need the same merged positions and are left out, while a scene with itself
    // needs just its own 600 and still gets a pair.
    EXPECT_EQ (runtime->pairs[0][0][1], nullptr);
    EXPECT_EQ (runtime->pairs[0][1][0], nullptr);
    EXPECT_NE (runtime->pairs[0][0][0], nullptr);
    EXPECT_NE (runtime->pairs[0][1][1], nullptr);

    Access::store (processor, table);
    // A missing pair is reported with the same message whether a scene is absent or the curves are
    // too long. The pair 1-1 from the same table still works.
    EXPECT_EQ (processor.setSceneMorph (false, morphing (0, 1, 0.5f)).getErrorMessage(),
               "Store both scenes within the morph curve budget first.");
    EXPECT_TRUE (processor.setSceneMorph (false, morphing (1, 1, 0.5f)).wasOk());
}

//==============================================================================
TEST_F (SceneMorphTest, ControlsOutOfRangeAreRefusedAndChangeNothing)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    // Taken after the table is stored, so that the comparison at the end covers the refused calls
    // alone.
    const auto before = Playback::buildCurrentSettings (processor).sceneMorph;
    const auto undoLabel = processor.getUndoLabel();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // Covers a slew too short or above 1000 ms, a position outside 0 to 1, a slot outside 0 to 3,
    // and values that are not a number. The last entry is switched off and still refused, so
    // disabled controls are checked for range too.
    const zunor::SceneMorphSettings refused[] {
        morphing (0, 1, 0.5f, 10.0f), morphing (0, 1, 0.5f, 1001.0f), morphing (0, 1, 1.5f), morphing (0, 1, nan),
        morphing (0, 1, -0.1f), morphing (4, 1, 0.5f), morphing (0, -1, 0.5f), morphing (0, 1, 0.5f, nan),
        { false, 0, 1, nan, 80.0f },
    };

    for (const auto& controls : refused)
    {
        // The second workspace has no stored scene here, yet the range message appears, which
        // shows that the controls are checked before a pair is looked up.
        for (const auto workspace : { false, true })
            EXPECT_EQ (processor.setSceneMorph (workspace, controls).getErrorMessage(), "Invalid scene morph controls.")
                << controls.from << " " << controls.to << " " << controls.position << " " << controls.slewMs;
    }

    const auto after = Playback::buildCurrentSettings (processor).sceneMorph;
    EXPECT_EQ (after.enabled, before.enabled);
    EXPECT_EQ (after.position, before.position);
    // An unchanged label shows that a refused call leaves no step in the undo history.
    EXPECT_EQ (processor.getUndoLabel(), undoLabel);
    EXPECT_FALSE (processor.getShepardScene()->sceneMorph.enabled);
}

TEST_F (SceneMorphTest, EnablingAZunorMorphIsAnUndoStepAndRendersThePair)
{
    // The controls are in range, but nothing is stored yet, so the pair is what is missing.
    EXPECT_EQ (processor.setSceneMorph (false, morphing (0, 1, 0.5f)).getErrorMessage(),
               "Store both scenes within the morph curve budget first.");

    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);

    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 0.25f, 300.0f)).wasOk());
    const auto controls = Playback::buildCurrentSettings (processor).sceneMorph;
    EXPECT_TRUE (controls.enabled);
    EXPECT_EQ (controls.to, 1);
    EXPECT_FLOAT_EQ (controls.position, 0.25f);
    EXPECT_FLOAT_EQ (controls.slewMs, 300.0f);
    EXPECT_EQ (processor.getUndoLabel(), "Scene morph");
    // Compares addresses: the waiting render must hold the very pair of the published runtime, not
    // an equal one built separately.
    EXPECT_EQ (Access::pendingPair (processor), Access::current (processor)->pairs[0][0][1].get());

    // Disabled controls need no pair; the render that follows is a plain one.
    ASSERT_TRUE (processor.setSceneMorph (false, { false, 2, 3, 0.0f, 80.0f }).wasOk());
    EXPECT_EQ (Access::pendingPair (processor), nullptr);
}

TEST_F (SceneMorphTest, AVedazarMorphIsCommittedToTheSceneWithAHistoryStep)
{
    zunor::SceneTable table {};
    table[1][0] = shepardScene (toneScene (5.0f, 0.0f), "VA");
    table[1][1] = shepardScene (toneScene (7.0f, -6.0f), "VB");
    Access::store (processor, table);
    // Makes sure that the undo step found below comes from the morph and not from storing the
    // table.
    ASSERT_FALSE (processor.canUndoShepard());

    ASSERT_TRUE (processor.setSceneMorph (true, morphing (0, 1, 0.5f)).wasOk());
    const auto controls = processor.getShepardScene()->sceneMorph;
    EXPECT_TRUE (controls.enabled);
    EXPECT_EQ (controls.to, 1);
    EXPECT_TRUE (processor.canUndoShepard());

    zunor::ShepardToneArray tones {};
    // For this workspace the tones are handed back through the second argument, beside the
    // settings.
    const auto morphed = processor.getMorphedSettings (true, &tones);
    // Half-way between 0 and -6 dB is -3, and half-way between ranges 5 and 7 is 6. No block has
    // run, so the target position counts, not a smoothed one.
    EXPECT_FLOAT_EQ (morphed.master, -3.0f);
    EXPECT_FLOAT_EQ (tones[0].range, 6.0f);
    EXPECT_TRUE (morphed.sceneMorph.enabled);
    EXPECT_FLOAT_EQ (morphed.sceneMorph.position, 0.5f);

    EXPECT_EQ (processor.setSceneMorph (true, morphing (0, 2, 0.5f)).getErrorMessage(),
               "Store both scenes within the morph curve budget first.");
}

TEST_F (SceneMorphTest, MorphedSettingsFollowTheTargetPositionAndSoundEitherScenesLayers)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    Playback::setAuthored (processor, a->recipe.settings, {});

    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 0.5f)).wasOk());
    auto morphed = processor.getMorphedSettings (false);
    // From -7 to -1 at 0.5 gives -7 + 0.5 * 6 = -4. The third layer already counts as on, because
    // a layer sounding at either end must be shown between the ends.
    EXPECT_FLOAT_EQ (morphed.master, -4.0f);
    EXPECT_TRUE (morphed.layers[2].enabled); // only B has it
    EXPECT_FLOAT_EQ (morphed.sceneMorph.position, 0.5f);

    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 0.0f)).wasOk());
    morphed = processor.getMorphedSettings (false);
    EXPECT_FLOAT_EQ (morphed.master, -7.0f);
    EXPECT_FALSE (morphed.layers[2].enabled);

    // The position is 1, which would give B's master of -1 if the controls were on; the authored
    // -7 comes back instead.
    ASSERT_TRUE (processor.setSceneMorph (false, { false, 0, 1, 1.0f, 80.0f }).wasOk());
    EXPECT_FLOAT_EQ (processor.getMorphedSettings (false).master, -7.0f); // no morph: the sound itself
}

TEST_F (SceneMorphTest, MorphingASceneIntoItselfLeavesTheSoundUnchanged)
{
    zunor::SceneTable table {};
    table[0][0] = b;
    Access::store (processor, table);
    // A position away from both ends makes the interpolation really run. The authored sound is not
    // set to B in this test, so a match can only come from the pair.
    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 0, 0.37f)).wasOk());

    const auto morphed = processor.getMorphedSettings (false);
    const auto& stored = b->recipe.settings;

    for (const auto& entry : zunor::automationCatalog())
    {
        // The morph's own controls are skipped: they were cleared in the stored scene, while the
        // result reports those now in force.
        if (entry.workspace != zunor::zunorWorkspace || entry.id.contains ("sceneMorph."))
            continue;

        const auto expected = zunor::readAutomationValue (entry, stored);
        // The tolerance grows with the value, since float interpolation rounds in proportion:
        // 1.0e-5 for values up to 1, but 0.1 for a value of 10000.
        EXPECT_NEAR (zunor::readAutomationValue (entry, morphed), expected, 1.0e-5f * std::max (1.0f, std::abs (expected)))
            << entry.id;
    }

    ASSERT_EQ (morphed.curve.size(), stored.curve.size());

    for (std::size_t i = 0; i < stored.curve.size(); ++i)
    {
        // Curve points are compared exactly. Merging a curve with itself must not add a point or
        // shift one.
        EXPECT_EQ (morphed.curve[i].x, stored.curve[i].x);
        EXPECT_EQ (morphed.curve[i].y, stored.curve[i].y);
        EXPECT_EQ (morphed.curve[i].shape, stored.curve[i].shape);
    }
}

TEST_F (SceneMorphTest, PairDescriptionsNameEachScenesSource)
{
    auto other = *source;
    other.sourceName = "Other texture";
    const auto otherSource = zunor::makeSharedSourceAudio (std::move (other));
    // No material is lent here, because this scene reads another source than A.
    const auto otherScene = zunorScene (otherSource, sceneSound (-7.0f, true), "C");

    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    table[0][2] = otherScene;
    Access::store (processor, table);

    const auto name = source->sourceName;
    // One name is enough when both scenes agree; otherwise the two are joined, in the direction of
    // the morph.
    EXPECT_EQ (processor.describeScenePair (1, false, morphing (0, 1, 0.5f)), name);
    EXPECT_EQ (processor.describeScenePair (1, false, morphing (0, 2, 0.5f)), "Scene sources / " + name + " to Other texture");
    EXPECT_EQ (processor.describeScenePair (0, false, morphing (0, 2, 0.5f)), "Dual oscillator synth");
    // Layer 2 is off in A and on in B. A layer that is off in a scene reads as silent at that end.
    EXPECT_EQ (processor.describeScenePair (2, false, morphing (0, 1, 0.5f)), "Scene sources / Silent to Dual oscillator synth");
    // An empty slot and a layer index of 8, one past the last of the eight layers, both give this
    // fixed text.
    EXPECT_EQ (processor.describeScenePair (1, false, morphing (0, 3, 0.5f)), "Scene pair unavailable / retained take");
    EXPECT_EQ (processor.describeScenePair (8, false, morphing (0, 1, 0.5f)), "Scene pair unavailable / retained take");

    // With the morph off: the current layer's source, the processor's first designed texture.
    EXPECT_EQ (processor.describeScenePair (1, false, { false, 0, 1, 0.5f, 80.0f }), name);

    // A copy, so that changing its engine and source leaves the fixture's scene A as it is.
    auto sub = std::make_shared<zunor::SceneAnchor> (*a);
    sub->recipe.settings.layers[1].engine = subEngine;
    // The engine is looked at before the source: a sub layer has a name even though the recipe
    // still holds audio. Once the engine reads a source and the audio is gone, the layer is
    // reported as unavailable.
    EXPECT_EQ (ZunorAudioProcessor::describeAnchorLayerSource (*sub, 1), "Sub oscillator");
    sub->recipe.mainSource.audio = nullptr;
    sub->recipe.settings.layers[1].engine = granularEngine;
    EXPECT_EQ (ZunorAudioProcessor::describeAnchorLayerSource (*sub, 1), "Unavailable source");

    zunor::ShepardScene toned;
    toned.tones[0].timbre = 8;
    toned.layers[1].enabled = true;
    toned.modes[1] = zunor::ShepardSourceMode::Granular;
    const auto vedazar = shepardScene (toned, "V");
    EXPECT_EQ (ZunorAudioProcessor::describeAnchorLayerSource (*vedazar, 0), "Bells / inharmonic");
    // Layer 2 was left untouched, and it is off in a default scene.
    EXPECT_EQ (ZunorAudioProcessor::describeAnchorLayerSource (*vedazar, 2), "Silent");
}

TEST_F (SceneMorphTest, WithTheMorphOffALayerReadsAsItsSourcesListDescribesIt)
{
    const auto named = [] (const char* name)
    {
        zunor::SourceAudio audio;
        audio.sourceName = name;
        zunor::SourceSlot slot;
        slot.audio = zunor::makeSharedSourceAudio (std::move (audio));
        return slot;
    };

    // The slots and the position are within range, but with the morph off they must not influence
    // the text.
    const zunor::SceneMorphSettings off { false, 0, 1, 0.5f, 80.0f };

    struct ZunorCase
    {
        const char* what;
        std::int32_t engine;
        bool enabled, ownSource, mainSource;
        juce::String description;
    };

    // A layer's own source goes before the main one, and the internal engines ignore both. Unlike
    // a stored scene's layer, a disabled layer keeps its source's name here and does not read as
    // silent.
    for (const auto& c : { ZunorCase { "spectral on the main source", 0, true, false, true, "Main texture" },
                           ZunorCase { "granular with its own source", 1, true, true, true, "Own take" },
                           ZunorCase { "air on the main source", 2, true, false, true, "Main texture" },
                           ZunorCase { "sub beside a source", 3, true, true, true, "Internal sub oscillator" },
                           ZunorCase { "sampler with its own source", 4, true, true, false, "Own take" },
                           ZunorCase { "synth", 5, true, false, true, "Saw VCO / 5 voices" },
                           ZunorCase { "disabled sub", 3, false, false, true, "Internal sub oscillator" },
                           ZunorCase { "disabled granular", 1, false, false, true, "Main texture" },
                           ZunorCase { "no source", 4, true, false, false, "No source" } })
    {
        auto settings = sceneSound (-7.0f, false);
        auto& layer = settings.layers[3];
        layer.engine = c.engine;
        layer.enabled = c.enabled;
        // With blend at 0 and five voices the text names the first oscillator and the voice count,
        // as the synth case expects. The other engines take no notice of these fields.
        layer.synth.waveA = 2;
        layer.synth.blend = 0.0f;
        layer.synth.voices = 5;
        Playback::setAuthored (processor, settings, {});

        zunor::LayerSourceSlots own;
        if (c.ownSource)
            own[3] = named ("Own take");
        // Both slots are written for each case, including empty ones, so no source is carried over
        // from the case before.
        Access::setSources (processor, c.mainSource ? named ("Main texture") : zunor::SourceSlot {}, std::move (own));

        EXPECT_EQ (processor.describeScenePair (3, false, off), c.description) << c.what;
        // The fixed text and the agreement of the two methods are checked separately, so a change
        // made to both at once still shows.
        EXPECT_EQ (processor.describeScenePair (3, false, off), processor.getLayerSourceDescription (3)) << c.what;
    }

    EXPECT_EQ (processor.describeScenePair (8, false, off), processor.getLayerSourceDescription (8));

    struct VedazarCase
    {
        const char* what;
        zunor::ShepardSourceMode mode;
        bool enabled, withSource;
        juce::String description;
    };

    for (const auto& c : { VedazarCase { "tone", zunor::ShepardSourceMode::Tone, true, false, "Vowel choir" },
                           VedazarCase { "disabled tone", zunor::ShepardSourceMode::Tone, false, false, "Vowel choir" },
                           VedazarCase { "granular source", zunor::ShepardSourceMode::Granular, true, true, "Cello bow" },
                           VedazarCase { "disabled spectral source", zunor::ShepardSourceMode::Spectral, false, true, "Cello bow" },
                           VedazarCase { "no source", zunor::ShepardSourceMode::Granular, true, false, "Choose a source" } })
    {
        // Starts from the scene the previous case committed, which is why mode, timbre, switch and
        // source are all set anew below.
        auto scene = processor.snapshotShepardScene();
        scene.modes[3] = c.mode;
        scene.tones[3].timbre = 4;
        scene.layers[3].enabled = c.enabled;
        auto cello = std::make_shared<zunor::SourceAudio>();
        cello->sourceName = "Cello bow";
        scene.sources[3] = c.withSource ? cello : nullptr;
        processor.commitShepardScene (std::move (scene));

        EXPECT_EQ (processor.describeScenePair (3, true, off), c.description) << c.what;
        EXPECT_EQ (processor.describeScenePair (3, true, off), processor.shepardLayerSourceName (3)) << c.what;
    }

    EXPECT_EQ (processor.describeScenePair (8, true, off), processor.shepardLayerSourceName (8));
}

//==============================================================================
TEST_F (SceneMorphTest, ATwentyMillisecondSlewMovesHalfWayInA480SampleBlock)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    playZunorMorph (morphing (0, 1, 0.0f, 20.0f));
    // Gives the audio thread two blocks to take up the render and the pair before the position is
    // moved.
    runner.blocks (2);
    ASSERT_NE (Access::pairInUse (processor, 0), nullptr);
    ASSERT_TRUE (Playback::isPlaying (processor));
    EXPECT_EQ (Access::smoothed (processor, 0), 0.0f);

    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 1.0f, 20.0f)).wasOk());
    // At 20 ms the full way takes 960 samples, so one block of 480 covers 480/960 = 0.5.
    runner.block();
    EXPECT_FLOAT_EQ (Access::smoothed (processor, 0), 0.5f);
    // The voices' position moves by at most 1/960 per sample (summed in float).
    EXPECT_LE (Access::live (processor, 0), 0.5f + 1.0e-5f);
    EXPECT_NEAR (Access::live (processor, 0), 0.5f, 1.0e-4f);

    runner.block();
    EXPECT_FLOAT_EQ (Access::smoothed (processor, 0), 1.0f);
    // Smoothing has arrived after two blocks. One more gives the voices' own position, which adds
    // up small float steps, time to land on 1.
    runner.block();
    EXPECT_FLOAT_EQ (Access::live (processor, 0), 1.0f);
}

TEST_F (SceneMorphTest, AMorphGlidingLayerStartsIsNotTakenForAnEdit)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    playZunorMorph (morphing (0, 1, 0.0f, 20.0f));
    runner.blocks (2);
    ASSERT_TRUE (Playback::isPlaying (processor));
    const auto* pair = Access::pairInUse (processor, 0);
    ASSERT_NE (pair, nullptr);

    auto settings = a->recipe.settings;

    // The morph moves the start a little every block: never an edit.
    for (int block = 1; block <= 4; ++block)
    {
        // The start goes from 0.01 to 0.04 s over four blocks. If this counted as an edit, the
        // output would be joined anew in each block of a glide.
        settings.layers[0].startSeconds = 0.01f * static_cast<float> (block);
        EXPECT_FALSE (Access::detectsEdit (processor, settings, pair)) << "block " << block;
    }

    // Without a morph the same change is the user's edit.
    settings.layers[0].startSeconds = 0.2f;
    // The same field changes from 0.04 to 0.2 with no pair given, and now it has to be reported.
    EXPECT_TRUE (Access::detectsEdit (processor, settings, nullptr));
}

TEST_F (SceneMorphTest, ARunningMorphKeepsItsPairWhenItsSceneIsCleared)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    playZunorMorph (morphing (0, 1, 0.5f));
    runner.blocks (2);

    const auto* pair = Access::pairInUse (processor, 0);
    const auto* owner = Access::pairRuntimeWord (processor, 0);
    ASSERT_NE (pair, nullptr);
    // At this point the running pair still belongs to the published runtime; the store below is
    // what separates them.
    ASSERT_EQ (owner, Access::current (processor).get());

    table[0][1] = nullptr;
    Access::store (processor, table);
    runner.blocks (2);
    // The new runtime has no pair from 0 to 1, so the audio thread stays with the old pair and its
    // word goes on naming the old runtime. That word keeps the runtime on the retired list instead
    // of being freed.
    EXPECT_EQ (Access::pairInUse (processor, 0), pair);
    EXPECT_EQ (Access::pairRuntimeWord (processor, 0), owner);
    EXPECT_TRUE (Access::heldRuntimesAlive (processor));
    EXPECT_EQ (Access::retiredCount (processor), 1u);

    // A running morph goes on, but a new request is judged by the current table, where slot 1 is
    // empty.
    EXPECT_EQ (processor.setSceneMorph (false, morphing (0, 1, 0.5f)).getErrorMessage(),
               "Store both scenes within the morph curve budget first.");

    // Once the morph stops, the next publication lets the old runtime go.
    ASSERT_TRUE (processor.setSceneMorph (false, { false, 0, 1, 0.5f, 80.0f }).wasOk());
    // The audio thread has to run a block to see that the morph is off and to clear its words.
    runner.block();
    EXPECT_EQ (Access::pairInUse (processor, 0), nullptr);
    // Retired runtimes are let go when another is published, so the same table is stored once
    // more. The count of 0 also covers the runtime that this very call replaces.
    Access::store (processor, table);
    EXPECT_EQ (Access::retiredCount (processor), 0u);
}

TEST_F (SceneMorphTest, ANewRuntimeSwitchesTheMorphToItsPairAtTheTargetPosition)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    // A slew of a full second leaves the position far from its target when the pair is exchanged,
    // so a jump can be told from normal gliding.
    playZunorMorph (morphing (0, 1, 0.0f, 1000.0f));
    runner.blocks (2);

    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 1.0f, 1000.0f)).wasOk());
    // Three blocks are 1440 samples, about 0.03 of the way at 1000 ms, well inside the bounds
    // below.
    runner.blocks (3);
    const auto slewed = Access::smoothed (processor, 0);
    EXPECT_GT (slewed, 0.0f);
    EXPECT_LT (slewed, 0.1f);
    EXPECT_EQ (Access::bank (processor, 0).layerEnd (0), 0);

    // Storing another slot makes every pair a new object.
    const auto* before = Access::pairInUse (processor, 0);
    table[0][2] = a;
    // The new runtime is built while the old one is still held, so its pairs cannot reuse the old
    // addresses and the comparison below is sound.
    Access::store (processor, table);
    runner.block();

    EXPECT_NE (Access::pairInUse (processor, 0), before);
    EXPECT_EQ (Access::pairInUse (processor, 0), Access::current (processor)->pairs[0][0][1].get());
    // The target is taken at once, not approached from about 0.03: a new pair starts where the
    // user's position stands.
    EXPECT_EQ (Access::smoothed (processor, 0), 1.0f);

    // Both banks restarted their voices at the to end; in the playing one the
    // layers that do not crossfade went back to the from end, which sounds the same.
    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        EXPECT_EQ (Access::bank (processor, 1).layerEnd (layer), 1) << layer;

    // Layer 2 is off in A and on in B, so it crossfades and stays at the to end. Layer 0 is the
    // same in both scenes and returns to end 0.
    EXPECT_EQ (Access::bank (processor, 0).layerEnd (2), 1);
    EXPECT_EQ (Access::bank (processor, 0).layerEnd (0), 0);
}

TEST_F (SceneMorphTest, AMorphingLiveRenderKeepsSounding)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    Access::store (processor, table);
    playZunorMorph (morphing (0, 1, 0.0f, 20.0f));
    runner.blocks (4);
    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 1.0f, 500.0f)).wasOk());
    // Drops what was played before the move, so the peak is measured on the moving morph alone.
    runner.clearHistory();
    // 60 blocks of 480 samples last 0.6 s, so the 500 ms glide is heard in full along with a short
    // stretch at its end.
    runner.blocks (60);

    ASSERT_TRUE (Playback::isPlaying (processor));
    auto peak = 0.0f;
    auto finite = true;

    for (const auto sample : runner.left)
    {
        peak = std::max (peak, std::abs (sample));
        // Needed beside the peak: std::max (peak, NaN) returns peak, so a sample that is not a
        // number would leave no trace there.
        finite = finite && std::isfinite (sample);
    }

    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.001f);
    EXPECT_LE (peak, 1.0f);
}

//==============================================================================
TEST_F (SceneMorphTest, TheAudioThreadsMorphStepsNeitherAllocateNorLock)
{
    zunor::SceneTable table {};
    table[0][0] = a;
    table[0][1] = b;
    table[1][0] = shepardScene (toneScene (5.0f, 0.0f), "VA");
    auto otherTimbre = toneScene (7.0f, -6.0f);
    // A different timbre makes this pair crossfade, so the second workspace also runs the path
    // with two voices.
    otherTimbre.tones[0].timbre = 4;
    table[1][1] = shepardScene (otherTimbre, "VB");
    Access::store (processor, table);
    ASSERT_TRUE (processor.setSceneMorph (true, morphing (0, 1, 0.5f, 20.0f)).wasOk());
    playZunorMorph (morphing (0, 1, 0.0f, 20.0f));

    // Created once, outside the counted region, so that their own memory does not show in the
    // counts.
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;

    const auto block = [&] (const char* what, std::initializer_list<juce::MidiMessage> events = {})
    {
        midi.clear();

        // Events go into the buffer before counting starts, because adding them may allocate.
        for (const auto& event : events)
            midi.addEvent (event, 10);

        std::size_t allocations = 0;
        std::size_t frees = 0;
        std::size_t locks = 0;

        {
            // The counters live in a scope of their own and their values are copied out, so the
            // checks below, which may allocate themselves, are not counted.
            zunor::test::LockCounter lockCounter;
            zunor::test::AllocationCounter allocationCounter;
            processor.processBlock (buffer, midi);
            allocations = allocationCounter.allocations();
            frees = allocationCounter.frees();
            locks = lockCounter.locks();
        }

        EXPECT_EQ (allocations, 0u) << what;
        EXPECT_EQ (frees, 0u) << what;
        EXPECT_EQ (locks, 0u) << what;
    };

    block ("morph start");
    block ("morph start");
    ASSERT_NE (Access::pairInUse (processor, 0), nullptr);
    // The second workspace has taken up its pair although its playback has not been started.
    ASSERT_NE (Access::pairInUse (processor, 1), nullptr);

    ASSERT_TRUE (processor.setSceneMorph (false, morphing (0, 1, 1.0f, 20.0f)).wasOk());
    block ("zunor morph moving");
    // Two blocks of 480 samples cover the whole 20 ms glide, including its arrival at the target.
    block ("zunor morph moving");
    // A pitch wheel and a controller message during a morph make the block handle expression while
    // the settings come from the pair.
    block ("expression refresh", { juce::MidiMessage::pitchWheel (1, 12000), juce::MidiMessage::controllerEvent (1, 1, 90) });

    // Filling an unrelated slot replaces every pair object, so the next block has to exchange its
    // pair, the step most likely to free or allocate.
    table[0][2] = a;
    Access::store (processor, table);
    block ("new pair");

    processor.setTriggerMode (2);
    block ("Vedazar mode");
    processor.startShepardPlayback();
    block ("live Vedazar morph");
    ASSERT_TRUE (processor.isShepardPlaying());
    ASSERT_TRUE (processor.setSceneMorph (true, morphing (0, 1, 0.9f, 20.0f)).wasOk());
    block ("Vedazar morph moving");
    block ("Vedazar morph moving");

    table[1][2] = table[1][0];
    Access::store (processor, table);
    block ("new Vedazar pair");
}

TEST_F (SceneMorphTest, PublishingWhileTheAudioThreadMorphsFreesNothingInUse)
{
    // Another first waveform than A's, so the morph from A to C crossfades layer 0 as well as
    // switching the third layer on.
    const auto c = zunorScene (source, sceneSound (-3.0f, true, 4), "C", a->preparedRender->preparedLayers);
    zunor::SceneTable full {};
    full[0][0] = a;
    full[0][1] = b;
    full[0][2] = c;
    full[1][0] = shepardScene (toneScene (5.0f, 0.0f), "VA");
    full[1][1] = shepardScene (toneScene (7.0f, -6.0f), "VB");
    Access::store (processor, full);
    ASSERT_TRUE (processor.setSceneMorph (true, morphing (0, 1, 0.5f, 20.0f)).wasOk());
    playZunorMorph (morphing (0, 1, 0.5f, 20.0f));

    std::atomic<bool> stop { false };
    std::atomic<int> blocksPlayed { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            // Small blocks of 64 samples make the audio thread pass the hand-off points often
            // while the main thread keeps publishing.
            processor.processBlock (buffer, midi);
            blocksPlayed.fetch_add (1);
        }
    });

    for (int round = 0; round < 48; ++round)
    {
        auto table = full;

        // Drop a slot of the running pairs, or another one, or none.
        if (round % 3 == 1)
            table[0][1] = nullptr;
        else if (round % 3 == 2)
            table[0][2] = nullptr;

        // Threes and fours together give twelve different rounds before the pattern of dropped
        // slots repeats, so the two workspaces lose their scenes both together and apart.
        if (round % 4 == 3)
            table[1][1] = nullptr;

        Access::store (processor, table);
        EXPECT_TRUE (Access::heldRuntimesAlive (processor)) << round;

        // The result is ignored on purpose, as some requests name a slot just dropped: round 8
        // asks for slot 2 and round 16 for slot 1, both empty then. Round 24 has the full table
        // and moves to C at position 1.
        if (round % 8 == 0)
            processor.setSceneMorph (false, morphing (0, round % 16 == 0 ? 1 : 2, 0.25f * static_cast<float> (round % 5), 20.0f));

        // Let the audio thread take up each runtime before the next one.
        const auto seen = blocksPlayed.load();

        // Two blocks are needed, not one: the first to be counted may have begun before the new
        // runtime was stored, but the second began after it.
        while (blocksPlayed.load() < seen + 2)
            std::this_thread::yield();
    }

    stop.store (true);
    // Once the thread has ended, the words no longer change and the last check sees their final
    // state.
    audio.join();
    EXPECT_TRUE (Access::heldRuntimesAlive (processor));
}

//==============================================================================
namespace
{
// A synth layer playing a sine at one end and a saw at the other.
struct MorphEndsFixture : ::testing::Test
{
    MorphEndsFixture()
    {
        fromSide.duration = 2.0;
        auto& layer = fromSide.layers[0];
        layer.enabled = true;
        layer.engine = synthEngine;
        layer.synth.waveA = 0;
        layer.synth.voices = 1;
        // Copied after the layer is set up, so the two sides differ in the waveform and in nothing
        // else.
        toSide = fromSide;
        toSide.layers[0].synth.waveA = 2;

        bank.prepare (48000.0);
        bank.resetFromScenes (fromSide, toSide, 0.0f);
        fromVoice.prepare (48000.0);
        toVoice.prepare (48000.0);
        // Started with the layer's own seed, as the bank's voice is, so that the two can match
        // sample by sample. toVoice is only prepared: a test resets it at the moment the bank
        // starts the to end.
        fromVoice.reset (fromSide.layers[0], zunor::layerSeed (fromSide, 0));
    }

    // Renders n frames at the weight and checks them against the blend of the references.
    void expectFrames (int n, float weight, float fromShare, float toShare)
    {
        // The frame counter is a member and runs on from one call to the next, so time stays
        // continuous when a test changes the weight.
        for (int i = 0; i < n; ++i, ++frame)
        {
            const auto t = static_cast<double> (frame) / 48000.0;
            std::array<float, 2> out {}, expectedFrom {}, expectedTo {};
            zunor::renderMorphedSource (out, bank, ends, 0, weight, t, 0.0f);

            // A reference advances only while its share is not zero. This mirrors a voice that is
            // not running at that end, and an extra step would put the phase out.
            if (fromShare != 0.0f)
                fromVoice.renderBlock (expectedFrom, nullptr, fromSide, 0, t, 0.0f);

            if (toShare != 0.0f)
                toVoice.renderBlock (expectedTo, nullptr, toSide, 0, t, 0.0f);

            ASSERT_NEAR (out[0], fromShare * expectedFrom[0] + toShare * expectedTo[0], 1.0e-6f) << "frame " << frame;
        }
    }

    zunor::RenderSettings fromSide;
    zunor::RenderSettings toSide;
    zunor::LayerVoiceBank bank;
    zunor::LiveLayerVoice fromVoice;
    zunor::LiveLayerVoice toVoice;
    // Points at the two settings members, so a test can change a side later and the next render
    // sees it. The order { from, to } matches the end numbers 0 and 1.
    zunor::SceneMorphEnds ends { { &fromSide, &toSide }, { nullptr, nullptr } };
    int frame = 0;
};
} // namespace

TEST_F (MorphEndsFixture, TheSpareVoiceBlendsTheOtherEndAndCarriesOnWhenItIsReached)
{
    expectFrames (200, 0.0f, 1.0f, 0.0f);
    // At weight 0 one voice is enough, and the spare stays free for another layer.
    EXPECT_EQ (bank.spareLayer(), zunor::LayerVoiceBank::noLayer);

    // Between the ends the spare starts the to end afresh.
    toVoice.reset (toSide.layers[0], zunor::layerSeed (toSide, 0));
    expectFrames (200, 0.25f, 0.75f, 0.25f);
    EXPECT_EQ (bank.spareLayer(), 0);
    EXPECT_EQ (bank.spareEnd(), 1);
    // One use after 200 frames means that the spare was started once and then ran on, not
    // restarted with each frame.
    EXPECT_EQ (bank.spareUses(), 1);

    // At the to end the spare's voice becomes the layer's own without a restart.
    expectFrames (200, 1.0f, 0.0f, 1.0f);
    // toVoice was not reset before these frames, so the match holds only if the spare's voice
    // continues from its 200th frame. The spare is free again afterwards.
    EXPECT_EQ (bank.spareLayer(), zunor::LayerVoiceBank::noLayer);
    EXPECT_EQ (bank.layerEnd (0), 1);
}

TEST_F (MorphEndsFixture, AJumpFromOneEndToTheOtherRestartsTheLayersVoice)
{
    expectFrames (100, 0.0f, 1.0f, 0.0f);
    // No frame lay between the ends, so there is no spare voice to take over, and the layer's
    // voice has to begin the to end afresh along with this reference.
    toVoice.reset (toSide.layers[0], zunor::layerSeed (toSide, 0));
    expectFrames (100, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ (bank.layerEnd (0), 1);

    // A side whose layer is off is silent.
    toSide.layers[0].enabled = false;
    // Filled with ones, so the zeros below prove that the call writes silence and does not simply
    // leave the output alone.
    std::array<float, 2> out { 1.0f, 1.0f };
    zunor::renderMorphedSource (out, bank, ends, 0, 1.0f, 0.5, 0.0f);
    EXPECT_EQ (out, (std::array<float, 2> {}));
}
