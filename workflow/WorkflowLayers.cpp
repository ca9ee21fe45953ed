/*
 * Edits layers in two workspaces that work differently. A Vedazar change is made on a snapshot of
 * the whole scene and committed in one piece, while the Zunor side goes through processor calls;
 * some edits for either side go through applyEdit(). Payload values are checked before an edit
 * begins, so a refused command returns an error and leaves the layers as they were. The methods
 * share the stored selection per workspace: the selection commands rewrite it, and adding or
 * duplicating points it at the new layer. selectedLayerCommand() instead works on the layer list
 * its caller hands over.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "settings/ObjectIds.h"
#include "workflow/WorkflowResult.h"
#include "settings/AutomationCatalog.h"

#include <algorithm>
#include <cmath>
#include <optional>

// The layer and synth commands: selection, adding, duplicating and removing
// layers, lock, reverb style, layer timing, engine and the synth section.
namespace
{
using zunor::vedazarWorkspace;
// Also bounds the start: at most 29.98 s in Vedazar and 119.98 s in Zunor.
constexpr double shortestLayerSeconds = 0.02;

// Vedazar ties each added slot's seed to its index.
constexpr std::uint32_t vedazarSeedBase = 7419u;
constexpr std::uint32_t vedazarSeedStep = 1973u;
// Replaces the gain that a default scene gives its first layer.
constexpr float addedVedazarGainDb = -12.0f;

constexpr const char* allInUseText = "All eight native layers are in use";
constexpr const char* oneVedazarLayerText = "Choose one Vedazar layer to duplicate";
constexpr const char* oneZunorLayerText = "Choose one Zunor layer to duplicate";
constexpr const char* lockText = "Lock requires a boolean value";
constexpr const char* reverbStyleText =
    "Choose Legacy studio, Room, Chamber, Scoring hall, Grand hall, Cathedral or Plate";
constexpr const char* layerTimingText = "Invalid native layer timing";
constexpr const char* endBeforeStartText = "Layer end must follow its start";
constexpr const char* startOutsideText = "Layer start must be inside the finite take";
constexpr const char* vedazarEngineText =
    "Vedazar source modes are Tone/Granular/Spectral; choose a source/mode rather than a Zunor engine";
constexpr const char* vedazarSynthText =
    "Synth patches belong to Zunor; Vedazar uses its native character/source modes";
constexpr const char* zunorLayersText = "Choose existing Zunor layers";
constexpr const char* synthRangesText = "Use native oscillator/style ranges";

// The sentences with an en dash, kept as UTF-8 bytes.
juce::String selectLayersText() { return juce::String::fromUTF8 ("Select existing native layer indices 0\xe2\x80\x93" "7"); }
// The literal is split before the 5 because a hex escape takes every hex digit that follows;
// joined up, \x93 and 5 would be read as one escape.
juce::String engineIndexText() { return juce::String::fromUTF8 ("Engine must be a native index 0\xe2\x80\x93" "5"); }
juce::String chooseEngineText() { return juce::String::fromUTF8 ("Choose a native engine 0\xe2\x80\x93" "5"); }

juce::var answer (const juce::String& command, const juce::Result& result, const juce::var& data = {})
{
    return zunor::workflowResult (command, result, data);
}

// Returns the lowest free slot, so gaps are filled first: with 0, 1 and 3 enabled it gives 2.
// Empty means every slot is taken.
std::optional<int> firstDisabledLayer (const zunor::RenderSettings& settings)
{
    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        if (! settings.layers[static_cast<std::size_t> (layer)].enabled)
            return layer;

    return std::nullopt;
}

// What a Vedazar slot owns besides its layer settings; a slot keeps or takes
// these together.
void copySlot (zunor::ShepardScene& scene, std::size_t from, std::size_t to)
{
    // The enabled flag travels with the layer settings, and the seed is copied unchanged. slotIds
    // is left out on purpose of identity: the caller must give the target its own id.
    scene.layers[to] = scene.layers[from];
    scene.tones[to] = scene.tones[from];
    scene.modes[to] = scene.modes[from];
    scene.sources[to] = scene.sources[from];
    scene.textures[to] = scene.textures[from];
    scene.sourceMedia[to] = scene.sourceMedia[from];
    scene.factories[to] = scene.factories[from];
    scene.sourceSeeds[to] = scene.sourceSeeds[from];
    scene.sourceRevisions[to] = scene.sourceRevisions[from];
}

// Back to a tone slot without source material or link.
void releaseSlotSources (zunor::ShepardScene& scene, std::size_t slot)
{
    // Layer settings and tone are not touched here, so a removed slot keeps both and is merely
    // disabled by its caller.
    scene.modes[slot] = zunor::ShepardSourceMode::Tone;
    scene.sources[slot].reset();
    scene.textures[slot].reset();
    scene.sourceMedia[slot].reset();
    scene.factories[slot] = -1;
}

void addDefaultSlot (zunor::ShepardScene& scene, std::size_t slot)
{
    const zunor::ShepardScene fresh;
    // The first layer of a default scene is the template for every slot, whatever its index, and
    // supplies the enabled flag too.
    scene.layers[slot] = fresh.layers[0];
    scene.layers[slot].gain = addedVedazarGainDb;
    // Slot 3 gets 7419 + 3 * 1973 = 13338, so each slot has a different seed.
    scene.layers[slot].variationSeed = vedazarSeedBase + vedazarSeedStep * static_cast<std::uint32_t> (slot);
    scene.tones[slot] = zunor::ShepardSettings {};
    releaseSlotSources (scene, slot);
}

// The "layer.timing" values as sent, or why they cannot be used.
struct TimingKeys
{
    // A field left empty means the key was not sent, which is different from a sent 0.
    zunor::LayerTiming timing;
    bool valid = false;
};

TimingKeys readLayerTiming (const juce::var& payload, int workspace)
{
    const auto vedazar = workspace == vedazarWorkspace;
    const auto longest = vedazar ? 30.0 : 120.0;
    const auto latestStart = longest - shortestLayerSeconds;
    const auto* object = payload.getDynamicObject();

    // The two optional levels answer two questions: an empty outer one means the value was
    // unusable, an empty inner one means the key was absent.
    const auto read = [&] (const char* key, double maximum) -> std::optional<std::optional<double>>
    {
        const auto value = zunor::readPayloadNumber (payload, key, 0.0, maximum, 0.0, false);

        if (! value.has_value())
            return std::nullopt;

        // The conditional has type optional<double>, so an absent key yields a filled outer
        // optional around an empty inner one. Returning nullopt directly, as above, would mark the
        // whole payload invalid.
        return object->hasProperty (key) ? std::optional<double> (*value) : std::nullopt;
    };

    const auto start = read ("start", latestStart);
    const auto end = read ("end", longest);
    const auto fade = read ("exitFade", longest);
    const auto shape = zunor::readPayloadInt (payload, "exitShape", 0, 4, 0, false);

    if (! start.has_value() || ! end.has_value() || ! fade.has_value() || ! shape.has_value())
        return {};

    TimingKeys keys;
    keys.timing.start = *start;
    keys.timing.end = *end;
    keys.timing.exitFade = *fade;

    // An absent key reads as the fallback 0, which is also a valid shape. Without this test, a
    // payload that only sends a start would set the shape to 0.
    if (object->hasProperty ("exitShape"))
        keys.timing.exitShape = *shape;

    keys.valid = true;
    return keys;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::layerSelectionCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    auto& stored = selections[static_cast<std::size_t> (workspace)];

    if (command == "layer.selectAll")
    {
        // The payload is not consulted. The list comes out in ascending order and is empty when no
        // layer is enabled.
        const auto settings = workspaceSettings (workspace);
        stored.clear();

        for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
            if (settings.layers[static_cast<std::size_t> (layer)].enabled)
                stored.push_back (layer);

        return answer (command, juce::Result::ok(), selectionJson (workspace));
    }

    const auto given = editTargets (payload, workspace);

    if (! given.has_value())
        return zunor::workflowError (command, selectLayersText());

    const auto& extend = payload["extend"];

    // Only a real boolean true extends; a number 1 falls through and replaces the selection.
    if (extend.isBool() && static_cast<bool> (extend))
    {
        // Works on a copy and toggles each given layer. With 0 and 2 selected, giving 2 and 3
        // drops 2, then appends 3, leaving 0 and 3.
        auto selection = selectedLayers (workspace);

        for (const auto layer : *given)
        {
            const auto found = std::find (selection.begin(), selection.end(), layer);

            // The last remaining layer is never toggled off: giving 0 when only 0 is selected
            // changes nothing.
            if (found == selection.end())
                selection.push_back (layer);
            else if (selection.size() >= 2)
                selection.erase (found);
        }

        stored = std::move (selection);
    }
    else
    {
        stored = *given;
    }

    return answer (command, juce::Result::ok(), selectionJson (workspace));
}

juce::var Impl::layerCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    if (command == "synth.patch" || command == "synth.style")
    {
        if (workspace == vedazarWorkspace)
            return zunor::workflowError (command, vedazarSynthText);

        const auto layers = editTargets (payload, 0);

        if (! layers.has_value())
            return zunor::workflowError (command, zunorLayersText);

        // All four values are read for both commands, so a waveA of 7 also refuses "synth.patch",
        // although that edit uses only the patch number.
        const auto patch = zunor::readPayloadInt (payload, "patch", 0, 8, 0, false);
        const auto waveA = zunor::readPayloadInt (payload, "waveA", 0, 6, 0, false);
        const auto waveB = zunor::readPayloadInt (payload, "waveB", 0, 6, 0, false);
        const auto voices = zunor::readPayloadInt (payload, "voices", 1, 7, 5, false);

        if (! patch.has_value() || ! waveA.has_value() || ! waveB.has_value() || ! voices.has_value())
            return zunor::workflowError (command, synthRangesText);

        if (command == "synth.patch")
        {
            applyEdit (0, "Portal synthesizer", zunor::makeSynthPatchEdit (*layers, *patch));
        }
        else
        {
            const auto* object = payload.getDynamicObject();
            zunor::SynthStyle style;

            // Only keys that were sent are copied. The fallbacks above, such as 5 voices, merely
            // let an absent key pass the range check and must not reach the layers.
            if (object->hasProperty ("waveA"))
                style.waveA = *waveA;

            if (object->hasProperty ("waveB"))
                style.waveB = *waveB;

            if (object->hasProperty ("voices"))
                style.voices = *voices;

            applyEdit (0, "Portal synthesizer", zunor::makeSynthStyleEdit (*layers, style));
        }

        return answer (command, juce::Result::ok());
    }

    // "layer.add" and "layer.duplicate".
    const auto engine = zunor::readPayloadInt (payload, "engine", 0, 5, 0, false);

    // Applies to duplicates and Vedazar slots too, though only addLayer() below uses the number.
    if (! engine.has_value())
        return zunor::workflowError (command, engineIndexText());

    const auto duplicate = command == "layer.duplicate";
    int created = -1;

    if (workspace == vedazarWorkspace)
    {
        // The changes below touch this copy alone, so an early return leaves the processor's scene
        // as it was.
        auto scene = processor.snapshotShepardScene();
        const auto slot = firstDisabledLayer (scene);

        if (! slot.has_value())
            return zunor::workflowError (command, allInUseText);

        const auto source = duplicate ? editTargets (payload, workspace) : std::optional<std::vector<int>>();

        // A duplicate needs exactly one source; with several layers targeted the command is
        // refused rather than taking the first.
        if (duplicate && (! source.has_value() || source->size() != 1))
            return zunor::workflowError (command, oneVedazarLayerText);

        const auto to = static_cast<std::size_t> (*slot);

        if (duplicate)
            copySlot (scene, static_cast<std::size_t> (source->front()), to);
        else
            addDefaultSlot (scene, to);

        // Neither helper sets the id, so without this the new layer would carry the one its slot
        // had before.
        scene.slotIds[to] = static_cast<std::uint64_t> (zunor::nextSourceId());

        processor.beginShepardEditBatch();
        processor.commitShepardScene (std::move (scene));
        processor.endShepardEditBatch();
        created = *slot;
    }
    else
    {
        juce::Result result = juce::Result::ok();

        if (duplicate)
        {
            const auto source = editTargets (payload, workspace);

            if (! source.has_value() || source->size() != 1)
                return zunor::workflowError (command, oneZunorLayerText);

            // Fills created with the index of the new layer, which the selection and the answer
            // below rely on.
            result = processor.duplicateLayer (source->front(), created);
        }
        else
        {
            result = processor.addLayer (*engine, created);
        }

        // Leaves before the selection is replaced, so a failed add keeps the old one.
        if (result.failed())
            return answer (command, result);
    }

    selections[static_cast<std::size_t> (workspace)] = { created };
    auto data = selectionJson (workspace);
    // The caller learns the new index here; publishCreatedLayer() reads the same key from a job's
    // result.
    data.getDynamicObject()->setProperty ("createdLayer", created);
    return answer (command, juce::Result::ok(), data);
}

juce::var Impl::selectedLayerCommand (const juce::var& payload, const juce::String& command, int workspace,
                                      const std::vector<int>& layers)
{
    const auto vedazar = workspace == vedazarWorkspace;

    if (command == "layer.remove")
    {
        if (vedazar)
        {
            // All the removals go into one snapshot and one commit, instead of one commit for each
            // layer.
            auto scene = processor.snapshotShepardScene();

            for (const auto layer : layers)
            {
                const auto slot = static_cast<std::size_t> (layer);
                scene.layers[slot].enabled = false;
                releaseSlotSources (scene, slot);
                // The emptied slot gets a fresh id, so the removed layer's id no longer names it.
                scene.slotIds[slot] = static_cast<std::uint64_t> (zunor::nextSourceId());
            }

            processor.beginShepardEditBatch();
            processor.commitShepardScene (std::move (scene));
            processor.endShepardEditBatch();
        }
        else
        {
            // Groups the removals under one gesture; the begin and end calls must stay paired.
            processor.beginEditGesture ("Remove selected Portal layers");

            for (const auto layer : layers)
                processor.removeLayer (layer);

            processor.endEditGesture();
        }

        return answer (command, juce::Result::ok(), selectionJson (workspace));
    }

    if (command == "layer.lock")
    {
        const auto& value = payload["value"];

        // Numbers are refused, so a 1 does not lock.
        if (! value.isBool())
            return zunor::workflowError (command, lockText);

        applyEdit (workspace, "Lock selected layers", zunor::makeLayerLockEdit (layers, static_cast<bool> (value)));
        return answer (command, juce::Result::ok());
    }

    if (command == "layer.reverbStyle")
    {
        const auto style = zunor::readPayloadInt (payload, "value", 0, 6, 0, true);

        if (! style.has_value())
            return zunor::workflowError (command, reverbStyleText);

        applyEdit (workspace, "Selected reverb styles", zunor::makeReverbStyleEdit (layers, *style));
        return answer (command, juce::Result::ok());
    }

    if (command == "layer.timing")
    {
        const auto keys = readLayerTiming (payload, workspace);

        if (! keys.valid)
            return zunor::workflowError (command, layerTimingText);

        // Every layer is checked before any changes.
        const auto settings = workspaceSettings (workspace);

        for (const auto layer : layers)
        {
            const auto& current = settings.layers[static_cast<std::size_t> (layer)];
            // A key that was not sent falls back to the layer's own value, so the pair is checked
            // as it would end up. For a layer from 2 to 5 s, sending only a start of 6 is refused.
            const auto start = keys.timing.start.value_or (current.startSeconds);
            const auto end = keys.timing.end.value_or (current.endSeconds);

            // An end of 0 skips this comparison, so a start of 3 with an end of 0 passes.
            if (end > 0.0 && start >= end)
                return zunor::workflowError (command, endBeforeStartText);

            // In a 10 s take the latest start is 9.98 s. Vedazar layers are not held to the
            // duration.
            if (! vedazar && start > settings.duration - shortestLayerSeconds)
                return zunor::workflowError (command, startOutsideText);
        }

        // Passes only the fields that were sent; the fallbacks above served the check alone.
        applyEdit (workspace, "Portal layer timing", zunor::makeLayerTimingEdit (layers, keys.timing, workspace));
        return answer (command, juce::Result::ok());
    }

    // "layer.engine".
    const auto engine = zunor::readPayloadInt (payload, "engine", 0, 5, 0, true);

    if (! engine.has_value())
        return zunor::workflowError (command, chooseEngineText());

    // Comes after the range check, so in Vedazar an engine of 9 gets the range message and an
    // engine of 2 gets this one.
    if (vedazar)
        return zunor::workflowError (command, vedazarEngineText);

    // One gesture spans the whole loop, so the engine changes belong together.
    processor.beginEditGesture ("Change selected Portal engines");

    for (const auto layer : layers)
        processor.setLayerEngine (layer, *engine);

    processor.endEditGesture();
    return answer (command, juce::Result::ok());
}
