/*
 * Checks the JSON that the commands give as their state: its keys and sizes on a fresh processor,
 * and the values that are worked out on the way, such as an active snapshot, a followed curve and
 * the MIDI learn target. The state is a picture of one moment, so the tests change the processor
 * or send a command and then ask for it again. The small helpers at the top find a workspace or
 * layer in that JSON and turn curve points back into native ones.
 */
#include "portal/PerformanceTestFixture.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <thread>

namespace zunor::performancetest
{
namespace
{
using PerformanceStateTest = PerformanceTest;

// The result refers into the given state, so callers keep the state in a variable for as long as
// they use it.
const juce::var& entryOf (const juce::var& state, int workspace)
{
    return state["workspaces"][workspace];
}

const juce::var& pulseOf (const juce::var& state, int workspace, int layer)
{
    return entryOf (state, workspace)["pulsePatterns"][layer];
}

// Needs an array, since the pointer is dereferenced unchecked. Casting back to float lets the
// points be compared exactly with native ones.
CurvePoints curveOf (const juce::var& points)
{
    CurvePoints curve;

    for (const auto& p : *points.getArray())
        curve.push_back ({ static_cast<float> (p["x"]), static_cast<float> (p["y"]), static_cast<int> (p["shape"]),
                           static_cast<float> (p["tension"]) });

    return curve;
}

// Sizes are compared first because std::equal reads as many points from b as a has.
bool sameCurve (const CurvePoints& a, const CurvePoints& b)
{
    return a.size() == b.size()
        && std::equal (a.begin(), a.end(), b.begin(), [] (const CurvePoint& p, const CurvePoint& q)
                       { return p.x == q.x && p.y == q.y && p.shape == q.shape && p.tension == q.tension; });
}
} // namespace

TEST_F (PerformanceStateTest, TheObjectHasItsKeysInOrderAndTheDestinationTable)
{
    const auto state = commands.stateJson();
    const auto& keys = state.getDynamicObject()->getProperties();
    // Stops the test here if a key is missing, before the names are read by position.
    ASSERT_EQ (keys.size(), 3);
    EXPECT_EQ (keys.getName (0).toString(), "workspaces");
    EXPECT_EQ (keys.getName (1).toString(), "midiLearn");
    EXPECT_EQ (keys.getName (2).toString(), "destinations");

    for (int workspace = 0; workspace < 2; ++workspace)
    {
        const auto& entry = entryOf (state, workspace);
        EXPECT_EQ (static_cast<int> (entry["workspace"]), workspace);
        EXPECT_FALSE (static_cast<bool> (entry["morphOwner"]));
        const auto& macros = *entry["performance"]["macros"].getArray();
        ASSERT_EQ (macros.size(), 6);
        EXPECT_EQ (macros[5]["name"].toString(), "Edge");
        // Workspace 1 uses the same parameter names with the prefix "s.".
        EXPECT_EQ (macros[0]["parameterId"].toString(), workspace == 0 ? "performance.macro1" : "s.performance.macro1");
        EXPECT_EQ (macros[2]["routes"].getArray()->size(), 16);
        EXPECT_EQ (entry["performance"]["groups"].getArray()->size(), 5);
        EXPECT_EQ (entry["performance"]["snapshots"].getArray()->size(), 8);
        EXPECT_EQ (entry["performance"]["membership"].getArray()->size(), 8);
        EXPECT_EQ (entry["pulsePatterns"].getArray()->size(), 8);
        EXPECT_EQ (pulseOf (state, workspace, 3)["steps"].getArray()->size(), 16);
        EXPECT_EQ (pulseOf (state, workspace, 3)["regionsRepresentation"].toString(), "Native saved depth curve");
        EXPECT_EQ (static_cast<int> (entry["variation"]["seed"]), 8191);
    }

    const auto& destinations = *state["destinations"].getArray();
    ASSERT_EQ (destinations.size(), 18);
    EXPECT_EQ (destinations[0]["label"].toString(), "Layer level");
    EXPECT_DOUBLE_EQ (static_cast<double> (destinations[0]["min"]), -60.0);
    EXPECT_EQ (destinations[0]["unit"].toString(), " dB");
    EXPECT_EQ (destinations[16]["label"].toString(), "Reverb decay");
    // 0.2 has no exact binary form and may differ slightly between float and double, whereas -60
    // is exact and can be compared as it is.
    EXPECT_NEAR (static_cast<double> (destinations[16]["min"]), 0.2, 1.0e-6);
    EXPECT_EQ (destinations[17]["label"].toString(), "Master air shelf");

    const auto& learn = state["midiLearn"];
    EXPECT_EQ (learn["status"].toString(), "Right-click a sound control to learn or remove its MIDI controller.");
    // -1 means that nothing is being learned; a learn without a target is reported as -2.
    EXPECT_EQ (static_cast<int> (learn["targetIndex"]), -1);
    EXPECT_EQ (static_cast<int> (learn["reservedCC"]), 64);
    ASSERT_TRUE (learn["mappings"].isArray());
    EXPECT_EQ (learn["mappings"].getArray()->size(), 0);

    juce::var offThread;
    // The join within the same statement makes the captured reference valid throughout and the
    // answer complete before it is read. Off the message thread the object holds the error and
    // none of the usual keys.
    std::thread ([&] { offThread = commands.stateJson(); }).join();
    ASSERT_EQ (offThread.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (offThread["error"].toString(), "Native performance state requires the message thread");
}

TEST_F (PerformanceStateTest, AnActiveSnapshotShowsItsValuesAsTheMacros)
{
    auto settings = processor.getRenderSettings();
    auto& performance = settings.performance;
    // The live macros differ from each value in the snapshot, so showing the wrong source cannot
    // pass unnoticed.
    performance.macros = { 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f };
    performance.snapshots[2].on = true;
    performance.snapshots[2].macros = { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.0f };
    performance.snapshots[2].groups[1].gain = -9.0f;
    // The active snapshot is counted from 1: the number 3 selects snapshots[2].
    performance.snapshot = 3;
    processor.setRenderSettings (settings);

    const auto state = commands.stateJson();
    const auto& shown = entryOf (state, 0)["performance"];
    EXPECT_EQ (static_cast<int> (shown["snapshot"]), 3);

    for (int m = 0; m < 6; ++m)
        EXPECT_EQ (static_cast<float> (shown["macros"][m]["value"]), static_cast<float> (shown["snapshots"][2]["values"][m]))
            << m;

    EXPECT_FLOAT_EQ (static_cast<float> (shown["groups"][1]["gainDb"]), -9.0f);
    // The loop compares two parts of the same state; this ties them to a value that was really
    // set.
    EXPECT_FLOAT_EQ (static_cast<float> (shown["macros"][0]["value"]), 0.2f);
}

TEST_F (PerformanceStateTest, ALinkedPulseLaneReportsTheCurveItFollows)
{
    // Two links in a row: a linked pulse lane follows its layer's curve, and a linked layer curve
    // follows the master. Layer 2 has both and so reports the master, although its own curve
    // differs. Layer 4 is unlinked but holds a copy of the same points.
    auto settings = processor.getRenderSettings();
    settings.curve = { { 0.0f, 0.1f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } };
    auto& layer = settings.layers[2];
    layer.pulse.linked = true;
    layer.curveLinked = true;
    layer.curve = { { 0.0f, 0.5f, 1, 0.0f }, { 1.0f, 0.2f, 0, 0.0f } };
    settings.layers[4].pulse.linked = false;
    settings.layers[4].pulse.curve = settings.curve;
    processor.setRenderSettings (settings);

    auto state = commands.stateJson();
    const auto master = processor.getRenderSettings().curve;
    EXPECT_TRUE (static_cast<bool> (pulseOf (state, 0, 2)["depthCurveLinked"]));
    EXPECT_TRUE (sameCurve (curveOf (pulseOf (state, 0, 2)["depthCurve"]), master));

    // Identical curves share one identity: the SHA-256 of their JSON text.
    const auto identity = pulseOf (state, 0, 2)["sourceCurveIdentity"].toString();
    EXPECT_EQ (identity, pulseOf (state, 0, 4)["sourceCurveIdentity"].toString());
    // The identity depends on this exact text, line breaks and up to 15 decimals included, so
    // another JSON layout would change it for the same points. The hash covers the UTF-8 bytes
    // without the closing zero.
    const auto text = juce::JSON::toString (pulseOf (state, 0, 2)["depthCurve"], false, 15);
    EXPECT_EQ (identity, juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString());
    EXPECT_EQ (identity.length(), 64);
    EXPECT_EQ (identity, identity.toLowerCase());

    settings = processor.getRenderSettings();
    // Cuts the second link alone. The lane still follows its layer, which now has its own curve
    // from 0.5 to 0.2, so both the points and the identity change.
    settings.layers[2].curveLinked = false;
    processor.setRenderSettings (settings);
    state = commands.stateJson();
    EXPECT_TRUE (sameCurve (curveOf (pulseOf (state, 0, 2)["depthCurve"]), processor.getRenderSettings().layers[2].curve));
    EXPECT_NE (pulseOf (state, 0, 2)["sourceCurveIdentity"].toString(), identity);
}

TEST_F (PerformanceStateTest, TheLearnStatusFollowsTheBridge)
{
    run (R"({"command": "midi.learn", "parameterId": ""})");
    // Copied and not bound by reference, because the state it comes from is a temporary.
    auto learn = commands.stateJson()["midiLearn"];
    EXPECT_EQ (static_cast<int> (learn["targetIndex"]), -2);
    EXPECT_EQ (learn["targetId"].toString(), "");

    // The target index is the position in this catalog, so entry 3 must be reported as 3. This
    // learn takes over from the one without a target, with no cancel between them.
    const auto& spec = automationCatalog()[3];
    run ("{\"command\": \"midi.learn\", \"parameterId\": \"" + spec.id + "\"}");
    learn = commands.stateJson()["midiLearn"];
    EXPECT_EQ (static_cast<int> (learn["targetIndex"]), 3);
    EXPECT_EQ (learn["targetId"].toString(), spec.id);
    EXPECT_EQ (learn["status"].toString(), "Move a MIDI knob for " + spec.group + " / " + spec.name + ".");
}
} // namespace zunor::performancetest
