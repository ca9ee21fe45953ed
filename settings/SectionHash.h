#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zunor
{
// 64-bit FNV-1a over little-endian bytes: the hash of every settings section.
// Floats are hashed by their bit pattern, bools as one byte, point counts as
// eight bytes.
class SectionHash
{
public:
    static constexpr std::uint64_t offsetBasis = 14695981039346656037ull;
    static constexpr std::uint64_t prime = 1099511628211ull;

    void addBytes (const void* data, std::size_t size) noexcept
    {
        auto* bytes = static_cast<const unsigned char*> (data);

        for (std::size_t i = 0; i < size; ++i)
            state = (state ^ bytes[i]) * prime;
    }

    void addByte (unsigned char byte) noexcept { state = (state ^ byte) * prime; }
    void addBool (bool value) noexcept { addByte (value ? 1 : 0); }
    void addInt (std::int32_t value) noexcept { addLittleEndian (static_cast<std::uint32_t> (value), 4); }
    void addUInt (std::uint32_t value) noexcept { addLittleEndian (value, 4); }
    void addCount (std::uint64_t count) noexcept { addLittleEndian (count, 8); }

    void addFloat (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        addLittleEndian (bits, 4);
    }

    std::uint64_t result() const noexcept { return state; }

private:
    void addLittleEndian (std::uint64_t value, int numBytes) noexcept
    {
        for (int i = 0; i < numBytes; ++i)
            addByte (static_cast<unsigned char> ((value >> (8 * i)) & 0xffu));
    }

    std::uint64_t state = offsetBasis;
};
} // namespace zunor
