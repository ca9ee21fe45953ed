/*
 * Fills one table object that maps parameter ids to lists of value and label pairs. Each list is
 * built once by choiceList or numberedChoices and then entered under the ids that use it, either
 * directly for ids that start with z or s and a layer number, or through addBoth for ids that
 * differ only by a leading "s.". parameterEnumChoices keeps one built table in a static, so later
 * calls rebuild nothing.
 */
#include "agent/ParameterEnumChoices.h"

#include <initializer_list>
#include <utility>

namespace zunor
{
namespace
{
using Choice = std::pair<int, const char*>;

// Entries keep the order of the braces, but the value is the number written in the pair, not its
// position, so reordering a list does not change the number behind a label.
juce::var choiceList (std::initializer_list<Choice> choices)
{
    juce::Array<juce::var> list;

    for (const auto& [value, label] : choices)
    {
        // The var made below takes a counted reference to the object, and that reference is what
        // frees it; the raw pointer must not be deleted here.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", value);
        entry->setProperty ("label", juce::String (label));
        list.add (juce::var (entry));
    }

    return list;
}

// The count is inclusive and the zero entry comes on top of it: count 8 gives nine entries, 0 with
// the first label, then 1 to 8 as prefix plus number, such as "Snapshot 1".
juce::var numberedChoices (const char* first, const char* prefix, int count)
{
    juce::Array<juce::var> list;

    for (int value = 0; value <= count; ++value)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", value);
        entry->setProperty ("label", value == 0 ? juce::String (first) : prefix + juce::String (value));
        list.add (juce::var (entry));
    }

    return list;
}

// Both workspaces' forms of one id: the Vedazar one carries "s." in front.
void addBoth (juce::DynamicObject& table, const juce::String& id, const juce::var& list)
{
    table.setProperty (id, list);
    table.setProperty ("s." + id, list);
}
} // namespace

juce::var buildParameterEnumChoices()
{
    auto* table = new juce::DynamicObject();
    // Wrapped before anything is added, so the object has an owner from the start; table stays a
    // plain pointer to it for the calls below.
    juce::var result (table);

    const auto pulseShapes = choiceList ({ { 0, "Sine" }, { 1, "Triangle" }, { 2, "Gate" } });
    const auto toneDirections = choiceList ({ { 1, "Rise" }, { -1, "Fall" } });
    const auto exitShapes = choiceList ({ { 0, "Linear" }, { 1, "Slow" }, { 2, "Fast" }, { 3, "Smooth" }, { 4, "Equal power" } });
    const auto stepModes = choiceList ({ { 0, "Hit" }, { 1, "Rest" }, { 2, "Tie" } });
    const auto resonatorModes = choiceList ({ { 0, "Harmonic" }, { 1, "Metal" }, { 2, "Glass" } });

    for (int layer = 1; layer <= 8; ++layer)
    {
        const auto number = juce::String (layer);
        table->setProperty ("z" + number + ".pulseShape", pulseShapes);
        table->setProperty ("s" + number + ".pulseShape", pulseShapes);
        // Only the s ids get a tone direction here, and its values are the signs 1 and -1, not
        // list positions.
        table->setProperty ("s" + number + ".tone.direction", toneDirections);
        addBoth (*table, "layer" + number + ".exitShape", exitShapes);
        table->setProperty ("z" + number + ".resonator.mode", resonatorModes);
        table->setProperty ("s" + number + ".resonator.mode", resonatorModes);

        // Step 5 of layer 3 is entered as layer3.step5.mode and s.layer3.step5.mode, which makes 8
        // x 16 x 2 = 256 ids on one shared list.
        for (int step = 1; step <= 16; ++step)
            addBoth (*table, "layer" + number + ".step" + juce::String (step) + ".mode", stepModes);
    }

    addBoth (*table, "performance.snapshot", numberedChoices ("Manual", "Snapshot ", 8));

    const auto macros = choiceList ({ { -1, "Unassigned" }, { 0, "Tension" }, { 1, "Weight" }, { 2, "Air" },
                                      { 3, "Movement" }, { 4, "Space" }, { 5, "Edge" } });
    addBoth (*table, "performance.wheel", macros);
    addBoth (*table, "performance.pressure", macros);
    addBoth (*table, "performance.mode", choiceList ({ { 0, "Gate" }, { 1, "One-shot" }, { 2, "Latch" } }));

    const auto waves = choiceList ({ { 0, "Sine" }, { 1, "Triangle" }, { 2, "Rise" }, { 3, "Fall" } });
    addBoth (*table, "matrix.lfo1.wave", waves);
    addBoth (*table, "matrix.lfo2.wave", waves);

    const auto groups = choiceList ({ { -1, "Individual layer mask" }, { 0, "Body" }, { 1, "Detail" }, { 2, "Rhythm" },
                                      { 3, "Air" }, { 4, "Sub" } });
    const auto sources = choiceList ({ { 0, "Master curve" }, { 1, "Layer curve" }, { 2, "LFO 1" }, { 3, "LFO 2" },
                                       { 4, "Steps" }, { 5, "Smooth random" } });
    const auto destinations = choiceList ({ { 0, "Pitch" }, { 1, "Pan" }, { 2, "Brightness" }, { 3, "Filter octaves" },
                                            { 4, "Ember" }, { 5, "Distortion" }, { 6, "Chorus depth" },
                                            { 7, "Phaser feedback" }, { 8, "Echo feedback" }, { 9, "Space send" },
                                            { 10, "Reverb size" }, { 11, "Reverb decay" } });

    // Three lists for 16 routes in two id forms: 96 entries.
    for (int route = 1; route <= 16; ++route)
    {
        const auto prefix = "matrix.route" + juce::String (route);
        addBoth (*table, prefix + ".group", groups);
        addBoth (*table, prefix + ".source", sources);
        addBoth (*table, prefix + ".destination", destinations);
    }

    const auto scenes = choiceList ({ { 0, "A" }, { 1, "B" }, { 2, "C" }, { 3, "D" } });
    addBoth (*table, "sceneMorph.from", scenes);
    addBoth (*table, "sceneMorph.to", scenes);
    return result;
}

const juce::var& parameterEnumChoices()
{
    static const juce::var table = buildParameterEnumChoices();
    return table;
}
} // namespace zunor
