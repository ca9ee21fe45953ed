#pragma once

#include "engine/generators/SynthVoiceBank.h"

#include <array>
#include <utility>

// The Synth's 63-tap decimator and the history of oversampled steps it reads.
namespace zunor
{
inline constexpr int decimatorTapCount = 63;

// Blackman-windowed low-pass at 0.45 of the output rate, at the doubled rate;
// the coefficients sum to 1.
using DecimatorTaps = std::array<double, decimatorTapCount>;

DecimatorTaps makeDecimatorTaps() noexcept;

class SynthDecimator
{
public:
    SynthDecimator() noexcept;

    void clear() noexcept;

    // The newest step; each channel is kept as the 32-bit float it rounds to.
    void push (float left, float right) noexcept;

    // The taps applied to the newest 63 steps, newest first. Four interleaved
    // partial sums per channel (tap m of the oldest-first order goes to sum
    // m mod 4), added pairwise, so the sums do not wait on each other; every
    // form gives the same bits.
    std::pair<float, float> output (VoiceBankForm form) const noexcept;

private:
    // Oldest first, each tap twice: one for each channel of a step.
    std::array<double, 2 * decimatorTapCount> pairedTaps {};
    // Left and right of each step side by side, every step written twice,
    // a history length apart: the newest 63 start at position.
    std::array<double, 4 * decimatorTapCount> history {};
    int position = 0;
};
} // namespace zunor
