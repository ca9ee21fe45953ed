#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <span>

namespace zunor
{
// The windowed-sinc kernel every resampled playback read uses: 1024 phases of
// 32 taps, tap k of a phase weighting the input sample k - 15 away from the
// integer part of the read position. Renders are made at 48 kHz, so the pass
// band ends at 0.94 of the render's Nyquist frequency, moved down with the
// device's Nyquist frequency when the device runs slower.
//
// All storage is inside the object (128 KB), so a processor holds it by value;
// build() and the reads never allocate. build() runs while the audio thread is
// stopped; the reads run on the audio thread.
class PlaybackResamplerTable
{
public:
    static constexpr int phaseCount = 1024;
    static constexpr int tapCount = 32;
    static constexpr int centreTap = 15;

    // Built for 48 kHz, so a table that was never prepared still reads correctly.
    PlaybackResamplerTable() noexcept;

    // A rate that is not finite or not above 0 is taken as 48 kHz.
    void build (double deviceRate) noexcept;

    // Phase p (0..1023) interpolates at the fraction p / 1024 past the integer
    // position; its taps sum to 1.
    std::span<const float, tapCount> phaseTaps (int phase) const noexcept;

    double cutoff() const noexcept { return cutoffUsed; }
    double deviceRate() const noexcept { return rate; }

    // One sample of `samples` at a fractional position: 0 outside
    // [0, sampleCount), else the taps of the phase the fraction picks. Taps that
    // fall outside the buffer contribute nothing, or, with `wrap`, read the
    // buffer as a loop.
    float interpolate (const float* samples, int sampleCount, double position, bool wrap) const noexcept;

    // A channel of `source` (clamped to its last channel) at `position` in the
    // source's own samples. A source at the device rate (within 0.01 Hz) plays
    // the sample at the integer part of the position, unfiltered.
    float read (const juce::AudioBuffer<float>& source, int channel, double position, double sourceRate,
                bool wrap = false) const noexcept;

    // Both output channels of `source` at each of `count` positions, as
    // read() gives them, written left, right, left, … to `out`.
    void readRun (const juce::AudioBuffer<float>& source, const double* positions, int count, double sourceRate, bool wrap,
                  float* out) const noexcept;

private:
    std::array<float, phaseCount * tapCount> taps {};
    double cutoffUsed = 0.94;
    double rate = 48000.0;
};
} // namespace zunor
