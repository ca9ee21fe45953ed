#pragma once

#include "engine/layer/LayerProcessor.h"
#include "engine/layer/InlineMath.h"
#include "settings/LayerSettings.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
// The five effects that run inside the layer chain. Each adds its wet
// difference to the signal scaled by its own channel trims, so the trims
// never touch the dry layer. Amounts and details are the chain's smoothed
// lanes; `processor` holds every state. None of them allocates.

// An effect whose amount lane is at or below this is skipped for the sample.
inline constexpr float effectThreshold = 1.0e-6f;

// tanh (x) to within a few float rounding steps (relative error below 5e-7;
// NaN stays NaN), computed inline: the ember's saturation runs it twice per
// sample and the distortion's shaper eight times, where the library call
// costs several times as much.
float saturationTanh (float x) noexcept;

// Three-band presence lift, stereo bloom and gentle saturation on `pair`.
void processEmber (LayerProcessor& processor, float* pair, float amount, float trimLeft, float trimRight) noexcept;

// Four times oversampled waveshaper acting above about 120 Hz, on `pair`.
// Marks the stage active; the chain clears the flag on samples it skips.
void processDistortion (LayerProcessor& processor, float* pair, float drive, float trimLeft, float trimRight) noexcept;

// The run forms: `frames` consecutive left/right pairs of `pairs`, frame f
// with amount (or drive) amounts[f] and trims trimLefts[f], trimRights[f].
// Each gives bit for bit what the chain's per-frame use gives on frames the
// layer plays: the effect where the amount is above effectThreshold, the
// other frames left as they are (for the distortion, with its active flag
// cleared). They keep their state in registers from frame to frame; the
// ember takes a piece of frames stage by stage (its band lifts and its
// saturation eight frames at a time with AVX2 and four otherwise, its
// allpasses as a block over the piece once the line holds it), and the
// distortion takes its oversampler's ways up and down and its saturation
// over many frames at once.
void processEmberRun (LayerProcessor& processor, float* pairs, const float* amounts, const float* trimLefts,
                      const float* trimRights, int frames) noexcept;
void processDistortionRun (LayerProcessor& processor, float* pairs, const float* drives, const float* trimLefts,
                           const float* trimRights, int frames) noexcept;

// One channel of the chorus. `phase` is the chorus LFO phase in cycles. The
// input is written into the channel's line whether or not the chorus plays.
inline float processChorus (LayerProcessor& processor, int channel, float x, float amount,
                            float depthMs, double phase, float trim) noexcept;

// The chorus on `frames` consecutive left/right pairs, frame f with amount
// amounts[f], depth depthsMs[f], LFO phase phases[f] and trims trimLefts[f],
// trimRights[f]: bit for bit what processChorus on the left and the right
// channel of every frame gives, with both channels' sines side by side and
// the lines read and written a piece at a time.
void processChorusRun (LayerProcessor& processor, float* pairs, const float* amounts, const float* depthsMs,
                       const double* phases, const float* trimLefts, const float* trimRights, int frames) noexcept;

// Allpass coefficients of both channels for the phaser LFO phase in cycles.
void updatePhaserCoefficients (LayerProcessor& processor, double phase) noexcept;

// Notes the LFO phase of a coefficient refresh; processPhaser computes the
// coefficients from it when it next runs, so a silent phaser costs nothing.
void schedulePhaserCoefficients (LayerProcessor& processor, double phase) noexcept;

// One channel of the phaser; call only while its amount is above the threshold.
float processPhaser (LayerProcessor& processor, int channel, float x, float amount,
                     float feedback, float trim) noexcept;

// The phaser's run form on `frames` consecutive left/right pairs, giving bit
// for bit what the chain's per-frame use gives: on frame f, first the
// coefficient refresh for LFO phase refreshPhases[f] where refreshes[f] (as
// schedulePhaserCoefficients notes it), then, where amounts[f] is above
// effectThreshold, processPhaser on the left and the right channel with
// feedback feedbacks[f] and trims trimLefts[f], trimRights[f]. Both channels
// run side by side.
void processPhaserRun (LayerProcessor& processor, float* pairs, const float* amounts, const float* feedbacks,
                       const float* trimLefts, const float* trimRights, const bool* refreshes, const double* refreshPhases,
                       int frames) noexcept;

// The echo's smoothed details.
struct EchoParameters
{
    float amount = 0.0f;
    float timeMs = 193.0f;
    float spread = 0.40414509f;
    float regen = 0.0f;
    float duck = 0.0f;
};

// Echo delay of one channel in seconds (0 left, 1 right).
inline double echoDelaySeconds (int channel, float timeMs, float spread) noexcept;

// Feedback of the echo for its amount and regeneration.
inline float echoFeedback (float amount, float regen) noexcept;

void updateEchoToneCoefficient (LayerProcessor& processor, float toneHz) noexcept;

// Notes the tone of a coefficient refresh; processEcho computes the
// coefficient from it when the echo next plays.
void scheduleEchoToneCoefficient (LayerProcessor& processor, float toneHz) noexcept;

// One channel of the echo. With the echo off the line still follows the
// input, so turning it on repeats recent audio at once.
inline float processEcho (LayerProcessor& processor, int channel, float x, const EchoParameters& echo, float trim) noexcept;

// The echo's details of every frame of a run, one entry per frame:
// levelEnvelopes holds the level detector as it stood after the frame, and
// on frames where refreshes is set the tone takes the coefficient of tonesHz.
struct EchoFrames
{
    const float* amounts;
    const float* timesMs;
    const float* spreads;
    const float* regens;
    const float* ducks;
    const float* levelEnvelopes;
    const float* trimLefts;
    const float* trimRights;
    const bool* refreshes;
    const float* tonesHz;
};

// The echo on `frames` consecutive left/right pairs: bit for bit what the
// chain's per-frame use gives (on frame f, the tone refresh where it is
// set, the level detector taken from levelEnvelopes[f], then processEcho on
// the left and the right channel). Where the delay holds still over a piece
// of the run its taps are read as a block and its writes go in as one.
void processEchoRun (LayerProcessor& processor, float* pairs, const EchoFrames& echo, int frames) noexcept;

// Chorus and phaser LFO phases of the current sample, in cycles. Keeps the
// sticky flags and seeds the running phases on the first sample after reset.
struct ModulationPhases
{
    double chorus = 0.0;
    double phaser = 0.0;
    double chorusRate = 0.0;
    double phaserRate = 0.0;
};

inline ModulationPhases modulationPhases (LayerProcessor& processor, const LayerSettings& layer,
                                          double timeSeconds, float chorusRateLane, float phaserRateLane) noexcept;

// The rates, flags and first-sample seeding of modulationPhases, leaving
// the two phases at 0; the chain reads each phase only where it is used.
inline ModulationPhases modulationRates (LayerProcessor& processor, const LayerSettings& layer,
                                         double timeSeconds, float chorusRateLane, float phaserRateLane) noexcept;

// The LFO phases of modulationPhases, after modulationRates for the sample.
inline double chorusPhaseAt (const LayerProcessor& processor, const LayerSettings& layer, double timeSeconds) noexcept;
inline double phaserPhaseAt (const LayerProcessor& processor, const LayerSettings& layer, double timeSeconds) noexcept;

// Moves both running phases on by one sample.
inline void advanceModulationPhases (LayerProcessor& processor, const ModulationPhases& phases) noexcept;

//==============================================================================
// The per-sample helpers above are defined here so the chain can fold them
// into its own code.
namespace effectDetail
{
    inline constexpr double twoPi = 6.283185307179586;
    inline constexpr float defaultChorusRate = 0.27f;
    inline constexpr float defaultPhaserRate = 0.19f;
    inline constexpr float defaultDelayTimeMs = 193.0f;
    inline constexpr float defaultDelaySpread = 0.40414509f;
    static_assert (defaultDelaySpread == 0.4041451f);

    inline double fractionalPart (double x) noexcept
    {
        return x - floorOf (x);
    }
} // namespace effectDetail

inline float processChorus (LayerProcessor& p, int channel, float x, float amount, float depthMs, double phase, float trim) noexcept
{
    auto& line = p.chorusLines[static_cast<size_t> (channel)];
    auto out = x;

    if (amount > effectThreshold)
    {
        const auto depth = depthMs == 5.0f ? 0.005 : static_cast<double> (depthMs) * 0.001;
        const auto delay = (sineOf (1.6 * channel + effectDetail::twoPi * phase) * depth + 0.012) * p.fs;
        const auto wet = (line.read (delay) - x) * amount * 0.48f;
        out = x + trim * wet;
    }

    line.write (x);
    return out;
}

inline double echoDelaySeconds (int channel, float timeMs, float spread) noexcept
{
    if (timeMs == effectDetail::defaultDelayTimeMs && spread == effectDetail::defaultDelaySpread)
        return channel == 0 ? 0.193 : 0.271;

    const auto left = static_cast<double> (timeMs) * 0.001;
    return channel == 0 ? left : left * (1.0 + static_cast<double> (spread));
}

inline float echoFeedback (float amount, float regen) noexcept
{
    const auto q = 0.28f * amount + 0.25f;
    return regen < 0.0f ? (regen + 1.0f) * q : (0.65f - q) * regen + q;
}

inline float processEcho (LayerProcessor& p, int channel, float x, const EchoParameters& echo, float trim) noexcept
{
    const auto ch = static_cast<size_t> (channel);
    auto& line = p.echoLines[ch];
    auto& tone = p.echoToneState[ch];

    if (echo.amount <= effectThreshold)
    {
        line.write (x);
        tone = 0.0f;
        return x;
    }

    if (p.echoToneCoefficientPending)
        updateEchoToneCoefficient (p, p.pendingEchoToneHz);

    const auto tap = line.read (echoDelaySeconds (channel, echo.timeMs, echo.spread) * p.fs);
    tone += (tap - tone) * p.echoToneCoefficient;
    const auto fb = echoFeedback (echo.amount, echo.regen);
    line.write (std::clamp (fb * tone + x, -8.0f, 8.0f));

    // The wet uses the unfiltered tap: the first echo keeps its attack, the repeats darken.
    const auto duck = 1.0f / (p.levelEnvelope * echo.duck * 12.0f + 1.0f);
    const auto wet = echo.amount * tap * 0.45f * duck;
    return x + trim * wet;
}

inline ModulationPhases modulationRates (LayerProcessor& p, const LayerSettings& layer,
                                         double timeSeconds, float chorusRateLane, float phaserRateLane) noexcept
{
    ModulationPhases phases;
    phases.chorusRate = chorusRateLane == effectDetail::defaultChorusRate ? 0.27 : static_cast<double> (chorusRateLane);
    phases.phaserRate = phaserRateLane == effectDetail::defaultPhaserRate ? 0.19 : static_cast<double> (phaserRateLane);

    if (layer.chorusRate != effectDetail::defaultChorusRate)
        p.chorusRateMoved = true;

    if (layer.phaserRate != effectDetail::defaultPhaserRate)
        p.phaserRateMoved = true;

    if (p.firstSample)
    {
        const auto elapsed = timeSeconds - static_cast<double> (layer.startSeconds);
        p.chorusPhase = effectDetail::fractionalPart (std::max (elapsed, 0.0) * phases.chorusRate);
        p.phaserPhase = effectDetail::fractionalPart (std::max (elapsed, 0.0) * phases.phaserRate);
    }

    return phases;
}

// While a rate has never moved, the phase follows the time since the layer
// start, so a take that starts mid-sound lines up with a full render.
inline double chorusPhaseAt (const LayerProcessor& p, const LayerSettings& layer, double timeSeconds) noexcept
{
    return p.chorusRateMoved ? p.chorusPhase
                             : effectDetail::fractionalPart ((timeSeconds - static_cast<double> (layer.startSeconds)) * 0.27);
}

inline double phaserPhaseAt (const LayerProcessor& p, const LayerSettings& layer, double timeSeconds) noexcept
{
    return p.phaserRateMoved ? p.phaserPhase
                             : effectDetail::fractionalPart ((timeSeconds - static_cast<double> (layer.startSeconds)) * 0.19);
}

inline ModulationPhases modulationPhases (LayerProcessor& p, const LayerSettings& layer,
                                          double timeSeconds, float chorusRateLane, float phaserRateLane) noexcept
{
    auto phases = modulationRates (p, layer, timeSeconds, chorusRateLane, phaserRateLane);
    phases.chorus = chorusPhaseAt (p, layer, timeSeconds);
    phases.phaser = phaserPhaseAt (p, layer, timeSeconds);
    return phases;
}

inline void advanceModulationPhases (LayerProcessor& p, const ModulationPhases& phases) noexcept
{
    p.chorusPhase += phases.chorusRate / p.fs;

    if (p.chorusPhase >= 1.0)
        p.chorusPhase -= 1.0;

    p.phaserPhase += phases.phaserRate / p.fs;

    if (p.phaserPhase >= 1.0)
        p.phaserPhase -= 1.0;
}
} // namespace zunor
