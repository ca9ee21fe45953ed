/*
 * Builds the JSON document that describes one workspace: its layers, curves, volumes, parameter
 * values and status. stateJson first settles which workspace is meant, then takes one scene
 * snapshot and one set of morphed settings and fills most sections from these, so those sections
 * agree with each other. The helpers above it turn curves, envelopes and parameters into JSON and
 * apply macro routes to single values. Control values appear in three forms: "parameters" holds
 * the host's own, "resolvedParameters" those read from the morphed settings, and
 * "routedParameters" only those a macro route drives.
 */
#include "portal/ZunorPortalSession.h"

#include "agent/LayerCurveLanes.h"
#include "agent/ParameterEnumChoices.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/AutomationCatalog.h"
#include "settings/MacroRoutes.h"
#include "storage/UpdateService.h"
#include "workflow/WorkflowResult.h"

#include <algorithm>

// The state document: a read-only view of one workspace, built from copies
// the processor hands out under its state mutex and from its atomic fields.
namespace
{
constexpr int stateSchema = 33;
constexpr const char* stateVersion = "1.2.0";
constexpr int airEngine = 2;
// Field numbers for applyMacroRoutesToValue. They must agree with what layerFieldIndex returns for
// the same controls, because both are passed to it as the same argument.
constexpr int gainField = 0;
constexpr int tuneField = 1;
constexpr int panField = 7;

// The position in this list is the stored airType value, so reordering it would rename the type of
// existing layers.
constexpr std::array<const char*, 6> airTypeNames { "Original air", "Soft breath", "Silk",
                                                     "Metallic shimmer", "Dust / flutter", "Wind" };

// Out-of-range types are clamped: -1 gives "Original air" and 9 gives "Wind". The limit 5 is
// written out here and again in stateJson, so a longer list needs both changed.
juce::String airTypeName (int type)
{
    return airTypeNames[static_cast<std::size_t> (juce::jlimit (0, 5, type))];
}

// Writes each point as [x, y, shape, tension], the order readPoints expects, so a list can be sent
// back to editCurve unchanged.
juce::var pointsOf (const zunor::CurvePoints& points)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (static_cast<int> (points.size()));

    for (const auto& point : points)
        list.add (juce::Array<juce::var> { point.x, point.y, point.shape, point.tension });

    return list;
}

// Points and fades are stored as normalized values, so span supplies the length in seconds that
// the envelope covers.
juce::var envelopeOf (const zunor::VolumeEnvelope& envelope, double span)
{
    auto made = zunor::makeJsonObject();
    auto* object = made.getDynamicObject();
    object->setProperty ("points", pointsOf (envelope.points));
    object->setProperty ("fadeIn", envelope.fadeIn);
    object->setProperty ("fadeOut", envelope.fadeOut);
    object->setProperty ("inShape", static_cast<int> (envelope.inShape));
    object->setProperty ("outShape", static_cast<int> (envelope.outShape));
    object->setProperty ("pointShape", static_cast<int> (envelope.pointShape));
    object->setProperty ("span", span);
    return made;
}

// Works on its own copy of value. The result of the call can be ignored, because without a
// matching route the value simply comes back as it was given.
float routed (const zunor::RenderSettings& settings, int layer, int field, float value)
{
    zunor::applyMacroRoutesToValue (settings.performance, static_cast<unsigned> (juce::jmax (0, layer)), field, value);
    return value;
}

juce::var airTypeChoices()
{
    // Built on the first call and then shared by all layers' entries, so callers must treat the
    // list as read-only.
    static const juce::var list = []
    {
        juce::Array<juce::var> choices;

        for (int type = 0; type < static_cast<int> (airTypeNames.size()); ++type)
        {
            auto entry = zunor::makeJsonObject();
            entry.getDynamicObject()->setProperty ("value", type);
            entry.getDynamicObject()->setProperty ("label", juce::String (airTypeNames[static_cast<std::size_t> (type)]));
            choices.add (entry);
        }

        return juce::var (choices);
    }();

    return list;
}

juce::var metadataOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto& id = parameter.getParameterID();
    auto entry = zunor::makeJsonObject();
    auto* object = entry.getDynamicObject();
    object->setProperty ("id", id);
    object->setProperty ("name", parameter.getName (256));
    object->setProperty ("minimum", range.start);
    object->setProperty ("maximum", range.end);
    object->setProperty ("interval", range.interval);
    object->setProperty ("unit", parameter.getLabel());
    object->setProperty ("versionHint", parameter.getVersionHint());
    // The host keeps defaults as 0 to 1, so this one is converted to the native units used for
    // minimum and maximum.
    object->setProperty ("defaultNativeValue", parameter.convertFrom0to1 (parameter.getDefaultValue()));

    // Runs after the general fields on purpose: the catalogue's unit replaces the label the
    // parameter reported.
    if (const auto* spec = zunor::findAutomationSpec (id))
    {
        object->setProperty ("unit", spec->unit);
        object->setProperty ("percent", spec->percent);
        object->setProperty ("group", spec->group);
        object->setProperty ("workspace", spec->workspace);
        object->setProperty ("layer", spec->layer);
    }

    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        juce::Array<juce::var> choices;

        for (const auto& text : choice->choices)
            choices.add (text);

        object->setProperty ("choices", choices);
    }

    // Matched by ending, because each layer has its own airType id. Other ids are looked up whole,
    // and those without a list get no "enumValues" at all.
    if (id.endsWith (".airType"))
        object->setProperty ("enumValues", airTypeChoices());
    else if (const auto& list = zunor::parameterEnumChoices().getProperty (id, {}); list.isArray())
        object->setProperty ("enumValues", list);

    return entry;
}
} // namespace

juce::var ZunorPortalSession::stateJson (bool includeMetadata, int workspace)
{
    auto document = zunor::makeJsonObject();
    auto* out = document.getDynamicObject();

    const auto triggerMode = processor.getTriggerMode();
    // -1 follows the trigger mode, where 2 and above mean Vedazar. 1 selects Vedazar directly, and
    // any other number selects Zunor.
    const auto vedazar = workspace == -1 ? triggerMode >= 2 : workspace == 1;
    const auto scene = processor.snapshotShepardScene();
    zunor::ShepardToneArray tones {};
    // Filled with defaults first, because getMorphedSettings receives the array only for Vedazar.
    // In Zunor the tone fields of the layers below report these defaults.
    zunor::resetToneLayers (tones);
    auto settings = processor.getMorphedSettings (vedazar, vedazar ? &tones : nullptr);
    const auto duration = settings.duration;

    // Without an update service a default status is written, so the key is present either way.
    if (const auto* updates = processor.getUpdateService())
        out->setProperty ("updates", updates->getStatus().toVar());
    else
        out->setProperty ("updates", zunor::updates::UpdateService::Status {}.toVar());

    out->setProperty ("workspace", vedazar ? "Ridezir Ade" : "Zunor");

    if (vedazar)
    {
        out->setProperty ("preset", scene.presetName);
        out->setProperty ("presetKey", scene.presetKey);
    }
    else
    {
        const auto preset = processor.getPresetInfo();
        out->setProperty ("preset", preset.name);
        out->setProperty ("presetKey", preset.key);
    }

    out->setProperty ("duration", duration);
    out->setProperty ("captureSeconds", scene.captureSeconds);
    out->setProperty ("triggerMode", triggerMode);
    out->setProperty ("tempo", settings.renderTempoBpm);
    out->setProperty ("output", settings.master);
    out->setProperty ("curve", pointsOf (settings.curve));

    if (vedazar)
        out->setProperty ("status", processor.isShepardPlaying() ? "Vedazar / playing" : "Vedazar / stopped");
    else
        out->setProperty ("status", processor.getStatusText());

    out->setProperty ("previewCacheStatus", processor.getRenderCacheStatus());
    // Rendering and its progress belong to Zunor, so Vedazar reports false and 0 even if a render
    // is running.
    out->setProperty ("rendering", ! vedazar && processor.isRendering());
    out->setProperty ("progress", vedazar ? 0.0f : processor.getRenderProgress());
    out->setProperty ("schema", stateSchema);
    out->setProperty ("integrationStage", "Native engine");
    out->setProperty ("auditionStart", processor.getAuditionStart());
    out->setProperty ("version", stateVersion);

    if (deviceSettingsHook)
        out->setProperty ("standaloneDevices", deviceSettingsHook (false));

    // The key is left out when there is no hook or when its answer is not ok, so a reader has to
    // allow for its absence.
    if (agentHook)
    {
        auto request = zunor::makeJsonObject();
        request.getDynamicObject()->setProperty ("command", "agent.status");

        if (const auto answer = agentHook (request); static_cast<bool> (answer.getProperty ("ok", false)))
            out->setProperty ("agentAccess", answer.getProperty ("data", {}).getProperty ("agentAccess", {}));
    }

    {
        auto macros = zunor::makeJsonObject();
        auto* object = macros.getDynamicObject();
        auto pitch = vedazar ? 0.0f : settings.pitch;

        if (vedazar)
        {
            // Vedazar has no master pitch, so the first enabled layer's routed tune stands in for
            // it, as it does for the dial's start in openCharacterGesture. With no layer enabled
            // the value stays 0.
            const auto first = std::find_if (settings.layers.begin(), settings.layers.end(),
                                             [] (const zunor::LayerSettings& layer) { return layer.enabled; });

            if (first != settings.layers.end())
                pitch = routed (settings, static_cast<int> (first - settings.layers.begin()), tuneField, first->pitch);
        }

        object->setProperty ("pitch", pitch);
        // Sent as percent, so 0.45 becomes 45, while moveCharacter takes these three dials as 0 to
        // 1.
        object->setProperty ("texture", settings.texture * 100.0f);
        object->setProperty ("motion", settings.motion * 100.0f);
        object->setProperty ("space", settings.space * 100.0f);
        out->setProperty ("macros", macros);
    }

    {
        juce::Array<juce::var> layers;

        for (int i = 0; i < zunor::layerSlotCount; ++i)
        {
            const auto& layer = settings.layers[static_cast<std::size_t> (i)];
            const auto& tone = tones[static_cast<std::size_t> (i)];

            // Disabled layers are left out, so a place in the array is not a layer number. With
            // slots 0 and 3 enabled, the second entry has nativeIndex 3 and id 4.
            if (! layer.enabled)
                continue;

            const auto origin = processor.describeScenePair (i, vedazar, settings.sceneMorph);
            auto entry = zunor::makeJsonObject();
            auto* object = entry.getDynamicObject();
            object->setProperty ("id", i + 1);
            object->setProperty ("nativeIndex", i);
            object->setProperty ("name", vedazar ? processor.shepardLayerTitle (i) : zunor::engineName (juce::jlimit (0, 5, layer.engine)));
            // A Zunor layer on the air engine shows its air type as the source; the others show
            // their origin, which stays available under "sourceOrigin" in both cases.
            object->setProperty ("source", ! vedazar && layer.engine == airEngine ? airTypeName (layer.airType) : origin);
            object->setProperty ("sourceOrigin", origin);
            object->setProperty ("airType", juce::jlimit (0, 5, layer.airType));
            // Gain and pan are given as a macro route leaves them, so they can differ from the
            // same controls under "parameters".
            object->setProperty ("gain", routed (settings, i, gainField, layer.gain));
            object->setProperty ("pan", routed (settings, i, panField, layer.pan) * 100.0f);
            object->setProperty ("enabled", layer.enabled);
            object->setProperty ("mute", layer.mute);
            object->setProperty ("solo", layer.solo);
            object->setProperty ("locked", layer.variationLocked);
            object->setProperty ("reverse", layer.reverse);
            object->setProperty ("exitFade", layer.exitFadeSeconds);
            object->setProperty ("exitShape", layer.exitShape);
            object->setProperty ("start", layer.startSeconds);

            // An end of 0 or less means up to the end of the material: the capture length in
            // Vedazar, the duration in Zunor. Zunor also cuts a later end, so 12 s in an 8 s sound
            // is reported as 8, and "endAuto" tells an unset end from a set one.
            if (vedazar)
                object->setProperty ("end", layer.endSeconds > 0.0f ? static_cast<double> (layer.endSeconds) : scene.captureSeconds);
            else
                object->setProperty ("end", layer.endSeconds > 0.0f ? std::min (static_cast<double> (layer.endSeconds), duration) : duration);

            object->setProperty ("endAuto", layer.endSeconds <= 0.0f);
            object->setProperty ("engine", layer.engine);
            object->setProperty ("sourceMode", static_cast<int> (scene.modes[static_cast<std::size_t> (i)]));
            object->setProperty ("reverbStyle", layer.reverbStyle);
            object->setProperty ("colorIndex", i);
            object->setProperty ("params", zunor::makeJsonObject());

            auto synth = zunor::makeJsonObject();
            synth.getDynamicObject()->setProperty ("waveA", layer.synth.waveA);
            synth.getDynamicObject()->setProperty ("waveB", layer.synth.waveB);
            synth.getDynamicObject()->setProperty ("voices", layer.synth.voices);
            object->setProperty ("synth", synth);

            object->setProperty ("toneDirection", tone.direction);
            object->setProperty ("toneSpeed", tone.speed);
            object->setProperty ("toneCentre", tone.centre);
            object->setProperty ("toneRange", tone.range);
            layers.add (entry);
        }

        out->setProperty ("layers", layers);
    }

    {
        auto curves = zunor::makeJsonObject();
        auto linked = zunor::makeJsonObject();
        auto volumes = zunor::makeJsonObject();

        auto masterCurves = zunor::makeJsonObject();
        // The master curve appears here but gets no entry under "curveLinked", since it has no
        // flag.
        masterCurves.getDynamicObject()->setProperty ("Evolution", pointsOf (settings.curve));
        curves.getDynamicObject()->setProperty ("master", masterCurves);
        volumes.getDynamicObject()->setProperty ("master", envelopeOf (settings.volume, duration));

        // Unlike "layers", this covers disabled slots as well and uses the zero-based index as its
        // key, the same number editCurve and editVolume take as owner.
        for (int i = 0; i < zunor::layerSlotCount; ++i)
        {
            auto& layer = settings.layers[static_cast<std::size_t> (i)];
            auto lanes = zunor::makeJsonObject();
            auto flags = zunor::makeJsonObject();

            // The lanes point into the local settings, so the loop must not outlive them. Layer
            // lanes carry a linked flag, which is why it is read without a null check.
            for (const auto& [name, lane] : zunor::layerCurveLanes (layer))
            {
                lanes.getDynamicObject()->setProperty (name, pointsOf (*lane.points));
                flags.getDynamicObject()->setProperty (name, *lane.linked);
            }

            const auto key = juce::String (i);
            const auto end = layer.endSeconds > 0.0f && layer.endSeconds <= duration ? static_cast<double> (layer.endSeconds) : duration;
            curves.getDynamicObject()->setProperty (key, lanes);
            linked.getDynamicObject()->setProperty (key, flags);
            // With a duration of 8, a start of 2 and an end of 6 the span is 4. The floor of 0.001
            // keeps it positive when a layer starts at or after its end, so a reader can divide by
            // it.
            volumes.getDynamicObject()->setProperty (key, envelopeOf (layer.volume, std::max (0.001, end - layer.startSeconds)));
        }

        out->setProperty ("curves", curves);
        out->setProperty ("curveLinked", linked);
        out->setProperty ("volumes", volumes);
    }

    {
        const auto shown = vedazar ? zunor::vedazarWorkspace : zunor::zunorWorkspace;
        auto resolved = zunor::makeJsonObject();
        auto routedValues = zunor::makeJsonObject();

        for (const auto& spec : zunor::automationCatalog())
        {
            if (spec.workspace != shown)
                continue;

            resolved.getDynamicObject()->setProperty (spec.id, zunor::readAutomationValue (spec, settings, &tones));

            // A negative field means the control is no layer field and cannot be routed. The value
            // is stored only when a route applied, so a missing id means the control is not driven
            // by a macro.
            if (const auto field = zunor::layerFieldIndex (spec); field >= 0)
            {
                auto value = 0.0f;

                if (zunor::applyMacroRoutesToValue (settings.performance, static_cast<unsigned> (juce::jmax (0, spec.layer)),
                                                    field, value))
                    routedValues.getDynamicObject()->setProperty (spec.id, value);
            }
        }

        out->setProperty ("resolvedParameters", resolved);
        out->setProperty ("routedParameters", routedValues);
    }

    {
        juce::Array<juce::var> capabilities;

        for (const auto& names : { ownCommands(), ZunorPortalPerformanceCommands::commandNames() })
            for (const auto& name : names)
                capabilities.add (name);

        out->setProperty ("capabilities", capabilities);
    }

    // Sent as text because a 64-bit count can pass 2^53, beyond which a reader that keeps JSON
    // numbers as doubles would confuse neighbouring revisions.
    out->setProperty ("stateRevision", juce::String (static_cast<juce::uint64> (processor.getStateRevision())));
    out->setProperty ("workflow", workflow.status (workspace));
    out->setProperty ("features", performance.stateJson());

    {
        auto parameters = zunor::makeJsonObject();
        juce::Array<juce::var> metadata;

        // The base class is named explicitly because the processor's own getParameters returns an
        // object for lookup by id, not the host's list.
        for (const auto* base : processor.juce::AudioProcessor::getParameters())
        {
            // Parameters that are not ranged have no native range to convert with and are skipped.
            const auto* parameter = dynamic_cast<const juce::RangedAudioParameter*> (base);

            if (parameter == nullptr)
                continue;

            parameters.getDynamicObject()->setProperty (parameter->getParameterID(),
                                                        parameter->convertFrom0to1 (parameter->getValue()));

            // The descriptions are added only on request, which spares a caller that wants just
            // the current values from building them.
            if (includeMetadata)
                metadata.add (metadataOf (*parameter));
        }

        out->setProperty ("parameters", parameters);

        if (includeMetadata)
            out->setProperty ("nativeParamMetadata", metadata);
    }

    // While this is true, editCurve, linkCurve and editVolume refuse their edits.
    out->setProperty ("morphOwned", settings.sceneMorph.enabled);
    // Each workspace has its own undo history, so the flags follow the workspace shown and not the
    // trigger mode.
    out->setProperty ("canUndo", vedazar ? processor.canUndoShepard() : processor.canUndo());
    out->setProperty ("canRedo", vedazar ? processor.canRedoShepard() : processor.canRedo());
    return document;
}
