#pragma once

// The 64-tap dot products of the level reader. Each tap's coefficient is
// interpolated between two phases of one cutoff variant (`lower`) and, when
// the read falls between two variants, of the next one too (`upper`), in
// single precision; each channel's products are summed in double precision
// in eight interleaved partial sums (tap t goes to sum t mod 8), added
// pairwise at the end. The AVX2 form, chosen at run time where the
// processor has it, keeps every operation and its order, so both forms give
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
    wide    // AVX2
};

// wide where the processor has AVX2, else narrow.
SincForm fastestSincForm() noexcept;

// left and right hold the 64 samples under the window. The fastest form.
void sincDot (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight) noexcept;

// The given form; wide falls back to narrow on a processor without AVX2.
void sincDot (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight,
              SincForm form) noexcept;
// sincDot of each read, rounded to single precision, in the fastest form.
void sincDotRun (const SincRead* reads, std::size_t count, float* left, float* right) noexcept;
} // namespace zunor
