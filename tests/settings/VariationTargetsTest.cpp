/*
 * Checks which layers a variation request may touch, given as a bit mask with bit 0 for the first
 * layer. Enabled and locked come from the settings, targets and protect from the request, and a
 * layer has to pass all four.
 */
#include "settings/VariationTargets.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
RenderSettings allLayersOn()
{
    RenderSettings settings;

    for (auto& layer : settings.layers)
        layer.enabled = true;

    return settings;
}
} // namespace

TEST (VariationTargets, OpenRequestGivesTheEnabledUnlockedLayers)
{
    RenderSettings settings; // layers 1-3 enabled by default
    EXPECT_EQ (eligibleVariationLayers (settings, {}), 0x07);

    settings.layers[1].variationLocked = true;
    settings.layers[6].enabled = true;
    // The lock drops bit 1 and the new layer adds bit 6: 0x01 + 0x04 + 0x40 = 0x45.
    EXPECT_EQ (eligibleVariationLayers (settings, {}), 0x45);
}

TEST (VariationTargets, MasksNarrowTheLayers)
{
    auto settings = allLayersOn();
    settings.layers[7].variationLocked = true;

    struct Case
    {
        std::uint8_t targets, protect, expected;
    };

    // Each result is targets without protect and without the locked bit 7: 0xA5 less 0x20 is 0x85,
    // less 0x80 is 0x05.
    const Case cases[] {
        { 0xFF, 0x00, 0x7F },
        { 0x00, 0x00, 0x00 },
        { 0xFF, 0xFF, 0x00 },
        { 0x0F, 0x03, 0x0C },
        { 0x80, 0x00, 0x00 }, // a locked layer is never eligible
        { 0xA5, 0x20, 0x05 },
    };

    for (const auto& c : cases)
    {
        VariationSettings request;
        request.targets = c.targets;
        request.protect = c.protect;
        EXPECT_EQ (eligibleVariationLayers (settings, request), c.expected) << int (c.targets) << " / " << int (c.protect);
    }
}
} // namespace zunor
