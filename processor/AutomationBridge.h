#pragma once

#include "settings/PerformanceSettings.h"
#include "settings/RenderSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace zunor
{
// Keeps the host parameters, learned MIDI controllers and the settings of
// both workspaces in step. This stage holds the bridge's whole interface so
// the processor is wired as it will stay; the bodies do nothing yet.
class AutomationBridge final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit AutomationBridge (juce::AudioProcessorValueTreeState& parameters);
    ~AutomationBridge() override;

    AutomationBridge (const AutomationBridge&) = delete;
    AutomationBridge& operator= (const AutomationBridge&) = delete;

    // Called whenever a host or MIDI change reaches a parameter; any thread.
    void setChangeCallback (std::function<void()> callback);

    // Message thread.
    void captureSettings (const RenderSettings& settings, int workspace, const float* toneSlots, bool notifyHost);
    void endAllGestures();
    void flushToHost();
    void readEffectiveValues (RenderSettings& out);
    void armLearn (const juce::String& id);
    void forgetMapping (const juce::String& id);
    void clearAllMappings();
    juce::String getLearnHelpText() const;
    juce::String getMappingLabel (const juce::String& id) const;
    juce::ValueTree writeMidiMap() const;
    bool readMidiMap (const juce::ValueTree& tree, bool apply);
    int indexOfParameter (const juce::String& id) const;

    // Any thread.
    void applyToSettings (RenderSettings& settings, int workspace, float* toneSlots);

    // Audio thread.
    bool handleControlChange (int channel, int controller, int value);
    bool applyExpression (int workspace, int macroSlot, float value);
    bool applySnapshotRecall (int workspace, const PerformanceSettings& performance);
    void publishEffectiveValues (const RenderSettings& zunor, const RenderSettings* shepard, const float* toneSlots);

private:
    void parameterValueChanged (int index, float newValue) override;
    void parameterGestureChanged (int index, bool starting) override;

    juce::AudioProcessorValueTreeState& parameters;
    std::function<void()> changeCallback;
};
} // namespace zunor
