#include "processor/ZunorAudioProcessor.h"

#include "platform/ProcessTemporaryFiles.h"
#include "settings/TreeNumbers.h"
#include "standalone/ValueTreeStreamCheck.h"

#include <utility>

namespace
{
constexpr juce::int64 largestPresetBytes = 167772160; // 160 MiB
constexpr int presetNameLength = 128;

constexpr const char* tooLargeText = "The preset exceeds the 160 MB size limit. Use shorter source recordings.";
constexpr const char* notSavedText = "The preset could not be saved to this location.";
constexpr const char* notCapturedText =
    "The preset could not be saved because the stored scenes or Vedazar comparisons could not be written. "
    "Existing files are kept.";
constexpr const char* emptyOrTooLargeText = "This preset is empty or exceeds the 160 MB size limit.";
constexpr const char* notOpenedText = "The preset could not be opened.";
constexpr const char* restoredLabel = "Restored project";

juce::String presetNameOf (const juce::File& file)
{
    return file.getFileNameWithoutExtension().substring (0, presetNameLength);
}

juce::String presetKeyOf (const juce::File& file)
{
    return "user:" + file.getFileName();
}

juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;

    {
        juce::MemoryOutputStream out (bytes, false);
        tree.writeToStream (out);
    }

    return bytes;
}

// Written in full and flushed to disk before it replaces the target, so the
// target is either the old file or the new one, never a part of either.
bool writeReplacing (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // Hidden, so that a half-written file never shows up as a preset.
    juce::TemporaryFile temporary (target, zunor::platform::startPresetSave (target));

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

// The whole file, and never more than the size that was checked: a file that
// grows meanwhile is not read on into memory.
bool readWhole (const juce::File& file, juce::int64 expectedSize, juce::MemoryBlock& bytes)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() != expectedSize)
        return false;

    juce::MemoryBlock read;
    const auto count = in.readIntoMemoryBlock (read, static_cast<ssize_t> (expectedSize));

    if (static_cast<juce::int64> (count) != expectedSize || ! in.isExhausted())
        return false;

    bytes = std::move (read);
    return true;
}

// Only bytes the bounded check walked completely reach the framework's reader;
// anything else counts as not from the cloud (the loader reports it).
bool isCloudFormat (const juce::MemoryBlock& bytes)
{
    zunor::ValueTreeStreamCheck check;
    check.data = static_cast<const std::uint8_t*> (bytes.getData());
    check.size = bytes.getSize();

    if (! check.checkNode (0) || check.position != check.size)
        return false;

    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    double cloudFormat = 0.0;
    return zunor::readTreeNumber (tree, "cloudFormat", cloudFormat) && cloudFormat == 1.0;
}
} // namespace

//==============================================================================
juce::Result ZunorAudioProcessor::savePresetFile (const juce::File& target, const juce::var& metadata)
{
    juce::ValueTree tree;

    {
        const std::lock_guard lock (stateMutex);
        tree = buildStateTree();
    }

    // A tree without its scenes or comparisons would save a file that loads
    // as something else, or not at all.
    if (! tree.isValid())
        return juce::Result::fail (notCapturedText);

    if (metadata.isObject())
    {
        tree.setProperty ("libraryCategory", metadata.getProperty ("category", {}).toString(), nullptr);
        tree.setProperty ("libraryTags", metadata.getProperty ("tags", {}).toString(), nullptr);
    }

    const auto name = presetNameOf (target);
    const auto key = presetKeyOf (target);
    tree.setProperty ("presetName", name, nullptr);
    tree.setProperty ("presetKey", key, nullptr);

    const auto bytes = serialise (tree);

    if (static_cast<juce::int64> (bytes.getSize()) > largestPresetBytes)
        return juce::Result::fail (tooLargeText);

    if (target == juce::File() || ! writeReplacing (target, bytes))
        return juce::Result::fail (notSavedText);

    const std::lock_guard lock (stateMutex);
    setPresetInfo (name, key, tree.getProperty ("libraryCategory").toString(), tree.getProperty ("libraryTags").toString());
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::openPresetFile (const juce::File& file, bool restoreMode, int loaderOption)
{
    const auto size = file.getSize();

    if (size < 1 || size > largestPresetBytes)
        return juce::Result::fail (emptyOrTooLargeText);

    juce::MemoryBlock bytes;

    if (! readWhole (file, size, bytes))
        return juce::Result::fail (notOpenedText);

    if (restoreMode)
        return restoreProjectState (bytes, loaderOption);

    const auto cloudFormat = isCloudFormat (bytes);
    auto result = loadProjectState (bytes.getData(), bytes.getSize(), false, 0);

    if (result.failed())
        return result;

    const std::lock_guard lock (stateMutex);
    auto name = cloudFormat && authoredSound.presetName.isNotEmpty() ? authoredSound.presetName : presetNameOf (file);
    setPresetInfo (std::move (name), presetKeyOf (file), authoredSound.libraryCategory, authoredSound.libraryTags);
    return result;
}

juce::MemoryBlock ZunorAudioProcessor::saveProjectStateToMemory() const
{
    juce::ValueTree tree;

    {
        const std::lock_guard lock (stateMutex);
        tree = buildStateTree();
    }

    // Empty rather than the bytes of no tree, which no reader would take.
    if (! tree.isValid())
        return {};

    return serialise (tree);
}

juce::Result ZunorAudioProcessor::restoreProjectState (const juce::MemoryBlock& bytes, int loaderOption)
{
    auto result = loadProjectState (bytes.getData(), bytes.getSize(), true, loaderOption);

    if (result.wasOk())
        recordRestoredProjectTake();

    return result;
}

void ZunorAudioProcessor::recordRestoredProjectTake()
{
    const std::lock_guard lock (stateMutex);

    auto recipe = captureRecipe();
    std::shared_ptr<const zunor::RenderResult> render;

    if (renderWorker.currentRecipe.has_value() && zunor::recipesMatch (*renderWorker.currentRecipe, recipe))
        render = renderWorker.currentRender;

    authoring.undoList.clear();
    authoring.redoList.clear();
    authoring.undoBaseline = RenderedTake { std::move (recipe), std::move (render), restoredLabel };
}
