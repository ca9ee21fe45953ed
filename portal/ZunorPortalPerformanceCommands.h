#pragma once

#include "settings/RenderSettings.h"
#include "settings/Variation.h"
#include "workflow/WorkspaceEdits.h"

#include <juce_core/juce_core.h>

#include <array>

class ZunorAudioProcessor;

// The page's performance commands: MIDI learn and mapping, the six macros
// with their routes, named groups, layer membership, snapshots and MIDI
// playing options, the variation request, and Pulse patterns and regions;
// and the performance state object the page reads them back from.
//
// Message thread only: `command` refuses any other thread and `stateJson`
// answers an error object there. Each edit is one undo step of its workspace
// (0 Zunor, 1 Vedazar); a refused command changes nothing.
//
// The commands live in three files: the frame, MIDI and performance controls
// in ZunorPortalPerformanceCommands.cpp, variation and Pulse in
// PerformancePulseCommands.cpp, the state object in PerformanceState.cpp.
class ZunorPortalPerformanceCommands final
{
public:
    explicit ZunorPortalPerformanceCommands (ZunorAudioProcessor& processor);

    ZunorPortalPerformanceCommands (const ZunorPortalPerformanceCommands&) = delete;
    ZunorPortalPerformanceCommands& operator= (const ZunorPortalPerformanceCommands&) = delete;

    // The 22 command names, in the order the state document lists them.
    static const juce::StringArray& commandNames();
    static bool isKnownCommand (const juce::String& name);

    // One payload in, one answer {command, id, ok, message[, data]} out.
    juce::var command (const juce::var& payload);

    // The performance state of both workspaces, the MIDI-learn status and
    // the macro destinations.
    juce::var stateJson();

    zunor::RenderSettings workspaceSettings (int workspace) const;

    // One undo step under `undoLabel` (Zunor) or one Vedazar history step.
    void applyEdit (int workspace, const juce::String& undoLabel, const zunor::WorkspaceEdit& edit);

private:
    // The outcome of a command body: a failure sentence, or success with
    // optional data.
    struct Outcome
    {
        juce::String failure;
        juce::var data;
    };

    Outcome midiCommand (const juce::var& payload, const juce::String& name);
    Outcome performanceCommand (const juce::var& payload, const juce::String& name, int workspace);
    Outcome snapshotCommand (const juce::var& payload, const juce::String& name, int workspace);
    Outcome variationCommand (const juce::var& payload, const juce::String& name, int workspace);
    Outcome pulseCommand (const juce::var& payload, const juce::String& name, int workspace);
    Outcome pulseRegions (const juce::var& payload, int workspace, const zunor::RenderSettings& settings,
                          std::uint32_t layerMask);

    static juce::var variationJson (const zunor::VariationSettings& request);
    juce::var midiLearnJson() const;
    juce::var workspaceJson (int workspace) const;

    // The identity of a depth curve is its JSON text's SHA-256, which costs
    // far more than the rest of the state; it is made again only when the
    // layer's curve differs from the one it was made for.
    struct CurveIdentity
    {
        zunor::CurvePoints points;
        juce::String identity;
    };

    ZunorAudioProcessor& processor;
    std::array<zunor::VariationSettings, 2> variations {};
    mutable std::array<CurveIdentity, 2 * zunor::layerSlotCount> curveIdentities;
};
