// Authors the designed texture folder from a manifest: each asset's audio,
// generated from a designed palette or read from a 48 kHz WAV file, becomes a
// payload sealed for its id, and index.json lists the assets in manifest order.
//
//     zunorium_texture_author <manifest.json> <output folder>
//
// A manifest entry is {"id", "name", "palette", "seed", "generation"} for
// generated audio or {"id", "name", "wav"} with a path relative to the manifest.

#include "engine/generators/DesignedSources.h"
#include "storage/DesignedTextures.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <memory>

namespace
{
// Fills `stereo` only when every check and the read succeed, so on failure the caller's buffer
// keeps what it had. The file is decoded at its own channel count and widened to two channels at
// the end.
juce::Result readWav (const juce::File& file, juce::AudioBuffer<float>& stereo)
{
    juce::AudioFormatManager formats;
    // A new manager knows no formats. Without this call createReaderFor would return null for
    // every file.
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // A missing file and one in an unknown format both end here.
    if (reader == nullptr)
        return juce::Result::fail (file.getFullPathName() + " cannot be read as audio.");

    // Nothing is resampled: the rate must match exactly, so a 44100 Hz file is refused. The length
    // is compared while it is still 64 bits wide, before the cast to int below.
    if (reader->sampleRate != zunor::texturePayloadSampleRate || reader->numChannels < 1 || reader->numChannels > 2
        || reader->lengthInSamples < zunor::texturePayloadMinFrames || reader->lengthInSamples > zunor::texturePayloadMaxFrames)
        return juce::Result::fail (file.getFileName() + " must be mono or stereo at 48000 Hz with 64 to 576000 frames.");

    const auto frames = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> read (static_cast<int> (reader->numChannels), frames);

    if (! reader->read (&read, 0, frames, 0, true, true))
        return juce::Result::fail ("Reading " + file.getFileName() + " failed.");

    stereo.setSize (2, frames);
    stereo.copyFrom (0, 0, read, 0, 0, frames);
    // The last channel read becomes the right one. For a mono file that is index 1 - 1 = 0, so
    // both sides carry the same sound; for stereo it is index 1.
    stereo.copyFrom (1, 0, read, read.getNumChannels() - 1, 0, frames);
    return juce::Result::ok();
}

// An entry with a "wav" property is read from that file even if it also names a palette; the
// generator keys are then not looked at.
juce::Result readAudio (const juce::var& entry, const juce::File& manifestFolder, juce::AudioBuffer<float>& stereo)
{
    if (entry.hasProperty ("wav"))
        return readWav (manifestFolder.getChildFile (entry["wav"].toString()), stereo);

    // A missing key yields a void value and 3.0 parses as a double, so both are refused here
    // instead of being turned into a number by the casts below.
    for (const auto* key : { "palette", "seed", "generation" })
        if (! entry[key].isInt() && ! entry[key].isInt64())
            return juce::Result::fail (entry["id"].toString() + ": \"" + key + "\" must be an integer.");

    // The seed passes through 64 bits because JSON integers above 2147483647 are held that way.
    // The last cast keeps the low 32 bits, so 4294967295 stays as it is and 4294967296 becomes 0.
    auto source = zunor::generateDesignedSource (static_cast<int> (entry["palette"]), zunor::texturePayloadSampleRate,
                                                 static_cast<std::uint32_t> (static_cast<juce::int64> (entry["seed"])),
                                                 static_cast<int> (entry["generation"]));
    stereo = std::move (source.buffer);
    return juce::Result::ok();
}

// Seals one asset into the folder and reads it back as the plug-in will, so a
// texture that would be refused is never shipped.
juce::Result writeAsset (const juce::var& entry, const juce::File& manifestFolder, const juce::File& folder)
{
    const auto id = entry["id"].toString();
    const auto name = entry["name"].toString();

    // The type is tested as well as the text, since toString would turn the number 12 into a
    // usable "12". The id also becomes the file name, so it is checked before any path is built
    // from it.
    if (! entry["id"].isString() || ! zunor::isDesignedTextureId (id))
        return juce::Result::fail ("\"" + id + "\" is not a texture id of 1 to 80 characters of a-z, 0-9 and -.");

    if (! entry["name"].isString() || name.length() > 128)
        return juce::Result::fail (id + ": the name must be text of at most 128 characters.");

    juce::AudioBuffer<float> audio;

    if (const auto read = readAudio (entry, manifestFolder, audio); read.failed())
        return read;

    juce::MemoryBlock container;

    if (const auto sealed = zunor::sealTextureContainer (zunor::encodeTexturePayload (audio), id, container); sealed.failed())
        return sealed;

    zunor::SourceAudio check;

    // The check opens the container still in memory, before the file is replaced. A refused
    // texture therefore leaves any existing file of that id as it was; the decoded audio in
    // `check` is dropped.
    if (const auto opened = zunor::readProtectedTexture (container, id, name, check); opened.failed())
        return juce::Result::fail (id + ": " + opened.getErrorMessage());

    if (! folder.getChildFile (id + ".vqtx").replaceWithData (container.getData(), container.getSize()))
        return juce::Result::fail (id + ".vqtx cannot be written.");

    return juce::Result::ok();
}

// Stops at the first entry that fails. Textures written before it stay in the folder, but the
// index is written last, so an index from an earlier run is then unchanged.
juce::Result author (const juce::File& manifest, const juce::File& folder)
{
    // Unreadable JSON and a missing manifest both parse to a void value, which has no "assets"
    // array and fails the test below. `entries` points into `parsed`, so `parsed` must outlive the
    // loop.
    const auto parsed = juce::JSON::parse (manifest.loadFileAsString());
    const auto* entries = parsed["assets"].getArray();

    if (entries == nullptr || entries->isEmpty() || entries->size() > 64)
        return juce::Result::fail (manifest.getFullPathName() + " needs an \"assets\" array of 1 to 64 entries.");

    if (const auto created = folder.createDirectory(); created.failed())
        return created;

    juce::Array<juce::var> index;

    for (const auto& entry : *entries)
    {
        if (const auto written = writeAsset (entry, manifest.getParentDirectory(), folder); written.failed())
            return written;

        // Only the id and the name reach the index; palette, seed, generation and wav path stay in
        // the manifest. The var made below takes shared ownership of this object.
        auto* listed = new juce::DynamicObject();
        listed->setProperty ("id", entry["id"]);
        listed->setProperty ("name", entry["name"]);
        index.add (juce::var (listed));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("assets", index);
    const auto text = juce::JSON::toString (juce::var (root));

    // The size is tested first, so an index that is too long is never written. The explicit "\n"
    // gives the same line ends on every platform.
    if (text.getNumBytesAsUTF8() > 131072 || ! folder.getChildFile ("index.json").replaceWithText (text, false, false, "\n"))
        return juce::Result::fail ("index.json of at most 131072 bytes cannot be written.");

    std::cout << "Wrote " << entries->size() << " designed textures to " << folder.getFullPathName() << std::endl;
    return juce::Result::ok();
}
} // namespace

// Exits with 0 on success, 1 when authoring fails and 2 when the argument count is wrong.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: zunorium_texture_author <manifest.json> <output folder>" << std::endl;
        return 2;
    }

    // Resolving against the working folder lets both arguments be relative; an absolute path is
    // taken as it is.
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto result = author (here.getChildFile (argv[1]), here.getChildFile (argv[2]));

    if (result.failed())
    {
        std::cerr << "zunorium_texture_author: " << result.getErrorMessage() << std::endl;
        return 1;
    }

    return 0;
}
