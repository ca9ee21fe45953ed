#pragma once

#include <juce_core/juce_core.h>

class ZunorAudioProcessor;

// The page's performance commands: MIDI learn and mapping, performance
// macros, routes, groups and snapshots, variations and Pulse patterns. The
// portal session owns one and offers it every command the workflow commands
// do not know. Message thread only.
class ZunorPortalPerformanceCommands final
{
public:
    explicit ZunorPortalPerformanceCommands (ZunorAudioProcessor& processor);

    ZunorPortalPerformanceCommands (const ZunorPortalPerformanceCommands&) = delete;
    ZunorPortalPerformanceCommands& operator= (const ZunorPortalPerformanceCommands&) = delete;

    // The 22 command names in table order, as the state lists them.
    static juce::StringArray commandNames();
    static bool isKnownCommand (const juce::String& name); // exact, case-sensitive

    // One command payload in, one envelope {command, id, ok, message} out.
    // Until the commands are bound every one answers that nothing was done.
    juce::var command (const juce::var& payload);

    // The performance state object the state document carries as "features".
    juce::var stateJson();

private:
    [[maybe_unused]] ZunorAudioProcessor& processor;
};
