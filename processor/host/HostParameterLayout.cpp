/*
 * Turns the automation catalogue into host parameters and converts their values to text and back.
 * The parameters' own text functions and the public ones go through the same two helpers, so the
 * host and the editor-facing calls format and parse alike.
 */
#include "processor/host/HostParameterLayout.h"

#include <cmath>
#include <memory>

namespace zunor
{
namespace
{
// The parameter's text functions keep only what they read, so a parameter
// never depends on the catalogue entry it was made from.
juce::String valueText (bool percent, const juce::String& unit, float value)
{
    // A percent entry at 0.5 with the unit "%" gives "50.00%".
    return juce::String (percent ? value * 100.0f : value, 2) + unit;
}

// For a percent entry "50" and "0.5" both give 0.5, while "0.5%" gives 0.005. A bare "1" is not
// above 1 and stays 1.0, the full amount; "1%" gives 0.01. Small percent values therefore survive
// a round trip only when their unit text carries the sign. The result is not clamped to the range
// here.
float textValue (bool percent, const juce::String& text)
{
    const auto number = text.getFloatValue();

    if (percent && (text.containsChar ('%') || std::abs (number) > 1.0f))
        return number / 100.0f;

    return number;
}

// The unnamed int in the text function is the longest text the host asks for; it is ignored, so
// the text may be longer.
std::unique_ptr<juce::AudioParameterFloat> makeHostParameter (const AutomationSpec& spec)
{
    const auto percent = spec.percent;
    const auto unit = spec.unit;

    // The unit belongs to the value text, so the label stays empty.
    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withStringFromValueFunction ([percent, unit] (float value, int)
                                                              { return valueText (percent, unit, value); })
                                .withValueFromStringFunction ([percent] (const juce::String& text)
                                                              { return textValue (percent, text); })
                                .withLabel ({})
                                .withCategory (juce::AudioProcessorParameter::genericParameter)
                                .withAutomatable (true)
                                .withMeta (false)
                                .withInverted (false);

    // Saved parameter state is matched by this id, so renaming one in the catalogue loses its
    // stored value; the display name may change freely.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, spec.versionHint },
                                                        hostParameterName (spec),
                                                        spec.range,
                                                        spec.defaultValue,
                                                        attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createHostParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : automationCatalog())
        layout.add (makeHostParameter (spec));

    return layout;
}

juce::String hostParameterName (const AutomationSpec& spec)
{
    const auto vedazar = spec.workspace == vedazarWorkspace;

    // A negative layer marks an entry that belongs to the whole workspace and gets no number.
    // Layers count from 0, so layer 2 is shown as 3.
    if (spec.layer < 0)
        return vedazar ? "Vedazar / " + spec.name : spec.name;

    return juce::String (vedazar ? "Vedazar " : "Zunor ") + juce::String (spec.layer + 1) + " / " + spec.name;
}

juce::String hostParameterText (const AutomationSpec& spec, float value)
{
    return valueText (spec.percent, spec.unit, value);
}

float hostParameterValue (const AutomationSpec& spec, const juce::String& text)
{
    return textValue (spec.percent, text);
}
} // namespace zunor
