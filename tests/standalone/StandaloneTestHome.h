#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "standalone/StandaloneSessionFiles.h"
#include "storage/ApplicationFolders.h"

#include <juce_data_structures/juce_data_structures.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>

namespace zunor::test
{
// A throw-away home for one test: HOME and XDG_CONFIG_HOME point into it, so
// the profile (~/.Zunorium) and the application-data root are the test's
// own, and the resources are the standalone program's (its factory recipes).
// Its folder carries the process id, so tests that run side by side never
// share (and delete) one another's home.
class StandaloneTestHome
{
public:
    StandaloneTestHome()
    {
        root.createDirectory();
        previousHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        dataFolder().createDirectory();
        saved = setPathOverrides (dataFolder(), juce::File (ZUNORIUM_STANDALONE_RESOURCES));
    }

    ~StandaloneTestHome()
    {
        restorePathOverrides (saved);
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    StandaloneTestHome (const StandaloneTestHome&) = delete;
    StandaloneTestHome& operator= (const StandaloneTestHome&) = delete;

    juce::File dataFolder() const { return root.getChildFile ("Data"); }
    juce::File sessionFolder() const { return dataFolder().getChildFile ("Standalone"); }
    juce::File profileFile() const { return root.getChildFile (".Zunorium/Zunorium.settings"); }
    juce::File sessionFile (const juce::String& name) const { return sessionFolder().getChildFile (name); }

private:
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("zunorium-standalone-test-" + juce::String (::getpid()), "", false);
    juce::String previousHome;
    PathOverrides saved;
};

// A processor as the standalone holder makes one.
inline std::unique_ptr<ZunorAudioProcessor> makeStandaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<ZunorAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// A project whose sound lasts `seconds`, which tells sessions apart.
inline juce::MemoryBlock projectLasting (double seconds)
{
    auto processor = makeStandaloneProcessor();
    auto settings = processor->getRenderSettings();
    settings.duration = seconds;
    processor->setRenderSettings (settings);
    return processor->saveProjectStateToMemory();
}

inline void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

inline juce::MemoryBlock damagedBytes (size_t size = 4096)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (7);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}
// Files larger than `bytes` cannot be written while this lives; the signal
// that would end the process is ignored, so the write simply fails.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit saved {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace zunor::test
