#include "engine/vedazar/ShepardVoice.h"

#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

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

    // Two channels of a sine of `cycles` whole periods over `length` samples
    // at 48 kHz, the right a quarter period ahead.
    SourceAudio sineSource (int length, double cycles)
    {
        SourceAudio source;
        source.sampleRate = 48000.0;
        source.buffer.setSize (2, length);

        for (int i = 0; i < length; ++i)
        {
            const auto phase = 6.283185307179586 * cycles * i / length;
            source.buffer.setSample (0, i, static_cast<float> (std::sin (phase)));
            source.buffer.setSample (1, i, static_cast<float> (std::cos (phase)));
        }

        return source;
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

TEST (ShepardGrains, EachComponentPlaysTheTextureAtItsOwnOctave)
{
    // A component reads its grains 2^shift times as fast as the texture was
    // recorded, shift being the voice pitch in octaves plus the component's
    // offset from the window centre, held within seven octaves. A 20 Hz sine
    // then sounds at 20 x 2^shift Hz in each component's own output, at
    // whichever pyramid levels it reads; the crossings of zero count it.
    const auto texture = prepareShepardTexture (sineSource (96000, 40.0), nullptr, nullptr, false, false, false);
    ASSERT_NE (texture, nullptr);

    for (float pitch : { 0.0f, 30.0f, 6.0f, 54.0f })
    {
        for (bool spectral : { false, true })
        {
            ShepardSettings tone;
            tone.range = 16.0f;
            ShepardVoice voice;
            voice.prepare (48000.0);
            voice.reset (tone, 7419u, pitch);
            voice.forcedPosition = 0.3;

            std::array<int, shepardComponentCount> crossings {};
            std::array<float, shepardComponentCount> previous {};
            constexpr int settle = 4800;
            constexpr int counted = 48000;

            for (int i = 0; i < settle + counted; ++i)
            {
                std::pair<float, float> out;
                voice.renderSample (out, texture.get(), nullptr, nullptr, 0.0f, spectral);

                for (size_t k = 0; k < crossings.size(); ++k)
                {
                    const auto now = voice.components[k].left;

                    if (i >= settle && ((now < 0.0f) != (previous[k] < 0.0f)))
                        ++crossings[k];

                    previous[k] = now;
                }
            }

            int checked = 0;

            for (size_t k = 0; k < crossings.size(); ++k)
            {
                const auto& view = voice.components[k];
                const auto shift = std::clamp (pitch / 12.0 + view.octaveOffset, -7.0, 7.0);

                // Too slow to count well in a second, or too faint to sound.
                if (shift < 1.5 || view.envelope < 0.05f)
                    continue;

                const auto expected = 2.0 * 20.0 * std::exp2 (shift);
                EXPECT_NEAR (crossings[k], expected, 0.06 * expected + 8.0)
                    << "pitch " << pitch << " spectral " << spectral << " component " << k << " shift " << shift;
                ++checked;
            }

            EXPECT_GE (checked, 3) << "pitch " << pitch;
        }
    }
}

TEST (ShepardGrains, WideReadsGiveTheBaselineBits)
{
    // The grains of a component read both levels of a bracket at once where
    // the processor has AVX2, falling back to the pairwise reads in seam
    // fades, around circular textures and at the top level. Every path must
    // give the baseline's bits, in the output and in every component view.
    if (! selectWideVoicePasses (true))
        GTEST_SKIP() << "no AVX2 here";

    auto looping = prepareShepardTexture (sineSource (30000, 7.0), nullptr, nullptr, true, false, true);
    auto plain = prepareShepardTexture (sineSource (24000, 11.0), nullptr, nullptr, true, false, false);
    ASSERT_NE (looping, nullptr);
    ASSERT_NE (plain, nullptr);

    // One level only: no bracket to read two levels of.
    auto single = std::make_shared<ShepardTexture> (*plain);
    single->levels.resize (1);
    single->spectralLevels.resize (1);

    struct Case
    {
        const char* name;
        const ShepardTexture* texture;
        bool spectral;
        bool reverse;
        float trimStart;
        float trimEnd;
        float pitch;
    };

    const Case cases[] = {
        { "plain", plain.get(), false, false, 0.0f, 1.0f, 0.0f },
        { "spectral", plain.get(), true, false, 0.0f, 1.0f, 5.0f },
        { "reverse", plain.get(), true, true, 0.0f, 1.0f, -7.0f },
        { "short region with seams", plain.get(), true, false, 0.40f, 0.42f, 0.0f },
        { "short region reversed", plain.get(), false, true, 0.61f, 0.625f, 12.0f },
        { "circular", looping.get(), true, false, 0.0f, 1.0f, 0.0f },
        { "one level", single.get(), true, false, 0.0f, 1.0f, 0.0f },
        { "past the top shift", plain.get(), true, false, 0.0f, 1.0f, 70.0f },
        { "below the lowest shift", plain.get(), true, true, 0.0f, 1.0f, -70.0f },
    };

    const auto render = [] (const Case& c, bool wide)
    {
        selectWideVoicePasses (wide);
        ShepardSettings tone;
        tone.range = 12.0f;
        tone.speed = 0.7f;
        RenderSettings sound;
        auto layer = sound.layers.front();
        layer.enabled = true;
        applyToneLayer (layer, tone);
        layer.reverse = c.reverse;
        layer.trimStart = c.trimStart;
        layer.trimEnd = c.trimEnd;

        ShepardVoice voice;
        voice.prepare (48000.0);
        voice.reset (tone, 501u, c.pitch);
        std::vector<float> heard;

        for (int i = 0; i < 6000; ++i)
        {
            std::pair<float, float> out;
            voice.renderSample (out, c.texture, &layer, &sound, static_cast<float> (i % 3000) / 3000.0f, c.spectral);
            heard.insert (heard.end(), { out.first, out.second });

            for (const auto& view : voice.components)
                heard.insert (heard.end(), { view.left, view.right });
        }

        return heard;
    };

    for (const auto& c : cases)
    {
        const auto wide = render (c, true);
        const auto baseline = render (c, false);
        ASSERT_TRUE (test::sameBits (wide, baseline)) << c.name;
    }

    selectWideVoicePasses (true);
}
} // namespace zunor
