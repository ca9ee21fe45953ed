/*
 * Works out the editor window's default, minimum and page-fitted sizes, kept within the display's
 * user area less a margin but not below 360.
 */
#include "portal/PortalEditorSizes.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
PortalEditorSize defaultPortalEditorSize (std::optional<juce::Rectangle<int>> userArea)
{
    PortalEditorSize size;

    if (userArea.has_value())
    {
        size.width = std::min (1200, std::max (360, userArea->getWidth() - 64));
        size.height = std::min (980, std::max (360, userArea->getHeight() - 80));
    }

    // Capped by the size itself: an area 800 wide gives 736 for both.
    size.minimumWidth = std::min (size.width, 1100);
    size.minimumHeight = std::min (size.height, 700);
    return size;
}

std::optional<int> fittedPortalEditorHeight (int currentHeight, double pageHeight, double viewportHeight,
                                             std::optional<juce::Rectangle<int>> userArea)
{
    if (! std::isfinite (pageHeight) || ! std::isfinite (viewportHeight) || pageHeight <= 0.0 || viewportHeight <= 0.0)
        return std::nullopt;

    const auto limit = userArea.has_value() ? std::clamp (userArea->getHeight() - 80, 360, maximumPortalEditorHeight)
                                            : maximumPortalEditorHeight;
    // std::clamp needs its lower bound at or below the upper: an area 600 high gives 520 for both.
    const auto lower = std::min (limit, 700);
    const auto wanted = static_cast<double> (currentHeight) * pageHeight / viewportHeight;
    // Rounded up so the page is not cut: 980 * 1200 / 900 gives 1307.
    return static_cast<int> (std::ceil (std::clamp (wanted, static_cast<double> (lower), static_cast<double> (limit))));
}
} // namespace zunor
