#include "engine/layer/PulseGate.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
constexpr std::int32_t sine = static_cast<std::int32_t> (PulseShape::Sine);
constexpr std::int32_t triangle = static_cast<std::int32_t> (PulseShape::Triangle);
constexpr std::int32_t gate = static_cast<std::int32_t> (PulseShape::Gate);
constexpr double rate = 2.0;
constexpr double fs = 48000.0;

// A sanitised, enabled pattern of the given modes (0 hit, 1 rest, 2 tie).
PulsePattern makePattern (std::initializer_list<int> modes, float swing = 0.0f)
{
    PulsePattern pattern;
    pattern.enabled = true;
    pattern.count = static_cast<std::int32_t> (modes.size());
    pattern.swing = swing;
    std::size_t i = 0;

    for (const int mode : modes)
        pattern.steps[i++].mode = mode;

    return sanitisePulsePattern (pattern);
}

float patternGate (const PulsePattern& pattern, double position, std::int32_t shape = gate, float width = 0.5f)
{
    return pulsePatternGate (pattern, position, shape, width, rate, fs);
}

// Number of times the gate opens (goes from 0 to above 0) over [from, to).
int countOpenings (const PulsePattern& pattern, double from, double to, float width = 0.5f)
{
    int openings = 0;
    bool open = false;

    for (double x = from; x < to; x += 1.0e-4)
    {
        const bool nowOpen = patternGate (pattern, x, gate, width) > 0.0f;
        openings += (nowOpen && ! open) ? 1 : 0;
        open = nowOpen;
    }

    return openings;
}
} // namespace

TEST (PulsePatternGateTest, DisabledPatternPassesAndRestsAreSilent)
{
    PulsePattern off;
    EXPECT_EQ (patternGate (off, 0.3), 1.0f);
    EXPECT_EQ (patternGate (off, 5.9), 1.0f);

    const auto rests = makePattern ({ 1, 1, 1, 1, 1, 1, 1, 1 });

    for (double x = 0.0; x < 24.0; x += 0.01)
        ASSERT_EQ (patternGate (rests, x), 0.0f) << x;
}

TEST (PulsePatternGateTest, HitOpensForTheWidthOfItsPulse)
{
    const auto hits = makePattern ({ 0, 0, 0, 0 });

    for (const double pulse : { 0.0, 1.0, 2.0, 7.0 })
    {
        EXPECT_FLOAT_EQ (patternGate (hits, pulse + 0.25), 1.0f);
        EXPECT_GT (patternGate (hits, pulse + 0.49), 0.0f);
        EXPECT_EQ (patternGate (hits, pulse + 0.51), 0.0f);
        EXPECT_EQ (patternGate (hits, pulse + 0.9), 0.0f);
    }

    // The window shapes: sine and triangle peak in the middle of the open part.
    EXPECT_FLOAT_EQ (patternGate (hits, 0.25, sine), 1.0f);
    EXPECT_FLOAT_EQ (patternGate (hits, 0.125, sine), 0.5f);
    EXPECT_FLOAT_EQ (patternGate (hits, 0.125, triangle), 0.5f);
    EXPECT_FLOAT_EQ (patternGate (hits, 0.25, triangle), 1.0f);
}

TEST (PulsePatternGateTest, TiesExtendTheNoteAndTiesAfterRestsStaySilent)
{
    // Hit, tie, tie, rest: one gate over three pulses, open for 0.5 + 2 pulses.
    const auto tied = makePattern ({ 0, 2, 2, 1 });
    EXPECT_EQ (countOpenings (tied, 0.0, 4.0), 1);
    EXPECT_FLOAT_EQ (patternGate (tied, 1.5), 1.0f);
    EXPECT_GT (patternGate (tied, 2.49), 0.0f);
    EXPECT_EQ (patternGate (tied, 2.51), 0.0f);
    EXPECT_EQ (patternGate (tied, 3.5), 0.0f);
    // The pattern repeats.
    EXPECT_FLOAT_EQ (patternGate (tied, 5.5), 1.0f);

    const auto afterRest = makePattern ({ 1, 2, 0, 0 });

    for (double x = 0.0; x < 2.0; x += 0.01)
        ASSERT_EQ (patternGate (afterRest, x), 0.0f) << x;

    EXPECT_GT (patternGate (afterRest, 2.25), 0.0f);
}

TEST (PulsePatternGateTest, TieWrapsAroundThePatternEnd)
{
    // Step 0 is a tie that continues the hit on step 3 of the previous bar.
    const auto wrapped = makePattern ({ 2, 1, 1, 0 });
    EXPECT_FLOAT_EQ (patternGate (wrapped, 4.25), 1.0f);
    EXPECT_GT (patternGate (wrapped, 3.9), 0.0f);
    EXPECT_EQ (patternGate (wrapped, 4.6), 0.0f);
}

TEST (PulsePatternGateTest, RatchetsSplitTheFirstPulseAndTheLastOneHoldsTheTie)
{
    auto ratcheted = makePattern ({ 0, 1 });
    ratcheted.steps[0].ratchets = 4;
    EXPECT_EQ (countOpenings (ratcheted, 0.0, 2.0), 4);
    // Each ratchet is a quarter pulse, open for half of it.
    EXPECT_FLOAT_EQ (patternGate (ratcheted, 0.25 + 0.0625), 1.0f);
    EXPECT_EQ (patternGate (ratcheted, 0.25 + 0.13), 0.0f);

    auto tiedRatchets = makePattern ({ 0, 2, 1, 1 });
    tiedRatchets.steps[0].ratchets = 2;
    EXPECT_EQ (countOpenings (tiedRatchets, 0.0, 4.0), 2);
    // The second ratchet opens at 0.5 and stays open across the tied pulse.
    EXPECT_FLOAT_EQ (patternGate (tiedRatchets, 0.5 + 0.625), 1.0f);
    EXPECT_GT (patternGate (tiedRatchets, 0.5 + 1.24), 0.0f);
    EXPECT_EQ (patternGate (tiedRatchets, 0.5 + 1.26), 0.0f);

    // Level of the note's first step scales the gate.
    auto quiet = makePattern ({ 0, 2 });
    quiet.steps[0].level = 0.4f;
    EXPECT_FLOAT_EQ (patternGate (quiet, 1.0), 0.4f);
}

TEST (PulsePatternGateTest, SwingLengthensEvenPulsesAndKeepsPairsAtTwo)
{
    const auto swung = makePattern ({ 0, 0 }, 0.45f);

    // Even pulse: 1.45 long, open for 0.725.
    EXPECT_GT (patternGate (swung, 0.72), 0.0f);
    EXPECT_EQ (patternGate (swung, 0.73), 0.0f);
    // Odd pulse starts at 1.45 and lasts 0.55, open for 0.275.
    EXPECT_EQ (patternGate (swung, 1.449), 0.0f);
    EXPECT_GT (patternGate (swung, 1.451), 0.0f);
    EXPECT_GT (patternGate (swung, 1.72), 0.0f);
    EXPECT_EQ (patternGate (swung, 1.73), 0.0f);
    // The next pair starts at 2 again.
    EXPECT_EQ (patternGate (swung, 1.999), 0.0f);
    EXPECT_GT (patternGate (swung, 2.001), 0.0f);
    EXPECT_EQ (countOpenings (swung, 0.0, 8.0), 8);

    // A note from an odd pulse tied into an even one spans 0.55 + 1.45;
    // with width 0.5 it opens at 1.45 and closes 0.275 + 1.45 later.
    const auto oddTie = makePattern ({ 1, 0, 2, 1 }, 0.45f);
    EXPECT_EQ (patternGate (oddTie, 1.44), 0.0f);
    EXPECT_GT (patternGate (oddTie, 1.46), 0.0f);
    EXPECT_GT (patternGate (oddTie, 3.17), 0.0f);
    EXPECT_EQ (patternGate (oddTie, 3.18), 0.0f);

    // An even hit tied into the odd pulse: 1.45 + 0.55, open 0.725 + 0.55.
    const auto evenTie = makePattern ({ 0, 2 }, 0.45f);
    EXPECT_GT (patternGate (evenTie, 1.27), 0.0f);
    EXPECT_EQ (patternGate (evenTie, 1.28), 0.0f);
}

TEST (PulsePatternGateTest, PositionOutsideItsRangeIsSafe)
{
    const auto hits = makePattern ({ 0, 0, 0, 0 });
    EXPECT_FLOAT_EQ (patternGate (hits, std::nan ("")), patternGate (hits, 0.0));
    EXPECT_FLOAT_EQ (patternGate (hits, -3.7), patternGate (hits, 0.0));
    EXPECT_TRUE (std::isfinite (patternGate (hits, 1.0e300)));
}

TEST (PulseChannelGainTest, PlainShapes)
{
    PulsePattern off;
    PulsePhase phase;

    const auto at = [&] (double fraction, std::int32_t shape, float width = 0.5f)
    {
        phase.fraction = fraction;
        return pulseChannelGain (phase, off, shape, 1.0f, 1.0f, 0.0, width, rate, fs);
    };

    EXPECT_FLOAT_EQ (at (0.0, sine).immediate, 1.0f);
    EXPECT_NEAR (at (0.5, sine).immediate, 0.0f, 1.0e-7);
    EXPECT_FLOAT_EQ (at (0.0, triangle).immediate, 1.0f);
    EXPECT_FLOAT_EQ (at (0.25, triangle).immediate, 0.5f);
    EXPECT_FLOAT_EQ (at (0.5, triangle).immediate, 0.0f);
    EXPECT_EQ (at (0.5, sine).pattern, 1.0f);

    // Gate, width 0.5 at 2 Hz: open over the cycle edges, closed in the middle,
    // with cosine edges of 3 ms (0.006 cycles).
    EXPECT_FLOAT_EQ (at (0.0, gate).immediate, 1.0f);
    EXPECT_EQ (at (0.5, gate).immediate, 0.0f);
    EXPECT_EQ (at (0.75 - 1.0e-4, gate).immediate, 0.0f);
    EXPECT_NEAR (at (0.75 + 0.003, gate).immediate, 0.5f, 1.0e-5);
    EXPECT_LT (at (0.75 + 0.0059, gate).immediate, 1.0f);
    EXPECT_FLOAT_EQ (at (0.75 + 0.006, gate).immediate, 1.0f);
    EXPECT_NEAR (at (0.25 - 0.003, gate).immediate, 0.5f, 1.0e-5);

    // Width is kept inside 0.05..0.95.
    EXPECT_GT (at (0.02, gate, 0.0f).immediate, 0.0f);
    EXPECT_EQ (at (0.02, gate, 0.0f).immediate, at (0.02, gate, 0.05f).immediate);
    EXPECT_EQ (at (0.48, gate, 1.0f).immediate, 0.0f);
}

TEST (PulseChannelGainTest, DepthAndOffset)
{
    PulsePattern off;
    PulsePhase phase;
    phase.fraction = 0.5;

    // Depth 0 (no amount, or a trim at -inf dB) leaves the channel untouched.
    for (const auto& [trim, lane] : { std::pair { 1.0f, 0.0f }, std::pair { 0.0f, 1.0f }, std::pair { 1.0f, 1.0e-7f } })
    {
        const auto g = pulseChannelGain (phase, off, sine, trim, lane, 0.0, 0.5f, rate, fs);
        EXPECT_EQ (g.immediate, 1.0f);
        EXPECT_EQ (g.pattern, 1.0f);
    }

    // Half depth: gate 0 becomes 0.5. Depth is clamped to 1.
    EXPECT_NEAR (pulseChannelGain (phase, off, sine, 0.5f, 1.0f, 0.0, 0.5f, rate, fs).immediate, 0.5f, 1.0e-6);
    EXPECT_NEAR (pulseChannelGain (phase, off, sine, 2.0f, 1.0f, 0.0, 0.5f, rate, fs).immediate, 0.0f, 1.0e-6);

    // The right channel's stereo phase shifts it by half a cycle.
    EXPECT_FLOAT_EQ (pulseChannelGain (phase, off, sine, 1.0f, 1.0f, 0.5, 0.5f, rate, fs).immediate, 1.0f);

    // With a pattern the gain is deferred and the immediate gain stays 1.
    const auto rests = makePattern ({ 1, 1 });
    const auto g = pulseChannelGain (phase, rests, sine, 0.75f, 1.0f, 0.0, 0.5f, rate, fs);
    EXPECT_EQ (g.immediate, 1.0f);
    EXPECT_FLOAT_EQ (g.pattern, 0.25f);
}

TEST (PulseRateTest, SyncAccelerationAndTempoLimits)
{
    LayerSettings layer;
    const CurvePoints identity;

    layer.pulseStartHz = 3.0f;
    layer.pulseEndHz = 9.0f;
    EXPECT_DOUBLE_EQ (pulseRateAt (layer, identity, 120.0f, 0.7f).hz, 3.0);

    layer.pulseSync = true;
    layer.pulseStartBeats = 0.01f; // treated as 1/16 beat
    layer.pulseEndBeats = 2.0f;
    auto r = pulseRateAt (layer, identity, 120.0f, 0.0f);
    EXPECT_DOUBLE_EQ (r.startHz, 32.0);
    EXPECT_DOUBLE_EQ (r.endHz, 1.0);
    EXPECT_DOUBLE_EQ (pulseRateAt (layer, identity, 1000.0f, 0.0f).startHz, 80.0);
    EXPECT_DOUBLE_EQ (pulseRateAt (layer, identity, 5.0f, 0.0f).startHz, 20.0 / 3.75);

    layer.pulseSync = false;
    layer.pulseAccelerate = true;
    EXPECT_NEAR (pulseRateAt (layer, identity, 120.0f, 0.5f).hz, 6.0, 1.0e-6);

    // An unlinked lane follows its own points, not the layer curve.
    layer.pulseRateCurve.linked = false;
    layer.pulseRateCurve.curve = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    EXPECT_NEAR (pulseRateAt (layer, identity, 120.0f, 0.0f).hz, 9.0, 1.0e-6);
}

TEST (PulsePhaseTest, StartingMidwayLandsOnTheSamePulse)
{
    LayerSettings layer;
    layer.startSeconds = 0.25f;
    layer.pulseAccelerate = true;
    layer.pulseStartHz = 2.0f;
    layer.pulseEndHz = 12.0f;
    const CurvePoints layerCurve { { 0.0f, 0.0f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    const double sampleRate = 8000.0;
    const double span = 3.0;

    // Play from the layer start, then initialise a fresh phase at the end.
    PulsePhase played;
    const auto samples = static_cast<int> (2.0 * sampleRate);

    for (int i = 0; i < samples; ++i)
    {
        const double e = i / sampleRate;
        const auto r = pulseRateAt (layer, layerCurve, 120.0f, static_cast<float> (e / span));
        advancePulsePhase (played, r.hz, sampleRate);
    }

    const double t = layer.startSeconds + samples / sampleRate;
    const auto p = static_cast<float> ((t - layer.startSeconds) / span);
    PulsePhase started;
    initialisePulsePhase (started, layer, layerCurve, pulseRateAt (layer, layerCurve, 120.0f, p), t, p, span);

    EXPECT_EQ (started.cycles, played.cycles);
    EXPECT_NEAR (started.fraction, played.fraction, 0.01);
    EXPECT_GE (started.fraction, 0.0);
    EXPECT_LT (started.fraction, 1.0);

    // Without acceleration the phase is elapsed time times the start rate.
    layer.pulseAccelerate = false;
    initialisePulsePhase (started, layer, layerCurve, pulseRateAt (layer, layerCurve, 120.0f, 0.0f), 1.55, 0.0f, span);
    EXPECT_EQ (started.cycles, 2.0);
    EXPECT_NEAR (started.fraction, 0.6, 1.0e-9);

    // Before the layer start there is nothing elapsed.
    initialisePulsePhase (started, layer, layerCurve, pulseRateAt (layer, layerCurve, 120.0f, 0.0f), 0.1, 0.0f, span);
    EXPECT_EQ (started.cycles, 0.0);
    EXPECT_EQ (started.fraction, 0.0);
}

TEST (PulsePhaseTest, AdvanceCarriesWholePulses)
{
    PulsePhase phase;
    phase.fraction = 0.9;
    advancePulsePhase (phase, 12000.0, 48000.0);
    EXPECT_EQ (phase.cycles, 1.0);
    EXPECT_NEAR (phase.fraction, 0.15, 1.0e-12);
}

// The phase step and the plain gate take their floors by shortcut inside
// the first cycle; at and beyond its edges they must still give what
// std::floor gives, signs of zero included.
TEST (PulsePhaseTest, StepAndGateMatchTheFlooredFormsAtTheCycleEdges)
{
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    const double below1 = std::nextafter (1.0, 0.0);
    const double tiny = std::numeric_limits<double>::denorm_min();

    const struct
    {
        double cycles;
        double fraction;
        double step;
    } steps[] {
        { 0.0, 0.0, 0.0 },       { 0.0, -0.0, -0.0 }, { 3.0, 0.0, tiny },      { 3.0, below1, 0.0 },
        { 3.0, below1, tiny },   { 5.0, 0.5, 0.5 },   { 5.0, 0.75, 0.5 },      { 2.0, 0.25, -0.5 },
        { -0.0, 0.0, 0.0 },      { 7.0, 0.1, 2.75 },  { 1.0e9, 0.999, 0.001 }, { 0.0, 0.3, 1.0e19 },
    };

    for (const auto& c : steps)
    {
        PulsePhase phase;
        phase.cycles = c.cycles;
        phase.fraction = c.fraction;
        advancePulsePhaseBy (phase, c.step);

        const auto moved = c.fraction + c.step;
        const auto whole = std::floor (moved);
        EXPECT_TRUE (sameBits (phase.cycles, c.cycles + whole)) << c.fraction << " + " << c.step;
        EXPECT_TRUE (sameBits (phase.fraction, moved - whole)) << c.fraction << " + " << c.step;
    }

    const PulsePattern off;

    for (const auto fraction : { 0.0, tiny, 0.25, 0.5, below1, 0.999 })
        for (const auto offset : { 0.0, 0.25, 0.5, 1.0 - fraction, 1.0, -0.5 })
        {
            PulsePhase phase;
            phase.fraction = fraction;
            const auto u = fraction + offset;
            const auto expected = static_cast<float> (0.5 + 0.5 * cosineOfTurns (u - std::floor (u)));
            EXPECT_EQ (pulseGateValue (phase, off, sine, offset, 0.5f, rate, fs), expected) << fraction << " + " << offset;
        }
}

// The cosine's gains of many fractions at once give each fraction's own
// bits: across the quarter-turn edges, where the sine and cosine kernels and
// the sign change hands, at the cycle's ends, and beside fractions outside
// the cycle (or NaN) that share a group of four with them.
TEST (PulseChannelGainTest, CosineGainsOfManyFractionsMatchEachOne)
{
    const auto sameBits = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    std::vector<double> fractions { 0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1.0, std::nextafter (1.0, 0.0),
                                    1.5, -0.25, std::numeric_limits<double>::quiet_NaN(), 0.3 };

    for (int edge = 1; edge < 8; edge += 2)
    {
        const auto at = 0.125 * edge;
        fractions.insert (fractions.end(), { at, std::nextafter (at, 0.0), std::nextafter (at, 1.0) });
    }

    for (double f = 0.0; f < 1.0; f += 0.0173)
        fractions.push_back (f);

    // Every start and length, so that each fraction takes every lane and the tail.
    for (std::size_t first = 0; first < 4; ++first)
    {
        const auto count = fractions.size() - first;
        std::vector<float> gains (count);
        cosinePulseGains (fractions.data() + first, gains.data(), count);

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto f = fractions[first + j];
            EXPECT_TRUE (sameBits (gains[j], static_cast<float> (pulseShapeGain (f, sine, 0.5f, rate, fs)))) << f;
        }
    }
}

TEST (IntegrateCurveTest, MatchesTheCurveAsEvaluated)
{
    // Integral of the identity without points.
    EXPECT_DOUBLE_EQ (integrateCurve ({}, 0.6), 0.18);

    const std::vector<CurvePoints> curves {
        { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } },
        { { 0.0f, 0.2f, 0, 0.0f }, { 0.3f, 0.9f, 1, 0.0f }, { 1.0f, 0.1f, 0, 0.0f } },
        { { 0.0f, 0.1f, 2, 0.7f }, { 0.5f, 0.8f, 2, -0.6f }, { 1.0f, 0.3f, 0, 0.0f } },
        { { 0.0f, 0.4f, 3, 0.0f }, { 0.6f, 1.0f, 0, 0.0f }, { 1.0f, 0.5f, 0, 0.0f } },
    };

    for (std::size_t c = 0; c < curves.size(); ++c)
    {
        double numeric = 0.0;
        const int steps = 200000;

        for (int i = 0; i < steps; ++i)
        {
            const double x = (i + 0.5) / steps;
            numeric += evaluateCurve (curves[c], static_cast<float> (x)) / steps;

            if ((i + 1) % 40000 == 0)
            {
                EXPECT_NEAR (integrateCurve (curves[c], (i + 1.0) / steps), numeric, 1.0e-4) << "curve " << c << " at " << (i + 1.0) / steps;
            }
        }
    }

    // Nothing is added beyond the last point.
    const CurvePoints partial { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 1.0f, 0, 0.0f } };
    EXPECT_DOUBLE_EQ (integrateCurve (partial, 0.9), 0.5);
}

TEST (PulseGateAllocationTest, PerSampleStepsDoNotAllocate)
{
    LayerSettings layer;
    layer.pulseAccelerate = true;
    layer.pulsePattern = makePattern ({ 0, 2, 1, 0 }, 0.2f);
    layer.pulsePattern.steps[3].ratchets = 3;
    const CurvePoints layerCurve { { 0.0f, 0.0f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    PulsePhase phase;
    float sum = 0.0f;

    test::AllocationCounter counter;
    initialisePulsePhase (phase, layer, layerCurve, pulseRateAt (layer, layerCurve, 120.0f, 0.1f), 0.8, 0.1f, 8.0);

    for (int i = 0; i < 4096; ++i)
    {
        const auto r = pulseRateAt (layer, layerCurve, 120.0f, static_cast<float> (i) / 4096.0f);
        sum += pulseChannelGain (phase, layer.pulsePattern, gate, 1.0f, 0.8f, 0.0, 0.5f, r.hz, fs).pattern;
        sum += pulseChannelGain (phase, PulsePattern {}, triangle, 1.0f, 0.8f, 0.25, 0.5f, r.hz, fs).immediate;
        advancePulsePhase (phase, r.hz, fs);
    }

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace zunor
