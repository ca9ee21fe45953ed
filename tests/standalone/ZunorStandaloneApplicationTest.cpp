/*
 * Drives the standalone application through start, restore, quit and refused start inside the test
 * process, on session and profile files under the fixture's home. A test puts files in place,
 * starts a TestApplication, and then lets the JUCE message loop turn in short slices until a
 * state, a dialog or a quit count appears. What the application leaves on disk is read back
 * afterwards and compared with bytes or keys taken earlier. Every wait and check runs on the
 * message thread, so nothing the application posts there is handled until waitFor, pump or press
 * dispatches it.
 */
#include "standalone/ZunorStandaloneApplication.h"

#include "platform/NamedLock.h"
#include "portal/ZunorPortalSession.h"
#include "standalone/StandaloneTestHome.h"
#include "support/TestTimeScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace
{
using namespace zunor;
using namespace zunor::test;

// Both messages that refuse a quit below end with this text, so the tests append it to the
// particular reason.
const juce::String keptOpenAdvice = "\nSave a preset to another location, or keep this window open.";

// The application as the program runs it, except that ending the main loop
// is only counted: the test's own loop goes on.
class TestApplication final : public ZunorStandaloneApplication
{
public:
    // Stays 0 while a quit is held back or refused, and is 1 once it has gone through.
    int quitRequests = 0;

protected:
    void quitMainLoop() override { ++quitRequests; }
};

// Turns the message loop in slices of 10 ms until the condition holds; false means the time ran
// out. The condition is tested before the first slice, so one that already holds returns true
// without dispatching anything.
bool waitFor (std::function<bool()> condition, int timeoutMs = 60000)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (scaledMilliseconds (timeoutMs));

    while (! condition())
    {
        // Reached only after the condition failed, so a condition met during the last slice still
        // counts as met, even past the deadline.
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

// Turns the loop for a fixed, unscaled time. It gives an unwanted dialog, save or quit the chance
// to show itself before a test checks that there is none.
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Index 0 is the modal component on top, so the uppermost alert is returned, or null when there is
// none. The pointer is good only until the loop turns again, as a dismissed alert is deleted.
juce::AlertWindow* openAlert()
{
    auto* manager = juce::ModalComponentManager::getInstance();

    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            return alert;

    return nullptr;
}

// The alert's title, message and buttons, as its accessible text and its buttons carry them.
struct AlertContents
{
    juce::String title, message;
    juce::StringArray buttons;
};

AlertContents contentsOf (juce::AlertWindow& alert)
{
    AlertContents contents { alert.getName(), {}, {} };

    for (auto* child : alert.getChildren())
    {
        // The label holds the title, a full stop, a blank and then the message: "Session restore.
        // Text" under the title "Session restore" gives "Text". A label without that beginning
        // gives an empty message.
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            contents.buttons.add (button->getButtonText());
        else if (auto* label = dynamic_cast<juce::Label*> (child))
            contents.message = label->getText().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
    }

    return contents;
}

// Presses a button of the open alert and lets its answer arrive.
void press (const juce::String& button)
{
    // The pointer turns null when the alert is deleted. Asking openAlert() again would not do,
    // since it may already find the next dialog.
    juce::Component::SafePointer<juce::AlertWindow> alert (openAlert());
    ASSERT_NE (alert, nullptr);
    alert->triggerButtonClick (button);

    // Dismissed alerts are deleted; the answer may open the next one at once.
    ASSERT_TRUE (waitFor ([&alert] { return alert == nullptr; }, 5000));
    // Lets messages that the answer posted be handled before the caller looks at the state.
    pump (50);
}

class StandaloneApplication : public ::testing::Test
{
protected:
    // Returns while the restore may still be running; runningNow waits for its end. The new
    // application is built before the assignment would delete an old one, and JUCE keeps a single
    // application instance, so a test that starts twice must reset the member in between.
    void startApplication()
    {
        application = std::make_unique<TestApplication>();
        application->initialise ({});
    }

    // Waits up to the default time and dispatches messages meanwhile, so anything that must be
    // seen during the restore has to be checked before this call.
    bool runningNow()
    {
        return waitFor ([this] { return application->getState() == ZunorStandaloneApplication::running; });
    }

    // A quit is only counted in these tests, so the application still exists after it and is shut
    // down here. The pointer is null if the test has already reset it.
    void TearDown() override
    {
        if (application != nullptr)
        {
            application->shutdown();
            application.reset();
        }

        // Dismisses alerts that a test left open; the loop then turns so that they can go before
        // the next test looks for its own.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pump (50);
    }

    // Needs a main window, so it is for use after a start that was not refused.
    juce::String title() const { return application->getMainWindow()->getName(); }

    // Declared before the application, hence destroyed after it: the home outlasts the object that
    // works on its files.
    StandaloneTestHome home;
    std::unique_ptr<TestApplication> application;
};
} // namespace

TEST_F (StandaloneApplication, StartsDisabledWhileRestoringThenRunsWithAnEvenTriggerMode)
{
    {
        auto sound = makeStandaloneProcessor();
        // An odd mode goes into the file, so the check after the restore cannot pass by carrying
        // it over: 3 % 2 is 1, and 0 is expected.
        sound->setTriggerMode (3);
        writeBytes (home.sessionFile (lastSessionFileName), sound->saveProjectStateToMemory());
    }

    startApplication();
    // Nothing is dispatched here between initialise and these checks, so they see the state in
    // which initialise returns.
    ASSERT_NE (application->getMainWindow(), nullptr);
    EXPECT_EQ (title(), "Zunorium / Restoring session...");
    EXPECT_FALSE (application->getMainWindow()->isEnabled());
    EXPECT_EQ (application->getState(), ZunorStandaloneApplication::restoring);

    // The page asks for the devices while the restore runs: no dialog, only the answer.
    const auto answer = application->getProcessor()->getPortalSession().handleCommand (
        juce::JSON::parse (R"({"command": "device.settings", "id": 4})"));
    EXPECT_TRUE (static_cast<bool> (answer["ok"]));
    EXPECT_TRUE (answer["data"].hasProperty ("midiInputs"));
    // Gives a dialog time to appear. The count below then covers modal components of every kind,
    // not just alerts.
    pump (100);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    ASSERT_TRUE (runningNow());
    EXPECT_EQ (title(), "Zunorium");
    EXPECT_TRUE (application->getMainWindow()->isEnabled());
    EXPECT_EQ (application->getProcessor()->getTriggerMode() % 2, 0);
    EXPECT_TRUE (application->getSession().lastSessionTrusted);
    pump (100);
    EXPECT_EQ (openAlert(), nullptr);

    // The devices it can play through: ALSA's and a JACK server's.
    juce::StringArray deviceTypes;
    // In JUCE both types depend on build options. They are listed whether or not a sound card or a
    // JACK server is present, so the check does not depend on the machine's hardware.
    for (auto* type : application->getMainWindow()->getDeviceManager().getAvailableDeviceTypes())
        deviceTypes.add (type->getTypeName());

    EXPECT_TRUE (deviceTypes.contains ("ALSA")) << deviceTypes.joinIntoString (", ");
    EXPECT_TRUE (deviceTypes.contains ("JACK")) << deviceTypes.joinIntoString (", ");
}

TEST_F (StandaloneApplication, AQuitDuringTheRestoreSavesAndQuitsWhenTheRestoreEnds)
{
    startApplication();
    // Comes before any wait, so the request meets a restore still in progress: it is kept as
    // pending, and the loop is not ended yet.
    application->getMainWindow()->closeButtonPressed();
    EXPECT_TRUE (application->isQuitPending());
    EXPECT_EQ (application->quitRequests, 0);

    // The exact count also guards against a doubled quit: a step from 0 to 2 within one slice
    // would let the wait run out.
    ASSERT_TRUE (waitFor ([this] { return application->quitRequests == 1; }));
    EXPECT_TRUE (home.sessionFile (lastSessionFileName).existsAsFile());

    // The profile got the running settings, and the session opens.
    juce::PropertiesFile profile (home.profileFile(), standaloneProfileOptions());

    for (const auto* key : { "audioSetup", "shouldMuteInput", "windowX", "windowY", "midiInputPreferences" })
        EXPECT_TRUE (profile.containsKey (key)) << key;

    EXPECT_TRUE (makeStandaloneProcessor()->openPresetFile (home.sessionFile (lastSessionFileName), true, 1).wasOk());
}

TEST_F (StandaloneApplication, AnEarlierReleasesProjectIsRestoredKeptAsideAndLeavesTheProfileAtTheFirstQuit)
{
    {
        juce::PropertiesFile profile (home.profileFile(), standaloneProfileOptions());
        // toBase64Encoding writes JUCE's own form, which only its counterpart fromBase64Encoding
        // reads, so a common Base64 encoder could not replace it here.
        profile.setValue ("filterState", projectLasting (3.0).toBase64Encoding());
        ASSERT_TRUE (profile.save());
    }

    // Taken before the start, because the copy kept aside must equal the profile while the project
    // was still in it.
    const auto profileBefore = bytesOf (home.profileFile());
    startApplication();
    // Looks at the properties in memory; the file itself is read again after the quit.
    EXPECT_FALSE (application->getAppProperties().containsKey ("filterState"));
    ASSERT_TRUE (runningNow());
    pump (100);
    EXPECT_EQ (openAlert(), nullptr);
    EXPECT_DOUBLE_EQ (application->getProcessor()->getRenderSettings().duration, 3.0);
    EXPECT_EQ (bytesOf (home.sessionFile ("Legacy settings.settings")), profileBefore);

    application->systemRequestedQuit();
    ASSERT_TRUE (waitFor ([this] { return application->quitRequests == 1; }));
    juce::PropertiesFile profile (home.profileFile(), standaloneProfileOptions());
    EXPECT_FALSE (profile.containsKey ("filterState"));
    // windowX was not in the profile written above, so it proves that the quit wrote the file.
    // Without this check, a missing filterState could also mean an empty profile.
    EXPECT_TRUE (profile.containsKey ("windowX"));
}

TEST_F (StandaloneApplication, AQuitWaitsForARunningJobAndSavesWhenItEnds)
{
    startApplication();
    ASSERT_TRUE (runningNow());

    // The job loops until this flag is set, so the test decides when it ends. It is atomic because
    // the job has to run on another thread than the one that sets it.
    std::atomic<bool> release { false };
    auto& portalSession = application->getProcessor()->getPortalSession();
    const auto started = portalSession.runAgentWorkflow ("test.hold", [&release] (auto)
    {
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        return juce::var();
    }, false);
    // With no job running, the quit would have nothing to wait for and the checks below would
    // prove nothing.
    ASSERT_TRUE (static_cast<bool> (started["ok"])) << juce::JSON::toString (started).toStdString();

    application->systemRequestedQuit();
    EXPECT_EQ (title(), "Zunorium / Finishing current operation...");
    EXPECT_FALSE (application->getMainWindow()->isEnabled());

    // Time in which a quit that ignored the job could save or end the loop; both checks below look
    // for absence.
    pump (300);
    EXPECT_EQ (application->quitRequests, 0);
    EXPECT_FALSE (home.sessionFile (lastSessionFileName).exists());

    release = true;
    ASSERT_TRUE (waitFor ([this] { return application->quitRequests == 1; }));
    EXPECT_TRUE (home.sessionFile (lastSessionFileName).existsAsFile());
}

TEST_F (StandaloneApplication, AQuitWithADialogOpenClosesTheDialogAndKeepsRunning)
{
    startApplication();
    ASSERT_TRUE (runningNow());

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Something", "open");
    // The box opens asynchronously, and the quit has to meet it already open.
    ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }, 5000));

    application->systemRequestedQuit();
    ASSERT_TRUE (waitFor ([] { return openAlert() == nullptr; }, 5000));
    // A quit kept for later would go through now. The count of 0 shows that the request was spent
    // on closing the dialog.
    pump (100);
    EXPECT_EQ (application->getState(), ZunorStandaloneApplication::running);
    EXPECT_EQ (application->quitRequests, 0);

    // The next request goes on.
    application->getMainWindow()->closeButtonPressed();
    // Read with nothing dispatched since the request, so the title has to change within the close
    // call itself.
    EXPECT_EQ (title(), "Zunorium / Saving session...");
    ASSERT_TRUE (waitFor ([this] { return application->quitRequests == 1; }));
}

TEST_F (StandaloneApplication, AFailedSaveKeepsTheWindowOpenWithItsThreeChoices)
{
    writeBytes (home.sessionFile (lastSessionFileName), projectLasting (3.0));
    startApplication();
    ASSERT_TRUE (runningNow());

    const auto lastBefore = bytesOf (home.sessionFile (lastSessionFileName));
    const auto moved = home.dataFolder().getChildFile ("Moved away");
    // Moving the folder makes it unavailable but keeps its files whole, so it can be put back for
    // the last retry.
    ASSERT_TRUE (home.sessionFolder().moveFileTo (moved));

    // Leaves its alert open for the caller to answer with press. The window is already enabled and
    // has its plain title while the dialog shows.
    const auto quitAndExpectTheDialog = [this]
    {
        application->systemRequestedQuit();
        ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }));

        const auto contents = contentsOf (*openAlert());
        EXPECT_EQ (contents.title, "Session was kept open");
        EXPECT_EQ (contents.message,
                   "The session folder is unavailable. Reconnect its drive or save a preset elsewhere." + keptOpenAdvice);
        EXPECT_EQ (contents.buttons.joinIntoString ("|"), "Retry|Close without saving|Keep open");
        EXPECT_EQ (application->getState(), ZunorStandaloneApplication::running);
        EXPECT_TRUE (application->getMainWindow()->isEnabled());
        EXPECT_EQ (title(), "Zunorium");
    };

    quitAndExpectTheDialog();
    press ("Keep open");
    EXPECT_EQ (application->getState(), ZunorStandaloneApplication::running);
    EXPECT_EQ (application->quitRequests, 0);

    // Retry quits again: still failing, the same dialog; with the drive back, it saves.
    quitAndExpectTheDialog();
    press ("Retry");
    // press returned only after the old alert was deleted, so the alert found here is a new one.
    ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }));
    EXPECT_EQ (application->quitRequests, 0);

    ASSERT_TRUE (moved.moveFileTo (home.sessionFolder()));
    press ("Retry");
    ASSERT_TRUE (waitFor ([this] { return application->quitRequests == 1; }));
    // Two empty blocks would compare equal, so the size is checked first. The session that was
    // last before the save must now be the previous one, byte for byte.
    EXPECT_NE (bytesOf (home.sessionFile (previousSessionFileName)).getSize(), 0u);
    EXPECT_EQ (bytesOf (home.sessionFile (previousSessionFileName)), lastBefore);
}

TEST_F (StandaloneApplication, CloseWithoutSavingLeavesTheSessionAndTheProfileAsTheyWere)
{
    writeBytes (home.sessionFile (lastSessionFileName), damagedBytes (256 * 1024));
    {
        juce::PropertiesFile profile (home.profileFile(), standaloneProfileOptions());
        // A saving quit writes windowX too, so the byte comparison at the end would reveal such a
        // write.
        profile.setValue ("windowX", 5);
        ASSERT_TRUE (profile.save());
    }

    const auto profileBefore = bytesOf (home.profileFile());
    const auto lastBefore = bytesOf (home.sessionFile (lastSessionFileName));

    // No copy of the damaged session can be made: every quit is refused.
    {
        // The damaged session is 256 KiB, four times this limit. The limit covers the start alone:
        // the quits below run without it and are refused all the same, so the refusal rests on
        // what the start found.
        const FileSizeLimit limit (64 * 1024);
        startApplication();
        ASSERT_TRUE (runningNow());
    }

    EXPECT_FALSE (application->getSession().mayWriteSession);
    ASSERT_NE (openAlert(), nullptr);
    EXPECT_EQ (contentsOf (*openAlert()).title, "Session restore");
    EXPECT_EQ (contentsOf (*openAlert()).buttons.joinIntoString ("|"), "OK");
    press ("OK");

    // The second round shows that keeping the window open does not lift the refusal; its dialog is
    // left for the press after the loop.
    for (int request = 0; request < 2; ++request)
    {
        application->systemRequestedQuit();
        ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }));
        EXPECT_EQ (contentsOf (*openAlert()).message,
                   "The original unreadable session could not be preserved. Save a preset elsewhere before closing." + keptOpenAdvice);

        if (request == 0)
            press ("Keep open");
    }

    press ("Close without saving");
    EXPECT_EQ (application->quitRequests, 1);
    // Called before the comparison because shutting down is one more moment at which the profile
    // could be written. TearDown calls it again on the same object, so shutdown has to bear a
    // second call.
    application->shutdown();
    EXPECT_EQ (bytesOf (home.profileFile()), profileBefore);

    EXPECT_EQ (bytesOf (home.sessionFile (lastSessionFileName)), lastBefore);
    EXPECT_FALSE (home.sessionFile (previousSessionFileName).exists());
}

TEST_F (StandaloneApplication, AStartThatCannotGoOnShowsWhyAndEndsWithStatusOne)
{
    struct Case
    {
        const char* what;
        // Puts the obstacle in place and returns the lock that must stay held during the start, or
        // null when the case needs none.
        std::function<std::unique_ptr<platform::NamedLock>()> arrange;
        juce::String message;
    };

    for (const auto& c : std::vector<Case> {
             { "a file where the session folder belongs",
               [this]
               {
                   home.sessionFolder().replaceWithText ("not a folder");
                   return std::unique_ptr<platform::NamedLock>();
               },
               "The standalone session folder could not be created." },
             { "the profile held by another window",
               [this]
               {
                   // The cases share one home, so this removes the file that the first case left
                   // in the folder's place; otherwise that case's message would show again.
                   home.sessionFolder().deleteRecursively();
                   juce::String problem;
                   return platform::NamedLock::acquire (applicationDataFolder(), profileLockName (home.profileFile()), 0, problem);
               },
               "Another Zunorium window is using this settings profile." } })
    {
        // Lives to the end of the round, so the lock is still held when the application is shut
        // down and deleted.
        const auto heldElsewhere = c.arrange();
        startApplication();
        ASSERT_TRUE (waitFor ([] { return openAlert() != nullptr; }, 5000)) << c.what;

        const auto contents = contentsOf (*openAlert());
        EXPECT_EQ (contents.title, "Zunorium could not open") << c.what;
        EXPECT_EQ (contents.message, c.message) << c.what;
        EXPECT_EQ (contents.buttons.joinIntoString ("|"), "Close") << c.what;
        EXPECT_EQ (application->quitRequests, 0) << c.what;

        press ("Close");
        EXPECT_EQ (application->quitRequests, 1) << c.what;
        EXPECT_EQ (application->getApplicationReturnValue(), 1) << c.what;

        application->shutdown();
        application.reset();
    }
}

TEST_F (StandaloneApplication, MidiInputsFollowThePreferencesAndAVanishedOneReleasesItsNotes)
{
    // These stand in for the system's inputs: what is plugged in, and what is switched on. The
    // lambdas refer to them, so changing the array unplugs a device.
    juce::Array<juce::MidiDeviceInfo> present { juce::MidiDeviceInfo ("Keys A", "a"), juce::MidiDeviceInfo ("Keys B", "b") };
    std::map<juce::String, bool> enabled;

    {
        juce::PropertiesFile profile (home.profileFile(), standaloneProfileOptions());
        // Only "b" has an entry. "a" is expected to be switched on below, so an input without a
        // preference counts as enabled.
        profile.setValue ("midiInputPreferences", R"([{"id": "b", "enabled": false}])");
        ASSERT_TRUE (profile.save());
    }

    application = std::make_unique<TestApplication>();
    // Set before initialise, which is why startApplication cannot be used here. enabled[id] adds a
    // false entry for an unknown id, so both inputs begin switched off.
    application->setMidiInputSources ([&present] { return present; },
                                      MidiInputSwitches { [&enabled] (const juce::String& id) { return enabled[id]; },
                                                          [&enabled] (const juce::String& id, bool on) { enabled[id] = on; } });
    application->initialise ({});
    ASSERT_TRUE (runningNow());

    EXPECT_TRUE (enabled["a"]);
    EXPECT_FALSE (enabled["b"]);
    // Keys B is present but off, so only the name of the enabled input appears.
    EXPECT_EQ (application->deviceSettings (false)["midiInputs"].toString(), "Keys A");

    auto& holder = *application->getMainWindow()->getPluginHolder();

    if (holder.deviceManager.getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "a sound card takes the held-note messages before the test can read them";

    auto& collector = holder.player.getMidiMessageCollector();
    // The collector needs a sample rate before use, and reset also drops what it has gathered, so
    // the block read later holds only what follows the removal.
    collector.reset (48000.0);
    // No call announces the change; the application has to notice it by itself while the loop
    // turns.
    present.remove (0);
    pump (200);

    EXPECT_FALSE (enabled["a"]);
    EXPECT_EQ (application->deviceSettings (false)["midiInputs"].toString(), "");

    juce::MidiBuffer block;
    // Moves everything collected into the block; 48,000 samples are one second at the rate set
    // above.
    collector.removeNextBlockOfMessages (block, 48000);
    int sustainOffs = 0, allNotesOffs = 0;

    for (const auto metadata : block)
    {
        const auto message = metadata.getMessage();
        // Controller 64 is the sustain pedal, and value 0 releases it. Each true adds 1.
        sustainOffs += message.isController() && message.getControllerNumber() == 64 && message.getControllerValue() == 0;
        allNotesOffs += message.isAllNotesOff();
    }

    // MIDI has 16 channels, and one message of each kind per channel makes 16. The counts do not
    // look at the channel numbers.
    EXPECT_EQ (sustainOffs, 16);
    EXPECT_EQ (allNotesOffs, 16);
}
