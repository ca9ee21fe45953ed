#include "settings/SectionTree.h"

#include "state/CurvePointTree.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
const juce::Identifier pointType ("POINT");
const juce::Identifier xKey ("x"), yKey ("y"), shapeKey ("shape"), tensionKey ("tension");
} // namespace

double rangeTolerance (double min, double max) noexcept
{
    return std::max ({ 1.0, std::abs (min), std::abs (max) }) * 0.000001;
}

bool isInTolerantRange (double value, double min, double max, bool wholeNumber) noexcept
{
    if (! std::isfinite (value))
        return false;

    if (wholeNumber)
        return value >= min && value <= max && value == std::floor (value);

    const auto t = rangeTolerance (min, max);
    return value >= min - t && value <= max + t;
}

bool readBoundedNumber (const juce::ValueTree& tree, const juce::Identifier& key,
                        double min, double max, bool wholeNumber, bool allowBool,
                        double* value)
{
    const auto* property = tree.getPropertyPointer (key);

    if (property == nullptr)
        return false;

    if (! (property->isInt() || property->isInt64() || property->isDouble() || (allowBool && property->isBool())))
        return false;

    const auto number = static_cast<double> (*property);

    if (! isInTolerantRange (number, min, max, wholeNumber))
        return false;

    if (value != nullptr)
        *value = number;

    return true;
}

void writeCurvePointList (juce::ValueTree& owner, const CurvePoints& points)
{
    for (const auto& p : points)
    {
        juce::ValueTree point (pointType);
        point.setProperty (xKey, static_cast<double> (p.x), nullptr);
        point.setProperty (yKey, static_cast<double> (p.y), nullptr);

        if (p.shape != 0 || p.tension != 0.0f)
        {
            point.setProperty (shapeKey, static_cast<int> (p.shape), nullptr);
            point.setProperty (tensionKey, static_cast<double> (p.tension), nullptr);
        }

        owner.appendChild (point, nullptr);
    }
}

bool readCurvePointList (const juce::ValueTree& owner, bool linked, CurvePoints& points)
{
    CurvePoints read;
    read.reserve (static_cast<std::size_t> (owner.getNumChildren()));

    for (const auto& child : owner)
    {
        if (! child.hasType (pointType) || child.getNumChildren() != 0)
            return false;

        double x = 0.0, y = 0.0;

        if (! readBoundedNumber (child, xKey, 0.0, 1.0, false, false, &x)
            || ! readBoundedNumber (child, yKey, 0.0, 1.0, false, false, &y))
            return false;

        if (! validateCurvePointTree (child, 0))
            return false;

        double shape = 0.0, tension = 0.0;

        if (child.hasProperty (shapeKey) && ! readBoundedNumber (child, shapeKey, 0.0, 3.0, true, false, &shape))
            return false;

        if (child.hasProperty (tensionKey) && ! readBoundedNumber (child, tensionKey, -1.0, 1.0, false, false, &tension))
            return false;

        // Numbers inside the tolerance are clamped onto the range once accepted.
        const auto px = static_cast<float> (std::clamp (x, 0.0, 1.0));
        const auto previousX = read.empty() ? -1.0f : read.back().x;

        if (! (px > previousX))
            return false;

        read.push_back ({ px, static_cast<float> (std::clamp (y, 0.0, 1.0)),
                          static_cast<std::int32_t> (shape), static_cast<float> (std::clamp (tension, -1.0, 1.0)) });
    }

    if (read.empty())
    {
        if (! linked)
            return false;
    }
    else if (read.size() < 2 || read.front().x != 0.0f || read.back().x != 1.0f)
    {
        return false;
    }

    points = std::move (read);
    return true;
}
} // namespace zunor
