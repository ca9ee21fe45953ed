#pragma once

// The 64-tap dot products of the level reader. Each tap's coefficient is
// interpolated between two phases of one cutoff variant (`lower`, the row
// plus its step to the next phase times the phase fraction) and, when the
// read falls between two variants, of the next one too (`upper`), in single
// precision. Each channel's products are summed in single precision
// in sixteen partial sums (tap t goes to sum t mod 16, in tap order), sum j
// and sum j + 8 are added, and those eight are added pairwise. Against sums
// in double precision a read moves by at most 2^-20 of the sum of its
// products' magnitudes (about 2e-6 of full scale), and typically by a few
// times 1e-8. The AVX2 and AVX-512 forms, chosen at run time where the
// processor has them, keep every operation and its order, so all forms give
// the same bits.
#include <cstddef>
#include <cstdint>

namespace zunor
{
struct SincRows
{
    const float* a;     // variant, phase
    const float* aStep; // variant, phase + 1 minus phase
    const float* b;     // variant + 1, phase (b and bStep unread when variantFraction is 0)
    const float* bStep; // variant + 1, phase + 1 minus phase
    float phaseFraction;
    float variantFraction;
};

// One read of a run: its rows and the 64 samples of each channel under its window.
struct SincRead
{
    SincRows rows;
    const float* left;
    const float* right;
};

// Reads of one level given by offsets, as a plan of many reads lays them
// out: read k's rows start at table + rows[k] (each row's step to the next
// phase right after its taps, the next variant's row variantStride further
// on) and its windows at left + firsts[k] and right + firsts[k].
struct SincOffsetReads
{
    const float* table;
    std::size_t variantStride;
    const float* left;
    const float* right;
    const std::int32_t* rows;
    const std::int32_t* firsts;
    const float* phaseFractions;
    const float* variantFractions;
};

enum class SincForm
{
    narrow, // SSE2 or plain code
    wide,   // AVX2
    widest  // AVX-512
};

// widest where the processor has AVX-512, else wide where it has AVX2, else narrow.
SincForm fastestSincForm() noexcept;

// left and right hold the 64 samples under the window. The fastest form.
void sincDot (const SincRows& rows, const float* left, const float* right, float& sumLeft, float& sumRight) noexcept;

// The given form; a form the processor lacks falls back to the next narrower one.
void sincDot (const SincRows& rows, const float* left, const float* right, float& sumLeft, float& sumRight,
              SincForm form) noexcept;

// sincDot of each read, in the given form (the fastest when left out).
void sincDotRun (const SincRead* reads, std::size_t count, float* left, float* right, SincForm form) noexcept;
void sincDotRun (const SincRead* reads, std::size_t count, float* left, float* right) noexcept;
void sincDotRun (const SincOffsetReads& reads, std::size_t count, float* left, float* right, SincForm form) noexcept;
void sincDotRun (const SincOffsetReads& reads, std::size_t count, float* left, float* right) noexcept;
} // namespace zunor
