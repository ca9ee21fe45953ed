/*
 * Tests readFinishSettings, which looks for a FINISH child under the parent tree and returns a
 * complete settings struct whatever it finds. Values that are missing or of the wrong type fall
 * back, and numbers outside a field's range are pulled to the nearest end, so the caller gets no
 * failure result to check.
 */
#include "settings/tree/FinishTree.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
juce::ValueTree parentWithFinish (juce::ValueTree finish)
{
    juce::ValueTree parent ("PROJECT");
    parent.appendChild (finish, nullptr);
    return parent;
}
} // namespace

TEST (FinishTree, NoChildGivesDefaultsWithFinishingOff)
{
    juce::ValueTree parent ("PROJECT");
    parent.setProperty ("ratio", 3.0, nullptr); // only the child counts
    const auto settings = readFinishSettings (parent);
    const MasterSettings defaults;

    EXPECT_FALSE (settings.enabled);

    // Each table row carries a key and a pointer to member, so this loop compares the fields
    // through the table and a new row is covered without editing the test.
    for (const auto& row : finishFieldTable)
        EXPECT_EQ (settings.*row.member, defaults.*row.member) << row.key;
}

TEST (FinishTree, ReadsEveryKeyAndLimitsIt)
{
    juce::ValueTree finish ("FINISH");
    finish.setProperty ("enabled", true, nullptr);
    finish.setProperty ("lowcut", std::numeric_limits<double>::quiet_NaN(), nullptr);
    finish.setProperty ("body", 4.5, nullptr);
    finish.setProperty ("presence", -20.0, nullptr);
    finish.setProperty ("air", 1.0e300, nullptr); // beyond float range, still clamps to the range end
    finish.setProperty ("threshold", -12, nullptr);
    // The default ratio is 1.6, so the expected 4.0 shows that 10.0 was limited to the range end
    // and not dropped. In the same way a ceiling of 0.0 becomes -0.5, while its default is -1.0.
    finish.setProperty ("ratio", 10.0, nullptr);
    finish.setProperty ("attack", std::numeric_limits<double>::infinity(), nullptr);
    finish.setProperty ("release", "500", nullptr); // text is not a number
    // Integer vars count as numbers here, as the int threshold above does.
    finish.setProperty ("makeup", juce::int64 (3), nullptr);
    finish.setProperty ("ceiling", 0.0, nullptr);

    const auto settings = readFinishSettings (parentWithFinish (finish));

    EXPECT_TRUE (settings.enabled);
    EXPECT_FLOAT_EQ (settings.lowcut, 25.0f);
    EXPECT_FLOAT_EQ (settings.body, 4.5f);
    EXPECT_FLOAT_EQ (settings.presence, -9.0f);
    EXPECT_FLOAT_EQ (settings.air, 9.0f);
    EXPECT_FLOAT_EQ (settings.threshold, -12.0f);
    EXPECT_FLOAT_EQ (settings.ratio, 4.0f);
    EXPECT_FLOAT_EQ (settings.attack, 30.0f);
    EXPECT_FLOAT_EQ (settings.release, 180.0f);
    EXPECT_FLOAT_EQ (settings.mix, 0.35f); // absent
    EXPECT_FLOAT_EQ (settings.makeup, 3.0f);
    EXPECT_FLOAT_EQ (settings.ceiling, -0.5f);
}

TEST (FinishTree, EmptyChildIsOffAtDefaults)
{
    const auto settings = readFinishSettings (parentWithFinish (juce::ValueTree ("FINISH")));
    EXPECT_FALSE (settings.enabled);
    EXPECT_FLOAT_EQ (settings.ceiling, -1.0f);
    EXPECT_FLOAT_EQ (settings.ratio, 1.6f);
}
} // namespace zunor
