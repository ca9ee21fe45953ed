/*
 * Applies timing edits and queues renders for the portal. Everything in the payload is checked
 * before anything is written, so a refused edit leaves the timing as it was. Vedazar edits go
 * through applyEdit as plain seconds and tempo; Zunor edits are merged into the stored timing
 * request and written, with any render settings, inside one edit gesture. The answer is read back
 * after the edit, so it shows what took effect.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"
#include "settings/AutomationCatalog.h"

#include <array>
#include <optional>

// "timing" (length, tempo, musical bars and the climax cutoff) and
// "render.request".
namespace
{
using zunor::vedazarWorkspace;

constexpr const char* cutoffText = "Climax cutoff is a boolean Zunor option";
constexpr const char* morphOwnedText = "Recall a scene before editing morph-owned duration/tempo";
constexpr const char* vedazarBarsText =
    "Vedazar has native cycle/tempo controls; independent musical-bar timing is not available";
constexpr const char* flagsText = "Timing enable/follow-host flags must be booleans";
constexpr const char* barsOwnDurationText = "Musical bars determine duration; turn bars off before editing seconds";
constexpr const char* vedazarRenderText = "Vedazar renders through a duration/passage export request";
constexpr const char* renderQueuedText = "Native Zunor render queued; read actual processor progress";

// The presence of one of these keys makes an edit musical, whatever its value; barsEnabled sent as
// false counts too. Tempo is not among them, since it can be set without bars.
constexpr std::array<const char*, 5> musicalKeys { "barsEnabled", "followHost", "bars", "beatsPerBar", "beatUnit" };

juce::String lengthText (bool vedazar)
{
    // The dash bytes are not ASCII, so the text has to pass through fromUTF8. The limits repeat
    // those checked in timingCommand and must change with them.
    return juce::String::fromUTF8 (vedazar ? "Use 1\xe2\x80\x93" "30 seconds and 20\xe2\x80\x93" "300 BPM"
                                           : "Use 1\xe2\x80\x93" "120 seconds and 20\xe2\x80\x93" "300 BPM");
}

juce::String barsText()
{
    return juce::String::fromUTF8 ("Use .25\xe2\x80\x93" "32 bars, 1\xe2\x80\x93" "16 beats per bar and beat units 1\xe2\x80\x93"
                                   "32");
}

// Lets an omitted flag through, so that only one sent with another type is refused.
bool isAbsentOrBool (const juce::var& value)
{
    return value.isVoid() || value.isBool();
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::timingCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    const auto vedazar = workspace == vedazarWorkspace;

    if (command == "render.request")
    {
        if (vedazar)
            return zunor::workflowError (command, vedazarRenderText);

        processor.requestRender (false);
        auto answer = zunor::workflowResult (command, juce::Result::ok());
        answer.getDynamicObject()->setProperty ("message", renderQueuedText);
        return answer;
    }

    const auto* object = payload.getDynamicObject();
    const auto has = [object] (const char* key) { return object->hasProperty (key); };
    const auto& cutoff = payload["hardCutoff"];

    // Refused for Vedazar even when it is a proper boolean.
    if (has ("hardCutoff") && (vedazar || ! cutoff.isBool()))
        return zunor::workflowError (command, cutoffText);

    const auto settings = workspaceSettings (workspace);

    // While a morph is on, each timing edit is refused, even one that carries only hardCutoff.
    if (settings.sceneMorph.enabled)
        return zunor::workflowError (command, morphOwnedText);

    const auto duration = zunor::readPayloadNumber (payload, "duration", 1.0, vedazar ? 30.0 : 120.0,
                                                    settings.duration, false);
    const auto tempo = zunor::readPayloadNumber (payload, "tempo", 20.0, 300.0, settings.renderTempoBpm, false);

    // An omitted field falls back to the current setting, so an empty optional here means a bad
    // value, not a missing one.
    if (! duration.has_value() || ! tempo.has_value())
        return zunor::workflowError (command, lengthText (vedazar));

    // Since omitted fields also hold a value by now, whether they were sent has to be asked
    // separately.
    const auto hasDuration = has ("duration");
    const auto hasTempo = has ("tempo");
    auto musical = false;

    for (const auto* key : musicalKeys)
        musical = musical || has (key);

    if (vedazar)
    {
        if (musical)
            return zunor::workflowError (command, vedazarBarsText);

        // A field that was not sent goes on as nullopt, not as its current value.
        applyEdit (workspace, {}, zunor::makeTimingEdit (hasDuration ? duration : std::nullopt,
                                                         hasTempo ? std::optional<float> (static_cast<float> (*tempo))
                                                                  : std::nullopt));
    }
    else
    {
        // Starts from the stored request, so fields that were not sent keep their values. This is
        // a local copy, and returning early discards it.
        auto record = processor.getTimingRequest();
        const auto bars = zunor::readPayloadNumber (payload, "bars", 0.25, 32.0, record.tempoBars, false);
        const auto beatsPerBar = zunor::readPayloadInt (payload, "beatsPerBar", 1, 16, record.tempoBeatsPerBar, false);
        const auto beatUnit = zunor::readPayloadInt (payload, "beatUnit", 1, 32, record.tempoBeatUnit, false);

        if (! bars.has_value() || ! beatsPerBar.has_value() || ! beatUnit.has_value())
            return zunor::workflowError (command, barsText());

        if (! isAbsentOrBool (payload["barsEnabled"]) || ! isAbsentOrBool (payload["followHost"]))
            return zunor::workflowError (command, flagsText);

        // Seconds or a tempo alone mean the user leaves bars and the host's tempo.
        if (! musical && (hasDuration || hasTempo))
            record.tempoEnabled = record.tempoFollowHost = false;

        if (has ("barsEnabled"))
            record.tempoEnabled = static_cast<bool> (payload["barsEnabled"]);

        // If only barsEnabled came with a tempo, the reset above was skipped and the stored follow
        // setting remains.
        if (has ("followHost"))
            record.tempoFollowHost = static_cast<bool> (payload["followHost"]);

        record.tempoBars = *bars;
        record.tempoBeatsPerBar = *beatsPerBar;
        record.tempoBeatUnit = *beatUnit;

        // A sent tempo is stored even while following the host. Without one, the manual tempo
        // takes the current render tempo, unless the host is followed, when it stays as stored.
        if (hasTempo)
            record.tempoBpm = *tempo;
        else if (! record.tempoFollowHost)
            record.tempoBpm = settings.renderTempoBpm;

        // Judged on the merged flags: a duration of 10 alone has just switched bars off and
        // passes, while 10 sent with 4 bars is refused if bars are on.
        if (record.tempoEnabled && hasDuration)
            return zunor::workflowError (command, barsOwnDurationText);

        // Both setters below belong to one gesture. No return may come between begin and end, or
        // the gesture would stay open.
        processor.beginEditGesture ("Portal timing");
        processor.setTimingSettings (record);

        if (hasDuration || has ("hardCutoff"))
        {
            // Fetched again after setTimingSettings, because writing back the copy read earlier
            // could undo what that call changed.
            auto edited = processor.getRenderSettings();
            zunor::makeTimingEdit (hasDuration ? duration : std::nullopt, std::nullopt) (edited);

            if (has ("hardCutoff"))
                edited.hardCutoff = static_cast<bool> (cutoff);

            processor.setRenderSettings (std::move (edited));
        }

        processor.endEditGesture();
        processor.requestRender (true);
    }

    auto data = timingJson (workspace);
    const auto after = workspaceSettings (workspace);
    data.getDynamicObject()->setProperty ("duration", after.duration);
    data.getDynamicObject()->setProperty ("tempo", after.renderTempoBpm);
    return zunor::workflowResult (command, juce::Result::ok(), data);
}
