/*
 * Answers the sample editor for exactly one layer. sampleCommand first takes a picture of the
 * layer's settings, playback and source; inspecting reports it, finding a region only suggests
 * values, and the remaining commands check a draft against it before starting a job. Applying goes
 * through the processor's applySustain, while a preview is prepared in the job and left in
 * publication, which checks the layer again before playing. Two marks tie a draft to the layer:
 * the source identity and the revision text of its settings.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "engine/generators/SustainSource.h"
#include "engine/generators/SustainSuggestion.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/ShepardScene.h"
#include "workflow/WorkflowResult.h"
#include "settings/AutomationCatalog.h"

#include <memory>
#include <optional>

// The sample editor's commands: a draft of one layer's trim, reversal,
// sustain and playback engine, opened with a revision text, auditioned and
// committed by jobs that refuse once the layer or its source moved on.
namespace
{
using zunor::vedazarWorkspace;

constexpr const char* noSourceText = "Choose a source before opening Sustain";
constexpr const char* sourceChangedText = "The source changed since this Sustain draft; reopen it before applying";
constexpr const char* revisionText = "Sample settings changed since this draft. Reopen the editor before applying.";
constexpr const char* reopenText = "Reopen the sample editor before applying.";
constexpr const char* switchesText = "Sample switches must be boolean.";
constexpr const char* playbackText = "Choose a sample playback engine.";
constexpr const char* draftText = "Invalid native Sustain draft";
constexpr const char* previewModeText = "Choose original sample or edited region playback";
constexpr const char* texturePreviewText =
    "Open Sample Editor and choose Edited layer to preview an included texture.";
constexpr const char* analyseFirstText = "Analyse the source before auditioning a Sustain draft";
constexpr const char* regionCancelledText = "Region analysis cancelled; current sound retained";
constexpr const char* noRegionText = "No usable sustain region found; current sound retained";
constexpr const char* previewUnavailableText =
    "Source preview preparation cancelled or unavailable; current sound retained";
constexpr const char* previewStaleText = "The source changed during preview preparation; reopen Sustain";

// A Vedazar slot in Tone mode plays its sample granularly.
int playbackOf (const std::optional<zunor::ShepardScene>& scene, const zunor::RenderSettings& settings,
                std::size_t index)
{
    if (! scene.has_value())
        return settings.layers[index].engine;

    // Mode 0 becomes 1 and other modes stay as they are, so 0 is never reported for a scene. That
    // agrees with isSamplePlayback, which refuses 0 in this workspace.
    const auto mode = static_cast<int> (scene->modes[index]);
    return mode == 0 ? 1 : mode;
}

// The numbers allowed depend on the workspace: 2 is accepted only for Vedazar, 0 and 4 only
// elsewhere, 1 in both and 3 in neither.
bool isSamplePlayback (int workspace, int playback)
{
    if (workspace == vedazarWorkspace)
        return playback == 1 || playback == 2;

    return playback == 0 || playback == 1 || playback == 4;
}

// Writes the eight values as one line of JSON, which is compared as plain text, so a change in any
// of them makes an older draft stale. Order and decimals are part of the comparison. The source is
// not among the values, which is why its identity is checked separately.
juce::String editRevision (const zunor::LayerSettings& layer, int playback)
{
    juce::Array<juce::var> values { layer.trimStart, layer.trimEnd, layer.reverse, layer.sustainEnabled,
                                    layer.sustainMethod, layer.sustainLevelling, layer.sustainLoopMs, playback };
    return juce::JSON::toString (juce::var (values), true, 15);
}

// Void passes because an absent switch means "keep the layer's value"; text or numbers do not.
bool isSwitch (const juce::var& value)
{
    return value.isVoid() || value.isBool();
}

// The layer with the payload's sample-edit values, or nothing when one is
// out of range or the region is empty.
std::optional<zunor::LayerSettings> readDraft (const juce::var& payload, zunor::LayerSettings layer)
{
    // Each fallback is the layer's own value, so a payload may send only what it changes.
    const auto trimStart = zunor::readPayloadNumber (payload, "trimStart", 0.0, 1.0, layer.trimStart, false);
    const auto trimEnd = zunor::readPayloadNumber (payload, "trimEnd", 0.0, 1.0, layer.trimEnd, false);
    const auto levelling = zunor::readPayloadNumber (payload, "levelling", 0.0, 1.0, layer.sustainLevelling, false);
    const auto loopMs = zunor::readPayloadNumber (payload, "loopMs", 5.0, 250.0, layer.sustainLoopMs, false);
    const auto method = zunor::readPayloadInt (payload, "method", 0, 1, layer.sustainMethod, false);

    // The region is tested after the fallbacks are filled in: a trimStart of 0.6 sent alone to a
    // layer ending at 0.5 is refused, and so are equal ends.
    if (! trimStart || ! trimEnd || ! levelling || ! loopMs || ! method || *trimStart >= *trimEnd)
        return std::nullopt;

    layer.trimStart = static_cast<float> (*trimStart);
    layer.trimEnd = static_cast<float> (*trimEnd);
    layer.sustainLevelling = static_cast<float> (*levelling);
    layer.sustainLoopMs = static_cast<float> (*loopMs);
    layer.sustainMethod = *method;

    // Anything but a boolean leaves the layer's switch alone. sampleCommand has already refused
    // other types, so here that means an absent one.
    if (payload["enabled"].isBool())
        layer.sustainEnabled = static_cast<bool> (payload["enabled"]);

    if (payload["reverse"].isBool())
        layer.reverse = static_cast<bool> (payload["reverse"]);

    return layer;
}

// Opens the full region, forwards and without sustain. Method, levelling and loop length keep
// their values, so they are still there when sustain is switched on again.
void asPlainSample (zunor::LayerSettings& layer) noexcept
{
    layer.trimStart = 0.0f;
    layer.trimEnd = 1.0f;
    layer.sustainEnabled = false;
    layer.reverse = false;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::sampleCommand (const juce::var& payload, const juce::String& command, int workspace,
                               const std::vector<int>& layers)
{
    if (layers.size() != 1)
        return zunor::workflowError (command, zunor::workflowOneLayerText);

    const auto layer = layers.front();
    const auto index = static_cast<std::size_t> (layer);
    const auto vedazar = workspace == vedazarWorkspace;
    // One snapshot supplies settings, modes and source together; taking them separately could mix
    // two states of the scene.
    const auto scene = vedazar ? std::optional (processor.snapshotShepardScene()) : std::nullopt;
    const auto settings = vedazar ? static_cast<const zunor::RenderSettings&> (*scene) : processor.getRenderSettings();
    // Shared ownership keeps the audio alive for the jobs that capture it, even if the layer is
    // given another source meanwhile. The pointer itself is also compared before a preview plays.
    const std::shared_ptr<const zunor::SourceAudio> source =
        vedazar ? std::shared_ptr<const zunor::SourceAudio> (scene->sources[index]) : processor.getLayerSourceAudio (layer);

    if (source == nullptr)
        return zunor::workflowError (command, noSourceText);

    const auto current = settings.layers[index];
    const auto playback = playbackOf (scene, settings, index);
    const auto revision = editRevision (current, playback);
    const auto identity = juce::String (source->id);
    // A source with a protected asset id can be auditioned only as the edited layer; the answers
    // announce this and the preview branch enforces it.
    const auto includedTexture = source->protectedAssetId.isNotEmpty();

    if (command == "source.inspect")
    {
        auto data = zunor::makeJsonObject();
        auto* out = data.getDynamicObject();
        out->setProperty ("sourceEditor", true);
        out->setProperty ("editRevision", revision);
        // Handed back unchanged so that the caller can match the answer to its request.
        out->setProperty ("requestToken", payload["requestToken"]);
        out->setProperty ("workspace", workspace);
        out->setProperty ("layer", layer);
        out->setProperty ("sourceIdentity", identity);
        out->setProperty ("sourceName", source->sourceName);
        // A rate of zero would divide by zero, so it reports no length. 96000 samples at 48000
        // give 2 seconds.
        out->setProperty ("duration", source->sampleRate > 0.0 ? source->buffer.getNumSamples() / source->sampleRate : 0.0);
        out->setProperty ("sampleRate", source->sampleRate);
        out->setProperty ("channels", source->buffer.getNumChannels());
        out->setProperty ("trimStart", current.trimStart);
        out->setProperty ("trimEnd", current.trimEnd);
        out->setProperty ("reverse", current.reverse);
        out->setProperty ("enabled", current.sustainEnabled);
        out->setProperty ("method", current.sustainMethod);
        out->setProperty ("levelling", current.sustainLevelling);
        out->setProperty ("loopMs", current.sustainLoopMs);
        out->setProperty ("playback", playback);
        out->setProperty ("originalAuditionAllowed", ! includedTexture);
        out->setProperty ("editedAuditionAllowed", true);
        return zunor::workflowResult ("source.inspect", juce::Result::ok(), data);
    }

    if (command == "sustain.find")
    {
        // Only suggests: the region goes back as data and no layer setting is changed. Identity
        // and token are captured now, so the answer names the source that was analysed even if the
        // layer has since changed.
        return start ("sustain.find", [this, source, workspace, layer, identity, includedTexture,
                                       token = payload["requestToken"]]
        {
            const auto region = zunor::suggestSustainRegion (*source, &cancelFlag,
                                                             [this] (float fraction) { progress.store (fraction); });

            // A search can end empty because it was stopped or because nothing suited; the cancel
            // flag is read as well, to tell the two apart.
            if (! region.found)
                return zunor::workflowError ("sustain.find", region.cancelled || cancelFlag.load() ? regionCancelledText
                                                                                                   : noRegionText);

            auto data = zunor::makeJsonObject();
            auto* out = data.getDynamicObject();
            out->setProperty ("trimStart", region.trimStart);
            out->setProperty ("trimEnd", region.trimEnd);
            out->setProperty ("method", region.method);
            out->setProperty ("sourceIdentity", identity);
            out->setProperty ("explanation", region.explanation);
            out->setProperty ("draftOnly", true);
            out->setProperty ("workspace", workspace);
            out->setProperty ("layer", layer);
            out->setProperty ("requestToken", token);
            out->setProperty ("originalAuditionAllowed", ! includedTexture);
            return zunor::workflowResult ("sustain.find", juce::Result::ok(), data);
        }, 0, true);
    }

    // The draft commands.
    const auto& sentIdentity = payload["sourceIdentity"];

    // An absent identity passes at this point. source.edit and sustain.preview each insist on one
    // further down; the other draft commands may go without.
    if (! sentIdentity.isVoid() && sentIdentity.toString() != identity)
        return zunor::workflowError (command, sourceChangedText);

    if (command == "source.edit")
    {
        // The revision is worked out from the layer as it is now, so an edit based on older
        // settings stops here before a job starts.
        if (payload["editRevision"].toString() != revision)
            return zunor::workflowError (command, revisionText);

        if (! sentIdentity.isString() || sentIdentity.toString().isEmpty())
            return zunor::workflowError (command, reopenText);
    }

    if (! isSwitch (payload["enabled"]) || ! isSwitch (payload["reverse"]))
        return zunor::workflowError (command, switchesText);

    std::optional<int> chosenPlayback;

    // Other commands ignore a playback value that is sent. The reader limits it to 0 to 4, then
    // the workspace narrows it: 2 passes for Vedazar and is refused elsewhere.
    if ((command == "source.edit" || command == "sustain.preview") && ! payload["playback"].isVoid())
    {
        chosenPlayback = zunor::readPayloadInt (payload, "playback", 0, 4, 0, true);

        if (! chosenPlayback.has_value() || ! isSamplePlayback (workspace, *chosenPlayback))
            return zunor::workflowError (command, playbackText);
    }

    zunor::LayerSettings draft = current;

    // Reverting ignores the draft values in the payload and starts from the current layer, so
    // fields that asPlainSample leaves alone survive.
    if (command == "sustain.revert")
    {
        asPlainSample (draft);
    }
    else if (const auto read = readDraft (payload, current))
    {
        draft = *read;
    }
    else
    {
        return zunor::workflowError (command, draftText);
    }

    // Every command except the preview is applied here, whatever its name. Only source.edit also
    // passes the settings and playback its revision was checked against, since the layer can
    // change between this check and the job; the others pass none.
    if (command != "sustain.preview")
    {
        const auto sampleEdit = command == "source.edit";

        return start (command, [this, command, workspace, layer, source, draft, chosenPlayback, sampleEdit, current,
                                playback]
        {
            const auto result = processor.applySustain (layer, workspace == vedazarWorkspace, source, draft, &cancelFlag,
                                                        &progress, chosenPlayback,
                                                        sampleEdit ? std::optional (current) : std::nullopt,
                                                        sampleEdit ? std::optional (playback) : std::nullopt);
            return zunor::workflowResult (command, result);
        }, 0, true);
    }

    // "sustain.preview"
    const auto mode = payload["mode"].toString();

    if (mode != "original" && mode != "prepared" && mode != "source" && mode != "edited")
        return zunor::workflowError (command, previewModeText);

    // An included texture needs the current revision as well as edited mode, so a preview of it
    // from a stale draft is refused.
    if (includedTexture && (mode != "edited" || payload["editRevision"].toString() != revision))
        return zunor::workflowError (command, texturePreviewText);

    if (sentIdentity.isVoid())
        return zunor::workflowError (command, analyseFirstText);

    // "source" plays the whole sample plainly; "original" keeps trim and reversal but drops
    // sustain; "prepared" forces sustain on; "edited" leaves the draft as sent.
    if (mode == "source")
        asPlainSample (draft);
    else if (mode == "original")
        draft.sustainEnabled = false;
    else if (mode == "prepared")
        draft.sustainEnabled = true;

    // True only for an edited draft with sustain on whose source is not an included texture; the
    // three other modes give false even where they switch sustain on.
    const auto editedRegion = mode == "edited" && ! includedTexture && draft.sustainEnabled;
    const auto previewPlayback = chosenPlayback.value_or (playback);

    return start ("sustain.preview", [this, workspace, layer, index, source, draft, includedTexture, editedRegion,
                                      previewPlayback]
    {
        const auto vedazarLayer = workspace == vedazarWorkspace;
        std::shared_ptr<const zunor::SourceAudio> prepared;
        juce::String error;

        // Only the texture path fills in error and uses the playback number. The other path
        // reports failure by a null result alone, so both outcomes are tested below.
        if (includedTexture)
            prepared = processor.prepareSampleLayerPreview (layer, vedazarLayer, source, draft, previewPlayback,
                                                            &cancelFlag, &progress, error);
        else
            prepared = zunor::prepareSustainSource (*source, draft, &cancelFlag,
                                                    [this] (float fraction) { progress.store (fraction); });

        if (error.isNotEmpty())
            return zunor::workflowError ("sustain.preview", error);

        // A cancel that arrives after the audio is ready still discards it, before a publication
        // is set.
        if (prepared == nullptr || cancelFlag.load())
            return zunor::workflowError ("sustain.preview", previewUnavailableText);

        // Played only while the layer still holds the source the draft was made from.
        publication = [this, workspace, layer, index, source, prepared, editedRegion]
        {
            const auto now = workspaceSettings (workspace);
            const std::shared_ptr<const zunor::SourceAudio> held =
                workspace == vedazarWorkspace
                    ? std::shared_ptr<const zunor::SourceAudio> (processor.snapshotShepardScene().sources[index])
                    : processor.getLayerSourceAudio (layer);

            // Compares the source objects, not their ids, so a source loaded again counts as
            // changed. A layer switched off in the meantime is refused too.
            if (held != source || ! now.layers[index].enabled)
                return zunor::workflowError ("sustain.preview", previewStaleText);

            return zunor::workflowResult ("sustain.preview", processor.previewSustainSource (prepared, editedRegion));
        };

        // Says only that the preparation succeeded; whether the preview plays is answered by the
        // publication.
        return zunor::workflowResult ("sustain.preview", juce::Result::ok());
    }, 0, true);
}
