/*
 * Works out where a layer's pulse stands and how far its gate is open. initialisePulsePhase sets
 * the phase by integrating the pulse rate up to the starting time; from then on the header's
 * inline code reads the phase for each channel and advances it afterwards. With a step pattern on,
 * the gate comes from pulsePatternGate, which finds the note, ratchet and window from the absolute
 * pulse position alone and so needs no memory of earlier samples. cosinePulseGains is the bulk
 * route for the plain cosine shape.
 */
#include "engine/layer/PulseGate.h"

#include "engine/layer/SinePairs.h"
#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
bool isEven (std::int64_t n) noexcept
{
    // The low bit is right for negative numbers too, which a note start can be when a tie reaches
    // back before pulse 0.
    return (static_cast<std::uint64_t> (n) & 1u) == 0;
}

std::int64_t wrapIndex (std::int64_t index, std::int64_t count) noexcept
{
    const auto wrapped = index % count;
    // Keeps the result in 0..count - 1 for negative indices: -1 of 8 gives 7. `count` must be
    // above 0.
    return wrapped < 0 ? wrapped + count : wrapped;
}

float cosinePulseGain (double f) noexcept
{
    return static_cast<float> (0.5 + 0.5 * cosineOfTurns (f));
}

#if ZUNOR_SINE_QUADS
// The quads of cosinePulseGains whose fractions all lie in 0..1, where
// cosineOfTurns computes inline; returns how many fractions it took.
ZUNOR_SINE_QUADS_KERNEL std::size_t cosinePulseGainQuads (const double* fractions, float* gains, std::size_t count) noexcept
{
    std::size_t j = 0;

    for (; j + 4 <= count; j += 4)
    {
        const auto f = _mm256_loadu_pd (fractions + j);
        const auto inside = _mm256_and_pd (_mm256_cmp_pd (f, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (f, _mm256_set1_pd (1.0), _CMP_LE_OQ));

        // All four lanes must pass. The ordered comparisons are false for NaN, so a quad holding
        // one also takes the scalar path.
        if (_mm256_movemask_pd (inside) != 15)
        {
            for (std::size_t l = j; l < j + 4; ++l)
                gains[l] = cosinePulseGain (fractions[l]);

            continue;
        }

        // Mirrors the arithmetic of cosinePulseGain in double and narrows last; keep the two in
        // step, since callers are promised the same bits.
        const auto gain = _mm256_add_pd (_mm256_set1_pd (0.5), _mm256_mul_pd (_mm256_set1_pd (0.5), cosineOfTurnsQuad (f)));
        _mm_storeu_ps (gains + j, _mm256_cvtpd_ps (gain));
    }

    return j;
}
#endif
} // namespace

void cosinePulseGains (const double* fractions, float* gains, std::size_t count) noexcept
{
    std::size_t j = 0;

#if ZUNOR_SINE_QUADS
    // The processor is asked once, on the first call.
    static const auto quads = processorHasAvx2();

    if (quads)
        j = cosinePulseGainQuads (fractions, gains, count);
#endif

    // Does the whole array without AVX2, else the up to three fractions left after the quads.
    for (; j < count; ++j)
        gains[j] = cosinePulseGain (fractions[j]);
}

const CurvePoints& pulseRateCurvePoints (const LayerSettings& layer, const CurvePoints& layerCurve) noexcept
{
    // Returns a reference into one of the arguments, so both must outlive its use.
    return layer.pulseRateCurve.linked ? layerCurve : layer.pulseRateCurve.curve;
}

PulseRate pulseRateAt (const LayerSettings& layer, const CurvePoints& layerCurve, float tempoBpm, float position) noexcept
{
    return pulseRateAt (layer, tempoBpm,
                        layer.pulseAccelerate ? evaluateCurve (pulseRateCurvePoints (layer, layerCurve), position) : 0.0f);
}

void initialisePulsePhase (PulsePhase& phase,
                           const LayerSettings& layer,
                           const CurvePoints& layerCurve,
                           const PulseRate& rate,
                           double timeSeconds,
                           float position,
                           double spanSeconds) noexcept
{
    const double elapsed = std::max (timeSeconds - static_cast<double> (layer.startSeconds), 0.0);
    double accelerated = 0.0;

    // Cycles are the integral of the rate over time. The start rate contributes elapsed * startHz;
    // this adds the curve's share, with spanSeconds turning layer position into seconds. From 2 to
    // 6 Hz over 4 s along the identity curve, position 0.5 adds 0.125 * 4 * 4 = 2 to the 2 * 2 = 4
    // cycles, 6 in all.
    if (layer.pulseAccelerate)
        accelerated = integrateCurve (pulseRateCurvePoints (layer, layerCurve), static_cast<double> (position))
                      * (rate.endHz - rate.startHz) * spanSeconds;

    const double total = elapsed * rate.startHz + accelerated;
    phase.cycles = std::floor (total);
    phase.fraction = total - phase.cycles;
}

PulseChannelGain pulseChannelGate (const PulsePhase& phase,
                                   const PulsePattern& pattern,
                                   std::int32_t shape,
                                   float depth,
                                   double channelOffset,
                                   float width,
                                   double rateHz,
                                   double sampleRate) noexcept
{
    return applyPulseDepth (pattern, pulseGateValue (phase, pattern, shape, channelOffset, width, rateHz, sampleRate), depth);
}

float pulsePatternGate (const PulsePattern& pattern,
                        double position,
                        std::int32_t shape,
                        float width,
                        double rateHz,
                        double sampleRate) noexcept
{
    if (! pattern.enabled)
        return 1.0f;

    // The upper limit keeps the pulse number well within 64 bits; NaN and infinity count as 0.
    const double x = std::isfinite (position) ? std::clamp (position, 0.0, 1.0e12) : 0.0;
    const double swing = static_cast<double> (pattern.swing);

    // Pulses come in swung pairs: the first lasts 1 + swing, the second 1 - swing.
    const double pairStart = 2.0 * floorOf (x * 0.5);
    const double intoPair = x - pairStart;
    auto pulse = static_cast<std::int64_t> (pairStart);
    double length, within;

    // With swing 0.2, position 5.5 lies 1.5 into the pair starting at 4. That is past 1.2, so it
    // is pulse 5, of length 0.8, at 0.3 / 0.8 = 0.375.
    if (intoPair < 1.0 + swing)
    {
        length = 1.0 + swing;
        within = intoPair / length;
    }
    else
    {
        pulse += 1;
        length = 1.0 - swing;
        within = (intoPair - 1.0 - swing) / length;
    }

    const auto count = static_cast<std::int64_t> (std::clamp<std::int32_t> (pattern.count, 1, 16));
    // Only the step lookup wraps. Swing follows the absolute pulse number, so a pattern with an
    // odd count swaps its long and short steps on each repeat.
    const auto k = wrapIndex (pulse, count);
    const auto& step = pattern.steps[static_cast<std::size_t> (k)];

    if (step.noteLength <= 0)
        return 0.0f;

    // The note started tieOffset pulses earlier, on its hit.
    const auto tieOffset = static_cast<std::int64_t> (step.tieOffset);
    const auto noteStart = pulse - tieOffset;
    // Level and ratchets come from the step that was hit, even while a tied step sounds.
    const auto& first = pattern.steps[static_cast<std::size_t> (wrapIndex (k - tieOffset, count))];
    // Swing cancels over two pulses, so a run of n pulses from the note start lasts n when n is
    // even and n + signedSwing when odd. From an even start with swing 0.2, one pulse lasts 1.2
    // and two last 2.
    const double signedSwing = isEven (noteStart) ? swing : -swing;
    const double firstLength = isEven (noteStart) ? 1.0 + swing : 1.0 - swing;

    const double elapsed = static_cast<double> (tieOffset) + (isEven (tieOffset) ? 0.0 : signedSwing) + within * length;

    const auto ratchets = static_cast<std::int64_t> (std::max<std::int32_t> (first.ratchets, 1));
    const double ratchetLength = firstLength / static_cast<double> (ratchets);
    // Ratchets divide the first pulse only. The limit keeps later tied pulses on the last one:
    // with 2 ratchets of 0.5, elapsed 1.5 gives 3, held to 1.
    const auto ratchet = std::min (static_cast<std::int64_t> (floorOf (elapsed / ratchetLength)), ratchets - 1);

    // The last ratchet stays open across the tied pulses.
    const auto noteLength = static_cast<std::int64_t> (step.noteLength);
    // Full note length less its first pulse, so a one-pulse note gets 0 and an unswung three-pulse
    // note gets 2.
    const double extension = ratchet == ratchets - 1
                               ? static_cast<double> (noteLength) + (isEven (noteLength) ? 0.0 : signedSwing) - firstLength
                               : 0.0;

    const double open = ratchetLength * std::clamp (static_cast<double> (width), 0.05, 0.95) + extension;
    // Progress through the open part, with 1 where it closes. Two ratchets in a pulse of length 1
    // at width 0.5 are open during 0..0.25 and 0.5..0.75.
    const double window = (elapsed - static_cast<double> (ratchet) * ratchetLength) / std::max (open, 1.0e-6);

    if (window <= 0.0 || window >= 1.0)
        return 0.0f;

    double g;

    // Pattern shapes are closed at both ends and peak mid-window, whereas the plain triangle and
    // cosine of pulseShapeGain peak at fraction 0.
    if (shape == pulseShapeTriangle)
    {
        g = 1.0 - std::abs (2.0 * window - 1.0);
    }
    else if (shape == pulseShapeGate)
    {
        // Two samples plus 2 ms, turned into pulses by rateHz and into a share of the window by
        // `open`. The 0.25 limit leaves at least half the window fully open on short pulses.
        const double edge = std::min (std::max ((2.0 / std::max (sampleRate, 8000.0) + 0.002) * rateHz / open, 1.0e-6), 0.25);
        const double v = std::clamp (std::min (window, 1.0 - window) / edge, 0.0, 1.0);
        g = 0.5 - 0.5 * cosineOfTurns (0.5 * v);
    }
    else
    {
        g = 0.5 - 0.5 * cosineOfTurns (window);
    }

    return static_cast<float> (g * static_cast<double> (first.level));
}

double integrateCurve (const CurvePoints& points, double x) noexcept
{
    if (points.empty())
        return x * x * 0.5;

    double sum = 0.0;

    // Points must be in ascending x. The walk ends at the first segment starting at or after x,
    // and `e` cuts the segment that holds x.
    for (std::size_t i = 1; i < points.size() && x > static_cast<double> (points[i - 1].x); ++i)
    {
        const auto& a = points[i - 1];
        const auto& b = points[i];
        const double x0 = static_cast<double> (a.x);
        const double e = std::min (static_cast<double> (b.x), x) - x0;
        // Two points at the same x make a jump: `e` is 0, so it adds nothing, and the minimum span
        // avoids dividing by zero.
        const double span = std::max (static_cast<double> (b.x) - x0, 1.0e-6);
        const double y0 = static_cast<double> (a.y);
        const double y1 = static_cast<double> (b.y);

        if (a.shape == 0)
        {
            // Trapezoid under a straight segment. From (0, 0) to (1, 1) with x = 0.5 it is 0.5 *
            // 0.5 * 0.5 = 0.125.
            sum += ((y1 - y0) * e / span + 2.0 * y0) * e * 0.5;
            continue;
        }

        const double q = e / span;
        const double h = std::clamp (q, 0.0, 1.0);
        double l;

        // `l` is the integral from 0 to h of the weight that blends y0 into y1: smoothstep for 1,
        // h + k * h * (1 - h) for 2, none for 3, which holds y0, and linear otherwise. A new shape
        // needs its integral here, matching what evaluateCurve reads, or the starting phase drifts
        // from the running one.
        switch (a.shape)
        {
            case 1: l = h * h * h - h * h * h * h * 0.5; break;
            case 2:
            {
                const double k = static_cast<double> (a.tension);
                l = (k + 1.0) * 0.5 * h * h - (k / 3.0) * h * h * h;
                break;
            }
            case 3: l = 0.0; break;
            default: l = h * h * 0.5; break;
        }

        // `l` and `q` are in fractions of the segment; multiplying by span brings the area back to
        // units of x.
        sum += ((y1 - y0) * l + y0 * q) * span;
    }

    return sum;
}
} // namespace zunor
