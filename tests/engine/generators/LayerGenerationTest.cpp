/*
 * Checks how a layer's playing values are worked out from the shared settings and its own, and how
 * a generation reports progress and sees a cancel. Layer 0 stays linked and layer 1 is unlinked,
 * so one settings object covers both paths. The inputs lie partly out of range or are NaN, so the
 * expected numbers also pin the limits and the fallbacks.
 */
#include "engine/generators/LayerGeneration.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
TEST (LayerGenerationTest, EffectiveValuesFollowTheLinksAndTheirRanges)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    RenderSettings settings;
    settings.grain = 500.0f;
    settings.texture = nan;
    settings.pitch = 30.0f;
    settings.width = 0.2f;
    settings.seed = 31u;

    auto& linked = settings.layers[0];
    // The layer's own pitch and octave are held to 24 and 4 separately before they add up: 24 + 4
    // * 12 = 72 semitones. The shared pitch of 30 goes to pitchRise instead.
    linked.width.modulation = 2.0f;
    linked.pitch = 30.0f;
    linked.octave = 6;

    auto& own = settings.layers[1];
    own.grainSizeLinked = own.densityLinked = own.textureLinked = own.motionLinked = false;
    own.pitchRiseLinked = own.widthLinked = false;
    own.grainSizeMs = 2.0f;
    own.density = nan;
    own.texture = 0.3f;
    own.motion = -1.0f;
    own.pitchRise = -50.0f;
    own.width.amount = 0.9f;
    own.pitch = nan;
    own.octave = -2;
    own.variationLocked = true;
    own.variationSeed = 77u;

    const auto a = effectiveLayerValues (settings, 0);
    EXPECT_EQ (a.grainSizeMs, 400.0f);
    EXPECT_EQ (a.texture, 0.6f);
    EXPECT_EQ (a.pitchRise, 30.0f);
    EXPECT_EQ (a.pitchOffset, 24.0f + 48.0f);
    EXPECT_EQ (a.widthAmount, 0.2f);
    EXPECT_EQ (a.widthModulation, 1.0f);
    EXPECT_EQ (a.seed, 31u);

    // NaN density falls back to 0.55 and NaN pitch to 0, which leaves -2 * 12 = -24.
    const auto b = effectiveLayerValues (settings, 1);
    EXPECT_EQ (b.grainSizeMs, 8.0f);
    EXPECT_EQ (b.density, 0.55f);
    EXPECT_EQ (b.texture, 0.3f);
    EXPECT_EQ (b.motion, 0.0f);
    EXPECT_EQ (b.pitchRise, -36.0f);
    EXPECT_EQ (b.pitchOffset, -24.0f);
    EXPECT_EQ (b.widthAmount, 0.9f);
    EXPECT_EQ (b.seed, 77u);
}

TEST (LayerGenerationTest, ProgressMapsTheLayerFractionIntoItsSlot)
{
    std::vector<float> seen;
    const std::function<void (float)> report = [&seen] (float v) { seen.push_back (v); };
    // Slot 5 starts at 5 * 0.08 + 0.08 = 0.48 and is 0.08 wide, so half way gives 0.52.
    const LayerGeneration generation { 5, 48000.0, nullptr, &report };

    generation.reportProgress (0.0);
    generation.reportProgress (0.5);
    generation.reportProgress (1.0);

    ASSERT_EQ (seen.size(), 3u);
    EXPECT_FLOAT_EQ (seen[0], 0.48f);
    EXPECT_FLOAT_EQ (seen[1], 0.52f);
    EXPECT_FLOAT_EQ (seen[2], 0.56f);

    // Without a progress function, or with an empty one, nothing is called.
    const std::function<void (float)> empty;
    LayerGeneration { 0, 48000.0, nullptr, nullptr }.reportProgress (0.5);
    LayerGeneration { 0, 48000.0, nullptr, &empty }.reportProgress (0.5);

    std::atomic<bool> cancel { false };
    const LayerGeneration watched { 0, 48000.0, &cancel, nullptr };
    EXPECT_FALSE (watched.cancelRequested());
    cancel = true;
    EXPECT_TRUE (watched.cancelRequested());
}
} // namespace zunor
