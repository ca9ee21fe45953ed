/*
 * Gives the bridge bodies that leave everything handed to them as it was, so callers can already
 * run their whole sequence. Only the constructor, the callback setter and indexOfParameter do any
 * work; the others return at once, with a fixed or empty value where one is due.
 */
#include "processor/AutomationBridge.h"

#include "settings/AutomationCatalog.h"

namespace zunor
{
// Keeps a reference, so the parameter tree must outlive the bridge. No listener is registered,
// which is why the destructor has nothing to undo.
AutomationBridge::AutomationBridge (juce::AudioProcessorValueTreeState& parametersToUse)
    : parameters (parametersToUse)
{
}

AutomationBridge::~AutomationBridge() = default;

void AutomationBridge::setChangeCallback (std::function<void()> callback)
{
    changeCallback = std::move (callback);
}

void AutomationBridge::captureSettings (const RenderSettings&, int, const float*, bool) {}
void AutomationBridge::endAllGestures() {}
void AutomationBridge::flushToHost() {}
void AutomationBridge::readEffectiveValues (RenderSettings&) {}
void AutomationBridge::armLearn (const juce::String&) {}
void AutomationBridge::forgetMapping (const juce::String&) {}
void AutomationBridge::clearAllMappings() {}
juce::String AutomationBridge::getLearnHelpText() const { return {}; }
juce::String AutomationBridge::getMappingLabel (const juce::String&) const { return {}; }
juce::ValueTree AutomationBridge::writeMidiMap() const { return {}; }
// Answers true without reading the tree, so the result says nothing about its content.
bool AutomationBridge::readMidiMap (const juce::ValueTree&, bool) { return true; }
int AutomationBridge::indexOfParameter (const juce::String& id) const { return automationIndexOf (id); }
void AutomationBridge::applyToSettings (RenderSettings&, int, float*) {}
bool AutomationBridge::handleControlChange (int, int, int) { return false; }
bool AutomationBridge::applyExpression (int, int, float) { return false; }
// False tells copyWithHostValues that no snapshot was recalled, so it skips its second pass.
bool AutomationBridge::applySnapshotRecall (int, const PerformanceSettings&) { return false; }
void AutomationBridge::publishEffectiveValues (const RenderSettings&, const RenderSettings*, const float*) {}
void AutomationBridge::parameterValueChanged (int, float) {}
void AutomationBridge::parameterGestureChanged (int, bool) {}
} // namespace zunor
