/*
 * Tests the four character dials, each of which moves several sound parameters at once through
 * drags that are begun, changed and then ended or cancelled. Commands go in as JSON through the
 * session, and results are read back from the processor's parameters in their own units. Most
 * tests first set up the layers so that it is known which parameters a dial should reach. SetUp
 * waits for the first render before any of this starts.
 */
#include "portal/PortalSessionFixture.h"

namespace zunor::portaltest
{
namespace
{
class CharacterDials : public PortalSessionTest
{
protected:
    void SetUp() override { waitForFirstRender(); }

    // Gives the value in the parameter's own range, not the normalised 0 to 1. An unknown id fails
    // the test but returns 0, so the remaining checks still run without touching a null pointer.
    float valueOf (const char* id)
    {
        auto* parameter = processor.getParameters().getParameter (id);
        EXPECT_NE (parameter, nullptr) << id;
        return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
    }

    // A phase and a value are part of each message built here, even for a cancel. Payloads that
    // leave one out are written by hand and passed to send.
    juce::var dial (const char* key, const char* phase, double value, int workspace = 0)
    {
        return send ("{\"command\": \"character\", \"key\": \"" + juce::String (key) + "\", \"phase\": \"" + phase
                     + "\", \"value\": " + juce::String (value) + ", \"workspace\": " + juce::String (workspace) + "}");
    }

    // Only the first layer sounds, on `engine`.
    void soloLayerOne (int engine, const std::function<void (LayerSettings&)>& edit = {})
    {
        auto settings = processor.getRenderSettings();

        for (auto& layer : settings.layers)
            layer.enabled = false;

        settings.layers[0].enabled = true;
        settings.layers[0].engine = engine;

        // The edit runs last, so it may override the engine and the enabled flag set above.
        if (edit)
            edit (settings.layers[0]);

        processor.setRenderSettings (std::move (settings));
    }
};

TEST_F (CharacterDials, ValuesAreCheckedAgainstTheDialsOwnRange)
{
    const auto before = SoundFingerprint::of (processor);

    // Pitch has a different range in each workspace: -1 is refused in workspace 0, while workspace
    // 1 accepts -24 and refuses -24.5. A missing value gets the same answer as one out of range.
    for (const auto& [payload, sentence] : std::initializer_list<std::pair<const char*, const char*>> {
             { R"({"command": "character", "key": "pitch", "value": 40, "workspace": 0})", "Character value is outside its native range" },
             { R"({"command": "character", "key": "pitch", "value": -1, "workspace": 0})", "Character value is outside its native range" },
             { R"({"command": "character", "key": "pitch", "value": -24.5, "workspace": 1})", "Character value is outside its native range" },
             { R"({"command": "character", "key": "space", "value": 1.01, "workspace": 1})", "Character value is outside its native range" },
             { R"({"command": "character", "key": "motion", "workspace": 0})", "Character value is outside its native range" },
             { R"({"command": "character", "key": "tone", "value": 0.5})", "Choose Pitch, Texture, Motion or Space" } })
    {
        const auto answer = send (payload);
        EXPECT_FALSE (okOf (answer)) << payload;
        EXPECT_EQ (messageOf (answer), sentence) << payload;
    }

    // A refusal must change neither the sound nor the set of open drags.
    EXPECT_EQ (SoundFingerprint::of (processor), before);
    EXPECT_FALSE (session.hasOpenGesture());

    // Both ends of the range belong to it. The end command closes the drag, so the second value
    // starts afresh.
    for (const auto value : { -24.0, 24.0 })
    {
        EXPECT_TRUE (okOf (dial ("pitch", "begin", value, 1))) << value;
        EXPECT_TRUE (okOf (dial ("pitch", "end", value, 1))) << value;
    }

    EXPECT_TRUE (okOf (dial ("pitch", "end", 3.0))) << "an end without a drag does nothing";
    EXPECT_FALSE (session.hasOpenGesture());
}

TEST_F (CharacterDials, SynthTextureMovesColourAndNoiseByTheirFactors)
{
    // The fm starts close to its top, so that the second change below runs into the limit.
    soloLayerOne (5, [] (LayerSettings& layer) { layer.synth.fm = 0.95f; });
    const auto masterStart = valueOf ("texture");
    const auto noiseStart = valueOf ("z1.synth.noise");
    // Leaves room for the 0.2 added later, so the dial itself stays within its range of up to 1.
    ASSERT_LT (masterStart, 0.8f);

    // A change without a begin opens the drag itself.
    ASSERT_TRUE (okOf (dial ("texture", "change", masterStart + 0.1)));
    // fm gains 0.45 of the dial's movement, 0.95 + 0.1 * 0.45 = 0.995, and noise gains 0.12 of it.
    EXPECT_NEAR (valueOf ("z1.synth.fm"), 0.995f, 0.0011f);
    EXPECT_NEAR (valueOf ("z1.synth.noise"), noiseStart + 0.012f, 0.0011f);
    EXPECT_NEAR (valueOf ("texture"), masterStart + 0.1f, 0.0011f);

    ASSERT_TRUE (okOf (dial ("texture", "change", masterStart + 0.2)));
    // Movement counts from the start of the drag and not from the last step: 0.95 + 0.2 * 0.45
    // would be 1.04, so fm stops at 1. Noise has room left and goes on to 0.024 above its start.
    EXPECT_FLOAT_EQ (valueOf ("z1.synth.fm"), 1.0f) << "limited to its range";
    EXPECT_NEAR (valueOf ("z1.synth.noise"), noiseStart + 0.024f, 0.0011f);

    const auto failed = dial ("texture", "end", 2.0);
    EXPECT_EQ (messageOf (failed), "Character value is outside its native range");
    EXPECT_TRUE (session.hasOpenGesture()) << "a refused end leaves the drag open";

    ASSERT_TRUE (okOf (dial ("texture", "end", masterStart + 0.2)));
    EXPECT_FALSE (session.hasOpenGesture());
    EXPECT_EQ (processor.getUndoLabel(), "Portal edit");

    ASSERT_TRUE (processor.undo().wasOk());
    // Back to 0.95 and not to the 0.995 of the first change, so the steps in between left no undo
    // entries.
    EXPECT_NEAR (valueOf ("z1.synth.fm"), 0.95f, 0.0011f) << "the drag was one step";
    EXPECT_NEAR (valueOf ("texture"), masterStart, 0.0011f);
}

TEST_F (CharacterDials, VedazarPitchRaisesEveryEnabledTuneFromItsOwnStart)
{
    auto scene = processor.snapshotShepardScene();

    for (std::size_t i = 0; i < scene.layers.size(); ++i)
    {
        // Array positions count from 0 and parameter ids from 1, so layers 1 and 4 are s2 and s5.
        scene.layers[i].enabled = i == 1 || i == 4;
        scene.layers[i].pitch = i == 4 ? 3.0f : 0.0f;
    }

    processor.commitShepardScene (std::move (scene));

    ASSERT_TRUE (okOf (dial ("pitch", "begin", 0.0, 1)));
    ASSERT_TRUE (okOf (dial ("pitch", "change", 5.0, 1)));
    EXPECT_FLOAT_EQ (valueOf ("s2.tune"), 5.0f);
    // Its own start of 3 plus the dial's 5; both tunes keep their distance of 3.
    EXPECT_FLOAT_EQ (valueOf ("s5.tune"), 8.0f);
    EXPECT_FLOAT_EQ (valueOf ("s1.tune"), 0.0f) << "a disabled layer is no target";

    ASSERT_TRUE (okOf (dial ("pitch", "cancel", 0.0, 1)));
    // The cancel brings back each layer's own start, not one common value.
    EXPECT_FLOAT_EQ (valueOf ("s2.tune"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf ("s5.tune"), 3.0f);
}

TEST_F (CharacterDials, ALinkedTextureIsMovedOnlyWhereARouteDrivesIt)
{
    struct Case
    {
        const char* name;
        bool linked;
        int routeKind; // -1: no route
        bool moves;
    };

    for (const auto& c : { Case { "linked, no route", true, -1, false },
                           Case { "linked, texture route", true, 6, true },
                           Case { "linked, motion route", true, 3, false },
                           Case { "unlinked", false, -1, true } })
    {
        soloLayerOne (0, [&c] (LayerSettings& layer) { layer.textureLinked = c.linked; });
        // Read again after soloLayerOne; settings taken earlier would undo its changes when
        // written back.
        auto settings = processor.getRenderSettings();
        settings.performance.enabled = c.routeKind >= 0;
        // The max keeps the stored kind at 0 or above when the case has no route; the first field
        // then leaves that route off.
        settings.performance.routes[0][0] = { c.routeKind >= 0, 1, -1, std::max (0, c.routeKind), 0.0f, 1.0f };
        processor.setRenderSettings (std::move (settings));

        const auto start = valueOf ("z1.texture");
        const auto master = valueOf ("texture");
        ASSERT_TRUE (okOf (dial ("texture", "begin", master))) << c.name;
        // Moves 0.3 towards the roomier side, so the target stays between 0 and 1: from 0.6 down
        // to 0.3, from 0.4 up to 0.7.
        ASSERT_TRUE (okOf (dial ("texture", "change", master > 0.5f ? master - 0.3 : master + 0.3))) << c.name;
        EXPECT_EQ (std::abs (valueOf ("z1.texture") - start) > 0.1f, c.moves) << c.name;
        ASSERT_TRUE (okOf (dial ("texture", "cancel", 0.0))) << c.name;
        // The cancel carries the value 0, yet the texture returns to its start, so the value of a
        // cancel is not applied.
        EXPECT_NEAR (valueOf ("z1.texture"), start, 0.0011f) << c.name;
    }
}

TEST_F (CharacterDials, AMorphRefusesNewDragsButLetsOpenOnesClose)
{
    soloLayerOne (0);
    const auto master = valueOf ("motion");
    // Kept from before the drag, to show at the end that the cancel also puts back the manual
    // masks.
    const auto masks = processor.getRenderSettings().performance.manual;
    ASSERT_TRUE (okOf (dial ("motion", "begin", master)));
    ASSERT_TRUE (okOf (dial ("motion", "change", master > 0.5f ? master - 0.25 : master + 0.25)));

    // The morph is switched on while the motion drag is open, which is the state this test is
    // about.
    auto settings = processor.getRenderSettings();
    settings.sceneMorph.enabled = true;
    processor.setRenderSettings (std::move (settings));

    // Even the dial that is being dragged may not move any further, and the refusal must leave its
    // drag open for the cancel below.
    for (const auto* phase : { "begin", "change" })
        EXPECT_EQ (messageOf (dial ("motion", phase, master)), "Recall a scene before editing its character") << phase;

    EXPECT_EQ (messageOf (dial ("space", "begin", 0.5)), "Recall a scene before editing its character");
    ASSERT_TRUE (okOf (dial ("motion", "cancel", 0.0)));
    EXPECT_NEAR (valueOf ("motion"), master, 0.0011f);
    EXPECT_EQ (processor.getRenderSettings().performance.manual, masks);
    EXPECT_FALSE (session.hasOpenGesture());
}
} // namespace
} // namespace zunor::portaltest
