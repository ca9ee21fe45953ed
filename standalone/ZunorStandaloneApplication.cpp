/*
 * Runs the program from start to quit around one window and the instrument inside it. Start-up
 * takes the profile lock, reads the settings, shows a disabled window and restores the session on
 * a background task; a timer on the message thread collects the result and enables the window.
 * Quitting mirrors this: a save task is started, and its result either ends the message loop or
 * brings the window back with a choice. `state` tells which of the two a finished task was and
 * holds back device actions outside `running`. The tasks use the session and the processor, so
 * teardown waits for them first.
 */
#include "standalone/ZunorStandaloneApplication.h"

#include "platform/WindowDisplay.h"
#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "standalone/ZunorLookAndFeel.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace
{
constexpr int tickMs = 10;
// Five ticks of 10 ms: the MIDI inputs are looked at about every 50 ms, while a finished task is
// noticed within about one tick.
constexpr int ticksPerMidiRefresh = 5;
// The same value as the palette's background; the two are separate constants and have to change
// together.
constexpr juce::uint32 windowBackground = 0xff101214;

constexpr const char* noDisplayText = "Zunorium needs a graphical display, and none could be opened.";
constexpr const char* folderNotCreatedText = "The standalone session folder could not be created.";
constexpr const char* profileInUseText = "Another Zunorium window is using this settings profile.";
constexpr const char* notOurProcessorText = "The standalone instrument could not be created.";
constexpr const char* unpreservedQuitText =
    "The original unreadable session could not be preserved. Save a preset elsewhere before closing.";
constexpr const char* keptOpenAdvice = "\nSave a preset to another location, or keep this window open.";

// Menu item ids must not be zero, which a popup menu reports when nothing was chosen.
constexpr int audioDevicesItem = 103;
constexpr int agentAccessItem = 101;

// Returns at once; onResult runs later on the message thread, so callers must not count on an
// answer when this returns. An empty onResult is allowed when the answer does not matter.
void showWarning (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                  std::function<void (int)> onResult)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::WarningIcon)
                       .withTitle (title)
                       .withMessage (message);

    for (const auto& button : buttons)
        options = options.withButton (button);

    juce::AlertWindow::showAsync (options, std::move (onResult));
}
} // namespace

//==============================================================================
ZunorWindow::ZunorWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, background, settings, false, {}, nullptr, {}, false)
{
}

void ZunorWindow::closeButtonPressed()
{
    // Closing the window is only a request, handled like one from the system, so the session is
    // saved before the program ends.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

//==============================================================================
ZunorStandaloneApplication::ZunorStandaloneApplication() = default;

ZunorStandaloneApplication::~ZunorStandaloneApplication()
{
    // Covers an application destroyed without shutdown. After shutdown it finds the members
    // already empty.
    releaseEverything();
}

const juce::String ZunorStandaloneApplication::getApplicationName() { return "Zunorium"; }
const juce::String ZunorStandaloneApplication::getApplicationVersion() { return "1.2.0"; }

// A second process on the same profile stops at the profile lock instead.
bool ZunorStandaloneApplication::moreThanOneInstanceAllowed() { return true; }

juce::String ZunorStandaloneApplication::windowTitle() { return "Zunorium"; }

void ZunorStandaloneApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->toFront (true);
}

void ZunorStandaloneApplication::quitMainLoop()
{
    // Only asks the message loop to end: code after the call still runs, and the teardown comes
    // later through shutdown.
    quit();
}

ZunorAudioProcessor* ZunorStandaloneApplication::getProcessor() const
{
    // Asked each time: the window's options can make the holder build a new processor.
    return mainWindow != nullptr ? dynamic_cast<ZunorAudioProcessor*> (mainWindow->getAudioProcessor()) : nullptr;
}

void ZunorStandaloneApplication::setMidiInputSources (std::function<juce::Array<juce::MidiDeviceInfo>()> listInputs,
                                                      std::optional<zunor::MidiInputSwitches> switches)
{
    // Replaces the device list and the switches refreshMidiInputs works with. An empty function
    // and an empty optional mean the real devices.
    listMidiInputs = std::move (listInputs);
    midiInputSwitchesOverride = std::move (switches);
}

//==============================================================================
void ZunorStandaloneApplication::initialise (const juce::String&)
{
    // Checked before anything is created, so this exit leaves nothing to release.
    if (! zunor::platform::hasWindowDisplay())
    {
        std::fprintf (stderr, "%s\n", noDisplayText);
        setApplicationReturnValue (1);
        quitMainLoop();
        return;
    }

    // A close or key press that Xlib read early is handed on at once.
    windowEvents.emplace();

    // What start-up throws is shown to the user. Members made before the failure stay as they are
    // until releaseEverything.
    try
    {
        startUp();
    }
    catch (const std::exception& failure)
    {
        showStartFailure (failure.what());
    }
}

void ZunorStandaloneApplication::startUp()
{
    // The order matters: the profile is read only under its lock, the look is set before the first
    // component exists, and the task starts once the window has built a processor.
    const auto options = zunor::standaloneProfileOptions();
    const auto profileFile = options.getDefaultFile();

    session.folder = zunor::applicationDataFolder().getChildFile ("Standalone");

    if (session.folder.createDirectory().failed())
        throw std::runtime_error (folderNotCreatedText);

    juce::String lockProblem;
    const auto lockName = zunor::profileLockName (profileFile);
    profileLock = zunor::platform::NamedLock::acquire (zunor::applicationDataFolder(), lockName, 0, lockProblem);
    profileLockHeld = profileLock != nullptr;

    // An empty problem, or one that ends in " is held elsewhere.", becomes the plain message about
    // another window; any other problem is shown as it came.
    if (! profileLockHeld)
        throw std::runtime_error (lockProblem.endsWith (" is held elsewhere.") || lockProblem.isEmpty()
                                      ? juce::String (profileInUseText).toStdString()
                                      : lockProblem.toStdString());

    profile = std::make_unique<juce::PropertiesFile> (profileFile, options);
    // Set only for a profile that exists but could not be read, and handed to the restore task. A
    // missing file is just a first start and leaves this empty.
    const auto unreadableSettings = profileFile.existsAsFile() && ! profile->isValidFile() ? profileFile : juce::File();
    // The window works on this copy, so settings it changes while running do not touch the profile
    // itself.
    zunor::copyAllProperties (*profile, appProperties);
    zunor::parseMidiInputPreferences (midiInputs.enabledById, appProperties.getValue ("midiInputPreferences"));

    // An earlier release kept its project here; the holder must never load it as its own.
    const auto legacyProjectText = appProperties.getValue ("filterState");
    appProperties.removeValue ("filterState");

    session.profile = profile.get();
    session.appProperties = &appProperties;

    lookAndFeel = std::make_unique<ZunorLookAndFeel>();
    // The framework keeps only the raw pointer, so the default has to be cleared before
    // lookAndFeel is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    // Titled before it shows, so no window ever reads "Zunorium" while it restores.
    mainWindow = std::make_unique<ZunorWindow> (windowTitle(), juce::Colour (windowBackground), &appProperties);
    mainWindow->setName (windowTitle() + " / Restoring session...");
    // Disabled so that nobody edits the sound while the task is still writing it;
    // takeSessionResult enables it again.
    mainWindow->setEnabled (false);
    mainWindow->setVisible (true);

    auto* processor = getProcessor();

    if (processor == nullptr)
        throw std::runtime_error (notOurProcessorText);

    // The hook captures this object, so releaseEverything clears it before the window goes.
    processor->getPortalSession().deviceSettingsHook = [this] (bool openDialog) { return deviceSettings (openDialog); };

    state = restoring;
    // The task holds a raw processor pointer, which must stay valid until it ends. The disabled
    // window, the settings dialog's need for `running` and the wait in releaseEverything see to
    // that. The legacy text and the file are copied in, as the locals are gone by then.
    sessionTask = std::async (std::launch::async, [this, processor, legacyProjectText, unreadableSettings]
    {
        return zunor::restoreStandaloneSession (session, *processor, legacyProjectText, unreadableSettings);
    });

    startTimer (tickMs);
}

void ZunorStandaloneApplication::showStartFailure (const juce::String& message)
{
    // The loop keeps running until the box is closed, and only then does the program end, with
    // exit code 1.
    showWarning ("Zunorium could not open", message, { "Close" }, [this] (int)
    {
        setApplicationReturnValue (1);
        quitMainLoop();
    });
}

//==============================================================================
void ZunorStandaloneApplication::timerCallback()
{
    if (++tickCounter >= ticksPerMidiRefresh)
    {
        tickCounter = 0;
        refreshMidiInputs();
    }

    // A quit asked for during the restore, or while an operation was busy, is tried again on each
    // tick until it goes through or fails.
    if (quitPending && state == running)
        systemRequestedQuit();

    // A wait of zero seconds only polls, so the message thread never blocks here.
    if (sessionTask.valid() && sessionTask.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
        takeSessionResult();
}

void ZunorStandaloneApplication::takeSessionResult()
{
    // get() empties the future, so valid() turns false and each result is taken once.
    const auto result = sessionTask.get();

    if (state == savingForQuit)
    {
        if (result.failed())
            showCloseFailure (result.getErrorMessage());
        else
            quitMainLoop();

        return;
    }

    // Has to come before refreshMidiInputs, which does nothing in any other state. The division
    // and multiplication below round an odd trigger mode down to the even one: 3 becomes 2, 1
    // becomes 0, and 2 stays 2.
    state = running;

    // The restored sound waits for a note or the transport, never plays by itself.
    if (auto* processor = getProcessor())
        processor->setTriggerMode (processor->getTriggerMode() / 2 * 2);

    refreshMidiInputs();
    mainWindow->setEnabled (true);
    mainWindow->setName (windowTitle());
    menuItemsChanged();

    // A failed restore is only reported; the window is already usable by now.
    if (result.failed())
        showWarning ("Session restore", result.getErrorMessage(), { TRANS ("OK") }, {});
}

//==============================================================================
void ZunorStandaloneApplication::systemRequestedQuit()
{
    // Requests come from the window, the system, the timer and the Retry button. During the
    // restore one is only noted, since saving now would store a half-restored session.
    if (state == restoring)
    {
        quitPending = true;
        return;
    }

    // A save under way already ends in a quit or a failure box, so a second request adds nothing.
    if (state == savingForQuit || mainWindow == nullptr)
        return;

    // A dialog that was open closes; the program goes on until the next request.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        return;

    auto* processor = getProcessor();

    if (processor == nullptr)
    {
        showCloseFailure (notOurProcessorText);
        return;
    }

    // `state` stays `running` here, which is what lets the timer repeat the request until the
    // operation is over. An answer without "busy" counts as idle.
    if (static_cast<bool> (processor->getPortalSession().getWorkflowCommands().status (-1).getProperty ("busy", false)))
    {
        quitPending = true;
        mainWindow->setEnabled (false);
        mainWindow->setName (windowTitle() + " / Finishing current operation...");
        return;
    }

    // Cleared before the outcome is known; left set, the timer would ask again on every tick after
    // a refusal.
    quitPending = false;

    // Saving now would overwrite a session that has no preserved copy, so the user decides
    // instead.
    if (! session.mayWriteSession)
    {
        showCloseFailure (unpreservedQuitText);
        return;
    }

    processor->stopPreview();
    processor->stopShepardPlayback();

    mainWindow->setEnabled (false);
    mainWindow->setName (windowTitle() + " / Saving session...");

    // Device state, MIDI choices and window position must all be in appProperties before the task
    // starts, as the session points at them. The refresh also has to run before `state` changes,
    // or it would return without doing anything.
    mainWindow->getPluginHolder()->saveAudioDeviceState();
    refreshMidiInputs();
    appProperties.setValue ("windowX", mainWindow->getX());
    appProperties.setValue ("windowY", mainWindow->getY());

    state = savingForQuit;

    // std::async throws when no thread can be started; showCloseFailure then puts `state` back to
    // `running`.
    try
    {
        sessionTask = std::async (std::launch::async, [this, processor]
        {
            return zunor::saveStandaloneSession (session, *processor);
        });
    }
    catch (const std::exception& failure)
    {
        showCloseFailure (failure.what());
    }
}

void ZunorStandaloneApplication::showCloseFailure (const juce::String& message)
{
    // Puts everything back as before the request, so the program is usable behind the box and
    // Retry starts afresh.
    quitPending = false;
    state = running;

    if (mainWindow != nullptr)
    {
        mainWindow->setEnabled (true);
        mainWindow->setName (windowTitle());
    }

    // Result 1 tries again and 2 quits without a save; any other result, such as a dismissed box,
    // keeps the window open.
    showWarning ("Session was kept open", message + keptOpenAdvice, { "Retry", "Close without saving", "Keep open" },
                 [this] (int choice)
                 {
                     if (choice == 1)
                         systemRequestedQuit();
                     else if (choice == 2)
                         quitMainLoop();
                 });
}

void ZunorStandaloneApplication::showAgentAccess()
{
    // No agent runtime exists in this program, so there is no window to show.
}

//==============================================================================
zunor::MidiInputSwitches ZunorStandaloneApplication::currentMidiInputSwitches()
{
    // Tested first, so the window is not needed when an override is set. Without one, the caller
    // must have made sure that the window exists.
    if (midiInputSwitchesOverride.has_value())
        return *midiInputSwitchesOverride;

    return zunor::midiInputSwitchesOf (mainWindow->getDeviceManager());
}

void ZunorStandaloneApplication::refreshMidiInputs()
{
    if (state != running || mainWindow == nullptr)
        return;

    const auto available = listMidiInputs ? listMidiInputs() : juce::MidiInput::getAvailableDevices();
    const auto switches = currentMidiInputSwitches();
    const auto removed = zunor::applyMidiInputPreferences (midiInputs, available, switches);

    // Taken after the preferences were applied, so the summary shows the switches as they now
    // stand.
    midiInputSummary = zunor::enabledMidiInputSummary (available, switches);
    appProperties.setValue ("midiInputPreferences", zunor::midiInputPreferencesToJson (midiInputs.enabledById));

    // Notes held through an input that went away would sound for ever.
    if (removed)
        zunor::queueHeldNotesRelease (mainWindow->getPluginHolder()->player.getMidiMessageCollector());
}

juce::var ZunorStandaloneApplication::deviceSettings (bool openDialog)
{
    // The dialog opens only while running, but the answer is given in any state, with the summary
    // of the latest refresh.
    if (openDialog && state == running && mainWindow != nullptr)
        mainWindow->getPluginHolder()->showAudioSettingsDialog();

    auto answer = std::make_unique<juce::DynamicObject>();
    answer->setProperty ("midiInputs", midiInputSummary);
    // The var takes over the reference-counted object, so release() hands it on without a leak.
    return juce::var (answer.release());
}

//==============================================================================
juce::StringArray ZunorStandaloneApplication::getMenuBarNames()
{
    return { "Settings" };
}

juce::PopupMenu ZunorStandaloneApplication::getMenuForIndex (int, const juce::String&)
{
    juce::PopupMenu menu;
    // Greyed out until the restore is over; menuItemsChanged in takeSessionResult makes the menu
    // bar ask again.
    menu.addItem (audioDevicesItem, "Audio & MIDI devices...", state == running);
    menu.addItem (agentAccessItem, "Agent access...", true);
    return menu;
}

void ZunorStandaloneApplication::menuItemSelected (int itemId, int)
{
    // The state is tested again because it may have changed while the menu was open.
    if (itemId == audioDevicesItem && mainWindow != nullptr && state == running)
        mainWindow->getPluginHolder()->showAudioSettingsDialog();
    else if (itemId == agentAccessItem)
        showAgentAccess();
}

//==============================================================================
void ZunorStandaloneApplication::shutdown()
{
    releaseEverything();
}

void ZunorStandaloneApplication::releaseEverything()
{
    // Stopped first, so no tick can take a result or start a quit during the teardown.
    stopTimer();

    // Blocks until a running restore or save has ended, because it still uses the processor that
    // goes away with the window. Its result is dropped.
    if (sessionTask.valid())
        sessionTask.wait();

    // The session outlives nothing of the application's, but must not call back into it.
    if (auto* processor = getProcessor())
    {
        auto& portalSession = processor->getPortalSession();
        portalSession.agentHook = nullptr;
        portalSession.deviceSettingsHook = nullptr;
    }

    mainWindow.reset();

    if (savedPathOverrides.has_value())
    {
        zunor::restorePathOverrides (*savedPathOverrides);
        savedPathOverrides.reset();
    }

    // Only a successful session save writes the profile.
    if (profile != nullptr)
    {
        // A PropertiesFile with pending changes writes itself when destroyed; clearing the flag
        // prevents that. The session's pointer is cleared before the object it points to is gone.
        profile->setNeedsToBeSaved (false);
        session.profile = nullptr;
        profile.reset();
    }

    if (lookAndFeel != nullptr)
    {
        // The framework must let go of the look before it is deleted, and the window that drew
        // with it is already gone.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        lookAndFeel.reset();
    }

    // The lock is given up only after the profile is closed, so another process cannot open the
    // profile while this one still holds it.
    profileLockHeld = false;
    profileLock.reset();
    windowEvents.reset();
}

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    // JUCE's own start code calls this by name and takes ownership of the object.
    return new ZunorStandaloneApplication();
}
