/*
 * Builds the complete preset tree for one recipe from small node builders. The main and layer
 * sources are gathered first into a table without repeats, because the root and each LAYER node
 * store only an index into it. Master values then go onto the root, followed by the sections, the
 * layers and one SOURCE node for each table entry, whose id is that same index. Key tables that
 * pair a property name with a member pointer drive many of the scalar values, so a key added to
 * such a table is written without a change to the loops here.
 */
#include "state/ProjectTreeWriter.h"

#include "settings/ModulationSettings.h"
#include "settings/PerformanceTree.h"
#include "settings/ResonatorBank.h"
#include "settings/SharedSpaceTree.h"
#include "settings/StereoSettings.h"
#include "settings/tree/PulsePatternTree.h"
#include "settings/tree/SceneMorphTree.h"
#include "state/CurveTreeCodecs.h"
#include "state/ProjectTreeKeys.h"

namespace zunor
{
namespace
{
using namespace projecttree;

constexpr int factoryEndingsRevision = 1;

// Every float of the settings is stored widened to a double.
juce::var wide (float value)
{
    // Widening is exact, so narrowing the stored double gives the same float back: 0.1f is held as
    // about 0.100000001 and returns as 0.1f.
    return static_cast<double> (value);
}

// Seeds are unsigned 32-bit values stored zero-extended.
juce::var seedValue (std::uint32_t seed)
{
    // Going through int64 keeps the upper half of the range positive: 4294967295 is stored as that
    // number, where a 32-bit int would hold -1.
    return static_cast<juce::int64> (seed);
}

// Each row points at a float, a flag or a whole number of the layer. The first two pointers are
// tested for null and the third is used without a test, so a row with neither of the first two
// must set whole.
void writeLayerKeys (juce::ValueTree& node, const LayerSettings& layer, const LayerKey* first, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& row = first[i];

        if (row.real != nullptr)
            node.setProperty (row.key, wide (layer.*(row.real)), nullptr);
        else if (row.flag != nullptr)
            node.setProperty (row.key, layer.*(row.flag), nullptr);
        else
            node.setProperty (row.key, static_cast<int> (layer.*(row.whole)), nullptr);
    }
}

// Lets key tables of different lengths share the loop above, with the count taken from the table
// itself.
template <typename Table>
void writeLayerKeys (juce::ValueTree& node, const LayerSettings& layer, const Table& table)
{
    writeLayerKeys (node, layer, table.data(), table.size());
}

// The id tells a lane apart from its siblings. A node is made for an empty curve too, since the
// linked flag has to be kept either way.
juce::ValueTree modulationNode (const juce::String& id, bool linked, const CurvePoints& curve)
{
    juce::ValueTree node ("MODULATION");
    node.setProperty ("id", id, nullptr);
    node.setProperty ("linked", linked, nullptr);
    writeCurvePoints (node, curve);
    return node;
}

// The effect's curve hangs one level down as a MODULATION child with the fixed id "effect", so it
// does not mix with the lanes that are direct children of the LAYER.
juce::ValueTree effectNode (const char* id, const EffectSettings& effect)
{
    juce::ValueTree node ("EFFECT");
    node.setProperty ("id", id, nullptr);
    node.setProperty ("amount", wide (effect.amount), nullptr);
    node.setProperty ("modulation", wide (effect.modulation), nullptr);
    node.setProperty ("leftDb", wide (effect.leftDb), nullptr);
    node.setProperty ("rightDb", wide (effect.rightDb), nullptr);
    node.appendChild (modulationNode ("effect", effect.linked, effect.curve), nullptr);
    return node;
}

// sourceRef is a position in the source table, or -1 for a layer without a source of its own; it
// is stored as given.
juce::ValueTree layerNode (const LayerSettings& layer, int sourceRef)
{
    juce::ValueTree node ("LAYER");

    for (const auto& row : effectParameterTable)
        node.setProperty (row.key, wide (layer.*(row.member)), nullptr);

    node.setProperty ("sustainEnabled", layer.sustainEnabled, nullptr);
    node.setProperty ("sustainLevelling", wide (layer.sustainLevelling), nullptr);
    node.setProperty ("sustainLoopMs", wide (layer.sustainLoopMs), nullptr);
    node.setProperty ("sustainMethod", static_cast<int> (layer.sustainMethod), nullptr);
    node.setProperty ("resamplerRevision", static_cast<int> (layer.resamplerRevision), nullptr);

    node.setProperty ("synth-waveA", static_cast<int> (layer.synth.waveA), nullptr);
    node.setProperty ("synth-waveB", static_cast<int> (layer.synth.waveB), nullptr);
    node.setProperty ("synth-voices", static_cast<int> (layer.synth.voices), nullptr);

    for (const auto& row : synthFloatTable)
        node.setProperty (juce::String ("synth-") + row.key, wide (layer.synth.*(row.member)), nullptr);

    writeLayerKeys (node, layer, layerLevelKeys);

    // The three exit values go together: a fade of 0.5 with the other two at 0 writes all three
    // keys, while three zeros write none.
    if (layer.endSeconds != 0.0f || layer.exitFadeSeconds != 0.0f || layer.exitShape != 0)
    {
        node.setProperty ("endSeconds", wide (layer.endSeconds), nullptr);
        node.setProperty ("exitFadeSeconds", wide (layer.exitFadeSeconds), nullptr);
        node.setProperty ("exitShape", static_cast<int> (layer.exitShape), nullptr);
    }

    writeLayerKeys (node, layer, layerReverbKeys);
    node.setProperty ("curveLinked", layer.curveLinked, nullptr);
    node.setProperty ("variationLocked", layer.variationLocked, nullptr);
    node.setProperty ("variationSeed", seedValue (layer.variationSeed), nullptr);
    node.setProperty ("sourceRef", sourceRef, nullptr);
    node.setProperty ("enabled", layer.enabled, nullptr);
    writeLayerKeys (node, layer, layerVoiceKeys);

    // Type 0 is expressed by the missing key, so a reader has to fall back to 0.
    if (layer.airType != 0)
        node.setProperty ("airType", static_cast<int> (layer.airType), nullptr);

    writeLayerKeys (node, layer, layerSourceKeys);
    writeLayerKeys (node, layer, layerPulseKeys);

    writeVolumeEnvelope (node, layer.volume);
    writePulsePattern (node, layer.pulsePattern);

    for (const auto& row : laneKeys)
    {
        const auto& lane = layer.*(row.lane);
        node.appendChild (modulationNode (row.id, lane.linked, lane.curve), nullptr);
    }

    for (const auto& row : effectKeys)
        node.appendChild (effectNode (row.id, layer.*(row.effect)), nullptr);

    // The layer's curve gets a child of its own, unlike the master curve, which is written to the
    // root node itself.
    juce::ValueTree curve ("CURVE");
    writeCurvePoints (curve, layer.curve);
    node.appendChild (curve, nullptr);
    return node;
}

juce::ValueTree finishNode (const MasterSettings& finish)
{
    const auto clean = sanitiseFinishSettings (finish);
    juce::ValueTree node ("FINISH");
    node.setProperty ("enabled", clean.enabled, nullptr);

    for (const auto& row : finishFieldTable)
        node.setProperty (row.key, wide (clean.*(row.member)), nullptr);

    return node;
}

// Palettes from 0 up are procedural. Below 0 only the designed texture is singled out, so another
// negative palette is labelled as imported audio.
const char* provenanceText (std::int32_t palette)
{
    if (palette >= 0)
        return "Original Zunorium procedural source";

    return palette == designedTexturePalette ? "Designed granular texture" : "User-imported audio";
}

// With a pool, each block becomes one binary value that every tree written
// with the pool copies; without one, the value is made for this entry alone.
void embedBytes (juce::ValueTree& entry, const juce::MemoryBlock& bytes, PooledMediaTable* pool)
{
    if (pool == nullptr)
    {
        entry.setProperty ("sourceAudio", juce::var (bytes), nullptr);
        return;
    }

    // The key is the block's address, not its content: equal bytes in two blocks give two values,
    // and a block must live as long as the pool is in use, or a new block at the same address
    // would be given the old bytes.
    auto [pooled, added] = pool->try_emplace (&bytes);

    if (added)
        pooled->second = juce::var (bytes);

    entry.setProperty ("sourceAudio", pooled->second, nullptr);
}

// Works for a slot without audio too: the name, and for a designed texture the asset id, are then
// written as empty texts.
juce::ValueTree sourceNode (const SourceSlot& slot, int index, PooledMediaTable* pool)
{
    const auto* audio = slot.audio.get();
    juce::ValueTree entry ("SOURCE");
    entry.setProperty ("id", index, nullptr);
    entry.setProperty ("factory", static_cast<int> (slot.palette), nullptr);
    entry.setProperty ("sourceRevision", static_cast<int> (slot.generation), nullptr);
    entry.setProperty ("sourceSeed", seedValue (slot.seed), nullptr);
    entry.setProperty ("sourceName", audio != nullptr ? audio->sourceName : juce::String(), nullptr);

    if (slot.palette == designedTexturePalette)
        entry.setProperty ("protectedAssetId", audio != nullptr ? audio->protectedAssetId : juce::String(), nullptr);

    if (audio != nullptr && audio->provenanceJson.isNotEmpty())
        entry.setProperty ("provenanceJson", audio->provenanceJson, nullptr);

    entry.setProperty ("sourceProvenance", provenanceText (slot.palette), nullptr);

    // Procedural sources store no audio; palette, revision and seed stand for them. An imported or
    // designed slot without bytes is written without "sourceAudio" rather than refused.
    const bool embeds = slot.palette == importedAudioPalette || slot.palette == designedTexturePalette;

    if (embeds && slot.fileBytes != nullptr)
        embedBytes (entry, *slot.fileBytes, pool);

    return entry;
}

juce::String nameOf (const SourceSlot& slot)
{
    return slot.audio != nullptr ? slot.audio->sourceName : juce::String();
}

// A shared audio object settles the question at once. Two procedural palettes are settled by their
// three numbers, equal or not. Any other pair must share its stored block and its name.
bool holdSameSource (const SourceSlot& a, const SourceSlot& b)
{
    // The null test matters: without it two slots that both lack audio would count as one source.
    if (a.audio != nullptr && a.audio == b.audio)
        return true;

    if (a.palette >= 0 && b.palette >= 0)
        return a.palette == b.palette && a.seed == b.seed && a.generation == b.generation;

    // Compares the addresses of the blocks, not their bytes. The name counts because a SOURCE node
    // holds just one, and merging two names would drop the second.
    return a.fileBytes != nullptr && a.fileBytes == b.fileBytes && nameOf (a) == nameOf (b);
}
} // namespace

// Entries are only appended, so an index handed out earlier stays right. With main source A and
// layers A, B and none, the table becomes A, B and the references are 0 for the main source and 0,
// 1, -1 for the layers.
int findOrAddPooledSource (std::vector<SourceSlot>& table, const SourceSlot& slot)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (holdSameSource (table[i], slot))
            return static_cast<int> (i);

    table.push_back (slot);
    return static_cast<int> (table.size()) - 1;
}

juce::ValueTree writeProjectTree (const Recipe& recipe,
                                  const ExportFormat& exportFormat,
                                  bool loudnessMatch,
                                  PooledMediaTable* pool,
                                  std::int32_t triggerMode)
{
    const auto& settings = recipe.settings;
    const auto& timing = recipe.timing;

    std::vector<SourceSlot> sources;
    // The table is still empty here, so the main source takes index 0.
    const auto mainSourceRef = findOrAddPooledSource (sources, recipe.mainSource);
    std::array<int, layerSlotCount> sourceRefs {};

    for (std::size_t i = 0; i < sourceRefs.size(); ++i)
        sourceRefs[i] = recipe.layerSources[i].has_value() ? findOrAddPooledSource (sources, *recipe.layerSources[i]) : -1;

    // The comparison is strict: 30 s without a hard cutoff is still a short sound, while a 5 s
    // sound with one gets the long schema.
    const bool longSound = settings.duration > longestShortSound || settings.hardCutoff;

    // Nothing else holds the new tree yet, so its properties and children are set without an undo
    // manager.
    juce::ValueTree root (rootType);
    root.setProperty ("schema", longSound ? longSoundSchema : shortSoundSchema, nullptr);
    root.setProperty ("liveSourceVersion", static_cast<int> (settings.liveSourceVersion), nullptr);

    if (settings.hardCutoff)
        root.setProperty ("hardCutoff", true, nullptr);

    root.setProperty ("engine", engineTag, nullptr);
    root.setProperty ("factoryEndingsRevision", factoryEndingsRevision, nullptr);
    root.setProperty ("libraryCategory", recipe.libraryCategory, nullptr);
    root.setProperty ("libraryTags", recipe.libraryTags, nullptr);

    // Left out when empty; readText gives an empty text for a missing key, so nothing is lost.
    if (recipe.presetName.isNotEmpty())
        root.setProperty ("presetName", recipe.presetName, nullptr);

    if (recipe.presetKey.isNotEmpty())
        root.setProperty ("presetKey", recipe.presetKey, nullptr);

    root.setProperty ("legacySourceBudget", recipe.legacySourceBudget, nullptr);
    root.setProperty ("tempoEnabled", timing.tempoEnabled, nullptr);
    root.setProperty ("tempoFollowHost", timing.tempoFollowHost, nullptr);
    root.setProperty ("tempoBpm", timing.tempoBpm, nullptr);
    root.setProperty ("tempoBars", timing.tempoBars, nullptr);
    root.setProperty ("tempoBeatsPerBar", static_cast<int> (timing.tempoBeatsPerBar), nullptr);
    root.setProperty ("tempoBeatUnit", static_cast<int> (timing.tempoBeatUnit), nullptr);
    root.setProperty ("renderTempoBpm", wide (settings.renderTempoBpm), nullptr);
    root.setProperty ("exportRate", exportFormat.sampleRate, nullptr);
    root.setProperty ("exportBits", static_cast<int> (exportFormat.bitsPerSample), nullptr);
    root.setProperty ("loudnessMatch", loudnessMatch, nullptr);

    // The duration too is kept at the precision of the host parameter.
    for (const auto& macro : macroKeys)
        root.setProperty (macro.key,
                          macro.wide != nullptr ? wide (static_cast<float> (settings.*(macro.wide))) : wide (settings.*(macro.narrow)),
                          nullptr);

    root.setProperty ("seed", seedValue (settings.seed), nullptr);
    root.setProperty ("mainSourceRef", mainSourceRef, nullptr);

    root.appendChild (finishNode (settings.finish), nullptr);
    performanceToValueTree (root, settings.performance);
    modulationToValueTree (root, settings.modulation);
    sharedSpaceToValueTree (root, settings);
    resonatorBankToValueTree (root, settings);
    stereoFinishToValueTree (root, settings.stereo);
    writeSceneMorph (root, settings.sceneMorph);
    writeCurvePoints (root, settings.curve);
    writeVolumeEnvelope (root, settings.volume);

    // The references were worked out per layer slot, so this index holds only while the settings
    // have no more layers than there are slots.
    for (std::size_t i = 0; i < settings.layers.size(); ++i)
        root.appendChild (layerNode (settings.layers[i], sourceRefs[i]), nullptr);

    // Keeping the table order makes each id equal to the index already stored in the references;
    // sorting or filtering here would point layers at the wrong source.
    for (std::size_t i = 0; i < sources.size(); ++i)
        root.appendChild (sourceNode (sources[i], static_cast<int> (i), pool), nullptr);

    // The trigger mode is passed in beside the recipe, so it gets a node of its own and is not
    // taken from settings.performance.
    juce::ValueTree performance ("PERFORMANCE");
    performance.setProperty ("triggerMode", static_cast<int> (triggerMode), nullptr);
    root.appendChild (performance, nullptr);
    return root;
}
} // namespace zunor
