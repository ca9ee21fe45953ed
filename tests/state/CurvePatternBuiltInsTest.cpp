/*
 * Checks that the six built-in patterns survive cleaning and a trip through JSON and differ from
 * each other, and that other indices fall back to pattern 0.
 */
#include "state/CurvePatternBuiltIns.h"

#include "state/CurvePattern.h"
#include "state/CurvePatternTestPoints.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
using testcurves::samePoints;
TEST (CurvePatternBuiltIns, EachIsADistinctPatternThatTravelsUnchanged)
{
    for (int index = 0; index < 6; ++index)
    {
        const auto pattern = builtInCurvePattern (index);

        // Cleaning would change a pattern that breaks a point rule.
        EXPECT_TRUE (samePoints (sanitiseCurve (pattern), pattern)) << index;

        CurvePoints parsed;
        ASSERT_TRUE (parseCurvePattern (writeCurvePatternJson (pattern), parsed).wasOk()) << index;
        EXPECT_TRUE (samePoints (parsed, pattern)) << index;

        // Comparing with earlier patterns only still covers each pair once, 15 in all.
        for (int other = 0; other < index; ++other)
            EXPECT_FALSE (samePoints (builtInCurvePattern (other), pattern)) << other << " and " << index;
    }
}

TEST (CurvePatternBuiltIns, AnyOtherIndexIsTheLinearRise)
{
    const CurvePoints linearRise { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    EXPECT_TRUE (samePoints (builtInCurvePattern (0), linearRise));

    // Both neighbours of the range 0 to 5 and the extremes of int, where an unchecked index would
    // read outside a table.
    for (const auto index : { -1, 6, 7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
        EXPECT_TRUE (samePoints (builtInCurvePattern (index), linearRise)) << index;
}
} // namespace
} // namespace zunor
