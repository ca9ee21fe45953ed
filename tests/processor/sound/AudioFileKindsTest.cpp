/*
 * Hands files that are not regular to three ways of opening audio, namely source import, Vedazar
 * layer import and source preview, and requires the same refusal from each within one second. The
 * fixture makes the files in a temporary folder and starts a short render. Each call then runs on
 * its own thread through answerOf, so a call that hangs on the pipe can be released. Afterwards a
 * further render has to finish, which shows that the refusals left the worker usable. The second
 * test guards the other side: a link to a regular file still imports.
 */
#include "processor/ZunorAudioProcessor.h"

#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Whatever a user names as an audio file, every path that opens audio
// answers at once; a pipe, device, socket or folder is refused as
// undecodable and blocks nothing that comes after it.
namespace
{
using zunor::testaudio::TemporaryFolder;

constexpr const char* undecodable = "The audio file could not be decoded.";
constexpr auto answerLimit = std::chrono::seconds (1);

// Polls every 2 ms on the steady clock. The condition is tested before the deadline, so one that
// already holds succeeds whatever the limit.
bool waitUntil (const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

struct Answer
{
    bool inTime = false;
    juce::String message;
};

// Runs `call` on a thread of its own. Should it wait on a writer of `pipe`
// past the limit, one is opened to release it, so that the fault fails the
// test rather than stalling it.
Answer answerOf (const std::function<juce::String()>& call, const juce::File& pipe)
{
    std::promise<juce::String> done;
    auto answer = done.get_future();
    std::thread caller ([&] { done.set_value (call()); });

    const auto inTime = answer.wait_for (answerLimit) == std::future_status::ready;
    // Opening a pipe for writing lets a reader blocked in open go on, and closing it again gives
    // that reader end of file. O_NONBLOCK makes the open fail when nobody is reading, instead of
    // hanging the test itself; hence the check for a descriptor below.
    const int writer = inTime ? -1 : ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    if (writer >= 0)
        ::close (writer);

    // The thread uses `done` and `call` by reference, so it has to end before this function
    // returns.
    caller.join();
    return { inTime, answer.get() };
}

class AudioFileKindsTest : public ::testing::Test
{
protected:
    AudioFileKindsTest()
    {
        formats.registerBasicFormats();

        // Nobody opens the writing end, so a plain blocking open for reading would wait here for
        // good.
        EXPECT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (::symlink (pipe.getFullPathName().toRawUTF8(), linkToPipe.getFullPathName().toRawUTF8()), 0);
        EXPECT_TRUE (directory.createDirectory().wasOk());

        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = socketFile.getFullPathName();
        // The byte count leaves out the terminating zero, so it must be strictly less than the
        // array's size for the whole path to fit.
        EXPECT_LT (path.getNumBytesAsUTF8(), sizeof (address.sun_path));
        path.copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        socketDescriptor = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding is what creates the socket's file in the folder; nothing needs to listen on it.
        EXPECT_EQ (::bind (socketDescriptor, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

        // Every Vedazar layer sounds, so that an import is judged by its file;
        // the zunor sound is short, so that a render ends in a moment.
        auto scene = processor.snapshotShepardScene();

        for (auto& layer : scene.layers)
            layer.enabled = true;

        processor.commitShepardScene (std::move (scene));

        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;
        processor.setRenderSettings (settings);
        processor.requestRender (false);
    }

    ~AudioFileKindsTest() override
    {
        if (socketDescriptor >= 0)
            ::close (socketDescriptor);
    }

    // All three conditions count: an earlier render may still be the latest one after a new
    // request, so the rendered generation must also have caught up with the requested one.
    bool renderFinished()
    {
        const auto status = processor.getRenderStatus();
        return ! static_cast<bool> (status["rendering"])
            && status["rendered_generation"].toString() == status["requested_generation"].toString()
            && processor.getLatestRender() != nullptr;
    }

    struct Kind
    {
        const char* what;
        juce::File file;
    };

    // /dev/zero never reports an end, so it catches a reader that does not block but would read
    // for ever.
    std::vector<Kind> kinds() const
    {
        return { { "a pipe", pipe },
                 { "a link to a pipe", linkToPipe },
                 { "/dev/zero", juce::File ("/dev/zero") },
                 { "a folder", directory },
                 { "a socket", socketFile } };
    }

    // The declaration order matters: the paths below are built from `folder`, and the processor
    // comes after the JUCE initialiser it runs under.
    TemporaryFolder folder;
    juce::File pipe = folder.file ("pipe.wav");
    juce::File linkToPipe = folder.file ("link to pipe.wav");
    juce::File directory = folder.file ("folder.wav");
    juce::File socketFile = folder.file ("socket.wav");
    int socketDescriptor = -1;

    juce::AudioFormatManager formats;
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

TEST_F (AudioFileKindsTest, EveryPathRefusesAFileThatIsNotRegularAtOnceAndTheNextRenderFinishes)
{
    // Previews share the worker with renders, so the first render must be out of the way before
    // answers are timed.
    ASSERT_TRUE (waitUntil ([this] { return renderFinished(); }, std::chrono::seconds (120)));

    const struct
    {
        const char* path;
        std::function<juce::String (const juce::File&)> open;
    } paths[] = {
        { "source import",
          [this] (const juce::File& file) {
              zunor::SourceSlot slot;
              return importSourceAudioFile (file, formats, {}, slot).getErrorMessage();
          } },
        { "Vedazar layer import",
          [this] (const juce::File& file) {
              return processor.importShepardLayerSource (1, 12, file, {}, zunor::ShepardSourceMode::Granular)
                  .getErrorMessage();
          } },
        { "source preview",
          [this] (const juce::File& file) {
              // A preview can be refused when it is queued or later by the worker; either text
              // counts as its answer. The 60 second wait only bounds the thread, since answerOf
              // has long since marked the answer late.
              if (auto queued = processor.previewAudioFile (file); queued.failed())
                  return queued.getErrorMessage();

              waitUntil ([this] { return processor.getPreviewMessage().isNotEmpty(); }, std::chrono::seconds (60));
              return processor.getPreviewMessage();
          } },
    };

    for (const auto& path : paths)
    {
        for (const auto& kind : kinds())
        {
            const auto label = juce::String (path.path) + ", " + kind.what;
            const auto answer = answerOf ([&] { return path.open (kind.file); }, pipe);

            EXPECT_TRUE (answer.inTime) << label;
            EXPECT_EQ (answer.message, undecodable) << label;
        }
    }

    // The worker that served the previews still renders.
    auto settings = processor.getRenderSettings();
    // A length other than the fixture's 1.0 makes this a render of changed settings.
    settings.duration = 1.5;
    processor.setRenderSettings (settings);
    processor.requestRender (false);
    ASSERT_TRUE (waitUntil ([this] { return renderFinished(); }, std::chrono::seconds (120)));
    EXPECT_GT (processor.getLatestRender()->mix.getNumSamples(), 0);
}

TEST_F (AudioFileKindsTest, ARegularFileThroughALinkStillImports)
{
    const auto recording = folder.file ("take.wav");
    ASSERT_TRUE (zunor::testaudio::writeAudioFile (recording, zunor::testaudio::tone (1, 4000, 0.5f, 8000.0), 8000.0, 16));
    const auto link = folder.file ("linked take.wav");
    ASSERT_EQ (::symlink (recording.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    zunor::SourceSlot slot;
    ASSERT_TRUE (importSourceAudioFile (link, formats, {}, slot).wasOk());
    // All 4000 frames written to the target must arrive through the link.
    EXPECT_EQ (slot.audio->buffer.getNumSamples(), 4000);
    EXPECT_TRUE (processor.importShepardLayerSource (2, 12, link, {}, zunor::ShepardSourceMode::Granular).wasOk());
}
} // namespace
