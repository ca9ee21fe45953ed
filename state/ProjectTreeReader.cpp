/*
 * Turns a project tree into a recipe and an export format, or refuses it with a sentence.
 * Everything is gathered in local objects first: global settings, then the layers with their
 * source references, then the blocks that span the whole sound. The trim check and the sanitiser
 * follow, and the sources are read last against the sanitised settings. The caller's recipe and
 * format are written only after the final step that can fail, so a refused tree leaves them as
 * they were.
 */
#include "state/ProjectTreeReader.h"

#include "settings/Clamp.h"
#include "settings/ModulationSettings.h"
#include "settings/PerformanceTree.h"
#include "settings/ResonatorBank.h"
#include "settings/SharedSpaceTree.h"
#include "settings/StereoSettings.h"
#include "settings/tree/CurvePointTree.h"
#include "settings/tree/FinishTree.h"
#include "settings/tree/SceneMorphTree.h"
#include "state/CurveTreeCodecs.h"
#include "state/ProjectTreeKeys.h"
#include "state/ProjectTreeLayerReader.h"
#include "state/ProjectTreeSources.h"
#include "state/ProjectTreeValues.h"
#include "state/RenderSettingsSanitiser.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zunor
{
namespace
{
using namespace projecttree;

constexpr const char* invalidCurve = "Invalid curve segment shape or tension.";
constexpr const char* invalidMidiMap = "Invalid MIDI controller mapping.";
constexpr const char* unsupportedPreset = "This is not a supported Zunorium preset.";
constexpr const char* invalidSceneMorph = "Invalid scene morph controls.";
constexpr const char* invalidPerformance = "Invalid performance controls.";
constexpr const char* invalidMotionMatrix = "Invalid motion matrix.";
constexpr const char* invalidCutoff = "Invalid climax cutoff setting.";
constexpr const char* tooManyLayers = "The preset contains too many layers.";
constexpr const char* missingLayerSlots = "The preset does not contain the expected layer slots.";
constexpr const char* invalidSharedSpace = "Invalid shared spatial settings or sends.";
constexpr const char* invalidResonator = "Invalid resonator settings or curves.";
constexpr const char* invalidStereo = "Invalid stereo finishing settings.";
constexpr const char* invalidTrim = "The preset contains an invalid source trim range.";

// First schemas from which the reader takes the timing block, the render tempo and the volume
// envelope, and from which the number of layers must be exact.
constexpr int timingSchema = 4;
constexpr int renderTempoSchema = 5;
constexpr int volumeSchema = 6;
constexpr int exactLayerCountSchema = 2;

// Limits in characters; longer text is cut, not refused.
constexpr int longestPresetName = 128;
constexpr int longestPresetKey = 256;
constexpr int longestCategory = 64;
constexpr int longestTags = 2304;

juce::Result failed (const char* sentence)
{
    return juce::Result::fail (sentence);
}

// Each row has one of its two members set, and the wide one is tested first so that the duration
// keeps double precision. Missing keys fall back to the defaults already in the settings.
void readMacros (const juce::ValueTree& tree, RenderSettings& settings)
{
    for (const auto& macro : macroKeys)
    {
        if (macro.wide != nullptr)
            settings.*(macro.wide) = readDouble (tree, macro.key, settings.*(macro.wide));
        else
            settings.*(macro.narrow) = readFloat (tree, macro.key, settings.*(macro.narrow));
    }
}

// Called only from the timing schema on; for older trees both structs keep their own defaults.
void readTiming (const juce::ValueTree& tree, TimingSettings& timing, ExportFormat& format)
{
    timing.tempoEnabled = readBool (tree, "tempoEnabled", false);
    timing.tempoFollowHost = readBool (tree, "tempoFollowHost", true);
    timing.tempoBpm = clampOrFallback (readDouble (tree, "tempoBpm", 120.0), 20.0, 300.0, 120.0);
    timing.tempoBars = clampOrFallback (readDouble (tree, "tempoBars", 4.0), 0.25, 32.0, 4.0);
    timing.tempoBeatsPerBar = std::clamp (readInt (tree, "tempoBeatsPerBar", 4), 1, 32);
    timing.tempoBeatUnit = std::clamp (readInt (tree, "tempoBeatUnit", 4), 1, 32);

    // Only the offered formats replace the default.
    const auto rate = readDouble (tree, "exportRate", 48000.0);
    // Compared exactly, so a stored 88200 becomes 48000, and on the next line a stored 16 bits
    // becomes 24.
    format.sampleRate = rate == 44100.0 || rate == 96000.0 ? rate : 48000.0;
    format.bitsPerSample = readDouble (tree, "exportBits", 24.0) == 32.0 ? 32 : 24;
}

// Tests all slots, including those an old tree did not fill. An empty range with equal ends
// passes, but 0.6 to 0.4, a value outside 0 to 1 or one that is not finite fails.
bool hasValidTrims (const RenderSettings& settings)
{
    return std::all_of (settings.layers.begin(), settings.layers.end(), [] (const LayerSettings& layer) {
        return std::isfinite (layer.trimStart) && std::isfinite (layer.trimEnd) && layer.trimStart >= 0.0f
            && layer.trimEnd <= 1.0f && layer.trimStart <= layer.trimEnd;
    });
}

// Factory presets saved before their endings were revised carry exit fades
// that were never meant to be heard.
void clearOldFactoryEndings (const juce::ValueTree& tree, RenderSettings& settings)
{
    // A missing revision counts as 0, so a factory preset without the key is cleared too, while
    // presets with any other key prefix keep their fades.
    if (! readText (tree, "presetKey").startsWith ("factory:") || readInt (tree, "factoryEndingsRevision", 0) >= 1)
        return;

    for (auto& layer : settings.layers)
    {
        layer.exitFadeSeconds = 0.0f;
        layer.exitShape = 0;
        layer.volume.fadeOut = 0.0f;
    }
}

// Line breaks and tabs become spaces one for one, so the name stays on a single line; a carriage
// return with a line feed leaves two spaces. The cut comes last and counts those spaces.
juce::String readPresetName (const juce::ValueTree& tree)
{
    return readText (tree, "presetName")
        .replaceCharacter ('\r', ' ')
        .replaceCharacter ('\n', ' ')
        .replaceCharacter ('\t', ' ')
        .substring (0, longestPresetName);
}
} // namespace

juce::Result readProjectTree (const MidiMapCheck& maps,
                              const juce::ValueTree& tree,
                              Recipe& recipe,
                              ExportFormat& exportFormat,
                              const HeldSources* held)
{
    // A tree without the key reads as schema 0, which is below the oldest one and is refused
    // further down.
    const auto schema = readInt (tree, "schema", 0);

    // Curves and the controller map are checked before anything else, in
    // every tree that reaches here.
    if (! validateCurvePointTree (tree, 0))
        return failed (invalidCurve);

    if (! maps.isValidMidiMap (tree.getChildWithName ("MIDI_MAP")))
        return failed (invalidMidiMap);

    if (! tree.hasType (rootType) || schema < oldestSchema || schema > newestSchema)
        return failed (unsupportedPreset);

    // Starts from the defaults, which the readers below use as fallbacks. It is a local copy
    // because several of them can fail after earlier ones have already written to it.
    RenderSettings settings;

    if (! readSceneMorph (tree, settings.sceneMorph))
        return failed (invalidSceneMorph);

    if (! performanceFromValueTree (tree, settings.performance))
        return failed (invalidPerformance);

    if (! modulationFromValueTree (tree, settings.modulation))
        return failed (invalidMotionMatrix);

    settings.liveSourceVersion = 1;
    readMacros (tree, settings);
    settings.finish = readFinishSettings (tree);
    // Must come before the layers, which take this seed when they store none of their own.
    settings.seed = readSeed (tree, "seed", settings.seed);

    if (const auto* cutoff = tree.getPropertyPointer ("hardCutoff"))
    {
        // Only a real bool is accepted: a stored 1 or "true" refuses the tree, while a missing key
        // leaves the default.
        if (! cutoff->isBool())
            return failed (invalidCutoff);

        settings.hardCutoff = static_cast<bool> (*cutoff);
    }

    if (schema >= renderTempoSchema)
        settings.renderTempoBpm = readFloat (tree, "renderTempoBpm", 120.0f);

    settings.curve = readCurvePoints (tree);

    if (schema >= volumeSchema)
        settings.volume = readVolumeEnvelope (tree);

    TimingSettings timing;
    ExportFormat format;

    if (schema >= timingSchema)
        readTiming (tree, timing, format);

    std::array<int, layerSlotCount> layerSourceRefs;
    // Slots that get no LAYER child keep -1, the same value a layer without a source reference
    // gives.
    layerSourceRefs.fill (-1);
    const int layerLimit = schema < eightLayerSchema ? legacyLayerCount : layerSlotCount;
    int layerCount = 0;

    for (const auto& child : tree)
    {
        if (! child.hasType ("LAYER"))
            continue;

        // Tested before the index is used, so a tree with too many layers cannot write past the
        // slots. Only LAYER children count, so other children between them do not shift the
        // numbering.
        if (layerCount >= layerLimit)
            return failed (tooManyLayers);

        const auto index = static_cast<std::size_t> (layerCount);

        if (auto result = readProjectLayer (child, schema, layerCount, settings.seed, settings.layers[index],
                                            layerSourceRefs[index]);
            result.failed())
            return result;

        ++layerCount;
    }

    // A schema 1 tree may hold fewer than three layers, and the remaining slots keep their
    // defaults. Schema 2 needs exactly three, and later ones need every slot.
    if (schema >= exactLayerCountSchema && layerCount != layerLimit)
        return failed (missingLayerSlots);

    if (! sharedSpaceFromValueTree (tree, settings))
        return failed (invalidSharedSpace);

    if (! resonatorBankFromValueTree (tree, settings))
        return failed (invalidResonator);

    if (! stereoFinishFromValueTree (tree, settings.stereo))
        return failed (invalidStereo);

    // Must run before the sanitiser, so that the trims are judged as the tree stored them.
    if (! hasValidTrims (settings))
        return failed (invalidTrim);

    settings = sanitiseRenderSettings (settings);

    ProjectSources sources;

    // Takes the sanitised settings and the references collected from the layers. This is the last
    // step that can refuse the tree.
    if (auto result = readProjectSources (tree, schema, settings, layerSourceRefs, sources, held); result.failed())
        return result;

    // Done on the sanitised settings, after the sources are read. It clears the layers' fades
    // only; the volume envelope of the whole sound stays as read.
    clearOldFactoryEndings (tree, settings);

    // From here on no step returns a failure, which is what lets the destinations change together.
    // A new check belongs above this point.
    recipe.mainSource = std::move (sources.mainSource);
    recipe.layerSources = std::move (sources.layerSources);
    recipe.settings = settings;
    recipe.timing = timing;
    recipe.legacySourceBudget = sources.legacySourceBudget;
    recipe.presetName = readPresetName (tree);
    recipe.presetKey = readText (tree, "presetKey").substring (0, longestPresetKey);
    recipe.libraryCategory = readText (tree, "libraryCategory").substring (0, longestCategory);
    recipe.libraryTags = readText (tree, "libraryTags").substring (0, longestTags);
    exportFormat = format;
    return juce::Result::ok();
}
} // namespace zunor
