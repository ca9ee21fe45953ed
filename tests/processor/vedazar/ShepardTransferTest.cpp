/*
 * Tests the two-step transfer of a Vedazar scene into the Zunor: prepareShepardTransfer renders a
 * snapshot without touching the processor, and commitShepardTransfer installs it. Both forms are
 * covered, a new take that replaces the sound and an append that fills free layer slots. The tests
 * pin the exact refusal texts, the recipe and audio a snapshot holds, undo, cancellation from
 * another thread, and the way a scene morph selects layers. The render worker is halted in each
 * test first, and recipes are read under the processor's state mutex, so before and after
 * comparisons see the transfer's own effects.
 */
#include "processor/ZunorAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

// The transfer renders for itself; the worker only competes with it.
struct ShepardTransferTestAccess
{
    // Stops the worker first and then clears its generation marker under the state mutex, so the
    // marker is not cleared while the worker is still running.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
    }
};

namespace
{
using Access = ShepardTransferTestAccess;
using Snapshot = ZunorAudioProcessor::ShepardTransferSnapshot;
using Recipe = ZunorAudioProcessor::Recipe;

// The refusal texts are compared as whole strings, so rewording one in the processor means
// changing it here too.
constexpr const char* lengthText = "Choose a finite Zunor length between 1 and 30 seconds.";
constexpr const char* noPairText = "The current morph pair is unavailable. Previous workspaces kept.";
constexpr const char* noLayerText = "Enable at least one Vedazar layer before transferring the scene.";
constexpr const char* noFreeSlotsText = "The Zunor rack has too few free slots. Use New Zunor take or free enough layer slots.";
constexpr const char* sharedEffectsText = "Append cannot preserve two independent shared-effect setups. Use New Zunor take "
                                          "to retain the scene's complete effects and finishing.";
constexpr const char* appendLengthText = "Append uses the current Zunor length. Capture again with that length.";
constexpr const char* startsLateText = "An enabled scene layer starts after this finite take. Increase the length or move "
                                       "that entry.";
constexpr const char* noSourceText = "An enabled scene layer has no prepared source. Previous workspaces kept.";
constexpr const char* cancelledText = "Scene transfer cancelled. Previous workspaces kept.";
constexpr const char* changedText = "The Zunor changed during capture. Capture again; your edits were kept.";
constexpr const char* nothingPreparedText = "No prepared scene is ready.";

// Engine number expected in each slot that receives captured audio.
constexpr std::int32_t samplerEngine = 4;

// A Vedazar scene of four-second cycles with only the given layers on.
zunor::ShepardScene sceneWith (std::initializer_list<std::size_t> layers)
{
    zunor::ShepardScene scene;
    scene.duration = 4.0;

    // Switches the layers off first, so the result does not depend on which ones a default scene
    // has on.
    for (auto& layer : scene.layers)
        layer.enabled = false;

    for (const auto k : layers)
        scene.layers[k].enabled = true;

    return scene;
}

// Collects the indices in ascending order, so a test can compare the whole vector and catch
// missing and extra layers alike.
std::vector<std::size_t> enabledLayers (const zunor::RenderSettings& settings)
{
    std::vector<std::size_t> layers;

    for (std::size_t k = 0; k < settings.layers.size(); ++k)
        if (settings.layers[k].enabled)
            layers.push_back (k);

    return layers;
}

// Checks the complete shape of a refusal: an error text, no state, no first layer, and not flagged
// as cancelled. The last point separates it from a cancellation, which leaves the error empty. The
// context names the case when a looped check fails.
void expectRefused (const Snapshot& snapshot, const juce::String& message, const juce::String& context = {})
{
    EXPECT_EQ (snapshot.error, message) << context;
    EXPECT_EQ (snapshot.state, nullptr) << context;
    EXPECT_FALSE (snapshot.cancelled) << context;
    EXPECT_EQ (snapshot.firstLayer, -1) << context;
}

class ShepardTransferTest : public ::testing::Test
{
protected:
    ShepardTransferTest() { Access::haltWorker (processor); }

    // The recipe is copied out while the lock is held, so the caller gets one consistent state it
    // can keep. Tests that take the mutex themselves close that scope before calling this.
    Recipe recipeNow() const
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.captureRecipe();
    }

    // Edits a copy of the current settings and sets it back whole, so fields the callback leaves
    // alone keep their values.
    void editZunor (const std::function<void (zunor::RenderSettings&)>& edit)
    {
        auto settings = processor.getRenderSettings();
        edit (settings);
        processor.setRenderSettings (settings);
    }

    // A successful preparation, or a failed assertion.
    Snapshot prepared (const zunor::ShepardScene& scene, double seconds, bool newTake, std::atomic<float>* progress = nullptr)
    {
        auto snapshot = processor.prepareShepardTransfer (scene, seconds, newTake, nullptr, progress);
        // EXPECT does not end the test, so callers still assert that the state is not null before
        // they read through it.
        EXPECT_NE (snapshot.state, nullptr) << snapshot.error;
        EXPECT_TRUE (snapshot.error.isEmpty()) << snapshot.error;
        EXPECT_FALSE (snapshot.cancelled);
        return snapshot;
    }

    // Declared before the processor so that JUCE is initialised first and, as members are
    // destroyed in reverse order, shut down last.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

//==============================================================================
TEST_F (ShepardTransferTest, LengthMustBeFiniteFromOneToThirtySeconds)
{
    // Without an enabled layer an accepted length goes on to the next check.
    const auto silent = sceneWith ({});

    struct Case
    {
        double seconds;
        const char* message;
    };

    // 1.0 and 30.0 are themselves accepted and so reach the missing layer check, while 0.99 and
    // 30.01 are refused for their length. NaN needs its own case because it compares false with
    // both bounds, so testing for too small or too large would let it pass.
    for (const auto& c : { Case { 0.99, lengthText }, Case { 30.01, lengthText },
                           Case { std::numeric_limits<double>::infinity(), lengthText },
                           Case { std::numeric_limits<double>::quiet_NaN(), lengthText }, Case { 1.0, noLayerText },
                           Case { 30.0, noLayerText } })
        for (const auto newTake : { true, false })
            expectRefused (processor.prepareShepardTransfer (silent, c.seconds, newTake, nullptr, nullptr), c.message,
                           juce::String (c.seconds));
}

// Does not use the fixture, because each case needs a processor of its own.
TEST (ShepardTransferRefusalTest, RefusalsComeBeforeAnyCaptureAndChangeNothing)
{
    juce::ScopedJuceInitialiser_GUI juce;

    struct Case
    {
        const char* name;
        std::function<void (zunor::RenderSettings&)> editZunor; // the default zunor: 8 s, layers 0 to 2 on
        std::function<void (zunor::ShepardScene&)> editScene;   // layer 0 on
        double seconds;
        bool newTake;
        const char* message;
    };

    // A generic lambda, so the same no-op fits both the settings and the scene callback.
    const auto nothing = [] (auto&) {};

    // The limits can be read from these numbers. With layers 0 to 5 on, two slots are free, too
    // few for scene layers 0 to 2. An append 0.00002 s longer than the Zunor is refused, but one
    // 0.000005 s longer counts as equal. A start at 7.98 s in an 8 s take leaves about 0.02 s and
    // is still too late; the append test below shows that 0.0201 s is enough.
    const Case cases[] {
        { "morph without a stored pair", nothing, [] (auto& s) { s.sceneMorph = { true, 0, 1, 0.5f, 80.0f }; }, 2.0, true,
          noPairText },
        { "three layers into two free slots",
          [] (auto& z) { z.layers[3].enabled = z.layers[4].enabled = z.layers[5].enabled = true; },
          [] (auto& s) { s.layers[1].enabled = s.layers[2].enabled = true; }, 8.0, false, noFreeSlotsText },
        { "scene with shared space", nothing, [] (auto& s) { s.sharedSpaceEnabled = true; }, 8.0, false, sharedEffectsText },
        { "zunor with master finishing", [] (auto& z) { z.finish.enabled = true; }, nothing, 8.0, false, sharedEffectsText },
        { "append 0.00002 s longer", nothing, nothing, 8.00002, false, appendLengthText },
        // Accepted as the current length: the late layer is what refuses it.
        { "append 0.000005 s longer", nothing, [] (auto& s) { s.layers[0].startSeconds = 7.99f; }, 8.000005, false,
          startsLateText },
        { "layer starting 0.02 s before the end", nothing, [] (auto& s) { s.layers[0].startSeconds = 7.98f; }, 8.0, true,
          startsLateText },
        { "textured layer without its texture", nothing, [] (auto& s) { s.modes[0] = zunor::ShepardSourceMode::Granular; },
          2.0, true, noSourceText },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case keeps one case's edits out of the next.
        ZunorAudioProcessor processor;
        Access::haltWorker (processor);

        auto settings = processor.getRenderSettings();
        c.editZunor (settings);
        processor.setRenderSettings (settings);

        auto scene = sceneWith ({ 0 });
        c.editScene (scene);

        // Revision and recipe are read after the case's own edit, so that edit belongs to the
        // baseline and is not mistaken for a change made by the transfer.
        const auto revision = processor.getStateRevision();
        Recipe before;
        {
            // The lock ends with this block. Held across the preparation, it would block any step
            // there that needs the same mutex.
            const std::lock_guard lock (processor.getStateMutex());
            before = processor.captureRecipe();
        }

        // Starts outside the range of progress, so reading 0 afterwards shows that the preparation
        // reset it and then refused before reporting any advance.
        std::atomic<float> progress { -1.0f };
        expectRefused (processor.prepareShepardTransfer (scene, c.seconds, c.newTake, nullptr, &progress), c.message, c.name);
        EXPECT_EQ (progress.load(), 0.0f) << c.name;
        EXPECT_EQ (processor.getStateRevision(), revision) << c.name;

        // Declared after the processor, so the lock is released before the processor that owns the
        // mutex is destroyed.
        const std::lock_guard lock (processor.getStateMutex());
        EXPECT_TRUE (zunor::recipesMatch (processor.captureRecipe(), before)) << c.name;
    }
}

//==============================================================================
TEST_F (ShepardTransferTest, NewTakeReplacesTheZunorWithTheSceneLayerBySlot)
{
    {
        // Gives the old sound a name, key, category and tags, so that the empty fields checked
        // later must have been cleared by the transfer. The scope ends here because recipeNow
        // takes the same mutex.
        const std::lock_guard lock (processor.getStateMutex());
        processor.setPresetInfo ("Old sound", "factory:old", "Risers", "dark");
    }

    // Layer 3 alone shows that a new take keeps the scene's slot numbers; packing from the front
    // would put it in slot 0.
    auto scene = sceneWith ({ 3 });
    scene.presetName = "Dawn";
    scene.sourceSeeds[3] = 1234u;
    scene.layers[3].startSeconds = 0.25f;

    const auto before = recipeNow();
    const auto shepardBefore = processor.getShepardScene();
    std::atomic<float> progress { -1.0f };
    const auto snapshot = prepared (scene, 1.0, true, &progress);
    ASSERT_NE (snapshot.state, nullptr);
    EXPECT_EQ (progress.load(), 1.0f);
    EXPECT_EQ (snapshot.firstLayer, 3);

    // Preparing changes nothing.
    EXPECT_TRUE (zunor::recipesMatch (recipeNow(), before));

    const auto& recipe = snapshot.state->recipe;
    // The snapshot carries the recipe it was prepared against, which lets a commit tell whether
    // the Zunor has been edited since.
    EXPECT_TRUE (zunor::recipesMatch (snapshot.state->baseRecipe, before));
    EXPECT_EQ (enabledLayers (recipe.settings), std::vector<std::size_t> { 3 });
    EXPECT_EQ (recipe.settings.layers[3].engine, samplerEngine);
    // The take has the requested length, neither the default Zunor's 8 s nor the scene's 4 s
    // cycle.
    EXPECT_EQ (recipe.settings.duration, 1.0);
    EXPECT_EQ (recipe.settings.liveSourceVersion, 1);
    // Tempo is held in both the settings and the timing, so both have to be off.
    EXPECT_FALSE (recipe.settings.tempoEnabled);
    EXPECT_FALSE (recipe.timing.tempoEnabled);
    EXPECT_FALSE (recipe.settings.sceneMorph.enabled);
    EXPECT_EQ (recipe.presetName, "Captured / Dawn");
    // The captured sound is no longer the factory preset, so its key goes along with the category
    // and tags.
    EXPECT_EQ (recipe.presetKey, "");
    EXPECT_EQ (recipe.libraryCategory, "");
    EXPECT_EQ (recipe.libraryTags, "");

    // The scene's full-level envelope takes the rise over the take.
    const zunor::CurvePoints rise { { 0.0f, 0.28f, 0, 0.0f }, { 0.35f, 0.40f, 0, 0.0f },
                                    { 0.75f, 0.68f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    // An assertion, because the loop below indexes both curves by this size.
    ASSERT_EQ (recipe.settings.volume.points.size(), rise.size());

    for (std::size_t i = 0; i < rise.size(); ++i)
    {
        EXPECT_EQ (recipe.settings.volume.points[i].x, rise[i].x);
        EXPECT_EQ (recipe.settings.volume.points[i].y, rise[i].y);
    }

    for (std::size_t k = 0; k < recipe.layerSources.size(); ++k)
        EXPECT_EQ (recipe.layerSources[k].has_value(), k == 3) << k;

    ASSERT_TRUE (recipe.layerSources[3].has_value());
    const auto& slot = *recipe.layerSources[3];
    ASSERT_NE (slot.audio, nullptr);
    EXPECT_EQ (slot.palette, zunor::importedAudioPalette);
    EXPECT_EQ (slot.seed, 1234u);
    EXPECT_EQ (slot.generation, 3);
    EXPECT_EQ (slot.audio->sampleRate, 48000.0);
    EXPECT_EQ (slot.audio->buffer.getNumChannels(), 2);
    // The slot stores audio from the layer's start only: 1.0 - 0.25 = 0.75 s, and 0.75 * 48000 =
    // 36000 frames.
    EXPECT_EQ (slot.audio->buffer.getNumSamples(), 36000); // from 0.25 s to the end
    // Rules out a buffer of the right length that holds only silence.
    EXPECT_GT (slot.audio->buffer.getMagnitude (0, 36000), 0.0f);
    ASSERT_NE (slot.fileBytes, nullptr);
    // The size is asserted before four bytes are compared. RIFF is the tag that opens a WAV file.
    ASSERT_GE (slot.fileBytes->getSize(), 4u);
    EXPECT_EQ (std::memcmp (slot.fileBytes->getData(), "RIFF", 4), 0);

    // The lowest captured layer is also the main source.
    EXPECT_EQ (recipe.mainSource.audio, slot.audio);
    EXPECT_EQ (recipe.mainSource.fileBytes, slot.fileBytes);

    // The snapshot already holds a finished mix and its prepared layers. After the commit the same
    // render object is expected as the latest one, so this pointer comparison would fail if the
    // commit rendered again.
    const auto& render = snapshot.state->render;
    ASSERT_NE (render, nullptr);
    EXPECT_GT (render->mix.getNumSamples(), 0);
    EXPECT_NE (render->preparedLayers, nullptr);
    EXPECT_GT (render->mix.getMagnitude (0, render->mix.getNumSamples()), 0.0f);

    ASSERT_TRUE (processor.commitShepardTransfer (snapshot, nullptr).wasOk());
    EXPECT_TRUE (zunor::recipesMatch (recipeNow(), recipe));
    EXPECT_EQ (recipeNow().presetName, "Captured / Dawn");
    EXPECT_EQ (processor.getLatestRender(), render);
    EXPECT_EQ (processor.getUndoLabel(), "Capture complete Vedazar scene");
    // The transfer changes the Zunor side only; the processor's own Vedazar scene stays as it was,
    // and the scene passed in does not replace it.
    EXPECT_EQ (processor.getShepardScene(), shepardBefore);

    // Undo brings back the sound from before the transfer.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_TRUE (zunor::recipesMatch (recipeNow(), before));
    EXPECT_EQ (recipeNow().presetName, "Old sound");
}

TEST_F (ShepardTransferTest, AppendFillsFreeSlotsInSlotOrderAndKeepsTheZunor)
{
    // An append must match the Zunor's length, so the Zunor is shortened to the 1 s used below.
    // Layers 0 and 2 stay on.
    editZunor ([] (auto& z)
    {
        z.duration = 1.0;
        z.layers[1].enabled = false; // free: 1, 3, 4 ...
    });

    auto scene = sceneWith ({ 2, 5 });
    scene.master = -3.0f;
    scene.layers[5].startSeconds = 0.9799f; // 0.0201 s before the end

    const auto before = recipeNow();
    const auto snapshot = prepared (scene, 1.0, false);
    ASSERT_NE (snapshot.state, nullptr);
    // Names the slot that was filled, not the scene layer: scene layer 2 comes first and goes to
    // slot 1.
    EXPECT_EQ (snapshot.firstLayer, 1);

    const auto& recipe = snapshot.state->recipe;
    EXPECT_EQ (enabledLayers (recipe.settings), (std::vector<std::size_t> { 0, 1, 2, 3 }));
    // Unlike a new take, an append leaves the main source, length, master level and name alone.
    EXPECT_EQ (recipe.mainSource.audio, before.mainSource.audio);
    EXPECT_EQ (recipe.settings.duration, 1.0);
    EXPECT_EQ (recipe.settings.master, before.settings.master);
    EXPECT_EQ (recipe.presetName, before.presetName);

    for (const auto kept : { 0, 2 })
    {
        EXPECT_EQ (recipe.settings.layers[kept].engine, before.settings.layers[kept].engine) << kept;
        EXPECT_EQ (recipe.settings.layers[kept].gain, before.settings.layers[kept].gain) << kept;
        EXPECT_FALSE (recipe.layerSources[kept].has_value()) << kept;
    }

    // Scene layer 2 lands in slot 1, scene layer 5 in slot 3, each with the
    // scene's master level in its gain.
    const auto work = zunor::sanitiseShepardScene (scene);

    // Layer 5 starts at 0.9799 * 48000 = 47035.2, so at frame 47035, which leaves 48000 - 47035 =
    // 965 frames. Layer 2 starts at 0 and fills all 48000.
    for (const auto [target, from, frames] : { std::tuple { 1, 2, 48000 }, std::tuple { 3, 5, 965 } })
    {
        const auto& layer = recipe.settings.layers[static_cast<std::size_t> (target)];
        EXPECT_EQ (layer.engine, samplerEngine) << target;
        // The Zunor keeps its own master, so the scene's -3 has to be added to each transferred
        // layer's gain, or the layers would arrive too loud. The sanitised scene supplies the
        // expected gain because sanitising may adjust it.
        EXPECT_FLOAT_EQ (layer.gain, work.layers[static_cast<std::size_t> (from)].gain - 3.0f) << target;
        ASSERT_TRUE (recipe.layerSources[static_cast<std::size_t> (target)].has_value()) << target;
        EXPECT_EQ (recipe.layerSources[static_cast<std::size_t> (target)]->audio->buffer.getNumSamples(), frames) << target;
    }

    ASSERT_TRUE (processor.commitShepardTransfer (snapshot, nullptr).wasOk());
    EXPECT_TRUE (zunor::recipesMatch (recipeNow(), recipe));
}

TEST_F (ShepardTransferTest, EditBetweenPreparationAndCommitIsKept)
{
    // Made by an edit first, so that putting the edit back is the same sound.
    editZunor ([] (auto& z) { z.layers[0].reverbDry = true; });
    const auto snapshot = prepared (sceneWith ({ 0 }), 1.0, true);
    ASSERT_NE (snapshot.state, nullptr);

    // Flips the one field that was set before the preparation, so the current recipe differs from
    // the snapshot's base.
    editZunor ([] (auto& z) { z.layers[0].reverbDry = false; });
    // The refusal protects the newer edit and leaves the snapshot usable, as the later commit of
    // the same snapshot shows. What counts is whether the recipe matches its base, not whether
    // edits were made in between.
    EXPECT_EQ (processor.commitShepardTransfer (snapshot, nullptr).getErrorMessage(), changedText);
    EXPECT_FALSE (recipeNow().settings.layers[0].reverbDry);

    // Back as it was prepared against, the same take commits.
    editZunor ([] (auto& z) { z.layers[0].reverbDry = true; });
    ASSERT_TRUE (processor.commitShepardTransfer (snapshot, nullptr).wasOk());
    EXPECT_TRUE (zunor::recipesMatch (recipeNow(), snapshot.state->recipe));
}

TEST_F (ShepardTransferTest, CancellationLeavesBothWorkspaces)
{
    // Baseline for the end of the test, after two cancelled preparations and five refused commits.
    const auto before = recipeNow();
    const auto revision = processor.getStateRevision();

    // Raised before the preparation starts.
    std::atomic<bool> cancel { true };
    std::atomic<float> progress { -1.0f };
    // A flag that is already up yields a cancelled snapshot with no error text, and progress stays
    // at the 0 it was reset to.
    const auto early = processor.prepareShepardTransfer (sceneWith ({ 0 }), 4.0, true, &cancel, &progress);
    EXPECT_TRUE (early.cancelled);
    EXPECT_EQ (early.error, "");
    EXPECT_EQ (early.state, nullptr);
    EXPECT_EQ (progress.load(), 0.0f);

    // Raised once the capture is under way.
    cancel = false;
    progress = 0.0f;
    // Both atomics are reset before the thread starts, so the reset cannot overwrite its raised
    // flag. The loop ends once progress reaches 0.05, so the preparation it watches must be one
    // that gets past the refusal checks.
    std::thread raiser ([&]
    {
        while (progress.load() < 0.05f)
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        cancel = true;
    });

    // Uses the longest accepted length, which leaves the most time for the flag to be noticed
    // before the capture is done.
    const auto late = processor.prepareShepardTransfer (sceneWith ({ 0 }), 30.0, true, &cancel, &progress);
    // Joined before the results are checked, as the thread refers to locals of this test.
    raiser.join();
    EXPECT_TRUE (late.cancelled);
    EXPECT_EQ (late.error, "");
    EXPECT_EQ (late.state, nullptr);
    EXPECT_EQ (late.firstLayer, -1);

    // No commit installs anything but a prepared take.
    const Snapshot never;
    // The length text merely stands for some failure; the commit is expected to hand the
    // snapshot's error back unchanged.
    Snapshot failed;
    failed.error = lengthText;
    Snapshot preparedButCancelled;
    // A state that is not null makes this snapshot look prepared, so the raised flag passed to the
    // commit is what must stop it.
    preparedButCancelled.state = std::make_shared<const ZunorAudioProcessor::ShepardTransferState>();
    std::atomic<bool> raised { true };

    struct Case
    {
        const char* name;
        // Held by reference, so the snapshots must outlive the table; they are locals declared
        // ahead of it.
        const Snapshot& snapshot;
        const std::atomic<bool>* cancel;
        const char* message;
    };

    for (const auto& c : { Case { "cancelled early", early, nullptr, cancelledText },
                           Case { "cancelled late", late, nullptr, cancelledText },
                           Case { "cancelled at commit", preparedButCancelled, &raised, cancelledText },
                           Case { "failed", failed, nullptr, lengthText },
                           Case { "never prepared", never, nullptr, nothingPreparedText } })
        EXPECT_EQ (processor.commitShepardTransfer (c.snapshot, c.cancel).getErrorMessage(), c.message) << c.name;

    EXPECT_TRUE (zunor::recipesMatch (recipeNow(), before));
    EXPECT_EQ (processor.getStateRevision(), revision);
    // Refused commits must not leave an undo step behind either.
    EXPECT_FALSE (processor.canUndo());
}

TEST_F (ShepardTransferTest, MorphPositionDecidesWhichLayersAreTransferred)
{
    // Stored Vedazar scenes A (layer 0) and B (layers 0 and 2).
    for (const auto& [slot, layers] : { std::pair { 0, std::vector<std::size_t> { 0 } },
                                        std::pair { 1, std::vector<std::size_t> { 0, 2 } } })
    {
        // The layers come from a vector, which cannot be passed as the initializer list sceneWith
        // takes, so they are switched on one by one.
        auto scene = sceneWith ({});

        for (const auto k : layers)
            scene.layers[k].enabled = true;

        // The scene is committed first because the store call takes a slot and a name but no
        // scene. Storing then has its own prepare and commit steps.
        processor.commitShepardScene (scene);
        const auto stored = processor.prepareSceneStore (true, slot, slot == 0 ? "A" : "B", nullptr, nullptr);
        ASSERT_TRUE (processor.commitSceneStore (stored).wasOk()) << stored.error;
    }

    struct Case
    {
        float position;
        std::vector<std::size_t> layers;
    };

    // At an end the layers carry that scene's switches; between the ends a
    // layer of either scene sounds, also where a switch has not flipped yet.
    for (const auto& c : { Case { 0.25f, { 0, 2 } }, Case { 0.5f, { 0, 2 } }, Case { 0.0f, { 0 } } })
    {
        // Scene B was committed last, with layers 0 and 2 on. At position 0 the result must still
        // be layer 0 alone, so the morph decides and not the switches of the scene passed in.
        auto scene = processor.snapshotShepardScene();
        scene.sceneMorph = { true, 0, 1, c.position, 80.0f };

        const auto snapshot = prepared (scene, 1.0, true);
        ASSERT_NE (snapshot.state, nullptr) << c.position;

        const auto& recipe = snapshot.state->recipe;
        // Asserted, since the loop below reads a source for each expected layer.
        ASSERT_EQ (enabledLayers (recipe.settings), c.layers) << c.position;
        EXPECT_EQ (snapshot.firstLayer, 0) << c.position;
        // No preset name was set on these scenes, so the general name takes the place that Dawn
        // had in the new take test.
        EXPECT_EQ (recipe.presetName, "Captured / Vedazar scene") << c.position;

        for (const auto k : c.layers)
        {
            ASSERT_TRUE (recipe.layerSources[k].has_value()) << c.position;
            const auto& audio = *recipe.layerSources[k]->audio;
            // The source is named after both stored scenes, even at position 0, where only A's
            // layer is transferred.
            EXPECT_EQ (audio.sourceName, "Morph / A + B") << c.position;
            EXPECT_EQ (juce::JSON::parse (audio.provenanceJson)["generator"].toString(), "zunor-shepard-morph-capture-1");
        }
    }
}
} // namespace
