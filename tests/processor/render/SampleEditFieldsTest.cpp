/*
 * Checks the two helpers for a layer's sample edit: one copies the trim, reverse and sustain
 * fields and brings sustain values into range, the other compares such edits and ignores sustain
 * values while sustain is off.
 */
#include "processor/render/SampleEditFields.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST (SampleEditFieldsTest, CopiesTheEditWithItsSustainValuesCleaned)
{
    struct Case
    {
        float levelling, loopMs;
        int method;
        float expectedLevelling, expectedLoopMs;
        int expectedMethod;
    };

    // Levelling is held within 0 to 1 and the loop within 5 to 250 ms, so 1.5 becomes 1 and 400
    // becomes 250. Values that are not finite fall back to 0.65 and 80, and the methods 2 and -1
    // to 0.
    const Case cases[] = {
        { 1.5f, 400.0f, 1, 1.0f, 250.0f, 1 },
        { notANumber, std::numeric_limits<float>::infinity(), 0, 0.65f, 80.0f, 0 },
        { -0.5f, 1.0f, 2, 0.0f, 5.0f, 0 },
        { 0.3f, 120.0f, -1, 0.3f, 120.0f, 0 },
    };

    for (const auto& c : cases)
    {
        zunor::LayerSettings from;
        from.trimStart = 0.2f;
        from.trimEnd = 0.7f;
        from.reverse = true;
        from.sustainEnabled = true;
        from.sustainLevelling = c.levelling;
        from.sustainLoopMs = c.loopMs;
        from.sustainMethod = c.method;
        // Gain is no part of the sample edit, so the target must keep its default.
        from.gain = -20.0f;

        zunor::LayerSettings target;
        zunor::copySampleEditFields (target, from);
        EXPECT_FLOAT_EQ (target.trimStart, 0.2f);
        EXPECT_FLOAT_EQ (target.trimEnd, 0.7f);
        EXPECT_TRUE (target.reverse);
        EXPECT_TRUE (target.sustainEnabled);
        EXPECT_FLOAT_EQ (target.sustainLevelling, c.expectedLevelling);
        EXPECT_FLOAT_EQ (target.sustainLoopMs, c.expectedLoopMs);
        EXPECT_EQ (target.sustainMethod, c.expectedMethod);
        EXPECT_FLOAT_EQ (target.gain, zunor::LayerSettings {}.gain);
    }
}

TEST (SampleEditFieldsTest, ComparesSustainValuesOnlyWhileSustainIsOn)
{
    zunor::LayerSettings a;
    auto b = a;
    // Neither difference counts here: sustain is off, and gain is not compared.
    b.sustainLoopMs = 200.0f;
    b.gain = 3.0f;
    EXPECT_TRUE (zunor::sampleEditFieldsEqual (a, b));

    a.sustainEnabled = b.sustainEnabled = true;
    EXPECT_FALSE (zunor::sampleEditFieldsEqual (a, b));

    auto reversed = zunor::LayerSettings {};
    reversed.reverse = true;
    EXPECT_FALSE (zunor::sampleEditFieldsEqual (zunor::LayerSettings {}, reversed));

    auto trimmed = zunor::LayerSettings {};
    trimmed.trimEnd = 0.9f;
    EXPECT_FALSE (zunor::sampleEditFieldsEqual (zunor::LayerSettings {}, trimmed));
}
