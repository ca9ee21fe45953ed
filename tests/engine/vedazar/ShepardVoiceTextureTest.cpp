#include "engine/vedazar/ShepardVoice.h"

#include "ShepardVoiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zunor
{
using namespace voiceTest;

TEST (ShepardVoice, TexturedComponentsPlayGrains)
{
    for (bool spectral : { false, true })
    {
        const auto texture = noiseTexture (spectral);
        ASSERT_NE (texture, nullptr);
        auto voice = preparedVoice();
        voice->forcedPosition = 0.4;

        double energy = 0.0;

        for (int i = 0; i < 9600; ++i)
        {
            std::pair<float, float> out;
            voice->renderSample (out, texture.get(), nullptr, nullptr, 0.0f, spectral);
            energy += out.first * out.first + out.second * out.second;
        }

        EXPECT_TRUE (voice->liveHasTexture);
        EXPECT_GT (energy, 1.0) << spectral;

        for (const auto& c : voice->components)
        {
            EXPECT_EQ (c.frequency, 0.0f);

            if (c.envelope <= 1.0e-6f)
                EXPECT_EQ (c.left + c.right, 0.0f);
        }
    }
}

TEST (ShepardVoice, ASwappedTextureIsReadAtOnce)
{
    // The same texture with every level negated: grains land in the same
    // places (same energy table), so a voice switched over to it mid-run
    // plays exactly the negated signal from that sample on.
    for (bool spectral : { false, true })
    {
        const auto texture = noiseTexture (spectral);
        ASSERT_NE (texture, nullptr);
        auto negated = std::make_shared<ShepardTexture> (*texture);

        for (auto* pyramid : { &negated->levels, &negated->spectralLevels })
            for (auto& level : *pyramid)
                level.applyGain (-1.0f);

        auto kept = preparedVoice();
        auto switched = preparedVoice();

        for (int i = 0; i < 2400; ++i)
            ASSERT_EQ (step (*kept, texture.get(), nullptr, nullptr, 0.0f, spectral),
                       step (*switched, texture.get(), nullptr, nullptr, 0.0f, spectral));

        for (int i = 0; i < 2400; ++i)
        {
            const auto a = step (*kept, texture.get(), nullptr, nullptr, 0.0f, spectral);
            const auto b = step (*switched, negated.get(), nullptr, nullptr, 0.0f, spectral);
            ASSERT_EQ (b.first, -a.first) << spectral << " sample " << i;
            ASSERT_EQ (b.second, -a.second) << spectral << " sample " << i;
        }
    }
}

TEST (ShepardVoice, KeptLevelViewsFollowTextureAndRegionChanges)
{
    // A voice keeps its level views while a prepared texture and the region
    // stay the same. A hand-made twin (the same texture with id 0) has them
    // made afresh each sample, so a voice reading the twins must play exactly
    // the same whatever changes between samples: the region, the texture, or
    // another prepared texture copied into the same place.
    struct Stage
    {
        int texture; // 0 first, 1 second, 2 the reused slot
        float trimStart;
        float trimEnd;
    };

    constexpr std::array<Stage, 6> stages { {
        { 0, 0.0f, 1.0f }, { 0, 0.3f, 0.6f }, { 1, 0.3f, 0.6f }, { 2, 0.3f, 0.6f }, { 2, 0.3f, 0.6f }, { 2, 0.1f, 0.9f },
    } };
    constexpr size_t refill = 4; // the stage from which the slot holds the second texture

    for (bool spectral : { false, true })
    {
        const auto first = noiseTexture (spectral, 99u);
        const auto second = noiseTexture (spectral, 4321u);
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        ASSERT_NE (first->id, 0u);
        ASSERT_NE (first->id, second->id);

        const auto twinOf = [] (const ShepardTexture& texture)
        {
            auto twin = std::make_shared<ShepardTexture> (texture);
            twin->id = 0;
            return twin;
        };

        const auto firstTwin = twinOf (*first);
        const auto secondTwin = twinOf (*second);
        ShepardTexture slot = *first;
        ShepardTexture slotTwin = *firstTwin;

        RenderSettings sound;
        auto layer = sound.layers.front();
        auto kept = preparedVoice();
        auto fresh = preparedVoice();
        double energy = 0.0;

        for (size_t s = 0; s < stages.size(); ++s)
        {
            if (s == refill)
            {
                slot = *second;
                slotTwin = *secondTwin;
            }

            const auto& stage = stages[s];
            const std::array<const ShepardTexture*, 3> textures { first.get(), second.get(), &slot };
            const std::array<const ShepardTexture*, 3> twins { firstTwin.get(), secondTwin.get(), &slotTwin };
            layer.trimStart = stage.trimStart;
            layer.trimEnd = stage.trimEnd;

            for (int i = 0; i < 1200; ++i)
            {
                const auto a = step (*kept, textures[static_cast<size_t> (stage.texture)], &layer, &sound, 0.3f, spectral);
                const auto b = step (*fresh, twins[static_cast<size_t> (stage.texture)], &layer, &sound, 0.3f, spectral);
                ASSERT_EQ (a, b) << "spectral " << spectral << " stage " << s << " sample " << i;
                energy += a.first * a.first + a.second * a.second;
            }
        }

        EXPECT_GT (energy, 1.0) << spectral;
    }
}

TEST (ShepardVoice, HandMadePyramidsOfAnyDepthPlay)
{
    // Deeper than a prepared pyramid, with a level too short to read and a
    // one-channel level (both read as silence), at a pitch that reaches the
    // deepest levels.
    auto texture = std::make_shared<ShepardTexture>();
    texture->sampleRate = 192000.0;

    for (int k = 0; k < 13; ++k)
    {
        const auto length = k == 4 ? 3 : std::max (8, 40000 >> k);
        juce::AudioBuffer<float> level (k == 6 ? 1 : 2, length);

        for (int c = 0; c < level.getNumChannels(); ++c)
            for (int i = 0; i < length; ++i)
                level.setSample (c, i, (i % 7 == c ? 0.8f : -0.1f) / static_cast<float> (k + 1));

        texture->levels.push_back (level);
    }

    for (size_t k = 0; k < texture->energyTable.size(); ++k)
        texture->energyTable[k] = static_cast<float> (k) / textureEnergySegments;

    for (float pitch : { -96.0f, 0.0f, 96.0f })
    {
        auto voice = preparedVoice();
        voice->reset ({}, 7419u, pitch);
        double energy = 0.0;

        for (int i = 0; i < 4800; ++i)
        {
            const auto out = step (*voice, texture.get(), nullptr, nullptr, 0.0f, true);
            ASSERT_TRUE (std::isfinite (out.first) && std::isfinite (out.second)) << pitch << " " << i;
            energy += out.first * out.first + out.second * out.second;
        }

        EXPECT_GT (energy, 1.0e-3) << pitch;
    }
}

TEST (ShepardVoice, TheDeepestLevelsOfAHandMadePyramidBlend)
{
    // Thirteen levels: twelve of a constant and a last one too short to
    // read. A texture 24 times the voice's rate at a high pitch puts most
    // components between the last two levels, where they blend the constant
    // toward silence: quieter, but not silent.
    auto texture = std::make_shared<ShepardTexture>();
    texture->sampleRate = 192000.0;

    for (int k = 0; k < 13; ++k)
    {
        juce::AudioBuffer<float> level (2, k == 12 ? 3 : 2000);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (level.getWritePointer (c), 0.5f, level.getNumSamples());

        texture->levels.push_back (level);
    }

    for (size_t k = 0; k < texture->energyTable.size(); ++k)
        texture->energyTable[k] = static_cast<float> (k) / textureEnergySegments;

    ShepardVoice voice;
    voice.prepare (8000.0);
    voice.reset ({}, 7419u, 96.0f);

    for (int i = 0; i < 800; ++i)
        step (voice, texture.get());

    // The shift clamped to 7 octaves (the pitch is 8 above), plus log2 (24): level 11.58.
    int blended = 0;

    for (const auto& c : voice.components)
        if (c.octaveOffset >= -1.0f && c.envelope > 1.0e-3f)
        {
            EXPECT_GT (std::abs (c.left) + std::abs (c.right), 0.0f) << c.octaveOffset;
            ++blended;
        }

    EXPECT_GT (blended, 2);
}

TEST (ShepardVoice, SpectralModeBlendsTowardTheSpectralPyramid)
{
    // With the spectral pyramid the plain one inverted, a mix of 0.5 cancels.
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);

    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.textureLinked = false;
    layer.texture = 0.5f;

    auto voice = preparedVoice();

    for (int i = 0; i < 4800; ++i)
    {
        std::pair<float, float> out;
        voice->renderSample (out, texture.get(), &layer, &sound, 0.3f, true);
        ASSERT_NEAR (out.first, 0.0f, 1.0e-6f) << i;
        ASSERT_NEAR (out.second, 0.0f, 1.0e-6f) << i;
    }
}
} // namespace zunor
