#pragma once

#include "settings/TreeNumbers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <cstdint>
#include <limits>

// How the project reader turns a stored value of any kind into a settings
// value: the framework's conversions, except that a number no float or int
// can hold saturates instead of being converted with undefined behaviour.
// An absent key reads as the fallback.
namespace zunor::projecttree
{
inline double readDouble (const juce::ValueTree& node, const juce::Identifier& key, double fallback)
{
    const auto* value = node.getPropertyPointer (key);
    return value != nullptr ? static_cast<double> (*value) : fallback;
}

inline float readFloat (const juce::ValueTree& node, const juce::Identifier& key, float fallback)
{
    const auto* value = node.getPropertyPointer (key);
    return value != nullptr ? toFloatSaturating (static_cast<double> (*value)) : fallback;
}

inline std::int32_t saturatingInt (double number) noexcept
{
    if (std::isnan (number))
        return 0;

    constexpr auto lowest = static_cast<double> (std::numeric_limits<std::int32_t>::min());
    constexpr auto highest = static_cast<double> (std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t> (std::fmax (lowest, std::fmin (number, highest)));
}

inline std::int32_t readInt (const juce::ValueTree& node, const juce::Identifier& key, std::int32_t fallback)
{
    const auto* value = node.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    if (value->isInt64())
        return saturatingInt (static_cast<double> (static_cast<juce::int64> (*value)));

    return value->isInt() ? static_cast<std::int32_t> (static_cast<int> (*value)) : saturatingInt (static_cast<double> (*value));
}

inline bool readBool (const juce::ValueTree& node, const juce::Identifier& key, bool fallback)
{
    const auto* value = node.getPropertyPointer (key);
    return value != nullptr ? static_cast<bool> (*value) : fallback;
}

// Seeds are unsigned 32-bit values stored zero-extended in an int64, so the
// low 32 bits are the seed. A double that no int64 holds keeps the fallback.
inline std::uint32_t readSeed (const juce::ValueTree& node, const juce::Identifier& key, std::uint32_t fallback)
{
    const auto* value = node.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    if (value->isDouble())
    {
        const auto number = static_cast<double> (*value);

        if (! std::isfinite (number) || std::abs (number) >= 9.2e18)
            return fallback;

        return static_cast<std::uint32_t> (static_cast<juce::int64> (number));
    }

    return static_cast<std::uint32_t> (static_cast<juce::int64> (*value));
}

inline juce::String readText (const juce::ValueTree& node, const juce::Identifier& key)
{
    return node.getProperty (key).toString();
}
} // namespace zunor::projecttree
