/*
 * Checks how one cycle of a curve or a volume envelope is repeated over a finite take and turned
 * back into editable points. The accepted cases compare the output either with points worked out
 * by hand or with the source evaluated at the matching place in its cycle. The refused cases start
 * from a recognisable sentinel value, then expect an exact error message and an output that still
 * holds the sentinel. Point x values run from 0 to 1 over the whole take in the output, but over
 * one cycle in the source.
 */
#include "engine/vedazar/CurveRepeat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using zunor::CurvePoint;
using zunor::CurvePoints;

// The uneven levels, the shape and the tension make a cleared or partly written output stand out.
const CurvePoints sentinel { { 0.0f, 0.25f, 2, 0.5f }, { 1.0f, 0.75f, 0, 0.0f } };

void expectUnchanged (const CurvePoints& output)
{
    // A failed ASSERT leaves this helper at once, so the loop never indexes past a shorter output.
    ASSERT_EQ (output.size(), sentinel.size());

    for (size_t i = 0; i < sentinel.size(); ++i)
    {
        EXPECT_EQ (output[i].x, sentinel[i].x);
        EXPECT_EQ (output[i].y, sentinel[i].y);
        EXPECT_EQ (output[i].shape, sentinel[i].shape);
        EXPECT_EQ (output[i].tension, sentinel[i].tension);
    }
}

// Positions and levels may differ by 1e-6, which is far less than the 0.000021 width of a jump
// ramp, so a ramp point placed a whole ramp width off still fails. Shape and tension must match
// exactly.
void expectPoints (const CurvePoints& actual, const CurvePoints& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].x, expected[i].x, 1.0e-6f) << "point " << i;
        EXPECT_NEAR (actual[i].y, expected[i].y, 1.0e-6f) << "point " << i;
        EXPECT_EQ (actual[i].shape, expected[i].shape) << "point " << i;
        EXPECT_EQ (actual[i].tension, expected[i].tension) << "point " << i;
    }
}

const CurvePoints rising { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

TEST (CurveRepeatTest, FlatCurveGivesTwoPointsWhateverTheTiming)
{
    const CurvePoints flat { { 0.0f, 0.7f, 1, 0.0f }, { 0.4f, 0.7f, 3, 0.0f }, { 1.0f, 0.7f, 0, 0.0f } };

    // The second timing holds about 967 cycles (29 / 0.03) and the third starts at a negative
    // phase. Neither may matter when the level is constant.
    for (auto [take, cycle, phase] : { std::tuple { 8.0, 4.0, 0.0 }, { 29.0, 0.03, 0.9 }, { 1.0, 30.0, -3.25 } })
    {
        auto output = sentinel;
        ASSERT_TRUE (zunor::repeatCurveForTake (output, flat, take, cycle, phase).wasOk());
        ASSERT_EQ (output.size(), 2u);
        EXPECT_EQ (output[0].x, 0.0f);
        EXPECT_EQ (output[0].y, 0.7f);
        EXPECT_EQ (output[1].x, 1.0f);
        EXPECT_EQ (output[1].y, 0.7f);
        // The source starts with shape 1, so the flat result must reset the shape and not copy it.
        EXPECT_EQ (output[0].shape, 0);
    }
}

TEST (CurveRepeatTest, RisingRampRepeatsWithSteepDropsAtCycleEnds)
{
    CurvePoints output;
    // Two whole cycles fit. Each ramp starts 0.000168 s before its cycle ends, where the source
    // has reached 1 - 0.000168 / 4 = 0.999958. The take stops exactly on a cycle end, so the last
    // point is already back at 0.
    ASSERT_TRUE (zunor::repeatCurveForTake (output, rising, 8.0, 4.0, 0.0).wasOk());

    // Jump width 8 x 0.000021 = 0.000168 s.
    expectPoints (output, { { 0.0f, 0.0f, 0, 0.0f },
                            { 0.499979f, 0.999958f, 0, 0.0f },
                            { 0.5f, 0.0f, 0, 0.0f },
                            { 0.999979f, 0.999958f, 0, 0.0f },
                            { 1.0f, 0.0f, 0, 0.0f } });
}

TEST (CurveRepeatTest, StartingPhaseShiftsTheCyclesAndSkipsTheFinalDrop)
{
    CurvePoints output;
    // Half a cycle of phase puts the cycle ends at 2 s and 6 s, which are x 0.25 and 0.75. The
    // take stops at position 8 / 4 + 0.5 = 2.5, in mid-cycle, so the last level is 0.5 with no
    // drop.
    ASSERT_TRUE (zunor::repeatCurveForTake (output, rising, 8.0, 4.0, 0.5).wasOk());

    // Seconds divided by the take give the ramp width in output x, here 0.000021.
    const auto jump = 0.000168f / 8.0f;
    expectPoints (output, { { 0.0f, 0.5f, 0, 0.0f },
                            { 0.25f - jump, 0.999958f, 0, 0.0f },
                            { 0.25f, 0.0f, 0, 0.0f },
                            { 0.75f - jump, 0.999958f, 0, 0.0f },
                            { 0.75f, 0.0f, 0, 0.0f },
                            { 1.0f, 0.5f, 0, 0.0f } });

    // Whole cycles of phase change nothing.
    CurvePoints shifted;
    // Only the fraction of the phase counts: 3.5 starts at the same place as 0.5.
    ASSERT_TRUE (zunor::repeatCurveForTake (shifted, rising, 8.0, 4.0, 3.5).wasOk());
    expectPoints (shifted, output);
}

TEST (CurveRepeatTest, ShapedCurveIsReproducedAcrossTheTake)
{
    const CurvePoints shaped { { 0.0f, 0.2f, 1, 0.0f },
                               { 0.3f, 0.9f, 2, 0.6f },
                               { 0.6f, 0.4f, 3, 0.0f },
                               { 0.8f, 0.7f, 0, 0.0f },
                               { 1.0f, 0.1f, 0, 0.0f } };
    // The take runs from position 0.25 to 10 / 3 + 0.25 = 3.583. It therefore starts inside the
    // smooth segment and stops inside the bent one, so both ends cut a curved segment.
    const double take = 10.0, cycle = 3.0, phase = 0.25;

    CurvePoints output;
    ASSERT_TRUE (zunor::repeatCurveForTake (output, shaped, take, cycle, phase).wasOk());

    ASSERT_GE (output.size(), 2u);
    EXPECT_EQ (output.front().x, 0.0f);
    EXPECT_EQ (output.back().x, 1.0f);

    // Cycles that lie wholly inside the take should carry their shapes over, not be flattened into
    // straight pieces. One surviving segment of each kind is enough.
    bool keptSmooth = false, keptBend = false, keptHold = false;

    for (size_t i = 0; i < output.size(); ++i)
    {
        // Neighbouring points must stay at least 0.00001 of the take apart, the same spacing that
        // decides when events are refused as too close.
        if (i > 0)
            EXPECT_GE (output[i].x - output[i - 1].x, 0.00001f);

        keptSmooth |= output[i].shape == 1;
        keptBend |= output[i].shape == 2 && output[i].tension == 0.6f;
        keptHold |= output[i].shape == 3;
    }

    EXPECT_TRUE (keptSmooth);
    EXPECT_TRUE (keptBend);
    EXPECT_TRUE (keptHold);

    // Tells whether a time lies within 2 ms of a source point, measured in seconds and not in
    // cycle fractions. The jump ramp lasts 10 x 0.000021 = 0.00021 s, so this margin covers it.
    const auto nearSourcePoint = [&] (double t)
    {
        const auto position = t / cycle + phase;
        const auto within = position - std::floor (position);

        for (const auto& p : shaped)
            if (std::abs (within - p.x) * cycle < 0.002 || std::abs (within - p.x - 1.0) * cycle < 0.002)
                return true;

        return false;
    };

    // Samples every 2.5 ms and includes both ends of the take.
    for (int n = 0; n <= 4000; ++n)
    {
        const auto t = take * n / 4000.0;

        if (nearSourcePoint (t))
            continue; // the jump ramps and hold steps sit here

        const auto position = t / cycle + phase;
        // The source is read at the fraction of its cycle and the output at the fraction of the
        // take, so both describe the same moment t.
        const auto expected = zunor::evaluateCurve (shaped, static_cast<float> (position - std::floor (position)));
        EXPECT_NEAR (zunor::evaluateCurve (output, static_cast<float> (t / take)), expected, 0.0005f) << "t " << t;
    }
}

TEST (CurveRepeatTest, BadTimingIsRefusedAndLeavesTheOutput)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // The first four cases spoil the take, the next three the cycle and the last two the phase.
    for (auto [take, cycle, phase] : { std::tuple { 0.0, 4.0, 0.0 }, { -1.0, 4.0, 0.0 }, { nan, 4.0, 0.0 },
                                       { inf, 4.0, 0.0 }, { 8.0, 0.0, 0.0 }, { 8.0, -2.0, 0.0 }, { 8.0, inf, 0.0 },
                                       { 8.0, 4.0, nan }, { 8.0, 4.0, -inf } })
    {
        auto output = sentinel;
        const auto result = zunor::repeatCurveForTake (output, rising, take, cycle, phase);
        EXPECT_EQ (result.getErrorMessage(), "Invalid finite curve timing.");
        expectUnchanged (output);
    }
}

TEST (CurveRepeatTest, TooManyCyclesAreRefusedAndLeaveTheOutput)
{
    // 1,500 cycles, each with a jump, need far more than 1,024 event times.
    auto output = sentinel;
    const auto result = zunor::repeatCurveForTake (output, rising, 30.0, 0.02, 0.0);
    EXPECT_EQ (result.getErrorMessage(),
               "Repeated curves exceed 1024 editable points. Shorten the take or slow the cycle.");
    expectUnchanged (output);

    // A flat curve has no events to count.
    const CurvePoints flat { { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 0.3f, 0, 0.0f } };
    // This is 30,000 cycles, far beyond what a ramp could have, yet a constant level still
    // succeeds.
    EXPECT_TRUE (zunor::repeatCurveForTake (output, flat, 30.0, 0.001, 0.0).wasOk());
}

TEST (CurveRepeatTest, SplitsBeyondThePointBudgetAreRefused)
{
    // 500 smooth rises: the segment cut short by each jump ramp needs several
    // points to stay within the fit tolerance, more than 1,024 altogether.
    const CurvePoints smooth { { 0.0f, 0.0f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    auto output = sentinel;
    // At two events a cycle, 30 / 0.06 = 500 cycles make only about 1,000 events. The event limit
    // is therefore passed, and the refusal comes from the points added while fitting the curve,
    // with its own message.
    const auto result = zunor::repeatCurveForTake (output, smooth, 30.0, 0.06, 0.0);
    EXPECT_EQ (result.getErrorMessage(),
               "Curved cycles exceed 1024 editable points. Shorten the take or simplify the curve.");
    expectUnchanged (output);
}

TEST (CurveRepeatTest, EventsCloserThanTheSpacingAreRefused)
{
    // Two source points 0.00002 of a one-second cycle apart land closer than
    // 0.00001 of a 30-second take.
    const CurvePoints close { { 0.0f, 0.0f, 0, 0.0f }, { 0.5f, 1.0f, 0, 0.0f },
                              { 0.50002f, 0.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };
    auto output = sentinel;
    // The two points are 0.00002 s apart, while the smallest allowed gap is 30 x 0.00001 = 0.0003
    // s. Thirty cycles keep the event count low, so spacing alone causes the refusal.
    const auto result = zunor::repeatCurveForTake (output, close, 30.0, 1.0, 0.0);
    EXPECT_EQ (result.getErrorMessage(),
               "Curve events are too close for an editable finite take. Slow the cycle or simplify the curve.");
    expectUnchanged (output);
}

TEST (CurveRepeatTest, EventBudgetCountsEveryCycleInsideTheTake)
{
    // Three events a cycle (the middle point, the jump ramp's start and the
    // cycle's end) on top of the take's two ends: 340 cycles fit in 1,024
    // events, the 341st does not.
    const CurvePoints threePoints { { 0.0f, 0.0f, 0, 0.0f }, { 0.5f, 0.5f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    const double take = 30.0;

    struct Case
    {
        int cycles;
        bool accepted;
    };

    // 340 x 3 + 2 = 1,022 events pass and 341 x 3 + 2 = 1,025 do not. The middle point lies on the
    // straight line between its neighbours but still counts as an event.
    for (const auto [cycles, accepted] : { Case { 340, true }, Case { 341, false } })
    {
        auto output = sentinel;
        // The cycle length is derived from the count, so the take always holds a whole number of
        // cycles, for example 30 / 340 = 0.088 s each.
        const auto result = zunor::repeatCurveForTake (output, threePoints, take, take / cycles, 0.0);

        if (accepted)
        {
            ASSERT_TRUE (result.wasOk()) << cycles << ": " << result.getErrorMessage();
            EXPECT_LE (output.size(), 1024u);
            EXPECT_EQ (output.back().x, 1.0f);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(),
                       "Repeated curves exceed 1024 editable points. Shorten the take or slow the cycle.");
            expectUnchanged (output);
        }
    }
}

//==============================================================================
const zunor::VolumeEnvelope& volumeSentinel()
{
    // Built once and returned by reference, so the starting value of an output and the later
    // comparison share the same envelope.
    static const auto envelope = []
    {
        zunor::VolumeEnvelope e;
        e.fadeOut = 0.3f;
        e.points = { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.25f, 0, 0.0f } };
        return e;
    }();

    return envelope;
}

// Compares the two members that volumeSentinel sets.
void expectVolumeUnchanged (const zunor::VolumeEnvelope& output)
{
    EXPECT_EQ (output.fadeOut, volumeSentinel().fadeOut);
    expectPoints (output.points, volumeSentinel().points);
}

// A repeated envelope carries no fades and only linear points, at least the
// spacing apart, from 0 to 1.
void expectPlainPoints (const zunor::VolumeEnvelope& output)
{
    // Fades must be zero here because their effect is already part of the points. A leftover fade
    // would be applied a second time over the whole take.
    EXPECT_EQ (output.fadeIn, 0.0f);
    EXPECT_EQ (output.fadeOut, 0.0f);
    EXPECT_EQ (output.inShape, zunor::FadeShape::Linear);
    EXPECT_EQ (output.outShape, zunor::FadeShape::Linear);
    EXPECT_EQ (output.pointShape, zunor::FadeShape::Linear);
    ASSERT_GE (output.points.size(), 2u);
    // Volume envelopes have a budget of 64 points, much smaller than the 1,024 allowed for curves.
    EXPECT_LE (output.points.size(), 64u);
    EXPECT_EQ (output.points.front().x, 0.0f);
    EXPECT_EQ (output.points.back().x, 1.0f);

    for (size_t i = 0; i < output.points.size(); ++i)
    {
        EXPECT_EQ (output.points[i].shape, 0) << "point " << i;
        EXPECT_EQ (output.points[i].tension, 0.0f) << "point " << i;

        if (i > 0)
            EXPECT_GE (output.points[i].x - output.points[i - 1].x, 0.00001f) << "point " << i;
    }
}

// The gain that the rise option multiplies in. Its x spans the whole take, not one cycle, so it
// climbs once from 0.28 to 1 however many cycles there are.
const CurvePoints risePoints { { 0.0f, 0.28f, 0, 0.0f }, { 0.35f, 0.40f, 0, 0.0f },
                               { 0.75f, 0.68f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

TEST (CurveRepeatTest, FullLevelEnvelopeStaysDefaultOrTakesTheRise)
{
    zunor::VolumeEnvelope full;
    // A fade shape without a fade length and a bend between equal levels both leave the gain at 1,
    // so neither may reach the output.
    full.inShape = zunor::FadeShape::Smooth;
    full.points = { { 0.0f, 1.0f, 0, 0.0f }, { 0.3f, 1.0f, 2, 0.5f }, { 1.0f, 1.0f, 0, 0.0f } };

    for (const auto rise : { false, true })
    {
        auto output = volumeSentinel();
        ASSERT_TRUE (zunor::repeatVolumeEnvelopeForTake (output, full, 12.0, 4.0, 0.3, rise).wasOk());
        EXPECT_EQ (output.fadeIn, 0.0f);
        EXPECT_EQ (output.fadeOut, 0.0f);
        EXPECT_EQ (output.inShape, zunor::FadeShape::Linear);
        // With a constant gain of 1 there is nothing to repeat: the result is the default points,
        // or the rise curve alone because 1 times the rise is the rise.
        expectPoints (output.points, rise ? risePoints : zunor::VolumeEnvelope().points);
    }
}

TEST (CurveRepeatTest, FadeInIsBakedIntoEveryCycleWithARampBackBeforeEachEnd)
{
    zunor::VolumeEnvelope fading;
    fading.fadeIn = 0.1f;

    zunor::VolumeEnvelope output;
    // The fade length is a share of the cycle, so 0.1 of 4 s is 0.4 s. Three cycles give three
    // points each, plus the one at 0, ten in all.
    ASSERT_TRUE (zunor::repeatVolumeEnvelopeForTake (output, fading, 12.0, 4.0, 0.0, false).wasOk());
    expectPlainPoints (output);

    // Jump width 12 x 0.000021 = 0.000252 s: the gain rises over each
    // cycle's first 0.4 s and falls back to 0 over its last jump width.
    const auto at = [] (double seconds) { return static_cast<float> (seconds / 12.0); };
    const double jump = 0.000252;
    expectPoints (output.points, { { 0.0f, 0.0f, 0, 0.0f },
                                   { at (0.4), 1.0f, 0, 0.0f },
                                   { at (4.0 - jump), 1.0f, 0, 0.0f },
                                   { at (4.0), 0.0f, 0, 0.0f },
                                   { at (4.4), 1.0f, 0, 0.0f },
                                   { at (8.0 - jump), 1.0f, 0, 0.0f },
                                   { at (8.0), 0.0f, 0, 0.0f },
                                   { at (8.4), 1.0f, 0, 0.0f },
                                   { at (12.0 - jump), 1.0f, 0, 0.0f },
                                   { 1.0f, 0.0f, 0, 0.0f } });
}

TEST (CurveRepeatTest, ShapedEnvelopeFollowsItsCyclesAcrossTheTake)
{
    zunor::VolumeEnvelope shaped;
    shaped.fadeIn = 0.15f;
    shaped.inShape = zunor::FadeShape::Smooth;
    shaped.fadeOut = 0.1f;
    shaped.outShape = zunor::FadeShape::EqualPower;
    shaped.points = { { 0.0f, 0.9f, 0, 0.0f }, { 0.5f, 0.4f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    // The take runs from position 0.25 to 10 / 6 + 0.25 = 1.917. It crosses one cycle end, at 4.5
    // s or x 0.45, and starts and stops in mid-cycle.
    const double take = 10.0, cycle = 6.0, phase = 0.25;

    for (const auto rise : { false, true })
    {
        zunor::VolumeEnvelope output;
        const auto result = zunor::repeatVolumeEnvelopeForTake (output, shaped, take, cycle, phase, rise);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        expectPlainPoints (output);

        for (int n = 0; n <= 2000; ++n)
        {
            const auto x = n / 2000.0;
            const auto position = x * take / cycle + phase;
            const auto within = position - std::floor (position);

            // Skips the last 0.001 of a cycle, which is 6 ms. The ramp itself takes only 10 x
            // 0.000021 = 0.00021 s, and samples after the cycle end are compared again straight
            // away.
            if (within > 1.0 - 0.001)
                continue; // the ramp into the next cycle

            auto expected = shaped.gainAt (static_cast<float> (within), true);

            // The rise is read at x in the take, while the envelope is read at its place in the
            // cycle.
            if (rise)
                expected *= zunor::evaluateCurve (risePoints, static_cast<float> (x));

            // The output has only linear points, so the curved fades are matched within 0.004 and
            // not exactly.
            EXPECT_NEAR (output.gainAt (static_cast<float> (x), true), expected, 0.004f) << "x " << x << " rise " << rise;
        }
    }
}

TEST (CurveRepeatTest, EnvelopesBeyondTheBudgetsAreRefusedAndLeaveTheOutput)
{
    zunor::VolumeEnvelope fading;
    fading.fadeIn = 0.1f;

    // Two points 0.000011 of a 10 s cycle apart lie closer than 0.00001 of a 30 s take.
    zunor::VolumeEnvelope step;
    // The gap is 0.000011 x 10 = 0.00011 s, and the smallest allowed one is 0.00001 x 30 = 0.0003
    // s.
    step.points = { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 1.0f, 0, 0.0f }, { 0.500011f, 0.2f, 0, 0.0f }, { 1.0f, 0.2f, 0, 0.0f } };

    // Each of ten curved cycles needs many straight pieces, beyond 64 in all.
    zunor::VolumeEnvelope curved;
    // The points themselves keep shape 0, so the bend comes from pointShape.
    curved.pointShape = zunor::FadeShape::Slow;
    curved.points = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        // Points at the envelopes declared above, which outlive the loop.
        const zunor::VolumeEnvelope* envelope;
        double take, cycle, phase;
        const char* message;
    };

    // Too small a gap and too many fitted pieces share one message, so the case name is what tells
    // them apart when a check fails.
    for (const auto& c : { Case { "events", &fading, 12.0, 1.0, 0.0,
                                  "Repeated volume automation exceeds 64 editable points. Shorten the take or slow its cycle." },
                           Case { "spacing", &step, 30.0, 10.0, 0.0,
                                  "Volume automation cannot fit the finite editable point budget." },
                           Case { "points", &curved, 10.0, 1.0, 0.0,
                                  "Volume automation cannot fit the finite editable point budget." },
                           Case { "timing", &fading, 12.0, 0.0, 0.0, "Invalid finite curve timing." },
                           Case { "phase", &fading, 12.0, 4.0, nan, "Invalid finite curve timing." } })
    {
        // A fresh copy for each case keeps a write made by one from affecting the next.
        auto output = volumeSentinel();
        EXPECT_EQ (zunor::repeatVolumeEnvelopeForTake (output, *c.envelope, c.take, c.cycle, c.phase, false).getErrorMessage(),
                   c.message)
            << c.name;
        expectVolumeUnchanged (output);
    }
}
} // namespace
