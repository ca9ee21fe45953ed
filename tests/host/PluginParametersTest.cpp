/*
 * Compares the instance's parameters with the list written at build time, by position. The fixture
 * loads both and stops a test early if either is unusable, so the tests can index them freely up
 * to the catalogue size. Two tests walk the entire parameter list, before and after the end of the
 * catalogue; the other two set values and read back the text the plug-in shows.
 */
#include "HostedBundle.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::test;

// Has to change together with the catalogue: the fixture demands exactly this many lines, and the
// loops use it as the border between catalogue and wrapper parameters.
constexpr int catalogueSize = 3434;
constexpr int reportedMismatches = 10;

class HostedParameters : public HostedInstanceTest
{
protected:
    void SetUp() override
    {
        HostedInstanceTest::SetUp();

        // A fatal assertion returns only from the function it stands in, so a failed base SetUp
        // would otherwise carry on here.
        if (HasFatalFailure())
            return;

        juce::String error;
        expected = readExpectedParameters (error);
        // A missing or malformed file gives an empty list, so it fails here with its reason in
        // `error`.
        ASSERT_EQ ((int) expected.size(), catalogueSize) << error;
    }

    std::vector<ExpectedParameter> expected;
};

TEST_F (HostedParameters, TheCatalogueComesFirstWithItsNamesAndDefaultTexts)
{
    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), catalogueSize);

    // One report per kind of mismatch is enough to find a shifted or
    // renamed entry; thousands of lines would bury it.
    int wrongNames = 0, wrongTexts = 0, notAutomatable = 0;

    for (int i = 0; i < catalogueSize; ++i)
    {
        auto* parameter = parameters[i];
        const auto& want = expected[(size_t) i];
        const auto name = parameter->getName (1024);
        // The current values are the sound's; the default is the catalogue's,
        // shown through the plug-in's own value text.
        const auto text = parameter->getText (parameter->getDefaultValue(), 1024);

        // The counter goes up on every mismatch, while the message appears only for the first ten.
        // If all names were shifted by one, ten would be printed and the check after the loop
        // would still show the full count.
        if (name != want.name && ++wrongNames <= reportedMismatches)
            ADD_FAILURE() << "parameter " << i << " is named \"" << name << "\", not \"" << want.name << "\"";

        if (text != want.defaultText && ++wrongTexts <= reportedMismatches)
            ADD_FAILURE() << "parameter " << i << " (" << want.name << ") shows \"" << text
                          << "\", not \"" << want.defaultText << "\"";

        if (! parameter->isAutomatable() && ++notAutomatable <= reportedMismatches)
            ADD_FAILURE() << "parameter " << i << " (" << want.name << ") is not automatable";
    }

    EXPECT_EQ (wrongNames, 0);
    EXPECT_EQ (wrongTexts, 0);
    EXPECT_EQ (notAutomatable, 0);
}

TEST_F (HostedParameters, AfterTheCatalogueComeOnlyTheWrapperBypassAndMidiControllers)
{
    const auto& parameters = instance->getParameters();
    const auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "a VST3 plug-in must export a bypass parameter";

    int bypassCount = 0;

    for (int i = catalogueSize; i < parameters.size(); ++i)
    {
        const auto* parameter = parameters[i];

        // Compared by address, as the bypass is one of the objects in this same list.
        if (parameter == bypass)
        {
            ++bypassCount;
            continue;
        }

        const auto name = parameter->getName (1024);
        EXPECT_TRUE (name.startsWith ("MIDI CC ")) << "parameter " << i << " is \"" << name << "\"";
        EXPECT_FALSE (parameter->isAutomatable()) << "parameter " << i << " is \"" << name << "\"";
    }

    // Also fails with 0 if the bypass sits inside the catalogue's range, which the loop does not
    // visit.
    EXPECT_EQ (bypassCount, 1);
}

struct TextCase
{
    const char* unit;
    const char* typed;
    const char* shown;
};

// Typed texts travel host -> plug-in -> value -> plug-in -> shown text. The
// first entries of each unit are the master controls: percent fractions
// 0..1, a level of -24..0 dB and a duration of 1..30 s.
TEST_F (HostedParameters, TypedTextsComeBackAsThePluginShowsThem)
{
    // Without a sign, "50" is read as a percentage but "0.5" and "1" as fractions, giving 50% and
    // 100%. With the sign the number is taken as written, so "0.5%" stays 0.50%. Text without a
    // number, such as "loud", ends up at 0.00 dB.
    const TextCase cases[] {
        { "%", "50%", "50.00%" },
        { "%", "50", "50.00%" },
        { "%", "0.5", "50.00%" },
        { "%", "1", "100.00%" },
        { "%", "0.5%", "0.50%" },
        { "%", "25.5 %", "25.50%" },
        { " dB", "-12 dB", "-12.00 dB" },
        { " dB", "-6.5", "-6.50 dB" },
        { " dB", "loud", "0.00 dB" },
        { " s", "12 s", "12.00 s" },
    };

    const auto& parameters = instance->getParameters();

    for (const auto& textCase : cases)
    {
        const auto index = firstParameterWithUnit (expected, textCase.unit);
        ASSERT_GE (index, 0) << "no parameter shows the unit \"" << textCase.unit << "\"";

        auto* parameter = parameters[index];
        SCOPED_TRACE (expected[(size_t) index].name + " <- \"" + textCase.typed + "\"");

        // The text becomes a normalised value from 0 to 1 first, so the text read back comes from
        // the stored value and not from what was typed.
        parameter->setValueNotifyingHost (parameter->getValueForText (textCase.typed));
        EXPECT_EQ (parameter->getCurrentValueAsText(), textCase.shown);
    }
}

TEST_F (HostedParameters, APercentParameterAtHalfShowsFiftyPercent)
{
    const auto index = firstParameterWithUnit (expected, "%");
    ASSERT_GE (index, 0);

    auto* parameter = instance->getParameters()[index];
    // This is the normalised value; it shows as 50% because the parameter's own range is 0..1.
    parameter->setValueNotifyingHost (0.5f);

    EXPECT_EQ (parameter->getCurrentValueAsText(), "50.00%");
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.5f);
}
} // namespace
