/*
 * Hashes bytes into a 64-bit value and gives such values a text form; the memory block overload
 * forwards to the pointer one, so both agree.
 */
#include "state/StateFingerprint.h"

namespace zunor
{
namespace
{
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;
}

std::uint64_t fingerprintBytes (const void* data, std::size_t size) noexcept
{
    auto hash = stateFingerprintBasis;
    const auto* bytes = static_cast<const std::uint8_t*> (data);

    for (std::size_t i = 0; i < size; ++i)
    {
        // XOR comes before the multiply, as FNV-1a demands; swapping them would give other
        // fingerprints.
        hash ^= bytes[i];
        hash *= fnvPrime;
    }

    return hash;
}

std::uint64_t fingerprintBytes (const juce::MemoryBlock& bytes) noexcept
{
    return fingerprintBytes (bytes.getData(), bytes.getSize());
}

juce::String fingerprintText (std::uint64_t value)
{
    return juce::String::toHexString (static_cast<juce::uint64> (value));
}
} // namespace zunor
