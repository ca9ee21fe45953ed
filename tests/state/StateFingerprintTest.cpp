#include "state/StateFingerprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
TEST (StateFingerprint, StartsFromTheFixedBasisAndStaysTheSameAcrossRuns)
{
    const juce::MemoryBlock empty;
    EXPECT_EQ (zunor::fingerprintBytes (empty), zunor::stateFingerprintBasis);
    EXPECT_EQ (zunor::fingerprintBytes (nullptr, 0), zunor::stateFingerprintBasis);

    // Stored fingerprints are compared with fresh ones, so the values of
    // known bytes are pinned: a different basis, prime or step order fails.
    struct Case
    {
        const char* text;
        std::uint64_t fingerprint;
    };

    const Case cases[] {
        { "a", 0x7effb35f6931e364ull },
        { "ZUNORIUM_PRESET", 0x21c84ababa562c36ull },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const juce::MemoryBlock bytes (c.text, std::strlen (c.text));
        EXPECT_EQ (zunor::fingerprintBytes (bytes), c.fingerprint);
        EXPECT_EQ (zunor::fingerprintBytes (bytes.getData(), bytes.getSize()), c.fingerprint);
    }

    // Each byte counts, and so does its place.
    EXPECT_NE (zunor::fingerprintBytes ("ab", 2), zunor::fingerprintBytes ("ba", 2));
    EXPECT_NE (zunor::fingerprintBytes ("\0", 1), zunor::fingerprintBytes (nullptr, 0));
}

TEST (StateFingerprint, TextIsLowerCaseHexWithoutLeadingZeros)
{
    struct Case
    {
        std::uint64_t value;
        const char* text;
    };

    const Case cases[] {
        { 0, "0" },
        { 0xf, "f" },
        { 0x10, "10" },
        { 0x00ab00cd, "ab00cd" },
        { 0x8000000000000000ull, "8000000000000000" },
        { 0xffffffffffffffffull, "ffffffffffffffff" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::fingerprintText (c.value), c.text) << c.text;
}
} // namespace
