/*
 * Checks the bridge between host parameters, MIDI controllers and render settings. Values enter by
 * host automation, a mapped controller, an expression, a snapshot recall or a capture of edited
 * settings; they leave through applyToSettings and, for changes the host has not heard of, through
 * flushToHost. The tests tell the directions apart by the change counter, which outside changes
 * raise and captures and flushes do not. The last groups cover publishing to another thread, work
 * without allocation or locks in the audio block, and destruction with a gesture still open.
 */
#include "processor/host/AutomationBridge.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "processor/host/AutomationBridgeFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace zunor;
using namespace zunor::test;

//==============================================================================
TEST_F (AutomationBridgeTest, LearnsControllersExceptSustainAndChannelModeMessages)
{
    // Channel and controller are passed as in the MIDI data, channels from 0 to 15, while the
    // label counts channels from 1: channel 3 with controller 63 reads "Channel 4 / CC 63".
    // Controllers 63 and 65 are there to show that only 64 between them is refused.
    struct Case
    {
        int channel;
        int controller;
        const char* label; // empty: never learned
    };

    const Case cases[] {
        { 0, 20, "Channel 1 / CC 20" }, { 0, 0, "Channel 1 / CC 0" },     { 15, 119, "Channel 16 / CC 119" },
        { 3, 63, "Channel 4 / CC 63" }, { 3, 65, "Channel 4 / CC 65" },   { 0, 64, "" },
        { 0, 120, "" },                 { 5, 123, "" },                   { 0, 127, "" },
        { 16, 20, "" },                 { -1, 20, "" },                   { 0, -1, "" },
    };

    const auto grain = indexOf ("grain");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "channel " << c.channel << ", controller " << c.controller);
        bridge->clearAllMappings();
        // Clearing raises this flag itself, so it is lowered afterwards; otherwise a refused
        // controller would seem to have changed the map.
        bridge->mappingChanged.store (false);
        bridge->armLearn ("grain");

        const bool learnable = juce::String (c.label).isNotEmpty();
        EXPECT_EQ (bridge->handleControlChange (c.channel, c.controller, 100), learnable);
        EXPECT_EQ (bridge->getMappingLabel ("grain"), c.label);
        // A refused controller leaves the learning armed for the next one. The target is the
        // catalogue index while an entry is armed and -1 when nothing is.
        EXPECT_EQ (bridge->learnTarget.load(), learnable ? -1 : grain);
        // The -1 holds even after an earlier case learned grain, so the result of a previous
        // learning does not linger into a new attempt.
        EXPECT_EQ (bridge->lastLearned.load(), learnable ? grain : -1);
        EXPECT_EQ (bridge->mappingChanged.load(), learnable);
    }

    for (int controller = 120; controller < 128; ++controller)
    {
        bridge->armLearn ("pitch");
        EXPECT_FALSE (bridge->handleControlChange (0, controller, 64)) << controller;
        EXPECT_TRUE (bridge->getMappingLabel ("pitch").isEmpty()) << controller;
    }
}

// Seven-bit values are spread over the range and then snapped. For grain, 64 gives 10 + 64 / 127 *
// 290 = 156.14, which becomes 156. For the mode, 95 / 127 * 2 = 1.496 rounds to 1 and 96 / 127 * 2
// = 1.512 rounds to 2. Values outside 0 to 127, such as 200 and -5, land on the ends.
TEST_F (AutomationBridgeTest, ControllerValuesCoverTheRangeAndSnapToItsSteps)
{
    struct Case
    {
        const char* id;
        int value;
        float expected;
    };

    const Case cases[] {
        { "grain", 0, 10.0f },          { "grain", 127, 300.0f },        { "grain", 64, 156.0f },
        { "grain", 200, 300.0f },       { "grain", -5, 10.0f },          { "duration", 0, 1.0f },
        { "duration", 127, 30.0f },     { "performance.mode", 64, 1.0f }, { "performance.mode", 95, 1.0f },
        { "performance.mode", 96, 2.0f }, { "master", 127, 0.0f },       { "master", 0, -24.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " at " << c.value);
        bridge->clearAllMappings();
        learn (c.id, 2, 30);

        // Learning has already counted a change of its own, so the counter restarts here.
        changes.store (0);
        EXPECT_TRUE (bridge->handleControlChange (2, 30, c.value));
        EXPECT_FLOAT_EQ (appliedValue (c.id), c.expected);
        // The callback comes once per move even if the value stays put: learning left grain at 10,
        // and a controller value of 0 sets 10 again.
        EXPECT_EQ (changes.load(), 1);
    }
}

// The same controller number on another channel is a different controller, so pitch on channel 1
// must not follow channel 0.
TEST_F (AutomationBridgeTest, OneControllerDrivesEveryEntryMappedToIt)
{
    learn ("grain", 0, 20);
    learn ("s.grain", 0, 20);
    learn ("pitch", 1, 20);

    changes.store (0);
    EXPECT_TRUE (bridge->handleControlChange (0, 20, 127));
    EXPECT_FLOAT_EQ (appliedValue ("grain"), 300.0f);
    EXPECT_FLOAT_EQ (appliedValue ("s.grain"), 300.0f);
    EXPECT_FLOAT_EQ (appliedValue ("pitch"), specOf ("pitch").range.start) << "as its own learning left it";
    // One callback for each entry moved, not one for the event.
    EXPECT_EQ (changes.load(), 2);

    // False tells the caller that no mapping used the event.
    EXPECT_FALSE (bridge->handleControlChange (0, 21, 127));
}

TEST_F (AutomationBridgeTest, ArmedLearningTakesTheNextMovedControl)
{
    // A host gesture picks the entry; so does an edit the bridge sends the
    // host, but only when it sends it within a gesture.
    bridge->armLearn ("");
    // An empty id arms learning for whichever control moves next, shown as target -2. Beginning
    // the gesture is enough to pick the entry; no value has to change.
    parameter ("z1.tune").beginChangeGesture();
    parameter ("z1.tune").endChangeGesture();
    EXPECT_EQ (bridge->learnTarget.load(), indexOf ("z1.tune"));

    RenderSettings edited;
    edited.layers[1].pan = 0.5f;

    bridge->armLearn ("");
    bridge->captureSettings (edited, zunorWorkspace, nullptr, false);
    EXPECT_EQ (bridge->learnTarget.load(), -2);

    // The pan has to differ from the last capture, since 0.5 is already stored and an unchanged
    // value would open no gesture to pick the entry by.
    edited.layers[1].pan = -0.5f;
    bridge->captureSettings (edited, zunorWorkspace, nullptr, true);
    EXPECT_EQ (bridge->learnTarget.load(), indexOf ("z2.pan"));
    // The notifying capture left its gesture open, and it stays open until this call.
    bridge->endAllGestures();

    EXPECT_TRUE (bridge->handleControlChange (3, 21, 0));
    EXPECT_EQ (bridge->getMappingLabel ("z2.pan"), "Channel 4 / CC 21");
    EXPECT_EQ (bridge->lastLearned.load(), indexOf ("z2.pan"));
}

TEST_F (AutomationBridgeTest, HelpTextFollowsTheLearnState)
{
    EXPECT_EQ (bridge->getLearnHelpText(), "Right-click a sound control to learn or remove its MIDI controller.");

    bridge->armLearn ("");
    EXPECT_EQ (bridge->getLearnHelpText(), "Move a sound control, then a MIDI knob.");

    bridge->armLearn ("grain");
    EXPECT_EQ (bridge->getLearnHelpText(), "Move a MIDI knob for Zunor / Master / Grain size.");

    // Grain is still armed at this point, so an unknown id cancels the current learning instead of
    // leaving it waiting.
    bridge->armLearn ("no.such.parameter");
    EXPECT_EQ (bridge->learnTarget.load(), -1);
    EXPECT_EQ (bridge->getLearnHelpText(), "Right-click a sound control to learn or remove its MIDI controller.");
}

TEST_F (AutomationBridgeTest, ForgettingAndClearingRemoveMappingsAndDisarm)
{
    learn ("grain", 0, 20);
    learn ("pitch", 0, 21);

    bridge->armLearn ("grain");
    bridge->mappingChanged.store (false);
    // Forgetting does two things here: it drops the mapping and cancels the learning that was
    // armed for the same entry.
    bridge->forgetMapping ("grain");
    EXPECT_TRUE (bridge->getMappingLabel ("grain").isEmpty());
    EXPECT_EQ (bridge->getMappingLabel ("pitch"), "Channel 1 / CC 21");
    EXPECT_EQ (bridge->learnTarget.load(), -1);
    EXPECT_TRUE (bridge->mappingChanged.load());
    // The disarming matters for this line too. Were grain still armed, controller 20 would simply
    // be learned again and the call would return true.
    EXPECT_FALSE (bridge->handleControlChange (0, 20, 127));

    bridge->armLearn ("");
    bridge->mappingChanged.store (false);
    bridge->clearAllMappings();
    EXPECT_TRUE (bridge->getMappingLabel ("pitch").isEmpty());
    EXPECT_EQ (bridge->learnTarget.load(), -1);
    EXPECT_TRUE (bridge->mappingChanged.load());
}

//==============================================================================
TEST_F (AutomationBridgeTest, MidiMapRoundTripsEveryMapping)
{
    // Learned in an order other than the catalogue's, so the order of the children below cannot
    // come from the order of learning.
    learn ("s.grain", 1, 0);
    learn ("z3.gain", 15, 119);
    learn ("grain", 0, 20);

    const auto map = bridge->writeMidiMap();
    ASSERT_TRUE (map.hasType ("MIDI_MAP"));
    // The type is checked as well as the value, because readMidiMap refuses a version stored as
    // text.
    EXPECT_TRUE (map.getProperty ("version").isInt());
    EXPECT_EQ (static_cast<int> (map.getProperty ("version")), 1);
    ASSERT_EQ (map.getNumChildren(), 3);

    // Catalogue order, properties in the stored order.
    const char* order[] { "grain", "s.grain", "z3.gain" };

    for (int i = 0; i < 3; ++i)
    {
        const auto child = map.getChild (i);
        EXPECT_TRUE (child.hasType ("CC"));
        EXPECT_EQ (child.getProperty ("parameter").toString(), order[i]);
        ASSERT_EQ (child.getNumProperties(), 3);
        EXPECT_EQ (child.getPropertyName (0).toString(), "parameter");
        EXPECT_EQ (child.getPropertyName (1).toString(), "channel");
        EXPECT_EQ (child.getPropertyName (2).toString(), "number");
    }

    // Stored channels count from 1 as in the label: learned on channel 15, written as 16.
    // Controller numbers are stored unchanged.
    EXPECT_EQ (static_cast<int> (map.getChild (2).getProperty ("channel")), 16);
    EXPECT_EQ (static_cast<int> (map.getChild (2).getProperty ("number")), 119);

    bridge->clearAllMappings();
    // Armed, and with the flag lowered, so that what reading does to each can be seen: applying a
    // map disarms learning but does not report a changed mapping.
    bridge->armLearn ("");
    bridge->mappingChanged.store (false);

    EXPECT_TRUE (bridge->readMidiMap (map, true));
    EXPECT_EQ (bridge->getMappingLabel ("grain"), "Channel 1 / CC 20");
    EXPECT_EQ (bridge->getMappingLabel ("z3.gain"), "Channel 16 / CC 119");
    EXPECT_EQ (bridge->getMappingLabel ("s.grain"), "Channel 2 / CC 0");
    EXPECT_TRUE (bridge->writeMidiMap().isEquivalentTo (map));
    EXPECT_EQ (bridge->learnTarget.load(), -1);
    EXPECT_FALSE (bridge->mappingChanged.load());

    // Entries without a child become unmapped.
    juce::ValueTree shorter ("MIDI_MAP");
    shorter.setProperty ("version", 1, nullptr);
    // A tree node has only one parent, so a copy is added and the original map stays whole.
    shorter.appendChild (map.getChild (2).createCopy(), nullptr);
    EXPECT_TRUE (bridge->readMidiMap (shorter, true));
    EXPECT_TRUE (bridge->getMappingLabel ("grain").isEmpty());
    EXPECT_EQ (bridge->getMappingLabel ("z3.gain"), "Channel 16 / CC 119");
}

TEST_F (AutomationBridgeTest, ValidatingAMidiMapLeavesTheCurrentOne)
{
    learn ("grain", 0, 20);
    const auto before = bridge->writeMidiMap();

    learn ("pitch", 4, 5);
    const auto other = bridge->writeMidiMap();
    // Puts the first map back, so that the other one differs from what is current and an
    // accidental apply would show.
    ASSERT_TRUE (bridge->readMidiMap (before, true));

    EXPECT_TRUE (bridge->readMidiMap (other, false));
    EXPECT_TRUE (bridge->writeMidiMap().isEquivalentTo (before));

    // An invalid, empty tree counts as acceptable input. Without the apply argument it too must
    // leave the mappings alone.
    EXPECT_TRUE (bridge->readMidiMap ({}, false));
    EXPECT_TRUE (bridge->writeMidiMap().isEquivalentTo (before));
}

TEST_F (AutomationBridgeTest, AnEmptyMidiMapWithApplyClearsEveryMapping)
{
    learn ("grain", 0, 20);
    learn ("s.grain", 3, 7);
    bridge->armLearn ("");
    bridge->mappingChanged.store (false);

    EXPECT_TRUE (bridge->readMidiMap ({}, true));
    EXPECT_EQ (bridge->writeMidiMap().getNumChildren(), 0);
    EXPECT_EQ (bridge->learnTarget.load(), -1);
    // Unlike applying a stored map, clearing through an empty tree does raise the flag.
    EXPECT_TRUE (bridge->mappingChanged.load());
}

TEST_F (AutomationBridgeTest, RefusesAMalformedMidiMapAndKeepsTheCurrentOne)
{
    // The arguments are vars so that a case can pass a value of the wrong type, such as a channel
    // given as text.
    const auto child = [] (const juce::var& id, const juce::var& channel, const juce::var& number)
    {
        juce::ValueTree cc ("CC");
        cc.setProperty ("parameter", id, nullptr);
        cc.setProperty ("channel", channel, nullptr);
        cc.setProperty ("number", number, nullptr);
        return cc;
    };

    // The type of a tree is fixed when it is made, so another type needs a new tree with the
    // properties copied over.
    const auto retyped = [] (const juce::ValueTree& tree, const char* type)
    {
        juce::ValueTree copy (type);
        copy.copyPropertiesFrom (tree, nullptr);
        return copy;
    };

    const auto map = [] (const juce::var& version, std::initializer_list<juce::ValueTree> children,
                         const char* type = "MIDI_MAP")
    {
        juce::ValueTree tree (type);

        // A void version leaves the property out altogether, which is how the "no version" case is
        // built.
        if (! version.isVoid())
            tree.setProperty ("version", version, nullptr);

        for (const auto& c : children)
            tree.appendChild (c.createCopy(), nullptr);

        return tree;
    };

    struct Case
    {
        const char* what;
        juce::ValueTree tree;
    };

    // Each tree has one flaw. Where two children are given, the first is valid on its own, so a
    // reader that applied children as it went would leave pitch mapped and be caught by the
    // comparison with the earlier map.
    const Case cases[] {
        { "two children for one parameter", map (1, { child ("pitch", 1, 1), child ("pitch", 2, 2) }) },
        { "channel 0", map (1, { child ("pitch", 0, 1) }) },
        { "channel 17", map (1, { child ("pitch", 17, 1) }) },
        { "number 64", map (1, { child ("pitch", 1, 64) }) },
        { "number 120", map (1, { child ("pitch", 1, 120) }) },
        { "number -1", map (1, { child ("pitch", 1, -1) }) },
        { "an id outside the catalogue", map (1, { child ("pitch", 1, 1), child ("no.such", 1, 2) }) },
        { "version 2", map (2, { child ("pitch", 1, 1) }) },
        { "no version", map ({}, { child ("pitch", 1, 1) }) },
        { "a text version", map ("1", { child ("pitch", 1, 1) }) },
        { "a text channel", map (1, { child ("pitch", "1", 1) }) },
        { "a fractional number", map (1, { child ("pitch", 1, 1.5) }) },
        { "a numeric parameter", map (1, { child (2, 1, 1) }) },
        { "another child type", map (1, { retyped (child ("pitch", 1, 1), "NOTE") }) },
        { "another root type", map (1, { child ("pitch", 1, 1) }, "MIDI_MAPS") },
    };

    learn ("grain", 0, 20);
    const auto before = bridge->writeMidiMap();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A refusal must change nothing at all, so learning is armed and the flag lowered first;
        // both are expected to be untouched afterwards, with apply and without.
        bridge->armLearn ("");
        bridge->mappingChanged.store (false);

        EXPECT_FALSE (bridge->readMidiMap (c.tree, false));
        EXPECT_FALSE (bridge->readMidiMap (c.tree, true));
        EXPECT_TRUE (bridge->writeMidiMap().isEquivalentTo (before));
        EXPECT_EQ (bridge->learnTarget.load(), -2);
        EXPECT_FALSE (bridge->mappingChanged.load());
    }
}

//==============================================================================
TEST_F (AutomationBridgeTest, HostValuesReachTheSettingsCleaned)
{
    struct Case
    {
        const char* what;
        float normalised;
        float expected;
    };

    // Half of the range is 10 + 0.5 * 290 = 155. Numbers out of range stop at the nearer end,
    // while a NaN has no nearer end and becomes the entry's default.
    const Case cases[] {
        { "inside the range", 0.5f, 155.0f },
        { "above the range", 1.7f, 300.0f },
        { "below the range", -0.5f, 10.0f },
        { "not a number", std::numeric_limits<float>::quiet_NaN(), specOf ("grain").defaultValue },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        changes.store (0);
        parameter ("grain").setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (appliedValue ("grain"), c.expected);
        EXPECT_EQ (changes.load(), 1);
    }

    // Values the bridge itself holds beyond the range are clamped too.
    RenderSettings edited;
    edited.grain = 900.0f;
    bridge->captureSettings (edited, zunorWorkspace, nullptr, false);
    EXPECT_FLOAT_EQ (appliedValue ("grain"), 300.0f);
    EXPECT_FLOAT_EQ (hostValue ("grain"), 300.0f);
}

TEST_F (AutomationBridgeTest, LayerParametersReachTheCallbackAndTheirWorkspaceOnly)
{
    setHostValue ("z3.gain", -20.0f);
    setHostValue ("s2.gain", -30.0f);
    EXPECT_EQ (changes.load(), 2);

    // Ids count layers from 1 and the array from 0, so z3 is layers[2] and s2 is layers[1]. The
    // last check reads the layer that s2 changed, in the workspace that must not see it.
    EXPECT_FLOAT_EQ (applied (zunorWorkspace).layers[2].gain, -20.0f);
    EXPECT_FLOAT_EQ (applied (vedazarWorkspace).layers[1].gain, -30.0f);
    EXPECT_FLOAT_EQ (applied (zunorWorkspace).layers[1].gain, RenderSettings {}.layers[1].gain);
}

TEST_F (AutomationBridgeTest, AutomatedDurationCarriesLayerTimesAlong)
{
    RenderSettings authored;
    authored.duration = 8.0;
    authored.layers[0].startSeconds = 2.0f;
    authored.layers[0].exitFadeSeconds = 1.0f;
    authored.layers[0].endSeconds = 6.0f;
    authored.layers[1].startSeconds = 3.0f;
    authored.layers[1].endSeconds = 0.0f;
    bridge->captureSettings (authored, zunorWorkspace, nullptr, false);

    setHostValue ("duration", 16.0f);
    setHostValue ("z3.start", 9.0f); // past the captured sound's end: lands past the new one too

    auto work = authored;
    bridge->applyToSettings (work, zunorWorkspace, nullptr);

    // The new length is 16 / 8 = 2 times the captured one, so start 2, fade 1 and end 6 become 4,
    // 2 and 12. An end of 0 stays 0. The automated start of 9 would double to 18, past the end,
    // and is held 0.02 s before it.
    EXPECT_DOUBLE_EQ (work.duration, 16.0);
    EXPECT_FLOAT_EQ (work.layers[0].startSeconds, 4.0f);
    EXPECT_FLOAT_EQ (work.layers[0].exitFadeSeconds, 2.0f);
    EXPECT_FLOAT_EQ (work.layers[0].endSeconds, 12.0f);
    EXPECT_FLOAT_EQ (work.layers[1].startSeconds, 6.0f);
    EXPECT_FLOAT_EQ (work.layers[1].endSeconds, 0.0f);
    EXPECT_FLOAT_EQ (work.layers[2].startSeconds, 15.98f);

    // The extension parameter carries a sound past 30 s.
    setHostValue ("duration", 30.0f);
    setHostValue ("durationExtra", 10.0f);
    // Takes back the late start from the step above, so that only the duration is automated from
    // here on.
    setHostValue ("z3.start", 0.0f);
    work = authored;
    bridge->applyToSettings (work, zunorWorkspace, nullptr);
    // The two parameters add up, 30 + 10 = 40, which is five times the captured 8 s: start 2
    // becomes 10 and end 6 becomes 30.
    EXPECT_DOUBLE_EQ (work.duration, 40.0);
    EXPECT_FLOAT_EQ (work.layers[0].startSeconds, 10.0f);
    EXPECT_FLOAT_EQ (work.layers[0].endSeconds, 30.0f);

    // Without automation the captured times stay as they are.
    setHostValue ("duration", 8.0f);
    setHostValue ("durationExtra", 0.0f);
    work = authored;
    bridge->applyToSettings (work, zunorWorkspace, nullptr);
    EXPECT_DOUBLE_EQ (work.duration, 8.0);
    EXPECT_FLOAT_EQ (work.layers[0].startSeconds, 2.0f);
    EXPECT_FLOAT_EQ (work.layers[0].endSeconds, 6.0f);
}

TEST_F (AutomationBridgeTest, ToneSlotsGoThroughTheirTable)
{
    const AutomationSpec* first = nullptr;
    const AutomationSpec* last = nullptr;

    for (const auto& spec : automationCatalog())
    {
        if (spec.toneField < 0)
            continue;

        if (first == nullptr)
            first = &spec;

        last = &spec;
    }

    ASSERT_NE (first, nullptr);
    // The two entries must be distinct, because each is given its own value in the table and read
    // back from there.
    ASSERT_NE (first, last);

    // The same layout as toneTableOf, worked out from the entry's own layer and field.
    const auto offset = [] (const AutomationSpec& spec) { return (size_t) (spec.layer * 17 + spec.toneField + 1); };

    ShepardToneArray tones {};
    resetToneLayers (tones);
    auto captured = toneTableOf (tones);
    captured[offset (*first)] = first->range.end;
    captured[offset (*last)] = last->range.start;

    ShepardScene scene;
    bridge->captureSettings (scene, vedazarWorkspace, nullptr, false);
    EXPECT_FLOAT_EQ (hostValue (first->id.toRawUTF8()), first->defaultValue) << "no table, no tone values";

    bridge->captureSettings (scene, vedazarWorkspace, captured.data(), false);
    EXPECT_FLOAT_EQ (hostValue (first->id.toRawUTF8()), first->range.end);

    ToneTable out {};
    // A marker value, so that words the bridge leaves alone can be told from those it writes.
    out.fill (-7.0f);
    bridge->applyToSettings (scene, vedazarWorkspace, out.data());
    EXPECT_FLOAT_EQ (out[offset (*first)], first->range.end);
    EXPECT_FLOAT_EQ (out[offset (*last)], last->range.start);

    for (int slot = 0; slot < layerSlotCount; ++slot)
        EXPECT_EQ (out[(size_t) (slot * 17)], -7.0f) << "the timbre word of slot " << slot;

    // Nothing is expected of the result; the call only has to cope with having no table to write
    // to.
    bridge->applyToSettings (scene, vedazarWorkspace, nullptr);
}

//==============================================================================
TEST_F (AutomationBridgeTest, CapturesSilentlyAndHoldsGesturesUntilTheyEnd)
{
    RenderSettings edited;
    edited.grain = 200.0f;
    edited.layers[2].gain = -20.0f;

    // With notifyHost set, each value that differs from the bridge's own opens a gesture, here
    // grain and z3.gain. The bridge caused these changes itself, so the change callback stays
    // quiet.
    bridge->captureSettings (edited, zunorWorkspace, nullptr, true);
    EXPECT_EQ (changes.load(), 0);
    EXPECT_FLOAT_EQ (hostValue ("grain"), 200.0f);
    EXPECT_FLOAT_EQ (hostValue ("z3.gain"), -20.0f);
    EXPECT_TRUE (HostRecorder::holds (host.begun, indexOf ("grain")));
    EXPECT_TRUE (HostRecorder::holds (host.begun, indexOf ("z3.gain")));
    EXPECT_EQ (host.begun.size(), 2u);
    EXPECT_TRUE (host.ended.empty());

    // A second edit inside the same gesture opens nothing new.
    edited.grain = 210.0f;
    bridge->captureSettings (edited, zunorWorkspace, nullptr, true);
    EXPECT_EQ (host.begun.size(), 2u);

    bridge->endAllGestures();
    EXPECT_EQ (host.ended.size(), 2u);
    // Ending again sends nothing, as no gesture is open any more.
    bridge->endAllGestures();
    EXPECT_EQ (host.ended.size(), 2u);

    // Unchanged values are not sent again; without notifyHost no gesture.
    host.clear();
    // The gestures have ended, but the values still equal those of the last capture, so neither a
    // value nor a gesture goes out.
    bridge->captureSettings (edited, zunorWorkspace, nullptr, true);
    EXPECT_TRUE (host.changed.empty());
    EXPECT_TRUE (host.begun.empty());

    edited.grain = 100.0f;
    bridge->captureSettings (edited, zunorWorkspace, nullptr, false);
    EXPECT_TRUE (host.changedEntry (indexOf ("grain")));
    EXPECT_TRUE (host.begun.empty());
    EXPECT_EQ (changes.load(), 0);
}

TEST_F (AutomationBridgeTest, IgnoresHostAutomationThatArrivesDuringACapture)
{
    const auto grain = indexOf ("grain");
    bool sent = false;
    // Runs inside captureSettings, at the moment the bridge passes grain to the host. Setting
    // pitch there calls this hook again with the index of pitch, which the test on the index lets
    // through without another round.
    host.onChange = [&] (int index)
    {
        if (index == grain && ! sent)
        {
            sent = true;
            setHostValue ("pitch", 30.0f);
        }
    };

    RenderSettings edited;
    edited.grain = 200.0f;
    bridge->captureSettings (edited, zunorWorkspace, nullptr, false);

    ASSERT_TRUE (sent);
    // The captured pitch wins over the 30 that came in meanwhile, and no change is reported. Once
    // the capture is over the same kind of write counts again, as the last lines show.
    EXPECT_FLOAT_EQ (appliedValue ("pitch"), edited.pitch);
    EXPECT_EQ (changes.load(), 0);

    host.onChange = {};
    setHostValue ("pitch", 24.0f);
    EXPECT_FLOAT_EQ (appliedValue ("pitch"), 24.0f);
    EXPECT_EQ (changes.load(), 1);
}

TEST_F (AutomationBridgeTest, FlushSendsOutsideChangesToTheHostInGestures)
{
    learn ("grain", 0, 20);
    // The controller's value is held in the bridge at first; the parameter gets it with the flush.
    bridge->handleControlChange (0, 20, 127);
    changes.store (0);
    host.clear();

    bridge->flushToHost();
    EXPECT_FLOAT_EQ (hostValue ("grain"), 300.0f);
    // Unlike a notifying capture, a flush closes the gestures it opens.
    EXPECT_EQ (host.begun, std::vector<int> { indexOf ("grain") });
    EXPECT_EQ (host.ended, std::vector<int> { indexOf ("grain") });
    EXPECT_EQ (changes.load(), 0);

    host.clear();
    bridge->flushToHost();
    EXPECT_TRUE (host.changed.empty()) << "nothing left to send";
}

TEST_F (AutomationBridgeTest, AControllerMovedWhileTheHostIsToldKeepsItsNewerValue)
{
    learn ("grain", 0, 20);
    bridge->handleControlChange (0, 20, 0);

    bool moved = false;
    // Moves the controller after the flush has begun the gesture for grain, so a newer value
    // arrives while an older one is on its way out.
    host.onBegin = [&] (int)
    {
        if (! moved)
        {
            moved = true;
            bridge->handleControlChange (0, 20, 127);
        }
    };

    bridge->flushToHost();
    ASSERT_TRUE (moved);
    // The pending value was 10. The flush must not write that back over the 300 that came in
    // between, and must leave the 300 marked for sending, which the second flush then does.
    EXPECT_FLOAT_EQ (appliedValue ("grain"), 300.0f);

    host.onBegin = {};
    bridge->flushToHost();
    EXPECT_FLOAT_EQ (hostValue ("grain"), 300.0f);
}

TEST_F (AutomationBridgeTest, EditingALinkedControlBreaksItsLink)
{
    ASSERT_EQ (specOf ("z1.brightness").link, "z1.brightnessLink");
    EXPECT_TRUE (applied().layers[0].brightnessLinked);

    setHostValue ("z1.brightness", 0.2f);
    EXPECT_FALSE (applied().layers[0].brightnessLinked);
    EXPECT_FLOAT_EQ (applied().layers[0].brightness, 0.2f);

    host.clear();
    bridge->flushToHost();
    EXPECT_FLOAT_EQ (hostValue ("z1.brightnessLink"), 0.0f);
    // Only the link is sent. The brightness came from the host, so there is nothing to tell it.
    EXPECT_EQ (host.begun, std::vector<int> { indexOf ("z1.brightnessLink") });
}

//==============================================================================
class AutomationBridgeMacros : public AutomationBridgeTest
{
protected:
    AutomationBridgeMacros()
    {
        auto& performance = sound.performance;
        performance.enabled = true;
        // Index 3 is layer 4, which makes it the only layer put into group 1 here.
        performance.membership[3] = 1;

        // Macro 1: brightness of layer 1. Macro 2: the master air shelf.
        // Macro 3: density of group 1 (layer 4).
        performance.routes[0][0] = { true, 0b1, -1, static_cast<std::int32_t> (MacroDestination::brightness), 0.0f, 1.0f };
        performance.routes[1][0] = { true, 0, -1, masterAirShelfKind, -9.0f, 9.0f };
        performance.routes[2][3] = { true, 0, 1, static_cast<std::int32_t> (MacroDestination::density), 0.0f, 1.0f };
        // This route has the same target layer as the first but is switched off, so that a pan set
        // by hand can be shown not to be held.
        performance.routes[3][0] = { false, 0b1, -1, static_cast<std::int32_t> (MacroDestination::pan), 0.0f, 1.0f };
        // The bridge has to know the routes before a parameter moves, since they decide which
        // fields count as held by hand.
        bridge->captureSettings (sound, zunorWorkspace, nullptr, false);
    }

    // One word per layer with one bit per destination; a set bit means the hand-set value holds
    // against the macro.
    std::array<std::uint32_t, performanceLayerCount> manual() { return applied().performance.manual; }

    static constexpr std::uint32_t bit (MacroDestination d) { return 1u << static_cast<int> (d); }

    RenderSettings sound;
};

TEST_F (AutomationBridgeMacros, AHandSetFieldWinsOverItsMacroUntilTheMacroMoves)
{
    setHostValue ("z1.brightness", 0.3f);
    setHostValue ("z2.brightness", 0.3f); // no route reaches layer 2
    setHostValue ("z1.pan", 0.3f);        // the route is off
    setHostValue ("z4.density", 0.3f);
    setHostValue ("finish.air", 3.0f);

    auto masks = manual();
    // The air shelf belongs to the master and not to a layer, yet its bit is kept in the word of
    // the first layer.
    EXPECT_EQ (masks[0], bit (MacroDestination::brightness) | bit (MacroDestination::masterAirShelf));
    EXPECT_EQ (masks[1], 0u);
    EXPECT_EQ (masks[3], bit (MacroDestination::density));

    // Slot 0 is macro 1, which drives only the brightness. Its bit is released, and the fields of
    // macros 2 and 3 stay held.
    ASSERT_TRUE (bridge->applyExpression (zunorWorkspace, 0, 0.5f));
    masks = manual();
    EXPECT_EQ (masks[0], bit (MacroDestination::masterAirShelf));
    EXPECT_EQ (masks[3], bit (MacroDestination::density));

    // Writing the snapshot parameter releases the held fields of all layers at once.
    setHostValue ("performance.snapshot", 0.0f);
    EXPECT_EQ (manual(), (std::array<std::uint32_t, performanceLayerCount> {}));
}

TEST_F (AutomationBridgeMacros, NoFieldIsHeldWhilePerformanceIsOff)
{
    setHostValue ("performance.on", 0.0f);
    setHostValue ("z1.brightness", 0.3f);
    EXPECT_EQ (manual()[0], 0u);

    // The edit made while performance was off is not held later on; it takes a new edit after
    // switching on to set the bit.
    setHostValue ("performance.on", 1.0f);
    setHostValue ("z1.brightness", 0.4f);
    EXPECT_EQ (manual()[0], bit (MacroDestination::brightness));

    // The other workspace's masks are its own.
    EXPECT_EQ (applied (vedazarWorkspace).performance.manual[0], 0u);

    // A capture takes the masks from the settings.
    bridge->captureSettings (sound, zunorWorkspace, nullptr, false);
    EXPECT_EQ (manual()[0], 0u);
}

TEST_F (AutomationBridgeMacros, ExpressionMovesAMacro)
{
    struct Case
    {
        int workspace;
        int slot;
        float value;
        const char* id; // nullptr: refused
        float expected;
    };

    // Slots count from 0 and ids from 1, so slot 5 is macro6 and slot 6 is refused. Values are
    // clamped to 0 to 1, which turns 1.5 into 1 and -1 into 0. Workspaces other than 0 and 1 are
    // refused without a callback.
    const Case cases[] {
        { 0, 0, 0.25f, "performance.macro1", 0.25f }, { 0, 5, 1.5f, "performance.macro6", 1.0f },
        { 1, 2, -1.0f, "s.performance.macro3", 0.0f }, { 0, -1, 0.5f, nullptr, 0.0f },
        { 0, 6, 0.5f, nullptr, 0.0f },                 { 2, 0, 0.5f, nullptr, 0.0f },
        { -1, 0, 0.5f, nullptr, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "workspace " << c.workspace << ", slot " << c.slot);
        changes.store (0);
        EXPECT_EQ (bridge->applyExpression (c.workspace, c.slot, c.value), c.id != nullptr);
        EXPECT_EQ (changes.load(), c.id != nullptr ? 1 : 0);

        if (c.id != nullptr)
            EXPECT_FLOAT_EQ (appliedValue (c.id), c.expected);
    }

    // Moving a macro leaves a recalled snapshot.
    setHostValue ("performance.snapshot", 3.0f);
    bridge->applyExpression (zunorWorkspace, 1, 0.5f);
    EXPECT_EQ (applied().performance.snapshot, 0);
}

TEST_F (AutomationBridgeMacros, SnapshotRecallSetsTheMacrosAndGroups)
{
    auto performance = sound.performance;
    auto& stored = performance.snapshots[1];
    stored.on = true;
    stored.macros = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    stored.groups[0].gain = -6.0f;
    stored.groups[1].gain = 40.0f; // beyond the range: applied at its end
    stored.groups[2].mute = true;
    stored.groups[4].solo = true;

    performance.snapshot = 0;
    EXPECT_FALSE (bridge->applySnapshotRecall (zunorWorkspace, performance)) << "manual";
    // Snapshot numbers count from 1, with 0 for manual: 2 means snapshots[1], filled above, and 3
    // means snapshots[2], which is not on.
    performance.snapshot = 3;
    EXPECT_FALSE (bridge->applySnapshotRecall (zunorWorkspace, performance)) << "not stored";
    performance.snapshot = 2;
    EXPECT_FALSE (bridge->applySnapshotRecall (2, performance)) << "no such workspace";

    // Leaves a field held by hand, so that the empty masks after the recall show that the recall
    // released it.
    setHostValue ("z1.brightness", 0.3f);
    ASSERT_NE (manual()[0], 0u);
    changes.store (0);

    EXPECT_TRUE (bridge->applySnapshotRecall (zunorWorkspace, performance));
    // A recall sets many values but reports them as one change.
    EXPECT_EQ (changes.load(), 1);

    const auto recalled = applied().performance;
    for (size_t m = 0; m < performanceMacroCount; ++m)
        EXPECT_FLOAT_EQ (recalled.macros[m], stored.macros[m]) << "macro " << m;

    EXPECT_FLOAT_EQ (recalled.groups[0].gain, -6.0f);
    EXPECT_FLOAT_EQ (recalled.groups[1].gain, 24.0f);
    EXPECT_TRUE (recalled.groups[2].mute);
    EXPECT_FALSE (recalled.groups[2].solo);
    EXPECT_TRUE (recalled.groups[4].solo);
    EXPECT_EQ (recalled.manual, (std::array<std::uint32_t, performanceLayerCount> {}));
    EXPECT_FLOAT_EQ (applied (vedazarWorkspace).performance.macros[0], 0.0f) << "the other workspace";

    // The stored group gain is still 40 while the bridge holds 24, so this only returns false if
    // the comparison uses the clamped value.
    EXPECT_FALSE (bridge->applySnapshotRecall (zunorWorkspace, performance)) << "nothing left to change";
    EXPECT_EQ (changes.load(), 1);

    bridge->flushToHost();
    EXPECT_FLOAT_EQ (hostValue ("performance.macro4"), 0.4f);
    EXPECT_FLOAT_EQ (hostValue ("performance.group3.mute"), 1.0f);
}

//==============================================================================
TEST_F (AutomationBridgeTest, EffectiveValuesAreReadBackAsPublished)
{
    RenderSettings playing;
    playing.grain = 200.0f;
    playing.master = -3.0f;
    playing.layers[0].gain = -10.0f;
    // Longer than the 30 s that the duration parameter reaches alone, so the read must bring back
    // the part beyond it as well.
    playing.duration = 40.0;

    RenderSettings shepard;
    bridge->publishEffectiveValues (playing, &shepard, nullptr);

    RenderSettings out;
    bridge->readEffectiveValues (out);
    EXPECT_FLOAT_EQ (out.grain, 200.0f);
    EXPECT_FLOAT_EQ (out.master, -3.0f);
    EXPECT_FLOAT_EQ (out.layers[0].gain, -10.0f);
    EXPECT_DOUBLE_EQ (out.duration, 40.0);
}

TEST_F (AutomationBridgeTest, EffectiveValuesAreNeverReadTorn)
{
    // The two sets differ in each field that is compared, so a mixture of them cannot pass for
    // either.
    RenderSettings first;
    first.grain = 20.0f;
    first.pitch = 1.0f;
    first.layers[7].gain = -40.0f;

    RenderSettings second;
    second.grain = 200.0f;
    second.pitch = 30.0f;
    second.layers[7].gain = -2.0f;

    // Published once before the thread starts, so that the first read already finds one of the two
    // sets.
    bridge->publishEffectiveValues (first, nullptr, nullptr);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        // About once per short block, as the audio thread publishes. Much
        // faster than that, a slow (sanitised) build could keep the reader
        // retrying for ever, which a real device never does.
        for (int i = 0; ! done.load(); ++i)
        {
            bridge->publishEffectiveValues (i % 2 == 0 ? first : second, nullptr, nullptr);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    for (int i = 0; i < 500; ++i)
    {
        RenderSettings out;
        bridge->readEffectiveValues (out);
        // Grain decides which set was read; the other fields then have to come from the same one.
        const bool isFirst = out.grain == first.grain;
        const auto& expected = isFirst ? first : second;

        if (out.pitch != expected.pitch || out.layers[7].gain != expected.layers[7].gain)
        {
            // Leaves the loop and not the test: the thread must still be stopped and joined,
            // because destroying a joinable std::thread ends the program.
            ADD_FAILURE() << "read " << out.grain << " with " << out.pitch << " and " << out.layers[7].gain;
            break;
        }
    }

    done.store (true);
    audio.join();
}

//==============================================================================
// What the audio thread does with the bridge each block of 64 samples:
// apply both workspaces to their work copies, handle an expression event
// every 8 samples, publish the effective values. The benchmark times the same.
struct BlockWork
{
    explicit BlockWork (AutomationBridge& bridgeToUse) : bridge (bridgeToUse)
    {
        fillToTheLimit (authored);
        fillToTheLimit (scene);

        // Sends switched off the layer curve with no curve of their own
        // adopt the layer's: a full curve copied into reserved space.
        for (auto& send : authored.layers[0].spatialSends)
        {
            send.linked = false;
            send.curve.clear();
        }

        resetToneLayers (scene.tones);
        // The table is built after the reset, so the captured tones and those in the scene agree.
        tones = toneTableOf (scene.tones);
        bridge.captureSettings (authored, zunorWorkspace, nullptr, false);
        bridge.captureSettings (scene, vedazarWorkspace, tones.data(), false);

        // The work copies are made here, in the constructor, so their allocations fall outside the
        // counted blocks.
        zunorWork = workCopyOf (authored);
        shepardWork = workCopyOf (scene);
    }

    void runBlock()
    {
        bridge.applyToSettings (zunorWork, zunorWorkspace, nullptr);
        bridge.applyToSettings (shepardWork, vedazarWorkspace, tones.data());

        for (int event = 0; event < 8; ++event)
        {
            // Keeps the position below 1: from 0.99 a step leads to 1.003, which wraps to 0.003.
            position = std::fmod (position + 0.013f, 1.0f);
            // Workspaces alternate while the slot moves on: (0, 0), (1, 1), (0, 2) up to (1, 5),
            // and with six macros events 6 and 7 return to slots 0 and 1.
            bridge.applyExpression (event % 2, event % performanceMacroCount, position);
        }

        // Comes after both applies, so the work copies hold this block's values. The expressions
        // sent above only show up there in the next block.
        bridge.publishEffectiveValues (zunorWork, &shepardWork, tones.data());
    }

    // Held by reference, so the bridge has to outlive this object.
    AutomationBridge& bridge;
    RenderSettings authored;
    ShepardScene scene;
    ToneTable tones {};
    RenderSettings zunorWork;
    RenderSettings shepardWork;
    float position = 0.0f;
};

TEST_F (AutomationBridgeTest, AudioThreadCallsNeitherAllocateNorLock)
{
    BlockWork work (*bridge);
    learn ("grain", 0, 20);
    // Armed so that the first controller event below goes through learning and the second through
    // an existing mapping.
    bridge->armLearn ("pitch");

    PerformanceSettings performance;
    performance.snapshot = 1;
    performance.snapshots[0].on = true;
    performance.snapshots[0].macros.fill (0.7f);

    // The counters start after the setup, since building the work, the learning helper and the
    // settings may allocate. Only the calls from here on are counted.
    const test::LockCounter locks;
    const test::AllocationCounter allocations;

    EXPECT_TRUE (bridge->handleControlChange (0, 21, 90));
    EXPECT_TRUE (bridge->handleControlChange (0, 20, 64));
    EXPECT_TRUE (bridge->applyExpression (vedazarWorkspace, 4, 0.3f));
    // The recall must have something to change for its full path to run, and 0.7 differs from the
    // macros the bridge holds.
    EXPECT_TRUE (bridge->applySnapshotRecall (zunorWorkspace, performance));
    work.runBlock();

    EXPECT_EQ (allocations.allocations(), 0u);
    EXPECT_EQ (allocations.frees(), 0u);
    EXPECT_EQ (locks.locks(), 0u);
    // Shows that the costly step, filling the empty curve of an unlinked send, did happen within
    // the counted block.
    EXPECT_FALSE (work.zunorWork.layers[0].spatialSends[0].curve.empty()) << "the send adopted the layer curve";
}

TEST_F (AutomationBridgeTest, TheBenchmarkedBlockWorkDoesNotAllocate)
{
    BlockWork work (*bridge);
    const test::AllocationCounter allocations;

    // Several blocks in a row, so that a buffer growing after the first block would be noticed
    // too.
    for (int block = 0; block < 16; ++block)
        work.runBlock();

    EXPECT_EQ (allocations.allocations(), 0u);
    EXPECT_EQ (allocations.frees(), 0u);
}

//==============================================================================
TEST_F (AutomationBridgeTest, DestructionEndsGesturesAndStopsListening)
{
    RenderSettings edited;
    edited.grain = 200.0f;
    // Leaves a gesture open on purpose; the host would otherwise wait for its end after the bridge
    // has gone.
    bridge->captureSettings (edited, zunorWorkspace, nullptr, true);
    ASSERT_TRUE (host.ended.empty());

    bridge.reset();
    EXPECT_EQ (host.ended, std::vector<int> { indexOf ("grain") });

    // The parameter tree outlives the bridge, so these calls would reach a listener left behind.
    // The counter staying at 0 shows that the bridge no longer reacts.
    setHostValue ("grain", 100.0f);
    parameter ("grain").beginChangeGesture();
    parameter ("grain").endChangeGesture();
    EXPECT_EQ (changes.load(), 0);
}
} // namespace
