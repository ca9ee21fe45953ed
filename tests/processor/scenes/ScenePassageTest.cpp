/*
 * Drives zunor::renderScenePassage and zunor::PassageOutput and compares their results with
 * limits, reference runs and hand-computed samples. The helpers build two anchors, join them
 * through a prepared morph into a pair, and the fixture holds one zunor pair and one Vedazar pair
 * that its tests render at a chosen morph position. The second zunor anchor reuses the prepared
 * layers of the first, so the fixture has to build them in that order. The output tests at the end
 * skip the scenes and write single frames straight into presized buffers, which isolates the
 * handling of invalid samples, the end fade and the limiter.
 */
#include "processor/scenes/ScenePassage.h"

#include "engine/generators/DesignedSources.h"
#include "engine/output/EffectTail.h"
#include "engine/render/PlaybackLayers.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "settings/MacroRoutes.h"
#include "state/RenderSettingsSanitiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr std::int32_t granularEngine = 1;
constexpr std::int32_t synthEngine = 5;
constexpr const char* lengthRefusal = "Choose a supported morph length/sample rate.";
constexpr const char* continuousRefusal = "Continuous passages require Vedazar and a supported warmup.";

using Anchor = std::shared_ptr<const zunor::SceneAnchor>;
using Pair = std::shared_ptr<const zunor::ScenePair>;

// Returns a reference into the anchor, so the anchor must outlive its use. A Vedazar scene is read
// through its RenderSettings base, which lets makePair hand both kinds to the same morph factory.
const zunor::RenderSettings& soundOf (const zunor::SceneAnchor& anchor)
{
    return anchor.isShepard ? static_cast<const zunor::RenderSettings&> (anchor.shepardScene) : anchor.recipe.settings;
}

// A pair as the scene runtime makes it; `differs` marks the layers that crossfade.
Pair makePair (const Anchor& from, const Anchor& to, const std::array<bool, 8>& differs)
{
    auto outcome = juce::Result::ok();
    const auto shepard = from->isShepard;
    // Tone arrays exist for Vedazar scenes alone, so a zunor pair passes null for both. The kind
    // is taken from the from scene, and both anchors are expected to share it.
    auto morph = zunor::PreparedSceneMorph::create (soundOf (*from), soundOf (*to), shepard ? 1 : 0,
                                                    shepard ? &from->shepardScene.tones : nullptr,
                                                    shepard ? &to->shepardScene.tones : nullptr, outcome);
    EXPECT_NE (morph, nullptr) << outcome.getErrorMessage();
    // The windows are assigned while the morph is still owned here, because the next line moves it
    // into a pair that is const from then on.
    morph->assignLayerWindows (differs);
    return std::make_shared<const zunor::ScenePair> (zunor::ScenePair { from, to, std::move (morph), differs });
}

Anchor shepardAnchor (zunor::ShepardScene scene)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    // The scene is sanitised before it is stored, so the morph is prepared from the same values
    // that the passage later reads from the anchor.
    anchor->shepardScene = zunor::sanitiseShepardScene (std::move (scene));
    anchor->isShepard = true;
    anchor->name = "Vedazar";
    return anchor;
}

// Two scenes made here can differ in nothing but timbre and range of tone 0, which is why the
// Vedazar pair marks layer 0 alone as differing.
zunor::ShepardScene toneScene (std::int32_t timbre, float range)
{
    zunor::ShepardScene scene;
    scene.tones[0].timbre = timbre;
    scene.tones[0].range = range;
    scene.master = -6.0f;
    return scene;
}

// A short live zunor sound: a synth layer, a granular layer on the source
// and, when asked, a second synth layer.
zunor::RenderSettings zunorSound (float master, bool thirdLayer)
{
    zunor::RenderSettings sound;
    sound.liveSourceVersion = 1;
    sound.duration = 1.0;
    sound.master = master;

    // All slots start disabled with the same engine and gain, so a test can name the layers that
    // should sound: 0 and 1 always, 2 on request, the rest silent.
    for (auto& layer : sound.layers)
    {
        layer.enabled = false;
        layer.engine = synthEngine;
        layer.gain = -12.0f;
    }

    sound.layers[0].enabled = true;
    sound.layers[0].synth.voices = 1;
    sound.layers[1].enabled = true;
    sound.layers[1].engine = granularEngine;
    // The third layer's waveform is set even when the layer is off, so the two zunor scenes differ
    // in this slot by its switch and not by its sound.
    sound.layers[2].enabled = thirdLayer;
    sound.layers[2].synth.waveA = 3;
    return zunor::sanitiseRenderSettings (sound);
}

// Prepares a real render for the anchor, since the passage takes its prepared layers and its
// reference output gain from there. Passing another anchor's layers as share lets the second scene
// build on them.
Anchor zunorAnchor (const zunor::SourceAudio& source, const zunor::RenderSettings& settings,
                    std::shared_ptr<const zunor::PreparedLayers> share = {})
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->recipe.settings = settings;
    anchor->name = "Zunor";

    zunor::LayerSourcePointers sources {};
    // Slot 1 is the granular layer, so it is the one slot given a source. The pointer is not
    // owning, and the caller keeps the audio alive.
    sources[1] = &source;
    auto render = std::make_shared<zunor::RenderResult>();
    zunor::preparePlaybackLayers (*render, sources, settings, nullptr, {}, std::move (share));
    EXPECT_TRUE (render->succeeded()) << render->message;
    anchor->preparedRender = render;
    return anchor;
}

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getNumSamples() > 0 ? buffer.getMagnitude (0, buffer.getNumSamples()) : 0.0f;
}

// Members are initialised in declaration order, and the order matters: source feeds both anchors,
// to reads the prepared layers of from, and the pair needs both anchors.
class ScenePassageTest : public ::testing::Test
{
protected:
    zunor::RenderResult render (const Pair& pair, float position, double seconds, double rate, bool continuous = false,
                                double warmup = 0.0, const std::atomic<bool>* cancel = nullptr,
                                const std::function<void (float)>& progress = {})
    {
        // The position is the one morph control that varies between tests. The engine kind passed
        // on the next line comes from the pair itself, so the two cannot disagree.
        const zunor::SceneMorphSettings controls { true, 0, 1, position, 80.0f };
        return zunor::renderScenePassage (*pair, pair->fromScene->isShepard, controls, seconds, rate, cancel, progress,
                                          continuous, warmup);
    }

    const std::shared_ptr<const zunor::SourceAudio> source
        = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (0, 48000.0, 7419u, 3));
    const Anchor from = zunorAnchor (*source, zunorSound (-12.0f, false));
    const Anchor to = zunorAnchor (*source, zunorSound (0.0f, true), from->preparedRender->preparedLayers);
    // Layer 2 is off in from and on in to, so it is the slot marked to crossfade. The masters
    // differ as well, but that is not a layer difference.
    const Pair zunorPair = makePair (from, to, { false, false, true, false, false, false, false, false });
    const Pair shepardPair = makePair (shepardAnchor (toneScene (0, 5.0f)), shepardAnchor (toneScene (3, 7.0f)),
                                       { true, false, false, false, false, false, false, false });
};
} // namespace

//==============================================================================
TEST_F (ScenePassageTest, RefusesLengthsRatesAndWarmupsOutsideTheirLimits)
{
    // Comparisons with NaN are false, so a check written as "below minimum or above maximum" would
    // let it through. The table tries it as length, rate and warm-up.
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        bool shepard;
        double seconds;
        double rate;
        bool continuous;
        double warmup;
        const char* message;
    };

    // Most values sit just past a limit that other tests show to be accepted: 120.5 s against 120,
    // 0.99 s against 1, 7999 Hz against 8000. The Vedazar limit depends on the mode: 30.5 s is
    // refused for a take but accepted as a continuous passage, where 33.5 s is refused. A zunor
    // pair asking for continuous mode gets the continuous message although its length and rate are
    // fine.
    const Case cases[] {
        { false, 120.5, 48000.0, false, 0.0, lengthRefusal },
        { false, 0.99, 48000.0, false, 0.0, lengthRefusal },
        { false, nan, 48000.0, false, 0.0, lengthRefusal },
        { true, 30.5, 48000.0, false, 0.0, lengthRefusal },
        { true, 33.5, 48000.0, true, 2.0, lengthRefusal },
        { false, 8.0, 7999.0, false, 0.0, lengthRefusal },
        { false, 8.0, 192001.0, false, 0.0, lengthRefusal },
        { true, 8.0, nan, false, 0.0, lengthRefusal },
        { false, 8.0, 48000.0, true, 2.0, continuousRefusal },
        { true, 8.0, 48000.0, true, 61.0, continuousRefusal },
        { true, 8.0, 48000.0, true, -0.5, continuousRefusal },
        { true, 8.0, 48000.0, true, nan, continuousRefusal },
    };

    for (const auto& c : cases)
    {
        const auto result = render (c.shepard ? shepardPair : zunorPair, 0.5f, c.seconds, c.rate, c.continuous, c.warmup);
        EXPECT_EQ (result.message, c.message) << c.shepard << " " << c.seconds << " s at " << c.rate << " Hz, warm-up " << c.warmup;
        // A refusal is told apart from a cancel by its message and by this flag staying false. The
        // mix stays empty in both that case and a cancel made before the start.
        EXPECT_FALSE (result.cancelled);
        EXPECT_EQ (result.mix.getNumSamples(), 0);
    }
}

TEST_F (ScenePassageTest, TheLongestPassagesOfEachKindAreRendered)
{
    struct Case
    {
        bool shepard;
        double seconds;
        bool continuous;
    };

    // Stopped at the first progress report: what counts is that rendering began.
    for (const auto& c : { Case { false, 120.0, false }, Case { true, 30.0, false }, Case { true, 30.5, true }, Case { true, 33.0, true } })
    {
        std::atomic<bool> cancel { false };
        // The lowest accepted rate keeps the buffers small: 120 s needs 960000 frames instead of
        // 5760000 at 48 kHz. The callback sets the flag on its first call, so the render stops
        // soon after it has passed the limit checks.
        const auto result = render (c.shepard ? shepardPair : zunorPair, 0.5f, c.seconds, 8000.0, c.continuous, 1.0, &cancel,
                                    [&cancel] (float) { cancel.store (true); });
        EXPECT_EQ (result.message, "") << c.seconds;
        EXPECT_TRUE (result.cancelled) << c.seconds;
        // The mix is already at full size when the first progress report arrives, and a cancel
        // leaves it so. Takes may be longer than the requested seconds because of their tail,
        // hence the lower bound.
        EXPECT_GE (result.mix.getNumSamples(), static_cast<int> (c.seconds * 8000.0)) << c.seconds;
    }
}

TEST_F (ScenePassageTest, ACancelBeforeTheStartRendersNothing)
{
    const std::atomic<bool> cancel { true };
    const auto result = render (zunorPair, 0.5f, 1.0, 48000.0, false, 0.0, &cancel);
    EXPECT_TRUE (result.cancelled);
    EXPECT_EQ (result.message, "");
    EXPECT_EQ (result.mix.getNumSamples(), 0);
}

//==============================================================================
TEST_F (ScenePassageTest, AContinuousVedazarPassageStartsAfterItsWarmUpWithNoTailOrFade)
{
    std::vector<float> reported;
    const auto passage = render (shepardPair, 0.5f, 8.0, 48000.0, true, 2.0, nullptr,
                                 [&reported] (float value) { reported.push_back (value); });
    ASSERT_TRUE (passage.succeeded()) << passage.message;
    // 8 s at 48 kHz is 384000 frames, so neither the 2 s of warm-up nor a tail is counted in the
    // mix.
    ASSERT_EQ (passage.mix.getNumSamples(), 384000);
    EXPECT_EQ (passage.tailSeconds, 0.0);
    EXPECT_EQ (passage.preparedLayers, nullptr);
    ASSERT_FALSE (reported.empty());
    EXPECT_EQ (reported.back(), 1.0f);
    // Equal neighbours are allowed; what must not happen is progress going backwards.
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));

    // The same engine run from the start with the morph the passage plays.
    const auto& plan = *shepardPair->morph;
    const auto& fromScene = shepardPair->fromScene->shepardScene;
    const auto& toScene = shepardPair->toScene->shepardScene;
    zunor::RenderSettings morphed;
    zunor::reserveCurveCapacity (morphed);
    zunor::ShepardToneArray tones {};
    zunor::resetToneLayers (tones);
    morphed.sceneMorph = { true, 0, 1, 0.5f, 80.0f };
    plan.apply (morphed, &tones, 0.5f);
    morphed.sampleRate = 48000.0;
    zunor::applyPerformanceRoutes (morphed);
    zunor::RenderSettings fromSide, toSide;
    // Both sides are derived from the morphed settings before the next line changes their layer
    // switches. The samples are compared exactly below, so this sequence has to match what the
    // passage does.
    zunor::buildMorphSideSettings (morphed, fromScene, toScene, fromSide, toSide);
    zunor::enableLayersOfEitherScene (morphed, fromScene, toScene);
    zunor::ShepardToneArray fromTones {}, toTones {};
    zunor::buildMorphSideTones (tones, fromScene.tones, toScene.tones, fromTones, toTones);
    // The context holds pointers to these locals, so they have to stay alive and in place until
    // the last block is processed.
    zunor::ShepardMorphContext morph { &toScene, &fromSide, &toSide, &fromTones, &toTones, {} };

    for (int k = 0; k < zunor::layerSlotCount; ++k)
        morph.amounts[static_cast<std::size_t> (k)] = plan.layerWeight (k, 0.5f);

    // Layer 0 is the differing one, so at the midpoint it should be half way through its
    // crossfade. Without this the comparison could pass on a morph that plays one side alone.
    ASSERT_FLOAT_EQ (morph.amounts[0], 0.5f);

    // The engine is released through its own static deleter rather than the default one, so the
    // pointer type has to carry that function.
    std::unique_ptr<zunor::ShepardEngine, decltype (&zunor::ShepardEngine::deleter)> engine (new zunor::ShepardEngine(),
                                                                                          &zunor::ShepardEngine::deleter);
    engine->prepare (48000.0);
    engine->reset (fromScene, &morphed, &tones, 0.0f);
    // 2 s of warm-up, 96000 frames, followed by the 384000 frames that the passage keeps, 480000
    // in all.
    const int total = 96000 + 384000;
    std::vector<float> left (static_cast<std::size_t> (total)), right (static_cast<std::size_t> (total));

    // The min shortens the last block when the block size does not divide the total, so the engine
    // cannot write past the vectors.
    for (int i = 0; i < total; i += zunor::ShepardEngine::blockFrames)
        engine->processBlock (left.data() + i, right.data() + i, std::min (zunor::ShepardEngine::blockFrames, total - i),
                              fromScene, 0.0f, &morphed, &tones, &morph);

    auto peak = 0.0f;

    // The warm-up is left out of the peak, since its frames are never compared. The lower bound
    // below rules out a match of silence with silence.
    for (int i = 96000; i < total; ++i)
        peak = std::max ({ peak, std::abs (left[static_cast<std::size_t> (i)]), std::abs (right[static_cast<std::size_t> (i)]) });

    // Below the passage's limiter, so every frame passes unchanged.
    ASSERT_GT (peak, 0.01f);
    ASSERT_LE (peak, 0.93f);

    for (int i = 0; i < passage.mix.getNumSamples(); ++i)
    {
        // Equality is exact, with no tolerance. Passage frame 0 must be engine frame 96000, and
        // the last one, 383999, engine frame 479999, so any fade or gain at the end would show.
        ASSERT_EQ (passage.mix.getSample (0, i), left[static_cast<std::size_t> (96000 + i)]) << "frame " << i;
        ASSERT_EQ (passage.mix.getSample (1, i), right[static_cast<std::size_t> (96000 + i)]) << "frame " << i;
    }
}

TEST_F (ScenePassageTest, ATakeEndsWithItsTailFadedToSilence)
{
    for (const auto& pair : { shepardPair, zunorPair })
    {
        const auto passage = render (pair, 0.5f, 1.0, 48000.0);
        ASSERT_TRUE (passage.succeeded()) << passage.message;
        const auto tail = zunor::effectTailSeconds (passage.settings);
        EXPECT_EQ (passage.tailSeconds, tail);
        // The tail is rounded up to whole frames: 0.25001 s at 48 kHz is 12000.48 frames and gives
        // 12001. The tail comes from the passage's own morphed settings, and lengthSeconds leaves
        // it out.
        const auto total = 48000 + static_cast<int> (std::ceil (48000.0 * tail));
        ASSERT_EQ (passage.mix.getNumSamples(), total);
        EXPECT_EQ (passage.lengthSeconds, 1.0);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (passage.mix.getSample (c, total - 1), 0.0f);

        EXPECT_GT (peakOf (passage.mix), 0.001f);
        EXPECT_LE (peakOf (passage.mix), 0.93f + 1.0e-6f);
        // The reported level is that of the finished mix, after limiter and fade, so it can be
        // recomputed from the buffer.
        EXPECT_FLOAT_EQ (passage.peakDb, 20.0f * std::log10 (peakOf (passage.mix)));
    }
}

TEST_F (ScenePassageTest, TheFromScenesSwitchesHoldAtZeroAndEitherScenesLayersSoundBetween)
{
    struct Case
    {
        float position;
        bool thirdLayer;
    };

    // At 0 the from scene's switch keeps layer 2 off. At 0.5 it already sounds, although from has
    // it disabled, and at 1 the to scene has it on anyway.
    for (const auto& c : { Case { 0.0f, false }, Case { 0.5f, true }, Case { 1.0f, true } })
    {
        const auto passage = render (zunorPair, c.position, 1.0, 48000.0);
        ASSERT_TRUE (passage.succeeded()) << passage.message;
        EXPECT_EQ (passage.settings.layers[2].enabled, c.thirdLayer) << c.position;
        EXPECT_EQ (peakOf (passage.layers[2]) > 0.0f, c.thirdLayer) << c.position;
        EXPECT_GT (peakOf (passage.layers[0]), 0.001f) << c.position;
        EXPECT_GT (peakOf (passage.layers[1]), 0.001f) << c.position;
        EXPECT_EQ (peakOf (passage.layers[3]), 0.0f);
        // Compares pointers: the passage must hand on the very layers that from prepared, not an
        // equal copy.
        EXPECT_EQ (passage.preparedLayers, from->preparedRender->preparedLayers);
        EXPECT_EQ (passage.settings.duration, 1.0);
    }
}

TEST_F (ScenePassageTest, TheGainFollowsTheMorphedMasterAgainstTheFromScenesRender)
{
    // Masters -12 and 0 dB: at the midpoint the morph is 6 dB above the from scene.
    const auto passage = render (zunorPair, 0.5f, 1.0, 48000.0);
    ASSERT_TRUE (passage.succeeded()) << passage.message;
    EXPECT_FLOAT_EQ (passage.settings.master, -6.0f);
    // The master moves linearly in dB, (-12 + 0) / 2 = -6, which is 6 dB above from. As a factor
    // that is 10^(6/20) = 1.99526, applied to the gain of the from scene's render.
    EXPECT_NEAR (passage.outputGain, 1.99526f * from->preparedRender->outputGain, 1.0e-4f);

    // A from scene 100 dB or more above the morph silences it.
    auto loud = std::make_shared<zunor::SceneAnchor> (*from);
    // Set on a copy after sanitising, so the value stays at 200. The pair still uses the morph
    // prepared from the original scenes, whose master is -6 at the midpoint, so the difference is
    // -206 dB and the gain becomes exactly 0.
    loud->recipe.settings.master = 200.0f;
    const auto silenced = zunor::ScenePair { loud, to, zunorPair->morph, zunorPair->layerDiffers };
    const auto quiet = zunor::renderScenePassage (silenced, false, { true, 0, 1, 0.5f, 80.0f }, 1.0, 48000.0, nullptr, {},
                                                  false, 0.0);
    ASSERT_TRUE (quiet.succeeded()) << quiet.message;
    EXPECT_EQ (quiet.outputGain, 0.0f);
    EXPECT_EQ (peakOf (quiet.mix), 0.0f);
    // The logarithm of a zero peak would be minus infinity, so silence is reported as a floor of
    // -100 dB.
    EXPECT_EQ (quiet.peakDb, -100.0f);
}

//==============================================================================
namespace
{
// A result with every buffer sized as a passage sizes them.
zunor::RenderResult sizedResult (int frames)
{
    zunor::RenderResult result;

    // PassageOutput writes by frame index into these buffers, so they need their size before it is
    // used. This loop and the lines after it together cover the mix, layers 0 to 7 and returns 0
    // to 2.
    for (auto* buffer : { &result.mix, &result.layers[0], &result.layers[7], &result.returns[0], &result.returns[2] })
        buffer->setSize (2, frames);

    for (std::size_t k = 1; k < 7; ++k)
        result.layers[k].setSize (2, frames);

    result.returns[1].setSize (2, frames);
    return result;
}
} // namespace

TEST (PassageOutputTest, ASampleThatIsNotANumberWritesZero)
{
    auto result = sizedResult (4);
    zunor::PassageOutput output (result, 4, 48000.0, 0.0);
    zunor::StageFrame taps {};
    // Infinity is tried on a layer tap and NaN on the mix. The right channels carry ordinary
    // values to show that a bad sample zeroes itself and not its partner.
    taps.pairs[0] = { std::numeric_limits<float>::infinity(), 0.25f };
    output.write (0, { std::numeric_limits<float>::quiet_NaN(), 0.5f }, taps);
    output.finish();

    EXPECT_EQ (result.mix.getSample (0, 0), 0.0f);
    EXPECT_EQ (result.mix.getSample (1, 0), 0.5f);
    EXPECT_EQ (result.layers[0].getSample (0, 0), 0.0f);
    EXPECT_EQ (result.layers[0].getSample (1, 0), 0.25f);
    // The peak comes from the valid right channel; a NaN let into the running maximum could spoil
    // it.
    EXPECT_EQ (result.visualMixPeak, 0.5f);
}

TEST (PassageOutputTest, TheEndFadesOverItsOwnLength)
{
    struct Case
    {
        double fadeSeconds;
        int fadeFrames; // 0: no fade
    };

    constexpr int total = 480;

    // The fade length follows the seconds given: 0.001 × 48000 = 48 frames and 0.003 × 48000 =
    // 144. Zero seconds means no fade, not a division by zero.
    for (const auto& c : { Case { 0.001, 48 }, Case { 0.003, 144 }, Case { 0.0, 0 } })
    {
        auto result = sizedResult (total);
        zunor::PassageOutput output (result, total, 48000.0, c.fadeSeconds);
        zunor::StageFrame taps {};
        taps.pairs[3] = { 0.5f, 0.5f };

        for (int i = 0; i < total; ++i)
            output.write (i, { 0.5f, -0.5f }, taps);

        for (int i = 0; i < total; ++i)
        {
            // Counts the frames still to come, so the last frame has 0 and is silent. With 144
            // fade frames, frame 335 has 144 left and is still at full level, while frame 336 has
            // 143 and is the first to drop.
            const auto left = total - 1 - i;
            const auto fade = c.fadeFrames > 0 ? std::min (1.0f, static_cast<float> (left) / static_cast<float> (c.fadeFrames)) : 1.0f;
            ASSERT_FLOAT_EQ (result.mix.getSample (0, i), 0.5f * fade) << c.fadeSeconds << " frame " << i;
            ASSERT_FLOAT_EQ (result.mix.getSample (1, i), -0.5f * fade) << c.fadeSeconds << " frame " << i;
            // The layer taps fade together with the mix. The samples are read without calling
            // finish(), so the fade has to be applied as each frame is written.
            ASSERT_FLOAT_EQ (result.layers[3].getSample (0, i), 0.5f * fade) << c.fadeSeconds << " frame " << i;
        }
    }
}

TEST (PassageOutputTest, APeakAboveTheCeilingIsCaughtAtOnceAndReleasedSlowly)
{
    constexpr int total = 4800;
    auto result = sizedResult (total);
    zunor::PassageOutput output (result, total, 48000.0, 0.0);
    const zunor::StageFrame taps {};

    // One frame over the ceiling needs a gain of 0.93 / 1.2 = 0.775. The frames after it stay
    // below the ceiling, so whatever reduction they show is the release.
    output.write (0, { 1.2f, 0.0f }, taps);

    for (int i = 1; i < total; ++i)
        output.write (i, { 0.5f, 0.0f }, taps);

    output.finish();

    EXPECT_FLOAT_EQ (result.mix.getSample (0, 0), 0.93f);
    // Frame 1 must lie between 0.3875 and 0.5: still turned down, but already a little above the
    // 0.775 gain of the peak.
    EXPECT_LT (result.mix.getSample (0, 1), 0.5f);
    EXPECT_GT (result.mix.getSample (0, 1), 0.5f * 0.775f);
    // 60 ms of release: 100 ms later the gain has nearly recovered.
    EXPECT_NEAR (result.mix.getSample (0, total - 1), 0.5f, 0.5f * 0.06f);
    // The level is measured after limiting, about -0.63 dB, not from the 1.2 that was written.
    EXPECT_FLOAT_EQ (result.peakDb, 20.0f * std::log10 (0.93f));
}
