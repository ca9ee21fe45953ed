#pragma once

#include <juce_core/juce_core.h>

// The payload "path" that tests hand the choosers' commands in place of a
// native dialog (the command set's `allowPayloadPaths` option).
namespace zunor
{
inline bool hasPayloadPath (const juce::var& payload)
{
    const auto* object = payload.getDynamicObject();
    return object != nullptr && object->hasProperty ("path");
}

// A relative path is taken from the working folder, as a shell would.
inline juce::File payloadPath (const juce::var& payload)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (payload["path"].toString());
}
} // namespace zunor
