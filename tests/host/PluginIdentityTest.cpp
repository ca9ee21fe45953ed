/*
 * Checks what a host learns about the plug-in before it plays anything. The first test needs only
 * the scan's description; the others use the fixture's fresh instance to read programs, tail and
 * buses, and to try out bus layouts.
 */
#include "HostedBundle.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::test;
using Layout = juce::AudioProcessor::BusesLayout;

TEST (HostedIdentity, TheScanReportsAStereoInstrumentFromQuarvel)
{
    juce::PluginDescription description;
    const auto described = hostedBundle().describe (description);
    // On failure the description keeps its default fields, so going on would only add misleading
    // mismatches.
    ASSERT_TRUE (described.wasOk()) << described.getErrorMessage();

    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Zunorium");
    EXPECT_EQ (description.manufacturerName, "QUARVEL");
    EXPECT_EQ (description.version, "1.2.0");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);
}

using HostedIdentityInstance = HostedInstanceTest;

TEST_F (HostedIdentityInstance, OffersOneProgramNamedCurrentZunor)
{
    const auto names = vst3ProgramNames (*instance);
    // Stops here on a wrong count, because the next line reads entry 0.
    ASSERT_EQ (names.size(), 1) << names.joinIntoString (", ");
    EXPECT_EQ (names[0], "Current zunor");
}

TEST_F (HostedIdentityInstance, ReportsATailOfFortyFiveSeconds)
{
    // The VST3 tail travels in samples, so the host needs a rate first.
    instance->prepareToPlay (48000.0, 512);
    // At 48000 Hz the tail is 2,160,000 samples, which divides back to exactly 45, so no tolerance
    // is needed.
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 45.0);
    instance->releaseResources();
}

TEST_F (HostedIdentityInstance, HasOneStereoOutputNamedOutputAndNoInput)
{
    // The flag picks the direction: true for inputs, false for outputs.
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

struct LayoutCase
{
    const char* label;
    // One entry per input bus, so an empty list means no input bus at all.
    juce::Array<juce::AudioChannelSet> inputs;
    juce::AudioChannelSet output;
    bool accepted;
};

TEST_F (HostedIdentityInstance, AcceptsOnlyStereoOutWithNoInput)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    // All rows run on the same instance, one after another. The accepted row matches the layout
    // the instance already has, so the expected state afterwards is the same for each row.
    const LayoutCase cases[] {
        { "stereo out, no input", {}, stereo, true },
        { "mono out, no input", {}, mono, false },
        { "stereo out, mono input", { mono }, stereo, false },
        { "stereo out, stereo input", { stereo }, stereo, false },
        { "mono out, stereo input", { stereo }, mono, false },
    };

    for (const auto& layoutCase : cases)
    {
        SCOPED_TRACE (layoutCase.label);

        Layout layout;
        layout.inputBuses = layoutCase.inputs;
        layout.outputBuses.add (layoutCase.output);

        // The first call only asks, the second tries to apply the layout; the two answers must
        // agree.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), layoutCase.accepted);
        EXPECT_EQ (instance->setBusesLayout (layout), layoutCase.accepted);

        // A refused layout leaves the instance as it was.
        EXPECT_EQ (instance->getBusCount (true), 0);
        // Compared with stereo and not with the row's output, since a refused mono row must not
        // change the bus.
        EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), stereo);
    }
}
} // namespace
