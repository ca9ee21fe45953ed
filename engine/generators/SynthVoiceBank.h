#pragma once

#include "engine/generators/SynthOscillators.h"

#include <array>
#include <cstddef>

// The per-step passes of the Synth's unison voices, each over all the voice
// slots at once. Each pass works out every voice as the one-voice formulas
// do; the AVX2 form, chosen at run time where the processor has it, uses
// the same operations in the same order (no fused multiply-adds), so both
// forms give the same bits.
namespace zunor
{
inline constexpr int synthVoiceSlots = 7;
// The slots padded to whole vectors, so a pass needs no tail.
inline constexpr std::size_t synthVoiceLanes = 8;

using VoiceLanes = std::array<double, synthVoiceLanes>;

enum class VoiceBankForm
{
    narrow, // SSE2 or plain code
    wide    // AVX2
};

// wide where the processor has AVX2, else narrow. Every pass asked for the
// wide form on a processor without it runs the narrow one.
VoiceBankForm fastestVoiceBankForm() noexcept;

// 2^x of each slot's detune in octaves. Detune and drift keep these within
// +-0.07, where the Taylor series of e^(x ln 2) to the ninth power leaves a
// remainder below 1e-17 of the value, under the rounding of the sum; a
// slot outside +-0.125 takes the library's value instead.
VoiceLanes exp2OfDetunes (const VoiceLanes& octaves, VoiceBankForm form) noexcept;

// What a step works out per voice from its frequency ratio; voiceFrequencies
// fills every slot, so a step leaves it unset until then.
struct VoiceFrequencies
{
    VoiceLanes frequencyA;
    VoiceLanes frequencyB;
    VoiceLanes fadeA;
    VoiceLanes fadeB;
    VoiceLanes incrementA;
    VoiceLanes incrementB;
};

// The rates one step works with, in Hz at the output rate and per
// oversampled sample.
struct VoiceRates
{
    double fadeTop = 0.0;
    double fadeWidth = 1.0;
    double frequencyLimit = 0.0;
    double oversampledRate = 1.0;
};

// Oscillator A runs at ratio x base, B at tuneRatio times that; both fade out
// towards the top of the band. Slots from `voices` on get increments of 0,
// so a pass over them leaves their phases alone.
void voiceFrequencies (const VoiceLanes& ratios, double base, double tuneRatio, const VoiceRates& rates,
                       std::size_t voices, VoiceFrequencies& out, VoiceBankForm form) noexcept;

// oscillatorSample of one wave at the phase and increment of the first
// `voices` slots; the values of the others are left unspecified.
void oscillatorBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, double pulseWidth, double morph,
                     TriangleForm triangle, std::size_t voices, VoiceLanes& out, VoiceBankForm form) noexcept;

// phase = wrapPhase (phase + increment) for every slot.
void advancePhases (VoiceLanes& phases, const VoiceLanes& increments, VoiceBankForm form) noexcept;
} // namespace zunor
