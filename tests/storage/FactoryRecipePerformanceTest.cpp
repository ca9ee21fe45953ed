/*
 * Feeds hand-built JSON sections to the modulation and performance readers and checks both the
 * settings that come out and the sentence carried by a refusal. modulation() and performance()
 * build a fresh section that is accepted, with some values on the edge of their range. A refusal
 * test applies one Change to such a section through failureOf, so the sentence it gets back can be
 * laid to that one change. The sections are juce::var objects, whose copies share one underlying
 * object, so a changed section must not be used again.
 */
#include "storage/FactoryRecipePerformance.h"

#include "settings/JsonReader.h"
#include "storage/FactoryRecipeJson.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
const juce::String accepted = "accepted";
const juce::String matrixStructure = "Invalid factory modulation matrix structure.";
const juce::String performanceStructure = "Invalid factory performance structure";

juce::String outOfRange (const juce::String& key) { return "Factory value " + key + " is outside its supported range."; }

// A bad text is a non-fatal failure here, because gtest's fatal assertions cannot be used in a
// function that returns a value. The cases with 5.0 and 1.0 in integer places rely on this parser
// keeping them apart from 5 and 1.
juce::var parse (const juce::String& text)
{
    juce::var value;
    EXPECT_TRUE (zunor::readJsonText (text, value).wasOk()) << text;
    return value;
}

// Parses count copies of the text as one array, so ("0", 3) becomes [0, 0, 0]. The elements are
// separate objects; adding one juce::var several times would make them share one.
juce::var repeated (const juce::String& element, int count)
{
    juce::StringArray elements;

    for (int i = 0; i < count; ++i)
        elements.add (element);

    return parse ("[" + elements.joinIntoString (", ") + "]");
}

const char* const lfoText = R"({"hz": 0.5, "beats": 2, "phase": 0.25, "sync": true, "wave": 3})";
const char* const motionRouteText = R"({"enabled": true, "mask": 5, "group": -1, "source": 2, "destination": 11, "depth": -0.5, "bipolar": false})";

juce::var modulation()
{
    // The seed 16777215 is 2^24 - 1, the largest accepted value; 16777216 is refused further down.
    auto value = parse (R"({"enabled": true, "smoothingMs": 40, "stepHz": 4, "stepBeats": 0.25, "stepSync": true,
                            "stepCount": 12, "randomHz": 1, "seed": 16777215})");
    auto& object = *value.getDynamicObject();
    object.setProperty ("lfos", repeated (lfoText, 2));
    object.setProperty ("steps", repeated ("-0.5", 16));
    // Three routes leave the entry at index 3 untouched, which lets a test see its default.
    object.setProperty ("routes", repeated (motionRouteText, 3));
    return value;
}

// The range for low and high depends on the named destination: ReverbDecay takes a low of 0.25 but
// not 0.2, and Gain refuses a high of 25.
const char* const macroRouteText = R"({"enabled": true, "layerMask": 3, "group": -1, "destination": "ReverbDecay", "low": 0.25, "high": 12})";

juce::var macros()
{
    juce::Array<juce::var> list;

    for (const auto* name : { "Tension", "Weight", "Air", "Movement", "Space", "Edge" })
    {
        auto macro = parse (R"({"routes": []})");
        macro.getDynamicObject()->setProperty ("name", name);
        list.add (macro);
    }

    // list[1] yields a copy of the juce::var, but the copy points at the same object, so the
    // property lands in the list. The other macros keep empty routes.
    list[1].getDynamicObject()->setProperty ("routes", repeated (macroRouteText, 2));
    return list;
}

juce::var performance()
{
    // Macro values may be written as 1 or 1.0, while a membership entry must be an integer; 4 is
    // the index of the last of the five groups. manualOverrides is left out because the reader
    // does not require it.
    auto value = parse (R"({"version": 1, "enabled": true, "values": [0, 0.25, 0.5, 0.75, 1, 1.0],
                            "membership": [-1, 0, 1, 2, 3, 4, 4, -1]})");
    auto& object = *value.getDynamicObject();
    object.setProperty ("groups", repeated (R"({"name": "Body", "gainDb": -3, "muted": true, "solo": false})", 5));
    object.setProperty ("macros", macros());
    return value;
}

using Change = std::function<void (juce::DynamicObject&)>;

Change set (const char* key, juce::var value)
{
    return [key, value] (juce::DynamicObject& section) { section.setProperty (key, value); };
}

// The section is const, yet the change alters the object it points to, so callers hand in a newly
// built one. Another type of exception is not caught and fails the test.
template <typename Read>
juce::String failureOf (const juce::var& section, const Change& change, Read read)
{
    // An empty Change lets a section that is not an object through; getDynamicObject() would be
    // null for a plain number or text.
    if (change)
        change (*section.getDynamicObject());

    try
    {
        read (section);
        return accepted;
    }
    catch (const zunor::InvalidRecipe& invalid)
    {
        return invalid.sentence();
    }
}
} // namespace

TEST (FactoryRecipeModulation, ReadsTheMatrixAndKeepsDefaultsForRoutesNotGiven)
{
    const auto read = zunor::readFactoryModulation (modulation());
    const zunor::ModulationSettings defaults;

    EXPECT_TRUE (read.enabled);
    EXPECT_EQ (read.smoothingMs, 40.0f);
    EXPECT_TRUE (read.stepSync);
    EXPECT_EQ (read.stepCount, 12);
    EXPECT_EQ (read.seed, 16777215u);
    EXPECT_EQ (read.lfos[1].wave, 3);
    EXPECT_TRUE (read.lfos[1].sync);
    EXPECT_EQ (read.steps[15], -0.5f);
    EXPECT_EQ (read.routes[2].mask, 5);
    EXPECT_EQ (read.routes[2].destination, 11);
    EXPECT_EQ (read.routes[2].depth, -0.5f);
    EXPECT_FALSE (read.routes[2].bipolar);
    EXPECT_EQ (read.routes[3].enabled, defaults.routes[3].enabled);
    EXPECT_EQ (read.routes[3].depth, defaults.routes[3].depth);
}

TEST (FactoryRecipeModulation, RefusesEachBadValueWithItsSentence)
{
    struct Case { const char* what; Change change; juce::String expected; };
    // Sixteen elements are given for the bad steps so that the count check passes and the element
    // check is reached. An empty routes list is accepted, while an absent one is refused.
    const Case cases[] {
        { "three LFOs", set ("lfos", repeated (lfoText, 3)), matrixStructure },
        { "fifteen steps", set ("steps", repeated ("0", 15)), matrixStructure },
        { "seventeen routes", set ("routes", repeated (motionRouteText, 17)), matrixStructure },
        { "steps as an object", set ("steps", parse ("{}")), matrixStructure },
        { "no routes", set ("routes", juce::Array<juce::var>()), accepted },
        { "routes missing", [] (juce::DynamicObject& m) { m.removeProperty ("routes"); }, "The factory recipe is missing routes." },
        { "a quoted step", set ("steps", repeated ("\"0.5\"", 16)), "Matrix steps must be numeric." },
        { "a step of 1.5", set ("steps", repeated ("1.5", 16)), "Matrix step is outside its range." },
        { "a seed of 16777216", set ("seed", 16777216), outOfRange ("seed") },
        { "a step count of 17", set ("stepCount", 17), outOfRange ("stepCount") },
        { "an LFO wave of 4", set ("lfos", repeated (R"({"hz": 1, "beats": 1, "phase": 0, "sync": false, "wave": 4})", 2)), outOfRange ("wave") },
        { "a route destination of 12", set ("routes", repeated (R"({"enabled": true, "mask": 1, "group": -1, "source": 0, "destination": 12, "depth": 0, "bipolar": true})", 1)),
          outOfRange ("destination") },
        { "a route mask of 256", set ("routes", repeated (R"({"enabled": true, "mask": 256, "group": -1, "source": 0, "destination": 1, "depth": 0, "bipolar": true})", 1)),
          outOfRange ("mask") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (modulation(), c.change, zunor::readFactoryModulation), c.expected) << c.what;

    // A plain number has no members, so the first one the reader asks for, enabled, is reported.
    EXPECT_EQ (failureOf (juce::var (4), {}, zunor::readFactoryModulation), "The factory recipe is missing enabled.");
}

TEST (FactoryRecipePerformance, ReadsMacrosGroupsAndMembershipOverTheDefaults)
{
    auto value = performance();
    // 262143 is 2^18 - 1, the eighteen lowest bits set and the largest mask accepted; 262144 needs
    // a nineteenth.
    value.getDynamicObject()->setProperty ("manualOverrides", parse ("[262143, 0, 1, 2, 3, 4, 5, 6]"));
    const auto read = zunor::readFactoryPerformance (value);
    const zunor::PerformanceSettings defaults;

    EXPECT_TRUE (read.enabled);
    EXPECT_EQ (read.manual[0], 262143u);
    EXPECT_EQ (read.manual[7], 6u);
    EXPECT_EQ (read.macros[3], 0.75f);
    EXPECT_EQ (read.membership[5], 4);
    EXPECT_EQ (read.groups[4].gain, -3.0f);
    EXPECT_TRUE (read.groups[4].mute);
    EXPECT_STREQ (read.groups[4].name.data(), "Body");
    // This is the second of two given routes, and index 2 below is the first one not given. The
    // name ReverbDecay has become index 16.
    EXPECT_TRUE (read.routes[1][1].on);
    EXPECT_EQ (read.routes[1][1].destination, 16);
    EXPECT_EQ (read.routes[1][1].layers, 3);
    EXPECT_EQ (read.routes[1][1].low, 0.25f);
    EXPECT_EQ (read.routes[1][2].on, defaults.routes[1][2].on);
    EXPECT_EQ (read.routes[0][0].low, defaults.routes[0][0].low);
    EXPECT_EQ (read.root, defaults.root);
    EXPECT_EQ (read.mode, defaults.mode);
}

TEST (FactoryRecipePerformance, RefusesEachBadValueWithItsSentence)
{
    // Builds a Change for one member of one macro. index, key and value are captured by copy,
    // since these parameters are gone when the Change runs.
    const auto macro = [] (int index, const char* key, juce::var value) -> Change
    {
        return [=] (juce::DynamicObject& p) { p.getProperty ("macros")[index].getDynamicObject()->setProperty (key, value); };
    };

    struct Case { const char* what; Change change; juce::String expected; };
    // Several cases share a sentence, so what tells them apart in a failure. A group name of 48
    // ASCII characters is refused outright, whereas a shorter one that needs too many bytes is
    // cut, as the last test shows.
    const Case cases[] {
        { "version 2", set ("version", 2), outOfRange ("version") },
        { "an override of 5.0", set ("manualOverrides", parse ("[5.0, 0, 0, 0, 0, 0, 0, 0]")), "Invalid factory manual override mask." },
        { "an override of 262144", set ("manualOverrides", parse ("[262144, 0, 0, 0, 0, 0, 0, 0]")), "Invalid factory manual override mask." },
        { "seven overrides", set ("manualOverrides", parse ("[0, 0, 0, 0, 0, 0, 0]")), "Invalid factory manual overrides." },
        { "a macro value of 1.0000001", set ("values", parse ("[0, 0, 0, 0, 0, 1.0000001]")), "Invalid factory macro value" },
        { "a quoted macro value", set ("values", parse ("[0, 0, \"0\", 0, 0, 0]")), "Invalid factory macro value" },
        { "five macro values", set ("values", parse ("[0, 0, 0, 0, 0]")), performanceStructure },
        { "four groups", set ("groups", repeated (R"({"name": "G", "gainDb": 0, "muted": false, "solo": false})", 4)), performanceStructure },
        { "macros missing", [] (juce::DynamicObject& p) { p.removeProperty ("macros"); }, "The factory recipe is missing macros." },
        { "a membership of 5", set ("membership", parse ("[5, 0, 0, 0, 0, 0, 0, 0]")), "Invalid factory group membership" },
        { "a membership of 1.0", set ("membership", parse ("[1.0, 0, 0, 0, 0, 0, 0, 0]")), "Invalid factory group membership" },
        { "the fourth macro named Motion", macro (3, "name", "Motion"), "Factory macro identity changed" },
        { "seventeen macro routes", macro (0, "routes", repeated (macroRouteText, 17)), "Factory macro mapping limit exceeded" },
        { "macro routes as text", macro (0, "routes", "none"), "Factory macro mapping limit exceeded" },
        { "an unknown destination", macro (0, "routes", repeated (R"({"enabled": true, "layerMask": 1, "group": -1, "destination": "Reverb", "low": 0, "high": 1})", 1)),
          "Invalid factory macro destination" },
        { "ReverbDecay low 0.2", macro (0, "routes", repeated (R"({"enabled": true, "layerMask": 1, "group": -1, "destination": "ReverbDecay", "low": 0.2, "high": 1})", 1)),
          outOfRange ("low") },
        { "Gain high 25", macro (0, "routes", repeated (R"({"enabled": true, "layerMask": 1, "group": -1, "destination": "Gain", "low": 0, "high": 25})", 1)),
          outOfRange ("high") },
        { "a group name of 48 characters", set ("groups", repeated ("{\"name\": \"" + juce::String::repeatedString ("g", 48) + R"(", "gainDb": 0, "muted": false, "solo": false})", 5)),
          "Factory text name is empty or too long." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (performance(), c.change, zunor::readFactoryPerformance), c.expected) << c.what;

    EXPECT_EQ (failureOf (juce::var ("on"), {}, zunor::readFactoryPerformance), "The factory recipe is missing version.");
}

TEST (FactoryRecipePerformance, AGroupNameIsCutToWholeCharactersWithin47Bytes)
{
    // 47 two-byte characters: 94 bytes, of which 23 whole characters fit.
    const auto name = juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 47);
    // The name passes the length check because that counts characters: 47 here, against the 48
    // refused above.
    auto value = performance();
    value["groups"][0].getDynamicObject()->setProperty ("name", name);

    const auto read = zunor::readFactoryPerformance (value);

    // strlen counts bytes: 23 characters of two bytes give 46, and a 24th would need 48, one more
    // than fits.
    EXPECT_EQ (std::strlen (read.groups[0].name.data()), 46u);
    EXPECT_EQ (juce::String::fromUTF8 (read.groups[0].name.data()), name.substring (0, 23));
}
