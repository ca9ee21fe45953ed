#pragma once

#include "engine/SourceAudio.h"

#include <cstdint>

// Designed sources: stereo textures synthesised from a palette, a sample
// rate, a seed and a generation, so a sound can rebuild its source exactly
// from those four values and needs no audio file.
namespace zunor
{
// Generations 0 and 1 of the original palettes (0..5) come from the
// noise-and-oscillator generator: 3 seconds, no provenance, a rate outside
// 8000..192000 Hz becomes 48000 and a negative palette counts as 0. Every
// other request goes unchanged to generateDesignedSourceV3. Never fails;
// the result has a fresh source id.
SourceAudio generateDesignedSource (int palette, double sampleRate, std::uint32_t seed, int generation);

// The 64-partial additive generator: 4 seconds, palette clamped to 0..11,
// rate clamped to 8000..192000 Hz (48000 when not finite). Its provenance
// names the generator, "zunor-source-3" from generation 3 on, else
// "zunor-source-2". Never fails.
SourceAudio generateDesignedSourceV3 (int palette, double sampleRate, std::uint32_t seed, int generation);
} // namespace zunor
