#include "engine/vedazar/ShepardVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace zunor
{
namespace
{
    // A prepared noise texture with sound on one channel only (the other
    // exactly silent through every level).
    std::shared_ptr<const ShepardTexture> oneSidedTexture (int soundingChannel)
    {
        SourceAudio source;
        source.sampleRate = 48000.0;
        source.buffer.setSize (2, 24000);
        source.buffer.clear();
        std::uint32_t x = 2024u;

        for (int i = 0; i < source.buffer.getNumSamples(); ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            source.buffer.setSample (soundingChannel, i, static_cast<float> (x >> 8) * 0x1.0p-23f - 1.0f);
        }

        return prepareShepardTexture (source, nullptr, nullptr, false, false, false);
    }

    // The plain pyramid of one texture with the spectral pyramid of another.
    std::shared_ptr<const ShepardTexture> withSpectralOf (const ShepardTexture& plain, const ShepardTexture& spectral)
    {
        auto texture = std::make_shared<ShepardTexture> (plain);
        texture->spectralLevels = spectral.levels;
        return texture;
    }
} // namespace

TEST (ShepardGrains, EachChannelReadsOnlyItsOwnChannelOfTheTexture)
{
    // Both grains of every component read both channels of up to four
    // levels at once; each output channel must still come only from the
    // same channel of the texture, and the spectral mix must reach exactly
    // either pyramid at its ends. Silence where the read is silent is exact.
    const auto leftOnly = oneSidedTexture (0);
    const auto rightOnly = oneSidedTexture (1);
    ASSERT_NE (leftOnly, nullptr);
    ASSERT_NE (rightOnly, nullptr);
    const auto leftThenRight = withSpectralOf (*leftOnly, *rightOnly);
    const auto rightThenLeft = withSpectralOf (*rightOnly, *leftOnly);

    struct Case
    {
        const char* name;
        const ShepardTexture* texture;
        bool spectral;
        float mix;
        bool leftSounds;
        bool rightSounds;
    };

    const Case cases[] = {
        { "granular, left", leftOnly.get(), false, 0.8f, true, false },
        { "granular, right", rightOnly.get(), false, 0.8f, false, true },
        { "spectral, mix 0", leftThenRight.get(), true, 0.0f, true, false },
        { "spectral, mix 1", leftThenRight.get(), true, 1.0f, false, true },
        { "spectral, mix 0.5", leftThenRight.get(), true, 0.5f, true, true },
        { "spectral swapped, mix 0", rightThenLeft.get(), true, 0.0f, false, true },
        { "spectral swapped, mix 1", rightThenLeft.get(), true, 1.0f, true, false },
    };

    for (const auto& c : cases)
    {
        RenderSettings sound;
        auto layer = sound.layers.front();
        layer.textureLinked = false;
        layer.texture = c.mix;

        // A wide window and a raised pitch, so components read from many
        // levels and blend between neighbouring ones.
        ShepardSettings tone;
        tone.range = 9.0f;
        tone.speed = 1.0f;
        ShepardVoice voice;
        voice.prepare (48000.0);
        voice.reset (tone, 7419u, 7.0f);

        double left = 0.0;
        double right = 0.0;

        for (int i = 0; i < 9600; ++i)
        {
            std::pair<float, float> out;
            voice.renderSample (out, c.texture, &layer, &sound, 0.3f, c.spectral);
            left += static_cast<double> (out.first) * out.first;
            right += static_cast<double> (out.second) * out.second;

            if (! c.leftSounds)
                ASSERT_EQ (out.first, 0.0f) << c.name << " sample " << i;

            if (! c.rightSounds)
                ASSERT_EQ (out.second, 0.0f) << c.name << " sample " << i;
        }

        if (c.leftSounds)
            EXPECT_GT (left, 1.0) << c.name;

        if (c.rightSounds)
            EXPECT_GT (right, 1.0) << c.name;
    }
}
TEST (ShepardGrains, GrainsRestartWhereTheirWindowIsSilent)
{
    // A texture of a slow sine (the left) and cosine (the right) that loops
    // without a seam: every read moves smoothly, so the only jumps a grain
    // makes are its restarts at new places. Those fall where its window is
    // zero, so the output never steps by more than a smooth read moves it.
    SourceAudio source;
    source.sampleRate = 48000.0;
    source.buffer.setSize (2, 192000);

    for (int i = 0; i < source.buffer.getNumSamples(); ++i)
    {
        const auto phase = 6.283185307179586 * i / 6000.0;
        source.buffer.setSample (0, i, static_cast<float> (std::sin (phase)));
        source.buffer.setSample (1, i, static_cast<float> (std::cos (phase)));
    }

    const auto texture = prepareShepardTexture (source, nullptr, nullptr, true, false, true);
    ASSERT_NE (texture, nullptr);

    for (bool spectral : { false, true })
    {
        ShepardSettings tone;
        tone.range = 4.0f;
        ShepardVoice voice;
        voice.prepare (48000.0);
        voice.reset (tone, 7419u, 0.0f);

        std::pair<float, float> previous;
        double peak = 0.0;
        double largestStep = 0.0;

        for (int i = 0; i < 48000; ++i)
        {
            std::pair<float, float> out;
            voice.renderSample (out, texture.get(), nullptr, nullptr, 0.0f, spectral);

            // Past the fade-in.
            if (i > 2000)
            {
                peak = std::max ({ peak, std::abs (static_cast<double> (out.first)),
                                   std::abs (static_cast<double> (out.second)) });
                largestStep = std::max ({ largestStep, std::abs (static_cast<double> (out.first) - previous.first),
                                          std::abs (static_cast<double> (out.second) - previous.second) });
            }

            previous = out;
        }

        EXPECT_GT (peak, 0.05) << spectral;
        EXPECT_LT (largestStep, 0.05 * peak) << spectral;
    }
}
} // namespace zunor
