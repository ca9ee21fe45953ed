/*
 * Checks the state document that the session builds from the processor: its key order, the layers
 * and curves it lists, the values it derives and its parameter metadata. Tests change the
 * processor directly and then read the document through stateJson, whose first argument adds the
 * metadata. Its second argument picks the workspace: 0 for Zunor, 1 for Vedazar and -1 for the one
 * the trigger mode selects. The last test shows that building the document leaves the processor
 * unchanged.
 */
#include "portal/PortalSessionFixture.h"

#include "agent/LayerCurveLanes.h"
#include "portal/ZunorPortalPerformanceCommands.h"
#include "workflow/WorkflowResult.h"

namespace zunor::portaltest
{
namespace
{
// Returns the names in the order the object holds them, which JUCE keeps as the order of
// insertion, so callers can check order as well as content. A value that is not an object gives an
// empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add (property.name.toString());

    return keys;
}

class StateDocument : public PortalSessionTest
{
protected:
    void SetUp() override { waitForFirstRender(); }

    // Fills in the two optional hooks with fixed answers. They stay on the session until the test
    // ends, and they capture nothing, so they depend on no local variable.
    void installHooks()
    {
        session.deviceSettingsHook = [] (bool)
        {
            auto answer = makeJsonObject();
            answer.getDynamicObject()->setProperty ("midiInputs", juce::Array<juce::var>());
            return answer;
        };
        session.agentHook = [] (const juce::var&)
        {
            // The answer is wrapped: the access value sits inside "data" next to an "ok" flag, and
            // the document shows it at its top level.
            auto data = makeJsonObject();
            data.getDynamicObject()->setProperty ("agentAccess", "local");
            auto answer = makeJsonObject();
            answer.getDynamicObject()->setProperty ("ok", true);
            answer.getDynamicObject()->setProperty ("data", data);
            return answer;
        };
    }

    void editZunor (const std::function<void (RenderSettings&)>& edit)
    {
        auto settings = processor.getRenderSettings();
        edit (settings);
        processor.setRenderSettings (std::move (settings));
    }
};

TEST_F (StateDocument, KeysComeInOrderInBothWorkspaces)
{
    // The expected keys are kept in three runs because the optional ones fall between them: the
    // hook keys after "version" and the metadata after "parameters".
    const juce::StringArray always { "updates", "workspace", "preset", "presetKey", "duration", "captureSeconds",
                                     "triggerMode", "tempo", "output", "curve", "status", "previewCacheStatus",
                                     "rendering", "progress", "schema", "integrationStage", "auditionStart", "version" };
    const juce::StringArray rest { "macros", "layers", "curves", "curveLinked", "volumes", "resolvedParameters",
                                   "routedParameters", "capabilities", "stateRevision", "workflow", "features",
                                   "parameters" };
    const juce::StringArray last { "morphOwned", "canUndo", "canRedo" };

    // The pass without hooks has to come first, since nothing in the loop takes them off again.
    for (const auto hooks : { false, true })
    {
        if (hooks)
            installHooks();

        for (const auto workspace : { 0, 1 })
        {
            for (const auto metadata : { false, true })
            {
                auto expected = always;

                if (hooks)
                    expected.addArray ({ "standaloneDevices", "agentAccess" });

                expected.addArray (rest);

                if (metadata)
                    expected.add ("nativeParamMetadata");

                expected.addArray (last);
                const auto document = session.stateJson (metadata, workspace);
                // Joined into one string, so a key in the wrong place fails just as a missing one
                // does.
                EXPECT_EQ (keysOf (document).joinIntoString (","), expected.joinIntoString (","))
                    << "hooks " << hooks << ", workspace " << workspace << ", metadata " << metadata;
                EXPECT_EQ (document["workspace"].toString(), workspace == 1 ? "Ridezir Ade" : "Zunor");
            }
        }
    }

    // The hooks from the last pass are still installed, which is why "agentAccess" reads "local"
    // below.
    const auto document = session.stateJson (false, 0);
    EXPECT_EQ (static_cast<int> (document["schema"]), 33);
    EXPECT_EQ (document["version"].toString(), "1.2.0");
    EXPECT_EQ (document["integrationStage"].toString(), "Native engine");
    EXPECT_EQ (document["agentAccess"].toString(), "local");

    auto capabilities = ZunorPortalSession::ownCommands();
    // This count fixes the positions checked at the end: the session's own names take 0 to 13 and
    // the performance names start at 14. With 36 in all, 22 come from the performance commands.
    EXPECT_EQ (capabilities.size(), 14);
    capabilities.addArray (ZunorPortalPerformanceCommands::commandNames());
    juce::StringArray listed;

    for (const auto& name : *document["capabilities"].getArray())
        listed.add (name.toString());

    EXPECT_EQ (listed, capabilities);
    EXPECT_EQ (listed.size(), 36);
    EXPECT_EQ (listed[0], "refresh");
    EXPECT_EQ (listed[13], "trigger");
    EXPECT_EQ (listed[14], "midi.learn");
}

TEST_F (StateDocument, TheCurrentWorkspaceFollowsTheTriggerMode)
{
    // The Zunor mode stands between the two Vedazar modes, so the workspace has to switch at each
    // step and a stale one would show.
    for (const auto& [mode, name] : { std::pair { 3, "Ridezir Ade" }, std::pair { 1, "Zunor" }, std::pair { 2, "Ridezir Ade" } })
    {
        processor.setTriggerMode (mode);
        const auto document = session.stateJson (false, -1);
        EXPECT_EQ (document["workspace"].toString(), name) << mode;
        EXPECT_EQ (static_cast<int> (document["triggerMode"]), mode);
    }
}

TEST_F (StateDocument, LayersListTheEnabledOnesWhileLanesListAll)
{
    editZunor ([] (RenderSettings& s)
    {
        s.duration = 120.0;

        for (std::size_t i = 0; i < s.layers.size(); ++i)
            s.layers[i].enabled = i == 0 || i == 2 || i == 7;

        // An end of 0 means that the layer ends with the sound, so it is reported as 120 with
        // "endAuto" set.
        s.layers[0].endSeconds = 0.0f;
        s.layers[2].startSeconds = 10.0f;
        // Set past the 120 second duration on purpose: the document reports 120, but "endAuto"
        // stays false because an end was given.
        s.layers[2].endSeconds = 150.0f;
        s.layers[7].engine = 2;
        s.layers[7].airType = 4;
    });

    const auto document = session.stateJson (false, 0);
    const auto& layers = document["layers"];
    ASSERT_EQ (layers.size(), 3);
    // Ids count from one, so the enabled layers 0, 2 and 7 appear as 1, 3 and 8, while
    // "nativeIndex" keeps the count from zero.
    EXPECT_EQ (static_cast<int> (layers[0]["id"]), 1);
    EXPECT_EQ (static_cast<int> (layers[1]["id"]), 3);
    EXPECT_EQ (static_cast<int> (layers[2]["id"]), 8);
    EXPECT_EQ (static_cast<int> (layers[2]["nativeIndex"]), 7);

    EXPECT_EQ (static_cast<double> (layers[0]["end"]), 120.0);
    EXPECT_TRUE (static_cast<bool> (layers[0]["endAuto"]));
    EXPECT_EQ (static_cast<double> (layers[1]["end"]), 120.0) << "an end beyond the sound is the sound's end";
    EXPECT_FALSE (static_cast<bool> (layers[1]["endAuto"]));
    EXPECT_EQ (layers[2]["name"].toString(), "Air");
    EXPECT_EQ (layers[2]["source"].toString(), "Dust / flutter");
    EXPECT_EQ (static_cast<double> (layers[2]["toneSpeed"]), 8.0);
    EXPECT_EQ (static_cast<double> (layers[2]["toneDirection"]), 1.0);
    EXPECT_EQ (static_cast<double> (layers[2]["toneCentre"]), 440.0);
    EXPECT_EQ (static_cast<double> (layers[2]["toneRange"]), 7.0);

    // These tables are keyed by zero-based layer and hold all eight, including the disabled ones,
    // so a layer's place in "layers" cannot be used as a key here.
    for (const auto* table : { "curves", "curveLinked", "volumes" })
    {
        auto expected = juce::StringArray { "0", "1", "2", "3", "4", "5", "6", "7" };

        // The master has no lane that can be linked, so only the other two tables have an entry
        // for it.
        if (juce::String (table) != "curveLinked")
            expected.insert (0, "master");

        EXPECT_EQ (keysOf (document[table]), expected) << table;
    }

    EXPECT_EQ (keysOf (document["curves"]["master"]), juce::StringArray { "Evolution" });
    EXPECT_EQ (keysOf (document["curves"]["5"]).joinIntoString (","),
               "Brightness,Chorus,Close room,Delay,Density,Drive,Echo,Ember,Evolution,Gain,Large hall,Phaser,Pitch,"
               "Pulse,Pulse rate,Resonance,Space,Width");
    EXPECT_TRUE (static_cast<bool> (document["curveLinked"]["5"]["Gain"]));
    EXPECT_EQ (document["curves"]["master"]["Evolution"][0].size(), 4) << "points are [x, y, shape, tension]";
    EXPECT_EQ (keysOf (document["volumes"]["2"]).joinIntoString (","), "points,fadeIn,fadeOut,inShape,outShape,pointShape,span");
    // The span uses the limited end: 120 - 10 = 110. With the stored end of 150 it would be 140.
    EXPECT_DOUBLE_EQ (static_cast<double> (document["volumes"]["2"]["span"]), 110.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (document["volumes"]["master"]["span"]), 120.0);
}

// A layer that starts at 8 in an 8 second sound and ends with it has a length of 0, but the
// reported span must stay at 0.001 or more.
TEST_F (StateDocument, AVolumeSpanNeverCollapses)
{
    editZunor ([] (RenderSettings& s)
    {
        s.duration = 8.0;
        s.layers[0].enabled = true;
        s.layers[0].startSeconds = 8.0f;
        s.layers[0].endSeconds = 0.0f;
    });

    EXPECT_GE (static_cast<double> (session.stateJson (false, 0)["volumes"]["0"]["span"]), 0.001);
}

TEST_F (StateDocument, VedazarMacrosAndRoutedValues)
{
    auto scene = processor.snapshotShepardScene();

    for (auto& layer : scene.layers)
        layer.enabled = false;

    // Passed without a move because the same scene is edited and committed again below.
    processor.commitShepardScene (scene);
    // With no layer enabled there is no tune to report, so the value is 0.
    EXPECT_EQ (static_cast<double> (session.stateJson (false, 1)["macros"]["pitch"]), 0.0);

    // Layers 3 and 5 are enabled with different tunes, so -5 shows that the lower index is the one
    // used.
    scene.layers[3].enabled = true;
    scene.layers[3].pitch = -5.0f;
    scene.layers[5].enabled = true;
    scene.layers[5].pitch = 7.0f;
    processor.commitShepardScene (scene);
    const auto document = session.stateJson (false, 1);
    EXPECT_EQ (static_cast<double> (document["macros"]["pitch"]), -5.0) << "the first enabled layer's tune";
    // The first entry in the list is scene layer 3, because the disabled layers before it are left
    // out.
    EXPECT_EQ (document["layers"][0]["name"].toString(), processor.shepardLayerTitle (3));
    EXPECT_EQ (keysOf (document["routedParameters"]).size(), 0) << "no route, no routed value";

    editZunor ([] (RenderSettings& s)
    {
        s.layers[1].enabled = true;
        s.performance.enabled = true;
        s.performance.macros[0] = 1.0f;
        // The 2 counts layers from one, so the route drives layers[1], known as "z2". With the
        // macro fully up at 1.0 the routed gain is the last number, -18.
        s.performance.routes[0][0] = { true, 2, -1, 0, -30.0f, -18.0f };
    });

    const auto zunor = session.stateJson (false, 0);
    const auto routed = keysOf (zunor["routedParameters"]);
    EXPECT_TRUE (routed.contains ("z2.gain")) << routed.joinIntoString (",");
    EXPECT_FALSE (routed.contains ("z1.gain"));
    EXPECT_DOUBLE_EQ (static_cast<double> (zunor["routedParameters"]["z2.gain"]), -18.0);
}

TEST_F (StateDocument, MetadataDescribesEveryRangedParameter)
{
    const auto document = session.stateJson (true, 0);
    const auto& metadata = document["nativeParamMetadata"];
    ASSERT_TRUE (metadata.isArray());
    // There must be one metadata entry for each listed parameter.
    EXPECT_EQ (metadata.size(), keysOf (document["parameters"]).size());

    int airTypes = 0;
    int enumerated = 0;

    for (const auto& entry : *metadata.getArray())
    {
        const auto id = entry["id"].toString();

        if (id.endsWith (".airType"))
        {
            ++airTypes;
            // Asserted, because the lines below read entry 5, the last of the six.
            ASSERT_EQ (entry["enumValues"].size(), 6) << id;
            EXPECT_EQ (entry["enumValues"][0]["label"].toString(), "Original air");
            EXPECT_EQ (entry["enumValues"][5]["label"].toString(), "Wind");
            EXPECT_EQ (static_cast<int> (entry["enumValues"][5]["value"]), 5);
        }
        else if (entry.hasProperty ("enumValues"))
        {
            ++enumerated;
        }
    }

    EXPECT_EQ (airTypes, 8) << "one for each Zunor layer";
    EXPECT_GT (enumerated, 0);

    // Points at the first entry inside the document, so it is valid only while the document lives.
    const auto* gain = metadata.getArray()->begin();
    // Keeps just the keys in front of "unit". If that key were missing, the whole list would come
    // back and the comparison would fail.
    EXPECT_EQ (keysOf (*gain).joinIntoString (",").upToFirstOccurrenceOf (",unit,", false, false), "id,name,minimum,maximum,interval");
}

TEST_F (StateDocument, BuildingItChangesNothing)
{
    // Installed so that building the document also runs the code that calls the hooks.
    installHooks();
    const auto before = SoundFingerprint::of (processor);

    for (const auto workspace : { -1, 0, 1 })
    {
        session.stateJson (true, workspace);
        session.stateJson (false, workspace);
    }

    EXPECT_EQ (SoundFingerprint::of (processor), before);
    // The revision is compared as text; the cast picks the string constructor for unsigned 64-bit
    // numbers.
    EXPECT_EQ (session.stateJson (false, 0)["stateRevision"].toString(),
               juce::String (static_cast<juce::uint64> (processor.getStateRevision())));
}
} // namespace
} // namespace zunor::portaltest
