/*
 * Checks the plain functions under the workflow commands: the table of command names, the mapping
 * of aliases, the result envelope and the readers that take numbers out of a payload. No processor
 * or fixture is involved; each test calls the functions directly and compares what they return.
 * The number readers answer with an optional, so the tests can tell an absent value, which yields
 * the fallback, from a present but unusable one, which yields nothing.
 */
#include "settings/JsonReader.h"
#include "workflow/WorkflowCommandTable.h"
#include "workflow/WorkflowResult.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>

namespace zunor
{
namespace
{
// JUCE keeps properties in the order they were set, so comparing this list checks the order of the
// keys as well as their presence. The var must hold an object, as the pointer is used unchecked.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    return keys;
}

// A parse failure is recorded with the offending text, but the test goes on with whatever the var
// then holds.
juce::var payloadOf (const char* json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}
} // namespace

TEST (WorkflowCommandTable, HoldsTheNinetyTwoNamesInTableOrderAndKnowsThemExactly)
{
    const auto names = ZunorPortalWorkflowCommands::commandNames();
    // Fatal, since the checks below index up to 91. They pin positions as well as names: a command
    // inserted near the front would shift every later entry and fail them.
    ASSERT_EQ (names.size(), 92);
    EXPECT_EQ (names[0], "cloud.status");
    EXPECT_EQ (names[11], "updates.status");
    EXPECT_EQ (names[20], "source.list");
    EXPECT_EQ (names[37], "preset.init");
    EXPECT_EQ (names[53], "compare.store");
    EXPECT_EQ (names[68], "timing");
    EXPECT_EQ (names[77], "shepard.transfer");
    EXPECT_EQ (names[84], "storage.report");
    EXPECT_EQ (names[90], "task.cancel");
    EXPECT_EQ (names[91], "task.poll");

    // A list of 92 names that fills a set of 92 contains no repeats.
    std::set<juce::String> distinct;

    for (const auto& name : names)
    {
        EXPECT_TRUE (ZunorPortalWorkflowCommands::isKnownCommand (name)) << name;
        distinct.insert (name);
    }

    EXPECT_EQ (distinct.size(), 92u);

    // Near misses of known names: changed case, a trailing blank after "timing", a bare prefix and
    // an empty name. Matching must neither trim nor fold case.
    for (const auto* unknown : { "Task.poll", "TASK.POLL", "task.Poll", "timing ", "task", "", "agent.status" })
        EXPECT_FALSE (ZunorPortalWorkflowCommands::isKnownCommand (unknown)) << unknown;
}

TEST (WorkflowCommandTable, AliasesNameTheirCanonicalCommands)
{
    // The last row covers names that are not aliases. A canonical name maps to itself, and
    // "Source.factory" comes back as sent because the lookup is case-sensitive; an unknown name is
    // passed through here, not refused.
    const std::pair<const char*, const char*> cases[] {
        { "source.factory", "source.choose" },      { "source.cancel", "task.cancel" },
        { "comparison.store", "compare.store" },    { "comparison.recall", "compare.recall" },
        { "comparison.match", "compare.match" },    { "delivery.export", "export" },
        { "source.choose", "source.choose" },       { "Source.factory", "Source.factory" },
    };

    for (const auto& [sent, canonical] : cases)
        EXPECT_EQ (canonicalWorkflowCommand (sent), canonical) << sent;
}

TEST (WorkflowResult, TheEnvelopeHoldsItsKeysInOrderAndDataOnlyWhenGiven)
{
    // With no data argument the key is left out altogether instead of being set to null.
    const auto ok = workflowResult ("timing", juce::Result::ok());
    EXPECT_EQ (keysOf (ok), juce::StringArray ({ "command", "ok", "message" }));
    EXPECT_EQ (ok["command"].toString(), "timing");
    EXPECT_TRUE (static_cast<bool> (ok["ok"]));
    EXPECT_EQ (ok["message"].toString(), "Native workflow completed");

    const auto withData = workflowResult ("timing", juce::Result::ok(), 3);
    EXPECT_EQ (keysOf (withData), juce::StringArray ({ "command", "ok", "message", "data" }));
    EXPECT_EQ (static_cast<int> (withData["data"]), 3);

    // A failure keeps the data it was given, so a refusal can still report state.
    const auto failed = workflowResult ("export", juce::Result::fail ("Existing file kept."), 1);
    EXPECT_FALSE (static_cast<bool> (failed["ok"]));
    EXPECT_EQ (failed["message"].toString(), "Existing file kept.");
    EXPECT_EQ (static_cast<int> (failed["data"]), 1);

    const auto error = workflowError ("export", "Choose mix, layer or stems");
    EXPECT_EQ (keysOf (error), juce::StringArray ({ "command", "ok", "message" }));
    EXPECT_EQ (error["message"].toString(), "Choose mix, layer or stems");

    // An empty text must not produce an empty message; the wording is the one JUCE's Result::fail
    // puts in for an empty string.
    EXPECT_EQ (workflowError ("export", {})["message"].toString(), "Unknown Error");
    EXPECT_FALSE (isPendingResult (ok));
}

TEST (WorkflowPayloadReaders, ReadNumbersByTheirRangeDefaultAndRequiredRules)
{
    // One payload and range for both readers: number is what readPayloadNumber must return,
    // integer what readPayloadInt must return, and an empty optional means refused.
    struct Case
    {
        const char* payload;
        double minimum, maximum, fallback;
        bool required;
        std::optional<double> number;
        std::optional<int> integer;
    };

    constexpr auto none = std::nullopt;

    // An explicit null counts as absent. Its fallback of 0.5 becomes 0 for the int reader because
    // the loop casts it before the call. A present 2.5 within 0 to 5 is accepted as a number but
    // refused as an int, not rounded.
    const Case cases[] {
        // Absent: the fallback even outside the range, unless required.
        { R"({})", 0, 1, 7, false, 7.0, 7 },
        { R"({"other": 1})", 0, 1, -3, false, -3.0, -3 },
        { R"({})", 0, 1, 0, true, none, none },
        { R"({"value": null})", 0, 1, 0.5, false, 0.5, 0 },
        // Present numbers: in range, both ends included; integral for ints.
        { R"({"value": 2})", 0, 5, 0, false, 2.0, 2 },
        { R"({"value": 2.0})", 0, 5, 0, false, 2.0, 2 },
        { R"({"value": 2.5})", 0, 5, 0, false, 2.5, none },
        { R"({"value": 0})", 0, 5, 1, true, 0.0, 0 },
        { R"({"value": 5})", 0, 5, 1, true, 5.0, 5 },
        { R"({"value": 5.0001})", 0, 5, 1, false, none, none },
        { R"({"value": -1})", 0, 5, 1, false, none, none },
        { R"({"value": 4294967296})", 0, 1e12, 0, false, 4294967296.0, none },
        // Anything but a number.
        { R"({"value": "2"})", 0, 5, 1, false, none, none },
        { R"({"value": true})", 0, 5, 1, false, none, none },
        { R"({"value": [2]})", 0, 5, 1, false, none, none },
        { R"({"value": {"n": 2}})", 0, 5, 1, false, none, none },
    };

    for (const auto& c : cases)
    {
        const auto payload = payloadOf (c.payload);
        EXPECT_EQ (readPayloadNumber (payload, "value", c.minimum, c.maximum, c.fallback, c.required), c.number)
            << c.payload;

        // Int bounds as the int reader takes them; the one case beyond int
        // range is left to the number reader.
        if (c.maximum < 1e9)
            EXPECT_EQ (readPayloadInt (payload, "value", static_cast<int> (c.minimum), static_cast<int> (c.maximum),
                                       static_cast<int> (c.fallback), c.required),
                       c.integer)
                << c.payload;
    }

    // Values no JSON text carries, as a caller inside the program may pass them.
    for (const auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() })
    {
        auto payload = makeJsonObject();
        payload.getDynamicObject()->setProperty ("value", bad);
        // The negated maximum is the lowest finite double; min() would be the smallest positive
        // one. With the widest finite range, infinities fall outside, while NaN compares false
        // with both bounds and so needs a test that does not merely ask whether it is too low or
        // too high. The value is present, so the fallback of 0 must not stand in for it.
        const auto lowest = -std::numeric_limits<double>::max();
        EXPECT_EQ (readPayloadNumber (payload, "value", lowest, std::numeric_limits<double>::max(), 0, false), none);
        EXPECT_EQ (readPayloadInt (payload, "value", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0,
                                   false),
                   none);
    }

    // A payload that is no object has nothing in it.
    EXPECT_EQ (readPayloadNumber (juce::var ("text"), "value", 0, 1, 0.25, false), 0.25);
    // Required turns absence into a refusal, even though the fallback of 1 lies in range.
    EXPECT_EQ (readPayloadInt (juce::var(), "value", 0, 1, 1, true), none);
}
} // namespace zunor
