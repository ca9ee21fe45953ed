/*
 * Checks the table that gives enumerated parameters their value and label lists. The first test
 * holds each id and value against the automation catalogue, so the two cannot drift apart
 * unnoticed. The second pins sample lists as text and compares array addresses to show which ids
 * share a list.
 */
#include "agent/ParameterEnumChoices.h"

#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
// Writes a list as "value=label" pairs in stored order, so one string comparison covers values,
// labels and order. The argument must hold an array, since getArray gives null for anything else.
juce::String labelsOf (const juce::var& list)
{
    juce::StringArray labels;

    for (const auto& choice : *list.getArray())
        labels.add (choice["value"].toString() + "=" + choice["label"].toString());

    return labels.joinIntoString (",");
}

TEST (ParameterEnumChoices, EveryIdIsAnEnumeratedCatalogueParameter)
{
    const auto& table = parameterEnumChoices();
    auto* object = table.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // Pulse shapes, tone directions, exit shapes, step modes, resonator modes,
    // snapshot, wheel and pressure, mode, LFO waves, route fields, morph scenes.
    EXPECT_EQ (object->getProperties().size(), 16 + 8 + 16 + 256 + 16 + 2 + 4 + 2 + 4 + 96 + 4);

    // The counts above add up to 424 ids, and each is looked up in the catalogue.
    for (const auto& property : object->getProperties())
    {
        const auto id = property.name.toString();
        const auto* spec = findAutomationSpec (id);
        ASSERT_NE (spec, nullptr) << id;
        // Both "s.layer8.step16.mode" and "s3.tone.direction" count as Vedazar ids. The digit test
        // keeps an id that merely starts with the letter s out of that group.
        const auto vedazar = id.startsWith ("s.") || (id[0] == 's' && juce::CharacterFunctions::isDigit (id[1]));
        EXPECT_EQ (spec->workspace, vedazar ? vedazarWorkspace : zunorWorkspace) << id;

        // Every listed value lies in the parameter's range, and its steps.
        for (const auto& choice : *property.value.getArray())
        {
            const auto value = static_cast<float> (static_cast<int> (choice["value"]));
            EXPECT_GE (value, spec->range.start) << id;
            EXPECT_LE (value, spec->range.end) << id;
            // Snapping moves a value that lies between two steps, so an unchanged result shows
            // that the choice can be set exactly.
            EXPECT_EQ (spec->range.snapToLegalValue (value), value) << id;
        }
    }

    // Addresses are compared, so an equal table built anew on each call would fail.
    EXPECT_EQ (&parameterEnumChoices(), &table) << "one table for the program";
}

TEST (ParameterEnumChoices, RowsShareOneListAndKeepTheirOrder)
{
    const auto& table = parameterEnumChoices();
    // Rise comes before Fall although 1 is greater than -1: the order is the list's own, not
    // numeric.
    EXPECT_EQ (labelsOf (table["s3.tone.direction"]), "1=Rise,-1=Fall");
    EXPECT_EQ (labelsOf (table["performance.snapshot"]),
               "0=Manual,1=Snapshot 1,2=Snapshot 2,3=Snapshot 3,4=Snapshot 4,5=Snapshot 5,6=Snapshot 6,7=Snapshot 7,8=Snapshot 8");
    EXPECT_EQ (labelsOf (table["s.performance.wheel"]), "-1=Unassigned,0=Tension,1=Weight,2=Air,3=Movement,4=Space,5=Edge");
    EXPECT_EQ (labelsOf (table["matrix.route16.group"]), "-1=Individual layer mask,0=Body,1=Detail,2=Rhythm,3=Air,4=Sub");
    EXPECT_EQ (labelsOf (table["s.layer8.step16.mode"]), "0=Hit,1=Rest,2=Tie");
    EXPECT_EQ (labelsOf (table["z1.pulseShape"]), "0=Sine,1=Triangle,2=Gate");

    // Ids of one row hold the same list, not copies.
    EXPECT_EQ (table["z1.pulseShape"].getArray(), table["s8.pulseShape"].getArray());
    // Copies of a juce::var share its array, so equal addresses mean one list, here across layers,
    // steps and both workspaces.
    EXPECT_EQ (table["layer1.step1.mode"].getArray(), table["s.layer5.step9.mode"].getArray());
    EXPECT_NE (table["z1.pulseShape"].getArray(), table["z1.resonator.mode"].getArray());
}
} // namespace
} // namespace zunor
