#pragma once

#include "settings/Curves.h"
#include "settings/LayerSettings.h"

#include <algorithm>
#include <cmath>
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
float pulseGateValue (const PulsePhase& phase,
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
    PulseChannelGain gain;
    (pattern.enabled ? gain.pattern : gain.immediate) = gate * depth + 1.0f - depth;
    return gain;
}

// The depth of a channel: clamp (trim x pulse lane, 0, 1); the channel is
// gated only while this is above 1e-6.
inline float pulseChannelDepth (float trim, float pulseLane) noexcept
{
    return std::clamp (trim * pulseLane, 0.0f, 1.0f);
}

// std::floor, with a positive value below 2^63 floored by truncation: the
// same result, where the baseline instruction set has GCC expand std::floor
// into a long sequence. The per-sample phases are such values.
inline double floorOf (double x) noexcept
{
    return (x > 0.0 && x < 9.0e18) ? static_cast<double> (static_cast<std::int64_t> (x)) : std::floor (x);
}

// sin and cos of x within an eighth of a turn of 0, by the classic minimax
// polynomials, good to about a rounding step of a double.
inline double sineNearZero (double x) noexcept;
inline double cosineNearZero (double x) noexcept;

// cos (2 pi turns). For turns in 0..1 it is computed inline by a quarter-turn
// reduction (exact there) and the kernels above, so a float taken from it
// matches the library cosine; anything else (or NaN) goes to std::cos. The
// gate shapes read it for every sample, where the library call is a large
// part of their cost.
inline double cosineOfTurns (double turns) noexcept;

// sin (x), inline for |x| below 4e5 by a two-part quarter-pi reduction and
// the kernels above (within a couple of rounding steps of a double of the
// library sine); std::sin beyond, and for infinity and NaN.
inline double sineOf (double x) noexcept;

// Moves the phase on by one sample, after both channels were gated.
inline void advancePulsePhase (PulsePhase& phase, double rateHz, double sampleRate) noexcept;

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

inline double sineNearZero (double x) noexcept
{
    // Below 2^-27 sin (x) rounds to x (and keeps the sign of a zero).
    if (std::abs (x) < 7.450580596923828125e-9)
        return x;

    const auto z = x * x;
    const auto w = z * z;
    const auto r = 8.33333333332248946124e-03 + z * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06)
                   + z * w * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
    return x + z * x * (-1.66666666666666324348e-01 + z * r);
}

inline double cosineNearZero (double x) noexcept
{
    const auto z = x * x;
    const auto w = z * z;
    const auto r = z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05))
                   + w * w * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
    const auto halfZ = 0.5 * z;
    const auto head = 1.0 - halfZ;
    return head + (((1.0 - head) - halfZ) + z * r);
}

inline double cosineOfTurns (double turns) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    if (! (turns >= 0.0 && turns <= 1.0))
        return std::cos (twoPi * turns);

    // The nearest quarter turn; the rest lies within an eighth of a turn and
    // its subtraction is exact.
    const auto quarter = static_cast<int> (turns * 4.0 + 0.5);
    const auto x = (turns - 0.25 * quarter) * twoPi;
    const auto value = (quarter & 1) == 0 ? cosineNearZero (x) : sineNearZero (x);

    // Quarters 1 and 2 carry the minus sign: cos is -sin one quarter on, -cos two.
    return (quarter == 1 || quarter == 2) ? -value : value;
}

inline double sineOf (double x) noexcept
{
    if (! (std::abs (x) < 4.0e5))
        return std::sin (x);

    // x less the nearest multiple of pi / 2, whose first part (33 bits) times
    // a quarter count below 2^19 is exact.
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double halfPiHead = 1.57079632673412561417e+00;
    constexpr double halfPiTail = 6.07710050650619224932e-11;
    const auto quarter = static_cast<std::int64_t> (x * twoOverPi + (x < 0.0 ? -0.5 : 0.5));
    const auto q = static_cast<double> (quarter);
    const auto y = (x - q * halfPiHead) - q * halfPiTail;

    switch (quarter & 3)
    {
        case 0: return sineNearZero (y);
        case 1: return cosineNearZero (y);
        case 2: return -sineNearZero (y);
        default: return -cosineNearZero (y);
    }
}

inline void advancePulsePhase (PulsePhase& phase, double rateHz, double sampleRate) noexcept
{
    phase.fraction += rateHz / sampleRate;
    const double whole = floorOf (phase.fraction);
    phase.cycles += whole;
    phase.fraction -= whole;
}
} // namespace zunor
