#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

// Folders, preset files and helper processes for the tests of the preset
// library and everything beside it.
namespace zunor::librarytest
{
// A scratch folder that holds the application-data and resource roots for
// one test, and the path overrides pointing at them while it lives.
class ScratchRoots
{
public:
    ScratchRoots()
    {
        root.createDirectory();
        data.createDirectory();
        resources.createDirectory();
        saved = setPathOverrides (data, resources);
    }

    ~ScratchRoots()
    {
        restorePathOverrides (saved);
        root.setReadOnly (false, true);
        root.deleteRecursively();
    }

    ScratchRoots (const ScratchRoots&) = delete;
    ScratchRoots& operator= (const ScratchRoots&) = delete;

    // A new folder inside the scratch folder.
    juce::File folder (const juce::String& name) const
    {
        const auto made = root.getChildFile (name);
        made.createDirectory();
        return made;
    }

    // Test programs run side by side: a unique name, never the next free one.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zunor-library-" + juce::Uuid().toString());
    const juce::File data = root.getChildFile ("data");
    const juce::File resources = root.getChildFile ("resources");

private:
    PathOverrides saved;
};

inline juce::MemoryBlock bytesOfTree (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    tree.writeToStream (out);
    out.flush();
    return bytes;
}

inline juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // replaceWithData deletes the file for no bytes, so an empty one is made.
    file.deleteFile();
    file.create();
    file.appendData (bytes.getData(), bytes.getSize());
    return file;
}

inline juce::File writeTree (const juce::File& file, const juce::ValueTree& tree)
{
    return writeBytes (file, bytesOfTree (tree));
}

// A file of `size` bytes that holds `start` and then a hole: no disk space
// for the size limits.
inline juce::File writeSparse (const juce::File& file, juce::int64 size, const juce::MemoryBlock& start = {})
{
    writeBytes (file, start);
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);

    if (descriptor >= 0)
    {
        [[maybe_unused]] const auto truncated = ::ftruncate (descriptor, static_cast<off_t> (size));
        ::close (descriptor);
    }

    return file;
}

// The bytes every preset file starts with.
inline juce::MemoryBlock presetMagic()
{
    return { "ZUNORIUM_PRESET", 16 };
}

// Preset files as the processor writes them, from one processor with short
// sounds so that its renders stay quick.
class ProcessorPresets
{
public:
    ProcessorPresets()
    {
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
    }

    // A zunor preset whose sound lasts `seconds`, with the library's category
    // and line-feed separated tags.
    juce::File saveZunor (const juce::File& file, double seconds, const juce::String& category = {},
                          const juce::String& tags = {})
    {
        auto settings = processor.getRenderSettings();
        settings.duration = seconds;
        processor.setRenderSettings (settings);
        const auto saved = processor.savePresetFile (file, metadata (category, tags));
        EXPECT_TRUE (saved.wasOk()) << saved.getErrorMessage();
        return file;
    }

    // A Vedazar preset whose scene captures `seconds`.
    juce::File saveShepard (const juce::File& file, double seconds, const juce::String& category = {},
                            const juce::String& tags = {})
    {
        auto scene = processor.snapshotShepardScene();
        scene.captureSeconds = seconds;
        processor.commitShepardScene (scene);
        const auto saved = processor.saveShepardPresetFile (file, metadata (category, tags));
        EXPECT_TRUE (saved.wasOk()) << saved.getErrorMessage();
        return file;
    }

    // Imports `seconds` of stereo 48 kHz 24-bit audio into a layer, so that
    // the next zunor preset embeds it (about 288 KB a second).
    void importLongSource (const juce::File& wav, int seconds)
    {
        ASSERT_TRUE (testaudio::writeAudioFile (wav, testaudio::tone (2, 48000 * seconds, 0.25f), 48000.0, 24));
        const auto imported = processor.importLayerSource (0, wav, {}, true);
        ASSERT_TRUE (imported.wasOk()) << imported.getErrorMessage();
    }

private:
    static juce::var metadata (const juce::String& category, const juce::String& tags)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("category", category);
        object->setProperty ("tags", tags);
        return object;
    }

    juce::ScopedJuceInitialiser_GUI juce;

public:
    ZunorAudioProcessor processor;
};
} // namespace zunor::librarytest
