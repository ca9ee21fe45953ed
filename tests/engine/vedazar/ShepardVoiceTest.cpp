#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include "settings/Curves.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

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
namespace
{
    constexpr double rate = 48000.0;
    constexpr int fadeSamples = 864; // 18 ms at 48 kHz

    ShepardSettings toneWith (int timbre)
    {
        ShepardSettings tone;
        tone.timbre = timbre;
        return tone;
    }

    std::unique_ptr<ShepardVoice> preparedVoice (const ShepardSettings& tone = {}, std::uint32_t seed = 7419u)
    {
        auto voice = std::make_unique<ShepardVoice>();
        voice->prepare (rate);
        voice->reset (tone, seed, 0.0f);
        return voice;
    }

    std::pair<float, float> step (ShepardVoice& voice, const ShepardTexture* texture = nullptr,
                                  const LayerSettings* layer = nullptr, const RenderSettings* sound = nullptr,
                                  float cycle = 0.0f, bool spectral = false)
    {
        std::pair<float, float> out;
        voice.renderSample (out, texture, layer, sound, cycle, spectral);
        return out;
    }

    std::shared_ptr<const ShepardTexture> noiseTexture (bool withSpectral, std::uint32_t seed = 99u)
    {
        SourceAudio source;
        source.buffer.setSize (2, 12000);
        std::uint32_t x = seed;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 12000; ++i)
            {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                source.buffer.setSample (c, i, static_cast<float> (x >> 8) * 0x1.0p-24f - 0.5f);
            }

        std::shared_ptr<const ShepardTexture> texture = prepareShepardTexture (source, nullptr, nullptr, false, false, false);

        if (withSpectral && texture != nullptr)
        {
            // Stand-in for the rendered pyramid: the same levels, inverted.
            auto copy = std::make_shared<ShepardTexture> (*texture);
            copy->spectralLevels = copy->levels;

            for (auto& level : copy->spectralLevels)
                level.applyGain (-1.0f);

            texture = copy;
        }

        return texture;
    }

    double peakOver (ShepardVoice& voice, int samples, const ShepardTexture* texture = nullptr)
    {
        double peak = 0.0;

        for (int i = 0; i < samples; ++i)
        {
            const auto [l, r] = step (voice, texture);
            peak = std::max ({ peak, std::abs (static_cast<double> (l)), std::abs (static_cast<double> (r)) });
        }

        return peak;
    }
} // namespace

TEST (ShepardVoice, LoudestComponentSitsAtTheCentre)
{
    auto voice = preparedVoice();
    // Place a component exactly on 440 Hz: 2 x 2^x = 440.
    voice->forcedPosition = std::log2 (220.0) - 7.0;
    step (*voice);

    const auto& components = voice->components;
    const auto loudest = std::max_element (components.begin(), components.end(),
                                           [] (const auto& a, const auto& b) { return a.envelope < b.envelope; });
    EXPECT_NEAR (loudest->frequency, 440.0f, 1.0e-3f);
    EXPECT_NEAR (loudest->octaveOffset, 0.0f, 1.0e-5f);
    EXPECT_NEAR (loudest->envelope, 1.0f, 1.0e-6f);

    int silent = 0;

    for (const auto& c : components)
    {
        if (std::abs (c.octaveOffset) >= 3.5f)
        {
            EXPECT_EQ (c.envelope, 0.0f) << c.octaveOffset;
            EXPECT_EQ (c.left, 0.0f);
            EXPECT_EQ (c.right, 0.0f);
            ++silent;
        }
        else
        {
            EXPECT_GT (c.envelope, 0.0f) << c.octaveOffset;
        }
    }

    EXPECT_EQ (silent, 9);
}

TEST (ShepardVoice, ComponentsSitOneOctaveApartAndFollowThePitch)
{
    auto plain = preparedVoice();
    auto raised = std::make_unique<ShepardVoice>();
    raised->prepare (rate);
    raised->reset ({}, 7419u, 12.0f);
    plain->forcedPosition = raised->forcedPosition = 0.3;
    step (*plain);
    step (*raised);

    for (size_t k = 0; k < 16; ++k)
    {
        const auto x = static_cast<double> (k) + 0.3;
        EXPECT_NEAR (plain->components[k].frequency, 2.0 * std::exp2 (x), 1.0e-3 * std::exp2 (x)) << k;
        EXPECT_NEAR (raised->components[k].frequency, 2.0 * plain->components[k].frequency, 2.0e-3 * std::exp2 (x)) << k;
    }
}

TEST (ShepardVoice, NarrowRangeSilencesMore)
{
    ShepardSettings narrow;
    narrow.range = 3.0f;
    auto voice = preparedVoice (narrow);
    voice->forcedPosition = 0.5;
    step (*voice);

    for (const auto& c : voice->components)
        if (std::abs (c.octaveOffset) >= 1.5f)
            EXPECT_EQ (c.left + c.right, 0.0f);
        else
            EXPECT_GT (c.envelope, 0.0f);
}

TEST (ShepardVoice, PositionAdvancesOneOctavePerCycleInEitherDirection)
{
    struct Case
    {
        float speed;
        float direction;
        double expected;
    };

    for (const auto& c : { Case { 0.5f, 1.0f, 1.0 }, Case { 2.0f, 1.0f, 1.0 }, Case { 0.5f, -1.0f, 15.0 } })
    {
        ShepardSettings tone;
        tone.speed = c.speed;
        tone.direction = c.direction;
        auto voice = preparedVoice (tone);
        const auto samples = static_cast<int> (c.speed * rate);

        step (*voice);

        if (c.direction < 0.0f)
            EXPECT_GT (voice->position, 15.99) << "a fall wraps from 0 to just under 16";
        else
            EXPECT_LT (voice->position, 0.01);

        for (int i = 1; i < samples; ++i)
            step (*voice);

        EXPECT_NEAR (voice->position, c.expected, 1.0e-6) << c.speed << " " << c.direction;
        EXPECT_EQ (voice->liveDirection, c.direction);
        EXPECT_EQ (voice->liveSecondsPerOctave, c.speed);
        EXPECT_NEAR (voice->getTimeSeconds(), c.speed, 1.0e-6);
    }

    // The default tone: one octave every 8 seconds, at any rate.
    ShepardVoice voice8k;
    voice8k.prepare (8000.0);
    auto* voice = &voice8k;

    for (int i = 0; i < 8 * 8000; ++i)
        step (*voice);

    EXPECT_NEAR (voice->position, 1.0, 1.0e-6);
}

TEST (ShepardVoice, ForcedWrapsReportTheLiveDirection)
{
    auto voice = preparedVoice();

    voice->forcedPosition = 15.9;
    step (*voice);
    EXPECT_EQ (voice->liveDirection, 0.0f) << "no travel on the first sample";
    EXPECT_EQ (voice->liveSecondsPerOctave, 0.0f);
    EXPECT_NEAR (voice->livePhase, 0.9f, 1.0e-6f);

    voice->forcedPosition = 0.1;
    step (*voice);
    EXPECT_EQ (voice->liveDirection, 1.0f);
    EXPECT_NEAR (voice->liveSecondsPerOctave, 1.0 / (0.2 * rate), 1.0e-9);
    EXPECT_NEAR (voice->position, 0.1, 1.0e-12);

    voice->forcedPosition = 15.95;
    step (*voice);
    EXPECT_EQ (voice->liveDirection, -1.0f);
    EXPECT_NEAR (voice->liveSecondsPerOctave, 1.0 / (0.15 * rate), 1.0e-9);

    step (*voice);
    EXPECT_EQ (voice->liveDirection, 0.0f) << "standing still";
    EXPECT_EQ (voice->liveSecondsPerOctave, 0.0f);

    // Back to free running: the tone's own direction and speed.
    voice->forcedPosition = -1.0;
    step (*voice);
    EXPECT_EQ (voice->liveDirection, 1.0f);
    EXPECT_EQ (voice->liveSecondsPerOctave, 8.0f);
    EXPECT_GT (voice->position, 15.95);
}

TEST (ShepardVoice, FadesInAfterResetAndOutAfterTheTail)
{
    auto voice = preparedVoice (toneWith (1));

    for (int i = 1; i <= fadeSamples; ++i)
    {
        step (*voice);
        ASSERT_NEAR (voice->getFade(), static_cast<float> (i) / fadeSamples, 1.0e-4f) << i;
    }

    peakOver (*voice, 2);
    EXPECT_EQ (voice->getFade(), 1.0f);
    const auto fullPeak = peakOver (*voice, 4800);

    // The first millisecond is far quieter than the settled tone.
    voice->reset (toneWith (1), 7419u, 0.0f);
    EXPECT_LT (peakOver (*voice, 48), 0.1 * fullPeak);
    EXPECT_GT (fullPeak, 0.01);

    peakOver (*voice, 4800);
    voice->beginTail();
    voice->beginTail();
    EXPECT_TRUE (voice->isReleasing());
    peakOver (*voice, fadeSamples + 2);
    EXPECT_EQ (voice->getFade(), 0.0f);
    EXPECT_EQ (peakOver (*voice, 4800), 0.0) << "silent after the release";

    voice->reset (toneWith (1), 7419u, 0.0f);
    EXPECT_FALSE (voice->isReleasing());
    EXPECT_GT (peakOver (*voice, 4800), 0.01);
}

TEST (ShepardVoice, ToneChangesGlideButTimbreSwitchesAtOnce)
{
    auto voice = preparedVoice();
    step (*voice);
    EXPECT_EQ (voice->liveCentre, 440.0f);

    auto tone = toneWith (3);
    tone.centre = 880.0f;
    voice->setTone (tone);
    EXPECT_EQ (voice->getToneTarget().timbre, 3);

    step (*voice);
    EXPECT_GT (voice->liveCentre, 440.0f);
    EXPECT_LT (voice->liveCentre, 460.0f);

    for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        step (*voice);

    EXPECT_NEAR (voice->liveCentre, 880.0f, 0.1f); // a float glide settles within a few ulps

    // Out-of-range slots are clamped on the way in.
    tone.centre = 5000.0f;
    tone.direction = 0.0f;
    tone.timbre = 12;
    voice->setTone (tone);
    EXPECT_EQ (voice->getToneTarget().centre, 1760.0f);
    EXPECT_EQ (voice->getToneTarget().direction, 1.0f);
    EXPECT_EQ (voice->getToneTarget().timbre, 9);

    // A reset takes the tone at once, without glide.
    voice->reset (tone, 7419u, 0.0f);
    step (*voice);
    EXPECT_EQ (voice->liveCentre, 1760.0f);
}

TEST (ShepardVoice, PrepareClampsTheRate)
{
    ShepardVoice voice;
    voice.prepare (1.0e6);
    EXPECT_EQ (voice.getSampleRate(), 192000.0);
    voice.prepare (1000.0);
    EXPECT_EQ (voice.getSampleRate(), 8000.0);
    voice.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (voice.getSampleRate(), 48000.0);
}

TEST (ShepardVoice, SameSeedIsBitIdenticalAndSeedsDiffer)
{
    for (int timbre : { 0, 4, 6, 9 })
    {
        auto a = preparedVoice (toneWith (timbre), 1234u);
        auto b = preparedVoice (toneWith (timbre), 1234u);
        auto c = preparedVoice (toneWith (timbre), 99u);
        bool anyDifferent = false;

        for (int i = 0; i < 2000; ++i)
        {
            const auto oa = step (*a);
            const auto ob = step (*b);
            const auto oc = step (*c);
            ASSERT_EQ (oa, ob) << timbre << " sample " << i;
            anyDifferent = anyDifferent || oa != oc;
        }

        EXPECT_TRUE (anyDifferent) << timbre;
    }
}

TEST (ShepardVoice, SwapStateCarriesThePerformance)
{
    const auto texture = noiseTexture (false);
    ASSERT_NE (texture, nullptr);

    auto reference = preparedVoice (toneWith (2), 55u);
    auto a = preparedVoice (toneWith (2), 55u);
    auto b = preparedVoice (toneWith (7), 66u);

    for (int i = 0; i < 3000; ++i)
    {
        step (*reference, texture.get());
        step (*a, texture.get());
        step (*b);
    }

    a->swapState (*b);

    // b now plays what a played, sample for sample.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (step (*b, texture.get()), step (*reference, texture.get())) << i;

    EXPECT_EQ (b->getToneTarget().timbre, 2);
    EXPECT_EQ (a->getToneTarget().timbre, 7);
}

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

TEST (ShepardVoice, LayerPitchMovesTheComponents)
{
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.octave = 1;
    layer.pitch = 0.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 0.0f;

    auto voice = preparedVoice();
    voice->forcedPosition = 0.0;

    for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        step (*voice, nullptr, &layer, &sound, 0.5f);

    EXPECT_NEAR (voice->livePitch, 12.0f, 1.0e-3f);
    EXPECT_NEAR (voice->components[5].frequency, 2.0f * 32.0f * 2.0f, 0.05f);
}

TEST (ShepardVoice, LayerPitchFollowsItsCurveWhereverTheCycleJumps)
{
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.octave = 0;
    layer.pitch = 0.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 12.0f;
    layer.pitchCurve.linked = false;
    const CurvePoints shaped { { 0.0f, 0.0f, 0, 0.0f }, { 0.3f, 1.0f, 1, 0.0f }, { 0.6f, 0.25f, 2, 0.5f },
                               { 1.0f, 0.75f, 0, 0.0f } };
    const CurvePoints other { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };

    auto voice = preparedVoice();

    // Each position is held until the pitch glide settles; the jumps go
    // back and forth across segments, and the curve itself is replaced.
    struct Visit
    {
        float cycle;
        bool otherCurve;
    };

    const std::vector<Visit> visits { { 0.1f, false }, { 0.9f, false }, { 0.45f, false }, { 0.05f, false },
                                      { 0.45f, false }, { 0.45f, true },  { 0.8f, true },   { 0.8f, false } };

    for (const auto& visit : visits)
    {
        layer.pitchCurve.curve = visit.otherCurve ? other : shaped;

        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
            step (*voice, nullptr, &layer, &sound, visit.cycle);

        EXPECT_NEAR (voice->livePitch, 12.0f * evaluateCurve (layer.pitchCurve.curve, visit.cycle), 1.0e-3f)
            << visit.cycle << " " << visit.otherCurve;
    }
}

TEST (ShepardVoice, TravelTimeAndFadeFollowARateOrToneChange)
{
    // A voice that played at one rate and is prepared again at another
    // travels, ages and fades in at the new one.
    struct Case
    {
        double first;
        double second;
    };

    for (const auto& c : { Case { 48000.0, 96000.0 }, Case { 96000.0, 8000.0 }, Case { 44100.0, 192000.0 } })
    {
        ShepardVoice voice;
        voice.prepare (c.first);

        for (int i = 0; i < 2000; ++i)
            step (voice);

        voice.prepare (c.second);
        const auto halfFade = static_cast<int> (0.009 * c.second);

        for (int i = 0; i < halfFade; ++i)
            step (voice);

        EXPECT_NEAR (voice.getFade(), 0.5f, 2.0e-3f) << c.second;
        EXPECT_NEAR (voice.getTimeSeconds(), 0.009, 1.0e-4) << c.second;
        EXPECT_NEAR (voice.position, 0.009 / 8.0, 1.0e-5) << c.second;
    }

    // Through a change of speed and direction (and the glide to it), each
    // sample's step is the direction over the seconds per octave of the tone
    // that sample played.
    auto voice = preparedVoice();

    for (int i = 0; i < 1000; ++i)
        step (*voice);

    ShepardSettings tone;
    tone.speed = 0.5f;
    tone.direction = -1.0f;
    voice->setTone (tone);

    for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
    {
        const auto before = voice->position;
        step (*voice);
        const auto travelled = std::remainder (voice->position - before, 16.0);
        const auto expected = static_cast<double> (voice->liveDirection)
                              / (static_cast<double> (voice->liveSecondsPerOctave) * rate);
        ASSERT_NEAR (travelled, expected, 1.0e-12) << i;
    }

    EXPECT_NEAR (voice->liveDirection, -1.0f, 1.0e-3f);
    EXPECT_NEAR (voice->liveSecondsPerOctave, 0.5f, 1.0e-3f);
}

TEST (ShepardVoice, ComponentViewsAddUpToTheOutput)
{
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);

    struct Case
    {
        int timbre;
        bool textured;
        bool spectral;
    };

    for (const auto& c : { Case { 1, false, false }, Case { 0, false, false }, Case { 8, false, false },
                           Case { 9, false, false }, Case { 0, true, false }, Case { 0, true, true } })
    {
        auto voice = preparedVoice (toneWith (c.timbre), 321u);
        const auto* t = c.textured ? texture.get() : nullptr;

        for (int i = 0; i < 3000; ++i)
        {
            std::pair<float, float> out;
            voice->renderSample (out, t, nullptr, nullptr, 0.0f, c.spectral);

            // The views carry the voice gain: they sum to the output.
            double left = 0.0;
            double right = 0.0;

            for (const auto& view : voice->components)
            {
                left += view.left;
                right += view.right;

                if (view.envelope <= 1.0e-6f)
                    ASSERT_EQ (view.left + view.right, 0.0f) << c.timbre << " " << i;
            }

            ASSERT_NEAR (left, out.first, 1.0e-6 + 1.0e-5 * std::abs (out.first)) << c.timbre << " " << i;
            ASSERT_NEAR (right, out.second, 1.0e-6 + 1.0e-5 * std::abs (out.second)) << c.timbre << " " << i;
        }
    }
}

TEST (ShepardVoice, AdditiveHarmonicsAboveTheBandAreLeftOut)
{
    // Component 12 sits near 14.4 kHz, 0.3 of the rate: its second harmonic
    // lies above the band where harmonics fade out, so a saw plays there
    // exactly the pure fundamental; component 9, near 1.8 kHz, keeps all of
    // its overtones.
    ShepardSettings saw;
    saw.timbre = 1;
    saw.centre = 1760.0f;
    saw.range = 9.0f;
    ShepardSettings pure = saw;
    pure.timbre = 0;
    pure.harmonics = 0.0f;

    auto a = preparedVoice (saw);
    auto b = preparedVoice (pure);
    a->forcedPosition = b->forcedPosition = std::log2 (7200.0) - 12.0;
    bool overtonesHeard = false;

    for (int i = 0; i < 2000; ++i)
    {
        step (*a);
        step (*b);
        ASSERT_NEAR (a->components[12].frequency, 14400.0f, 1.0f);
        ASSERT_GT (a->components[12].envelope, 0.1f);
        ASSERT_EQ (a->components[12].left, b->components[12].left) << i;
        ASSERT_EQ (a->components[12].right, b->components[12].right) << i;
        overtonesHeard = overtonesHeard || a->components[9].left != b->components[9].left;
    }

    EXPECT_TRUE (overtonesHeard);
}

TEST (ShepardVoice, WidePassesGiveTheBaselineBits)
{
    if (! selectWideVoicePasses (true))
        GTEST_SKIP() << "no AVX2 here";

    struct DefaultForms
    {
        ~DefaultForms()
        {
            selectWideVoicePasses (true);
            selectPerSampleGains (false);
        }
    } restoreForms;

    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.pitchRiseLinked = false;
    layer.pitchRise = 7.0f;

    // Additive, partial and textured voices; a high pitch puts the top
    // harmonics in the band where they fade out and steps whole cycles.
    // Runs hold back their additive frames and finish them in batches.
    struct Case
    {
        int timbre;
        bool textured;
        bool spectral;
        float pitch;
        bool runs = false;
        bool perSampleGains = false;
    };

    const std::vector<Case> cases { { 0, false, false, 0.0f },  { 1, false, false, 0.0f },
                                    { 5, false, false, 70.0f }, { 2, false, false, -30.0f },
                                    { 7, false, false, 0.0f },  { 9, false, false, 40.0f },
                                    { 0, true, false, 0.0f },   { 3, true, true, 12.0f },
                                    { 1, false, false, 0.0f, true }, { 5, false, false, 70.0f, true },
                                    { 2, false, false, -30.0f, true, true } };

    constexpr int frames = 4000;
    constexpr int runLength = 45;

    const auto render = [&] (const Case& c, bool wide)
    {
        selectWideVoicePasses (wide);
        selectPerSampleGains (c.perSampleGains);
        ShepardSettings tone;
        tone.timbre = c.timbre;
        tone.range = 9.0f;
        tone.motion = 0.8f;
        tone.speed = 0.5f;
        auto voice = preparedVoice (tone, 77u);

        // At 8 kHz the tone settles within the frames played, and the runs
        // then hold their frames back.
        if (c.runs)
        {
            voice->prepare (8000.0);
            voice->reset (tone, 77u, 0.0f);
        }

        voice->pitchTarget = c.pitch;
        std::vector<float> heard;

        // Forced stretches, wraps included, between free-running ones.
        const auto forcedAt = [] (int i) { return (i / 500) % 2 == 1 ? std::fmod (15.5 + 0.003 * i, 16.0) : -1.0; };
        const auto cycleAt = [] (int i) { return static_cast<float> (i % 1000) / 1000.0f; };
        const auto hearViews = [&]
        {
            for (const auto& view : voice->components)
                heard.insert (heard.end(), { view.octaveOffset, view.frequency, view.envelope, view.left, view.right });
        };

        for (int i = 0; i < frames && ! c.runs; ++i)
        {
            voice->forcedPosition = forcedAt (i);
            std::pair<float, float> out;
            voice->renderSample (out, c.textured ? texture.get() : nullptr, &layer, &sound, cycleAt (i), c.spectral);
            heard.push_back (out.first);
            heard.push_back (out.second);
            hearViews();
        }

        for (int done = 0; done < frames && c.runs; done += runLength)
        {
            std::array<std::array<float, 2>, runLength> outputs;
            std::array<float, runLength> cycles;
            std::array<float, runLength> pitches;
            std::array<double, runLength> forced;

            for (int k = 0; k < runLength; ++k)
            {
                cycles[static_cast<std::size_t> (k)] = cycleAt (done + k);
                pitches[static_cast<std::size_t> (k)] = c.pitch;
                forced[static_cast<std::size_t> (k)] = forcedAt (done + k);
            }

            voice->renderRun (outputs.data(), runLength, c.textured ? texture.get() : nullptr, &layer, &sound,
                              cycles.data(), pitches.data(), forced.data(), c.spectral);

            for (const auto& out : outputs)
                heard.insert (heard.end(), out.begin(), out.end());

            hearViews();
        }

        return heard;
    };

    for (const auto& c : cases)
    {
        const auto wide = render (c, true);
        const auto baseline = render (c, false);
        ASSERT_TRUE (test::sameBits (wide, baseline))
            << "timbre " << c.timbre << " textured " << c.textured << (c.runs ? " in runs" : "")
            << (c.perSampleGains ? " with gains per sample" : "");
    }
}

TEST (ShepardVoice, RenderingAllocatesNothing)
{
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.reverse = true;
    layer.trimStart = 0.2f;
    layer.trimEnd = 0.7f;

    auto voice = preparedVoice();
    auto other = preparedVoice (toneWith (8));

    test::AllocationCounter counter;

    for (int timbre = 0; timbre <= 9; ++timbre)
    {
        voice->setTone (toneWith (timbre));

        for (int i = 0; i < 600; ++i)
        {
            step (*voice, nullptr, &layer, &sound, 0.2f);
            step (*voice, texture.get(), &layer, &sound, 0.2f, timbre % 2 == 0);
        }

        voice->reset (toneWith (timbre), static_cast<std::uint32_t> (timbre), 3.0f);
    }

    voice->forcedPosition = 3.5;
    step (*voice);
    voice->swapState (*other);
    voice->beginTail();
    step (*voice, texture.get());

    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ShepardVoice, OutputStaysFiniteForHostileInput)
{
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    RenderSettings sound;
    sound.pitch = inf;
    sound.grain = nan;
    sound.density = inf;
    auto layer = sound.layers.front();
    layer.pitch = nan;
    layer.trimStart = nan;
    layer.trimEnd = inf;
    layer.grainSizeMs = 1.0e9f;

    ShepardSettings wild;
    wild.speed = nan;
    wild.centre = inf;
    wild.range = -4.0f;
    wild.harmonics = 7.0f;
    wild.harmonicTilt = nan;
    wild.oddEven = 40.0f;
    wild.spread = -inf;
    wild.motionPeriod = 0.0f;

    for (int timbre = 0; timbre <= 9; ++timbre)
    {
        wild.timbre = timbre;
        auto voice = preparedVoice (wild);
        voice->pitchTarget = 96.0f;

        for (int i = 0; i < 2400; ++i)
        {
            voice->forcedPosition = i % 700 == 0 ? std::numeric_limits<double>::infinity() : -1.0;
            const auto* t = i % 3 == 0 ? texture.get() : nullptr;
            const auto a = step (*voice, t, &layer, &sound, static_cast<float> (i % 11) / 10.0f, true);
            ASSERT_TRUE (std::isfinite (a.first) && std::isfinite (a.second)) << timbre << " " << i;
        }

        voice->reset (wild, 0u, nan);
        voice->pitchTarget = -96.0f;

        for (int i = 0; i < 2400; ++i)
        {
            const auto a = step (*voice);
            ASSERT_TRUE (std::isfinite (a.first) && std::isfinite (a.second)) << timbre << " " << i;
            ASSERT_LT (std::abs (a.first), 4.0f);
        }
    }
}
} // namespace zunor

namespace zunor
{
TEST (ShepardVoice, PhasorHarmonicsAreTheTrueSinesAndFadeOutOverTheBand)
{
    // Quarter-turn edges and their neighbours, where the reduction changes
    // quadrant, then spread phases; every harmonic alone.
    std::vector<double> phases { 0.0, 1.0e-12, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 0.9999999999, -0.3, 3.7 };

    for (const auto edge : { 0.125, 0.25, 0.5, 0.75 })
        phases.insert (phases.end(), { std::nextafter (edge, 0.0), std::nextafter (edge, 1.0) });

    for (int i = 0; phases.size() % voice::harmonicSumLanes != 0 || i < 40; ++i)
        phases.push_back (std::fmod (0.7548776662466927 * (i + 1), 1.0));

    constexpr double rateTop = 0.46 * 48000.0;
    constexpr double rateSpan = 0.06 * 48000.0;
    const std::vector<double> silentFrequency (phases.size(), 0.0);
    std::vector<float> sums (phases.size());

    for (int h = 1; h <= shepardHarmonicCount; ++h)
    {
        voice::HarmonicSet set;
        set.number[0] = h;
        set.amplitude[0] = 1.0f;
        set.weight[0] = 1.0f;
        set.count = 1;
        voice::harmonicSumsBaseline (sums.data(), phases.data(), silentFrequency.data(), phases.size(), set, rateTop,
                                     rateSpan);

        for (std::size_t i = 0; i < phases.size(); ++i)
            ASSERT_NEAR (sums[i], std::sin (2.0 * std::acos (-1.0) * h * phases[i]), 1.0e-6)
                << "harmonic " << h << " phase " << phases[i];
    }

    // Harmonics 1-3 of a component whose third lies in the fading band and
    // one whose second lies past it; phases that are not finite play as 0.
    voice::HarmonicSet set;
    set.count = 3;

    for (std::size_t m = 0; m < set.count; ++m)
    {
        set.number[m] = static_cast<double> (m + 1);
        set.amplitude[m] = 0.5f;
        set.weight[m] = 2.0f;
    }

    std::vector<double> phase (voice::harmonicSumLanes, 0.1);
    std::vector<double> frequency (voice::harmonicSumLanes, 6600.0);
    frequency[1] = 12000.0;
    phase[2] = std::numeric_limits<double>::quiet_NaN();
    phase[3] = std::numeric_limits<double>::infinity();
    phase[4] = 1.0e300;
    std::vector<float> wide (phase.size());
    voice::harmonicSumsBaseline (sums.data(), phase.data(), frequency.data(), phase.size(), set, rateTop, rateSpan);

    const auto sine = [] (double cycles) { return std::sin (2.0 * std::acos (-1.0) * cycles); };
    const auto thirdLimit = (rateTop - 3.0 * 6600.0) / rateSpan;
    EXPECT_NEAR (sums[0], sine (0.1) + sine (0.2) + thirdLimit * sine (0.3), 3.0e-6);
    EXPECT_NEAR (sums[1], sine (0.1), 1.0e-6);

    for (std::size_t l = 2; l < 5; ++l)
        EXPECT_EQ (sums[l], 0.0f) << "lane " << l;

    if (selectWideVoicePasses (true))
    {
        voice::harmonicSumsWide (wide.data(), phase.data(), frequency.data(), phase.size(), set, rateTop, rateSpan);
        EXPECT_TRUE (test::sameBits (std::vector<float> (sums.begin(), sums.begin() + 8), wide));
    }
}

TEST (ShepardVoice, RunsPlayWhatSamplesDo)
{
    // Some cases switch the kernels' forms; the rest of the tests play the defaults.
    struct DefaultForms
    {
        ~DefaultForms()
        {
            selectPerSampleGains (false);
            selectTableHarmonics (false);
        }
    } restoreForms;

    const auto prepared = noiseTexture (true);
    ASSERT_NE (prepared, nullptr);
    // A hand-made texture sets its level views up afresh on every frame.
    auto handMade = std::make_shared<ShepardTexture> (*prepared);
    handMade->id = 0;

    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.pitchRiseLinked = false;
    layer.pitchRise = 5.0f;
    layer.pitchCurve.linked = false;
    layer.pitchCurve.curve = { { 0.0f, 0.0f }, { 0.3f, 1.0f, 1, 0.4f }, { 0.7f, 0.2f }, { 1.0f, 0.6f } };
    layer.densityLinked = false;
    layer.density = 0.7f;
    layer.densityCurve.linked = false;
    layer.densityCurve.curve = { { 0.0f, 1.0f }, { 0.5f, 0.1f }, { 1.0f, 0.8f } };
    layer.octave = 1;
    layer.pitch = -3.5f;
    layer.trimStart = 0.15f;
    layer.trimEnd = 0.8f;

    enum class Source
    {
        plain,
        prepared,
        handMade
    };

    // A tone change at a run's end glides through the runs after it; a
    // small one settles inside one of them.
    enum class Change
    {
        none,
        large,
        small
    };

    // Additive timbres (one high enough for the band limit), partial
    // timbres and textures; forced stretches wrap.
    struct Case
    {
        const char* name;
        int timbre;
        Source source;
        bool spectral;
        bool forced;
        Change change;
        float pitch;
        bool layered = true; // with layer and sound settings
        bool perSampleGains = false;
        bool tableHarmonics = false;
        float speed = 0.4f; // seconds per octave
        int frames = 4000;
    };

    const std::vector<Case> cases {
        { "timbre 0", 0, Source::plain, false, false, Change::large, 0.0f },
        { "timbre 1", 1, Source::plain, false, false, Change::small, 0.0f },
        { "timbre 3 high", 3, Source::plain, false, true, Change::none, 60.0f },
        { "timbre 5 bare", 5, Source::plain, false, false, Change::large, 0.0f, false },
        { "partial 7", 7, Source::plain, false, true, Change::small, 0.0f },
        { "partial 9", 9, Source::plain, false, false, Change::large, 20.0f },
        { "granular", 0, Source::prepared, false, true, Change::large, 0.0f },
        { "spectral", 2, Source::prepared, true, false, Change::small, 7.0f },
        { "hand-made spectral", 0, Source::handMade, true, true, Change::none, 0.0f },
        { "timbre 2, gains per sample", 2, Source::plain, false, true, Change::small, 0.0f, true, true },
        { "timbre 4, table harmonics", 4, Source::plain, false, false, Change::large, 30.0f, true, false, true },
        { "partial 8, gains per sample", 8, Source::plain, false, false, Change::none, 0.0f, true, true },
        // The pitch glide starts afresh from 0 on every frame.
        { "pitch not finite", 1, Source::plain, false, true, Change::small, std::numeric_limits<float>::infinity() },
        // At the fastest travel components enter and leave the window
        // again and again while the tone holds still.
        { "timbre 1 racing", 1, Source::plain, false, false, Change::none, 0.0f, true, false, false, 0.5f, 24000 },
        { "timbre 0 racing, forced", 0, Source::plain, false, true, Change::small, 0.0f, true, false, false, 0.5f, 24000 },
    };

    constexpr int changeFrame = 1000;

    const auto toneFor = [] (const Case& c, Change change)
    {
        const auto large = change == Change::large;
        ShepardSettings tone;
        tone.timbre = c.timbre;
        tone.range = large ? 6.5f : 9.0f;
        tone.centre = large ? 900.0f : (change == Change::small ? 440.2f : 440.0f);
        tone.harmonics = large ? 0.3f : 0.8f;
        tone.motion = 0.6f;
        tone.speed = c.speed;
        tone.direction = large ? -1.0f : 1.0f;
        return tone;
    };

    // Each frame's cycle position (jumping back once), pitch target and forced position.
    const auto cycleAt = [] (int k) { return static_cast<float> (std::fmod (0.37 + k / 1700.0, 1.0)); };
    const auto pitchAt = [] (const Case& c, int k) { return k < 700 ? c.pitch : c.pitch + 4.0f + 0.002f * static_cast<float> (k); };
    const auto forcedAt = [] (const Case& c, int k) {
        return c.forced && (k / 400) % 2 == 1 ? std::fmod (15.6 + 0.0025 * k, 16.0) : -1.0;
    };

    // What the engine and the editor read of a voice after a run.
    const auto stateOf = [] (const ShepardVoice& v)
    {
        std::vector<float> state { v.liveCentre, v.liveRange, v.livePitch, v.livePhase, v.liveDirection,
                                   v.liveSecondsPerOctave, v.liveHasTexture ? 1.0f : 0.0f, v.getFade(),
                                   static_cast<float> (v.position), static_cast<float> (v.getTimeSeconds()),
                                   v.pitchTarget, static_cast<float> (v.forcedPosition) };

        for (const auto& view : v.components)
            state.insert (state.end(), { view.octaveOffset, view.frequency, view.envelope, view.left, view.right });

        return state;
    };

    for (const auto& c : cases)
    {
        selectPerSampleGains (c.perSampleGains);
        selectTableHarmonics (c.tableHarmonics);
        const ShepardTexture* texture = c.source == Source::plain ? nullptr
                                        : c.source == Source::prepared ? prepared.get() : handMade.get();
        const auto* layerOf = c.layered ? &layer : nullptr;
        const auto* soundOf = c.layered ? &sound : nullptr;

        // At 8 kHz the harmonics' glides from a reset settle within the
        // frames played, and the band limit reaches further down.
        for (const double playRate : { rate, 8000.0 })
        {
            for (const int length : { 1, 3, 16, 17, 64, 512 })
            {
                SCOPED_TRACE (testing::Message() << c.name << ", runs of " << length << " at " << playRate);
                auto bySample = preparedVoice (toneFor (c, Change::none), 31u);
                auto byRun = preparedVoice (toneFor (c, Change::none), 31u);

                for (auto* v : { bySample.get(), byRun.get() })
                {
                    v->prepare (playRate);
                    v->reset (toneFor (c, Change::none), 31u, 0.0f);
                }

                std::vector<float> sampled, run;
                std::vector<std::array<float, 2>> outputs (static_cast<std::size_t> (length));
                std::vector<float> cycles (outputs.size()), pitches (outputs.size());
                std::vector<double> forced (outputs.size());
                auto changed = false;

                for (int done = 0; done < c.frames; done += length)
                {
                    if (! changed && done >= changeFrame && c.change != Change::none)
                    {
                        bySample->setTone (toneFor (c, c.change));
                        byRun->setTone (toneFor (c, c.change));
                        changed = true;
                    }

                    const auto n = std::min (length, c.frames - done);

                    for (int k = 0; k < n; ++k)
                    {
                        const auto frame = done + k;
                        cycles[static_cast<std::size_t> (k)] = cycleAt (frame);
                        pitches[static_cast<std::size_t> (k)] = pitchAt (c, frame);
                        forced[static_cast<std::size_t> (k)] = forcedAt (c, frame);
                        bySample->pitchTarget = pitchAt (c, frame);
                        bySample->forcedPosition = forcedAt (c, frame);
                        const auto [l, r] = step (*bySample, texture, layerOf, soundOf, cycleAt (frame), c.spectral);
                        sampled.insert (sampled.end(), { l, r });
                    }

                    byRun->renderRun (outputs.data(), n, texture, layerOf, soundOf, cycles.data(), pitches.data(),
                                      forced.data(), c.spectral);

                    for (int k = 0; k < n; ++k)
                        run.insert (run.end(), outputs[static_cast<std::size_t> (k)].begin(),
                                    outputs[static_cast<std::size_t> (k)].end());

                    ASSERT_TRUE (test::sameBits (stateOf (*bySample), stateOf (*byRun))) << "after frame " << done + n;
                }

                EXPECT_TRUE (test::sameBits (sampled, run));
            }
        }
    }
}
} // namespace zunor
