/*
 * Turns a JSON file on disk into a parsed root object and then hands out its members one at a
 * time, checked for presence, type and range. The readers are stacked: curves are built from the
 * number and boolean readers, which fetch their member through requireFactoryProperty, so an
 * absent key fails the same way in each of them. A refusal is thrown as InvalidRecipe, so a caller
 * can read a whole record straight through without testing results. Nothing is kept between calls.
 */
#include "storage/FactoryRecipeJson.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "storage/FactoryRecipeFiles.h"

#include <cmath>

namespace zunor
{
namespace
{
constexpr int maximumCurvePoints = 1024;
// A point must lie more than this far beyond its predecessor: after x 0.5, 0.500005 is refused and
// 0.50002 is accepted.
constexpr float minimumPointGap = 0.00001f;

const char* const missingOrLinked = "A factory recipe file is missing or linked.";
const char* const badSize = "A factory recipe is empty or exceeds its size limit.";
const char* const invalidJson = "The factory recipe contains invalid JSON.";
const char* const badCurveSize = "A factory curve must contain 2 to 1,024 points, or be empty while linked.";
const char* const unorderedCurve = "Factory curve points must be ordered and distinct.";
const char* const unanchoredCurve = "Factory curves must start at zero and end at one.";

// Booleans and numeric text are refused here because juce::var would otherwise convert them,
// reading true as 1 and "0.5" as 0.5.
bool isJsonNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

[[noreturn]] void outOfRange (const juce::String& key)
{
    throw InvalidRecipe ("Factory value " + key + " is outside its supported range.");
}
} // namespace

// The sentence is held as UTF-8 bytes in runtime_error, and sentence() must decode it as UTF-8
// again to keep characters outside ASCII, which a key name may bring in.
InvalidRecipe::InvalidRecipe (const juce::String& sentence) : std::runtime_error (sentence.toStdString()) {}

juce::String InvalidRecipe::sentence() const
{
    return juce::String::fromUTF8 (what());
}

juce::var readFactoryJsonFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // Each case but ok throws, so the bytes are used below only after a complete read.
    switch (readUnlinkedFile (file, 1, factoryDocumentMaxBytes, bytes))
    {
        case FactoryFileRead::ok: break;
        case FactoryFileRead::wrongSize: throw InvalidRecipe (badSize);
        case FactoryFileRead::missingOrLinked:
        case FactoryFileRead::unreadable: throw InvalidRecipe (missingOrLinked);
    }

    juce::String text;

    if (! textOfUtf8Bytes (static_cast<const char*> (bytes.getData()), bytes.getSize(), text))
        throw InvalidRecipe (invalidJson);

    juce::var root;

    // The separate isArray test keeps a root such as [] from passing as an object.
    if (readJsonText (text, root).failed() || ! root.isObject()
        || root.isArray())
        throw InvalidRecipe (invalidJson);

    return root;
}

bool hasFactoryProperty (const juce::var& value, const juce::String& key)
{
    // Text, numbers and arrays give false instead of an error, so an optional read on a value that
    // is not an object finds nothing and leaves its target alone.
    const auto* object = value.getDynamicObject();
    return value.isObject() && object != nullptr && object->hasProperty (key);
}

juce::var requireFactoryProperty (const juce::var& value, const juce::String& key)
{
    if (! hasFactoryProperty (value, key))
        throw InvalidRecipe ("The factory recipe is missing " + key + ".");

    // The check above has shown that the dynamic object exists, so it can be dereferenced here.
    return value.getDynamicObject()->getProperty (key);
}

juce::String readFactoryText (const juce::var& value, const juce::String& key, int maximumLength)
{
    const auto member = requireFactoryProperty (value, key);

    if (! member.isString())
        throw InvalidRecipe ("Factory value " + key + " must be text.");

    const auto text = member.toString();

    if (text.isEmpty() || text.length() > maximumLength)
        throw InvalidRecipe ("Factory text " + key + " is empty or too long.");

    return text;
}

double readFactoryNumber (const juce::var& value, const juce::String& key, double minimum, double maximum, bool integer)
{
    const auto member = requireFactoryProperty (value, key);

    if (! isJsonNumber (member))
        throw InvalidRecipe ("Factory value " + key + " must be numeric.");

    // int64 members are converted without going through the var's int path,
    // which would wrap them to 32 bits.
    const auto number = member.isInt64() ? static_cast<double> (static_cast<juce::int64> (member))
                                         : static_cast<double> (member);

    // The finite test is needed because NaN compares false with both limits and would pass them.
    // Both limits are themselves accepted. With integer set, 3.0 passes and 3.5 does not, as its
    // floor is 3.
    if (! std::isfinite (number) || number < minimum || number > maximum || (integer && std::floor (number) != number))
        outOfRange (key);

    return number;
}

bool readFactoryBool (const juce::var& value, const juce::String& key)
{
    const auto member = requireFactoryProperty (value, key);

    if (! member.isBool())
        throw InvalidRecipe ("Factory value " + key + " must be true or false.");

    return static_cast<bool> (member);
}

// The range is tested on the double before narrowing, so 0.99999999 passes a maximum of 1 and is
// then stored as exactly 1.0f.
float readFactoryFloat (const juce::var& value, const juce::String& key, double minimum, double maximum)
{
    return static_cast<float> (readFactoryNumber (value, key, minimum, maximum, false));
}

std::int64_t readFactoryInteger (const juce::var& value, const juce::String& key, std::int64_t minimum, std::int64_t maximum)
{
    // Doubles hold whole numbers exactly up to 2^53, so the limits and results survive the detour
    // as long as the range stays below that.
    return static_cast<std::int64_t> (readFactoryNumber (value, key, static_cast<double> (minimum), static_cast<double> (maximum), true));
}

float readFactorySingleFloat (const juce::var& value, const juce::String& key, float minimum, float maximum)
{
    return readFactoryFloat (value, key, static_cast<double> (minimum), static_cast<double> (maximum));
}

CurvePoints readFactoryCurve (const juce::var& value, bool emptyAllowed)
{
    const auto* points = value.getArray();

    // A value that is not an array gives a null pointer, which has to be tested before the sizes.
    // A single point is refused because it cannot both start at zero and end at one.
    if (points == nullptr || points->size() > maximumCurvePoints || points->size() == 1
        || (points->isEmpty() && ! emptyAllowed))
        throw InvalidRecipe (badCurveSize);

    CurvePoints curve;
    curve.reserve (static_cast<std::size_t> (points->size()));

    for (const auto& element : *points)
    {
        CurvePoint point;
        point.x = readFactoryFloat (element, "x", 0.0, 1.0);
        point.y = readFactoryFloat (element, "y", 0.0, 1.0);

        // The first point has no predecessor to compare with. Later ones are compared as stored
        // floats, so two decimals that round to the same float count as duplicates.
        if (! curve.empty() && ! (point.x > curve.back().x + minimumPointGap))
            throw InvalidRecipe (unorderedCurve);

        // Shape and tension are optional, and a point without them keeps the CurvePoint defaults.
        if (hasFactoryProperty (element, "shape"))
            point.shape = static_cast<std::int32_t> (readFactoryInteger (element, "shape", 0, 3));

        if (hasFactoryProperty (element, "tension"))
            point.tension = readFactoryFloat (element, "tension", -1.0, 1.0);

        curve.push_back (point);
    }

    // Exact comparison works because floats hold 0 and 1 exactly. The points are already known to
    // be ordered, so checking the two ends is enough. An empty curve got past the size check only
    // when allowed, and has no ends to look at.
    if (! curve.empty() && (curve.front().x != 0.0f || curve.back().x != 1.0f))
        throw InvalidRecipe (unanchoredCurve);

    return curve;
}

FactoryLinkedCurve readFactoryLinkedCurve (const juce::var& value)
{
    FactoryLinkedCurve linked;
    linked.linked = readFactoryBool (value, "linked");
    // The flag must be read first because it decides whether an empty curve is allowed: an empty
    // array passes with linked true and throws with linked false.
    linked.curve = readFactoryCurve (requireFactoryProperty (value, "curve"), linked.linked);
    return linked;
}
} // namespace zunor
