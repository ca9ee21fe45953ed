#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace zunor
{
// The basis of every state fingerprint. A prepared mix stored beside a
// project is tied to it by fingerprints taken from this value, so changing it
// makes every stored mix look foreign.
inline constexpr std::uint64_t stateFingerprintBasis = 0x7a756e6f7269756dull;

// 64-bit FNV-1a over the bytes, started from stateFingerprintBasis instead of
// the usual offset basis; no bytes give the basis itself.
std::uint64_t fingerprintBytes (const void* data, std::size_t size) noexcept;
std::uint64_t fingerprintBytes (const juce::MemoryBlock& bytes) noexcept;

// Lower-case hexadecimal without leading zeros, at least one digit: the text
// form of fingerprints and settings digests in stored state.
juce::String fingerprintText (std::uint64_t value);
} // namespace zunor
