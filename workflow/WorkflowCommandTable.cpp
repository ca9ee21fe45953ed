/*
 * Keeps the list of workflow command names and maps the aliases among them to the names they stand
 * for. The class's two static methods answer from the same shared list, so the names reported and
 * the names accepted cannot differ. Recognising a name and resolving its alias are separate steps:
 * the first accepts aliases as they are, the second does not check that a name exists.
 */
#include "workflow/WorkflowCommandTable.h"

#include "workflow/ZunorPortalWorkflowCommands.h"

#include <array>
#include <utility>

namespace zunor
{
namespace
{
// The size is written out: one name too many does not compile, but one too few leaves a null
// pointer at the end, so change the number together with the names.
constexpr std::array<const char*, 92> commandTable {
    // cloud
    "cloud.status", "cloud.profile", "cloud.list", "cloud.prepare", "cloud.publish", "cloud.preview",
    "cloud.previewDraft", "cloud.download", "cloud.load", "cloud.remove", "cloud.report",
    // updates
    "updates.status", "updates.check", "updates.automatic", "updates.download", "updates.cancel", "updates.reveal",
    // startup
    "startup.status", "startup.current", "startup.reset",
    // source
    "source.list", "source.inspect", "source.edit", "source.choose", "source.factory", "source.import", "source.link",
    "source.preview", "source.mode", "source.cancel",
    // sustain
    "sustain.find", "sustain.apply", "sustain.revert", "sustain.preview",
    // curve
    "curve.patterns", "curve.load", "curve.save",
    // preset
    "preset.init", "preset.list", "preset.load", "preset.previous", "preset.next", "preset.save", "preset.saveInfo",
    "preset.folder", "preset.open", "preset.category", "preset.favourite", "preset.tag", "preset.collection",
    "preset.organisation", "preset.compatibility", "preset.duplicates",
    // comparison
    "compare.store", "compare.recall", "compare.match", "comparison.store", "comparison.recall", "comparison.match",
    // layer
    "layer.add", "layer.duplicate", "layer.remove", "layer.select", "layer.selectAll", "layer.engine", "layer.lock",
    "layer.reverbStyle", "layer.timing",
    // timing and synth
    "timing", "synth.patch", "synth.style",
    // scene
    "scene.store", "scene.recall", "scene.clear", "scene.status", "scene.undo", "scene.redo",
    // transfer, render, export, takes
    "shepard.transfer", "render.request", "export", "passage.export", "export.drag", "delivery.export",
    "takeBuilder.build",
    // storage
    "storage.report", "storage.preflight", "storage.initialise", "storage.relocate", "storage.recover",
    "storage.cacheEnabled",
    // task
    "task.cancel", "task.poll"
};

// Alias first, canonical name second. Both must also stand in the table above, or isKnownCommand
// would refuse them.
constexpr std::array<std::pair<const char*, const char*>, 6> aliases { {
    { "source.factory", "source.choose" },
    { "source.cancel", "task.cancel" },
    { "comparison.store", "compare.store" },
    { "comparison.recall", "compare.recall" },
    { "comparison.match", "compare.match" },
    { "delivery.export", "export" },
} };
} // namespace

const juce::StringArray& workflowCommandTable()
{
    // Built on the first call, which C++ makes safe across threads, and kept until the program
    // ends, so the reference stays valid.
    static const juce::StringArray table (commandTable.data(), static_cast<int> (commandTable.size()));
    return table;
}

juce::String canonicalWorkflowCommand (const juce::String& name)
{
    // One pass is enough because no canonical name is itself an alias: "delivery.export" gives
    // "export" and stops there.
    for (const auto& [alias, canonical] : aliases)
        if (name == alias)
            return canonical;

    return name;
}
} // namespace zunor

juce::StringArray ZunorPortalWorkflowCommands::commandNames()
{
    return zunor::workflowCommandTable();
}

bool ZunorPortalWorkflowCommands::isKnownCommand (const juce::String& name)
{
    // The comparison is exact and respects case, so "Task.Poll" is not known.
    return zunor::workflowCommandTable().contains (name);
}
