#pragma once

#include "engine/generators/SynthOscillators.h"

#include <array>
#include <cstddef>
#include <utility>

// The per-step passes of the Synth's unison voices, each over all the voice
// slots at once. Each pass works out every voice as the one-voice formulas
// do; the AVX2 and AVX-512 forms, chosen at run time where the processor has
// them, use the same operations in the same order (no fused multiply-adds),
// so every form gives the same bits.
namespace zunor
{
inline constexpr int synthVoiceSlots = 7;
// The slots padded to whole vectors, so a pass needs no tail.
inline constexpr std::size_t synthVoiceLanes = 8;

using VoiceLanes = std::array<double, synthVoiceLanes>;

enum class VoiceBankForm
{
    narrow, // SSE2 or plain code
    wide,   // AVX2
    widest  // AVX-512F
};

// widest where the processor has AVX-512F, else wide where it has AVX2,
// else narrow. A pass asked for a form the processor lacks runs the next
// narrower one it has.
VoiceBankForm fastestVoiceBankForm() noexcept;

// 2^x of each slot's detune in octaves. Detune and drift keep these within
// +-0.07, where the Taylor series of e^(x ln 2) to the ninth power leaves a
// remainder below 1e-17 of the value, under the rounding of the sum; a
// slot outside +-0.125 takes the library's value instead.
VoiceLanes exp2OfDetunes (const VoiceLanes& octaves, VoiceBankForm form) noexcept;

// The two drift sines of each voice and the rotation that turns each on by
// one step.
struct DriftLanes
{
    VoiceLanes sinA {}, cosA {}, sinB {}, cosB {};
    VoiceLanes turnSinA {}, turnCosA {}, turnSinB {}, turnCosB {};
};

// The frequency ratio of each drifting voice: 2^(d / 12) for the detune
// d = detuneSemitones + depth (0.34 sinB + 0.66 sinA) / 100 (exp2OfDetunes
// of the octaves d / 12), 1 (octave 0) for the slots from `voices` on; then
// every slot's sines are turned on by one step.
struct VoiceRatios
{
    VoiceLanes ratios;
    VoiceLanes octaves;
};

VoiceRatios driftingRatios (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift, std::size_t voices,
                            VoiceBankForm form) noexcept;

// What a step works out per voice from its frequency ratio; voiceFrequencies
// fills every slot, so a step leaves it unset until then. The levels are the
// shaped waves' mip levels at the increments.
struct VoiceFrequencies
{
    VoiceLanes frequencyA;
    VoiceLanes frequencyB;
    VoiceLanes fadeA;
    VoiceLanes fadeB;
    VoiceLanes incrementA;
    VoiceLanes incrementB;
    VoiceLanes levelA;
    VoiceLanes levelB;
};

// The pitch of a step: the base frequency and the octaves of oscillator A's
// and B's loads at ratio 1, log2 (increment x 64 / 0.225) for the increment
// base / oversampled rate and tuneRatio times that. Left unset by default,
// as the other per-step records, so a run's lanes cost nothing to set up.
struct VoicePitch
{
    double base;
    double loadOctavesA;
    double loadOctavesB;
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
// so a pass over them leaves their phases alone. Each level is the ratio's
// octave plus the pitch's load octaves, clamped to 0..6 (0 for one that is
// not a number): log2 of the load as a sum of the octaves the step has
// already worked out, within about 1e-14 of the logarithm of the rounded
// increment (each term carries the rounding of its own few operations), and
// the level only weighs the crossfade between two neighbouring tables.
// Frequencies past the limit lie past level 6 either way.
void voiceFrequencies (const VoiceRatios& ratios, const VoicePitch& pitch, double tuneRatio, const VoiceRates& rates,
                       std::size_t voices, VoiceFrequencies& out, VoiceBankForm form) noexcept;

// oscillatorSample of one wave at the phase and increment of the first
// `voices` slots, the shaped waves read at the slots' levels; the values of
// the others are left unspecified.
void oscillatorBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, const VoiceLanes& levels, double pulseWidth,
                     double morph, TriangleForm triangle, std::size_t voices, VoiceLanes& out, VoiceBankForm form) noexcept;

// The first `voices` slots' shares of the pair, v = (1 - mixB) a fadeA +
// mixB b fadeB, times each slot's pan gain and the gain, added in slot
// order.
struct VoiceMix
{
    double mixB = 0.0;
    double gain = 0.0;
    const VoiceLanes* panLeft = nullptr;
    const VoiceLanes* panRight = nullptr;
};

std::pair<double, double> mixVoices (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f, const VoiceMix& mix,
                                     std::size_t voices, VoiceBankForm form) noexcept;

// phase = wrapPhase (phase + increment) for every slot.
void advancePhases (VoiceLanes& phases, const VoiceLanes& increments, VoiceBankForm form) noexcept;

// Runs of steps: each pass above over `steps` steps, step k reading and
// writing entry k of each array, in the bits of the one-step passes. A run
// lets one step's work wait on another's only where the passes must: the
// phases and the drift sines.
enum class VoiceOscillator
{
    a,
    b
};

void driftingRatioRun (const VoiceLanes& detuneSemitones, const double* depths, DriftLanes& drift, std::size_t voices,
                       VoiceRatios* ratios, std::size_t steps, VoiceBankForm form) noexcept;

// Step k takes ratios[k * ratioStride], so a stride of 0 gives every step the same ratios.
void voiceFrequencyRun (const VoiceRatios* ratios, std::size_t ratioStride, const VoicePitch* pitches, double tuneRatio,
                        const VoiceRates& rates, std::size_t voices, VoiceFrequencies* out, std::size_t steps,
                        VoiceBankForm form) noexcept;

// before[k] = the phases step k reads, then advanced by its increments:
// oscillator A's and B's.
void phaseRun (VoiceLanes& phasesA, VoiceLanes& phasesB, const VoiceFrequencies* f, VoiceLanes* beforeA, VoiceLanes* beforeB,
               std::size_t steps, VoiceBankForm form) noexcept;

void oscillatorBankRun (int wave, const VoiceLanes* phases, const VoiceFrequencies* f, VoiceOscillator which,
                        const double* pulseWidths, const double* morphs, TriangleForm triangle, std::size_t voices,
                        VoiceLanes* out, std::size_t steps, VoiceBankForm form) noexcept;

// Step k mixes with mixBs[k].
void mixRun (const VoiceLanes* a, const VoiceLanes* b, const VoiceFrequencies* f, const double* mixBs, const VoiceMix& mix,
             std::size_t voices, std::pair<double, double>* out, std::size_t steps, VoiceBankForm form) noexcept;
} // namespace zunor
