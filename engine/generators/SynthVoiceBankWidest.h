#pragma once

#include "engine/generators/SynthOscillators.h"
#include "engine/generators/SynthVoiceBank.h"

#include <cstddef>
#include <utility>

// The AVX-512 forms of the Synth's voice passes and of its decimator: all
// eight voice slots in one register. Each lane takes the narrow form's
// operations in the same order, with products and sums kept apart, so every
// form gives the same bits. Callers make sure the processor has AVX-512F.
namespace zunor
{
// False where this build has no AVX-512 forms at all.
bool widestVoiceFormsBuilt() noexcept;

VoiceRatios widestDriftingRatios (const VoiceLanes& detuneSemitones, double depth, DriftLanes& drift, std::size_t voices) noexcept;

void widestDriftingRatioRun (const VoiceLanes& detuneSemitones, const double* depths, DriftLanes& drift, std::size_t voices,
                             VoiceRatios* ratios, std::size_t steps) noexcept;

void widestFrequencyRun (const VoiceRatios* ratios, std::size_t ratioStride, const VoicePitch* pitches, double tuneRatio,
                         const VoiceRates& rates, std::size_t voices, VoiceFrequencies* out, std::size_t steps) noexcept;

void widestAdvance (VoiceLanes& phases, const VoiceLanes& increments) noexcept;

void widestPhaseRun (VoiceLanes& phasesA, VoiceLanes& phasesB, const VoiceFrequencies* f, VoiceLanes* beforeA,
                     VoiceLanes* beforeB, std::size_t steps) noexcept;

// Only the saw (2) and the shaped waves (4..6) have this form; false, with
// nothing written, for any other wave.
bool widestBank (int wave, const VoiceLanes& phases, const VoiceLanes& increments, const VoiceLanes& levels, double morph,
                 std::size_t voices, VoiceLanes& out) noexcept;

bool widestBankRun (int wave, const VoiceLanes* phases, const VoiceFrequencies* f, VoiceOscillator which, const double* morphs,
                    std::size_t voices, VoiceLanes* out, std::size_t steps) noexcept;

std::pair<double, double> widestMix (const VoiceLanes& a, const VoiceLanes& b, const VoiceFrequencies& f, const VoiceMix& mix,
                                     std::size_t voices) noexcept;

void widestMixRun (const VoiceLanes* a, const VoiceLanes* b, const VoiceFrequencies* f, const double* mixBs, const VoiceMix& mix,
                   std::size_t voices, std::pair<double, double>* out, std::size_t steps) noexcept;

// The decimator's sum: 63 paired taps against 63 steps of left and right
// side by side, four interleaved partial sums per channel added pairwise.
std::pair<float, float> widestDecimate (const double* pairs, const double* pairedTaps) noexcept;
} // namespace zunor
