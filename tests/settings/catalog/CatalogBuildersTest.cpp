/*
 * Checks the helpers that catalogue records are built from: conversions from a host's float to
 * integers and bools, id and group names, and the binders that give an AutomationSpec its getter
 * and setter. The conversion cases fix the results for NaN, infinity and overflow, where a plain
 * C++ cast to an integer would be undefined.
 */
#include "settings/catalog/CatalogBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace zunor;
using namespace zunor::catalog;

TEST (CatalogBuilders, TruncationGoesTowardZeroAndNeverOverflows)
{
    const std::pair<float, std::int32_t> cases[] = {
        { 2.7f, 2 }, { -1.5f, -1 }, { -0.9f, 0 }, { 0.0f, 0 }, { 127.99f, 127 }, { NAN, 0 },
        { 3.0e9f, std::numeric_limits<std::int32_t>::max() },
        { -3.0e9f, std::numeric_limits<std::int32_t>::min() },
        { INFINITY, std::numeric_limits<std::int32_t>::max() },
        { -INFINITY, std::numeric_limits<std::int32_t>::min() },
    };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (truncateToInt32 (value), expected) << value;
}

TEST (CatalogBuilders, LowBitsKeepTheTruncatedIntegersLowEnd)
{
    // 300 is 256 + 44, so the low 8 bits hold 44. Values wrap here, they are not clamped to 255.
    EXPECT_EQ (truncateToLow8Bits (300.0f), 44u);
    EXPECT_EQ (truncateToLow8Bits (255.9f), 255u);
    EXPECT_EQ (truncateToLow8Bits (-1.0f), 255u);
    EXPECT_EQ (truncateToLow8Bits (NAN), 0u);
    EXPECT_EQ (truncateToLow32Bits (16777215.0f), 16777215u);
    // The sum is exact in a float. Going through truncateToInt32 would stop at its maximum and
    // lose the 8192, so this needs a wider integer in between.
    EXPECT_EQ (truncateToLow32Bits (4294967296.0f + 8192.0f), 8192u);
    EXPECT_EQ (truncateToLow32Bits (-1.0f), 0xFFFFFFFFu);
    EXPECT_EQ (truncateToLow32Bits (INFINITY), 0xFFFFFFFFu);
}

TEST (CatalogBuilders, BoolRulesDifferInThresholdAndNaN)
{
    // Any value that differs from zero is true, and NaN differs from zero. Negative zero equals
    // zero, so it is false.
    EXPECT_TRUE (masterBool (0.3f));
    EXPECT_TRUE (masterBool (-0.3f));
    EXPECT_TRUE (masterBool (NAN));
    EXPECT_FALSE (masterBool (0.0f));
    EXPECT_FALSE (masterBool (-0.0f));

    EXPECT_FALSE (sectionBool (0.3f));
    EXPECT_FALSE (sectionBool (0.4999f));
    EXPECT_TRUE (sectionBool (0.5f));
    // NaN fails the test for at least 0.5, the opposite of the master rule, so the two are not
    // interchangeable.
    EXPECT_FALSE (sectionBool (NAN));
    EXPECT_FALSE (sectionBool (-1.0f));
}

TEST (CatalogBuilders, ExtensionsCarryThePartAboveTheBase)
{
    EXPECT_EQ (extensionAbove (42.0, 30.0), 12.0);
    EXPECT_EQ (extensionAbove (20.0, 30.0), 0.0);
    // The total is first limited to the base and then gets the extension: min(42, 30) + 5 = 35,
    // and min(20, 30) + 5 = 25.
    EXPECT_EQ (withExtension (42.0, 30.0, 5.0), 35.0);
    EXPECT_EQ (withExtension (20.0, 30.0, 5.0), 25.0);
    EXPECT_EQ (withExtension (45.0, 29.98, 0.0), 29.98);
}

TEST (CatalogBuilders, PrefixesAndGroupsNameWorkspaceAndLayer)
{
    // Layer indices start at 0, but ids and group names count from 1.
    EXPECT_EQ (layerIdPrefix (zunorWorkspace, 0), "z1.");
    EXPECT_EQ (layerIdPrefix (vedazarWorkspace, 7), "s8.");
    EXPECT_EQ (sectionIdPrefix (zunorWorkspace), "");
    EXPECT_EQ (sectionIdPrefix (vedazarWorkspace), "s.");
    EXPECT_EQ (layerGroup (vedazarWorkspace, 2), "Vedazar / Layer 3");
    EXPECT_EQ (sectionGroup (zunorWorkspace, "Shared space"), "Zunor / Shared space");
}

TEST (CatalogBuilders, SectionBindingsReachNestedRecords)
{
    AutomationSpec send;
    // The selectors chain from the layer to its sends to one element, and both records share this
    // path.
    const auto select = selectElement (selectMember (SelectLayer { 2 }, &LayerSettings::spatialSends), 1);
    bindFloat (send, select, &EffectSettings::rightDb);

    AutomationSpec linked;
    bindBool (linked, select, &EffectSettings::linked, BoolWrite::atLeastHalf);

    RenderSettings sound;
    send.setter (sound, -7.0f);
    // The setter takes a float, and 0.3 is below one half, so the flag is stored as false.
    linked.setter (sound, 0.3f);

    EXPECT_EQ (sound.layers[2].spatialSends[1].rightDb, -7.0f);
    EXPECT_FALSE (sound.layers[2].spatialSends[1].linked);
    // The neighbouring send and layer keep their values, which shows that both indices of the path
    // are respected.
    EXPECT_TRUE (sound.layers[2].spatialSends[0].linked);
    EXPECT_EQ (sound.layers[1].spatialSends[1].rightDb, 0.0f);
    EXPECT_EQ (send.getter (sound), -7.0f);
    // The getter reports the stored bool as 0 or 1, so the written 0.3 does not come back.
    EXPECT_EQ (linked.getter (sound), 0.0f);
}

TEST (CatalogBuilders, FreshRecordHasTheNeutralValues)
{
    const AutomationSpec record;
    EXPECT_EQ (record.range.start, 0.0f);
    EXPECT_EQ (record.range.end, 1.0f);
    EXPECT_EQ (record.range.interval, 0.0f);
    EXPECT_EQ (record.range.skew, 1.0f);
    EXPECT_FALSE (record.range.symmetricSkew);
    EXPECT_EQ (record.workspace, 0);
    // -1 cannot be mistaken for a layer, because index 0 is the first one.
    EXPECT_EQ (record.layer, -1);
    EXPECT_EQ (record.toneField, -1);
    EXPECT_EQ (record.versionHint, 1);
    EXPECT_FALSE (record.percent);
    // Both functions are empty until a bind call fills them, so a record has to be bound before it
    // is used.
    EXPECT_FALSE (record.getter);
    EXPECT_FALSE (record.setter);
}
} // namespace
