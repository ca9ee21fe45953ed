/*
 * Answers the scene and comparison commands for both workspaces, where workspace 1 is Vedazar.
 * Slots and flags are checked before the processor is asked for a change, so a bad value returns
 * an error and leaves the sound alone. Undo, redo, recall, clear, match and the Zunor comparison
 * store are answered within the call. The stores that render go through start, and their job
 * leaves its commit in publication. The ok such a job returns covers the preparation alone, since
 * the commit gives its own result.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"

// Stored scenes A to D and comparisons A and B. Storing a scene, and a
// Vedazar comparison, renders first: the job prepares off the message thread
// and its publication step commits, which the processor refuses when what it
// was prepared from changed meanwhile.
namespace
{
using Impl = ZunorPortalWorkflowCommands::Impl;

constexpr const char* sceneStoreCommand = "scene.store";
constexpr const char* compareStoreCommand = "compare.store";

constexpr const char* matchText = "Match requires a boolean value";
constexpr const char* comparisonSlotText = "A/B slot must be 0 or 1";
constexpr const char* scenePreparationCancelledText = "Scene preparation cancelled";
constexpr const char* comparisonCancelledText = "Comparison cancelled";

// Written with its en dash as UTF-8 bytes.
const juce::String& sceneSlotText()
{
    // The literal is split because a hex escape takes in every hex digit that follows it, so an
    // unsplit 3 would be read as part of the last byte.
    static const juce::String text (juce::CharPointer_UTF8 ("Choose an A-D scene slot 0\xe2\x80\x93" "3"));
    return text;
}

juce::var answeredOk (const juce::String& command)
{
    return zunor::workflowResult (command, juce::Result::ok());
}
} // namespace

juce::var Impl::sceneCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    if (command == "shepard.transfer")
        return shepardTransfer (payload);

    const auto vedazar = workspace == 1;

    // Undo and redo are handled before the slot is read because they name none; the required slot
    // below would turn them away.
    if (command == "scene.undo" || command == "scene.redo")
    {
        processor.undoSceneChange (command == "scene.redo");
        return answeredOk (command);
    }

    // The slot is required and runs from 0 to 3 for A to D, so 2 means C and 4 is refused.
    const auto slot = zunor::readPayloadInt (payload, "slot", 0, 3, 0, true);

    if (! slot.has_value())
        return zunor::workflowError (command, sceneSlotText());

    if (command == "scene.recall")
        return zunor::workflowResult (command, processor.recallScene (vedazar, *slot));

    if (command == "scene.clear")
    {
        processor.clearScene (vedazar, *slot);
        return answeredOk (command);
    }

    // Whatever is left after the branches above is a store and answers as scene.store, so a new
    // scene command needs its branch before this point. The name is taken out here so that the job
    // needs nothing from payload, a reference that need not outlive this call.
    const auto name = payload["name"].toString();

    return start (sceneStoreCommand, [this, vedazar, s = *slot, name]
    {
        const auto prepared = processor.prepareSceneStore (vedazar, s, name, &cancelFlag, &progress);

        // Without a state there is nothing to commit. The preparation's own error is passed on,
        // and an empty one is reported as a cancellation.
        if (prepared.state == nullptr)
            return zunor::workflowError (sceneStoreCommand, prepared.error.isNotEmpty() ? prepared.error
                                                                                       : scenePreparationCancelledText);

        // prepared is captured by value because the local one ends with the job, while the
        // publication is called later.
        publication = [this, prepared]
        {
            return zunor::workflowResult (sceneStoreCommand, processor.commitSceneStore (prepared));
        };

        return answeredOk (sceneStoreCommand);
    }, 0, true);
}

juce::var Impl::comparisonCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    const auto vedazar = workspace == 1;

    if (command == "compare.match")
    {
        const auto& value = payload["value"];

        // Only a real boolean counts: the number 1 or the text "true" is refused, not converted.
        if (! value.isBool())
            return zunor::workflowError (command, matchText);

        if (vedazar)
            processor.setShepardLoudnessMatch (static_cast<bool> (value));
        else
            processor.setComparisonLevelMatch (static_cast<bool> (value));

        return answeredOk (command);
    }

    // Other names are refused before the slot is read, so from here on a command that is not a
    // recall is a store.
    if (command != "compare.store" && command != "compare.recall")
        return zunor::workflowError (command, zunor::workflowNotImplementedText);

    const auto slot = zunor::readPayloadInt (payload, "slot", 0, 1, 0, true);

    if (! slot.has_value())
        return zunor::workflowError (command, comparisonSlotText);

    if (command == "compare.recall")
        return zunor::workflowResult (command, vedazar ? processor.recallShepardComparison (*slot)
                                                       : processor.recallComparisonTake (*slot));

    // The Zunor take is stored within this call and its result is the final answer; only Vedazar
    // goes on to the job.
    if (! vedazar)
        return zunor::workflowResult (command, processor.storeComparisonTake (*slot));

    return start (compareStoreCommand, [this, s = *slot]
    {
        const auto prepared = processor.prepareShepardComparison (s, {}, &cancelFlag, &progress);

        if (prepared.state == nullptr)
            return zunor::workflowError (compareStoreCommand, prepared.error.isNotEmpty() ? prepared.error
                                                                                         : comparisonCancelledText);

        publication = [this, prepared]
        {
            return zunor::workflowResult (compareStoreCommand, processor.commitShepardComparison (prepared));
        };

        return answeredOk (compareStoreCommand);
    }, 0, true);
}
