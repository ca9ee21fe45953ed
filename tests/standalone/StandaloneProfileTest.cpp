/*
 * Tests how the standalone program remembers MIDI input switches, releases held notes, and places
 * and locks its settings file. FakeDevices holds the switch states, and the code under test
 * reaches them only through the two functions from seam. The preference test is one continuous
 * story: each refresh depends on the device state and wishes left by the previous one, so its
 * steps can't be reordered. The other tests stand alone.
 */
#include "standalone/StandaloneProfile.h"

#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace zunor;

// Stands in for the device manager: which inputs are switched on, and every switch made.
struct FakeDevices
{
    // Looking up an unknown id inserts it as false, so an input never seen before reads as
    // switched off.
    std::map<juce::String, bool> enabled;
    // Filled only by switches made through the seam. A test that writes to enabled directly plays
    // the user's part and leaves no entry here.
    std::vector<std::pair<juce::String, bool>> switches;

    // Both functions capture this, so the FakeDevices must outlive them. Every call returns a new
    // pair working on the same state.
    MidiInputSwitches seam()
    {
        return { [this] (const juce::String& id) { return enabled[id]; },
                 [this] (const juce::String& id, bool on)
                 {
                     enabled[id] = on;
                     switches.emplace_back (id, on);
                 } };
    }
};

// Name and identifier differ on purpose: summaries show "Keys a", while preferences and switches
// go by "a".
juce::Array<juce::MidiDeviceInfo> inputs (std::initializer_list<const char*> ids)
{
    juce::Array<juce::MidiDeviceInfo> list;

    for (const auto* id : ids)
        list.add ({ juce::String ("Keys ") + id, id });

    return list;
}
} // namespace

TEST (StandaloneProfile, StoredPreferencesKeepOnlyWellFormedEntriesAndTheLastOfEachId)
{
    struct Case
    {
        const char* json;
        std::map<juce::String, bool> expected;
    };

    // Every case starts with a "kept" entry, which must survive: parsing merges into the map and
    // never clears it. In the third row the numeric id, the missing id and the bare string are
    // skipped one by one, and "c" still gets through.
    for (const auto& c : std::vector<Case> {
             { R"([{"id":"x","enabled":"yes"}])", { { "kept", true } } },
             { R"([{"id":"a","enabled":false},{"id":"a","enabled":true}])", { { "kept", true }, { "a", true } } },
             { R"([{"id":7,"enabled":true},{"enabled":false},"b",{"id":"c","enabled":false}])", { { "kept", true }, { "c", false } } },
             { R"({"id":"d","enabled":false})", { { "kept", true } } },
             { "not json", { { "kept", true } } },
             { "", { { "kept", true } } } })
    {
        std::map<juce::String, bool> map { { "kept", true } };
        parseMidiInputPreferences (map, c.json);
        EXPECT_EQ (map, c.expected) << c.json;
    }

    // The map sorts by id, so "a" comes first in the text although "b" is listed first here.
    const std::map<juce::String, bool> stored { { "b", false }, { "a", true } };
    EXPECT_EQ (midiInputPreferencesToJson (stored), R"([{"id": "a", "enabled": true}, {"id": "b", "enabled": false}])");

    std::map<juce::String, bool> reread;
    parseMidiInputPreferences (reread, midiInputPreferencesToJson (stored));
    EXPECT_EQ (reread, stored);
}

TEST (StandaloneProfile, AnInputSwitchedOffStaysOffAcrossUnplugReplugAndRestart)
{
    FakeDevices devices;
    MidiInputPreferences preferences;

    // A new input starts enabled and is remembered so.
    EXPECT_FALSE (applyMidiInputPreferences (preferences, inputs ({ "a", "b" }), devices.seam()));
    EXPECT_TRUE (devices.enabled["a"]);
    EXPECT_TRUE (devices.enabled["b"]);
    EXPECT_EQ (enabledMidiInputSummary (inputs ({ "a", "b" }), devices.seam()), "Keys a, Keys b");

    // Switched off in the device dialog: the next refresh takes it as the wish.
    devices.enabled["b"] = false;
    applyMidiInputPreferences (preferences, inputs ({ "a", "b" }), devices.seam());
    EXPECT_FALSE (preferences.enabledById["b"]);
    EXPECT_EQ (enabledMidiInputSummary (inputs ({ "a", "b" }), devices.seam()), "Keys a");

    // Unplugged: switched off, the wish kept; plugged in again: still off.
    devices.switches.clear();
    // True reports that a known input has gone. Only "b" is switched; "a" is already on and gets
    // no redundant call.
    EXPECT_TRUE (applyMidiInputPreferences (preferences, inputs ({ "a" }), devices.seam()));
    EXPECT_EQ (devices.switches, (std::vector<std::pair<juce::String, bool>> { { "b", false } }));
    EXPECT_FALSE (applyMidiInputPreferences (preferences, inputs ({ "a", "b" }), devices.seam()));
    EXPECT_FALSE (devices.enabled["b"]);

    // A restart reads the stored text, and a device manager that starts with everything on.
    MidiInputPreferences restarted;
    parseMidiInputPreferences (restarted.enabledById, midiInputPreferencesToJson (preferences.enabledById));
    FakeDevices fresh;
    fresh.enabled = { { "a", true }, { "b", true } };
    // Here the stored wish beats the device state: "b" is on in the device manager but ends up
    // off. In the earlier refresh of an input already in use, the device state won instead. "c"
    // has no stored wish and is enabled as new.
    applyMidiInputPreferences (restarted, inputs ({ "b", "a", "c" }), fresh.seam());
    EXPECT_TRUE (fresh.enabled["a"]);
    EXPECT_FALSE (fresh.enabled["b"]);
    EXPECT_TRUE (fresh.enabled["c"]);
    EXPECT_EQ (enabledMidiInputSummary (inputs ({ "b", "a", "c" }), fresh.seam()), "Keys a, Keys c");
    EXPECT_EQ (enabledMidiInputSummary ({}, fresh.seam()), "");
}

TEST (StandaloneProfile, NotesHeldThroughAVanishedInputAreReleasedOnceOnEveryChannel)
{
    juce::MidiMessageCollector collector;
    // The collector needs a sample rate before it can place messages. At 48000 Hz the 4096 samples
    // taken below span about 85 ms.
    collector.reset (48000.0);
    queueHeldNotesRelease (collector);

    juce::MidiBuffer block;
    collector.removeNextBlockOfMessages (block, 4096);

    // A list rather than a set, so a message sent twice or in the wrong order fails the
    // comparison.
    std::vector<std::pair<int, int>> seen; // channel, controller
    for (const auto metadata : block)
    {
        const auto message = metadata.getMessage();
        ASSERT_TRUE (message.isController());
        seen.emplace_back (message.getChannel(), message.getControllerNumber());

        if (message.getControllerNumber() == 64)
            EXPECT_EQ (message.getControllerValue(), 0);
    }

    std::vector<std::pair<int, int>> expected;
    // 32 messages in all. On each channel the sustain pedal (64) is lifted before all notes off
    // (123), since a pedal still down could keep the notes sounding.
    for (int channel = 1; channel <= 16; ++channel)
    {
        expected.emplace_back (channel, 64);
        expected.emplace_back (channel, 123);
    }

    EXPECT_EQ (seen, expected);
}

TEST (StandaloneProfile, TheProfileLivesWhereTheFrameworkPutsItAndItsLockIsNamedByItsPath)
{
    const auto options = standaloneProfileOptions();
    EXPECT_EQ (options.getDefaultFile().getFullPathName(),
               juce::File ("~/.Zunorium/Zunorium.settings").getFullPathName());
    // A negative delay turns off JUCE's timed saving, so changes reach the disk only on an
    // explicit save or when the properties file is destroyed.
    EXPECT_EQ (options.millisecondsBeforeSaving, -1);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);

    // The hash is worked out by hand, so any change to the lock name shows up here. Each character
    // is added after multiplying by 101: "/h" gives 47 * 101 + 104 = 4851. Long paths wrap around
    // at 64 bits, which unsigned arithmetic allows. The file need not exist, as only its path
    // counts.
    const juce::File profile ("/home/someone/.Zunorium/Zunorium.settings");
    std::uint64_t hash = 0;
    for (auto c : profile.getFullPathName())
        hash = hash * 101 + static_cast<std::uint64_t> (c);

    EXPECT_EQ (profileLockName (profile), "ZunorStandalone-" + juce::String::toHexString (static_cast<juce::int64> (hash)));
    EXPECT_NE (profileLockName (profile), profileLockName (juce::File ("/home/other/.Zunorium/Zunorium.settings")));
}
