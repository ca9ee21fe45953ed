/*
 * Builds the JSON tree the page reads: both workspaces, the MIDI-learn state and the list of macro
 * destinations. stateJson() is the entry and calls workspaceJson() for workspaces 0 and 1, which
 * picks plain or morphed settings and passes them to performanceJson() and pulseJson(). The
 * performance settings travel as a pair, one as stored and one with the active snapshot adopted,
 * and the output mixes fields from both. Between calls, the curve identities are cached per
 * workspace and layer, so a curve is hashed again only when its points differ.
 */
#include "portal/ZunorPortalPerformanceCommands.h"

#include "processor/ZunorAudioProcessor.h"
#include "settings/AutomationCatalog.h"
#include "workflow/WorkflowResult.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <algorithm>

// The performance state object: what the page reads back after every
// performance, variation and Pulse command.
namespace
{
constexpr const char* wrongThreadText = "Native performance state requires the message thread";

juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto made = zunor::makeJsonObject();

    for (const auto& [name, value] : properties)
        made.getDynamicObject()->setProperty (name, value);

    return made;
}

juce::String nameOf (const zunor::PerformanceName& name)
{
    // No length is passed, so reading stops at the first zero byte: the name must be terminated
    // inside its array.
    return juce::String::fromUTF8 (name.data());
}

juce::var curveJson (const zunor::CurvePoints& points)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (static_cast<int> (points.size()));

    // curveIdentity() hashes the text of this list, so adding, renaming or reordering a key here
    // changes the identity of a curve whose points stayed the same.
    for (const auto& point : points)
        list.add (objectWith ({ { "x", point.x }, { "y", point.y }, { "shape", point.shape }, { "tension", point.tension } }));

    return list;
}

bool samePoints (const zunor::CurvePoints& a, const zunor::CurvePoints& b)
{
    // The sizes come first because std::equal walks b as far as a goes and would read past the end
    // of a shorter b.
    return a.size() == b.size()
        && std::equal (a.begin(), a.end(), b.begin(), [] (const zunor::CurvePoint& p, const zunor::CurvePoint& q)
                       { return p.x == q.x && p.y == q.y && p.shape == q.shape && p.tension == q.tension; });
}

// Changes exactly when the curve does.
template <typename Cache>
const juce::String& curveIdentity (const zunor::CurvePoints& points, const juce::var& curve, Cache& cache)
{
    // An empty identity marks a cache that was never filled. Without that test, a curve equal to
    // the cache's initial points would be answered with an empty identity.
    if (cache.identity.isEmpty() || ! samePoints (cache.points, points))
    {
        // The byte count leaves out the terminating zero, so the hash covers the text alone.
        const auto text = juce::JSON::toString (curve, false, 15);
        cache.identity = juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
        cache.points = points;
    }

    // The reference points into the cache and its text changes with the next differing curve. A
    // caller that keeps it needs a copy, which pulseJson() makes by putting it in a var.
    return cache.identity;
}

// `stored` supplies routes, names, membership, the snapshots themselves and the MIDI settings.
// `effective` supplies the macro values and each group's gain, mute and solo, so those show what
// the active snapshot gives and not what lies beneath it.
juce::var performanceJson (const zunor::PerformanceSettings& stored, const zunor::PerformanceSettings& effective,
                           int workspace)
{
    // Parameter ids count from 1 while "index" counts from 0: macro 0 is "s.performance.macro1" in
    // workspace 1 and "performance.macro1" in workspace 0.
    const auto prefix = workspace == 1 ? juce::String ("s.performance.macro") : juce::String ("performance.macro");

    juce::Array<juce::var> macros;

    for (int m = 0; m < zunor::performanceMacroCount; ++m)
    {
        juce::Array<juce::var> routes;

        for (int slot = 0; slot < zunor::macroRouteSlotCount; ++slot)
        {
            const auto& route = stored.routes[static_cast<std::size_t> (m)][static_cast<std::size_t> (slot)];
            routes.add (objectWith ({ { "slot", slot }, { "enabled", route.on }, { "layerMask", route.layers },
                                      { "group", route.group }, { "destination", route.destination },
                                      { "low", route.low }, { "high", route.high } }));
        }

        macros.add (objectWith ({ { "index", m }, { "name", zunor::performanceMacroLabel (m) },
                                  { "value", effective.macros[static_cast<std::size_t> (m)] },
                                  { "parameterId", prefix + juce::String (m + 1) }, { "routes", routes } }));
    }

    juce::Array<juce::var> groups;

    for (int g = 0; g < zunor::performanceGroupCount; ++g)
    {
        const auto& live = effective.groups[static_cast<std::size_t> (g)];
        groups.add (objectWith ({ { "index", g }, { "name", nameOf (stored.groups[static_cast<std::size_t> (g)].name) },
                                  { "gainDb", live.gain }, { "mute", live.mute }, { "solo", live.solo } }));
    }

    juce::Array<juce::var> membership;

    for (const auto group : stored.membership)
        membership.add (group);

    juce::Array<juce::var> snapshots;

    // Slots that are off are sent too, so a snapshot's place in the list equals its slot number.
    for (int slot = 0; slot < zunor::performanceSnapshotCount; ++slot)
    {
        const auto& snapshot = stored.snapshots[static_cast<std::size_t> (slot)];
        juce::Array<juce::var> values, states;

        for (const auto value : snapshot.macros)
            values.add (value);

        for (const auto& state : snapshot.groups)
            states.add (objectWith ({ { "gainDb", state.gain }, { "mute", state.mute }, { "solo", state.solo } }));

        snapshots.add (objectWith ({ { "slot", slot }, { "enabled", snapshot.on }, { "name", nameOf (snapshot.name) },
                                     { "values", values }, { "groups", states } }));
    }

    const auto midi = objectWith ({ { "rootNote", stored.root }, { "bendEnabled", stored.bendOn },
                                    { "bendRange", stored.bendRange }, { "wheelMacro", stored.wheel },
                                    { "pressureMacro", stored.pressure }, { "mode", stored.mode } });

    return objectWith ({ { "enabled", stored.enabled }, { "snapshot", stored.snapshot }, { "macros", macros },
                         { "groups", groups }, { "membership", membership }, { "snapshots", snapshots },
                         { "midi", midi } });
}

template <typename Cache>
juce::var pulseJson (const zunor::RenderSettings& settings, int layer, Cache& identity)
{
    const auto& source = settings.layers[static_cast<std::size_t> (layer)];
    const auto& pattern = source.pulsePattern;

    // A linked lane follows the layer's Evolution lane, which may follow the master's.
    const auto& points = ! source.pulse.linked ? source.pulse.curve
                       : source.curveLinked    ? settings.curve
                                               : source.curve;
    // The curve and its identity both come from the resolved points. Linking a lane to another
    // with equal points therefore leaves the identity as it was.
    const auto curve = curveJson (points);

    juce::Array<juce::var> steps;

    // All maxSteps steps are sent whatever "count" says, so the list has a fixed length and steps
    // past the count still show their saved values.
    for (int i = 0; i < zunor::PulsePattern::maxSteps; ++i)
    {
        const auto& step = pattern.steps[static_cast<std::size_t> (i)];
        steps.add (objectWith ({ { "index", i }, { "mode", step.mode }, { "level", step.level },
                                 { "ratchets", step.ratchets } }));
    }

    return objectWith ({ { "layer", layer }, { "layerEnabled", source.enabled }, { "enabled", pattern.enabled },
                         { "count", pattern.count }, { "swing", pattern.swing }, { "depth", source.pulse.amount },
                         { "depthModulation", source.pulse.modulation }, { "depthCurveLinked", source.pulse.linked },
                         { "depthCurve", curve }, { "sourceCurveIdentity", curveIdentity (points, curve, identity) },
                         { "regionsRepresentation", "Native saved depth curve" }, { "steps", steps } });
}

juce::var destinationsJson()
{
    juce::Array<juce::var> list;

    for (int kind = 0; kind < zunor::macroDestinationCount; ++kind)
    {
        const auto range = zunor::macroDestinationRange (kind);
        list.add (objectWith ({ { "value", kind }, { "label", zunor::macroDestinationLabel (kind) },
                                { "min", range.minimum }, { "max", range.maximum }, { "step", range.step },
                                { "unit", range.unit } }));
    }

    return list;
}
} // namespace

juce::var ZunorPortalPerformanceCommands::stateJson()
{
    // On any other thread the answer holds "error" alone, without "workspaces", "midiLearn" or
    // "destinations". The test precedes all reading because the identity cache is filled further
    // down without a lock.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return objectWith ({ { "error", wrongThreadText } });

    juce::Array<juce::var> workspaces;

    for (int workspace = 0; workspace < 2; ++workspace)
        workspaces.add (workspaceJson (workspace));

    return objectWith ({ { "workspaces", workspaces }, { "midiLearn", midiLearnJson() },
                         { "destinations", destinationsJson() } });
}

juce::var ZunorPortalPerformanceCommands::workspaceJson (int workspace) const
{
    auto settings = workspaceSettings (workspace);
    // Taken before `settings` may be replaced, so "morphOwner" reports the workspace's own switch
    // and not what the morphed settings carry.
    const auto morphing = settings.sceneMorph.enabled;

    if (morphing)
        settings = processor.getMorphedSettings (workspace == 1);

    // The snapshot is adopted on a copy, because performanceJson() also needs the values as
    // stored.
    auto effective = settings.performance;
    effective.adoptActiveSnapshot();

    juce::Array<juce::var> patterns;

    // Cache entries lie in one row, workspace by workspace: with 4 layer slots, layer 2 of
    // workspace 1 would use entry 1 * 4 + 2 = 6. Two lanes sharing an entry would overwrite each
    // other's identity and hash again on each call.
    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        patterns.add (pulseJson (settings, layer,
                                 curveIdentities[static_cast<std::size_t> (workspace * zunor::layerSlotCount + layer)]));

    return objectWith ({ { "workspace", workspace }, { "morphOwner", morphing },
                         { "performance", performanceJson (settings.performance, effective, workspace) },
                         { "variation", variationJson (variations[static_cast<std::size_t> (workspace)]) },
                         { "pulsePatterns", patterns } });
}

juce::var ZunorPortalPerformanceCommands::midiLearnJson() const
{
    auto& bridge = processor.getAutomationBridge();
    // Loaded once, so the range test, the catalog lookup and "targetIndex" agree even if the
    // target changes meanwhile.
    const auto target = bridge.learnTarget.load();
    const auto& catalog = zunor::automationCatalog();
    // A target below 0 or past the catalog gives an empty "targetId", while "targetIndex" still
    // reports the raw number.
    const auto armedId = target >= 0 && static_cast<std::size_t> (target) < catalog.size()
                       ? catalog[static_cast<std::size_t> (target)].id
                       : juce::String();

    juce::Array<juce::var> mappings;

    for (const auto& child : bridge.writeMidiMap())
    {
        const auto id = child.getProperty ("parameter").toString();
        mappings.add (objectWith ({ { "parameterId", id }, { "channel", child.getProperty ("channel") },
                                    { "cc", child.getProperty ("number") },
                                    { "assignment", bridge.getMappingLabel (id) } }));
    }

    // These limits are literals, not read from the bridge, so a change to what it accepts does not
    // reach the page by itself. In MIDI, 119 is the last controller before the channel mode
    // messages, 120 to 127.
    return objectWith ({ { "status", bridge.getLearnHelpText() }, { "targetIndex", target }, { "targetId", armedId },
                         { "channelMin", 1 }, { "channelMax", 16 }, { "ccMin", 0 }, { "ccMax", 119 },
                         { "reservedCC", 64 }, { "mappings", mappings } });
}
