#include "settings/JsonWriter.h"

#include <string>

namespace zunor
{
juce::String writeJsonLine (const juce::var& value)
{
    auto written = juce::JSON::toString (value, true, 15);

    if (! written.contains ("\\a"))
        return written;

    // Every backslash the framework writes starts a two-character escape, and
    // UTF-8 never uses ASCII bytes inside a multi-byte character.
    const std::string bytes = written.toStdString();
    std::string fixed;
    fixed.reserve (bytes.size() + 64);

    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] != '\\' || i + 1 == bytes.size())
        {
            fixed += bytes[i];
            continue;
        }

        const auto escaped = bytes[++i];

        if (escaped == 'a')
            fixed += "\\u0007";
        else
            fixed.append ({ '\\', escaped });
    }

    return juce::String::fromUTF8 (fixed.data(), static_cast<int> (fixed.size()));
}
} // namespace zunor
