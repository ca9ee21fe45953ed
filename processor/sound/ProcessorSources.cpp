/*
 * Sets and reports the zunor workspace's main source, layer sources and evolution curves, and
 * loads audio files into source slots. A layer slot without a value follows the main source, and
 * slotPlayedBy resolves this for every reader. The setters do slow work such as decoding or
 * generating without stateMutex, then change authoredSound and record an undo step under it, and
 * request a render after releasing it. Imports are measured against the media limit before they
 * replace anything.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedPalettes.h"
#include "engine/generators/DesignedSources.h"
#include "records/ShepardMediaTally.h"
#include "state/SourceImport.h"
#include "state/SourceProvenance.h"
#include "storage/DesignedTextures.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr double designedSourceRate = 48000.0;
constexpr std::int32_t designedSourceGeneration = 3;

constexpr std::int32_t airEngine = 2;
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t samplerEngine = 4;
constexpr std::int32_t synthEngine = 5;

// Quieter layers are raised to this when a recording is imported into them,
// so that the new source is heard.
constexpr float audibleImportGainDb = -12.0f;

constexpr const char* overMediaLimit = "The combined sources exceed the 150 MB preset limit. Use shorter recordings.";
constexpr const char* chooseLayerSlot = "Choose one of the eight layer slots.";
constexpr const char* layerChangedDuringImport = "That layer changed during import. Its newer source was kept.";

bool isLayerIndex (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

bool isDesignedPalette (int palette) noexcept
{
    return palette >= 0 && palette < zunor::designedPaletteCount;
}

// Generates the audio and keeps the arguments it was made from beside it. Callers run this without
// stateMutex because it takes a while.
zunor::SourceSlot makeDesignedSlot (int palette, std::uint32_t seed)
{
    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (
        zunor::generateDesignedSource (palette, designedSourceRate, seed, designedSourceGeneration));
    slot.palette = palette;
    slot.seed = seed;
    slot.generation = designedSourceGeneration;
    return slot;
}

// Returns a reference into one of its arguments, so the result holds only as long as stateMutex is
// held or the caller has copied what it needs.
const zunor::SourceSlot& slotPlayedBy (const zunor::SourceSlot& mainSource, const zunor::LayerSourceSlots& layerSources,
                                       std::size_t layer)
{
    return layerSources[layer].has_value() ? *layerSources[layer] : mainSource;
}

// The audio's id serves as identity: importLayerSource compares ids from before and after loading
// instead of the audio. A slot without audio counts as 0.
std::int64_t sourceIdOf (const zunor::SourceSlot& slot) noexcept
{
    return slot.audio != nullptr ? slot.audio->id : 0;
}

// Compares the cheap fields first and the bytes last. Name and provenance must match too, so equal
// bytes under another name stay a separate source. The loaded slot must have audio and bytes,
// whereas existing slots without bytes, such as generated palettes, never match.
bool holdsSameImport (const zunor::SourceSlot& existing, const zunor::SourceSlot& loaded)
{
    return existing.fileBytes != nullptr && existing.audio != nullptr
        && existing.audio->sourceName == loaded.audio->sourceName
        && existing.audio->provenanceJson == loaded.audio->provenanceJson
        && *existing.fileBytes == *loaded.fileBytes;
}

// A recording plays best through a Sampler; layers that made their own sound
// or shaped it heavily start from neutral tone, full width and no transposition.
void adaptLayerToRecording (zunor::LayerSettings& layer)
{
    // Remembered before the engine is overwritten, as the last step depends on what the layer used
    // to be.
    const auto oldEngine = layer.engine;

    layer.engine = samplerEngine;
    layer.resamplerRevision = 2;
    layer.enabled = true;
    layer.mute = false;

    // Written as a negation so that a gain that is not a number is caught as well. A gain of -20
    // dB becomes -12, while -6 stays.
    if (! (layer.gain >= audibleImportGainDb))
        layer.gain = audibleImportGainDb;

    if (oldEngine == airEngine || oldEngine == subEngine || oldEngine == synthEngine)
    {
        layer.brightnessLinked = false;
        layer.brightness = 0.8f;
        layer.widthLinked = false;
        layer.width.amount = 1.0f;
        layer.pitch = 0.0f;
        layer.octave = 0;
    }
}

juce::String synthDescription (const zunor::SynthSettings& section)
{
    // The wave numbers are used directly as indexes into the name table, so the settings are
    // sanitised before any name is looked up.
    const auto synth = zunor::sanitiseSynthSettings (section);
    const auto waveName = [] (int wave) { return juce::String (zunor::synthWaveNames[static_cast<std::size_t> (wave)]); };

    // With blend at 0 and one voice the text is the name of wave A followed by " VCO / 1 voice".
    // With some blend and four voices it joins both wave names with a plus and ends in " / 4
    // voices".
    auto text = waveName (synth.waveA);
    text << (synth.blend > 0.0f ? " + " + waveName (synth.waveB) : juce::String (" VCO"));
    text << " / " << synth.voices << (synth.voices == 1 ? " voice" : " voices");
    return text;
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::setEvolutionCurve (zunor::CurvePoints points)
{
    // Sanitised before the lock is taken, so that only a move happens under it.
    auto cleaned = zunor::sanitiseCurve (points);

    {
        const std::lock_guard lock (stateMutex);
        authoredSound.zunorSettings.curve = std::move (cleaned);
        recordUndoStep ("Draw evolution", true);
    }

    requestRender (true);
}

void ZunorAudioProcessor::chooseMainPalette (int palette)
{
    // An out-of-range palette is pulled to the nearest valid one, so -3 becomes 0.
    // chooseLayerPalette ignores such a call instead.
    const auto chosen = std::clamp (palette, 0, zunor::designedPaletteCount - 1);
    std::uint32_t seed = 0;

    {
        const std::lock_guard lock (stateMutex);
        // The seed is read from the settings built at this moment, not straight from
        // authoredSound.
        zunor::RenderSettings current;
        buildCurrentSettings (current, nullptr);
        seed = current.seed;
    }

    // Generating takes a while; the state stays free meanwhile.
    auto slot = makeDesignedSlot (chosen, seed);

    {
        const std::lock_guard lock (stateMutex);
        authoredSound.mainSource = std::move (slot);
        recordUndoStep ("Choose palette", false);
    }

    requestRender (true);
}

void ZunorAudioProcessor::chooseLayerPalette (int layer, int palette)
{
    // A bad layer or palette changes nothing: no undo step is recorded and no render is requested.
    if (! isLayerIndex (layer) || ! isDesignedPalette (palette))
        return;

    std::uint32_t seed = 0;

    {
        const std::lock_guard lock (stateMutex);
        zunor::RenderSettings current;
        buildCurrentSettings (current, nullptr);
        seed = current.seed;
    }

    auto slot = makeDesignedSlot (palette, seed);

    {
        const std::lock_guard lock (stateMutex);
        // Giving the slot a value also ends the link to the main source; linkLayerSource restores
        // it.
        authoredSound.layerSources[static_cast<std::size_t> (layer)] = std::move (slot);
        recordUndoStep ("Choose layer palette", false);
    }

    requestRender (true);
}

juce::Result ZunorAudioProcessor::importMainSource (const juce::File& file)
{
    zunor::SourceSlot slot;

    // Loaded before stateMutex is taken here, because loadSourceFromFile locks it to look for
    // duplicates.
    if (auto result = loadSourceFromFile (file, slot, {}); result.failed())
        return result;

    {
        const std::lock_guard lock (stateMutex);

        // Measured as if the slot were already the main source, which is what -1 stands for. On
        // failure the old source is still in place.
        if (! measureMediaWithSource (slot, -1))
            return juce::Result::fail (overMediaLimit);

        authoredSound.mainSource = std::move (slot);
        recordUndoStep ("Import source", false);
    }

    requestRender (true);
    return juce::Result::ok();
}

// Loads a recording into one layer. With adaptLayer the layer is also rewritten to suit it, and
// only then can a change made during loading reject the import; otherwise the new source simply
// replaces the one that is there.
juce::Result ZunorAudioProcessor::importLayerSource (int layer, const juce::File& file, const juce::String& provenanceText,
                                                     bool adaptLayer)
{
    if (! isLayerIndex (layer))
        return juce::Result::fail (chooseLayerSlot);

    const auto index = static_cast<std::size_t> (layer);
    std::int64_t sourceBefore = 0;
    bool enabledBefore = false;

    if (adaptLayer)
    {
        const std::lock_guard lock (stateMutex);
        foldCurrentSettings();
        // The source the layer actually plays is noted, which is the main one for a linked layer.
        // Changing the main source during the import therefore counts as a change to that layer
        // too.
        sourceBefore = sourceIdOf (slotPlayedBy (authoredSound.mainSource, authoredSound.layerSources, index));
        enabledBefore = authoredSound.zunorSettings.layers[index].enabled;
    }

    zunor::SourceSlot slot;

    if (auto result = loadSourceFromFile (file, slot, provenanceText); result.failed())
        return result;

    {
        const std::lock_guard lock (stateMutex);
        // The settings are folded again because they may have moved during loading, and the
        // comparison and the edits below work on authoredSound directly.
        foldCurrentSettings();

        auto& target = authoredSound.zunorSettings.layers[index];

        // Adapting rewrites the layer around the recording: that must not
        // undo a source or switch the user gave the layer while it loaded.
        if (adaptLayer
            && (sourceIdOf (slotPlayedBy (authoredSound.mainSource, authoredSound.layerSources, index)) != sourceBefore
                || target.enabled != enabledBefore))
            return juce::Result::fail (layerChangedDuringImport);

        // The last check that can fail. Everything after it changes the sound, so a rejected
        // import leaves the layer's source, trim and engine alone.
        if (! measureMediaWithSource (slot, layer))
            return juce::Result::fail (overMediaLimit);

        authoredSound.layerSources[index] = std::move (slot);
        // The trim, reverse and sustain settings belonged to the previous source, so the new
        // recording starts whole and forwards.
        target.trimStart = 0.0f;
        target.trimEnd = 1.0f;
        target.reverse = false;
        target.sustainEnabled = false;

        if (adaptLayer)
            adaptLayerToRecording (target);

        // Called after the last edit to the layer, so that it is given the final settings,
        // including the adapted ones.
        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Import layer source", false);
    }

    requestRender (true);
    return juce::Result::ok();
}

void ZunorAudioProcessor::linkLayerSource (int layer)
{
    if (! isLayerIndex (layer))
        return;

    {
        const std::lock_guard lock (stateMutex);
        // An empty slot means the layer follows the main source again. The layer's settings are
        // not touched.
        authoredSound.layerSources[static_cast<std::size_t> (layer)].reset();
        recordUndoStep ("Link layer source", false);
    }

    requestRender (true);
}

void ZunorAudioProcessor::setLayerCurve (int layer, zunor::CurvePoints points)
{
    if (! isLayerIndex (layer))
        return;

    auto cleaned = zunor::sanitiseCurve (points);

    {
        const std::lock_guard lock (stateMutex);
        auto& target = authoredSound.zunorSettings.layers[static_cast<std::size_t> (layer)];
        target.curve = std::move (cleaned);
        // Drawing a curve for a layer also unlinks it from the main curve.
        target.curveLinked = false;
        recordUndoStep ("Draw layer curve", true);
    }

    requestRender (true);
}

void ZunorAudioProcessor::linkLayerCurve (int layer, bool linked)
{
    if (! isLayerIndex (layer))
        return;

    {
        const std::lock_guard lock (stateMutex);
        auto& target = authoredSound.zunorSettings.layers[static_cast<std::size_t> (layer)];

        // An unlinked layer starts from the curve it was following.
        if (! linked && target.curve.empty())
            target.curve = authoredSound.zunorSettings.curve;

        target.curveLinked = linked;
        recordUndoStep ("Link layer curve", false);
    }

    requestRender (true);
}

//==============================================================================
bool ZunorAudioProcessor::isLayerSourceLinked (int layer) const
{
    const std::lock_guard lock (stateMutex);
    // The range test comes first and guards the indexing, so an unknown layer is reported as not
    // linked.
    return isLayerIndex (layer) && ! authoredSound.layerSources[static_cast<std::size_t> (layer)].has_value();
}

// Gives -1 for an unknown layer; a linked layer reports the palette of the main source.
std::int32_t ZunorAudioProcessor::getLayerSourcePalette (int layer) const
{
    if (! isLayerIndex (layer))
        return -1;

    const std::lock_guard lock (stateMutex);
    return slotPlayedBy (authoredSound.mainSource, authoredSound.layerSources, static_cast<std::size_t> (layer)).palette;
}

std::shared_ptr<const zunor::SourceAudio> ZunorAudioProcessor::getLayerSourceAudio (int layer) const
{
    if (! isLayerIndex (layer))
        return nullptr;

    const std::lock_guard lock (stateMutex);
    const auto index = static_cast<std::size_t> (layer);
    const auto engine = authoredSound.zunorSettings.layers[index].engine;

    // These engines make their own sound and read no source.
    if (engine == subEngine || engine == synthEngine)
        return nullptr;

    // The shared pointer is copied out while the lock is held, so the audio stays alive for the
    // caller even if the slot is replaced right afterwards.
    return slotPlayedBy (authoredSound.mainSource, authoredSound.layerSources, index).audio;
}

juce::String ZunorAudioProcessor::getLayerSourceDescription (int layer) const
{
    if (! isLayerIndex (layer))
        return "Unknown layer";

    const std::lock_guard lock (stateMutex);
    return describeZunorLayerSource (layer);
}

// Does not lock: stateMutex must already be held, as in getLayerSourceDescription. It repeats the
// range check so that it can also be called directly.
juce::String ZunorAudioProcessor::describeZunorLayerSource (int layer) const
{
    if (! isLayerIndex (layer))
        return "Unknown layer";

    const auto index = static_cast<std::size_t> (layer);

    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    const auto& settings = current.layers[index];

    // Engines that read no source are described by what they play. Without these checks the name
    // of an unused recording would be shown.
    if (settings.engine == subEngine)
        return "Internal sub oscillator";

    if (settings.engine == synthEngine)
        return synthDescription (settings.synth);

    // A reference to the slot's pointer, not a copy, which is valid because the caller holds the
    // lock.
    const auto& audio = slotPlayedBy (authoredSound.mainSource, authoredSound.layerSources, index).audio;
    return audio != nullptr ? audio->sourceName : juce::String ("No source");
}

juce::String ZunorAudioProcessor::getMainSourceName() const
{
    const std::lock_guard lock (stateMutex);
    return authoredSound.mainSource.audio != nullptr ? authoredSound.mainSource.audio->sourceName : juce::String ("No source");
}

std::int32_t ZunorAudioProcessor::getMainSourcePalette() const
{
    const std::lock_guard lock (stateMutex);
    return authoredSound.mainSource.palette;
}

//==============================================================================
juce::Result ZunorAudioProcessor::loadSourceFromFile (const juce::File& file, zunor::SourceSlot& slot,
                                                      const juce::String& provenanceText,
                                                      std::shared_ptr<const juce::MemoryBlock> checkedTexture)
{
    // Everything is gathered in a local slot and handed over only on success, so the caller's slot
    // is unchanged after a failure.
    zunor::SourceSlot loaded;

    // The extension alone decides the path, ignoring case. Textures return from this branch
    // without the duplicate search below, and only this branch uses checkedTexture.
    if (file.getFileExtension().equalsIgnoreCase (".vqtx"))
    {
        // A designed texture keeps its sealed bytes for embedding; its
        // display name comes from the provenance, else the texture index.
        zunor::SourceAudio texture;
        std::shared_ptr<const juce::MemoryBlock> bytes;
        const auto name = zunor::parseProvenance (provenanceText).getProperty ("name", {}).toString();

        if (auto result = zunor::loadProtectedTexture (file, std::move (checkedTexture), name, texture, bytes);
            result.failed())
            return result;

        loaded.audio = zunor::makeSharedSourceAudio (std::move (texture));
        loaded.fileBytes = std::move (bytes);
        // Marks the slot as a designed texture through its palette number, as there is no
        // generator palette behind it.
        loaded.palette = zunor::designedTexturePalette;
        slot = std::move (loaded);
        return juce::Result::ok();
    }

    if (auto result = zunor::importSourceAudioFile (file, authoredSound.formatManager, provenanceText, loaded); result.failed())
        return result;

    // Sources are never changed once shared, so the slots taken under the
    // lock compare the same after it, without holding it over a byte-wise
    // comparison of up to 46 MB per slot.
    std::vector<zunor::SourceSlot> candidates;

    {
        const std::lock_guard lock (stateMutex);
        // Room for the main source and every layer is reserved at once, so filling the list never
        // reallocates. Copying a slot shares its audio and bytes and doesn't duplicate them.
        candidates.reserve (1 + authoredSound.layerSources.size());
        candidates.push_back (authoredSound.mainSource);

        for (const auto& own : authoredSound.layerSources)
            if (own.has_value())
                candidates.push_back (*own);
    }

    // The first match, the main slot before the layers, keeps one copy of a
    // file imported twice in memory and in saved sounds.
    const auto match = std::find_if (candidates.begin(), candidates.end(),
                                     [&loaded] (const zunor::SourceSlot& existing) { return holdsSameImport (existing, loaded); });

    // Moving out of the match is fine because candidates holds copies; the authored slots keep
    // their own pointers. After a match the caller gets the existing audio with its existing id,
    // and the freshly loaded copy is dropped.
    slot = match != candidates.end() ? std::move (*match) : std::move (loaded);
    return juce::Result::ok();
}

// Tells whether the sound would stay within the limits with this slot in place. A negative layer
// means the main source. Callers hold stateMutex, since the live recipe is captured here.
bool ZunorAudioProcessor::measureMediaWithSource (const zunor::SourceSlot& slot, int layer) const
{
    if (layer >= zunor::layerSlotCount)
        return false;

    zunor::SceneAnchor sound;
    // The new slot is tried out on a captured copy, so measuring never alters the authored sound.
    sound.recipe = captureRecipe();

    if (layer < 0)
        sound.recipe.mainSource = slot;
    else
        sound.recipe.layerSources[static_cast<std::size_t> (layer)] = slot;

    // Exactly reaching the limit is still allowed. Passing here is not enough: the recipe must
    // also pass measureShepardMedia below.
    if (measureSceneMedia (&sound, nullptr, nullptr) > zunor::shepardPortableMediaLimit)
        return false;

    return measureShepardMedia (nullptr, nullptr, nullptr, nullptr, &sound.recipe);
}
