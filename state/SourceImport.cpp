/*
 * Brings outside audio into the form a source slot holds. A chosen file is opened once, matched to
 * a format and passed to decodeSourceAudio, which also accepts a reader made elsewhere, such as
 * one over embedded bytes. importSourceAudioFile then adds name and provenance, encodes the
 * samples as a WAV and fills the slot. The encoding must come before the decoded source is moved
 * into shared storage.
 */
#include "state/SourceImport.h"

#include "platform/RegularFileStream.h"
#include "records/MediaDigests.h"
#include "state/SourceProvenance.h"
#include "state/WavFile.h"

#include <cmath>
#include <memory>

namespace zunor
{
namespace
{
constexpr const char* unsupportedFile = "Choose a supported audio file, such as WAV, AIFF or FLAC.";
constexpr const char* rateOutOfRange = "Choose audio with a sample rate between 8 and 192 kHz.";
constexpr const char* notMonoOrStereo = "Choose a mono or stereo audio file.";
constexpr const char* lengthOutOfRange = "Choose a source of up to 30 seconds. Trim longer recordings before importing.";
constexpr const char* notDecoded = "The audio file could not be decoded.";
constexpr const char* invalidSamples = "The source contains invalid audio samples.";
constexpr const char* onlySilence = "The source contains only silence.";
constexpr const char* notEmbedded = "The source could not be embedded in the preset.";

constexpr double lowestRate = 8000.0;
constexpr double highestRate = 192000.0;
// Fewer frames than this are refused with the same message as too many seconds.
constexpr juce::int64 fewestFrames = 16;
constexpr double longestSeconds = 30.0;
// About -160 dB relative to full scale; a sample must exceed it to count as sound.
constexpr double silenceThreshold = 1.0e-8;

// The framework's WAV and AIFF readers open files of any sample width but
// copy only 8, 16, 24 and 32-bit samples: other widths would come back as
// silence, and a width under 8 bits makes the AIFF reader divide by zero.
bool readerCanDecodeItsSamples (const juce::AudioFormatReader& reader)
{
    // Formats other than these two, such as FLAC, pass without a test of their sample width.
    const auto format = reader.getFormatName();

    if (format != "WAV file" && format != "AIFF file")
        return true;

    const auto bits = reader.bitsPerSample;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

juce::Result checkSamples (const juce::AudioBuffer<float>& buffer)
{
    bool heard = false;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = static_cast<double> (samples[i]);

            if (! std::isfinite (sample))
                return juce::Result::fail (invalidSamples);

            // The scan goes on after the first audible sample, because a later NaN or infinity
            // must still refuse the source.
            heard = heard || std::abs (sample) > silenceThreshold;
        }
    }

    return heard ? juce::Result::ok() : juce::Result::fail (onlySilence);
}

// The formats are tried as the framework tries them for a file, by its
// extension, but each reads the one descriptor that was checked.
std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file, const platform::RegularFile& opened,
                                                       juce::AudioFormatManager& formats)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        // Several formats may claim one extension. Each attempt gets a new stream on the same
        // opened file, since a failed attempt has deleted its own.
        if (! format->canHandleFile (file))
            continue;

        // The format deletes the stream when it cannot read it.
        if (auto* reader = format->createReaderFor (new platform::RegularFileStream (opened), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }

    return nullptr;
}
} // namespace

juce::Result decodeSourceAudio (juce::AudioFormatReader& reader, SourceAudio& source)
{
    const auto rate = reader.sampleRate;

    // NaN compares false with both bounds and would slip through them, hence the finite test.
    if (! std::isfinite (rate) || rate < lowestRate || rate > highestRate)
        return juce::Result::fail (rateOutOfRange);

    if (reader.numChannels != 1 && reader.numChannels != 2)
        return juce::Result::fail (notMonoOrStereo);

    // Before the length, which such a reader may report as zero.
    if (! readerCanDecodeItsSamples (reader))
        return juce::Result::fail (notDecoded);

    const auto frames = reader.lengthInSamples;

    // The limit scales with the rate: at 48000 Hz, 1440000 frames pass and 1440001 do not. At the
    // highest rate it is 5760000, so the casts to int below lose nothing.
    if (frames < fewestFrames || static_cast<double> (frames) > longestSeconds * rate)
        return juce::Result::fail (lengthOutOfRange);

    const auto channels = static_cast<int> (reader.numChannels);
    juce::AudioBuffer<float> buffer (channels, static_cast<int> (frames));
    // A new buffer is not initialised; clearing it leaves silence wherever the reader writes
    // nothing.
    buffer.clear();

    if (! reader.read (buffer.getArrayOfWritePointers(), channels, 0, static_cast<int> (frames)))
        return juce::Result::fail (notDecoded);

    // Checked before `source` is touched, so bad samples leave the caller's object as it was.
    if (auto result = checkSamples (buffer); result.failed())
        return result;

    source.sampleRate = rate;
    source.buffer = std::move (buffer);
    return juce::Result::ok();
}

juce::Result decodeSourceAudioFile (const juce::File& file, juce::AudioFormatManager& formats,
                                    const juce::String& unsupported, SourceAudio& source)
{
    platform::RegularFile opened;
    const auto answer = platform::openRegularFile (file, opened);

    // Something that is not a regular file has its own message; other failures to open share the
    // caller's `unsupported` text.
    if (answer == platform::RegularFileOpen::notRegular)
        return juce::Result::fail (notDecoded);

    if (answer != platform::RegularFileOpen::opened)
        return juce::Result::fail (unsupported);

    // Declared after `opened`, so the reader and its stream are destroyed before the file they
    // read from.
    const auto reader = createReader (file, opened, formats);

    if (reader == nullptr)
        return juce::Result::fail (unsupported);

    return decodeSourceAudio (*reader, source);
}

juce::Result encodeSourceWav (const SourceAudio& source, juce::MemoryBlock& wav)
{
    // The source's own rate is written, so no resampling takes place on the way into the preset.
    if (writeWav (source.buffer, source.sampleRate, 32, {}, {}, wav).failed())
        return juce::Result::fail (notEmbedded);

    return juce::Result::ok();
}

juce::Result importSourceAudioFile (const juce::File& file,
                                    juce::AudioFormatManager& formats,
                                    const juce::String& provenanceText,
                                    SourceSlot& slot)
{
    SourceAudio source;

    if (auto result = decodeSourceAudioFile (file, formats, unsupportedFile, source); result.failed())
        return result;

    // Fills the two fields that decoding leaves alone, sourceName and provenanceJson.
    if (auto result = describeImportedFile (file, provenanceText, source.sourceName, source.provenanceJson);
        result.failed())
        return result;

    juce::MemoryBlock wav;

    // Reads the buffer, so it must run before `source` is moved from below.
    if (auto result = encodeSourceWav (source, wav); result.failed())
        return result;

    SourceSlot imported;
    imported.audio = makeSharedSourceAudio (std::move (source));
    // These are the newly encoded bytes, not the file's own: an imported FLAC is stored as WAV,
    // which is what readImportedSource opens later.
    imported.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    mediaDigest (imported.fileBytes); // hashed here, outside the state lock
    imported.palette = importedAudioPalette;
    // Imported slots get a fixed seed and generation, as their sound comes from the bytes.
    // Generation 1 lies within the 1 to 3 that readSourceEntry accepts.
    imported.seed = 7419u;
    imported.generation = 1;

    slot = std::move (imported);
    return juce::Result::ok();
}
} // namespace zunor
