/*
 * Covers the path that gives layers shared source material and then renders them into stems,
 * returns, a mix and meters. One helper stops once the material is ready and the other runs the
 * whole render; both can be given an earlier prepared object to reuse. Nearly all tests vary one
 * eight-layer sound whose layers differ in engine, source and on/off state, so each way of sharing
 * or lacking material occurs in it. The sources belong to the suite and are passed on as raw
 * pointers, so they have to outlive every call.
 */
#include "engine/render/PreparedLayerRender.h"

#include "LiveRenderTestSupport.h"
#include "RenderTestSupport.h"
#include "engine/render/OfflineRender.h"
#include "engine/render/PlaybackLayers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

namespace
{
constexpr int granular = 1;
constexpr int air = 2;
constexpr int sub = 3;
constexpr int sampler = 4;
constexpr int synth = 5;
// The largest absolute sample the tests accept in the mix. The stems are not held to it.
constexpr float ceiling = 0.93f;

struct PreparedLayerRender : ::testing::Test
{
    static void SetUpTestSuite()
    {
        // The sign flips every 120 samples, which makes a square wave with a period of 240
        // samples, 200 Hz at 48 kHz.
        toneA = zunor::test::makeLiveSource (24000, [] (int i) { return (i / 120) % 2 == 0 ? 0.4f : -0.4f; });
        toneB = zunor::test::makeSineSource (24000, 180.0, 0.5f);
        silence = zunor::test::makeLiveSource (4800, [] (int) { return 0.0f; });
    }

    static void TearDownTestSuite()
    {
        toneA.reset();
        toneB.reset();
        silence.reset();
    }

    // Layers 1, 2, 4 and 7 read source A the same way; 3 reads source B; 5
    // and 6 need no material; 8 has no source. Layer 7 is off.
    static zunor::RenderSettings sound()
    {
        zunor::RenderSettings settings;
        settings.duration = 0.3;
        settings.hardCutoff = true;
        settings.liveSourceVersion = 1;

        const int engines[] = { granular, granular, sampler, air, sub, synth, granular, granular };

        for (std::size_t k = 0; k < settings.layers.size(); ++k)
        {
            settings.layers[k].engine = engines[k];
            // Switches off layers 7 and 8. Layer 7 still has a source, which separates "disabled"
            // from "without a source" in the sharing test.
            settings.layers[k].enabled = k < 6;
            settings.layers[k].gain = -12.0f;
        }

        return settings;
    }

    static zunor::LayerSourcePointers sources()
    {
        // Sub and Synth are given a source as well, so their missing material is down to the
        // engine and not to a null pointer.
        return { toneA.get(), toneA.get(), toneB.get(), toneA.get(), toneA.get(), toneA.get(), toneA.get(), nullptr };
    }

    // Runs the material stage alone, without cancellation or progress. The default for the
    // pointers is evaluated at each call, by which time the suite has created its sources.
    static zunor::RenderResult prepare (const zunor::RenderSettings& settings,
                                        std::shared_ptr<const zunor::PreparedLayers> previous = {},
                                        const zunor::LayerSourcePointers& pointers = sources())
    {
        zunor::RenderResult result;
        zunor::preparePlaybackLayers (result, pointers, settings, nullptr, {}, std::move (previous));
        return result;
    }

    static zunor::RenderResult renderLive (const zunor::RenderSettings& settings,
                                           std::shared_ptr<const zunor::PreparedLayers> previous = {},
                                           const zunor::LayerSourcePointers& pointers = sources(),
                                           const std::atomic<bool>* cancel = nullptr,
                                           const std::function<void (float)>& progress = {})
    {
        zunor::RenderResult result;
        zunor::renderWithPreparedLayers (result, pointers, settings, cancel, progress, std::move (previous));
        return result;
    }

    // The tail is rounded up and the finite part to the nearest sample, each on its own, before
    // they are added. With a hard cutoff, 0.3 s at 48 kHz gives 0 + 14400. The tail comes from the
    // result itself, so this checks that length and tail agree, not that the tail is right.
    static int expectedLength (const zunor::RenderResult& result)
    {
        return static_cast<int> (std::ceil (result.sampleRate * result.tailSeconds))
               + static_cast<int> (std::nearbyint (result.sampleRate * result.settings.duration));
    }

    // The layer pointers refer to these objects without owning them, so they must stay set until
    // the suite is torn down.
    static inline std::shared_ptr<const zunor::SourceAudio> toneA;
    static inline std::shared_ptr<const zunor::SourceAudio> toneB;
    static inline std::shared_ptr<const zunor::SourceAudio> silence;
};

// An empty buffer passes, so callers check the length separately.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

TEST_F (PreparedLayerRender, LayersSharingSourceTrimsAndSustainShareOneMaterial)
{
    auto settings = sound();
    settings.layers[7].trimStart = 0.5f; // no source: still no material
    const auto result = prepare (settings);
    ASSERT_TRUE (result.succeeded()) << result.message;
    ASSERT_NE (result.preparedLayers, nullptr);
    // The checks below compare pointers: layers that share must hold the very same object, not
    // equal copies of it.
    const auto& m = result.preparedLayers->materials;

    EXPECT_EQ (result.preparedLayers->materialVersion, 1);
    EXPECT_NE (m[0], nullptr);
    EXPECT_EQ (m[1], m[0]);
    EXPECT_EQ (m[3], m[0]) << "Air reads the same material as Granular";
    EXPECT_EQ (m[6], m[0]) << "a disabled layer with a source gets material too";
    EXPECT_NE (m[2], nullptr);
    EXPECT_NE (m[2], m[0]);
    EXPECT_EQ (m[4], nullptr) << "Sub";
    EXPECT_EQ (m[5], nullptr) << "Synth";
    EXPECT_EQ (m[7], nullptr) << "no source";

    // This path keeps material in place of generated audio, so the layer buffers stay empty.
    for (const auto& layer : result.preparedLayers->layerAudio)
        EXPECT_EQ (layer.getNumSamples(), 0);

    // Any input of the material sets a layer apart.
    settings.layers[1].reverse = true;
    settings.layers[3].sustainEnabled = true;
    settings.layers[6].trimEnd = 0.5f;
    // The earlier object is passed in, so layers whose inputs did not change can take their
    // material from it, while the three changed ones have to part from layer 1.
    const auto apart = prepare (settings, result.preparedLayers);
    const auto& a = apart.preparedLayers->materials;
    EXPECT_NE (a[1], a[0]);
    EXPECT_NE (a[3], a[0]);
    EXPECT_NE (a[6], a[0]);
    EXPECT_EQ (a[0], m[0]) << "unchanged layers keep their material";
    EXPECT_EQ (a[2], m[2]);
}

TEST_F (PreparedLayerRender, PreparingAgainWithNothingChangedReturnsThePreviousObject)
{
    const auto settings = sound();
    // Not const, because this result is later passed both as the output and as the holder of the
    // previous object.
    auto first = prepare (settings);
    ASSERT_TRUE (first.succeeded());

    const auto again = prepare (settings, first.preparedLayers);
    EXPECT_EQ (again.preparedLayers, first.preparedLayers);

    // Handing the result its own pointer back is safe.
    const auto* before = first.preparedLayers.get();
    // The function must take hold of the previous object before it resets the result; otherwise it
    // would drop the very pointer it was asked to reuse.
    zunor::preparePlaybackLayers (first, sources(), settings, nullptr, {}, first.preparedLayers);
    EXPECT_EQ (first.preparedLayers.get(), before);

    // What the layer chain applies afterwards is no preparation input.
    auto louder = settings;
    louder.layers[0].gain = 0.0f;
    louder.layers[2].pan = 0.5f;
    EXPECT_EQ (prepare (louder, first.preparedLayers).preparedLayers, first.preparedLayers);

    auto retrimmed = settings;
    retrimmed.layers[2].trimStart = 0.25f;
    const auto changed = prepare (retrimmed, first.preparedLayers);
    // Reuse works on two levels. One changed layer calls for a new object, but the materials of
    // the other layers are carried over into it by pointer.
    ASSERT_NE (changed.preparedLayers, first.preparedLayers);
    EXPECT_EQ (changed.preparedLayers->materials[0], first.preparedLayers->materials[0]);
    EXPECT_NE (changed.preparedLayers->materials[2], first.preparedLayers->materials[2]);

    // The live render reuses it the same way.
    const auto rendered = renderLive (settings, first.preparedLayers);
    ASSERT_TRUE (rendered.succeeded());
    EXPECT_EQ (rendered.preparedLayers, first.preparedLayers);

    // Objects the offline render built hold generated audio, not materials.
    auto offline = std::make_shared<zunor::PreparedLayers> (*first.preparedLayers);
    // The copy keeps the material pointers, and only its version marks it as built by the offline
    // render.
    offline->materialVersion = 0;
    const auto fromOffline = prepare (settings, offline);
    EXPECT_NE (fromOffline.preparedLayers, offline);
    // The object as a whole is refused, yet each material in it still fits its layer, so the new
    // object ends up with the same pointers.
    EXPECT_EQ (fromOffline.preparedLayers->materials, first.preparedLayers->materials);
}

TEST_F (PreparedLayerRender, PreparationFillsTheResultHeader)
{
    auto settings = sound();
    settings.master = -6.0f;
    settings.performance.enabled = true;
    const auto result = prepare (settings);
    ASSERT_TRUE (result.succeeded());

    EXPECT_EQ (result.sampleRate, settings.sampleRate);
    EXPECT_EQ (result.lengthSeconds, settings.duration);
    // The gain is the plain master level, 10^(-6 / 20) or about 0.501. No normalisation enters
    // into it at this stage.
    EXPECT_FLOAT_EQ (result.outputGain, std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_EQ (result.tailSeconds, 0.0) << "hard cutoff";
    EXPECT_EQ (result.mix.getNumChannels(), 2);
    // Preparation leaves one silent stereo sample as the mix, so the buffer is valid although
    // nothing has been rendered.
    EXPECT_EQ (result.mix.getNumSamples(), 1);
    EXPECT_EQ (result.mix.getMagnitude (0, 1), 0.0f);
    EXPECT_EQ (result.settings.layers[0].gain, -12.0f);
    EXPECT_EQ (result.preparedLayers->sampleRate, settings.sampleRate);
}

TEST_F (PreparedLayerRender, CancellingPreparationLeavesNoMessageAndNoObject)
{
    const auto previous = prepare (sound()).preparedLayers;
    // A copy of the pointers taken beforehand, to show that a cancelled call leaves the earlier
    // object untouched.
    const auto materials = previous->materials;
    std::atomic<bool> cancel { true };
    zunor::RenderResult result;
    // Called directly because the helper passes no cancel flag. The previous object would fit
    // unchanged, so a null result shows that cancelling takes priority over reuse.
    zunor::preparePlaybackLayers (result, sources(), sound(), &cancel, {}, previous);

    EXPECT_TRUE (result.cancelled);
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ (result.preparedLayers, nullptr);
    EXPECT_EQ (previous->materials, materials);
}

TEST_F (PreparedLayerRender, MaterialThatCannotBePreparedGivesItsSentence)
{
    const auto tiny = zunor::test::makeLiveSource (8, [] (int i) { return i % 2 == 0 ? 0.5f : -0.5f; });
    auto pointers = sources();
    // Only layer 3 gets the source that is too short. The other layers could be prepared, but one
    // failure is enough to stop the whole render.
    pointers[2] = tiny.get();

    const auto result = renderLive (sound(), {}, pointers);
    // Cancelling and failing both leave the prepared layers null. The flag and the message are
    // what tell them apart.
    EXPECT_FALSE (result.cancelled);
    EXPECT_EQ (result.message, "Could not prepare the live source.");
    EXPECT_EQ (result.preparedLayers, nullptr);
}

TEST_F (PreparedLayerRender, SoundsWithLiveSourceFeaturesRenderThroughThisPath)
{
    struct Case
    {
        const char* feature;
        std::function<void (zunor::RenderSettings&)> apply;
    };

    const Case cases[] = {
        { "live source version", [] (zunor::RenderSettings& s) { s.liveSourceVersion = 1; } },
        { "motion matrix", [] (zunor::RenderSettings& s) { s.modulation.enabled = true; } },
        { "shared space", [] (zunor::RenderSettings& s) { s.sharedSpaceEnabled = true; } },
        { "stereo finishing", [] (zunor::RenderSettings& s) { s.stereo.enabled = true; } },
        { "mono audition", [] (zunor::RenderSettings& s) { s.stereo.mono = true; } },
    };

    for (const auto& c : cases)
    {
        auto settings = sound();
        // The base sound already asks for this path by its version. Setting that to 0 leaves the
        // feature under test as the only reason to take it.
        settings.liveSourceVersion = 0;
        settings.duration = 0.15;
        c.apply (settings);

        // Goes through the general entry point, which has to choose the path itself. A material
        // version of 1 is the evidence, as the offline path leaves 0.
        const auto result = zunor::render (sources(), settings, nullptr, {}, {});
        ASSERT_TRUE (result.succeeded()) << c.feature << ": " << result.message;
        ASSERT_NE (result.preparedLayers, nullptr) << c.feature;
        EXPECT_EQ (result.preparedLayers->materialVersion, 1) << c.feature;
        EXPECT_EQ (result.mix.getNumSamples(), expectedLength (result)) << c.feature;
        // Return buffers are allocated only when the shared space is on; in the other cases they
        // stay empty.
        EXPECT_EQ (result.returns[0].getNumSamples(), settings.sharedSpaceEnabled ? expectedLength (result) : 0) << c.feature;
        EXPECT_TRUE (allFinite (result.mix)) << c.feature;
        EXPECT_GT (result.visualMixPeak, 1.0e-3f) << c.feature;
    }
}

TEST_F (PreparedLayerRender, RendersEveryEngineIntoFiniteStemsAndMeters)
{
    auto settings = sound();
    settings.sharedSpaceEnabled = true;
    settings.stereo.enabled = true;
    settings.finish.enabled = true;
    settings.hardCutoff = false;
    settings.space = 0.0f; // keeps the tail to the room's, for a quick test
    // Two layers feed the first return, which the check on the room further down needs in order to
    // find any sound there.
    settings.layers[0].spatialSends[0].amount = 0.5f;
    settings.layers[2].spatialSends[0].amount = 0.5f;

    zunor::test::ProgressLog log;
    const auto result = renderLive (settings, {}, sources(), nullptr, log.callback);
    ASSERT_TRUE (result.succeeded()) << result.message;

    const auto n = expectedLength (result);
    EXPECT_GT (result.tailSeconds, 0.0);
    ASSERT_EQ (result.mix.getNumSamples(), n);
    EXPECT_TRUE (allFinite (result.mix));

    for (std::size_t k = 0; k < 8; ++k)
    {
        ASSERT_EQ (result.layers[k].getNumSamples(), n);
        EXPECT_TRUE (allFinite (result.layers[k]));
        // The stored peak must describe the stem as delivered, after every gain has been applied
        // to it.
        EXPECT_FLOAT_EQ (result.layerPeaks[k], result.layers[k].getMagnitude (0, n)) << k;

        if (k < 6)
            EXPECT_GT (result.layerPeaks[k], 1.0e-4f) << "layer " << k + 1 << " sounds";
        else
            EXPECT_EQ (result.layerPeaks[k], 0.0f) << "layer " << k + 1 << " is off";
    }

    for (const auto& ret : result.returns)
    {
        ASSERT_EQ (ret.getNumSamples(), n);
        EXPECT_TRUE (allFinite (ret));
    }

    EXPECT_GT (result.returns[0].getMagnitude (0, n), 1.0e-5f) << "room";
    EXPECT_EQ (result.returnPeaks, (std::array<float, 3> {}));

    double squares = 0.0;

    // The squares are summed in double over both channels, so the mean divides by 2 x n. They are
    // already powers, hence 10 and not 20 in front of the logarithm.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            squares += static_cast<double> (result.mix.getSample (c, i)) * result.mix.getSample (c, i);

    EXPECT_FLOAT_EQ (result.visualMixPeak, result.mix.getMagnitude (0, n));
    EXPECT_NEAR (result.peakDb, 20.0f * std::log10 (result.visualMixPeak), 1.0e-4f);
    EXPECT_NEAR (result.rmsDb, 10.0 * std::log10 (squares / (2.0 * n)), 1.0e-3);
    EXPECT_GT (result.masterMeters.inputDb, -100.0f);

    ASSERT_FALSE (log.values.empty());
    EXPECT_TRUE (log.neverDecreases());
    EXPECT_FLOAT_EQ (log.values.back(), 1.0f);
    // Index 7 is the eighth report, the last one of the preparation, which takes the first quarter
    // of the progress range.
    EXPECT_FLOAT_EQ (log.values[7], 0.25f) << "the eight layers are prepared first";

    // Rendering is deterministic.
    const auto again = renderLive (settings);
    // No earlier object is passed, so the materials are built again too, and the comparison covers
    // preparation as well as rendering.
    EXPECT_TRUE (zunor::test::sameAudio (again.mix, result.mix));
}

TEST_F (PreparedLayerRender, EverythingEndsAtZeroThroughAShortFade)
{
    for (const auto withTail : { false, true })
    {
        SCOPED_TRACE (withTail ? "with a tail" : "without a tail");
        auto settings = sound();
        settings.hardCutoff = ! withTail;
        settings.sharedSpaceEnabled = true;
        settings.space = 0.0f;
        settings.layers[1].spatialSends[0].amount = 0.6f;

        const auto result = renderLive (settings);
        ASSERT_TRUE (result.succeeded());
        const auto n = result.mix.getNumSamples();
        ASSERT_EQ (n, expectedLength (result));
        EXPECT_EQ (result.tailSeconds > 0.0, withTail);

        // Adding absolute values keeps a positive sample in one channel from cancelling a negative
        // one in the other.
        const auto last = [n] (const juce::AudioBuffer<float>& b) { return std::abs (b.getSample (0, n - 1)) + std::abs (b.getSample (1, n - 1)); };
        EXPECT_EQ (last (result.mix), 0.0f);

        for (const auto& layer : result.layers)
            EXPECT_EQ (last (layer), 0.0f);

        for (const auto& ret : result.returns)
            EXPECT_EQ (last (ret), 0.0f);

        // 1 ms without a tail, 3 ms with one: the mix stays under the faded ceiling.
        const auto fadeSamples = withTail ? 144 : 48;

        // Here k counts back from the last sample, which is already zero. Without a tail the fade
        // has 48 samples, so k = 24 allows 0.93 x 24 / 48 = 0.465, and the bound reaches the full
        // ceiling at k = 48.
        for (int k = 1; k <= fadeSamples; ++k)
        {
            const auto bound = ceiling * static_cast<float> (k) / static_cast<float> (fadeSamples) + 1.0e-6f;
            EXPECT_LE (std::abs (result.mix.getSample (0, n - 1 - k)), bound) << k;
            EXPECT_LE (std::abs (result.mix.getSample (1, n - 1 - k)), bound) << k;
        }
    }
}

TEST_F (PreparedLayerRender, LoudMixesAreHeldAtTheProtectionCeiling)
{
    auto settings = sound();
    settings.master = 0.0f;

    // Twelve decibels are a factor of almost 4 for each layer, enough to push the unprotected sum
    // far beyond the ceiling.
    for (auto& layer : settings.layers)
        layer.gain = 12.0f;

    const auto result = renderLive (settings);
    ASSERT_TRUE (result.succeeded());
    // Taken together, the two checks say that the peak neither overshoots the ceiling nor is
    // pushed further below it than needed.
    EXPECT_LE (result.visualMixPeak, ceiling + 1.0e-6f);
    EXPECT_NEAR (result.visualMixPeak, ceiling, 1.0e-5f) << "the loudest sample is brought to the ceiling at once";

    // The stems are scaled along with the mix.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_LT (result.layerPeaks[k], 4.0f);
}

TEST_F (PreparedLayerRender, ProtectionRecoversWithASixtyMillisecondStep)
{
    // A loud Sub layer for the first 0.1 s over a quiet one that plays on. The
    // quiet layer's processing does not depend on the loud one, so the ratio
    // of its stem with and without the loud layer is the protection gain.
    auto settings = zunor::test::singleLayerSound (sub, 0.4);
    settings.master = 0.0f;
    settings.space = 0.0f;
    // A flat curve keeps the level of both layers steady, so changes in the ratio come from the
    // protection alone.
    settings.curve = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    settings.layers[0].gain = 18.0f;
    settings.layers[0].endSeconds = 0.1f;
    // The copy also takes over the early end at 0.1 s, so that has to be set back along with the
    // gain. An end of 0 lets the layer play to the end of the sound.
    settings.layers[1] = settings.layers[0];
    settings.layers[1].gain = -12.0f;
    settings.layers[1].endSeconds = 0.0f;
    settings.layers[1].subFrequency = 70.0f;

    auto quietOnly = settings;
    quietOnly.layers[0].enabled = false;

    // Sub needs no material, so the sound renders with every source pointer null.
    const zunor::LayerSourcePointers none {};
    const auto loud = renderLive (settings, {}, none);
    const auto reference = renderLive (quietOnly, {}, none);
    ASSERT_TRUE (loud.succeeded() && reference.succeeded());

    // Divides by the reference sample, so it is only meaningful where that sample is clearly away
    // from zero.
    const auto gainAt = [&] (int i) { return loud.layers[1].getSample (0, i) / reference.layers[1].getSample (0, i); };
    const auto rate = loud.sampleRate;
    int checked = 0;

    // The window runs from 0.15 to 0.3 s, samples 7200 to 14399 at 48 kHz. The loud layer ended at
    // 0.1 s, and the end fade near 0.4 s is still far away, so the gain does nothing but recover.
    for (int i = static_cast<int> (0.15 * rate); i < static_cast<int> (0.3 * rate); ++i)
    {
        // Both samples are tested because both serve as divisors. Close to a zero crossing,
        // rounding errors would swamp the small step being measured.
        if (std::abs (reference.layers[1].getSample (0, i)) < 0.02f || std::abs (reference.layers[1].getSample (0, i + 1)) < 0.02f)
            continue;

        const auto g = gainAt (i);
        // Each sample closes 1 / 2880 of the remaining distance to 1, since 0.06 s is 2880 samples
        // at 48 kHz. From a gain of 0.5 the next value is 0.5 + 0.5 / 2880, about 0.500174.
        EXPECT_NEAR (gainAt (i + 1), g + (1.0f - g) / static_cast<float> (0.06 * rate), 2.0e-5f) << i;
        ++checked;
    }

    // Guards against a window in which nearly every sample was skipped, which would let the loop
    // pass without testing anything.
    EXPECT_GT (checked, 1000);
    // At 70 Hz, 0.05 s is 3.5 cycles, where a sine that starts at zero crosses zero again. The 17
    // extra samples move about 9 degrees past that point, so the division is usable.
    EXPECT_LT (gainAt (static_cast<int> (0.05 * rate) + 17), 0.5f) << "held down while the loud layer plays";
    EXPECT_NEAR (loud.visualMixPeak, ceiling, 1.0e-5f);
}

TEST_F (PreparedLayerRender, ASilentSourceRendersSilence)
{
    auto settings = sound();

    // With the other layers off, any sound in the result could only come from the silent source.
    for (std::size_t k = 1; k < settings.layers.size(); ++k)
        settings.layers[k].enabled = false;

    auto pointers = sources();
    pointers[0] = silence.get();

    const auto result = renderLive (settings, {}, pointers);
    ASSERT_TRUE (result.succeeded()) << result.message;
    ASSERT_NE (result.preparedLayers->materials[0], nullptr);
    // Material without a texture counts as prepared, so the render goes through and the layer
    // stays at exactly zero.
    EXPECT_EQ (result.preparedLayers->materials[0]->texture, nullptr);
    EXPECT_EQ (result.layerPeaks[0], 0.0f);
    EXPECT_EQ (result.visualMixPeak, 0.0f);
    // The logarithm of zero is minus infinity, so the meters report -100 for silence.
    EXPECT_EQ (result.peakDb, -100.0f);
    EXPECT_EQ (result.rmsDb, -100.0f);
}

TEST_F (PreparedLayerRender, CancellingWhileRenderingKeepsWhatWasWritten)
{
    auto settings = sound();
    settings.duration = 1.0;
    std::atomic<bool> cancel { false };
    const auto stopLate = [&cancel] (float value)
    {
        // Preparation is over at 0.25, so a cancel above 0.5 is sure to fall into the rendering
        // stage.
        if (value > 0.5f)
            cancel = true;
    };

    const auto result = renderLive (settings, {}, sources(), &cancel, stopLate);
    EXPECT_TRUE (result.cancelled);
    EXPECT_TRUE (result.message.isEmpty());
    // The buffers get their full length before rendering starts, so a cancelled result is not
    // shortened.
    ASSERT_EQ (result.mix.getNumSamples(), expectedLength (result));
    EXPECT_GT (result.mix.getMagnitude (0, result.mix.getNumSamples() / 4), 1.0e-4f) << "the start was rendered";
    // Of the 48000 samples, the last 12000 must still be zero. What the render did not reach has
    // to be cleared memory and not leftovers.
    EXPECT_EQ (result.mix.getMagnitude (result.mix.getNumSamples() * 3 / 4, result.mix.getNumSamples() / 4), 0.0f);
    // The levels are measured after the last sample has been rendered, so a cancelled result keeps
    // the value for silence even though its start has audio.
    EXPECT_EQ (result.peakDb, -100.0f) << "no meters";
}
} // namespace
