/*
 * Gives Vedazar layers their audio sources and copies a captured layer into a free Zunor slot. An
 * import has two halves: the first gathers audio, media bytes and a texture from a snapshot of the
 * scene, and the second takes the state mutex, checks that the layer is still the same one and
 * installs the result. A capture follows the same pattern, encoding and hashing first and then
 * checking and editing under the lock. The remaining methods name layers for display and read or
 * write the first tone slot.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/CancelFlag.h"
#include "engine/generators/DesignedSources.h"
#include "engine/vedazar/SceneCapture.h"
#include "engine/vedazar/ShepardTexture.h"
#include "records/MediaDigests.h"
#include "settings/JsonWriter.h"
#include "state/SourceImport.h"
#include "state/SourceProvenance.h"
#include "storage/DesignedTextures.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Inclusive: kinds 0 to 11 are generated, and a kind outside that range means the source comes
// from a file or from the layer itself.
constexpr int highestPalette = 11;
constexpr double designedRate = 48000.0;
constexpr int designedGeneration = 3;
constexpr std::uint32_t importSeed = 7419u;
constexpr int provenanceByteLimit = 0x20000; // 128 KiB
constexpr int sourceNameLength = 128;
constexpr double captureLengthTolerance = 0.001;

constexpr const char* chooseLayer = "Choose a Vedazar layer.";
constexpr const char* chooseAudio = "Choose WAV, AIFF or FLAC audio.";
constexpr const char* provenanceTooLarge = "Source provenance is too large.";
constexpr const char* provenanceNotAnObject = "Source provenance must be a JSON object.";
constexpr const char* sampleUnavailable = "The selected sample is unavailable. Previous audio kept.";
constexpr const char* noSourceToReuse = "Choose a source before selecting sustain.";
constexpr const char* preparationCancelled = "Source preparation cancelled.";
constexpr const char* notSustained = "Could not sustain this source. Previous audio kept.";
constexpr const char* layerChanged = "The destination layer changed during preparation.";
constexpr const char* overPortableLimit
    = "The combined Zunor and Vedazar sources exceed the portable preset limit. Use a shorter recording.";

constexpr const char* noCapture = "No captured layer is ready.";
constexpr const char* lengthChanged = "The Zunor length changed. Capture again.";
constexpr const char* rackFull = "The Zunor rack is full. Export this mix or free a Zunor slot.";
constexpr const char* presetLimitReached = "The preset source limit was reached.";

bool isLayerIndex (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

// What an imported file's provenance becomes: the caller's object (or a
// plain record of the import), stamped with the file and its rate. A usable
// "name" in it names the source.
juce::Result stampProvenance (const juce::File& file, const juce::String& text, zunor::SourceAudio& source)
{
    // Tested here so that oversized text is never parsed, and again after stamping, because the
    // added fields can push a record that just fitted over the limit.
    if (text.getNumBytesAsUTF8() > static_cast<size_t> (provenanceByteLimit))
        return juce::Result::fail (provenanceTooLarge);

    juce::var provenance;

    if (text.isNotEmpty())
    {
        provenance = zunor::parseProvenance (text);

        // Valid JSON is not enough: an array or a number has no dynamic object and could not take
        // the properties set below.
        if (provenance.getDynamicObject() == nullptr)
            return juce::Result::fail (provenanceNotAnObject);

        // Line breaks and tabs become spaces, so "Bell\nlow" names the source "Bell low". A name
        // that is blank after trimming is ignored, and the file name set by decodeAudioFile stays.
        if (const auto name = provenance.getProperty ("name", {}); name.isString())
            if (const auto cleaned = name.toString().replaceCharacters ("\r\n\t", "   ").trim().substring (0, sourceNameLength);
                cleaned.isNotEmpty())
                source.sourceName = cleaned;
    }
    else
    {
        // The object is reference counted, and the var made from it below takes ownership.
        auto* record = new juce::DynamicObject();
        record->setProperty ("type", "user-imported-audio");
        record->setProperty ("name", source.sourceName);
        provenance = juce::var (record);
    }

    auto* object = provenance.getDynamicObject();
    // Overwrites whatever the caller had under these two keys, so the record states the file and
    // rate that were really decoded.
    object->setProperty ("import_file_name", file.getFileName());
    object->setProperty ("sampleRate", source.sampleRate);

    auto line = zunor::writeJsonLine (provenance);

    if (line.getNumBytesAsUTF8() > static_cast<size_t> (provenanceByteLimit))
        return juce::Result::fail (provenanceTooLarge);

    source.provenanceJson = std::move (line);
    return juce::Result::ok();
}

// The bytes handed back are a fresh WAV encoding of the decoded audio, not a copy of the file.
// Both outputs are assigned after the last step that can fail, so a refused file leaves them as
// they were.
juce::Result decodeAudioFile (const juce::File& file, const juce::String& provenance,
                              std::shared_ptr<zunor::SourceAudio>& audio, std::shared_ptr<const juce::MemoryBlock>& data)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto source = std::make_shared<zunor::SourceAudio>();

    if (auto result = zunor::decodeSourceAudioFile (file, formats, chooseAudio, *source); result.failed())
        return result;

    // Must come before stampProvenance, which uses this name for its plain record and as the
    // fallback when the caller gives none.
    source->sourceName = file.getFileName();

    if (auto result = stampProvenance (file, provenance, *source); result.failed())
        return result;

    juce::MemoryBlock wav;

    if (auto result = zunor::encodeSourceWav (*source, wav); result.failed())
        return result;

    audio = std::move (source);
    data = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    zunor::mediaDigest (data); // hashed here, outside the state lock
    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::String ZunorAudioProcessor::shepardLayerTitle (int layer) const
{
    if (! isLayerIndex (layer))
        return {};

    const auto scene = getShepardScene();
    // Without a scene the title falls back to Tone. Layers are shown counting from one with two
    // digits, so layer 0 in mode 1 reads "01 / Granular".
    const auto mode = scene != nullptr ? static_cast<int> (scene->modes[static_cast<std::size_t> (layer)]) : 0;
    const auto* name = mode == 0 ? "Tone" : (mode == 1 ? "Granular" : "Spectral");

    return juce::String (layer + 1).paddedLeft ('0', 2) + " / " + name;
}

juce::String ZunorAudioProcessor::shepardLayerSourceName (int layer) const
{
    const std::lock_guard lock (stateMutex);
    return describeShepardLayerSource (layer);
}

// Reads the shared scene without locking, so the caller must hold stateMutex, as
// shepardLayerSourceName does.
juce::String ZunorAudioProcessor::describeShepardLayerSource (int layer) const
{
    if (! isLayerIndex (layer) || vedazarState.shepardScene == nullptr)
        return {};

    const auto& scene = *vedazarState.shepardScene;
    const auto index = static_cast<std::size_t> (layer);

    if (scene.modes[index] == zunor::ShepardSourceMode::Tone)
    {
        // A stored timbre outside the table shows the name of the nearest valid one instead of
        // reading past the end.
        const auto timbre = std::clamp (scene.tones[index].timbre, 0, zunor::shepardTimbreCount - 1);
        return zunor::shepardTimbreNames[static_cast<std::size_t> (timbre)];
    }

    if (const auto& source = scene.sources[index])
        return source->sourceName;

    return "Choose a source";
}

zunor::ShepardSettings ZunorAudioProcessor::firstToneSlot() const
{
    const auto scene = snapshotShepardScene();
    auto tone = scene.tones[0];
    const auto& layer = scene.layers[0];

    // What the first layer plays of the slot, where applyToneLayer put it.
    tone.pulse = layer.pulse.amount;
    tone.pulseRate = layer.pulseStartHz;
    tone.ember = layer.ember.amount;
    tone.space = layer.space.amount;
    tone.decay = layer.reverbDecay;
    tone.level = layer.gain;
    return tone;
}

// Writes the cleaned values to both the tone slot and the first layer. The two must change
// together, because firstToneSlot takes pulse, ember, space, decay and level from the layer and
// the rest from the slot.
void ZunorAudioProcessor::setFirstToneSlot (zunor::ShepardSettings tone)
{
    auto scene = snapshotShepardScene();
    const auto cleaned = zunor::sanitiseToneLayers (tone);
    scene.tones[0] = cleaned;
    zunor::applyToneLayer (scene.layers[0], cleaned);
    commitShepardScene (std::move (scene));
}

//==============================================================================
juce::Result ZunorAudioProcessor::importShepardLayerSource (int layer, int kind, const juce::File& file,
                                                            const juce::String& provenance, zunor::ShepardSourceMode mode,
                                                            const std::atomic<bool>* cancel, std::atomic<float>* progress)
{
    // The live scene stays unchanged until the commit, so a failed or cancelled preparation only
    // drops this local.
    PreparedShepardLayerSource prepared;

    if (auto result = prepareShepardLayerSource (layer, kind, file, provenance, mode, cancel, progress, prepared);
        result.failed())
        return result;

    return commitShepardLayerSource (prepared, cancel);
}

// The first matching case picks the source: a palette kind, a .vqtx texture, an existing file, and
// with no file at all the layer's present source. A valid kind wins over a file, so kind 3 with a
// path generates palette 3 and ignores the path; a caller importing a file must pass a kind
// outside 0 to 11, such as -1.
juce::Result ZunorAudioProcessor::prepareShepardLayerSource (int layer, int kind, const juce::File& file,
                                                             const juce::String& provenance,
                                                             zunor::ShepardSourceMode mode,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress,
                                                             PreparedShepardLayerSource& prepared) const
{
    if (! isLayerIndex (layer))
        return juce::Result::fail (chooseLayer);

    const auto index = static_cast<std::size_t> (layer);
    const auto scene = snapshotShepardScene();

    PreparedShepardLayerSource made;
    made.layer = layer;
    // Remembered so that the commit can tell whether the layer at this index was replaced in the
    // meantime.
    made.slotId = scene.slotIds[index];
    made.mode = mode;

    if (kind >= 0 && kind <= highestPalette)
    {
        // The same seed goes to the generator and into the record. No media bytes are made for a
        // generated source, so the data pointer stays null.
        const auto seed = scene.layers[index].variationSeed;
        made.audio = std::make_shared<zunor::SourceAudio> (zunor::generateDesignedSource (kind, designedRate, seed,
                                                                                          designedGeneration));
        made.factory = kind;
        made.seed = seed;
        made.revision = designedGeneration;
    }
    else if (file != juce::File() && file.hasFileExtension (".vqtx"))
    {
        zunor::SourceAudio texture;
        std::shared_ptr<const juce::MemoryBlock> bytes;

        if (auto result = zunor::loadProtectedTexture (file, {}, texture, bytes); result.failed())
            return result;

        made.audio = std::make_shared<zunor::SourceAudio> (std::move (texture));
        made.data = std::move (bytes);
        made.factory = zunor::designedTexturePalette;
    }
    else if (file.exists()) // a folder or device too: the decoder refuses it
    {
        if (auto result = decodeAudioFile (file, provenance, made.audio, made.data); result.failed())
            return result;

        made.factory = zunor::importedAudioPalette;
    }
    else if (file != juce::File())
    {
        return juce::Result::fail (sampleUnavailable);
    }
    else
    {
        // Here the caller wants a new mode for the sound already in place. Audio, bytes, seed and
        // revision are carried over, and only the texture is prepared anew.
        if (scene.sources[index] == nullptr)
            return juce::Result::fail (noSourceToReuse);

        made.audio = scene.sources[index];
        made.data = scene.sourceMedia[index];
        made.factory = scene.factories[index];
        made.seed = scene.sourceSeeds[index];
        made.revision = scene.sourceRevisions[index];
    }

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (preparationCancelled);

    // The source itself counts for the first twentieth; the same pointer then goes to the texture
    // step.
    if (progress != nullptr)
        progress->store (0.05f);

    made.texture = zunor::prepareShepardTexture (*made.audio, cancel, progress, true, false, false);

    // A null texture can mean a cancel or a failure, and only the flag tells which message fits.
    if (made.texture == nullptr)
        return juce::Result::fail (zunor::isFlagSet (cancel) ? preparationCancelled : notSustained);

    prepared = std::move (made);
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::commitShepardLayerSource (const PreparedShepardLayerSource& prepared,
                                                            const std::atomic<bool>* cancel)
{
    if (! isLayerIndex (prepared.layer) || prepared.audio == nullptr || prepared.texture == nullptr)
        return juce::Result::fail (chooseLayer);

    const auto index = static_cast<std::size_t> (prepared.layer);
    const std::lock_guard lock (stateMutex);

    // A fresh copy taken under the lock, not the snapshot used during preparation, so edits made
    // to other layers meanwhile survive.
    auto scene = currentShepardDesign();

    // A different slot id means that another layer now sits at this index, and the prepared audio
    // must not land on it. A layer disabled meanwhile is refused as well.
    if (scene.slotIds[index] != prepared.slotId || ! scene.layers[index].enabled)
        return juce::Result::fail (layerChanged);

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (preparationCancelled);

    // These arrays run in parallel by layer index. Changing one without the others would pair the
    // audio with another source's bytes, seed or texture.
    scene.sources[index] = prepared.audio;
    scene.sourceMedia[index] = prepared.data;
    scene.factories[index] = prepared.factory;
    scene.sourceSeeds[index] = prepared.seed;
    scene.sourceRevisions[index] = prepared.revision;
    scene.textures[index] = prepared.texture;
    scene.modes[index] = prepared.mode;
    scene.layers[index].sustainEnabled = false;
    scene.edited = true;

    // Measured on the edited copy, with the new media already in it. A refusal drops the copy and
    // the playing scene stays.
    if (! sceneMediaWithinBudget (scene))
        return juce::Result::fail (overPortableLimit);

    installShepardScene (std::move (scene), true, nullptr, true, nullptr);
    return juce::Result::ok();
}

//==============================================================================
juce::Result ZunorAudioProcessor::captureShepardLayerToZunor (std::shared_ptr<const zunor::SourceAudio> captured,
                                                              const zunor::ShepardScene& scene, int layer, int& slot)
{
    // Set first, so that each refusal below leaves the caller with no slot; the real index is
    // stored only after the edit.
    slot = -1;

    if (captured == nullptr || ! isLayerIndex (layer))
        return juce::Result::fail (noCapture);

    juce::MemoryBlock wav;

    // Encoding and hashing can take long for a large capture, so both are done before the lock is
    // taken.
    if (auto result = zunor::encodeSourceWav (*captured, wav); result.failed())
        return result;

    zunor::SourceSlot source;
    source.audio = captured;
    source.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    zunor::mediaDigest (source.fileBytes); // hashed here, outside the state lock
    source.palette = zunor::importedAudioPalette;
    source.seed = importSeed;
    source.generation = 1;

    // The capture must fill the time from the layer's start to the end of the sound. With a
    // duration of 30 s and a start at 4 s it must last 26 s, give or take a millisecond.
    const auto capturedSeconds = captured->buffer.getNumSamples() / captured->sampleRate;
    const auto start = static_cast<double> (scene.layers[static_cast<std::size_t> (layer)].startSeconds);

    {
        const std::lock_guard lock (stateMutex);

        zunor::RenderSettings current;
        buildCurrentSettings (current, nullptr);

        // Written so that a length that is not a number is refused too.
        if (! (std::abs (capturedSeconds - (current.duration - start)) <= captureLengthTolerance))
            return juce::Result::fail (lengthChanged);

        int target = -1;

        // Searches downwards, so the highest free slot is taken: with slots 1 and 3 free, the
        // capture goes to 3.
        for (int i = zunor::layerSlotCount - 1; i >= 0 && target < 0; --i)
            if (! current.layers[static_cast<std::size_t> (i)].enabled)
                target = i;

        if (target < 0)
            return juce::Result::fail (rackFull);

        // Counts the new source as if it already sat in the target slot, before anything is stored
        // there.
        if (! measureMediaWithSource (source, target))
            return juce::Result::fail (presetLimitReached);

        zunor::LayerSettings made;

        // The last step that can refuse. After it the settings and the source are stored together,
        // so no slot is left with one and not the other.
        if (auto result = zunor::validateSceneCapture (scene, layer, current.duration, made, true); result.failed())
            return result;

        // The slot starts audible on its own terms, whatever these switches held after the
        // conversion.
        made.enabled = true;
        made.mute = false;
        made.solo = false;

        // Host automation becomes authored with the edit, so that nothing
        // the host moved snaps back.
        current.layers[static_cast<std::size_t> (target)] = std::move (made);
        authoredSound.zunorSettings = std::move (current);
        authoredSound.layerSources[static_cast<std::size_t> (target)] = std::move (source);

        // Reads the stored settings because `current` has been moved from. The undo step follows
        // once both settings and source are in, so it covers the whole edit.
        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Capture Vedazar layer", false);
        slot = target;
    }

    // Reached only after the edit is complete and the lock released, so the render starts from the
    // new slot.
    requestRender (true);
    return juce::Result::ok();
}
