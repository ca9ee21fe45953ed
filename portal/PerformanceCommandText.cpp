/*
 * Fills typographic placeholders in sentences and reads optional payload keys, keeping an absent
 * key apart from a given one.
 */
#include "portal/PerformanceCommandText.h"

namespace zunor::performance
{
juce::String sentence (const char* text)
{
    return juce::String (text)
        .replace ("{-}", juce::String::charToString (static_cast<juce::juce_wchar> (0x2013)))
        .replace ("{minus}", juce::String::charToString (static_cast<juce::juce_wchar> (0x2212)))
        .replace ("{...}", juce::String::charToString (static_cast<juce::juce_wchar> (0x2026)));
}

bool isAbsentOrBool (const juce::var& payload, const juce::Identifier& key)
{
    // A missing key reads as void, and so does a JSON null, which therefore passes as absent
    // although hasKey finds it.
    const auto& value = payload[key];
    return value.isVoid() || value.isBool();
}

std::optional<bool> optionalBool (const juce::var& payload, const juce::Identifier& key)
{
    const auto& value = payload[key];

    // A wrong type also answers nullopt, so callers check with isAbsentOrBool first.
    if (! value.isBool())
        return std::nullopt;

    return static_cast<bool> (value);
}

bool hasKey (const juce::var& payload, const juce::Identifier& key)
{
    const auto* object = payload.getDynamicObject();
    return object != nullptr && object->hasProperty (key);
}
} // namespace zunor::performance
