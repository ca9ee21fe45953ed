/*
 * Sets up a bridge over a real parameter tree on an inert processor and records what that
 * processor's listeners are told. A test acts as the host through setHostValue, or as a MIDI
 * controller through learn, then reads the parameter with hostValue or has the bridge fill
 * settings through appliedValue and applied. The bridge's change callback bumps an atomic counter,
 * which tests set to zero just before the step they measure. Hooks in the recorder run inside the
 * notification, so a test can act on the bridge while it is still talking to the host.
 */
#pragma once

#include "processor/host/AutomationBridge.h"
#include "processor/host/HostParameterLayout.h"
#include "support/SettingsAtTheLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The bridge over a real parameter tree, with a recorder of what the host
// hears, shared by the bridge's tests.
namespace zunor::test
{
// Each slot owns 17 consecutive floats. Field f of slot s sits at s * 17 + f + 1, so field 0 of
// slot 2 is at 35, and the first float of the slot is not a tone field.
constexpr int toneTableSize = layerSlotCount * 17;
using ToneTable = std::array<float, toneTableSize>;

inline int indexOf (const char* id)
{
    const auto index = automationIndexOf (id);
    EXPECT_GE (index, 0) << id << " is not in the catalogue";
    return index;
}

inline const AutomationSpec& specOf (const char* id)
{
    // An unknown id has already failed the test in indexOf, which still returns its negative
    // index. Clamping to 0 keeps the subscript valid so the test can run on and report.
    return automationCatalog()[(size_t) std::max (0, indexOf (id))];
}

inline ToneTable toneTableOf (const ShepardToneArray& tones)
{
    // Zero-filled because the loop skips the first float of each slot.
    ToneTable table {};

    for (int slot = 0; slot < layerSlotCount; ++slot)
        for (int field = 0; field < toneFieldCount; ++field)
            table[(size_t) (slot * 17 + field + 1)] = toneFieldValue (tones[(size_t) slot], field);

    return table;
}

//==============================================================================
class BridgeTestProcessor final : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "AutomationBridgeTest"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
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

// What the host hears of the parameters, with hooks that let a test act at
// the moment the host is told something.
class HostRecorder final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Recorded before the hook runs. A hook that sets another parameter re-enters this method,
        // and its entry then follows the one that caused it.
        changed.push_back ({ index, value });

        if (onChange)
            onChange (index);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        begun.push_back (index);

        if (onBegin)
            onBegin (index);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }

    // Leaves the hooks in place; a test that is done with one has to empty it itself.
    void clear()
    {
        changed.clear();
        begun.clear();
        ended.clear();
    }

    bool changedEntry (int index) const
    {
        return std::any_of (changed.begin(), changed.end(), [index] (const auto& c) { return c.first == index; });
    }

    static bool holds (const std::vector<int>& indices, int index)
    {
        return std::find (indices.begin(), indices.end(), index) != indices.end();
    }

    // Parameter index with the normalised value, 0 to 1, not the plain one.
    std::vector<std::pair<int, float>> changed;
    std::vector<int> begun;
    std::vector<int> ended;
    std::function<void (int)> onChange;
    std::function<void (int)> onBegin;
};

class AutomationBridgeTest : public ::testing::Test
{
protected:
    AutomationBridgeTest()
    {
        bridge->setChangeCallback ([this] { changes.fetch_add (1); });
        processor.addListener (&host);
    }

    ~AutomationBridgeTest() override
    {
        // The hooks may capture locals of a test body that has already returned, so they go before
        // anything that could notify. The recorder is removed last, so it still hears what the
        // bridge sends while being destroyed.
        host.onChange = {};
        host.onBegin = {};
        bridge.reset();
        processor.removeListener (&host);
    }

    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* found = parameters.getParameter (id);
        EXPECT_NE (found, nullptr) << id;
        // Falls back to a known parameter so that a valid reference is returned after the failure
        // is recorded.
        return found != nullptr ? *found : *parameters.getParameter ("grain");
    }

    void setHostValue (const char* id, float plain)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    float hostValue (const char* id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    // The entry's value as the bridge writes it into fresh settings.
    float appliedValue (const char* id)
    {
        const auto& spec = specOf (id);
        RenderSettings settings;
        // The workspace comes from the entry itself, so ids of either workspace can be asked for.
        bridge->applyToSettings (settings, spec.workspace, nullptr);
        return spec.getter (settings);
    }

    RenderSettings applied (int workspace = zunorWorkspace)
    {
        RenderSettings settings;
        bridge->applyToSettings (settings, workspace, nullptr);
        return settings;
    }

    // The controller value 0 that completes the learning is also applied, so the entry ends up at
    // the start of its range and the change counter moves. The ASSERT leaves only this helper, not
    // the calling test.
    void learn (const char* id, int channel, int controller)
    {
        bridge->armLearn (id);
        ASSERT_TRUE (bridge->handleControlChange (channel, controller, 0)) << id;
    }

    // Members are built in this order and destroyed in reverse: JUCE first, then the processor,
    // the tree that refers to it, and the bridge that refers to the tree.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    BridgeTestProcessor processor;
    juce::AudioProcessorValueTreeState parameters { processor, nullptr, "PARAMETERS", createHostParameterLayout() };
    std::atomic<int> changes { 0 };
    std::unique_ptr<AutomationBridge> bridge = std::make_unique<AutomationBridge> (parameters);
    HostRecorder host;
};
} // namespace zunor::test
