#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The built Zunorium.vst3, opened the way a VST3 host opens it: through the
// framework's VST3 format, knowing nothing of the plug-in's code.
namespace zunor::test
{
class HostedBundle
{
public:
    HostedBundle();

    HostedBundle (const HostedBundle&) = delete;
    HostedBundle& operator= (const HostedBundle&) = delete;

    // The bundle's one plug-in type, as the host's scan reports it.
    juce::Result describe (juce::PluginDescription& description);

    // A fresh instance, or nullptr with the host's reason in `error`.
    std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
};

// The program's one bundle, opened on first use. The test main releases it
// after the last test, before the framework shuts down; every instance must
// be gone by then.
HostedBundle& hostedBundle();
void releaseHostedBundle();

// Runs the host's message loop for a while. On Linux the plug-in serves its
// own messages on a thread of its own until a host run loop takes it over;
// waiting here gives its timers time either way.
void pumpMessages (int milliseconds);

// What the catalogue says the host should see of one parameter.
struct ExpectedParameter
{
    juce::String name;
    juce::String defaultText;
};

// The parameter list the build wrote from the catalogue, in host order; an
// empty list when the file is missing or malformed, with `error` saying so.
std::vector<ExpectedParameter> readExpectedParameters (juce::String& error);

// Index of the first parameter whose default text ends in this unit, or -1.
int firstParameterWithUnit (const std::vector<ExpectedParameter>& parameters, const juce::String& unit);

// The IUnitInfo program list of the instance's VST3 component: what a host
// shows as its programs. Empty when the plug-in offers none.
juce::StringArray vst3ProgramNames (juce::AudioPluginInstance& instance);

// A test with one fresh instance of the plug-in, released before the next.
class HostedInstanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        instance = hostedBundle().createInstance (error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        instance.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace zunor::test
