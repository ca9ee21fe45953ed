#pragma once

#include "engine/vedazar/PartialBank.h"
#include "engine/vedazar/WideKernels.h"

#include <array>
#include <cstdint>

// What the partial bank's per-sample kernels share with the shape of its
// amplitudes, which runs once in 32 samples.
namespace zunor::partials
{
inline constexpr int airTimbre = 6;
inline constexpr int choirTimbre = 7;
inline constexpr int bellTimbre = 8;
inline constexpr int stringsTimbre = 9;

// 1, 2, ..., 24: the harmonic number of each partial.
inline constexpr auto partialNumbers = []
{
    std::array<double, partialCount> numbers {};

    for (int i = 0; i < partialCount; ++i)
        numbers[static_cast<size_t> (i)] = i + 1;

    return numbers;
}();

// Sets the amplitudes of timbres 7 to 9 for the fundamental f0 (band limit,
// formants, tilt and balance, normalised power) and the count of partials
// that sound; the settings-only factors are kept in the bank between calls.
void shapeAmplitudes (PartialBankState& bank, int timbre, double f0, double fs, float harmonics, float tilt,
                      float oddEven, const PartialTables& tables) noexcept;

#if ZUNOR_WIDE_KERNELS
// The same, four partials at a time, for processors with AVX2; the same bits.
ZUNOR_AVX2_KERNEL void shapeAmplitudesWide (PartialBankState& bank, int timbre, double f0, double fs, float harmonics,
                                            float tilt, float oddEven, const PartialTables& tables) noexcept;
#endif
} // namespace zunor::partials
