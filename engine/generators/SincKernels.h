#pragma once

// The 64-tap dot products of the level reader. Each tap's coefficient is
// interpolated between two phases of one cutoff variant (`lower`) and, when
// the read falls between two variants, of the next one too (`upper`), in
// single precision. Each channel's products are summed in single precision
// in sixteen partial sums (tap t goes to sum t mod 16, in tap order), sum j
// and sum j + 8 are added, and those eight are added pairwise. Against sums
// in double precision a read moves by at most 2^-20 of the sum of its
// products' magnitudes (about 2e-6 of full scale), and typically by a few
// times 1e-8. The AVX2 and AVX-512 forms, chosen at run time where the
// processor has them, keep every operation and its order, so all forms give
// the same bits.
#include <cstddef>

namespace zunor
{
struct SincRows
{
    const float* a0; // variant, phase
    const float* a1; // variant, phase + 1
    const float* b0; // variant + 1, phase (unread when variantFraction is 0)
    const float* b1; // variant + 1, phase + 1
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
} // namespace zunor
