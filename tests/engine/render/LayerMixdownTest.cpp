#include "engine/render/LayerMixdown.h"

#include "engine/layer/LayerChain.h"
#include "engine/render/RenderRequest.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace zunor
{
namespace
{
constexpr double rate = 48000.0;

// Stereo noise under a slow swell, as prepared layer audio.
juce::AudioBuffer<float> noise (int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, samples);

    for (int k = 0; k < samples; ++k)
    {
        const auto swell = 0.5f + 0.5f * std::sin (static_cast<float> (k) * 0.001f);

        for (int c = 0; c < 2; ++c)
        {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            buffer.setSample (c, k, swell * (static_cast<float> (seed >> 8) * 0x1.0p-23f - 1.0f));
        }
    }

    return buffer;
}

// Layers that start late, end early, run out of prepared audio before the
// pass ends, have no prepared audio at all, and one that is off; every
// effect on, so the chain's state carries from one frame to the next.
struct PassFixture
{
    static constexpr int totalSamples = 5000;

    RenderSettings working;
    PreparedLayers prepared;

    PassFixture()
    {
        RenderSettings settings;
        settings.duration = 0.09;

        for (std::size_t i = 0; i < settings.layers.size(); ++i)
        {
            auto& layer = settings.layers[i];
            layer.enabled = i != 5;
            layer.engine = static_cast<std::int32_t> (i % 6);
            layer.ember.amount = 0.3f;
            layer.drive.amount = 0.4f;
            layer.chorus.amount = 0.5f;
            layer.phaser.amount = 0.5f;
            layer.delay.amount = 0.4f;
            layer.resonance.amount = 0.3f;
            layer.pulse.amount = 0.5f;
            layer.volume.fadeIn = 0.3f;
        }

        settings.layers[1].startSeconds = 0.0123f;
        settings.layers[2].endSeconds = 0.05f;
        settings.layers[2].exitFadeSeconds = 0.02f;
        working = makeWorkingSettings (settings);

        for (std::size_t i = 0; i < prepared.layerAudio.size(); ++i)
            if (i != 4)
                prepared.layerAudio[i] = noise (i == 3 ? 1500 : 4000, 7419u + static_cast<std::uint32_t> (i));
    }

    // One prepared chain per layer, as the per-sample form runs them.
    std::array<LayerProcessor::Handle, preparedLayerCount> preparedProcessors() const
    {
        std::array<LayerProcessor::Handle, preparedLayerCount> processors;

        for (std::size_t i = 0; i < processors.size(); ++i)
        {
            processors[i] = LayerProcessor::create();

            if (working.layers[i].enabled)
                processors[i]->prepare (rate);
        }

        return processors;
    }

    static LayerProcessor::Handle sharedProcessor()
    {
        auto processor = LayerProcessor::create();
        processor->prepare (rate);
        return processor;
    }

    RenderResult sizedResult() const
    {
        RenderResult result;
        result.mix.setSize (2, totalSamples);

        for (auto& layer : result.layers)
            layer.setSize (2, totalSamples);

        return result;
    }

    // The pass as the chain's per-sample form gives it.
    RenderResult perSamplePass (bool applyVolumeEnvelopes) const
    {
        auto result = sizedResult();
        result.mix.clear();
        auto processors = preparedProcessors();

        for (std::size_t i = 0; i < processors.size(); ++i)
        {
            result.layers[i].clear();

            if (! working.layers[i].enabled)
                continue;

            processors[i]->reset();
            const auto offset = static_cast<int> (std::nearbyint (static_cast<double> (working.layers[i].startSeconds) * rate));
            const auto& source = prepared.layerAudio[i];

            for (int k = 0; k < totalSamples; ++k)
            {
                const auto j = k - offset;
                float input[2] { 0.0f, 0.0f };

                if (source.getNumChannels() > 0 && j >= 0 && j < source.getNumSamples())
                {
                    input[0] = source.getSample (0, j);
                    input[1] = source.getSample (1, j);
                }

                float output[2];
                processLayerSample (processors[i].get(), output, input, working, i, static_cast<double> (k) / rate, false,
                                    applyVolumeEnvelopes, false, LayerTimingOverride {}, 0.0f, -1.0f);

                for (int c = 0; c < 2; ++c)
                {
                    result.layers[i].setSample (c, k, output[c]);
                    result.mix.addSample (c, k, output[c]);
                }
            }
        }

        return result;
    }
};

// The layers share one chain in turn, run a run of frames at a time; each
// must still sound as from a chain of its own fed one frame at a time.
TEST (LayerPass, MatchesThePerSampleChainOfEachLayerBitForBit)
{
    const PassFixture fixture;
    const auto processor = PassFixture::sharedProcessor();

    for (const auto envelopes : { false, true })
    {
        SCOPED_TRACE (envelopes ? "with envelopes" : "without envelopes");
        const auto expected = fixture.perSamplePass (envelopes);

        auto result = fixture.sizedResult();
        ASSERT_TRUE (runLayerPass (result, fixture.prepared, fixture.working, *processor, PassFixture::totalSamples,
                                   envelopes, PassProgress {}, nullptr, {}));

        EXPECT_TRUE (test::sameAudio (result.mix, expected.mix));

        for (std::size_t i = 0; i < result.layers.size(); ++i)
            EXPECT_TRUE (test::sameAudio (result.layers[i], expected.layers[i])) << "layer " << i + 1;

        // The late layer is silent before its start, the one that is off throughout.
        EXPECT_EQ (result.layers[1].getMagnitude (0, 590), 0.0f);
        EXPECT_GT (result.layers[1].getMagnitude (0, PassFixture::totalSamples), 0.0f);
        EXPECT_EQ (result.layers[5].getMagnitude (0, PassFixture::totalSamples), 0.0f);
    }
}

// The output half runs the stems alone and sums the mix later: the stems
// must be the full pass's, the stem of the layer that is off silent whatever
// the buffer held, and the mix untouched.
TEST (LayerPass, StemPassWritesTheStemsAloneAsTheFullPassDoes)
{
    const PassFixture fixture;
    const auto processor = PassFixture::sharedProcessor();
    const auto expected = fixture.perSamplePass (true);

    auto result = fixture.sizedResult();
    result.mix.clear();
    result.mix.setSample (0, 100, 0.25f);

    for (auto& layer : result.layers)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < PassFixture::totalSamples; ++k)
                layer.setSample (c, k, 0.5f);

    ASSERT_TRUE (runLayerStems (result, fixture.prepared, fixture.working, *processor, PassFixture::totalSamples, true,
                                PassProgress {}, nullptr, {}));

    for (std::size_t i = 0; i < result.layers.size(); ++i)
        EXPECT_TRUE (test::sameAudio (result.layers[i], expected.layers[i])) << "layer " << i + 1;

    EXPECT_EQ (result.layers[5].getMagnitude (0, PassFixture::totalSamples), 0.0f);
    EXPECT_EQ (result.mix.getSample (0, 100), 0.25f);
    EXPECT_EQ (result.mix.getMagnitude (0, PassFixture::totalSamples), 0.25f);
}

// Stems sized as silence leave stretches of exact silence unwritten (the
// layer with no prepared audio, the late layer before its start); what they
// hold must still be the full pass's stems, sample for sample.
TEST (LayerPass, StemsSizedAsSilenceHoldTheFullPassStems)
{
    const PassFixture fixture;
    const auto processor = PassFixture::sharedProcessor();
    const auto expected = fixture.perSamplePass (false);

    auto result = fixture.sizedResult();

    for (auto& layer : result.layers)
        sizeAsSilence (layer, PassFixture::totalSamples);

    ASSERT_TRUE (runLayerStems (result, fixture.prepared, fixture.working, *processor, PassFixture::totalSamples, false,
                                PassProgress {}, nullptr, {}));

    for (std::size_t i = 0; i < result.layers.size(); ++i)
        EXPECT_TRUE (test::sameAudio (result.layers[i], expected.layers[i])) << "layer " << i + 1;
}

TEST (LayerPass, ReportsItsShareOfProgressAndStopsOnCancel)
{
    const PassFixture fixture;

    test::ProgressLog log;
    auto result = fixture.sizedResult();
    const auto processor = PassFixture::sharedProcessor();
    ASSERT_TRUE (runLayerPass (result, fixture.prepared, fixture.working, *processor, PassFixture::totalSamples, false,
                               PassProgress { 0.86, 0.13 }, nullptr, log.callback));

    // Seven layers play, each reporting at frames 0, 2048 and 4096.
    ASSERT_EQ (log.values.size(), 21u);
    EXPECT_TRUE (log.neverDecreases());
    EXPECT_FLOAT_EQ (log.values.front(), 0.86f);
    EXPECT_LT (log.values.back(), 0.99f);

    const std::atomic<bool> cancel { true };
    auto cancelled = fixture.sizedResult();
    EXPECT_FALSE (runLayerPass (cancelled, fixture.prepared, fixture.working, *processor, PassFixture::totalSamples, false,
                                PassProgress {}, &cancel, {}));
    EXPECT_TRUE (cancelled.cancelled);
    EXPECT_TRUE (test::hasNoAudio (cancelled));
}
} // namespace
} // namespace zunor
