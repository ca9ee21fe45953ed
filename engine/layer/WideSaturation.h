#pragma once

// The distortion's shaper on many frames' oversampled samples at once, eight
// values (one frame's four samples of both channels) to a register where
// the processor has AVX, chosen at run time, else four: the same
// operations lane by lane as saturationTanh, so the same bits either way.
namespace zunor::effectLanes
{
// values[8 f + i] = (saturationTanh (k[f] * x) * norm[f] - x) * drive[f]
// for x = values[8 f + i], i = 0..7, f = 0..frames - 1.
void shapeFrames (float* values, const float* k, const float* norm, const float* drive, int frames) noexcept;
} // namespace zunor::effectLanes
