#pragma once

#include "engine/output/StageFrame.h"

#include <array>
#include <cstddef>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ZUNOR_FRAME_LANES 1
 #include <immintrin.h>
#else
 #define ZUNOR_FRAME_LANES 0
#endif

// A stage frame's 22 samples in AVX registers, for the finishers' AVX2 forms.
// A frame is read with whole-register loads straight from where it lies: a
// register read over samples just copied in smaller pieces would wait for
// the copy to settle.
namespace zunor::stage
{
#if ZUNOR_FRAME_LANES
 #define ZUNOR_FRAME_LANES_AVX2 __attribute__ ((target ("avx2")))

// Samples 0-7, 8-15 and 16-21, with two zero samples above the last.
struct FrameLanes
{
    __m256 low, middle, high;
};

ZUNOR_FRAME_LANES_AVX2 inline FrameLanes loadFrame (const float* samples) noexcept
{
    static_assert (sizeof (StageFrame) == 22 * sizeof (float), "a frame's 22 samples lie side by side");
    const auto top = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (samples + 20)));
    return { _mm256_loadu_ps (samples), _mm256_loadu_ps (samples + 8),
             _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (samples + 16)), top, 1) };
}

// Writes the 22 samples and nothing past them.
ZUNOR_FRAME_LANES_AVX2 inline void storeFrame (float* samples, const FrameLanes& lanes) noexcept
{
    _mm256_storeu_ps (samples, lanes.low);
    _mm256_storeu_ps (samples + 8, lanes.middle);
    _mm_storeu_ps (samples + 16, _mm256_castps256_ps128 (lanes.high));
    _mm_store_sd (reinterpret_cast<double*> (samples + 20), _mm_castps_pd (_mm256_extractf128_ps (lanes.high, 1)));
}

// The slots added up in slot order, both channels side by side in the low half.
ZUNOR_FRAME_LANES_AVX2 inline __m128 slotSum (const FrameLanes& lanes) noexcept
{
    alignas (32) std::array<float, 24> samples;
    _mm256_store_ps (samples.data(), lanes.low);
    _mm256_store_ps (samples.data() + 8, lanes.middle);
    _mm256_store_ps (samples.data() + 16, lanes.high);
    auto sum = _mm_setzero_ps();

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        sum = _mm_add_ps (sum, _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (samples.data() + 2 * slot))));

    return sum;
}

// Non-finite samples read as +0, as finiteOrZero() reads them.
ZUNOR_FRAME_LANES_AVX2 inline __m256 finiteOrZeroLanes (__m256 x) noexcept
{
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto largest = _mm256_set1_ps (std::numeric_limits<float>::max());
    return _mm256_and_ps (x, _mm256_cmp_ps (_mm256_and_ps (x, magnitude), largest, _CMP_LE_OQ));
}

 #undef ZUNOR_FRAME_LANES_AVX2
#endif
} // namespace zunor::stage
