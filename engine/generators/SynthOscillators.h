#pragma once

#include <array>
#include <cstddef>
#include <vector>

// The Synth engine's oscillators: the shaped waves' and the live triangle's
// band-limited tables, the step correction and one oscillator value.
namespace zunor
{
// Band-limited single cycles of the shaped waves (4 Bowed, 5 Reed, 6 Prism):
// two variants each, seven levels of falling harmonic count, 2048 samples
// plus a guard sample equal to the first. Built once per process, then only read.
struct SynthWavetables
{
    static constexpr int firstWave = 4;
    static constexpr int waveCount = 3;
    static constexpr int variantCount = 2;
    static constexpr int levelCount = 7;
    static constexpr int cycleLength = 2048;
    static constexpr int tableLength = cycleLength + 1;

    std::vector<float> samples;

    // wave 4..6, variant 0 (A) or 1 (B), level 0..6.
    const float* table (int wave, int variant, int level) const noexcept { return samples.data() + offset (wave, variant, level); }
    float* table (int wave, int variant, int level) noexcept { return samples.data() + offset (wave, variant, level); }

    // Concurrent first callers wait for the one build.
    static const SynthWavetables& get();

private:
    static std::size_t offset (int wave, int variant, int level) noexcept
    {
        return static_cast<std::size_t> (((wave - firstWave) * variantCount + variant) * levelCount + level) * tableLength;
    }
};

SynthWavetables buildSynthWavetables();

// The live triangle: four levels holding the odd harmonics up to 15, 7, 3 and 1.
struct TriangleWavetable
{
    static constexpr int levelCount = 4;
    static constexpr int cycleLength = 2048;
    static constexpr int tableLength = cycleLength + 1;

    std::vector<float> samples;

    const float* table (int level) const noexcept { return samples.data() + static_cast<std::size_t> (level) * tableLength; }
    float* table (int level) noexcept { return samples.data() + static_cast<std::size_t> (level) * tableLength; }

    static const TriangleWavetable& get();
};

TriangleWavetable buildTriangleWavetable();

// The band-limiting correction of a step at phase fraction t for increment dt.
double polyBlep (double t, double dt) noexcept;

// The offline render builds the triangle from its harmonics; the live voice
// reads it from a table.
enum class TriangleForm
{
    additive,
    table
};

// One oscillator value; increment is per oversampled sample, morph blends the
// A and B variants of the shaped waves. Waves outside 0..6 give 0.
double oscillatorSample (int wave, double phase, double increment, double pulseWidth, double morph,
                         TriangleForm triangle = TriangleForm::additive) noexcept;

// Phase after a step: the fraction of x, without floor for a phase that has
// just stepped past 1; a phase that is not a number restarts at 0.
double wrapPhase (double x) noexcept;

// log2 of x > 1 (finite): x = m 2^e with m in (sqrt 1/2, sqrt 2] and ln m
// from 2 atanh s = 2 (s + s^3 / 3 + ... + s^19 / 19), s = (m - 1) / (m + 1),
// whose remainder stays below 1e-17 (|s| < 0.172); within a few units of the
// last place of the library's value.
double log2AboveOne (double x) noexcept;

// Mip level from how many table harmonics the increment can carry; a
// non-finite increment reads the richest level rather than an index.
double mipLevel (double increment, double harmonics, double highestLevel) noexcept;

// A shaped wave (4..6) at phase f in [0, 1).
double shapedWaveSample (const SynthWavetables& tables, int wave, double f, double increment, double morph) noexcept;

// The same read at a given mip level (0..6), the one mipLevel (increment, 64, 6) gives.
double shapedWaveAtLevel (const SynthWavetables& tables, int wave, double f, double level, double morph) noexcept;
} // namespace zunor
