#include "portal/ZunorPortalSession.h"

#include "processor/ZunorAudioProcessor.h"
#include "settings/AutomationCatalog.h"
#include "workflow/WorkflowResult.h"

namespace
{
juce::var envelopeFor (const juce::var& payload)
{
    auto answer = zunor::makeJsonObject();
    auto* object = answer.getDynamicObject();
    object->setProperty ("command", payload.getProperty ("command", {}).toString());
    object->setProperty ("id", payload.getProperty ("id", {}));
    object->setProperty ("ok", false);
    return answer;
}

juce::var metadataOf (const zunor::AutomationSpec& spec)
{
    auto entry = zunor::makeJsonObject();
    auto* object = entry.getDynamicObject();
    object->setProperty ("id", spec.id);
    object->setProperty ("name", spec.name);
    object->setProperty ("group", spec.group);
    object->setProperty ("min", spec.range.start);
    object->setProperty ("max", spec.range.end);
    object->setProperty ("step", spec.range.interval);
    object->setProperty ("unit", spec.unit.trim());
    object->setProperty ("percent", spec.percent);
    object->setProperty ("default", spec.defaultValue);
    object->setProperty ("workspace", spec.workspace);
    return entry;
}
} // namespace

ZunorPortalSession::ZunorPortalSession (ZunorAudioProcessor& processorToUse)
    : processor (processorToUse), workflow (processorToUse), performance (processorToUse)
{
}

ZunorPortalSession::~ZunorPortalSession()
{
    editorClosed();
}

int ZunorPortalSession::currentWorkspace() const noexcept
{
    return processor.getTriggerMode() >= 2 ? 1 : 0;
}

juce::StringArray ZunorPortalSession::ownCommands() { return { "refresh" }; }

juce::var ZunorPortalSession::pendingBindingAnswer (const juce::var& payload)
{
    auto answer = envelopeFor (payload);
    answer.getDynamicObject()->setProperty ("message", "Native binding pending for this workflow; no mock action applied");
    return answer;
}

juce::var ZunorPortalSession::handleCommand (const juce::var& payload)
{
    const auto command = payload.getProperty ("command", {}).toString();

    // While the one job prepares, only looking and cancelling go through.
    static const juce::StringArray passWhileBusy { "task.poll", "task.cancel", "source.cancel", "refresh", "stop",
                                                   "updates.status", "startup.status", "scene.status", "midi.status" };

    if (! passWhileBusy.contains (command) && isWorkflowBusy())
    {
        auto answer = envelopeFor (payload);
        answer.getDynamicObject()->setProperty ("message", "A native workflow is preparing. Wait or cancel it before editing.");
        return answer;
    }

    if (ZunorPortalWorkflowCommands::isKnownCommand (command))
        return workflow.dispatch (payload);

    if (ZunorPortalPerformanceCommands::isKnownCommand (command))
        return performance.command (payload);

    if (command == "refresh")
    {
        auto answer = envelopeFor (payload);
        answer.getDynamicObject()->setProperty ("ok", true);
        answer.getDynamicObject()->setProperty ("message", "Native command applied");
        return answer;
    }

    return pendingBindingAnswer (payload);
}

bool ZunorPortalSession::isWorkflowBusy()
{
    return static_cast<bool> (workflow.status (-1).getProperty ("busy", false));
}

juce::var ZunorPortalSession::stateJson (bool withMetadata, int workspace)
{
    const auto shown = workspace == 0 || workspace == 1 ? workspace : currentWorkspace();
    auto document = zunor::makeJsonObject();
    auto* object = document.getDynamicObject();
    object->setProperty ("schema", 33);
    object->setProperty ("version", "1.2.0");
    object->setProperty ("workspace", shown == 1 ? "Ridezir Ade" : "Zunor");
    object->setProperty ("triggerMode", processor.getTriggerMode());

    const auto preset = processor.getPresetInfo();
    object->setProperty ("preset", preset.name);
    object->setProperty ("presetKey", preset.key);
    object->setProperty ("layers", juce::Array<juce::var>());
    object->setProperty ("status", "Native engine ready");

    auto parameters = zunor::makeJsonObject();
    juce::Array<juce::var> metadata;
    auto& tree = processor.getParameters();

    for (const auto& spec : zunor::automationCatalog())
    {
        if (spec.workspace != shown)
            continue;

        if (const auto* value = tree.getRawParameterValue (spec.id))
            parameters.getDynamicObject()->setProperty (spec.id, value->load());

        if (withMetadata)
            metadata.add (metadataOf (spec));
    }

    object->setProperty ("parameters", parameters);

    if (withMetadata)
        object->setProperty ("nativeParamMetadata", metadata);

    juce::Array<juce::var> capabilities;

    for (const auto& name : ownCommands())
        capabilities.add (name);

    for (const auto& name : ZunorPortalPerformanceCommands::commandNames())
        capabilities.add (name);

    object->setProperty ("capabilities", capabilities);

    object->setProperty ("workflow", workflow.status (shown));
    object->setProperty ("features", performance.stateJson());
    return document;
}

juce::var ZunorPortalSession::telemetryJson()
{
    const auto playback = processor.getPlaybackSnapshot();
    auto document = zunor::makeJsonObject();
    auto* object = document.getDynamicObject();
    object->setProperty ("playing", playback.playing);
    object->setProperty ("continuous", currentWorkspace() == 1);
    object->setProperty ("elapsed", 0.0);
    object->setProperty ("duration", 0.0);
    object->setProperty ("peakDb", -100.0);
    object->setProperty ("pcm", juce::Array<juce::var>());
    object->setProperty ("waveform", juce::Array<juce::var>());
    object->setProperty ("layers", juce::Array<juce::var>());
    return document;
}

bool ZunorPortalSession::hasOpenGesture() const noexcept { return false; }

void ZunorPortalSession::editorClosed()
{
    workflow.setFileDragHandler ({});
}
