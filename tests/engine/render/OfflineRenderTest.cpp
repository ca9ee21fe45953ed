/*
 * Renders whole sounds offline and checks the audio, levels, progress and prepared layers that
 * come back. One render of the default sound is made for the suite, and later tests hand its
 * prepared layers back to the renderer to see when generation is skipped and when it has to run
 * again. Because they also compare their results with that render, no test may change it. A
 * separate test renders a table of reference sounds and compares each buffer with stored figures.
 */
#include "engine/render/OfflineRender.h"

#include "engine/PreparedLayers.h"
#include "engine/output/EffectTail.h"
#include "ReferenceRenderFigures.h"
#include "ReferenceSounds.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zunor
{
namespace
{
using test::defaultSoundSources;
using test::hasNoAudio;
using test::ProgressLog;
using test::sameAudio;

// The second factor is 10^(-1 / 20), so the limit is about 0.829.
constexpr float maxSample = 0.93f * 0.89125094f; // 0.93 x the default -1 dB master level

// Layers can cancel each other in the sum, so a stem may peak above the mix. The ceiling therefore
// has to be checked on all of them.
float largestStemOrMix (const RenderResult& result)
{
    auto peak = result.mix.getMagnitude (0, result.mix.getNumSamples());

    for (const auto& layer : result.layers)
        peak = std::max (peak, layer.getMagnitude (0, layer.getNumSamples()));

    return peak;
}

// The default sound, rendered once and shared by the tests that only read it.
class DefaultSound : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The log has to exist before the render, which is given its callback.
        log = new ProgressLog();
        first = new RenderResult (render (defaultSoundSources(), RenderSettings(), nullptr, log->callback, {}));
    }

    // Clearing the pointers as well as deleting the objects means that a repeated run of the suite
    // starts from null and not from dangling pointers.
    static void TearDownTestSuite()
    {
        delete first;
        delete log;
        first = nullptr;
        log = nullptr;
    }

    static RenderResult* first;
    static ProgressLog* log;
};

RenderResult* DefaultSound::first = nullptr;
ProgressLog* DefaultSound::log = nullptr;

TEST_F (DefaultSound, RendersAudibleStereoWithItsTail)
{
    const auto& result = *first;
    ASSERT_TRUE (result.succeeded()) << result.message;

    EXPECT_EQ (result.sampleRate, 48000.0);
    EXPECT_EQ (result.lengthSeconds, 8.0);
    EXPECT_EQ (result.tailSeconds, effectTailSeconds (result.settings));
    EXPECT_GT (result.tailSeconds, 0.0);

    // The finite part is 8 s x 48000 = 384000 samples. The tail is rounded up, so a fraction of a
    // sample still gets a whole one.
    const auto totalSamples = 384000 + static_cast<int> (std::ceil (result.tailSeconds * 48000.0));
    EXPECT_EQ (result.mix.getNumChannels(), 2);
    EXPECT_EQ (result.mix.getNumSamples(), totalSamples);

    for (const auto& layer : result.layers)
    {
        EXPECT_EQ (layer.getNumChannels(), 2);
        EXPECT_EQ (layer.getNumSamples(), totalSamples);
    }

    EXPECT_GT (result.rmsDb, -40.0f);
    // In decibels the limit is about -1.63 dB, with a small allowance for rounding in the
    // logarithm.
    EXPECT_LE (result.peakDb, 20.0f * std::log10 (maxSample) + 1.0e-3f);

    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GT (result.layers[i].getRMSLevel (0, 0, totalSamples), 1.0e-4f) << "layer " << i + 1;

    // Disabled layers still get stems of full length, but these must be exactly zero and not
    // merely quiet.
    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ (result.layers[i].getMagnitude (0, totalSamples), 0.0f) << "layer " << i + 1;

    ASSERT_NE (result.preparedLayers, nullptr);
    // The key is computed from the settings in the result, which are the ones the renderer used
    // after clamping.
    EXPECT_EQ (result.preparedLayers->key, hashLayerPreparation (defaultSoundSources(), result.settings));
    EXPECT_EQ (result.preparedLayers->materialVersion, 0);
    // Prepared audio covers only the finite 8 s, since the tail is added by the later stages. A
    // disabled layer has no channels here at all, unlike its stem in the result.
    EXPECT_EQ (result.preparedLayers->layerAudio[0].getNumSamples(), 384000);
    EXPECT_EQ (result.preparedLayers->layerAudio[3].getNumChannels(), 0);
    EXPECT_GT (result.renderMilliseconds, 0.0);
}

TEST_F (DefaultSound, StaysBelowTheCeilingAndEndsOnZero)
{
    const auto& result = *first;
    const auto last = result.mix.getNumSamples() - 1;

    EXPECT_LE (largestStemOrMix (result), maxSample * (1.0f + 1.0e-6f));

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (result.mix.getSample (c, last), 0.0f);

        for (const auto& layer : result.layers)
            EXPECT_EQ (layer.getSample (c, last), 0.0f);
    }

    // ASSERT stops at the first bad sample; EXPECT could print a failure for every sample of the
    // mix.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= last; ++k)
            ASSERT_TRUE (std::isfinite (result.mix.getSample (c, k)));
}

TEST_F (DefaultSound, ReportsProgressThroughEveryStage)
{
    const auto& values = log->values;
    ASSERT_FALSE (values.empty());
    EXPECT_TRUE (log->neverDecreases());
    EXPECT_FLOAT_EQ (values.front(), 0.01f);
    EXPECT_FLOAT_EQ (values.back(), 1.0f);

    // The search compares floats exactly. Expected fractions are therefore computed in double and
    // narrowed once, because another order of rounding could miss by the last bit.
    const auto has = [&values] (float v) { return std::find (values.begin(), values.end(), v) != values.end(); };
    EXPECT_TRUE (has (0.08f));
    EXPECT_TRUE (has (0.73f));

    // Source reading ends at 0.01 + 3 x 0.05 / 8; three layers end generation at 0.32.
    EXPECT_TRUE (has (static_cast<float> (0.01 + 3.0 * 0.05 / 8.0)));
    EXPECT_TRUE (has (static_cast<float> (3.0 * 0.08 + 0.08)));

    // One pass: three enabled layers cover 0.73 .. 0.73 + 3 x 0.26 / 8.
    const auto lastPass = *(values.end() - 2);
    // The final value is the closing 1.0, so the one before it is the last report of the pass. It
    // has to stay below 0.73 + 0.0975 = 0.8275.
    EXPECT_LT (lastPass, 0.73f + 3.0f * 0.26f / 8.0f);
}

TEST_F (DefaultSound, ReusesPreparedLayersForIdenticalAudio)
{
    ProgressLog again;
    const auto second = render (defaultSoundSources(), RenderSettings(), nullptr, again.callback, first->preparedLayers);

    ASSERT_TRUE (second.succeeded());
    // Comparing pointers shows that the same object came back, not an equal one built again.
    EXPECT_EQ (second.preparedLayers, first->preparedLayers);
    ASSERT_GE (again.values.size(), 2u);
    EXPECT_FLOAT_EQ (again.values[0], 0.01f);
    // The second report jumps straight to 0.73, which means that source reading and generation
    // were both skipped.
    EXPECT_FLOAT_EQ (again.values[1], 0.73f);
    EXPECT_TRUE (again.neverDecreases());

    EXPECT_TRUE (sameAudio (second.mix, first->mix));

    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE (sameAudio (second.layers[i], first->layers[i])) << "layer " << i + 1;

    EXPECT_EQ (second.outputGain, first->outputGain);
    EXPECT_EQ (second.peakDb, first->peakDb);
}

TEST_F (DefaultSound, ReusesOnlyWhilePreparationInputsStay)
{
    // Level is applied after generation: reuse.
    auto louder = RenderSettings();
    louder.layers[1].gain += 3.0f;
    ProgressLog reuse;
    const auto a = render (defaultSoundSources(), louder, nullptr, reuse.callback, first->preparedLayers);
    EXPECT_EQ (a.preparedLayers, first->preparedLayers);
    EXPECT_FLOAT_EQ (reuse.values.at (1), 0.73f);
    // The mix has to change, or the test could not tell reused layers from a reused result.
    EXPECT_FALSE (sameAudio (a.mix, first->mix));

    // A trim changes the material: prepared again.
    auto trimmed = RenderSettings();
    trimmed.layers[0].trimStart = 0.25f;
    ProgressLog fresh;
    const auto b = render (defaultSoundSources(), trimmed, nullptr, fresh.callback, first->preparedLayers);
    ASSERT_TRUE (b.succeeded());
    EXPECT_NE (b.preparedLayers, first->preparedLayers);
    // A reuse would report 0.73 here. A value below 0.08 shows that the render is still reading
    // sources.
    EXPECT_LT (fresh.values.at (1), 0.08f);
}

TEST_F (DefaultSound, IgnoresPreparedMaterialWithoutLayerAudio)
{
    // The live-source path keys its materials the same way but keeps no audio.
    auto live = std::make_shared<PreparedLayers>();
    live->key = first->preparedLayers->key;
    live->sampleRate = 48000.0;
    // Key and sample rate both fit, so only the version and the empty audio are left to give the
    // object away. Accepting it would leave the layers without any sound.
    live->materialVersion = 1;

    const auto result = render (defaultSoundSources(), RenderSettings(), nullptr, {}, live);
    ASSERT_TRUE (result.succeeded());
    EXPECT_NE (result.preparedLayers, std::shared_ptr<const PreparedLayers> (live));
    EXPECT_TRUE (sameAudio (result.mix, first->mix));
}

TEST_F (DefaultSound, EnvelopeRunsSecondPassWithTheLargerPeak)
{
    // Loud enough that the normalisation gain is below 1.
    auto loud = RenderSettings();

    for (std::size_t i = 0; i < 3; ++i)
        loud.layers[i].gain = 12.0f;

    ProgressLog neutralLog;
    const auto neutral = render (defaultSoundSources(), loud, nullptr, neutralLog.callback, first->preparedLayers);
    ASSERT_TRUE (neutral.succeeded());
    // A gain under the plain -1 dB master factor proves that normalisation was at work. Without
    // this the comparison of gains below would hold trivially.
    ASSERT_LT (neutral.outputGain, 0.89125094f);
    EXPECT_NEAR (largestStemOrMix (neutral), maxSample, 1.0e-4f);

    // Every enabled layer at a quarter of its level: the second pass peaks far
    // lower, yet the gain still comes from the louder first pass.
    auto enveloped = loud;

    for (std::size_t i = 0; i < 3; ++i)
        enveloped.layers[i].volume.points = { { 0.0f, 0.25f, 0, 0.0f }, { 1.0f, 0.25f, 0, 0.0f } };

    ProgressLog envelopeLog;
    const auto result = render (defaultSoundSources(), enveloped, nullptr, envelopeLog.callback, first->preparedLayers);
    ASSERT_TRUE (result.succeeded());

    // Taking the gain from the quieter second pass would bring the sound back up towards the
    // ceiling and undo much of what the envelope asked for.
    EXPECT_EQ (result.outputGain, neutral.outputGain);
    // A quarter of the level is about 12 dB less, of which the check asks for 9.
    EXPECT_LT (result.rmsDb, neutral.rmsDb - 9.0f);
    EXPECT_TRUE (envelopeLog.neverDecreases());

    // The second pass reports from 0.86 on; a single pass of three layers never gets there.
    const auto reachesSecondPass = [] (const std::vector<float>& values)
    {
        // The closing 1.0 is left out because both renders report it, and it would make the answer
        // true for either. The list must not be empty, or end() - 1 would be invalid.
        return std::any_of (values.begin(), values.end() - 1, [] (float v) { return v >= 0.86f; });
    };
    EXPECT_TRUE (reachesSecondPass (envelopeLog.values));
    EXPECT_FALSE (reachesSecondPass (neutralLog.values));

    // Scaled with the gain of the second pass, the peaks still describe the first pass.
    EXPECT_FLOAT_EQ (result.visualMixPeak, neutral.visualMixPeak);
}

TEST_F (DefaultSound, QuietSoundIsNotRaised)
{
    auto quiet = RenderSettings();

    for (std::size_t i = 0; i < 3; ++i)
        quiet.layers[i].gain = -40.0f;

    const auto result = render (defaultSoundSources(), quiet, nullptr, {}, first->preparedLayers);
    ASSERT_TRUE (result.succeeded());
    // Normalisation only ever lowers: a quiet sound keeps the plain master factor of about 0.891
    // and is not brought up to the ceiling.
    EXPECT_FLOAT_EQ (result.outputGain, std::pow (10.0f, -1.0f / 20.0f));
    EXPECT_LT (largestStemOrMix (result), 0.1f);
}

TEST_F (DefaultSound, HardCutoffEndsAtTheFiniteLength)
{
    auto settings = RenderSettings();
    settings.hardCutoff = true;

    const auto result = render (defaultSoundSources(), settings, nullptr, {}, first->preparedLayers);
    ASSERT_TRUE (result.succeeded());
    EXPECT_EQ (result.tailSeconds, 0.0);
    EXPECT_EQ (result.mix.getNumSamples(), 384000);

    // The 3 ms end fade lands on the last samples of the finite part.
    const auto fadeStart = 384000 - 144 - 1;
    const auto& layer = result.layers[0];
    // Three milliseconds are 144 samples, so fadeStart is 383855 and this reads the sample just
    // ahead of the fade. It must not be zero, because it serves as the bound for the second to
    // last sample below.
    const auto before = std::abs (layer.getSample (0, fadeStart - 1));
    EXPECT_GT (before, 0.0f);
    EXPECT_EQ (layer.getSample (0, 383999), 0.0f);
    EXPECT_NEAR (std::abs (layer.getSample (0, 383998)), 0.0f, before);
}

TEST_F (DefaultSound, MasterValuesAreClampedBeforeUse)
{
    auto settings = RenderSettings();
    // Comparisons with NaN are false, so an ordinary range clamp would let it through; it needs a
    // replacement value.
    settings.pitch = std::numeric_limits<float>::quiet_NaN();
    settings.master = 6.0f;
    settings.hardCutoff = true;

    const auto result = render (defaultSoundSources(), settings, nullptr, {}, {});
    ASSERT_TRUE (result.succeeded());
    EXPECT_EQ (result.settings.pitch, 12.0f);
    EXPECT_EQ (result.settings.master, 0.0f);

    // NaN reads as the default rise of 12 semitones, so the material is the default sound's.
    ASSERT_NE (result.preparedLayers, nullptr);
    EXPECT_EQ (result.preparedLayers->key, first->preparedLayers->key);
    EXPECT_TRUE (sameAudio (result.preparedLayers->layerAudio[0], first->preparedLayers->layerAudio[0]));
    // A master of 6 is limited to 0 dB, a factor of 1. The gain is therefore the default one with
    // its -1 dB factor divided out.
    EXPECT_FLOAT_EQ (result.outputGain, first->outputGain / 0.89125094f);
}
// Each reference sound still renders as it did before the renderer was made
// faster: the same shapes, and every picked sample and channel energy within
// what a difference of 1e-5 per sample allows.
::testing::AssertionResult keepsFigures (const juce::AudioBuffer<float>& buffer, const test::BufferFigures& figures)
{
    // The shape comes first because the loops below take their bounds from the figures and would
    // otherwise read past a shorter buffer.
    if (buffer.getNumChannels() != figures.channels || buffer.getNumSamples() != figures.samples)
        return ::testing::AssertionFailure() << buffer.getNumChannels() << " x " << buffer.getNumSamples()
                                             << " samples in place of " << figures.channels << " x " << figures.samples;

    constexpr double perSample = 1.0e-5;
    const auto n = figures.samples;

    // A buffer without channels skips this loop and passes on its shape alone.
    for (int c = 0; c < std::min (figures.channels, 2); ++c)
    {
        const auto ci = static_cast<std::size_t> (c);

        for (int pick = 0; pick < test::pickedSamples; ++pick)
        {
            const auto expected = figures.picks[ci][static_cast<std::size_t> (pick)];
            const auto actual = buffer.getSample (c, test::pickedIndex (pick, n));

            // The condition is written as a negated "at most" so that a NaN fails: every
            // comparison with NaN is false, and "greater than" would let it pass.
            if (! (std::abs (static_cast<double> (actual) - static_cast<double> (expected)) <= perSample))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << test::pickedIndex (pick, n)
                                                     << ": " << actual << " in place of " << expected;
        }

        // The picks see only a few samples, while the energy takes in each one, so a change
        // between the picks still shows up. The sum is kept in double because a long buffer would
        // lose small squares in float.
        double energy = 0.0;

        for (int k = 0; k < n; ++k)
            energy += static_cast<double> (buffer.getSample (c, k)) * static_cast<double> (buffer.getSample (c, k));

        // |sum x^2 - sum y^2| <= sum |x - y| |x + y|, at most 2e-5 x sqrt (n x energy) plus rounding.
        const auto allowed = 2.0 * perSample * std::sqrt (static_cast<double> (n) * figures.energy[ci]) + 1.0e-9;

        // For 384000 samples with an energy of 3840, an RMS of 0.1, the root is 38400 and the
        // energy may differ by 0.768. The negated form catches NaN here too.
        if (! (std::abs (energy - figures.energy[ci]) <= allowed))
            return ::testing::AssertionFailure() << "channel " << c << " energy " << energy << " in place of "
                                                 << figures.energy[ci];
    }

    return ::testing::AssertionSuccess();
}

TEST (ReferenceSounds, RenderAsBeforeWithinAHundredThousandthPerSample)
{
    // Both tables are walked with one index, so they must have equal length, and the name check
    // below catches entries that are out of step.
    ASSERT_EQ (test::referenceSounds.size(), test::referenceFigures.size());

    for (std::size_t s = 0; s < test::referenceSounds.size(); ++s)
    {
        const auto& sound = test::referenceSounds[s];
        const auto& figures = test::referenceFigures[s];
        SCOPED_TRACE (sound.name);
        ASSERT_EQ (std::string (sound.name), std::string (figures.name));

        const auto result = render (test::cycledSources(), sound.make(), nullptr, {}, {});
        ASSERT_TRUE (result.succeeded()) << result.message;

        EXPECT_TRUE (keepsFigures (result.mix, figures.buffers[0])) << "mix";

        for (std::size_t i = 0; i < result.layers.size(); ++i)
            EXPECT_TRUE (keepsFigures (result.layers[i], figures.buffers[1 + i])) << "layer " << i + 1;

        // The figures hold the mix first, then the layers, then the returns. With eight layers the
        // first return is at index 9.
        for (std::size_t i = 0; i < result.returns.size(); ++i)
            EXPECT_TRUE (keepsFigures (result.returns[i], figures.buffers[1 + result.layers.size() + i])) << "return " << i + 1;
    }
}
} // namespace
} // namespace zunor
