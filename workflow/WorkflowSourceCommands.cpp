/*
 * Turns each source command into an immediate answer, an edit of the settings or a job.
 * sourceAddLayer divides the work: with add false it hands on to mainSourceCommand or
 * layerSourceCommand, and with add true it picks a free slot itself. File imports meet in import,
 * reached directly with a path from the payload or through the callback of the native chooser.
 * Imports and choices address the main source as workspace 0 with layer -1, so a layer must be
 * tested before it serves as an index. The jobs set no publication: the processor call inside them
 * does the work and is given the cancel flag and the progress.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "portal/PortalDropTransfer.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/ObjectIds.h"
#include "settings/ShepardScene.h"
#include "storage/DesignedTextures.h"
#include "workflow/PayloadPath.h"
#include "workflow/WorkflowResult.h"
#include "settings/AutomationCatalog.h"

#include <array>
#include <utility>

// The source commands: the source list, new sources for a layer, a new
// layer or the zunor main source, their auditions, links and Vedazar source
// modes, and the import jobs of chosen and dropped files.
namespace
{
using zunor::vedazarWorkspace;
// The highest palette number is both the limit for ids that are sent and the loop bound over
// paletteNames, so the two must change together: 11 goes with twelve names.
constexpr int highestPalette = 11;
constexpr const char* audioPatterns = "*.wav;*.aif;*.aiff;*.flac";

constexpr std::array<const char*, 12> paletteNames { "Alloy", "Breath", "Circuit", "Glass",  "Ember",    "Undertow",
                                                     "Helix", "Reactor", "Choir", "Bowed", "Fracture", "Prism" };

constexpr const char* listCancelledText = "Source list cancelled";
constexpr const char* importCancelledText = "Import cancelled; previous source retained";
constexpr const char* dropUnavailableText = "The audio-drop target is unavailable.";
constexpr const char* addBooleanText = "Add layer must be a boolean";
constexpr const char* addOverMainText = "A new sample layer cannot replace the shared main source";
constexpr const char* layersFullText = "All eight layers are in use. Choose a layer and replace its source instead.";
constexpr const char* treatmentText = "Choose prepared sustain or original sample treatment";
constexpr const char* treatmentBooleanText = "Sample treatment must be a boolean";
constexpr const char* newLayerPathText = "Browser paths are not accepted; use the native chooser";
constexpr const char* paletteText = "Choose a native source palette";
constexpr const char* mainPathText = "Use the native main-source chooser or native drop";
constexpr const char* mainChoiceText = "Choose a native Zunor main palette/texture";
constexpr const char* vedazarLinkText = "Vedazar voices own independent sources; main-source linkage applies to Zunor";
constexpr const char* zunorModeText = "Source modes belong to Vedazar; choose a Zunor engine instead";
constexpr const char* modeText = "Choose Tone 0, Granular 1 or Spectral 2";
constexpr const char* unpreparedText = "Choose a prepared source before selecting granular or spectral mode";
constexpr const char* layerPathText = "Browser paths are not accepted; use the native chooser or native file drop";
constexpr const char* choiceModeText = "Vedazar source mode must be Tone 0 / Granular 1 / Spectral 2";
constexpr const char* characterText = "Choose a native Vedazar character";
constexpr const char* spectralOnlyText =
    "Source choice prepares a sustained spectral body; change the native source mode afterward";
constexpr const char* identityText = "Choose an actual procedural source or sealed texture identity";

// id is a var because sources are named in different ways: a palette by its number, such as 3, a
// texture or a tone by a prefixed string, such as "tone:3". The choose commands tell them apart by
// that prefix.
juce::var entry (const juce::var& id, const juce::String& label, const char* kind, const char* engine)
{
    auto made = zunor::makeJsonObject();
    auto* out = made.getDynamicObject();
    out->setProperty ("id", id);
    out->setProperty ("label", label);
    out->setProperty ("kind", kind);
    out->setProperty ("engine", engine);
    return made;
}

juce::var withWorkspace (int workspace)
{
    auto data = zunor::makeJsonObject();
    data.getDynamicObject()->setProperty ("workspace", workspace);
    return data;
}

// "tone:" and a character 0..9 in decimal digits; nothing otherwise.
std::optional<int> characterOf (const juce::String& id)
{
    // The text after the prefix is empty when the prefix is not found. startsWith is tested as
    // well because the prefix could stand further on: "xtone:4" leaves "4" here and is still
    // refused.
    const auto rest = id.fromFirstOccurrenceOf ("tone:", false, false);

    if (! id.startsWith ("tone:") || rest.isEmpty() || ! rest.containsOnly ("0123456789"))
        return std::nullopt;

    // Leading zeros go before the length is judged, so "tone:007" gives 7 while "tone:12" is
    // refused. The limit of one digit also keeps a long run of digits away from getIntValue, where
    // it would not fit an int.
    const auto digits = rest.trimCharactersAtStart ("0");

    if (digits.length() > 1)
        return std::nullopt;

    // "tone:0" and "tone:000" trim to nothing, which means zero at this point, since an id with no
    // digits at all was refused above.
    return digits.isEmpty() ? 0 : digits.getIntValue();
}

// The original sample through the sampler, else the prepared sustain.
bool asSampler (const juce::var& payload)
{
    // Either key is enough, so asSampler true wins over a treatment of "zunor". Absent keys, and
    // an asSampler that is not a boolean, give the prepared sustain.
    return payload["treatment"].toString() == "rawSampler" || (payload["asSampler"].isBool() && static_cast<bool> (payload["asSampler"]));
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

//==============================================================================
juce::var Impl::sourceList (const juce::var&, int workspace, bool mainTarget)
{
    return start ("source.list", [this, workspace, mainTarget]
    {
        juce::Array<juce::var> sources;

        for (int palette = 0; palette <= highestPalette; ++palette)
            sources.add (entry (palette, paletteNames[static_cast<std::size_t> (palette)], "procedural", "source"));

        for (const auto& texture : zunor::listDesignedTextures())
        {
            // Checked before each texture is added, so a cancelled job answers with an error and
            // not with a partial list.
            if (cancelFlag.load())
                return zunor::workflowError ("source.list", listCancelledText);

            sources.add (entry ("texture:" + texture.id, texture.name, "designed", "source"));
        }

        // Tones are listed for Vedazar alone, in step with layerSourceCommand, which refuses a
        // tone id for a Zunor layer.
        if (workspace == vedazarWorkspace)
            for (int tone = 0; tone < zunor::shepardTimbreCount; ++tone)
                sources.add (entry ("tone:" + juce::String (tone), zunor::shepardTimbreNames[static_cast<std::size_t> (tone)],
                                    "tone", "Tone"));

        auto data = withWorkspace (workspace);
        auto* out = data.getDynamicObject();
        out->setProperty ("sources", sources);
        out->setProperty ("target", mainTarget ? "main" : "layer");

        if (mainTarget)
            out->setProperty ("mainSource", mainSourceJson());

        return zunor::workflowResult ("source.list", juce::Result::ok(), data);
    }, 0, true);
}

juce::var Impl::sourceAddLayer (const juce::var& payload, const juce::String& command, int workspace)
{
    const auto& add = payload["add"];

    // add must be sent even when it is false: a request without it is refused, not taken as a
    // replacement.
    if (! add.isBool())
        return zunor::workflowError (command, addBooleanText);

    const auto mainTarget = payload["target"].toString() == "main";

    if (! static_cast<bool> (add))
    {
        if (mainTarget)
            return mainSourceCommand (payload, command);

        // Only whether the layers are valid is settled here. editTargets may give several, and
        // layerSourceCommand then insists on exactly one.
        const auto layers = editTargets (payload, workspace);

        if (! layers.has_value())
            return zunor::workflowError (command, juce::CharPointer_UTF8 ("Choose existing native layer indices 0\xe2\x80\x93" "7"));

        return layerSourceCommand (payload, command, workspace, *layers);
    }

    if (mainTarget)
        return zunor::workflowError (command, addOverMainText);

    const auto settings = workspaceSettings (workspace);
    auto layer = -1;

    // Takes the lowest disabled slot and stops there, because layer < 0 no longer holds once one
    // is found: with 0 and 1 enabled and 2 disabled, layer becomes 2. It stays -1 when all are in
    // use, and that has to be refused before the calls below, because import reads a negative
    // layer as the main source.
    for (int i = 0; i < zunor::layerSlotCount && layer < 0; ++i)
        if (! settings.layers[static_cast<std::size_t> (i)].enabled)
            layer = i;

    if (layer < 0)
        return zunor::workflowError (command, layersFullText);

    if (command == "source.choose")
    {
        const auto palette = zunor::readPayloadInt (payload, "id", 0, highestPalette, 0, true);

        if (! palette.has_value())
            return zunor::workflowError (command, paletteText);

        return start ("source.choose", [this, workspace, layer, palette = *palette]
        {
            // The extra true at the end is passed only for a new layer; layerSourceCommand makes
            // the same call without it.
            const auto result = processor.preparePortalPaletteSource (workspace, layer, palette, &cancelFlag, &progress, true);
            auto data = withWorkspace (workspace);

            // Reported only on success, so that the slot picked above is not mistaken for one that
            // was filled.
            if (result.wasOk())
                data.getDynamicObject()->setProperty ("createdLayer", layer);

            return zunor::workflowResult ("source.choose", result, data);
        }, 0, true);
    }

    const auto& treatment = payload["treatment"];

    // An absent treatment is void and accepted; a value that is sent must be one of the two names.
    // The checks on both keys have to come before asSampler, which reads an unknown treatment or a
    // wrong type as the prepared sustain without an error.
    if (! treatment.isVoid() && treatment.toString() != "zunor" && treatment.toString() != "rawSampler")
        return zunor::workflowError (command, treatmentText);

    if (! payload["asSampler"].isVoid() && ! payload["asSampler"].isBool())
        return zunor::workflowError (command, treatmentBooleanText);

    const auto sampler = asSampler (payload);

    if (zunor::hasPayloadPath (payload))
    {
        // A path in the payload is used only when the options allow it; otherwise the file has to
        // come from the native chooser. The command is refused here and does not fall back to
        // opening the chooser.
        if (! options.allowPayloadPaths)
            return zunor::workflowError (command, newLayerPathText);

        return import (workspace, layer, zunor::payloadPath (payload), true, 0, sampler);
    }

    const auto title = workspace == vedazarWorkspace ? "Choose a sample for your new Vedazar layer"
                                                     : "Choose a sample for your new layer";

    // Workspace, slot and treatment are fixed when the chooser opens. The free slot is not
    // searched for again when the file comes back, so the import goes to the number found above.
    return choose ("source.import", title, audioPatterns, false, false,
                   [this, workspace, layer, sampler] (const juce::File& file, juce::int64 id)
    {
        return import (workspace, layer, file, true, id, sampler);
    });
}

juce::var Impl::mainSourceCommand (const juce::var& payload, const juce::String& command)
{
    // Answered within the call, without a job, using the audio the main source holds at this
    // moment.
    if (command == "source.preview")
        return zunor::workflowResult (command, processor.previewSustainSource (processor.getMainSource(), false));

    if (command == "source.import")
    {
        const auto sampler = asSampler (payload);

        if (zunor::hasPayloadPath (payload))
        {
            if (! options.allowPayloadPaths)
                return zunor::workflowError (command, mainPathText);

            // 0 and -1 address the main source, and false goes with them because no layer is to be
            // created.
            return import (0, -1, zunor::payloadPath (payload), false, 0, sampler);
        }

        return choose ("source.import", "Import shared Zunor main source", audioPatterns, false, false,
                       [this, sampler] (const juce::File& file, juce::int64 id) { return import (0, -1, file, false, id, sampler); });
    }

    const auto& id = payload["id"];

    if (id.isString() && id.toString().startsWith ("texture:"))
    {
        // Takes off the prefix that sourceList put on, so the processor gets the id as
        // listDesignedTextures gave it.
        const auto texture = id.toString().fromFirstOccurrenceOf ("texture:", false, false);

        return start ("source.choose", [this, texture]
        {
            return zunor::workflowResult ("source.choose",
                                          processor.preparePortalTextureSource (0, -1, texture, &cancelFlag, &progress));
        }, 0, true);
    }

    // An id without the texture prefix has to be a palette number from 0 to highestPalette.
    const auto palette = zunor::readPayloadInt (payload, "id", 0, highestPalette, 0, true);

    if (! palette.has_value())
        return zunor::workflowError (command, mainChoiceText);

    return start ("source.choose", [this, palette = *palette]
    {
        return zunor::workflowResult ("source.choose",
                                      processor.preparePortalPaletteSource (0, -1, palette, &cancelFlag, &progress));
    }, 0, true);
}

juce::var Impl::layerSourceCommand (const juce::var& payload, const juce::String& command, int workspace,
                                    const std::vector<int>& layers)
{
    // Besides keeping a source command to one layer, this guards the call of front below, which is
    // undefined on an empty vector.
    if (layers.size() != 1)
        return zunor::workflowError (command, zunor::workflowOneLayerText);

    const auto layer = layers.front();
    const auto index = static_cast<std::size_t> (layer);
    const auto vedazar = workspace == vedazarWorkspace;

    if (command == "source.link")
    {
        if (vedazar)
            return zunor::workflowError (command, vedazarLinkText);

        processor.linkLayerSource (layer);
        return zunor::workflowResult (command, juce::Result::ok());
    }

    if (command == "source.mode")
    {
        if (! vedazar)
            return zunor::workflowError (command, zunorModeText);

        const auto mode = zunor::readPayloadInt (payload, "mode", 0, 2, 0, true);

        if (! mode.has_value())
            return zunor::workflowError (command, modeText);

        const auto scene = processor.snapshotShepardScene();

        // Tone works without prepared material, but Granular and Spectral need both the source and
        // the texture of this layer. With a source and no texture, mode 1 is refused and the layer
        // keeps its mode.
        if (*mode != 0 && (scene.sources[index] == nullptr || scene.textures[index] == nullptr))
            return zunor::workflowError (command, unpreparedText);

        // The downcast inside the edit is unchecked: it holds only for the Vedazar workspace,
        // whose settings are a ShepardScene. The test at the top of this branch must therefore
        // stay ahead of it.
        applyEdit (workspace, {}, [index, mode = *mode] (zunor::RenderSettings& settings)
        {
            static_cast<zunor::ShepardScene&> (settings).modes[index] = static_cast<zunor::ShepardSourceMode> (mode);
        });
        return zunor::workflowResult (command, juce::Result::ok());
    }

    if (command == "source.preview")
    {
        // The Vedazar source is copied out of a temporary snapshot as a shared pointer, so the
        // audio stays alive for the preview after the snapshot is gone.
        const auto source = vedazar ? std::shared_ptr<const zunor::SourceAudio> (processor.snapshotShepardScene().sources[index])
                                    : processor.getLayerSourceAudio (layer);
        return zunor::workflowResult (command, processor.previewSustainSource (source, false));
    }

    if (command == "source.import")
    {
        const auto sampler = asSampler (payload);

        if (zunor::hasPayloadPath (payload))
        {
            if (! options.allowPayloadPaths)
                return zunor::workflowError (command, layerPathText);

            // The false tells import that the layer exists already and only its source is
            // replaced, where sourceAddLayer passes true.
            return import (workspace, layer, zunor::payloadPath (payload), false, 0, sampler);
        }

        return choose ("source.import", "Import your audio", audioPatterns, false, false,
                       [this, workspace, layer, sampler] (const juce::File& file, juce::int64 id)
        {
            return import (workspace, layer, file, false, id, sampler);
        });
    }

    // "source.choose"
    const auto id = payload["id"].toString();
    // The mode may be left out here and then counts as 2, while "source.mode" requires it. It is
    // checked for every kind of id, so "tone:3" sent with mode 5 is refused although a tone makes
    // no use of the mode.
    const auto mode = zunor::readPayloadInt (payload, "mode", 0, 2, 2, false);

    if (! mode.has_value())
        return zunor::workflowError (command, choiceModeText);

    if (id.startsWith ("tone:"))
    {
        const auto character = characterOf (id);

        if (! vedazar || ! character.has_value())
            return zunor::workflowError (command, characterText);

        // A tone needs no audio prepared, so it is a plain edit without a job. Mode and timbre
        // belong in the same edit, since a new timbre alone would leave a granular or spectral
        // layer in its former mode. The downcast again relies on the workspace being Vedazar, as
        // tested just above.
        applyEdit (workspace, {}, [index, character = *character] (zunor::RenderSettings& settings)
        {
            auto& scene = static_cast<zunor::ShepardScene&> (settings);
            scene.modes[index] = zunor::ShepardSourceMode::Tone;
            scene.tones[index].timbre = character;
            scene.slotIds[index] = static_cast<std::uint64_t> (zunor::nextSourceId());
        });
        return zunor::workflowResult (command, juce::Result::ok());
    }

    // Vedazar takes textures and palettes with mode 2 only, whether sent or defaulted. For Zunor
    // the mode merely has to be in range and has no further effect.
    if (vedazar && *mode != 2)
        return zunor::workflowError (command, spectralOnlyText);

    if (id.startsWith ("texture:") && payload["id"].isString())
    {
        const auto texture = id.fromFirstOccurrenceOf ("texture:", false, false);

        return start ("source.choose", [this, workspace, layer, texture]
        {
            return zunor::workflowResult ("source.choose", processor.preparePortalTextureSource (workspace, layer, texture,
                                                                                                 &cancelFlag, &progress));
        }, 0, true);
    }

    // The number is read from the payload itself, because id above holds only its text form.
    const auto palette = zunor::readPayloadInt (payload, "id", 0, highestPalette, 0, true);

    if (! palette.has_value())
        return zunor::workflowError (command, identityText);

    return start ("source.choose", [this, workspace, layer, palette = *palette]
    {
        const auto result = processor.preparePortalPaletteSource (workspace, layer, palette, &cancelFlag, &progress);
        auto data = withWorkspace (workspace);

        if (result.wasOk())
            data.getDynamicObject()->setProperty ("createdLayer", layer);

        return zunor::workflowResult ("source.choose", result, data);
    }, 0, true);
}

//==============================================================================
juce::var Impl::import (int workspace, int layer, const juce::File& file, bool createLayer, juce::int64 id,
                        bool handOn)
{
    // id goes to start in the place where jobs begun directly pass 0. It is the number the chooser
    // gave its callback, so the import is started under that number; an import from a payload path
    // passes 0.
    return start ("source.import", [this, workspace, layer, file, createLayer, handOn]
    {
        // A cancellation that came before the body began ends the job here, before the processor
        // is asked to import.
        if (cancelFlag.load())
            return zunor::workflowError ("source.import", importCancelledText);

        const auto result = processor.importPortalSourceFile (workspace, layer, file, handOn, &cancelFlag, &progress, {},
                                                              createLayer);
        // Read after the import, so it names what the target holds now, whether or not the import
        // worked. The negative layer is tested first because the other two calls take layer as a
        // slot number.
        const auto sourceName = layer < 0                         ? processor.getMainSourceName()
                                : workspace == vedazarWorkspace ? processor.shepardLayerSourceName (layer)
                                                                : processor.getLayerSourceDescription (layer);

        auto data = withWorkspace (workspace);
        auto* out = data.getDynamicObject();
        // For the main source this is -1, and "target" beside it says so in words.
        out->setProperty ("layer", layer);
        out->setProperty ("target", layer < 0 ? "main" : "layer");
        out->setProperty ("sourceName", sourceName);
        out->setProperty ("originalRetained", result.wasOk());
        // Uses the same words that asSampler reads, so the value can be sent back as the treatment
        // of a later import.
        out->setProperty ("treatment", handOn ? "rawSampler" : "zunor");

        if (result.wasOk() && createLayer)
            out->setProperty ("createdLayer", layer);

        return zunor::workflowResult ("source.import", result, data);
    }, id, true);
}

juce::var ZunorPortalWorkflowCommands::importDroppedAudio (std::shared_ptr<PortalDroppedAudio> drop)
{
    // Both pointers are tested before the job starts, because its body uses them without a further
    // check.
    if (drop == nullptr || drop->request == nullptr)
        return zunor::workflowError ("source.import", dropUnavailableText);

    // The job holds the drop, and lets it go (with any staged copy) before it returns.
    return impl->start ("source.import", [this, drop]() mutable
    {
        // The exchange empties the capture, which leaves held as the job's only share until the
        // end of this body; a plain copy would leave another in the capture for as long as the
        // stored job exists. It needs the mutable lambda, and it makes the job good for one run,
        // since a second would find a null drop.
        const auto held = std::exchange (drop, nullptr);
        const auto result = impl->processor.importPortalDroppedAudio (held->request, held->file, held->name,
                                                                      &impl->cancelFlag, &impl->progress);

        auto data = withWorkspace (held->workspace);
        // A drop brings no payload, so the layer is asked of its request, while workspace and name
        // come from the drop itself. held has to stay alive until these are read.
        auto* out = data.getDynamicObject();
        out->setProperty ("layer", portalImportTargetLayer (held->request));
        out->setProperty ("sourceName", held->name);
        out->setProperty ("originalRetained", result.wasOk());
        return zunor::workflowResult ("source.import", result, data);
    }, 0, true);
}
