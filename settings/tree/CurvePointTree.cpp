#include "settings/tree/CurvePointTree.h"

#include "settings/TreeNumbers.h"

namespace zunor
{
bool validateCurvePointTree (const juce::ValueTree& tree, int depth)
{
    static const juce::Identifier pointType ("POINT"), shapeKey ("shape"), tensionKey ("tension");

    if (depth > 20)
        return false;

    if (tree.hasType (pointType))
    {
        // An absent property reads as 0; anything but a number (text, arrays,
        // objects) fails instead of being parsed into one.
        double shape = 0.0, tension = 0.0;

        if (! readOptionalTreeNumber (tree, shapeKey, 0.0, shape) || ! isWholeInRange (shape, 0.0, 3.0))
            return false;

        if (! readOptionalTreeNumber (tree, tensionKey, 0.0, tension) || ! isInExactRange (tension, -1.0, 1.0))
            return false;
    }

    for (const auto& child : tree)
        if (! validateCurvePointTree (child, depth + 1))
            return false;

    return true;
}
} // namespace zunor
