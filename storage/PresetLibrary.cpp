#include "storage/PresetLibrary.h"

namespace zunor
{
namespace
{
constexpr int longestPresetName = 100;

const char* const presetExtension = ".zunor";
const char* const untitledName = "Untitled zunor";
const char* const nameBreakers = "/\\:*?<>|\"";
} // namespace

juce::String sanitisePresetName (const juce::String& name)
{
    auto text = name.trim();

    if (text.endsWithIgnoreCase (presetExtension))
        text = text.dropLastCharacters (6);

    juce::String kept;

    for (const auto character : text)
    {
        if (character < 32 || character == 127)
            continue;

        kept << (juce::CharPointer_ASCII (nameBreakers).indexOf (character) >= 0 ? juce::juce_wchar ('_') : character);
    }

    kept = kept.trim().substring (0, longestPresetName).trimCharactersAtStart (". ").trimCharactersAtEnd (". ");
    return kept.isEmpty() ? juce::String (untitledName) : kept;
}
} // namespace zunor
