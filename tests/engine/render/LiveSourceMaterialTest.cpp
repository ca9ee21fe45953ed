/*
 * Checks how a layer's source becomes playable material: the level measure, the test of whether
 * existing material still fits a layer, and the preparation itself. The sources are synthetic
 * signals whose peak, mean and RMS can be worked out by hand. The preparation tests tell three
 * outcomes apart: a null pointer when nothing can be prepared or the cancel flag is set, material
 * without a texture for silence, and material with a texture for a source that sounds.
 */
#include "engine/render/LiveSourceMaterial.h"

#include "LiveRenderTestSupport.h"
#include "engine/vedazar/ShepardTexture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr int spectral = 0;
constexpr int granular = 1;
constexpr int sampler = 4;

zunor::LayerSettings granularLayer()
{
    zunor::LayerSettings layer;
    layer.engine = granular;
    return layer;
}

TEST (ChannelRms, MeasuresOnlyWhatExists)
{
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();

    for (int i = 0; i < 100; ++i)
    {
        buffer.setSample (0, i, 0.5f);
        // Half zeros and half ones have a mean square of 0.5, so the whole right channel measures
        // sqrt (0.5), while either half alone measures exactly 0 or 1.
        buffer.setSample (1, i, i < 50 ? 0.0f : 1.0f);
    }

    struct Case
    {
        int channel;
        int first;
        int count;
        float expected;
    };

    // Start 90 with count 50 leaves ten samples, all 1. Dividing by the requested 50 would give
    // sqrt (10 / 50), about 0.447, so this case also pins the divisor to the samples actually
    // read. Empty or negative counts and channels outside the buffer must measure 0.
    for (const auto& c : { Case { 0, 0, 100, 0.5f },
                           Case { 1, 0, 100, std::sqrt (0.5f) },
                           Case { 1, 50, 50, 1.0f },
                           Case { 1, 0, 50, 0.0f },
                           Case { 1, 90, 50, 1.0f },  // limited to the buffer
                           Case { 0, 0, 0, 0.0f },
                           Case { 0, 10, -3, 0.0f },
                           Case { 2, 0, 100, 0.0f },
                           Case { -1, 0, 100, 0.0f } })
        EXPECT_FLOAT_EQ (zunor::channelRms (buffer, c.channel, c.first, c.count), c.expected)
            << c.channel << " " << c.first << " " << c.count;

    juce::AudioBuffer<float> cleared (2, 100);
    cleared.clear();
    EXPECT_EQ (zunor::channelRms (cleared, 0, 0, 100), 0.0f);
}

TEST (LiveSourceMaterialMatches, ComparesEveryPreparationInput)
{
    const auto source = zunor::test::makeSineSource (4800, 440.0);
    // The same samples in a separate object. The match goes by the identity of the source, so
    // equal audio is not enough for reuse.
    const auto other = zunor::test::makeSineSource (4800, 440.0);
    const auto layer = granularLayer();
    const auto material = zunor::prepareLiveSourceMaterial (*source, layer, nullptr);
    ASSERT_NE (material, nullptr);

    struct Case
    {
        const char* change;
        std::function<void (zunor::LayerSettings&)> apply;
        bool matches;
    };

    // Granular and Sampler can share material, while Spectral needs its own. The sustain details
    // count only while sustain is on, and gain, pitch and width never make the material stale.
    const Case cases[] = {
        { "nothing", [] (zunor::LayerSettings&) {}, true },
        { "trim start", [] (zunor::LayerSettings& l) { l.trimStart = 0.1f; }, false },
        { "trim end", [] (zunor::LayerSettings& l) { l.trimEnd = 0.9f; }, false },
        { "reverse", [] (zunor::LayerSettings& l) { l.reverse = true; }, false },
        { "engine to Spectral", [] (zunor::LayerSettings& l) { l.engine = spectral; }, false },
        { "engine to Sampler", [] (zunor::LayerSettings& l) { l.engine = sampler; }, true },
        { "sustain on", [] (zunor::LayerSettings& l) { l.sustainEnabled = true; }, false },
        { "levelling while sustain is off", [] (zunor::LayerSettings& l) { l.sustainLevelling = 0.2f; }, true },
        { "loop while sustain is off", [] (zunor::LayerSettings& l) { l.sustainLoopMs = 30.0f; }, true },
        { "method while sustain is off", [] (zunor::LayerSettings& l) { l.sustainMethod = 1; }, true },
        { "gain, pitch and width", [] (zunor::LayerSettings& l) { l.gain = 3.0f; l.pitch = 5.0f; l.width.amount = 0.1f; }, true },
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one change from leaking into the next.
        auto changed = layer;
        c.apply (changed);
        EXPECT_EQ (material->matches (*source, changed), c.matches) << c.change;
    }

    EXPECT_FALSE (material->matches (*other, layer)) << "another source";

    // With sustain on, the three details ignored above become inputs of the material, so changing
    // just one of them must break the match.
    auto sustained = layer;
    sustained.sustainEnabled = true;
    const auto sustainedMaterial = zunor::prepareLiveSourceMaterial (*source, sustained, nullptr);
    ASSERT_NE (sustainedMaterial, nullptr);

    for (const auto& c : { Case { "nothing", [] (zunor::LayerSettings&) {}, true },
                           Case { "levelling", [] (zunor::LayerSettings& l) { l.sustainLevelling = 0.2f; }, false },
                           Case { "loop", [] (zunor::LayerSettings& l) { l.sustainLoopMs = 30.0f; }, false },
                           Case { "method", [] (zunor::LayerSettings& l) { l.sustainMethod = 1; }, false } })
    {
        auto changed = sustained;
        c.apply (changed);
        EXPECT_EQ (sustainedMaterial->matches (*source, changed), c.matches) << "sustained, " << c.change;
    }
}

TEST (PrepareLiveSourceMaterial, TrimsReversesAndRemovesTheMean)
{
    constexpr int n = 1000;
    // A ramp from 0 to 1 over the source, riding on an offset.
    const auto ramp = zunor::test::makeLiveSource (n, [] (int i) { return 0.3f + static_cast<float> (i) / n; });

    auto layer = granularLayer();
    layer.trimStart = 0.25f;
    layer.trimEnd = 0.75f;
    const auto forwards = zunor::prepareLiveSourceMaterial (*ramp, layer, nullptr);
    // Only the direction differs between the two materials, so length, peak and RMS have to agree,
    // and one loop can check both.
    layer.reverse = true;
    const auto backwards = zunor::prepareLiveSourceMaterial (*ramp, layer, nullptr);
    ASSERT_NE (forwards, nullptr);
    ASSERT_NE (backwards, nullptr);

    for (const auto* material : { forwards.get(), backwards.get() })
    {
        ASSERT_NE (material->texture, nullptr);
        const auto& level = material->texture->levels.front();
        // Trims of 0.25 and 0.75 over 1000 samples keep samples 250 to 749, which makes 500.
        EXPECT_EQ (level.getNumSamples(), 500);
        EXPECT_EQ (material->sourceId, ramp->id);
        EXPECT_FLOAT_EQ (material->trimStart, 0.25f);
        EXPECT_FLOAT_EQ (material->trimEnd, 0.75f);
        // The region runs 0.25..0.75 above the offset; without its mean it is +-0.25.
        EXPECT_NEAR (material->peak, 0.25f, 1.0e-3f);
        // Values spread evenly over -0.25..0.25 have a mean square of 0.25 x 0.25 / 3, so the RMS
        // is about 0.144. Leaving the mean in would raise it well above that.
        EXPECT_NEAR (material->rms, 0.25f / std::sqrt (3.0f), 1.0e-3f);
        // Only Spectral layers get a gain for a second pyramid; it stays at exactly 0 for the
        // others.
        EXPECT_EQ (material->spectralGain, 0.0f);
        EXPECT_FALSE (material->texture->ignoresLayerTrim);
        EXPECT_FALSE (material->texture->circular);
    }

    // The texture is peak-normalised: the region starts at -1 forwards and +1 backwards.
    EXPECT_NEAR (forwards->texture->levels.front().getSample (0, 0), -1.0f, 1.0e-2f);
    EXPECT_NEAR (backwards->texture->levels.front().getSample (0, 0), 1.0f, 1.0e-2f);
    EXPECT_FALSE (forwards->reverse);
    EXPECT_TRUE (backwards->reverse);
}

TEST (PrepareLiveSourceMaterial, MonoSourcesFeedBothChannels)
{
    auto mono = std::make_shared<zunor::SourceAudio>();
    mono->buffer.setSize (1, 2000);

    // At 0.05 radians per sample a cycle takes about 126 samples, so 2000 samples hold almost 16
    // cycles. The RMS is then close to sqrt (0.5), and the tolerance takes up the unfinished last
    // cycle.
    for (int i = 0; i < 2000; ++i)
        mono->buffer.setSample (0, i, std::sin (0.05f * static_cast<float> (i)));

    const auto material = zunor::prepareLiveSourceMaterial (*mono, granularLayer(), nullptr);
    ASSERT_NE (material, nullptr);
    const auto& level = material->texture->levels.front();

    for (int i = 0; i < level.getNumSamples(); i += 97)
        EXPECT_EQ (level.getSample (0, i), level.getSample (1, i));

    EXPECT_NEAR (material->rms, std::sqrt (0.5f), 0.02f);
}

TEST (PrepareLiveSourceMaterial, EdgeSources)
{
    const auto layer = granularLayer();

    const auto single = zunor::test::makeLiveSource (1, [] (int) { return 0.5f; });
    // A single sample equals its own mean and would be silent once that is removed, yet the result
    // is null: the length decides before silence does.
    EXPECT_EQ (zunor::prepareLiveSourceMaterial (*single, layer, nullptr), nullptr);

    // Too short for a texture, but not silent: nothing can be prepared.
    const auto tiny = zunor::test::makeLiveSource (8, [] (int i) { return i % 2 == 0 ? 0.5f : -0.5f; });
    EXPECT_EQ (zunor::prepareLiveSourceMaterial (*tiny, layer, nullptr), nullptr);

    const auto silent = zunor::test::makeLiveSource (4800, [] (int) { return 0.0f; });
    const auto silentMaterial = zunor::prepareLiveSourceMaterial (*silent, layer, nullptr);
    // Silence is a successful preparation, so a caller must test the pointer for failure first and
    // then the texture for silence.
    ASSERT_NE (silentMaterial, nullptr);
    EXPECT_EQ (silentMaterial->texture, nullptr);
    EXPECT_EQ (silentMaterial->peak, 0.0f);
    EXPECT_EQ (silentMaterial->rms, 0.0f);

    // A constant has only its mean, so it is silent once that is removed.
    const auto constant = zunor::test::makeLiveSource (4800, [] (int) { return 0.25f; });
    const auto constantMaterial = zunor::prepareLiveSourceMaterial (*constant, layer, nullptr);
    ASSERT_NE (constantMaterial, nullptr);
    EXPECT_EQ (constantMaterial->texture, nullptr);

    // A bad sample does not poison the whole region.
    auto broken = std::make_shared<zunor::SourceAudio> (*zunor::test::makeSineSource (4800, 300.0));
    broken->buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    const auto brokenMaterial = zunor::prepareLiveSourceMaterial (*broken, layer, nullptr);
    ASSERT_NE (brokenMaterial, nullptr);
    // One NaN in a running sum would turn the mean, and with it every sample of the region, into
    // NaN. Finite figures show that the bad sample was kept out of them.
    EXPECT_TRUE (std::isfinite (brokenMaterial->peak) && std::isfinite (brokenMaterial->rms));
    EXPECT_NE (brokenMaterial->texture, nullptr);

    std::atomic<bool> cancel { true };
    // The flag is set before the call and the tone is long enough to prepare, so the null can only
    // come from the cancellation.
    EXPECT_EQ (zunor::prepareLiveSourceMaterial (*zunor::test::makeSineSource (4800, 300.0), layer, &cancel), nullptr);
}

TEST (PrepareLiveSourceMaterial, SpectralLayersCarryTheSecondPyramidAndItsGain)
{
    auto layer = granularLayer();
    layer.engine = spectral;
    const auto source = zunor::test::makeSineSource (24000, 330.0, 0.4f);
    const auto material = zunor::prepareLiveSourceMaterial (*source, layer, nullptr);
    ASSERT_NE (material, nullptr);
    ASSERT_NE (material->texture, nullptr);
    ASSERT_FALSE (material->texture->spectralLevels.empty());
    EXPECT_TRUE (material->spectral);

    const auto& second = material->texture->spectralLevels.front();
    const auto n = second.getNumSamples();
    // This is the average of the two channel levels, not the RMS of both channels taken together.
    // The two differ when the channels are not equally loud, so the gain must be derived the same
    // way.
    const auto secondRms = 0.5f * (zunor::channelRms (second, 0, 0, n) + zunor::channelRms (second, 1, 0, n));
    // The gain brings the second pyramid to the level of the material: a material RMS of 0.2 over
    // a second RMS of 0.1 gives 2. The floor of 1e-5 keeps the division finite when the second
    // pyramid is almost silent.
    EXPECT_FLOAT_EQ (material->spectralGain, material->rms / std::max (secondRms, 1.0e-5f));
    EXPECT_GT (material->spectralGain, 0.0f);
}

TEST (PrepareLiveSourceMaterial, SustainedLayersPlayTheirSustainedSource)
{
    const auto source = zunor::test::makeSineSource (48000, 220.0, 0.4f);

    for (const auto method : { 0, 1 })
    {
        auto layer = granularLayer();
        layer.sustainEnabled = true;
        layer.sustainMethod = method;
        layer.trimStart = 0.2f;
        layer.trimEnd = 0.6f;
        const auto material = zunor::prepareLiveSourceMaterial (*source, layer, nullptr);
        ASSERT_NE (material, nullptr) << method;
        ASSERT_NE (material->texture, nullptr) << method;
        EXPECT_TRUE (material->texture->ignoresLayerTrim);
        // Both methods ignore the layer's trim, but only method 1 yields a circular texture.
        EXPECT_EQ (material->texture->circular, method == 1);
        EXPECT_TRUE (material->sustainEnabled);
        EXPECT_EQ (material->sustainMethod, method);
        // The source tone has an RMS of about 0.28, so this low bound only asks that sustaining
        // leaves an audible signal.
        EXPECT_GT (material->rms, 0.05f);
    }
}
} // namespace
