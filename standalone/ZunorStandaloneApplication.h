#pragma once

#include "standalone/StandaloneFramework.h"
#include "standalone/StandaloneProfile.h"
#include "standalone/StandaloneSessionFiles.h"

#include "platform/NamedLock.h"
#include "platform/QueuedWindowEventPump.h"
#include "storage/ApplicationFolders.h"

#include <future>
#include <memory>
#include <optional>

class ZunorAudioProcessor;
class ZunorLookAndFeel;

// The main window: the framework's standalone window around the processor's
// editor, whose close button asks the application to quit like any other
// quit request (the stock one would write the project into the profile).
class ZunorWindow final : public juce::StandaloneFilterWindow
{
public:
    ZunorWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings);

    void closeButtonPressed() override;
};

// The standalone program: settings profile and its lock, session restore at
// start and save at quit, MIDI input preferences, and a quit that waits for
// running work. Message thread throughout; the restore and the save run as
// tasks of their own that a 10 ms timer polls.
class ZunorStandaloneApplication : public juce::JUCEApplication,
                                   private juce::Timer,
                                   public juce::MenuBarModel
{
public:
    ZunorStandaloneApplication();
    ~ZunorStandaloneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int index, const juce::String& name) override;
    void menuItemSelected (int itemId, int menuIndex) override;

    static juce::String windowTitle();

    // The close-failure dialog: back to running, with the choice to retry,
    // to close without saving or to keep the window open.
    void showCloseFailure (const juce::String& message);

    // Nothing in this program creates an agent runtime, so this does nothing.
    void showAgentAccess();

    // One refresh of the MIDI inputs against the preferences; only while running.
    void refreshMidiInputs();

    // The device settings hook of the processor's portal session.
    juce::var deviceSettings (bool openDialog);

    enum State
    {
        restoring = 0,
        running = 1,
        savingForQuit = 2
    };

    // What tests and the window look at.
    int getState() const noexcept { return state; }
    ZunorWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    ZunorAudioProcessor* getProcessor() const;
    const zunor::StandaloneSession& getSession() const noexcept { return session; }
    juce::PropertySet& getAppProperties() noexcept { return appProperties; }
    const juce::String& getMidiInputSummary() const noexcept { return midiInputSummary; }
    bool isQuitPending() const noexcept { return quitPending; }

    // Where the MIDI inputs come from: the framework's device list and the
    // holder's device manager unless a test puts its own in.
    void setMidiInputSources (std::function<juce::Array<juce::MidiDeviceInfo>()> listInputs,
                              std::optional<zunor::MidiInputSwitches> switches);

protected:
    // Asks the framework to end the main loop; tests watch it instead.
    virtual void quitMainLoop();

private:
    void timerCallback() override;
    void startUp();
    void takeSessionResult();
    void showStartFailure (const juce::String& message);
    void releaseEverything();
    zunor::MidiInputSwitches currentMidiInputSwitches();

    int state = restoring;
    std::unique_ptr<juce::PropertiesFile> profile;
    juce::PropertySet appProperties { false };
    std::unique_ptr<zunor::platform::NamedLock> profileLock;
    std::unique_ptr<ZunorLookAndFeel> lookAndFeel;
    std::unique_ptr<ZunorWindow> mainWindow;
    std::future<juce::Result> sessionTask;
    std::optional<zunor::PathOverrides> savedPathOverrides;
    zunor::StandaloneSession session;
    bool profileLockHeld = false;
    bool quitPending = false;
    zunor::MidiInputPreferences midiInputs;
    int tickCounter = 0;
    juce::String midiInputSummary;

    std::function<juce::Array<juce::MidiDeviceInfo>()> listMidiInputs;
    std::optional<zunor::MidiInputSwitches> midiInputSwitchesOverride;
    std::optional<zunor::platform::QueuedWindowEventPump> windowEvents;
};
