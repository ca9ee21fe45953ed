/*
 * Saves the state of one instance and loads it into a second one. Three parameters of different
 * units are moved off their defaults and recorded as the first instance holds them; after the
 * transfer the second must show the same values, and a parameter nobody touched must still show
 * its default.
 */
#include "HostedBundle.h"

#include "support/TestTimeScale.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::test;

// The unit selects the parameter, the first in the list whose default text ends in it; the typed
// text is then set on it.
struct Change
{
    const char* unit;
    const char* typed;
};

using HostedState = HostedInstanceTest;

TEST_F (HostedState, ASecondInstanceTakesOverTheStoredParameters)
{
    juce::String error;
    const auto expected = readExpectedParameters (error);
    ASSERT_FALSE (expected.empty()) << error;

    const Change changes[] {
        { "%", "20%" },
        { " dB", "-9 dB" },
        { " s", "17 s" },
    };

    // Taken from the first instance after the edit, so the comparison is with what it really held,
    // including any snapping.
    struct Stored
    {
        int index;
        float value;
        juce::String text;
    };

    std::vector<Stored> stored;
    const auto& parameters = instance->getParameters();

    for (const auto& change : changes)
    {
        const auto index = firstParameterWithUnit (expected, change.unit);
        ASSERT_GE (index, 0) << "no parameter shows the unit \"" << change.unit << "\"";

        auto* parameter = parameters[index];
        parameter->setValueNotifyingHost (parameter->getValueForText (change.typed));
        // A change that landed on the default would let the test pass even if the state carried
        // nothing over.
        ASSERT_NE (parameter->getCurrentValueAsText(), expected[(size_t) index].defaultText)
            << expected[(size_t) index].name << " kept its default";

        stored.push_back ({ index, parameter->getValue(), parameter->getCurrentValueAsText() });
    }

    // Lets the plug-in's timer take the automation into its sound before the
    // host asks for the state, as it would between edits and a save.
    pumpMessages (scaledMilliseconds (500));

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // The first instance is still alive, so the two run side by side in one process and the second
    // has to get its values from the state block.
    auto second = hostedBundle().createInstance (error);
    ASSERT_NE (second, nullptr) << error;

    second->setStateInformation (state.getData(), (int) state.getSize());
    const auto& restored = second->getParameters();
    // Guards the lookups below, which use indices recorded from the first instance.
    ASSERT_GE (restored.size(), parameters.size());

    for (const auto& entry : stored)
    {
        SCOPED_TRACE (expected[(size_t) entry.index].name);
        EXPECT_EQ (restored[entry.index]->getCurrentValueAsText(), entry.text);
        // The shown text is rounded, so the value is compared as well, with a little room for
        // float conversion on the way through the state.
        EXPECT_NEAR (restored[entry.index]->getValue(), entry.value, 1.0e-6f);
    }

    // An untouched parameter keeps its default in the copy.
    const auto untouched = firstParameterWithUnit (expected, " ms");
    // No edit above can have hit this one, as a text ending in " ms" matches none of the three
    // units changed.
    ASSERT_GE (untouched, 0);
    EXPECT_EQ (restored[untouched]->getCurrentValueAsText(), expected[(size_t) untouched].defaultText);

    second.reset();
}
} // namespace
