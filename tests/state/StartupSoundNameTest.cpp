/*
 * Checks the rule for startup sound file names against a table of accepted and refused examples.
 */
#include "state/StartupSoundName.h"

#include <gtest/gtest.h>

TEST (StartupSoundName, AcceptsOnlyTheNamesTheFeatureWrites)
{
    struct Case
    {
        juce::String name;
        bool valid;
    };

    // The length limit covers the whole name: 6 characters of "sound-", 68 letters and 6 of
    // ".zunor" make the 80 that pass, and the next row's 81 fail.
    const Case cases[] {
        { "sound-a1-b2.zunor", true },
        { "sound-.zunor", true },
        { "sound-" + juce::String::repeatedString ("a", 68) + ".zunor", true }, // 80 characters
        { "sound-" + juce::String::repeatedString ("a", 69) + ".zunor", false },
        { "sound-A1.zunor", false },
        { "sound-a.b.zunor", false },
        { "sound-a b.zunor", false },
        { "sound-a\\b.zunor", false },
        { "sound-a/b.zunor", false },
        { "../sound-a.zunor", false },
        { "sound-a.zunor.bak", false },
        { "Sound-a.zunor", false },
        { "sound-a", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::isValidStartupSoundFileName (c.name), c.valid) << c.name;
}
