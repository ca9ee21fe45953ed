/*
 * Exercises the edits on a sound's eight layers: adding, duplicating, removing, changing engine,
 * locking, varying, and turning a Vedazar capture into a layer. The fixture stops the render
 * worker, so a request made by an edit stays pending until a test takes it. The access struct
 * reads and writes the processor's private state under its mutex. A refused edit is judged by
 * comparing the recipe and the undo count from before and after it, an accepted one by its new
 * values, its single undo step and the recipe in its request. Set-up edits are recorded too, so
 * the tests take their "before" values after the set-up.
 */
#include "processor/sound/VariationEligibility.h"
#include "processor/ZunorAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Reaches the layer source slots, the history, the pending request and the
// draw of new variation seeds.
struct LayersTestAccess
{
    // Without the worker, requests stay pending and nothing renders.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        // The stop comes before the lock: if it waits for a worker that needs stateMutex, holding
        // the mutex here would deadlock. What the processor had requested so far is then cleared,
        // so tests start with nothing pending.
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
        p.renderWorker.renderRequest.reset();
    }

    // Empties the pending request as it returns it, so a second call gives nothing unless another
    // edit has asked for a render in between.
    static std::optional<ZunorAudioProcessor::RenderRequest> takeRequest (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return std::exchange (p.renderWorker.renderRequest, std::nullopt);
    }

    static std::size_t undoCount (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoList.size();
    }

    // The recipe is returned by value, so a test can keep it and compare it with a later one.
    static ZunorAudioProcessor::Recipe recipe (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.captureRecipe();
    }

    // Writes the slot directly, past the history and the request, so a test can plant a source
    // without an undo step. The layer index is not checked and must name an existing slot.
    static void setLayerSlot (ZunorAudioProcessor& p, int layer, std::optional<zunor::SourceSlot> slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.layerSources[static_cast<std::size_t> (layer)] = std::move (slot);
    }

    // Replaces the draw of new seeds with a fixed one, which makes the outcome of makeNewVariation
    // predictable.
    static void setDraw (ZunorAudioProcessor& p, std::function<std::uint32_t()> draw)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.variationDraw = std::move (draw);
    }
};

namespace
{
using Access = LayersTestAccess;

// The numbers a layer stores as its engine. They run from 0 to 5, so -1 and 6 are the nearest
// invalid values, and the refusal tests use both.
constexpr int spectral = 0, granular = 1, air = 2, sub = 3, sampler = 4, synth = 5;

zunor::SourceSlot ownSlot (const juce::String& name)
{
    zunor::SourceAudio audio;
    audio.buffer.setSize (1, 480);
    // Resizing a buffer does not promise silence, so it is cleared explicitly. The tests look at
    // which slot holds this audio, not at how it sounds.
    audio.buffer.clear();
    audio.sourceName = name;

    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (std::move (audio));
    slot.palette = zunor::importedAudioPalette;
    return slot;
}

// Four seconds at 8 kHz unless told otherwise.
std::shared_ptr<const zunor::SourceAudio> makeCapture (int channels, int frames = 32000, double rate = 8000.0)
{
    zunor::SourceAudio audio;
    audio.sampleRate = rate;
    audio.buffer.setSize (channels, frames);

    // Every channel gets the same sine with a peak of 0.25. With no frames the inner loop does
    // nothing and the capture is empty.
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < audio.buffer.getNumSamples(); ++i)
            audio.buffer.setSample (channel, i, 0.25f * std::sin (0.01f * static_cast<float> (i)));

    return zunor::makeSharedSourceAudio (std::move (audio));
}

// Accepts just the two-point curve from (0, 1) to (1, 1) with shape 0 at both ends. A level curve
// with extra points would fail, as would one level at another height.
bool isFlat (const zunor::CurvePoints& curve)
{
    return curve.size() == 2 && curve[0].x == 0.0f && curve[0].y == 1.0f && curve[1].x == 1.0f && curve[1].y == 1.0f
        && curve[0].shape == 0 && curve[1].shape == 0;
}

// The first SplitMix64 output of ((layer + seed) XOR 3), top 24 bits on -1..1.
double referenceToneDraw (std::uint32_t layerPlusSeed)
{
    // The sum is widened to 64 bits before the XOR. For 4000000000, whose two lowest bits are
    // clear, the state starts at 4000000003.
    std::uint64_t state = static_cast<std::uint64_t> (layerPlusSeed) ^ 3u;
    state += 0x9E3779B97F4A7C15ull;
    auto z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    // The shift leaves an integer from 0 to 16777215. Dividing by that largest value makes both
    // ends reachable: 0 gives exactly -1 and 16777215 gives exactly 1.
    return static_cast<double> (z >> 40) / 16777215.0 * 2.0 - 1.0;
}

// Each test gets a fresh processor whose worker is already halted, so no render can alter the
// state between an edit and its checks.
class LayersTest : public ::testing::Test
{
protected:
    LayersTest() { Access::haltWorker (processor); }

    zunor::LayerSettings layer (int index) { return processor.getRenderSettings().layers[static_cast<std::size_t> (index)]; }

    // Sends a copy of the settings through the public setter, which records an "Adjust sound"
    // step. The request is dropped afterwards, so a later takeRequest sees only what the edit
    // under test asked for.
    void editSettings (const std::function<void (zunor::RenderSettings&)>& edit)
    {
        auto settings = processor.getRenderSettings();
        edit (settings);
        processor.setRenderSettings (settings);
        Access::takeRequest (processor);
    }

    // Only the layers named are enabled.
    void enableOnly (const std::vector<int>& enabled)
    {
        editSettings ([&enabled] (zunor::RenderSettings& s)
        {
            for (auto& l : s.layers)
                l.enabled = false;

            for (auto i : enabled)
                s.layers[static_cast<std::size_t> (i)].enabled = true;
        });
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (LayersTest, AnAddedLayerTakesTheFirstFreeSlotAndItsEnginesStartingValues)
{
    // With 0, 1 and 3 in use the first gap is 2, not the slot after the last one. That gap holds a
    // leftover source, which the new layer must not inherit: it has to end up linked.
    enableOnly ({ 0, 1, 3 });
    editSettings ([] (zunor::RenderSettings& s) { s.seed = 555u; });
    Access::setLayerSlot (processor, 2, ownSlot ("left over"));

    int index = -1;
    ASSERT_TRUE (processor.addLayer (sub, index).wasOk());
    EXPECT_EQ (index, 2);

    const auto added = layer (2);
    EXPECT_TRUE (added.enabled);
    EXPECT_EQ (added.engine, sub);
    EXPECT_FLOAT_EQ (added.gain, -12.0f);
    EXPECT_FALSE (added.spaceLinked);
    EXPECT_FLOAT_EQ (added.space.amount, 0.0f);
    EXPECT_FALSE (added.widthLinked);
    EXPECT_FLOAT_EQ (added.width.amount, 0.0f);
    EXPECT_FLOAT_EQ (added.pitchRise, 0.0f);
    // The new layer takes the sound's current seed, 555, not a value left in the slot.
    EXPECT_EQ (added.variationSeed, 555u);
    EXPECT_TRUE (processor.isLayerSourceLinked (2));

    struct Case
    {
        int engine;
        std::function<void (const zunor::LayerSettings&)> check;
    };

    // Each engine brings its own starting values. The four additions go into the remaining slots
    // and are not undone between rounds.
    for (const auto& c : {
             Case { sampler, [] (const zunor::LayerSettings& l)
                    {
                        EXPECT_FLOAT_EQ (l.gain, 0.0f);
                        EXPECT_FALSE (l.gainCurve.linked);
                        EXPECT_TRUE (isFlat (l.gainCurve.curve));
                        EXPECT_FALSE (l.brightnessCurve.linked);
                        EXPECT_TRUE (isFlat (l.brightnessCurve.curve));
                        EXPECT_FLOAT_EQ (l.brightness, 1.0f);
                        EXPECT_FLOAT_EQ (l.motion, 0.0f);
                        EXPECT_FLOAT_EQ (l.space.amount, 0.0f);
                        EXPECT_FLOAT_EQ (l.width.amount, 1.0f);
                        EXPECT_FALSE (l.widthLinked);
                    } },
             Case { synth, [] (const zunor::LayerSettings& l)
                    {
                        EXPECT_FLOAT_EQ (l.gain, -7.0f);
                        EXPECT_EQ (l.synth.voices, 5);
                        EXPECT_FLOAT_EQ (l.synth.cutoff, 14000.0f);
                        EXPECT_FALSE (l.pitchRiseLinked);
                        EXPECT_FLOAT_EQ (l.pitchRise, 12.0f);
                        EXPECT_FLOAT_EQ (l.brightness, 1.0f);
                    } },
             Case { granular, [] (const zunor::LayerSettings& l)
                    {
                        EXPECT_FLOAT_EQ (l.gain, -12.0f);
                        EXPECT_FALSE (l.grainSizeLinked);
                        EXPECT_FLOAT_EQ (l.grainSizeMs, 300.0f);
                        EXPECT_FLOAT_EQ (l.density, 0.9f);
                        EXPECT_FLOAT_EQ (l.motion, 0.025f);
                    } },
             Case { air, [] (const zunor::LayerSettings& l)
                    {
                        EXPECT_FLOAT_EQ (l.gain, -12.0f);
                        EXPECT_TRUE (l.spaceLinked);
                    } } })
    {
        ASSERT_TRUE (processor.addLayer (c.engine, index).wasOk()) << c.engine;
        const auto made = layer (index);
        EXPECT_EQ (made.engine, c.engine);
        c.check (made);
    }

    // Three layers enabled at the start, the Sub and these four make eight, so every slot is now
    // in use.
    EXPECT_EQ (processor.countEnabledLayers(), 8);
}

TEST_F (LayersTest, RefusedLayerEditsLeaveTheSoundAsItWas)
{
    constexpr const char* chooseEngine = "Choose Spectral, Granular, Air, Sub, Sampler or Synth.";

    struct Case
    {
        const char* what;
        std::vector<int> enabled;
        std::function<juce::Result (int&)> edit;
        juce::String message;
    };

    // Each row breaks one condition and leaves the rest in order, so the message can be tied to
    // its cause. Layer 4 is a valid index that is disabled, while layer 8 lies just past the last
    // slot.
    for (const auto& c : {
             Case { "engine 6", { 0 }, [this] (int& i) { return processor.addLayer (6, i); }, chooseEngine },
             Case { "engine -1", { 0 }, [this] (int& i) { return processor.addLayer (-1, i); }, chooseEngine },
             Case { "add, all in use", { 0, 1, 2, 3, 4, 5, 6, 7 }, [this] (int& i) { return processor.addLayer (spectral, i); },
                    "All eight layer slots are in use. Remove a layer before adding another." },
             Case { "duplicate disabled", { 0 }, [this] (int& i) { return processor.duplicateLayer (4, i); },
                    "Enable the layer before duplicating it." },
             Case { "duplicate layer 8", { 0 }, [this] (int& i) { return processor.duplicateLayer (8, i); },
                    "Choose a layer to duplicate." },
             Case { "duplicate, all in use", { 0, 1, 2, 3, 4, 5, 6, 7 }, [this] (int& i) { return processor.duplicateLayer (0, i); },
                    "All eight layer slots are in use. Remove a layer before duplicating another." } })
    {
        enableOnly (c.enabled);
        const auto before = Access::recipe (processor);
        const auto steps = Access::undoCount (processor);

        // Starts at a value no refusal returns, so the -1 expected below must have been written by
        // the call.
        int index = 5;
        EXPECT_EQ (c.edit (index).getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (index, -1) << c.what;
        EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor))) << c.what;
        EXPECT_EQ (Access::undoCount (processor), steps) << c.what;
        // enableOnly has already dropped its own request, so one found here could only come from
        // the refused edit.
        EXPECT_FALSE (Access::takeRequest (processor).has_value()) << c.what;
    }

    // Edits that answer nothing ignore what they cannot do.
    const auto before = Access::recipe (processor);
    const auto steps = Access::undoCount (processor);
    processor.removeLayer (8);
    processor.setLayerEngine (8, synth);
    // The last row left all eight layers enabled, so only the engine number can be the reason for
    // ignoring this call.
    processor.setLayerEngine (1, 6);
    processor.setLayerVariationLock (-1, true);
    EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor)));
    EXPECT_EQ (Access::undoCount (processor), steps);
}

TEST_F (LayersTest, DuplicatingCopiesTheLayerAndItsOwnSource)
{
    enableOnly ({ 0, 1 });
    editSettings ([] (zunor::RenderSettings& s) { s.layers[1].gain = -4.5f; s.layers[1].engine = air; });
    Access::setLayerSlot (processor, 1, ownSlot ("own"));
    // The copy will land in slot 2, where this source must give way to that of layer 1.
    Access::setLayerSlot (processor, 2, ownSlot ("stale"));

    int index = -1;
    ASSERT_TRUE (processor.duplicateLayer (1, index).wasOk());
    EXPECT_EQ (index, 2);
    EXPECT_TRUE (layer (2).enabled);
    EXPECT_FLOAT_EQ (layer (2).gain, -4.5f);
    EXPECT_EQ (layer (2).engine, air);
    // Both layers hold the very same audio object: duplicating shares the source instead of
    // copying its samples.
    EXPECT_EQ (processor.getLayerSourceAudio (2), processor.getLayerSourceAudio (1));

    // A linked layer's copy is linked too.
    Access::setLayerSlot (processor, 3, ownSlot ("stale"));
    ASSERT_TRUE (processor.duplicateLayer (0, index).wasOk());
    EXPECT_EQ (index, 3);
    EXPECT_TRUE (processor.isLayerSourceLinked (3));
}

TEST_F (LayersTest, RemovingALayerFreesItsSlotAndKeepsItsOtherValues)
{
    editSettings ([] (zunor::RenderSettings& s)
    {
        s.layers[1].solo = true;
        s.layers[1].gain = -9.5f;
    });
    Access::setLayerSlot (processor, 1, ownSlot ("own"));

    // Removing clears the enabled and solo flags and the layer's own source, while values such as
    // the gain stay in the slot.
    processor.removeLayer (1);
    const auto removed = layer (1);
    EXPECT_FALSE (removed.enabled);
    EXPECT_FALSE (removed.solo);
    EXPECT_FLOAT_EQ (removed.gain, -9.5f);
    EXPECT_TRUE (processor.isLayerSourceLinked (1));
    // A new processor starts with its first three layers enabled, so two remain.
    EXPECT_EQ (processor.countEnabledLayers(), 2);
}

TEST_F (LayersTest, ChangingEngineResetsOnlyALayerThatChangesEngine)
{
    // Voices are set to 3 and grain size to 90 before each change. Seeing those again means the
    // value was left alone; 5 voices and 300 ms are the starting values of Synth and Granular.
    struct Case
    {
        const char* what;
        int from, to;
        int voicesAfter;
        float grainAfter;
    };

    // Only the values belonging to the new engine are reset. Going from Granular to Air changes
    // the engine, yet the grain size stays at 90.
    for (const auto& c : { Case { "synth to synth", synth, synth, 3, 90.0f },
                           Case { "spectral to synth", spectral, synth, 5, 90.0f },
                           Case { "spectral to granular", spectral, granular, 3, 300.0f },
                           Case { "granular to granular", granular, granular, 3, 90.0f },
                           Case { "granular to air", granular, air, 3, 90.0f } })
    {
        // Sets up the slot afresh, so no row depends on the one before. It also records the
        // "Adjust sound" step that must still be on top when the engine stays the same.
        editSettings ([&c] (zunor::RenderSettings& s)
        {
            auto& l = s.layers[2];
            l.engine = c.from;
            l.synth.voices = 3;
            l.grainSizeLinked = false;
            l.grainSizeMs = 90.0f;
        });

        processor.setLayerEngine (2, c.to);
        const auto after = layer (2);
        EXPECT_EQ (after.engine, c.to) << c.what;
        EXPECT_EQ (after.synth.voices, c.voicesAfter) << c.what;
        EXPECT_FLOAT_EQ (after.grainSizeMs, c.grainAfter) << c.what;

        // A layer that keeps its engine is not changed, so nothing is recorded.
        EXPECT_EQ (processor.getUndoLabel(), c.from != c.to ? "Change layer engine" : "Adjust sound") << c.what;
    }

    // The last row left layer 2 on Air. The displayed number counts from one and has two digits,
    // so index 2 reads 03.
    EXPECT_EQ (processor.getLayerDisplayName (2), "03 / Air");
    EXPECT_EQ (processor.getLayerDisplayName (8), "Unknown layer");
}

TEST_F (LayersTest, EveryLayerEditIsOneUndoStepFollowedByARender)
{
    enableOnly ({ 0, 1 });

    struct Case
    {
        const char* label;
        std::function<void()> edit;
    };

    int index = -1;

    // The rows build on one another, so their order matters. Adding fills slot 2, duplicating
    // fills slot 3, and the removal takes that duplicate away again. Layer 1 is then locked, but
    // layers 0 and 2 remain unlocked, so both variations still have something to change.
    for (const auto& c : { Case { "Add layer", [&] { ASSERT_TRUE (processor.addLayer (granular, index).wasOk()); } },
                           Case { "Duplicate layer", [&] { ASSERT_TRUE (processor.duplicateLayer (0, index).wasOk()); } },
                           Case { "Remove layer", [this] { processor.removeLayer (3); } },
                           Case { "Change layer engine", [this] { processor.setLayerEngine (0, sampler); } },
                           Case { "Lock variation", [this] { processor.setLayerVariationLock (1, true); } },
                           Case { "New variation", [this] { processor.makeNewVariation(); } },
                           Case { "Constrained variation", [this]
                                  {
                                      zunor::VariationSettings request;
                                      request.amount = 0.5f;
                                      ASSERT_TRUE (processor.applyConstrainedVariation (request, false).wasOk());
                                  } } })
    {
        const auto steps = Access::undoCount (processor);
        c.edit();

        EXPECT_EQ (Access::undoCount (processor), steps + 1) << c.label;
        EXPECT_EQ (processor.getUndoLabel(), c.label);

        // Taking the request also clears it, so each row has to produce its own. Its recipe must
        // equal the current one, which shows that it was captured after the edit and not before.
        const auto request = Access::takeRequest (processor);
        ASSERT_TRUE (request.has_value()) << c.label;
        EXPECT_TRUE (zunor::recipesMatch (request->recipe, Access::recipe (processor))) << c.label;
    }
}

TEST_F (LayersTest, VariationEligibilityNamesWhatKeepsTheSoundTheSame)
{
    // The defaults describe an unlocked, untrimmed layer that follows the master's motion, so a
    // row spells out only what differs.
    struct Layer
    {
        int engine;
        bool locked = false;
        float trimStart = 0.0f;
        bool motionLinked = true;
        float motion = 0.45f;
    };

    struct Case
    {
        const char* what;
        std::vector<Layer> layers; // enabled, from slot 0 on
        float masterMotion;
        juce::String message;
    };

    // An empty message means that a variation is possible, and one layer able to change is enough,
    // as with Sub and Air. When one Sampler is trimmed and another is still, the advice about
    // Movement wins, whatever their order. A linked Sampler is judged by the master's motion: its
    // own 0 does not matter while the master is at 0.3, but once unlinked that 0 counts.
    for (const auto& c : {
             Case { "nothing enabled", {}, 0.45f, "Enable a layer to make a variation." },
             Case { "all locked", { { spectral, true }, { granular, true } }, 0.45f,
                    "Unlock a layer to make a variation. Locked layers keep their current take." },
             Case { "still sampler", { { sampler, false, 0.0f, true } }, 0.0f,
                    "Raise Movement in an unlocked Sampler's Texture page, or unlock another layer. At zero, the source "
                    "keeps its starting point." },
             Case { "trimmed sampler", { { sampler, false, 0.2f, false, 0.6f } }, 0.45f,
                    "Trimmed Samplers keep the selected starting point. Use the full sample with Movement above zero, "
                    "or unlock another layer to make a variation." },
             Case { "still before trimmed", { { sampler, false, 0.2f }, { sampler, false, 0.0f, false, 0.0f } }, 0.45f,
                    "Raise Movement in an unlocked Sampler's Texture page, or unlock another layer. At zero, the source "
                    "keeps its starting point." },
             Case { "only sub", { { sub }, { spectral, true } }, 0.45f,
                    "The Sub oscillator stays the same between takes. Unlock another layer to make a variation." },
             Case { "sampler moving with the master", { { sampler, false, 0.0f, true, 0.0f } }, 0.3f, {} },
             Case { "sampler still despite the master", { { sampler, false, 0.0f, false, 0.0f } }, 0.3f,
                    "Raise Movement in an unlocked Sampler's Texture page, or unlock another layer. At zero, the source "
                    "keeps its starting point." },
             Case { "sub and air", { { sub }, { air } }, 0.45f, {} } })
    {
        zunor::RenderSettings settings;
        settings.motion = c.masterMotion;

        // Default settings come with enabled layers, which would otherwise take part in every row.
        for (auto& l : settings.layers)
            l.enabled = false;

        for (std::size_t i = 0; i < c.layers.size(); ++i)
        {
            auto& l = settings.layers[i];
            l.enabled = true;
            l.engine = c.layers[i].engine;
            l.variationLocked = c.layers[i].locked;
            l.trimStart = c.layers[i].trimStart;
            l.motionLinked = c.layers[i].motionLinked;
            l.motion = c.layers[i].motion;
        }

        EXPECT_EQ (zunor::variationEligibilityMessage (settings), c.message) << c.what;
    }
}

TEST_F (LayersTest, ANewVariationReseedsTheUnlockedLayers)
{
    editSettings ([] (zunor::RenderSettings& s) { s.seed = 77u; });
    processor.setLayerVariationLock (1, true);
    // Locking writes the sound's seed of that moment, 77, into the layer, which is what lets it
    // keep its take when the sound's seed moves on.
    EXPECT_EQ (layer (1).variationSeed, 77u);

    // Locking again keeps the take the layer was locked with.
    editSettings ([] (zunor::RenderSettings& s) { s.seed = 78u; });
    processor.setLayerVariationLock (1, true);
    EXPECT_EQ (layer (1).variationSeed, 77u);

    // The draw returns the seed already in use. The variation must still differ from the present
    // one, so 79 is expected instead of 78.
    Access::setDraw (processor, [] { return 78u; });
    processor.makeNewVariation();

    const auto settings = processor.getRenderSettings();
    EXPECT_EQ (settings.seed, 79u);
    EXPECT_EQ (settings.layers[0].variationSeed, 79u);
    EXPECT_EQ (settings.layers[1].variationSeed, 77u);

    // Nothing that could vary: nothing changes.
    enableOnly ({ 3 });
    const auto steps = Access::undoCount (processor);
    // A draw of 5 would show up in the seed if the refused variation used it; the seed has to stay
    // at 79.
    Access::setDraw (processor, [] { return 5u; });
    processor.makeNewVariation();
    EXPECT_EQ (processor.getRenderSettings().seed, 79u);
    EXPECT_EQ (Access::undoCount (processor), steps);
}

TEST_F (LayersTest, AConstrainedVariationNeedsSomethingThatCanVary)
{
    struct Case
    {
        const char* what;
        float amount;
        bool tone, effects, movement, balance;
        std::uint8_t targets, protect;
    };

    // Each row spoils one part of a request that could otherwise succeed. In "all protected" every
    // target bit is set as well, so protection has to win over targeting.
    for (const auto& c : { Case { "no amount", 0.0f, true, true, true, true, 0xFF, 0x00 },
                           Case { "no aspect", 0.5f, false, false, false, false, 0xFF, 0x00 },
                           Case { "all protected", 0.5f, true, true, true, true, 0xFF, 0xFF },
                           Case { "no targets", 0.5f, true, true, true, true, 0x00, 0x00 } })
    {
        // The same request is tried on the sound's layers and on the Vedazar scene. The scene has
        // an undo state of its own, so both histories are checked.
        for (const auto shepard : { false, true })
        {
            zunor::VariationSettings request { c.amount, c.tone, c.effects, c.movement, c.balance, c.targets, c.protect, 9u };
            const auto before = Access::recipe (processor);
            const auto steps = Access::undoCount (processor);
            const auto canUndoScene = processor.canUndoShepard();

            EXPECT_EQ (processor.applyConstrainedVariation (request, shepard).getErrorMessage(),
                       "No eligible variation: choose an aspect and amount, then unlock or unprotect a layer.")
                << c.what;
            EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor))) << c.what;
            EXPECT_EQ (Access::undoCount (processor), steps) << c.what;
            EXPECT_EQ (processor.canUndoShepard(), canUndoScene) << c.what;
        }
    }
}

TEST_F (LayersTest, AVedazarVariationMovesToneSlotsBySeed)
{
    auto scene = processor.snapshotShepardScene();
    scene.layers[1].enabled = true;
    scene.modes[1] = zunor::ShepardSourceMode::Granular;
    scene.tones[0].harmonics = 0.5f;
    scene.tones[0].harmonicTilt = 0.2f;
    scene.tones[0].oddEven = -0.3f;
    // Both slots start with the same tone, and slot 1 is set to Granular, so a difference between
    // them afterwards comes from the mode and not from the values.
    scene.tones[1] = scene.tones[0];
    processor.commitShepardScene (scene);

    const auto before = processor.snapshotShepardScene();
    zunor::VariationSettings request;
    request.amount = 0.8f;
    // This seed is above the signed 32-bit maximum of 2147483647, so the result would differ if it
    // were cut down to fit a signed number.
    request.seed = 4000000000u;
    ASSERT_TRUE (processor.applyConstrainedVariation (request, true).wasOk());

    const auto after = processor.snapshotShepardScene();
    // The slot is layer 0, so layer plus seed is the seed itself. One draw, scaled by the amount,
    // moves all three tone values, though with different reach: at most 0.064 for the harmonics
    // and 0.08 for the other two. None of them comes near its limit from these starting points.
    const auto d = 0.8 * referenceToneDraw (4000000000u);
    EXPECT_NEAR (after.tones[0].harmonics, std::clamp (0.5 + 0.08 * d, 0.0, 1.0), 1.0e-6);
    EXPECT_NEAR (after.tones[0].harmonicTilt, std::clamp (0.2 + 0.1 * d, -1.0, 1.0), 1.0e-6);
    EXPECT_NEAR (after.tones[0].oddEven, std::clamp (-0.3 + 0.1 * d, -1.0, 1.0), 1.0e-6);

    // A slot that does not play its tone keeps it.
    EXPECT_FLOAT_EQ (after.tones[1].harmonics, before.tones[1].harmonics);
    EXPECT_FLOAT_EQ (after.tones[1].oddEven, before.tones[1].oddEven);

    // One step for the whole variation.
    processor.undoRedoShepardScene (false);
    // A single undo has to bring the harmonics back to exactly 0.5.
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().tones[0].harmonics, 0.5f);
}

TEST_F (LayersTest, AVedazarCaptureBecomesALayerOfTheSoundsLength)
{
    // The capture lasts 32000 / 8000 = 4 s, so the sound is half a millisecond longer, or 4
    // frames. That small a difference is accepted, whereas the refusal test uses 4.002 s, 16
    // frames too long.
    editSettings ([] (zunor::RenderSettings& s) { s.duration = 4.0005; });

    zunor::ShepardSettings tone;
    tone.level = -4.0f;
    tone.space = 0.4f;
    tone.harmonics = 7.0f; // cleaned to 1

    int index = -1;
    ASSERT_TRUE (processor.addShepardCaptureLayer (makeCapture (2), tone, index).wasOk());
    // The first three layers are in use, so the capture goes into slot 3.
    EXPECT_EQ (index, 3);
    // The tone is passed by reference and cleaned in place, so the caller sees the corrected value
    // too.
    EXPECT_FLOAT_EQ (tone.harmonics, 1.0f);

    const auto added = layer (3);
    EXPECT_TRUE (added.enabled);
    EXPECT_EQ (added.engine, sampler);
    // Level and space move from the tone to the layer. The curves are flat and unlinked, so the
    // layer does not follow the sound's own curves.
    EXPECT_FLOAT_EQ (added.gain, -4.0f);
    EXPECT_FLOAT_EQ (added.space.amount, 0.4f);
    EXPECT_FALSE (added.curveLinked);
    EXPECT_TRUE (isFlat (added.curve));
    EXPECT_FALSE (added.gainCurve.linked);
    EXPECT_FLOAT_EQ (added.width.amount, 1.0f);
    EXPECT_EQ (processor.getUndoLabel(), "Add Vedazar layer");

    const auto slot = Access::recipe (processor).layerSources[3];
    ASSERT_TRUE (slot.has_value());
    EXPECT_EQ (slot->palette, zunor::importedAudioPalette);
    ASSERT_NE (slot->fileBytes, nullptr);
    // The samples alone take 32000 frames x 2 channels x 4 bytes = 256000 bytes, and a file
    // holding them needs a little more. With 3 bytes a sample they would take only 192000 and fail
    // here.
    EXPECT_GT (slot->fileBytes->getSize(), 32000u * 2u * 4u);
}

TEST_F (LayersTest, AVedazarCaptureIsRefusedUnlessItFits)
{
    constexpr const char* noCapture = "No Vedazar capture is ready.";

    struct Case
    {
        const char* what;
        std::shared_ptr<const zunor::SourceAudio> capture;
        double duration;
        std::vector<int> enabled;
        juce::String message;
    };

    // A capture without two channels or without frames counts as no capture at all. The rate that
    // is not a number has to get past the length check, where it yields no usable length to
    // compare, and be refused on embedding. The last row offers a capture that fits, so only the
    // lack of a free slot can stop it.
    for (const auto& c : { Case { "none", nullptr, 4.0, { 0 }, noCapture },
                           Case { "mono", makeCapture (1), 4.0, { 0 }, noCapture },
                           Case { "empty", makeCapture (2, 0), 4.0, { 0 }, noCapture },
                           Case { "longer sound", makeCapture (2), 4.002, { 0 },
                                  "The zunor length changed. Capture again to match the new length." },
                           Case { "rate not a number", makeCapture (2, 32000, std::nan ("")), 4.0, { 0 },
                                  "The source could not be embedded in the preset." },
                           Case { "all in use", makeCapture (2), 4.0, { 0, 1, 2, 3, 4, 5, 6, 7 },
                                  "All eight layers are in use. Remove a layer first." } })
    {
        enableOnly (c.enabled);
        editSettings ([&c] (zunor::RenderSettings& s) { s.duration = c.duration; });
        // Taken after the layers and the duration are set, since both of those edits change the
        // recipe and may add undo steps.
        const auto before = Access::recipe (processor);
        const auto steps = Access::undoCount (processor);

        // A new tone for every row, because the call may clean the one it is given.
        zunor::ShepardSettings tone;
        int index = 2;
        EXPECT_EQ (processor.addShepardCaptureLayer (c.capture, tone, index).getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (index, -1) << c.what;
        EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor))) << c.what;
        EXPECT_EQ (Access::undoCount (processor), steps) << c.what;
    }
}
