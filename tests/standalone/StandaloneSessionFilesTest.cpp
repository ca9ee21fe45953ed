/*
 * Runs the start and the quit of the standalone app against real files in a throw-away home. A
 * test arranges the profile and session files first, then builds a Start, which reads the profile
 * at once, and calls restore, which fills in the session flags. The save tests hand that same
 * session to saveStandaloneSession, so what the restore found out decides what the save may
 * replace. Results are judged by the notice text, the flags and the exact bytes left on disk.
 */
#include "standalone/StandaloneProfile.h"
#include "standalone/StandaloneSessionFiles.h"
#include "standalone/StandaloneTestHome.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace zunor;
using namespace zunor::test;

constexpr double lastSeconds = 3.0;
constexpr double previousSeconds = 5.0;

// Notices are compared as whole strings, so a change of wording in the session code has to be
// repeated here.
const juce::String previousRestored =
    "The last session was unreadable. Its original file was preserved and the previous session was restored.";
const juce::String lastNotRestored =
    "The last session could not be restored. Its original file was preserved. Open a saved preset to continue.";
const juce::String lastMissing = "The last session file was missing. The previous session was restored.";
const juce::String settingsNotice =
    "Previous app settings were unreadable. Their original file was preserved; audio settings use defaults.";
const juce::String legacyUnreadable = "The previous app's saved state is unreadable. Open a saved preset to continue.";
const juce::String notPortable = "The session snapshot is not a portable Zunor project.";

// The application's side of one start: its profile, its property set and the session flags.
struct Start
{
    // The profile is loaded in the initialiser list, so files written after construction are not
    // seen. The old project is taken out of appProperties only; the profile on disk keeps it until
    // a save.
    explicit Start (const StandaloneTestHome& home)
        : profile (home.profileFile(), standaloneProfileOptions())
    {
        home.sessionFolder().createDirectory();
        session.folder = home.sessionFolder();
        session.profile = &profile;
        session.appProperties = &appProperties;
        copyAllProperties (profile, appProperties);
        legacy = appProperties.getValue ("filterState");
        appProperties.removeValue ("filterState");

        // A missing profile is a normal first run. Only a file that exists and fails to load is
        // passed on as unreadable.
        if (home.profileFile().existsAsFile() && ! profile.isValidFile())
            unreadableSettings = home.profileFile();
    }

    juce::Result restore (ZunorAudioProcessor& processor)
    {
        return restoreStandaloneSession (session, processor, legacy, unreadableSettings);
    }

    juce::PropertiesFile profile;
    juce::PropertySet appProperties;
    // Holds pointers to the two members above, so it is usable only while this Start lives.
    StandaloneSession session;
    juce::String legacy;
    juce::File unreadableSettings;
};

// Success becomes the empty string, so one comparison checks both that a result is ok and, if it
// is not, which text it carries.
juce::String noticeOf (const juce::Result& result)
{
    return result.wasOk() ? juce::String() : result.getErrorMessage();
}

// Writes through PropertiesFile so that the profile is a valid one. The assertion leaves only this
// helper: after a failed save the calling test still runs on.
void writeProfile (const StandaloneTestHome& home, const juce::String& key, const juce::String& value)
{
    juce::PropertiesFile profile (home.profileFile(), standaloneProfileOptions());
    profile.setValue (key, value);
    ASSERT_TRUE (profile.save());
}

} // namespace

TEST (StandaloneSessionFiles, EachFolderStateRestoresItsSoundWithItsNotice)
{
    struct Case
    {
        const char* what;
        std::function<void (const StandaloneTestHome&)> arrange;
        juce::String notice;
        double seconds; // 0: the startup sound, -1: the sound a new processor starts with
        // The expected lastSessionTrusted. It is true only in the rows where the last session file
        // itself could be opened, not where the sound came from the previous session or the old
        // profile.
        bool trusted;
        // The complete list of files in the session folder after the restore, copies included. The
        // order does not matter, as both lists are sorted before they are compared.
        juce::StringArray filesAfter;
    };

    // The arrange functions capture these two blocks by reference, so they have to stay in scope
    // as long as the table is used.
    const auto last = projectLasting (lastSeconds);
    const auto previous = projectLasting (previousSeconds);

    const std::vector<Case> cases {
        { "first run", [] (auto&) {}, {}, 0.0, false, {} },
        { "a good last session",
          [&] (auto& home) { writeBytes (home.sessionFile (lastSessionFileName), last); }, {}, lastSeconds, true,
          { lastSessionFileName } },
        { "a damaged last session alone",
          [&] (auto& home) { writeBytes (home.sessionFile (lastSessionFileName), damagedBytes()); }, lastNotRestored, -1.0,
          false, { lastSessionFileName, "Unreadable session.zunor" } },
        { "a damaged last session and a good previous one",
          [&] (auto& home)
          {
              writeBytes (home.sessionFile (lastSessionFileName), damagedBytes());
              writeBytes (home.sessionFile (previousSessionFileName), previous);
          },
          previousRestored, previousSeconds, false, { lastSessionFileName, previousSessionFileName, "Unreadable session.zunor" } },
        { "the last session missing",
          [&] (auto& home) { writeBytes (home.sessionFile (previousSessionFileName), previous); }, lastMissing,
          previousSeconds, false, { previousSessionFileName } },
        { "both sessions damaged",
          [&] (auto& home)
          {
              writeBytes (home.sessionFile (lastSessionFileName), damagedBytes());
              // The size differs from the 4096 bytes of the damaged last session, so a copy stored
              // under the wrong one of the two names fails the byte comparison below.
              writeBytes (home.sessionFile (previousSessionFileName), damagedBytes (100));
          },
          lastNotRestored, -1.0, false,
          { lastSessionFileName, previousSessionFileName, "Unreadable session.zunor", "Unreadable previous session.zunor" } },
        { "an unloadable profile and a good last session",
          [&] (auto& home)
          {
              writeBytes (home.sessionFile (lastSessionFileName), last);
              // The damaged profile costs only the settings: the session beside it still opens
              // with its 3 seconds and stays trusted, though a notice is given.
              writeBytes (home.profileFile(), damagedBytes (300));
          },
          settingsNotice, lastSeconds, true, { lastSessionFileName, "Unreadable app settings.settings" } },
        { "a project of an earlier release in the profile",
          [&] (auto& home) { writeProfile (home, "filterState", last.toBase64Encoding()); }, {}, lastSeconds, false,
          { "Legacy settings.settings" } },
        { "an undecodable project of an earlier release",
          [&] (auto& home) { writeProfile (home, "filterState", "not base 64 at all"); }, legacyUnreadable, -1.0, false,
          { "Legacy settings.settings" } },
    };

    for (const auto& c : cases)
    {
        // Each row gets a new home, destroyed at the end of the pass, so no copy made for one row
        // can show up in the next.
        StandaloneTestHome home;
        home.sessionFolder().createDirectory();
        c.arrange (home);
        // Read before Start exists, so the preserved copy is compared with the profile as it was
        // found. Without a profile the block is empty.
        const auto profileBefore = bytesOf (home.profileFile());

        Start start (home);
        auto processor = makeStandaloneProcessor();
        const auto result = start.restore (*processor);

        EXPECT_EQ (noticeOf (result), c.notice) << c.what;
        EXPECT_EQ (start.session.lastSessionTrusted, c.trusted) << c.what;
        // Holds in the damaged rows too: once the unreadable file has been copied, saving over it
        // loses nothing.
        EXPECT_TRUE (start.session.mayWriteSession) << c.what;

        // A positive value is the duration of the project that should have been opened. For -1 a
        // second new processor supplies the expected key, so the row does not depend on which
        // preset that is.
        if (c.seconds > 0.0)
            EXPECT_DOUBLE_EQ (processor->getRenderSettings().duration, c.seconds) << c.what;
        else if (c.seconds == 0.0)
            EXPECT_EQ (processor->getPresetInfo().key, "factory:redline-charge") << c.what;
        else
            EXPECT_EQ (processor->getPresetInfo().key, makeStandaloneProcessor()->getPresetInfo().key) << c.what;

        // Hidden files are listed as well, so a leftover temporary file in this folder would also
        // fail the comparison.
        juce::StringArray files;

        for (const auto& file : home.sessionFolder().findChildFiles (juce::File::findFiles, false))
            files.add (file.getFileName());

        // The order in which a directory is read is not fixed, so both lists are sorted the same
        // way before they are joined.
        files.sort (false);
        auto expected = c.filesAfter;
        expected.sort (false);
        EXPECT_EQ (files.joinIntoString (" | "), expected.joinIntoString (" | ")) << c.what;

        // Nothing unreadable was changed, and every copy is the file as it was.
        if (c.notice == lastNotRestored || c.notice == previousRestored)
            EXPECT_EQ (bytesOf (home.sessionFile ("Unreadable session.zunor")), bytesOf (home.sessionFile (lastSessionFileName)))
                << c.what;

        if (c.filesAfter.contains ("Unreadable app settings.settings"))
            EXPECT_EQ (bytesOf (home.sessionFile ("Unreadable app settings.settings")), profileBefore) << c.what;

        if (c.filesAfter.contains ("Legacy settings.settings"))
            EXPECT_EQ (bytesOf (home.sessionFile ("Legacy settings.settings")), profileBefore) << c.what;
    }
}

// The two kinds of file follow different rules. A damaged session is copied at every start under
// the next free name, while a profile is copied again only if its content has changed.
TEST (StandaloneSessionFiles, RepeatedStartsCopyADamagedSessionAgainButAnUnreadableProfileOnce)
{
    StandaloneTestHome home;
    home.sessionFolder().createDirectory();
    writeBytes (home.sessionFile (lastSessionFileName), damagedBytes());
    writeBytes (home.profileFile(), damagedBytes (300));

    // The home outlives both passes, so the second start meets the copies of the first, as a
    // second launch would.
    for (int run = 0; run < 2; ++run)
    {
        Start start (home);
        auto processor = makeStandaloneProcessor();
        start.restore (*processor);
    }

    EXPECT_TRUE (home.sessionFile ("Unreadable session.zunor").existsAsFile());
    EXPECT_TRUE (home.sessionFile ("Unreadable session2.zunor").existsAsFile());
    EXPECT_TRUE (home.sessionFile ("Unreadable app settings.settings").existsAsFile());
    // The 300 bytes of the profile were the same in both runs, so the first copy already preserves
    // them.
    EXPECT_FALSE (home.sessionFile ("Unreadable app settings2.settings").exists());

    // A profile that changed meanwhile is a different file: it gets a copy of its own.
    writeBytes (home.profileFile(), damagedBytes (500));
    Start start (home);
    auto processor = makeStandaloneProcessor();
    start.restore (*processor);
    EXPECT_EQ (bytesOf (home.sessionFile ("Unreadable app settings2.settings")), damagedBytes (500));
}

TEST (StandaloneSessionFiles, AFailedCopyOfAnUnreadableFileForbidsEveryLaterSave)
{
    StandaloneTestHome home;
    home.sessionFolder().createDirectory();
    // 256 KiB is four times the limit set below, so the copy is bound to fail part way. The file
    // itself is written before the limit applies.
    const auto damaged = damagedBytes (256 * 1024);
    writeBytes (home.sessionFile (lastSessionFileName), damaged);

    Start start (home);
    auto processor = makeStandaloneProcessor();
    // Declared outside the block so that it outlives the limit, which should cover the restore and
    // nothing else.
    juce::Result result = juce::Result::ok();

    {
        const FileSizeLimit limit (64 * 1024);
        result = start.restore (*processor);
    }

    EXPECT_EQ (noticeOf (result), "The unreadable session could not be preserved. Save your sound to another location before closing.");
    // Without a copy the damaged file is the only one there is, so a later save must not replace
    // it.
    EXPECT_FALSE (start.session.mayWriteSession);
    EXPECT_EQ (bytesOf (home.sessionFile (lastSessionFileName)), damaged);

    // No half copy is left to pass for the preserved file.
    EXPECT_FALSE (home.sessionFile ("Unreadable session.zunor").exists());
}

// With a trusted last session the 3 second project moves into the previous file and the 5 second
// one is dropped. With a damaged one the 5 second project has to stay, as it is the only good
// session on disk.
TEST (StandaloneSessionFiles, ASaveBacksUpOnlyATrustedLastSession)
{
    const auto last = projectLasting (lastSeconds);
    const auto previous = projectLasting (previousSeconds);

    for (const auto trusted : { true, false })
    {
        StandaloneTestHome home;
        home.sessionFolder().createDirectory();
        writeBytes (home.sessionFile (lastSessionFileName), trusted ? last : damagedBytes());
        writeBytes (home.sessionFile (previousSessionFileName), previous);

        Start start (home);
        auto processor = makeStandaloneProcessor();
        start.restore (*processor);
        // The expectations below depend on which of the two paths was taken, so the test stops if
        // the restore chose the other one.
        ASSERT_EQ (start.session.lastSessionTrusted, trusted);

        auto settings = processor->getRenderSettings();
        // Differs from both 3 and 5, so the file written by the save cannot be mistaken for one
        // that was there before.
        settings.duration = 7.0;
        processor->setRenderSettings (settings);

        ASSERT_TRUE (saveStandaloneSession (start.session, *processor).wasOk()) << trusted;
        // True on both paths: the last session is now one this run has written, whatever was there
        // at the start.
        EXPECT_TRUE (start.session.lastSessionTrusted);
        EXPECT_EQ (bytesOf (home.sessionFile (lastSessionFileName)), processor->saveProjectStateToMemory());
        EXPECT_EQ (bytesOf (home.sessionFile (previousSessionFileName)), trusted ? last : previous) << trusted;

        // What was written opens as the sound that was saved.
        auto next = makeStandaloneProcessor();
        ASSERT_TRUE (next->openPresetFile (home.sessionFile (lastSessionFileName), true, 1).wasOk());
        EXPECT_DOUBLE_EQ (next->getRenderSettings().duration, 7.0);

        // No temporary file stays behind.
        EXPECT_EQ (home.sessionFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
                   home.sessionFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories));
    }
}

TEST (StandaloneSessionFiles, AFailingSaveSaysWhyAndKeepsTheFilesItFound)
{
    const auto last = projectLasting (lastSeconds);

    struct Case
    {
        const char* what;
        // Runs between the restore and the save, so the session is still marked as trusted when
        // the save meets the damage.
        std::function<void (const StandaloneTestHome&)> damage;
        juce::String message;
    };

    for (const auto& c : std::vector<Case> {
             { "the last session damaged after it was restored",
               [] (auto& home) { writeBytes (home.sessionFile (lastSessionFileName), damagedBytes()); }, notPortable },
             { "the session folder removed",
               [] (auto& home) { home.sessionFolder().deleteRecursively(); },
               "The session folder is unavailable. Reconnect its drive or save a preset elsewhere." },
             { "a profile that cannot be written",
               [] (auto& home)
               {
                   // A directory at the profile's path makes writing it fail. The file has to go
                   // first, because a directory cannot be created over it.
                   home.profileFile().deleteFile();
                   home.profileFile().createDirectory();
               },
               "Your sound was saved, but the audio settings could not be written." } })
    {
        StandaloneTestHome home;
        home.sessionFolder().createDirectory();
        writeBytes (home.sessionFile (lastSessionFileName), last);

        Start start (home);
        auto processor = makeStandaloneProcessor();
        ASSERT_TRUE (start.restore (*processor).wasOk()) << c.what;

        // As a quit does, so the profile has something to write.
        start.appProperties.setValue ("windowX", 12);
        c.damage (home);
        // Read after the damage, so the test asks that the save leave the damaged bytes alone, not
        // that it bring the good ones back.
        const auto lastBefore = bytesOf (home.sessionFile (lastSessionFileName));
        const auto result = saveStandaloneSession (start.session, *processor);

        EXPECT_EQ (noticeOf (result), c.message) << c.what;

        // The removed folder has no branch here, as nothing is left on disk to compare.
        if (c.message == notPortable)
        {
            EXPECT_EQ (bytesOf (home.sessionFile (lastSessionFileName)), lastBefore) << c.what;
            // This home never had a previous session, so a file here would mean that the damaged
            // one had been taken as a backup.
            EXPECT_FALSE (home.sessionFile (previousSessionFileName).exists()) << c.what;
        }
        else if (c.message.startsWith ("Your sound was saved"))
        {
            // The result is a failure although the session was written: a profile that cannot be
            // saved must not cost the user the sound.
            EXPECT_EQ (bytesOf (home.sessionFile (lastSessionFileName)), processor->saveProjectStateToMemory()) << c.what;
        }
    }
}

TEST (StandaloneSessionFiles, TheSaveMovesTheRunningSettingsIntoTheProfileAndDropsTheLegacyProject)
{
    StandaloneTestHome home;
    writeProfile (home, "filterState", projectLasting (lastSeconds).toBase64Encoding());

    Start start (home);
    auto processor = makeStandaloneProcessor();
    ASSERT_TRUE (start.restore (*processor).wasOk());
    // Start's constructor removed the key from the running settings; the profile file holds it up
    // to the save below.
    EXPECT_FALSE (start.appProperties.containsKey ("filterState"));

    start.appProperties.setValue ("windowX", 40);
    ASSERT_TRUE (saveStandaloneSession (start.session, *processor).wasOk());

    // A second PropertiesFile reads from disk, so the 40 set above must have passed from
    // appProperties through the profile into the file.
    juce::PropertiesFile reread (home.profileFile(), standaloneProfileOptions());
    EXPECT_FALSE (reread.containsKey ("filterState"));
    EXPECT_EQ (reread.getIntValue ("windowX"), 40);
}

TEST (StandaloneSessionFiles, WritingRefusesSnapshotsTheCheckRefusesAndSaysWhichFileFailed)
{
    StandaloneTestHome home;
    home.sessionFolder().createDirectory();

    // An empty block is refused for its size, before the question of its content. The 4096 damaged
    // bytes on the next line pass that test and fail as a project.
    EXPECT_EQ (noticeOf (writeSessionFile (home.sessionFolder(), {}, false)), "The session exceeds the supported size.");
    EXPECT_EQ (noticeOf (writeSessionFile (home.sessionFolder(), damagedBytes(), false)), notPortable);
    EXPECT_FALSE (home.sessionFile (lastSessionFileName).exists());

    // The folder "gone" does not exist, so the write has to fail. The message names the file
    // without its path.
    const auto missing = home.sessionFolder().getChildFile ("gone/Last session.zunor");
    EXPECT_EQ (noticeOf (replaceFileContents (missing, damagedBytes())),
               "Could not save Last session.zunor. Check the drive and available space.");

    // A file cut short by a full drive is never moved into place.
    const auto target = home.sessionFile ("target.zunor");
    writeBytes (target, damagedBytes (10));
    {
        // 100000 bytes cannot fit under 4096, so the write breaks off and the 10 bytes already in
        // the target must survive.
        const FileSizeLimit limit (4096);
        EXPECT_TRUE (replaceFileContents (target, damagedBytes (100000)).failed());
    }
    EXPECT_EQ (bytesOf (target), damagedBytes (10));
}
