/*
 * Writes the audio files of one take and the JSON text of a delivery to disk. writeTakeAudioFiles
 * first creates the folders and gathers a plan whose entries point into the rendered take; then,
 * entry by entry, it compares the length with the mix, writes the WAV, hashes it back from disk
 * and appends the manifest entry. The writers report failure as a juce::Result carrying a fixed or
 * caller-given text, and files finished before a failure stay on disk. The cancel flag is polled
 * only while WAV bytes are going out.
 */
#include "processor/takes/TakeBuilderDelivery.h"

#include "state/WavFile.h"

#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace
{
constexpr int streamBufferBytes = 32768;
constexpr int hashBufferBytes = 65536;
constexpr int blockFrames = 8192;
// Counted in characters, not bytes, and applied after illegal characters are gone and whitespace
// is replaced.
constexpr int namePartLength = 72;

// Position r names result.returns[r] in writeTakeAudioFiles, so the order and the number of names
// must match the rendered returns.
constexpr std::array<const char*, 3> returnNames { "Close room", "Large hall", "Echo" };

constexpr const char* missingStemText = "A delivery stem is missing or incomplete.";
constexpr const char* notWritableText = "The delivery location is not writable.";
constexpr const char* notCreatedText = "A delivery WAV could not be created.";
constexpr const char* notWrittenText = "A delivery WAV could not be written.";
constexpr const char* cancelledText = "Take delivery cancelled.";
constexpr const char* misalignedText = "A stem is not aligned with the native mix.";
constexpr const char* mixFolderText = "Could not create mix folder.";
constexpr const char* stemFolderText = "Could not create stem folder.";
constexpr const char* returnFolderText = "Could not create shared return folder.";

// A null flag means that the caller offers no way to cancel, and counts as not set.
bool isSet (const std::atomic<bool>* flag) noexcept
{
    return flag != nullptr && flag->load();
}

// Empties a file that may already hold something, as the stream would
// otherwise append to it.
bool openFromStart (juce::FileOutputStream& stream)
{
    // truncate cuts the file at the current position, so the seek to 0 has to come before it. The
    // chain stops at the first step that fails.
    return stream.openedOk() && stream.setPosition (0) && stream.truncate().wasOk();
}

juce::String twoDigits (int number)
{
    return juce::String (number).paddedLeft ('0', 2);
}

// The framework's multi-line text in one linear pass: every line ends in
// CR LF, and U+0007, which the framework escapes as "\a" (not JSON), becomes
// "\u0007". Every backslash the framework writes starts a two-character
// escape, and UTF-8 never uses ASCII bytes inside a multi-byte character.
std::string deliveryJsonText (const juce::var& document)
{
    const auto bytes = juce::JSON::toString (document, false, 15).toStdString();
    std::string text;
    text.reserve (bytes.size() + 64);

    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        const auto c = bytes[i];

        if (c == '\\' && i + 1 < bytes.size())
        {
            // Taking both characters of an escape at once keeps the pairs in step. An escaped
            // backslash followed by a plain letter a is copied as the pair and then the letter,
            // not mistaken for the escape of U+0007.
            const auto escaped = bytes[++i];

            if (escaped == 'a')
                text += "\\u0007";
            else
                text.append ({ '\\', escaped });
        }
        else if (c == '\n' && (i == 0 || bytes[i - 1] != '\r'))
        {
            // Only a bare LF gains a CR here. An LF that already follows a CR is copied as it is,
            // or the line would end in CR CR LF.
            text += "\r\n";
        }
        else
        {
            text += c;
        }
    }

    return text;
}

struct PlannedFile
{
    juce::File file;
    juce::String relativePath;
    // Borrowed from the take's render result, so the take must outlive the plan.
    const juce::AudioBuffer<float>* audio = nullptr;
};

// A folder that already exists counts as success, so several files or runs can share one.
juce::Result createFolder (const juce::File& folder, const char* failure)
{
    return folder.createDirectory().wasOk() && folder.isDirectory() ? juce::Result::ok() : juce::Result::fail (failure);
}
} // namespace

//==============================================================================
juce::Result ZunorTakeBuilder::writeDeliveryWav (const juce::File& file, const juce::AudioBuffer<float>& audio,
                                                 const zunor::ExportFormat& format, const juce::String& comment,
                                                 const std::atomic<bool>* cancel)
{
    // Only stereo audio with at least one frame is accepted. The check comes before the stream is
    // opened, so a bad buffer leaves a file already at this path untouched.
    if (audio.getNumChannels() != 2 || audio.getNumSamples() <= 0)
        return juce::Result::fail (missingStemText);

    auto result = juce::Result::ok();

    {
        // The enclosing scope closes the stream before the deletion further down, because Windows
        // does not delete a file that is still open this way.
        juce::FileOutputStream stream (file, streamBufferBytes);

        if (! openFromStart (stream))
            return juce::Result::fail (notWritableText);

        // The one WAV writer of the program makes the file's bytes; they go
        // to disk a block of frames at a time so that a cancel is heard
        // within one block.
        juce::MemoryBlock bytes;

        if (zunor::writeWav (audio, format.sampleRate, format.bitsPerSample, "Zunorium / Take Builder", comment, bytes)
                .failed())
        {
            result = juce::Result::fail (notCreatedText);
        }
        else
        {
            // At 24 bits a block is 8192 * 2 * 3 = 49152 bytes. The blocks are cut from the whole
            // WAV image, header included, so they only set the pace of the cancel check and need
            // not start on a frame.
            const auto blockBytes = static_cast<std::size_t> (blockFrames) * 2u
                                  * static_cast<std::size_t> (format.bitsPerSample / 8);
            const auto* data = static_cast<const char*> (bytes.getData());

            // The first failure or cancel ends the loop through result, and std::min shortens the
            // last block to what is left.
            for (std::size_t start = 0; start < bytes.getSize() && result.wasOk(); start += blockBytes)
            {
                if (isSet (cancel))
                    result = juce::Result::fail (cancelledText);
                else if (! stream.write (data + start, std::min (blockBytes, bytes.getSize() - start)))
                    result = juce::Result::fail (notWrittenText);
            }

            if (result.wasOk())
            {
                // The last bytes may still sit in the stream's buffer after a successful write, so
                // a full disk may show only once they are flushed and the status is read.
                stream.flush();

                if (stream.getStatus().failed())
                    result = juce::Result::fail (notWrittenText);
            }
        }
    }

    // A partial file is of no use to anyone.
    if (result.failed())
        file.deleteFile();

    return result;
}

// Each whitespace character becomes its own dash, so "Big: Boom" gives "Big-Boom" and two spaces
// in a row give two dashes. A text of which nothing legal remains becomes "Take", so a name part
// is never empty.
juce::String ZunorTakeBuilder::takeNamePart (const juce::String& text)
{
    auto part = juce::File::createLegalFileName (text);
    juce::String dashed;

    for (auto p = part.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        dashed += juce::CharacterFunctions::isWhitespace (c) ? static_cast<juce::juce_wchar> ('-') : c;
    }

    dashed = dashed.substring (0, namePartLength);
    return dashed.isEmpty() ? juce::String ("Take") : dashed;
}

// Number 7, "Big Boom", 2.5 s, intensity 0.5, space "Dry" and seed 42 give
// "007__Big-Boom__2500ms__I050__Dry__V42". Padding only fills up, so take 1000 keeps its four
// digits.
juce::String ZunorTakeBuilder::takeName (int number, const juce::String& deliveryName, double duration, float intensity,
                                         const juce::String& spaceName, std::uint32_t seed)
{
    // Milliseconds round half to even (the default rounding mode), the
    // intensity's percent half away from zero.
    const auto milliseconds = static_cast<juce::int64> (std::nearbyint (duration * 1000.0));
    // An intensity of 0.125 is 12.5 percent and becomes 13, while a duration of 0.0625 s is 62.5
    // ms and becomes 62.
    const auto percent = static_cast<int> (std::round (static_cast<double> (intensity) * 100.0));

    return juce::String (number).paddedLeft ('0', 3) + "__" + takeNamePart (deliveryName) + "__"
         + juce::String (milliseconds) + "ms__I" + juce::String (percent).paddedLeft ('0', 3) + "__"
         + takeNamePart (spaceName) + "__V" + juce::String (static_cast<juce::uint64> (seed));
}

//==============================================================================
namespace zunor
{
juce::String takeFileComment (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Take& take)
{
    return "Take Builder / " + snapshot.name + " / duration " + juce::String (take.duration, 3) + " s / intensity "
         + juce::String (static_cast<double> (take.intensity), 3) + " / space " + take.space.name + " / variation seed "
         + juce::String (static_cast<juce::uint64> (take.seed));
}

// On failure, files keeps the entries added so far and their WAVs remain in takeFolder, so
// cleaning up is left to the caller. A request for neither mix nor stems succeeds and writes
// nothing.
juce::Result writeTakeAudioFiles (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Request& request,
                                  const ZunorTakeBuilder::Take& take, const juce::File& takeFolder,
                                  const std::atomic<bool>* cancel, const TakeFileProgress& progress,
                                  juce::Array<juce::var>& files)
{
    const auto& result = take.result;
    const auto& settings = result.settings;
    const auto separator = juce::File::getSeparatorString();
    // The plan is complete before the first WAV is written, so progress can report a fixed count
    // and a folder that cannot be created fails before any audio is written.
    std::vector<PlannedFile> planned;

    if (request.mix)
    {
        const auto folder = takeFolder.getChildFile ("Mix");

        if (auto created = createFolder (folder, mixFolderText); created.failed())
            return created;

        planned.push_back ({ folder.getChildFile ("Mix.wav"), "Mix" + separator + "Mix.wav", &result.mix });
    }

    if (request.stems)
    {
        const auto folder = takeFolder.getChildFile ("Stems");

        if (auto created = createFolder (folder, stemFolderText); created.failed())
            return created;

        for (int layer = 0; layer < layerSlotCount; ++layer)
        {
            if (! settings.layers[static_cast<std::size_t> (layer)].enabled)
                continue;

            // The number is the layer's slot, not a running count: with only the first and third
            // layers enabled the files are 01-Layer.wav and 03-Layer.wav.
            const auto name = twoDigits (layer + 1) + "-Layer.wav";
            planned.push_back ({ folder.getChildFile (name), "Stems" + separator + name,
                                 &result.layers[static_cast<std::size_t> (layer)] });
        }

        // The returns belong to the stems request, so a mix-only request writes none even when the
        // shared space is on.
        if (settings.sharedSpaceEnabled)
        {
            const auto returns = takeFolder.getChildFile ("Returns");

            if (auto created = createFolder (returns, returnFolderText); created.failed())
                return created;

            for (int r = 0; r < static_cast<int> (returnNames.size()); ++r)
            {
                // The first return becomes "01-Close-room.wav", as takeNamePart turns the space
                // into a dash.
                const auto name = twoDigits (r + 1) + "-" + ZunorTakeBuilder::takeNamePart (returnNames[static_cast<std::size_t> (r)])
                                + ".wav";
                planned.push_back ({ returns.getChildFile (name), "Returns" + separator + name,
                                     &result.returns[static_cast<std::size_t> (r)] });
            }
        }
    }

    const auto comment = takeFileComment (snapshot, take);
    const ExportFormat format { request.sampleRate, request.bitsPerSample };
    // The mix sets the length that each file must have, even when the mix itself was not
    // requested.
    const auto frames = result.mix.getNumSamples();
    const auto count = static_cast<int> (planned.size());

    for (int n = 0; n < count; ++n)
    {
        const auto& entry = planned[static_cast<std::size_t> (n)];

        if (entry.audio->getNumSamples() != frames)
            return juce::Result::fail (misalignedText);

        if (auto written = ZunorTakeBuilder::writeDeliveryWav (entry.file, *entry.audio, format, comment, cancel);
            written.failed())
            return written;

        // writeDeliveryWav has closed the file by now, so the digest covers the bytes read back
        // from disk rather than those in memory.
        const auto digest = sha256OfFile (entry.file);

        if (digest.isEmpty())
            return juce::Result::fail (notWrittenText);

        auto* object = new juce::DynamicObject();
        object->setProperty ("file", entry.relativePath);
        object->setProperty ("bytes", static_cast<juce::int64> (entry.file.getSize()));
        object->setProperty ("sha256", digest);
        // The var takes over the reference-counted object, so it must not be deleted by hand.
        files.add (juce::var (object));

        if (progress)
            progress (n + 1, count);
    }

    return juce::Result::ok();
}

juce::String sha256OfFile (const juce::File& file)
{
    auto owned = std::make_unique<juce::FileInputStream> (file);
    // The buffered stream below takes ownership of the file stream. This plain pointer stays valid
    // for the final checks because buffered lives until the function returns.
    auto* input = owned.get();

    if (input->failedToOpen())
        return {};

    // Unbuffered, the digest would ask the file system for every 64 bytes.
    juce::BufferedInputStream buffered (owned.release(), hashBufferBytes, true);
    // A length of -1 hashes up to the end of the stream.
    const auto digest = juce::SHA256 (buffered, -1).toHexString();

    // A read that stopped early would give the digest of part of the file.
    if (input->getStatus().failed() || input->getPosition() != input->getTotalLength())
        return {};

    return digest;
}

// A failure leaves the file as it is at that moment; unlike writeDeliveryWav, nothing is deleted
// here.
juce::Result writeDeliveryJson (const juce::File& file, const juce::var& document, const juce::String& failure)
{
    const auto text = deliveryJsonText (document);
    juce::FileOutputStream stream (file, streamBufferBytes);

    if (! openFromStart (stream) || ! stream.write (text.data(), text.size()))
        return juce::Result::fail (failure);

    stream.flush();
    return stream.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail (failure);
}

// Sizes come from the directory entries, so no file is opened. A folder without files gives 0.
std::int64_t bytesBelow (const juce::File& folder)
{
    std::int64_t total = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();

    return total;
}
} // namespace zunor
