#include "workflow/WorkflowCommandsImpl.h"

#include "engine/vedazar/SceneCapture.h"
#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"

#include <cmath>

// "shepard.transfer": a finite passage of the endless Vedazar rise becomes
// part of the Zunor sound, one layer into a free Zunor layer ("selected") or
// the whole scene appended to or replacing it. The capture is rendered on the
// job thread from a copy of the scene taken here; the Zunor sound changes only
// in the publication step.
namespace
{
using Impl = ZunorPortalWorkflowCommands::Impl;

constexpr const char* transferCommand = "shepard.transfer";

constexpr const char* modeText = "Choose selected, appendScene or newScene transfer";
constexpr const char* layerText = "Choose one Vedazar layer";
constexpr const char* morphText = "Use whole-scene transfer for an active morph, or recall A-D first";
constexpr const char* durationText = "Selected-layer transfer must match the current Zunor duration";
constexpr const char* captureCancelledText = "Capture cancelled; previous Zunor retained";
constexpr const char* transferCancelledText = "Transfer cancelled; previous Zunor retained";

constexpr double durationTolerance = 0.001;

// Written with its en dash as UTF-8 bytes.
const juce::String& secondsText()
{
    static const juce::String text (juce::CharPointer_UTF8 ("Choose a finite 1\xe2\x80\x93" "30 second transfer"));
    return text;
}

juce::var firstLayerData (int layer)
{
    auto data = zunor::makeJsonObject();
    data.getDynamicObject()->setProperty ("firstLayer", layer);
    return data;
}
} // namespace

juce::var Impl::shepardTransfer (const juce::var& payload)
{
    const auto mode = payload["mode"].toString();

    if (mode != "selected" && mode != "appendScene" && mode != "newScene")
        return zunor::workflowError (transferCommand, modeText);

    auto scene = processor.snapshotShepardScene();
    const auto zunorDuration = processor.getRenderSettings().duration;
    const auto fallback = mode == "newScene" ? scene.captureSeconds : zunorDuration;

    // The default is checked as strictly as a value sent.
    const auto seconds = zunor::readPayloadNumber (payload, "seconds", 1.0, 30.0, fallback, false);

    if (! seconds.has_value() || ! (*seconds >= 1.0 && *seconds <= 30.0))
        return zunor::workflowError (transferCommand, secondsText());

    if (mode != "selected")
    {
        return start (transferCommand, [this, scene = std::move (scene), s = *seconds, newScene = mode == "newScene"]
        {
            const auto prepared = processor.prepareShepardTransfer (scene, s, newScene, &cancelFlag, &progress);

            if (prepared.state == nullptr)
                return zunor::workflowError (transferCommand, prepared.error.isNotEmpty() ? prepared.error
                                                                                         : transferCancelledText);

            publication = [this, prepared]
            {
                return zunor::workflowResult (transferCommand, processor.commitShepardTransfer (prepared, &cancelFlag),
                                              firstLayerData (prepared.firstLayer));
            };

            return zunor::workflowResult (transferCommand, juce::Result::ok());
        }, 0, true);
    }

    const auto layer = zunor::readPayloadInt (payload, "layer", 0, zunor::layerSlotCount - 1, 0, true);

    if (! layer.has_value())
        return zunor::workflowError (transferCommand, layerText);

    if (scene.sceneMorph.enabled)
        return zunor::workflowError (transferCommand, morphText);

    if (! (std::abs (*seconds - zunorDuration) <= durationTolerance))
        return zunor::workflowError (transferCommand, durationText);

    return start (transferCommand, [this, scene = std::move (scene), l = *layer, s = *seconds]
    {
        // The layer's own pitch stays in the Zunor layer that plays the capture.
        std::shared_ptr<const zunor::SourceAudio> captured =
            zunor::captureShepardScene (scene, l, s, &cancelFlag, &progress, false, {});

        if (captured == nullptr || cancelFlag.load())
            return zunor::workflowError (transferCommand, captureCancelledText);

        publication = [this, captured, scene, l]
        {
            auto slot = -1;
            const auto placed = processor.captureShepardLayerToZunor (captured, scene, l, slot);
            return zunor::workflowResult (transferCommand, placed, firstLayerData (slot));
        };

        return zunor::workflowResult (transferCommand, juce::Result::ok());
    }, 0, true);
}
