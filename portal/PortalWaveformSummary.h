#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// The 512-value level summaries the telemetry draws waveforms from. Bin b of
// n frames starts at frame n * b / 512 (exact for any length) and spans n / 512
// frames, at least one, cut at the end; a buffer flagged clear, without
// channels or without frames gives zeros.
namespace zunor
{
inline constexpr std::size_t waveformBinCount = 512;
using WaveformBins = std::array<float, waveformBinCount>;

// The mean over the channels of each bin's RMS, relative to the buffer's peak
// (at least 0.00001) and limited to 0..1. A negative frame limit means the
// whole buffer.
WaveformBins summariseWaveform (const juce::AudioBuffer<float>& buffer, std::int64_t frameLimit);

// A render's level envelope: the first channel's RMS of each bin over
// min(frames, the buffer's frames), relative to the render's recorded mix
// peak (at least 0.00001) and limited to 0..1.
WaveformBins renderLevelEnvelope (const juce::AudioBuffer<float>& mix, std::int64_t frames, float recordedPeak);

juce::var waveformToVar (const WaveformBins& bins);
} // namespace zunor
