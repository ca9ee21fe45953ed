#pragma once

#include "engine/layer/LayerProcessor.h"
#include "settings/LayerSettings.h"

namespace zunor
{
// The five effects that run inside the layer chain. Each adds its wet
// difference to the signal scaled by its own channel trims, so the trims
// never touch the dry layer. Amounts and details are the chain's smoothed
// lanes; `processor` holds every state. None of them allocates.

// An effect whose amount lane is at or below this is skipped for the sample.
inline constexpr float effectThreshold = 1.0e-6f;

// Three-band presence lift, stereo bloom and gentle saturation on `pair`.
void processEmber (LayerProcessor& processor, float* pair, float amount, float trimLeft, float trimRight) noexcept;

// Four times oversampled waveshaper acting above about 120 Hz, on `pair`.
// Marks the stage active; the chain clears the flag on samples it skips.
void processDistortion (LayerProcessor& processor, float* pair, float drive, float trimLeft, float trimRight) noexcept;

// One channel of the chorus. `phase` is the chorus LFO phase in cycles. The
// input is written into the channel's line whether or not the chorus plays.
float processChorus (LayerProcessor& processor, int channel, float x, float amount,
                     float depthMs, double phase, float trim) noexcept;

// Allpass coefficients of both channels for the phaser LFO phase in cycles.
void updatePhaserCoefficients (LayerProcessor& processor, double phase) noexcept;

// Notes the LFO phase of a coefficient refresh; processPhaser computes the
// coefficients from it when it next runs, so a silent phaser costs nothing.
void schedulePhaserCoefficients (LayerProcessor& processor, double phase) noexcept;

// One channel of the phaser; call only while its amount is above the threshold.
float processPhaser (LayerProcessor& processor, int channel, float x, float amount,
                     float feedback, float trim) noexcept;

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
double echoDelaySeconds (int channel, float timeMs, float spread) noexcept;

// Feedback of the echo for its amount and regeneration.
float echoFeedback (float amount, float regen) noexcept;

void updateEchoToneCoefficient (LayerProcessor& processor, float toneHz) noexcept;

// Notes the tone of a coefficient refresh; processEcho computes the
// coefficient from it when the echo next plays.
void scheduleEchoToneCoefficient (LayerProcessor& processor, float toneHz) noexcept;

// One channel of the echo. With the echo off the line still follows the
// input, so turning it on repeats recent audio at once.
float processEcho (LayerProcessor& processor, int channel, float x, const EchoParameters& echo, float trim) noexcept;

// Chorus and phaser LFO phases of the current sample, in cycles. Keeps the
// sticky flags and seeds the running phases on the first sample after reset.
struct ModulationPhases
{
    double chorus = 0.0;
    double phaser = 0.0;
    double chorusRate = 0.0;
    double phaserRate = 0.0;
};

ModulationPhases modulationPhases (LayerProcessor& processor, const LayerSettings& layer,
                                   double timeSeconds, float chorusRateLane, float phaserRateLane) noexcept;

// Moves both running phases on by one sample.
void advanceModulationPhases (LayerProcessor& processor, const ModulationPhases& phases) noexcept;
} // namespace zunor
