#include "storage/PresetLibrary.h"

#include <gtest/gtest.h>

namespace
{
struct NameCase
{
    const char* wanted;
    const char* stored;
};

TEST (SanitisePresetName, GivesAFileNameStemEveryFileSystemTakes)
{
    const NameCase cases[] {
        { " My: Rise?.zunor ", "My_ Rise_" },
        { "Swell.ZUNOR", "Swell" },
        { "a/b\\c*d<e>f|g\"h", "a_b_c_d_e_f_g_h" },
        { "Tab\there\x7f" "bell\x01", "Tabherebell" },
        { " . .. . ", "Untitled zunor" },
        { "", "Untitled zunor" },
        { ".zunor", "Untitled zunor" },
        { "..hidden riser.", "hidden riser" },
        { "Rise.zunor.zunor", "Rise.zunor" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::sanitisePresetName (juce::String::fromUTF8 (c.wanted)), juce::String::fromUTF8 (c.stored))
            << c.wanted;
}

TEST (SanitisePresetName, KeepsTheFirstHundredCharactersBeforeStrippingTheEnds)
{
    const auto long150 = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 150);
    EXPECT_EQ (zunor::sanitisePresetName (long150), long150.substring (0, 100));

    // The cut comes first, so a dot that ends up last is stripped afterwards.
    const auto dotAt100 = juce::String::repeatedString ("a", 99) + ".b";
    EXPECT_EQ (zunor::sanitisePresetName (dotAt100), juce::String::repeatedString ("a", 99));
}
} // namespace
