#include "settings/JsonText.h"

#include <gtest/gtest.h>

TEST (JsonText, ChecksStringsAndBracketDepth)
{
    struct Case { const char* text; bool wellFormed; };
    const Case cases[] {
        { "", true },
        { "{\"a\": [1, 2, {\"b\": \"]\"}]}", true },
        { "{\"a\": \"unterminated}", false },
        { "{\"a\": \"escaped \\\" quote\"}", true },
        { "]", false },
        { "{[}]", true }, // pairing is the parser's job
        { "{{", false },
        { "\"\\\\\"", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::isWellFormedJsonText (juce::String::fromUTF8 (c.text)), c.wellFormed) << c.text;
}

TEST (JsonText, DepthLimitIs32)
{
    EXPECT_TRUE (zunor::isWellFormedJsonText (juce::String::repeatedString ("[", 32) + juce::String::repeatedString ("]", 32)));
    EXPECT_FALSE (zunor::isWellFormedJsonText (juce::String::repeatedString ("[", 33) + juce::String::repeatedString ("]", 33)));
}
