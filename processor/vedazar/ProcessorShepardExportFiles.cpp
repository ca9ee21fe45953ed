/*
 * Writes a rendered scene to disk as WAV, either one file chosen by index or a new folder of
 * stems. The work sits in two free functions that take a cancellation check or a per-stem writer
 * as a callable, and the processor members only bind an atomic flag to them. One file is checked,
 * resampled if its rate differs, streamed to a temporary file and swapped over the destination. A
 * stem delivery runs the writer once per file in a uniquely named sibling folder, which is renamed
 * into place as the last step.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/CancelFlag.h"
#include "platform/NoReplaceRename.h"
#include "processor/vedazar/ShepardExportFiles.h"
#include "state/OfflineResampler.h"
#include "state/WavFile.h"

#include <cmath>
#include <optional>

namespace
{
constexpr int streamBufferBytes = 32768;

constexpr const char* exportCancelled = "Vedazar export cancelled. Existing file kept.";
constexpr const char* chooseIndex = "Choose the mix, an enabled Vedazar layer or a shared return.";
constexpr const char* layerDisabled = "That Vedazar layer is disabled.";
constexpr const char* returnsBypassed = "Shared spatial routing is bypassed.";
constexpr const char* stemIncomplete = "The selected stem is missing or incomplete.";
constexpr const char* notWritable = "This export location is not writable.";
constexpr const char* notCreated = "The Vedazar WAV could not be created.";
constexpr const char* notWritten = "The Vedazar WAV could not be written. Existing file kept.";
constexpr const char* notReplaced = "The completed WAV could not replace its destination. Existing file kept.";

constexpr const char* chooseNewFolder = "Choose a new stem folder. Existing exports kept.";
constexpr const char* deliveryCancelled = "Vedazar delivery cancelled.";
constexpr const char* deliveryCancelledKept = "Vedazar delivery cancelled. Existing exports kept.";
constexpr const char* noStems = "Enable at least one Vedazar layer before exporting stems.";
constexpr const char* notPromoted
    = "The export folder already exists or could not be moved into place. Existing files kept.";

// Does no range check of its own; writeShepardWavWith has done it by then. The mix is tested first
// because its index is the lowest one accepted and would otherwise be cast to a layer subscript.
const juce::AudioBuffer<float>& bufferOf (const zunor::RenderResult& result, int index)
{
    if (index == zunor::shepardMixIndex)
        return result.mix;

    if (index < zunor::shepardFirstReturnIndex)
        return result.layers[static_cast<std::size_t> (index)];

    return result.returns[static_cast<std::size_t> (index - zunor::shepardFirstReturnIndex)];
}

// Streams the audio into `out` in blocks, asking `cancelled` before each. A
// passage is one endless forward loop over every frame, so samplers play it
// seamlessly.
juce::Result writeWavBlocks (juce::FileOutputStream& out, const juce::AudioBuffer<float>& audio,
                             const zunor::ShepardExportScene& snapshot, int index, const std::function<bool()>& cancelled)
{
    zunor::WavMetadata metadata { "Zunorium", zunor::shepardExportComment (snapshot, index), std::nullopt };

    // The loop end is the last frame itself, not one past it: 48000 frames loop from 0 to 47999.
    // The count comes from the audio after resampling, so the loop points match the frames
    // written.
    if (snapshot.alignmentPresent)
        metadata.loop = zunor::WavLoop { 0, audio.getNumSamples() - 1 };

    switch (zunor::writeWavStream (out, audio, snapshot.format.sampleRate, snapshot.format.bitsPerSample, metadata,
                                   cancelled))
    {
        case zunor::WavStreamResult::written:     break;
        case zunor::WavStreamResult::unsupported: return juce::Result::fail (notCreated);
        case zunor::WavStreamResult::cancelled:   return juce::Result::fail (exportCancelled);
        case zunor::WavStreamResult::failed:      return juce::Result::fail (notWritten);
    }

    // A file stream reports a failed last flush only through its status.
    if (out.getStatus().failed())
        return juce::Result::fail (notWritten);

    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::Result ZunorAudioProcessor::writeShepardExportWav (const juce::File& file, const ShepardExportSnapshot& snapshot,
                                                         int index, const std::atomic<bool>* cancel)
{
    // The lambda keeps the pointer and reads the flag at each call, so a cancel raised halfway
    // through the file is seen at the next block.
    return zunor::writeShepardWavWith (file, snapshot, index, [cancel] { return zunor::isFlagSet (cancel); });
}

juce::Result zunor::writeShepardWavWith (const juce::File& file, const ShepardExportScene& snapshot, int index,
                                         const std::function<bool()>& cancelled)
{
    if (auto checked = zunor::checkShepardExportSnapshot (snapshot); checked.failed())
        return checked;

    if (cancelled())
        return juce::Result::fail (exportCancelled);

    if (index < zunor::shepardMixIndex || index > zunor::shepardLastReturnIndex)
        return juce::Result::fail (chooseIndex);

    const auto& scene = snapshot.scene;

    // The lower bound keeps the mix away from the subscript, and the upper bound does the same for
    // the returns.
    if (index >= 0 && index < zunor::shepardFirstReturnIndex && ! scene.layers[static_cast<std::size_t> (index)].enabled)
        return juce::Result::fail (layerDisabled);

    if (index >= zunor::shepardFirstReturnIndex && ! scene.sharedSpaceEnabled)
        return juce::Result::fail (returnsBypassed);

    const auto& result = snapshot.result;
    const auto& rendered = bufferOf (result, index);

    // Catches a stem whose buffer is empty or cut short before any file is opened. For the mix the
    // length test compares it with itself, so only the channel count matters there.
    if (rendered.getNumChannels() != 2 || rendered.getNumSamples() != result.mix.getNumSamples())
        return juce::Result::fail (stemIncomplete);

    // A passage is resampled as the loop it is, so that its seam stays seamless.
    const auto rate = snapshot.format.sampleRate;
    // Rates within 0.01 Hz count as equal: a 48000 Hz render exported at 48000 Hz is written as it
    // is, while 44100 Hz goes through the resampler. The optional owns the new buffer, so the
    // reference taken below stays valid until the function returns.
    const auto resampled = std::abs (rate - result.sampleRate) > 0.01
                             ? std::optional (zunor::resampleOffline (rendered, result.sampleRate, rate,
                                                                      snapshot.alignmentPresent))
                             : std::nullopt;
    const auto& audio = resampled.has_value() ? *resampled : rendered;

    // Written beside the destination, which changes only once the file is
    // whole, by a rename on the same file system; the temporary file goes
    // with every failure.
    juce::TemporaryFile temporary (file);

    {
        // The inner scope closes the stream before the rename, since some platforms refuse to move
        // an open file. On an early return the stream also closes first, and then the temporary
        // file is deleted.
        juce::FileOutputStream out (temporary.getFile(), streamBufferBytes);

        if (! out.openedOk())
            return juce::Result::fail (notWritable);

        if (auto written = writeWavBlocks (out, audio, snapshot, index, cancelled); written.failed())
            return written;
    }

    // The last moment at which a cancel can still leave the destination untouched.
    if (cancelled())
        return juce::Result::fail (exportCancelled);

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail (notReplaced);

    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::writeShepardExportStems (const juce::File& folder, const ShepardExportSnapshot& snapshot,
                                                           bool includeMix, const std::atomic<bool>* cancel,
                                                           std::atomic<float>* progress)
{
    return zunor::writeShepardStemsWith (folder, snapshot, includeMix, cancel, progress,
                                         [&snapshot, cancel] (const juce::File& file, int index)
                                         { return writeShepardExportWav (file, snapshot, index, cancel); });
}

juce::Result zunor::writeShepardStemsWith (const juce::File& folder, const ShepardExportScene& snapshot,
                                           bool includeMix, const std::atomic<bool>* cancel,
                                           std::atomic<float>* progress, const ShepardStemWriter& writeOne)
{
    // Only an early answer, given before any work is done. The folder may still appear while stems
    // are being written, so the rename at the end tests again.
    if (folder.exists())
        return juce::Result::fail (chooseNewFolder);

    // A render that was itself cancelled fails this check too, and is reported as a cancelled
    // delivery instead of with the checker's message.
    if (auto checked = zunor::checkShepardExportSnapshot (snapshot); checked.failed())
        return snapshot.result.cancelled ? juce::Result::fail (deliveryCancelled) : checked;

    const auto files = zunor::shepardStemFiles (snapshot.scene, includeMix);

    if (files.empty())
        return juce::Result::fail (noStems);

    // A sibling has the same parent as the final folder, so the move is a plain rename, and the
    // random name keeps two deliveries into one parent apart.
    const auto assembly = folder.getSiblingFile (".shepard-export-" + juce::Uuid().toString());

    if (auto created = assembly.createDirectory(); created.failed())
        return created;

    if (progress != nullptr)
        progress->store (0.0f);

    auto result = juce::Result::ok();
    const auto count = static_cast<float> (files.size());

    // Stops at the first stem that fails and keeps that stem's message as the result of the
    // delivery.
    for (std::size_t i = 0; i < files.size() && result.wasOk(); ++i)
    {
        result = writeOne (assembly.getChildFile (files[i].name), files[i].index);

        // One share is held back for the rename. With four files the value climbs 0.2, 0.4, 0.6,
        // 0.8, and 1.0 is stored only when the folder is in place.
        if (result.wasOk() && progress != nullptr)
            progress->store (static_cast<float> (i + 1) / (count + 1.0f));
    }

    // Catches a cancel raised after the last stem was finished.
    if (result.wasOk() && zunor::isFlagSet (cancel))
        result = juce::Result::fail (deliveryCancelledKept);

    // Never a plain rename: a folder that appeared meanwhile, even an empty
    // one, would be replaced.
    if (result.wasOk() && zunor::platform::renameWithoutReplacing (assembly, folder).failed())
        result = juce::Result::fail (notPromoted);

    // Shared exit for a failed stem, a cancel and a refused rename: the stems already finished go
    // as well, so no partial delivery stays behind.
    if (result.failed())
    {
        assembly.deleteRecursively();
        return result;
    }

    if (progress != nullptr)
        progress->store (1.0f);

    return result;
}
