/*
 * Runs a real ZunorPortalEditor and processor against a fake browser helper and checks the frames
 * that pass between them. The editor gets one end of a socketpair; a thread at the other end
 * decodes what it sends, and the tests collect those frames while they run the message loop. In
 * the other direction the tests send page events, such as "loaded", "click" and commands, as
 * encoded frames. States change by themselves while the processor prepares its first sound, so
 * tests that count states first wait until they settle. The last test uses no fake and covers
 * editors whose helper cannot run.
 */
#include "portal/ZunorPortalEditor.h"

#include "platform/EditorWebViewFrames.h"
#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonReader.h"
#include "support/DisplayTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

// The editor around a fake browser helper on a socketpair: what the editor
// sends the page, and when.
namespace
{
using zunor::test::pumpFor;
using zunor::test::pumpUntil;
using zunor::webview::Frame;

// Plays the browser's side of the connection. A reader thread collects frames from ends[1] while
// the test thread sends on the same descriptor and picks up the collected frames with take().
class FakeHelper
{
public:
    FakeHelper()
    {
        ::socketpair (AF_UNIX, SOCK_STREAM, 0, ends);
        // Started in the body rather than the initialiser list: the thread uses ends, mutex and
        // frames, and the last two are declared after it, so they would not exist yet.
        reader = std::thread ([this]
        {
            // Kept across reads, because a stream socket may deliver a frame in pieces and the
            // decoder has to hold the first part until the rest arrives.
            zunor::webview::FrameDecoder decoder;
            char buffer[65536];

            for (;;)
            {
                // Blocks until bytes arrive. Zero means that the connection was shut down and a
                // negative value is an error; both end the thread.
                const auto n = ::read (ends[1], buffer, sizeof (buffer));

                if (n <= 0)
                    return;

                decoder.append (buffer, static_cast<std::size_t> (n));
                Frame frame;

                // One read can complete several frames, so the decoder is drained before the next
                // read blocks.
                while (decoder.next (frame) == zunor::webview::FrameDecoder::Result::frame)
                {
                    const std::lock_guard lock (mutex);
                    frames.push_back (frame);
                }
            }
        });
    }

    // The shutdown makes the blocked read return, which lets the join finish. The descriptor is
    // closed last, so the thread never reads from a number that is already closed.
    ~FakeHelper()
    {
        ::shutdown (ends[1], SHUT_RDWR);
        reader.join();
        ::close (ends[1]);
    }

    int editorEnd() const { return ends[0]; }

    void send (const std::string& type, const std::string& payload, const std::string& arg = "0")
    {
        // MSG_NOSIGNAL matters once the editor is gone: writing to a closed socket then returns an
        // error instead of ending the test program with SIGPIPE.
        const auto bytes = zunor::webview::encodeFrame (type, arg, payload);
        ::send (ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // The text is pasted into the event unquoted, so it must be complete JSON by itself.
    void command (const juce::String& json)
    {
        send ("event", (R"({"eventId":"zunorCommand","payload":)" + json + "}").toStdString());
    }

    // Hands over the frames and leaves the list empty, so a frame is seen by one caller only and a
    // discarded result is lost for good.
    std::vector<Frame> take()
    {
        const std::lock_guard lock (mutex);
        return std::exchange (frames, {});
    }

    // The events of one name among the frames taken, parsed.
    static std::vector<juce::var> events (const std::vector<Frame>& frames, const char* name)
    {
        std::vector<juce::var> found;

        for (const auto& frame : frames)
        {
            juce::var value;

            // The payload has no terminating zero, so its length is passed along. An event whose
            // payload does not parse is left out, which shows up in the tests as a missing event.
            if (frame.type == "emit" && frame.arg == name
                && zunor::readJsonText (juce::String::fromUTF8 (frame.payload.data(), static_cast<int> (frame.payload.size())), value).wasOk())
                found.push_back (value);
        }

        return found;
    }

private:
    int ends[2] {};
    std::thread reader;
    // Guards frames, the list that the reader thread fills and the test thread empties.
    std::mutex mutex;
    std::vector<Frame> frames;
};

class PortalEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No helper program is named; the editor is given an open descriptor to talk over instead.
        editor = std::make_unique<ZunorPortalEditor> (processor, ZunorPortalEditor::BrowserLaunch { {}, helper.editorEnd() });
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpFor (50);
    }

    // The editor goes first, while the helper, the processor and JUCE still exist. A test that
    // already reset it loses nothing, since resetting an empty pointer does nothing.
    void TearDown() override { editor.reset(); }

    // Lets the page finish loading and forgets what came before.
    void loadPage()
    {
        helper.send ("loaded", "juce://juce.backend/");
        // The first state shows that the editor has taken note of the loaded page. Each poll
        // overwrites the frames of the one before, so everything up to that state is dropped.
        ASSERT_TRUE (pumpUntil ([this] { return ! FakeHelper::events (collected = helper.take(), "zunorState").empty(); }, 5000));
        collected.clear();
    }

    std::vector<Frame> collectFor (int milliseconds)
    {
        std::vector<Frame> all;
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            // The test runs on the message thread, the same one the editor's timers need. Sleeping
            // here would stop the editor, so the wait runs the message loop in slices of 5 ms.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            auto more = helper.take();
            all.insert (all.end(), more.begin(), more.end());
        }

        return all;
    }

    // Collects until the frames hold what `done` waits for (a whole forced
    // state takes a while on a busy machine), then a little longer so that
    // anything sent in excess is seen too.
    template <typename Done>
    std::vector<Frame> collectUntil (Done&& done, int settleMilliseconds = 150)
    {
        std::vector<Frame> all;
        // The condition sees everything collected so far, not just the newest batch, so a result
        // and a state may arrive in different rounds. A timeout is not reported here: the caller
        // gets what came and its own checks fail.
        pumpUntil ([&] {
            auto more = helper.take();
            all.insert (all.end(), more.begin(), more.end());
            return done (all);
        }, 5000);
        // With a settle time of 0 the deadline has already passed and nothing more is collected.
        auto rest = collectFor (settleMilliseconds);
        all.insert (all.end(), rest.begin(), rest.end());
        return all;
    }

    // Waits out the first sound's preparation, during which the state keeps
    // changing: done once half a second passes without a state.
    void waitForSettledState()
    {
        // At most 40 windows of 500 ms, so it gives up after about 20 seconds. The frames of these
        // windows are thrown away and cannot disturb later counts.
        for (int window = 0; window < 40; ++window)
            if (FakeHelper::events (collectFor (500), "zunorState").empty())
                return;

        ADD_FAILURE() << "the state never settled";
    }

    // A condition for collectUntil that accepts the two events in either order.
    static bool holdsResultAndState (const std::vector<Frame>& frames)
    {
        return ! FakeHelper::events (frames, "zunorCommandResult").empty() && ! FakeHelper::events (frames, "zunorState").empty();
    }

    ZunorPortalSession& session() { return processor.getPortalSession(); }

    // Declared first so that JUCE is running before the processor is built and is shut down after
    // the other members are gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    FakeHelper helper;
    std::unique_ptr<ZunorPortalEditor> editor;
    std::vector<Frame> collected;
};

TEST_F (PortalEditorTest, NothingIsPublishedBeforeThePageHasLoaded)
{
    const auto first = collectFor (100);
    ASSERT_FALSE (first.empty());
    EXPECT_EQ (first.front().type, "load");
    EXPECT_EQ (first.front().payload, "juce://juce.backend/");

    helper.command (R"({"command":"refresh","id":"r1"})");
    // The refresh is answered but the state it asks for is held back until the page reports that
    // it has loaded.
    auto early = collectFor (400);
    EXPECT_EQ (FakeHelper::events (early, "zunorCommandResult").size(), 1u); // commands are answered at once
    EXPECT_TRUE (FakeHelper::events (early, "zunorState").empty());
    EXPECT_TRUE (FakeHelper::events (early, "zunorTelemetry").empty());

    helper.send ("loaded", "juce://juce.backend/");
    const auto after = collectFor (1000);
    const auto states = FakeHelper::events (after, "zunorState");
    ASSERT_GE (states.size(), 1u);
    EXPECT_TRUE (states[0]["nativeParamMetadata"].isArray()); // the first state is forced
    EXPECT_TRUE (static_cast<bool> (states[0]["nativeFileDrop"]));
    EXPECT_TRUE (static_cast<bool> (states[0]["editorSize"]["canReset"]));
    EXPECT_GE (FakeHelper::events (after, "zunorTelemetry").size(), 3u);
}

TEST_F (PortalEditorTest, TheLoadedPageResizesTheWindowUnlessTheUserClickedFirst)
{
    const auto defaultSize = editor->getDefaultSize();
    editor->setSize (1150, 800);
    // A click before the page has loaded counts as the user taking over the window, so loading
    // must leave 1150 by 800 alone.
    helper.send ("click", "");
    loadPage();
    EXPECT_EQ (editor->getWidth(), 1150);
    EXPECT_EQ (editor->getHeight(), 800);

    helper.command (R"({"command":"editor.reset","id":"x"})");
    const auto frames = collectFor (200);
    const auto results = FakeHelper::events (frames, "zunorCommandResult");
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0]["message"].toString(), "Window size reset");
    EXPECT_TRUE (static_cast<bool> (results[0]["ok"]));
    // The command carried the id "x", but the answer to a reset does not repeat it.
    EXPECT_FALSE (results[0].hasProperty ("id"));
    EXPECT_EQ (editor->getWidth(), defaultSize.x);
    EXPECT_EQ (editor->getHeight(), defaultSize.y);
}

TEST_F (PortalEditorTest, AnUntouchedWindowTakesItsDefaultSizeOnceThePageLoaded)
{
    // The same size as in the click test but without the click, so here loading replaces it.
    editor->setSize (1150, 800);
    loadPage();
    EXPECT_EQ (editor->getWidth(), editor->getDefaultSize().x);
    EXPECT_EQ (editor->getHeight(), editor->getDefaultSize().y);
}

TEST_F (PortalEditorTest, AnswersAndStatesFollowTheCommandsOutcome)
{
    loadPage();
    waitForSettledState();

    // "refresh" always sends a forced state with the metadata, changed or not.
    helper.command (R"({"command":"refresh","id":7})");
    // No settle time, because this step tolerates further states; the loop below checks that those
    // carry no metadata.
    auto frames = collectUntil (holdsResultAndState, 0);
    auto results = FakeHelper::events (frames, "zunorCommandResult");
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (static_cast<bool> (results[0]["ok"]));
    EXPECT_EQ (static_cast<int> (results[0]["id"]), 7);
    // The next tick may follow at once with the same state without the
    // metadata (its text differs from the forced one's).
    auto states = FakeHelper::events (frames, "zunorState");
    ASSERT_GE (states.size(), 1u);
    EXPECT_TRUE (states[0]["nativeParamMetadata"].isArray());

    for (std::size_t later = 1; later < states.size(); ++later)
        EXPECT_FALSE (states[later].hasProperty ("nativeParamMetadata"));

    // The refresh may leave one more state on its way, which would spoil the exact count of one
    // below.
    waitForSettledState();

    // A failed step of a gesture is answered and publishes a changed state.
    processor.setTriggerMode (1);
    // The trigger mode changed just before, so there is a new state to publish even though the
    // command itself fails.
    helper.command (R"({"command":"parameter","id":"master","value":99,"phase":"change"})");
    frames = collectUntil (holdsResultAndState);
    results = FakeHelper::events (frames, "zunorCommandResult");
    ASSERT_EQ (results.size(), 1u);
    EXPECT_FALSE (static_cast<bool> (results[0]["ok"]));
    EXPECT_EQ (results[0]["id"].toString(), "master");
    states = FakeHelper::events (frames, "zunorState");
    ASSERT_EQ (states.size(), 1u);
    // No metadata means that this was an ordinary changed state, not a forced one as after
    // "refresh".
    EXPECT_FALSE (states[0].hasProperty ("nativeParamMetadata"));

    // A drag: its begin is answered, its changes are not, and while it is open
    // no state goes out; its end is answered and publishes the new value.
    helper.command (R"({"command":"parameter","id":"master","phase":"begin"})");
    helper.command (R"({"command":"parameter","id":"master","value":-3,"phase":"change"})");
    // Two commands went out and one result must come back, the one for "begin". The wait goes on
    // for 1.6 s after it, long enough for many ticks, so a state that slipped out during the drag
    // would be seen.
    frames = collectUntil ([] (const auto& all) { return ! FakeHelper::events (all, "zunorCommandResult").empty(); }, 1600);
    results = FakeHelper::events (frames, "zunorCommandResult");
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (static_cast<bool> (results[0]["ok"]));
    EXPECT_TRUE (FakeHelper::events (frames, "zunorState").empty());
    EXPECT_TRUE (session().hasOpenGesture());

    helper.command (R"({"command":"parameter","id":"master","phase":"end"})");
    frames = collectUntil (holdsResultAndState);
    results = FakeHelper::events (frames, "zunorCommandResult");
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (static_cast<bool> (results[0]["ok"]));
    // The last state counts, should more than one arrive. Its -3 comes from the change that was
    // never answered, so a missing answer does not mean a dropped value.
    EXPECT_EQ (static_cast<float> (FakeHelper::events (frames, "zunorState").back()["parameters"]["master"]), -3.0f);
    EXPECT_FALSE (session().hasOpenGesture());

    // Payloads that are not objects are dropped.
    helper.send ("event", R"({"eventId":"zunorCommand","payload":"refresh"})");
    helper.send ("event", R"({"eventId":"zunorCommand","payload":[1]})");
    frames = collectFor (150);
    // Any answer at all is a failure; going through them prints the unexpected ones.
    for (const auto& r : FakeHelper::events (frames, "zunorCommandResult"))
        ADD_FAILURE() << juce::JSON::toString (r, true);
}

TEST_F (PortalEditorTest, TelemetryGoesEveryTickAndStateOnlyWhenItChanged)
{
    loadPage();

    // While the processor prepares its first sound the state changes; every
    // state sent then differs from the one before it.
    std::vector<Frame> frames;
    // Carried from one window to the next, so the last state of one second is also compared with
    // the first state of the following one.
    juce::String previous;

    // Stops at the first second without a state. The frames of that quiet second stay in place for
    // the two checks after the loop, which need telemetry without states.
    for (int second = 0; second < 20; ++second)
    {
        frames = collectFor (1000);
        const auto states = FakeHelper::events (frames, "zunorState");

        for (const auto& state : states)
        {
            const auto text = juce::JSON::toString (state, true);
            EXPECT_NE (text, previous);
            previous = text;
        }

        if (states.empty())
            break;
    }

    EXPECT_TRUE (FakeHelper::events (frames, "zunorState").empty()) << "the state never settled";
    EXPECT_GE (FakeHelper::events (frames, "zunorTelemetry").size(), 5u); // 20 a second, less on a busy machine

    processor.setTriggerMode (1);
    // The extra 300 ms would reveal the same state being sent again on a later tick.
    frames = collectUntil ([] (const auto& all) { return ! FakeHelper::events (all, "zunorState").empty(); }, 300);
    const auto states = FakeHelper::events (frames, "zunorState");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (static_cast<int> (states[0]["triggerMode"]), 1);

    // Nothing reaches a hidden browser (what was sent before it hid may still
    // be on its way).
    editor->setVisible (false);
    // Run only to empty the socket; its frames are dropped on purpose.
    collectFor (300);
    processor.setTriggerMode (0);
    frames = collectFor (500);
    EXPECT_TRUE (frames.empty());
}

TEST_F (PortalEditorTest, AnOperatingSystemDropAsksThePageForItsTarget)
{
    loadPage();
    // A known size, because the editor's width and height become part of the script checked below.
    editor->setSize (1200, 980);
    // A drag must hold a single file of an accepted type, and the extension is compared without
    // regard to case.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/a.wav", "/tmp/b.wav" }));
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/a.mp3" }));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ "/tmp/a.AIFF" }));

    editor->filesDropped ({ "/tmp/a.mp3" }, 399, 333);
    editor->filesDropped ({ "/tmp/a.wav" }, 399, 333);
    auto frames = collectFor (150);
    std::vector<Frame> evaluations;

    for (const auto& frame : frames)
        if (frame.type == "eval")
            evaluations.push_back (frame);

    // Two drops but one evaluation: the mp3 never reaches the page.
    ASSERT_EQ (evaluations.size(), 1u);
    // The page gets the drop position together with the editor's size, 1200 by 980. The "?." lets
    // the script run without an error on a page that has no NativeDrop.
    EXPECT_EQ (evaluations[0].payload, "JSON.stringify(window.NativeDrop?.nativeTarget(399,333,1200,980))");

    // A page busy with its own upload keeps the drop to itself.
    helper.send ("evalOk", R"({"uploading":true,"workspace":0,"layer":1})", evaluations[0].arg);
    // The answer went back under the evaluation's own arg, which ties it to this drop. Although it
    // names a layer, the uploading flag wins and no import is reported.
    frames = collectFor (200);
    EXPECT_TRUE (FakeHelper::events (frames, "zunorCommandResult").empty());

    // An editor that is gone before the answer comes does nothing at all.
    editor->filesDropped ({ "/tmp/a.wav" }, 10, 20);
    frames = collectFor (100);
    ASSERT_FALSE (frames.empty());
    const auto lastId = frames.back().arg;
    editor.reset();
    helper.send ("evalOk", R"({"uploading":false,"workspace":0,"layer":1})", lastId);
    // There is no expectation here: the test passes if the late answer and any callbacks still
    // queued run without touching the destroyed editor.
    pumpFor (200);
}

TEST_F (PortalEditorTest, ADropWaitsWhileAJobPrepares)
{
    loadPage();
    // Keeps the job running for as long as the test needs. It is atomic because the test sets it
    // while the job reads it from another thread.
    std::atomic<bool> release { false };
    auto& workflow = processor.getPortalSession().getWorkflowCommands();
    const auto started = workflow.runAgentWorkflow ("agent.hold", [&release] (ZunorPortalWorkflowCommands::AgentWorkerContext)
    {
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        return juce::var();
    }, true);
    ASSERT_TRUE (static_cast<bool> (started["pending"])) << juce::JSON::toString (started, true);

    // The three commands are answered in the order they were sent, so results[0] to results[2]
    // belong to the drop, the edit and the poll.
    helper.command (R"({"command":"drop.begin","id":"d1","name":"a.wav","size":10})");
    helper.command (R"({"command":"layer.add","workspace":0})");
    helper.command (R"({"command":"task.poll"})");
    auto frames = collectFor (300);
    const auto results = FakeHelper::events (frames, "zunorCommandResult");
    ASSERT_EQ (results.size(), 3u);
    EXPECT_FALSE (static_cast<bool> (results[0]["ok"]));
    EXPECT_EQ (results[0]["message"].toString(), "An import or delivery is still preparing. Wait or cancel it before dropping audio.");
    EXPECT_EQ (results[0]["id"].toString(), "d1");
    EXPECT_EQ (results[1]["message"].toString(), "A native workflow is preparing. Wait or cancel it before editing.");
    EXPECT_TRUE (static_cast<bool> (results[2]["ok"])); // looking at the job still goes through

    release = true;
    // The job holds a reference to the local flag, so the test must not return before the job has
    // ended.
    EXPECT_TRUE (pumpUntil ([this] { return ! processor.getPortalSession().isWorkflowBusy(); }, 5000));
}

TEST_F (PortalEditorTest, APageDropIsStagedThenImportedAsTheSessionsJob)
{
    loadPage();

    // A tenth of a second of a tone, as the page would send it.
    juce::MemoryBlock wav;
    {
        // 4,800 frames at 48 kHz make the tenth of a second, about 9,600 bytes in 16 bits.
        juce::AudioBuffer<float> tone (1, 4800);

        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));

        juce::WavAudioFormat format;
        // The writer owns its stream and completes the file when it is destroyed. The inner block
        // makes that happen before the size and bytes of wav are used below.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (wav, false),
                                                                                 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }

    // Sends one command and returns its first answer, or an empty var after a timeout, so the
    // checks on "ok" fail instead of reading past the end.
    const auto resultOf = [this] (const juce::String& json)
    {
        helper.command (json);
        const auto frames = collectUntil ([] (const auto& all) { return ! FakeHelper::events (all, "zunorCommandResult").empty(); }, 0);
        const auto results = FakeHelper::events (frames, "zunorCommandResult");
        return results.empty() ? juce::var() : results.front();
    };

    const auto begun = resultOf (R"({"command":"drop.begin","id":"b","name":"Tone.wav","workspace":0,"layer":0,"createLayer":false,"size":)"
                                 + juce::String (static_cast<juce::int64> (wav.getSize())) + "}");
    ASSERT_TRUE (static_cast<bool> (begun["ok"])) << juce::JSON::toString (begun, true);
    // The token ties the chunk and the finish to this transfer, so each step needs the answer of
    // the one before.
    const auto token = begun["data"]["token"].toString();

    // The whole file goes in one chunk at offset 0. Base64 contains no character that JSON would
    // need to escape, so it can be pasted between the quotes.
    const auto sent = resultOf (R"({"command":"drop.chunk","id":"c","offset":0,"token":")" + token + R"(","bytes":")"
                                + juce::Base64::toBase64 (wav.getData(), wav.getSize()) + R"("})");
    ASSERT_TRUE (static_cast<bool> (sent["ok"])) << juce::JSON::toString (sent, true);

    // The finished transfer goes straight to the import job, under the page's id.
    const auto finished = resultOf (R"({"command":"drop.finish","id":"f","token":")" + token + R"("})");
    EXPECT_TRUE (static_cast<bool> (finished["pending"])) << juce::JSON::toString (finished, true);
    EXPECT_EQ (finished["command"].toString(), "source.import");
    EXPECT_EQ (finished["id"].toString(), "f");
    // The import runs on after its answer, so the test waits for it to end before the fixture is
    // taken down.
    EXPECT_TRUE (pumpUntil ([this] { return ! session().isWorkflowBusy(); }, 20000));
}

TEST (PortalEditorLabels, AMissingHelperOrRuntimeLeavesALabelInstead)
{
    // This test does without the fixture, so it starts JUCE itself, again before the processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;

    {
        // The -1 means that no open connection is handed over, so the editor has to start the
        // named program, which does not exist. It fails within the constructor: the label is up at
        // once and no ticking begins.
        ZunorPortalEditor editor (processor, { juce::File ("/nonexistent/editor-webview-helper"), -1 });
        EXPECT_EQ (editor.getErrorLabel().getText(), ZunorPortalEditor::missingHelperText);
        EXPECT_TRUE (editor.getErrorLabel().isVisible());
        EXPECT_EQ (editor.getBrowser(), nullptr);
        EXPECT_FALSE (editor.isTicking());
        EXPECT_EQ (editor.getErrorLabel().getBounds(), editor.getLocalBounds().reduced (80));
    }

    // Set before the editor is built, because a child process takes its environment when it is
    // started.
    setenv ("ZUNORIUM_STAND_IN_MODE", "exit127", 1);
    {
        ZunorPortalEditor editor (processor, { juce::File (ZUNORIUM_WEBVIEW_STAND_IN), -1 });
        // This helper does start, so the editor ticks at first and learns of the failure only once
        // the program has exited.
        EXPECT_TRUE (editor.isTicking());
        ASSERT_TRUE (pumpUntil ([&editor] { return editor.getErrorLabel().isVisible(); }, 5000));
        EXPECT_EQ (editor.getErrorLabel().getText(), ZunorPortalEditor::missingWebKitText);
        EXPECT_FALSE (editor.isTicking());
        // The browser is not expected to be gone at the moment the label appears; it gets another
        // 50 ms of messages to be removed.
        pumpFor (50);
        EXPECT_EQ (editor.getBrowser(), nullptr);
    }
    // The environment belongs to the whole test program, so leaving the mode set would reach
    // helpers started by later tests.
    unsetenv ("ZUNORIUM_STAND_IN_MODE");
}
} // namespace
