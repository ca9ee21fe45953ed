/*
 * Fills one layer's settings from its tree node, in an order that mixes table-driven keys with
 * keys that need a rule of their own. The tables carry the schema each key starts from, and the
 * constants below do the same for the keys outside them. A key newer than the tree is not looked
 * up, so the layer keeps its default or gets a fixed older value. Malformed sustain, layer end or
 * pulse data stops the read at once, and trees from before the eight-layer schema finish early.
 */
#include "state/ProjectTreeLayerReader.h"

#include "settings/Clamp.h"
#include "settings/TreeNumbers.h"
#include "settings/tree/LayerTreeReaders.h"
#include "settings/tree/PulsePatternTree.h"
#include "state/CurveTreeCodecs.h"
#include "state/ProjectTreeKeys.h"
#include "state/ProjectTreeValues.h"

#include <algorithm>

namespace zunor
{
namespace
{
using namespace projecttree;

constexpr const char* invalidSustainMethod = "Invalid source sustain method.";
constexpr const char* invalidLayerEnd = "Invalid layer end or exit fade.";
constexpr const char* invalidPulsePattern = "Invalid pulse pattern.";

constexpr int resamplerRevisionSchema = 12;
constexpr int olderResamplerRevision = 1;
constexpr int volumeSchema = 6;
constexpr int synthSchema = 11;
constexpr int layerEndSchema = 22;
constexpr int curveLinkSchema = 2;
constexpr int variationLockSchema = 2;
constexpr int sourceRefSchema = 2;
constexpr int highestAirType = 5;

// Walks one key table and passes the layer's present value as the fallback, so the layer must
// already hold its defaults. A template because the tables differ in length. The last branch
// dereferences the whole-number member without a test and relies on each row having exactly one
// member set.
template <typename Table>
void readLayerKeys (const juce::ValueTree& node, int schema, const Table& table, LayerSettings& layer)
{
    for (const auto& row : table)
    {
        if (schema < row.fromSchema)
            continue;

        if (row.real != nullptr)
            layer.*(row.real) = readFloat (node, row.key, layer.*(row.real));
        else if (row.flag != nullptr)
            layer.*(row.flag) = readBool (node, row.key, layer.*(row.flag));
        else
            layer.*(row.whole) = readInt (node, row.key, layer.*(row.whole));
    }
}

// Present only as a whole 0 or 1 held by a number; text, a bool, a fraction
// or another number refuses the tree.
bool isAcceptableSustainMethod (const juce::ValueTree& node)
{
    const auto* method = node.getPropertyPointer ("sustainMethod");

    if (method == nullptr)
        return true;

    // The type is tested before the cast, which would otherwise turn text such as "1" into a
    // number that passes the range check.
    return isTreeNumber (*method, false) && isWholeInRange (static_cast<double> (*method), 0.0, 1.0);
}

void readSynth (const juce::ValueTree& node, SynthSettings& synth)
{
    synth.waveA = readInt (node, "synth-waveA", synth.waveA);
    synth.waveB = readInt (node, "synth-waveB", synth.waveB);
    synth.voices = readInt (node, "synth-voices", synth.voices);

    for (const auto& row : synthFloatTable)
        synth.*(row.member) = readFloat (node, juce::String ("synth-") + row.key, synth.*(row.member));
}

// Matches children by id, so their order in the tree does not matter and an unknown id is ignored.
void readEffects (const juce::ValueTree& node, int schema, LayerSettings& layer)
{
    for (const auto& child : node)
    {
        if (! child.hasType ("EFFECT"))
            continue;

        const auto id = child.getProperty ("id").toString();

        // A later EFFECT with the same id overrides an earlier one.
        for (const auto& row : effectKeys)
        {
            if (id != row.id)
                continue;

            if (schema >= row.fromSchema)
            {
                auto& effect = layer.*(row.effect);
                // The amount falls back to the value already held, while the next three fall back
                // to 0. A second EFFECT of the same id without these keys therefore keeps the
                // earlier amount but clears the earlier modulation and side levels.
                effect.amount = readFloat (child, "amount", effect.amount);
                effect.modulation = readFloat (child, "modulation", 0.0f);
                effect.leftDb = readFloat (child, "leftDb", 0.0f);
                effect.rightDb = readFloat (child, "rightDb", 0.0f);

                if (schema >= effectModulationSchema)
                    readModulationChild (child, "effect", effect);
            }

            break;
        }
    }
}
} // namespace

juce::Result readProjectLayer (const juce::ValueTree& node, int schema, int index, std::uint32_t soundSeed,
                               LayerSettings& layer, int& sourceRef)
{
    // Read from trees of every schema, unlike the gated tables further down.
    for (const auto& row : effectParameterTable)
        layer.*(row.member) = clampOrFallback (readFloat (node, row.key, layer.*(row.member)), row.min, row.max,
                                               row.defaultValue);

    if (! isAcceptableSustainMethod (node))
        return juce::Result::fail (invalidSustainMethod);

    setSourceSustain (layer, readSourceSustain (node));
    // Older trees get revision 1 whatever they store, so a stray key in them has no effect; from
    // schema 12 a missing key means 2.
    layer.resamplerRevision = schema < resamplerRevisionSchema ? olderResamplerRevision : readInt (node, "resamplerRevision", 2);

    if (schema >= volumeSchema)
        layer.volume = readVolumeEnvelope (node);

    if (schema >= synthSchema)
        readSynth (node, layer.synth);

    readLayerKeys (node, schema, layerLevelKeys, layer);

    if (schema >= layerEndSchema)
    {
        if (! readLayerEndAndExitFade (node, layer))
            return juce::Result::fail (invalidLayerEnd);

        if (! readPulsePattern (node, layer.pulsePattern))
            return juce::Result::fail (invalidPulsePattern);
    }

    readLayerKeys (node, schema, layerReverbKeys, layer);
    // A schema 1 tree has its curve linked without a look at the key.
    layer.curveLinked = schema < curveLinkSchema || readBool (node, "curveLinked", true);

    if (const auto curve = node.getChildWithName ("CURVE"); curve.isValid())
        layer.curve = readCurvePoints (curve);

    layer.variationLocked = schema >= variationLockSchema && readBool (node, "variationLocked", false);
    // Not gated by schema: any tree without the key takes the sound's seed, which the caller must
    // have read before its layers.
    layer.variationSeed = readSeed (node, "variationSeed", soundSeed);
    sourceRef = schema < sourceRefSchema ? -1 : readInt (node, "sourceRef", -1);
    layer.airType = std::clamp (readInt (node, "airType", 0), 0, highestAirType);

    // Schemas 1 and 2 end here, leaving the voice, source, pulse, lane and effect settings at the
    // defaults the caller supplied.
    if (schema < eightLayerSchema)
        return juce::Result::ok();

    // Without the key, slots 0 to 2 are on and later slots are off.
    layer.enabled = readBool (node, "enabled", index < legacyLayerCount);
    // The rows still gate themselves: a schema 3 tree passes through all three calls but takes
    // only the voice keys, since source keys start at 4 and pulse keys at 5.
    readLayerKeys (node, schema, layerVoiceKeys, layer);
    readLayerKeys (node, schema, layerSourceKeys, layer);
    readLayerKeys (node, schema, layerPulseKeys, layer);

    for (const auto& row : laneKeys)
        if (schema >= row.fromSchema)
            readModulationChild (node, row.id, layer.*(row.lane));

    readEffects (node, schema, layer);
    return juce::Result::ok();
}
} // namespace zunor
