#pragma once

#include <cstddef>

// The per-bin passes of the Spectral generator, in vector lanes (AVX2 where
// the processor has it, chosen at run time, else SSE2; both give the same bits).
namespace zunor::spectral
{
// magnitudes[k] = std::abs of the complex bin k of `bins` (interleaved real,
// imaginary), bit for bit, for k in first .. last - 1.
void binMagnitudes (const float* bins, std::size_t first, std::size_t last, float* magnitudes) noexcept;

// bins[k] = magnitudes[k] x (cos p, sin p), p = phases[k] + jitterSign x jitter[k]
// in float, for k in first .. last - 1 (interleaved real, imaginary), with
// sineCosine's sine and cosine.
void polarBins (const float* magnitudes, const float* phases, const float* jitter, float jitterSign,
                std::size_t first, std::size_t last, float* bins) noexcept;

// frame[i] = window[i] x the source linearly interpolated at
// position i + readPosition - halfPosition, in double, for i in 0 .. count - 1,
// where every position lies inside 0 .. sourceSize - 1 (sourceSize >= 2).
void windowedFrame (const float* source, std::size_t sourceSize, double readPosition, double halfPosition,
                    const float* window, std::size_t count, float* frame) noexcept;

// Where output bin k reads the source spectrum when the pitch moves by
// ratio, for k in first .. last - 1: s = k / ratio in double, below[k] its
// whole part and fraction[k] the rest where 1 <= s < halfPosition - 1, else
// 0 and 0. halfPosition is at most 2^30.
void shiftPositions (std::size_t first, std::size_t last, double ratio, double halfPosition, std::size_t* below,
                     double* fraction) noexcept;

// The sine and cosine polarBins takes: within 1.2e-7 of the exact values for
// |x| up to 8192, where the reduction by a three-part pi/2 is exact; beyond
// that (and for non-finite x) std::sin and std::cos.
void sineCosine (float x, float& sine, float& cosine) noexcept;
} // namespace zunor::spectral
