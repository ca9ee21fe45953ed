/*
 * Pins the start value, the multiplication step and the byte order of SectionHash, so that hashes
 * keep their values.
 */
#include "settings/SectionHash.h"

#include <gtest/gtest.h>

TEST (SectionHash, StartsAtTheOffsetBasis)
{
    EXPECT_EQ (zunor::SectionHash().result(), 14695981039346656037ull);
}

TEST (SectionHash, OneZeroByteMultipliesByThePrime)
{
    zunor::SectionHash hash;
    hash.addByte (0);
    EXPECT_EQ (hash.result(), 14695981039346656037ull * 1099511628211ull);
}

TEST (SectionHash, IntegersAndFloatsAreLittleEndian)
{
    zunor::SectionHash a, b;
    a.addInt (0x01020304);
    const unsigned char bytes[] = { 4, 3, 2, 1 };
    b.addBytes (bytes, sizeof (bytes));
    EXPECT_EQ (a.result(), b.result());

    zunor::SectionHash c, d;
    c.addFloat (1.0f);
    // The IEEE 754 bit pattern of 1.0f, so a float hashes as its raw bits.
    d.addUInt (0x3f800000u);
    EXPECT_EQ (c.result(), d.result());
}
