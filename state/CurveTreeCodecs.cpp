/*
 * Moves curves, volume envelopes and modulation between settings structs and tree nodes. Point
 * lists go through one writer and one reader, which the VOLUME and MODULATION code shares. Numbers
 * are converted so that no stored value causes an undefined conversion, but they are not otherwise
 * checked on the way in; only the volume envelope is sanitised here.
 */
#include "state/CurveTreeCodecs.h"

#include "settings/SectionTree.h"
#include "settings/TreeNumbers.h"

#include <cmath>
#include <limits>

namespace zunor
{
namespace
{
const juce::Identifier pointType ("POINT");
const juce::Identifier volumeType ("VOLUME");
const juce::Identifier modulationType ("MODULATION");

constexpr std::size_t maximumPoints = 1024;

// The framework's reading of a number as a float, without the undefined
// conversion of a double beyond the float range.
float floatOf (const juce::var& value)
{
    return toFloatSaturating (static_cast<double> (value));
}

// The framework's truncating reading of an int, except that a value no int
// can hold reads as 0 rather than being converted undefinedly.
std::int32_t intOf (const juce::var& value)
{
    const auto number = static_cast<double> (value);

    // Both int limits are exact as doubles, so the comparison is precise. 2.9 reads as 2 and -2.9
    // as -2, while 3000000000, infinity and NaN read as 0 instead of being clamped.
    if (! std::isfinite (number) || number < static_cast<double> (std::numeric_limits<std::int32_t>::min())
        || number > static_cast<double> (std::numeric_limits<std::int32_t>::max()))
        return 0;

    return static_cast<std::int32_t> (number);
}

FadeShape fadeShapeOf (const juce::ValueTree& node, const juce::Identifier& key)
{
    // An absent key reads as 0. The number is not compared with the known shapes here;
    // readVolumeEnvelope passes the finished envelope to the sanitiser.
    return static_cast<FadeShape> (intOf (node.getProperty (key, 0)));
}

// Takes the two fields by reference so that both public overloads, whose targets are unrelated
// types, can share it. Nothing is written until a child matches.
void readModulation (const juce::ValueTree& parent, const juce::String& id, bool& linked, CurvePoints& curve)
{
    for (const auto& child : parent)
    {
        if (! child.hasType (modulationType) || child.getProperty ("id").toString() != id)
            continue;

        linked = static_cast<bool> (child.getProperty ("linked", true));
        // A matching node without POINT children leaves the curve empty, not as it was.
        curve = readCurvePoints (child);
        return;
    }
}
} // namespace

void writeCurvePoints (juce::ValueTree& parent, const CurvePoints& points)
{
    writeCurvePointList (parent, points);
}

CurvePoints readCurvePoints (const juce::ValueTree& parent)
{
    CurvePoints points;

    for (const auto& child : parent)
    {
        // Counts the points kept, not the children seen, so nodes of other types do not use up the
        // limit. The 1,025th POINT and all after it are dropped.
        if (points.size() == maximumPoints)
            break;

        if (! child.hasType (pointType))
            continue;

        CurvePoint point;
        point.x = floatOf (child.getProperty ("x", 0.0));
        point.y = floatOf (child.getProperty ("y", 0.0));
        point.shape = intOf (child.getProperty ("shape", 0));
        point.tension = floatOf (child.getProperty ("tension", 0.0));
        points.push_back (point);
    }

    return points;
}

void writeVolumeEnvelope (juce::ValueTree& parent, const VolumeEnvelope& envelope)
{
    // The node is filled before it is appended, so listeners on the parent see one complete child
    // arrive. The null undo manager keeps these changes out of any undo history.
    juce::ValueTree volume (volumeType);
    volume.setProperty ("fadeIn", static_cast<double> (envelope.fadeIn), nullptr);
    volume.setProperty ("fadeOut", static_cast<double> (envelope.fadeOut), nullptr);
    volume.setProperty ("inShape", static_cast<int> (envelope.inShape), nullptr);
    volume.setProperty ("outShape", static_cast<int> (envelope.outShape), nullptr);
    volume.setProperty ("pointShape", static_cast<int> (envelope.pointShape), nullptr);
    writeCurvePoints (volume, envelope.points);
    parent.appendChild (volume, nullptr);
}

VolumeEnvelope readVolumeEnvelope (const juce::ValueTree& parent)
{
    VolumeEnvelope envelope;
    const auto volume = parent.getChildWithName (volumeType);

    if (volume.isValid())
    {
        envelope.fadeIn = floatOf (volume.getProperty ("fadeIn", 0.0));
        envelope.fadeOut = floatOf (volume.getProperty ("fadeOut", 0.0));
        envelope.inShape = fadeShapeOf (volume, "inShape");
        envelope.outShape = fadeShapeOf (volume, "outShape");
        envelope.pointShape = fadeShapeOf (volume, "pointShape");
        envelope.points = readCurvePoints (volume);
    }

    // Runs for the default envelope too, so both paths return a sanitised result.
    return sanitiseVolumeEnvelope (std::move (envelope));
}

void readModulationChild (const juce::ValueTree& parent, const juce::String& id, CurveLane& target)
{
    readModulation (parent, id, target.linked, target.curve);
}

void readModulationChild (const juce::ValueTree& parent, const juce::String& id, EffectSettings& target)
{
    readModulation (parent, id, target.linked, target.curve);
}
} // namespace zunor
