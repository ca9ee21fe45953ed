/*
 * Runs the engine's four-times oversampler beside the JUCE one and then beside itself, comparing
 * bits throughout. Stereo pairs go up to four values per channel and back down to one, first a
 * frame at a time against JUCE, then in runs against single frames. Because the filters carry
 * state from frame to frame, the tests also compare that state after the runs and after a reset.
 */
#include "engine/layer/FourTimesOversampler.h"

#include "support/SameBits.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using zunor::FourTimesOversampler;

// Material for both ways: loud noise with a tone, material around the level
// where the filters' states snap to zero, and a burst dying into silence.
struct Material
{
    const char* name;
    float amplitude;
    // The frame from which both channels fall silent, or -1 for material that plays to the end.
    int silentFrom;
};

constexpr Material materials[] { { "loud", 0.8f, -1 }, { "near the snap level", 2.0e-8f, -1 }, { "dying into silence", 0.9f, 700 } };

constexpr int frames = 3000;

// Gives interleaved left and right values: half noise and half sine on the left, an inverted
// slower sine on the right, so that swapped channels would show.
std::vector<float> pairsOf (const Material& m)
{
    std::vector<float> pairs (2 * frames);
    std::uint32_t noise = 987654321u;

    for (int n = 0; n < frames; ++n)
    {
        // The unsigned product wraps modulo 2^32, which is defined. Its top 24 bits divided by
        // 2^23, less 1, give white noise from -1 to just under 1.
        noise = noise * 1664525u + 1013904223u;
        const auto white = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
        const auto level = (m.silentFrom >= 0 && n >= m.silentFrom) ? 0.0f : m.amplitude;
        pairs[static_cast<std::size_t> (2 * n)] = level * (0.5f * white + 0.5f * static_cast<float> (std::sin (0.21 * n)));
        pairs[static_cast<std::size_t> (2 * n + 1)] = -level * static_cast<float> (std::sin (0.043 * n));
    }

    return pairs;
}

// Two channels and a factor of 2, which JUCE takes as a power of two: 2^2 = 4 times. The filters
// are the polyphase IIR ones at maximum quality without integer latency, and blocks hold one
// frame.
std::unique_ptr<juce::dsp::Oversampling<float>> juceOversampler()
{
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing (1);
    return oversampler;
}

FourTimesOversampler preparedOversampler()
{
    FourTimesOversampler oversampler;
    oversampler.prepare();
    return oversampler;
}

// Channel c's four oversampled values of one frame, in time order.
std::vector<float> channelOf (const FourTimesOversampler::Samples& samples, std::size_t c)
{
    // Each group holds two moments with the channels side by side. Channel 1 thus reads slots 1
    // and 3 of the first group, then slots 1 and 3 of the second.
    return { samples[0][c], samples[0][2 + c], samples[1][c], samples[1][2 + c] };
}
} // namespace

// Both ways stand in for the JUCE oversampler sample for sample and bit for
// bit, with the oversampled values in the documented order.
TEST (FourTimesOversampler, EachWayMatchesTheJuceOversampler)
{
    for (const auto& m : materials)
    {
        SCOPED_TRACE (m.name);
        auto fast = preparedOversampler();
        ASSERT_TRUE (fast.ready);
        auto reference = juceOversampler();
        juce::AudioBuffer<float> buffer (2, 1);
        const auto pairs = pairsOf (m);

        for (int n = 0; n < frames; ++n)
        {
            const auto* pair = pairs.data() + 2 * n;
            FourTimesOversampler::Samples samples;
            fast.up (pair, samples);

            buffer.setSample (0, 0, pair[0]);
            buffer.setSample (1, 0, pair[1]);
            juce::dsp::AudioBlock<float> block (buffer);
            // The returned block refers to the JUCE oversampler's own storage. What is written
            // into it below is therefore what its way down reads.
            auto up = reference->processSamplesUp (juce::dsp::AudioBlock<const float> (block));
            ASSERT_EQ (up.getNumSamples(), 4u);

            for (std::size_t c = 0; c < 2; ++c)
            {
                const std::vector<float> expected (up.getChannelPointer (c), up.getChannelPointer (c) + 4);
                ASSERT_TRUE (zunor::test::sameBits (channelOf (samples, c), expected)) << "up, channel " << c << ", frame " << n;
            }

            // The way down on values of its own, so that it is not only fed what the way up gave.
            for (int i = 0; i < 4; ++i)
            {
                // The offset grows with i, so values taken in the wrong order give another result.
                // For x = 0.5 and i = 2 it gives 0.175 - 0.15 + 0.02 = 0.045.
                const auto shaped = [&] (float x) { return x * x * 0.7f - 0.3f * x + 0.01f * static_cast<float> (i); };
                up.setSample (0, i, shaped (up.getSample (0, i)));
                up.setSample (1, i, -shaped (up.getSample (1, i)));
                // The same values in the order of channelOf: i = 3 goes to the second group, slots
                // 2 and 3.
                auto& group = samples[static_cast<std::size_t> (i / 2)];
                group[static_cast<std::size_t> (2 * (i % 2))] = up.getSample (0, i);
                group[static_cast<std::size_t> (2 * (i % 2) + 1)] = up.getSample (1, i);
            }

            float down[2];
            fast.down (samples, down);
            reference->processSamplesDown (block);
            ASSERT_TRUE (zunor::test::sameBits ({ down[0], down[1] }, { buffer.getSample (0, 0), buffer.getSample (1, 0) }))
                << "down, frame " << n;
        }
    }
}

// A run of frames gives what as many single-frame calls give, state included,
// however the frames are split into runs.
TEST (FourTimesOversampler, RunsMatchFrameByFrame)
{
    for (const auto& m : materials)
    {
        // Of these lengths only 1 divides 3000. Runs of 7 end on one of 4 frames, runs of 64 on
        // one of 56 and runs of 333 on one of 3.
        for (const auto run : { 1, 7, 64, 333 })
        {
            SCOPED_TRACE (testing::Message() << m.name << ", runs of " << run);
            auto single = preparedOversampler();
            auto inRuns = preparedOversampler();
            const auto pairs = pairsOf (m);
            std::vector<FourTimesOversampler::Samples> expected (frames), actual (frames);
            std::vector<float> expectedDown (2 * frames), actualDown (2 * frames);

            // The whole way up comes before the whole way down on both oversamplers, so they see
            // the same order of work.
            for (int n = 0; n < frames; ++n)
                single.up (pairs.data() + 2 * n, expected[static_cast<std::size_t> (n)]);

            for (int n = 0; n < frames; ++n)
                single.down (expected[static_cast<std::size_t> (n)], expectedDown.data() + 2 * n);

            for (int first = 0; first < frames; first += run)
                inRuns.upRun (pairs.data() + 2 * first, actual.data() + first, std::min (run, frames - first));

            for (int first = 0; first < frames; first += run)
                inRuns.downRun (actual.data() + first, actualDown.data() + 2 * first, std::min (run, frames - first));

            // The way down in runs reads the values its own way up made, so a difference here
            // would make the next comparison meaningless, and the test stops.
            ASSERT_EQ (std::memcmp (expected.data(), actual.data(), expected.size() * sizeof (expected[0])), 0);
            EXPECT_TRUE (zunor::test::sameBits (expectedDown, actualDown));
            EXPECT_EQ (std::memcmp (&single.stages, &inRuns.stages, sizeof (single.stages)), 0);
        }
    }
}

TEST (FourTimesOversampler, ResetStartsAfresh)
{
    auto used = preparedOversampler();
    auto fresh = preparedOversampler();
    const auto pairs = pairsOf (materials[0]);
    std::vector<FourTimesOversampler::Samples> samples (frames);
    std::vector<float> out (2 * frames);
    used.upRun (pairs.data(), samples.data(), frames);
    used.downRun (samples.data(), out.data(), frames);

    // After the reset the oversampler is used again without another prepare, and its first frame
    // must match that of one just prepared.
    used.reset();
    EXPECT_EQ (std::memcmp (&used.stages, &fresh.stages, sizeof (used.stages)), 0);

    FourTimesOversampler::Samples a, b;
    used.up (pairs.data(), a);
    fresh.up (pairs.data(), b);
    EXPECT_EQ (std::memcmp (&a, &b, sizeof (a)), 0);
}
