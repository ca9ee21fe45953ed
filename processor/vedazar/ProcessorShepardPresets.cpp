/*
 * Saves the Vedazar scene as a binary value tree file and opens such files again. Saving builds
 * the tree under one hold of the state mutex, writes it through a temporary file without the lock,
 * then locks again to give the scene its new name and key. Opening checks size, stream structure,
 * type and schema, and reads the contents into locals. Only then does it take the lock, measure
 * the media budgets and install the scene, so a preset that fails a check never replaces the
 * current one.
 */
#include "processor/ZunorAudioProcessor.h"

#include "platform/ProcessTemporaryFiles.h"
#include "records/ShepardMediaTally.h"
#include "settings/TreeNumbers.h"
#include "standalone/ValueTreeStreamCheck.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
const juce::Identifier presetType ("ZUNORIUM_PRESET");
const juce::Identifier sceneType ("SHEPARD_SCENE");
const juce::Identifier midiMapType ("MIDI_MAP");
const juce::Identifier performanceType ("PERFORMANCE");
const juce::Identifier schemaKey ("schema");
const juce::Identifier workspaceKey ("workspace");
const juce::Identifier triggerModeKey ("triggerMode");
const juce::Identifier cloudFormatKey ("cloudFormat");
const juce::Identifier loudnessMatchKey ("shepardLoudnessMatch");

constexpr int writtenSchema = 31;
// Inclusive and ahead of the schema written here: a file marked 33 opens, one marked 34 is
// refused.
constexpr int newestReadableSchema = 33;
constexpr std::int64_t presetByteLimit = 0xA000000; // 160 MiB
constexpr int presetNameLength = 128;

constexpr const char* tooLargeToSave = "This Vedazar preset exceeds the portable limit.";
constexpr const char* notSaved = "Could not save the Vedazar preset.";
constexpr const char* emptyOrTooLarge = "This preset is empty or too large.";
constexpr const char* notRead = "Could not read this Vedazar preset.";
constexpr const char* noScene = "This file has no supported Vedazar scene.";
constexpr const char* invalidMidiMap = "Invalid MIDI controller mapping.";
constexpr const char* portableLimitReached = "The combined source storage limit was reached. Previous sound kept.";
constexpr const char* nativeBudgetExceeded = "The recalled Vedazar context exceeds its native memory/media budget.";

// The Vedazar workspace plays under modes 2 and 3; the source (MIDI or host
// transport) carries over.
std::int32_t shepardTriggerMode (std::int32_t mode) noexcept
{
    // Keeps the parity and moves it up: 0 and 2 give 2, 1 and 3 give 3. The mode must not be
    // negative, as the remainder would then fall below the range.
    return mode % 2 + 2;
}

std::int32_t storedTriggerMode (const juce::ValueTree& root, std::int32_t current)
{
    const auto performance = root.getChildWithName (performanceType);

    // A preset without this node keeps the current source. A node whose value cannot be read falls
    // back to 2 instead.
    if (! performance.isValid())
        return shepardTriggerMode (current);

    double stored = 2.0;

    // Non-finite values have to go before the clamp, which would let a NaN through to the integer
    // cast. After it a stored 7.9 becomes 3, and 1.6 is cut to 1 and plays as mode 3.
    if (! zunor::readTreeNumber (performance, triggerModeKey, stored) || ! std::isfinite (stored))
        stored = 2.0;

    return shepardTriggerMode (static_cast<std::int32_t> (std::clamp (stored, 0.0, 3.0)));
}

// The whole file, and never more than the size that was checked: a file that
// grows meanwhile is not read on into memory.
bool readWhole (const juce::File& file, std::int64_t expectedSize, juce::MemoryBlock& bytes)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() != expectedSize)
        return false;

    juce::MemoryBlock read;
    const auto count = in.readIntoMemoryBlock (read, static_cast<ssize_t> (expectedSize));

    if (static_cast<std::int64_t> (count) != expectedSize || ! in.isExhausted())
        return false;

    bytes = std::move (read);
    return true;
}

// The bytes reach the framework's tree reader only when the bounded check
// walked all of them; anything else is no tree.
juce::ValueTree readCheckedTree (const juce::MemoryBlock& bytes)
{
    zunor::ValueTreeStreamCheck check;
    check.data = static_cast<const std::uint8_t*> (bytes.getData());
    check.size = bytes.getSize();

    // The walk must also end exactly at the last byte: a tree that ends at byte 990 of a 1000-byte
    // file is refused.
    if (! check.checkNode (0) || check.position != check.size)
        return {};

    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

bool isSupportedPreset (const juce::ValueTree& root)
{
    double schema = 0.0;

    return root.hasType (presetType) && zunor::readTreeNumber (root, schemaKey, schema, false)
        && schema <= newestReadableSchema && root.getChildWithName (sceneType).isValid();
}

// A table whose Vedazar row holds only null entries counts as bringing no scenes, so opening such
// a preset leaves the stored ones alone.
bool anyShepardScene (const zunor::SceneTable& table)
{
    return std::any_of (table[1].begin(), table[1].end(), [] (const auto& anchor) { return anchor != nullptr; });
}
} // namespace

//==============================================================================
juce::Result ZunorAudioProcessor::saveShepardPresetFile (const juce::File& file, const juce::var& metadata)
{
    juce::ValueTree root (presetType);
    root.setProperty (schemaKey, writtenSchema, nullptr);
    root.setProperty (workspaceKey, "shepard", nullptr);

    PooledMediaTable media;
    const auto name = file.getFileNameWithoutExtension().substring (0, presetNameLength);
    // The key uses the full file name with its extension, the display name does not. Opening the
    // file builds the same key again.
    const auto key = "user:" + file.getFileName();
    juce::ValueTree sceneTree;

    {
        // One hold for the whole tree, so that the comparison context is
        // written against the very scene it must match when read back.
        const std::lock_guard lock (stateMutex);

        sceneTree = writeShepardScene (nullptr, &media);

        // Without an object the tree keeps what writeShepardScene put there. An object that lacks
        // one of the two entries writes an empty string for it.
        if (metadata.isObject())
        {
            sceneTree.setProperty ("libraryCategory", metadata.getProperty ("category", {}).toString(), nullptr);
            sceneTree.setProperty ("libraryTags", metadata.getProperty ("tags", {}).toString(), nullptr);
        }

        root.appendChild (hostState.automationBridge->writeMidiMap(), nullptr);

        juce::ValueTree performance (performanceType);
        performance.setProperty (triggerModeKey, shepardTriggerMode (hostState.triggerMode.load()), nullptr);
        root.appendChild (performance, nullptr);

        sceneTree.setProperty ("presetName", name, nullptr);
        sceneTree.setProperty ("presetKey", key, nullptr);
        root.appendChild (sceneTree, nullptr);

        if (auto result = writeShepardComparisons (root, &media); result.failed())
            return result;

        if (auto result = writeSceneAnchors (root, true, media); result.failed())
            return result;
    }

    juce::MemoryOutputStream bytes;
    root.writeToStream (bytes);

    // The same limit applies on opening, so a preset too large to be read back is refused before
    // the disk is touched.
    if (static_cast<std::int64_t> (bytes.getDataSize()) > presetByteLimit)
        return juce::Result::fail (tooLargeToSave);

    if (file == juce::File())
        return juce::Result::fail (notSaved);

    {
        juce::TemporaryFile temporary (file, zunor::platform::startPresetSave (file));

        {
            // The inner scope closes the stream before the rename. The explicit flush brings out a
            // failed last write while the old preset is still in place.
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getDataSize()))
                return juce::Result::fail (notSaved);

            out.flush();

            if (out.getStatus().failed())
                return juce::Result::fail (notSaved);
        }

        if (! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail (notSaved);
    }

    const std::lock_guard lock (stateMutex);

    // The lock was free during the write, so the scene may have been edited since. Only the naming
    // fields are put on the scene as it is now, and those edits stay.
    auto named = vedazarState.shepardScene != nullptr ? *vedazarState.shepardScene : zunor::ShepardScene {};
    named.presetName = name;
    named.presetKey = key;
    // A value tree handle shares its data, so this reads back what went into the file, whether it
    // came from the metadata or from the scene.
    named.libraryCategory = sceneTree.getProperty ("libraryCategory").toString();
    named.libraryTags = sceneTree.getProperty ("libraryTags").toString();
    installShepardScene (std::move (named), false, nullptr, true, nullptr);
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::openShepardPresetFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail (notRead);

    // Refused by its size before a byte is read.
    const auto size = file.getSize();

    if (size <= 0 || size > presetByteLimit)
        return juce::Result::fail (emptyOrTooLarge);

    juce::MemoryBlock bytes;

    if (! readWhole (file, size, bytes))
        return juce::Result::fail (notRead);

    const auto root = readCheckedTree (bytes);

    if (! isSupportedPreset (root))
        return juce::Result::fail (noScene);

    const auto midiMap = root.getChildWithName (midiMapType);

    // Asked with false here and with true after the scene is installed, so that a bad map refuses
    // the preset before the sound changes.
    if (midiMap.isValid() && ! hostState.automationBridge->readMidiMap (midiMap, false))
        return juce::Result::fail (invalidMidiMap);

    // Read in full, without the state mutex, before anything is installed.
    zunor::SceneTable stored {};
    bool anchorsPresent = false;
    zunor::ShepardScene scene;

    if (auto result = readSceneAnchors (root, stored, anchorsPresent, nullptr, &scene, nullptr); result.failed())
        return result;

    std::shared_ptr<SceneRuntime> contextRuntime;

    // Needs the scene and the stored table filled by the call above, so the two reads cannot
    // change places.
    if (auto result = readShepardComparisons (root, scene, &stored, contextRuntime); result.failed())
        return result;

    double cloudFormat = 0.0;
    const auto fromCloud = zunor::readTreeNumber (root, cloudFormatKey, cloudFormat) && cloudFormat == 1.0;

    // Only a cloud preset with a name of its own keeps it. Any other file is named after itself,
    // so renaming the file renames the preset.
    if (! (fromCloud && scene.presetName.isNotEmpty()))
        scene.presetName = file.getFileNameWithoutExtension().substring (0, presetNameLength);

    scene.presetKey = "user:" + file.getFileName();

    // A Vedazar preset brings Vedazar scenes only: the zunor workspace's
    // stored scenes stay where they are.
    const auto bringsScenes = anchorsPresent && anyShepardScene (stored);
    std::int32_t mode = 0;

    {
        const std::lock_guard lock (stateMutex);

        // A copy, so both budgets are measured against the table as it would be after opening, and
        // a refusal simply drops it.
        auto table = sceneStore.sceneTable;

        if (bringsScenes)
            table[1] = stored[1];

        if (measureSceneMedia (nullptr, &scene, &table) > zunor::shepardPortableMediaLimit)
            return juce::Result::fail (portableLimitReached);

        if (! measureShepardMedia (&scene, &table, contextRuntime.get(), nullptr, nullptr))
            return juce::Result::fail (nativeBudgetExceeded);

        if (bringsScenes)
        {
            // Built before the table is moved into the store, since the move leaves the local one
            // without its contents.
            auto runtime = buildSceneRuntime (table);
            sceneStore.sceneTable = std::move (table);
            publishSceneRuntime (std::move (runtime));

            // Scene steps back into the previous preset's stored scenes
            // would bring back media the new sound no longer accounts for.
            sceneStore.sceneUndoStack.clear();
            sceneStore.sceneRedoStack.clear();
        }

        installShepardScene (std::move (scene), true, std::move (contextRuntime), false, nullptr);
        // A preset without this property switches loudness matching off instead of keeping the
        // previous setting.
        vedazarState.shepardLoudnessMatch.store (static_cast<bool> (root.getProperty (loudnessMatchKey, false)));
        updateComparisonGain();

        if (midiMap.isValid())
            hostState.automationBridge->readMidiMap (midiMap, true);

        mode = storedTriggerMode (root, hostState.triggerMode.load());
    }

    // Outside the lock: a host may ask for the state from inside this call.
    setTriggerMode (mode);
    return juce::Result::ok();
}
