/*
 * Restores a project's SHEPARD_SCENE child into a ShepardScene, or fills the first tone slot from
 * SHEPARD_LAB values when there is no such child. Structural checks run first on scratch settings,
 * then the scene codec fills the scene. The SOURCE nodes next become a table of audio, bytes and
 * textures, which the LAYER nodes pick from by number. Sustained layers swap in their own texture
 * after that, and sanitising comes last. One running byte total covers the project's embedded
 * sources and the scene's, and the optional held sources can replace newly prepared audio and
 * textures.
 */
#include "state/ShepardSceneTreeCodec.h"

#include "engine/generators/DesignedSources.h"
#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/SustainedTexture.h"
#include "records/MediaDigests.h"
#include "records/ProcessorRecords.h"
#include "records/ShepardMediaTally.h"
#include "settings/ModulationSettings.h"
#include "settings/PerformanceTree.h"
#include "settings/ResonatorBank.h"
#include "settings/SectionTree.h"
#include "settings/SharedSpaceTree.h"
#include "settings/ShepardSceneTree.h"
#include "settings/StereoSettings.h"
#include "settings/tree/CurvePointTree.h"
#include "settings/tree/LayerTreeReaders.h"
#include "settings/tree/PulsePatternTree.h"
#include "settings/tree/SceneMorphTree.h"
#include "settings/TreeNumbers.h"
#include "state/SourceImport.h"
#include "state/SourceProvenance.h"
#include "storage/DesignedTextures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace zunor
{
namespace
{
const juce::Identifier sceneType ("SHEPARD_SCENE");
const juce::Identifier labType ("SHEPARD_LAB");
const juce::Identifier layerType ("LAYER");
const juce::Identifier sourceType ("SOURCE");

constexpr int newestSceneVersion = 14;
constexpr int highestDesignedPalette = 11;
constexpr double designedSourceRate = 48000.0;
// The three limits below that cut text count characters; the provenance limit counts UTF-8 bytes
// (0x20000 is 131072) and refuses the source instead of cutting.
constexpr int longestCategory = 64;
constexpr int longestTags = 2304;
constexpr int longestSourceName = 512;
constexpr std::size_t longestProvenanceBytes = 0x20000;
// One bit per slot: with eight slots this is (1 << 8) - 1 = 255.
constexpr std::uint32_t allSlotsSeen = (1u << layerSlotCount) - 1u;

juce::Result fail (const char* message)
{
    return juce::Result::fail (message);
}

// One entry of the scene's source table, as the slots that name it take it.
struct TableSource
{
    std::shared_ptr<SourceAudio> audio;
    // The encoded bytes the source was read from. Stays null for a generated source, which
    // palette, seed and revision are enough to make again.
    std::shared_ptr<const juce::MemoryBlock> data;
    std::shared_ptr<const ShepardTexture> texture;
    std::int32_t factory = importedAudioPalette;
    std::uint32_t seed = 7419u;
    std::int32_t revision = 1;
};

using SourceTable = std::array<std::optional<TableSource>, layerSlotCount>;

// A slot number or -1 for none; `fallback` when absent. Fractions, text and
// anything outside -1..7 are refused.
bool readSlotNumber (const juce::ValueTree& node, const juce::Identifier& key, double fallback, double& out)
{
    // The fallback passes through the same range check, so a caller that needs a real slot gives
    // -1 and tests for a negative result itself.
    return readOptionalTreeNumber (node, key, fallback, out) && isWholeInRange (out, -1.0, layerSlotCount - 1.0);
}

// Seeds are unsigned 32-bit values stored zero-extended, so the low 32 bits
// are the seed; a number no int64 holds keeps the default.
std::uint32_t readSeed (const juce::ValueTree& node)
{
    constexpr std::uint32_t fallback = 7419u;
    const auto* value = node.getPropertyPointer ("seed");

    if (value == nullptr || ! isTreeNumber (*value, false))
        return fallback;

    // Converting a double that int64 cannot hold is undefined in C++, so infinities, NaN and
    // magnitudes from 9.2e18 (just under 2^63) are turned away before the cast. Fractions are
    // dropped, and 4294967301.0 keeps its low 32 bits, giving seed 5.
    if (value->isDouble())
    {
        const auto number = static_cast<double> (*value);

        if (! std::isfinite (number) || std::abs (number) >= 9.2e18)
            return fallback;

        return static_cast<std::uint32_t> (static_cast<juce::int64> (number));
    }

    // Narrowing wraps modulo 2^32, so a stored -1 reads as 4294967295.
    return static_cast<std::uint32_t> (static_cast<juce::int64> (*value));
}

// The pointer refers to the block inside the node's property and is good only while that property
// stays in place. Null means the property is absent or not binary data.
const juce::MemoryBlock* binaryValue (const juce::ValueTree& node, const juce::Identifier& key)
{
    const auto* value = node.getPropertyPointer (key);
    return value != nullptr ? value->getBinaryData() : nullptr;
}

// The zunor workspace's embedded sources in the same file count against the
// same portable budget.
std::uint64_t projectSourceBytes (const juce::ValueTree& project)
{
    // Only direct SOURCE children of the project count here, with their bytes under "sourceAudio";
    // the scene's own SOURCE nodes use "audio" and are added one at a time in readSource.
    std::uint64_t total = 0;

    for (const auto& child : project)
        if (child.hasType (sourceType))
            if (const auto* block = binaryValue (child, "sourceAudio"))
                total += block->getSize();

    return total;
}

//==============================================================================
juce::Result readToneLab (const juce::ValueTree& project, ShepardScene& scene)
{
    const auto lab = project.getChildWithName (labType);
    ShepardSettings tone;

    // A key that cannot be read keeps its ShepardSettings default, so this path has no failure of
    // its own.
    for (const auto& row : shepardToneKeys)
    {
        double value = 0.0;

        if (readTreeNumber (lab, row.key, value, false))
            tone.*row.member = toFloatSaturating (value);
    }

    // Sanitised before it is stored, so the tone slot and the layer derived from it start from the
    // same values.
    tone = sanitiseToneLayers (tone);
    scene.tones[0] = tone;
    applyToneLayer (scene.layers[0], tone);
    return juce::Result::ok();
}

// Layer parts the codec would quietly skip are refused here instead.
juce::Result checkLayers (const juce::ValueTree& sceneTree)
{
    for (const auto& child : sceneTree)
    {
        if (! child.hasType (layerType))
            continue;

        // A scratch layer, new for each child so that nothing carries over from the one before.
        // Only the verdict matters: the values the scene keeps are read later by
        // shepardSceneFromValueTree.
        LayerSettings layer;

        // An absent method is accepted; one that is present must be a number equal to 0 or 1.
        if (const auto* method = child.getPropertyPointer ("sustainMethod");
            method != nullptr && ! (isTreeNumber (*method, false) && isWholeInRange (static_cast<double> (*method), 0.0, 1.0)))
            return fail ("Invalid Vedazar source sustain method.");

        double start = 0.0;

        // Set before the end and exit fade are read, so that call is given this layer's start and
        // not the default one.
        if (readTreeNumber (child, "start", start))
            layer.startSeconds = toFloatSaturating (start);

        if (! readLayerEndAndExitFade (child, layer))
            return fail ("Invalid Vedazar layer end or exit fade.");

        if (! readPulsePattern (child, layer.pulsePattern))
            return fail ("Invalid Vedazar pulse pattern.");

        if (! readLinkedCycles (child, layer.linkedCycles))
            return fail ("Invalid Vedazar linked cycles.");
    }

    return juce::Result::ok();
}

juce::Result readImportedAudio (const juce::ValueTree& node, const juce::MemoryBlock& bytes, SourceAudio& source)
{
    juce::WavAudioFormat wav;
    // The stream reads the caller's block without copying it, so the block must outlive the
    // reader. The reader owns the stream, and the final true deletes the stream if no reader can
    // be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    if (reader == nullptr)
        return fail ("A Vedazar source is damaged.");

    if (auto decoded = decodeSourceAudio (*reader, source); decoded.failed())
        return decoded;

    source.sourceName = node.getProperty ("name").toString().substring (0, longestSourceName);

    const auto provenance = node.getProperty ("provenance").toString();

    // Empty provenance is fine. Other text must parse to a JSON object, and its size is tested
    // first so that oversized text is never parsed.
    if (provenance.getNumBytesAsUTF8() > longestProvenanceBytes
        || (provenance.isNotEmpty() && parseProvenance (provenance).getDynamicObject() == nullptr))
        return fail ("Invalid Vedazar source provenance.");

    source.provenanceJson = provenance;
    return juce::Result::ok();
}

// Reads one SOURCE node into the table place its id names. The entry is stored only once its audio
// and texture are both ready, so a failure leaves that place empty.
juce::Result readSource (const juce::ValueTree& node, SourceTable& table, std::uint64_t& totalBytes,
                         const HeldSources* held)
{
    double id = -1.0, factory = -1.0, revision = 1.0;

    // A missing id reads as -1 and is refused. The negative test must stay ahead of the table
    // lookup, which uses the id as an index; a second node with the same id is refused as well.
    if (! readSlotNumber (node, "id", -1.0, id) || id < 0.0 || table[static_cast<std::size_t> (id)].has_value())
        return fail ("Invalid Vedazar source table.");

    // Kept as a flag and acted on after the revision check, so a node wrong in both reports its
    // revision.
    const bool factoryIsWhole = readOptionalTreeNumber (node, "factory", -1.0, factory)
                             && isWholeInRange (factory, designedTexturePalette, highestDesignedPalette);

    if (! readOptionalTreeNumber (node, "sourceRevision", 1.0, revision) || ! isWholeInRange (revision, 1.0, 3.0))
        return fail ("Unknown Vedazar source revision.");

    TableSource entry;
    entry.revision = static_cast<std::int32_t> (revision);
    entry.seed = readSeed (node);

    if (! factoryIsWhole)
        return fail ("Unknown Vedazar source.");

    entry.factory = static_cast<std::int32_t> (factory);

    // Asked before anything is generated: a hit brings both audio and texture, which skips
    // generating and preparing.
    if (held != nullptr
        && held->designedVedazarSource (entry.factory, designedSourceRate, entry.seed, entry.revision, entry.audio,
                                        entry.texture))
    {
        table[static_cast<std::size_t> (id)] = std::move (entry);
        return juce::Result::ok();
    }

    SourceAudio source;

    if (entry.factory >= 0)
    {
        source = generateDesignedSource (entry.factory, designedSourceRate, entry.seed, entry.revision);
    }
    else if (entry.factory == designedTexturePalette)
    {
        const auto* bytes = binaryValue (node, "audio");

        if (bytes == nullptr)
            return fail ("A protected Vedazar texture is missing.");

        // Added and tested before the bytes are opened, so a source that breaks the budget costs
        // no decoding. A total exactly at the limit passes.
        totalBytes += bytes->getSize();

        if (totalBytes > shepardPortableMediaLimit)
            return fail ("Combined source storage exceeds the portable limit.");

        if (auto opened = readProtectedTexture (*bytes, node.getProperty ("protectedAssetId").toString(),
                                                node.getProperty ("name").toString(), source);
            opened.failed())
            return opened;

        // A copy owned by the entry, so it does not depend on the tree's property and can be
        // shared by the slots that name this source.
        entry.data = std::make_shared<const juce::MemoryBlock> (*bytes);
        mediaDigest (entry.data); // hashed here, outside the state lock
    }
    else if (entry.factory == importedAudioPalette)
    {
        const auto* bytes = binaryValue (node, "audio");

        if (bytes == nullptr || bytes->isEmpty())
            return fail ("A Vedazar source is missing.");

        totalBytes += bytes->getSize();

        if (totalBytes > shepardPortableMediaLimit)
            return fail ("Combined preset sources exceed the portable limit.");

        if (auto decoded = readImportedAudio (node, *bytes, source); decoded.failed())
            return decoded;

        entry.data = std::make_shared<const juce::MemoryBlock> (*bytes);
        mediaDigest (entry.data); // hashed here, outside the state lock
    }
    else
    {
        return fail ("Unknown Vedazar source.");
    }

    // This lookup needs the decoded source and its bytes, so a hit saves preparing the texture but
    // not the decoding. It must come before the source is moved from below.
    if (held != nullptr && entry.data != nullptr
        && held->embeddedVedazarSource (entry.factory, *entry.data, source, entry.audio, entry.data, entry.texture))
    {
        table[static_cast<std::size_t> (id)] = std::move (entry);
        return juce::Result::ok();
    }

    entry.audio = std::make_shared<SourceAudio> (std::move (source));
    entry.texture = prepareShepardTexture (*entry.audio, nullptr, nullptr, true, false, false);

    if (entry.texture == nullptr)
        return fail ("Could not restore a Vedazar texture.");

    table[static_cast<std::size_t> (id)] = std::move (entry);
    return juce::Result::ok();
}

// Needs the modes already read into the scene and the finished source table.
juce::Result assignSlots (const juce::ValueTree& sceneTree, const SourceTable& table, ShepardScene& scene)
{
    std::uint32_t seen = 0;

    for (const auto& child : sceneTree)
    {
        if (! child.hasType (layerType))
            continue;

        double index = -1.0, reference = -1.0;

        // Each index sets its own bit, so index 3 adds 8 to the mask, and a repeated index is
        // refused.
        if (! readSlotNumber (child, "index", -1.0, index) || index < 0.0 || ! markIndexSeen (seen, static_cast<int> (index)))
            return fail ("Invalid Vedazar layer table.");

        const auto slot = static_cast<std::size_t> (index);

        if (! readSlotNumber (child, "sourceRef", -1.0, reference)
            || (reference >= 0.0 && ! table[static_cast<std::size_t> (reference)].has_value()))
            return fail ("A Vedazar source reference is invalid.");

        // Only a tone slot may go without a source. Its pointers are cleared, while its palette,
        // seed and revision stay as the codec read them.
        if (reference < 0.0)
        {
            if (scene.modes[slot] != ShepardSourceMode::Tone)
                return fail ("A Vedazar layer is missing its source.");

            scene.sources[slot] = nullptr;
            scene.sourceMedia[slot] = nullptr;
            scene.textures[slot] = nullptr;
            continue;
        }

        // Slots with the same reference receive the same shared objects, so sources can be
        // compared by pointer.
        const auto& entry = *table[static_cast<std::size_t> (reference)];
        scene.sources[slot] = entry.audio;
        scene.sourceMedia[slot] = entry.data;
        scene.textures[slot] = entry.texture;
        scene.factories[slot] = entry.factory;
        scene.sourceSeeds[slot] = entry.seed;
        scene.sourceRevisions[slot] = entry.revision;
    }

    // Without slot 7 the mask would be 127 instead of 255. As repeats are already refused, passing
    // means exactly one LAYER node per slot.
    if (seen != allSlotsSeen)
        return fail ("A Vedazar scene must contain eight slots.");

    return juce::Result::ok();
}

// A sustained layer plays a texture of its sustained material, not of the
// plain source the table prepared. A held texture that records being made
// from the same source content and settings is what preparing would make
// again (preparing is deterministic), so it is taken instead; since it once
// prepared, preparing again would not fail either.
juce::Result prepareSustainedSlots (ShepardScene& scene, const HeldSources* held)
{
    for (std::size_t slot = 0; slot < scene.sources.size(); ++slot)
    {
        const auto& layer = scene.layers[slot];

        if (scene.sources[slot] == nullptr || ! layer.sustainEnabled)
            continue;

        if (held != nullptr)
        {
            if (auto texture = held->sustainedVedazarTexture (*scene.sources[slot], layer, scene.textures))
            {
                scene.textures[slot] = std::move (texture);
                continue;
            }
        }

        auto sustained = prepareSustainedTexture (scene.sources[slot], layer, nullptr, {});

        if (sustained.material == nullptr)
            return fail ("Could not restore sustained source material.");

        if (sustained.texture == nullptr)
            return fail ("Could not restore sustained texture.");

        // Only this slot's pointer changes; another slot sharing the source keeps the texture it
        // has.
        scene.textures[slot] = std::move (sustained.texture);
    }

    return juce::Result::ok();
}

// Everything is parsed into locals that are thrown away, so a refusal here leaves the scene
// untouched.
juce::Result checkSections (const juce::ValueTree& sceneTree)
{
    if (SceneMorphSettings morph; ! readSceneMorph (sceneTree, morph))
        return fail ("Invalid Vedazar scene morph controls.");

    double version = 0.0;
    const bool hasVersion = readTreeNumber (sceneTree, "version", version, false);

    // Tested first so that version 15 is reported as newer than 14, not as invalid.
    if (hasVersion && version > newestSceneVersion)
        return fail ("This Vedazar scene uses a newer version.");

    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    if (! hasVersion || ! (version >= 1.0))
        return fail ("This Vedazar scene has no valid version.");

    RenderSettings sections;

    if (! sharedSpaceFromValueTree (sceneTree, sections))
        return fail ("Invalid Vedazar shared spatial settings or sends.");

    if (! resonatorBankFromValueTree (sceneTree, sections))
        return fail ("Invalid Vedazar resonator settings or curves.");

    if (! stereoFinishFromValueTree (sceneTree, sections.stereo))
        return fail ("Invalid Vedazar stereo finishing settings.");

    return checkLayers (sceneTree);
}
} // namespace

juce::Result readShepardSceneTree (const juce::ValueTree& project, ShepardScene& scene, const HeldSources* held)
{
    const auto sceneTree = project.getChildWithName (sceneType);

    // This and the next two checks run before the tree is known to exist, so they must accept an
    // invalid tree or a project with only SHEPARD_LAB values would never reach readToneLab.
    if (! validateCurvePointTree (sceneTree, 0))
        return fail ("Invalid Vedazar curve segment.");

    if (PerformanceSettings performance; ! performanceFromValueTree (sceneTree, performance))
        return fail ("Invalid Vedazar performance controls.");

    if (ModulationSettings modulation; ! modulationFromValueTree (sceneTree, modulation))
        return fail ("Invalid Vedazar motion matrix.");

    if (! sceneTree.isValid())
        return readToneLab (project, scene);

    if (auto checked = checkSections (sceneTree); checked.failed())
        return checked;

    // Replaces the whole scene, so anything set on it must come after this line.
    scene = shepardSceneFromValueTree (sceneTree);
    scene.libraryCategory = sceneTree.getProperty ("libraryCategory").toString().substring (0, longestCategory);
    scene.libraryTags = sceneTree.getProperty ("libraryTags").toString().substring (0, longestTags);

    // A scene without its own capture length takes the project's duration, or 8 when that is
    // absent too.
    if (! sceneTree.hasProperty ("captureSeconds"))
        scene.captureSeconds = static_cast<double> (project.getProperty ("duration", 8.0));

    auto totalBytes = projectSourceBytes (project);
    SourceTable table;

    // All sources are read before any layer is assigned, so the order of SOURCE and LAYER nodes in
    // the tree does not matter.
    for (const auto& child : sceneTree)
        if (child.hasType (sourceType))
            if (auto read = readSource (child, table, totalBytes, held); read.failed())
                return read;

    if (auto assigned = assignSlots (sceneTree, table, scene); assigned.failed())
        return assigned;

    // Must follow assignSlots, which would otherwise overwrite the sustained textures with the
    // plain ones from the table.
    if (auto sustained = prepareSustainedSlots (scene, held); sustained.failed())
        return sustained;

    scene = sanitiseShepardScene (std::move (scene));
    return juce::Result::ok();
}
} // namespace zunor
