// The standalone program's session files and start: restoring and saving
// sessions of 1 MB and 100 MB (sources of recorded noise), and the time from
// the start of the application to its enabled window. Needs an X display
// (scripts/bench.sh runs it on a virtual one).

#include "processor/ZunorAudioProcessor.h"
#include "standalone/StandaloneSessionFiles.h"
#include "standalone/ZunorStandaloneApplication.h"
#include "storage/ApplicationFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include <X11/Xlib.h> // last: its macros (None, Bool, Status) would break the headers above

namespace
{
constexpr double rate = 192000.0;
constexpr int bytesPerFrame = 8; // 32-bit stereo
constexpr int layerFrames = 30 * 192000 - 1;

std::unique_ptr<ZunorAudioProcessor> makeProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<ZunorAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

void writeNoise (const juce::File& file, int frames, int seed)
{
    file.deleteFile();
    auto out = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 2, 32, {}, 0));
    out.release();
    juce::Random random (seed);
    juce::AudioBuffer<float> block (2, 4800);

    for (int done = 0; done < frames; done += block.getNumSamples())
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);

        writer->writeFromAudioSampleBuffer (block, 0, std::min (block.getNumSamples(), frames - done));
    }
}

// A processor whose layers hold about `megabytes` of recordings, made once per size.
ZunorAudioProcessor& soundOf (int megabytes)
{
    static std::map<int, std::unique_ptr<ZunorAudioProcessor>> sounds;
    auto& sound = sounds[megabytes];

    if (sound == nullptr)
    {
        sound = makeProcessor();
        const juce::TemporaryFile scratch (".wav");
        auto remaining = static_cast<juce::int64> (megabytes) * 1000 * 1000;

        for (int layer = 0; remaining > 0 && layer < 8; ++layer)
        {
            const auto frames = static_cast<int> (std::min<juce::int64> (remaining / bytesPerFrame, layerFrames));
            writeNoise (scratch.getFile(), frames, layer + 1);
            sound->importLayerSource (layer, scratch.getFile(), {}, true);
            remaining -= static_cast<juce::int64> (frames) * bytesPerFrame;
        }
    }

    return *sound;
}

struct SessionFolder
{
    juce::TemporaryFile root;
    zunor::StandaloneSession session;

    SessionFolder()
    {
        root.getFile().createDirectory();
        session.folder = root.getFile();
    }

    ~SessionFolder() { root.getFile().deleteRecursively(); }
};

void BM_SessionSave (benchmark::State& state)
{
    auto& sound = soundOf (static_cast<int> (state.range (0)));
    SessionFolder folder;
    zunor::saveStandaloneSession (folder.session, sound); // the backup exists from here on

    for (auto _ : state)
        if (auto saved = zunor::saveStandaloneSession (folder.session, sound); saved.failed())
            state.SkipWithError (saved.getErrorMessage().toRawUTF8());

    state.SetBytesProcessed (state.iterations() * 2 * folder.root.getFile().getChildFile (zunor::lastSessionFileName).getSize());
}
BENCHMARK (BM_SessionSave)->Arg (1)->Arg (100)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_SessionRestore (benchmark::State& state)
{
    auto& sound = soundOf (static_cast<int> (state.range (0)));
    SessionFolder folder;
    zunor::saveStandaloneSession (folder.session, sound);
    auto processor = makeProcessor();

    for (auto _ : state)
        if (auto restored = zunor::restoreStandaloneSession (folder.session, *processor, {}, {}); restored.failed())
            state.SkipWithError (restored.getErrorMessage().toRawUTF8());

    state.SetBytesProcessed (state.iterations() * folder.root.getFile().getChildFile (zunor::lastSessionFileName).getSize());
}
BENCHMARK (BM_SessionRestore)->Arg (1)->Arg (100)->Unit (benchmark::kMillisecond)->UseRealTime();

class BenchApplication final : public ZunorStandaloneApplication
{
protected:
    void quitMainLoop() override {}
};

// From initialise to the enabled window, first run, in a home of its own.
void BM_StartToEnabledWindow (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }

    const juce::TemporaryFile home;
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    for (auto _ : state)
    {
        state.PauseTiming();
        home.getFile().deleteRecursively();
        home.getFile().createDirectory();
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getFile().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        state.ResumeTiming();

        BenchApplication application;
        application.initialise ({});

        while (application.getState() != ZunorStandaloneApplication::running)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        state.PauseTiming();
        application.shutdown();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); // a restore notice
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        state.ResumeTiming();
    }

    setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.getFile().deleteRecursively();
}
BENCHMARK (BM_StartToEnabledWindow)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// The framework's own application start keeps X errors about properties a
// window manager would make from ending the program; so does this one.
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler (ignoreXErrors);
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
