#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cfloat>
#include <cmath>

// The number vocabulary of every tree reader. Ranges here are exact; the
// section trees' tolerant ranges are in settings/SectionTree.h.
namespace zunor
{
// Numbers in our trees are 32- or 64-bit integers or doubles, and flags may be
// stored as bools; text and other kinds never count as numbers.
inline bool isTreeNumber (const juce::var& value, bool allowBool = true) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble() || (allowBool && value.isBool());
}

// False when the property is absent or not a number.
inline bool readTreeNumber (const juce::ValueTree& tree, const juce::Identifier& key, double& out, bool allowBool = true)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr || ! isTreeNumber (*value, allowBool))
        return false;

    out = static_cast<double> (*value);
    return true;
}

// An absent property reads as `fallback`; a present one must be a number.
inline bool readOptionalTreeNumber (const juce::ValueTree& tree, const juce::Identifier& key, double fallback, double& out)
{
    if (! tree.hasProperty (key))
    {
        out = fallback;
        return true;
    }

    return readTreeNumber (tree, key, out);
}

// Finite and inside [min, max], with no slack at the ends.
inline bool isInExactRange (double value, double min, double max) noexcept
{
    return std::isfinite (value) && value >= min && value <= max;
}

// A whole number inside [min, max]; whole-number ranges never have slack.
inline bool isWholeInRange (double value, double min, double max) noexcept
{
    return isInExactRange (value, min, max) && value == std::floor (value);
}

// Keeps a finite double finite as a float, so a later clamp limits it instead
// of treating the overflowed value as missing.
inline float toFloatSaturating (double value) noexcept
{
    if (std::isfinite (value))
        return static_cast<float> (std::fmax (-static_cast<double> (FLT_MAX), std::fmin (value, static_cast<double> (FLT_MAX))));

    return static_cast<float> (value);
}
} // namespace zunor
