/*
 * Writes the finished render to WAV files: a single target, a folder of stems, or a file handed to
 * a drag. An export first takes the current recipe and render as one take under the state lock,
 * refusing if they lag behind the settings, and then does the slow writing with the lock released.
 * Single files and stems all end in writeNativeWav, which checks the request, resamples if needed
 * and replaces the destination through a temporary file. Stems are gathered in a sibling folder
 * and moved into place as one step.
 */
#include "processor/ZunorAudioProcessor.h"

#include "platform/NoReplaceRename.h"
#include "state/OfflineResampler.h"
#include "state/WavFile.h"
#include "storage/ApplicationFolders.h"

#include <array>
#include <cmath>
#include <optional>

namespace
{
// Targets share one integer range: -1 is the mix, 0 to layerSlotCount - 1 are the layers, and the
// next three are the returns. The comparisons below depend on this order; with eight slots the
// returns would be 8, 9 and 10.
constexpr int mixTarget = -1;
constexpr int firstReturnTarget = zunor::layerSlotCount;
constexpr int lastTarget = firstReturnTarget + 2;

// Engines that sound without source audio. ProcessorPreviews.cpp repeats these two values, so a
// renumbering has to reach both places.
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;

constexpr int streamBufferBytes = 32768;

// Indexed by target minus firstReturnTarget, so it needs one entry for each target up to
// lastTarget. The texts end up in file names.
constexpr std::array<const char*, 3> returnNames { "Close room", "Large hall", "Echo" };

bool isExportRate (double rate) noexcept
{
    // Exact comparison works because setExportFormat stores these very literals; a rate that
    // carries rounding error is refused.
    return rate == 44100.0 || rate == 48000.0 || rate == 96000.0;
}

// The reference points into the render, which must outlive it. The target is not range-checked
// here, so callers do that first.
const juce::AudioBuffer<float>& bufferOf (const zunor::RenderResult& render, int target)
{
    if (target == mixTarget)
        return render.mix;

    if (target < firstReturnTarget)
        return render.layers[static_cast<std::size_t> (target)];

    return render.returns[static_cast<std::size_t> (target - firstReturnTarget)];
}

// Names what the file holds for whoever reads it later: every layer that
// sounds in it, with where its audio came from.
juce::String describeLayers (const ZunorAudioProcessor::Recipe& recipe, int target)
{
    juce::String text;

    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        const auto index = static_cast<std::size_t> (i);
        const auto& layer = recipe.settings.layers[index];

        if (! layer.enabled)
            continue;

        // A return's file names the layers that send to it. The negated comparison also counts a
        // NaN amount as sending, since NaN <= 0 is false.
        const auto sounds = target == mixTarget || target == i
                         || (target >= firstReturnTarget
                             && ! (layer.spatialSends[static_cast<std::size_t> (target - firstReturnTarget)].amount <= 0.0f));

        if (! sounds)
            continue;

        if (text.isNotEmpty())
            text << "; ";

        text << "Layer " << (i + 1) << " / " << zunor::engineName (layer.engine) << ": ";

        if (layer.engine == subEngine || layer.engine == synthEngine)
        {
            text << "internal oscillator";
            continue;
        }

        // A layer without a source of its own plays the main source, so that is the one named for
        // it.
        const auto& slot = recipe.layerSources[index].has_value() ? *recipe.layerSources[index] : recipe.mainSource;
        text << (slot.audio != nullptr ? slot.audio->sourceName : juce::String())
             << (slot.palette < 0 ? " (user-imported source)" : " (original procedural source)");
    }

    return text;
}

// The number in front keeps two layers with the same engine from sharing a name: target 0 gives
// "01-" and the engine name, while the first return gives "FX-Close-room.wav".
juce::String stemFileName (int target, const zunor::RenderSettings& settings)
{
    if (target == mixTarget)
        return "Mix.wav";

    if (target < firstReturnTarget)
        return juce::String (target + 1).paddedLeft ('0', 2) + "-"
             + zunor::engineName (settings.layers[static_cast<std::size_t> (target)].engine) + ".wav";

    return "FX-" + juce::String (returnNames[static_cast<std::size_t> (target - firstReturnTarget)]).replaceCharacter (' ', '-')
         + ".wav";
}

// Stops at the first failure and leaves the files already written; writeStemFolder then deletes
// the whole folder.
juce::Result writeStems (const juce::File& folder, const ZunorAudioProcessor::RenderedTake& take,
                         ZunorAudioProcessor::ExportFormat format, bool includeMix)
{
    const auto& settings = take.recipe.settings;

    const auto write = [&] (int target) {
        return ZunorAudioProcessor::writeNativeWav (folder.getChildFile (stemFileName (target, settings)), take, target,
                                                    format);
    };

    if (includeMix)
        if (auto result = write (mixTarget); result.failed())
            return result;

    // Disabled layers, and below them the returns when shared space is off, must be skipped:
    // writeNativeWav refuses them, and one refusal fails the whole set.
    for (int i = 0; i < zunor::layerSlotCount; ++i)
        if (settings.layers[static_cast<std::size_t> (i)].enabled)
            if (auto result = write (i); result.failed())
                return result;

    if (settings.sharedSpaceEnabled)
        for (int target = firstReturnTarget; target <= lastTarget; ++target)
            if (auto result = write (target); result.failed())
                return result;

    return juce::Result::ok();
}
} // namespace

//==============================================================================
ZunorAudioProcessor::ExportFormat ZunorAudioProcessor::getExportFormat() const
{
    // Takes the state lock itself; the exports here call it while they do not hold that lock.
    const std::lock_guard lock (stateMutex);
    return authoredSound.exportFormat;
}

void ZunorAudioProcessor::setExportFormat (ExportFormat format)
{
    // Unsupported values are replaced, not refused: 88200 becomes 48000 and 16 bits become 24. A
    // format stored here therefore passes the checks in writeNativeWav.
    const auto rate = format.sampleRate == 44100.0 || format.sampleRate == 96000.0 ? format.sampleRate : 48000.0;
    const auto bits = format.bitsPerSample == 32 ? 32 : 24;

    const std::lock_guard lock (stateMutex);
    authoredSound.exportFormat = ExportFormat { rate, bits };
}

//==============================================================================
juce::Result ZunorAudioProcessor::prepareExportTake (RenderedTake& take)
{
    // Held through the checks and the copy, so that recipe and render belong together. The take
    // shares ownership of the render, which stays alive during writing even if a newer one is
    // installed.
    const std::lock_guard lock (stateMutex);

    if (renderWorker.currentRender == nullptr || ! renderWorker.currentRecipe.has_value())
        return juce::Result::fail ("Prepare a zunor before exporting.");

    // The flag and generations show that the last request has been rendered. The change count and
    // the recipe comparison also catch edits that have not yet led to a request.
    const auto upToDate = ! renderWorker.rendering.load() && renderWorker.renderedGeneration == renderWorker.requestedGeneration
                       && renderWorker.currentAutomationChangeCount == hostState.automationChangeCount.load()
                       && zunor::recipesMatch (*renderWorker.currentRecipe, captureRecipe());

    if (! upToDate)
        return juce::Result::fail ("Wait for the current settings to finish preparing before exporting.");

    take = RenderedTake { *renderWorker.currentRecipe, renderWorker.currentRender, "Export" };
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::exportWav (const juce::File& file, int target)
{
    return exportWavWithFormat (file, target, getExportFormat());
}

juce::Result ZunorAudioProcessor::exportWavWithFormat (const juce::File& file, int target, ExportFormat format)
{
    RenderedTake take;

    if (auto result = prepareExportTake (take); result.failed())
        return result;

    return writeNativeWav (file, take, target, format);
}

juce::Result ZunorAudioProcessor::exportStems (const juce::File& folder, bool includeMix)
{
    RenderedTake take;

    if (auto result = prepareExportTake (take); result.failed())
        return result;

    return writeStemFolder (folder, take, getExportFormat(), includeMix);
}

//==============================================================================
juce::Result ZunorAudioProcessor::createDragExportFile (juce::File& file, int target)
{
    RenderedTake take;

    if (auto result = prepareExportTake (take); result.failed())
        return result;

    // Read once, so that the lookup, the written file and the remembered entry agree even if the
    // setting changes in between.
    const auto format = getExportFormat();

    {
        // The remembered render is held weakly, so this entry does not keep an old one alive. Once
        // expired it locks to null, which cannot equal the take's render. A file deleted since
        // also misses and is written again.
        const std::lock_guard lock (stateMutex);

        // Dragging the same sound again hands out the file already written.
        if (renderWorker.dragExportRender.lock() == take.render && renderWorker.dragExportTarget == target && renderWorker.dragExportFile.existsAsFile()
            && renderWorker.dragExportFormat.sampleRate == format.sampleRate && renderWorker.dragExportFormat.bitsPerSample == format.bitsPerSample)
        {
            file = renderWorker.dragExportFile;
            return juce::Result::ok();
        }
    }

    const auto folder = zunor::applicationDataFolder().getChildFile ("Drag Exports");

    // Succeeds as well when the folder already exists, which is the usual case after the first
    // drag.
    if (auto result = folder.createDirectory(); result.failed())
        return result;

    // A host may still read a file dropped earlier where it lies, so every
    // drag gets a new name and older files stay.
    const auto written = folder.getChildFile ("Zunor-" + juce::Uuid().toString() + ".wav");

    if (auto result = writeNativeWav (written, take, target, format); result.failed())
        return result;

    {
        // Stored only after a successful write and under one lock, so a failed drag leaves the
        // earlier entry intact and no reader sees a mixture of two.
        const std::lock_guard lock (stateMutex);
        renderWorker.dragExportRender = take.render;
        renderWorker.dragExportTarget = target;
        renderWorker.dragExportFormat = format;
        renderWorker.dragExportFile = written;
    }

    file = written;
    return juce::Result::ok();
}

//==============================================================================
juce::Result ZunorAudioProcessor::writeNativeWav (const juce::File& file, const RenderedTake& take, int target,
                                                  ExportFormat format)
{
    // These checks come before the target is used as an index, here and in bufferOf.
    if (target < mixTarget || target > lastTarget)
        return juce::Result::fail ("Choose the mix, an enabled layer or a shared return.");

    if (! isExportRate (format.sampleRate))
        return juce::Result::fail ("Choose 44.1, 48 or 96 kHz.");

    if (format.bitsPerSample != 24 && format.bitsPerSample != 32)
        return juce::Result::fail ("Choose 24-bit PCM or 32-bit float.");

    const auto& settings = take.recipe.settings;

    if (target != mixTarget && target < firstReturnTarget && ! settings.layers[static_cast<std::size_t> (target)].enabled)
        return juce::Result::fail ("That layer slot is disabled. Choose an enabled layer to export.");

    if (target >= firstReturnTarget && ! settings.sharedSpaceEnabled)
        return juce::Result::fail ("Shared spatial routing is bypassed.");

    // A take without a render has no audio for any target.
    static const juce::AudioBuffer<float> nothing;
    const auto& rendered = take.render != nullptr ? bufferOf (*take.render, target) : nothing;

    if (rendered.getNumSamples() == 0 || rendered.getNumChannels() == 0)
        return juce::Result::fail ("The selected layer has no rendered audio.");

    // The render cannot be null from here on: without one, the empty buffer was refused just
    // above.
    const auto renderRate = take.render->sampleRate;
    // Rates within 0.01 Hz count as equal and the samples go out as rendered. Otherwise, going
    // from 48000 to 44100 leaves about 0.919 times as many frames. The optional owns the new
    // buffer that `audio` refers to.
    const auto resampled = std::abs (format.sampleRate - renderRate) > 0.01
                             ? std::optional (zunor::resampleOffline (rendered, renderRate, format.sampleRate, false))
                             : std::nullopt;
    const auto& audio = resampled.has_value() ? *resampled : rendered;

    const auto description = describeLayers (take.recipe, target);

    // Written beside the destination, so that the destination changes only
    // once the file is whole and only by a rename on the same file system.
    juce::TemporaryFile temporary (file);

    {
        // The surrounding block closes the stream before the destination is replaced, as an open
        // file can block a rename. On an early return the TemporaryFile deletes what was written.
        juce::FileOutputStream stream (temporary.getFile(), streamBufferBytes);

        if (! stream.openedOk())
            return juce::Result::fail ("This export location is not writable.");

        juce::MemoryBlock bytes;

        if (zunor::writeWav (audio, format.sampleRate, format.bitsPerSample, "Zunorium", description, bytes).failed()
            || ! stream.write (bytes.getData(), bytes.getSize()))
            return juce::Result::fail ("The WAV could not be written.");

        // Part of the data may still sit in the stream's buffer, so a full disk can show up only
        // after the flush. The status is therefore read last.
        stream.flush();

        if (stream.getStatus().failed())
            return juce::Result::fail ("The WAV could not be written.");
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("The exported WAV could not replace the destination file.");

    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::writeStemFolder (const juce::File& folder, const RenderedTake& take,
                                                   ExportFormat format, bool includeMix)
{
    // Also true for a plain file of that name. This early test saves the rendering work; the move
    // at the end guards the name again.
    if (folder.exists())
        return juce::Result::fail ("Choose a new folder name so existing exports remain untouched.");

    // Being a sibling, it normally shares the destination's file system, so the finished folder
    // can be moved by a rename. The random part keeps two exports apart.
    const auto assembly = folder.getSiblingFile (".zunor-export-" + juce::Uuid().toString());

    if (auto result = assembly.createDirectory(); result.failed())
        return result;

    auto result = writeStems (assembly, take, format, includeMix);

    // Never a plain rename: a folder that appeared meanwhile, even an empty
    // one, must not be replaced.
    if (result.wasOk() && zunor::platform::renameWithoutReplacing (assembly, folder).failed())
        result = juce::Result::fail ("The completed export folder could not be moved into place.");

    // Reached by a failed stem and by a failed move alike. The move is tried only when all stems
    // succeeded, so the first failure's message survives.
    if (result.failed())
        assembly.deleteRecursively();

    return result;
}
