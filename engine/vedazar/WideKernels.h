#pragma once

#include "engine/vedazar/PartialBank.h"
#include "engine/ProcessorFeatures.h"

#include <cstdint>

// The partial bank and the voice run their hottest passes in an AVX2 form
// where the processor has it, chosen at run time; the baseline SSE2 forms
// give the same bits (the wide forms use no fused multiply-adds).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_WIDE_KERNELS 1
#define ZUNOR_AVX2_KERNEL __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_WIDE_KERNELS 0
#endif

namespace zunor
{
#if ZUNOR_WIDE_KERNELS
// The table's linear interpolation at four positions x = 4096 x fraction,
// each already inside [0, 4096) (a position outside is set to 0 first, which
// reads entry 0 at offset 0). An entry and its successor are adjacent floats,
// so one 64-bit load brings both (a gather is no faster).
ZUNOR_AVX2_KERNEL inline __m128 interpolateSineTableWide (const ShepardSineTable& table, __m256d x) noexcept
{
    const auto entry = _mm256_cvttpd_epi32 (x);
    const auto offset = _mm256_cvtpd_ps (_mm256_sub_pd (x, _mm256_cvtepi32_pd (entry)));
    const auto pair = [&table] (std::uint64_t e)
    { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table.data() + e)); };
    // Entries are 0..4095: two come out of the vector in one 64-bit move.
    const auto first = static_cast<std::uint64_t> (_mm_cvtsi128_si64 (entry));
    const auto second = static_cast<std::uint64_t> (_mm_extract_epi64 (entry, 1));
    const auto low = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (first & 0xffffffffu), pair (first >> 32)));
    const auto high = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (second & 0xffffffffu), pair (second >> 32)));
    const auto base = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    const auto next = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (base, _mm_mul_ps (offset, _mm_sub_ps (next, base)));
}
#endif
} // namespace zunor
