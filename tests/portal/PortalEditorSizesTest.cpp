/*
 * Checks two pure sizing functions against tables: the size an editor opens with, and the height
 * it takes to fit its page. Both accept an optional display area, and the tables include the case
 * where none is known.
 */
#include "portal/PortalEditorSizes.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
using Area = std::optional<juce::Rectangle<int>>;

// The expected sizes leave 64 pixels across and 80 down: 1000 by 700 gives 936 by 620, and 1264 by
// 1060 just reaches the full 1200 by 980. The minimum shrinks with the size, and neither falls
// below 360. The area's origin has no effect.
TEST (PortalEditorSizes, DefaultSizeFollowsTheUserArea)
{
    const struct
    {
        Area area;
        int width, height, minimumWidth, minimumHeight;
    } cases[] = {
        { juce::Rectangle<int> (0, 0, 1000, 700), 936, 620, 936, 620 },
        { std::nullopt, 1200, 980, 1100, 700 },
        { juce::Rectangle<int> (0, 0, 2560, 1400), 1200, 980, 1100, 700 },
        { juce::Rectangle<int> (0, 0, 300, 200), 360, 360, 360, 360 },
        { juce::Rectangle<int> (1920, 24, 1264, 1060), 1200, 980, 1100, 700 }, // a second display, below a panel
    };

    for (const auto& c : cases)
    {
        const auto size = defaultPortalEditorSize (c.area);
        EXPECT_EQ (size.width, c.width);
        EXPECT_EQ (size.height, c.height);
        EXPECT_EQ (size.minimumWidth, c.minimumWidth);
        EXPECT_EQ (size.minimumHeight, c.minimumHeight);
    }
}

// The wanted height is current * page / viewport: 980 * 1000 / 500 is 1960, cut to 960 on a
// display 1040 high. The display's limit outranks the floor of 700, as the 360 shows. Measurements
// that are zero, negative or not finite give no height.
TEST (PortalEditorSizes, FittingScalesTheHeightWithinTheDisplay)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        int current;
        double page, viewport;
        Area area;
        std::optional<int> height;
    } cases[] = {
        { 980, 1000, 500, juce::Rectangle<int> (0, 0, 1600, 1040), 960 },
        { 980, 1000, 500, juce::Rectangle<int> (0, 0, 800, 430), 360 },
        { 980, 980.5, 980, std::nullopt, 981 },                          // up to the next whole pixel
        { 980, 100, 980, std::nullopt, 700 },                            // no lower than 700
        { 980, 1000, 500, std::nullopt, 1500 },                          // no display: 1500 at most
        { 980, nan, 500, std::nullopt, std::nullopt },
        { 980, 1000, 0, std::nullopt, std::nullopt },
        { 980, 0, 500, std::nullopt, std::nullopt },
        { 980, -5, 500, std::nullopt, std::nullopt },
        { 980, infinity, 500, std::nullopt, std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fittedPortalEditorHeight (c.current, c.page, c.viewport, c.area), c.height) << c.page << "/" << c.viewport;
}
} // namespace
} // namespace zunor
