/*
 * Turns the layer fields of a command payload into a checked list of layer indexes, and gives the
 * command implementation its way to read and edit a workspace's settings. editTargets asks
 * namedLayers for the list and turns to the workspace's selection only when the payload names no
 * layer; a malformed name fails the call instead.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkspaceEditCommit.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::size_t mostTargets = 8;

// A layer index as a payload gives it: a finite, integral number in 0..7.
std::optional<int> layerIndexOf (const juce::var& value)
{
    // A var holding text or a bool would also convert to a number, so "3" and true are refused
    // here, before the conversion.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;

    const auto number = static_cast<double> (value);

    // The range is tested before the cast to int: 7.0 passes, while 7.5, 8.0 and NaN do not.
    if (! std::isfinite (number) || number != std::floor (number) || number < 0.0 || number >= zunor::layerSlotCount)
        return std::nullopt;

    return static_cast<int> (number);
}
} // namespace

zunor::RenderSettings ZunorPortalWorkflowCommands::Impl::workspaceSettings (int workspace) const
{
    return zunor::workspaceSettingsOf (processor, workspace);
}

bool ZunorPortalWorkflowCommands::Impl::isMorphOwned (int workspace) const
{
    return workspaceSettings (workspace).sceneMorph.enabled;
}

void ZunorPortalWorkflowCommands::Impl::applyEdit (int workspace, const juce::String& undoLabel,
                                                   const zunor::WorkspaceEdit& edit)
{
    zunor::applyWorkspaceEdit (processor, workspace, undoLabel, edit);
}

std::optional<std::vector<int>> ZunorPortalWorkflowCommands::Impl::namedLayers (const juce::var& payload, bool& absent)
{
    absent = false;

    if (const auto* layers = payload["layers"].getArray())
    {
        // Entries are counted before duplicates are dropped, so nine entries that all name layer 2
        // are refused.
        if (layers->isEmpty() || static_cast<std::size_t> (layers->size()) > mostTargets)
            return std::nullopt;

        std::vector<int> list;

        for (const auto& value : *layers)
        {
            const auto index = layerIndexOf (value);

            if (! index.has_value())
                return std::nullopt;

            // The first mention sets the order: [3, 1, 3] gives 3, 1.
            if (std::find (list.begin(), list.end(), *index) == list.end())
                list.push_back (*index);
        }

        return list;
    }

    const auto& layer = payload["layer"];

    if (layer.isVoid())
    {
        absent = true;
        return std::vector<int>();
    }

    if (const auto index = layerIndexOf (layer))
        return std::vector<int> { *index };

    return std::nullopt;
}

std::optional<std::vector<int>> ZunorPortalWorkflowCommands::Impl::editTargets (const juce::var& payload,
                                                                                 int workspace)
{
    bool absent = false;
    auto targets = namedLayers (payload, absent);

    if (! targets.has_value())
        return std::nullopt;

    // The selection and the enabled check below must use the same workspace, so it is settled
    // once.
    const auto w = workspace == 0 || workspace == 1 ? workspace : currentWorkspace();
    const auto settings = workspaceSettings (w);

    if (absent)
        targets = selectedLayersOf (w, settings);

    if (targets->empty())
        return std::nullopt;

    // One disabled layer refuses the whole request, so no edit reaches just some of its targets.
    for (const auto layer : *targets)
        if (! settings.layers[static_cast<std::size_t> (layer)].enabled)
            return std::nullopt;

    return targets;
}
