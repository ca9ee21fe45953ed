#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace zunor::test
{
// Success when both hold the same floats bit for bit (signed zeros and NaNs
// included); otherwise says where they first differ.
inline ::testing::AssertionResult sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();

    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t> (a[i]) != std::bit_cast<std::uint32_t> (b[i]))
            return ::testing::AssertionFailure() << "value " << i << ": " << a[i] << " and " << b[i];

    return ::testing::AssertionSuccess();
}
} // namespace zunor::test
