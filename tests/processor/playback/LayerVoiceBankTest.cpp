/*
 * Checks the bank that holds one voice for each layer slot and one spare, with each slot standing
 * at the "from" end (0) or the "to" end (1) of two scenes. A voice's state is not inspected: it is
 * played for a few frames against a fixed probe scene and compared exactly with a fresh voice
 * given the expected reset. The remaining tests follow the spare as it is lent, marked as used,
 * swapped in and released, and check that none of this allocates.
 */
#include "processor/playback/LayerVoiceBank.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace zunor
{
namespace
{
constexpr double rate = 48000.0;
// 96 frames are 2 ms at 48 kHz.
constexpr int probeFrames = 96;
constexpr int synthEngine = 5;

// Every layer a Synth, which needs no material and whose sound depends on both
// the synth section a voice was reset with and the seed.
RenderSettings synthScene (float frequency, std::uint32_t seed)
{
    RenderSettings settings;
    settings.seed = seed;

    for (auto& layer : settings.layers)
    {
        layer.enabled = true;
        layer.engine = synthEngine;
        layer.synth.frequency = frequency;
        layer.synth.noise = 0.2f;
    }

    return settings;
}

using Frames = std::vector<std::array<float, 2>>;

// The first frames a voice plays, always rendered against the same settings
// so that only what its reset gave it can differ.
Frames framesOf (LiveLayerVoice& voice, const RenderSettings& probe, int layer)
{
    Frames frames ((std::size_t) probeFrames);

    // One frame per call, with the time in seconds counted from 0, so two voices given the same
    // reset go through identical calls.
    for (int n = 0; n < probeFrames; ++n)
        voice.renderBlock (frames[(std::size_t) n], nullptr, probe, (std::size_t) layer, n / rate, 0.0f);

    return frames;
}

// The expected sound: a voice outside the bank, prepared and then reset directly, so that nothing
// the bank does can affect it.
Frames referenceFrames (const LayerSettings& layer, std::uint32_t seed, const RenderSettings& probe, int layerIndex)
{
    auto voice = std::make_unique<LiveLayerVoice>();
    voice->prepare (rate);
    voice->reset (layer, seed);
    return framesOf (*voice, probe, layerIndex);
}

class LayerVoiceBankTest : public ::testing::Test
{
protected:
    LayerVoiceBankTest()
    {
        bank->prepare (rate);
        // Layer 4 of the "to" scene alone has its own seed; the other layers take the scene's
        // 5678.
        toEnd.layers[4].variationLocked = true;
        toEnd.layers[4].variationSeed = 99u;
    }

    std::unique_ptr<LayerVoiceBank> bank = std::make_unique<LayerVoiceBank>();
    // The scenes differ in both frequency and seed, so a voice reset from the wrong end cannot
    // match. The probe's 220 Hz belongs to neither.
    RenderSettings fromEnd = synthScene (110.0f, 1234u);
    RenderSettings toEnd = synthScene (440.0f, 5678u);
    const RenderSettings probe = synthScene (220.0f, 1u);
};
} // namespace

TEST_F (LayerVoiceBankTest, PrepareStartsAtTheFromEndWithTheSpareFree)
{
    for (int i = 0; i < layerSlotCount; ++i)
        EXPECT_EQ (bank->layerEnd (i), 0) << i;

    EXPECT_EQ (bank->spareLayer(), LayerVoiceBank::noLayer);
    EXPECT_EQ (bank->spareEnd(), 0);
    EXPECT_EQ (bank->spareUses(), 0);
}

TEST_F (LayerVoiceBankTest, VoicesRestartAtTheEndTheWeightHasReached)
{
    // The "to" end needs a weight of 1 or more, so 0.999 still restarts at "from". NaN does too,
    // as it would with a plain weight >= 1 comparison, which is false for NaN.
    const struct
    {
        float weight;
        bool atTo;
    } cases[] {
        { 0.0f, false }, { 0.5f, false }, { 0.999f, false }, { 1.0f, true }, { 3.0f, true }, { -1.0f, false },
        { std::numeric_limits<float>::quiet_NaN(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.weight);
        // The same bank serves all the cases, so each reset must also replace what the previous
        // case played, as when 3.0 is followed by -1.0.
        bank->resetFromScenes (fromEnd, toEnd, c.weight);
        const auto& end = c.atTo ? toEnd : fromEnd;
        const auto& other = c.atTo ? fromEnd : toEnd;

        for (int i = 0; i < layerSlotCount; ++i)
        {
            EXPECT_EQ (bank->layerEnd (i), c.atTo ? 1 : 0) << i;
            const auto& layer = end.layers[(std::size_t) i];
            const auto seed = layer.variationLocked ? layer.variationSeed : end.seed;
            const auto played = framesOf (bank->layerVoice (i), probe, i);
            EXPECT_EQ (played, referenceFrames (layer, seed, probe, i)) << i;
            // Guards the check above: if both ends sounded alike, the match would prove nothing.
            EXPECT_NE (played, referenceFrames (other.layers[(std::size_t) i], other.seed, probe, i)) << i;
        }
    }
}

TEST_F (LayerVoiceBankTest, LayersWithTheirOwnSeedIgnoreTheMasterSeed)
{
    bank->resetFromScenes (fromEnd, toEnd, 1.0f);
    const auto& locked = toEnd.layers[4];

    const auto played = framesOf (bank->layerVoice (4), probe, 4);
    EXPECT_EQ (played, referenceFrames (locked, 99u, probe, 4));
    // The layer settings are the same in both comparisons, so the seed alone, 99 against 5678,
    // makes the difference.
    EXPECT_NE (played, referenceFrames (locked, toEnd.seed, probe, 4));

    const auto neighbour = framesOf (bank->layerVoice (3), probe, 3);
    EXPECT_EQ (neighbour, referenceFrames (toEnd.layers[3], toEnd.seed, probe, 3));
}

TEST_F (LayerVoiceBankTest, ResetReleasesTheSpareAndClearsItsUse)
{
    // The two marks fall within one loan and count as one use, so spareUses() is 1 and not 2.
    bank->lendSpare (3, 1);
    bank->markSpareUsed();
    bank->markSpareUsed();
    bank->setLayerEnd (6, 1);
    ASSERT_EQ (bank->spareLayer(), 3);
    ASSERT_EQ (bank->spareEnd(), 1);
    ASSERT_EQ (bank->spareUses(), 1);

    // A weight of 0.25 is below 1, which also takes layer 6 back from end 1 to end 0.
    bank->resetFromScenes (fromEnd, toEnd, 0.25f);

    EXPECT_EQ (bank->spareLayer(), LayerVoiceBank::noLayer);
    EXPECT_EQ (bank->spareEnd(), 0);
    EXPECT_EQ (bank->spareUses(), 0);
    EXPECT_EQ (bank->layerEnd (6), 0);
}

TEST_F (LayerVoiceBankTest, SwappingTheSpareMovesNoVoiceState)
{
    bank->resetFromScenes (fromEnd, toEnd, 0.0f);
    // The addresses are kept to show that the swap exchanges the voices themselves and copies
    // nothing between them.
    auto* own = &bank->layerVoice (2);
    auto* spare = &bank->spareVoice();
    spare->reset (toEnd.layers[2], toEnd.seed);

    // The spare plays a few frames, then carries on as the layer's own voice.
    std::array<float, 2> frame {};
    // Ten frames give the spare a running state that a reset or a copy of its settings would lose.
    for (int n = 0; n < 10; ++n)
        spare->renderBlock (frame, nullptr, probe, 2, n / rate, 0.0f);

    bank->swapSpareWith (2);
    EXPECT_EQ (&bank->layerVoice (2), spare);
    EXPECT_EQ (&bank->spareVoice(), own);

    // A voice that plays all 20 frames without a swap. Its frames 10 to 19 are what the swapped
    // voice must play next, since the spare has already played 0 to 9.
    auto continuous = std::make_unique<LiveLayerVoice>();
    continuous->prepare (rate);
    continuous->reset (toEnd.layers[2], toEnd.seed);
    std::array<float, 2> expected {};

    for (int n = 0; n < 20; ++n)
    {
        continuous->renderBlock (expected, nullptr, probe, 2, n / rate, 0.0f);

        if (n >= 10)
        {
            bank->layerVoice (2).renderBlock (frame, nullptr, probe, 2, n / rate, 0.0f);
            EXPECT_EQ (frame, expected) << n;
        }
    }

    // The spare must have gone to slot 2 alone.
    for (int i = 0; i < layerSlotCount; ++i)
        if (i != 2)
            EXPECT_NE (&bank->layerVoice (i), spare) << i;
}

TEST_F (LayerVoiceBankTest, ResetFromScenesAllocatesNothing)
{
    // Created after the fixture has built the bank and the scenes, so the count covers the calls
    // below and not the setup.
    test::AllocationCounter counter;

    bank->resetFromScenes (fromEnd, toEnd, 0.0f);
    bank->resetFromScenes (fromEnd, toEnd, 1.0f);
    bank->swapSpareWith (5);
    bank->lendSpare (5, 1);
    bank->markSpareUsed();
    bank->releaseSpare();

    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace zunor
