#include "processor/playback/SpectralPhase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
// Units in the last place of `expected`, rounded to single precision, that
// `actual` is off by.
double ulpsOff (float actual, double expected)
{
    const auto magnitude = std::abs (static_cast<float> (expected));
    const auto unit = std::nextafter (magnitude, std::numeric_limits<float>::infinity()) - magnitude;
    return std::abs (static_cast<double> (actual) - expected) / unit;
}

constexpr double pi = fullTurn / 2.0;
} // namespace

// The reader's phases: a bin's (real, imaginary) parts as the transform gives
// them, single-precision values of any size and sign.
TEST (SpectralPhaseTest, PhaseIsTheLibrarysArcTangentWithinAFewUnits)
{
    const auto tiny = std::numeric_limits<float>::denorm_min();
    const auto huge = std::numeric_limits<float>::max();
    std::vector<std::pair<float, float>> parts { { 1.0f, 0.0f }, { -1.0f, 0.0f }, { 0.0f, 1.0f }, { 0.0f, -1.0f }, { 1.0f, 1.0f },
                                                 { -1.0f, 1.0f }, { -1.0f, -1.0f }, { 1.0f, -1.0f }, { tiny, tiny }, { huge, tiny },
                                                 { tiny, -huge }, { huge, huge }, { -huge, 3.0f }, { 3.0e-30f, -2.0e30f } };

    // Either side of where the reduction changes its centre.
    for (const auto tangent : { 0.19891236737965800691f, 0.41421356237309504880f, 0.66817863791929891999f, 1.0f })
        for (const auto steps : { -2, -1, 0, 1, 2 })
            for (const auto [sx, sy] : { std::pair { 1.0f, 1.0f }, { -1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f } })
            {
                auto t = tangent;

                for (int i = 0; i < std::abs (steps); ++i)
                    t = std::nextafter (t, steps < 0 ? 0.0f : 2.0f);

                parts.push_back ({ sx, sy * t });
                parts.push_back ({ sx * t, sy });
            }

    std::mt19937 random (40);

    for (const auto spread : { 1.0e-30f, 1.0f, 1.0e3f, 1.0e30f })
    {
        std::uniform_real_distribution<float> part (-spread, spread);

        for (int i = 0; i < 50000; ++i)
            parts.push_back ({ part (random), part (random) });
    }

    for (const auto [x, y] : parts)
    {
        const auto expected = std::atan2 (static_cast<double> (y), static_cast<double> (x));
        const auto phase = phaseOf (x, y);
        ASSERT_LE (ulpsOff (phase, expected), 3.0) << x << ", " << y << ": " << phase << " and " << expected;

        // Each lane as alone, whatever the others hold.
        const auto quad = phaseOf (FloatQuad { x, -y, y, 1.0f }, FloatQuad { y, x, -x, 0.0f });
        ASSERT_EQ (quad[0], phase) << x << ", " << y;
        ASSERT_EQ (quad[1], phaseOf (-y, x)) << x << ", " << y;
        ASSERT_EQ (quad[2], phaseOf (y, -x)) << x << ", " << y;
    }
}

// A bin with nothing in it has phase 0 however its zeros are signed, so that
// silence gives the same phases whichever transform made it.
TEST (SpectralPhaseTest, ZeroPartsCountAsPositive)
{
    constexpr auto half = static_cast<float> (pi);
    const std::vector<std::pair<std::pair<float, float>, float>> cases { { { 0.0f, 0.0f }, 0.0f },    { { -0.0f, 0.0f }, 0.0f },
                                                                         { { 0.0f, -0.0f }, 0.0f },    { { -0.0f, -0.0f }, 0.0f },
                                                                         { { -1.0f, -0.0f }, half },   { { -1.0f, 0.0f }, half },
                                                                         { { -0.0f, 2.0f }, half / 2.0f }, { { 3.0f, -0.0f }, 0.0f } };

    for (const auto& [parts, expected] : cases)
        EXPECT_EQ (phaseOf (parts.first, parts.second), expected) << parts.first << ", " << parts.second;
}

TEST (SpectralPhaseTest, TurnIsTheLibrarysCosineAndSineWithinAFewUnits)
{
    // The reader turns by a synthesis phase less an analysis phase, each in
    // (−π, π]; quarter turns and their neighbours are where the reduction
    // changes quadrant.
    std::vector<double> angles;

    for (int q = -8; q <= 8; ++q)
        for (const auto nudge : { -1.0e-9, -1.0e-15, 0.0, 1.0e-15, 1.0e-9 })
            angles.push_back (q * pi / 4.0 + nudge);

    std::mt19937_64 random (40);
    std::uniform_real_distribution<double> angle (-2.0 * pi, 2.0 * pi);

    for (int i = 0; i < 100000; ++i)
        angles.push_back (angle (random));

    for (const auto a : angles)
    {
        const auto turn = turnOf (a);
        ASSERT_NEAR (turn.cosine, std::cos (a), 4.0e-16) << a;
        ASSERT_NEAR (turn.sine, std::sin (a), 4.0e-16) << a;
    }
}
} // namespace zunor
