/*
 * Builds the envelope in which commands answer and reads numbers out of payloads. Errors go
 * through workflowResult as failed results, so both outcomes have one shape, and readPayloadInt
 * adds a whole-number test to readPayloadNumber.
 */
#include "workflow/WorkflowResult.h"

#include <cmath>

namespace zunor
{
juce::var makeJsonObject()
{
    return juce::var (new juce::DynamicObject());
}

juce::var workflowResult (const juce::String& command, const juce::Result& result, const juce::var& data)
{
    auto envelope = makeJsonObject();
    auto* object = envelope.getDynamicObject();
    object->setProperty ("command", command);
    object->setProperty ("ok", result.wasOk());
    object->setProperty ("message", result.wasOk() ? juce::String (workflowCompletedText) : result.getErrorMessage());

    if (! data.isVoid())
        object->setProperty ("data", data);

    return envelope;
}

juce::var workflowError (const juce::String& command, const juce::String& message)
{
    return workflowResult (command, juce::Result::fail (message));
}

std::optional<double> readPayloadNumber (const juce::var& payload, const juce::Identifier& name, double minimum,
                                         double maximum, double fallback, bool required)
{
    const auto& value = payload[name];

    if (value.isVoid())
    {
        if (required)
            return std::nullopt;

        return fallback;
    }

    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;

    const auto number = static_cast<double> (value);

    // NaN needs the isfinite test: it compares false with both bounds and would otherwise pass as
    // in range.
    if (! std::isfinite (number) || number < minimum || number > maximum)
        return std::nullopt;

    return number;
}

std::optional<int> readPayloadInt (const juce::var& payload, const juce::Identifier& name, int minimum, int maximum,
                                   int fallback, bool required)
{
    const auto number = readPayloadNumber (payload, name, minimum, maximum, fallback, required);

    // With bounds 0 and 4, 2.0 gives 2 and 2.5 gives nothing. The bounds are ints, so an accepted
    // number fits the cast.
    if (! number.has_value() || *number != std::floor (*number))
        return std::nullopt;

    return static_cast<int> (*number);
}

bool isPendingResult (const juce::var& answer)
{
    // Text such as "true" does not count, and an answer without the property is not pending.
    const auto& pending = answer["pending"];
    return pending.isBool() && static_cast<bool> (pending);
}
} // namespace zunor
