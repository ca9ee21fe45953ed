#pragma once

#include "engine/layer/InlineMath.h"
#include "settings/Curves.h"
#include "settings/LayerSettings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zunor
{
// Where the pulse of one layer stands: whole pulses so far plus the fraction
// of the current one. Kept in two parts so the fraction stays precise over
// long takes.
struct PulsePhase
{
    double cycles = 0.0;
    double fraction = 0.0;

    void reset() noexcept { cycles = 0.0; fraction = 0.0; }
};

// The pulse rate of one sample: the rates at the start and end of the
// acceleration, and the current one, all in Hz.
struct PulseRate
{
    double startHz = 0.0;
    double endHz = 0.0;
    double hz = 0.0;
};

// The two gains the pulse gate gives one channel: `immediate` multiplies the
// sample right after the phaser (plain gate shapes), `pattern` is applied
// after the tone filter and DC blocker (step patterns). Both are 1 where the
// channel is not gated.
struct PulseChannelGain
{
    float immediate = 1.0f;
    float pattern = 1.0f;
};

// The curve the pulse rate accelerates along: the lane's own points, or the
// layer's curve while the lane is linked.
const CurvePoints& pulseRateCurvePoints (const LayerSettings& layer, const CurvePoints& layerCurve) noexcept;

// `tempoBpm` is the caller's override when above 0, else the sound's render
// tempo; it is clamped to 20..300 here. `position` is the layer position 0..1.
PulseRate pulseRateAt (const LayerSettings& layer, const CurvePoints& layerCurve, float tempoBpm, float position) noexcept;

// The same with the rate curve's value at the position already read (used
// only when the layer accelerates).
inline PulseRate pulseRateAt (const LayerSettings& layer, float tempoBpm, float rateCurveValue) noexcept;

// Sets the phase on the first sample after a reset, so that a take starting
// in the middle of a sound lands on the same pulse as one from the start.
// `spanSeconds` is the layer span, or the cycle length in cyclic mode.
void initialisePulsePhase (PulsePhase& phase,
                           const LayerSettings& layer,
                           const CurvePoints& layerCurve,
                           const PulseRate& rate,
                           double timeSeconds,
                           float position,
                           double spanSeconds) noexcept;

// Gate of one channel. `trim` is the channel's smoothed trim gain of the
// pulse effect, `pulseLane` the smoothed pulse amount, `channelOffset` 0 for
// the left and the smoothed stereo phase (in cycles) for the right, `width`
// the smoothed pulse width.
inline PulseChannelGain pulseChannelGain (const PulsePhase& phase,
                                          const PulsePattern& pattern,
                                          std::int32_t shape,
                                          float trim,
                                          float pulseLane,
                                          double channelOffset,
                                          float width,
                                          double rateHz,
                                          double sampleRate) noexcept;

// The gains for a channel whose depth (0..1) is above 1e-6.
PulseChannelGain pulseChannelGate (const PulsePhase& phase,
                                   const PulsePattern& pattern,
                                   std::int32_t shape,
                                   float depth,
                                   double channelOffset,
                                   float width,
                                   double rateHz,
                                   double sampleRate) noexcept;

// The gate 0..1 (0..level for a pattern) of a channel before its depth is
// applied; pulseChannelGate is applyPulseDepth of it. Channels with the same
// offset get the same value, so the chain reads it once for both when the
// stereo phase is 0.
inline float pulseGateValue (const PulsePhase& phase,
                             const PulsePattern& pattern,
                             std::int32_t shape,
                             double channelOffset,
                             float width,
                             double rateHz,
                             double sampleRate) noexcept;

// The channel gains for a gate value at a depth above 1e-6: gate x depth + 1
// - depth, as the pattern gain when the pattern is on, else as the immediate.
inline PulseChannelGain applyPulseDepth (const PulsePattern& pattern, float gate, float depth) noexcept
{
    // Two plain stores: a store through the chosen member's address would
    // send the gain through memory.
    const auto gain = gate * depth + 1.0f - depth;
    return pattern.enabled ? PulseChannelGain { 1.0f, gain } : PulseChannelGain { gain, 1.0f };
}

// The depth of a channel: clamp (trim x pulse lane, 0, 1); the channel is
// gated only while this is above 1e-6.
inline float pulseChannelDepth (float trim, float pulseLane) noexcept
{
    return std::clamp (trim * pulseLane, 0.0f, 1.0f);
}

// Moves the phase on by one sample, after both channels were gated.
inline void advancePulsePhase (PulsePhase& phase, double rateHz, double sampleRate) noexcept;

// The same with the step rateHz / sampleRate already worked out, as a
// caller whose rate holds still keeps it.
inline void advancePulsePhaseBy (PulsePhase& phase, double step) noexcept;

// Gate 0..level of a (sanitised) step pattern at an absolute pulse position;
// 1 when the pattern is off.
float pulsePatternGate (const PulsePattern& pattern,
                        double position,
                        std::int32_t shape,
                        float width,
                        double rateHz,
                        double sampleRate) noexcept;

// Integral from 0 to x of the curve as evaluateCurve reads it between its
// first and last points (x * x / 2 for an empty list, the identity curve).
double integrateCurve (const CurvePoints& points, double x) noexcept;

//==============================================================================
// Per-sample parts, defined here so the chain can fold them into its code.

inline PulseRate pulseRateAt (const LayerSettings& layer, float tempoBpm, float rateCurveValue) noexcept
{
    PulseRate rate;

    if (layer.pulseSync)
    {
        const double tempo = std::clamp (static_cast<double> (tempoBpm), 20.0, 300.0);
        rate.startHz = tempo / (std::max (static_cast<double> (layer.pulseStartBeats), 0.0625) * 60.0);
        rate.endHz = tempo / (std::max (static_cast<double> (layer.pulseEndBeats), 0.0625) * 60.0);
    }
    else
    {
        rate.startHz = static_cast<double> (layer.pulseStartHz);
        rate.endHz = static_cast<double> (layer.pulseEndHz);
    }

    if (layer.pulseAccelerate)
    {
        const auto c = static_cast<double> (rateCurveValue);
        rate.hz = rate.startHz + c * (rate.endHz - rate.startHz);
    }
    else
    {
        rate.hz = rate.startHz;
    }

    return rate;
}

inline PulseChannelGain pulseChannelGain (const PulsePhase& phase,
                                          const PulsePattern& pattern,
                                          std::int32_t shape,
                                          float trim,
                                          float pulseLane,
                                          double channelOffset,
                                          float width,
                                          double rateHz,
                                          double sampleRate) noexcept
{
    const float depth = pulseChannelDepth (trim, pulseLane);

    if (! (depth > 1.0e-6f))
        return {};

    return pulseChannelGate (phase, pattern, shape, depth, channelOffset, width, rateHz, sampleRate);
}

inline constexpr std::int32_t pulseShapeTriangle = 1;
inline constexpr std::int32_t pulseShapeGate = 2;

// Plain gate shapes at a fraction f (0..1) of the pulse.
inline double pulseShapeGain (double f, std::int32_t shape, float width, double rateHz, double sampleRate) noexcept
{
    if (shape == pulseShapeTriangle)
        return std::abs (2.0 * f - 1.0);

    if (shape == pulseShapeGate)
    {
        const double w = std::clamp (static_cast<double> (width), 0.05, 0.95);
        const double shifted = f + w * 0.5;
        const double v = shifted - floorOf (shifted);

        if (v >= w)
            return 0.0;

        // A cosine edge of at least 3 ms or 2 samples.
        const double edge = std::max (std::min (std::max (rateHz * 0.003, rateHz * 2.0 / sampleRate),
                                                0.45 * std::min (w, 1.0 - w)),
                                      1.0e-9);
        const double x = std::clamp (std::min (w - v, v) / edge, 0.0, 1.0);
        return 0.5 - 0.5 * cosineOfTurns (0.5 * x);
    }

    return 0.5 + 0.5 * cosineOfTurns (f);
}

// static_cast<float> (pulseShapeGain (fractions[j], shape, ...)) for
// j < count, for a shape that is neither the triangle nor the gate (the
// cosine, which reads no width or rate): the same bits, four at a time
// where the processor has AVX2.
void cosinePulseGains (const double* fractions, float* gains, std::size_t count) noexcept;

inline float pulseGateValue (const PulsePhase& phase,
                             const PulsePattern& pattern,
                             std::int32_t shape,
                             double channelOffset,
                             float width,
                             double rateHz,
                             double sampleRate) noexcept
{
    if (pattern.enabled)
        return pulsePatternGate (pattern, phase.cycles + phase.fraction + channelOffset, shape, width, rateHz, sampleRate);

    const double u = phase.fraction + channelOffset;
    // Within the first cycle the floor is +0, which leaves u as it is.
    const double f = (u > 0.0 && u < 1.0) ? u : u - floorOf (u);
    return static_cast<float> (pulseShapeGain (f, shape, width, rateHz, sampleRate));
}

inline void advancePulsePhase (PulsePhase& phase, double rateHz, double sampleRate) noexcept
{
    advancePulsePhaseBy (phase, rateHz / sampleRate);
}

inline void advancePulsePhaseBy (PulsePhase& phase, double step) noexcept
{
    phase.fraction += step;
    // Mostly the pulse goes on within its cycle, where floorOf gives +0
    // without its round trip through an integer.
    const double whole = (phase.fraction > 0.0 && phase.fraction < 1.0) ? 0.0 : floorOf (phase.fraction);
    phase.cycles += whole;
    phase.fraction -= whole;
}
} // namespace zunor
