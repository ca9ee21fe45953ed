/*
 * Checks how catalogue entries turn into the parameters a host sees. The text, value and name
 * functions are tested first, on entries picked by their properties. Then the whole layout is
 * built into a value tree state on a processor that does nothing, and is compared with the
 * catalogue entry by entry. The last test goes through the built parameters again, to show that
 * they use the same text functions on normalised values.
 */
#include "processor/host/HostParameterLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using namespace zunor;

// The first catalogue entry that matches, so the tests follow the catalogue
// instead of fixed positions.
const AutomationSpec& firstEntry (const std::function<bool (const AutomationSpec&)>& matches)
{
    // Callers keep the reference, which points into the catalogue, so automationCatalog() has to
    // hand out a container that outlives this call.
    for (const auto& spec : automationCatalog())
        if (matches (spec))
            return spec;

    // ASSERT macros need a void function, so the failure is recorded and the test runs on with the
    // first entry.
    ADD_FAILURE() << "The catalogue has no entry of the kind this test needs.";
    return automationCatalog().front();
}

const AutomationSpec& percentEntry()
{
    return firstEntry ([] (const AutomationSpec& s) { return s.percent && s.unit == "%"; });
}

// The unit is compared whole, with its leading space: " s" and "s" are different units here.
const AutomationSpec& plainEntryWithUnit (const juce::String& unit)
{
    return firstEntry ([&unit] (const AutomationSpec& s) { return ! s.percent && s.unit == unit; });
}

//==============================================================================
TEST (HostParameterText, ShowsTwoDecimalsAndTheUnitSuffix)
{
    // A percent entry holds a fraction, so 0.5 is shown times 100. Plain values are shown as they
    // are, and the space before "s" or "dB" belongs to the unit.
    EXPECT_EQ (hostParameterText (percentEntry(), 0.5f), "50.00%");
    EXPECT_EQ (hostParameterText (plainEntryWithUnit (" s"), 8.0f), "8.00 s");
    EXPECT_EQ (hostParameterText (plainEntryWithUnit (" dB"), -24.0f), "-24.00 dB");
}

// On a percent entry "50" and "50%" both give 0.5, while a bare "0.5" or "1" is already the
// fraction. The sign settles small numbers: "0.5%" is 0.005. Text without a number gives 0.
TEST (HostParameterValue, ReadsTheLeadingNumberAndPercentEitherWay)
{
    struct Case
    {
        const char* text;
        // Picks the entry the text is read on, not whether the text has a percent sign.
        bool percent;
        float expected;
    };

    const Case cases[] {
        { "50", true, 0.5f },
        { "50%", true, 0.5f },
        { "0.5", true, 0.5f },
        { "1", true, 1.0f },
        { "0.5%", true, 0.005f },
        { "-50", true, -0.5f },
        { "12 dB", false, 12.0f },
        { "50", false, 50.0f },
        { "abc", false, 0.0f },
        { "abc", true, 0.0f },
    };

    const auto& percent = percentEntry();
    const auto& plain = plainEntryWithUnit (" dB");

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (hostParameterValue (c.percent ? percent : plain, c.text), c.expected)
            << "text \"" << c.text << "\" on " << (c.percent ? "a percent" : "a plain") << " entry";
}

//==============================================================================
TEST (HostParameterName, NamesWorkspaceAndLayer)
{
    struct Case
    {
        std::int32_t workspace;
        std::int32_t layer;
        const char* prefix;
    };

    // Layers count from 0 in the catalogue and from 1 in the name, so layer 2 reads "Zunor 3 / ".
    // With layer -1 the number is left out, and the Zunor workspace then has no prefix at all.
    const Case cases[] {
        { zunorWorkspace, -1, "" },
        { zunorWorkspace, 2, "Zunor 3 / " },
        { zunorWorkspace, 7, "Zunor 8 / " },
        { vedazarWorkspace, -1, "Vedazar / " },
        { vedazarWorkspace, 0, "Vedazar 1 / " },
    };

    for (const auto& c : cases)
    {
        const auto& spec = firstEntry ([&c] (const AutomationSpec& s)
                                       { return s.workspace == c.workspace && s.layer == c.layer; });

        EXPECT_EQ (hostParameterName (spec), juce::String (c.prefix) + spec.name) << spec.id;
    }
}

//==============================================================================
class TestProcessor final : public juce::AudioProcessor
{
public:
    // AudioProcessor is abstract, so these bodies exist to make it constructible; the tests need
    // an owner for parameters and process no audio.
    const juce::String getName() const override { return "HostParameterLayoutTest"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

class HostParameterLayout : public ::testing::Test
{
protected:
    // Declared first so that JUCE is initialised before the processor and the state are built, and
    // shut down after both are gone.
    juce::ScopedJuceInitialiser_GUI juce;
    TestProcessor processor;
    // Constructing the state adds the layout's parameters to the processor, which is why the tests
    // can read them from processor.getParameters(). There is no undo manager.
    juce::AudioProcessorValueTreeState parameters { processor, nullptr, "PARAMETERS", createHostParameterLayout() };
};

TEST_F (HostParameterLayout, HoldsOneFloatPerCatalogueEntryInCatalogueOrder)
{
    const auto& catalogue = automationCatalog();
    const auto& hosted = processor.getParameters();

    // The size is pinned, so adding or removing an entry means changing this number too. Both
    // checks end the test, as the loop indexes the two lists together.
    ASSERT_EQ (catalogue.size(), 3434u);
    ASSERT_EQ ((size_t) hosted.size(), catalogue.size());

    for (size_t i = 0; i < catalogue.size(); ++i)
    {
        const auto& spec = catalogue[i];
        auto* hostedParameter = hosted[(int) i];
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (hostedParameter);
        ASSERT_NE (parameter, nullptr) << "index " << i;
        SCOPED_TRACE (spec.id.toStdString());

        EXPECT_EQ (parameter->getParameterID(), spec.id);
        // Lookup by ID must find the very object at this index, so two entries sharing an ID would
        // fail here.
        EXPECT_EQ (parameters.getParameter (spec.id), parameter);
        EXPECT_EQ (parameter->getVersionHint(), spec.versionHint);
        // The argument is the longest name allowed; 1024 leaves the names uncut.
        EXPECT_EQ (parameter->getName (1024), hostParameterName (spec));

        const auto& range = parameter->range;
        EXPECT_EQ (range.start, spec.range.start);
        EXPECT_EQ (range.end, spec.range.end);
        EXPECT_EQ (range.interval, spec.range.interval);
        EXPECT_EQ (range.skew, spec.range.skew);
        EXPECT_EQ (range.symmetricSkew, spec.range.symmetricSkew);

        // The host's reset snaps the default to the range's grid.
        EXPECT_FLOAT_EQ (hostedParameter->getDefaultValue(),
                         spec.range.convertTo0to1 (spec.range.snapToLegalValue (spec.defaultValue)));

        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // The text already ends in the unit, so a host that appends the label would show "8.00 s
        // s".
        EXPECT_TRUE (parameter->getLabel().isEmpty());
    }
}

TEST_F (HostParameterLayout, ParametersUseTheHostTextFunctions)
{
    struct Case
    {
        const AutomationSpec* spec;
        float value;
        const char* text;
        const char* typed;
        float typedValue;
    };

    const auto& percent = percentEntry();
    const auto& seconds = plainEntryWithUnit (" s");

    const Case cases[] {
        { &percent, 0.5f, "50.00%", "25", 0.25f },
        { &seconds, 8.0f, "8.00 s", "4 s", 4.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.spec->id.toStdString());
        auto* parameter = parameters.getParameter (c.spec->id);
        ASSERT_NE (parameter, nullptr);
        // Range::contains leaves out the upper end, so a sample value has to lie below the range's
        // maximum.
        ASSERT_TRUE (c.spec->range.getRange().contains (c.value));
        ASSERT_TRUE (c.spec->range.getRange().contains (c.typedValue));

        // getText takes a normalised value: 8.0 is mapped into 0 to 1 and must come back as "8.00
        // s". Typed text goes the other way, "4 s" to a normalised value and back to 4.0.
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 0), c.text);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText (c.typed)), c.typedValue);
    }
}
} // namespace
