/*
 * Checks the two cheap tests made on text before parsing: whether strings and brackets close
 * within the depth limit, and whether raw bytes can become text at all.
 */
#include "settings/JsonText.h"

#include <gtest/gtest.h>

TEST (JsonText, ChecksStringsAndBracketDepth)
{
    struct Case { const char* text; bool wellFormed; };
    // Empty text passes here although the reader refuses it. In the last case the second backslash
    // is itself escaped, so the quote after it does close the string.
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

TEST (JsonText, FileBytesAreTextOnlyWhenValidUtf8WithoutZeroBytes)
{
    struct Case
    {
        std::string bytes;
        bool text;
    };

    // The explicit length 5 keeps the zero byte and what follows it; a plain literal would end
    // there.
    const Case cases[] {
        { "", true },
        { "{\"name\":\"Zun\xc3\xb6r\"}", true },
        { std::string ("{}\0{}", 5), false },
        { "caf\xc3", false },
        { "\xe2\x82", false },
        { "\xff\x80", false },
        { "\x80", false },
    };

    for (const auto& c : cases)
    {
        // Preset so that a refusal can be seen to leave the output unchanged.
        juce::String text ("kept");
        EXPECT_EQ (zunor::textOfUtf8Bytes (c.bytes.data(), c.bytes.size(), text), c.text) << c.bytes;
        EXPECT_EQ (text, c.text ? juce::String::fromUTF8 (c.bytes.data(), static_cast<int> (c.bytes.size())) : juce::String ("kept"));
    }
}
