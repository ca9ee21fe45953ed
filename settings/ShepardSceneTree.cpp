/*
 * Turns a scene into a SHEPARD_SCENE value tree and back. Writing begins with the version that the
 * older features call for, then raises it in ascending steps as newer ones are found, so a plain
 * scene keeps a low number. Reading begins with a default scene, lays the stored values over it,
 * tolerates missing or odd ones, and ends in sanitiseShepardScene for the final clamping. Both
 * directions walk the same key tables, so one row covers the writing and the reading of a field.
 */
#include "settings/ShepardSceneTree.h"

#include "settings/ModulationSettings.h"
#include "settings/PerformanceTree.h"
#include "settings/ResonatorBank.h"
#include "settings/SectionTree.h"
#include "settings/SharedSpaceTree.h"
#include "settings/StereoSettings.h"
#include "settings/tree/FinishTree.h"
#include "settings/tree/LayerTreeReaders.h"
#include "settings/tree/PulsePatternTree.h"
#include "settings/tree/SceneMorphTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zunor
{
// The keys are part of the stored format: after a rename, readTone would no longer find the value
// in existing trees and would keep the slot's own. The integer timbre is written and read
// separately.
const std::array<ShepardToneKey, 16> shepardToneKeys { {
    { "speed", &ShepardSettings::speed },
    { "direction", &ShepardSettings::direction },
    { "centre", &ShepardSettings::centre },
    { "range", &ShepardSettings::range },
    { "harmonics", &ShepardSettings::harmonics },
    { "spread", &ShepardSettings::spread },
    { "motion", &ShepardSettings::motion },
    { "motionPeriod", &ShepardSettings::motionPeriod },
    { "pulse", &ShepardSettings::pulse },
    { "pulseRate", &ShepardSettings::pulseRate },
    { "ember", &ShepardSettings::ember },
    { "space", &ShepardSettings::space },
    { "decay", &ShepardSettings::decay },
    { "level", &ShepardSettings::level },
    { "harmonicTilt", &ShepardSettings::harmonicTilt },
    { "oddEven", &ShepardSettings::oddEven },
} };

namespace
{
const juce::Identifier sceneType ("SHEPARD_SCENE");
const juce::Identifier layerType ("LAYER");
const juce::Identifier pointType ("POINT");
const juce::Identifier volumeType ("VOLUME");
const juce::Identifier toneType ("TONE");
const juce::Identifier finishType ("FINISH");
const juce::Identifier linkedCyclesType ("LINKED_CYCLES");
const juce::Identifier versionKey ("version");

// Limits how many points one list can bring in from a tree; points beyond it are ignored.
constexpr std::size_t maximumReadPoints = 1024;

// Pairs a stored key with the member it fills, so that writeLayer and readLayer cannot drift
// apart. The row order does not matter for reading, as values are looked up by key.
struct LayerNumberKey
{
    const char* key;
    float LayerSettings::*member;
};

struct LayerFlagKey
{
    const char* key;
    bool LayerSettings::*member;
};

// The scene's own keys for layer fields; many differ from the zunor preset's.
const std::array<LayerNumberKey, 30> layerNumberKeys { {
    { "reverbScale", &LayerSettings::reverbScale },
    { "reverbDiffusion", &LayerSettings::reverbDiffusion },
    { "reverbMotion", &LayerSettings::reverbMotion },
    { "reverbEarly", &LayerSettings::reverbEarly },
    { "reverbWidth", &LayerSettings::reverbWidth },
    { "gain", &LayerSettings::gain },
    { "pan", &LayerSettings::pan },
    { "start", &LayerSettings::startSeconds },
    { "pitch", &LayerSettings::pitch },
    { "rise", &LayerSettings::pitchRise },
    { "left", &LayerSettings::leftDb },
    { "right", &LayerSettings::rightDb },
    { "grain", &LayerSettings::grainSizeMs },
    { "density", &LayerSettings::density },
    { "texture", &LayerSettings::texture },
    { "brightness", &LayerSettings::brightness },
    { "motion", &LayerSettings::motion },
    { "trimStart", &LayerSettings::trimStart },
    { "trimEnd", &LayerSettings::trimEnd },
    { "reverbSize", &LayerSettings::reverbSize },
    { "reverbDecay", &LayerSettings::reverbDecay },
    { "preDelay", &LayerSettings::reverbPreDelayMs },
    { "damping", &LayerSettings::reverbDamping },
    { "lowCut", &LayerSettings::reverbLowCut },
    { "pulseStartHz", &LayerSettings::pulseStartHz },
    { "pulseEndHz", &LayerSettings::pulseEndHz },
    { "pulseStartBeats", &LayerSettings::pulseStartBeats },
    { "pulseEndBeats", &LayerSettings::pulseEndBeats },
    { "pulseWidth", &LayerSettings::pulseWidth },
    { "pulseStereo", &LayerSettings::pulseStereoPhase },
} };

// A flag missing from the tree keeps what the slot already has. In a new scene a missing
// "spaceLinked" therefore reads as false, the value makeSlotLayer sets.
const std::array<LayerFlagKey, 17> layerFlagKeys { {
    { "enabled", &LayerSettings::enabled },
    { "mute", &LayerSettings::mute },
    { "solo", &LayerSettings::solo },
    { "curveLinked", &LayerSettings::curveLinked },
    { "pitchLinked", &LayerSettings::pitchRiseLinked },
    { "grainLinked", &LayerSettings::grainSizeLinked },
    { "densityLinked", &LayerSettings::densityLinked },
    { "textureLinked", &LayerSettings::textureLinked },
    { "brightnessLinked", &LayerSettings::brightnessLinked },
    { "motionLinked", &LayerSettings::motionLinked },
    { "spaceLinked", &LayerSettings::spaceLinked },
    { "widthLinked", &LayerSettings::widthLinked },
    { "reverse", &LayerSettings::reverse },
    { "dry", &LayerSettings::reverbDry },
    { "pulseSync", &LayerSettings::pulseSync },
    { "accelerate", &LayerSettings::pulseAccelerate },
    { "seedLocked", &LayerSettings::variationLocked },
} };


// The type names a child of LAYER that is looked up by name, so if a layer holds two children of
// one type, the first is read and the other ignored.
struct EffectChildKey
{
    const char* type;
    EffectSettings LayerSettings::*member;
};

const std::array<EffectChildKey, 8> effectChildKeys { {
    { "EMBER", &LayerSettings::ember },
    { "DRIVE", &LayerSettings::drive },
    { "CHORUS", &LayerSettings::chorus },
    { "PHASER", &LayerSettings::phaser },
    { "DELAY", &LayerSettings::delay },
    { "SPACE", &LayerSettings::space },
    { "WIDTH", &LayerSettings::width },
    { "PULSE", &LayerSettings::pulse },
} };

struct LaneChildKey
{
    const char* type;
    CurveLane LayerSettings::*member;
};

// The layer's main curve has no row here, because its points sit directly under LAYER and not in a
// child of their own.
const std::array<LaneChildKey, 5> laneChildKeys { {
    { "GAIN_CURVE", &LayerSettings::gainCurve },
    { "PITCH_CURVE", &LayerSettings::pitchCurve },
    { "BRIGHTNESS_CURVE", &LayerSettings::brightnessCurve },
    { "DENSITY_CURVE", &LayerSettings::densityCurve },
    { "PULSE_RATE_CURVE", &LayerSettings::pulseRateCurve },
} };

//==============================================================================
// Values convert by the framework's rules (text that is no number reads as 0),
// except that doubles and texts out of the integer range saturate instead of
// overflowing in the framework's casts.

double readNumber (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    // The pointer tells a missing property from one that holds 0. The fallback serves the missing
    // case alone; a property that is there gets converted, whatever it holds.
    const auto* value = tree.getPropertyPointer (key);
    return value != nullptr ? static_cast<double> (*value) : fallback;
}

float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    return toFloatSaturating (readNumber (tree, key, static_cast<double> (fallback)));
}

// Casting a double outside the integer range is undefined behaviour, so the limits are tested
// before the cast. NaN and the infinities give the fallback and do not saturate.
std::int64_t saturateToInt64 (double value, std::int64_t fallback) noexcept
{
    // A double holds 2^63 exactly but not the largest 64-bit integer, 2^63 - 1, so the upper test
    // compares against this power of two with >=.
    constexpr double limit = 9223372036854775808.0; // 2^63

    if (! std::isfinite (value))
        return fallback;

    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();

    // Strictly less, because -2^63 is itself a valid integer and may go on to the cast.
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();

    return static_cast<std::int64_t> (value);
}

std::int64_t readInteger64 (const juce::ValueTree& tree, const juce::Identifier& key, std::int64_t fallback)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    // These types convert exactly. Doubles take the path through saturateToInt64 below, so 2.9
    // reads as 2 and 1e30 as the largest integer.
    if (value->isInt() || value->isInt64() || value->isBool())
        return static_cast<juce::int64> (*value);

    // Texts go through the number parser: the framework's integer parser
    // overflows on the most negative value.
    return saturateToInt64 (static_cast<double> (*value), fallback);
}

// Clamps and does not cut off high bits: a stored 5000000000 becomes 2147483647, where a plain
// cast could yield an ordinary looking number. As a layer index such a value then fails the range
// check.
int readInteger (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto wide = readInteger64 (tree, key, fallback);
    return static_cast<int> (std::clamp<std::int64_t> (wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The framework reads a text flag by its leading whole number; its parser
// overflows on the most negative value, so only the digits are looked at.
bool leadingWholeNumberIsNonZero (const juce::String& text)
{
    // "-012" is true by its 1, while "00x" and "0.9" are false because the scan ends at the first
    // character that is no digit. An empty text is false too.
    auto p = text.getCharPointer();

    if (*p == '-')
        ++p;

    for (; p.isDigit(); ++p)
        if (*p != '0')
            return true;

    return false;
}

// Text needs its own path to avoid the integer parser; other types use the framework's conversion.
// The fallback applies to a missing property, not to text that makes no sense: "maybe" reads as
// false.
bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    if (value->isString())
    {
        // Trimmed first, since a leading blank would end the digit scan at once and make " 1"
        // false.
        const auto text = value->toString().trim();
        return leadingWholeNumberIsNonZero (text) || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
    }

    return static_cast<bool> (*value);
}

//==============================================================================
bool isDefaultLinkedCycles (const LinkedCycleSettings& c) noexcept
{
    // Compares exactly and covers the six values that writeLinkedCycles stores. A new member must
    // be added here as well, or a change to it alone would be neither written nor reflected in the
    // version.
    const LinkedCycleSettings def;
    return c.modulationLinked == def.modulationLinked && c.travelLinked == def.travelLinked
        && c.modulationRatio == def.modulationRatio && c.travelRatio == def.travelRatio
        && c.modulationPhase == def.modulationPhase && c.travelPhase == def.travelPhase;
}

// Shared by the version choice and by writeLayer, so the three properties are never written with a
// version below 6. Each value is tested by itself: an exit shape without an end time counts too.
bool hasEndOrExitFade (const LayerSettings& layer) noexcept
{
    return layer.endSeconds != 0.0f || layer.exitFadeSeconds != 0.0f || layer.exitShape != 0;
}

template <typename Predicate>
bool anyLayer (const ShepardScene& scene, Predicate&& predicate)
{
    return std::any_of (scene.layers.begin(), scene.layers.end(), predicate);
}

// The features known before the tree is built; the rest raise the version
// while it is being built.
int baseFormatVersion (const ShepardScene& scene)
{
    // The tests run from the highest version down, so the first hit is the highest one needed. A
    // scene with both sustain and the finish enabled gives 4, not 3. A new test has to be placed
    // by its number.
    if (isCustomModulation (scene.modulation))
        return 7;

    if (anyLayer (scene, [] (const LayerSettings& l) { return hasEndOrExitFade (l) || pulsePatternIsCustom (l.pulsePattern); }))
        return 6;

    if (isCustomPerformance (scene.performance))
        return 5;

    if (scene.finish.enabled)
        return 4;

    if (anyLayer (scene, [] (const LayerSettings& l) { return l.sustainEnabled; }))
        return 3;

    // Looks at the tones of all slots, whether or not the layer is enabled or in Tone mode, since
    // each tone is written to the tree.
    if (std::any_of (scene.tones.begin(), scene.tones.end(), [] (const ShepardSettings& t) { return t.timbre >= 6; }))
        return 2;

    return 1;
}

// Expects calls in ascending order, starting above the 7 that baseFormatVersion can return. The
// assertion reports a wrong order in debug builds, and the maximum keeps the version from dropping
// in the others.
void raiseVersion (juce::ValueTree& tree, int& version, int raised)
{
    jassert (raised > version);
    version = std::max (version, raised);
    tree.setProperty (versionKey, version, nullptr);
}

void writeFinish (juce::ValueTree& tree, const MasterSettings& finish)
{
    // Cleaned before writing, unlike the layer values, which are written as they stand. The node
    // is written even when the finish is off, so its settings survive; just the enabled flag
    // affects the version.
    const auto clean = sanitiseFinishSettings (finish);
    juce::ValueTree node (finishType);
    node.setProperty ("enabled", clean.enabled, nullptr);

    for (const auto& row : finishFieldTable)
        node.setProperty (row.key, static_cast<double> (clean.*row.member), nullptr);

    tree.appendChild (node, nullptr);
}

void writeEffect (juce::ValueTree& layerNode, const juce::Identifier& type, const EffectSettings& effect)
{
    juce::ValueTree node (type);
    writeEffectProperties (node, effect);
    layerNode.appendChild (node, nullptr);
}

// The points become children of the lane's own node. That keeps them apart from the points of the
// other lanes and of the layer, as the reader looks at direct children only.
void writeLane (juce::ValueTree& layerNode, const juce::Identifier& type, const CurveLane& lane)
{
    juce::ValueTree node (type);
    node.setProperty ("linked", lane.linked, nullptr);
    writeShepardPointList (node, lane.curve);
    layerNode.appendChild (node, nullptr);
}

void writeTone (juce::ValueTree& layerNode, const ShepardSettings& tone)
{
    juce::ValueTree node (toneType);
    node.setProperty ("timbre", static_cast<int> (tone.timbre), nullptr);

    for (const auto& row : shepardToneKeys)
        node.setProperty (row.key, static_cast<double> (tone.*row.member), nullptr);

    layerNode.appendChild (node, nullptr);
}

// Builds the node without attaching it; the caller appends it. The index is stored, so reading
// does not depend on the order of the LAYER children. Values go out unclamped, apart from a few
// such as the air type.
juce::ValueTree writeLayer (const ShepardScene& scene, std::size_t index)
{
    const auto& layer = scene.layers[index];
    juce::ValueTree node (layerType);

    node.setProperty ("index", static_cast<int> (index), nullptr);
    node.setProperty ("mode", static_cast<int> (scene.modes[index]), nullptr);
    node.setProperty ("factory", static_cast<int> (scene.factories[index]), nullptr);

    for (const auto& row : effectParameterTable)
        node.setProperty (row.key, static_cast<double> (layer.*row.member), nullptr);

    node.setProperty ("sustainEnabled", layer.sustainEnabled, nullptr);
    node.setProperty ("sustainLevelling", static_cast<double> (layer.sustainLevelling), nullptr);
    node.setProperty ("sustainLoopMs", static_cast<double> (layer.sustainLoopMs), nullptr);
    node.setProperty ("sustainMethod", static_cast<int> (layer.sustainMethod), nullptr);

    // Left out at the defaults, so a scene without these features has no properties that its
    // version does not cover.
    if (hasEndOrExitFade (layer))
    {
        node.setProperty ("endSeconds", static_cast<double> (layer.endSeconds), nullptr);
        node.setProperty ("exitFadeSeconds", static_cast<double> (layer.exitFadeSeconds), nullptr);
        node.setProperty ("exitShape", static_cast<int> (layer.exitShape), nullptr);
    }

    writePulsePattern (node, layer.pulsePattern);

    for (const auto& row : layerNumberKeys)
        node.setProperty (row.key, static_cast<double> (layer.*row.member), nullptr);

    for (const auto& row : layerFlagKeys)
        node.setProperty (row.key, layer.*row.member, nullptr);

    node.setProperty ("reverbStyle", static_cast<int> (layer.reverbStyle), nullptr);
    node.setProperty ("octave", static_cast<int> (layer.octave), nullptr);
    // Widened to 64 bits because the seed is unsigned: 4294967295 does not fit a signed 32-bit
    // property and would turn negative.
    node.setProperty ("seed", static_cast<juce::int64> (layer.variationSeed), nullptr);
    node.setProperty ("pulseShape", static_cast<int> (layer.pulseShape), nullptr);

    // Zero is left out, as the reader takes a missing key as 0. Values outside 0 to 5 are written
    // as 0, so an air type of 7 is stored as 0.
    if (layer.airType != 0)
        node.setProperty ("airType", layer.airType >= 0 && layer.airType <= 5 ? static_cast<int> (layer.airType) : 0, nullptr);

    writeShepardPointList (node, layer.curve);
    writeShepardVolume (node, layer.volume);
    writeTone (node, scene.tones[index]);

    for (const auto& row : effectChildKeys)
        writeEffect (node, row.type, layer.*row.member);

    for (const auto& row : laneChildKeys)
        writeLane (node, row.type, layer.*row.member);

    writeLinkedCycles (node, layer.linkedCycles);
    return node;
}

//==============================================================================
void readEffect (const juce::ValueTree& node, EffectSettings& effect)
{
    // Without a node the effect keeps what the slot had. With one, it is replaced as a whole: a
    // missing number becomes 0, a missing "linked" becomes true, and a node without points gives
    // an empty curve.
    if (! node.isValid())
        return;

    effect.amount = readFloat (node, "amount", 0.0f);
    effect.modulation = readFloat (node, "depth", 0.0f);
    effect.leftDb = readFloat (node, "left", 0.0f);
    effect.rightDb = readFloat (node, "right", 0.0f);
    effect.linked = readFlag (node, "linked", true);
    effect.curve = readShepardPointList (node);
}

void readLane (const juce::ValueTree& node, CurveLane& lane)
{
    // A missing lane keeps its curve from makeSlotLayer or LayerSettings, which is how trees
    // without that lane still load.
    if (! node.isValid())
        return;

    lane.linked = readFlag (node, "linked", true);
    lane.curve = readShepardPointList (node);
}

// A missing TONE still sets timbre 0; its numbers keep the slot's values.
void readTone (const juce::ValueTree& node, ShepardSettings& tone)
{
    // No validity test is needed: an invalid node has no properties, so the fallbacks apply.
    tone.timbre = readInteger (node, "timbre", 0);

    for (const auto& row : shepardToneKeys)
        tone.*row.member = readFloat (node, row.key, tone.*row.member);
}

// Lays one LAYER node over the slot as it stands. Depending on the field, a missing key keeps the
// slot's value or sets a fixed one, so check the fallback before moving a field from one group to
// another. The caller has already checked the index.
void readLayer (const juce::ValueTree& node, ShepardScene& scene, std::size_t index)
{
    auto& layer = scene.layers[index];

    // Clamped while reading, with the table's default for a missing key, so here the slot's
    // earlier value does not survive.
    for (const auto& row : effectParameterTable)
        layer.*row.member = clampOrFallback (readFloat (node, row.key, row.defaultValue), row.min, row.max, row.defaultValue);

    setSourceSustain (layer, readSourceSustain (node));

    // Cast without a check, since sanitiseShepardScene later turns a mode outside 0 to 2 into
    // Tone. A missing mode reads as 0, which is Tone as well.
    scene.modes[index] = static_cast<ShepardSourceMode> (readInteger (node, "mode", 0));
    scene.factories[index] = readInteger (node, "factory", -1);

    // The fallback is the slot's present value. If two LAYER nodes share an index, the later one
    // wins where it has a key, and the earlier one shows through where it has none.
    for (const auto& row : layerNumberKeys)
        layer.*row.member = readFloat (node, row.key, layer.*row.member);

    for (const auto& row : layerFlagKeys)
        layer.*row.member = readFlag (node, row.key, layer.*row.member);

    // Each keeps its own result: an invalid part leaves what the layer had.
    readLayerEndAndExitFade (node, layer);
    readPulsePattern (node, layer.pulsePattern);
    readLinkedCycles (node, layer.linkedCycles);

    layer.reverbStyle = readInteger (node, "reverbStyle", 0);
    layer.octave = readInteger (node, "octave", 0);
    // Keeps the low 32 bits and does not saturate: -1 becomes 4294967295 and 4294967296 becomes 0.
    // Seeds written by writeLayer come back unchanged.
    layer.variationSeed = static_cast<std::uint32_t> (static_cast<std::uint64_t> (readInteger64 (node, "seed", 7419)));
    layer.pulseShape = readInteger (node, "pulseShape", 0);

    const int airType = readInteger (node, "airType", 0);
    layer.airType = airType >= 0 && airType <= 5 ? airType : 0;

    // Always replaced, so a layer without POINT children ends up with an empty curve here and not
    // with the flat one it started with.
    layer.curve = readShepardPointList (node);
    readShepardVolume (node, layer.volume);
    readTone (node.getChildWithName (toneType), scene.tones[index]);

    for (const auto& row : effectChildKeys)
        readEffect (node.getChildWithName (row.type), layer.*row.member);

    for (const auto& row : laneChildKeys)
        readLane (node.getChildWithName (row.type), layer.*row.member);
}
} // namespace

//==============================================================================
void writeShepardPointList (juce::ValueTree& tree, const CurvePoints& points)
{
    writeCurvePointList (tree, points);
}

// The envelope gets a node of its own because its points would otherwise mix with those of the
// curve, which lie directly under the same parent.
void writeShepardVolume (juce::ValueTree& tree, const VolumeEnvelope& envelope)
{
    juce::ValueTree node (volumeType);
    node.setProperty ("in", static_cast<double> (envelope.fadeIn), nullptr);
    node.setProperty ("out", static_cast<double> (envelope.fadeOut), nullptr);
    node.setProperty ("inShape", static_cast<int> (envelope.inShape), nullptr);
    node.setProperty ("outShape", static_cast<int> (envelope.outShape), nullptr);
    node.setProperty ("pointShape", static_cast<int> (envelope.pointShape), nullptr);
    writeShepardPointList (node, envelope.points);
    tree.appendChild (node, nullptr);
}

void writeLinkedCycles (juce::ValueTree& tree, const LinkedCycleSettings& settings)
{
    // Default cycles leave no node. The scene's version 12 hangs on the same test, so node and
    // version go together.
    if (isDefaultLinkedCycles (settings))
        return;

    juce::ValueTree node (linkedCyclesType);
    node.setProperty (versionKey, 1, nullptr);
    node.setProperty ("modulationLinked", settings.modulationLinked, nullptr);
    node.setProperty ("modulationRatio", static_cast<double> (settings.modulationRatio), nullptr);
    node.setProperty ("modulationPhase", static_cast<double> (settings.modulationPhase), nullptr);
    node.setProperty ("travelLinked", settings.travelLinked, nullptr);
    node.setProperty ("travelRatio", static_cast<double> (settings.travelRatio), nullptr);
    node.setProperty ("travelPhase", static_cast<double> (settings.travelPhase), nullptr);
    tree.appendChild (node, nullptr);
}

// Tells whether a POINT at any depth has a shape or a tension. This covers the curves of the
// scene, layers, lanes, effects and envelopes without naming them, so a new curve is found as long
// as it is in the tree before the call.
bool treeHasShapedPoint (const juce::ValueTree& tree)
{
    // Walked with an explicit stack, so a deeply nested outside tree cannot
    // exhaust the call stack.
    std::vector<juce::ValueTree> pending { tree };

    while (! pending.empty())
    {
        // Taken out before the pop, which destroys the element. A ValueTree is a handle to shared
        // data, so no nodes are copied. The walk takes the last child first, which is fine because
        // a single hit settles the answer.
        const auto node = std::move (pending.back());
        pending.pop_back();

        if (node.hasType (pointType)
            && (readInteger (node, "shape", 0) != 0 || readNumber (node, "tension", 0.0) != 0.0))
            return true;

        for (const auto& child : node)
            pending.push_back (child);
    }

    return false;
}

CurvePoints readShepardPointList (const juce::ValueTree& tree)
{
    CurvePoints points;
    // The child count also includes nodes that are not points, and it comes from the tree, so the
    // reservation is capped as well.
    points.reserve (std::min (static_cast<std::size_t> (std::max (tree.getNumChildren(), 0)), maximumReadPoints));

    for (const auto& child : tree)
    {
        // Counts the points kept, not the children passed. At scene level LAYER and other children
        // are skipped and do not use up the limit.
        if (points.size() >= maximumReadPoints)
            break;

        if (! child.hasType (pointType))
            continue;

        points.push_back ({ readFloat (child, "x", 0.0f), readFloat (child, "y", 0.0f),
                            readInteger (child, "shape", 0), readFloat (child, "tension", 0.0f) });
    }

    // An empty list is returned as it is and does not go through sanitiseCurve, so a caller can
    // still tell that no points were stored.
    if (points.empty())
        return points;

    return sanitiseCurve (points);
}

// Without a VOLUME child the envelope stays as it was. With one, missing times and shapes become 0
// and the point list is replaced, even by an empty one.
void readShepardVolume (const juce::ValueTree& tree, VolumeEnvelope& envelope)
{
    const auto node = tree.getChildWithName (volumeType);

    if (! node.isValid())
        return;

    envelope.fadeIn = readFloat (node, "in", 0.0f);
    envelope.fadeOut = readFloat (node, "out", 0.0f);
    envelope.inShape = static_cast<FadeShape> (readInteger (node, "inShape", 0));
    envelope.outShape = static_cast<FadeShape> (readInteger (node, "outShape", 0));
    envelope.pointShape = static_cast<FadeShape> (readInteger (node, "pointShape", 0));
    envelope.points = readShepardPointList (node);
}

//==============================================================================
juce::ValueTree shepardSceneToValueTree (const ShepardScene& scene)
{
    juce::ValueTree tree (sceneType);
    // Kept next to the tree's property so that raiseVersion can compare and update both together.
    int version = baseFormatVersion (scene);

    tree.setProperty (versionKey, version, nullptr);
    tree.setProperty ("presetName", scene.presetName, nullptr);
    tree.setProperty ("presetKey", scene.presetKey, nullptr);

    writeFinish (tree, scene.finish);
    performanceToValueTree (tree, scene.performance);
    modulationToValueTree (tree, scene.modulation);

    tree.setProperty ("captureSeconds", scene.captureSeconds, nullptr);
    tree.setProperty ("cycle", scene.duration, nullptr);
    tree.setProperty ("master", static_cast<double> (scene.master), nullptr);
    tree.setProperty ("bpm", static_cast<double> (scene.renderTempoBpm), nullptr);
    tree.setProperty ("pitch", static_cast<double> (scene.pitch), nullptr);
    tree.setProperty ("grain", static_cast<double> (scene.grain), nullptr);
    tree.setProperty ("density", static_cast<double> (scene.density), nullptr);
    tree.setProperty ("texture", static_cast<double> (scene.texture), nullptr);
    tree.setProperty ("brightness", static_cast<double> (scene.brightness), nullptr);
    tree.setProperty ("motion", static_cast<double> (scene.motion), nullptr);
    tree.setProperty ("space", static_cast<double> (scene.space), nullptr);
    tree.setProperty ("width", static_cast<double> (scene.width), nullptr);

    writeShepardPointList (tree, scene.curve);
    writeShepardVolume (tree, scene.volume);

    // Writes every slot, the disabled ones included, so their settings are not lost.
    for (std::size_t i = 0; i < scene.layers.size(); ++i)
        tree.appendChild (writeLayer (scene, i), nullptr);

    // Has to follow the layers, whose points it looks for. The sections added below are not
    // searched; a shared space section, for one, raises the version to 9 by itself.
    if (treeHasShapedPoint (tree))
        raiseVersion (tree, version, 8);

    // From here on, a section is written and then the version raised, in ascending order. A scene
    // with a shaped point and an enabled morph goes from 1 to 8 and then to 13.
    sharedSpaceToValueTree (tree, scene);

    if (isCustomSharedSpace (scene))
        raiseVersion (tree, version, 9);

    resonatorBankToValueTree (tree, scene);

    if (isCustomResonatorBank (scene))
        raiseVersion (tree, version, 10);

    stereoFinishToValueTree (tree, scene.stereo);

    if (isCustomStereoFinish (scene.stereo))
        raiseVersion (tree, version, 11);

    // The nodes were already written with the layers. The version is raised only now because the
    // steps must ascend.
    if (anyLayer (scene, [] (const LayerSettings& l) { return ! isDefaultLinkedCycles (l.linkedCycles); }))
        raiseVersion (tree, version, 12);

    writeSceneMorph (tree, scene.sceneMorph);

    if (scene.sceneMorph.enabled)
        raiseVersion (tree, version, 13);

    // Sustain alone is covered by version 3; method 1 needs 14. The method is ignored while
    // sustain is off, although writeLayer stores it either way.
    if (anyLayer (scene, [] (const LayerSettings& l) { return l.sustainEnabled && l.sustainMethod == 1; }))
        raiseVersion (tree, version, 14);

    return tree;
}

ShepardScene shepardSceneFromValueTree (const juce::ValueTree& tree)
{
    // Starts with a complete default scene, so slots that have no LAYER node stay usable. The
    // version is not looked at here: what an older tree lacks is filled by the fallbacks.
    ShepardScene scene;

    // The sections keep their own results: an invalid one leaves the defaults.
    readSceneMorph (tree, scene.sceneMorph);
    performanceFromValueTree (tree, scene.performance);
    modulationFromValueTree (tree, scene.modulation);

    scene.presetName = tree.getProperty ("presetName").toString();
    scene.presetKey = tree.getProperty ("presetKey").toString();
    // Tells a scene read from a tree from the default one that an invalid tree produces.
    scene.edited = tree.isValid();

    // The values from here on are taken unclamped; the call at the end brings them into range. A
    // cycle of 100, for example, becomes 30 there.
    scene.captureSeconds = readNumber (tree, "captureSeconds", 8.0);
    scene.duration = readNumber (tree, "cycle", 8.0);
    scene.master = readFloat (tree, "master", 0.0f);
    scene.finish = readFinishSettings (tree);
    scene.renderTempoBpm = readFloat (tree, "bpm", 120.0f);
    scene.pitch = readFloat (tree, "pitch", 0.0f);
    scene.grain = readFloat (tree, "grain", 90.0f);
    scene.density = readFloat (tree, "density", 0.55f);
    scene.texture = readFloat (tree, "texture", 0.6f);
    scene.brightness = readFloat (tree, "brightness", 0.7f);
    scene.motion = readFloat (tree, "motion", 0.45f);
    scene.space = readFloat (tree, "space", 0.25f);
    scene.width = readFloat (tree, "width", 0.65f);

    scene.curve = readShepardPointList (tree);
    readShepardVolume (tree, scene.volume);

    for (const auto& child : tree)
    {
        if (! child.hasType (layerType))
            continue;

        // A LAYER without an index reads as -1 and is skipped, as is one beyond the last slot. The
        // rest of the tree is still read.
        const int index = readInteger (child, "index", -1);

        if (index >= 0 && index < layerSlotCount)
            readLayer (child, scene, static_cast<std::size_t> (index));
    }

    sharedSpaceFromValueTree (tree, scene);
    resonatorBankFromValueTree (tree, scene);
    stereoFinishFromValueTree (tree, scene.stereo);

    // Must stay last, because the readers above pass on raw numbers, modes and times. It also sets
    // each layer's engine from its mode, which is why the tree holds no engine value.
    return sanitiseShepardScene (std::move (scene));
}
} // namespace zunor
