/*
 * Holds a cursor that reads curves and volume envelopes to the plain calls that take no cursor,
 * and demands the same bits from both. A generator with a fixed start makes the curves, and one
 * list of positions per curve walks the cursor forward and then throws it about, so that a segment
 * kept from an earlier read would show. The last test turns to the single gain offered for a flat
 * envelope: when it is offered, and whether the cursor reads that same gain wherever it is asked.
 */
#include "engine/layer/CurveCursor.h"
#include "engine/layer/LayerChainControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using zunor::CurvePoint;
using zunor::CurvePoints;
using zunor::FadeShape;

// Same bits, so that signed zeros and NaN count as well.
bool sameFloat (float a, float b)
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

// A xorshift generator with a fixed start, so a test draws the same curves and positions each time
// it runs. The state must not be 0, since shifts and exclusive-ors of 0 stay 0.
class Random
{
public:
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits fit a float exactly, so the result runs from 0 to 1 - 2^-24 and never
        // rounds up to 1.
        return static_cast<float> (state >> 8) * 0x1.0p-24f;
    }

private:
    std::uint32_t state = 7419u;
};

// The draws give x and level in 0..1, a whole number from 0 to 3 and a last value from -1 to just
// under 1. A braced list is evaluated from left to right, so the order of the draws is fixed. The
// x values come in no order, which is why the points go through the sanitiser before anything
// reads them.
CurvePoints randomCurve (Random& random, int count)
{
    CurvePoints points;

    for (int i = 0; i < count; ++i)
        points.push_back ({ random.next(), random.next(), static_cast<std::int32_t> (random.next() * 4.0f),
                            random.next() * 2.0f - 1.0f });

    return zunor::sanitiseCurve (points);
}

// Positions as the chain reads them: forward in small steps, then jumps
// back and forth, on and beside every point, the ends, outside the range
// and not a number.
std::vector<float> positions (Random& random, const CurvePoints& points)
{
    std::vector<float> xs;

    // Each point is read one float below, on and one float above its x, where picking the wrong
    // neighbouring segment would show.
    for (const auto& point : points)
        for (const auto x : { std::nextafter (point.x, -1.0f), point.x, std::nextafter (point.x, 2.0f) })
            xs.push_back (x);

    for (int n = 0; n <= 3000; ++n)
        xs.push_back (static_cast<float> (n) / 3000.0f);

    // These positions jump between -0.2 and just under 1.2, so consecutive reads can go backwards
    // or leave the range at either end.
    for (int n = 0; n < 500; ++n)
        xs.push_back (random.next() * 1.4f - 0.2f);

    // The ordinary positions 0.5 and 0.25 come last, so the cursor must still read properly after
    // NaN and infinity.
    for (const auto x : { 0.0f, 1.0f, -0.0f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), 0.5f, 0.25f })
        xs.push_back (x);

    return xs;
}
} // namespace

TEST (CurveCursor, ReadsEveryCurveExactlyAsEvaluateCurve)
{
    Random random;
    // The empty curve and the plain two-point curve come before the random ones, which add four
    // curves for each count.
    std::vector<CurvePoints> curves { {}, { { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } } };

    for (const auto count : { 1, 2, 3, 5, 9, 40 })
        for (int k = 0; k < 4; ++k)
            curves.push_back (randomCurve (random, count));

    // Points that share an x, which the sanitiser would merge, still read alike.
    curves.push_back ({ { 0.0f, 0.1f, 0, 0.0f }, { 0.5f, 0.2f, 1, 0.0f }, { 0.5f, 0.8f, 2, 0.4f }, { 1.0f, 0.6f, 3, 0.0f } });

    // This cursor outlives the curves it reads, while the one inside the loop starts anew for each
    // curve.
    zunor::CurveCursor shared;

    for (const auto& curve : curves)
    {
        zunor::CurveCursor own;

        for (const auto x : positions (random, curve))
        {
            const auto expected = zunor::evaluateCurve (curve, x);
            ASSERT_TRUE (sameFloat (own.evaluate (curve, x), expected)) << curve.size() << " points at " << x;
            // One cursor moved between lists must not carry a stale segment over.
            ASSERT_TRUE (sameFloat (shared.evaluate (curve, x), expected)) << curve.size() << " points at " << x;
        }
    }
}

TEST (CurveCursor, ReadsEveryEnvelopeExactlyAsGainAt)
{
    Random random;
    // The first envelope keeps its defaults, and the loop adds one for each fade shape after it.
    std::vector<zunor::VolumeEnvelope> envelopes (1);

    for (const auto shape : { FadeShape::Linear, FadeShape::Slow, FadeShape::Fast, FadeShape::Smooth, FadeShape::EqualPower })
    {
        zunor::VolumeEnvelope envelope;
        envelope.points = randomCurve (random, 6);
        envelope.pointShape = shape;
        envelope.fadeIn = 0.2f;
        envelope.inShape = FadeShape::EqualPower;
        // The linear case has no fade-out, so a fade-in without a fade-out is covered too.
        envelope.fadeOut = shape == FadeShape::Linear ? 0.0f : 0.35f;
        envelope.outShape = shape;
        envelopes.push_back (envelope);
    }

    // The EqualPower envelope, added last, loses its points but keeps both fades, so the fades are
    // also read over an empty curve.
    envelopes.back().points.clear();

    for (const auto& envelope : envelopes)
    {
        zunor::CurveCursor cursor;

        for (const auto x : positions (random, envelope.points))
            for (const auto fadeIn : { true, false })
                ASSERT_TRUE (sameFloat (cursor.gain (envelope, x, fadeIn), envelope.gainAt (x, fadeIn)))
                    << envelope.points.size() << " points at " << x;
    }
}

TEST (CurveCursor, FlatEnvelopeSegmentsReadExactlyAsGainAt)
{
    // Flat segments are read without interpolating: at every level,
    // signed zeros and non-finite levels included, and for every fade shape,
    // the gain must stay what gainAt gives bit for bit.
    Random random;
    const auto inf = std::numeric_limits<float>::infinity();

    for (const auto level : { 1.0f, 0.5f, 0.0f, -0.0f, -0.25f, 3.0f, std::numeric_limits<float>::max(), inf, -inf,
                              std::numeric_limits<float>::quiet_NaN() })
        for (const auto shape : { FadeShape::Linear, FadeShape::Slow, FadeShape::EqualPower })
        {
            zunor::VolumeEnvelope envelope;
            // The stretches 0 to 0.4 and 0.7 to 1 are flat, and the one between them runs from the
            // tested level to 0.6. The cursor therefore has to go from flat to sloping and back,
            // also when the slope starts at infinity or NaN.
            envelope.points = { { 0.0f, level, 0, 0.0f }, { 0.4f, level, 0, 0.0f }, { 0.7f, 0.6f, 0, 0.0f }, { 1.0f, 0.6f, 0, 0.0f } };
            envelope.pointShape = shape;
            envelope.fadeOut = shape == FadeShape::Slow ? 0.2f : 0.0f;
            zunor::CurveCursor cursor;

            for (const auto x : positions (random, envelope.points))
                for (const auto fadeIn : { true, false })
                    ASSERT_TRUE (sameFloat (cursor.gain (envelope, x, fadeIn), envelope.gainAt (x, fadeIn)))
                        << "level " << level << " at " << x;
        }
}

TEST (CurveCursor, AFlatEnvelopesOneGainIsItsGainAtEveryPosition)
{
    // The layer chain takes a flat envelope's gain once per call in place of
    // reading it at every frame: where it does, the gain must be the one
    // every position that is a number reads, bit for bit.
    Random random;
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // The two flags say whether one gain is expected with the fade-in applied and without it. A
    // fade-in of 0.3 over level 1, for example, is flat only when the fade-in is left out.
    struct Case
    {
        std::vector<float> levels;
        float fadeIn;
        float fadeOut;
        FadeShape shape;
        bool flatWithFadeIn;
        bool flatWithoutFadeIn;
    };

    const std::vector<Case> cases {
        { { 1.0f, 1.0f }, 0.0f, 0.0f, FadeShape::Linear, true, true },
        { { 0.5f, 0.5f, 0.5f, 0.5f }, 0.0f, 0.0f, FadeShape::EqualPower, true, true },
        { { 0.25f }, 0.0f, 0.0f, FadeShape::Smooth, true, true },
        { { 3.0f, 3.0f }, 0.0f, 0.0f, FadeShape::Linear, true, true },
        { { std::numeric_limits<float>::max(), std::numeric_limits<float>::max() }, 0.0f, 0.0f, FadeShape::Slow, true, true },
        { { 1.0e-40f, 1.0e-40f }, 0.0f, 0.0f, FadeShape::Fast, true, true },
        { { 1.0f, 1.0f }, 0.3f, 0.0f, FadeShape::Linear, false, true },
        { { 1.0f, 1.0f }, 0.0f, 0.2f, FadeShape::Linear, false, false },
        { { 1.0f, 0.9f }, 0.0f, 0.0f, FadeShape::Linear, false, false },
        { { 0.0f, 0.0f }, 0.0f, 0.0f, FadeShape::Linear, false, false },
        { { -0.0f, -0.0f }, 0.0f, 0.0f, FadeShape::Linear, false, false },
        { { inf, inf }, 0.0f, 0.0f, FadeShape::Linear, false, false },
        { { nan, nan }, 0.0f, 0.0f, FadeShape::Linear, false, false },
        { {}, 0.0f, 0.0f, FadeShape::Linear, false, false },
    };

    for (const auto& c : cases)
    {
        zunor::VolumeEnvelope envelope;
        envelope.points.clear();

        // A single point sits at 0.5, and more are spread evenly over 0..1: four points land on 0,
        // 1/3, 2/3 and 1. The point shapes and the 0.3 differ from a plain line on purpose, as
        // they must not matter between equal levels.
        for (std::size_t i = 0; i < c.levels.size(); ++i)
            envelope.points.push_back ({ c.levels.size() == 1 ? 0.5f : static_cast<float> (i) / static_cast<float> (c.levels.size() - 1),
                                         c.levels[i], static_cast<std::int32_t> (i % 3), 0.3f });

        envelope.fadeIn = c.fadeIn;
        envelope.fadeOut = c.fadeOut;
        envelope.pointShape = c.shape;

        for (const auto fadeIn : { true, false })
        {
            const auto flat = zunor::chain::flatEnvelopeGain (envelope, fadeIn);
            // A result of 0 or more means one gain holds throughout. NaN fails this comparison
            // just as a negative number does, so both read as not flat.
            ASSERT_EQ (flat >= 0.0f, fadeIn ? c.flatWithFadeIn : c.flatWithoutFadeIn) << "level " << c.levels.size();

            if (! (flat >= 0.0f))
                continue;

            zunor::CurveCursor cursor;

            for (const auto x : positions (random, envelope.points))
                if (! std::isnan (x))
                    ASSERT_TRUE (sameFloat (cursor.gain (envelope, x, fadeIn), flat)) << "level " << c.levels.front() << " at " << x;
        }
    }
}
