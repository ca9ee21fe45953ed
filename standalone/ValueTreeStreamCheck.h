#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace zunor
{
// A bounded walk over the framework's binary value-tree stream that builds
// nothing and allocates nothing. The framework's reader trusts every count in
// its input, so session, preset and host-state bytes from outside the process
// pass through this first.
//
// Calling pattern: set data and size (the other fields start at zero), call
// checkNode (0), and hand the bytes to juce::ValueTree::readFromData only when
// it returns true and position == size. A missing pointer or an empty stream is
// an invalid tree without a check. After any false result the position has no
// meaning and the check is over.
struct ValueTreeStreamCheck
{
    const std::uint8_t* data = nullptr; // not owned
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::uint64_t nodeCount = 0;
    std::uint64_t valueCount = 0; // property values and array elements, nested ones included

    // A length byte (low 7 bits: 0 to 4 value bytes, top bit: negative) and its
    // bytes, all before `bound`. The value is the 32-bit number the framework's
    // reader makes of the same bytes.
    bool readCompressedInt (std::uint64_t bound, int& value) noexcept;

    // 1 to 511 bytes of well-formed UTF-8 and a zero, the zero within 512
    // bytes of the start.
    bool skipName() noexcept;

    // One node and everything under it; the root is at depth 0.
    bool checkNode (int depth) noexcept;

    // A node's property count and its properties, no two of one name.
    bool checkProperties() noexcept;

    // One value ending at or before `bound`; a property value is at depth 0.
    bool checkValue (std::uint64_t bound, int depth) noexcept;
};

// The gate in front of every session snapshot: 1 byte to 160 MiB, a complete
// stream, and a "ZUNORIUM_PRESET" tree without a "HOST_PREPARED_MIX" child.
juce::Result validateSessionSnapshot (const juce::MemoryBlock& snapshot);
} // namespace zunor
