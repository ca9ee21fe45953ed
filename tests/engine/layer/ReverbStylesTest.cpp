/*
 * Pins applyReverbStyle to the reverbStyles table: a style number picks a row, whose values land
 * in the layer's reverb fields. One shared check compares a layer with a row, both after applying
 * a style and on an untouched layer.
 */
#include "engine/layer/ReverbStyles.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
    // Size and width are compared with constants because they are the same for every style; the
    // rest must equal the row exactly.
    void expectRow (const LayerSettings& layer, int index)
    {
        const auto& row = reverbStyles[static_cast<std::size_t> (index)];
        EXPECT_EQ (layer.reverbStyle, index);
        EXPECT_EQ (layer.reverbSize, 0.65f);
        EXPECT_EQ (layer.reverbWidth, 1.0f);
        EXPECT_EQ (layer.reverbScale, row.scale);
        EXPECT_EQ (layer.reverbDecay, row.decaySeconds);
        EXPECT_EQ (layer.reverbPreDelayMs, row.preDelayMs);
        EXPECT_EQ (layer.reverbDamping, row.damping);
        EXPECT_EQ (layer.reverbLowCut, row.lowCutHz);
        EXPECT_EQ (layer.reverbDiffusion, row.diffusion);
        EXPECT_EQ (layer.reverbMotion, row.motion);
        EXPECT_EQ (layer.reverbEarly, row.early);
    }
} // namespace

TEST (ReverbStyles, OutOfRangeStylesFoldToTheNearestEnd)
{
    // Pairs of requested style and expected row: -3 gives row 0, 9 gives row 6.
    const std::pair<std::int32_t, int> cases[] {
        { -3, 0 }, { std::numeric_limits<std::int32_t>::min(), 0 }, { 0, 0 },
        { 4, 4 }, { 6, 6 }, { 9, 6 }, { std::numeric_limits<std::int32_t>::max(), 6 },
    };

    for (const auto& [style, index] : cases)
    {
        SCOPED_TRACE (style);
        LayerSettings layer;
        // Start away from the expected 0.65 and 1.0, so the check fails unless the call writes
        // both.
        layer.reverbSize = 0.1f;
        layer.reverbWidth = 0.2f;
        applyReverbStyle (layer, style);
        expectRow (layer, index);
    }
}

TEST (ReverbStyles, CathedralWritesOnlyTheReverbFields)
{
    LayerSettings layer;
    layer.reverbDry = false;
    layer.gain = -2.0f;
    layer.space.amount = 0.4f;
    applyReverbStyle (layer, 5);

    EXPECT_STREQ (reverbStyles[5].name, "Cathedral");
    EXPECT_EQ (layer.reverbDecay, 8.5f);
    EXPECT_EQ (layer.reverbPreDelayMs, 65.0f);
    EXPECT_EQ (layer.reverbLowCut, 220.0f);
    EXPECT_FALSE (layer.reverbDry);
    EXPECT_EQ (layer.gain, -2.0f);
    EXPECT_EQ (layer.space.amount, 0.4f);
}

TEST (ReverbStyles, FirstStyleIsTheLayerDefault)
{
    const LayerSettings defaults;
    // No style is applied here, so changing row 0 or the member defaults alone breaks this.
    expectRow (defaults, 0);
}
} // namespace zunor
