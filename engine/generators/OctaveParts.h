#pragma once

#include <cstddef>

namespace zunor
{
// log2 x as whole + fraction: x = 2^whole m with m in [sqrt(1/2), sqrt(2)) and
// fraction = log2 m, from the series of atanh ((m - 1) / (m + 1)); the sum
// stays within 4e-16 of log2 x per octave of it. Scaling x by a power of two
// changes whole only, so a read scaled to a level gives the same fraction.
// For x that is not positive and finite, whole is 0 and fraction is
// std::log2 x. The AVX2 and AVX-512 forms, chosen at run time, give the
// same bits.
void octaveParts (const double* x, std::size_t count, double* whole, double* fraction) noexcept;
} // namespace zunor
