/*
 * Builds the JSON description of a delivery in memory: an opening block from the request, an
 * object for each take, and the closing list with its counts. describeTake brings the parts of a
 * take together, namely its space, its parameter values and the sources of its enabled layers.
 * Floats pass through jsonNumber on the way so that they read as short decimals. Values come from
 * the rendered settings where the result holds them, and from the recipe, scene or morph ends
 * otherwise.
 */
#include "processor/takes/TakeBuilderManifest.h"

#include "settings/AutomationCatalog.h"
#include "state/SourceProvenance.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace
{
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;
// Written as the factory when there is no source audio, in place of the number passed in.
constexpr std::int32_t noSourceFactory = -3;
constexpr int longestSourceName = 128;

// Only these fields of a source's provenance reach the manifest; others are dropped.
constexpr std::array<const char*, 4> provenanceKeys { "type", "generator", "assetId", "revision" };

bool isLayer (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

// Cuts at both kinds of separator whatever the platform, as a name may come from another system:
// "C:\hits\boom.wav" and "hits/boom.wav" both give "boom.wav". A name without a separator is
// returned whole.
juce::String lastPathComponent (const juce::String& name)
{
    return name.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}
} // namespace

//==============================================================================
juce::var ZunorTakeBuilder::spaceToJson (const SpaceVariant& space)
{
    auto json = newObject();
    // A borrowed pointer: json holds the reference that keeps the object alive.
    auto* object = json.getDynamicObject();
    object->setProperty ("name", space.name);
    object->setProperty ("layerScale", zunor::jsonNumber (space.layerScale));
    object->setProperty ("sendScale", zunor::jsonNumber (space.sendScale));
    object->setProperty ("sizeScale", zunor::jsonNumber (space.sizeScale));
    object->setProperty ("decayScale", zunor::jsonNumber (space.decayScale));
    object->setProperty ("reverbStyle", static_cast<int> (space.reverbStyle));
    return json;
}

// Without a source the object still carries revision and seed, but none of the keys that describe
// audio.
juce::var ZunorTakeBuilder::sourceToJson (const zunor::SourceAudio* source, std::int32_t factory, std::int32_t revision,
                                          std::uint32_t seed)
{
    auto json = newObject();
    auto* object = json.getDynamicObject();
    object->setProperty ("factory", static_cast<int> (source != nullptr ? factory : noSourceFactory));
    object->setProperty ("revision", static_cast<int> (revision));
    // Widened because a var's plain integer is a signed 32-bit value, in which a seed such as
    // 4000000000 would turn negative.
    object->setProperty ("sourceSeed", static_cast<juce::int64> (seed));

    if (source == nullptr)
        return json;

    // The folders are cut off first, so the length limit applies to the file name alone.
    object->setProperty ("name", lastPathComponent (source->sourceName).substring (0, longestSourceName));
    object->setProperty ("protectedAssetId", source->protectedAssetId);
    object->setProperty ("sampleRate", source->sampleRate);
    object->setProperty ("frames", source->buffer.getNumSamples());

    // The provenance key is present for every source that has audio. It stays an empty object when
    // the text does not parse to an object or has none of the listed fields.
    auto provenance = newObject();
    const auto parsed = zunor::parseProvenance (source->provenanceJson);

    if (const auto* fields = parsed.getDynamicObject())
        for (const auto* key : provenanceKeys)
            if (fields->hasProperty (key))
                provenance.getDynamicObject()->setProperty (key, fields->getProperty (key));

    object->setProperty ("provenance", provenance);
    return json;
}

juce::var ZunorTakeBuilder::describeLayerSource (const zunor::Recipe& recipe, const zunor::ShepardScene& scene,
                                                 bool workspace, int layer, const juce::String& anchor)
{
    // A layer outside the slots gives an object with no keys at all, which keeps the array
    // accesses below in range.
    if (! isLayer (layer))
        return newObject();

    const auto index = static_cast<std::size_t> (layer);
    const auto& settings = workspace ? scene.layers[index] : recipe.settings.layers[index];
    juce::var json;

    if (workspace)
    {
        // A layer in Tone mode is described as having no source, even if its slot still holds
        // audio.
        const auto* source = scene.modes[index] != zunor::ShepardSourceMode::Tone ? scene.sources[index].get() : nullptr;
        json = sourceToJson (source, scene.factories[index], scene.sourceRevisions[index], scene.sourceSeeds[index]);
    }
    else
    {
        const auto& own = recipe.layerSources[index];
        // A layer without a source of its own falls back to the recipe's main source.
        const auto& slot = own.has_value() ? *own : recipe.mainSource;
        // For these two engines the audio is withheld, so the factory is reported as -3, while
        // revision and seed still come from the slot.
        const auto makesOwnSound = settings.engine == subEngine || settings.engine == synthEngine;
        json = sourceToJson (makesOwnSound ? nullptr : slot.audio.get(), slot.palette, slot.generation, slot.seed);
    }

    auto* object = json.getDynamicObject();
    object->setProperty ("layer", layer);
    object->setProperty ("anchor", anchor);
    object->setProperty ("engine", static_cast<int> (settings.engine));
    object->setProperty ("sustainMethod", static_cast<int> (settings.sustainMethod));
    object->setProperty ("sustainEnabled", settings.sustainEnabled);
    object->setProperty ("trimStart", zunor::jsonNumber (settings.trimStart));
    object->setProperty ("trimEnd", zunor::jsonNumber (settings.trimEnd));
    return json;
}

//==============================================================================
namespace zunor
{
// Widening 0.1f directly gives 0.10000000149011612. Going through the shortest text that
// identifies the float, "0.1", and parsing that as a double gives 0.1 in the manifest.
double jsonNumber (float value) noexcept
{
    // Infinity and NaN have no decimal digits to shorten, so they are passed on as they are.
    if (! std::isfinite (value))
        return static_cast<double> (value);

    char text[32];
    const auto written = std::to_chars (text, text + sizeof (text), value);
    double shortest = 0.0;

    // to_chars writes no terminating zero, so written.ptr marks where the text ends. If either
    // conversion fails, the plain widened value is used.
    if (written.ec != std::errc() || std::from_chars (text, written.ptr, shortest).ec != std::errc())
        return static_cast<double> (value);

    return shortest;
}

juce::var openDeliveryManifest (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Request& request)
{
    const auto& variation = request.variation;
    auto aspects = juce::var (new juce::DynamicObject());
    auto* v = aspects.getDynamicObject();
    v->setProperty ("amount", jsonNumber (variation.amount));
    v->setProperty ("tone", variation.tone);
    v->setProperty ("effects", variation.effects);
    v->setProperty ("movement", variation.movement);
    v->setProperty ("balance", variation.balance);
    v->setProperty ("targets", static_cast<int> (variation.targets));
    v->setProperty ("protect", static_cast<int> (variation.protect));

    auto manifest = juce::var (new juce::DynamicObject());
    auto* m = manifest.getDynamicObject();
    m->setProperty ("schema", 1);
    m->setProperty ("generator", "zunor-take-builder-1");
    m->setProperty ("workspace", snapshot.workspace ? "Vedazar" : "Zunor");
    m->setProperty ("name", request.name);
    m->setProperty ("sourcePreset", snapshot.name);
    m->setProperty ("sampleRate", request.sampleRate);
    m->setProperty ("bitsPerSample", static_cast<int> (request.bitsPerSample));
    // The amount appears twice, here and inside the variation object; both come from the same
    // field and must stay equal.
    m->setProperty ("variationAmount", jsonNumber (variation.amount));
    m->setProperty ("layerTimingScaled", request.scaleLayerTiming);
    m->setProperty ("listeningAcceptance", "Pending composer review");
    m->setProperty ("variation", aspects);
    return manifest;
}

// Setting a key again replaces its value, so calling this repeatedly on one manifest updates the
// list and the counts.
void closeDeliveryManifest (juce::DynamicObject& manifest, const juce::Array<juce::var>& takes, int completed, int total)
{
    manifest.setProperty ("takes", takes);
    manifest.setProperty ("completed", completed);
    manifest.setProperty ("total", total);
}

juce::var describeNativeParameters (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Take& take)
{
    const auto workspace = snapshot.workspace ? vedazarWorkspace : zunorWorkspace;
    const auto& settings = take.result.settings;
    auto parameters = juce::var (new juce::DynamicObject());
    auto* object = parameters.getDynamicObject();

    for (const auto& spec : automationCatalog())
    {
        // The catalogue covers more than one workspace; entries of another one are left out.
        if (spec.workspace != workspace)
            continue;

        // A getter takes precedence and reads the rendered settings. Tone fields have no getter
        // and are read from the take's scene, only in the workspace and only for a valid layer. An
        // entry that fits neither case is omitted.
        if (spec.getter)
            object->setProperty (spec.id, jsonNumber (spec.getter (settings)));
        else if (snapshot.workspace && spec.toneField >= 0 && isLayer (spec.layer))
            object->setProperty (spec.id,
                                 jsonNumber (toneFieldValue (take.scene.tones[static_cast<std::size_t> (spec.layer)],
                                                             spec.toneField)));
    }

    return parameters;
}

juce::var describeTake (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Take& take,
                        const juce::Array<juce::var>& files)
{
    const auto& result = take.result;
    const auto& morph = snapshot.sceneMorph;
    const auto* pair = snapshot.morphPair.get();

    auto json = juce::var (new juce::DynamicObject());
    auto* object = json.getDynamicObject();
    object->setProperty ("folder", take.name);
    object->setProperty ("durationSeconds", take.duration);
    object->setProperty ("intensity", jsonNumber (take.intensity));
    object->setProperty ("space", ZunorTakeBuilder::spaceToJson (take.space));
    object->setProperty ("variationSeed", static_cast<juce::int64> (take.seed));
    // Two different seeds: this one belongs to the rendered settings, the one above to the take.
    object->setProperty ("sourceSeed", static_cast<juce::int64> (result.settings.seed));
    object->setProperty ("frames", result.mix.getNumSamples());
    object->setProperty ("tailSeconds", result.tailSeconds);
    object->setProperty ("peakDb", jsonNumber (result.peakDb));
    object->setProperty ("rmsDb", jsonNumber (result.rmsDb));
    object->setProperty ("morphEnabled", morph.enabled);
    object->setProperty ("morphPosition", jsonNumber (morph.position));

    // Slots and names are written only when the snapshot has a morph pair. An end without a scene
    // gets an empty name, so the keys are still there.
    if (pair != nullptr)
    {
        object->setProperty ("morphFromSlot", static_cast<int> (morph.from));
        object->setProperty ("morphToSlot", static_cast<int> (morph.to));
        object->setProperty ("morphFromName", pair->fromScene != nullptr ? pair->fromScene->name : juce::String());
        object->setProperty ("morphToName", pair->toScene != nullptr ? pair->toScene->name : juce::String());
    }

    object->setProperty ("nativeParameters", describeNativeParameters (snapshot, take));

    juce::Array<juce::var> sources;

    for (int layer = 0; layer < layerSlotCount; ++layer)
    {
        // The rendered settings decide which layers are listed, not those of the morph ends.
        if (! result.settings.layers[static_cast<std::size_t> (layer)].enabled)
            continue;

        if (pair == nullptr)
        {
            sources.add (ZunorTakeBuilder::describeLayerSource (take.recipe, take.scene, snapshot.workspace, layer, "Current"));
            continue;
        }

        // With a pair each enabled layer gives up to two entries, From before To: layers 0 and 2
        // give 0 From, 0 To, 2 From, 2 To. A missing end is skipped.
        for (const auto& [anchor, label] : { std::pair { take.from.get(), "From" }, std::pair { take.to.get(), "To" } })
            if (anchor != nullptr)
                sources.add (ZunorTakeBuilder::describeLayerSource (anchor->recipe, anchor->shepardScene,
                                                                    snapshot.workspace, layer, label));
    }

    object->setProperty ("sources", sources);
    object->setProperty ("files", files);
    return json;
}
} // namespace zunor
