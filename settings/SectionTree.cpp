/*
 * Supplies the shared building blocks with which settings sections are read from a tree, written
 * to it and hashed. The readers build on readBoundedNumber, which checks presence, type and range;
 * readSectionFlag and readClampedReal turn its result into a bool or a clamped float. The effect
 * functions combine these with the curve point list, whose points are direct children of the
 * effect's node. Readers report failure by returning false and give no reason. No state is shared
 * between calls, apart from the SectionHash a caller passes in.
 */
#include "settings/SectionTree.h"

#include "settings/tree/CurvePointTree.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
const juce::Identifier pointType ("POINT");
const juce::Identifier xKey ("x"), yKey ("y"), shapeKey ("shape"), tensionKey ("tension");

// Bounds what a reader reserves for one list before it checks the points.
constexpr int maxEffectPoints = 1024;
} // namespace

double rangeTolerance (double min, double max) noexcept
{
    // The slack grows with the larger end of the range but is never below one millionth: 0..1
    // gives 0.000001 and -80..12 gives 0.00008.
    return std::max ({ 1.0, std::abs (min), std::abs (max) }) * 0.000001;
}

bool isInTolerantRange (double value, double min, double max, bool wholeNumber) noexcept
{
    if (wholeNumber)
        return isWholeInRange (value, min, max);

    const auto t = rangeTolerance (min, max);
    return isInExactRange (value, min - t, max + t);
}

bool readBoundedNumber (const juce::ValueTree& tree, const juce::Identifier& key,
                        double min, double max, bool wholeNumber, bool allowBool,
                        double* value)
{
    double number = 0.0;

    if (! readTreeNumber (tree, key, number, allowBool) || ! isInTolerantRange (number, min, max, wholeNumber))
        return false;

    if (value != nullptr)
        *value = number;

    return true;
}

bool readSectionFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool& flag)
{
    double value = 0.0;

    // Whole-number mode has no slack, so a stored 0.5 is refused, not rounded to a flag.
    if (! readBoundedNumber (tree, key, 0.0, 1.0, true, true, &value))
        return false;

    flag = value != 0.0;
    return true;
}

bool readClampedReal (const juce::ValueTree& tree, const juce::Identifier& key, double min, double max, float& out)
{
    double value = 0.0;

    if (! readBoundedNumber (tree, key, min, max, false, false, &value))
        return false;

    // Removes the accepted slack: for -80..12 the reader takes 12.00005 and stores 12.
    out = static_cast<float> (std::clamp (value, min, max));
    return true;
}

bool findSoleChild (const juce::ValueTree& parent, const juce::Identifier& type, juce::ValueTree& child)
{
    child = {};
    int found = 0;

    for (const auto& candidate : parent)
    {
        if (candidate.hasType (type))
        {
            // With several matches the last one stays in child, so callers must test the result
            // before using it.
            child = candidate;
            ++found;
        }
    }

    return found <= 1;
}

void writeCurvePointList (juce::ValueTree& owner, const CurvePoints& points)
{
    for (const auto& p : points)
    {
        juce::ValueTree point (pointType);
        point.setProperty (xKey, static_cast<double> (p.x), nullptr);
        point.setProperty (yKey, static_cast<double> (p.y), nullptr);

        // Leaving both out loses nothing, because readCurvePointList starts shape and tension at 0
        // and reads each only if present.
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
    // The allocation follows the number of children in the tree, so a caller has to limit that
    // number first, as readEffectProperties does.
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
        // Since accepted x values are clamped to 0 or more, -1 lets the first point sit at x 0.
        const auto previousX = read.empty() ? -1.0f : read.back().x;

        // The comparison uses the clamped floats, so two x values that differ only as doubles,
        // such as 0.5 and 0.50000000001, count as equal and are refused.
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
        // Exact comparison with 0 and 1 works because x was clamped before it was stored: a last x
        // of 1.0000005 has become 1 by now. A single point is refused wherever it lies.
        return false;
    }

    points = std::move (read);
    return true;
}

bool effectAtDefaults (const EffectSettings& effect) noexcept
{
    return effect.amount == 0.0f && effect.modulation == 0.0f && effect.leftDb == 0.0f && effect.rightDb == 0.0f
           && effect.linked && effect.curve.empty();
}

void writeEffectProperties (juce::ValueTree& node, const EffectSettings& effect)
{
    node.setProperty ("amount", static_cast<double> (effect.amount), nullptr);
    node.setProperty ("depth", static_cast<double> (effect.modulation), nullptr);
    node.setProperty ("left", static_cast<double> (effect.leftDb), nullptr);
    node.setProperty ("right", static_cast<double> (effect.rightDb), nullptr);
    node.setProperty ("linked", effect.linked, nullptr);
    // The reader refuses a child that is not a POINT, so node must not hold children of another
    // type.
    writeCurvePointList (node, effect.curve);
}

bool readEffectProperties (const juce::ValueTree& node, EffectSettings& effect)
{
    // The tests run left to right and stop at the first failure. linked has to be read before the
    // point list, which uses it to decide whether an empty curve is allowed, and the child count
    // is limited before the list reader reserves memory.
    return readClampedReal (node, "amount", 0.0, 1.0, effect.amount)
           && readClampedReal (node, "depth", 0.0, 1.0, effect.modulation)
           && readClampedReal (node, "left", -80.0, 12.0, effect.leftDb)
           && readClampedReal (node, "right", -80.0, 12.0, effect.rightDb)
           && readSectionFlag (node, "linked", effect.linked)
           && node.getNumChildren() <= maxEffectPoints
           && readCurvePointList (node, effect.linked, effect.curve);
}

void hashEffectSettings (SectionHash& hash, const EffectSettings& effect) noexcept
{
    hash.addFloat (effect.amount);
    hash.addFloat (effect.modulation);
    hash.addFloat (effect.leftDb);
    hash.addFloat (effect.rightDb);
    hash.addBool (effect.linked);
    // The count goes in ahead of the points, so lists of different lengths stay distinct from the
    // fields hashed after them.
    hash.addCount (effect.curve.size());

    for (const auto& p : effect.curve)
    {
        hash.addFloat (p.x);
        hash.addFloat (p.y);
        hash.addInt (p.shape);
        hash.addFloat (p.tension);
    }
}
} // namespace zunor
