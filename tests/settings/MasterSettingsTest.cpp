/*
 * Checks the finish settings through the table that joins each key to a member pointer, limits and
 * unit, then uses the same rows to test the sanitiser on every listed value.
 */
#include "settings/MasterSettings.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace zunor
{
TEST (MasterSettings, FinishTableCoversEveryFloatInOrder)
{
    // This array and the one below run parallel to the table. A new row needs an entry in both at
    // the same position, since the loop runs to the table's size.
    const char* keys[] { "lowcut", "body", "presence", "air", "threshold", "ratio", "attack", "release", "mix", "makeup", "ceiling" };
    float MasterSettings::*members[] { &MasterSettings::lowcut,    &MasterSettings::body,   &MasterSettings::presence,
                                       &MasterSettings::air,       &MasterSettings::threshold, &MasterSettings::ratio,
                                       &MasterSettings::attack,    &MasterSettings::release, &MasterSettings::mix,
                                       &MasterSettings::makeup,    &MasterSettings::ceiling };
    const MasterSettings defaults;

    for (std::size_t i = 0; i < finishFieldTable.size(); ++i)
    {
        const auto& row = finishFieldTable[i];
        SCOPED_TRACE (row.key);
        EXPECT_EQ (std::string (row.key), keys[i]);
        EXPECT_TRUE (row.member == members[i]);
        EXPECT_GE (defaults.*row.member, row.min);
        EXPECT_LE (defaults.*row.member, row.max);
        // Requires a help text of at least 21 characters, so an empty or one-word text fails.
        EXPECT_GT (std::string (row.help).size(), 20u);
        EXPECT_EQ (row.percent, std::string (row.unit) == "%");
    }
}

TEST (MasterSettings, SanitiserClampsAndFallsBackToDefaults)
{
    const MasterSettings defaults;

    for (const auto& row : finishFieldTable)
    {
        SCOPED_TRACE (row.key);

        // Non-finite input returns to the default, while the finite extremes below stop at the
        // row's limits.
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            MasterSettings settings;
            settings.*row.member = bad;
            EXPECT_EQ (sanitiseFinishSettings (settings).*row.member, defaults.*row.member);
        }

        MasterSettings low, high;
        low.*row.member = row.min - 500.0f;
        high.*row.member = row.max + 500.0f;
        EXPECT_EQ (sanitiseFinishSettings (low).*row.member, row.min);
        EXPECT_EQ (sanitiseFinishSettings (high).*row.member, row.max);
    }

    MasterSettings enabled;
    // The flag is not a table row, so its survival is checked separately. The ceiling's upper
    // limit lies below zero, so 0 becomes -0.5.
    enabled.enabled = true;
    enabled.ceiling = 0.0f;
    const auto clean = sanitiseFinishSettings (enabled);
    EXPECT_TRUE (clean.enabled);
    EXPECT_FLOAT_EQ (clean.ceiling, -0.5f);
}
} // namespace zunor
