/*
 * Walks a whole tree and checks shape and tension of every POINT in it, stopping at the first
 * failure. x and y are not looked at.
 */
#include "state/CurvePointTree.h"

#include <cmath>

namespace zunor
{
namespace
{
// An absent property reads as 0; anything but a number (text, arrays,
// objects) fails instead of being parsed into one.
bool readPointNumber (const juce::ValueTree& point, const juce::Identifier& key, double& out)
{
    const auto* value = point.getPropertyPointer (key);

    if (value == nullptr)
    {
        out = 0.0;
        return true;
    }

    // Booleans count as numbers here, true as 1, which the pattern text reader does not allow.
    if (! (value->isInt() || value->isInt64() || value->isDouble() || value->isBool()))
        return false;

    out = static_cast<double> (*value);
    return std::isfinite (out);
}
} // namespace

bool validateCurvePointTree (const juce::ValueTree& tree, int depth)
{
    static const juce::Identifier pointType ("POINT"), shapeKey ("shape"), tensionKey ("tension");

    // Bounds the recursion on deeply nested input: started at depth 0, a node at depth 20 is still
    // checked and one at 21 fails the whole tree.
    if (depth > 20)
        return false;

    if (tree.hasType (pointType))
    {
        double shape = 0.0, tension = 0.0;

        if (! readPointNumber (tree, shapeKey, shape) || shape < 0.0 || shape > 3.0 || shape != std::floor (shape))
            return false;

        if (! readPointNumber (tree, tensionKey, tension) || tension < -1.0 || tension > 1.0)
            return false;
    }

    for (const auto& child : tree)
        if (! validateCurvePointTree (child, depth + 1))
            return false;

    return true;
}
} // namespace zunor
