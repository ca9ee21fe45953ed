#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The small per-component synthesisers of the Vedazar timbres 6 to 9: band-
// passed noise, vowel formants, inharmonic bells and drifting strings.
namespace zunor
{
inline constexpr int shepardComponentCount = 16;
inline constexpr int partialCount = 24;
inline constexpr int bellPartialCount = 8;
inline constexpr int sineTableSize = 4096;

// sin(2 pi i / 4096) for i = 0..4096; the guard entry saves a wrap per lookup.
using ShepardSineTable = std::array<float, sineTableSize + 1>;

inline constexpr std::array<double, bellPartialCount> bellRatios { 1.0, 2.756, 4.31, 5.404, 6.799, 8.215, 10.67, 13.49 };

void fillSineTable (ShepardSineTable& table) noexcept;

// sin(2 pi phase) by linear interpolation in the table; any finite phase.
inline float lookupSine (const ShepardSineTable& table, double phase) noexcept
{
    // Inside +-2^31 cycles the floor comes from the integer conversion, one
    // less where the truncation rounded up: exactly std::floor, more cheaply.
    auto whole = 0.0;

    if (std::abs (phase) < 0x1.0p31)
    {
        const auto t = static_cast<double> (static_cast<std::int32_t> (phase));
        whole = t > phase ? t - 1.0 : t;
    }
    else
    {
        whole = std::floor (phase);
    }

    auto x = static_cast<double> (sineTableSize) * (phase - whole);

    // Rounding can land a phase just below a whole cycle on 4096; NaN reads as 0.
    if (! (x >= 0.0 && x < static_cast<double> (sineTableSize)))
        x = 0.0;

    const auto i = static_cast<int> (x);
    const auto a = table[static_cast<std::size_t> (i)];
    return a + static_cast<float> (x - i) * (table[static_cast<std::size_t> (i + 1)] - a);
}

// lookupSine for a phase already reduced by phase - floor (phase): that
// reduction gives 0 <= phase <= 1 or NaN, which read exactly as lookupSine
// reads them, without a second floor.
inline float lookupSineOfFraction (const ShepardSineTable& table, double phase) noexcept
{
    auto x = static_cast<double> (sineTableSize) * phase;

    if (! (x >= 0.0 && x < static_cast<double> (sineTableSize)))
        x = 0.0;

    const auto i = static_cast<int> (x);
    const auto a = table[static_cast<std::size_t> (i)];
    return a + static_cast<float> (x - i) * (table[static_cast<std::size_t> (i + 1)] - a);
}

#if defined(__SSE2__)
// Four interpolated table sines at once from table positions x0 (lanes 0, 1)
// and x1 (lanes 2, 3), each already inside [0, 4096): the arithmetic of
// lookupSineOfFraction. An entry and its successor are adjacent floats, so
// one 64-bit load brings both.
inline __m128 interpolateSineTable4 (const ShepardSineTable& table, __m128d x0, __m128d x1) noexcept
{
    const auto pairAt = [&table] (__m128 into, std::int32_t entry, bool high) noexcept
    {
        const auto* pair = reinterpret_cast<const __m64*> (table.data() + entry);
        return high ? _mm_loadh_pi (into, pair) : _mm_loadl_pi (into, pair);
    };

    const auto e0 = _mm_cvttpd_epi32 (x0);
    const auto e1 = _mm_cvttpd_epi32 (x1);
    const auto offset = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (x0, _mm_cvtepi32_pd (e0))),
                                       _mm_cvtpd_ps (_mm_sub_pd (x1, _mm_cvtepi32_pd (e1))));

    // Pairs (entry, next) of lanes 0 and 1, then of lanes 2 and 3.
    auto low = _mm_setzero_ps();
    auto high = _mm_setzero_ps();
    low = pairAt (low, _mm_cvtsi128_si32 (e0), false);
    low = pairAt (low, _mm_cvtsi128_si32 (_mm_shuffle_epi32 (e0, 1)), true);
    high = pairAt (high, _mm_cvtsi128_si32 (e1), false);
    high = pairAt (high, _mm_cvtsi128_si32 (_mm_shuffle_epi32 (e1, 1)), true);
    const auto base = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    const auto next = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (base, _mm_mul_ps (offset, _mm_sub_ps (next, base)));
}
#endif

// Constant per-partial values, built once by the owning voice.
struct PartialTables
{
    std::array<float, partialCount> formantDivisor {}; // n^0.8
    std::array<float, partialCount> stringsDivisor {}; // n^1.15
    std::array<float, partialCount> partialLog2 {};
    std::array<float, partialCount> bellLog2 {};       // of the bell ratio of (i mod 8)
    std::array<std::array<float, partialCount>, shepardComponentCount> partialPan {};
    std::array<std::array<float, partialCount>, shepardComponentCount> panLeft {};  // 1 - partialPan
    std::array<std::array<float, partialCount>, shepardComponentCount> panRight {}; // 1 + partialPan
};

void buildPartialTables (PartialTables& tables, const ShepardSineTable& sine) noexcept;

// One octave component's bank.
struct PartialBankState
{
    std::array<double, partialCount> phase {};
    std::array<float, partialCount> amplitude {};
    std::array<float, 4> bandState {}; // left 1, right 1, left 2, right 2
    std::array<float, 3> bandCoefficients {};
    float bandGain = 1.0f;
    std::uint32_t noiseState = 1u;
    std::uint64_t sampleCounter = 0;
    std::int32_t cachedTimbre = -1;

    // Partials from this index on have amplitude 0 and need no sine; set with
    // the amplitudes, so it travels with them.
    std::int32_t soundingPartials = 0;

    // The strings drift read incrementally: its table position moves by a
    // fixed step per sample, so only the segment changes need the table.
    std::array<double, partialCount> driftPosition {}; // in table entries
    std::array<double, partialCount> driftStep {};
    std::array<float, partialCount> driftBase {};
    std::array<float, partialCount> driftSlope {};
    std::array<double, partialCount> driftEntry {}; // table entry of driftBase, a whole number
    std::array<double, partialCount> driftEnd {};   // driftEntry + 1
    double driftRate = 0.0;          // sample rate driftStep was made for
    std::uint64_t driftNextCounter = ~std::uint64_t {}; // counter the drift state is valid for

    // The part of each amplitude that depends on the settings alone, kept
    // from one shape update to the next while timbre, harmonics, tilt and
    // balance stay those stored with it (shapeTimbre -1: none made yet).
    std::array<double, partialCount> shapeFactor {};
    std::int32_t shapeTimbre = -1;
    float shapeHarmonics = 0.0f;
    float shapeTilt = 0.0f;
    float shapeOddEven = 0.0f;
};

// Clears the bank of component j and seeds its noise, spreading the partial
// phases over a cycle.
void resetPartialBank (PartialBankState& bank, int componentIndex, std::uint32_t seed) noexcept;

// The partial sums run with AVX2 where the processor has it, otherwise with
// the x86-64 baseline; both give the same bits. Asks for the wide form (or
// the baseline with false) and returns whether the wide form is now in use.
// Call only while no bank renders (at start-up, in tests).
bool selectWidePartialKernels (bool wanted) noexcept;

// One stereo sample of component k for timbre 6..9 (any other gives
// silence). The amplitude shape is recomputed every 32 samples and on a
// timbre change. Allocation-free.
std::pair<float, float> renderPartialSample (PartialBankState& bank,
                                             int componentIndex,
                                             int timbre,
                                             double frequency,
                                             double sampleRate,
                                             float harmonics,
                                             float harmonicTilt,
                                             float oddEven,
                                             float motion,
                                             const ShepardSineTable& sine,
                                             const PartialTables& tables) noexcept;
} // namespace zunor
