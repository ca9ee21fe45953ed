// The processor and its portal session without a window, for tests that run
// the real page against the real native side. Reads one JSON frame a line
// from stdin, {"event": "zunorCommand", "payload": {...}}, and writes every
// event the session sends the page as one line, {"event", "payload"}, to
// stdout. The state and telemetry go out at the editor's pace; a clock thread
// stands in for the audio device so playback moves in real time.
//
// The editor's own commands need its window ("editor.fit", "editor.reset")
// or its drop transfer ("drop.*"); they get no answer here.
//
// Choosers: a frame {"event": "liveHost.choose", "payload": {"path": "..."}}
// answers the next file chooser with that path; a chooser with no answer
// queued is dismissed. Each chooser is reported as "liveHost.chooser".
//
// Closing stdin ends the program after the processor is gone.
//
//     zunorium_portal_live_host

#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"
#include "workflow/WorkflowResult.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <thread>

namespace
{
void writeEvent (const juce::String& name, const juce::var& payload)
{
    auto frame = zunor::makeJsonObject();
    frame.getDynamicObject()->setProperty ("event", name);
    frame.getDynamicObject()->setProperty ("payload", payload);
    const auto line = zunor::writeJsonLine (frame) + "\n";
    std::fwrite (line.toRawUTF8(), 1, line.getNumBytesAsUTF8(), stdout);
    std::fflush (stdout);
}

// Calls processBlock at the pace of a 48 kHz device, as the standalone's
// device would, and throws the sound away.
class DeviceClock final : private juce::Thread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit DeviceClock (ZunorAudioProcessor& processorToRun)
        : juce::Thread ("Live host device clock"), processor (processorToRun)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        startThread (juce::Thread::Priority::high);
    }

    ~DeviceClock() override
    {
        stopThread (2000);
        processor.releaseResources();
    }

private:
    void run() override
    {
        const auto channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (std::max (2, channels), blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds (static_cast<long long> (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();

        while (! threadShouldExit())
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    ZunorAudioProcessor& processor;
};

// The processor is told it runs in the standalone program before it is made.
bool markAsStandalone()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    return true;
}

// The editor's side of the page channel, minus its window.
class LiveHost final : private juce::Timer
{
public:
    LiveHost() : session (processor.getPortalSession()), clock (processor)
    {
        // A new profile has no session to restore: the standalone program
        // then plays the startup sound.
        if (const auto started = processor.restoreStartupSound(); started.failed())
            std::fprintf (stderr, "live host: %s\n", started.getErrorMessage().toRawUTF8());

        session.getWorkflowCommands().setFileChooser (
            [this] (const juce::String& title, const juce::String& patterns, bool saveMode, bool folderMode,
                    std::function<void (const juce::File&)> answer)
            {
                choose (title, patterns, saveMode, folderMode, std::move (answer));
            });
        startTimerHz (20);
    }

    ~LiveHost() override
    {
        stopTimer();
        session.getWorkflowCommands().setFileChooser (nullptr);
        session.editorClosed();
        processor.stopForEditorClose();
    }

    void handleFrame (const juce::String& line)
    {
        juce::var frame;

        if (zunor::readJsonText (line, frame).failed() || frame.getDynamicObject() == nullptr)
        {
            std::fprintf (stderr, "live host: not a JSON frame: %s\n", line.toRawUTF8());
            return;
        }

        const auto event = frame.getProperty ("event", {}).toString();
        const auto payload = frame.getProperty ("payload", {});

        if (event == "liveHost.choose")
            chooserAnswers.push_back (payload.getProperty ("path", {}).toString());
        else if (event == "zunorCommand" && payload.getDynamicObject() != nullptr)
            handleCommand (payload);
        else
            std::fprintf (stderr, "live host: unknown frame: %s\n", line.toRawUTF8());
    }

private:
    // As the editor routes what it does not answer itself.
    void handleCommand (const juce::var& payload)
    {
        const auto command = payload.getProperty ("command", {}).toString();

        if (command.startsWith ("editor.") || command.startsWith ("drop."))
        {
            std::fprintf (stderr, "live host: \"%s\" needs the editor's window\n", command.toRawUTF8());
            return;
        }

        const auto answer = session.handleCommand (payload);
        const auto phase = payload.getProperty ("phase", {}).toString();
        const auto ok = static_cast<bool> (answer.getProperty ("ok", false));

        if (! (phase == "change" && ok))
            writeEvent ("zunorCommandResult", answer);

        forceNextState = command == "refresh";

        if (command == "refresh" || ! ok || (phase != "change" && phase != "begin"))
            publishState (command == "refresh");
    }

    void publishState (bool forced)
    {
        const auto document = session.stateJson (forced, -1);
        const auto text = zunor::writeJsonLine (document);

        if (forced || text != lastStateText)
        {
            lastStateText = text;
            writeEvent ("zunorState", document);
        }

        forceNextState = false;
    }

    void timerCallback() override
    {
        if (++tickCount % 5 == 0 && ! session.hasOpenGesture())
            publishState (forceNextState);

        writeEvent ("zunorTelemetry", session.telemetryJson());
    }

    void choose (const juce::String& title, const juce::String& patterns, bool saveMode, bool folderMode,
                 std::function<void (const juce::File&)> answer)
    {
        juce::File chosen;

        if (! chooserAnswers.empty())
        {
            chosen = juce::File (chooserAnswers.front());
            chooserAnswers.pop_front();
        }

        auto report = zunor::makeJsonObject();
        auto* object = report.getDynamicObject();
        object->setProperty ("title", title);
        object->setProperty ("patterns", patterns);
        object->setProperty ("saveMode", saveMode);
        object->setProperty ("folderMode", folderMode);
        object->setProperty ("path", chosen.getFullPathName());
        writeEvent ("liveHost.chooser", report);

        // A dialog answers later, never from inside the command that opened it.
        juce::MessageManager::callAsync ([answer = std::move (answer), chosen] { answer (chosen); });
    }

    bool standalone = markAsStandalone();
    ZunorAudioProcessor processor;
    ZunorPortalSession& session;
    DeviceClock clock;
    std::deque<juce::String> chooserAnswers;
    juce::String lastStateText;
    bool forceNextState = true;
    int tickCount = 0;
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto* messages = juce::MessageManager::getInstance();
    auto host = std::make_unique<LiveHost>();

    // Lines are handled on the message thread in the order they came.
    std::thread reader ([messages, &host]
    {
        std::string line;

        while (std::getline (std::cin, line))
        {
            if (line.empty())
                continue;

            juce::MessageManager::callAsync ([&host, text = juce::String::fromUTF8 (line.c_str())]
            {
                if (host != nullptr)
                    host->handleFrame (text);
            });
        }

        juce::MessageManager::callAsync ([messages] { messages->stopDispatchLoop(); });
    });

    messages->runDispatchLoop();
    host.reset();
    reader.join();
    return 0;
}
