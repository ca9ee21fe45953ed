/*
 * Checks outside text before a parser sees it: one function scans quotes and brackets in a single
 * pass, the other turns raw bytes into a string only if nothing would be lost or misread.
 */
#include "settings/JsonText.h"

#include <cstring>
#include <limits>

namespace zunor
{
bool isWellFormedJsonText (const juce::String& text)
{
    constexpr int maximumDepth = 32;

    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (inString)
        {
            // The character after a backslash is skipped unseen, so an escaped quote does not
            // close the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maximumDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // Refused at once, since text such as "][" would otherwise end with a balanced count.
            if (--depth < 0)
                return false;
        }
    }

    return ! inString && depth == 0;
}

bool textOfUtf8Bytes (const char* bytes, std::size_t size, juce::String& text)
{
    // The framework takes lengths as int, so a larger size must be refused before the cast.
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return false;

    const auto length = static_cast<int> (size);

    if ((size > 0 && std::memchr (bytes, 0, size) != nullptr) || ! juce::CharPointer_UTF8::isValidString (bytes, length))
        return false;

    text = juce::String::fromUTF8 (bytes, length);
    return true;
}
} // namespace zunor
