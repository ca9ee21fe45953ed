/*
 * Turns one curve into pattern text and back. Writing runs the points through sanitiseCurve first,
 * so the text holds the cleaned curve and not always the points passed in. Reading repairs
 * nothing: it checks size, JSON, kind and version, point count, each point and then the two ends,
 * and stops at the first rule broken with that rule's message. The points are collected in a local
 * list that replaces the caller's only after the last check.
 */
#include "state/CurvePattern.h"

#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zunor
{
namespace
{
constexpr int fewestPoints = 2;
constexpr int mostPoints = 1024;

constexpr const char* tooLarge = "Curve pattern exceeds 256 KB.";
constexpr const char* notAPattern = "This is not a supported Zunor curve pattern.";
constexpr const char* incomplete = "Curve pattern point is incomplete.";
constexpr const char* unsafe = "Curve pattern has unsafe or unordered points.";
constexpr const char* openEnded = "Curve patterns must start at zero and end at one.";

// The literal is split after \x93 because a hex escape takes in every hex digit that follows, and
// the 1 of "1,024" would become part of it. CharPointer_UTF8 is needed because the text is not
// plain ASCII.
juce::String wrongCount()
{
    // The dash is an en dash.
    return juce::String (juce::CharPointer_UTF8 ("A curve pattern needs 2\xe2\x80\x93"
                                                 "1,024 points."));
}

bool isNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// A double fails here even when its value is whole, unlike in isNumber.
bool isInteger (const juce::var& value, juce::int64 expected)
{
    return (value.isInt() || value.isInt64()) && static_cast<juce::int64> (value) == expected;
}

// A number within `low`..`high`; `fallback` when the key is absent.
bool readBounded (const juce::DynamicObject& object, const char* key, double low, double high, double fallback,
                  double& out)
{
    if (! object.hasProperty (key))
    {
        // The fallback is handed out without a range check, so it has to lie within the bounds
        // itself.
        out = fallback;
        return true;
    }

    const auto& value = object.getProperty (key);

    if (! isNumber (value))
        return false;

    out = static_cast<double> (value);
    return std::isfinite (out) && out >= low && out <= high;
}

// Fills `point` from one entry; false when it breaks a point rule.
bool readPoint (const juce::DynamicObject& entry, CurvePoint& point)
{
    double x = 0.0, y = 0.0, shape = 0.0, tension = 0.0;

    // The 0 fallback takes effect only for shape and tension, since parseCurvePattern turns away
    // entries without x or y before calling this.
    if (! readBounded (entry, "x", 0.0, 1.0, 0.0, x) || ! readBounded (entry, "y", 0.0, 1.0, 0.0, y)
        || ! readBounded (entry, "shape", 0.0, 3.0, 0.0, shape) || ! readBounded (entry, "tension", -1.0, 1.0, 0.0, tension))
        return false;

    // Shape is read as a double, so 1.5 passes the range check and is refused here, where floor
    // gives 1. The cast below then loses nothing.
    if (shape != std::floor (shape))
        return false;

    point = { static_cast<float> (x), static_cast<float> (y), static_cast<std::int32_t> (shape),
              static_cast<float> (tension) };
    return true;
}
} // namespace

juce::String writeCurvePatternJson (const CurvePoints& points)
{
    juce::Array<juce::var> written;

    for (const auto& p : sanitiseCurve (points))
    {
        // The raw pointer is owned once it is wrapped in a juce::var, which counts references to
        // it.
        auto* point = new juce::DynamicObject();
        point->setProperty ("x", static_cast<double> (p.x));
        point->setProperty ("y", static_cast<double> (p.y));
        point->setProperty ("shape", static_cast<int> (p.shape));
        point->setProperty ("tension", static_cast<double> (p.tension));
        written.add (juce::var (point));
    }

    auto* pattern = new juce::DynamicObject();
    pattern->setProperty ("kind", "zunor-curve");
    pattern->setProperty ("version", 1);
    pattern->setProperty ("points", written);
    return writeJsonLine (juce::var (pattern));
}

juce::Result parseCurvePattern (const juce::String& text, CurvePoints& points)
{
    // Counted in UTF-8 bytes, not characters, and before parsing, so that oversized text never
    // reaches the JSON reader.
    if (text.getNumBytesAsUTF8() > static_cast<std::size_t> (largestCurvePatternBytes))
        return juce::Result::fail (tooLarge);

    juce::var document;
    // The pointer refers into `document`, as `entries` does below, so `document` must stay alive
    // and unchanged until the loop is done.
    const auto* pattern = readJsonText (text, document).wasOk() ? document.getDynamicObject() : nullptr;

    if (pattern == nullptr)
        return juce::Result::fail (notAPattern);

    const auto& kind = pattern->getProperty ("kind");

    // The isString test comes first because toString would turn other types into text too. A
    // missing version is a void value, which isInteger refuses.
    if (! kind.isString() || kind.toString() != "zunor-curve" || ! isInteger (pattern->getProperty ("version"), 1))
        return juce::Result::fail (notAPattern);

    const auto* entries = pattern->getProperty ("points").getArray();

    // A missing list or one of another type gives null and the same message as a wrong count. The
    // lower bound also makes front() and back() valid after the loop.
    if (entries == nullptr || entries->size() < fewestPoints || entries->size() > mostPoints)
        return juce::Result::fail (wrongCount());

    CurvePoints parsed;
    parsed.reserve (static_cast<std::size_t> (entries->size()));

    for (const auto& entry : *entries)
    {
        const auto* object = entry.getDynamicObject();

        // An absent x or y is reported as incomplete, while one that is present but not a number
        // or out of range fails in readPoint as unsafe.
        if (object == nullptr || ! object->hasProperty ("x") || ! object->hasProperty ("y"))
            return juce::Result::fail (incomplete);

        CurvePoint point;

        // Ordered as the floats that are kept, so that two x values that
        // differ only beyond a float's precision count as repeated.
        if (! readPoint (*object, point) || (! parsed.empty() && ! (point.x > parsed.back().x)))
            return juce::Result::fail (unsafe);

        parsed.push_back (point);
    }

    // With x rising strictly, checking the two ends fixes the whole span: 0, 0.4, 1 passes and 0,
    // 0.4, 0.9 fails. The comparison is exact but made on the floats, so a last x that rounds to
    // 1.0f counts as 1.
    if (parsed.front().x != 0.0f || parsed.back().x != 1.0f)
        return juce::Result::fail (openEnded);

    points = std::move (parsed);
    return juce::Result::ok();
}
} // namespace zunor
