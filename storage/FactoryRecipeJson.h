#pragma once

#include "settings/Curves.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <stdexcept>

// The reading rules every factory JSON document shares (catalogue, recipes,
// provenance of bundled sources): each key has a type, an inclusive range and
// a fixed sentence, and the first problem throws InvalidRecipe, which never
// leaves the public pack and preparation operations.
namespace zunor
{
class InvalidRecipe : public std::runtime_error
{
public:
    explicit InvalidRecipe (const juce::String& sentence);

    // The failure sentence as it is shown.
    juce::String sentence() const;
};

// The largest factory JSON document, in bytes.
inline constexpr juce::int64 factoryDocumentMaxBytes = 524288;

// The parsed root object of a factory JSON document: a regular file, never a
// link (the open itself refuses one), of 1 to factoryDocumentMaxBytes bytes,
// whose whole text is one JSON object.
juce::var readFactoryJsonFile (const juce::File& file);

// Whether value is an object that has key (a null member counts).
bool hasFactoryProperty (const juce::var& value, const juce::String& key);

// A copy of a member that must be present, else the missing-key sentence.
juce::var requireFactoryProperty (const juce::var& value, const juce::String& key);

// A required string of 1 to maximumLength code points.
juce::String readFactoryText (const juce::var& value, const juce::String& key, int maximumLength);

// A required JSON number, finite, within minimum..maximum and, with integer
// set, whole.
double readFactoryNumber (const juce::var& value, const juce::String& key, double minimum, double maximum, bool integer);

// A required JSON boolean; numbers are not accepted.
bool readFactoryBool (const juce::var& value, const juce::String& key);

// readFactoryNumber stored the ways the records keep numbers: the nearest
// float, or the whole number for integer keys.
float readFactoryFloat (const juce::var& value, const juce::String& key, double minimum, double maximum);
std::int64_t readFactoryInteger (const juce::var& value, const juce::String& key, std::int64_t minimum, std::int64_t maximum);

// For ranges kept as floats: the limits are compared as those floats widened
// to double, so a decimal written at a limit that a float cannot hold exactly
// may lie outside (0.2 is below the float 0.2).
float readFactorySingleFloat (const juce::var& value, const juce::String& key, float minimum, float maximum);

// 2 to 1024 ordered points from x 0 to x 1, or none at all when emptyAllowed.
CurvePoints readFactoryCurve (const juce::var& value, bool emptyAllowed);

struct FactoryLinkedCurve
{
    bool linked = true;
    CurvePoints curve;
};

// {"linked", "curve"}: the curve may be empty exactly when linked.
FactoryLinkedCurve readFactoryLinkedCurve (const juce::var& value);
} // namespace zunor
