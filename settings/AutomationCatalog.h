#pragma once

#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace zunor
{
// One automatable parameter: what the host, MIDI learn, the scene morph and
// the web editor know of it, and how to reach its value in a sound.
struct AutomationSpec
{
    juce::String id;    // host id, MIDI-learn key, lookup key; unique
    juce::String name;  // display name
    juce::String group; // "Zunor / Master", "Vedazar / Layer 3", ...
    juce::String unit;  // suffix after the value text: "", " s", " dB", "%", ":1", ...
    juce::NormalisableRange<float> range { 0.0f, 1.0f, 0.0f, 1.0f, false };
    float defaultValue = 0.0f;
    std::int32_t workspace = 0;  // 0 zunor, 1 Vedazar
    std::int32_t layer = -1;     // 0..7 for the layer families, else -1
    std::int32_t toneField = -1; // Vedazar tone records: tone-slot value, `speed` = 0
    std::int32_t versionHint = 1;
    bool percent = false;        // a 0..1 fraction shown times 100
    juce::String link;           // id of the switch that takes this value from elsewhere

    // Native units. Empty for the tone records, whose values live in the
    // Vedazar scene's tone slots: use readAutomationValue / writeAutomationValue.
    std::function<float (const RenderSettings&)> getter;
    std::function<void (RenderSettings&, float)> setter;
};

inline constexpr std::int32_t zunorWorkspace = 0;
inline constexpr std::int32_t vedazarWorkspace = 1;

// The 3,434 parameters in host index order. Built on the first call (other
// threads wait for it), then read-only until the program ends.
const std::vector<AutomationSpec>& automationCatalog();

// Builds a fresh catalogue; automationCatalog() keeps the result of one call.
std::vector<AutomationSpec> buildAutomationCatalog();

// Index of the record with this id, or -1. The id index is built once, on
// first use; lookups allocate nothing.
int automationIndexOf (juce::StringRef id);

// The record with this id, or nullptr.
const AutomationSpec* findAutomationSpec (juce::StringRef id);

// The macro destination kind of a record (Layer level .. Master air shelf),
// or -1.
std::int32_t layerFieldIndex (const AutomationSpec& spec);

// The sixteen float values of a tone slot, counted from `speed` as 0
// (`timbre` is not counted). Out-of-range indices read 0 and write nothing.
constexpr int toneFieldCount = 16;
float toneFieldValue (const ShepardSettings& tone, int toneField) noexcept;
bool setToneFieldValue (ShepardSettings& tone, int toneField, float value) noexcept;

// The one safe way to read and write any record. `settings` must belong to the
// record's workspace. Tone records go to slot `layer` of `tones`; without tone
// slots they read their default and write nothing (answering false).
float readAutomationValue (const AutomationSpec& spec, const RenderSettings& settings,
                           const ShepardToneArray* tones = nullptr);
bool writeAutomationValue (const AutomationSpec& spec, RenderSettings& settings, float value,
                           ShepardToneArray* tones = nullptr);

// Vedazar scenes carry their own tone slots.
float readAutomationValue (const AutomationSpec& spec, const ShepardScene& scene);
bool writeAutomationValue (const AutomationSpec& spec, ShepardScene& scene, float value);
} // namespace zunor
