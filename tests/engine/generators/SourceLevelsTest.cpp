#include "engine/generators/SourceLevels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    MaterialChannels noiseMaterial (std::size_t n)
    {
        MaterialChannels material;
        std::uint32_t seed = 7419u;

        for (auto& channel : material)
        {
            channel.resize (n);

            for (auto& v : channel)
            {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                v = static_cast<float> (seed >> 8) * 0x1.0p-23f - 1.0f;
            }
        }

        return material;
    }
} // namespace

// A run of reads must give what one read at a time gives, bit for bit: inside
// the material and at its ends, at speeds on one octave, blending into the
// next, past the top of the pyramid, for positions and speeds that read
// silence, and through runs read four at a time.
TEST (SourceLevels, ARunReadsWhatSingleReadsGive)
{
    const auto levels = buildSourceLevels (noiseMaterial (3000), nullptr, true);
    ASSERT_GT (levels.levels.size(), 3u);

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    const std::vector<double> positions { 0.0, 3.7, 700.3, 1500.25, 2980.9, 2999.0, -12.5, 3400.0, 1.0e7, nan, infinity };
    const std::vector<double> ratios { 1.0, 0.3, 1.2, 1.85, 1.99, 2.0, 3.9, 7.7, 1.0e6, 0.0, -1.0, nan, infinity };

    std::vector<double> runPositions, runRatios;

    for (const auto position : positions)
    {
        for (const auto ratio : ratios)
        {
            runPositions.push_back (position);
            runRatios.push_back (ratio);
        }
    }

    // Grain-like stretches: positions moving on by their speed, inside the
    // material and into its end, on one level, blending into the next and
    // crossing levels.
    struct Sweep
    {
        double start;
        double fromRatio;
        double toRatio;
    };

    for (const auto& sweep : { Sweep { 40.0, 0.9, 1.3 }, Sweep { 500.0, 1.7, 2.3 }, Sweep { 2900.0, 1.0, 1.1 },
                               Sweep { 100.0, 3.5, 4.5 } })
    {
        auto position = sweep.start;

        for (int i = 0; i < 150; ++i)
        {
            const auto ratio = sweep.fromRatio + (sweep.toRatio - sweep.fromRatio) * i / 150.0;
            runPositions.push_back (position);
            runRatios.push_back (ratio);
            position += ratio;
        }
    }

    std::vector<float> left (runPositions.size()), right (runPositions.size());
    levels.readRun (runPositions.data(), runRatios.data(), runPositions.size(), left.data(), right.data());

    for (std::size_t k = 0; k < runPositions.size(); ++k)
    {
        const auto single = levels.read (runPositions[k], runRatios[k]);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (left[k]), std::bit_cast<std::uint32_t> (single.first))
            << "position " << runPositions[k] << " ratio " << runRatios[k];
        EXPECT_EQ (std::bit_cast<std::uint32_t> (right[k]), std::bit_cast<std::uint32_t> (single.second))
            << "position " << runPositions[k] << " ratio " << runRatios[k];
    }

    // An empty pyramid reads silence throughout.
    std::vector<float> silentLeft (3, 1.0f), silentRight (3, 1.0f);
    SourceLevels {}.readRun (runPositions.data(), runRatios.data(), 3, silentLeft.data(), silentRight.data());
    EXPECT_EQ (silentLeft, std::vector<float> (3, 0.0f));
    EXPECT_EQ (silentRight, std::vector<float> (3, 0.0f));
}

// Level 0 reads at the speed itself; from level 1 on the speed is scaled to
// the level. Each read must match the level read at the scaled position and
// speed, so the octave worked out once serves both.
TEST (SourceLevels, EachOctaveReadsItsLevelAtTheScaledSpeed)
{
    const auto levels = buildSourceLevels (noiseMaterial (4000), nullptr, true);
    const auto& table = SincTable::get();
    const auto position = 1234.5;

    struct OctaveCase
    {
        double ratio;
        std::size_t level;
    };

    const OctaveCase cases[] = { { 1.0, 0 }, { 1.3, 0 }, { 1.7, 0 }, { 2.0, 1 }, { 2.9, 1 }, { 5.1, 2 } };

    for (const auto& c : cases)
    {
        const auto scale = std::ldexp (1.0, static_cast<int> (c.level));
        EXPECT_EQ (levels.read (position, c.ratio), readLevelSinc (levels.levels[c.level], position / scale, c.ratio / scale, table))
            << c.ratio;
    }
}
} // namespace zunor
